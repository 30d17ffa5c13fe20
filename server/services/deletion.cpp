/*
 * Runs the store's challenge or confirm step and, if the result says the chain changed, previews
 * the chain again for the answer. An error from the step itself returns through TRY before any
 * preview.
 */
#include "server/services/deletion.h"

#include <string>

namespace kivo::server {

namespace {

std::optional<store::DeletionPreview> currentChain(const store::Store& store, const store::Context& ctx,
                                                   const std::string& targetType, std::int64_t targetID,
                                                   std::int64_t actorID) {
  auto now = store::PreviewDeletion(store, ctx, {targetType, targetID, actorID});
  // A failed preview is dropped because the step has already answered; passing the error on would
  // hide that answer.
  if (!now) return std::nullopt;
  return std::move(*now);
}

}  // namespace

Result<DeletionChallengeOutcome> ChallengeChainDeletion(const store::Store& store, const store::Context& ctx,
                                                        const store::DeletionChallengeInput& in) {
  DeletionChallengeOutcome out{TRY(store::CreateDeletionChallenge(store, ctx, in)), std::nullopt};
  if (out.challenge.ChainChanged) out.current = currentChain(store, ctx, in.TargetType, in.TargetID, in.ActorID);
  return out;
}

Result<DeletionConfirmOutcome> ConfirmChainDeletion(const store::Store& store, const store::Context& ctx,
                                                    const store::DeletionConfirmInput& in) {
  DeletionConfirmOutcome out{TRY(store::ConfirmDeletion(store, ctx, in)), std::nullopt};
  // current is empty both when nothing changed and when the preview failed, so callers must test
  // ChainChanged instead.
  if (out.result.ChainChanged) out.current = currentChain(store, ctx, in.TargetType, in.TargetID, in.ActorID);
  return out;
}

}  // namespace kivo::server
