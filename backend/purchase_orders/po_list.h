// The purchase-order list of the drafts and archive pages (po_list.cpp): one filtered page of
// purchase orders and the customers the filter offers. Filters, page size and order are the service's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/record.h"

namespace kivo::backend {

struct PurchaseOrderListQuery {
  std::string Search;
  std::string State;
  std::vector<std::int64_t> CustomerIDs;
  std::string ReceivedFrom;   // calendar date
  std::string ReceivedTo;     // calendar date
  std::string SourceMissing;  // "any", "only", "exclude" or empty
  int Page = 0;
  int PageSize = 0;
  KIVO_RECORD(PurchaseOrderListQuery);
};

struct PurchaseOrderListRowDTO {
  std::string UUID;
  std::string State;
  std::string PONumber;
  std::string QuoteNumber;
  std::string CustomerName;
  std::string ReceivedDate;
  std::string Currency;
  std::int64_t ID = 0;
  std::int64_t CustomerID = 0;
  std::int16_t SourceRevision = 0;
  bool SourceMissing = false;
  std::string SourceState;
  bool operator==(const PurchaseOrderListRowDTO&) const = default;
  KIVO_RECORD(PurchaseOrderListRowDTO);
};

struct PurchaseOrderListCustomerDTO {
  std::string Name;
  std::int64_t ID = 0;
  bool operator==(const PurchaseOrderListCustomerDTO&) const = default;
  KIVO_RECORD(PurchaseOrderListCustomerDTO);
};

struct PurchaseOrderListPageDTO {
  std::vector<PurchaseOrderListRowDTO> PurchaseOrders;
  std::vector<PurchaseOrderListCustomerDTO> Customers;  // the customers that have purchase orders
  int Page = 0;
  int PageSize = 0;
  int Total = 0;
  int TotalPages = 0;
  bool operator==(const PurchaseOrderListPageDTO&) const = default;
  KIVO_RECORD(PurchaseOrderListPageDTO);
};

// A query string in form encoding (space as "+", every byte but A-Z a-z 0-9 - _ . ~ percent-encoded),
// keys sorted, repeated keys in the order given.
std::string formEncode(std::vector<std::pair<std::string, std::string>> values);

// The query of GET /v1/purchase-orders for a list query.
std::string purchaseOrderListQuery(const PurchaseOrderListQuery& query);

}  // namespace kivo::backend
