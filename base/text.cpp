/*
 * Reads and writes UTF-8 by hand and builds the text helpers on top of that. sequence_length
 * decides what is well formed; next_code_point decodes through it and turns a bad byte into
 * U+FFFD, so a walk over broken text still moves forward. Functions that return a string_view
 * point into the caller's bytes, which must outlive the result. Case mapping and the test for
 * printable characters come from ICU, white space from the header's table.
 */
#include "base/text.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kivo::text {
namespace {

// Length of a well-formed sequence starting at s[i], or 0 when it is not one.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n;
  // These bound the second byte only. They shut out what the lead byte can't show: overlong forms
  // (E0 80 80), surrogates (ED A0 80) and values above U+10FFFF (F4 90 80 80).
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

char32_t next_code_point(std::string_view s, std::size_t& i) {
  // i must be below s.size(), since the first byte is read without a check.
  std::size_t n = sequence_length(s, i);
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  char32_t cp;
  switch (n) {
    case 1: cp = byte(i); break;
    case 2: cp = ((byte(i) & 0x1F) << 6) | (byte(i + 1) & 0x3F); break;
    // For the euro sign, E2 82 AC: 0x2000 | 0x80 | 0x2C = 0x20AC.
    case 3: cp = ((byte(i) & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F); break;
    case 4:
      cp = ((byte(i) & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
      break;
    default: ++i; return 0xFFFD;
  }
  i += n;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps what is appended
  // well formed whatever cp is.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  // Most text is ASCII, passed over eight bytes at a time (lists check every text of every row).
  for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
    // Copied rather than read through a cast pointer, as the address need not be aligned for a
    // 64-bit read.
    std::memcpy(&word, s.data() + i, 8);
    // A top bit set in one of the eight bytes means a non-ASCII byte. i stays at the start of this
    // word, a character boundary since all before it was ASCII, and the loop below takes over from
    // there.
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < s.size()) {
    std::size_t n = sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequence_length(s, i);
    if (n == 0) {
      append_utf8(out, 0xFFFD);
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t code_points(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) next_code_point(s, i);
  return count;
}

std::string_view cut_at_boundary(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    next_code_point(s, i);
    // i is now past the character just read, while end still marks the last one that fitted. For
    // "aé" and a limit of 2, i goes to 1 and then 3, so end stays 1.
    if (i > max_bytes) break;
    end = i;
    (void)start;
  }
  return s.substr(0, end);
}

std::string_view first_code_points(std::string_view s, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < s.size(); ++n) next_code_point(s, i);
  return s.substr(0, i);
}

bool is_unicode_space(char32_t cp) {
  // Most text is ASCII, and trimming runs over every name and line.
  if (cp < 0x80) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  for (const CodePointRange& r : kUnicodeSpace)
    if (cp >= r.first && cp <= r.last) return true;
  return false;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    if (!is_unicode_space(next_code_point(s, i))) break;
    begin = i;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    // end moves past each character that is not a space, so inner spaces are kept and only the
    // trailing run is dropped: for "a b  " it goes to 1, then 3, and stays there.
    if (!is_unicode_space(next_code_point(s, i))) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string_view trim_ascii_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

namespace {
template <class F>
std::string map_code_points(std::string_view s, F f) {
  std::string out;
  // Only a first guess: a mapped character can take more or fewer bytes than the one it replaces.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) append_utf8(out, static_cast<char32_t>(f(static_cast<UChar32>(next_code_point(s, i)))));
  return out;
}
}  // namespace

std::string to_lower(std::string_view s) { return map_code_points(s, [](UChar32 c) { return u_tolower(c); }); }
std::string to_upper(std::string_view s) { return map_code_points(s, [](UChar32 c) { return u_toupper(c); }); }
std::string fold_case(std::string_view s) {
  return map_code_points(s, [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}
bool equal_fold(std::string_view a, std::string_view b) { return fold_case(a) == fold_case(b); }

namespace {
// Printable as %q means it: letters, marks, numbers, punctuation and symbols; of the separators only
// the ASCII space, so a padded key shows its U+00A0 or U+3000 as an escape rather than as a blank.
bool printable(char32_t cp) {
  auto c = static_cast<UChar32>(cp);
  if (!u_isprint(c)) return false;
  auto type = u_charType(c);
  // u_isprint accepts separators, so they are taken out here. The ASCII space needs no exception,
  // because quote() asks only about code points from 0x80 up.
  return type != U_SPACE_SEPARATOR && type != U_LINE_SEPARATOR && type != U_PARAGRAPH_SEPARATOR;
}
}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t cp = next_code_point(s, i);
    // A U+FFFD really present in the text takes three bytes, so a step of one byte marks an
    // invalid byte. It is shown by its own value, such as \xff.
    bool invalid = cp == 0xFFFD && i - start == 1 && static_cast<unsigned char>(s[start]) >= 0x80;
    char buf[16];
    if (invalid) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[start]));
      out += buf;
      continue;
    }
    switch (cp) {
      // Inside the switch, continue goes on with the enclosing loop and so skips the code after
      // the switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (cp < 0x20 || cp == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp >= 0x80 && !printable(cp)) {
      std::snprintf(buf, sizeof buf, cp > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string query_escape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so that bytes from 0x80 up stay positive and c >> 4 is a valid index into kHex: 0xC3
  // gives 12 and 3, written "%C3".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace kivo::text
