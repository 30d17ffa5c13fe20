// The one rule every new password meets, whichever path sets it (an invite's redemption, a change
// of one's own password). Lengths count Unicode code points, as the page does with the limits its
// bindings carry from here, so the two sides never disagree about a password near a limit.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace kivo::rules {

inline constexpr std::size_t kMinPasswordChars = 10;
// Far beyond any password a person types; bounds what every sign-in hashes.
inline constexpr std::size_t kMaxPasswordChars = 1024;

// Nothing, or the reason the password is refused: fewer than kMinPasswordChars characters, more
// than kMaxPasswordChars, or nothing in it but white space and invisible characters.
Result<void> CheckNewPassword(std::string_view password);

}  // namespace kivo::rules
