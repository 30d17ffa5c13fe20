// /v1/drafts*: the signed-in user's own quotation drafts. The owner is always the session's account,
// never a value from the request.
#include "backend/apicontract/quotations.h"
#include "backend/store/quotations/drafts.h"
#include "server/quotation_rows.h"
#include "server/reply.h"
#include "server/routes/routes.h"
#include "server/services/drafts.h"

namespace kivo::server {

Result<void> RegisterDraftRoutes(Routes& r) {
  r.router.get("/v1/drafts", [](RequestContext& ctx, const Request&) -> Result<Response> {
    apicontract::DraftListResponse reply{TRY(store::ListDrafts(ctx.store(), ctx.store_ctx(), ctx.user().ID))};
    for (store::DraftSummary& d : reply.Drafts) d.DisplayName = DraftDisplayName(d.Label, d.Subject);
    return json_reply(reply);
  });

  r.router.get("/v1/drafts/{id}", [](RequestContext& ctx, const Request& req) -> Result<Response> {
    const std::int64_t id = TRY(req.path_id("id"));
    return json_reply(TRY(store::GetDraft(ctx.store(), ctx.store_ctx(), id, ctx.user().ID)));
  });

  r.router.post("/v1/drafts", [](RequestContext& ctx, const Request& req) -> Result<Response> {
    const apicontract::SaveDraftRequest in = TRY(decode_body<apicontract::SaveDraftRequest>(req));
    if (in.ID < 0) return fail(bad_request("invalid id"));
    // A client code of 0 names no client, as the host sends it only when one is chosen.
    std::optional<std::int64_t> customer = in.CustomerID;
    if (customer && *customer == 0) customer.reset();
    const store::DraftContent content{in.Label, in.Subject, in.CustomerName, customer, in.ItemCount, in.Payload.text};
    const store::Draft saved = TRY(SaveDraft(ctx.store(), ctx.store_ctx(), in.ID, ctx.user().ID, content));
    return json_reply(apicontract::SavedDraftReply{saved.ID});
  });

  r.router.del("/v1/drafts/{id}", [](RequestContext& ctx, const Request& req) -> Result<Response> {
    const std::int64_t id = TRY(req.path_id("id"));
    TRY(store::DeleteDraft(ctx.store(), ctx.store_ctx(), id, ctx.user().ID));
    return Response::no_content();
  });
  return {};
}

}  // namespace kivo::server
