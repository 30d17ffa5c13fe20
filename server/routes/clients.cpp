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

Result<Response> list_clients(RequestContext& ctx, const Request&) {
  return json_reply(ClientsReply{TRY(store::ListClients(ctx.store(), ctx.store_ctx()))});
}

Result<Response> create_client(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<CreateClientRequest>(req));
  auto c = TRY(store::CreateClient(ctx.store(), ctx.store_ctx(), in.Code, in.Name, in.Address));
  return json_reply(c);
}

Result<Response> update_client(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<UpdateClientRequest>(req));
  auto c = TRY(store::UpdateClient(ctx.store(), ctx.store_ctx(), id, in.Name, in.Address));
  return json_reply(c);
}

Result<Response> delete_client(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  std::string name = TRY(store::DeleteClient(ctx.store(), ctx.store_ctx(), id));
  return json_reply(NameReply{std::move(name)});
}

}  // namespace

Result<void> RegisterClientRoutes(Routes& r) {
  const RouteOptions admin{.access = Access::kAdmin};
  r.router.get("/v1/clients", list_clients);
  r.router.post("/v1/admin/clients", create_client, admin);
  r.router.patch("/v1/admin/clients/{id}", update_client, admin);
  r.router.del("/v1/admin/clients/{id}", delete_client, admin);
  return {};
}

}  // namespace kivo::server
