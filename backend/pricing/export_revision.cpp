/*
 * Flattens a prepared quotation into the record that the store saves: header fields first, then
 * totals, then items with their parts and detail lines. Amounts are copied, not recalculated, so
 * the record agrees with the prepared data it came from. The snapshot, PDF and path are taken by
 * value and moved into the draft.
 */
#include "backend/pricing/export_revision.h"

#include "backend/pricing/pricing.h"

namespace kivo::backend {

namespace {
// The store's columns are signed; amounts of a prepared quotation stay far below 2^63.
std::int64_t s64(std::uint64_t v) { return static_cast<std::int64_t>(v); }
// Exact up to 32767, so a tax rate of 1100 basis points passes unchanged.
std::int16_t s16(unsigned v) { return static_cast<std::int16_t>(v); }
}  // namespace

RevisionDraft RevisionDraftOf(const QuotationData& d, std::string htmlSnapshot, std::string pdf, std::string pdfPath) {
  RevisionDraft r;
  r.QuoteNumber = d.QuoteNumber;
  r.CustomerCode = d.CustomerID;
  r.CustomerName = d.RecipientCompany;
  r.CustomerAddress = d.RecipientAddress;
  r.RecipientAddress = d.RecipientAddress;
  r.RecipientName = d.RecipientName;
  r.Subject = d.Subject;
  r.Note = d.Note;
  r.Incoterm = d.Incoterm;
  r.Currency = d.Currency;
  r.TaxZone = d.TaxZone;
  r.TaxCategory = d.TaxCategory;
  r.TaxType = d.TaxType;
  r.ServiceCategory = d.ServiceCategory;
  r.TaxRateBps = s16(d.TaxRateBps);
  r.DiscountPercent = d.DiscountPercent;
  r.ValidityDays = d.Validity;
  r.PaymentTermDays = d.PaymentTerm;
  r.LeadTimeYears = d.LeadTimeYears;
  r.LeadTimeMonths = d.LeadTimeMonths;
  r.LeadTimeWeeks = d.LeadTimeWeeks;
  r.LeadTimeDays = d.LeadTimeDays;
  r.RevisionNumber = s16(d.RevisionID);
  r.HTMLSnapshot = std::move(htmlSnapshot);
  r.PDFData = Bytes{std::move(pdf)};
  r.PDFPath = std::move(pdfPath);

  r.Totals.OriginalSubtotal = s64(d.OriginalSubTotal);
  r.Totals.OriginalDiscount = s64(d.OriginalDiscountAmount);
  r.Totals.OriginalGrand = s64(d.OriginalGrandTotal);
  // The "Marginalized" totals are the selling side after margins. SellGrandTotal goes here, while
  // GrandTotal is kept apart as CustomerGrandTotal below.
  r.Totals.MarginalizedSubtotal = s64(d.SubTotal);
  r.Totals.MarginalizedDiscount = s64(d.DiscountAmount);
  r.Totals.MarginalizedGrand = s64(d.SellGrandTotal);
  r.Totals.TaxAmount = s64(d.TaxAmount);
  r.Totals.MarginalizedGrandAfterTax = s64(d.MarginalizedGrandAfterTax);
  // Profit is signed already, since a loss is negative, and needs no conversion.
  r.Totals.ProfitAmount = d.ProfitAmount;
  r.Totals.NettProfit = d.NettProfit;
  r.Totals.PpnAmount = s64(d.PpnAmount);
  r.Totals.CustomerGrandTotal = s64(d.GrandTotal);

  for (const QuotationItem& it : d.Items) {
    RevisionItem item;
    item.ItemNo = static_cast<int>(it.No);
    item.Description = it.Description;
    item.Qty = it.Qty;
    item.UoM = it.UoM;
    // For an item, UnitPrice holds the cost, and the selling price goes to MarginalizedUnitPrice.
    // For a sub-item the same name holds the selling price and UnitCost the cost, so the two
    // levels must not be mapped alike.
    item.UnitPrice = s64(it.OriginalUnitPrice);
    item.MarginEnabled = it.MarginEnabled;
    item.MarginPercent = s16(it.MarginPercent);
    item.MarginAmount = it.MarginAmount;
    item.OriginalTotal = s64(it.OriginalTotal);
    item.MarginalizedUnitPrice = s64(it.UnitPrice);
    item.MarginalizedTotal = s64(it.Total);
    item.ShowSubPrices = it.ShowSubPrices;
    item.ListUnitPrice = s64(it.ListUnitPrice);
    item.DiscountPercent = s16(it.DiscountPercent);
    item.DiscountEnabled = it.DiscountEnabled;
    int subNo = 0;
    for (const QuotationSubItem& s : it.SubItems) {
      RevisionSubItem sub;
      // Counts from 1 again in each item; the prepared part's own text number, such as "2.1", is
      // not used.
      sub.SubNo = ++subNo;
      sub.Description = s.Description;
      sub.UoM = s.UoM;
      sub.UnitCost = s64(s.OriginalUnitPrice);
      sub.UnitPrice = s64(s.UnitPrice);
      sub.MarginAmount = s.MarginAmount;
      sub.Total = s64(s.Total);
      sub.Qty = s.Qty;
      sub.ListUnitPrice = s64(s.ListUnitPrice);
      sub.MarginPercent = s16(s.MarginPercent);
      sub.DiscountPercent = s16(s.DiscountPercent);
      sub.MarginEnabled = s.MarginEnabled;
      sub.DiscountEnabled = s.DiscountEnabled;
      int subSubNo = 0;
      // Detail numbers restart in each part.
      for (const QuotationSubSubItem& ss : s.SubSubItems) sub.SubSubItems.push_back({++subSubNo, ss.Description});
      item.SubItems.push_back(std::move(sub));
    }
    r.Items.push_back(std::move(item));
  }
  return r;
}

}  // namespace kivo::backend
