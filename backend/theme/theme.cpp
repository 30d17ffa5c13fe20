/*
 * Derives two complete palettes from four base colours by mixing them, re-toning them in HSL and
 * testing contrast. Both resolve methods start from validated(), which replaces malformed colours
 * one by one, because the helpers below read hex digits without checking them. Colours pass
 * between helpers as #RRGGBB strings, so each step rounds to whole channel values and the next one
 * works from the rounded result. Some palette entries are computed from earlier ones, so the order
 * of assignments matters.
 */
#include "backend/theme/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kivo::theme {

namespace {

struct RGB {
  int r, g, b;
};

// Hue is in degrees from 0 up to but not including 360; saturation and lightness run from 0 to 1.
struct HSL {
  double h, s, l;
};

constexpr const char* kPaper = "#FFFFFF";
constexpr const char* kGreen = "#228B22";

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts upper and lower case digits, but not the three-digit form or surrounding space.
bool isHexColor(const std::string& c) {
  if (c.size() != 7 || c[0] != '#') return false;
  return std::all_of(c.begin() + 1, c.end(), [](char ch) { return hexVal(ch) >= 0; });
}

std::string fallback(const std::string& colour, const char* dflt) { return isHexColor(colour) ? colour : dflt; }

// Two digits make one channel: "1A" gives 1 * 16 + 10 = 26. An invalid digit would count as -1 and
// give a wrong number without an error.
int hexByte(const std::string& c, std::size_t at) { return hexVal(c[at]) * 16 + hexVal(c[at + 1]); }

// Only for colours that passed isHexColor or that this file wrote.
RGB channels(const std::string& c) { return {hexByte(c, 1), hexByte(c, 3), hexByte(c, 5)}; }

std::string formatHex(RGB c) {
  // Seven characters and the terminator fill the buffer exactly, so channels must already lie
  // within 0 to 255.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
  return buf;
}

// Half away from zero, kept inside a channel's range.
int channel(double v) { return std::clamp(static_cast<int>(std::round(v)), 0, 255); }

// A weight of 0 gives base and 1 gives toward. Mixing #D6E4FF toward white at 0.82 moves red from
// 214 by 41 * 0.82 to 247.62, rounded to 248, and the result is #F8FAFF.
std::string mix(const std::string& base, const std::string& toward, double w) {
  RGB a = channels(base), b = channels(toward);
  return formatHex({channel(a.r + (b.r - a.r) * w), channel(a.g + (b.g - a.g) * w), channel(a.b + (b.b - a.b) * w)});
}

HSL rgbToHSL(RGB c) {
  double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  double max = std::max({r, g, b}), min = std::min({r, g, b});
  double l = (max + min) / 2;
  // Greys, black and white leave here with hue and saturation 0; further down their zero spread
  // would be a divisor.
  if (max == min) return {0, 0, l};
  double d = max - min;
  double s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  double h;
  if (max == r) {
    // When blue exceeds green the quotient is negative, and adding 6 moves the hue into 300 to 360
    // degrees.
    h = (g - b) / d + (g < b ? 6 : 0);
  } else if (max == g) {
    h = (b - r) / d + 2;
  } else {
    h = (r - g) / d + 4;
  }
  return {h * 60, s, l};
}

// Expects a hue below 360. The 60-degree sector decides which channel gets the full chroma c,
// which the intermediate x and which nothing.
std::string hslToRGB(double h, double s, double l) {
  double c = (1 - std::fabs(2 * l - 1)) * s;
  double x = c * (1 - std::fabs(std::fmod(h / 60, 2) - 1));
  double r, g, b;
  if (h < 60) {
    r = c, g = x, b = 0;
  } else if (h < 120) {
    r = x, g = c, b = 0;
  } else if (h < 180) {
    r = 0, g = c, b = x;
  } else if (h < 240) {
    r = 0, g = x, b = c;
  } else if (h < 300) {
    r = x, g = 0, b = c;
  } else {
    r = c, g = 0, b = x;
  }
  // Shifts all three channels equally so that the midpoint of the largest and smallest equals l.
  double m = l - c / 2;
  return formatHex({channel((r + m) * 255), channel((g + m) * 255), channel((b + m) * 255)});
}

// Keeps the hue; a nearly grey colour keeps most of its greyness instead of turning vivid.
std::string hslTone(const std::string& colour, double s, double l) {
  HSL hsl = rgbToHSL(channels(colour));
  // At saturation 0.05 a target of 0.26 shrinks to about 0.087, and a pure grey stays grey instead
  // of turning red from its placeholder hue of 0. The factor reaches 1 at 0.15, so there is no
  // jump at the limit.
  if (hsl.s < 0.15) s = s * hsl.s / 0.15;
  return hslToRGB(hsl.h, s, l);
}

// WCAG relative luminance: channels are made linear before weighting, with green counting most.
// The result runs from 0 for black to 1 for white.
double relativeLuminance(RGB c) {
  auto linear = [](int v) {
    double x = v / 255.0;
    return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(const std::string& a, const std::string& b) {
  double x = relativeLuminance(channels(a)), y = relativeLuminance(channels(b));
  double lighter = std::max(x, y), darker = std::min(x, y);
  // The order of arguments doesn't matter. The ratio runs from 1 for equal colours to 21 for black
  // on white, and the added 0.05 keeps the divisor above zero for black.
  return (lighter + 0.05) / (darker + 0.05);
}

double contrastAgainstPaper(const std::string& colour) { return contrast(colour, kPaper); }

// What body-sized text needs against its background to be read by someone with low vision.
constexpr double kTextContrast = 4.5;

// Text keeps its colour when it already reads on its background; otherwise it is darkened toward
// black, hue kept, just far enough to read.
std::string readableOn(const std::string& text, const std::string& background) {
  if (contrast(text, background) >= kTextContrast) return text;
  for (double w = 0.01; w < 1; w += 0.01) {
    std::string candidate = mix(text, "#000000", w);
    if (contrast(candidate, background) >= kTextContrast) return candidate;
  }
  // Black is the darkest choice left, returned even if the background is too dark for it to reach
  // the ratio.
  return "#000000";
}

int channelDiff(int a, int b) { return std::abs(a - b); }

// The largest single-channel difference, so two colours count as apart when just one channel
// differs enough.
int channelSpread(const std::string& a, const std::string& b) {
  RGB x = channels(a), y = channels(b);
  return std::max({channelDiff(x.r, y.r), channelDiff(x.g, y.g), channelDiff(x.b, y.b)});
}

constexpr double kContrastFloor = 1.25;

// Pulls base toward `toward` just far enough to stay visible on white paper.
std::string mixFloor(const std::string& base, const std::string& toward, double start) {
  // The first weight that passes wins, so start is the least amount of mixing. With the default
  // theme 0.075 passes at once and gives #C9D8FE. If no weight passes, the result is toward
  // itself, whatever its contrast.
  for (double w = start; w < 1; w += 0.01) {
    std::string candidate = mix(base, toward, w);
    if (contrastAgainstPaper(candidate) >= kContrastFloor) return candidate;
  }
  return mix(base, toward, 1);
}

// As mixFloor, and the result must also stay distinguishable from `other`.
std::string mixFloorSeparate(const std::string& base, const std::string& toward, const std::string& other,
                             double start) {
  for (double w = start; w < 1; w += 0.01) {
    std::string candidate = mix(base, toward, w);
    // With the default theme the first try, #D3E2FF, differs from the edge colour #C9D8FE by 10 in
    // red, which is above 7, so it is kept. The fallback below is not tested against either
    // condition.
    if (contrastAgainstPaper(candidate) >= kContrastFloor && channelSpread(candidate, other) > 7) return candidate;
  }
  return mix(base, toward, 1);
}

std::string formatRGBA(RGB c, double alpha) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "rgba(%d, %d, %d, %.2f)", c.r, c.g, c.b, alpha);
  return buf;
}

// Fields are replaced separately, so one bad colour doesn't discard the other three.
Theme validated(const Theme& t) {
  Theme d = DefaultTheme();
  return {fallback(t.Deep, d.Deep.c_str()), fallback(t.Accent, d.Accent.c_str()), fallback(t.Soft, d.Soft.c_str()),
          fallback(t.Ink, d.Ink.c_str())};
}

}  // namespace

Theme DefaultTheme() { return {"#1A237E", "#284AF3", "#D6E4FF", "#1a1a1a"}; }

Palette Theme::Resolve() const {
  Theme t = validated(*this);
  // These refer to the validated copy, not to the theme's own fields, which may hold malformed
  // text.
  const std::string &d = t.Deep, &a = t.Accent, &s = t.Soft;
  Palette p;
  p.Deep = t.Deep;
  p.Accent = t.Accent;
  p.Soft = t.Soft;
  p.Ink = t.Ink;
  p.Surface = mix(s, kPaper, 0.82);
  p.Edge = mixFloor(s, a, 0.075);
  // Needs p.Edge from the line above, since the rule colour must differ from it.
  p.Rule = mixFloorSeparate(s, a, p.Edge, 0.015);
  p.Secondary = hslTone(d, 0.26, 0.315);
  p.Emphasis = hslTone(d, 0.3, 0.245);
  p.SubInk = hslTone(d, 0.18, 0.37);
  p.SubNo = hslTone(d, 0.12, 0.42);
  p.Muted = hslTone(d, 0.18, 0.625);
  // Uses p.Emphasis, so it has to come after that assignment.
  p.Rail = mix(s, p.Emphasis, 0.17);
  p.Decor0 = mix(s, kPaper, 0.15);
  p.Decor1 = mix(s, a, 0.065);
  p.Page0 = mix(s, kPaper, 0.72);
  p.Page1 = mix(s, kPaper, 0.47);
  p.Paper = kPaper;
  p.Green = kGreen;
  return p;
}

PortalPalette Theme::ResolvePortal() const {
  Theme t = validated(*this);
  const std::string &d = t.Deep, &a = t.Accent, &s = t.Soft;
  PortalPalette p;
  p.Deep = t.Deep;
  p.Accent = t.Accent;
  p.Edge = mixFloor(s, a, 0.075);
  p.Page0 = mix(s, kPaper, 0.72);
  // Must be set before the text colours below, which are measured against it.
  p.Page1 = mix(s, kPaper, 0.47);
  p.Section = mix(s, kPaper, 0.55);
  p.Paper = kPaper;
  p.FieldRule = mix(s, kPaper, 0.4);
  // Text is measured against the darkest background it can stand on: the page's gradient ends at
  // Page1, and the evidence card is paper.
  p.Ink = readableOn(t.Ink, p.Page1);
  p.Secondary = readableOn(hslTone(d, 0.26, 0.315), p.Page1);
  // From here on text is checked against paper, so these colours are not guaranteed to read on the
  // darker Page1.
  p.Label = readableOn(hslTone(d, 0.15, 0.56), p.Paper);
  p.Strong = readableOn(hslTone(d, 0.31, 0.235), p.Paper);
  p.DeepText = readableOn(t.Deep, p.Paper);
  p.AccentText = readableOn(t.Accent, p.Paper);
  // Translucent colours are written as rgba() text, so they can't be passed back into the hex
  // helpers.
  p.Focus = formatRGBA(channels(a), 0.28);
  p.Shadow = formatRGBA(channels(d), 0.08);
  return p;
}

}  // namespace kivo::theme
