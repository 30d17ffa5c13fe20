// The lines of a purchase-order write: checked against the quotation revision the order follows,
// priced, and written so that every stored row keeps its identity across saves. A row is kept when
// a submitted line names its id, carries an editor alias the row owns, or (with neither) has its
// values. Aliases belong for the life of the order to the row that first carried them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/purchase_orders.h"

namespace kivo::store {

inline const Error ErrPurchaseOrderUnknownQuotationItem{"purchase order line references an unknown quotation item"};

// Every line that names a quotation item (and sub-item) must name one of the revision's; lines
// without an item number pass. A revision that does not exist offers nothing.
Result<void> validatePurchaseOrderReferences(const Context& ctx, Querier& q, const std::string& schema,
                                             std::int64_t quotationID, std::int16_t revision,
                                             const std::vector<PurchaseOrderItem>& lines);

struct PricedPurchaseOrderLines {
  std::vector<PurchaseOrderItem> Lines;  // the submitted lines with gross, discount and net filled in
  PurchaseOrderCalculation Calculation;
};
// The whole-order discount percent and adjustment are retired: accepted, never part of the figures.
Result<PricedPurchaseOrderLines> calculatePurchaseOrderLines(const std::vector<PurchaseOrderItem>& lines,
                                                             std::int16_t discountPercent,
                                                             std::int64_t adjustmentMinor,
                                                             std::string_view adjustmentReason, std::int16_t ppnBps);

struct ReplacedPurchaseOrderItems {
  std::vector<PurchaseOrderItem> Saved;  // in submitted order, with row ids, line numbers and aliases
  std::vector<std::int64_t> Removed;     // ids of the deleted rows, in their former order
};
// Makes the order's stored lines equal to lines (amounts written as given). The caller holds the
// order's row lock or created the order in this transaction, and abandons the transaction on any
// error; the line-number uniqueness is checked when it commits.
Result<ReplacedPurchaseOrderItems> replacePurchaseOrderItems(const Context& ctx, Tx& tx, const std::string& schema,
                                                             const std::string& orgID, std::int64_t purchaseOrderID,
                                                             const std::vector<PurchaseOrderItem>& lines);

// Alias claims of one order: the owning row id, or absent for a reservation that binds no row.
using LineAliasClaims = std::map<std::string, std::optional<std::int64_t>>;

Result<LineAliasClaims> loadLineAliasClaimsTx(const Context& ctx, Querier& q, const std::string& schema,
                                              std::int64_t purchaseOrderID);
// Claims clientKey for ownerRowID unless it is claimed already, then reads the stored claim back:
// only a claim held by ownerRowID succeeds, whoever inserted it.
Result<void> acquireLineAliasClaimTx(const Context& ctx, Querier& q, const std::string& schema,
                                     const std::string& orgID, std::int64_t purchaseOrderID,
                                     const std::string& clientKey, std::int64_t ownerRowID,
                                     const std::set<std::int64_t>& currentRowIDs);
// The refusal for an alias owned by ownerRowID: another current line, or a line already deleted.
Error refusedLineAliasClaim(std::string_view clientKey, std::int64_t ownerRowID,
                            const std::set<std::int64_t>& currentRowIDs);

// Description, unit, quantity, unit price, discount and quotation reference are equal.
bool purchaseOrderLineValuesEqual(const PurchaseOrderItem& stored, const PurchaseOrderItem& submitted);

}  // namespace kivo::store
