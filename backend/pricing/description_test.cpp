/*
 * Pins down how a description is split into main text and scope lines, how the main text becomes
 * HTML, and how a lead time is worded. The tests are tables of cases, and each failure message
 * names its case.
 */
#include "backend/pricing/description.h"

#include <gtest/gtest.h>

namespace kivo::backend {
namespace {

// A scope line needs a dash, a blank and some text once its outer blanks are gone. A lone "-"
// therefore joins the main text, whose lines are put together with single spaces.
TEST(DescriptionLines, SplitsMainTextFromScopeLines) {
  struct Case {
    const char* name;
    const char* description;
    const char* main;
    std::vector<std::string> scope;
  } cases[] = {
      {"mixed", "Supply pump\n- install on site\n-\n   - commissioning   \n\n", "Supply pump -",
       {"install on site", "commissioning"}},
      {"crlf", "Line one\r\nLine two\r\n- scope\r\n", "Line one Line two", {"scope"}},
      {"dash without blank is main text", "-scope\n--x", "-scope --x", {}},
      {"dash with only blanks after it is main text", "- \t\nmain", "- main", {}},
      {"blank", "  \n\t\n", "", {}},
      {"empty", "", "", {}},
  };
  for (const auto& c : cases) {
    auto got = splitDescriptionLines(c.description);
    EXPECT_EQ(got.main, c.main) << c.name;
    EXPECT_EQ(got.scope, c.scope) << c.name;
  }
}

// Scope lines stay out of this HTML, and a description without main text gives an empty string,
// not an empty div.
TEST(DescriptionMain, EscapesTheMainText) {
  struct Case {
    const char* description;
    const char* html;
  } cases[] = {
      {"Pump & <valve> \"A\" 'B'\n- scope <b>",
       "<div class=\"desc-main\">Pump &amp; &lt;valve&gt; &#34;A&#34; &#39;B&#39;</div>"},
      {"Plain", "<div class=\"desc-main\">Plain</div>"},
      {"- only scope", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDescriptionMain(c.description), c.html) << c.description;
}

// Zero parts are skipped, and the comma before "and" appears only from three parts up.
TEST(LeadTime, WritesPartsInWords) {
  struct Case {
    int y, m, w, d;
    const char* text;
  } cases[] = {
      {1, 2, 0, 3, "1 Year, 2 Months, and 3 Days"},
      {0, 1, 0, 1, "1 Month and 1 Day"},
      {0, 0, 2, 0, "2 Weeks"},
      {0, 0, 0, 0, "-"},
      {2, 1, 1, 255, "2 Years, 1 Month, 1 Week, and 255 Days"},
      {1, 0, 0, 0, "1 Year"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatLeadTime(c.y, c.m, c.w, c.d), c.text) << c.text;
}

}  // namespace
}  // namespace kivo::backend
