/*
 * Reads an sfnt font into a shaper and turns text into glyph ids, positions and widths.
 * parseShaper takes the table directory, then fills the units per em, the advances and the
 * character map through bounds-checked big-endian reads. Shape maps characters to glyphs and
 * merges ligatures in one pass, then places the runs in a second. ShapeWidth sums advances
 * directly for a plain shaper and otherwise measures the runs.
 */
#include "backend/render/vellum/shape.h"

#include <map>
#include <optional>

#include "base/text.h"

namespace kivo::vellum {
namespace {

// Subtracting from the size, instead of adding to the offset, keeps a huge offset from wrapping
// past the check.
std::optional<uint16_t> be16(std::string_view d, std::size_t at) {
  if (at > d.size() || d.size() - at < 2) return std::nullopt;
  return static_cast<uint16_t>((static_cast<unsigned char>(d[at]) << 8) | static_cast<unsigned char>(d[at + 1]));
}

std::optional<uint32_t> be32(std::string_view d, std::size_t at) {
  auto hi = be16(d, at), lo = be16(d, at + 2);
  if (!hi || !lo) return std::nullopt;
  return (static_cast<uint32_t>(*hi) << 16) | *lo;
}

// Offset from the start of the font. Neither field has been checked against the font's size, so
// whoever follows one must do that.
struct tableRef {
  uint32_t offset = 0, length = 0;
};

// A 12-byte header is followed by 16-byte records. A directory that is cut off gives the records
// before the cut, and a repeated tag keeps its last record.
std::map<std::string, tableRef> tableDir(std::string_view font) {
  std::map<std::string, tableRef> dir;
  if (font.size() < 12) return dir;
  uint16_t count = *be16(font, 4);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t rec = 12 + 16 * i;
    if (rec + 16 > font.size()) break;
    dir[std::string(font.substr(rec, 4))] = {*be32(font, rec + 8), *be32(font, rec + 12)};
  }
  return dir;
}

std::string joinRunes(const std::vector<char32_t>& cps, std::size_t from, std::size_t count) {
  std::string s;
  for (std::size_t k = 0; k < count; ++k) text::append_utf8(s, cps[from + k]);
  return s;
}

}  // namespace

std::unordered_map<char32_t, uint16_t> parseCmap4(std::string_view font, std::size_t cmapOffset) {
  std::unordered_map<char32_t, uint16_t> map;
  auto records = be16(font, cmapOffset + 2);
  if (!records) return map;
  for (std::size_t i = 0; i < *records; ++i) {
    auto sub = be32(font, cmapOffset + 4 + 8 * i + 4);
    if (!sub) break;
    std::size_t at = cmapOffset + *sub;
    // 14 bytes are the fixed header of a format 4 subtable. A subtable that is too short or in
    // another format is passed over, and the remaining records are still read.
    if (at > font.size() || font.size() - at < 14 || *be16(font, at) != 4) continue;
    // Twice the segment count, which is also the byte size of each of the four parallel arrays.
    // Two reserved bytes follow the end codes, hence 14 for the first array and 16 for the others.
    std::size_t segX2 = *be16(font, at + 6);
    for (std::size_t s = 0; s < segX2 / 2; ++s) {
      auto end = be16(font, at + 14 + 2 * s);
      auto start = be16(font, at + 16 + segX2 + 2 * s);
      auto delta = be16(font, at + 16 + 2 * segX2 + 2 * s);
      std::size_t rangePos = at + 16 + 3 * segX2 + 2 * s;
      auto range = be16(font, rangePos);
      if (!end || !start || !delta || !range) break;
      // The counter is wider than the codes: in 16 bits it would wrap at an end of 0xFFFF and the
      // loop would not finish.
      for (uint32_t c = *start; c <= *end; ++c) {
        uint16_t gid = 0;
        if (*range == 0) {
          // The sum wraps at 65536, which is how a delta goes down: 'A' (65) with delta 65474
          // gives 65539, so glyph 3.
          gid = static_cast<uint16_t>(c + *delta);
        } else {
          // The range value is a byte distance from its own position in the array, not from the
          // start of the subtable.
          auto v = be16(font, rangePos + *range + 2 * (c - *start));
          if (v && *v != 0) gid = static_cast<uint16_t>(*v + *delta);
        }
        if (gid != 0) map[c] = gid;
      }
    }
  }
  return map;
}

shaper parseShaper(std::string_view font) {
  shaper sh;
  auto dir = tableDir(font);
  auto table = [&](const char* tag) -> std::optional<tableRef> {
    auto it = dir.find(tag);
    if (it == dir.end()) return std::nullopt;
    return it->second;
  };
  // If this cannot be read, upem stays 0, and Shape and ShapeWidth return before dividing by it.
  if (auto head = table("head"); head && std::size_t(head->offset) + 20 <= font.size())
    sh.upem = *be16(font, head->offset + 18);
  if (auto hhea = table("hhea"); hhea && std::size_t(hhea->offset) + 36 <= font.size())
    sh.numHMetrics = *be16(font, hhea->offset + 34);
  if (auto hmtx = table("hmtx")) {
    for (std::size_t i = 0; i < sh.numHMetrics; ++i) {
      auto adv = be16(font, hmtx->offset + 4 * i);
      if (!adv || std::size_t(hmtx->offset) + 4 * i + 4 > font.size()) break;
      sh.hmtx.push_back(*adv);
    }
  }
  if (auto cmap = table("cmap")) sh.cmap = parseCmap4(font, cmap->offset);
  sh.lowGlyphs.assign(0x800, 0);
  for (const auto& [c, gid] : sh.cmap)
    if (c < sh.lowGlyphs.size()) sh.lowGlyphs[c] = gid;
  return sh;
}

uint16_t shaper::advance(uint16_t gid) const {
  if (gid < hmtx.size()) return hmtx[gid];
  // A truncated hmtx can hold fewer entries than numHMetrics. The shared last metric is then
  // missing, and the advance is 0, not that of another glyph.
  if (numHMetrics >= 1 && std::size_t(numHMetrics - 1) < hmtx.size()) return hmtx[numHMetrics - 1];
  return 0;
}

uint16_t shaper::glyph(char32_t c) const {
  // For these codes the flat table decides alone: a change made to cmap after parsing has no
  // effect on them.
  if (c < lowGlyphs.size()) return lowGlyphs[c] != 0 ? lowGlyphs[c] : fallbackGID;
  auto it = cmap.find(c);
  return it == cmap.end() ? fallbackGID : it->second;
}

std::vector<glyphRun> shaper::Shape(std::string_view text, double size) const {
  std::vector<glyphRun> runs;
  if (upem == 0 || text.empty()) return runs;
  std::vector<char32_t> cps;
  for (std::size_t i = 0; i < text.size();) cps.push_back(nextRune(text, i));
  std::vector<uint16_t> gids;
  gids.reserve(cps.size());
  for (char32_t c : cps) gids.push_back(glyph(c));

  for (std::size_t i = 0; i < gids.size();) {
    const ligature* match = nullptr;
    if (auto it = ligatures.find(gids[i]); it != ligatures.end()) {
      // The first entry that fits wins, so a longer sequence has to be listed before a shorter one
      // that begins it.
      for (const ligature& lig : it->second) {
        if (i + 1 + lig.components.size() > gids.size()) continue;
        bool equal = true;
        for (std::size_t k = 0; k < lig.components.size() && equal; ++k) equal = gids[i + 1 + k] == lig.components[k];
        if (equal) {
          match = &lig;
          break;
        }
      }
    }
    if (match) {
      std::size_t n = 1 + match->components.size();
      runs.push_back({joinRunes(cps, i, n), match->glyph, 0, 0});
      i += n;
    } else {
      runs.push_back({joinRunes(cps, i, 1), gids[i], 0, 0});
      ++i;
    }
  }

  // The pen stays in font units and is scaled afresh for each run, so rounding does not build up
  // along the text.
  double pen = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (r > 0) {
      auto k = kern.find((uint32_t(runs[r - 1].gid) << 16) | runs[r].gid);
      // Added before the run is placed, so a negative pair value pulls the right-hand glyph and
      // all that follows to the left.
      if (k != kern.end()) pen += k->second;
    }
    uint16_t adv = advance(runs[r].gid);
    runs[r].dx = pen * size / upem;
    runs[r].advance = adv * size / upem;
    pen += adv;
  }
  return runs;
}

shaper::penUnits shaper::plainUnits(std::string_view text) const {
  // Sums of whole font units are exact in a double, in any order.
  penUnits u;
  double pen = 0;
  for (std::size_t i = 0; i < text.size();) {
    uint16_t adv = advance(glyph(nextRune(text, i)));
    // Trails the pen by one glyph: advances of 500 and 600 end as beforeLast 500 and lastAdvance
    // 600, which at size 10 and 1000 units per em is 5 + 6 = 11.
    u.beforeLast = pen;
    u.lastAdvance = adv;
    pen += adv;
  }
  return u;
}

double shaper::ShapeWidth(std::string_view text, double size) const {
  if (upem == 0 || text.empty()) return 0;
  // Measuring is the layout's hottest path: without kerning and ligatures the width needs no runs.
  if (plain()) return width(plainUnits(text), size);
  auto runs = Shape(text, size);
  if (runs.empty()) return 0;
  return runs.back().dx + runs.back().advance;
}

}  // namespace kivo::vellum
