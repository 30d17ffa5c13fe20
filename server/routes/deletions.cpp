// /v1/deletions*: the guarded permanent deletion of a quotation, a purchase order or their whole
// chain (preview, letter challenge, confirmation) and the administrators' audit of what was deleted.
// A chain that changed since the preview is 409 "deletion_chain_changed" with the changes and the
// chain as it is now; a problem with the presented challenge is its own code.
#include <charconv>
#include <vector>

#include "backend/apicontract/deletion.h"
#include "backend/store/purchase_orders/po_deletion.h"
#include "server/reply.h"
#include "server/routes/routes.h"
#include "server/services/deletion.h"

namespace kivo::server {
namespace {

namespace ac = apicontract;

// The client reads at most this much of an error reply; a longer one loses its code and details.
constexpr std::size_t kErrorReplyReadLimit = 4096;

// The 409 the dialog turns into its "changed" state. The current preview goes with it when it fits
// in what the client reads; past that the preview, then the long text, then changes are left out
// so that the code always arrives.
Response chainChanged(const store::DeletionChainChangedError& changed,
                      const std::optional<store::DeletionPreview>& current) {
  ac::DeletionChainChangedDetails details{changed.Changes, {}};
  if (current) details.Preview = RawJSON{to_wire_json(*current)};
  ErrorReply reply{409, "deletion_chain_changed", changed.Text(), to_wire_json(details), {}};
  std::string body = error_body(reply);
  if (body.size() > kErrorReplyReadLimit) {
    details.Preview = {};
    reply.details = to_wire_json(details);
    body = error_body(reply);
  }
  if (body.size() > kErrorReplyReadLimit) {
    reply.text = store::DeletionChainChangedError{}.Text();
    body = error_body(reply);
  }
  while (body.size() > kErrorReplyReadLimit && !details.Changes.empty()) {
    details.Changes.pop_back();
    reply.details = to_wire_json(details);
    body = error_body(reply);
  }
  return Response::json(std::move(body), 409);
}

Result<Response> preview(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<ac::DeletionPreviewInput>(req));
  in.ActorID = ctx.user().ID;
  return json_reply(TRY(store::PreviewDeletion(ctx.store(), ctx.store_ctx(), in)));
}

Result<Response> challenge(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<ac::DeletionChallengeInput>(req));
  in.ActorID = ctx.user().ID;
  auto out = TRY(ChallengeChainDeletion(ctx.store(), ctx.store_ctx(), in));
  if (out.challenge.ChainChanged) return chainChanged(*out.challenge.ChainChanged, out.current);
  return json_reply(out.challenge);
}

Result<Response> confirm(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<ac::DeletionConfirmInput>(req));
  in.ActorID = ctx.user().ID;
  auto out = TRY(ConfirmChainDeletion(ctx.store(), ctx.store_ctx(), in));
  if (out.result.ChainChanged) return chainChanged(*out.result.ChainChanged, out.current);
  if (out.result.ChallengeProblem) return fail(*out.result.ChallengeProblem);
  return json_reply(out.result);
}

Result<Response> audits(RequestContext& ctx, const Request& req) {
  int limit = 0;
  if (auto text = req.query_value("limit"); text && !text->empty()) {
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), limit);
    if (ec != std::errc{} || end != text->data() + text->size())
      return fail(bad_request("limit must be a whole number"));
  }
  return json_reply(ac::DeletionAuditList{TRY(store::ListDeletionAudits(ctx.store(), ctx.store_ctx(), limit))});
}

}  // namespace

Result<void> RegisterDeletionRoutes(Routes& r) {
  r.errors.add({
      {store::ErrDeletionRequiresAdmin, 403, "admin_required"},
      {store::ErrDeletionTargetNotFound, 404, "deletion_target_not_found"},
      {store::ErrDeletionForeignOrganization, 409, "deletion_foreign_organization"},
      {store::ErrDeletionScopeUnavailable, 409, "deletion_scope_unavailable"},
      {store::ErrDeletionChallengeRequired, 400, "deletion_challenge_required"},
      {store::ErrDeletionChallengeInvalid, 409, "deletion_challenge_invalid"},
      {store::ErrDeletionChallengeExpired, 409, "deletion_challenge_expired"},
  });
  r.router.post("/v1/deletions/preview", preview);
  r.router.post("/v1/deletions/challenge", challenge);
  r.router.post("/v1/deletions", confirm);
  r.router.get("/v1/deletions/audits", audits, {.access = Access::kAdmin});
  return {};
}

}  // namespace kivo::server
