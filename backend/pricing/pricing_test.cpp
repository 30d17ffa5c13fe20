/*
 * Checks the pricing against numbers worked by hand. Two builders supply a plain line and a
 * package line, which the tests alter in their own copies, run through BuildItems and, for the
 * totals, pass on to BuildPricing. Further tests cover amounts at the edge of 64 bits, formatting
 * by currency, and dates. The last one changes the process time zone and puts it back at the end.
 */
#include "backend/pricing/pricing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "backend/pricing/tax.h"
#include "base/time.h"

namespace kivo::backend {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

// The worked quotation: a plain line and a package line of two parts.
QuotationItemInput plainLine() {
  QuotationItemInput l;
  l.Description = "Pump\n- install\n- test";
  l.UoM = "Pc";
  // Every division is exact here: 200 plus 25 percent is 250, less 10 percent is 225, and three of
  // them make 675 net, 750 list and 600 cost.
  l.UnitPrice = 200;
  l.Qty = 3;
  l.MarginPercent = 25;
  l.MarginEnabled = true;
  l.DiscountPercent = 10;
  l.DiscountEnabled = true;
  return l;
}

QuotationItemInput packageLine() {
  QuotationItemInput l;
  l.Description = "Panel works";
  l.UoM = "Lot";
  l.Qty = 1;
  l.UnitPrice = 999999;  // a package line's own price enters no amount
  // Sent enabled although the line has parts, so the tests can see that the package's discount
  // comes from the parts alone.
  l.DiscountPercent = 50;
  l.DiscountEnabled = true;
  QuotationSubItemInput a;
  a.Description = "Cable";
  a.UoM = "meter";
  a.UnitCost = 50;
  a.Qty = 2;
  a.MarginPercent = 20;
  a.MarginEnabled = true;
  // The outer blanks must be gone in the priced part, while the one inside the text stays.
  a.SubSubItems = {{"  NYY 4x16  "}};
  QuotationSubItemInput b;
  b.Description = "Breaker";
  b.UoM = "Pc";
  // Both percentages truncate on this part: 10 percent of 31 is 3, giving list 34, and 5 percent
  // of 34 is 1, giving net 33.
  b.UnitCost = 31;
  b.Qty = 1;
  b.MarginPercent = 10;
  b.MarginEnabled = true;
  b.DiscountPercent = 5;
  b.DiscountEnabled = true;
  l.SubItems = {a, b};
  return l;
}

TEST(BuildItems, PlainLineWorkedExample) {
  auto items = BuildItems({plainLine()}, "IDR");
  ASSERT_TRUE(items) << items.error().text();
  const QuotationItem& it = items->at(0);
  EXPECT_EQ(it.ListUnitPrice, 250u);
  EXPECT_EQ(it.UnitPrice, 225u);
  EXPECT_EQ(it.Total, 675u);
  EXPECT_EQ(it.ListTotal, 750u);
  // The Original fields must still hold the cost after priceLine's results have been copied over
  // the item.
  EXPECT_EQ(it.OriginalUnitPrice, 200u);
  EXPECT_EQ(it.OriginalTotal, 600u);
  EXPECT_EQ(it.DiscountAmount, 75u);
  // The margin is per unit, 225 − 200, whereas the discount above it covers all three units.
  EXPECT_EQ(it.MarginAmount, 25);
  EXPECT_EQ(it.DiscountPercent, 10);
  EXPECT_TRUE(it.DiscountEnabled && it.MarginEnabled);
  EXPECT_EQ(it.No, 1u);
  EXPECT_EQ(it.DisplayTotal, "675");
  EXPECT_EQ(it.DisplayListUnitPrice, "250");
  EXPECT_EQ(it.DisplayOriginalTotal, "600");
  EXPECT_EQ(it.DisplayDesc, "<div class=\"desc-main\">Pump</div>");
  EXPECT_EQ(it.DescriptionLines, (std::vector<DescriptionLine>{{"1.1", "install"}, {"1.2", "test"}}));
  EXPECT_TRUE(it.SubItems.empty());
}

TEST(BuildItems, PackageLineIsTheRollupOfItsParts) {
  // The package goes second, so its parts must be numbered 2.1 and 2.2 after the line's position.
  auto items = BuildItems({plainLine(), packageLine()}, "IDR");
  ASSERT_TRUE(items) << items.error().text();
  const QuotationItem& pkg = items->at(1);
  ASSERT_EQ(pkg.SubItems.size(), 2u);
  const QuotationSubItem& a = pkg.SubItems[0];
  EXPECT_EQ(a.SubNo, "2.1");
  EXPECT_EQ(a.ListUnitPrice, 60u);
  EXPECT_EQ(a.UnitPrice, 60u);
  EXPECT_EQ(a.Total, 120u);
  EXPECT_EQ(a.OriginalTotal, 100u);
  EXPECT_EQ(a.SubSubItems.at(0).Description, "NYY 4x16");
  const QuotationSubItem& b = pkg.SubItems[1];
  EXPECT_EQ(b.SubNo, "2.2");
  EXPECT_EQ(b.ListUnitPrice, 34u);  // 3.1 truncated
  EXPECT_EQ(b.UnitPrice, 33u);      // 1.7 truncated
  EXPECT_EQ(b.DiscountAmount, 1u);

  // Cost is 50 × 2 + 31 = 131, net is 120 + 33 = 153 and list is 120 + 34 = 154. Unit price and
  // total must agree, and the 999999 sent with the line must appear nowhere.
  EXPECT_EQ(pkg.OriginalUnitPrice, 131u);
  EXPECT_EQ(pkg.OriginalTotal, 131u);
  EXPECT_EQ(pkg.UnitPrice, 153u);
  EXPECT_EQ(pkg.Total, 153u);
  EXPECT_EQ(pkg.ListUnitPrice, 154u);
  EXPECT_EQ(pkg.ListTotal, 154u);
  EXPECT_EQ(pkg.DiscountAmount, 1u);
  EXPECT_TRUE(pkg.DiscountEnabled);
  EXPECT_EQ(pkg.DiscountPercent, 0);  // 100 ÷ 154 truncated
  // For a package this is the margin of the whole line, 153 − 131, not of one unit.
  EXPECT_EQ(pkg.MarginAmount, 22);
  EXPECT_FALSE(pkg.MarginEnabled);
  EXPECT_EQ(pkg.Qty, 1u);
  EXPECT_EQ(pkg.No, 2u);
  EXPECT_TRUE(pkg.DescriptionLines.empty());
  EXPECT_EQ(pkg.DisplayTotal, "153");
  EXPECT_EQ(pkg.DisplayOriginalUnitPrice, "131");
}

TEST(BuildItems, LineFlagsAndSigns) {
  // Sold below cost: the discount outweighs the margin.
  QuotationItemInput below = plainLine();
  below.MarginPercent = 10;
  below.DiscountPercent = 20;
  // Neither margin nor discount enabled: percentages are not applied, the discount percent reads 0.
  QuotationItemInput atCost = plainLine();
  atCost.MarginEnabled = atCost.DiscountEnabled = false;
  // A package whose parts carry no discount, though the line itself was sent with one.
  QuotationItemInput pkg = packageLine();
  // Index 1 is the only part that carries a discount, so switching it off leaves the package with
  // none.
  pkg.SubItems[1].DiscountEnabled = false;

  auto items = BuildItems({below, atCost, pkg}, "USD");
  ASSERT_TRUE(items) << items.error().text();
  EXPECT_EQ(items->at(0).UnitPrice, 176u);  // 220 − 44
  EXPECT_EQ(items->at(0).MarginAmount, -24);
  // USD amounts count cents, so a margin of −24 must show two decimals and keep its sign.
  EXPECT_EQ(items->at(0).DisplayMarginAmount, "-0.24");

  EXPECT_EQ(items->at(1).UnitPrice, 200u);
  EXPECT_EQ(items->at(1).Total, 600u);
  // The two percentages are treated differently on a line at cost: the margin percent is kept as
  // sent, the discount percent is cleared.
  EXPECT_EQ(items->at(1).MarginPercent, 25);
  EXPECT_EQ(items->at(1).DiscountPercent, 0);
  EXPECT_FALSE(items->at(1).MarginEnabled || items->at(1).DiscountEnabled);
  EXPECT_EQ(items->at(1).DisplayMarginAmount, "0.00");
  EXPECT_EQ(items->at(1).DisplayDiscount, "0.00");

  EXPECT_FALSE(items->at(2).DiscountEnabled);
  EXPECT_EQ(items->at(2).DiscountPercent, 0);
  EXPECT_EQ(items->at(2).DiscountAmount, 0u);
}

// All cases share the same items: cost 600 + 131 = 731, sub-total 675 + 153 = 828 and row
// discounts 75 + 1 = 76. What varies is the quotation discount and the tax rates; 5 percent of 828
// truncates to 41 and leaves 787 to tax.
TEST(BuildPricing, WorkedTotalsUnderEachTaxTreatment) {
  auto items = BuildItems({plainLine(), packageLine()}, "IDR");
  ASSERT_TRUE(items) << items.error().text();

  struct Case {
    const char *name, *zone, *type, *category;
    std::uint8_t discount;
    // Filled by position in the order PricingTotals declares its fields. They are nearly all of
    // one type, so reordering them in the struct could shift these numbers without a compile
    // error.
    PricingTotals want;
  } cases[] = {
      // cost sub disc rows sell pph after profit nett ppn grand
      {"goods outside FTZ", "NonFTZ", "Goods", "", 5, {731, 0, 731, 828, 41, 76, 787, 0, 787, 56, 56, 86, 873}},
      {"construction services", "NonFTZ", "Services", "Construction", 5,
       {731, 0, 731, 828, 41, 76, 787, 13, 774, 56, 43, 0, 787}},
      {"non-construction services", "NonFTZ", "Services", "NonConstruction", 5,
       {731, 0, 731, 828, 41, 76, 787, 15, 772, 56, 41, 0, 787}},
      {"goods in FTZ", "FTZ", "Goods", "", 5, {731, 0, 731, 828, 41, 76, 787, 0, 787, 56, 56, 0, 787}},
      {"no quotation discount", "NonFTZ", "Goods", "", 0, {731, 0, 731, 828, 0, 76, 828, 0, 828, 97, 97, 91, 919}},
      {"whole discount", "NonFTZ", "Services", "Construction", 100,
       {731, 0, 731, 828, 828, 76, 0, 0, 0, -731, -731, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tax = ResolveTax(c.zone, c.type, c.category);
    ASSERT_TRUE(tax);
    // The rates come from ResolveTax, so a change to its rates also changes the expected numbers.
    auto t = BuildPricing(*items, c.discount, tax->PPNRate, tax->PPh22Rate);
    ASSERT_TRUE(t) << t.error().text();
    // Compares whole records, so a wrong value in one field fails the case. With a full discount
    // sell is 0, and both profits fall to −731, the cost.
    EXPECT_EQ(*t, c.want);
  }
}

TEST(BuildViews, FormatsInTheQuotationCurrency) {
  TotalViews v = BuildViews(123456, 5, 1234567, "USD");
  EXPECT_EQ(v.SubTotal, "1,234.56");
  // An amount below one unit needs its leading zeros, so 5 cents read 0.05; IDR, checked last,
  // shows no decimals and groups with dots.
  EXPECT_EQ(v.Discount, "0.05");
  EXPECT_EQ(v.GrandTotal, "12,345.67");
  EXPECT_EQ(BuildViews(1234567, 0, 0, "IDR").SubTotal, "1.234.567");
}

TEST(Pricing, AmountsBeyond64BitsAreRefused) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  QuotationItemInput huge = plainLine();
  huge.UnitPrice = kMax / 2;  // × 3 wraps
  huge.MarginEnabled = huge.DiscountEnabled = false;
  QuotationItemInput margin = plainLine();
  // Because × 3 fits, newQuotationItem succeeds and the refusal has to come from priceUnit.
  margin.UnitPrice = kMax / 10;  // × 25 (the margin product) wraps, × 3 does not
  QuotationItemInput part = packageLine();
  part.SubItems[1].UnitCost = kMax / 2;
  part.SubItems[1].Qty = 3;
  // Each part fits, but the package's sell − cost does not fit a signed margin.
  QuotationItemInput signedMargin = packageLine();
  QuotationSubItemInput rich = signedMargin.SubItems[0];
  // A margin of 1000 percent makes the product 1.8e19, just under the unsigned limit of about
  // 1.845e19, and the list price 1.98e17. Sixty parts sell for 1.188e19 and cost 1.08e18, which
  // both fit, but the difference of 1.08e19 is beyond the signed limit of about 9.22e18.
  rich.UnitCost = 18'000'000'000'000'000;
  rich.Qty = 1;
  rich.MarginPercent = 1000;
  signedMargin.SubItems.assign(60, rich);

  struct Case {
    const char* name;
    std::vector<QuotationItemInput> lines;
    const char* want;
  } cases[] = {
      {"cost × qty", {plainLine(), huge}, "item 2: amount is too large to compute"},
      {"cost × margin", {margin}, "item 1: amount is too large to compute"},
      {"part cost × qty", {part}, "item 1 sub-item 2: amount is too large to compute"},
      {"signed margin", {signedMargin}, "item 1: amount is too large to compute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = BuildItems(c.lines, "IDR");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
    // The cause must still be recognisable beneath the item prefix, not just readable in the text.
    EXPECT_TRUE(is(r.error(), ErrAmountOverflow));
  }

  // Every line fits, the sum of them does not.
  QuotationItemInput big = plainLine();
  // Two of these add up to 2^64 − 4 and fit; the third pushes the sum over.
  big.UnitPrice = kMax / 2 - 1;
  big.Qty = 1;
  big.MarginEnabled = big.DiscountEnabled = false;
  auto items = BuildItems({big, big, big}, "IDR");
  ASSERT_TRUE(items) << items.error().text();
  auto t = BuildPricing(*items, 0, 1100, 0);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "quotation totals: amount is too large to compute");
  EXPECT_TRUE(is(t.error(), ErrAmountOverflow));
}

// The same 30 days from January 31 end on March 02 in 2025 but on March 01 in 2024, which has a
// February 29. The last case uses 255, the largest validity the type holds, and crosses a year
// end.
TEST(BuildDates, LongEnglishDatesWithCalendarArithmetic) {
  struct Case {
    year_month_day today;
    std::uint8_t validity;
    const char *issue, *until;
  } cases[] = {
      {year{2025} / month{3} / day{5}, 14, "March 05, 2025", "March 19, 2025"},
      {year{2025} / month{1} / day{31}, 30, "January 31, 2025", "March 02, 2025"},
      {year{2024} / month{1} / day{31}, 30, "January 31, 2024", "March 01, 2024"},
      {year{2025} / month{12} / day{20}, 255, "December 20, 2025", "September 01, 2026"},
  };
  for (const auto& c : cases) {
    auto [issue, until] = BuildDatesFrom(c.today, c.validity);
    EXPECT_EQ(issue, c.issue);
    EXPECT_EQ(until, c.until);
  }
}

// At 20:30 UTC it is already the next day in the company's zone, where the PDF is dated; a desktop
// in any other zone previews that same day.
TEST(BuildDates, PreviewIsTheCompanyDayWhateverTheDesktopZone) {
  const char* saved = std::getenv("TZ");
  // Copied at once, because setenv may invalidate the string getenv returned; afterwards saved
  // only tells whether TZ was set.
  const std::string restore = saved ? saved : "";
  // Fixes now() at 20:30 UTC, which is 03:30 on December 17 at UTC+7.
  ScopedClock clock([] { return *timefmt::parse_rfc3339("2026-12-16T20:30:00Z"); });
  // POSIX zone strings count hours west of UTC as positive, so EST5 lies behind UTC and WIB-7
  // ahead of it.
  for (const char* tz : {"UTC0", "EST5", "WIB-7"}) {
    setenv("TZ", tz, 1);
    // Makes the C library read TZ again; the local zone might otherwise stay as it was.
    tzset();
    auto [issue, until] = buildDates(14);
    EXPECT_EQ(issue, "December 17, 2026") << tz;
    EXPECT_EQ(until, "December 31, 2026") << tz;
  }
  // A variable that was unset is removed rather than set to an empty text, so later tests find the
  // environment as it was.
  if (saved) setenv("TZ", restore.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace kivo::backend
