// The history of a purchase order: every version that a correction, an explicit draft overwrite or
// a source repair replaced, newest first, each with its lines, the customer PO PDF version that was
// active, who wrote it, when and why, and for a repair the link it moved and the per-difference
// choices. Read only; snapshots never change once committed.
#pragma once

#include <cstdint>
#include <vector>

#include "backend/apicontract/purchase_orders.h"
#include "backend/store/db/store.h"

namespace kivo::store {

// A snapshot, its lines and a repair's link are the records the service sends as they are.
using PurchaseOrderCorrectionItem = apicontract::PurchaseOrderCorrectionItemDTO;
using PurchaseOrderSourceRepair = apicontract::PurchaseOrderSourceRepairDTO;
using PurchaseOrderCorrection = apicontract::PurchaseOrderCorrectionDTO;

// The order's snapshots, newest replaced version first; empty (never absent) without any.
Result<std::vector<PurchaseOrderCorrection>> GetPurchaseOrderHistory(const Store& store, const Context& ctx,
                                                                     std::int64_t purchaseOrderID);

}  // namespace kivo::store
