// The guarded permanent deletion's three steps (deletion.cpp): preview, letter challenge and
// confirmation. Every rule and text is the service's; a chain that changed since its preview and the
// challenge's problems come back as results so the dialog can react to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/apiclient/errors.h"
#include "backend/apicontract/deletion.h"
#include "backend/session/sign_in_gate.h"
#include "base/error.h"
#include "base/record.h"

namespace kivo::bind {
class Dispatcher;
}

namespace kivo::backend {

struct DeletionPreviewInput {
  std::string TargetType;  // "quotation" or "purchase_order"
  std::int64_t TargetID = 0;
  KIVO_RECORD(DeletionPreviewInput);
};

// One record a deletion removes or keeps. The preview's records are the page's own rather than the
// service's: the service leaves a record's empty members out, while the page reads every member of
// these without a guard (it sums the counts).
struct DeletionRecordDTO {
  std::string Type;  // "quotation" or "purchase_order"
  std::string UUID;
  std::string DocumentNumber;
  std::string SourceReference;
  std::string Label;
  std::string State;
  std::vector<std::int16_t> Revisions;  // issued revision numbers
  std::int64_t ID = 0;
  std::int64_t Version = 0;
  std::int64_t DocumentVersions = 0;  // customer PO PDF versions
  std::int64_t HistoryEntries = 0;
  bool operator==(const DeletionRecordDTO&) const = default;
  KIVO_RECORD(DeletionRecordDTO);
};

struct DeletionScopeDTO {
  std::string Scope;  // "record" or "chain"
  std::string UnavailableReason;
  std::vector<DeletionRecordDTO> Removes;
  std::vector<DeletionRecordDTO> Preserves;
  bool Available = false;
  bool RequiresChallenge = false;
  bool operator==(const DeletionScopeDTO&) const = default;
  KIVO_RECORD(DeletionScopeDTO);
};

struct DeletionPreviewDTO {
  std::string TargetType;
  std::string TargetUUID;
  std::string DocumentNumber;       // the number the user must type
  std::string DocumentNumberLabel;  // its caption
  std::string QuoteNumber;
  std::string PONumber;
  std::string CustomerName;
  std::string State;
  std::string Fingerprint;  // the chain's fingerprint at preview
  std::vector<DeletionScopeDTO> Scopes;
  std::int64_t TargetID = 0;
  std::int64_t Version = 0;
  bool SourceMissing = false;
  bool operator==(const DeletionPreviewDTO&) const = default;
  KIVO_RECORD(DeletionPreviewDTO);
};

struct DeletionChallengeInput {
  std::string TargetType;
  std::int64_t TargetID = 0;
  std::string Scope;
  std::string ExpectedFingerprint;
  KIVO_RECORD(DeletionChallengeInput);
};

// The challenge and a change of the chain are the service's records as they are.
using apicontract::DeletionChallengeDTO;
using apicontract::DeletionChangeDTO;

// The chain changed since the preview: what changed, and the chain as it is now when the service sent it.
struct DeletionChangedDTO {
  std::optional<DeletionPreviewDTO> Preview;
  std::vector<DeletionChangeDTO> Changes;
  bool operator==(const DeletionChangedDTO&) const = default;
  KIVO_RECORD(DeletionChangedDTO);
};

struct DeletionChallengeResult {
  std::optional<DeletionChallengeDTO> Challenge;
  std::optional<DeletionChangedDTO> Changed;
  bool operator==(const DeletionChallengeResult&) const = default;
  KIVO_RECORD(DeletionChallengeResult);
};

struct DeletionConfirmInput {
  std::string TargetType;
  std::int64_t TargetID = 0;
  std::string Scope;
  std::string Reason;
  std::string TypedNumber;
  std::string ExpectedFingerprint;
  std::string ChallengeID;
  std::string ChallengeLetters;
  KIVO_RECORD(DeletionConfirmInput);
};

struct DeletionOutcomeDTO {
  std::vector<DeletionRecordDTO> Removed;
  std::optional<std::vector<std::int64_t>> AuditIDs;  // as received: null when the reply had none
  bool operator==(const DeletionOutcomeDTO&) const = default;
  KIVO_RECORD(DeletionOutcomeDTO);
};

struct DeletionConfirmResult {
  std::optional<DeletionOutcomeDTO> Outcome;
  std::optional<DeletionChangedDTO> Changed;
  std::string ChallengeProblem;  // empty, "expired", "invalid" or "required"
  bool operator==(const DeletionConfirmResult&) const = default;
  KIVO_RECORD(DeletionConfirmResult);
};

DeletionPreviewDTO mapDeletionPreviewDTO(const apicontract::DeletionPreviewResponse& reply);
// A preview that is empty or does not read as a preview leaves Preview null; the changes stay.
DeletionChangedDTO deletionChangedFrom(const apiclient::DeletionConflictInfo& details);

// The guarded deletion's bound operations; sign-in checked, every rule and text is the service's.
class Deletion {
 public:
  explicit Deletion(const SignInGate& gate) : gate_(gate) {}

  Result<DeletionPreviewDTO> PreviewDeletion(DeletionPreviewInput input);
  Result<DeletionChallengeResult> CreateDeletionChallenge(DeletionChallengeInput input);
  Result<DeletionConfirmResult> ConfirmDeletion(DeletionConfirmInput input);

 private:
  const SignInGate& gate_;
};

// Registers the methods of o under the page's object name "Quotation".
void bindDeletion(bind::Dispatcher& d, Deletion& o);

}  // namespace kivo::backend
