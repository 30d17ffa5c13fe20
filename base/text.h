// UTF-8 and Unicode helpers shared by every package.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::text {

bool valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD, one per maximal invalid subsequence.
std::string to_valid_utf8(std::string_view s);
// Code points in s (an invalid byte counts as one).
std::size_t code_points(std::string_view s);
// The longest prefix of s of at most max_bytes that does not split a character.
std::string_view cut_at_boundary(std::string_view s, std::size_t max_bytes);
// The first max_chars code points of s.
std::string_view first_code_points(std::string_view s, std::size_t max_chars);

// Decodes the code point at s[i], advancing i; invalid bytes yield U+FFFD and advance by one.
char32_t next_code_point(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t cp);

// A closed range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// White space: tab..CR, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000. U+FEFF is content, not white space. The page's password check reads this table
// through its bindings.
inline constexpr CodePointRange kUnicodeSpace[] = {
    {0x09, 0x0D},     {0x20, 0x20},     {0x85, 0x85},     {0xA0, 0xA0},     {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};
bool is_unicode_space(char32_t cp);
std::string_view trim_unicode_space(std::string_view s);
// ASCII space, tab, CR, LF only.
std::string_view trim_ascii_space(std::string_view s);

// Unicode simple case mappings, code point by code point.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// Simple case folding; two texts are equal without regard to case when their folds are equal.
std::string fold_case(std::string_view s);
bool equal_fold(std::string_view a, std::string_view b);

// A double-quoted text with backslash escapes for quotes, backslashes and control or invalid bytes.
std::string quote(std::string_view s);

// Standard query escaping, as a query string's keys and values need it: A-Z a-z 0-9 - _ . ~
// stay, a space becomes "+", every other byte "%XX" in upper-case hexadecimal.
std::string query_escape(std::string_view s);

}  // namespace kivo::text
