/*
 * Assembles the prepared quotation from checked input, client and company identity, in an order
 * that matters: currency and lead time come first because later steps read them, then the items
 * are priced, then the totals are drawn from the priced items. Display strings are formatted last
 * from those totals. A failure in pricing the items or the totals ends the function early, and no
 * partly filled quotation is returned.
 */
#include "backend/pricing/prepared_data.h"

#include "backend/currency/currency.h"
#include "backend/note/note.h"
#include "backend/pricing/description.h"
#include "backend/pricing/display_data.h"
#include "backend/pricing/preview.h"

namespace kivo::backend {

Result<QuotationData> PreparedData(const CheckedQuotation& checked, const CompanyIdentity& identity,
                                   std::string_view clientName, std::string_view clientAddress) {
  const QuotationInput& in = checked.Input;
  QuotationData d;
  d.CustomerID = in.CustomerID;
  d.RecipientName = in.RecipientName;
  d.RecipientCompany = clientName;
  d.RecipientAddress = clientAddress;
  d.CompanyName = identity.Name;
  d.CompanyAddress = identity.Address;
  d.ThemeQDeep = identity.ThemeQDeep;
  d.ThemeQAccent = identity.ThemeQAccent;
  d.ThemeQSoft = identity.ThemeQSoft;
  d.ThemeQInk = identity.ThemeQInk;
  d.Labels = identity.Labels;

  auto known = currency::Lookup(identity.Currency);
  // A currency the lookup does not know falls back to IDR, and everything below uses this resolved
  // code, not the identity's value.
  d.Currency = known ? known->Code : "IDR";
  std::tie(d.CurrencyPrefix, d.CurrencySuffix) = currency::Affixes(d.Currency);

  d.Subject = in.Subject;
  d.Note = in.Note;
  d.NoteHTML = note::HTML(d.Note);

  d.Validity = in.Validity;
  d.PaymentTerm = in.PaymentTerm;
  d.LeadTimeYears = in.LeadTimeYears;
  d.LeadTimeMonths = in.LeadTimeMonths;
  d.LeadTimeWeeks = in.LeadTimeWeeks;
  d.LeadTimeDays = in.LeadTimeDays;
  d.LeadTime = FormatLeadTime(in.LeadTimeYears, in.LeadTimeMonths, in.LeadTimeWeeks, in.LeadTimeDays);
  d.DiscountPercent = in.DiscountPercent;
  d.TaxZone = in.TaxZone;
  d.TaxCategory = in.TaxCategory;
  d.TaxType = checked.Basis.Type;
  d.ServiceCategory = checked.Basis.ServiceCategory;
  d.Incoterm = in.Incoterm;
  // Reads Labels, PaymentTerm, Validity, LeadTime and Incoterm from d, so it must stay below their
  // assignments.
  d.Terms = TermsLines(d);

  d.Items = TRY(BuildItems(in.Items, d.Currency));
  std::tie(d.Date, d.ValidUntil) = buildDates(in.Validity);
  // Works on the items priced above, not on the raw input.
  PricingTotals t = TRY(BuildPricing(d.Items, in.DiscountPercent, checked.Tax.PPNRate, checked.Tax.PPh22Rate));
  d.OriginalSubTotal = t.OriginalSubTotal;
  d.OriginalDiscountAmount = t.OriginalDiscountAmount;
  d.OriginalGrandTotal = t.OriginalGrandTotal;
  d.SubTotal = t.SubTotal;
  d.DiscountAmount = t.DiscountAmount;
  d.RowDiscountTotal = t.RowDiscountTotal;
  d.SellGrandTotal = t.SellGrandTotal;
  d.TaxAmount = t.TaxAmount;
  d.MarginalizedGrandAfterTax = t.MarginalizedGrandAfterTax;
  d.ProfitAmount = t.ProfitAmount;
  d.NettProfit = t.NettProfit;
  d.PpnAmount = t.PpnAmount;
  d.GrandTotal = t.GrandTotal;
  // The two rates add up to one figure in basis points: 1100 and 0 give 1100.
  d.TaxRateBps = static_cast<std::uint16_t>(checked.Tax.PPNRate + checked.Tax.PPh22Rate);
  d.TaxLabel = checked.Tax.Label;
  TotalViews views = BuildViews(t.SubTotal, t.DiscountAmount, t.GrandTotal, d.Currency);
  d.DisplaySubTotal = views.SubTotal;
  d.DisplayDiscountAmount = views.Discount;
  d.DisplayGrandTotal = views.GrandTotal;
  d.DisplayPpnAmount = currency::FormatAmount(d.Currency, t.PpnAmount);
  d.DisplayTaxAmount = currency::FormatAmount(d.Currency, t.TaxAmount);
  // Net profit can be negative, hence the signed formatter.
  d.DisplayNettProfit = currency::FormatSignedAmount(d.Currency, t.NettProfit);
  return d;
}

}  // namespace kivo::backend
