// An issued quotation revision as the source of a purchase order: its header, printed totals and
// the lines a purchase order can carry (one per sub-item when the item shows its sub-prices).
// Quotation tables carry no organization; the caller answers for the purchase order's side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "base/record.h"

namespace kivo::store {

inline const Error ErrPurchaseOrderSourceNotFound{"purchase order source quotation or revision not found"};
inline const Error ErrPurchaseOrderSourceIncomplete{"purchase order source revision is incomplete"};
inline const Error ErrPurchaseOrderSourceAmountRange{"purchase order source amount is outside the supported amount range"};

// The revision and its lines are the records the review sends; the store also keeps the revision's
// row id, billing address and legacy tax category, and each sub-item line's group.
using PurchaseOrderSourceLine = apicontract::PurchaseOrderSourceLineDTO;
using PurchaseOrderSource = apicontract::PurchaseOrderSourceDTO;

// The unsaved purchase-order line that takes a source line over.
PurchaseOrderItem purchaseOrderItemOf(const PurchaseOrderSourceLine& line);

// The revision's header and printed totals, without lines. No such quotation or revision gives
// ErrPurchaseOrderSourceNotFound; no totals row ErrPurchaseOrderSourceIncomplete; a printed total
// outside 0..2^53−1 ErrPurchaseOrderSourceAmountRange.
Result<PurchaseOrderSource> loadPurchaseOrderSource(const Context& ctx, Querier& q, const std::string& schema,
                                                    std::int64_t quotationID, std::int16_t revision);
// The revision's lines in item and sub-item order. Every price is range-checked before any
// quantity is scaled.
Result<std::vector<PurchaseOrderSourceLine>> loadPurchaseOrderSourceLines(const Context& ctx, Querier& q,
                                                                          const std::string& schema,
                                                                          std::int64_t revisionID);
// Both of the above.
Result<PurchaseOrderSource> loadPurchaseOrderSourceDetail(const Context& ctx, Querier& q, const std::string& schema,
                                                          std::int64_t quotationID, std::int16_t revision);

// An item description as a title (its non-bullet pieces joined by one space) and its "- " bullets.
struct SplitDescription {
  std::string Title;
  std::vector<std::string> Bullets;
};
SplitDescription splitPurchaseOrderDescription(std::string_view description);

// A whole source quantity × 10^4, positive and within 2^53−1.
Result<std::int64_t> scaledQuantity(std::int64_t quantity);
// A source unit price within 0..2^53−1.
Result<void> checkSourceUnitPrice(std::int64_t unitPrice);

}  // namespace kivo::store
