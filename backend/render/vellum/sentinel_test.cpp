/*
 * Checks how sentinel colours are chosen against a palette, found again in a content stream and
 * read from text. The palette tests start from the resolved default theme and edit a few roles, so
 * what they expect depends on the untouched defaults as well. The fill searches run over small
 * streams and compare the returned offset with the place where the following drawing command
 * begins.
 */
#include "backend/render/vellum/sentinel.h"

#include <gtest/gtest.h>

namespace kivo::vellum {
namespace {

theme::Palette defaults() { return theme::DefaultTheme().Resolve(); }

TEST(Sentinel, ChoosesTheFirstFreeCandidates) {
  struct tc {
    const char* name;
    void (*edit)(theme::Palette&);
    // Expected sentinelKey values: six upper-case hex digits without '#'.
    std::string gradient, clip;
  } cases[] = {
      {"default palette", [](theme::Palette&) {}, "FEFDFC", "010203"},
      {"soft holds the first", [](theme::Palette& p) { p.Soft = "#FEFDFC"; }, "FF00FF", "010203"},
      {"lower case without #", [](theme::Palette& p) { p.Green = "fefdfc"; }, "FF00FF", "010203"},
      {"three clip candidates taken",
       [](theme::Palette& p) {
         // These roles hold the first three clip candidates, so the search moves on to the fourth,
         // 0202FF. Accent is in lower case to show that letter case does not hide a collision.
         p.Deep = "#010203";
         p.Accent = "#02ff01";
         p.Rail = "#FF0202";
       },
       "FEFDFC", "0202FF"},
      {"short forms collide with nothing", [](theme::Palette& p) { p.Soft = "#FFF"; }, "FEFDFC", "010203"},
  };
  for (const tc& c : cases) {
    theme::Palette p = defaults();
    c.edit(p);
    sentinels s = chooseSentinels(p).value();
    EXPECT_EQ(sentinelKey(s.gradient), c.gradient) << c.name;
    EXPECT_EQ(sentinelKey(s.clip), c.clip) << c.name;
  }
}

TEST(Sentinel, FailsWhenEveryCandidateIsTaken) {
  theme::Palette p = defaults();
  p.Deep = "#FEFDFC";
  p.Accent = "#ff00ff";
  p.Soft = "00FFFF";
  p.Ink = "#7FFF00";
  // An empty role is left out of the message: the expected list goes from Ink straight to Surface.
  p.Muted = "";
  auto r = chooseSentinels(p);
  ASSERT_FALSE(r);
  // The listed values are upper-cased but otherwise as given: Accent turns into #FF00FF, while
  // Soft stays without its '#'.
  EXPECT_EQ(r.error().text(),
            "vellum: no free gradient sentinel colour: palette collides with all 4 candidates (Deep #FEFDFC, "
            "Accent #FF00FF, Soft 00FFFF, Ink #7FFF00, Surface #F8FAFF, Edge #C9D8FE, Rule #D3E2FF, Secondary "
            "#3B3F65, Emphasis #2C2F51, SubInk #4D506F, SubNo #5E6178, Rail #B9C5E1, Decor0 #DCE8FF, Decor1 "
            "#CBDAFE, Page0 #F4F7FF, Page1 #E9F1FF, Paper #FFFFFF, Green #228B22)");

  theme::Palette clip = defaults();
  // The defaults leave a gradient candidate free, so the error has to come from the clip choice.
  clip.Deep = "#010203", clip.Accent = "#02FF01", clip.Soft = "#FF0202", clip.Ink = "#0202FF";
  EXPECT_TRUE(chooseSentinels(clip).error().text().starts_with(
      "vellum: no free clip sentinel colour: palette collides with all 4 candidates (Deep #010203"));
}

TEST(Sentinel, FindsFillsByTheirExactColour) {
  std::string stream = "q\n0.1 0.2 0.3 rg\n0 0 1 1 re\nf\nQ\nq\n0.996078431372549 0.9921568627450981 "
                       "0.9882352941176471 rg\n0 0 5 5 re\nf\nQ\n";
  long end = sentinelFillEnd(stream, 0, 254 / 255.0, 253 / 255.0, 252 / 255.0);
  ASSERT_GT(end, 0);
  EXPECT_EQ(stream.substr(end, 11), "0 0 5 5 re\n");
  EXPECT_EQ(sentinelFillEnd(stream, end, 254 / 255.0, 253 / 255.0, 252 / 255.0), -1);  // before the start
  // Two decimals are too coarse: 254/255 is about 0.9961, which 1.00 misses by almost a whole
  // 1/255 step.
  EXPECT_EQ(sentinelFillEnd("1.00 0.99 0.99 rg\n", 0, 254 / 255.0, 253 / 255.0, 252 / 255.0), -1);
  // RG sets the stroke colour, so it does not count as a fill.
  EXPECT_EQ(sentinelFillEnd("0.996 0.992 0.988 RG\n", 0, 254 / 255.0, 253 / 255.0, 252 / 255.0), -1);

  // What the writer prints for a colour reads back as that colour.
  Rgb c = rgbOf(254, 253, 252);
  std::string line;
  for (double v : {c.r, c.g, c.b}) {
    appendColour(line, v);
    line += ' ';
  }
  line += "rg\n";
  EXPECT_EQ(sentinelFillEnd(line, 0, c.r, c.g, c.b), static_cast<long>(line.size()));
  // A stream cut off right after the operator: the end stays inside the stream.
  line.pop_back();
  // Without the newline there is no line end to step over, so the result is one less than before.
  EXPECT_EQ(sentinelFillEnd(line, 0, c.r, c.g, c.b), static_cast<long>(line.size()));
}

// Operands are numbers as from_chars reads them (with a leading '+' allowed), whatever their form.
TEST(Sentinel, ReadsOperandsInEveryNumberForm) {
  const Rgb c = rgbOf(254, 253, 252);
  struct tc {
    const char* line;
    bool found;
  } cases[] = {
      {"0.9961 0.9922 0.9882 rg\n", true},
      {"0.99608 0.99216 0.98824 rg\n", true},
      {".9961 .9922 .9882 rg\n", true},
      {"+0.9961 0.9922 +.9882 rg\n", true},
      {"9.961e-1 0.9922 0.9882 rg\n", true},
      {"0.99607843137254902 0.99215686274509807 0.98823529411764710 rg\n", true},
      {"00000000000000000.9961 0.9922 0.9882 rg\n", true},
      {"0.9961 0.9922 0.9882  rg\n", true},
      {"0.9961 0.9922 0.9971 rg\n", false},
      {"0.9961 0.9922 0.9882x rg\n", false},
      {"0.9961 0.9922 0.9882. rg\n", false},
      {"0.9961 0.9922 -0.9882 rg\n", false},
      {"0.9922 0.9882 rg\n", false},
      {"0.9961 0.9922 0.9882 RG\n", false},
  };
  for (const tc& t : cases) {
    // Another fill comes first, so a match must pass over it. In the row with two operands, the
    // third token back is that fill's rg, which is no number.
    std::string stream = std::string("q\n0.5 0.25 1 rg\n") + t.line + "0 0 5 5 re\nf\nQ\n";
    long end = sentinelFillEnd(stream, 0, c.r, c.g, c.b);
    if (t.found) EXPECT_EQ(end, static_cast<long>(stream.find("0 0 5 5 re"))) << t.line;
    else EXPECT_EQ(end, -1) << t.line;
  }
}

TEST(Sentinel, ReadsColourTexts) {
  EXPECT_EQ(parseHex("#1A237E"), (rgbBytes{0x1A, 0x23, 0x7E}));
  EXPECT_EQ(parseHex("#1a237e"), parseHex("#1A237E"));
  // The digits are read as one number, 0x000FFF, not doubled one by one as in CSS.
  EXPECT_EQ(parseHex("#FFF"), (rgbBytes{0x00, 0x0F, 0xFF}));
  EXPECT_EQ(parseHex("#GG0000"), (rgbBytes{0, 0, 0}));
  EXPECT_FALSE(colorOf(""));
  EXPECT_DOUBLE_EQ(colorOf("#FF0000")->r, 1.0);
  EXPECT_FALSE(lastThreeFloats("1 2"));
  EXPECT_FALSE(lastThreeFloats("1 x 3"));
  // Text before the last three numbers is ignored, so the leading Q does no harm.
  EXPECT_EQ(lastThreeFloats(" Q\n0.5 0.25 1 ")->at(1), 0.25);
}

}  // namespace
}  // namespace kivo::vellum
