// Corrections of saved purchase orders, and the snapshots that keep every replaced version. A
// snapshot holds the exact record it replaced (header, lines and the customer PO PDF version that
// was active), who replaced it, when and why; the database refuses any later change to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/purchase_orders.h"
#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/po_write.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "base/record.h"

namespace kivo::store {

inline const Error ErrCorrectionReasonRequired{"a correction reason is required"};

// Longest correction reason, in code points.
inline constexpr std::size_t kCorrectionReasonMax = 500;

// Snapshot kinds.
inline constexpr std::string_view kSnapshotCorrection = "correction";
inline constexpr std::string_view kSnapshotDraftOverwrite = "draft_overwrite";
inline constexpr std::string_view kSnapshotSourceRepair = "source_repair";
// The reason recorded when a draft save or final save overwrites a concurrent save.
inline constexpr std::string_view kDraftOverwriteReason = "Draft overwritten after a concurrent save";

struct PurchaseOrderCorrectionInput {
  PurchaseOrderUpdate Update;
  std::string Reason;
};

// The customer PO PDF version that was active when a snapshot was taken, as the history sends it.
using PurchaseOrderCorrectionAttachment = apicontract::PurchaseOrderCorrectionAttachmentDTO;

// Corrects a saved order with a live source: header texts, dates and lines, never its state, source,
// customer, currency, tax basis, PPN rate or confirmation request. One snapshot of the replaced
// version is written in the same transaction. A stale ExpectedVersion is answered in the result's
// Conflict; every other refusal is an error.
Result<PurchaseOrderWriteResult> CorrectPurchaseOrder(const Store& store, const Context& ctx,
                                                      const PurchaseOrderCorrectionInput& input);

// Writes the snapshot of po (as stored before the write) and its lines; run in the writing
// transaction after the row lock and before the order's row is updated. Answers the snapshot id.
Result<std::int64_t> insertPurchaseOrderCorrection(const Context& ctx, Querier& q, const std::string& schema,
                                                   const std::string& orgID, std::int64_t actor,
                                                   const PurchaseOrder& po, std::string_view kind,
                                                   std::string_view reason);

// The active customer PO PDF of the order, absent when there is none.
Result<std::optional<PurchaseOrderCorrectionAttachment>> loadActivePurchaseOrderAttachment(
    const Context& ctx, Querier& q, const std::string& schema, std::int64_t purchaseOrderID);

}  // namespace kivo::store
