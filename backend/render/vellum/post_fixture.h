// Small files for the pass tests, written by our own writer.
#pragma once

#include <string>
#include <vector>

#include "backend/render/vellum/sentinel.h"

namespace kivo::vellum::testutil {

struct fillBox {
  rgbBytes colour;
  double x = 10, y = 10, w = 100, h = 40;
};

// One page per list, each fill its own rectangle; the document information is set.
std::string fillsPDF(const std::vector<std::vector<fillBox>>& pages);
// The inflated content stream of the page (0-based), found through the file's own table.
std::string pageContent(const std::string& pdf, std::size_t pageIndex);

inline constexpr rgbBytes gradientSentinel{0xFE, 0xFD, 0xFC};
inline constexpr rgbBytes clipSentinel{0x01, 0x02, 0x03};
inline constexpr rgbBytes plainBlue{0x1A, 0x23, 0x7E};

}  // namespace kivo::vellum::testutil
