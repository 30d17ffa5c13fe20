// The client directory: every signed-in user reads it (quotations pick their client from it);
// administrators add, rename and remove clients.
#include <string>
#include <vector>

#include "backend/store/company/clients.h"
#include "server/reply.h"
#include "server/routes/routes.h"

namespace kivo::server {

namespace {

struct ClientRow {
  std::string Name;
  std::string PrimaryAddress;
  std::int64_t ID = 0;
  std::int64_t QuotationCount = 0;
  std::int16_t Code = 0;
  KIVO_RECORD(ClientRow);
};
KIVO_RECORD_FIELDS(ClientRow, KIVO_FK(Name, "name"), KIVO_FK(PrimaryAddress, "primaryAddress"), KIVO_FK(ID, "id"),
                   KIVO_FK(QuotationCount, "quotationCount"), KIVO_FK(Code, "code"))

struct ClientsReply {
  std::vector<ClientRow> Clients;
  KIVO_RECORD(ClientsReply);
};
KIVO_RECORD_FIELDS(ClientsReply, KIVO_FK(Clients, "clients"))

struct CreateClientRequest {
  std::int64_t Code = 0;
  std::string Name, Address;
  KIVO_RECORD(CreateClientRequest);
};
KIVO_RECORD_FIELDS(CreateClientRequest, KIVO_FK(Code, "code"), KIVO_FK(Name, "name"), KIVO_FK(Address, "address"))

struct UpdateClientRequest {
  std::string Name, Address;
  KIVO_RECORD(UpdateClientRequest);
};
KIVO_RECORD_FIELDS(UpdateClientRequest, KIVO_FK(Name, "name"), KIVO_FK(Address, "address"))

struct NameReply {
  std::string Name;
  KIVO_RECORD(NameReply);
};
KIVO_RECORD_FIELDS(NameReply, KIVO_FK(Name, "name"))

ClientRow client_row(const store::ManagedClient& c) {
  return ClientRow{c.Name, c.PrimaryAddress, c.ID, c.QuotationCount, c.Code};
}

Result<Response> list_clients(RequestContext& ctx, const Request&) {
  auto clients = TRY(store::ListClients(ctx.store(), ctx.store_ctx()));
  ClientsReply out;
  for (const auto& c : clients) out.Clients.push_back(client_row(c));
  return json_reply(out);
}

Result<Response> create_client(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<CreateClientRequest>(req));
  auto c = TRY(store::CreateClient(ctx.store(), ctx.store_ctx(), in.Code, in.Name, in.Address));
  return json_reply(client_row(c));
}

Result<Response> update_client(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<UpdateClientRequest>(req));
  auto c = TRY(store::UpdateClient(ctx.store(), ctx.store_ctx(), id, in.Name, in.Address));
  return json_reply(client_row(c));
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
