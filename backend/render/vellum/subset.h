// TrueType subsetting: a face cut down to the glyphs a document uses, glyph ids unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/render/vellum/shape.h"
#include "backend/render/vellum/truetype.h"
#include "base/error.h"

namespace kivo::vellum {

using runeSet = std::set<char32_t>;

struct sfntTable {
  std::string tag;
  uint32_t offset = 0, length = 0;
};

struct sfntOut {
  std::string tag;
  std::string data;
};

// The face to embed for the characters a document uses: the subset when it can be built and read
// back, otherwise the whole face. The whole face was read (and so checked) when the engine was
// built, so this cannot fail.
TrueTypeFace embeddable(const TrueTypeFace& whole, const runeSet& used);

Result<std::string> subsetFace(std::string_view font, const std::unordered_map<char32_t, uint16_t>& cmap,
                               const runeSet& used);

Result<std::map<std::string, sfntTable>> readTableDir(std::string_view font);
Result<std::vector<uint32_t>> readLoca(std::string_view font, const sfntTable& loca, int16_t indexToLocFormat,
                                       uint16_t numGlyphs);
std::vector<uint16_t> compositeComponents(std::string_view font, std::size_t start, std::size_t end);

struct compactedGlyf {
  std::string glyf, loca;
  bool longLoca = false;
};
compactedGlyf compactGlyf(std::string_view font, std::size_t glyfOffset, const std::vector<uint32_t>& loca,
                          const std::vector<bool>& kept);

Result<std::string> buildCmap(const std::unordered_map<char32_t, uint16_t>& cmap, const runeSet& used,
                              const std::vector<bool>& kept);
std::string headTable(std::string_view head, bool longLoca);
std::string postV3();
Result<std::string> encodeSfnt(std::vector<sfntOut> tables);
Result<void> applyCheckSumAdjustment(std::string& font);

uint32_t tableChecksum(std::string_view data);
uint32_t pow2Floor(uint32_t n);
void appendU16(std::string& out, uint16_t v);
void appendU32(std::string& out, uint32_t v);

}  // namespace kivo::vellum
