#include "backend/theme/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "testing/wcag_contrast.h"

namespace kivo::theme {
namespace {

const Palette kDefaultPalette{
    "#1A237E", "#284AF3", "#D6E4FF", "#1a1a1a", "#F8FAFF", "#C9D8FE", "#D3E2FF",
    "#3B3F65", "#2C2F51", "#4D506F", "#5E6178", "#8E91B1", "#B9C5E1", "#DCE8FF",
    "#CBDAFE", "#F4F7FF", "#E9F1FF", "#FFFFFF", "#228B22",
};

// The default label tone (#7E81A0, 3.79:1 on paper) is darkened to the first mix that reads.
const PortalPalette kDefaultPortal{
    "#1A237E", "#284AF3", "#1a1a1a", "#C9D8FE", "#3B3F65", "#F4F7FF", "#E9F1FF", "#EDF3FF",
    "#FFFFFF", "#E6EFFF", "#717490", "#292D4F", "#1A237E", "#284AF3", "rgba(40, 74, 243, 0.28)", "rgba(26, 35, 126, 0.08)",
};

using kivo::testing::wcag_contrast;

int channelSpread(const std::string& a, const std::string& b) {
  int spread = 0;
  for (int i = 1; i < 7; i += 2) {
    int x = std::stoi(a.substr(i, 2), nullptr, 16), y = std::stoi(b.substr(i, 2), nullptr, 16);
    spread = std::max(spread, std::abs(x - y));
  }
  return spread;
}

TEST(ThemeResolve, InvalidInputsFallBackToTheDefaults) {
  struct Case {
    const char* name;
    Theme theme;
  } cases[] = {
      {"default", DefaultTheme()},
      {"empty", Theme{}},
      {"malformed", Theme{"#12345", "123456", "#GGGGGG", " #1A237E"}},
      {"too long and padded", Theme{"#1A237E0", "#284AF3 ", "##D6E4F", "#1a1a1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.theme.Resolve(), kDefaultPalette) << c.name;
    EXPECT_EQ(c.theme.ResolvePortal(), kDefaultPortal) << c.name;
  }
}

TEST(ThemeResolve, LowerCaseInputsPassThroughAndDerivedRolesAreUpperCase) {
  Theme lower{"#1a237e", "#284af3", "#d6e4ff", "#1A1A1A"};
  Palette p = lower.Resolve();
  EXPECT_EQ(p.Deep, "#1a237e");
  EXPECT_EQ(p.Accent, "#284af3");
  EXPECT_EQ(p.Soft, "#d6e4ff");
  EXPECT_EQ(p.Ink, "#1A1A1A");
  Palette want = kDefaultPalette;
  want.Deep = lower.Deep;
  want.Accent = lower.Accent;
  want.Soft = lower.Soft;
  want.Ink = lower.Ink;
  EXPECT_EQ(p, want);
  EXPECT_EQ(lower.ResolvePortal().Focus, "rgba(40, 74, 243, 0.28)");
}

TEST(ThemeResolve, GreyDeepColourGivesGreyTones) {
  Theme t = DefaultTheme();
  t.Deep = "#808080";
  Palette p = t.Resolve();
  for (const std::string& c : {p.Secondary, p.Emphasis, p.SubInk, p.SubNo, p.Muted}) {
    EXPECT_EQ(c.substr(1, 2), c.substr(3, 2)) << c;
    EXPECT_EQ(c.substr(3, 2), c.substr(5, 2)) << c;
  }
  EXPECT_EQ(p.Secondary, "#505050");  // lightness 0.315, no saturation
  EXPECT_EQ(t.ResolvePortal().Shadow, "rgba(128, 128, 128, 0.08)");
}

TEST(ThemeResolve, ContrastFloor) {
  // White on white never reaches the floor: both walks end at the accent itself.
  Palette white = Theme{"#1A237E", "#FFFFFF", "#FFFFFF", "#1a1a1a"}.Resolve();
  EXPECT_EQ(white.Edge, "#FFFFFF");
  EXPECT_EQ(white.Rule, "#FFFFFF");

  // A soft colour that is already dark enough: the walk starts at its first weight and stops there.
  Palette dark = Theme{"#1A237E", "#000000", "#808080", "#1a1a1a"}.Resolve();
  EXPECT_EQ(dark.Edge, "#767676");  // mix at 0.075: 128 * 0.925 = 118.4
  EXPECT_EQ(dark.Rule, "#7E7E7E");  // 0.015 gives 126, exactly 8 away from Edge: enough

  // Here the floor is first met by Edge's own colour, so the Rule walk must go on past every
  // candidate within 7 of Edge instead of stopping at the first visible one.
  Palette red = Theme{"#000000", "#FF0000", "#FFEEEE", "#000000"}.Resolve();
  EXPECT_EQ(red.Edge, "#FFDCDC");
  EXPECT_EQ(red.Rule, "#FFD3D3");
}

// Every text role of the verification page reads at 4.5:1 on the background it is painted on.
// A company colour that already does is printed as chosen; one that does not is darkened, while
// the deep and accent bands keep the company's colours.
TEST(ThemeResolvePortal, TextReadsOnItsBackground) {
  struct Case {
    const char* name;
    Theme theme;
    bool keepsDeep, keepsAccent, keepsInk;  // as text, the company's colour passes as chosen
  } cases[] = {
      {"default", DefaultTheme(), true, true, true},
      {"dark brand, lower case", {"#004d40", "#1565c0", "#B2DFDB", "#102027"}, true, true, true},
      {"light brand", {"#90CAF9", "#FFC107", "#FFF3CD", "#9E9E9E"}, false, false, false},
      {"all white", {"#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF"}, false, false, false},
      // A black soft colour darkens the page's gradient: the default ink no longer reads on it.
      {"black soft", {"#1A237E", "#284AF3", "#000000", "#1a1a1a"}, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PortalPalette p = c.theme.ResolvePortal();
    const std::pair<const std::string*, const std::string*> onBackground[] = {
        {&p.Ink, &p.Page1},   {&p.Secondary, &p.Page1}, {&p.Secondary, &p.Section}, {&p.Label, &p.Paper},
        {&p.Strong, &p.Paper}, {&p.DeepText, &p.Paper}, {&p.AccentText, &p.Paper},
    };
    for (const auto& [text, background] : onBackground)
      EXPECT_GE(wcag_contrast(*text, *background), 4.5) << *text << " on " << *background;
    EXPECT_EQ(p.Deep, c.theme.Deep);
    EXPECT_EQ(p.Accent, c.theme.Accent);
    EXPECT_EQ(p.DeepText == c.theme.Deep, c.keepsDeep) << p.DeepText;
    EXPECT_EQ(p.AccentText == c.theme.Accent, c.keepsAccent) << p.AccentText;
    EXPECT_EQ(p.Ink == c.theme.Ink, c.keepsInk) << p.Ink;
  }
  // Darkened, not replaced: the light accent keeps its amber hue.
  const std::string amber = Theme{"#90CAF9", "#FFC107", "#FFF3CD", "#9E9E9E"}.ResolvePortal().AccentText;
  const int r = std::stoi(amber.substr(1, 2), nullptr, 16), g = std::stoi(amber.substr(3, 2), nullptr, 16),
            b = std::stoi(amber.substr(5, 2), nullptr, 16);
  EXPECT_GT(r, g);
  EXPECT_GT(g, b);
  EXPECT_LT(wcag_contrast(amber, "#FFFFFF"), 5.0) << amber;  // just far enough
}

TEST(ThemeResolve, RuleStaysDistinctFromEdge) {
  const Theme themes[] = {
      DefaultTheme(),
      {"#000000", "#FF0000", "#FFEEEE", "#000000"},
      {"#0F5132", "#198754", "#D1E7DD", "#111111"},
      {"#7A5C00", "#FFC107", "#FFF3CD", "#222222"},
      {"#000000", "#F0F0F0", "#FFFFFF", "#000000"},
  };
  for (const Theme& t : themes) {
    Palette p = t.Resolve();
    if (p.Rule != t.Accent) {  // some candidate below weight 1 qualified
      EXPECT_GE(channelSpread(p.Rule, p.Edge), 8) << t.Accent << " " << t.Soft;
    }
    EXPECT_EQ(p.Paper, "#FFFFFF");
    EXPECT_EQ(p.Green, "#228B22");
  }
}

}  // namespace
}  // namespace kivo::theme
