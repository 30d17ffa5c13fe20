// Wire records of a purchase order's reconciliation sessions. The service sends the store's session
// records as they are, so the keys are the members' names. The host reads times as text, keeping the
// offset they were written in, and values as raw JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace kivo::apicontract {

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
  KIVO_RECORD(POReconciliationItemRow);
};

struct POReconciliationLineRow {
  std::string Key;
  std::optional<std::int64_t> ID;
  bool Removed = false;
  KIVO_RECORD(POReconciliationLineRow);
};

// Reply of GET and PUT /v1/purchase-orders/{id}/reconciliation, and the PUT's body.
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
  std::vector<POReconciliationLineRow> LineIdentities;
  std::vector<POReconciliationItemRow> Items;
  KIVO_RECORD(POReconciliationSessionRow);
};

// One generation of the order's sessions.
struct POReconciliationGenerationRow {
  std::int64_t Generation = 0;
  bool SourceAvailable = false;
  std::optional<std::int64_t> RepairCorrectionID;
  POReconciliationSessionRow Session;
  KIVO_RECORD(POReconciliationGenerationRow);
};

// Reply of GET /v1/purchase-orders/{id}/reconciliation-sessions.
struct POReconciliationSessionsResponse {
  std::int64_t PurchaseOrderID = 0;
  std::int64_t POVersion = 0;
  std::vector<POReconciliationGenerationRow> Sessions;
  KIVO_RECORD(POReconciliationSessionsResponse);
};

}  // namespace kivo::apicontract
