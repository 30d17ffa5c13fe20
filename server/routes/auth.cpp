// Sign-in, the signed-in account's own session and profile, and its requests to the administrators.
#include <string>

#include "backend/auth/service.h"
#include "backend/store/account/deletion.h"
#include "backend/store/account/email_change.h"
#include "backend/store/account/sessions.h"
#include "backend/store/account/users.h"
#include "backend/apicontract/auth.h"
#include "base/base64.h"
#include "server/client_address.h"
#include "server/reply.h"
#include "server/routes/routes.h"
#include "server/services/accounts.h"

namespace kivo::server {

namespace {

using apicontract::AccountDeletionRequest;
using apicontract::OwnDeletionRequest;
using apicontract::AccountProfileRequest;
using apicontract::AccountProfileResponse;
using apicontract::ChangePasswordRequest;
using apicontract::EmailChangeBody;
using apicontract::EmailChangeList;
using apicontract::EmailChangeRequest;
using apicontract::LoginRequest;
using apicontract::LoginResponse;
using apicontract::MeResponse;
using apicontract::RedeemRequest;
using apicontract::RedeemResponse;
using apicontract::AuthUserDTO;

std::string avatarPrefix(const store::AuthUser& u) {
  return "data:" + (u.AvatarMime.empty() ? std::string("image/png") : u.AvatarMime) + ";base64,";
}

// The account as the sign-in reply and the account's own replies show it: the picture as a data:
// address, the last sign-in as RFC 3339 text or "" before the first.
AuthUserDTO wireUser(const store::AuthUser& u) {
  AuthUserDTO r;
  r.ID = u.ID;
  r.Email = u.Email;
  r.DisplayName = u.DisplayName;
  r.Role = u.Role;
  if (u.Avatar && !u.Avatar->empty()) {
    r.AvatarURL = avatarPrefix(u);
    base64::append(r.AvatarURL, *u.Avatar);
  }
  if (!u.LastLoginAt.is_zero()) r.LastLoginAt = timefmt::rfc3339(u.LastLoginAt);
  r.IsActive = u.IsActive;
  r.MustChangePassword = u.MustChangePassword;
  return r;
}

// The session check's reply (and the renewal's) with the account's picture, which runs to some
// 700 KB of base64. The picture goes straight into the encoded reply: base64 needs no escaping, and
// the encoder's way (a copy into its document tree, then escaping byte by byte) cost more than
// reading the picture from the store.
Response meReply(const store::AuthUser& u, const store::SessionInfo& s, Time now) {
  MeResponse me;
  me.Email = u.Email;
  me.DisplayName = u.DisplayName;
  me.Role = u.Role;
  me.ID = u.ID;
  me.MustChangePassword = u.MustChangePassword;
  me.IsActive = u.IsActive;
  me.ExpiresAt = timefmt::rfc3339(s.ExpiresAt);
  me.AbsoluteExpiresAt = timefmt::rfc3339(s.AbsoluteExpiresAt);
  me.CanRenew = s.CanRenew(now);
  me.Remembered = s.Remembered;
  if (!u.Avatar || u.Avatar->empty()) return json_reply(me);
  // The encoder writes the marking control character as \u0001. No member after the picture
  // (numbers, flags, times) can hold one, so the last is the picture's place.
  me.AvatarURL = avatarPrefix(u) + '\x01';
  const std::string json = to_wire_json(me);
  constexpr std::string_view kMark = "\\u0001\"";
  const std::size_t at = json.rfind(kMark);
  if (at == std::string::npos) {
    me.AvatarURL = avatarPrefix(u) + base64::encode(*u.Avatar);
    return json_reply(me);
  }
  std::string out;
  out.reserve(json.size() + u.Avatar->size() / 3 * 4 + 4);
  out.append(json, 0, at);
  base64::append(out, *u.Avatar);
  out.append(json, at + kMark.size() - 1);
  return Response::json(std::move(out));
}

EmailChangeRequest emailChangeRow(const store::EmailChangeRequest& r) {
  return EmailChangeRequest{r.ProposedEmail, r.Status, timefmt::rfc3339(r.RequestedAt), r.ID};
}

Result<Response> login(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<LoginRequest>(req));
  auto result = TRY(ctx.auth().Login(ctx.store_ctx(), in.Email, in.Password, in.Remember,
                                     ClientAddress(req, ctx.app().proxies)));
  return json_reply(LoginResponse{result.Token, wireUser(result.User)});
}

// The session check of every request leaves the picture out; the replies that show it read it.
Result<store::AuthUser> userWithAvatar(RequestContext& ctx) {
  store::AuthUser u = ctx.user();
  u.Avatar = TRY(store::GetUserAvatar(ctx.store(), ctx.store_ctx(), u.ID));
  return u;
}

Result<Response> me(RequestContext& ctx, const Request&) {
  return meReply(TRY(userWithAvatar(ctx)), ctx.session(), ctx.now());
}

Result<Response> renew(RequestContext& ctx, const Request&) {
  RenewedSession renewed = TRY(RenewOwnSession(ctx.auth(), ctx.store(), ctx.store_ctx(), ctx.token(), ctx.user()));
  return meReply(renewed.user, renewed.session, ctx.now());
}

// Signing out always succeeds: a token that is unknown or already ended has nothing left to end.
Result<Response> logout(RequestContext& ctx, const Request&) {
  TRY(ctx.auth().Logout(ctx.store_ctx(), ctx.token()));
  return Response::no_content();
}

Result<Response> logoutEverywhere(RequestContext& ctx, const Request&) {
  TRY(store::RevokeUserSessions(ctx.store(), ctx.store_ctx(), ctx.user().ID));
  return Response::no_content();
}

Result<Response> redeem(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<RedeemRequest>(req));
  store::AuthUser user = TRY(RedeemInvite(ctx.store(), ctx.store_ctx(), in.Token, in.NewPassword, ctx.now()));
  return json_reply(RedeemResponse{"ok", user.Email});
}

Result<Response> changePassword(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<ChangePasswordRequest>(req));
  TRY(ChangeOwnPassword(ctx.store(), ctx.store_ctx(), *ctx.app().limiter,
                        PasswordChange{ctx.user().ID, in.CurrentPassword, in.NewPassword,
                                       ClientAddress(req, ctx.app().proxies), ctx.token()},
                        ctx.now()));
  return Response::no_content();
}

Result<Response> updateProfile(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<AccountProfileRequest>(req));
  ProfileChange change{ctx.user().ID, in.DisplayName, std::nullopt, in.AvatarMime, in.RemoveAvatar};
  if (!in.RemoveAvatar && !in.AvatarBase64.empty()) {
    auto bytes = base64::decode(in.AvatarBase64);
    if (!bytes) return fail(bad_request("the picture is not valid base64"));
    change.avatar = std::move(*bytes);
  }
  store::AuthUser user = TRY(UpdateOwnProfile(ctx.store(), ctx.store_ctx(), change));
  AuthUserDTO row = wireUser(user);
  return json_reply(AccountProfileResponse{row.DisplayName, row.AvatarURL});
}

Result<Response> requestDeletion(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<AccountDeletionRequest>(req));
  if (!in.Confirm) return fail(bad_request("confirm the account deletion request"));
  store::DeletionRequest r = TRY(store::RequestDeletion(ctx.store(), ctx.store_ctx(), ctx.user().ID));
  return json_reply(OwnDeletionRequest{r.Status, r.ID});
}

Result<Response> myDeletionRequests(RequestContext& ctx, const Request&) {
  auto list = TRY(store::ListUserDeletionRequests(ctx.store(), ctx.store_ctx(), ctx.user().ID));
  std::vector<OwnDeletionRequest> out;
  for (const auto& r : list) out.push_back(OwnDeletionRequest{r.Status, r.ID});
  return json_reply(out);
}

Result<Response> requestEmailChange(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<EmailChangeBody>(req));
  store::EmailChangeRequest r =
      TRY(store::RequestEmailChange(ctx.store(), ctx.store_ctx(), ctx.user().ID, in.ProposedEmail));
  return json_reply(emailChangeRow(r));
}

Result<Response> myEmailChangeRequests(RequestContext& ctx, const Request&) {
  auto list = TRY(store::ListUserEmailChangeRequests(ctx.store(), ctx.store_ctx(), ctx.user().ID));
  EmailChangeList out;
  for (const auto& r : list) out.Requests.push_back(emailChangeRow(r));
  return json_reply(out);
}

}  // namespace

Result<void> RegisterAuthRoutes(Routes& r) {
  r.router.post("/v1/auth/login", login, {.access = Access::kPublic});
  r.router.post("/v1/auth/redeem", redeem, {.access = Access::kPublic});
  r.router.post("/v1/auth/logout", logout, {.access = Access::kPublic});
  r.router.post("/v1/auth/logout-everywhere", logoutEverywhere);
  r.router.get("/v1/auth/me", me);
  r.router.post("/v1/auth/renew", renew);
  r.router.patch("/v1/auth/password", changePassword);
  r.router.patch("/v1/auth/profile", updateProfile);
  r.router.post("/v1/auth/deletion-request", requestDeletion);
  r.router.get("/v1/auth/deletion-requests/mine", myDeletionRequests);
  r.router.post("/v1/auth/email-change-request", requestEmailChange);
  r.router.get("/v1/auth/email-change-requests/mine", myEmailChangeRequests);
  return {};
}

}  // namespace kivo::server
