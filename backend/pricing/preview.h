// The prepared quotation seen three ways: what the customer is charged, the internal cost and
// profit breakdown, and the customer document as HTML. All of it is read from the prepared data;
// only a package line's blended margin is computed here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/pricing/pricing.h"
#include "base/error.h"
#include "base/record.h"

namespace kivo::backend {

class PageTemplate;

struct CustomerPreviewItem {
  std::string Description;
  std::string DisplayDesc;  // HTML
  std::string UoM;          // the unit value as entered, not its label
  std::string DisplayOriginalUnitPrice;
  std::string DisplayOriginalTotal;
  std::string DisplayUnitPrice;
  std::string DisplayTotal;
  std::vector<DescriptionLine> DescriptionLines;
  std::uint64_t OriginalUnitPrice = 0;
  std::uint64_t OriginalTotal = 0;
  std::uint64_t UnitPrice = 0;
  std::uint64_t Total = 0;
  bool DiscountEnabled = false;
  std::uint16_t DiscountPercent = 0;
  std::uint32_t No = 0;
  std::uint32_t Qty = 0;
  KIVO_RECORD(CustomerPreviewItem);
};

struct CustomerPreview {
  std::string Incoterm;
  std::string Subject;
  std::string Note;
  std::string RecipientName;
  std::string RecipientCompany;
  std::string RecipientAddress;
  std::string QuoteNumber;
  std::string Date;
  std::string ValidUntil;
  std::string DisplayPpnAmount;
  std::string DisplaySubTotal;
  std::string DisplayDiscountAmount;
  std::string DisplayGrandTotal;
  std::vector<CustomerPreviewItem> Items;  // a package line is one item with its summed amounts
  std::uint64_t SubTotal = 0;
  std::uint64_t OriginalGrandTotal = 0;
  std::uint64_t DiscountAmount = 0;
  std::uint64_t GrandTotal = 0;
  std::uint64_t PpnAmount = 0;
  std::uint64_t OriginalSubTotal = 0;
  std::uint64_t OriginalDiscountAmount = 0;
  std::uint16_t RevisionID = 0;
  std::uint8_t DiscountPercent = 0;
  std::string DisplayLeadTime;
  std::uint8_t LeadTimeYears = 0;
  std::uint8_t LeadTimeMonths = 0;
  std::uint8_t LeadTimeWeeks = 0;
  std::uint8_t LeadTimeDays = 0;
  std::uint8_t Validity = 0;
  std::uint8_t PaymentTerm = 0;
  KIVO_RECORD(CustomerPreview);
};

// Names with Cost or Original are the cost side; Sell or Marginalized the selling side after margins.
struct InternalPreviewSubItem {
  std::string Description;
  std::string DisplayOriginalUnitPrice;
  std::string DisplayMarginAmount;
  std::string DisplayMarginalizedTotal;
  std::string DisplayMarginalizedUnit;
  std::string DisplayOriginalTotal;
  std::string SubNo;
  std::string UoM;  // as entered
  std::vector<std::string> Details;
  std::uint32_t Qty = 0;
  std::uint16_t MarginPercent = 0;
  std::uint64_t OriginalUnitPrice = 0;
  std::uint64_t OriginalTotal = 0;
  std::int64_t MarginAmount = 0;  // per unit
  std::uint64_t MarginalizedUnitPrice = 0;
  std::uint64_t MarginalizedTotal = 0;
  std::uint64_t DiscountAmount = 0;
  std::uint64_t ListUnitPrice = 0;
  std::uint16_t DiscountPercent = 0;
  bool MarginEnabled = false;
  bool DiscountEnabled = false;
  KIVO_RECORD(InternalPreviewSubItem);
};

struct InternalPreviewItem {
  std::string DisplayOriginalUnitPrice;
  std::string DisplayMarginAmount;
  std::string DisplayMarginalizedTotal;
  std::string DisplayMarginBlended;  // package lines only
  std::string DisplayMarginalizedUnit;
  std::string Description;
  std::string DisplayOriginalTotal;
  std::vector<InternalPreviewSubItem> SubItems;  // empty, never absent, on a plain line
  std::uint64_t SellTotal = 0;
  std::uint64_t MarginalizedUnitPrice = 0;
  std::uint64_t MarginalizedTotal = 0;
  std::uint64_t OriginalTotal = 0;
  std::uint64_t OriginalUnitPrice = 0;
  std::uint64_t CostTotal = 0;
  std::uint64_t SellUnit = 0;
  std::uint64_t CostUnit = 0;
  std::int64_t MarginAmount = 0;
  std::uint32_t MarginBlendedPercent = 0;  // package lines only
  std::uint32_t No = 0;
  std::uint32_t Qty = 0;
  std::uint16_t MarginPercent = 0;
  std::uint16_t DiscountPercent = 0;
  bool MarginEnabled = false;
  bool DiscountEnabled = false;
  bool MarginBlendedApprox = false;
  std::uint64_t ListUnitPrice = 0;
  KIVO_RECORD(InternalPreviewItem);
};

struct InternalBreakdown {
  std::string DisplayMarginalizedGrand;
  std::string DisplayNett;
  std::string TaxType;
  std::string ServiceCategory;
  std::string DisplayMarginalizedAfterTax;
  std::string DisplayPpn;
  std::string DisplayCost;
  std::string DisplaySell;
  std::string DisplayCostDisc;
  std::string DisplaySellDisc;
  std::string DisplayCostGrd;
  std::string DisplayGrand;
  std::string DisplayProfit;
  std::string DisplayTax;
  std::string DisplayMarginalizedDiscount;
  std::string DisplayRowDiscountTotal;
  std::string DisplayOriginalSubtotal;
  std::string DisplayOriginalDiscount;
  std::string DisplayOriginalGrand;
  std::string TaxLabel;
  std::string DisplayMarginalizedSubtotal;
  std::vector<InternalPreviewItem> Items;
  std::int64_t NettProfit = 0;
  std::uint64_t TaxAmount = 0;
  std::uint64_t SellSubtotal = 0;
  std::uint64_t MarginalizedGrandAfterTax = 0;
  std::uint64_t PpnAmount = 0;
  std::uint64_t CostGrand = 0;
  std::uint64_t GrandTotal = 0;
  std::int64_t ProfitAmount = 0;
  std::uint64_t CostSubtotal = 0;
  std::uint64_t DiscountSell = 0;
  std::uint64_t DiscountCost = 0;
  std::uint64_t MarginalizedGrand = 0;
  std::uint64_t OriginalSubtotal = 0;
  std::uint64_t OriginalDiscount = 0;
  std::uint64_t OriginalGrand = 0;
  std::uint64_t MarginalizedSubtotal = 0;
  std::uint64_t MarginalizedDiscount = 0;
  std::uint64_t RowDiscountTotal = 0;
  std::uint16_t TaxRateBps = 0;
  std::uint8_t DiscountPercent = 0;
  KIVO_RECORD(InternalBreakdown);
};

// A package's margin on cost over all its parts, rounded half up; never below 0.
struct BlendedMargin {
  std::uint32_t Percent = 0;
  bool Approx = false;  // the margin is not a whole percent
  std::string Text;     // "25%", or "≈17%" when approximate
};
// cost and sell are the sums over the parts of cost × qty and of Total.
BlendedMargin blendedMargin(std::uint64_t cost, std::uint64_t sell);

CustomerPreview CustomerPreviewOf(const QuotationData& data);
InternalBreakdown InternalBreakdownOf(const QuotationData& data);
// The customer document for the display copy ("execute quotation preview template: ..." or
// "quotation preview template produced empty output").
Result<std::string> QuotationPreviewHTML(const PageTemplate& page, const QuotationData& display);

}  // namespace kivo::backend
