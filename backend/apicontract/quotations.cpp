/*
 * Binds the export, draft and archive records to JSON by listing their members. One list serves
 * two forms: the wire form with camelCase keys, where ShortID becomes "shortId" and HasPDF becomes
 * "hasPdf", and the page's form under the member names. Keys are written in list order, so moving
 * an entry changes the output. kOmitEmpty leaves out an empty, zero or false member,
 * kOmitEmptyOnWire does so on the wire but not for the page, and KIVO_FW gives a wire key that
 * differs from the member's name. Lists nest: a detail carries item rows, and each row its parts.
 */
#include "backend/apicontract/quotations.h"

namespace kivo::apicontract {

// kMemberKeys keeps the form inside "input" under its member names, "Incoterm" rather than
// "incoterm", while the request's own keys stay camelCase. The other three entries vanish when
// empty, so a new quotation that consumes no draft sends "input" alone, and a revision following
// number 2 adds "quoteNumber" and "revision": 2. Empty means different things by type: Revision is
// an optional, left out when unset, whereas DraftID is a plain integer, left out when 0. Draft's
// CustomerID is an optional for the same reason, since client code 0 must still reach the other
// side.
KIVO_RECORD_FIELDS(ExportRequest, KIVO_F(Input, kMemberKeys), KIVO_F(QuoteNumber, kOmitEmpty), KIVO_F(Revision, kOmitEmpty),
                        KIVO_F(DraftID, kOmitEmpty))

KIVO_RECORD_FIELDS(ExportResponse, KIVO_F(QuoteNumber), KIVO_F(UUID, kOmitEmpty),
                   KIVO_F(ShortID), KIVO_F(ID, kOmitEmpty), KIVO_F(GrandTotal),
                   KIVO_F(Revision), KIVO_F(SequenceWarn, kOmitEmpty), KIVO_F(IssueDate))

KIVO_RECORD_FIELDS(ArchivedQuotationSummary, KIVO_F(QuoteNumber), KIVO_F(CustomerName),
                   KIVO_F(Subject), KIVO_F(Currency, kOmitEmptyOnWire),
                   KIVO_F(CreatedAt), KIVO_F(DisplayGrand), KIVO_F(ID),
                   KIVO_F(GrandTotal), KIVO_FW(RevisionNumber, "revision"))

KIVO_RECORD_FIELDS(QuotationListResponse, KIVO_F(Quotations))

KIVO_RECORD_FIELDS(DraftSummaryDTO, KIVO_F(Label), KIVO_F(Subject),
                   KIVO_F(CustomerName), KIVO_F(UpdatedAt),
                   KIVO_F(DisplayName), KIVO_F(ID), KIVO_F(ItemCount))

KIVO_RECORD_FIELDS(DraftListResponse, KIVO_F(Drafts))

KIVO_RECORD_FIELDS(Draft, KIVO_F(Label), KIVO_F(Subject), KIVO_F(CustomerName), KIVO_F(UpdatedAt), KIVO_F(Payload),
                        KIVO_F(CreatedAt), KIVO_F(ID), KIVO_F(ItemCount), KIVO_F(CustomerID, kOmitEmpty),
                        KIVO_F(Currency))

KIVO_RECORD_FIELDS(ArchivedQuotationSubItem, KIVO_F(Description), KIVO_F(Details),
                   KIVO_F(UoM), KIVO_F(DisplayOriginalUnit),
                   KIVO_F(DisplayOriginalTotal),
                   KIVO_F(DisplayMarginalizedUnit),
                   KIVO_F(DisplayMarginalizedTotal),
                   KIVO_F(DisplayMarginAmount),
                   KIVO_F(OriginalUnitPrice), KIVO_F(OriginalTotal),
                   KIVO_F(MarginalizedUnitPrice),
                   KIVO_F(MarginalizedTotal), KIVO_F(MarginAmount),
                   KIVO_F(ListUnitPrice), KIVO_F(DiscountAmount),
                   KIVO_F(SubNo), KIVO_F(Qty), KIVO_F(MarginPercent),
                   KIVO_F(DiscountPercent), KIVO_F(MarginEnabled),
                   KIVO_F(DiscountEnabled))

KIVO_RECORD_FIELDS(QuotationItemRow, KIVO_F(DisplayOriginalUnit),
                   KIVO_F(Description), KIVO_F(DisplayMarginAmount),
                   KIVO_F(UoM), KIVO_F(DisplayMarginalizedTotal),
                   KIVO_F(DisplayMarginalizedUnit),
                   KIVO_F(DisplayOriginalTotal), KIVO_F(Subs),
                   KIVO_F(OriginalUnitPrice), KIVO_F(OriginalTotal),
                   KIVO_F(MarginalizedUnitPrice),
                   KIVO_F(MarginalizedTotal), KIVO_F(MarginAmount),
                   KIVO_F(ListUnitPrice), KIVO_F(DiscountAmount),
                   KIVO_F(ItemNo), KIVO_F(Qty), KIVO_F(MarginPercent),
                   KIVO_F(DiscountPercent), KIVO_F(MarginEnabled),
                   KIVO_F(DiscountEnabled), KIVO_F(ShowSubPrices))

KIVO_RECORD_FIELDS(QuotationDetail, KIVO_F(DisplayMarginalizedSubtotal),
                   KIVO_F(DisplayMarginalizedDiscount), KIVO_F(UUID),
                   KIVO_F(HTMLSnapshot), KIVO_F(DisplayNett),
                   KIVO_F(CustomerName), KIVO_F(Subject), KIVO_F(Note),
                   KIVO_F(Currency), KIVO_F(RecipientName),
                   KIVO_F(Incoterm), KIVO_F(DisplayProfit),
                   KIVO_F(TaxZone), KIVO_F(TaxCategory), KIVO_F(TaxType),
                   KIVO_F(ServiceCategory), KIVO_F(TaxLabel),
                   KIVO_F(DisplayMarginalizedAfterTax),
                   KIVO_F(DisplayTax), KIVO_F(DisplayPpn),
                   KIVO_F(DisplayMarginalizedGrand),
                   KIVO_F(DisplayOriginalGrand), KIVO_F(QuoteNumber),
                   KIVO_F(DisplayOriginalDiscount),
                   KIVO_F(DisplayOriginalSubtotal),
                   KIVO_F(AvailableRevisions), KIVO_F(Items),
                   KIVO_F(MarginalizedSubtotal), KIVO_F(ProfitAmount),
                   KIVO_F(MarginalizedGrand), KIVO_F(GrandTotal),
                   KIVO_F(MarginalizedDiscount), KIVO_F(TaxAmount),
                   KIVO_F(ID), KIVO_F(NettProfit), KIVO_F(OriginalGrand),
                   KIVO_F(OriginalDiscount), KIVO_F(OriginalSubtotal),
                   KIVO_F(MarginalizedGrandAfterTax),
                   KIVO_F(PpnAmount), KIVO_F(DiscountPercent),
                   KIVO_F(CustomerCode), KIVO_F(CustomerAddress),
                   KIVO_F(RecipientAddress), KIVO_F(ValidityDays),
                   KIVO_F(PaymentTermDays), KIVO_F(LeadTimeYears),
                   KIVO_F(LeadTimeMonths), KIVO_F(LeadTimeWeeks),
                   KIVO_F(LeadTimeDays), KIVO_F(DisplayLeadTime),
                   KIVO_F(Revision), KIVO_F(HasPDF), KIVO_F(NextRevision, kOmitEmpty))

KIVO_RECORD_FIELDS(SaveDraftRequest, KIVO_F(Label), KIVO_F(Subject), KIVO_F(CustomerName), KIVO_F(ItemCount),
                        KIVO_F(Payload), KIVO_F(CustomerID, kOmitEmpty), KIVO_F(ID, kOmitEmpty))
KIVO_RECORD_FIELDS(SavedDraftReply, KIVO_F(ID))
KIVO_RECORD_FIELDS(NextNumberReply, KIVO_F(Number), KIVO_F(Warn))
KIVO_RECORD_FIELDS(AttachRequest, KIVO_F(PDFBase64), KIVO_F(PDFPath))
KIVO_RECORD_FIELDS(AttachReply, KIVO_F(HasPDF))

}  // namespace kivo::apicontract
