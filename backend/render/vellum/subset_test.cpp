/*
 * Tests TrueType subsetting by reading the produced bytes back at the offsets the font format
 * fixes. The small readers at the top find tables and glyph ranges through readTableDir and
 * readLoca, and checkSubset uses them to compare a subset with its source table by table.
 * RealFaces runs that comparison on embedded faces, once for a short text and once for every
 * mapped character. The remaining tests use synthetic tables for the loca and cmap encodings and
 * the error messages, and real faces for how embeddable reuses subsets and falls back.
 */
#include "backend/render/vellum/subset.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "backend/assets/assets.h"
#include "backend/render/vellum/flate.h"
#include "base/text.h"

namespace kivo::vellum {
namespace {

// Font integers are big-endian. The casts to unsigned char keep a byte such as 0xFF from
// sign-extending where char is signed. Nothing checks bounds, so at + 1 must lie inside d.
uint16_t u16(std::string_view d, std::size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(d[at]) << 8) | static_cast<unsigned char>(d[at + 1]));
}
uint32_t u32(std::string_view d, std::size_t at) { return (uint32_t(u16(d, at)) << 16) | u16(d, at + 2); }

// Returns a view into font, not a copy: callers subtract data() pointers to get a table's offset
// in the file, and font must outlive the result. A missing tag makes at() throw, which fails the
// test.
std::string_view table(std::string_view font, const std::string& tag) {
  auto dir = readTableDir(font).value();
  return font.substr(dir.at(tag).offset, dir.at(tag).length);
}

runeSet runes(std::string_view s) {
  // next_code_point moves i forward itself, so the loop has no step of its own. The set drops
  // repeats and order, leaving just which characters are used.
  runeSet set;
  for (std::size_t i = 0; i < s.size();) set.insert(text::next_code_point(s, i));
  return set;
}

// Half-open byte range of one glyph, counted from the start of glyf and not of the file. Equal
// ends mean a glyph without an outline.
struct glyphRange {
  uint32_t start, end;
};
// The glyph count is at byte 4 of maxp and the loca format at byte 50 of head. A loca holds one
// entry more than there are glyphs, so loca[g + 1] also exists for the last one.
std::vector<glyphRange> glyphs(std::string_view font) {
  std::string_view head = table(font, "head");
  uint16_t n = u16(table(font, "maxp"), 4);
  auto dir = readTableDir(font).value();
  auto loca = readLoca(font, dir.at("loca"), static_cast<int16_t>(u16(head, 50)), n).value();
  std::vector<glyphRange> out;
  for (uint16_t g = 0; g < n; ++g) out.push_back({loca[g], loca[g + 1]});
  return out;
}

// What every subset must be: the same glyph ids, advances and glyph count as its source, only
// the kept glyphs with data, composites complete, a well-formed file with right checksums.
void checkSubset(std::string_view source, std::string_view sub, const runeSet& used) {
  TrueTypeFace parsed = parseTrueType(std::string(sub)).value();
  TrueTypeFace whole = parseTrueType(std::string(source)).value();

  // Directory: sorted tags, the listed tables only, aligned, checksummed.
  auto dir = readTableDir(sub).value();
  // Tags are read from the raw records in file order; the map from readTableDir sorts its keys and
  // would hide a directory written out of order.
  std::vector<std::string> tags;
  for (std::size_t i = 0; i < u16(sub, 4); ++i) tags.emplace_back(sub.substr(12 + 16 * i, 4));
  EXPECT_EQ(tags, (std::vector<std::string>{"OS/2", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name",
                                            "post"}));
  // Binary-search fields for ten tables with 16-byte records: the largest power of two not above
  // 10 is 8, so searchRange is 8 * 16 = 128, entrySelector is log2(8) = 3 and rangeShift is 160 -
  // 128 = 32.
  EXPECT_EQ(u16(sub, 6), 128);
  EXPECT_EQ(u16(sub, 8), 3);
  EXPECT_EQ(u16(sub, 10), 32);
  EXPECT_EQ(sub.size() % 4, 0u);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // Records follow the 12-byte header, each holding tag, checksum, offset and length at 0, 4, 8
    // and 12.
    std::size_t rec = 12 + 16 * i;
    uint32_t off = u32(sub, rec + 8), len = u32(sub, rec + 12);
    EXPECT_EQ(off % 4, 0u) << tags[i];
    std::string_view data = sub.substr(off, len);
    uint32_t want = tableChecksum(data);
    if (tags[i] == "head") {  // its checksum is taken with checkSumAdjustment at 0
      std::string copy(data);
      copy.replace(8, 4, std::string(4, '\0'));
      want = tableChecksum(copy);
    }
    EXPECT_EQ(u32(sub, rec + 4), want) << tags[i];
  }
  // With the adjustment in head filled in, a whole TrueType file sums to this constant, so one
  // changed byte anywhere shows up here.
  EXPECT_EQ(tableChecksum(sub), 0xB1B0AFBAu);

  // Unchanged tables; advances of the kept glyphs only, the others (but the last full metric,
  // whose advance the glyphs after it share) zero; the names of the face itself.
  for (std::string tag : {"hhea", "maxp", "OS/2"}) EXPECT_EQ(table(sub, tag), table(source, tag)) << tag;
  EXPECT_EQ(parsed.numGlyphs, whole.numGlyphs);
  {
    std::string_view srcHmtx = table(source, "hmtx"), outHmtx = table(sub, "hmtx");
    ASSERT_EQ(outHmtx.size(), srcHmtx.size());
    // Number of glyphs with a full metric, from byte 34 of hhea.
    const uint16_t full = u16(table(source, "hhea"), 34);
    auto outGlyphs = glyphs(sub);
    std::set<uint16_t> mapped;  // kept even when empty, as a blank is
    for (char32_t c : used)
      if (auto it = whole.shape->cmap.find(c); it != whole.shape->cmap.end()) mapped.insert(it->second);
    for (uint16_t g = 0; g < parsed.numGlyphs; ++g) {
      // Full metrics take 4 bytes, advance then side bearing; later glyphs store a 2-byte bearing
      // only. With full = 10, glyph 12 sits at 40 + 2 * 2 = 44.
      std::size_t at = g < full ? 4 * std::size_t(g) : 4 * std::size_t(full) + 2 * (g - full);
      std::size_t len = g < full ? 4 : 2;
      // Components pulled in by a composite are recognised by having data, while blanks such as
      // the space have none and need the mapped set.
      bool keptGlyph = g == 0 || outGlyphs[g].end > outGlyphs[g].start || mapped.contains(g);
      const std::string_view want = keptGlyph || g + 1 == full ? srcHmtx.substr(at, len) : std::string_view("\0\0\0\0", len);
      EXPECT_EQ(outHmtx.substr(at, len), want) << "glyph " << g;
    }
    std::string_view srcName = table(source, "name"), outName = table(sub, "name");
    // Gathers name strings by name id. Records are 12 bytes from offset 6, with id, length and
    // string offset at 6, 8 and 10; strings are counted from the storage offset at byte 4. Records
    // sharing an id are joined, so losing one platform's copy changes the result.
    auto names = [](std::string_view name) {
      std::map<uint16_t, std::string> out;
      for (std::size_t i = 0; i < u16(name, 2); ++i) {
        std::size_t rec = 6 + 12 * i;
        out[u16(name, rec + 6)] += name.substr(u16(name, 4) + u16(name, rec + 10), u16(name, rec + 8));
      }
      return out;
    };
    auto want = names(srcName);
    // Ids from 256 up are font-specific names, which the subset is expected to drop.
    std::erase_if(want, [](const auto& kv) { return kv.first >= 256; });
    EXPECT_EQ(names(outName), want);
    EXPECT_TRUE(want.contains(0) && want.contains(13)) << "copyright and licence";
  }

  // post 3.0, proportional.
  std::string_view post = table(sub, "post");
  // Version 3.0 is the bare 32-byte header, without glyph names.
  EXPECT_EQ(post.size(), 32u);
  EXPECT_EQ(u32(post, 0), 0x00030000u);
  EXPECT_EQ(u32(post, 12), 0u);

  // One (3,1) format-4 subtable mapping exactly the used characters the face has, to the same ids.
  std::string_view cmap = table(sub, "cmap");
  EXPECT_EQ(u16(cmap, 2), 1);
  EXPECT_EQ(u16(cmap, 4), 3);
  EXPECT_EQ(u16(cmap, 6), 1);
  EXPECT_EQ(u16(cmap, u32(cmap, 8)), 4);
  std::unordered_map<char32_t, uint16_t> want;
  for (char32_t c : used)
    if (auto it = whole.shape->cmap.find(c); it != whole.shape->cmap.end()) want[c] = it->second;
  // Comparing whole maps catches extra mappings as well as missing ones. Used characters the face
  // lacks never enter want, so they must be absent here too.
  EXPECT_EQ(parsed.shape->cmap, want);

  // Kept glyphs keep their data, the rest are empty, composites bring their components.
  auto src = glyphs(source), out = glyphs(sub);
  std::string_view srcGlyf = table(source, "glyf"), outGlyf = table(sub, "glyf");
  std::vector<bool> kept(out.size());
  // Kept here means having data, so a mapped blank counts as not kept; that is why mapped glyphs
  // are compared with the source below instead of being required to be true.
  for (std::size_t g = 0; g < out.size(); ++g) kept[g] = out[g].end > out[g].start;
  EXPECT_TRUE(kept[0]);
  for (const auto& [c, gid] : want) EXPECT_EQ(kept[gid], src[gid].end > src[gid].start);
  for (std::size_t g = 0; g < out.size(); ++g) {
    if (!kept[g]) continue;
    // The length comes from the source because an odd glyph is padded in the subset: 3 bytes
    // become 4, and the extra byte must not be compared.
    uint32_t len = src[g].end - src[g].start;
    EXPECT_EQ(outGlyf.substr(out[g].start, len), srcGlyf.substr(src[g].start, len)) << g;
    // compositeComponents wants offsets in the whole font, while loca counts from glyf, so the
    // table's position is added.
    std::size_t base = outGlyf.data() - sub.data();
    for (uint16_t component : compositeComponents(sub, base + out[g].start, base + out[g].end))
      EXPECT_TRUE(kept[component]) << "component " << component << " of " << g;
  }
}

struct face {
  const char* name;
};

class RealFaces : public testing::TestWithParam<const char*> {};

TEST_P(RealFaces, SubsetsAreWellFormed) {
  std::string_view source = *embedded::assets().find(GetParam());
  shaper sh = parseShaper(source);
  // Accented capitals and letters: composites of a base and marks, some marks composite again.
  runeSet used = runes("Quotation No. 15012500042 — Åström, Ǻ, ǻ, Ḗ, ệ, Ẫ, ĳ, “ok” 1,234.50 Rp €");
  std::string sub = subsetFace(source, sh.cmap, used).value();
  checkSubset(source, sub, used);
  EXPECT_EQ(u16(table(sub, "head"), 50), 0);  // a few glyphs: short loca
  EXPECT_LT(sub.size(), source.size() / 5);

  // Without a composite in the output, the component check in checkSubset would pass without
  // testing anything.
  bool composite = false;
  auto out = glyphs(sub);
  std::size_t base = table(sub, "glyf").data() - sub.data();
  for (auto [start, end] : out)
    composite = composite || !compositeComponents(sub, base + start, base + end).empty();
  EXPECT_TRUE(composite) << "the text should reach composite glyphs";
}

TEST_P(RealFaces, ABigSubsetSwitchesToLongLoca) {
  std::string_view source = *embedded::assets().find(GetParam());
  shaper sh = parseShaper(source);
  runeSet all;
  for (const auto& [c, gid] : sh.cmap) all.insert(c);
  std::string sub = subsetFace(source, sh.cmap, all).value();
  // Short loca stores offset / 2 in 16 bits, so it reaches 2 * 65535 = 131070 bytes. The expected
  // form follows from the size actually produced, so the test holds for faces on either side of
  // the limit.
  bool isLong = table(sub, "glyf").size() > 131070;
  EXPECT_EQ(u16(table(sub, "head"), 50), isLong ? 1 : 0);
  EXPECT_EQ(table(sub, "loca").size(), (u16(table(sub, "maxp"), 4) + 1u) * (isLong ? 4 : 2));
  checkSubset(source, sub, all);
}

TEST(Subset, LocaFormFollowsTheGlyphTableSize) {
  struct tc {
    std::vector<uint32_t> sizes;
    bool wantLong;
  } cases[] = {
      {{70000, 61070}, false},  // 131070 bytes: the short form still reaches
      {{70000, 61072}, true},
      {{3, 5}, false},  // odd glyphs are padded to even lengths
  };
  for (const tc& c : cases) {
    // Turns sizes into running offsets: {70000, 61072} gives 0, 70000, 131072, and 131072 / 2 =
    // 65536 no longer fits 16 bits. For {3, 5} the padded glyphs take 4 + 6 = 10 bytes.
    std::vector<uint32_t> loca{0};
    for (uint32_t n : c.sizes) loca.push_back(loca.back() + n);
    std::string font(loca.back(), 'g');
    compactedGlyf out = compactGlyf(font, 0, loca, std::vector<bool>(c.sizes.size(), true));
    EXPECT_EQ(out.longLoca, c.wantLong) << c.sizes[1];
    EXPECT_EQ(out.loca.size(), (c.sizes.size() + 1) * (c.wantLong ? 4 : 2));
    EXPECT_EQ(out.glyf.size() % 2, 0u);
  }
  // Dropped glyphs take no bytes.
  compactedGlyf some = compactGlyf(std::string(30, 'g'), 0, {0, 10, 20, 30}, {true, false, true});
  EXPECT_EQ(some.glyf.size(), 20u);
  // Halved offsets 0, 5, 5, 10: the dropped middle glyph starts and ends at 5, so it keeps its id
  // but is empty. The explicit length is needed because the literal contains zero bytes.
  EXPECT_EQ(some.loca, std::string("\0\0\0\5\0\5\0\x0A", 8));
}

INSTANTIATE_TEST_SUITE_P(Inter, RealFaces,
                         testing::Values("assets/inter-regular.ttf", "assets/inter-medium.ttf",
                                         "assets/inter-bold.ttf", "assets/inter-italic.ttf"));

// The same characters asked again get the subset already made, compressed once; other characters,
// or another face, get their own. Renders ask at the same time.
TEST(Subset, EmbeddableReusesASubsetForTheSameCharacters) {
  TrueTypeFace bold = parseTrueType(std::string(*embedded::assets().find("assets/inter-bold.ttf"))).value();
  TrueTypeFace italic = parseTrueType(std::string(*embedded::assets().find("assets/inter-italic.ttf"))).value();
  const runeSet quote = runes("Quotation 1599260001 Rp 1.234.567"), other = runes("Quotation 1599260002");

  TrueTypeFace first = embeddable(bold, quote);
  // A different pointer shows a subset was really built, since the fallback hands back the bytes
  // of the whole face.
  ASSERT_NE(first.bytes, bold.bytes);
  ASSERT_TRUE(first.packed);
  EXPECT_EQ(flateDecode(*first.packed, first.bytes->size()).value(), *first.bytes);
  EXPECT_EQ(subsetFace(*bold.bytes, bold.shape->cmap, quote).value(), *first.bytes);

  // Sized before the threads start, so each writes its own element and the vector never
  // reallocates under them.
  std::vector<TrueTypeFace> got(8);
  {
    // The jthreads join when this scope closes, so the results are complete before they are read.
    // Each thread captures i by copy because the loop goes on changing it.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] { got[i] = embeddable(bold, i % 2 ? quote : other); });
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Odd slots asked for quote and are compared by pointer, proving reuse; even slots are
    // compared by content with a freshly made subset.
    if (i % 2) EXPECT_EQ(got[i].packed, first.packed) << i;  // the very same bytes
    else EXPECT_EQ(*got[i].bytes, subsetFace(*bold.bytes, bold.shape->cmap, other).value()) << i;
  }
  EXPECT_NE(embeddable(italic, quote).packed, first.packed);
}

TEST(Subset, EmbeddableFallsBackToTheWholeFace) {
  TrueTypeFace whole = parseTrueType(std::string(*embedded::assets().find("assets/inter-bold.ttf"))).value();
  EXPECT_EQ(embeddable(whole, {}).bytes, whole.bytes);                  // nothing used
  EXPECT_EQ(embeddable(whole, runes("ab\U0001F600")).bytes, whole.bytes);  // outside the BMP
  TrueTypeFace sub = embeddable(whole, runes("ab"));
  EXPECT_LT(sub.bytes->size(), whole.bytes->size());
  EXPECT_EQ(sub.shape->glyph(U'a'), whole.shape->glyph(U'a'));
  EXPECT_EQ(sub.shape->glyph(U'c'), 0);

  // A face whose loca is cut short cannot be subset; it is embedded as it is.
  TrueTypeFace broken = whole;
  // Only the number of tables is needed from here; the loop scans the raw records for loca and
  // overwrites its length with 8. That is room for four short or two long offsets, far too few for
  // this face.
  auto dir = readTableDir(*whole.bytes).value();
  std::string damaged = *whole.bytes;
  for (std::size_t i = 0; i < dir.size(); ++i)
    if (damaged.compare(12 + 16 * i, 4, "loca") == 0) damaged.replace(12 + 16 * i + 12, 4, std::string("\0\0\0\x08", 4));
  broken.bytes = std::make_shared<const std::string>(damaged);
  EXPECT_EQ(embeddable(broken, runes("ab")).bytes, broken.bytes);
}

TEST(Subset, CmapSegments) {
  std::vector<bool> kept(20, true);
  auto segments = [&](std::unordered_map<char32_t, uint16_t> map, const runeSet& used) {
    std::string t = buildCmap(map, used, kept).value();
    // Skips the 4-byte cmap header and its single 8-byte encoding record.
    std::string_view sub = std::string_view(t).substr(12);
    // Format 4 puts the end codes at 14, then two padding bytes, the start codes and the deltas,
    // each array segCountX2 bytes long. Hence the starts begin at 16 + segCountX2 and the deltas
    // at 16 + 2 * segCountX2.
    return std::vector<uint16_t>{u16(sub, 6), u16(sub, 8), u16(sub, 10), u16(sub, 12), u16(sub, 14 + 2 * 0),
                                 u16(sub, 14 + u16(sub, 6) + 2 + 2 * 0),
                                 u16(sub, 14 + 2 * u16(sub, 6) + 2)};
  };
  // segCountX2, searchRange, entrySelector, rangeShift, first end, first start, first delta
  EXPECT_EQ(segments({{U'A', 10}, {U'B', 11}, {U'C', 12}}, runes("ABC")),
            (std::vector<uint16_t>{4, 4, 1, 0, 'C', 'A', uint16_t(10 - 65)}));
  // The step from 10 to 12 changes the delta, so A stands alone, B and C share a segment, and the
  // closing 0xFFFF segment makes three, doubled to 6.
  EXPECT_EQ(segments({{U'A', 10}, {U'B', 12}, {U'C', 13}}, runes("ABC"))[0], 6);
  // The delta is the same throughout, but the gaps between the characters still split them: four
  // segments plus the closing one give 10, searchRange 2 * 4 = 8, entrySelector 2 and rangeShift
  // 2.
  EXPECT_EQ(segments({{U'A', 1}, {U'C', 3}, {U'E', 5}, {U'G', 7}}, runes("ACEG")),
            (std::vector<uint16_t>{10, 8, 2, 2, 'A', 'A', uint16_t(1 - 65)}));
  // Unmapped and dropped glyphs are left out; glyph 0 never maps.
  kept[4] = false;
  // A points to the dropped glyph and Z has no mapping, leaving the segment for B and the closing
  // one.
  EXPECT_EQ(segments({{U'A', 4}, {U'B', 5}}, runes("ABZ"))[0], 4);

  auto outside = buildCmap({{U'a', 1}}, runes("a\U0001F600"), kept);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(), "subset: rune U+1F600 is outside the basic multilingual plane");
}

TEST(Subset, RefusesBrokenFonts) {
  auto font = [](std::vector<sfntOut> tables) { return encodeSfnt(std::move(tables)).value(); };
  std::string head(54, '\0'), maxp(6, '\0');
  maxp[5] = 3;  // three glyphs
  // Two short offsets, where three glyphs need four, or 8 bytes.
  std::string shortLoca(4, '\0');
  std::string pastEnd = font({{"head", head}});
  // High byte of the length in the first record, raising 54 to 0x7F000036.
  pastEnd[12 + 12] = 0x7F;  // head's length
  std::string truncated = font({{"head", head}}).substr(0, 12);
  // Low byte of the table count: the header promises one record, but the file ends after its 12
  // bytes.
  truncated[5] = 1;

  struct tc {
    std::string font, want;
  } cases[] = {
      {"\0\1\0\0", "subset: font too short"},
      {truncated, "subset: truncated table directory"},
      {pastEnd, "subset: table \"head\" runs past the end of the font"},
      {font({{"maxp", maxp}, {"glyf", "x"}, {"loca", shortLoca}}), "subset: font has no head table"},
      {font({{"head", head}, {"glyf", "x"}, {"loca", shortLoca}}), "subset: font has no maxp table"},
      {font({{"head", head}, {"maxp", maxp}, {"loca", shortLoca}}), "subset: font has no glyf table"},
      {font({{"head", head}, {"maxp", maxp}, {"glyf", "x"}}), "subset: font has no loca table"},
      {font({{"head", head}, {"maxp", maxp}, {"glyf", "x"}, {"loca", shortLoca}}),
       "subset: loca table is too short for maxp.numGlyphs"},
  };
  for (const tc& c : cases) {
    auto r = subsetFace(c.font, {}, runes("a"));
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
  }
  EXPECT_EQ(encodeSfnt({}).error().text(), "subset: no tables to write");
  // encodeSfnt accepts a set of tables without head, so the missing table is reported only when
  // the adjustment has to be written.
  std::string noHead = font({{"maxp", maxp}});
  EXPECT_EQ(applyCheckSumAdjustment(noHead).error().text(), "subset: built font without a head table");
}

}  // namespace
}  // namespace kivo::vellum
