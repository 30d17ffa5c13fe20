// Source repair: an administrator moves a saved purchase order to another issued quotation
// revision, deciding every difference against it again. The only write that points a saved record
// at another revision; it leaves a snapshot, a link row with the choices, and a new read-only
// reconciliation generation, all in one transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/po_finalize.h"  // PurchaseOrderReview
#include "backend/store/purchase_orders/po_review.h"
#include "backend/store/purchase_orders/po_sources.h"
#include "backend/store/purchase_orders/po_write.h"
#include "backend/store/purchase_orders/purchase_orders.h"

namespace kivo::store {

inline const Error ErrSourceRepairRequiresAdmin{"repairing a purchase order source link requires an administrator"};
inline const Error ErrSourceRepairReasonRequired{"a source repair needs a reason"};
inline const Error ErrSourceRepairSameRevision{"the purchase order already follows that quotation revision"};
inline const Error ErrSourceQuotationOccupied{"that quotation already has an active purchase order"};
inline const Error ErrSourceRepairCustomerLocked{
    "a purchase order with an assigned confirmation number cannot move to another customer"};

// Longest repair reason, in code points.
inline constexpr std::size_t kSourceRepairReasonMax = 500;

struct PurchaseOrderSourceRepairInput {
  PurchaseOrderUpdate Update;  // UpdatedBy is the administrator; currency, basis and adjustment are not used
  std::string Reason;
  std::int64_t QuotationID = 0;
  std::int16_t RevisionNumber = 0;
  std::vector<PurchaseOrderDecision> Decisions;
  std::vector<std::string> AcknowledgedMissing;
  std::vector<std::int64_t> AcknowledgedExtra;
};

// The saved record with a proposed target, after the target checks the repair makes. Reads only.
Result<PurchaseOrderReview> ReviewPurchaseOrderSource(const Store& store, const Context& ctx,
                                                      std::int64_t purchaseOrderID, std::int64_t quotationID,
                                                      std::int16_t revision);

// The repaired record as read back inside the repair's transaction.
Result<PurchaseOrder> RepairPurchaseOrderSource(const Store& store, const Context& ctx,
                                                const PurchaseOrderSourceRepairInput& input);

Result<void> requirePurchaseOrderRepairAdmin(const Context& ctx, Querier& q, const std::string& schema,
                                             std::int64_t actorID);
// review holds the record and the target source.
Result<void> checkPurchaseOrderRepairTarget(const Context& ctx, Querier& q, const std::string& schema,
                                            const std::string& orgID, const PurchaseOrderReview& review);
Result<void> insertPurchaseOrderSourceRepair(const Context& ctx, Querier& q, const std::string& schema,
                                             std::int64_t correctionID, const PurchaseOrder& before,
                                             const PurchaseOrderSource& target,
                                             const std::vector<PurchaseOrderDecision>& decisions);

// The sentinel for a unique violation a link move can meet (number taken for the customer, quotation
// followed elsewhere); nothing for any other error.
std::optional<Error> purchaseOrderRepairConflict(const Error& err);

}  // namespace kivo::store
