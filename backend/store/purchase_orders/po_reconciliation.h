// Reconciliation sessions: the retained review of one purchase order against one exact quotation
// revision, with the order's line identities and one item per recorded difference. A purchase
// order keeps every generation it ever had; at most one is active, and a frozen one is read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/reconciliation.h"
#include "backend/store/db/store.h"
#include "base/record.h"

namespace kivo::store {

// Returned bare so callers can test it by identity (the page recognises its text).
inline const Error ErrNoReconciliation{"no reconciliation recorded"};
inline const Error ErrReconciliationReadOnly{"purchase order reconciliation is read-only"};

// The session records are the wire's: the service sends and accepts them as they are.
using POReconciliationLineIdentity = apicontract::POReconciliationLineIdentity;
using POReconciliationHistoryEvent = apicontract::POReconciliationHistoryEvent;
using POReconciliationItem = apicontract::POReconciliationItem;
using POReconciliationSession = apicontract::POReconciliationSession;
using POReconciliationSessionRecord = apicontract::POReconciliationSessionRecord;
using POReconciliationSessions = apicontract::POReconciliationSessions;

// The storage operations below run on the pool or inside the caller's transaction (which holds the
// purchase order's row lock); orgID scopes every statement, schema is the quoted schema.

// A new active, editable session with no identities yet; a revision row id of 0 or less stores NULL.
Result<std::int64_t> createReconciliationSessionTx(const Context& ctx, Querier& q, const std::string& schema,
                                                   const std::string& orgID, std::int64_t purchaseOrderID,
                                                   std::int64_t sourceQuotationID, std::int16_t sourceRevision,
                                                   std::int64_t sourceRevisionID, std::int64_t generation,
                                                   std::int64_t actorID, std::int64_t poVersion);
// Deactivates the active session, if there is one.
Result<void> deactivateReconciliationSessionsTx(const Context& ctx, Querier& q, const std::string& schema,
                                                const std::string& orgID, std::int64_t purchaseOrderID);
// One above the highest generation the purchase order ever had; 1 for none.
Result<std::int64_t> nextReconciliationGeneration(const Context& ctx, Querier& q, const std::string& schema,
                                                  const std::string& orgID, std::int64_t purchaseOrderID);
// Copies the order's current version into its editable session; no editable session is no error.
Result<void> syncReconciliationVersionTx(const Context& ctx, Querier& q, const std::string& schema,
                                         const std::string& orgID, std::int64_t purchaseOrderID);

// How many of an item's newest events a read carries. An item's history only grows (each save
// that changes it adds an event), so a reply and the service's memory stay bounded by reading the
// history's newest events in the database and leaving the rest to the history pages.
inline constexpr std::int64_t kReconciliationHistoryPage = 20;

struct LoadedReconciliationSession {
  std::int64_t SessionID = 0;
  POReconciliationSession Session;
};
// The active session (frozen or not) with its items; ErrNoReconciliation, unwrapped, when none.
// Each item carries at most historyTail of its newest events (writers that only append pass 0).
Result<LoadedReconciliationSession> loadReconciliationSession(const Context& ctx, Querier& q,
                                                              const std::string& schema, const std::string& orgID,
                                                              std::int64_t purchaseOrderID, std::int64_t historyTail);
// A session's items by key, lists and values in their empty forms, each with its event count and at
// most historyTail of its newest events.
Result<std::vector<POReconciliationItem>> loadReconciliationItems(const Context& ctx, Querier& q,
                                                                  const std::string& schema,
                                                                  const std::string& orgID, std::int64_t sessionID,
                                                                  std::int64_t historyTail);

// Stored line identities into the session: empty bytes and JSON null give an empty list.
Result<void> decodeReconciliationLineIdentities(std::string_view stored, POReconciliationSession& session);

// The active session of a purchase order of the context's organization.
Result<POReconciliationSession> GetPOReconciliation(const Store& store, const Context& ctx,
                                                    std::int64_t purchaseOrderID);

// The SQL of the JSONB array of a stored history's events upto - count to upto - 1 (counted from 0),
// oldest first: the window of a history a read takes, cut in the database.
std::string reconciliationHistoryWindowSQL(std::string_view history, std::string_view upto, std::string_view count);

// Records the review decisions of a draft's active session: every submitted item that changed gets
// one history event; items not sent stay as they are. A save adds only items the order can have:
// header items under their own field, line items of the session's lines, missing-line items of the
// source revision's lines. Guarded by
// the submitted POVersion; the answer carries the purchase order's new version.
Result<POReconciliationSession> SavePOReconciliation(const Store& store, const Context& ctx,
                                                     const POReconciliationSession& session, std::int64_t actorID);

// Semantic JSON equality: white space, member order and number spelling do not count; a text that
// is not exactly one JSON value equals nothing.
bool reconciliationJSONEqual(std::string_view a, std::string_view b);
// Whether a submitted item (values already normalised) repeats the stored one.
bool reconciliationItemUnchanged(std::string_view poValue, std::string_view sourceValue,
                                 const POReconciliationItem& stored, const POReconciliationItem& submitted);
Result<void> checkReconciliationTaxItemsUnchanged(const std::vector<POReconciliationItem>& stored,
                                                  const std::vector<POReconciliationItem>& submitted);
// A stored item's key keeps its field and kind, so a save cannot turn the link-time tax basis (or
// any other item) into something else.
Result<void> checkReconciliationItemsKeepTheirKind(const std::vector<POReconciliationItem>& stored,
                                                   const std::vector<POReconciliationItem>& submitted);
// A submitted item whose key is not stored yet must be one the order can have, so a session holds
// at most its header fields, six items per line identity, one per source line and its tax basis.
// sourceRefs are the source revision's line references.
Result<void> checkReconciliationNewItems(const std::vector<POReconciliationItem>& stored,
                                         const std::vector<POReconciliationItem>& submitted,
                                         const std::set<std::string>& sourceRefs);
Result<void> checkReconciliationLineIdentities(const std::vector<POReconciliationLineIdentity>& stored,
                                               const std::vector<POReconciliationItem>& submitted);
Result<void> checkReconciliationRemovedItems(const std::vector<POReconciliationLineIdentity>& stored,
                                             const std::vector<POReconciliationItem>& submitted);

}  // namespace kivo::store
