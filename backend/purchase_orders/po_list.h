// The purchase-order list of the drafts and archive pages (po_list.cpp): one filtered page of
// purchase orders and the customers the filter offers. Filters, page size and order are the service's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "backend/apicontract/purchase_orders.h"
#include "base/record.h"

namespace kivo::backend {

struct PurchaseOrderListQuery {
  std::string Search;
  std::string State;
  std::vector<std::int64_t> CustomerIDs;
  std::string ReceivedFrom;   // calendar date
  std::string ReceivedTo;     // calendar date
  std::string SourceMissing;  // "any", "only", "exclude" or empty
  std::int64_t Page = 0;
  std::int64_t PageSize = 0;
  KIVO_RECORD(PurchaseOrderListQuery);
};

// The list's page, its rows and customers are the service's reply as it is.
using PurchaseOrderListRowDTO = apicontract::PurchaseOrderListRowDTO;
using PurchaseOrderListCustomerDTO = apicontract::PurchaseOrderListCustomerDTO;
using PurchaseOrderListPageDTO = apicontract::PurchaseOrderListPageDTO;

// A query string in form encoding (space as "+", every byte but A-Z a-z 0-9 - _ . ~ percent-encoded),
// keys sorted, repeated keys in the order given.
std::string formEncode(std::vector<std::pair<std::string, std::string>> values);

// The query of GET /v1/purchase-orders for a list query.
std::string purchaseOrderListQuery(const PurchaseOrderListQuery& query);

}  // namespace kivo::backend
