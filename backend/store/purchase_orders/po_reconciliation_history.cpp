/*
 * Reads reconciliation history in two ways, both limited to the organization that RequireOrg takes
 * from the context. The list opens a transaction, reads the order's version, then its generations,
 * then the items of each generation, and commits before it returns. The item history needs no
 * transaction of its own: a single statement on the pool finds the item, measures its event array
 * and cuts the wanted window out of it in SQL. Failures are wrapped with the step that failed,
 * while an absent order or item comes back as its own plain error.
 */
#include "backend/store/purchase_orders/po_reconciliation_history.h"

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_document_store.h"  // requirePurchaseOrderInOrg
#include "backend/store/purchase_orders/purchase_orders.h"

namespace kivo::store {

namespace {

std::string forOrder(std::int64_t id) { return " for purchase order " + std::to_string(id); }

// Column numbers follow the select list of ListPOReconciliationSessions, so a column added or
// moved there has to be moved here too. Column 11, the line identities, is left to the caller,
// which decodes it into the same Session. The order id is not selected and is passed in instead.
Result<POReconciliationSessionRecord> scanGeneration(const Rows& rows, int r, std::int64_t purchaseOrderID) {
  POReconciliationSessionRecord record;
  POReconciliationSession& s = record.Session;
  s.PurchaseOrderID = purchaseOrderID;
  s.ID = TRY(rows.int64(r, 0));
  s.SourceQuotationID = TRY(rows.int64(r, 1));
  s.SourceRevision = static_cast<std::int16_t>(TRY(rows.int64(r, 2)));
  record.SourceAvailable = TRY(rows.boolean(r, 3));
  record.Generation = TRY(rows.int64(r, 4));
  s.Active = TRY(rows.boolean(r, 5));
  s.ReadOnly = TRY(rows.boolean(r, 6));
  s.POVersion = TRY(rows.int64(r, 7));
  s.CreatedBy = TRY(rows.int64(r, 8));
  s.CreatedAt = TRY(rows.time(r, 9));
  s.UpdatedAt = TRY(rows.time(r, 10));
  // The repair correction is the one column tested for null; a null leaves the field as the record
  // was constructed.
  if (!rows.is_null(r, 12)) record.RepairCorrectionID = TRY(rows.int64(r, 12));
  return record;
}

}  // namespace

Result<POReconciliationSessions> ListPOReconciliationSessions(const Store& store, const Context& ctx,
                                                              std::int64_t purchaseOrderID) {
  if (purchaseOrderID < 1) return fail(ErrPurchaseOrderNotFound);
  Organization org = TRY(RequireOrg(store, ctx));
  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();

  auto begun = TRY_WRAP("begin reconciliation history read", pool->begin());
  Tx tx = std::move(begun);
  // The version, the generations and their items from one snapshot while writers commit meanwhile.
  if (auto r = tx.query("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"); !r)
    return fail(wrap("begin reconciliation history read", r.error()));

  auto version = tx.query("SELECT version FROM " + schema + ".purchase_orders WHERE id = $1 AND org_id = $2",
                          {purchaseOrderID, org.ID});
  // An order of another organization gives no row either, so it gets the same answer as an order
  // that does not exist.
  if (version && version->empty()) return fail(ErrPurchaseOrderNotFound);
  // Folds a failed query and an unreadable version into one result, so both are reported with the
  // same message below.
  Result<std::int64_t> current = version ? version->int64(0, 0) : Result<std::int64_t>(std::unexpected(version.error()));
  if (!current)
    return fail(wrap("read purchase order " + std::to_string(purchaseOrderID) + " for reconciliation history",
                     current.error()));

  POReconciliationSessions out;
  out.PurchaseOrderID = purchaseOrderID;
  out.POVersion = *current;

  auto rows =
      TRY_WRAP("read reconciliation generations" + forOrder(purchaseOrderID),
               tx.query("SELECT id, source_quotation_id, source_revision, source_revision_id IS NOT NULL, generation, "
                        "active, readonly, po_version, created_by, created_at, updated_at, line_identities::text, "
                        "repair_correction_id FROM " +
                            schema +
                            ".purchase_order_reconciliation_sessions WHERE purchase_order_id = $1 AND org_id = $2 "
                            "ORDER BY generation DESC, id DESC",
                        {purchaseOrderID, org.ID}));
  for (int r = 0; r < rows.size(); ++r) {
    auto record = TRY_WRAP("scan reconciliation generation" + forOrder(purchaseOrderID),
                           scanGeneration(rows, r, purchaseOrderID));
    if (auto d = decodeReconciliationLineIdentities(rows.text(r, 11), record.Session); !d)
      return fail(wrap("decode reconciliation line identities" + forOrder(purchaseOrderID), d.error()));
    out.Sessions.push_back(std::move(record));
  }

  // Runs on the same transaction as the queries above, so the items belong to the same snapshot as
  // their generations. The page constant is the one the item history uses for its window.
  for (POReconciliationSessionRecord& record : out.Sessions)
    record.Session.Items =
        TRY(loadReconciliationItems(ctx, tx, schema, org.ID, record.Session.ID, kReconciliationHistoryPage));

  // Nothing was written, yet a failed commit still fails the read and the collected sessions are
  // dropped.
  if (auto c = tx.commit(); !c) return fail(wrap("close reconciliation history read", c.error()));
  return out;
}

Result<POReconciliationHistoryPage> GetPOReconciliationItemHistory(const Store& store, const Context& ctx,
                                                                   std::int64_t purchaseOrderID,
                                                                   std::int64_t sessionID, const std::string& key,
                                                                   std::int64_t before) {
  Organization org = TRY(RequireOrg(store, ctx));
  // Comes after RequireOrg, so a failure to resolve the organization is reported ahead of a bad
  // order id; the list above checks in the opposite order.
  if (purchaseOrderID <= 0) return fail(ErrPurchaseOrderNotFound);
  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();
  // Without this check an unknown order would reach the query, match no row and be reported as
  // ErrNoReconciliation.
  TRY(requirePurchaseOrderInOrg(ctx, *pool, schema, org.ID, purchaseOrderID));
  // One statement reads the count and the window from the same row version.
  auto rows = TRY_WRAP(
      "read reconciliation item history" + forOrder(purchaseOrderID),
      pool->query("SELECT total, upto, " + reconciliationHistoryWindowSQL("history", "upto", "$5::bigint") +
                      "::text FROM (SELECT history, jsonb_array_length(history) AS total, CASE WHEN $4::bigint > 0 "
                      "AND $4::bigint < jsonb_array_length(history) THEN $4::bigint ELSE jsonb_array_length(history) "
                      "END AS upto FROM " +
                      schema +
                      ".purchase_order_reconciliation_items WHERE session_id = $1 AND purchase_order_id = $2 "
                      "AND org_id = $3 AND key = $6) AS item",
                  {sessionID, purchaseOrderID, org.ID, before, kReconciliationHistoryPage, key}));
  if (rows.empty()) return fail(ErrNoReconciliation);
  POReconciliationHistoryPage page;
  page.PurchaseOrderID = purchaseOrderID;
  page.SessionID = sessionID;
  page.Key = key;
  // The lambda gathers the column reads and the JSON decoding into one result, so each of these
  // failures gets the same wrapping below.
  auto scanned = [&]() -> Result<void> {
    page.HistoryCount = TRY(rows.int64(0, 0));
    // The exclusive end of the window. With 45 events, a before of 30 gives 30, while 0, -1, 45 or
    // 60 gives 45.
    const std::int64_t upto = TRY(rows.int64(0, 1));
    TRY(from_json_into(rows.text(0, 2), page.Events));
    // Counted back from the events actually received, so a short page is right as well: an end of
    // 30 with 20 events starts at 10, an end of 5 with 5 events at 0. From can serve as the next
    // before until it reaches 0, which would ask for the newest page again.
    page.From = upto - static_cast<std::int64_t>(page.Events.size());
    return {};
  }();
  if (!scanned) return fail(wrap("read reconciliation item history" + forOrder(purchaseOrderID), scanned.error()));
  return page;
}

}  // namespace kivo::store
