/*
 * Turns quotation lines into priced items, those items into quotation totals, and an issue day
 * into printed dates. BuildItems sends a line with parts through buildPackageItem and one without
 * through buildPlainItem; for either kind, margins and discounts are worked out in priceUnit.
 * BuildPricing runs on the finished items, because it adds up their stored totals before taking
 * the quotation discount and the taxes. The functions share no state: a failure travels back as a
 * Result, with the item or part number put in front of its message.
 */
#include "backend/pricing/pricing.h"

#include <limits>

#include "backend/currency/currency.h"
#include "backend/pricing/description.h"
#include "base/text.h"
#include "base/time.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(DescriptionLine, KIVO_F(No), KIVO_F(Text))

namespace {

using currency::FormatAmount;
using currency::FormatSignedAmount;

// Fails with the shared ErrAmountOverflow value, so a caller can still recognise the cause with
// is() after a prefix has been wrapped around it. r is used only once the builtin reports that the
// product fits.
Result<std::uint64_t> mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return fail(ErrAmountOverflow);
  return r;
}

Result<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return fail(ErrAmountOverflow);
  return r;
}

// Only reachable with a percentage above 100, which validation refuses before pricing.
Result<std::uint64_t> sub(std::uint64_t a, std::uint64_t b) {
  // The check must come before the subtraction, since an unsigned result below zero would wrap to
  // a huge amount. A list price of 100 at 150 percent asks for 100 − 150 and fails here.
  if (b > a) return fail("amount would be below zero");
  return a - b;
}

// a − b as a signed amount (margins and profits).
Result<std::int64_t> difference(std::uint64_t a, std::uint64_t b) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Compares first and subtracts the smaller from the larger, so the unsigned distance never wraps
  // and can be held against the signed range.
  if (a >= b) {
    if (a - b > kMax) return fail(ErrAmountOverflow);
    return static_cast<std::int64_t>(a - b);
  }
  // b − a up to 2^63 still fits as a negative value.
  if (b - a > kMax + 1) return fail(ErrAmountOverflow);
  // The negation wraps modulo 2^64 and the cast reads it back as negative: for 176 and 200 the
  // distance is 24, and 0 − 24 becomes −24. Negating a signed value instead would overflow at a
  // distance of 2^63.
  return static_cast<std::int64_t>(0 - (b - a));
}

// Carries one priced unit and its quantity totals from priceUnit to priceLine and buildSubItems,
// which copy it into their own records.
struct UnitPricing {
  std::uint64_t list = 0;
  std::uint64_t net = 0;
  std::uint64_t total = 0;      // net × qty
  std::uint64_t listTotal = 0;  // list × qty
  std::uint64_t costTotal = 0;  // cost × qty
  std::uint64_t discount = 0;   // qty × (list − net)
  std::int64_t margin = 0;      // net − cost, per unit
};

// Works in a fixed order: margin on cost gives list, discount on list gives net, and only then
// comes the quantity. Each percentage is truncated per unit, so the lost fraction is multiplied
// too. Cost 200, quantity 3, margin 25 and discount 10 give list 250, net 225, total 675, list
// total 750 and discount 75.
Result<UnitPricing> priceUnit(std::uint64_t cost, std::uint32_t qty, std::uint16_t marginPercent, bool marginEnabled,
                              std::uint16_t discountPercent, bool discountEnabled) {
  UnitPricing p;
  p.list = cost;
  // Multiplies before dividing to keep small amounts: 31 × 10 / 100 is 3, while 31 / 100 × 10
  // would be 0. The price is that the product can overflow, and be refused, although the margin
  // itself would fit.
  if (marginEnabled) p.list = TRY(add(cost, TRY(mul(cost, marginPercent)) / 100));
  p.net = p.list;
  if (discountEnabled) p.net = TRY(sub(p.list, TRY(mul(p.list, discountPercent)) / 100));
  p.total = TRY(mul(p.net, qty));
  p.listTotal = TRY(mul(p.list, qty));
  p.costTotal = TRY(mul(cost, qty));
  // list − net cannot wrap, because net is either equal to list or came out of sub, which refuses
  // a result below zero.
  p.discount = TRY(mul(qty, p.list - p.net));
  p.margin = TRY(difference(p.net, cost));
  return p;
}

std::string numbered(std::uint32_t line, std::size_t k) { return std::to_string(line) + "." + std::to_string(k); }

std::string itemPrefix(std::uint32_t line) { return "item " + std::to_string(line); }

}  // namespace

// Fills the Original, net and list fields with the same price. buildPlainItem starts from this
// item and later replaces the net and list side, so the Original fields keep the cost.
Result<QuotationItem> newQuotationItem(std::string_view description, std::uint32_t qty, std::string_view unit,
                                       std::uint64_t unitPrice, std::string_view currency) {
  QuotationItem it;
  it.Description = description;
  it.DisplayDesc = formatDescriptionMain(description);
  it.UoM = unit;
  it.Qty = qty;
  const std::uint64_t total = TRY(mul(unitPrice, qty));
  it.OriginalUnitPrice = it.UnitPrice = it.ListUnitPrice = unitPrice;
  it.OriginalTotal = it.Total = it.ListTotal = total;
  it.DisplayOriginalUnitPrice = it.DisplayUnitPrice = it.DisplayListUnitPrice = FormatAmount(currency, unitPrice);
  it.DisplayOriginalTotal = it.DisplayTotal = FormatAmount(currency, total);
  it.DisplayMarginAmount = FormatSignedAmount(currency, 0);
  it.DisplayDiscount = FormatAmount(currency, 0);
  return it;
}

Result<QuotationItem> priceLine(std::uint64_t cost, std::uint32_t qty, std::uint16_t marginPercent,
                                bool marginEnabled, std::uint16_t discountPercent, bool discountEnabled,
                                std::string_view currency) {
  const UnitPricing p = TRY(priceUnit(cost, qty, marginPercent, marginEnabled, discountPercent, discountEnabled));
  // Description, unit, quantity and the Original fields stay at their defaults here, so this item
  // is not complete by itself; buildPlainItem copies the priced fields out of it.
  QuotationItem it;
  it.ListUnitPrice = p.list;
  it.ListTotal = p.listTotal;
  it.UnitPrice = p.net;
  it.Total = p.total;
  it.DiscountAmount = p.discount;
  it.MarginAmount = p.margin;
  it.DisplayListUnitPrice = FormatAmount(currency, p.list);
  it.DisplayUnitPrice = FormatAmount(currency, p.net);
  it.DisplayTotal = FormatAmount(currency, p.total);
  it.DisplayDiscount = FormatAmount(currency, p.discount);
  it.DisplayMarginAmount = FormatSignedAmount(currency, p.margin);
  it.MarginPercent = marginPercent;
  it.MarginEnabled = marginEnabled;
  it.DiscountPercent = discountPercent;
  it.DiscountEnabled = discountEnabled;
  return it;
}

Result<std::vector<QuotationSubItem>> buildSubItems(std::uint32_t lineNo, const std::vector<QuotationSubItemInput>& parts,
                                                   std::string_view currency) {
  std::vector<QuotationSubItem> out;
  out.reserve(parts.size());
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const QuotationSubItemInput& in = parts[k];
    // The prefix counts parts from 1, as SubNo does, so a message about "item 2 sub-item 1" points
    // at the part numbered 2.1.
    auto priced = TRY_WRAP(
        itemPrefix(lineNo) + " sub-item " + std::to_string(k + 1),
        priceUnit(in.UnitCost, in.Qty, in.MarginPercent, in.MarginEnabled, in.DiscountPercent, in.DiscountEnabled));
    const UnitPricing& p = priced;
    QuotationSubItem s;
    s.Description = text::trim_unicode_space(in.Description);
    s.SubNo = numbered(lineNo, k + 1);
    s.UoM = text::trim_unicode_space(in.UoM);
    // A description that is blank after trimming still takes its place in the list.
    for (const auto& d : in.SubSubItems)
      s.SubSubItems.push_back(QuotationSubSubItem{std::string(text::trim_unicode_space(d.Description))});
    s.OriginalUnitPrice = in.UnitCost;
    s.OriginalTotal = p.costTotal;
    s.UnitPrice = p.net;
    s.Total = p.total;
    s.ListUnitPrice = p.list;
    s.DiscountAmount = p.discount;
    s.MarginAmount = p.margin;
    s.DisplayUnitPrice = FormatAmount(currency, p.net);
    s.DisplayTotal = FormatAmount(currency, p.total);
    s.DisplayDiscount = FormatAmount(currency, p.discount);
    s.DisplayListPrice = FormatAmount(currency, p.list);
    s.DisplayMarginAmount = FormatSignedAmount(currency, p.margin);
    s.DiscountPercent = in.DiscountPercent;
    s.MarginPercent = in.MarginPercent;
    s.DiscountEnabled = in.DiscountEnabled;
    s.MarginEnabled = in.MarginEnabled;
    s.Qty = in.Qty;
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

// A package line is the rollup of its parts; its own unit price, margin and discount enter no amount.
Result<QuotationItem> buildPackageItem(std::uint32_t n, const QuotationItemInput& line, std::string_view currency) {
  QuotationItem it;
  it.Description = line.Description;
  it.DisplayDesc = formatDescriptionMain(line.Description);
  it.UoM = line.UoM;
  it.Qty = line.Qty;
  // The percent is kept as sent, but the flag is forced off, because the margin of a package comes
  // from its parts.
  it.MarginPercent = line.MarginPercent;
  it.MarginEnabled = false;
  // Errors from here already name the item and the part, so they are passed on without a second
  // item prefix.
  it.SubItems = TRY(buildSubItems(n, line.SubItems, currency));

  std::uint64_t cost = 0, sell = 0, list = 0, discount = 0;
  for (const QuotationSubItem& s : it.SubItems) {
    // The lambda gives the four checked sums one common exit, so the item prefix is added in a
    // single place below.
    auto sums = [&]() -> Result<void> {
      cost = TRY(add(cost, s.OriginalTotal));
      sell = TRY(add(sell, s.Total));
      // A part stores no list total, so it is worked out again; priceUnit has already checked this
      // same product.
      list = TRY(add(list, TRY(mul(s.ListUnitPrice, s.Qty))));
      discount = TRY(add(discount, s.DiscountAmount));
      return {};
    }();
    if (!sums) return fail(wrap(itemPrefix(n), sums.error()));
  }
  auto margin = TRY_WRAP(itemPrefix(n), difference(sell, cost));
  // Unit price and total are the same sum, and line.Qty multiplies neither. Parts costing 100 and
  // 31 give 131 in both cost fields.
  it.OriginalUnitPrice = it.OriginalTotal = cost;
  it.ListUnitPrice = it.ListTotal = list;
  it.UnitPrice = it.Total = sell;
  it.DiscountAmount = discount;
  // The flag follows the summed amount, whatever the line was sent with.
  it.DiscountEnabled = discount > 0;
  // Guards the division when all parts are free; the percent then stays 0. The cast cannot lose
  // digits, as no part's discount exceeds its list total and the quotient is at most 100. A
  // discount of 1 on a list of 154 reads 0 percent while DiscountEnabled is true.
  if (list > 0) {
    auto scaled = TRY_WRAP(itemPrefix(n), mul(discount, 100));
    it.DiscountPercent = static_cast<std::uint16_t>(scaled / list);
  }
  it.MarginAmount = margin;
  it.DisplayOriginalUnitPrice = it.DisplayOriginalTotal = FormatAmount(currency, cost);
  it.DisplayUnitPrice = it.DisplayTotal = FormatAmount(currency, sell);
  it.DisplayListUnitPrice = FormatAmount(currency, list);
  it.DisplayDiscount = FormatAmount(currency, discount);
  it.DisplayMarginAmount = FormatSignedAmount(currency, it.MarginAmount);
  return it;
}

Result<QuotationItem> buildPlainItem(std::uint32_t n, const QuotationItemInput& line, std::string_view currency) {
  auto base = TRY_WRAP(itemPrefix(n), newQuotationItem(line.Description, line.Qty, line.UoM, line.UnitPrice, currency));
  QuotationItem it = std::move(base);
  // With either flag on, priceLine recomputes the net and list side and both percentages are kept
  // as sent. With both off, the item stays at cost and only the margin percent survives.
  if (line.MarginEnabled || line.DiscountEnabled) {
    auto priced = TRY_WRAP(itemPrefix(n), priceLine(line.UnitPrice, line.Qty, line.MarginPercent, line.MarginEnabled,
                                                    line.DiscountPercent, line.DiscountEnabled, currency));
    it.ListUnitPrice = priced.ListUnitPrice;
    it.ListTotal = priced.ListTotal;
    it.UnitPrice = priced.UnitPrice;
    it.Total = priced.Total;
    it.DiscountAmount = priced.DiscountAmount;
    it.MarginAmount = priced.MarginAmount;
    it.DisplayListUnitPrice = std::move(priced.DisplayListUnitPrice);
    it.DisplayUnitPrice = std::move(priced.DisplayUnitPrice);
    it.DisplayTotal = std::move(priced.DisplayTotal);
    it.DisplayDiscount = std::move(priced.DisplayDiscount);
    it.DisplayMarginAmount = std::move(priced.DisplayMarginAmount);
    it.MarginPercent = priced.MarginPercent;
    it.MarginEnabled = priced.MarginEnabled;
    it.DiscountPercent = priced.DiscountPercent;
    it.DiscountEnabled = priced.DiscountEnabled;
  } else {
    it.MarginEnabled = false;
    it.MarginPercent = line.MarginPercent;
    it.DiscountEnabled = false;
    it.DiscountPercent = 0;
  }
  const DescriptionLines split = splitDescriptionLines(line.Description);
  for (std::size_t k = 0; k < split.scope.size(); ++k)
    it.DescriptionLines.push_back(DescriptionLine{numbered(n, k + 1), split.scope[k]});
  return it;
}

}  // namespace

// The first line that fails ends the whole build, so a caller gets either every item or an error.
// Numbers come from the position in the input, starting at 1.
Result<std::vector<QuotationItem>> BuildItems(const std::vector<QuotationItemInput>& lines, std::string_view currency) {
  std::vector<QuotationItem> items;
  items.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto n = static_cast<std::uint32_t>(i + 1);
    const QuotationItemInput& line = lines[i];
    QuotationItem it =
        TRY(line.SubItems.empty() ? buildPlainItem(n, line, currency) : buildPackageItem(n, line, currency));
    it.ShowSubPrices = line.ShowSubPrices;
    it.No = n;
    items.push_back(std::move(it));
  }
  return items;
}

Result<PricingTotals> BuildPricing(const std::vector<QuotationItem>& items, std::uint8_t discountPercent,
                                   std::uint16_t ppnRate, std::uint16_t pph22Rate) {
  // The lambda collects every arithmetic failure, so that one prefix, "quotation totals", can be
  // added after it.
  auto computed = [&]() -> Result<PricingTotals> {
    std::uint64_t cost = 0, subTotal = 0, lineDiscounts = 0;
    for (const QuotationItem& it : items) {
      cost = TRY(add(cost, it.OriginalTotal));
      subTotal = TRY(add(subTotal, it.Total));
      // A package's DiscountAmount is already the sum of its parts, so only the parts are counted;
      // adding both would double it. The result is reported but not subtracted, since each Total
      // is already net.
      if (it.SubItems.empty()) {
        lineDiscounts = TRY(add(lineDiscounts, it.DiscountAmount));
      } else {
        for (const QuotationSubItem& s : it.SubItems) lineDiscounts = TRY(add(lineDiscounts, s.DiscountAmount));
      }
    }
    PricingTotals t;
    t.OriginalSubTotal = cost;
    t.OriginalDiscountAmount = 0;
    t.OriginalGrandTotal = cost;
    t.SubTotal = subTotal;
    t.RowDiscountTotal = lineDiscounts;
    // The quotation discount comes off before either tax is worked out. With a sub-total of 828
    // and 5 percent, 4140 / 100 gives 41 and sell is 787; a ppnRate of 1100 then gives 86 and a
    // grand total of 873.
    t.DiscountAmount = TRY(mul(discountPercent, subTotal)) / 100;
    const std::uint64_t sell = TRY(sub(subTotal, t.DiscountAmount));
    t.SellGrandTotal = sell;
    t.PpnAmount = TRY(mul(ppnRate, sell)) / 10000;
    t.TaxAmount = TRY(mul(pph22Rate, sell)) / 10000;
    // TaxAmount lowers the nett profit but not GrandTotal, while PpnAmount raises GrandTotal and
    // enters neither profit.
    t.MarginalizedGrandAfterTax = TRY(sub(sell, t.TaxAmount));
    t.ProfitAmount = TRY(difference(sell, cost));
    t.NettProfit = TRY(difference(t.MarginalizedGrandAfterTax, cost));
    t.GrandTotal = TRY(add(sell, t.PpnAmount));
    return t;
  }();
  if (!computed) return fail(wrap("quotation totals", computed.error()));
  return computed;
}

TotalViews BuildViews(std::uint64_t subTotal, std::uint64_t discount, std::uint64_t grandTotal,
                      std::string_view currency) {
  return TotalViews{FormatAmount(currency, subTotal), FormatAmount(currency, discount),
                    FormatAmount(currency, grandTotal)};
}

// Needs a month from 1 to 12, because the month number less one is the index into the names.
std::string LongDate(std::chrono::year_month_day d) {
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  const unsigned day = static_cast<unsigned>(d.day());
  std::string out = kMonths[static_cast<unsigned>(d.month()) - 1];
  out += ' ';
  if (day < 10) out += '0';
  out += std::to_string(day) + ", " + std::to_string(static_cast<int>(d.year()));
  return out;
}

std::pair<std::string, std::string> BuildDatesFrom(std::chrono::year_month_day today, std::uint8_t validityDays) {
  // Goes through sys_days because year_month_day has no day addition; converting back carries over
  // month and year ends. January 31, 2025 plus 30 days is March 02.
  const auto until = std::chrono::year_month_day{std::chrono::sys_days{today} + std::chrono::days{validityDays}};
  return {LongDate(today), LongDate(until)};
}

std::pair<std::string, std::string> buildDates(std::uint8_t validityDays) {
  // The service dates an issued revision by the company's calendar, whatever the desktop's zone; the
  // preview shows that same day, so that it never promises a date the PDF will not print.
  return BuildDatesFrom(wib_date(now()), validityDays);
}

}  // namespace kivo::backend
