/*
 * Decides whether a text may be shown, walking it one code point at a time. A hidden control is
 * refused first, by name; only then does the check ask whether a text that is not blank has
 * anything to see.
 */
#include "base/visible_text.h"

#include <string>

#include "base/text.h"

namespace kivo::text {

namespace {

bool in(char32_t cp, char32_t lo, char32_t hi) { return cp >= lo && cp <= hi; }

std::string code_point_name(char32_t cp) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  // Pads to at least four digits: 0x7 gives U+0007, while 0x1F469 keeps its five.
  for (char32_t v = cp; v != 0 || digits.size() < 4; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
  return "U+" + digits;
}

}  // namespace

bool is_invisible(char32_t cp) {
  for (const CodePointRange& r : kInvisible)
    if (in(cp, r.first, r.last)) return true;
  return false;
}

bool is_hidden_control(char32_t cp) {
  if (cp == '\t' || cp == '\n' || cp == '\r') return false;
  return cp <= 0x1F || in(cp, 0x7F, 0x9F) || in(cp, 0x202A, 0x202E) || in(cp, 0x2066, 0x2069) || cp == 0x200B ||
         in(cp, 0x2060, 0x2064) || in(cp, 0x206A, 0x206F) || cp == 0xFEFF || in(cp, 0xFFF9, 0xFFFB);
}

bool has_visible(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // The call has to move i forward, as the loop has no step of its own.
    const char32_t cp = next_code_point(s, i);
    if (!is_unicode_space(cp) && !is_invisible(cp)) return true;
  }
  return false;
}

Result<void> check_shown_text(std::string_view field, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = next_code_point(s, i);
    if (is_hidden_control(cp))
      return fail(std::string(field) + " contains an invisible or direction-changing character (" +
                  code_point_name(cp) + "); remove it");
  }
  // An empty trimmed text is blank and passes here, so only invisible characters lead to this
  // error.
  if (!trim_unicode_space(s).empty() && !has_visible(s))
    return fail(std::string(field) + " has no visible characters");
  return {};
}

}  // namespace kivo::text
