// Wire records of the guarded permanent deletion: preview, letter challenge and confirmation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace kivo::apicontract {

// Body of POST /v1/deletions/preview.
struct DeletionPreviewRequest {
  std::string TargetType;
  std::int64_t TargetID = 0;
  bool operator==(const DeletionPreviewRequest&) const = default;
  KIVO_RECORD(DeletionPreviewRequest);
};

// Body of POST /v1/deletions/challenge.
struct DeletionChallengeRequest {
  std::string TargetType;
  std::int64_t TargetID = 0;
  std::string Scope;
  std::string ExpectedFingerprint;
  bool operator==(const DeletionChallengeRequest&) const = default;
  KIVO_RECORD(DeletionChallengeRequest);
};

// Body of POST /v1/deletions.
struct DeletionConfirmRequest {
  std::string TargetType;
  std::int64_t TargetID = 0;
  std::string Scope;
  std::string Reason;
  std::string TypedNumber;
  std::string ExpectedFingerprint;
  std::string ChallengeID;       // left out when empty
  std::string ChallengeLetters;  // left out when empty
  bool operator==(const DeletionConfirmRequest&) const = default;
  KIVO_RECORD(DeletionConfirmRequest);
};

// One record a deletion removes or keeps.
struct DeletionRecordRow {
  std::string Type;
  std::int64_t ID = 0;
  std::string UUID;
  std::string DocumentNumber;
  std::string SourceReference;  // left out when empty
  std::string Label;
  std::string State;                       // left out when empty
  std::int64_t Version = 0;                // left out when zero
  std::vector<std::int16_t> Revisions;     // left out when empty
  std::int64_t DocumentVersions = 0;       // left out when zero
  std::int64_t HistoryEntries = 0;         // left out when zero
  bool operator==(const DeletionRecordRow&) const = default;
  KIVO_RECORD(DeletionRecordRow);
};

// One fact of the chain that differs from what the preview showed (inside a "deletion_chain_changed"
// error reply); values decoded.
struct DeletionChangeRow {
  std::string Field;
  std::string Label;
  std::string Before;
  std::string After;
  bool operator==(const DeletionChangeRow&) const = default;
  KIVO_RECORD(DeletionChangeRow);
};

// The details of a "deletion_chain_changed" error reply: what changed and, when it fits in what the
// client reads, the preview as it is now.
struct DeletionChainChangedDetails {
  std::vector<DeletionChangeRow> Changes;
  RawJSON Preview;  // a DeletionPreviewResponse; left out when empty
  KIVO_RECORD(DeletionChainChangedDetails);
};

// One way the deletion can be done.
struct DeletionScopeRow {
  std::string Scope;
  bool Available = false;
  std::string UnavailableReason;  // left out when empty
  bool RequiresChallenge = false;
  std::vector<DeletionRecordRow> Removes;
  std::vector<DeletionRecordRow> Preserves;
  bool operator==(const DeletionScopeRow&) const = default;
  KIVO_RECORD(DeletionScopeRow);
};

// Reply of POST /v1/deletions/preview.
struct DeletionPreviewResponse {
  std::string TargetType;
  std::int64_t TargetID = 0;
  std::string TargetUUID;
  std::string DocumentNumber;
  std::string DocumentNumberLabel;
  std::string QuoteNumber;
  std::string PONumber;  // left out when empty
  std::string CustomerName;
  std::string State;
  bool SourceMissing = false;
  std::int64_t Version = 0;  // left out when zero
  std::string Fingerprint;
  std::vector<DeletionScopeRow> Scopes;
  bool operator==(const DeletionPreviewResponse&) const = default;
  KIVO_RECORD(DeletionPreviewResponse);
};

// Reply of POST /v1/deletions/challenge.
struct DeletionChallengeResponse {
  std::string ChallengeID;
  std::string Letters;
  std::string ExpiresAt;
  std::string Fingerprint;
  bool operator==(const DeletionChallengeResponse&) const = default;
  KIVO_RECORD(DeletionChallengeResponse);
};

// Reply of POST /v1/deletions.
struct DeletionConfirmResponse {
  std::vector<DeletionRecordRow> Removed;
  std::vector<std::int64_t> AuditIDs;
  bool operator==(const DeletionConfirmResponse&) const = default;
  KIVO_RECORD(DeletionConfirmResponse);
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

// The audit ids of a confirmation's reply, read apart: an absent list and an empty one differ there.
struct DeletionConfirmAuditIDs {
  std::optional<std::vector<std::int64_t>> AuditIDs;
  KIVO_RECORD(DeletionConfirmAuditIDs);
};

}  // namespace kivo::apicontract
