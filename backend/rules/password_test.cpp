#include "backend/rules/password.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::rules {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Lengths are code points: a character outside the BMP (two UTF-16 units, four UTF-8 bytes)
// counts once, as it does on the page.
TEST(PasswordRule, OneRuleCountedInCodePoints) {
  const std::string tooShort = "the new password must be at least 10 characters";
  const std::string tooLong = "the new password must be at most 1,024 characters";
  const std::string blank = "the new password must not be only spaces or invisible characters";
  struct Case {
    std::string password;
    std::string error;  // "" when accepted
  };
  const Case cases[] = {
      {"abcdefghi", tooShort},
      {"abcdefghij", ""},
      {repeat("\U0001F600", 9), tooShort},  // 18 UTF-16 units, 36 bytes: still nine characters
      {repeat("\U0001F600", 10), ""},
      {repeat("\u00E9", 10), ""},
      {repeat(" ", 10), blank},
      {repeat("\u200B", 10), blank},
      {repeat("\u3000\u200D", 6), blank},
      {" spaces around ", ""},
      {repeat("a", 1024), ""},
      {repeat("a", 1025), tooLong},
      {repeat("\u00E9", 1024), ""},  // 2,048 bytes
      {repeat("a", 100000), tooLong},
  };
  for (const Case& c : cases) {
    auto r = CheckNewPassword(c.password);
    EXPECT_EQ(r ? "" : r.error().text(), c.error) << c.password.substr(0, 40) << " (" << c.password.size() << " bytes)";
  }
}

}  // namespace
}  // namespace kivo::rules
