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

// The page's inputs and the preview are the service's records as they are; the actor an input
// carries for the store is never coded, so the page neither sees nor sets it.
using apicontract::DeletionChallengeDTO;
using apicontract::DeletionChallengeInput;
using apicontract::DeletionChangeDTO;
using apicontract::DeletionConfirmInput;
using apicontract::DeletionOutcomeDTO;
using apicontract::DeletionPreviewDTO;
using apicontract::DeletionPreviewInput;
using apicontract::DeletionRecordDTO;
using apicontract::DeletionScopeDTO;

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

struct DeletionConfirmResult {
  std::optional<DeletionOutcomeDTO> Outcome;
  std::optional<DeletionChangedDTO> Changed;
  std::string ChallengeProblem;  // empty, "expired", "invalid" or "required"
  bool operator==(const DeletionConfirmResult&) const = default;
  KIVO_RECORD(DeletionConfirmResult);
};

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
