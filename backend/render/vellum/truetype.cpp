/*
 * Turns the bytes of a font file into a TrueTypeFace in two passes: the table directory is read
 * and every range in it checked against the file, then single fields are read at fixed offsets
 * inside the checked tables. The readers u16, u32 and s16 do no bounds checks, so each read relies
 * on a length check made before it.
 */
#include "backend/render/vellum/truetype.h"

#include <map>

#include "base/text.h"

namespace kivo::vellum {
namespace {

uint16_t u16(std::string_view d, std::size_t at) {
  // Big-endian. The casts to unsigned char keep a byte of 0x80 or more from sign-extending: 0x03
  // 0xE8 gives 3 * 256 + 232 = 1000.
  return static_cast<uint16_t>((static_cast<unsigned char>(d[at]) << 8) | static_cast<unsigned char>(d[at + 1]));
}
uint32_t u32(std::string_view d, std::size_t at) { return (uint32_t(u16(d, at)) << 16) | u16(d, at + 2); }
int16_t s16(std::string_view d, std::size_t at) { return static_cast<int16_t>(u16(d, at)); }

struct span {
  std::size_t offset, length;
};

}  // namespace

Result<TrueTypeFace> parseTrueType(std::string bytes) {
  std::string_view d = bytes;
  if (d.size() < 12) return fail("truetype: font too short");
  uint32_t version = u32(d, 0);
  if (version != 0x00010000 && version != 0x74727565) return fail("truetype: not a TrueType font file");
  std::map<std::string, span> dir;
  uint16_t count = u16(d, 4);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t rec = 12 + 16 * i;
    if (rec + 16 > d.size()) return fail("truetype: truncated table directory");
    span s{u32(d, rec + 8), u32(d, rec + 12)};
    std::string tag(d.substr(rec, 4));
    // The offset is tested first so the subtraction cannot wrap. In a 1000-byte file, offset 900
    // with length 101 is refused, since only 100 bytes are left.
    if (s.offset > d.size() || s.length > d.size() - s.offset)
      return fail("truetype: table " + text::quote(tag) + " runs past the end of the font");
    // When a tag occurs twice, the later entry wins.
    dir[tag] = s;
  }
  struct need {
    const char* tag;
    std::size_t min;
  };
  // The minimum lengths cover the fixed offsets read below: numGlyphs at maxp + 4 takes two bytes,
  // hence 6.
  for (need n : {need{"head", 54}, need{"hhea", 36}, need{"maxp", 6}, need{"hmtx", 4}, need{"cmap", 4},
                 need{"glyf", 0}, need{"loca", 2}}) {
    auto it = dir.find(n.tag);
    if (it == dir.end()) return fail(std::string("truetype: font has no ") + n.tag + " table");
    if (it->second.length < n.min) return fail(std::string("truetype: ") + n.tag + " table is too short");
  }

  TrueTypeFace face;
  std::size_t head = dir["head"].offset, hhea = dir["hhea"].offset, maxp = dir["maxp"].offset;
  face.upem = u16(d, head + 18);
  if (face.upem == 0) return fail("truetype: units per em is 0");
  face.xMin = s16(d, head + 36);
  face.yMin = s16(d, head + 38);
  face.xMax = s16(d, head + 40);
  face.yMax = s16(d, head + 42);
  face.italic = (u16(d, head + 44) & 0x2) != 0;
  face.numGlyphs = u16(d, maxp + 4);
  if (face.numGlyphs == 0) return fail("truetype: font has no glyphs");
  face.ascent = s16(d, hhea + 4);
  face.descent = s16(d, hhea + 6);
  face.capHeight = face.ascent;
  // The cap height sits at offset 88 and takes two bytes, hence 90; without it the ascent stands
  // in.
  if (auto os2 = dir.find("OS/2"); os2 != dir.end() && os2->second.length >= 90 && u16(d, os2->second.offset) >= 2)
    face.capHeight = s16(d, os2->second.offset + 88);
  // The angle is signed 16.16 fixed point: 0xFFF40000 is -786432, and divided by 65536 that is -12
  // degrees.
  if (auto post = dir.find("post"); post != dir.end() && post->second.length >= 8)
    face.italicAngle = static_cast<int32_t>(u32(d, post->second.offset + 4)) / 65536.0;

  // d is a view of bytes, so everything read through it must come before bytes is moved into the
  // face.
  auto sh = std::make_shared<shaper>(parseShaper(d));
  face.shape = std::move(sh);
  face.bytes = std::make_shared<const std::string>(std::move(bytes));
  return face;
}

}  // namespace kivo::vellum
