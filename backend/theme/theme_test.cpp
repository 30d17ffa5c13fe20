#include "backend/theme/theme.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kivo::theme {
namespace {

const Palette kDefaultPalette{
    "#1A237E", "#284AF3", "#D6E4FF", "#1a1a1a", "#F8FAFF", "#C9D8FE", "#D3E2FF",
    "#3B3F65", "#2C2F51", "#4D506F", "#5E6178", "#8E91B1", "#B9C5E1", "#DCE8FF",
    "#CBDAFE", "#F4F7FF", "#E9F1FF", "#FFFFFF", "#228B22",
};

const PortalPalette kDefaultPortal{
    "#1A237E", "#284AF3", "#1a1a1a", "#C9D8FE", "#3B3F65", "#F4F7FF", "#E9F1FF",
    "#EDF3FF", "#FFFFFF", "#E6EFFF", "#7E81A0", "#292D4F", "rgba(40, 74, 243, 0.28)", "rgba(26, 35, 126, 0.08)",
};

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
