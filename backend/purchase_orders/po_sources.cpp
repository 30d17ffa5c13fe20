/*
 * Answers the source picker by calling the service under /v1/po-sources and handing back records
 * in the page's own shape. Each operation first asks the gate for a signed-in user, then takes the
 * API client, then makes one client call; TRY returns the first failure, so a refused sign-in
 * reaches no service. Replies are read into the service's types and copied across, except the
 * occupancy, which is passed on as read. No data is kept between calls.
 */
#include "backend/purchase_orders/po_sources.h"

#include "backend/apicontract/po_sources.h"
#include "backend/purchase_orders/po_list.h"
#include "backend/purchase_orders/purchase_orders.h"
#include "backend/session/service_client.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(POSourceQuery, KIVO_F(Search), KIVO_F(Page), KIVO_F(HideUsed), KIVO_F(ExcludePOID))
KIVO_RECORD_FIELDS(POSourceQuotationDTO, KIVO_F(ActivePO), KIVO_F(QuoteNumber), KIVO_F(Subject), KIVO_F(CustomerName),
                   KIVO_F(ID), KIVO_F(LatestRevision), KIVO_F(IssuedRevisionCount))
KIVO_RECORD_FIELDS(POSourcePageDTO, KIVO_F(Quotations), KIVO_F(Page), KIVO_F(PageSize), KIVO_F(Total),
                   KIVO_F(TotalPages))
KIVO_RECORD_FIELDS(POSourceRevisionDTO, KIVO_F(IssuedAt), KIVO_F(Revision))
KIVO_RECORD_FIELDS(POSourceRevisionsDTO, KIVO_F(QuoteNumber), KIVO_F(Subject), KIVO_F(CustomerName),
                   KIVO_F(Revisions), KIVO_F(QuotationID))
KIVO_RECORD_FIELDS(POSourceSelection, KIVO_F(QuotationID), KIVO_F(RevisionNumber))
KIVO_RECORD_FIELDS(POSourceValidationDTO, KIVO_F(Reason), KIVO_F(QuotationID), KIVO_F(RevisionNumber), KIVO_F(Valid))

namespace {

namespace wire = apicontract;

// The suffix brings its own slash: 42 with "/revisions" gives "/v1/po-sources/42/revisions".
std::string sourcePath(std::int64_t quotationID, std::string_view suffix) {
  return "/v1/po-sources/" + std::to_string(quotationID) + std::string(suffix);
}

}  // namespace

// Unset members are left out and stay the service's to decide. A query with Search "pump", Page 0
// and HideUsed set hands page=1, search=pump and hideUsed=true to formEncode.
std::string poSourceQuery(const POSourceQuery& q) {
  std::vector<std::pair<std::string, std::string>> values;
  // A page of 0, the default, or below is sent as 1, so the page is always named and the query is
  // never empty after the "?".
  values.emplace_back("page", std::to_string(q.Page > 0 ? q.Page : 1));
  if (!q.Search.empty()) values.emplace_back("search", q.Search);
  if (q.HideUsed) values.emplace_back("hideUsed", "true");
  if (q.ExcludePOID > 0) values.emplace_back("excludePOId", std::to_string(q.ExcludePOID));
  return formEncode(std::move(values));
}

Result<POSourcePageDTO> PurchaseOrders::ListPOSourceQuotations(POSourceQuery query) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::POSourceListResponse reply;
  TRY(client->Get("/v1/po-sources?" + poSourceQuery(query), apiclient::into(reply)));
  POSourcePageDTO out;
  out.Quotations.reserve(reply.Quotations.size());
  // The row is filled by position, in the order the header declares its members. Three neighbours
  // are strings, so swapping two of them would still compile and show the wrong text.
  for (const auto& r : reply.Quotations)
    out.Quotations.push_back({r.ActivePO, r.QuoteNumber, r.Subject, r.CustomerName, r.ID,
                              r.LatestRevision, r.IssuedRevisionCount});
  out.Page = reply.Page;
  out.PageSize = reply.PageSize;
  out.Total = reply.Total;
  out.TotalPages = reply.TotalPages;
  return out;
}

Result<POSourceRevisionsDTO> PurchaseOrders::ListPOSourceRevisions(std::int64_t quotationID) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::POSourceRevisionsResponse reply;
  TRY(client->Get(sourcePath(quotationID, "/revisions"), apiclient::into(reply)));
  // The empty braces hold the place of Revisions, which the loop below fills; the quotation's ID
  // comes last in this record.
  POSourceRevisionsDTO out{reply.QuoteNumber, reply.Subject, reply.CustomerName, {}, reply.QuotationID};
  out.Revisions.reserve(reply.Revisions.size());
  for (const auto& r : reply.Revisions) out.Revisions.push_back({r.IssuedAt, r.Revision});
  return out;
}

Result<POSourceValidationDTO> PurchaseOrders::ValidatePOSource(POSourceSelection selection) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::POSourceValidateRequest req{selection.QuotationID, selection.RevisionNumber};
  wire::POSourceValidationResponse reply;
  TRY(client->Post("/v1/po-sources/validate", apiclient::body(req), apiclient::into(reply)));
  // An invalid source is an answer, not a failure; the quotation row is not needed by the page.
  return POSourceValidationDTO{reply.Reason, reply.QuotationID, reply.RevisionNumber, reply.Valid};
}

Result<POSourceOccupancyDTO> PurchaseOrders::GetPOSourceOccupancy(std::int64_t quotationID) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  POSourceOccupancyDTO reply;
  TRY(client->Get(sourcePath(quotationID, "/occupancy"), apiclient::into(reply)));
  return reply;
}

}  // namespace kivo::backend
