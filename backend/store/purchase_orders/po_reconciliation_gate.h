// The final-save gate: before a draft becomes a saved record, every decision recorded in its active
// reconciliation session is held against what is actually being saved. A decision that no longer
// fits the submitted values, contradicts the final save's own choices, or claims a correction that
// did not happen blocks the save. The gate only reads; the caller holds the order's row lock.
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

// Nothing when the save may go on; every refusal wraps ErrPurchaseOrderDifferencesUnresolved. An
// order without an active session passes. The header, lines and source are exactly those the
// comparison was computed from; lines are found by their row id, so they carry the ids submitted.
// The whole-order discount percent travels with the header but is never consulted.
Result<void> enforceReconciliationFinalGate(const Context& ctx, Querier& q, const std::string& schema,
                                            const std::string& orgID, std::int64_t purchaseOrderID,
                                            const PurchaseOrderComparison& comparison,
                                            const std::vector<PurchaseOrderDecision>& decisions,
                                            std::string_view paymentTerms, std::string_view incoterms,
                                            std::int16_t discountPercent, const std::vector<PurchaseOrderItem>& lines,
                                            const PurchaseOrderSource& source);

// The JSON value a reconciliation item records for one field of a line: trimmed texts, the scaled
// quantity and minor-unit price as integers, the discount as {Enabled, Percent} with the percent 0
// when disabled, and the line's quotation reference (null when it names none) for the match.
Result<std::string> canonicalReconciliationLineValue(std::string_view field, const PurchaseOrderItem& line);

// A stored discount value in the form a submitted one takes, so that a disabled discount with a
// leftover percent equals a submitted disabled one. A value that does not read as a discount comes
// back unchanged.
std::string canonicalReconciliationStoredDiscount(std::string_view stored);

// The quotation reference an extra-line item recorded as its purchase-order value, trimmed; empty
// when that value is not a JSON text.
std::string extraLineReference(const POReconciliationItem& item);

// The review key of the comparison for an item of a line field whose line is at lineNumber
// ("line:3:quantity"); the item's own key for everything else, or when its line is not submitted.
std::string reconciliationPositionalKey(const POReconciliationItem& item, std::optional<std::int64_t> lineNumber);

}  // namespace kivo::store
