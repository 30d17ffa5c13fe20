/*
 * Checks the shown-text rule through its exact error texts, and the visibility test on its own
 * with blank, invisible and mixed input. The table pairs each text with the error it should give,
 * where an empty error means the text is accepted.
 */
#include "base/visible_text.h"

#include <gtest/gtest.h>

namespace kivo::text {
namespace {

TEST(VisibleText, ShownTextsRefuseHiddenControlsAndInvisibleOnlyText) {
  struct Case {
    std::string text;
    std::string error;  // "" when accepted
  };
  // Joiners and direction marks are accepted beside visible letters but refused when they stand
  // alone, so the table holds both uses.
  const Case cases[] = {
      {"PT Contoh Jaya", ""},
      {"", ""},
      {"   ", ""},  // blank: the field's own rule decides
      {"Line one\nLine two\twith a tab\r\n", ""},
      {"\u05E9\u05DC\u05D5\u05DD 2024\u200F", ""},           // a direction mark in mixed-direction text
      {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", ""},  // a joiner inside a word
      {"\U0001F469\u200D\U0001F4BB", ""},                      // an emoji sequence
      {"invoice\u202Efdp.exe", "subject contains an invisible or direction-changing character (U+202E); remove it"},
      {"\u202Aleft", "subject contains an invisible or direction-changing character (U+202A); remove it"},
      {"x\u2066y\u2069", "subject contains an invisible or direction-changing character (U+2066); remove it"},
      {"a\u200Bb", "subject contains an invisible or direction-changing character (U+200B); remove it"},
      {"\uFEFFname", "subject contains an invisible or direction-changing character (U+FEFF); remove it"},
      {"bell\a", "subject contains an invisible or direction-changing character (U+0007); remove it"},
      {"c1\u0085", "subject contains an invisible or direction-changing character (U+0085); remove it"},
      {"\u200D\u200C", "subject has no visible characters"},
      {" \u200E \u00AD ", "subject has no visible characters"},
      {"\u3164\u3164", "subject has no visible characters"},  // Hangul fillers
  };
  for (const Case& c : cases) {
    auto r = check_shown_text("subject", c.text);
    // Success is turned into empty text, so one comparison covers accepted and refused cases
    // alike.
    EXPECT_EQ(r ? "" : r.error().text(), c.error) << c.text;
  }
}

TEST(VisibleText, HasVisible) {
  EXPECT_FALSE(has_visible(""));
  EXPECT_FALSE(has_visible("          "));
  EXPECT_FALSE(has_visible("\u200B\u200B\u200B\u200B\u200B\u200B\u200B\u200B\u200B\u200B"));
  // Mixes three kinds of white space with a tag character: neither group counts as visible, nor do
  // both together.
  EXPECT_FALSE(has_visible("\u3000\u00A0\u2028\U000E0041"));
  EXPECT_TRUE(has_visible("         ."));
  // One visible letter is enough, even after an invisible character.
  EXPECT_TRUE(has_visible("\u200B\u00E9"));
}

}  // namespace
}  // namespace kivo::text
