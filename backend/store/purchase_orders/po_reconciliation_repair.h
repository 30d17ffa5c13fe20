// Repair generations: when an administrator moves a saved purchase order to another quotation
// revision, its frozen review is not edited. The repair deactivates it and installs the next
// generation, active and read-only from the moment it is written: a terminal record of every
// difference, missing and unmatched line the repair met on the way from the old source to the
// submitted order, each already resolved. The database admits such a generation only from the
// repair's own transaction and only as canonical terminal items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/po_reconciliation.h"
#include "backend/store/purchase_orders/po_review.h"
#include "backend/store/purchase_orders/po_sources.h"
#include "backend/store/purchase_orders/purchase_orders.h"

namespace kivo::store {

// What the repair compared and decided, in the order the builder reads it.
struct RepairSeedInput {
  std::vector<PurchaseOrderItem> Submitted;  // priced, LineNumber = position
  std::vector<PurchaseOrderItem> Stored;     // one per submitted line, with row ids and aliases
  std::vector<std::int64_t> Removed;         // row ids the line replacement deleted
  PurchaseOrder Before;                      // the saved order as read before any change
  std::vector<POReconciliationLineIdentity> LatestIdentities;
  PurchaseOrderSource Source;  // the target revision with its lines
  std::string PaymentTerms;
  std::string Incoterms;
  std::int16_t DiscountPercent = 0;
  std::vector<PurchaseOrderDecision> Decisions;
  std::vector<std::string> AcknowledgedMissing;  // quotation line references
  std::vector<std::int64_t> AcknowledgedExtra;   // submitted positions
  std::int64_t ActorID = 0;
  Time At;  // every item and event carries it
};

struct RepairSeed {
  std::vector<POReconciliationItem> Items;
  std::vector<POReconciliationLineIdentity> Identities;
};

// Pure: reads and writes nothing. Errors come back unwrapped.
Result<RepairSeed> buildRepairReconciliationSeed(const RepairSeedInput& in);

struct ReviewDifferenceKey {
  std::string Field;  // "header:paymentTerms", "line:quantity", ...
  std::int64_t LineNumber = 0;
  bool IsLine = false;
};
Result<ReviewDifferenceKey> splitReviewDifferenceKey(std::string_view key);

Result<std::string> canonicalHeaderValue(std::string_view field, std::string_view paymentTerms,
                                         std::string_view incoterms);
Result<std::string> canonicalSourceLineValue(std::string_view field, const PurchaseOrderSourceLine* line);
// Byte equality, a blank value counting as the JSON null.
bool sameReconciliationValue(std::string_view a, std::string_view b);

// The "link:taxBasis" item: the order always takes the quotation's basis on a repair.
POReconciliationItem repairTaxBasisItem(std::int64_t actorID, Time at, const PurchaseOrder& before,
                                        const PurchaseOrderSource& source);

// The following run inside the repair's transaction, which holds the order's row lock.

// The identities of the newest generation, active or not; none when the order never had a session.
Result<std::vector<POReconciliationLineIdentity>> loadLatestReconciliationIdentitiesTx(
    const Context& ctx, Querier& q, const std::string& schema, const std::string& orgID, std::int64_t purchaseOrderID);

Result<std::int64_t> insertTerminalReconciliationSessionTx(const Context& ctx, Querier& q, const std::string& schema,
                                                           const std::string& orgID, std::int64_t purchaseOrderID,
                                                           const PurchaseOrderSource& source, std::int64_t generation,
                                                           std::int64_t poVersion,
                                                           const std::vector<POReconciliationLineIdentity>& identities,
                                                           std::int64_t correctionID, std::int64_t actorID);

// One statement per item, so the database checks every row on its own.
Result<void> insertRepairReconciliationItemsTx(const Context& ctx, Querier& q, const std::string& schema,
                                               const std::string& orgID, std::int64_t purchaseOrderID,
                                               std::int64_t sessionID, const std::vector<POReconciliationItem>& items);

}  // namespace kivo::store
