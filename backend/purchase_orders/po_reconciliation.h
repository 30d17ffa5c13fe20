// Reconciliation sessions between the service and the page (po_reconciliation.cpp). The service sends
// and accepts its stored sessions; the page gets records of the same shape with times as RFC 3339
// text and stored JSON values as plain JSON values. The host adds no rule beyond the id check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/reconciliation.h"
#include "backend/session/sign_in_gate.h"
#include "base/error.h"
#include "base/record.h"

namespace kivo::bind {
class Dispatcher;
}

namespace kivo::backend {

// A line identity has no time nor stored value in it, so the page gets the wire's record as it is.
using POReconciliationLineIdentity = apicontract::POReconciliationLineIdentity;

// The others stay the page's own: its times are text in the offset they were written in where the
// service's are instants, and its item always has a history list where the body a save sends has
// none (see apicontract/reconciliation.h).
struct POReconciliationHistoryEvent {
  std::string Kind;
  std::optional<std::string> SourceLineRef;
  RawJSON POValue;
  RawJSON SourceValue;
  std::string Status;
  std::optional<std::string> Resolution;
  std::int64_t ActorID = 0;
  std::string At;
  bool operator==(const POReconciliationHistoryEvent&) const = default;
  KIVO_RECORD(POReconciliationHistoryEvent);
};

struct POReconciliationItem {
  std::string Key;
  std::string Field;
  std::string Kind;
  std::optional<std::string> LineKey;
  std::optional<std::string> SourceLineRef;
  std::string Label;
  RawJSON POValue;      // the purchase order's value
  RawJSON SourceValue;  // the quotation's value
  std::string Status;
  std::optional<std::string> Resolution;
  std::int64_t ActorID = 0;
  std::string UpdatedAt;
  // The newest events only; HistoryCount counts them all, and EverAcknowledged says whether any of
  // them, shown or not, acknowledged the item. Both are set on every session the host hands over; an
  // item the page makes itself has neither, and its own events are all it has.
  std::vector<POReconciliationHistoryEvent> History;
  std::optional<std::int64_t> HistoryCount;
  std::optional<bool> EverAcknowledged;
  bool operator==(const POReconciliationItem&) const = default;
  KIVO_RECORD(POReconciliationItem);
};

struct POReconciliationSession {
  std::int64_t ID = 0;
  std::int64_t PurchaseOrderID = 0;
  std::int64_t SourceQuotationID = 0;
  std::int16_t SourceRevision = 0;
  std::int64_t POVersion = 0;  // the purchase-order version the session belongs to
  bool Active = false;
  bool ReadOnly = false;
  std::int64_t CreatedBy = 0;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::vector<POReconciliationLineIdentity> LineIdentities;
  std::vector<POReconciliationItem> Items;
  bool operator==(const POReconciliationSession&) const = default;
  KIVO_RECORD(POReconciliationSession);
};

struct POReconciliationSessionRecord {
  std::int64_t Generation = 0;
  bool SourceAvailable = false;
  std::optional<std::int64_t> RepairCorrectionID;  // the source repair that started the generation
  POReconciliationSession Session;
  bool operator==(const POReconciliationSessionRecord&) const = default;
  KIVO_RECORD(POReconciliationSessionRecord);
};

struct POReconciliationSessions {
  std::int64_t PurchaseOrderID = 0;
  std::int64_t POVersion = 0;
  std::vector<POReconciliationSessionRecord> Sessions;
  bool operator==(const POReconciliationSessions&) const = default;
  KIVO_RECORD(POReconciliationSessions);
};

// A positive decimal id, surrounding white space allowed; anything else is
// apicontract::ErrPurchaseOrderNotFound, the very error the service gives for an order it does not know.
Result<std::int64_t> parsePOReconciliationID(std::string_view text);
// A stored JSON value for the page: null for empty or "null", else the value, else the text as a string.
RawJSON rawToAny(const RawJSON& raw);
// A page value for storing: "null" for none or a value that is not JSON, else the value, keys sorted.
RawJSON anyToRaw(const RawJSON& value);

// The reconciliation sessions' bound operations; the id is the page's text.
class Reconciliation {
 public:
  explicit Reconciliation(const SignInGate& gate) : gate_(gate) {}

  Result<POReconciliationSession> LoadPOReconciliation(std::string purchaseOrderID);
  Result<POReconciliationSessions> ListPOReconciliationSessions(std::string purchaseOrderID);
  Result<POReconciliationSession> SavePOReconciliation(std::string purchaseOrderID, POReconciliationSession session);

 private:
  const SignInGate& gate_;
};

// Registers the methods of o under the page's object name "Quotation".
void bindReconciliation(bind::Dispatcher& d, Reconciliation& o);

}  // namespace kivo::backend
