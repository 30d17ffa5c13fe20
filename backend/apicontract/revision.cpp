/*
 * Names the members a revision is coded with, from the detail lines up through sub-items and items
 * to the draft that holds them beside its totals. Each inner record reaches the text through its
 * parent's table: SubSubItems in a sub-item, SubItems in an item, Items and Totals in the draft.
 * The order listed is the order written, and for the draft it is not the order of declaration.
 */
#include "backend/apicontract/revision.h"

namespace kivo::apicontract {

// RevisionHeader has no table of its own, so the draft's table lists the inherited members among
// its own, such as RecipientName after QuotationUUID. A member added to the header must be added
// there too, or it stays off the wire. No entry here has kOmitEmpty, so zeros and false flags are
// written.
KIVO_RECORD_FIELDS(RevisionSubSubItem, KIVO_F(SubSubNo), KIVO_F(Description))
KIVO_RECORD_FIELDS(RevisionSubItem, KIVO_F(SubNo), KIVO_F(Description), KIVO_F(UoM), KIVO_F(UnitCost), KIVO_F(UnitPrice),
                   KIVO_F(MarginAmount), KIVO_F(Total), KIVO_F(Qty), KIVO_F(ListUnitPrice), KIVO_F(DiscountAmount),
                   KIVO_F(MarginPercent), KIVO_F(DiscountPercent), KIVO_F(MarginEnabled), KIVO_F(DiscountEnabled),
                   KIVO_F(SubSubItems))
KIVO_RECORD_FIELDS(RevisionItem, KIVO_F(Description), KIVO_F(UoM), KIVO_F(ItemNo), KIVO_F(Qty), KIVO_F(UnitPrice),
                   KIVO_F(MarginAmount), KIVO_F(OriginalTotal), KIVO_F(MarginalizedUnitPrice),
                   KIVO_F(MarginalizedTotal), KIVO_F(ListUnitPrice), KIVO_F(DiscountAmount), KIVO_F(MarginPercent),
                   KIVO_F(DiscountPercent), KIVO_F(MarginEnabled), KIVO_F(DiscountEnabled), KIVO_F(ShowSubPrices),
                   KIVO_F(SubItems))
KIVO_RECORD_FIELDS(RevisionTotals, KIVO_F(OriginalSubtotal), KIVO_F(OriginalDiscount), KIVO_F(OriginalGrand),
                   KIVO_F(MarginalizedSubtotal), KIVO_F(MarginalizedDiscount), KIVO_F(MarginalizedGrand),
                   KIVO_F(TaxAmount), KIVO_F(MarginalizedGrandAfterTax), KIVO_F(ProfitAmount), KIVO_F(NettProfit),
                   KIVO_F(PpnAmount), KIVO_F(CustomerGrandTotal))
KIVO_RECORD_FIELDS(RevisionDraft, KIVO_F(TaxCategory), KIVO_F(PDFPath), KIVO_F(CustomerName), KIVO_F(CustomerAddress),
                   KIVO_F(QuotationUUID), KIVO_F(RecipientName), KIVO_F(RecipientAddress), KIVO_F(Subject),
                   KIVO_F(Note), KIVO_F(Incoterm), KIVO_F(IssuerName), KIVO_F(Currency), KIVO_F(CanonicalSHA256),
                   KIVO_F(SigKeyID), KIVO_F(Signature), KIVO_F(TaxZone), KIVO_F(DocumentHash),
                   KIVO_F(ServiceCategory), KIVO_F(QuoteNumber), KIVO_F(HTMLSnapshot), KIVO_F(TaxType), KIVO_F(Items),
                   KIVO_F(PDFData), KIVO_F(Totals), KIVO_F(TaxRateBps), KIVO_F(CustomerCode), KIVO_F(DiscountPercent),
                   KIVO_F(LeadTimeDays), KIVO_F(LeadTimeYears), KIVO_F(LeadTimeMonths), KIVO_F(LeadTimeWeeks),
                   KIVO_F(PaymentTermDays), KIVO_F(ValidityDays), KIVO_F(RevisionNumber))

}  // namespace kivo::apicontract
