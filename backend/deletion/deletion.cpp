#include "backend/deletion/deletion.h"

#include "backend/session/service_client.h"
#include "bind/dispatch.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(DeletionPreviewInput, KIVO_F(TargetType), KIVO_F(TargetID))
KIVO_RECORD_FIELDS(DeletionRecordDTO, KIVO_F(Type), KIVO_F(UUID), KIVO_F(DocumentNumber), KIVO_F(SourceReference),
                   KIVO_F(Label), KIVO_F(State), KIVO_F(Revisions), KIVO_F(ID), KIVO_F(Version),
                   KIVO_F(DocumentVersions), KIVO_F(HistoryEntries))
KIVO_RECORD_FIELDS(DeletionScopeDTO, KIVO_F(Scope), KIVO_F(UnavailableReason), KIVO_F(Removes), KIVO_F(Preserves),
                   KIVO_F(Available), KIVO_F(RequiresChallenge))
KIVO_RECORD_FIELDS(DeletionPreviewDTO, KIVO_F(TargetType), KIVO_F(TargetUUID), KIVO_F(DocumentNumber),
                   KIVO_F(DocumentNumberLabel), KIVO_F(QuoteNumber), KIVO_F(PONumber), KIVO_F(CustomerName),
                   KIVO_F(State), KIVO_F(Fingerprint), KIVO_F(Scopes), KIVO_F(TargetID), KIVO_F(Version),
                   KIVO_F(SourceMissing))
KIVO_RECORD_FIELDS(DeletionChallengeInput, KIVO_F(TargetType), KIVO_F(TargetID), KIVO_F(Scope),
                   KIVO_F(ExpectedFingerprint))
KIVO_RECORD_FIELDS(DeletionChangedDTO, KIVO_F(Preview), KIVO_F(Changes))
KIVO_RECORD_FIELDS(DeletionChallengeResult, KIVO_F(Challenge), KIVO_F(Changed))
KIVO_RECORD_FIELDS(DeletionConfirmInput, KIVO_F(TargetType), KIVO_F(TargetID), KIVO_F(Scope), KIVO_F(Reason),
                   KIVO_F(TypedNumber), KIVO_F(ExpectedFingerprint), KIVO_F(ChallengeID), KIVO_F(ChallengeLetters))
KIVO_RECORD_FIELDS(DeletionOutcomeDTO, KIVO_F(Removed), KIVO_F(AuditIDs))
KIVO_RECORD_FIELDS(DeletionConfirmResult, KIVO_F(Outcome), KIVO_F(Changed), KIVO_F(ChallengeProblem))

namespace {

namespace wire = apicontract;

DeletionRecordDTO mapRecord(const wire::DeletionRecordRow& r) {
  return {r.Type, r.UUID, r.DocumentNumber, r.SourceReference, r.Label, r.State, r.Revisions, r.ID, r.Version,
          r.DocumentVersions, r.HistoryEntries};
}

std::vector<DeletionRecordDTO> mapRecords(const std::vector<wire::DeletionRecordRow>& rows) {
  std::vector<DeletionRecordDTO> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(mapRecord(r));
  return out;
}

}  // namespace

DeletionPreviewDTO mapDeletionPreviewDTO(const wire::DeletionPreviewResponse& r) {
  DeletionPreviewDTO out{r.TargetType, r.TargetUUID, r.DocumentNumber, r.DocumentNumberLabel, r.QuoteNumber,
                         r.PONumber,   r.CustomerName, r.State,        r.Fingerprint,         {},
                         r.TargetID,   r.Version,    r.SourceMissing};
  out.Scopes.reserve(r.Scopes.size());
  for (const auto& s : r.Scopes)
    out.Scopes.push_back({s.Scope, s.UnavailableReason, mapRecords(s.Removes), mapRecords(s.Preserves), s.Available,
                          s.RequiresChallenge});
  return out;
}

DeletionChangedDTO deletionChangedFrom(const apiclient::DeletionConflictInfo& details) {
  DeletionChangedDTO out;
  out.Changes.reserve(details.Changes.size());
  for (const auto& c : details.Changes) out.Changes.push_back({c.Field, c.Label, c.Before, c.After});
  if (!details.Preview.text.empty()) {
    if (auto preview = from_wire_json<wire::DeletionPreviewResponse>(details.Preview.text))
      out.Preview = mapDeletionPreviewDTO(*preview);
  }
  return out;
}

Result<DeletionPreviewDTO> Deletion::PreviewDeletion(DeletionPreviewInput input) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::DeletionPreviewRequest req{input.TargetType, input.TargetID};
  wire::DeletionPreviewResponse reply;
  TRY(client->Post("/v1/deletions/preview", apiclient::body(req), apiclient::into(reply)));
  return mapDeletionPreviewDTO(reply);
}

Result<DeletionChallengeResult> Deletion::CreateDeletionChallenge(DeletionChallengeInput input) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::DeletionChallengeRequest req{input.TargetType, input.TargetID, input.Scope, input.ExpectedFingerprint};
  wire::DeletionChallengeDTO reply;
  DeletionChallengeResult result;
  if (auto sent = client->Post("/v1/deletions/challenge", apiclient::body(req), apiclient::into(reply)); !sent) {
    auto details = apiclient::DeletionOf(sent.error());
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
  wire::DeletionConfirmRequest req{input.TargetType,  input.TargetID,          input.Scope,       input.Reason,
                                   input.TypedNumber, input.ExpectedFingerprint, input.ChallengeID, input.ChallengeLetters};
  RawJSON raw;
  DeletionConfirmResult result;
  if (auto sent = client->Post("/v1/deletions", apiclient::body(req), apiclient::into(raw)); !sent) {
    if (auto details = apiclient::DeletionOf(sent.error())) {
      result.Changed = deletionChangedFrom(*details);
      return result;
    }
    std::string code = apiclient::CodeOf(sent.error());
    if (code == "deletion_challenge_expired") result.ChallengeProblem = "expired";
    else if (code == "deletion_challenge_invalid") result.ChallengeProblem = "invalid";
    else if (code == "deletion_challenge_required") result.ChallengeProblem = "required";
    else return fail(sent.error());
    return result;
  }
  wire::DeletionConfirmResponse reply;
  wire::DeletionConfirmAuditIDs audit;
  if (!raw.text.empty()) {
    if (auto r = from_wire_json_into(raw.text, reply); !r) return fail(wrap("read server response", r.error()));
    if (auto r = from_wire_json_into(raw.text, audit); !r) return fail(wrap("read server response", r.error()));
  }
  result.Outcome = DeletionOutcomeDTO{mapRecords(reply.Removed), std::move(audit.AuditIDs)};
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
