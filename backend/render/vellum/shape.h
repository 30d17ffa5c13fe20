// The engine's own reading of a TrueType face: character map, advances and units per em. Every
// width the engine uses comes from here, and the PDF writer maps characters through the same
// map, so what is measured is what is drawn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"

namespace kivo::vellum {

struct ligature {
  std::vector<uint16_t> components;  // the glyphs that must follow the first one, in order
  uint16_t glyph = 0;                // replaces the whole sequence
};

// One positioned glyph.
struct glyphRun {
  std::string text;      // the characters it stands for
  uint16_t gid = 0;
  double dx = 0;         // points from the start of the text to this glyph's origin
  double advance = 0;    // points
};

// Keys of the kerning table: (left << 16) | right.
using kernPairs = std::unordered_map<uint32_t, int16_t>;

// text::next_code_point, with the ASCII that most of every document is decoded in place: every
// character of a render passes through here several times.
inline char32_t nextRune(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  return text::next_code_point(s, i);
}

// text::is_unicode_space, answered in place for ASCII.
inline bool isSpaceRune(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return text::is_unicode_space(c);
}

struct shaper {
  std::unordered_map<char32_t, uint16_t> cmap;
  // cmap's glyphs of the first characters by code (0 where cmap has none), filled by
  // parseShaper: glyph() answers them without hashing. A shaper built by hand leaves it empty.
  std::vector<uint16_t> lowGlyphs;
  std::vector<uint16_t> hmtx;  // advance by glyph id, for the glyphs below numHMetrics
  // Both stay empty: documents are laid out by plain advances, which is also how the writer
  // draws untracked text and what the glyph widths of the file say. Filling them would need
  // every kerned text to be drawn glyph by glyph.
  kernPairs kern;
  std::unordered_map<uint16_t, std::vector<ligature>> ligatures;
  uint16_t upem = 0;
  uint16_t fallbackGID = 0;
  uint16_t numHMetrics = 0;

  std::vector<glyphRun> Shape(std::string_view text, double size) const;
  // Whether widths are plain sums of advances (no kerning pairs, no ligatures), so that a text
  // can be measured piece by piece.
  bool plain() const { return kern.empty() && ligatures.empty(); }
  // For a plain shaper: the pen position before the last glyph and that glyph's advance, in font
  // units; a text's width is width(units).
  struct penUnits {
    double beforeLast = 0;
    uint16_t lastAdvance = 0;
  };
  penUnits plainUnits(std::string_view text) const;
  // The width Shape gives for those units, computed the same way.
  double width(penUnits u, double size) const { return u.beforeLast * size / upem + u.lastAdvance * size / upem; }
  double ShapeWidth(std::string_view text, double size) const;
  // The advance of a glyph in font units (glyphs past the metrics take the last metric).
  uint16_t advance(uint16_t gid) const;
  // The glyph of a character, or fallbackGID.
  uint16_t glyph(char32_t c) const;
};

// Never fails: what cannot be read stays empty or zero.
shaper parseShaper(std::string_view font);
std::unordered_map<char32_t, uint16_t> parseCmap4(std::string_view font, std::size_t cmapOffset);

}  // namespace kivo::vellum
