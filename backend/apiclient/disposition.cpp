// Content-Disposition as a media type with parameters: plain and quoted values, the extended
// charset-tagged form (name*=utf-8''...) and its numbered continuations.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "backend/apiclient/client.h"
#include "base/text.h"

namespace kivo::apiclient {
namespace {

// These separators end an unquoted token. They are also the only characters takeValue lets a
// backslash escape, so changing the set changes both rules.
bool isTspecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}
// Control characters, the space and bytes from 0x80 up are refused. "*", "'" and "%" pass, which
// lets takeToken read an extended name such as filename* and its value utf-8''a%20b whole.
bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !isTspecial(c);
}

void skipSpace(std::string_view& v) {
  while (!v.empty() && (v[0] == ' ' || v[0] == '\t' || v[0] == '\r' || v[0] == '\n')) v.remove_prefix(1);
}

// Moves v past the token and returns a view into the same buffer. An empty result means that no
// token starts here, and v has not moved.
std::string_view takeToken(std::string_view& v) {
  std::size_t i = 0;
  while (i < v.size() && isTokenChar(v[i])) ++i;
  std::string_view t = v.substr(0, i);
  v.remove_prefix(i);
  return t;
}

// A token or a quoted string; a backslash escapes only a special character.
std::optional<std::string> takeValue(std::string_view& v) {
  if (v.empty()) return std::nullopt;
  if (v[0] != '"') {
    std::string_view t = takeToken(v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  // The quoted form. v moves on only once the closing quote is found, so running out of text or
  // meeting a bare line break yields no value.
  std::string out;
  for (std::size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') {
      v.remove_prefix(i + 1);
      return out;
    }
    // A backslash before any other character stays as it is: "C:\backups" keeps its backslash
    // because "b" is not special, while "C:\\backups" folds the pair into one. Both spellings give
    // the same path.
    if (c == '\\' && i + 1 < v.size() && isTspecial(v[i + 1])) {
      out += v[++i];
      continue;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    out += c;
  }
  return std::nullopt;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict decoding: one malformed escape fails the whole string instead of being passed through.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A digit past the end counts as -1, like a character that is not hexadecimal, so "%", "%2"
    // and "%zz" all fail. "%E2" gives 14 * 16 + 2 = 226.
    int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// charset'language'percent-encoded; only UTF-8 and US-ASCII are understood.
std::optional<std::string> decodeExtended(std::string_view s) {
  // In utf-8''%E2%82%AC the quotes stand at 5 and 6: the charset is what precedes the first, the
  // language between them is skipped, and decoding starts after the second.
  auto q1 = s.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  auto q2 = s.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  std::string charset = text::to_lower(s.substr(0, q1));
  if (charset != "us-ascii" && charset != "utf-8") return std::nullopt;
  return percentDecode(s.substr(q2 + 1));
}

// Reads the leading type, then each ";name=value", keyed by the name in lower case. A syntax error
// anywhere gives nullopt, not the parameters read so far.
std::optional<std::map<std::string, std::string>> parseParameters(std::string_view v) {
  skipSpace(v);
  // The "/subtype" is optional, since "attachment" stands alone.
  if (takeToken(v).empty()) return std::nullopt;
  if (!v.empty() && v[0] == '/') {
    v.remove_prefix(1);
    if (takeToken(v).empty()) return std::nullopt;
  }
  std::map<std::string, std::string> params;
  std::map<std::string, std::map<std::string, std::string>> extended;  // base name -> "name*..." -> value
  for (;;) {
    skipSpace(v);
    if (v.empty()) break;
    if (v[0] != ';') return std::nullopt;
    v.remove_prefix(1);
    skipSpace(v);
    if (v.empty()) break;  // a trailing ";"
    std::string name = text::to_lower(takeToken(v));
    if (name.empty()) return std::nullopt;
    skipSpace(v);
    if (v.empty() || v[0] != '=') return std::nullopt;
    v.remove_prefix(1);
    skipSpace(v);
    auto value = takeValue(v);
    if (!value) return std::nullopt;
    auto star = name.find('*');
    // Names with a "*" wait here until the whole header is read, so the order in which segments
    // and plain values arrive does not matter.
    auto& slot = star == std::string::npos ? params : extended[name.substr(0, star)];
    // The key is the full name, so filename and filename* may stand side by side while a second
    // filename fails the parse.
    if (!slot.emplace(name, std::move(*value)).second) return std::nullopt;  // duplicate
  }
  for (const auto& [base, parts] : extended) {
    // The unnumbered form wins over numbered segments and replaces a plain value. If it cannot be
    // decoded, the plain value stays.
    if (auto single = parts.find(base + "*"); single != parts.end()) {
      if (auto decoded = decodeExtended(single->second)) params[base] = *decoded;
      continue;
    }
    std::string joined;
    bool any = false;
    // Segments are joined by number from 0 up to the first gap: filename*0*=utf-8''part%20one and
    // filename*1=-two.pdf become "part one-two.pdf". Without a segment 0 nothing is joined and a
    // plain value is kept.
    for (int n = 0;; ++n) {
      std::string key = base + "*" + std::to_string(n);
      if (auto plain = parts.find(key); plain != parts.end()) {
        joined += plain->second;
      } else if (auto enc = parts.find(key + "*"); enc != parts.end()) {
        // Only segment 0 carries the charset and language; later encoded ones are bare
        // percent-encoding.
        auto decoded = n == 0 ? decodeExtended(enc->second) : percentDecode(enc->second);
        if (decoded) joined += *decoded;
      } else {
        break;
      }
      any = true;
    }
    if (any) params[base] = joined;
  }
  return params;
}

// The last element of a path: every folder part gone, "/" and "\" both separating, a drive prefix dropped.
std::string_view lastElement(std::string_view name) {
  // The drive goes first, then trailing separators, then everything up to the last separator left.
  // "/etc/" thus gives "etc" rather than nothing, and "../" gives "..", which the caller refuses.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
    name.remove_prefix(2);
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  auto sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos) name.remove_prefix(sep + 1);
  return name;
}

}  // namespace

std::string FileNameFromDisposition(std::string_view header, std::string_view fallback) {
  // Decoding comes before the path is cut, so separators written as %2F count too:
  // ..%2F..%2Fetc%2Fpasswd ends as "passwd".
  auto params = parseParameters(header);
  if (!params) return std::string(fallback);
  auto it = params->find("filename");
  if (it == params->end() || it->second.empty()) return std::string(fallback);
  // A view into the string held by params, hence the copy on return.
  std::string_view name = lastElement(it->second);
  // A name that is only folders or dots names no file.
  if (name.empty() || name == "." || name == "..") return std::string(fallback);
  return std::string(name);
}

}  // namespace kivo::apiclient
