/*
 * Lists the fields of the page's purchase-order records for the record macros, and holds the two
 * steps that adapt service data for the page. The four inputs with an editable header share one
 * macro for its twelve fields, so their lists can't drift apart. NormalizeSourceState rewrites an
 * order in place, settling the state first and deriving both flags from it.
 * purchaseOrderWriteFailure turns two expected refusals of a write into ordinary results and
 * leaves other errors as errors.
 */
#include "backend/purchase_orders/po_records.h"

#include "backend/apiclient/errors.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(PurchaseOrderConflictDTO, KIVO_F(CurrentState), KIVO_F(UpdatedByName), KIVO_F(UpdatedAt),
                   KIVO_F(CurrentVersion), KIVO_F(UpdatedBy))

KIVO_RECORD_FIELDS(PurchaseOrderWriteResult, KIVO_F(Order), KIVO_F(Conflict), KIVO_F(SavedRecord))

KIVO_RECORD_FIELDS(PurchaseOrderCreateInput, KIVO_F(ReceivedDate), KIVO_F(QuotationID), KIVO_F(RevisionNumber))
KIVO_RECORD_FIELDS(PurchaseOrderBlankCreateInput, KIVO_F(ReceivedDate), KIVO_F(TaxZone), KIVO_F(TaxType),
                   KIVO_F(ServiceCategory))
KIVO_RECORD_FIELDS(PurchaseOrderSourceReviewInput, KIVO_F(ID), KIVO_F(QuotationID), KIVO_F(RevisionNumber))

#define KIVO_PO_EDITABLE_HEADER_FIELDS                                                                   \
  KIVO_F(BillingAddress), KIVO_F(DeliveryAddress), KIVO_F(ShipToCode), KIVO_F(ContactEmail),             \
      KIVO_F(ContactPhone), KIVO_F(PONumber), KIVO_F(PODate), KIVO_F(ReceivedDate),                      \
      KIVO_F(RequestedDeliveryDate), KIVO_F(Incoterms), KIVO_F(PaymentTerms), KIVO_F(AdjustmentReason)

KIVO_RECORD_FIELDS(PurchaseOrderUpdateInput, KIVO_F(ID), KIVO_PO_EDITABLE_HEADER_FIELDS,
                   KIVO_F(ConfirmationRequested), KIVO_F(Items), KIVO_F(DiscountPercent), KIVO_F(AdjustmentMinor),
                   KIVO_F(Currency), KIVO_F(TaxZone), KIVO_F(TaxType), KIVO_F(ServiceCategory),
                   KIVO_F(ExpectedVersion), KIVO_F(Overwrite))
KIVO_RECORD_FIELDS(PurchaseOrderCorrectionInput, KIVO_F(ID), KIVO_PO_EDITABLE_HEADER_FIELDS, KIVO_F(Reason),
                   KIVO_F(Items), KIVO_F(DiscountPercent), KIVO_F(AdjustmentMinor), KIVO_F(ExpectedVersion),
                   KIVO_F(Overwrite))
KIVO_RECORD_FIELDS(PurchaseOrderFinalizeInput, KIVO_F(ID), KIVO_PO_EDITABLE_HEADER_FIELDS, KIVO_F(Items),
                   KIVO_F(Decisions), KIVO_F(AcknowledgedMissing), KIVO_F(AcknowledgedExtra),
                   KIVO_F(DiscountPercent), KIVO_F(AdjustmentMinor), KIVO_F(ExpectedVersion), KIVO_F(Overwrite),
                   KIVO_F(DocumentConfirmed), KIVO_F(AssignConfirmationNumber))
KIVO_RECORD_FIELDS(PurchaseOrderSourceRepairInput, KIVO_F(ID), KIVO_F(TargetQuotationID),
                   KIVO_F(TargetRevisionNumber), KIVO_PO_EDITABLE_HEADER_FIELDS, KIVO_F(Reason), KIVO_F(Items),
                   KIVO_F(Decisions), KIVO_F(AcknowledgedMissing), KIVO_F(AcknowledgedExtra),
                   KIVO_F(DiscountPercent), KIVO_F(AdjustmentMinor), KIVO_F(ExpectedVersion))
KIVO_RECORD_FIELDS(PurchaseOrderDraftLinkInput, KIVO_F(ID), KIVO_F(ExpectedVersion), KIVO_F(TargetQuotationID),
                   KIVO_F(TargetRevisionNumber), KIVO_F(Decisions), KIVO_F(AcknowledgedMissing),
                   KIVO_F(AcknowledgedExtra), KIVO_F(TaxChoice))

KIVO_RECORD_FIELDS(PurchaseOrderDocumentContentDTO, KIVO_F(DataBase64), KIVO_F(ContentType), KIVO_F(Filename),
                   KIVO_F(SHA256), KIVO_F(Version))
KIVO_RECORD_FIELDS(PurchaseOrderDocumentUploadInput, KIVO_F(PurchaseOrderID), KIVO_F(DataBase64),
                   KIVO_F(Filename))

void NormalizeSourceState(PurchaseOrderDTO& order) {
  // A reference into the order, not a copy: once a branch below assigns SourceState, state reads
  // the new value too.
  const std::string& state = order.SourceState;
  if (state != "live" && state != "never" && state != "former") {
    // SourceMissing is still the reply's value here and outranks the quotation id: an empty state
    // with the flag set and quotation 7 gives former. Without the flag, quotation 7 gives live,
    // and 0 or -1 gives never.
    if (order.SourceMissing) order.SourceState = "former";
    else if (order.QuotationID <= 0) order.SourceState = "never";
    else order.SourceState = "live";
  }
  // Has to come after the derivation, which reads the flag this overwrites. A former order counts
  // as missing but its printed totals stay known; for never the source is missing and the totals
  // are unknown.
  order.SourceMissing = order.SourceState != "live";
  order.PrintedTotalsKnown = order.SourceState != "never";
}

Result<PurchaseOrderWriteResult> purchaseOrderWriteFailure(const Error& err) {
  if (auto conflict = apiclient::ConflictOf(err)) {
    PurchaseOrderWriteResult result;
    // Filled by position, so the order must match the struct's members; swapping two of the three
    // strings would still compile.
    result.Conflict = PurchaseOrderConflictDTO{conflict->CurrentState, conflict->UpdatedByName, conflict->UpdatedAt,
                                               conflict->CurrentVersion, conflict->UpdatedBy};
    return result;
  }
  // The match is exact, so PO_NOT_DRAFT in capitals stays an error.
  if (apiclient::CodeOf(err) == "po_not_draft") {
    PurchaseOrderWriteResult result;
    result.SavedRecord = true;
    return result;
  }
  // Passes on the same error object, so the caller can still examine its code and cause.
  return fail(err);
}

}  // namespace kivo::backend
