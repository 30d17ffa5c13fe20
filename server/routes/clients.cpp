// The client directory: every signed-in user reads it (quotations pick their client from it);
// administrators add, rename and remove clients.
#include <string>
#include <vector>

#include "backend/apicontract/admin.h"
#include "backend/store/company/clients.h"
#include "server/reply.h"
#include "server/routes/routes.h"

namespace kivo::server {

namespace {

using apicontract::ClientsReply;
using apicontract::CreateClientRequest;
using apicontract::NameReply;
using apicontract::UpdateClientRequest;

Result<Response> listClients(RequestContext& ctx, const Request&) {
  return json_reply(ClientsReply{TRY(store::ListClients(ctx.store(), ctx.store_ctx()))});
}

Result<Response> createClient(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<CreateClientRequest>(req));
  auto c = TRY(store::CreateClient(ctx.store(), ctx.store_ctx(), in));
  return json_reply(c);
}

Result<Response> updateClient(RequestContext& ctx, const Request& req) {
  // The path id is read before the body, so a request wrong in both is answered for its id. The
  // store is called only once both have been read; a failure in either leaves through TRY with
  // nothing written.
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<UpdateClientRequest>(req));
  auto c = TRY(store::UpdateClient(ctx.store(), ctx.store_ctx(), id, in));
  return json_reply(c);
}

Result<Response> deleteClient(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  // DeleteClient returns a string, which goes out as the NameReply, so the caller can still say
  // which client went after the row is gone.
  std::string name = TRY(store::DeleteClient(ctx.store(), ctx.store_ctx(), id));
  return json_reply(NameReply{std::move(name)});
}

}  // namespace

Result<void> RegisterClientRoutes(Routes& r) {
  // Access is set per route by this option, not by the path. The list is registered without it and
  // the three writes with it, so a new write here must pass admin too.
  const RouteOptions admin{.access = Access::kAdmin};
  r.router.get("/v1/clients", listClients);
  r.router.post("/v1/admin/clients", createClient, admin);
  r.router.patch("/v1/admin/clients/{id}", updateClient, admin);
  r.router.del("/v1/admin/clients/{id}", deleteClient, admin);
  return {};
}

}  // namespace kivo::server
