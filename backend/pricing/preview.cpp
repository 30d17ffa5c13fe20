/*
 * Projects prepared quotation data into a customer preview, an internal breakdown and an HTML
 * page. The first two are plain copies that share no state with their source, so they are only as
 * complete as the data handed in. The breakdown descends from quotation to item to part, and works
 * out a blended margin for items that have parts. The page is rendered by the template from the
 * display copy, and an empty result counts as an error.
 */
#include "backend/pricing/preview.h"

#include <limits>

#include "backend/currency/currency.h"
#include "backend/pricing/template.h"

namespace kivo::backend {

// These lists stand apart from the structs and follow the header's order of members. A member
// added to a struct has to be added to its list by hand.
KIVO_RECORD_FIELDS(CustomerPreviewItem, KIVO_F(Description), KIVO_F(DisplayDesc), KIVO_F(UoM),
                   KIVO_F(DisplayOriginalUnitPrice), KIVO_F(DisplayOriginalTotal), KIVO_F(DisplayUnitPrice),
                   KIVO_F(DisplayTotal), KIVO_F(DescriptionLines), KIVO_F(OriginalUnitPrice), KIVO_F(OriginalTotal),
                   KIVO_F(UnitPrice), KIVO_F(Total), KIVO_F(DiscountEnabled), KIVO_F(DiscountPercent), KIVO_F(No),
                   KIVO_F(Qty))
KIVO_RECORD_FIELDS(CustomerPreview, KIVO_F(Incoterm), KIVO_F(Subject), KIVO_F(Note), KIVO_F(RecipientName),
                   KIVO_F(RecipientCompany), KIVO_F(RecipientAddress), KIVO_F(QuoteNumber), KIVO_F(Date),
                   KIVO_F(ValidUntil), KIVO_F(DisplayPpnAmount), KIVO_F(DisplaySubTotal),
                   KIVO_F(DisplayDiscountAmount), KIVO_F(DisplayGrandTotal), KIVO_F(Items), KIVO_F(SubTotal),
                   KIVO_F(OriginalGrandTotal), KIVO_F(DiscountAmount), KIVO_F(GrandTotal), KIVO_F(PpnAmount),
                   KIVO_F(OriginalSubTotal), KIVO_F(OriginalDiscountAmount), KIVO_F(RevisionID),
                   KIVO_F(DiscountPercent), KIVO_F(DisplayLeadTime), KIVO_F(LeadTimeYears), KIVO_F(LeadTimeMonths),
                   KIVO_F(LeadTimeWeeks), KIVO_F(LeadTimeDays), KIVO_F(Validity), KIVO_F(PaymentTerm))
KIVO_RECORD_FIELDS(InternalPreviewSubItem, KIVO_F(Description), KIVO_F(DisplayOriginalUnitPrice),
                   KIVO_F(DisplayMarginAmount), KIVO_F(DisplayMarginalizedTotal), KIVO_F(DisplayMarginalizedUnit),
                   KIVO_F(DisplayOriginalTotal), KIVO_F(SubNo), KIVO_F(UoM), KIVO_F(Details), KIVO_F(Qty),
                   KIVO_F(MarginPercent), KIVO_F(OriginalUnitPrice), KIVO_F(OriginalTotal), KIVO_F(MarginAmount),
                   KIVO_F(MarginalizedUnitPrice), KIVO_F(MarginalizedTotal), KIVO_F(DiscountAmount),
                   KIVO_F(ListUnitPrice), KIVO_F(DiscountPercent), KIVO_F(MarginEnabled), KIVO_F(DiscountEnabled))
KIVO_RECORD_FIELDS(InternalPreviewItem, KIVO_F(DisplayOriginalUnitPrice), KIVO_F(DisplayMarginAmount),
                   KIVO_F(DisplayMarginalizedTotal), KIVO_F(DisplayMarginBlended), KIVO_F(DisplayMarginalizedUnit),
                   KIVO_F(Description), KIVO_F(DisplayOriginalTotal), KIVO_F(SubItems), KIVO_F(SellTotal),
                   KIVO_F(MarginalizedUnitPrice), KIVO_F(MarginalizedTotal), KIVO_F(OriginalTotal),
                   KIVO_F(OriginalUnitPrice), KIVO_F(CostTotal), KIVO_F(SellUnit), KIVO_F(CostUnit),
                   KIVO_F(MarginAmount), KIVO_F(MarginBlendedPercent), KIVO_F(No), KIVO_F(Qty), KIVO_F(MarginPercent),
                   KIVO_F(DiscountPercent), KIVO_F(MarginEnabled), KIVO_F(DiscountEnabled),
                   KIVO_F(MarginBlendedApprox), KIVO_F(ListUnitPrice))
KIVO_RECORD_FIELDS(InternalBreakdown, KIVO_F(DisplayMarginalizedGrand), KIVO_F(DisplayNett), KIVO_F(TaxType),
                   KIVO_F(ServiceCategory), KIVO_F(DisplayMarginalizedAfterTax), KIVO_F(DisplayPpn),
                   KIVO_F(DisplayCost), KIVO_F(DisplaySell), KIVO_F(DisplayCostDisc), KIVO_F(DisplaySellDisc),
                   KIVO_F(DisplayCostGrd), KIVO_F(DisplayGrand), KIVO_F(DisplayProfit), KIVO_F(DisplayTax),
                   KIVO_F(DisplayMarginalizedDiscount), KIVO_F(DisplayRowDiscountTotal),
                   KIVO_F(DisplayOriginalSubtotal), KIVO_F(DisplayOriginalDiscount), KIVO_F(DisplayOriginalGrand),
                   KIVO_F(TaxLabel), KIVO_F(DisplayMarginalizedSubtotal), KIVO_F(Items), KIVO_F(NettProfit),
                   KIVO_F(TaxAmount), KIVO_F(SellSubtotal), KIVO_F(MarginalizedGrandAfterTax), KIVO_F(PpnAmount),
                   KIVO_F(CostGrand), KIVO_F(GrandTotal), KIVO_F(ProfitAmount), KIVO_F(CostSubtotal),
                   KIVO_F(DiscountSell), KIVO_F(DiscountCost), KIVO_F(MarginalizedGrand), KIVO_F(OriginalSubtotal),
                   KIVO_F(OriginalDiscount), KIVO_F(OriginalGrand), KIVO_F(MarginalizedSubtotal),
                   KIVO_F(MarginalizedDiscount), KIVO_F(RowDiscountTotal), KIVO_F(TaxRateBps), KIVO_F(DiscountPercent))

BlendedMargin blendedMargin(std::uint64_t cost, std::uint64_t sell) {
  // Works in whole numbers throughout. For cost 131 and sell 153 the difference is 22; 2200 leaves
  // a remainder of 104 when divided by 131, so the margin is approximate, and (4400 + 131) / 262
  // gives 17, shown with the approximation sign.
  BlendedMargin m;
  // No margin on cost exists for a zero cost, and the divisions below would divide by zero.
  // Percent stays 0 and Approx false whatever the selling sum is.
  if (cost == 0) {
    m.Text = "0%";
    return m;
  }
  // 128-bit intermediates: the scaled difference of two large amounts must not wrap.
  __int128 b = cost;
  // Signed on purpose: selling below cost must give a negative difference, not a wrapped one.
  __int128 diff = static_cast<__int128>(sell) - b;
  // Tested on the unrounded value and before the clamps, so a loss of a third (cost 3, sell 2) is
  // still marked approximate although it is shown as 0.
  m.Approx = (diff * 100) % b != 0;
  // Numerator and denominator are doubled so that half of the divisor can be added without a
  // fraction. Cost 8 and sell 9 are 12.5 %: (200 + 8) / 16 gives 13.
  __int128 percent = (diff * 200 + b) / (2 * b);
  // Division truncates toward zero, which would round negative margins differently, but they all
  // end as 0 here. Cost 100 and sell 90 give -9 first.
  if (percent < 0) percent = 0;
  // A tiny cost against a huge selling sum can exceed 32 bits; the value then stops at the maximum
  // and does not wrap in the cast.
  if (percent > std::numeric_limits<std::uint32_t>::max()) percent = std::numeric_limits<std::uint32_t>::max();
  m.Percent = static_cast<std::uint32_t>(percent);
  // Built from the clamped percent, so text and number agree.
  m.Text = (m.Approx ? "\u2248" : "") + std::to_string(m.Percent) + "%";
  return m;
}

// Carries figures and ready-made display strings over unchanged; nothing is formatted or priced
// here. Sub-items are not read, so a package shows only through the sums on its own line.
CustomerPreview CustomerPreviewOf(const QuotationData& d) {
  CustomerPreview p;
  p.Incoterm = d.Incoterm;
  p.Subject = d.Subject;
  p.Note = d.Note;
  p.RecipientName = d.RecipientName;
  p.RecipientCompany = d.RecipientCompany;
  p.RecipientAddress = d.RecipientAddress;
  p.QuoteNumber = d.QuoteNumber;
  p.Date = d.Date;
  p.ValidUntil = d.ValidUntil;
  p.DisplayPpnAmount = d.DisplayPpnAmount;
  p.DisplaySubTotal = d.DisplaySubTotal;
  p.DisplayDiscountAmount = d.DisplayDiscountAmount;
  p.DisplayGrandTotal = d.DisplayGrandTotal;
  p.Items.reserve(d.Items.size());
  for (const QuotationItem& it : d.Items) {
    CustomerPreviewItem c;
    c.Description = it.Description;
    c.DisplayDesc = it.DisplayDesc;
    c.UoM = it.UoM;
    c.DisplayOriginalUnitPrice = it.DisplayOriginalUnitPrice;
    c.DisplayOriginalTotal = it.DisplayOriginalTotal;
    c.DisplayUnitPrice = it.DisplayUnitPrice;
    c.DisplayTotal = it.DisplayTotal;
    c.DescriptionLines = it.DescriptionLines;
    c.OriginalUnitPrice = it.OriginalUnitPrice;
    c.OriginalTotal = it.OriginalTotal;
    c.UnitPrice = it.UnitPrice;
    c.Total = it.Total;
    c.DiscountEnabled = it.DiscountEnabled;
    c.DiscountPercent = it.DiscountPercent;
    c.No = it.No;
    c.Qty = it.Qty;
    p.Items.push_back(std::move(c));
  }
  p.SubTotal = d.SubTotal;
  p.OriginalGrandTotal = d.OriginalGrandTotal;
  p.DiscountAmount = d.DiscountAmount;
  p.GrandTotal = d.GrandTotal;
  p.PpnAmount = d.PpnAmount;
  p.OriginalSubTotal = d.OriginalSubTotal;
  p.OriginalDiscountAmount = d.OriginalDiscountAmount;
  p.RevisionID = d.RevisionID;
  p.DiscountPercent = d.DiscountPercent;
  // The worded lead time changes its name here, while the numeric parts below keep theirs.
  p.DisplayLeadTime = d.LeadTime;
  p.LeadTimeYears = d.LeadTimeYears;
  p.LeadTimeMonths = d.LeadTimeMonths;
  p.LeadTimeWeeks = d.LeadTimeWeeks;
  p.LeadTimeDays = d.LeadTimeDays;
  p.Validity = d.Validity;
  p.PaymentTerm = d.PaymentTerm;
  return p;
}

namespace {

// Formats a part's amounts from its numbers, whereas internalItem takes over the strings already
// on the item. The selling price and total, plain UnitPrice and Total in the source, become the
// Marginalized fields.
InternalPreviewSubItem internalPart(const QuotationSubItem& part, std::string_view currencyCode) {
  auto fa = [&](std::uint64_t x) { return currency::FormatAmount(currencyCode, x); };
  InternalPreviewSubItem s;
  s.Description = part.Description;
  s.DisplayOriginalUnitPrice = fa(part.OriginalUnitPrice);
  // A margin below zero is possible, so this one amount takes the signed formatter.
  s.DisplayMarginAmount = currency::FormatSignedAmount(currencyCode, part.MarginAmount);
  s.DisplayMarginalizedTotal = fa(part.Total);
  s.DisplayMarginalizedUnit = fa(part.UnitPrice);
  s.DisplayOriginalTotal = fa(part.OriginalTotal);
  s.SubNo = part.SubNo;
  s.UoM = part.UoM;
  // Only the text of a detail line is kept, in its order; the list becomes plain strings.
  for (const QuotationSubSubItem& detail : part.SubSubItems) s.Details.push_back(detail.Description);
  s.Qty = part.Qty;
  s.MarginPercent = part.MarginPercent;
  s.OriginalUnitPrice = part.OriginalUnitPrice;
  s.OriginalTotal = part.OriginalTotal;
  s.MarginAmount = part.MarginAmount;
  s.MarginalizedUnitPrice = part.UnitPrice;
  s.MarginalizedTotal = part.Total;
  s.DiscountAmount = part.DiscountAmount;
  s.ListUnitPrice = part.ListUnitPrice;
  s.DiscountPercent = part.DiscountPercent;
  s.MarginEnabled = part.MarginEnabled;
  s.DiscountEnabled = part.DiscountEnabled;
  return s;
}

// Several fields receive the same source value under two names, such as SellTotal and
// MarginalizedTotal, or CostUnit and OriginalUnitPrice. A change to one mapping has to be made to
// its twin as well.
InternalPreviewItem internalItem(const QuotationItem& it, std::string_view currencyCode) {
  InternalPreviewItem p;
  p.DisplayOriginalUnitPrice = it.DisplayOriginalUnitPrice;
  p.DisplayMarginAmount = it.DisplayMarginAmount;
  p.DisplayMarginalizedTotal = it.DisplayTotal;
  p.DisplayMarginalizedUnit = it.DisplayUnitPrice;
  p.Description = it.Description;
  p.DisplayOriginalTotal = it.DisplayOriginalTotal;
  p.SellTotal = it.Total;
  p.MarginalizedUnitPrice = it.UnitPrice;
  p.MarginalizedTotal = it.Total;
  p.OriginalTotal = it.OriginalTotal;
  p.OriginalUnitPrice = it.OriginalUnitPrice;
  p.CostTotal = it.OriginalTotal;
  p.SellUnit = it.UnitPrice;
  p.CostUnit = it.OriginalUnitPrice;
  p.MarginAmount = it.MarginAmount;
  p.No = it.No;
  p.Qty = it.Qty;
  p.MarginPercent = it.MarginPercent;
  p.DiscountPercent = it.DiscountPercent;
  p.MarginEnabled = it.MarginEnabled;
  p.DiscountEnabled = it.DiscountEnabled;
  p.ListUnitPrice = it.ListUnitPrice;
  // A plain line leaves here with an empty part list and the blended fields at their defaults: 0,
  // false and an empty text.
  if (it.SubItems.empty()) return p;

  // The package line already holds the parts' cost and sell sums, checked when it was priced.
  for (const QuotationSubItem& part : it.SubItems) p.SubItems.push_back(internalPart(part, currencyCode));
  // With parts costing 100 and 31 and selling for 120 and 33, these are 131 and 153, and the
  // blended margin is about 17 %.
  std::uint64_t cost = it.OriginalTotal, sell = it.Total;
  BlendedMargin m = blendedMargin(cost, sell);
  p.MarginBlendedPercent = m.Percent;
  p.MarginBlendedApprox = m.Approx;
  p.DisplayMarginBlended = m.Text;
  return p;
}

}  // namespace

// Mixes two sources of text: some strings are formatted here from the numbers, others are taken
// ready-made from the data. Net profit, PPN, selling discount, grand total and tax belong to the
// second kind, so they stay blank if the caller set only the numbers.
InternalBreakdown InternalBreakdownOf(const QuotationData& d) {
  auto fa = [&](std::uint64_t x) { return currency::FormatAmount(d.Currency, x); };
  InternalBreakdown b;
  b.DisplayMarginalizedGrand = fa(d.SellGrandTotal);
  b.DisplayNett = d.DisplayNettProfit;
  b.TaxType = d.TaxType;
  b.ServiceCategory = d.ServiceCategory;
  b.DisplayMarginalizedAfterTax = fa(d.MarginalizedGrandAfterTax);
  b.DisplayPpn = d.DisplayPpnAmount;
  b.DisplayCost = fa(d.OriginalSubTotal);
  b.DisplaySell = fa(d.SubTotal);
  b.DisplayCostDisc = fa(d.OriginalDiscountAmount);
  b.DisplaySellDisc = d.DisplayDiscountAmount;
  b.DisplayCostGrd = fa(d.OriginalGrandTotal);
  b.DisplayGrand = d.DisplayGrandTotal;
  // Signed, so that a loss keeps its minus sign.
  b.DisplayProfit = currency::FormatSignedAmount(d.Currency, d.ProfitAmount);
  b.DisplayTax = d.DisplayTaxAmount;
  b.DisplayMarginalizedDiscount = fa(d.DiscountAmount);
  b.DisplayRowDiscountTotal = fa(d.RowDiscountTotal);
  b.DisplayOriginalSubtotal = fa(d.OriginalSubTotal);
  b.DisplayOriginalDiscount = fa(d.OriginalDiscountAmount);
  b.DisplayOriginalGrand = fa(d.OriginalGrandTotal);
  b.TaxLabel = d.TaxLabel;
  b.DisplayMarginalizedSubtotal = fa(d.SubTotal);
  b.Items.reserve(d.Items.size());
  for (const QuotationItem& it : d.Items) b.Items.push_back(internalItem(it, d.Currency));
  b.NettProfit = d.NettProfit;
  b.TaxAmount = d.TaxAmount;
  // Sell and Marginalized names share their sources, as do Cost and Original: SubTotal fills both
  // SellSubtotal and MarginalizedSubtotal.
  b.SellSubtotal = d.SubTotal;
  b.MarginalizedGrandAfterTax = d.MarginalizedGrandAfterTax;
  b.PpnAmount = d.PpnAmount;
  b.CostGrand = d.OriginalGrandTotal;
  b.GrandTotal = d.GrandTotal;
  b.ProfitAmount = d.ProfitAmount;
  b.CostSubtotal = d.OriginalSubTotal;
  b.DiscountSell = d.DiscountAmount;
  b.DiscountCost = d.OriginalDiscountAmount;
  // The selling grand total; GrandTotal above is a separate figure from the data.
  b.MarginalizedGrand = d.SellGrandTotal;
  b.OriginalSubtotal = d.OriginalSubTotal;
  b.OriginalDiscount = d.OriginalDiscountAmount;
  b.OriginalGrand = d.OriginalGrandTotal;
  b.MarginalizedSubtotal = d.SubTotal;
  b.MarginalizedDiscount = d.DiscountAmount;
  b.RowDiscountTotal = d.RowDiscountTotal;
  b.TaxRateBps = d.TaxRateBps;
  b.DiscountPercent = d.DiscountPercent;
  return b;
}

// Expects the copy made by DisplayData, since units and note are passed to the template as they
// stand. A template failure returns early with the quoted prefix on its message.
Result<std::string> QuotationPreviewHTML(const PageTemplate& page, const QuotationData& display) {
  auto html = TRY_WRAP("execute quotation preview template", ExecutePageTemplate(page, display));
  // A template that runs without error can still print nothing, which would otherwise reach the
  // reader as a blank page.
  if (html.empty()) return fail("quotation preview template produced empty output");
  return html;
}

}  // namespace kivo::backend
