// /v1/purchase-orders/{id}/reconciliation*: the retained review of a purchase order against its
// source revision. The store keeps its sessions in the wire's records, so they pass through the codec,
// keyed by their members' names as this wire has always been. A session's items carry the newest of
// their events; the older ones are read a page at a time.
#include "backend/apicontract/reconciliation.h"
#include "backend/store/purchase_orders/po_reconciliation.h"
#include "backend/store/purchase_orders/po_reconciliation_history.h"
#include "server/reply.h"
#include "server/routes/routes.h"

namespace kivo::server {
namespace {

Result<Response> load(RequestContext& ctx, const Request& req) {
  return json_reply(TRY(store::GetPOReconciliation(ctx.store(), ctx.store_ctx(), TRY(req.path_id()))), 200,
                    KeyStyle::member);
}

Result<Response> save(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  auto session = TRY(decode_body<apicontract::POReconciliationSession>(req, KeyStyle::member));
  // The path names the purchase order; a body naming another cannot redirect the save.
  session.PurchaseOrderID = id;
  return json_reply(TRY(store::SavePOReconciliation(ctx.store(), ctx.store_ctx(), session, ctx.user().ID)), 200,
                    KeyStyle::member);
}

Result<Response> sessions(RequestContext& ctx, const Request& req) {
  return json_reply(TRY(store::ListPOReconciliationSessions(ctx.store(), ctx.store_ctx(), TRY(req.path_id()))), 200,
                    KeyStyle::member);
}

// One item's older events: a session's read carries only the newest of each item's history.
Result<Response> itemHistory(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  const std::int64_t session = TRY(req.path_id("session"));
  const std::string key = req.query_value("key").value_or("");
  if (key.empty()) return fail(bad_request("key is required"));
  const std::int64_t before = TRY(req.query_integer("before", 0));
  return json_reply(TRY(store::GetPOReconciliationItemHistory(ctx.store(), ctx.store_ctx(), id, session, key, before)),
                    200, KeyStyle::member);
}

}  // namespace

Result<void> RegisterReconciliationRoutes(Routes& r) {
  r.errors.add({
      {store::ErrNoReconciliation, 404, "no_reconciliation"},
      {store::ErrReconciliationReadOnly, 409, "reconciliation_read_only"},
  });
  r.router.get("/v1/purchase-orders/{id}/reconciliation", load);
  r.router.put("/v1/purchase-orders/{id}/reconciliation", save);
  r.router.get("/v1/purchase-orders/{id}/reconciliation-sessions", sessions);
  r.router.get("/v1/purchase-orders/{id}/reconciliation-sessions/{session}/history", itemHistory);
  return {};
}

}  // namespace kivo::server
