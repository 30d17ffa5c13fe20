// The reconciliation history of a purchase order: every generation it ever had, newest first, each
// with its identities and items, read from one snapshot together with the order's current version;
// and the pages of one item's events, which a read of the session carries only the newest of.
#pragma once

#include <cstdint>
#include <string>

#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/po_reconciliation.h"

namespace kivo::store {

Result<POReconciliationSessions> ListPOReconciliationSessions(const Store& store, const Context& ctx,
                                                              std::int64_t purchaseOrderID);

// One page of one item's events (kReconciliationHistoryPage of them), oldest first, ending just
// before event `before` (counted from 0); before of 0 or less, or past the end, reads the newest
// page. The item is found by session and key among the purchase order's sessions of the context's
// organization, whichever generation it belongs to; none is ErrNoReconciliation.
using POReconciliationHistoryPage = apicontract::POReconciliationHistoryPage;
Result<POReconciliationHistoryPage> GetPOReconciliationItemHistory(const Store& store, const Context& ctx,
                                                                   std::int64_t purchaseOrderID,
                                                                   std::int64_t sessionID, const std::string& key,
                                                                   std::int64_t before);

}  // namespace kivo::store
