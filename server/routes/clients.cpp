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

using apicontract::ClientRow;
using apicontract::ClientsReply;
using apicontract::CreateClientRequest;
using apicontract::NameReply;
using apicontract::UpdateClientRequest;

ClientRow clientRow(const store::ManagedClient& c) {
  return ClientRow{c.Name, c.PrimaryAddress, c.ID, c.QuotationCount, c.Code};
}

Result<Response> listClients(RequestContext& ctx, const Request&) {
  auto clients = TRY(store::ListClients(ctx.store(), ctx.store_ctx()));
  ClientsReply out;
  for (const auto& c : clients) out.Clients.push_back(clientRow(c));
  return json_reply(out);
}

Result<Response> createClient(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<CreateClientRequest>(req));
  auto c = TRY(store::CreateClient(ctx.store(), ctx.store_ctx(), in.Code, in.Name, in.Address));
  return json_reply(clientRow(c));
}

Result<Response> updateClient(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<UpdateClientRequest>(req));
  auto c = TRY(store::UpdateClient(ctx.store(), ctx.store_ctx(), id, in.Name, in.Address));
  return json_reply(clientRow(c));
}

Result<Response> deleteClient(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  std::string name = TRY(store::DeleteClient(ctx.store(), ctx.store_ctx(), id));
  return json_reply(NameReply{std::move(name)});
}

}  // namespace

Result<void> RegisterClientRoutes(Routes& r) {
  const RouteOptions admin{.access = Access::kAdmin};
  r.router.get("/v1/clients", listClients);
  r.router.post("/v1/admin/clients", createClient, admin);
  r.router.patch("/v1/admin/clients/{id}", updateClient, admin);
  r.router.del("/v1/admin/clients/{id}", deleteClient, admin);
  return {};
}

}  // namespace kivo::server
