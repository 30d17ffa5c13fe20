/*
 * Gives a saved purchase order its confirmation number within one database transaction. The entry
 * points check organization, order id and user, open the transaction and pass it to the allocation
 * step, which locks the order's row, finds the client code, draws from the counter of that client
 * and year, and writes the number with its parts. The order is read back before the commit. The
 * order's row is locked before the counter's, and both locks last until the transaction ends, so a
 * failure on the way leaves neither a number nor a used sequence.
 */
#include "backend/store/purchase_orders/po_numbers.h"

#include <chrono>

#include "backend/apicontract/numbers.h"
#include "backend/store/organizations/company_date.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/organizations/sequences.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/po_write.h"

namespace kivo::store {

// The year follows the company date, not the UTC one: 2026-12-31T17:00:00Z already gives 27.
int poAssignmentYY(Time t) { return companyYY(t); }

Result<void> checkPOConfirmationScope(std::int64_t clientCode, std::int64_t year) {
  return checkSequenceScope(clientCode, year);
}

// next_value holds the number the next draw will return. A missing counter is inserted at 2 and
// returns 2 - 1 = 1; one at 41 moves to 42 and returns 41. At 99999 the draw still succeeds and
// leaves 100000, which the WHERE then refuses without changing the row.
Result<std::int64_t> nextPOConfirmationSequenceTx(const Context&, Tx& tx, const std::string& schema,
                                                  std::int64_t clientCode, std::int64_t year) {
  TRY(checkPOConfirmationScope(clientCode, year));
  // One statement: the upsert holds the counter row's lock until the transaction ends, so
  // concurrent allocations of one client and year draw distinct sequences.
  auto rows = TRY_WRAP("allocate purchase order confirmation sequence",
                       tx.query("INSERT INTO " + schema +
                                    ".sequence_counters (name, next_value) VALUES ($1, 2) ON CONFLICT (name) DO UPDATE "
                                    "SET next_value = " +
                                    schema + ".sequence_counters.next_value + 1 WHERE " + schema +
                                    ".sequence_counters.next_value <= $2 RETURNING next_value - 1",
                                {counterKey(kConfirmationCounter, clientCode, year), kConfirmationSequenceMax}));
  // An insert or a permitted update returns a row, so an empty result means the counter is past
  // its maximum.
  if (rows.empty())
    return fail(wrap_detail(ErrConfirmationSequenceExhausted,
                            "customer " + std::to_string(clientCode) + " year " + std::to_string(year) + " reached " +
                                std::to_string(kConfirmationSequenceMax)));
  auto seq = TRY_WRAP("allocate purchase order confirmation sequence", rows.int64(0, 0));
  return seq;
}

// Never commits. After an error the caller must roll back, or a sequence drawn before a failed
// update would stay used.
Result<void> allocatePurchaseOrderConfirmationTx(const Context& ctx, Tx& tx, const std::string& schema,
                                                 const std::string& orgID, std::int64_t purchaseOrderID,
                                                 std::int64_t userID, Time at) {
  const std::string id = std::to_string(purchaseOrderID);
  // Locked before the number is read: a second assignment of the same order waits here and then
  // finds the number the first one wrote.
  auto locked = TRY_WRAP("lock purchase order " + id + " for confirmation",
                         tx.query("SELECT state, confirmation_number, customer_id FROM " + schema +
                                      ".purchase_orders WHERE id = $1 AND org_id = $2 FOR UPDATE",
                                  {purchaseOrderID, orgID}));
  if (locked.empty()) return fail(ErrPurchaseOrderNotFound);
  // Tested before state and customer, so an order that has its number succeeds whatever those
  // columns hold now.
  if (!locked.is_null(0, 1)) return {};
  if (locked.text(0, 0) != "saved") return fail(ErrPurchaseOrderNotSaved);
  if (locked.is_null(0, 2))
    return fail(wrap_detail(ErrPurchaseOrderNotReady, "a saved purchase order needs its customer for a confirmation number"));
  auto customerID = TRY_WRAP("lock purchase order " + id + " for confirmation", locked.int64(0, 2));

  const std::string readCustomer = "read customer " + std::to_string(customerID) + " for confirmation";
  // The number carries the customer's code, not the id stored on the order.
  auto customer = TRY_WRAP(
      readCustomer, query_row(tx, "SELECT customer_code FROM " + schema + ".customers WHERE id = $1", {customerID}));
  auto code = TRY_WRAP(readCustomer, customer.int64(0, 0));

  const int year = poAssignmentYY(at);
  const std::int64_t seq = TRY(nextPOConfirmationSequenceTx(ctx, tx, schema, code, year));
  // Client 5, year 26 and sequence 1 give 2305260001; from 10000 on the number grows by a digit.
  const std::string number = apicontract::FormatPOConfirmationNumber(code, year, seq);

  const std::string assign = "assign purchase order " + id + " confirmation number";
  // The assignment time is the caller's instant, while updated_at takes the database's clock.
  // updated_by is left alone.
  auto updated = TRY_WRAP(
      assign, tx.query("UPDATE " + schema +
                           ".purchase_orders SET confirmation_number = $3, confirmation_customer_code = $4, "
                           "confirmation_year = $5, confirmation_sequence = $6, confirmation_assigned_at = $7, "
                           "confirmation_assigned_by = $8, updated_at = NOW() "
                           "WHERE id = $1 AND org_id = $2 AND confirmation_number IS NULL",
                       {purchaseOrderID, orgID, number, code, year, seq, at, userID}));
  if (updated.affected() != 1) return fail(wrap(assign, ErrPurchaseOrderNotSaved));
  return {};
}

Result<PurchaseOrder> assignPurchaseOrderConfirmation(const Store& store, const Context& ctx,
                                                      std::int64_t purchaseOrderID, std::int64_t userID, Time at) {
  Organization org = TRY(RequireOrg(store, ctx));
  // Ids that cannot exist get the same answer as a missing order, without opening a transaction.
  if (purchaseOrderID <= 0) return fail(ErrPurchaseOrderNotFound);
  if (userID <= 0) return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "the assigning user is required"));
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  auto tx = TRY_WRAP("begin confirmation assignment", pool->begin());
  TRY(allocatePurchaseOrderConfirmationTx(ctx, tx, s, org.ID, purchaseOrderID, userID, at));
  // Read through the same transaction, because the new number is not yet visible outside it.
  PurchaseOrder po = TRY(getPurchaseOrder(ctx, tx, s, org.ID, purchaseOrderID));
  if (auto r = tx.commit(); !r) return fail(wrap("commit confirmation assignment", r.error()));
  return po;
}

Result<PurchaseOrder> AssignPurchaseOrderConfirmationNumber(const Store& store, const Context& ctx,
                                                            std::int64_t purchaseOrderID, std::int64_t userID) {
  return assignPurchaseOrderConfirmation(store, ctx, purchaseOrderID, userID, now());
}

}  // namespace kivo::store
