/*
 * Checks a new password's length first and its visible content last, and returns the first reason
 * to refuse it.
 */
#include "backend/rules/password.h"

#include <string>

#include "base/text.h"
#include "base/visible_text.h"

namespace kivo::rules {

Result<void> CheckNewPassword(std::string_view password) {
  const std::size_t chars = text::code_points(password);
  if (chars < kMinPasswordChars)
    return fail("the new password must be at least " + std::to_string(kMinPasswordChars) + " characters");
  if (chars > kMaxPasswordChars) return fail("the new password must be at most 1,024 characters");
  // Ten spaces pass both length checks and are refused only here.
  if (!text::has_visible(password)) return fail("the new password must not be only spaces or invisible characters");
  return {};
}

}  // namespace kivo::rules
