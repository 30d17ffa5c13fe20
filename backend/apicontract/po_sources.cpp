/*
 * Binds the picker's records to their JSON keys. The flags separate two ways of saying "none": an
 * unset ActivePO has no flag and is written as null, while an unset Quotation or empty Reason in a
 * validation reply loses its key altogether.
 */
#include "backend/apicontract/po_sources.h"

namespace kivo::apicontract {

// RevisionNumber is optional and unflagged, so a request without a chosen revision sends
// "revisionNumber": null, which stays distinct from 0.
KIVO_RECORD_FIELDS(POSourceValidateRequest, KIVO_F(QuotationID),
                   KIVO_F(RevisionNumber))

KIVO_RECORD_FIELDS(POSourceActivePODTO, KIVO_F(ID), KIVO_F(State, kOmitEmptyOnWire))

KIVO_RECORD_FIELDS(POSourceQuotationRow, KIVO_F(ActivePO), KIVO_F(ID),
                   KIVO_F(QuoteNumber), KIVO_F(Subject),
                   KIVO_F(CustomerName), KIVO_F(LatestRevision),
                   KIVO_F(IssuedRevisionCount))

KIVO_RECORD_FIELDS(POSourceListResponse, KIVO_F(Quotations), KIVO_F(Page),
                   KIVO_F(PageSize), KIVO_F(Total), KIVO_F(TotalPages))

KIVO_RECORD_FIELDS(POSourceRevisionRow, KIVO_F(Revision), KIVO_F(IssuedAt))

KIVO_RECORD_FIELDS(POSourceRevisionsResponse, KIVO_F(QuotationID),
                   KIVO_F(QuoteNumber), KIVO_F(Subject),
                   KIVO_F(CustomerName), KIVO_F(Revisions))

KIVO_RECORD_FIELDS(POSourceValidationResponse, KIVO_F(Quotation, kOmitEmpty),
                   KIVO_F(Reason, kOmitEmpty), KIVO_F(QuotationID),
                   KIVO_F(RevisionNumber), KIVO_F(Valid))

KIVO_RECORD_FIELDS(POSourceOccupancyDTO, KIVO_F(ActivePO), KIVO_F(QuotationID))

}  // namespace kivo::apicontract
