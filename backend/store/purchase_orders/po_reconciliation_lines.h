// Line identities of a reconciliation session: every purchase-order line the session has seen keeps
// one stable key ("id:<row id>", or the editor alias it carried when first seen), so review decisions
// stay attached to their line while a draft's lines are reordered, edited, added and deleted. The
// draft save keeps the identities and the line items in step with what it wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/po_reconciliation_items.h"  // POReconciliationTaxBasis
#include "backend/store/purchase_orders/purchase_orders.h"

namespace kivo::store {

// The row id of an "id:" line key; absent for an alias, a malformed key or an id not above 0.
// A leading sign and leading zeros are accepted ("id:+7" and "id:007" both name row 7).
std::optional<std::int64_t> parsePurchaseOrderLineKeyID(std::string_view key);

// "4" for quotation item 4, "4.2" for its sub-item 2; absent when the line names no quotation item.
std::optional<std::string> purchaseOrderLineReference(const PurchaseOrderItem& item);

// The canonical tax basis every comparison of bases uses: trimmed, and a blank type taken from the
// legacy category when that names one (its service category then replaces the given one). The zone
// is never derived.
POReconciliationTaxBasis reconciliationTaxTriple(std::string_view taxZone, std::string_view taxType,
                                                 std::string_view serviceCategory, std::string_view taxCategory);

// The following run inside the caller's transaction, which holds the purchase order's row lock or
// created the order itself. schema is the quoted schema, orgID the organization of RequireOrg.

// Replaces a new session's identities with one per saved line, in the order given.
Result<void> seedReconciliationLineIdentitiesTx(const Context& ctx, Querier& q, const std::string& schema,
                                                const std::string& orgID, std::int64_t sessionID,
                                                const std::vector<PurchaseOrderItem>& savedLines);

// Records how a new session settled the tax basis: the resolved "link:taxBasis" item with one event.
Result<void> seedLinkTaxBasisItemTx(const Context& ctx, Querier& q, const std::string& schema,
                                    const std::string& orgID, std::int64_t sessionID, std::int64_t purchaseOrderID,
                                    const POReconciliationTaxBasis& poBasis,
                                    const POReconciliationTaxBasis& sourceBasis, std::string_view resolution,
                                    std::int64_t actorID);

// After a draft save wrote its lines: identities for lines seen for the first time, Removed for the
// deleted rows, and the line items that the save settled on its own (deleted lines, corrected
// duplicate matches) or moved (new line numbers in their labels). No session is no work; a frozen
// session refuses with ErrReconciliationReadOnly.
Result<void> syncReconciliationLineStateTx(const Context& ctx, Querier& q, const std::string& schema,
                                           const std::string& orgID, std::int64_t purchaseOrderID,
                                           const std::vector<PurchaseOrderItem>& savedLines,
                                           const std::vector<std::int64_t>& removedRowIDs, std::int64_t actorID);

}  // namespace kivo::store
