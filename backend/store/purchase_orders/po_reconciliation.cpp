/*
 * Keeps the record of how a purchase order compares with the quotation it came from: a session per
 * generation, and within it keyed items whose history grows by one event for each change. The
 * functions ending in Tx work inside the caller's transaction to open, close or renumber sessions.
 * Reading takes the order's active session with its items and a window of their history. Saving
 * locks the order, holds the submitted items against the stored ones through a row of checks, and
 * writes the items that differ. A session's version has to move in step with its order's version,
 * because a save names the version it started from.
 */
#include "backend/store/purchase_orders/po_reconciliation.h"

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/po_document_store.h"  // requirePurchaseOrderInOrg
#include "backend/store/purchase_orders/po_reconciliation_items.h"
#include "backend/store/purchase_orders/po_sources.h"
#include "backend/store/purchase_orders/po_write.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "base/text.h"

namespace kivo::store {

namespace {

// Starts with a space so it can be put straight after the action in an error text: id 7 gives "
// for purchase order 7".
std::string forOrder(std::int64_t id) { return " for purchase order " + std::to_string(id); }

// An absent text is bound as SQL NULL, which keeps it apart from an empty one; optionalColumn
// makes the same distinction on the way back.
Param optionalText(const std::optional<std::string>& s) { return s ? Param(*s) : Param(nullptr); }
std::optional<std::string> optionalColumn(const Rows& rows, int row, int col) {
  if (rows.is_null(row, col)) return std::nullopt;
  return std::string(rows.text(row, col));
}

// Blank text counts as null along with the bare word null, padded or not. The JSON string "null",
// with its quotes, is a value and does not count.
bool jsonNull(std::string_view s) {
  std::string_view t = text::trim_unicode_space(s);
  return t.empty() || t == "null";
}

// Absent values take the JSON null, so every value of the answer is a JSON value.
void fillEmptyValues(POReconciliationItem& item) {
  if (item.POValue.text.empty()) item.POValue.text = "null";
  if (item.SourceValue.text.empty()) item.SourceValue.text = "null";
  for (POReconciliationHistoryEvent& e : item.History) {
    if (e.POValue.text.empty()) e.POValue.text = "null";
    if (e.SourceValue.text.empty()) e.SourceValue.text = "null";
  }
}

// Compares by meaning: the order of an object's keys does not matter, the order of an array's
// elements does, and numbers are equal by value, so 10 equals 10.0.
bool jsonDeepEqual(const nlohmann::json& a, const nlohmann::json& b) {
  // Has to come before the type check, because the JSON library keeps integers and floating-point
  // numbers as different types and would otherwise call 10 and 10.0 unequal.
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // With equal sizes, finding each key of one object in the other is enough; no second pass is
    // needed to spot extra keys.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !jsonDeepEqual(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!jsonDeepEqual(a[i], b[i])) return false;
    return true;
  }
  // Strings, booleans and nulls are left for the library's own comparison.
  return a == b;
}

}  // namespace

Result<void> decodeReconciliationLineIdentities(std::string_view stored, POReconciliationSession& session) {
  // Cleared first, so that a stored null gives an empty list and not whatever the session held
  // before.
  session.LineIdentities.clear();
  if (jsonNull(stored)) return {};
  TRY(from_json_into(stored, session.LineIdentities));
  return {};
}

// Opens a session that is active, writable and without line identities, and returns its id. It
// does not close an earlier one. Since loadReconciliationSession takes the first active row it
// gets, a caller that replaces a session has to run deactivateReconciliationSessionsTx as well.
Result<std::int64_t> createReconciliationSessionTx(const Context&, Querier& q, const std::string& schema,
                                                   const std::string& orgID, std::int64_t purchaseOrderID,
                                                   std::int64_t sourceQuotationID, std::int16_t sourceRevision,
                                                   std::int64_t sourceRevisionID, std::int64_t generation,
                                                   std::int64_t actorID, std::int64_t poVersion) {
  // A source revision id of zero or less is stored as NULL; sourceRevisionReferences then finds no
  // lines for the session.
  auto rows = query_row(q,
                        "INSERT INTO " + schema +
                            ".purchase_order_reconciliation_sessions (org_id, purchase_order_id, source_quotation_id, "
                            "source_revision, source_revision_id, generation, active, readonly, po_version, "
                            "line_identities, created_by) "
                            "VALUES ($1, $2, $3, $4, $5, $6, TRUE, FALSE, $7, '[]'::jsonb, $8) RETURNING id",
                        {orgID, purchaseOrderID, sourceQuotationID, sourceRevision,
                         sourceRevisionID > 0 ? Param(sourceRevisionID) : Param(nullptr), generation, poVersion, actorID});
  // Folds a failed statement and an unreadable id into one result, so both get the same context in
  // the error.
  Result<std::int64_t> id = rows ? rows->int64(0, 0) : Result<std::int64_t>(std::unexpected(rows.error()));
  if (!id) return fail(wrap("create reconciliation session" + forOrder(purchaseOrderID), id.error()));
  return *id;
}

// Closes the order's active sessions and keeps their rows, which nextReconciliationGeneration
// still counts. Having no active session is not an error: the update then touches nothing.
Result<void> deactivateReconciliationSessionsTx(const Context&, Querier& q, const std::string& schema,
                                                const std::string& orgID, std::int64_t purchaseOrderID) {
  TRY_WRAP("deactivate reconciliation session" + forOrder(purchaseOrderID),
           q.query("UPDATE " + schema +
                       ".purchase_order_reconciliation_sessions SET active = FALSE, updated_at = NOW() "
                       "WHERE purchase_order_id = $1 AND org_id = $2 AND active",
                   {purchaseOrderID, orgID}));
  return {};
}

// Counts closed sessions too, so a generation number is not handed out again: after generations 1
// and 2 the next is 3, and with no session at all COALESCE turns the missing maximum into 0 and
// the answer into 1. The number is read, not reserved, so it has to be used while the caller keeps
// others from opening a session for the same order.
Result<std::int64_t> nextReconciliationGeneration(const Context&, Querier& q, const std::string& schema,
                                                  const std::string& orgID, std::int64_t purchaseOrderID) {
  auto rows = query_row(q,
                        "SELECT COALESCE(MAX(generation), 0) + 1 FROM " + schema +
                            ".purchase_order_reconciliation_sessions WHERE purchase_order_id = $1 AND org_id = $2",
                        {purchaseOrderID, orgID});
  Result<std::int64_t> next = rows ? rows->int64(0, 0) : Result<std::int64_t>(std::unexpected(rows.error()));
  if (!next) return fail(wrap("read next reconciliation generation" + forOrder(purchaseOrderID), next.error()));
  return *next;
}

// Copies the order's present version to its active session, so it belongs after the statement that
// changes the order, in the same transaction. Run earlier, it would copy the old version. A
// read-only session keeps the version it had.
Result<void> syncReconciliationVersionTx(const Context&, Querier& q, const std::string& schema,
                                         const std::string& orgID, std::int64_t purchaseOrderID) {
  TRY_WRAP("sync reconciliation version" + forOrder(purchaseOrderID),
           q.query("UPDATE " + schema +
                       ".purchase_order_reconciliation_sessions rs SET po_version = po.version, updated_at = NOW() "
                       "FROM " +
                       schema +
                       ".purchase_orders po WHERE po.id = rs.purchase_order_id AND po.org_id = rs.org_id "
                       "AND rs.purchase_order_id = $1 AND rs.org_id = $2 AND rs.active AND NOT rs.readonly",
                   {purchaseOrderID, orgID}));
  return {};
}

// Builds an SQL expression for the count events that end just before position upto, counted from
// zero. With upto 12 and count 5 the subscripts run from 7 to 11; with upto 3 and count 5 they run
// from -2 to 2 and yield the three events there are. The arguments are pasted in as SQL text, so
// they must be column names, expressions or placeholders, not data.
std::string reconciliationHistoryWindowSQL(std::string_view history, std::string_view upto, std::string_view count) {
  // A path reads the history once; a subscript past either end is left out, as lax paths do.
  const std::string end(upto);
  return "jsonb_path_query_array(" + std::string(history) + ", '$[$from to $to]', jsonb_build_object('from', " + end +
         " - " + std::string(count) + ", 'to', " + end + " - 1))";
}

// Over the whole stored history, in the statement that cuts its window: an acknowledgement older
// than the window still counts.
constexpr std::string_view kEverAcknowledgedSQL =
    R"((history @> '[{"Resolution":"acknowledged_extra"}]' OR history @> '[{"Resolution":"acknowledged_missing"}]'))";

// Returns the session's items in key order. A positive historyTail brings that many of the newest
// events; zero leaves the history empty, which spares a save from reading it. The event count and
// the acknowledged flag cover the whole history either way.
Result<std::vector<POReconciliationItem>> loadReconciliationItems(const Context&, Querier& q,
                                                                  const std::string& schema,
                                                                  const std::string& orgID, std::int64_t sessionID,
                                                                  std::int64_t historyTail) {
  auto rows = TRY_WRAP(
      "load reconciliation items",
      q.query("SELECT key, field, kind, line_key, source_line_ref, label, po_value::text, source_value::text, "
              "status, resolution, actor_id, updated_at, CASE WHEN $3::bigint > 0 THEN " +
                  reconciliationHistoryWindowSQL("history", "jsonb_array_length(history)", "$3::bigint") +
                  "::text END, jsonb_array_length(history), " + std::string(kEverAcknowledgedSQL) + " FROM " + schema +
                  ".purchase_order_reconciliation_items WHERE session_id = $1 AND org_id = $2 ORDER BY key",
              {sessionID, orgID, historyTail}));
  std::vector<POReconciliationItem> items;
  items.reserve(rows.size());
  // Columns are read by position, so a change to the select list has to be followed here: 12 is
  // the history window, 13 the full event count and 14 the acknowledged flag.
  for (int r = 0; r < rows.size(); ++r) {
    POReconciliationItem item;
    item.Key = rows.text(r, 0);
    item.Field = rows.text(r, 1);
    item.Kind = rows.text(r, 2);
    item.LineKey = optionalColumn(rows, r, 3);
    item.SourceLineRef = optionalColumn(rows, r, 4);
    item.Label = rows.text(r, 5);
    // SQL NULL becomes the JSON null, so that later comparisons find a parsable value; empty text
    // would not parse.
    item.POValue.text = rows.is_null(r, 6) ? "null" : std::string(rows.text(r, 6));
    item.SourceValue.text = rows.is_null(r, 7) ? "null" : std::string(rows.text(r, 7));
    item.Status = rows.text(r, 8);
    item.Resolution = optionalColumn(rows, r, 9);
    auto actor = TRY_WRAP("scan reconciliation item", rows.int64(r, 10));
    item.ActorID = actor;
    auto updated = TRY_WRAP("scan reconciliation item", rows.time(r, 11));
    item.UpdatedAt = updated;
    // The window is NULL when no history was asked for, and the item's history then stays empty.
    std::string_view history = rows.is_null(r, 12) ? std::string_view{} : rows.text(r, 12);
    if (!jsonNull(history))
      if (auto d = from_json_into(history, item.History); !d)
        return fail(wrap("decode reconciliation history for " + text::quote(item.Key), d.error()));
    auto count = TRY_WRAP("scan reconciliation item", rows.int64(r, 13));
    item.HistoryCount = count;
    auto acknowledged = TRY_WRAP("scan reconciliation item", rows.boolean(r, 14));
    item.EverAcknowledged = acknowledged;
    // Has to follow the decoding, because it also fills in blank values inside the history events.
    fillEmptyValues(item);
    items.push_back(std::move(item));
  }
  return items;
}

// Loads the active session with its items, or fails with ErrNoReconciliation when the order has
// none. The version returned is the order's own, taken through the join, and not the copy in the
// session row, so a caller that sends it back in a save names the order's current version.
Result<LoadedReconciliationSession> loadReconciliationSession(const Context& ctx, Querier& q,
                                                              const std::string& schema, const std::string& orgID,
                                                              std::int64_t purchaseOrderID, std::int64_t historyTail) {
  auto rows =
      TRY_WRAP("load reconciliation session" + forOrder(purchaseOrderID),
               q.query("SELECT rs.id, rs.purchase_order_id, rs.source_quotation_id, rs.source_revision, po.version, "
                       "rs.active, rs.readonly, rs.created_by, rs.created_at, rs.updated_at, rs.line_identities::text "
                       "FROM " +
                           schema + ".purchase_order_reconciliation_sessions rs JOIN " + schema +
                           ".purchase_orders po ON po.id = rs.purchase_order_id AND po.org_id = rs.org_id "
                           "WHERE rs.purchase_order_id = $1 AND rs.org_id = $2 AND rs.active",
                       {purchaseOrderID, orgID}));
  if (rows.empty()) return fail(ErrNoReconciliation);

  LoadedReconciliationSession loaded;
  POReconciliationSession& s = loaded.Session;
  auto scanError = [&](const Error& e) { return fail(wrap("load reconciliation session" + forOrder(purchaseOrderID), e)); };
  // Targets for the first five columns, in the order of the select list. The fourth is null
  // because the revision is a 16-bit field and cannot be written through a 64-bit pointer; the
  // loop converts it separately.
  std::int64_t* ints[] = {&s.ID, &s.PurchaseOrderID, &s.SourceQuotationID, nullptr, &s.POVersion};
  for (int c = 0; c < 5; ++c) {
    auto v = rows.int64(0, c);
    if (!v) return scanError(v.error());
    if (c == 3) s.SourceRevision = static_cast<std::int16_t>(*v);
    else *ints[c] = *v;
  }
  auto active = rows.boolean(0, 5);
  auto readonly = rows.boolean(0, 6);
  auto createdBy = rows.int64(0, 7);
  auto createdAt = rows.time(0, 8);
  auto updatedAt = rows.time(0, 9);
  if (!active) return scanError(active.error());
  if (!readonly) return scanError(readonly.error());
  if (!createdBy) return scanError(createdBy.error());
  if (!createdAt) return scanError(createdAt.error());
  if (!updatedAt) return scanError(updatedAt.error());
  s.Active = *active;
  s.ReadOnly = *readonly;
  s.CreatedBy = *createdBy;
  s.CreatedAt = *createdAt;
  s.UpdatedAt = *updatedAt;
  if (auto d = decodeReconciliationLineIdentities(rows.text(0, 10), s); !d)
    return fail(wrap("decode reconciliation line identities", d.error()));
  // The id is repeated outside the session so that a save can compare the submitted session's id
  // with the stored one.
  loaded.SessionID = s.ID;
  s.Items = TRY(loadReconciliationItems(ctx, q, schema, orgID, s.ID, historyTail));
  return loaded;
}

// Answers with the active session and one page of each item's history. It reads through the pool
// and not through a transaction, so it sees committed data only.
Result<POReconciliationSession> GetPOReconciliation(const Store& store, const Context& ctx,
                                                    std::int64_t purchaseOrderID) {
  Organization org = TRY(RequireOrg(store, ctx));
  if (purchaseOrderID <= 0) return fail(ErrPurchaseOrderNotFound);
  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();
  // Comes before the session is loaded, so that an order outside the organization is reported by
  // this check and not as an order without reconciliation.
  TRY(requirePurchaseOrderInOrg(ctx, *pool, schema, org.ID, purchaseOrderID));
  LoadedReconciliationSession loaded =
      TRY(loadReconciliationSession(ctx, *pool, schema, org.ID, purchaseOrderID, kReconciliationHistoryPage));
  // The move is spelled out because a member of a local variable is not moved automatically on
  // return.
  return std::move(loaded.Session);
}

// ---- saving ----

bool reconciliationJSONEqual(std::string_view a, std::string_view b) {
  // Parsing with exceptions switched off marks bad text as discarded instead of throwing.
  auto left = nlohmann::json::parse(a, nullptr, false);
  auto right = nlohmann::json::parse(b, nullptr, false);
  // Text that is not JSON equals nothing, not even itself. Empty text falls under this too, so
  // callers that accept blank values turn them into null first.
  if (left.is_discarded() || right.is_discarded()) return false;
  return jsonDeepEqual(left, right);
}

// Decides whether a save may skip an item. The two values are passed separately because the caller
// has normalized them; those inside the submitted item are not looked at. Actor, time and history
// are left out of the comparison, since they describe an earlier write and not the item's content.
bool reconciliationItemUnchanged(std::string_view poValue, std::string_view sourceValue,
                                 const POReconciliationItem& stored, const POReconciliationItem& submitted) {
  return stored.Kind == submitted.Kind && stored.Field == submitted.Field && stored.Label == submitted.Label &&
         stored.LineKey == submitted.LineKey && stored.SourceLineRef == submitted.SourceLineRef &&
         stored.Resolution == submitted.Resolution && stored.Status == submitted.Status &&
         reconciliationJSONEqual(stored.POValue.text, poValue) &&
         reconciliationJSONEqual(stored.SourceValue.text, sourceValue);
}

// Lets a tax basis item come back just as it was stored and refuses one that is new or altered.
// Stored items that the caller leaves out are not missed, because the walk goes over the submitted
// ones.
Result<void> checkReconciliationTaxItemsUnchanged(const std::vector<POReconciliationItem>& stored,
                                                  const std::vector<POReconciliationItem>& submitted) {
  std::map<std::string, const POReconciliationItem*> taxItems;
  for (const POReconciliationItem& item : stored)
    if (item.Field == "link:taxBasis") taxItems[item.Key] = &item;
  // Blank values become null here because reconciliationJSONEqual rejects empty text, and an
  // untouched item without a value would otherwise look altered.
  auto value = [](const RawJSON& v) -> std::string_view { return jsonNull(v.text) ? "null" : std::string_view(v.text); };
  for (const POReconciliationItem& item : submitted) {
    if (item.Field != "link:taxBasis") continue;
    auto found = taxItems.find(item.Key);
    // Catches a new key and also a stored key whose field was something else, since the map holds
    // stored tax items and no others.
    if (found == taxItems.end())
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid,
                              "the link-time tax basis is recorded at link time, not through this writer"));
    const POReconciliationItem& s = *found->second;
    if (s.Kind != item.Kind || s.Label != item.Label || s.LineKey != item.LineKey ||
        s.SourceLineRef != item.SourceLineRef || s.Status != item.Status || s.Resolution != item.Resolution ||
        !reconciliationJSONEqual(value(s.POValue), value(item.POValue)) ||
        !reconciliationJSONEqual(value(s.SourceValue), value(item.SourceValue)))
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "the link-time tax basis is read-only context"));
  }
  return {};
}

// Holds items that are already stored to their field and kind, so a key cannot be reused for
// something else. New keys pass here and are judged by checkReconciliationNewItems.
Result<void> checkReconciliationItemsKeepTheirKind(const std::vector<POReconciliationItem>& stored,
                                                   const std::vector<POReconciliationItem>& submitted) {
  // The keys are views into the stored items, which therefore have to stay in place as long as the
  // map is used.
  std::map<std::string_view, const POReconciliationItem*> byKey;
  for (const POReconciliationItem& item : stored) byKey[item.Key] = &item;
  for (const POReconciliationItem& item : submitted) {
    auto found = byKey.find(item.Key);
    if (found == byKey.end()) continue;
    const POReconciliationItem& s = *found->second;
    // A line's match item moves between its two kinds as the lines change; nothing else does.
    const bool kindMayChange = s.Field == "line:match";
    // The exception covers the kind alone: a match item whose field differs from the stored one is
    // refused like any other.
    if (s.Field != item.Field || (s.Kind != item.Kind && !kindMayChange))
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "item " + text::quote(item.Key) + " keeps its field " +
                                                                text::quote(s.Field) + " and kind " + text::quote(s.Kind)));
  }
  return {};
}

// Looks at keys that are not stored yet. The source references matter for new source:match items
// only, so the caller may pass an empty set when there are none.
Result<void> checkReconciliationNewItems(const std::vector<POReconciliationItem>& stored,
                                         const std::vector<POReconciliationItem>& submitted,
                                         const std::set<std::string>& sourceRefs) {
  std::set<std::string_view> storedKeys;
  for (const POReconciliationItem& item : stored) storedKeys.insert(item.Key);
  for (const POReconciliationItem& item : submitted) {
    if (storedKeys.contains(item.Key)) continue;
    // Line items are keyed by their line identity and field, and the identities are checked against
    // the session's, so they cannot outnumber the lines; header and source items need the checks here.
    if (item.Field.starts_with("header:") && item.Key != item.Field)
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "item " + text::quote(item.Key) +
                                                                " must be keyed " + text::quote(item.Field) +
                                                                ": a header field has one item"));
    // The reference is trimmed before the lookup, and a missing one is looked up as empty text.
    if (item.Field == "source:match" &&
        !sourceRefs.contains(std::string(text::trim_unicode_space(item.SourceLineRef.value_or("")))))
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid,
                              "item " + text::quote(item.Key) + " names no line of the source revision"));
  }
  return {};
}

// Checks against the identities stored in the session, not those the caller sent along. Items
// without a line key, such as those for header fields, pass. Removed identities are still known
// here; checkReconciliationRemovedItems deals with them.
Result<void> checkReconciliationLineIdentities(const std::vector<POReconciliationLineIdentity>& stored,
                                               const std::vector<POReconciliationItem>& submitted) {
  std::set<std::string> known;
  for (const auto& identity : stored) known.insert(identity.Key);
  for (const POReconciliationItem& item : submitted)
    if (item.LineKey && !known.contains(*item.LineKey))
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid,
                              "item " + text::quote(item.Key) +
                                  " names an unknown line identity; reload the session after saving the draft"));
  return {};
}

// A removed line leaves one acceptable outcome for its items: status resolved together with
// resolution line_removed. An item marked resolved for another reason, or with no resolution, is
// refused.
Result<void> checkReconciliationRemovedItems(const std::vector<POReconciliationLineIdentity>& stored,
                                             const std::vector<POReconciliationItem>& submitted) {
  std::set<std::string> removed;
  for (const auto& identity : stored)
    if (identity.Removed) removed.insert(identity.Key);
  for (const POReconciliationItem& item : submitted) {
    if (!item.LineKey || !removed.contains(*item.LineKey)) continue;
    if (item.Status != "resolved" || item.Resolution != "line_removed")
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid,
                              "item " + text::quote(item.Key) + " names a removed line and must resolve as line_removed"));
  }
  return {};
}

namespace {

// The new event as a JSON array, to be appended to the stored history. A value that is not exactly
// one JSON value cannot be embedded and is refused rather than stored as a string.
Result<std::string> encodeReconciliationEvent(const POReconciliationHistoryEvent& event) {
  for (const RawJSON* v : {&event.POValue, &event.SourceValue})
    TRY_WRAP("encode reconciliation history", parse_json(v->text));
  return to_json(std::vector<POReconciliationHistoryEvent>{event});
}

// Inserts the item with its first event, or updates it and appends the event to its history in
// the database, so the save never reads the history it extends.
Result<void> writeReconciliationItem(Querier& q, const std::string& schema, const std::string& orgID,
                                     std::int64_t sessionID, std::int64_t purchaseOrderID,
                                     const POReconciliationItem& item, const POReconciliationHistoryEvent& event,
                                     const std::string& events, std::int64_t actorID) {
  // The conflict on session and key turns the insert into an update, and the same one-element
  // array serves both cases: it is the first history of a new item and is joined to the end of a
  // stored one. The values are taken from the event and not from the item, so the row and its
  // newest event hold the same normalized JSON.
  TRY_WRAP(
      "save reconciliation item " + text::quote(item.Key),
      q.query("INSERT INTO " + schema +
                  ".purchase_order_reconciliation_items AS it (org_id, session_id, purchase_order_id, key, field, "
                  "kind, line_key, "
                  "source_line_ref, label, po_value, source_value, status, resolution, actor_id, history) "
                  "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10::jsonb, $11::jsonb, $12, $13, $14, $15::jsonb) "
                  "ON CONFLICT (session_id, key) DO UPDATE SET field = EXCLUDED.field, kind = EXCLUDED.kind, "
                  "line_key = EXCLUDED.line_key, source_line_ref = EXCLUDED.source_line_ref, label = EXCLUDED.label, "
                  "po_value = EXCLUDED.po_value, source_value = EXCLUDED.source_value, status = EXCLUDED.status, "
                  "resolution = EXCLUDED.resolution, actor_id = EXCLUDED.actor_id, "
                  "history = it.history || EXCLUDED.history",
              {orgID, sessionID, purchaseOrderID, item.Key, item.Field, item.Kind, optionalText(item.LineKey),
               optionalText(item.SourceLineRef), item.Label, event.POValue.text, event.SourceValue.text, item.Status,
               optionalText(item.Resolution), actorID, events}));
  return {};
}

// The line references of the session's source revision; none once the revision is gone.
Result<std::set<std::string>> sourceRevisionReferences(const Context& ctx, Querier& q, const std::string& schema,
                                                       std::int64_t sessionID) {
  auto rows = TRY_WRAP("read reconciliation source lines",
                       q.query("SELECT source_revision_id FROM " + schema +
                                   ".purchase_order_reconciliation_sessions WHERE id = $1 AND source_revision_id "
                                   "IS NOT NULL",
                               {sessionID}));
  std::set<std::string> refs;
  // No row means the session keeps no revision id. The empty set that results makes
  // checkReconciliationNewItems refuse a new source item.
  if (rows.empty()) return refs;
  const std::int64_t revisionID = TRY_WRAP("read reconciliation source lines", rows.int64(0, 0));
  auto lines = TRY_WRAP("read reconciliation source lines", loadPurchaseOrderSourceLines(ctx, q, schema, revisionID));
  // The label is the form in which an item has to name its source line.
  for (const PurchaseOrderSourceLine& line : lines) refs.insert(line.Label());
  return refs;
}

// Tells a save whether it needs the source lines at all; when no new source:match item is
// submitted, that read is left out.
bool addsSourceItems(const std::vector<POReconciliationItem>& stored,
                     const std::vector<POReconciliationItem>& submitted) {
  std::set<std::string_view> storedKeys;
  for (const POReconciliationItem& item : stored) storedKeys.insert(item.Key);
  for (const POReconciliationItem& item : submitted)
    if (item.Field == "source:match" && !storedKeys.contains(item.Key)) return true;
  return false;
}

}  // namespace

// Saves the submitted items under the order's write lock and returns the session as stored
// afterwards. Items the caller leaves out are neither deleted nor changed. The checks run before
// the first write, and the writes take effect together at the commit.
Result<POReconciliationSession> SavePOReconciliation(const Store& store, const Context& ctx,
                                                     const POReconciliationSession& session, std::int64_t actorID) {
  Organization org = TRY(RequireOrg(store, ctx));
  const std::int64_t poID = session.PurchaseOrderID;
  if (poID <= 0) return fail(ErrPurchaseOrderNotFound);
  if (actorID <= 0) return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "the actor is required"));
  // Input that is wrong in itself is refused here, before a connection is taken or the order is
  // locked.
  TRY(validateReconciliationSessionInput(session));

  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();
  auto begun = TRY_WRAP("begin reconciliation save", pool->begin());
  Tx tx = std::move(begun);

  // Taken before the session is read, so that another save holding to the same lock cannot change
  // the items between the checks and the writes. It is given the version the caller worked from
  // and the draft state the order has to be in.
  purchaseOrderWriteLock lock = TRY(lockPurchaseOrderWrite(ctx, tx, schema, org.ID, poID, session.POVersion, "draft"));
  // Zero asks for no history: the checks do not look at it, and the new events are appended inside
  // the database.
  LoadedReconciliationSession active = TRY(loadReconciliationSession(ctx, tx, schema, org.ID, poID, 0));
  const POReconciliationSession& current = active.Session;
  if (current.ReadOnly) return fail(ErrReconciliationReadOnly);
  // A caller may still hold a session that has since been replaced by a newer generation; its
  // items must not be written into the current one.
  if (session.ID != active.SessionID)
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid,
                            "reconciliation session " + std::to_string(session.ID) + " is not the active session " +
                                std::to_string(active.SessionID) + " for this purchase order"));
  if (session.SourceQuotationID != current.SourceQuotationID || session.SourceRevision != current.SourceRevision)
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "the reconciliation source is fixed for this session"));
  // The checks stop at the first refusal, so their order decides which message is returned. An
  // altered tax basis gets its own text before the general rule on fields and kinds is applied.
  TRY(checkReconciliationTaxItemsUnchanged(current.Items, session.Items));
  TRY(checkReconciliationItemsKeepTheirKind(current.Items, session.Items));
  std::set<std::string> sourceRefs;
  // Stays empty when no new source item is submitted, in which case the check below does not
  // consult it.
  if (addsSourceItems(current.Items, session.Items))
    sourceRefs = TRY(sourceRevisionReferences(ctx, tx, schema, active.SessionID));
  TRY(checkReconciliationNewItems(current.Items, session.Items, sourceRefs));
  TRY(checkReconciliationLineIdentities(current.LineIdentities, session.Items));
  TRY(checkReconciliationRemovedItems(current.LineIdentities, session.Items));

  // Read once, so the events written by one save carry the same time.
  const Time at = now();
  // The session takes the version the order is to have after this save: locked at version 4, it is
  // stored as 5. The order's own update below has to lead to that same number.
  TRY_WRAP("update reconciliation session",
           query_row(tx,
                     "UPDATE " + schema +
                         ".purchase_order_reconciliation_sessions SET po_version = $1, updated_at = NOW() "
                         "WHERE id = $2 AND org_id = $3 RETURNING id",
                     {lock.Version + 1, active.SessionID, org.ID}));

  std::vector<POReconciliationItem> storedItems =
      TRY(loadReconciliationItems(ctx, tx, schema, org.ID, active.SessionID, 0));
  std::map<std::string, const POReconciliationItem*> byKey;
  // Points into storedItems, which must not be changed while the map is in use.
  for (const POReconciliationItem& item : storedItems) byKey[item.Key] = &item;

  for (const POReconciliationItem& item : session.Items) {
    // Validation has already accepted every value the normal form could refuse.
    const std::string poValue = normalizeReconciliationJSON(item.POValue.text).value_or(item.POValue.text);
    // Both values are brought to the normal form before they are compared and stored.
    const std::string sourceValue = normalizeReconciliationJSON(item.SourceValue.text).value_or(item.SourceValue.text);
    auto stored = byKey.find(item.Key);
    // A caller can send the whole session back and still add events just for the items it changed.
    // An item with a new key has nothing to be compared with and is written in any case.
    if (stored != byKey.end() && reconciliationItemUnchanged(poValue, sourceValue, *stored->second, item)) continue;

    // The fields are filled by position: kind, source line, both values, status, resolution, actor
    // and time. Reordering the event type would silently mix up those that share a type.
    POReconciliationHistoryEvent event{item.Kind,        item.SourceLineRef, RawJSON{poValue}, RawJSON{sourceValue},
                                       item.Status,      item.Resolution,    actorID,          at};
    std::string events = TRY(encodeReconciliationEvent(event));
    TRY(writeReconciliationItem(tx, schema, org.ID, active.SessionID, poID, item, event, events, actorID));
  }

  // Runs even when no item differed, so a save without changes still records the actor on the
  // order. The statement does not set the version itself, yet the session row already carries the
  // next one.
  TRY_WRAP("bump purchase order " + std::to_string(poID) + " version",
           tx.query("UPDATE " + schema +
                        ".purchase_orders SET updated_by = $1, updated_at = NOW() WHERE id = $2 AND org_id = $3",
                    {actorID, poID, org.ID}));
  // Has to precede the final read, which goes through the pool and would not see writes that are
  // still uncommitted.
  if (auto c = tx.commit(); !c) return fail(wrap("commit reconciliation save", c.error()));
  // The save is already permanent here, so an error from this read does not mean that it was
  // undone.
  return GetPOReconciliation(store, ctx, poID);
}

}  // namespace kivo::store
