// Confirmation numbers of saved purchase orders: "23", the two-digit client code, the two-digit
// company year of the assignment and the sequence, drawn from a counter per client and year that
// quotation numbering never touches. An order keeps its first number forever; asking again draws
// nothing.
#pragma once

#include <cstdint>

#include "backend/apicontract/numbers.h"
#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/purchase_orders.h"

namespace kivo::store {

inline const Error ErrConfirmationSequenceExhausted{"purchase order confirmation sequence is exhausted"};

inline constexpr std::int64_t kConfirmationSequenceMax = apicontract::kSequenceMax;

// Gives a saved order its number, or leaves the one it has, and answers the order as stored.
Result<PurchaseOrder> AssignPurchaseOrderConfirmationNumber(const Store& store, const Context& ctx,
                                                            std::int64_t purchaseOrderID, std::int64_t userID);
// The same with the assignment instant given, which fixes the year.
Result<PurchaseOrder> assignPurchaseOrderConfirmation(const Store& store, const Context& ctx,
                                                      std::int64_t purchaseOrderID, std::int64_t userID, Time at);

// Inside the caller's transaction: locks the order's row and, unless it already has a number,
// draws and stores one. The final save calls this after it has stored the saved state.
Result<void> allocatePurchaseOrderConfirmationTx(const Context& ctx, Tx& tx, const std::string& schema,
                                                 const std::string& orgID, std::int64_t purchaseOrderID,
                                                 std::int64_t userID, Time at);

// The next sequence of a client and year (1..99999); a rollback gives it back.
Result<std::int64_t> nextPOConfirmationSequenceTx(const Context& ctx, Tx& tx, const std::string& schema,
                                                  std::int64_t clientCode, std::int64_t year);

// Client code 1..99, then year 0..99.
Result<void> checkPOConfirmationScope(std::int64_t clientCode, std::int64_t year);

// The two-digit year of the company date (WIB) at t.
int poAssignmentYY(Time t);

}  // namespace kivo::store
