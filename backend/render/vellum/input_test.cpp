/*
 * Pins down how the render input becomes display texts: what survives tag removal and reference
 * decoding, how an address breaks into lines, and which items turn into packages. The last test
 * builds one plain item and one with a sub-item and follows both through engineInput.
 */
#include "backend/render/vellum/input.h"

#include <gtest/gtest.h>

namespace kivo::vellum {
namespace {

// Covers the edge cases of the scan: a stray > vanishes and leaves both its spaces, an unclosed <
// drops the rest, and a doubly escaped reference is decoded by one level only.
TEST(EngineInput, StripsTags) {
  struct tc {
    std::string in, want;
  } cases[] = {
      {"<div class=\"desc-main\">Pipes &amp; fittings</div>", "Pipes & fittings"},
      {"a > b", "a  b"},
      {"  keep <b unclosed rest", "keep"},
      {"typed &amp;lt; here", "typed &lt; here"},
      {"&#34;q&quot; &#39;s&#39; &lt;&gt; &nbsp;", "\"q\" 's' <> &nbsp;"},
      {"<<nested> still hidden>shown", "shown"},
  };
  for (const tc& c : cases) EXPECT_EQ(stripTags(c.in), c.want) << c.in;
}

TEST(EngineInput, SplitsAddressLines) {
  // The blank middle line and the CR LF at the end must add no empty entries.
  EXPECT_EQ(splitLines("Jl. Sudirman 1\r\n\r\n  Batam 29444  \r\n"),
            (std::vector<std::string>{"Jl. Sudirman 1", "Batam 29444"}));
  EXPECT_TRUE(splitLines(" \r\n\t").empty());
  EXPECT_EQ(splitLines("one"), (std::vector<std::string>{"one"}));
}

TEST(EngineInput, ConvertsTheRenderInput) {
  render::quotation::Input in;
  in.CompanyAddress = "A\nB";
  in.RevisionID = 5;
  in.DiscountPercent = 7;
  in.Labels.Closing = "Thanks";
  auto lines = std::make_shared<const std::vector<render::quotation::DescriptionLine>>(
      std::vector<render::quotation::DescriptionLine>{{"1.1", "scope"}});
  in.Items.push_back({.DisplayDesc = "<div>Pump</div>", .UoM = "unit", .UnitPrice = "10", .Total = "20", .Disc = "9",
                      .SubItems = {}, .DescriptionLines = lines, .No = 1, .Qty = 2, .ShowSubPrices = true});
  in.Items.push_back({.DisplayDesc = "Set", .UoM = "lot", .UnitPrice = "5", .Total = "5", .Disc = "5",
                      .SubItems = {{.SubNo = "2.1", .Description = "<b>raw</b>", .UoM = "pc", .UnitPrice = "1",
                                    .Total = "3", .Disc = "1", .Bullets = {"x"}, .Qty = 3}},
                      .DescriptionLines = nullptr, .No = 2, .Qty = 1, .ShowSubPrices = false});
  // Passing in as an lvalue copies it, so it is still intact for the revision checks below.
  Input out = engineInput(in);
  EXPECT_EQ(out.CompanyAddress, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(out.Revision, "05");
  EXPECT_EQ(out.DiscountPercent, "7");
  EXPECT_EQ(out.Closing, "Thanks");
  ASSERT_EQ(out.Items.size(), 2u);
  EXPECT_EQ(out.Items[0].DescMain, "Pump");
  EXPECT_EQ(out.Items[0].Qty, "2");
  EXPECT_FALSE(out.Items[0].Package);  // ShowSubPrices alone makes no package
  EXPECT_EQ(out.Items[0].DescLines[0].Text, "scope");
  ASSERT_TRUE(out.Items[1].Package);
  EXPECT_FALSE(out.Items[1].Package->ShowPrices);
  EXPECT_EQ(out.Items[1].Package->Parts[0].Desc, "<b>raw</b>");  // parts keep their text
  EXPECT_EQ(out.Items[1].Package->Parts[0].Qty, "3");
  EXPECT_EQ(out.Items[1].Total, "5");

  // Zero is padded to two digits, and a three-digit revision is not cut.
  in.RevisionID = 0;
  EXPECT_EQ(engineInput(in).Revision, "00");
  in.RevisionID = 123;
  EXPECT_EQ(engineInput(in).Revision, "123");
}

}  // namespace
}  // namespace kivo::vellum
