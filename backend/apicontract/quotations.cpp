#include "backend/apicontract/quotations.h"

namespace kivo::apicontract {

KIVO_RECORD_FIELDS(ExportResponse, KIVO_FK(QuoteNumber, "quoteNumber"), KIVO_FK(UUID, "uuid", kOmitEmpty),
                   KIVO_FK(ShortID, "shortId"), KIVO_FK(ID, "id", kOmitEmpty), KIVO_FK(GrandTotal, "grandTotal"),
                   KIVO_FK(Revision, "revision"), KIVO_FK(SequenceWarn, "sequenceWarn", kOmitEmpty))

KIVO_RECORD_FIELDS(QuotationSummaryRow, KIVO_FK(QuoteNumber, "quoteNumber"), KIVO_FK(CustomerName, "customerName"),
                   KIVO_FK(Subject, "subject"), KIVO_FK(Currency, "currency", kOmitEmpty),
                   KIVO_FK(CreatedAt, "createdAt"), KIVO_FK(DisplayGrand, "displayGrand"), KIVO_FK(ID, "id"),
                   KIVO_FK(GrandTotal, "grandTotal"), KIVO_FK(RevisionNumber, "revision"))

KIVO_RECORD_FIELDS(QuotationListResponse, KIVO_FK(Quotations, "quotations"))

KIVO_RECORD_FIELDS(DraftSummaryRow, KIVO_FK(Label, "label"), KIVO_FK(Subject, "subject"),
                   KIVO_FK(CustomerName, "customerName"), KIVO_FK(UpdatedAt, "updatedAt"),
                   KIVO_FK(DisplayName, "displayName"), KIVO_FK(ID, "id"), KIVO_FK(ItemCount, "itemCount"))

KIVO_RECORD_FIELDS(DraftListResponse, KIVO_FK(Drafts, "drafts"))

#define KIVO_DRAFT_ROW_FIELDS                                                                                \
  KIVO_FK(Label, "label"), KIVO_FK(Subject, "subject"), KIVO_FK(CustomerName, "customerName"),              \
      KIVO_FK(UpdatedAt, "updatedAt"), KIVO_FK(Payload, "payload"), KIVO_FK(CreatedAt, "createdAt"),        \
      KIVO_FK(ID, "id"), KIVO_FK(ItemCount, "itemCount"), KIVO_FK(CustomerID, "customerId", kOmitEmpty)

KIVO_RECORD_FIELDS(DraftRow, KIVO_DRAFT_ROW_FIELDS)
KIVO_RECORD_FIELDS(DraftDetailRow, KIVO_DRAFT_ROW_FIELDS, KIVO_FK(Currency, "currency"))

KIVO_RECORD_FIELDS(QuotationSubItemRow, KIVO_FK(Description, "description"), KIVO_FK(Details, "details"),
                   KIVO_FK(UoM, "uom"), KIVO_FK(DisplayOriginalUnit, "displayOriginalUnit"),
                   KIVO_FK(DisplayOriginalTotal, "displayOriginalTotal"),
                   KIVO_FK(DisplayMarginalizedUnit, "displayMarginalizedUnit"),
                   KIVO_FK(DisplayMarginalizedTotal, "displayMarginalizedTotal"),
                   KIVO_FK(DisplayMarginAmount, "displayMarginAmount"),
                   KIVO_FK(OriginalUnitPrice, "originalUnitPrice"), KIVO_FK(OriginalTotal, "originalTotal"),
                   KIVO_FK(MarginalizedUnitPrice, "marginalizedUnitPrice"),
                   KIVO_FK(MarginalizedTotal, "marginalizedTotal"), KIVO_FK(MarginAmount, "marginAmount"),
                   KIVO_FK(ListUnitPrice, "listUnitPrice"), KIVO_FK(DiscountAmount, "discountAmount"),
                   KIVO_FK(SubNo, "subNo"), KIVO_FK(Qty, "qty"), KIVO_FK(MarginPercent, "marginPercent"),
                   KIVO_FK(DiscountPercent, "discountPercent"), KIVO_FK(MarginEnabled, "marginEnabled"),
                   KIVO_FK(DiscountEnabled, "discountEnabled"))

KIVO_RECORD_FIELDS(QuotationItemRow, KIVO_FK(DisplayOriginalUnit, "displayOriginalUnit"),
                   KIVO_FK(Description, "description"), KIVO_FK(DisplayMarginAmount, "displayMarginAmount"),
                   KIVO_FK(UoM, "uom"), KIVO_FK(DisplayMarginalizedTotal, "displayMarginalizedTotal"),
                   KIVO_FK(DisplayMarginalizedUnit, "displayMarginalizedUnit"),
                   KIVO_FK(DisplayOriginalTotal, "displayOriginalTotal"), KIVO_FK(Subs, "subs"),
                   KIVO_FK(OriginalUnitPrice, "originalUnitPrice"), KIVO_FK(OriginalTotal, "originalTotal"),
                   KIVO_FK(MarginalizedUnitPrice, "marginalizedUnitPrice"),
                   KIVO_FK(MarginalizedTotal, "marginalizedTotal"), KIVO_FK(MarginAmount, "marginAmount"),
                   KIVO_FK(ListUnitPrice, "listUnitPrice"), KIVO_FK(DiscountAmount, "discountAmount"),
                   KIVO_FK(ItemNo, "itemNo"), KIVO_FK(Qty, "qty"), KIVO_FK(MarginPercent, "marginPercent"),
                   KIVO_FK(DiscountPercent, "discountPercent"), KIVO_FK(MarginEnabled, "marginEnabled"),
                   KIVO_FK(DiscountEnabled, "discountEnabled"), KIVO_FK(ShowSubPrices, "showSubPrices"))

KIVO_RECORD_FIELDS(QuotationDetail, KIVO_FK(DisplayMarginalizedSubtotal, "displayMarginalizedSubtotal"),
                   KIVO_FK(DisplayMarginalizedDiscount, "displayMarginalizedDiscount"), KIVO_FK(UUID, "uuid"),
                   KIVO_FK(HTMLSnapshot, "htmlSnapshot"), KIVO_FK(DisplayNett, "displayNett"),
                   KIVO_FK(CustomerName, "customerName"), KIVO_FK(Subject, "subject"), KIVO_FK(Note, "note"),
                   KIVO_FK(Currency, "currency"), KIVO_FK(RecipientName, "recipientName"),
                   KIVO_FK(Incoterm, "incoterm"), KIVO_FK(DisplayProfit, "displayProfit"),
                   KIVO_FK(TaxZone, "taxZone"), KIVO_FK(TaxCategory, "taxCategory"), KIVO_FK(TaxType, "taxType"),
                   KIVO_FK(ServiceCategory, "serviceCategory"), KIVO_FK(TaxLabel, "taxLabel"),
                   KIVO_FK(DisplayMarginalizedAfterTax, "displayMarginalizedAfterTax"),
                   KIVO_FK(DisplayTax, "displayTax"), KIVO_FK(DisplayPpn, "displayPpn"),
                   KIVO_FK(DisplayMarginalizedGrand, "displayMarginalizedGrand"),
                   KIVO_FK(DisplayOriginalGrand, "displayOriginalGrand"), KIVO_FK(QuoteNumber, "quoteNumber"),
                   KIVO_FK(DisplayOriginalDiscount, "displayOriginalDiscount"),
                   KIVO_FK(DisplayOriginalSubtotal, "displayOriginalSubtotal"),
                   KIVO_FK(AvailableRevisions, "availableRevisions"), KIVO_FK(Items, "items"),
                   KIVO_FK(MarginalizedSubtotal, "marginalizedSubtotal"), KIVO_FK(ProfitAmount, "profitAmount"),
                   KIVO_FK(MarginalizedGrand, "marginalizedGrand"), KIVO_FK(GrandTotal, "grandTotal"),
                   KIVO_FK(MarginalizedDiscount, "marginalizedDiscount"), KIVO_FK(TaxAmount, "taxAmount"),
                   KIVO_FK(ID, "id"), KIVO_FK(NettProfit, "nettProfit"), KIVO_FK(OriginalGrand, "originalGrand"),
                   KIVO_FK(OriginalDiscount, "originalDiscount"), KIVO_FK(OriginalSubtotal, "originalSubtotal"),
                   KIVO_FK(MarginalizedGrandAfterTax, "marginalizedGrandAfterTax"),
                   KIVO_FK(PpnAmount, "ppnAmount"), KIVO_FK(DiscountPercent, "discountPercent"),
                   KIVO_FK(CustomerCode, "customerCode"), KIVO_FK(CustomerAddress, "customerAddress"),
                   KIVO_FK(RecipientAddress, "recipientAddress"), KIVO_FK(ValidityDays, "validityDays"),
                   KIVO_FK(PaymentTermDays, "paymentTermDays"), KIVO_FK(LeadTimeYears, "leadTimeYears"),
                   KIVO_FK(LeadTimeMonths, "leadTimeMonths"), KIVO_FK(LeadTimeWeeks, "leadTimeWeeks"),
                   KIVO_FK(LeadTimeDays, "leadTimeDays"), KIVO_FK(DisplayLeadTime, "displayLeadTime"),
                   KIVO_FK(Revision, "revision"), KIVO_FK(HasPDF, "hasPdf"))

}  // namespace kivo::apicontract
