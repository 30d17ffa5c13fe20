// Sentinel colours: the writer paints only flat colours, so boxes that need a gradient or a clip
// are painted in a colour no other drawing on the page uses, and the passes over the finished file
// find them again by that colour.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/render/vellum/pdf_writer.h"
#include "backend/theme/theme.h"
#include "base/error.h"

namespace kivo::vellum {

using rgbBytes = std::array<unsigned char, 3>;

struct sentinels {
  rgbBytes gradient{};
  rgbBytes clip{};
};

struct paletteRole {
  std::string name;
  std::string value;
};

Result<sentinels> chooseSentinels(const theme::Palette& pal);
std::vector<paletteRole> paletteRoles(const theme::Palette& pal);
std::set<std::string> paletteColours(const theme::Palette& pal);
// "Deep #1A237E, Accent #284AF3, ..." over the non-empty roles.
std::string paletteDescription(const theme::Palette& pal);
std::string sentinelKey(const rgbBytes& c);

// The position just after the first fill in the given colour at or after start (after its " rg"
// and the line end that follows), or -1.
long sentinelFillEnd(std::string_view content, std::size_t start, double r, double g, double b);
std::optional<std::array<double, 3>> lastThreeFloats(std::string_view text);
bool near(double a, double b);

rgbBytes parseHex(std::string_view colour);
std::optional<Rgb> colorOf(std::string_view colour);
Rgb rgbOf(unsigned char r, unsigned char g, unsigned char b);

}  // namespace kivo::vellum
