/*
 * Fetches one page of purchase orders from the service and copies the reply into the list DTOs.
 * ListPurchaseOrders first needs a user and an API client, and a failure in either ends the call
 * before the request. purchaseOrderListQuery decides which filters are sent, and formEncode sorts,
 * escapes and joins them into the URL's query string.
 */
#include "backend/po_list.h"

#include <algorithm>

#include "backend/apicontract/purchase_orders.h"
#include "backend/apiconfig.h"
#include "backend/quotation.h"
#include "base/text.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(PurchaseOrderListQuery, KIVO_F(Search), KIVO_F(State), KIVO_F(CustomerIDs), KIVO_F(ReceivedFrom),
                   KIVO_F(ReceivedTo), KIVO_F(SourceMissing), KIVO_F(Page), KIVO_F(PageSize))
KIVO_RECORD_FIELDS(PurchaseOrderListRowDTO, KIVO_F(UUID), KIVO_F(State), KIVO_F(PONumber), KIVO_F(QuoteNumber),
                   KIVO_F(CustomerName), KIVO_F(ReceivedDate), KIVO_F(Currency), KIVO_F(ID), KIVO_F(CustomerID),
                   KIVO_F(SourceRevision), KIVO_F(SourceMissing), KIVO_F(SourceState))
KIVO_RECORD_FIELDS(PurchaseOrderListCustomerDTO, KIVO_F(Name), KIVO_F(ID))
KIVO_RECORD_FIELDS(PurchaseOrderListPageDTO, KIVO_F(PurchaseOrders), KIVO_F(Customers), KIVO_F(Page),
                   KIVO_F(PageSize), KIVO_F(Total), KIVO_F(TotalPages))

std::string formEncode(std::vector<std::pair<std::string, std::string>> values) {
  // Stable, so repeated keys keep the order they were added in: customer IDs 7 and 3 on page 1
  // give "customerId=7&customerId=3&page=1".
  std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : values) {
    if (!out.empty()) out += '&';
    out += text::query_escape(key);
    out += '=';
    out += text::query_escape(value);
  }
  return out;
}

std::string purchaseOrderListQuery(const PurchaseOrderListQuery& q) {
  std::vector<std::pair<std::string, std::string>> values;
  // The page is always sent, and zero or a negative number becomes 1.
  values.emplace_back("page", std::to_string(q.Page > 0 ? q.Page : 1));
  if (q.PageSize != 0) values.emplace_back("page_size", std::to_string(q.PageSize));
  // The search goes as typed (its spaces may matter to the match); the filters go trimmed.
  if (!text::trim_unicode_space(q.Search).empty()) values.emplace_back("search", q.Search);
  // A filter of blanks only is left out, not sent as an empty value. The view points into the
  // caller's string, so it is copied before it is stored.
  auto addTrimmed = [&](const char* key, const std::string& value) {
    std::string_view t = text::trim_unicode_space(value);
    if (!t.empty()) values.emplace_back(key, std::string(t));
  };
  addTrimmed("state", q.State);
  addTrimmed("receivedFrom", q.ReceivedFrom);
  addTrimmed("receivedTo", q.ReceivedTo);
  // "any" means no filter, like a blank. The match is exact after trimming: " any " is dropped,
  // "Any" is sent.
  if (std::string_view t = text::trim_unicode_space(q.SourceMissing); !t.empty() && t != "any")
    values.emplace_back("sourceMissing", std::string(t));
  for (std::int64_t id : q.CustomerIDs) values.emplace_back("customerId", std::to_string(id));
  return formEncode(std::move(values));
}

Result<PurchaseOrderListPageDTO> Quotation::ListPurchaseOrders(PurchaseOrderListQuery query) {
  TRY(requireUser());
  auto client = TRY(api());
  apicontract::PurchaseOrderListResponse reply;
  TRY(client->Get("/v1/purchase-orders?" + purchaseOrderListQuery(query), apiclient::into(reply)));
  PurchaseOrderListPageDTO out;
  out.PurchaseOrders.reserve(reply.PurchaseOrders.size());
  // Rows are copied as sent: the list shows the service's own source state.
  for (const auto& r : reply.PurchaseOrders)
    out.PurchaseOrders.push_back({r.UUID, r.State, r.PONumber, r.QuoteNumber, r.CustomerName, r.ReceivedDate,
                                  r.Currency, r.ID, r.CustomerID, r.SourceRevision, r.SourceMissing, r.SourceState});
  // The braces fill the DTO by position, as for the rows above, so the order here must follow its
  // declaration.
  for (const auto& c : reply.Customers) out.Customers.push_back({c.Name, c.ID});
  // Paging comes from the reply, not from the query, which may have held page 0.
  out.Page = reply.Page;
  out.PageSize = reply.PageSize;
  out.Total = reply.Total;
  out.TotalPages = reply.TotalPages;
  return out;
}

}  // namespace kivo::backend
