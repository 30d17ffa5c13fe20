// The reconciliation history of a purchase order: every generation it ever had, newest first, each
// with its identities and items, read from one snapshot together with the order's current version.
#pragma once

#include <cstdint>

#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/po_reconciliation.h"

namespace kivo::store {

Result<POReconciliationSessions> ListPOReconciliationSessions(const Store& store, const Context& ctx,
                                                              std::int64_t purchaseOrderID);

}  // namespace kivo::store
