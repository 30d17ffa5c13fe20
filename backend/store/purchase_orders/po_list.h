// One page of an organization's purchase orders, drafts and saved records alike, with a search,
// filters, the total for paging and the customers that have purchase orders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

struct PurchaseOrderListRow {
  std::string UUID;
  std::string State;
  std::string PONumber;     // empty when none
  std::string QuoteNumber;  // live, else former, else empty
  std::string CustomerName;
  Time ReceivedDate;  // midnight UTC of the date
  std::string Currency;
  std::int64_t ID = 0;
  std::int64_t CustomerID = 0;      // 0 when none
  std::int16_t SourceRevision = 0;  // 0 when none
  bool SourceMissing = false;       // no live source quotation
  std::string SourceState;          // "live", "former" or "never"
  bool operator==(const PurchaseOrderListRow&) const = default;
  KIVO_RECORD(PurchaseOrderListRow);
};

struct PurchaseOrderListCustomer {
  std::string Name;
  std::int64_t ID = 0;
  bool operator==(const PurchaseOrderListCustomer&) const = default;
  KIVO_RECORD(PurchaseOrderListCustomer);
};

struct PurchaseOrderListPage {
  std::vector<PurchaseOrderListRow> Rows;
  std::vector<PurchaseOrderListCustomer> Customers;
  std::int64_t Page = 1;
  std::int64_t PageSize = kPurchaseOrderListDefaultPageSize;
  std::int64_t Total = 0;
  std::int64_t TotalPages = 1;
  KIVO_RECORD(PurchaseOrderListPage);
};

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
