/*
 * Turns the page's list filters into a query string and fetches one page of purchase orders with
 * it. ListPurchaseOrders checks the signed-in user, takes the API client and decodes the reply
 * into the DTO it returns, and a failure at any of these steps ends the call with that error. The
 * filters are gathered as key and value pairs in any order, since formEncode sorts them.
 */
#include "backend/purchase_orders/po_list.h"

#include <algorithm>

#include "backend/apicontract/purchase_orders.h"
#include "backend/purchase_orders/purchase_orders.h"
#include "backend/session/service_client.h"
#include "base/text.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(PurchaseOrderListQuery, KIVO_F(Search), KIVO_F(State), KIVO_F(CustomerIDs), KIVO_F(ReceivedFrom),
                   KIVO_F(ReceivedTo), KIVO_F(SourceMissing), KIVO_F(Page), KIVO_F(PageSize))

std::string formEncode(std::vector<std::pair<std::string, std::string>> values) {
  // A stable sort keeps repeated keys in the caller's order: customer ids 5 and 3 stay 5, 3.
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
  // A page of 0 or below is sent as 1, while a page size is left out at 0 and a negative one goes
  // through for the service to judge.
  values.emplace_back("page", std::to_string(q.Page > 0 ? q.Page : 1));
  if (q.PageSize != 0) values.emplace_back("page_size", std::to_string(q.PageSize));
  // The search goes as typed (its spaces may matter to the match); the filters go trimmed.
  if (!text::trim_unicode_space(q.Search).empty()) values.emplace_back("search", q.Search);
  auto addTrimmed = [&](const char* key, const std::string& value) {
    std::string_view t = text::trim_unicode_space(value);
    if (!t.empty()) values.emplace_back(key, std::string(t));
  };
  addTrimmed("state", q.State);
  addTrimmed("receivedFrom", q.ReceivedFrom);
  addTrimmed("receivedTo", q.ReceivedTo);
  // "any" means no filter, and the test is made after trimming, so " any " is dropped too.
  if (std::string_view t = text::trim_unicode_space(q.SourceMissing); !t.empty() && t != "any")
    values.emplace_back("sourceMissing", std::string(t));
  for (std::int64_t id : q.CustomerIDs) values.emplace_back("customerId", std::to_string(id));
  return formEncode(std::move(values));
}

Result<PurchaseOrderListPageDTO> PurchaseOrders::ListPurchaseOrders(PurchaseOrderListQuery query) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  // The list shows the service's own source state, so its rows are passed on as sent.
  PurchaseOrderListPageDTO page;
  TRY(client->Get("/v1/purchase-orders?" + purchaseOrderListQuery(query), apiclient::into(page)));
  return page;
}

}  // namespace kivo::backend
