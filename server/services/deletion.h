// The guarded permanent deletion: a challenge or a confirmation that finds the chain changed since
// its preview is answered with the chain as it is now, read after the refusal.
#pragma once

#include <optional>

#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/po_deletion.h"

namespace kivo::server {

// current is the chain's preview now when the step found it changed and it could be read; the
// answer goes without it otherwise.
struct DeletionChallengeOutcome {
  store::DeletionChallenge challenge;
  std::optional<store::DeletionPreview> current;
};
Result<DeletionChallengeOutcome> ChallengeChainDeletion(const store::Store& store, const store::Context& ctx,
                                                        const store::DeletionChallengeInput& in);

struct DeletionConfirmOutcome {
  store::DeletionResult result;
  std::optional<store::DeletionPreview> current;
};
Result<DeletionConfirmOutcome> ConfirmChainDeletion(const store::Store& store, const store::Context& ctx,
                                                    const store::DeletionConfirmInput& in);

}  // namespace kivo::server
