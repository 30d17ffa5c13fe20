// The team: accounts, their roles and activity, sign-in e-mails and invite codes, and the
// decisions on the members' own e-mail change and account deletion requests.
#include <chrono>
#include <string>
#include <vector>

#include "backend/apicontract/admin.h"
#include "backend/store/account/deletion.h"
#include "backend/store/account/email_change.h"
#include "backend/store/account/invites.h"
#include "backend/store/account/sessions.h"
#include "backend/store/account/user_guards.h"
#include "backend/store/account/users.h"
#include "server/reply.h"
#include "server/routes/routes.h"
#include "server/services/accounts.h"

namespace kivo::server {

namespace {

// How long an invite code an administrator issues stays redeemable (the team page says an hour).
constexpr std::chrono::hours kInviteLifetime{1};

using apicontract::ActiveRequest;
using apicontract::CreateUserRequest;
using apicontract::EmailBody;
using apicontract::EmailChangeResult;
using apicontract::ManagedUser;
using apicontract::MemberRequestRow;
using apicontract::MemberRequestsReply;
using apicontract::RoleRequest;
using apicontract::TokenReply;
using apicontract::UsersReply;

// The values are matched to ManagedUser by position, so their order must follow its members. A
// zero LastLoginAt goes out as "", which clients read as no sign-in yet.
ManagedUser managedRow(const store::AuthUser& u) {
  return ManagedUser{u.Email, u.DisplayName, u.Role, u.LastLoginAt.is_zero() ? "" : timefmt::rfc3339(u.LastLoginAt),
                        u.ID,    u.IsActive,    u.MustChangePassword};
}

// The decision word at the end of a request's path.
Result<bool> approval(const Request& req) {
  // The match is exact: "Approve" or "maybe" is answered as not found, the same as an address that
  // does not exist.
  const std::string d = req.capture("decision");
  if (d == "approve") return true;
  if (d == "reject") return false;
  return fail(ErrNotFound);
}

Result<Response> listUsers(RequestContext& ctx, const Request&) {
  auto users = TRY(store::ListUsers(ctx.store(), ctx.store_ctx()));
  UsersReply out;
  // Rows keep the order in which the store returned them.
  for (const auto& u : users) out.Users.push_back(managedRow(u));
  return json_reply(out);
}

// A new member starts locked: no password anyone knows, and must set one through an invite code.
Result<Response> createUser(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<CreateUserRequest>(req));
  // The reply below is built from the stored account, not from the request, so it carries the new
  // ID.
  store::AuthUser u = TRY(CreateMember(ctx.store(), ctx.store_ctx(), in.Email, in.DisplayName, in.Role));
  return json_reply(managedRow(u));
}

Result<Response> setRole(RequestContext& ctx, const Request& req) {
  // The id is read before the body, and TRY returns at the first failure, so the store is reached
  // only when both are good.
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<RoleRequest>(req));
  TRY(store::ChangeUserRole(ctx.store(), ctx.store_ctx(), id, in.Role));
  return Response::no_content();
}

Result<Response> setActive(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<ActiveRequest>(req));
  // A missing flag must not read as "deactivate".
  if (!in.Active) return fail(bad_request("active is required"));
  // Active is an optional flag and may be dereferenced only after the check above: {"active":
  // false} passes it and deactivates, {} does not.
  TRY(store::ChangeUserActive(ctx.store(), ctx.store_ctx(), id, *in.Active));
  return Response::no_content();
}

Result<Response> deleteUser(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  // The store hands back the address of the account it removed, since it can't be looked up
  // afterwards. An account that is still active is refused.
  std::string email = TRY(store::DeleteUser(ctx.store(), ctx.store_ctx(), id));
  return json_reply(EmailBody{std::move(email)});
}

// The member's password stops working at once and their sessions end, so whoever knew it (the
// usual reason for a reset) must come back through the code.
Result<Response> resetPassword(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  // The expiry is an absolute time counted from the request's own clock: a reset at 10:00 gives a
  // code that ends at 11:00.
  std::string code = TRY(ResetMemberPassword(ctx.store(), ctx.store_ctx(), id, Time{ctx.now().point + kInviteLifetime}));
  return json_reply(TokenReply{std::move(code)});
}

Result<Response> setEmail(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<EmailBody>(req));
  // The change carries both addresses, the new one first, so the caller can show what was
  // replaced.
  store::EmailChange c = TRY(store::SetUserEmail(ctx.store(), ctx.store_ctx(), id, in.Email));
  return json_reply(EmailChangeResult{c.Current, c.Previous});
}

Result<Response> listEmailChanges(RequestContext& ctx, const Request&) {
  // The store's list goes into the reply as it is, unlike the deletion requests below, which are
  // converted row by row.
  return json_reply(MemberRequestsReply{TRY(store::ListEmailChangeRequests(ctx.store(), ctx.store_ctx()))});
}

Result<Response> decideEmailChange(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  // The word is checked before the store is called, so an unknown decision changes nothing. The id
  // in the path is the request's, not the member's; the administrator who decides is passed after
  // it.
  const bool approve = TRY(approval(req));
  TRY(store::DecideEmailChange(ctx.store(), ctx.store_ctx(), id, ctx.user().ID, approve));
  return Response::no_content();
}

Result<Response> listDeletionRequests(RequestContext& ctx, const Request&) {
  auto list = TRY(store::ListDeletionRequests(ctx.store(), ctx.store_ctx()));
  MemberRequestsReply out;
  // The stored time is text and is parsed for the reply; a single row whose time does not parse
  // fails the whole listing. Each row carries the request's ID, which the decision route takes,
  // and then the member's.
  for (const auto& r : list)
    out.Requests.push_back(MemberRequestRow{r.Email, r.DisplayName, "", r.Status,
                                            TRY(timefmt::parse_rfc3339(r.RequestedAt)), r.ID, r.UserID});
  return json_reply(out);
}

Result<Response> decideDeletion(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  // As with e-mail changes, the decision must be readable before anything is written.
  const bool approve = TRY(approval(req));
  TRY(store::DecideDeletion(ctx.store(), ctx.store_ctx(), id, ctx.user().ID, approve));
  return Response::no_content();
}

}  // namespace

Result<void> RegisterAdminRoutes(Routes& r) {
  // The handlers do not check the caller's role themselves; this option is what keeps staff out,
  // so every route added here must pass it.
  const RouteOptions admin{.access = Access::kAdmin};
  r.router.get("/v1/admin/users", listUsers, admin);
  r.router.post("/v1/admin/users", createUser, admin);
  r.router.patch("/v1/admin/users/{id}/role", setRole, admin);
  r.router.patch("/v1/admin/users/{id}/active", setActive, admin);
  r.router.patch("/v1/admin/users/{id}/email", setEmail, admin);
  r.router.post("/v1/admin/users/{id}/reset", resetPassword, admin);
  r.router.del("/v1/admin/users/{id}", deleteUser, admin);
  r.router.get("/v1/admin/email-change-requests", listEmailChanges, admin);
  r.router.post("/v1/admin/email-change-requests/{id}/{decision}", decideEmailChange, admin);
  r.router.get("/v1/admin/deletion-requests", listDeletionRequests, admin);
  r.router.post("/v1/admin/deletion-requests/{id}/{decision}", decideDeletion, admin);
  // Handlers pass the store's errors on untouched, and this table gives two of them their status
  // and code; ErrUserNotFound, for instance, becomes a 404 with "not_found".
  r.errors.add({{store::ErrUserNotFound, 404, "not_found"}, {store::ErrUsersExist, 409, "bootstrap_disabled"}});
  return {};
}

}  // namespace kivo::server
