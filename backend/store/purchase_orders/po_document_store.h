// The customer's own PO as a PDF beside a purchase order: every upload becomes the next numbered
// version of one document, at most one version is active, and replaced or removed versions keep
// their bytes so each stays readable by its number. Attaching or removing never touches the
// purchase order's own columns or version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/apicontract/purchase_orders.h"
#include "backend/store/db/store.h"
#include "base/record.h"

namespace kivo::store {

inline const Error ErrCustomerPODocumentNotFound{"customer PO document not found"};
inline const Error ErrCustomerPORemovalUnconfirmed{"confirm removing the customer PO PDF"};

// Every version keeps its bytes, so one purchase order keeps at most this many, and this much.
inline constexpr std::int64_t kCustomerPOMaxVersions = 20;
inline constexpr std::int64_t kCustomerPOMaxStoredBytes = std::int64_t{100} << 20;  // 100 MiB
inline const Error ErrCustomerPOVersionLimit{
    "this purchase order already keeps as many customer PO PDF versions as it can (20 versions or 100 MB in all); "
    "no further version can be stored"};

// A version and the order's versions are the records the service sends as they are.
using PurchaseOrderDocument = apicontract::PurchaseOrderDocumentDTO;
using PurchaseOrderDocumentState = apicontract::PurchaseOrderDocumentStateDTO;

struct PurchaseOrderDocumentUpload {
  std::int64_t PurchaseOrderID = 0;
  kivo::Bytes Data;
  std::string Filename;  // as the user's file was named
  std::int64_t UploadedBy = 0;
};

struct PurchaseOrderDocumentRemoval {
  std::int64_t PurchaseOrderID = 0;
  std::int64_t RemovedBy = 0;
  bool Confirmed = false;
};

// Checks the bytes, then stores them as the next version and makes it the active one. Bytes
// identical to the active version's are not stored again: the active version is answered as it is.
// ErrCustomerPOVersionLimit once the order's versions reach their count or size limit.
Result<PurchaseOrderDocument> AttachPurchaseOrderDocument(const Store& store, const Context& ctx,
                                                          const PurchaseOrderDocumentUpload& upload);
// Every version without bytes.
Result<PurchaseOrderDocumentState> GetPurchaseOrderDocumentState(const Store& store, const Context& ctx,
                                                                 std::int64_t purchaseOrderID);
// The active version with its bytes.
Result<PurchaseOrderDocument> GetActivePurchaseOrderDocument(const Store& store, const Context& ctx,
                                                             std::int64_t purchaseOrderID);
// Any version, active or not, with its bytes.
Result<PurchaseOrderDocument> GetPurchaseOrderDocumentVersion(const Store& store, const Context& ctx,
                                                              std::int64_t purchaseOrderID, std::int64_t version);
// Closes the active version as removed; its row and bytes stay. Answers the removed row without bytes.
Result<PurchaseOrderDocument> RemovePurchaseOrderDocument(const Store& store, const Context& ctx,
                                                          const PurchaseOrderDocumentRemoval& removal);

// ErrPurchaseOrderNotFound (unwrapped) unless the purchase order exists in the organization. No lock.
// q is the pool or an open transaction.
Result<void> requirePurchaseOrderInOrg(const Context& ctx, Querier& q, const std::string& schema,
                                       const std::string& orgID, std::int64_t purchaseOrderID);

// The last element of a user's file name, without control characters, at most 255 characters;
// "customer-po.pdf" when nothing usable is left.
std::string cleanPurchaseOrderDocumentFilename(std::string_view name);

}  // namespace kivo::store
