#include "backend/render/vellum/sentinel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/text.h"

namespace kivo::vellum {
namespace {

const rgbBytes gradientCandidates[] = {{0xFE, 0xFD, 0xFC}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0x7F, 0xFF, 0x00}};
const rgbBytes clipCandidates[] = {{0x01, 0x02, 0x03}, {0x02, 0xFF, 0x01}, {0xFF, 0x02, 0x02}, {0x02, 0x02, 0xFF}};

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::vector<paletteRole> paletteRoles(const theme::Palette& p) {
  return {{"Deep", p.Deep},     {"Accent", p.Accent},   {"Soft", p.Soft},         {"Ink", p.Ink},
          {"Surface", p.Surface}, {"Edge", p.Edge},     {"Rule", p.Rule},         {"Secondary", p.Secondary},
          {"Emphasis", p.Emphasis}, {"SubInk", p.SubInk}, {"SubNo", p.SubNo},     {"Muted", p.Muted},
          {"Rail", p.Rail},     {"Decor0", p.Decor0},   {"Decor1", p.Decor1},     {"Page0", p.Page0},
          {"Page1", p.Page1},   {"Paper", p.Paper},     {"Green", p.Green}};
}

std::set<std::string> paletteColours(const theme::Palette& pal) {
  std::set<std::string> keys;
  for (const paletteRole& role : paletteRoles(pal)) {
    if (role.value.empty()) continue;
    std::string_view v = role.value;
    if (v.starts_with('#')) v.remove_prefix(1);
    keys.insert(upperAscii(v));
  }
  return keys;
}

std::string paletteDescription(const theme::Palette& pal) {
  std::string out;
  for (const paletteRole& role : paletteRoles(pal)) {
    if (role.value.empty()) continue;
    if (!out.empty()) out += ", ";
    out += role.name + " " + upperAscii(role.value);
  }
  return out;
}

std::string sentinelKey(const rgbBytes& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", c[0], c[1], c[2]);
  return buf;
}

Result<sentinels> chooseSentinels(const theme::Palette& pal) {
  // Every render checks its palette: each candidate is compared with the palette's colours as
  // they stand (a leading '#' dropped, letters in either case), without building their set.
  const std::vector<paletteRole> roles = paletteRoles(pal);
  auto taken = [&](const rgbBytes& c, const rgbBytes* chosen) {
    if (chosen && *chosen == c) return true;
    static constexpr char hex[] = "0123456789ABCDEF";
    char key[6];
    for (int i = 0; i < 3; ++i) {
      key[2 * i] = hex[c[i] >> 4];
      key[2 * i + 1] = hex[c[i] & 0xF];
    }
    for (const paletteRole& role : roles) {
      std::string_view v = role.value;
      if (v.starts_with('#')) v.remove_prefix(1);
      if (v.size() != 6) continue;
      bool same = true;
      for (int i = 0; i < 6 && same; ++i) same = (v[i] >= 'a' && v[i] <= 'z' ? v[i] - 'a' + 'A' : v[i]) == key[i];
      if (same) return true;
    }
    return false;
  };
  auto pick = [&](const rgbBytes (&candidates)[4], const rgbBytes* chosen) -> std::optional<rgbBytes> {
    for (const rgbBytes& c : candidates)
      if (!taken(c, chosen)) return c;
    return std::nullopt;
  };
  auto gradient = pick(gradientCandidates, nullptr);
  if (!gradient)
    return fail("vellum: no free gradient sentinel colour: palette collides with all 4 candidates (" +
                paletteDescription(pal) + ")");
  auto clip = pick(clipCandidates, &*gradient);
  if (!clip)
    return fail("vellum: no free clip sentinel colour: palette collides with all 4 candidates (" +
                paletteDescription(pal) + ")");
  return sentinels{*gradient, *clip};
}

bool near(double a, double b) { return std::fabs(a - b) <= 0.0005; }

namespace {

// The last three white-space separated fields, read from the end: every " rg" of every content
// stream comes through here, so nothing is allocated.
std::optional<std::array<std::string_view, 3>> lastThreeFields(std::string_view text) {
  std::array<std::string_view, 3> fields;
  std::size_t end = text.size();
  for (int k = 2; k >= 0; --k) {
    while (end > 0 && isSpace(text[end - 1])) --end;
    if (end == 0) return std::nullopt;
    std::size_t start = end;
    while (start > 0 && !isSpace(text[start - 1])) --start;
    fields[k] = text.substr(start, end - start);
    end = start;
  }
  return fields;
}

// Plain decimals of up to fifteen digits, the only numbers our writer prints: the digits make an
// exact integer and the power of ten is exact, so their quotient is the correctly rounded value
// that from_chars gives, without its cost on every colour of every page.
std::optional<double> plainDecimal(std::string_view f) {
  static constexpr double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = f.data();
  const char* const end = p + f.size();
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  const char* const first = p;
  const char* dot = nullptr;
  std::uint64_t digits = 0;
  for (; p < end; ++p) {
    const auto d = static_cast<unsigned>(*p - '0');
    if (d < 10) digits = digits * 10 + d;
    else if (*p == '.' && !dot) dot = p;
    else return std::nullopt;
  }
  const long count = (end - first) - (dot ? 1 : 0);
  const long fraction = dot ? end - dot - 1 : 0;
  // No digits, a bare point at either end: left to from_chars.
  if (count == 0 || count > 15 || (dot && (dot == first || fraction == 0))) return std::nullopt;
  double v = static_cast<double>(digits) / powers[fraction];
  return negative ? -v : v;
}

std::optional<double> readFloat(std::string_view f) {
  if (f.starts_with('+')) f.remove_prefix(1);
  if (auto fast = plainDecimal(f)) return fast;
  double v = 0;
  auto r = std::from_chars(f.data(), f.data() + f.size(), v);
  if (r.ec != std::errc() || r.ptr != f.data() + f.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::array<double, 3>> lastThreeFloats(std::string_view text) {
  auto fields = lastThreeFields(text);
  if (!fields) return std::nullopt;
  std::array<double, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    auto v = readFloat((*fields)[k]);
    if (!v) return std::nullopt;
    out[k] = *v;
  }
  return out;
}

long sentinelFillEnd(std::string_view content, std::size_t start, double r, double g, double b) {
  for (std::size_t from = start;;) {
    // The 'g' of the operator is rare in a content stream, where spaces are everywhere.
    std::size_t at = std::string_view::npos;
    for (std::size_t g = from + 2; g < content.size();) {
      const void* hit = std::memchr(content.data() + g, 'g', content.size() - g);
      if (!hit) break;
      g = static_cast<std::size_t>(static_cast<const char*>(hit) - content.data());
      if (content[g - 1] == 'r' && content[g - 2] == ' ') {
        at = g - 2;
        break;
      }
      ++g;
    }
    if (at == std::string_view::npos) return -1;
    std::size_t begin = at >= 64 ? at - 64 : 0;
    // Most fills are not the one sought: a blue written as a plain decimal right before the
    // operator is read in place and, when it differs, the fill is passed over at once.
    std::size_t digitsFrom = at;
    while (digitsFrom > begin && ((content[digitsFrom - 1] >= '0' && content[digitsFrom - 1] <= '9') || content[digitsFrom - 1] == '.'))
      --digitsFrom;
    if (digitsFrom < at && digitsFrom > begin && isSpace(content[digitsFrom - 1]))
      if (auto blue = plainDecimal(content.substr(digitsFrom, at - digitsFrom)); blue && !near(*blue, b)) {
        from = at + 1;
        continue;
      }
    // The operands are the last three floats in front of the operator, read from the operator
    // back: a fill whose blue differs is passed over without finding its green and red.
    const std::string_view window = content.substr(begin, at - begin);
    const double want[] = {r, g, b};
    bool match = true;
    std::size_t end = window.size();
    for (int k = 2; k >= 0 && match; --k) {
      while (end > 0 && isSpace(window[end - 1])) --end;
      std::size_t fieldStart = end;
      while (fieldStart > 0 && !isSpace(window[fieldStart - 1])) --fieldStart;
      auto v = end == 0 ? std::nullopt : readFloat(window.substr(fieldStart, end - fieldStart));
      match = v && near(*v, want[k]);
      end = fieldStart;
    }
    // A stream that ends right after the operator has no line end to step over; the callers cut
    // the stream at this position.
    if (match) return static_cast<long>(std::min(at + 4, content.size()));
    from = at + 1;
  }
}

rgbBytes parseHex(std::string_view colour) {
  // Every box and text of a page names its colour: a digit's value by table, 0 for anything else.
  static constexpr auto digits = [] {
    std::array<unsigned char, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<unsigned char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<unsigned char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<unsigned char>(c - 'A' + 10);
    return t;
  }();
  uint32_t v = 0;
  for (std::size_t i = 1; i <= 6 && i < colour.size(); ++i) v = (v << 4) + digits[static_cast<unsigned char>(colour[i])];
  return {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

Rgb rgbOf(unsigned char r, unsigned char g, unsigned char b) { return {r / 255.0, g / 255.0, b / 255.0}; }

std::optional<Rgb> colorOf(std::string_view colour) {
  if (colour.empty()) return std::nullopt;
  rgbBytes c = parseHex(colour);
  return rgbOf(c[0], c[1], c[2]);
}

}  // namespace kivo::vellum
