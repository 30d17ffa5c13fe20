// One page of an organization's purchase orders, drafts and saved records alike, with a search,
// filters, the total for paging and the customers that have purchase orders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/apicontract/purchase_orders.h"
#include "backend/store/db/store.h"
#include "base/record.h"

namespace kivo::store {

inline constexpr std::int64_t kPurchaseOrderListDefaultPageSize = 15;
inline constexpr std::int64_t kPurchaseOrderListMaxPageSize = 100;

struct PurchaseOrderListQuery {
  std::string Search;  // blank: no search
  std::string State;   // "", "draft" or "saved"
  std::vector<std::int64_t> CustomerIDs;  // empty: every customer
  std::optional<Time> ReceivedFrom;       // only the calendar date counts
  std::optional<Time> ReceivedTo;
  std::string SourceMissing;  // "", "any", "only" or "exclude"
  std::int64_t Page = 0;      // 1-based; 0 or less means 1
  std::int64_t PageSize = 0;  // 0 means 15; otherwise 1..100
  KIVO_RECORD(PurchaseOrderListQuery);
};

// The page, its rows and its customers are the records the service sends.
using PurchaseOrderListRow = apicontract::PurchaseOrderListRowDTO;
using PurchaseOrderListCustomer = apicontract::PurchaseOrderListCustomerDTO;
using PurchaseOrderListPage = apicontract::PurchaseOrderListPageDTO;

Result<PurchaseOrderListPage> ListPurchaseOrders(const Store& store, const Context& ctx,
                                                 const PurchaseOrderListQuery& query);

// 0 gives the default; 1..100 pass; anything else is refused.
Result<std::int64_t> purchaseOrderEffectivePageSize(std::int64_t size);

// Every customer with a purchase order in the organization, once, under the name on its latest
// received order; sorted by that name, then id.
Result<std::vector<PurchaseOrderListCustomer>> listPurchaseOrderCustomers(const Context& ctx, Querier& q,
                                                                          const std::string& schema,
                                                                          const std::string& orgID);

}  // namespace kivo::store
