// The PDF writer's TrueType reader: checks that a font file is a usable TrueType face and reads
// what the embedded font's descriptor needs. Characters map to glyphs through the engine's own
// shaper, built from the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "backend/render/vellum/shape.h"
#include "base/error.h"

namespace kivo::vellum {

struct TrueTypeFace {
  std::shared_ptr<const std::string> bytes;  // the file as it is embedded
  std::shared_ptr<const std::string> packed; // bytes as zlib data, when already compressed
  std::shared_ptr<const shaper> shape;       // cmap and advances of these bytes
  uint16_t numGlyphs = 0;
  uint16_t upem = 0;
  int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  int16_t ascent = 0, descent = 0, capHeight = 0;
  double italicAngle = 0;
  bool italic = false;
};

// Fails with "truetype: ..." when the file lacks a table a TrueType face needs or a table runs
// past the end of the file.
Result<TrueTypeFace> parseTrueType(std::string bytes);

}  // namespace kivo::vellum
