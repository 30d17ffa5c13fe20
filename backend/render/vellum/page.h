// A page as an ordered list of drawing primitives, painted in list order.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "backend/render/vellum/pdf_writer.h"

namespace kivo::vellum {

inline constexpr double pageW = 595.91998;
inline constexpr double pageH = 841.91998;

// The two ends of a horizontal gradient.
struct ramp {
  std::string c0, c1;  // "#RRGGBB" at the left and right edge
};

// A rounded rectangle that clips a fill.
struct clipRegion {
  double x = 0, y = 0, w = 0, h = 0;
  double tl = 0, tr = 0, br = 0, bl = 0;
};

clipRegion even(double x, double y, double w, double h, double radius);

struct box {
  std::optional<ramp> gradient;
  std::optional<std::vector<pathSegment>> path;
  std::optional<clipRegion> clip;
  std::string fill;    // empty for none
  std::string stroke;  // empty for none
  double x = 0, y = 0, w = 0, h = 0;
  double lw = 0;
  double radius = 0;
};

struct run {
  std::string text;
  std::string color;  // empty for black
  double x = 0;
  double baseline = 0;
  double size = 0;
  double tracking = 0;
  bool bold = false;
  bool italic = false;  // wins over bold
};

struct picture {
  std::string data;  // PNG
  double x = 0, y = 0, w = 0, h = 0;
};

using primitive = std::variant<box, run, picture>;

struct page {
  std::vector<primitive> prims;
  double bottom = 0;  // bottom edge of the page's card

  void add(primitive p) { prims.push_back(std::move(p)); }
  // A page adds hundreds of these: each goes straight into its place in the list.
  void add(box b) { prims.emplace_back(std::move(b)); }
  void add(run r) { prims.emplace_back(std::move(r)); }
  void add(picture p) { prims.emplace_back(std::move(p)); }
};

// What the drawing reports for each gradient box, in painting order; the gradient pass completes
// objNum and from.
struct gradient {
  std::string c0, c1;
  double x0 = 0, y0 = 0, w = 0, h = 0;
  double pageH = vellum::pageH;
  int objNum = 0;
  std::size_t from = 0;
};

// One filled shape that the clip pass will clip.
struct clippedFill {
  std::string outline;  // PDF path text
  std::string fill;     // the colour the shape really has
};

}  // namespace kivo::vellum
