// Saving an open purchase-order draft: header, currency and tax basis, and lines, guarded by the
// version the editor loaded, with the draft's reconciliation session kept in step. Which submitted
// basis fields are accepted depends on where the draft's lines come from: a live source (or a
// former one still on the legacy single tax category) fixes the basis; otherwise the user sets it.
#pragma once

#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/po_write.h"
#include "backend/store/purchase_orders/purchase_orders.h"

namespace kivo::store {

// A stale ExpectedVersion gives the PurchaseOrderVersionConflictError; nothing is written on any error.
Result<PurchaseOrder> UpdatePurchaseOrderDraft(const Store& store, const Context& ctx, PurchaseOrderUpdate in);

// The basis the save stores; refusals wrap ErrPurchaseOrderDraftInvalid (or come from the currency check).
Result<PurchaseOrderBasis> resolvePurchaseOrderUpdateBasis(const purchaseOrderWriteLock& row,
                                                           const PurchaseOrderUpdate& in);
// A former-source row still on the legacy category, and a submission that leaves it so.
bool keepsFormerLegacyPopulation(const purchaseOrderWriteLock& row, const PurchaseOrderUpdate& in);
// The resolved basis says what the former row already meant (its legacy category read as type).
bool sameFormerCommercialBasis(const purchaseOrderWriteLock& row, const PurchaseOrderBasis& resolved);

}  // namespace kivo::store
