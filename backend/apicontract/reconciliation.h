// Wire records of a purchase order's reconciliation sessions, keyed by their members' names as this
// wire has always been (the callers pick KeyStyle::member).
//
// The service sends and accepts the store's sessions as they are: the records below from
// POReconciliationLineIdentity to POReconciliationSessions are the store's own (it names them by
// alias), and the line identity is the page's as well. Their names show in the service's decode
// errors, so they are part of its replies.
//
// The host reads the same replies through the *Row records further down, which differ in two
// members' types: times stay the text the reply carried, so the page sees a time in the offset it
// was written in rather than normalised to UTC, and an item's history is optional, so a save sends
// it as null and leaves the history to the service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "base/time.h"

namespace kivo::apicontract {

// One line of the purchase order as the session knows it.
struct POReconciliationLineIdentity {
  std::string Key;                 // "id:<row id>" or "client:<editor key>"
  std::optional<std::int64_t> ID;  // absent before the line's first save
  bool Removed = false;            // the line was deleted; its identity and items stay
  bool operator==(const POReconciliationLineIdentity&) const = default;
  KIVO_RECORD(POReconciliationLineIdentity);
};

// One recorded state of an item.
struct POReconciliationHistoryEvent {
  std::string Kind;
  std::optional<std::string> SourceLineRef;
  RawJSON POValue;      // a JSON value; "null" when absent
  RawJSON SourceValue;  // a JSON value; "null" when absent
  std::string Status;
  std::optional<std::string> Resolution;
  std::int64_t ActorID = 0;
  Time At;
  bool operator==(const POReconciliationHistoryEvent&) const = default;
  KIVO_RECORD(POReconciliationHistoryEvent);
};

// One recorded difference and its decision.
struct POReconciliationItem {
  std::string Key;
  std::string Field;
  std::string Kind;
  std::optional<std::string> LineKey;
  std::optional<std::string> SourceLineRef;
  std::string Label;
  RawJSON POValue;      // a JSON value; "null" when absent
  RawJSON SourceValue;  // a JSON value; "null" when absent
  std::string Status;
  std::optional<std::string> Resolution;  // present exactly when resolved
  std::int64_t ActorID = 0;
  Time UpdatedAt;
  // Oldest first. A reply carries the newest events only (a page of them); HistoryCount says how
  // many the item has recorded in all, and the older ones are read through the history pages.
  std::vector<POReconciliationHistoryEvent> History;
  std::int64_t HistoryCount = 0;
  // Some event of the whole history, not only of the newest page, acknowledged the item
  // (acknowledged_extra or acknowledged_missing). The page decides from it whether an extra line
  // that was reopened had been acknowledged before; absent in replies of older services.
  bool EverAcknowledged = false;
  bool operator==(const POReconciliationItem&) const = default;
  KIVO_RECORD(POReconciliationItem);
};

// Reply of GET and PUT /v1/purchase-orders/{id}/reconciliation, and the PUT's body.
struct POReconciliationSession {
  std::int64_t ID = 0;
  std::int64_t PurchaseOrderID = 0;
  std::int64_t SourceQuotationID = 0;
  std::int16_t SourceRevision = 0;  // 0 is a real revision
  // Read through the active session: the order's current version, the token a save sends back.
  // In a listed generation: the version the session's content corresponds to.
  std::int64_t POVersion = 0;
  bool Active = false;
  bool ReadOnly = false;
  std::int64_t CreatedBy = 0;
  Time CreatedAt;
  Time UpdatedAt;
  std::vector<POReconciliationLineIdentity> LineIdentities;
  std::vector<POReconciliationItem> Items;  // by Key
  bool operator==(const POReconciliationSession&) const = default;
  KIVO_RECORD(POReconciliationSession);
};

// One generation of the order's sessions.
struct POReconciliationSessionRecord {
  std::int64_t Generation = 0;
  bool SourceAvailable = false;  // the exact source revision row still exists
  std::optional<std::int64_t> RepairCorrectionID;
  POReconciliationSession Session;
  bool operator==(const POReconciliationSessionRecord&) const = default;
  KIVO_RECORD(POReconciliationSessionRecord);
};

// Reply of GET /v1/purchase-orders/{id}/reconciliation-sessions/{session}/history: one page of one
// item's events, oldest first. Events are counted from 0, oldest first; the page holds events From
// to From + len(Events) - 1, and the older page is asked for with before=From (none when From is 0).
struct POReconciliationHistoryPage {
  std::int64_t PurchaseOrderID = 0;
  std::int64_t SessionID = 0;
  std::string Key;
  std::int64_t HistoryCount = 0;  // every event the item has recorded
  std::int64_t From = 0;
  std::vector<POReconciliationHistoryEvent> Events;
  bool operator==(const POReconciliationHistoryPage&) const = default;
  KIVO_RECORD(POReconciliationHistoryPage);
};

// Reply of GET /v1/purchase-orders/{id}/reconciliation-sessions: every generation, newest first.
struct POReconciliationSessions {
  std::int64_t PurchaseOrderID = 0;
  std::int64_t POVersion = 0;
  std::vector<POReconciliationSessionRecord> Sessions;
  bool operator==(const POReconciliationSessions&) const = default;
  KIVO_RECORD(POReconciliationSessions);
};

// The same replies and body as the host reads and sends them.

struct POReconciliationEventRow {
  std::string Kind;
  std::optional<std::string> SourceLineRef;
  RawJSON POValue;
  RawJSON SourceValue;
  std::string Status;
  std::optional<std::string> Resolution;
  std::int64_t ActorID = 0;
  std::string At;
  KIVO_RECORD(POReconciliationEventRow);
};

struct POReconciliationItemRow {
  std::string Key;
  std::string Field;
  std::string Kind;
  std::optional<std::string> LineKey;
  std::optional<std::string> SourceLineRef;
  std::string Label;
  RawJSON POValue;
  RawJSON SourceValue;
  std::string Status;
  std::optional<std::string> Resolution;
  std::int64_t ActorID = 0;
  std::string UpdatedAt;
  std::optional<std::vector<POReconciliationEventRow>> History;  // null in what the host sends
  std::int64_t HistoryCount = 0;
  bool EverAcknowledged = false;
  KIVO_RECORD(POReconciliationItemRow);
};

struct POReconciliationSessionRow {
  std::int64_t ID = 0;
  std::int64_t PurchaseOrderID = 0;
  std::int64_t SourceQuotationID = 0;
  std::int16_t SourceRevision = 0;
  std::int64_t POVersion = 0;
  bool Active = false;
  bool ReadOnly = false;
  std::int64_t CreatedBy = 0;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::vector<POReconciliationLineIdentity> LineIdentities;
  std::vector<POReconciliationItemRow> Items;
  KIVO_RECORD(POReconciliationSessionRow);
};

struct POReconciliationGenerationRow {
  std::int64_t Generation = 0;
  bool SourceAvailable = false;
  std::optional<std::int64_t> RepairCorrectionID;
  POReconciliationSessionRow Session;
  KIVO_RECORD(POReconciliationGenerationRow);
};

struct POReconciliationSessionsResponse {
  std::int64_t PurchaseOrderID = 0;
  std::int64_t POVersion = 0;
  std::vector<POReconciliationGenerationRow> Sessions;
  KIVO_RECORD(POReconciliationSessionsResponse);
};

}  // namespace kivo::apicontract
