#include "backend/apicontract/po_sources.h"

namespace kivo::apicontract {

KIVO_RECORD_FIELDS(POSourceValidateRequest, KIVO_FK(QuotationID, "quotationId"),
                   KIVO_FK(RevisionNumber, "revisionNumber"))

KIVO_RECORD_FIELDS(POSourceActivePORow, KIVO_FK(ID, "id"), KIVO_FK(State, "state", kOmitEmpty))

KIVO_RECORD_FIELDS(POSourceQuotationRow, KIVO_FK(ActivePO, "activePO"), KIVO_FK(ID, "id"),
                   KIVO_FK(QuoteNumber, "quoteNumber"), KIVO_FK(Subject, "subject"),
                   KIVO_FK(CustomerName, "customerName"), KIVO_FK(LatestRevision, "latestRevision"),
                   KIVO_FK(IssuedRevisionCount, "issuedRevisionCount"))

KIVO_RECORD_FIELDS(POSourceListResponse, KIVO_FK(Quotations, "quotations"), KIVO_FK(Page, "page"),
                   KIVO_FK(PageSize, "pageSize"), KIVO_FK(Total, "total"), KIVO_FK(TotalPages, "totalPages"))

KIVO_RECORD_FIELDS(POSourceRevisionRow, KIVO_FK(Revision, "revision"), KIVO_FK(IssuedAt, "issuedAt"))

KIVO_RECORD_FIELDS(POSourceRevisionsResponse, KIVO_FK(QuotationID, "quotationId"),
                   KIVO_FK(QuoteNumber, "quoteNumber"), KIVO_FK(Subject, "subject"),
                   KIVO_FK(CustomerName, "customerName"), KIVO_FK(Revisions, "revisions"))

KIVO_RECORD_FIELDS(POSourceValidationResponse, KIVO_FK(Quotation, "quotation", kOmitEmpty),
                   KIVO_FK(Reason, "reason", kOmitEmpty), KIVO_FK(QuotationID, "quotationId"),
                   KIVO_FK(RevisionNumber, "revisionNumber"), KIVO_FK(Valid, "valid"))

KIVO_RECORD_FIELDS(POSourceOccupancyResponse, KIVO_FK(ActivePO, "activePO"), KIVO_FK(QuotationID, "quotationId"))

}  // namespace kivo::apicontract
