/*
 * Finds the end of one JSON value by moving an index over the text, copying nothing unless an
 * error has to be worded. skip_value looks at the first character and hands over to skip_string,
 * skip_number or its own loop for arrays and objects, which calls it again for each member. Every
 * skip function returns the position just after what it accepted, and judging what follows is left
 * to the caller.
 */
#include "base/json_scan.h"

#include <string>

namespace kivo::json_scan {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

Error unexpected_end() { return Error("unexpected end of JSON input"); }
// Control bytes and bytes from 0x7f up are shown by number, as they may be unprintable or a
// fragment of a UTF-8 character: 0x01 becomes "byte 1".
Error invalid_char(char c, std::string_view context) {
  std::string shown = (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
                          ? "byte " + std::to_string(static_cast<unsigned char>(c))
                          : "character '" + std::string(1, c) + "'";
  return Error("invalid " + shown + " " + std::string(context));
}

Result<std::size_t> skip_string(std::string_view s, std::size_t i) {
  ++i;  // opening quote
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') return i + 1;
    // A raw control byte must be escaped in JSON; bytes from 0x80 up pass without a UTF-8 check.
    if (static_cast<unsigned char>(c) < 0x20) return fail(invalid_char(c, "in string literal"));
    if (c == '\\') {
      if (++i >= s.size()) return fail(unexpected_end());
      char e = s[i];
      if (e == 'u') {
        // i stays on the 'u' while the four digits are checked, so the end of input and a wrong
        // digit get different errors.
        for (int k = 1; k <= 4; ++k) {
          if (i + k >= s.size()) return fail(unexpected_end());
          if (!is_hex(s[i + k])) return fail(invalid_char(s[i + k], "in \\u hexadecimal character escape"));
        }
        i += 4;
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return fail(invalid_char(e, "in string escape code"));
      }
    }
    // Steps over a plain character or the last one of an escape, so an escaped quote is not taken
    // for the closing one.
    ++i;
  }
  return fail(unexpected_end());
}

Result<std::size_t> skip_number(std::string_view s, std::size_t i) {
  if (s[i] == '-') ++i;
  if (i >= s.size()) return fail(unexpected_end());
  // A leading zero is the whole integer part: "0123" ends after the "0".
  if (s[i] == '0') {
    ++i;
  } else if (is_digit(s[i])) {
    while (i < s.size() && is_digit(s[i])) ++i;
  } else {
    return fail(invalid_char(s[i], "in numeric literal"));
  }
  if (i < s.size() && s[i] == '.') {
    if (++i >= s.size()) return fail(unexpected_end());
    if (!is_digit(s[i])) return fail(invalid_char(s[i], "after decimal point in numeric literal"));
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The sign is optional but a digit is not: "1e+" runs into the end of input.
    if (++i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size()) return fail(unexpected_end());
    if (!is_digit(s[i])) return fail(invalid_char(s[i], "in exponent of numeric literal"));
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  return i;
}

Result<std::size_t> skip_value(std::string_view s, std::size_t i, int depth) {
  i = skip_space(s, i);
  if (i >= s.size()) return fail(unexpected_end());
  // The outermost value has depth 0, so a value at depth 256 is still scanned and one at 257
  // fails. This bounds the recursion below.
  if (depth > kMaxDepth) return fail("exceeded max depth");
  char c = s[i];
  if (c == '"') return skip_string(s, i);
  if (c == '-' || is_digit(c)) return skip_number(s, i);
  for (std::string_view word : {"true", "false", "null"}) {
    if (c != word[0]) continue;
    // Compared letter by letter to tell a cut-off word from a wrong one: "tru" is an unexpected
    // end, "trux" an invalid 'x'.
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (i + k >= s.size()) return fail(unexpected_end());
      if (s[i + k] != word[k]) return fail(invalid_char(s[i + k], "in literal " + std::string(word)));
    }
    return i + word.size();
  }
  if (c == '[' || c == '{') {
    const char close = c == '[' ? ']' : '}';
    i = skip_space(s, i + 1);
    // An empty container is accepted only here. After a comma the loop demands another member,
    // which is why "[1,]" fails at the ']'.
    if (i < s.size() && s[i] == close) return i + 1;
    while (true) {
      if (close == '}') {
        i = skip_space(s, i);
        if (i >= s.size()) return fail(unexpected_end());
        if (s[i] != '"') return fail(invalid_char(s[i], "looking for beginning of object key string"));
        i = TRY(skip_string(s, i));
        i = skip_space(s, i);
        if (i >= s.size()) return fail(unexpected_end());
        if (s[i] != ':') return fail(invalid_char(s[i], "after object key"));
        ++i;
      }
      i = TRY(skip_value(s, i, depth + 1));
      i = skip_space(s, i);
      if (i >= s.size()) return fail(unexpected_end());
      if (s[i] == close) return i + 1;
      if (s[i] != ',') return fail(invalid_char(s[i], close == '}' ? "after object key:value pair" : "after array element"));
      ++i;
    }
  }
  return fail(invalid_char(c, "looking for beginning of value"));
}

Result<std::string_view> first_value(std::string_view s) {
  std::size_t start = skip_space(s, 0);
  std::size_t end = TRY(skip_value(s, start));
  return s.substr(start, end - start);
}

}  // namespace kivo::json_scan
