/*
 * Keeps a reconciliation session's line identities and line items in step with the lines of its
 * purchase order. Two seed functions fill a new session with its identities and its settled tax
 * basis. After a draft save, the sync loads the session, works out identity and item changes in
 * memory, and only then writes them: the identities as one JSON array, then one UPDATE per changed
 * item. Writes go through the caller's Querier and nothing here commits, so after an error the
 * caller must roll back. The key, reference and tax helpers take no Querier.
 */
#include "backend/store/purchase_orders/po_reconciliation_lines.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "backend/store/purchase_orders/po_reconciliation.h"
#include "base/text.h"
#include "base/time.h"

namespace kivo::store {

namespace {

// An absent alias and an empty one count the same: row 57 then gets "id:57". Lines need their row
// ids first, since two unaliased lines with ID 0 would share "id:0".
std::string lineKeyOf(const PurchaseOrderItem& line) {
  const std::string alias = line.ClientKey.value_or("");
  return alias.empty() ? "id:" + std::to_string(line.ID) : alias;
}

std::string fieldWords(std::string_view field) {
  // Holds views of string literals, which live as long as the program; a view of a temporary
  // string would dangle here.
  static const std::map<std::string_view, std::string_view> words{
      {"line:description", "description"}, {"line:uom", "unit of measure"}, {"line:quantity", "quantity"},
      {"line:unitPrice", "unit price"},    {"line:discount", "discount"},   {"line:match", "match"},
  };
  auto it = words.find(field);
  // An unknown field comes back unchanged, so it stays visible in the label.
  return std::string(it == words.end() ? field : it->second);
}

// Binds an absent text as a null parameter instead of an empty string.
Param optionalText(const std::optional<std::string>& s) { return s ? Param(*s) : Param(nullptr); }

// One pending change of an item by the draft-save sync.
struct itemChange {
  // The item's own Key, not its LineKey; the write loop finds the row by it.
  std::string key;
  // Status, resolution and label hold complete new values, because the UPDATE sets all three
  // columns even when only one differs.
  std::string status;
  std::string resolution;  // empty: none
  std::string label;
};

// Overwrites the whole array, so callers must pass every identity that is to survive, removed ones
// included. It also moves updated_at.
Result<void> writeLineIdentities(Querier& q, const std::string& schema, std::int64_t sessionID,
                                 const std::vector<POReconciliationLineIdentity>& identities,
                                 std::string_view failure) {
  // Encoding texts, numbers and booleans cannot fail; the message stays for a codec that could.
  const std::string encoded = identities.empty() ? "[]" : to_json(identities);
  TRY_WRAP(failure,
           q.query("UPDATE " + schema +
                       ".purchase_order_reconciliation_sessions SET line_identities = $1::jsonb, updated_at = NOW() "
                       "WHERE id = $2",
                   {encoded, sessionID}));
  return {};
}

}  // namespace

std::optional<std::int64_t> parsePurchaseOrderLineKeyID(std::string_view key) {
  if (!key.starts_with("id:")) return std::nullopt;
  std::string_view digits = key.substr(3);
  if (digits.empty()) return std::nullopt;
  bool negative = false;
  // The sign is stripped by hand because from_chars accepts '-' but not '+'. "id:+7" leaves "7".
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // ec catches text without digits and values beyond 64 bits; the end check catches leftovers, as
  // in "id:5x", where parsing stops at the x.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  // "id:-3" was parsed as 3, so only the flag rejects it. The value test rejects "id:0" and
  // "id:+-3", whose second sign from_chars reads itself.
  if (negative || value <= 0) return std::nullopt;
  return value;
}

std::optional<std::string> purchaseOrderLineReference(const PurchaseOrderItem& item) {
  if (!item.QuotationItemNo) return std::nullopt;
  std::string ref = std::to_string(*item.QuotationItemNo);
  if (item.QuotationSubNo) ref += "." + std::to_string(*item.QuotationSubNo);
  return ref;
}

POReconciliationTaxBasis reconciliationTaxTriple(std::string_view taxZone, std::string_view taxType,
                                                 std::string_view serviceCategory, std::string_view taxCategory) {
  POReconciliationTaxBasis basis{std::string(text::trim_unicode_space(taxZone)),
                                 std::string(text::trim_unicode_space(taxType)),
                                 std::string(text::trim_unicode_space(serviceCategory))};
  // Trimming comes first, so a type made of spaces counts as blank and goes on to the category.
  if (!basis.TaxType.empty()) return basis;
  LegacyBasis legacy = legacyBasisFor(taxCategory);  // trims the category itself
  // Both fields are replaced together, even by a blank: service "x" with SupplyOnly ends as Goods
  // and "". An unknown category keeps the "x".
  if (legacy.Known) {
    basis.TaxType = legacy.TaxType;
    basis.ServiceCategory = legacy.ServiceCategory;
  }
  return basis;
}

Result<void> seedReconciliationLineIdentitiesTx(const Context&, Querier& q, const std::string& schema,
                                                const std::string&, std::int64_t sessionID,
                                                const std::vector<PurchaseOrderItem>& savedLines) {
  std::vector<POReconciliationLineIdentity> identities;
  identities.reserve(savedLines.size());
  // The alias a line carries now becomes its lasting key. An order without lines stores an empty
  // array.
  for (const PurchaseOrderItem& line : savedLines) identities.push_back({lineKeyOf(line), line.ID, false});
  return writeLineIdentities(q, schema, sessionID, identities, "seed reconciliation line identities");
}

Result<void> seedLinkTaxBasisItemTx(const Context&, Querier& q, const std::string& schema, const std::string& orgID,
                                    std::int64_t sessionID, std::int64_t purchaseOrderID,
                                    const POReconciliationTaxBasis& poBasis,
                                    const POReconciliationTaxBasis& sourceBasis, std::string_view resolution,
                                    std::int64_t actorID) {
  const Time at = now();
  const std::string poValue = to_json(poBasis);
  const std::string sourceValue = to_json(sourceBasis);
  POReconciliationHistoryEvent event{"tax_basis", std::nullopt,       RawJSON{poValue}, RawJSON{sourceValue},
                                     "resolved",  std::string(resolution), actorID,     at};
  // The history column holds an array, so even the single event is wrapped in a vector.
  const std::string history = to_json(std::vector<POReconciliationHistoryEvent>{event});
  // line_key is NULL because this item belongs to the order as a whole; the line sync passes over
  // items without a line key.
  TRY_WRAP(
      "seed reconciliation tax basis item",
      q.query("INSERT INTO " + schema +
                  ".purchase_order_reconciliation_items (org_id, session_id, purchase_order_id, key, field, "
                  "kind, line_key, source_line_ref, label, po_value, source_value, status, resolution, "
                  "actor_id, history) VALUES ($1, $2, $3, 'link:taxBasis', 'link:taxBasis', 'tax_basis', NULL, "
                  "NULL, 'Tax basis', $4::jsonb, $5::jsonb, 'resolved', $6, $7, $8::jsonb)",
              {orgID, sessionID, purchaseOrderID, poValue, sourceValue, std::string(resolution), actorID, history}));
  return {};
}

Result<void> syncReconciliationLineStateTx(const Context& ctx, Querier& q, const std::string& schema,
                                           const std::string& orgID, std::int64_t purchaseOrderID,
                                           const std::vector<PurchaseOrderItem>& savedLines,
                                           const std::vector<std::int64_t>& removedRowIDs, std::int64_t actorID) {
  auto loaded = loadReconciliationSession(ctx, q, schema, orgID, purchaseOrderID, 0);
  if (!loaded) {
    if (is(loaded.error(), ErrNoReconciliation)) return {};  // a never-linked draft has nothing to keep in step
    return fail(loaded.error());
  }
  const POReconciliationSession& session = loaded->Session;
  // Checked before this function writes anything, but the caller has already written its lines and
  // must roll them back.
  if (session.ReadOnly) return fail(wrap_detail(ErrReconciliationReadOnly, "the reconciliation session is frozen"));

  const Time at = now();
  std::vector<POReconciliationLineIdentity> identities = session.LineIdentities;
  std::map<std::string, std::size_t> byKey;
  // One row may be bound to several identities, and deleting it has to reach them all.
  std::map<std::int64_t, std::vector<std::size_t>> byRow;
  for (std::size_t i = 0; i < identities.size(); ++i) {
    byKey.emplace(identities[i].Key, i);
    if (identities[i].ID) byRow[*identities[i].ID].push_back(i);
  }
  bool identitiesChanged = false;

  // A row keeps the first key the session saw it under; an alias it gains later is no second identity.
  for (const PurchaseOrderItem& line : savedLines) {
    std::string key = lineKeyOf(line);
    // The row check stops a second identity when row 57, known as "id:57", later gains an alias.
    // The key check keeps an existing key bound to its first row.
    if (byKey.contains(key) || byRow.contains(line.ID)) continue;
    identities.push_back({key, line.ID, false});
    byKey.emplace(std::move(key), identities.size() - 1);
    byRow[line.ID].push_back(identities.size() - 1);
    identitiesChanged = true;
  }

  std::set<std::string> removedKeys;
  for (std::int64_t rowID : removedRowIDs) {
    auto bound = byRow.find(rowID);
    if (bound == byRow.end()) continue;
    for (std::size_t i : bound->second) {
      // Identities are flagged, not erased, since items still refer to their keys. Only a real
      // flip counts as a change.
      if (!identities[i].Removed) {
        identities[i].Removed = true;
        identitiesChanged = true;
      }
      // Collected even when the flag was already set, so items still open under that key get
      // settled too.
      removedKeys.insert(identities[i].Key);
    }
  }

  // Counts saved lines per reference; "4" and "4.2" are counted apart.
  std::map<std::string, int> referenceCarriers;
  std::map<std::int64_t, const PurchaseOrderItem*> savedByRow;
  for (const PurchaseOrderItem& line : savedLines) {
    if (auto ref = purchaseOrderLineReference(line)) ++referenceCarriers[*ref];
    savedByRow.emplace(line.ID, &line);
  }

  std::vector<const POReconciliationItem*> items;
  for (const POReconciliationItem& item : session.Items) items.push_back(&item);
  // Sorting by key makes the updates run in the same order whatever order the load returned.
  std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->Key < b->Key; });

  std::vector<itemChange> changes;
  for (const POReconciliationItem* item : items) {
    if (!item->LineKey) continue;
    const std::string& lineKey = *item->LineKey;
    const std::string resolution = item->Resolution.value_or("");
    // Deletion comes first and overrides an earlier decision such as kept_po. Items already
    // settled as line_removed are skipped, so they gain no second event.
    if (removedKeys.contains(lineKey)) {
      if (item->Status == "resolved" && resolution == "line_removed") continue;
      changes.push_back({item->Key, "resolved", "line_removed", item->Label});
      continue;
    }
    if (item->Kind == "duplicate_match" && item->Status == "unresolved" && item->SourceLineRef) {
      auto carriers = referenceCarriers.find(*item->SourceLineRef);
      // A duplicate needs two carriers. With lines on 1, 1 and 2, reference "1" has two and stays
      // open; with 1, 3 and 2 it has one and is settled.
      if (carriers == referenceCarriers.end() || carriers->second < 2) {
        changes.push_back({item->Key, "resolved", "match_corrected", item->Label});
        continue;
      }
    }
    auto identity = byKey.find(lineKey);
    // The row is found through the identity because an alias key contains no row id.
    if (identity == byKey.end() || !identities[identity->second].ID) continue;
    auto line = savedByRow.find(*identities[identity->second].ID);
    if (line == savedByRow.end()) continue;
    std::string label = "Line " + std::to_string(line->second->LineNumber) + " " + fieldWords(item->Field);
    if (label == item->Label) continue;
    // Status and resolution pass through unchanged, which the write loop below recognises as a
    // mere relabelling.
    changes.push_back({item->Key, item->Status, resolution, std::move(label)});
  }

  if (identitiesChanged)
    TRY(writeLineIdentities(q, schema, loaded->SessionID, identities, "sync reconciliation line identities"));

  std::map<std::string, const POReconciliationItem*> stored;
  for (const POReconciliationItem* item : items) stored.emplace(item->Key, item);
  for (const itemChange& change : changes) {
    // at() cannot miss: each change was built from an item in this same list.
    const POReconciliationItem& item = *stored.at(change.key);
    // The event is appended in the database: the sync never reads the history it extends.
    std::vector<POReconciliationHistoryEvent> events;
    // Only a new status or resolution earns an event; a moved line changes its label and actor_id
    // alone.
    if (change.status != item.Status || change.resolution != item.Resolution.value_or("")) {
      std::optional<std::string> resolution;
      if (!change.resolution.empty()) resolution = change.resolution;
      events.push_back({item.Kind, item.SourceLineRef, item.POValue, item.SourceValue, change.status, resolution,
                        actorID, at});
    }
    TRY_WRAP("resolve reconciliation item " + text::quote(change.key),
             q.query("UPDATE " + schema +
                         ".purchase_order_reconciliation_items SET status = $1, resolution = $2, label = $3, "
                         "actor_id = $4, history = history || $5::jsonb WHERE session_id = $6 AND key = $7",
                     {change.status,
                      optionalText(change.resolution.empty() ? std::nullopt : std::optional(change.resolution)),
                      change.label, actorID, to_json(events), loaded->SessionID, change.key}));
  }
  return {};
}

}  // namespace kivo::store
