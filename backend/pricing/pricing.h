// The quotation's arithmetic: priced lines and parts, the totals with PPN and PPh22, and the dates.
// Amounts are whole counts of the currency's minor units; every division truncates toward zero.
// Products and sums are checked: an amount beyond 64 bits is refused (ErrAmountOverflow) rather
// than wrapped into a wrong total.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/apicontract/quotation_input.h"
#include "backend/labels/labels.h"
#include "backend/theme/theme.h"
#include "base/error.h"
#include "base/record.h"

namespace kivo::backend {

// An amount, or an intermediate product, does not fit the 64-bit integers amounts are held in.
inline const Error ErrAmountOverflow{"amount is too large to compute"};

// One numbered scope line under a plain line ("2.1", "...").
struct DescriptionLine {
  std::string No;
  std::string Text;
  bool operator==(const DescriptionLine&) const = default;
  KIVO_RECORD(DescriptionLine);
};

struct QuotationSubSubItem {
  std::string Description;
};

// One priced part of a package line ("cost" is UnitCost, "list" after margin, "net" after discount).
struct QuotationSubItem {
  std::string Description;
  std::string SubNo;  // "2.3": line number, ".", part number
  std::string UoM;
  std::vector<QuotationSubSubItem> SubSubItems;
  std::string DisplayUnitPrice;
  std::string DisplayTotal;
  std::string DisplayDiscount;
  std::string DisplayListPrice;
  std::string DisplayMarginAmount;
  std::uint64_t OriginalUnitPrice = 0;  // cost
  std::uint64_t OriginalTotal = 0;      // cost × qty
  std::uint64_t UnitPrice = 0;          // net
  std::uint64_t Total = 0;              // net × qty
  std::uint64_t ListUnitPrice = 0;      // list
  std::uint64_t DiscountAmount = 0;     // qty × (list − net)
  std::int64_t MarginAmount = 0;        // net − cost, per unit
  std::uint16_t DiscountPercent = 0;
  std::uint16_t MarginPercent = 0;
  bool DiscountEnabled = false;
  bool MarginEnabled = false;
  std::uint32_t Qty = 0;
};

// One priced line. A package line carries the sums of its parts (see BuildItems).
struct QuotationItem {
  std::string Description;
  std::string DisplayDesc;  // trusted HTML: the escaped main description
  std::string UoM;
  std::string DisplayOriginalUnitPrice;
  std::string DisplayOriginalTotal;
  std::string DisplayUnitPrice;
  std::string DisplayTotal;
  std::string DisplayMarginAmount;
  std::vector<QuotationSubItem> SubItems;
  std::vector<DescriptionLine> DescriptionLines;
  std::uint64_t OriginalUnitPrice = 0;
  std::uint64_t OriginalTotal = 0;
  std::int64_t MarginAmount = 0;
  std::uint64_t UnitPrice = 0;
  std::uint64_t Total = 0;
  std::uint64_t ListUnitPrice = 0;
  std::uint64_t ListTotal = 0;
  std::uint64_t DiscountAmount = 0;
  std::string DisplayDiscount;
  std::string DisplayListUnitPrice;
  std::uint16_t MarginPercent = 0;
  std::uint16_t DiscountPercent = 0;
  bool MarginEnabled = false;
  bool DiscountEnabled = false;
  bool ShowSubPrices = false;
  std::uint32_t No = 0;
  std::uint32_t Qty = 0;
};

// The quotation totals computed by BuildPricing.
struct PricingTotals {
  std::uint64_t OriginalSubTotal = 0;        // cost total
  std::uint64_t OriginalDiscountAmount = 0;  // the cost side has no discount
  std::uint64_t OriginalGrandTotal = 0;
  std::uint64_t SubTotal = 0;        // sum of the items' Total
  std::uint64_t DiscountAmount = 0;  // the whole-quotation discount
  std::uint64_t RowDiscountTotal = 0;
  std::uint64_t SellGrandTotal = 0;  // sub-total less the quotation discount
  std::uint64_t TaxAmount = 0;       // PPh22, internal only
  std::uint64_t MarginalizedGrandAfterTax = 0;
  std::int64_t ProfitAmount = 0;
  std::int64_t NettProfit = 0;
  std::uint64_t PpnAmount = 0;
  std::uint64_t GrandTotal = 0;  // what the customer pays: sell + PPN
  bool operator==(const PricingTotals&) const = default;
};

// The prepared quotation with its display texts and the document assets. The previews, the render
// input, the HTML template and the export read only this record; none of them computes money again.
// Display texts are FormatAmount (FormatSignedAmount for signed amounts) in the quotation currency.
struct QuotationData {
  std::string DisplayDiscountAmount;
  std::string TaxZone;
  std::string LogoBase64;  // standard Base64 PNG: the built-in logo or the company's upload
  std::string FontRegularBase64;
  std::string FontBoldBase64;
  std::string Date;
  std::string ValidUntil;
  std::string CompanyName;
  std::string Incoterm;
  std::string Currency;  // the company's currency when the catalogue knows it, else "IDR"
  std::string CurrencyPrefix;
  std::string CurrencySuffix;
  labels::DocumentLabels Labels;
  std::string ThemeQDeep;
  std::string ThemeQAccent;
  std::string ThemeQSoft;
  std::string ThemeQInk;
  theme::Palette Palette;  // the colour roles resolved from the four colours
  std::string RecipientName;
  std::string RecipientCompany;
  std::string RecipientAddress;
  std::string QuoteNumber;
  std::string QuoteUUID;
  std::string VerifyURL;
  std::string VerifyQRBase64;
  std::string VerifyShortID;
  std::string ServiceCategory;
  std::string Subject;
  std::string Note;
  std::string NoteHTML;  // trusted HTML
  std::string DisplaySubTotal;
  std::string TaxType;
  std::string CustomCSS;  // trusted CSS
  std::string DisplayGrandTotal;
  std::string CompanyAddress;
  std::string TaxCategory;
  std::string DisplayNettProfit;
  std::string DisplayTaxAmount;
  std::string TaxLabel;
  std::string DisplayPpnAmount;
  std::vector<QuotationItem> Items;
  std::uint64_t GrandTotal = 0;
  std::uint64_t SellGrandTotal = 0;
  std::uint64_t TaxAmount = 0;
  std::uint64_t DiscountAmount = 0;
  std::uint64_t OriginalGrandTotal = 0;
  std::int64_t NettProfit = 0;
  std::uint64_t OriginalDiscountAmount = 0;
  std::uint64_t OriginalSubTotal = 0;
  std::int64_t ProfitAmount = 0;
  std::uint64_t MarginalizedGrandAfterTax = 0;
  std::uint64_t PpnAmount = 0;
  std::uint64_t RowDiscountTotal = 0;
  std::uint64_t SubTotal = 0;
  std::uint16_t TaxRateBps = 0;
  std::uint16_t RevisionID = 0;
  std::uint8_t DiscountPercent = 0;
  std::string LeadTime;
  std::vector<std::string> Terms;
  std::uint8_t LeadTimeYears = 0;
  std::uint8_t LeadTimeMonths = 0;
  std::uint8_t LeadTimeWeeks = 0;
  std::uint8_t LeadTimeDays = 0;
  std::uint8_t PaymentTerm = 0;
  std::uint8_t CustomerID = 0;
  std::uint8_t Validity = 0;
};

// A line at cost: no margin, no discount.
Result<QuotationItem> newQuotationItem(std::string_view description, std::uint32_t qty, std::string_view unit,
                                       std::uint64_t unitPrice, std::string_view currency);
// The list, net, total, discount and margin fields of a plain line, with their display texts and
// the four margin and discount settings.
Result<QuotationItem> priceLine(std::uint64_t cost, std::uint32_t qty, std::uint16_t marginPercent,
                                bool marginEnabled, std::uint16_t discountPercent, bool discountEnabled,
                                std::string_view currency);
// The priced parts of package line n.
Result<std::vector<QuotationSubItem>> buildSubItems(std::uint32_t lineNo, const std::vector<QuotationSubItemInput>& parts,
                                                   std::string_view currency);
// Every checked line, priced, in input order.
Result<std::vector<QuotationItem>> BuildItems(const std::vector<QuotationItemInput>& lines, std::string_view currency);
// The totals for a whole-quotation discount percent and the PPN and PPh22 rates (basis points).
Result<PricingTotals> BuildPricing(const std::vector<QuotationItem>& items, std::uint8_t discountPercent,
                                   std::uint16_t ppnRate, std::uint16_t pph22Rate);

struct TotalViews {
  std::string SubTotal;
  std::string Discount;
  std::string GrandTotal;
};
TotalViews BuildViews(std::uint64_t subTotal, std::uint64_t discount, std::uint64_t grandTotal,
                      std::string_view currency);

// A document date as printed: "March 05, 2025".
std::string LongDate(std::chrono::year_month_day d);
// (issue date, valid-until date) for a document made now, as "March 05, 2025": today in the company's
// zone (WIB), the day the service dates the revision the PDF is made from. Only a preview is dated
// so: an exported document carries the issue date the service gave its revision.
std::pair<std::string, std::string> buildDates(std::uint8_t validityDays);
// The same from a given issue day (calendar-day arithmetic).
std::pair<std::string, std::string> BuildDatesFrom(std::chrono::year_month_day today, std::uint8_t validityDays);

}  // namespace kivo::backend
