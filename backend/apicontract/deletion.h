// Records of the guarded permanent deletion: preview, letter challenge and confirmation. Most are
// the page's, the service's and the store's alike, so they carry the page's names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace kivo::apicontract {

// What the preview, challenge and confirmation are asked about. The page hands them to the host,
// the host sends them on, the service hands them to the store with the signed-in actor added; the
// actor never comes from a body, so it is the store's alone.
struct DeletionPreviewInput {
  std::string TargetType;  // "quotation" or "purchase_order"
  std::int64_t TargetID = 0;
  std::int64_t ActorID = 0;  // stored only
  bool operator==(const DeletionPreviewInput&) const = default;
  KIVO_RECORD(DeletionPreviewInput);
};

struct DeletionChallengeInput {
  std::string TargetType;
  std::int64_t TargetID = 0;
  std::string Scope;  // "record" or "chain"
  std::string ExpectedFingerprint;
  std::int64_t ActorID = 0;  // stored only
  bool operator==(const DeletionChallengeInput&) const = default;
  KIVO_RECORD(DeletionChallengeInput);
};

struct DeletionConfirmInput {
  std::string TargetType;
  std::int64_t TargetID = 0;
  std::string Scope;
  std::string Reason;
  std::string TypedNumber;
  std::string ExpectedFingerprint;
  std::string ChallengeID;       // left out toward the service when empty
  std::string ChallengeLetters;  // left out toward the service when empty
  std::int64_t ActorID = 0;      // stored only
  bool operator==(const DeletionConfirmInput&) const = default;
  KIVO_RECORD(DeletionConfirmInput);
};

// One record a deletion removes or keeps. The service leaves its empty members out; the page reads
// every member without a guard (it sums the counts), so it gets them all.
struct DeletionRecordDTO {
  std::string Type;  // "quotation" or "purchase_order"
  std::int64_t ID = 0;
  std::string UUID;
  std::string DocumentNumber;
  std::string SourceReference;
  std::string Label;
  std::string State;
  std::int64_t Version = 0;
  std::vector<std::int16_t> Revisions;  // issued revision numbers
  std::int64_t DocumentVersions = 0;    // customer PO PDF versions
  std::int64_t HistoryEntries = 0;
  bool operator==(const DeletionRecordDTO&) const = default;
  KIVO_RECORD(DeletionRecordDTO);
};

// One fact of the chain that differs from what the preview showed (inside a "deletion_chain_changed"
// error reply); values decoded.
struct DeletionChangeDTO {
  std::string Field;
  std::string Label;
  std::string Before;
  std::string After;
  bool operator==(const DeletionChangeDTO&) const = default;
  KIVO_RECORD(DeletionChangeDTO);
};

// The details of a "deletion_chain_changed" error reply: what changed and, when it fits in what the
// client reads, the preview as it is now.
struct DeletionChainChangedDetails {
  std::vector<DeletionChangeDTO> Changes;
  RawJSON Preview;  // a DeletionPreviewDTO; left out when empty
  KIVO_RECORD(DeletionChainChangedDetails);
};

// One way the deletion can be done.
struct DeletionScopeDTO {
  std::string Scope;  // "record" or "chain"
  bool Available = false;
  std::string UnavailableReason;
  bool RequiresChallenge = false;
  std::vector<DeletionRecordDTO> Removes;
  std::vector<DeletionRecordDTO> Preserves;
  bool operator==(const DeletionScopeDTO&) const = default;
  KIVO_RECORD(DeletionScopeDTO);
};

// Reply of POST /v1/deletions/preview.
struct DeletionPreviewDTO {
  std::string TargetType;
  std::int64_t TargetID = 0;
  std::string TargetUUID;
  std::string DocumentNumber;       // the number the user must type
  std::string DocumentNumberLabel;  // its caption
  std::string QuoteNumber;
  std::string PONumber;
  std::string CustomerName;
  std::string State;
  bool SourceMissing = false;
  std::int64_t Version = 0;
  std::string Fingerprint;  // the chain's fingerprint at preview
  std::vector<DeletionScopeDTO> Scopes;
  bool operator==(const DeletionPreviewDTO&) const = default;
  KIVO_RECORD(DeletionPreviewDTO);
};

// Reply of POST /v1/deletions/challenge: the ten letters to type and the fingerprint they are bound to.
struct DeletionChallengeDTO {
  std::string ChallengeID;
  std::string Letters;
  std::string ExpiresAt;
  std::string Fingerprint;
  bool operator==(const DeletionChallengeDTO&) const = default;
  KIVO_RECORD(DeletionChallengeDTO);
};

// Reply of POST /v1/deletions. The audit ids are kept as received: a reply without them reads as
// null, apart from an empty list.
struct DeletionOutcomeDTO {
  std::vector<DeletionRecordDTO> Removed;
  std::optional<std::vector<std::int64_t>> AuditIDs;
  bool operator==(const DeletionOutcomeDTO&) const = default;
  KIVO_RECORD(DeletionOutcomeDTO);
};

// One permanent deletion as the audit keeps it (the reply of GET /v1/deletions/audits lists them).
// Its keys are spelled out as the members' names, as the audit list has always been written.
struct DeletionAuditRow {
  std::string UUID;  // the audit row's own
  std::string TargetType;
  std::string DocumentNumber;
  std::string SourceReference;
  std::string Scope;
  std::string Reason;
  Time CreatedAt;
  std::int64_t ID = 0;
  std::int64_t TargetID = 0;
  std::int64_t Actor = 0;
  bool operator==(const DeletionAuditRow&) const = default;
  KIVO_RECORD(DeletionAuditRow);
};

// Reply of GET /v1/deletions/audits: newest first.
struct DeletionAuditList {
  std::vector<DeletionAuditRow> Audits;
  bool operator==(const DeletionAuditList&) const = default;
  KIVO_RECORD(DeletionAuditList);
};

}  // namespace kivo::apicontract
