#include "backend/render/vellum/shape.h"

#include <gtest/gtest.h>

#include "backend/assets/assets.h"
#include "backend/render/vellum/engine.h"
#include "backend/render/vellum/subset.h"

namespace kivo::vellum {
namespace {

const Engine& engine() {
  static const Engine e = *NewEngine(embedded::assets(), "assets/inter-medium.ttf", "assets/inter-bold.ttf",
                                     "assets/inter-italic.ttf");
  return e;
}

TEST(Shape, ReadsTheRealFaces) {
  const shaper& sh = *engine().regularShape;
  EXPECT_EQ(sh.upem, 2048);
  EXPECT_EQ(sh.hmtx.size(), sh.numHMetrics);
  EXPECT_NE(sh.glyph(U'A'), 0);
  EXPECT_NE(sh.glyph(U'é'), 0);
  EXPECT_TRUE(sh.kern.empty());
  EXPECT_TRUE(sh.ligatures.empty());
  // The first characters come from a flat table: the same glyphs as the character map.
  for (char32_t c = 0; c < 0x1000; ++c) {
    auto it = sh.cmap.find(c);
    ASSERT_EQ(sh.glyph(c), it == sh.cmap.end() ? sh.fallbackGID : it->second) << unsigned(c);
  }
}

// Documents are laid out by plain advances: the classic kerning pairs measure as the sum of
// their glyphs, on every face.
TEST(Shape, PairsMeasureAsTheSumOfTheirAdvances) {
  for (const shaper* sh : {engine().regularShape.get(), engine().boldShape.get(), engine().italicShape.get()})
    for (std::string pair : {"AV", "To", "Ty", "fi", "ff"}) {
      double sum = sh->ShapeWidth(pair.substr(0, 1), 12) + sh->ShapeWidth(pair.substr(1, 1), 12);
      EXPECT_DOUBLE_EQ(sh->ShapeWidth(pair, 12), sum) << pair;
      EXPECT_EQ(sh->Shape(pair, 12).size(), 2u) << pair;  // no ligature either
    }
}

TEST(Shape, PlacesRunsByAdvances) {
  const shaper& sh = *engine().regularShape;
  auto one = sh.Shape("W", 10);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].dx, 0);
  EXPECT_EQ(one[0].text, "W");
  EXPECT_DOUBLE_EQ(one[0].advance, sh.advance(sh.glyph(U'W')) * 10.0 / 2048);

  auto runs = sh.Shape("aé", 10);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].text, "é");
  EXPECT_DOUBLE_EQ(runs[1].dx, runs[0].advance);

  // Characters the face lacks, and invalid bytes, fall back to glyph 0 one by one.
  auto missing = sh.Shape("\xF0\x9F\x98\x80\xFF", 10);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].gid, 0);
  EXPECT_EQ(missing[1].gid, 0);
  EXPECT_EQ(missing[1].text, "\xEF\xBF\xBD");
  EXPECT_DOUBLE_EQ(sh.ShapeWidth("\xF0\x9F\x98\x80\xFF", 10), 2 * sh.advance(0) * 10.0 / 2048);

  EXPECT_TRUE(sh.Shape("", 10).empty());
  EXPECT_EQ(sh.ShapeWidth("", 10), 0);
}

TEST(Shape, GlyphsPastTheMetricsTakeTheLastAdvance) {
  shaper sh;
  sh.upem = 1000;
  sh.numHMetrics = 2;
  sh.hmtx = {500, 600};
  sh.cmap = {{U'a', 1}, {U'b', 7}};
  EXPECT_DOUBLE_EQ(sh.ShapeWidth("ab", 10), 12);
  sh.numHMetrics = 3;  // the last metric itself is missing
  EXPECT_EQ(sh.advance(7), 0);
}

TEST(Shape, UnreadableFontsGiveAnEmptyShaper) {
  for (std::string bytes : {std::string(), std::string("\0\1\0\0\0\x05", 6), std::string(40, '\xFF')}) {
    shaper sh = parseShaper(bytes);
    EXPECT_EQ(sh.upem, 0);
    EXPECT_TRUE(sh.Shape("abc", 10).empty());
  }
}

// Two format-4 subtables: the first maps A..C by delta, the second maps B..C through its glyph
// array, where B's entry is 0 (so the first table's B stays) and C's is 50 (overwriting).
TEST(Shape, ReadsEveryFormat4Subtable) {
  std::string t;
  appendU16(t, 0);
  appendU16(t, 3);
  appendU16(t, 3), appendU16(t, 1), appendU32(t, 28);
  appendU16(t, 0), appendU16(t, 3), appendU32(t, 0x7FFF0000);  // past the end: skipped
  appendU16(t, 3), appendU16(t, 10), appendU32(t, 60);
  t.resize(28, '\0');
  // subtable A at 28: segments [A..C delta 10], [FFFF]
  auto sub = [&](uint16_t start, uint16_t end, uint16_t delta, uint16_t range, std::vector<uint16_t> glyphs) {
    appendU16(t, 4), appendU16(t, 0), appendU16(t, 0), appendU16(t, 4);
    appendU16(t, 4), appendU16(t, 1), appendU16(t, 0);
    appendU16(t, end), appendU16(t, 0xFFFF), appendU16(t, 0);
    appendU16(t, start), appendU16(t, 0xFFFF);
    appendU16(t, delta), appendU16(t, 1);
    appendU16(t, range), appendU16(t, 0);
    for (uint16_t g : glyphs) appendU16(t, g);
  };
  sub('A', 'C', 10, 0, {});
  t.resize(60, '\0');
  sub('B', 'C', 0, 4, {0, 50});
  auto map = parseCmap4(t, 0);
  EXPECT_EQ(map.at(U'A'), 'A' + 10);
  EXPECT_EQ(map.at(U'B'), 'B' + 10);
  EXPECT_EQ(map.at(U'C'), 50);
  EXPECT_EQ(map.size(), 3u);
}

TEST(Measure, TrackedWidthCountsTheStepAfterTheLastGlyph) {
  const Engine& e = engine();
  EXPECT_NEAR(e.WidthTracked("HELLO", true, 9.75, 3.12), e.Width("HELLO", true, 9.75) + 15.6, 1e-9);
  EXPECT_EQ(e.WidthTracked("", true, 9.75, 3.12), 0);
  EXPECT_NE(e.Width("Total", true, 10), e.Width("Total", false, 10));
  EXPECT_EQ(&e.shapeFor(true, true), e.italicShape.get());  // bold italic measures as italic
}

TEST(Measure, WrapsGreedilyWithoutBreakingWords) {
  const Engine& e = engine();
  double twoWords = e.Width("alpha beta", false, 10);
  struct tc {
    std::string text;
    double width;
    std::vector<std::string> want;
  } cases[] = {
      {"", 100, {""}},
      {" \n\t  \r\n ", 100, {""}},
      {"alpha beta", twoWords, {"alpha beta"}},  // exactly as wide stays together
      {"alpha beta", twoWords - 1e-9, {"alpha", "beta"}},
      {"  alpha\nbeta  gamma ", twoWords, {"alpha beta", "gamma"}},
      {std::string(40, 'W'), 10, {std::string(40, 'W')}},
      {"a " + std::string(40, 'W') + " b", 10, {"a", std::string(40, 'W'), "b"}},
  };
  for (const tc& c : cases) EXPECT_EQ(e.Wrap(c.text, false, 10, c.width), c.want) << c.text;
}

// Widths are measured without building runs, and wrapping measures a line word by word; both must
// give exactly what the runs give, down to the last bit, or lines would break differently.
TEST(Measure, PiecewiseMeasuringAgreesWithTheRuns) {
  auto runsWidth = [](const shaper& sh, std::string_view text, double size) {
    auto runs = sh.Shape(text, size);
    return runs.empty() ? 0.0 : runs.back().dx + runs.back().advance;
  };
  const std::string texts[] = {"Pompa sentrifugal & panel 12", "Rp 1.250.000,00 — résumé naïve", "  two  spaces ",
                               "漢字 missing glyphs", "bad \xE2\x82 bytes \xFF here", "x"};
  for (const shaper* sh : {engine().regularShape.get(), engine().boldShape.get(), engine().italicShape.get()})
    for (const std::string& t : texts)
      for (double size : {7.5, 8.25, 9.75}) EXPECT_EQ(sh->ShapeWidth(t, size), runsWidth(*sh, t, size)) << t;

  const Engine& e = engine();
  std::string paragraph;
  for (const std::string& t : texts) paragraph += t + " ";
  std::vector<std::string> words;  // the paragraph's words, as one unbounded line shows them
  std::string oneLine = e.Wrap(paragraph, false, 8.25, 1e9).at(0);
  for (std::size_t at = 0, end; at < oneLine.size(); at = end + 1) {
    end = std::min(oneLine.find(' ', at), oneLine.size());
    words.push_back(oneLine.substr(at, end - at));
  }
  for (bool bold : {false, true})
    for (double width = 5; width < 260; width += 3.7) {
      // The greedy rule, measured on the joined candidate through the runs.
      std::vector<std::string> want;
      std::string line;
      for (const std::string& w : words) {
        std::string candidate = line.empty() ? w : line + " " + w;
        if (!line.empty() && runsWidth(e.ShapeFor(bold), candidate, 8.25) > width) {
          want.push_back(line);
          line = w;
        } else {
          line = candidate;
        }
      }
      want.push_back(line);
      EXPECT_EQ(e.Wrap(paragraph, bold, 8.25, width), want) << width;
    }

  // A face with a kerning pair is measured through its runs.
  shaper kerned = *engine().regularShape;
  kerned.kern[(uint32_t(kerned.glyph(U'A')) << 16) | kerned.glyph(U'V')] = -100;
  EXPECT_EQ(kerned.ShapeWidth("AV", 10), runsWidth(kerned, "AV", 10));
  EXPECT_LT(kerned.ShapeWidth("AV", 10), engine().regularShape->ShapeWidth("AV", 10));
}

}  // namespace
}  // namespace kivo::vellum
