// Purchase orders as the store hands them back: one header row in purchase_orders and one row per
// priced line in purchase_order_items. Every operation that answers with a purchase order reads it
// through getPurchaseOrder, so a write answers with exactly what a fresh read returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/purchase_orders.h"
#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "base/record.h"

namespace kivo::store {

using apicontract::ErrPurchaseOrderNotFound;

// The order and its lines are the records the service sends and the page shows; the store fills
// the members only it holds as well (organization, authors, the confirmation counter).
using PurchaseOrderItem = apicontract::PurchaseOrderItemDTO;
using PurchaseOrder = apicontract::PurchaseOrderDTO;

// From this sequence on a confirmation number warns that its client-year cycle is running out.
inline constexpr std::int64_t kConfirmationWarnFrom = 8000;

// The purchase order with its lines, by id within the organization; ErrPurchaseOrderNotFound when
// there is none. q is the pool or the caller's transaction (a writer reads its own changes back).
Result<PurchaseOrder> getPurchaseOrder(const Context& ctx, Querier& q, const std::string& schema,
                                       const std::string& orgID, std::int64_t id);

// The context's organization, then the purchase order, header and lines read in one snapshot.
Result<PurchaseOrder> GetPurchaseOrder(const Store& store, const Context& ctx, std::int64_t id);

// The calendar date of t as midnight UTC (a Time carries no zone of its own, so its date is the
// UTC one); absent gives the zero Time, which callers test to apply a default.
Time normalizeDate(const std::optional<Time>& t);
// A date column's parameter: the normalised date as "YYYY-MM-DD", or NULL when absent.
Param purchaseOrderDateParam(const std::optional<Time>& t);
Param purchaseOrderDateParam(const std::optional<Date>& d);

// The lines as a JSON array of strings; "[]" for none.
std::string encodeDescriptionLines(const std::vector<std::string>& lines);
// A JSON array of strings. An empty column (or JSON null) holds no lines; anything else that is
// not an array of strings is a damaged row and fails rather than read as a line without them.
Result<std::vector<std::string>> decodeDescriptionLines(std::string_view json);

// The older single tax category as tax type and service category.
struct LegacyBasis {
  std::string TaxType;
  std::string ServiceCategory;
  bool Known = false;
};
LegacyBasis legacyBasisFor(std::string_view taxCategory);

// A second purchase order for one live quotation (SQLSTATE 23505 on purchase_orders_active_quotation_idx).
bool isActivePurchaseOrderConflict(const Error& err);
// The quotation a purchase order names is gone (SQLSTATE 23503 on purchase_orders_quotation_id_fkey).
bool isMissingQuotationConflict(const Error& err);

}  // namespace kivo::store
