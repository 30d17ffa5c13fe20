/*
 * Sends the preview, challenge and confirmation requests after a sign-in check and sorts each
 * reply into a value or an error. A refusal in which DeletionOf finds conflict details becomes a
 * Changed result in the last two steps, through deletionChangedFrom, while the preview step
 * returns it as an error. Deletion keeps no state between the steps, so whatever ties one to the
 * next has to travel in the inputs.
 */
#include "backend/deletion/deletion.h"

#include "backend/session/service_client.h"
#include "bind/dispatch.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(DeletionChangedDTO, KIVO_F(Preview), KIVO_F(Changes))
KIVO_RECORD_FIELDS(DeletionChallengeResult, KIVO_F(Challenge), KIVO_F(Changed))
KIVO_RECORD_FIELDS(DeletionConfirmResult, KIVO_F(Outcome), KIVO_F(Changed), KIVO_F(ChallengeProblem))

DeletionChangedDTO deletionChangedFrom(const apiclient::DeletionConflictInfo& details) {
  DeletionChangedDTO out;
  out.Changes = details.Changes;
  if (!details.Preview.text.empty()) {
    if (auto preview = from_wire_json<DeletionPreviewDTO>(details.Preview.text)) out.Preview = std::move(*preview);
  }
  return out;
}

Result<DeletionPreviewDTO> Deletion::PreviewDeletion(DeletionPreviewInput input) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  DeletionPreviewDTO reply;
  TRY(client->Post("/v1/deletions/preview", apiclient::body(input), apiclient::into(reply)));
  return reply;
}

Result<DeletionChallengeResult> Deletion::CreateDeletionChallenge(DeletionChallengeInput input) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  DeletionChallengeDTO reply;
  DeletionChallengeResult result;
  if (auto sent = client->Post("/v1/deletions/challenge", apiclient::body(input), apiclient::into(reply)); !sent) {
    auto details = apiclient::DeletionOf(sent.error());
    // Challenge codes are not examined in this step, so a refusal without conflict details is an
    // error here even when its code is deletion_challenge_expired.
    if (!details) return fail(sent.error());
    result.Changed = deletionChangedFrom(*details);
    return result;
  }
  result.Challenge = std::move(reply);
  return result;
}

Result<DeletionConfirmResult> Deletion::ConfirmDeletion(DeletionConfirmInput input) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  RawJSON raw;
  DeletionConfirmResult result;
  if (auto sent = client->Post("/v1/deletions", apiclient::body(input), apiclient::into(raw)); !sent) {
    if (auto details = apiclient::DeletionOf(sent.error())) {
      result.Changed = deletionChangedFrom(*details);
      return result;
    }
    // Three codes become a ChallengeProblem. Any other, such as deletion_number_mismatch, stays an
    // error and keeps the service's own text.
    std::string code = apiclient::CodeOf(sent.error());
    if (code == "deletion_challenge_expired") result.ChallengeProblem = "expired";
    else if (code == "deletion_challenge_invalid") result.ChallengeProblem = "invalid";
    else if (code == "deletion_challenge_required") result.ChallengeProblem = "required";
    else return fail(sent.error());
    return result;
  }
  DeletionOutcomeDTO outcome;
  // An empty body still counts as success and gives a default outcome. A body that cannot be read
  // is an error although the service accepted the request, so this error does not mean that
  // nothing was deleted.
  if (!raw.text.empty()) {
    if (auto r = from_wire_json_into(raw.text, outcome); !r) return fail(wrap("read server response", r.error()));
  }
  result.Outcome = std::move(outcome);
  return result;
}

void bindDeletion(bind::Dispatcher& d, Deletion& o) {
  constexpr std::string_view kName = "Quotation";
  using bind::bind_method;
  bind_method(d, kName, "PreviewDeletion", o, &Deletion::PreviewDeletion, {"input"});
  bind_method(d, kName, "CreateDeletionChallenge", o, &Deletion::CreateDeletionChallenge, {"input"});
  bind_method(d, kName, "ConfirmDeletion", o, &Deletion::ConfirmDeletion, {"input"});
}

}  // namespace kivo::backend
