/*
 * Checks the previews, the display copy, the terms sentences and the rendered page against one
 * small quotation whose amounts can be followed by hand. pricedData runs the real item and total
 * pricing, so a change in rounding there shows up here too. The blended margin has its own table
 * of edge cases, and the page test uses the real document assets.
 */
#include "backend/pricing/preview.h"

#include <gtest/gtest.h>

#include "backend/labels/labels.h"
#include "backend/pricing/display_data.h"
#include "backend/pricing/template.h"

namespace kivo::backend {
namespace {

TEST(BlendedMargin, RoundsHalfUpAndMarksApproximations) {
  struct Case {
    std::uint64_t cost, sell;
    std::uint32_t percent;
    bool approx;
    std::string text;
  };
  // The last row needs the wide arithmetic: the difference is 10^19, and multiplying it by 100 no
  // longer fits in 64 bits.
  const Case cases[] = {
      {131, 153, 17, true, "\u224817%"},  // 16.79 %
      {100, 125, 25, false, "25%"},
      {8, 9, 13, true, "\u224813%"},      // 12.5 % rounds up
      {200, 201, 1, true, "\u22481%"},    // 0.5 %
      {100, 90, 0, false, "0%"},          // below cost by a whole percent
      {3, 2, 0, true, "\u22480%"},        // below cost, not a whole percent
      {0, 50, 0, false, "0%"},            // parts that cost nothing
      {1'000'000'000'000'000'000ull, 11'000'000'000'000'000'000ull, 1000, false, "1000%"},  // no wrap
  };
  for (const Case& c : cases) {
    BlendedMargin m = blendedMargin(c.cost, c.sell);
    EXPECT_EQ(m.Percent, c.percent) << c.cost << "/" << c.sell;
    EXPECT_EQ(m.Approx, c.approx) << c.cost << "/" << c.sell;
    EXPECT_EQ(m.Text, c.text) << c.cost << "/" << c.sell;
  }
}

// The worked quotation priced by the builder: a plain line and a package of two parts.
QuotationData pricedData() {
  // A cost of 200 plus 25 % is 250, less 10 % is 225 per unit, so three units sell for 675 and
  // cost 600.
  QuotationItemInput plain;
  plain.Description = "Pump\n- install\n- test";
  plain.UoM = "Pc";
  plain.UnitPrice = 200;
  plain.Qty = 3;
  plain.MarginPercent = 25;
  plain.MarginEnabled = true;
  plain.DiscountPercent = 10;
  plain.DiscountEnabled = true;
  QuotationItemInput package;
  package.Description = "Panel works";
  package.UoM = "Lot";
  package.Qty = 1;
  // Costs 2 × 50 = 100 and sells with 20 % margin for 2 × 60 = 120.
  QuotationSubItemInput a{"Cable", "Roll", 50, 2, 20, 0, false, true, {{"NYY 4x16"}, {"Tray"}}};
  // Costs 31 and sells for 33 after margin and discount, which brings the package to cost 131 and
  // sell 153.
  QuotationSubItemInput b{"Breaker", "Pc", 31, 1, 10, 5, true, true, {}};
  package.SubItems = {a, b};

  QuotationData d;
  d.Currency = "IDR";
  d.Labels = labels::DefaultLabels();
  d.Subject = "Pump house";
  d.Note = "  Bring **ID**  ";
  auto items = BuildItems({plain, package}, d.Currency);
  EXPECT_TRUE(items.has_value());
  d.Items = *items;
  // Takes 5 % off 675 + 153 = 828, leaving 787 in whole units. PPN at 1100 basis points is 86.57
  // of that, kept as 86.
  auto totals = BuildPricing(d.Items, 5, 1100, 0);
  EXPECT_TRUE(totals.has_value());
  // Only the totals the tests look at are copied; the others stay at their defaults.
  d.SubTotal = totals->SubTotal;
  d.SellGrandTotal = totals->SellGrandTotal;
  d.ProfitAmount = totals->ProfitAmount;
  d.OriginalSubTotal = totals->OriginalSubTotal;
  d.PpnAmount = totals->PpnAmount;
  // Written by hand because the breakdown copies this string and does not format PpnAmount itself.
  d.DisplayPpnAmount = "86";
  return d;
}

TEST(InternalBreakdown, PackagesCarryPartsAndBlendedMargin) {
  QuotationData d = pricedData();
  InternalBreakdown b = InternalBreakdownOf(d);
  ASSERT_EQ(b.Items.size(), 2u);

  const InternalPreviewItem& plain = b.Items[0];
  EXPECT_TRUE(plain.SubItems.empty());
  // The blended fields stay at their defaults because the line has no parts.
  EXPECT_EQ(plain.DisplayMarginBlended, "");
  EXPECT_EQ(plain.MarginBlendedPercent, 0u);
  EXPECT_EQ(plain.SellUnit, 225u);
  EXPECT_EQ(plain.CostTotal, 600u);

  const InternalPreviewItem& package = b.Items[1];
  EXPECT_EQ(package.DisplayMarginBlended, "\u224817%");  // cost 131, sell 153
  EXPECT_TRUE(package.MarginBlendedApprox);
  ASSERT_EQ(package.SubItems.size(), 2u);
  EXPECT_EQ(package.SubItems[0].SubNo, "2.1");
  EXPECT_EQ(package.SubItems[0].Details, (std::vector<std::string>{"NYY 4x16", "Tray"}));
  EXPECT_EQ(package.SubItems[0].OriginalTotal, 100u);
  EXPECT_EQ(package.SubItems[1].MarginalizedUnitPrice, 33u);
  // The margin is per unit: 33 less the cost of 31.
  EXPECT_EQ(package.SubItems[1].DisplayMarginAmount, "2");

  EXPECT_EQ(b.DisplaySell, "828");
  // 787 less the full cost of 600 + 131 = 731; the quotation discount does not lower the cost
  // here.
  EXPECT_EQ(b.DisplayProfit, "56");
  EXPECT_EQ(b.DisplayPpn, "86");
  EXPECT_EQ(b.MarginalizedGrand, 787u);

  // A plain line's part list is present and empty for the page.
  std::string json = to_json(b);
  EXPECT_NE(json.find("\"SubItems\":[]"), std::string::npos);
}

TEST(InternalBreakdown, LossShowsAsNegative) {
  QuotationData d = pricedData();
  // Overwrites the profit alone, since the breakdown formats it without recalculating it from the
  // other totals.
  d.ProfitAmount = -731;
  EXPECT_EQ(InternalBreakdownOf(d).DisplayProfit, "-731");
}

TEST(DisplayData, UnitLabelsAndNote) {
  QuotationData d = pricedData();
  // "Roll" maps to an empty label and "lot" differs from the item's "Lot" only in case, to cover
  // both edges of the lookup.
  std::map<std::string, std::string> units{{"Pc", "Piece"}, {"Roll", ""}, {"lot", "Lots"}};
  QuotationData shown = DisplayData(d, units);
  EXPECT_EQ(shown.Items[0].UoM, "Piece");
  EXPECT_EQ(shown.Items[1].UoM, "Lot");  // exact match only
  EXPECT_EQ(shown.Items[1].SubItems[0].UoM, "");  // an empty label is still the label
  EXPECT_EQ(shown.Items[1].SubItems[1].UoM, "Piece");
  EXPECT_EQ(shown.Note, "Bring **ID**");
  EXPECT_EQ(shown.NoteHTML, "<p>Bring <strong>ID</strong></p>");
  // The prepared data itself is untouched, and the customer preview shows units as entered.
  EXPECT_EQ(d.Items[0].UoM, "Pc");
  EXPECT_EQ(CustomerPreviewOf(d).Items[0].UoM, "Pc");
}

TEST(CustomerPreview, CopiesThePreparedFigures) {
  QuotationData d = pricedData();
  d.LeadTime = "2 Weeks";
  CustomerPreview p = CustomerPreviewOf(d);
  ASSERT_EQ(p.Items.size(), 2u);  // the package's parts are not listed
  EXPECT_EQ(p.Items[0].DescriptionLines.size(), 2u);
  EXPECT_EQ(p.Items[1].Total, 153u);
  EXPECT_EQ(p.DisplayLeadTime, "2 Weeks");
  EXPECT_EQ(p.SubTotal, 828u);
}

TEST(TermsLines, BlankWordingTakesItsDefault) {
  QuotationData d;
  d.PaymentTerm = 14;
  d.Validity = 30;
  d.LeadTime = "2 Weeks";
  d.Incoterm = "fob";
  // Only this wording is set, so the other three sentences fall back to their defaults. The
  // leading number is part of the default wording, which is why the custom sentence has none.
  d.Labels.TermsValidity = "Offer holds {validity} days.";
  auto lines = TermsLines(d);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "1. Payment terms agreed for this quotation is 14 days.");
  EXPECT_EQ(lines[1], "Offer holds 30 days.");
  EXPECT_EQ(lines[2], "3. Lead time is 2 Weeks.");
  EXPECT_EQ(lines[3], "4. Incoterms: fob");
}

TEST(QuotationPreviewHTML, PrintsTheDisplayCopyAndEscapesText) {
  auto assets = LoadDocumentAssets();
  ASSERT_TRUE(assets.has_value());
  QuotationData d = pricedData();
  d.Subject = "<script>alert(1)</script>";
  d.RecipientName = "Ayu & Co";
  // The unit map holds just "Pc", enough to show that the label reaches a table cell.
  auto html = QuotationPreviewHTML(*assets->Page, DisplayData(d, {{"Pc", "Piece"}}));
  ASSERT_TRUE(html.has_value()) << html.error().text();
  EXPECT_EQ(html->find("<script>"), std::string::npos);
  EXPECT_NE(html->find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html->find("Ayu &amp; Co"), std::string::npos);
  EXPECT_NE(html->find(">Piece</td>"), std::string::npos);
  // The note's markup must survive as HTML, while subject and recipient are escaped.
  EXPECT_NE(html->find("<strong>ID</strong>"), std::string::npos);
  EXPECT_NE(html->find("total-ppn"), std::string::npos);

  // An empty template parses successfully, so the error can only come from the check on the
  // rendered output.
  auto empty = parsePageTemplate("");
  ASSERT_TRUE(empty.has_value());
  auto none = QuotationPreviewHTML(**empty, d);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "quotation preview template produced empty output");
}

}  // namespace
}  // namespace kivo::backend
