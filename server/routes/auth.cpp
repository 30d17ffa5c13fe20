// Sign-in, the signed-in account's own session and profile, and its requests to the administrators.
#include <string>

#include "backend/auth/service.h"
#include "backend/store/sessions.h"
#include "backend/store/users.h"
#include "base/base64.h"
#include "server/reply.h"
#include "server/routes/routes.h"
#include "server/routes/users_wire.h"

namespace kivo::server {

namespace {

struct LoginRequest {
  std::string Email;
  std::string Password;
  bool Remember = false;
  KIVO_RECORD(LoginRequest);
};
KIVO_RECORD_FIELDS(LoginRequest, KIVO_FK(Email, "email"), KIVO_FK(Password, "password"),
                   KIVO_FK(Remember, "remember"))

struct LoginResponse {
  std::string Token;
  UserRow User;
  KIVO_RECORD(LoginResponse);
};
KIVO_RECORD_FIELDS(LoginResponse, KIVO_FK(Token, "token"), KIVO_FK(User, "user"))

// The account's members at the top level with the session's beside them.
struct MeResponse {
  std::string Email;
  std::string DisplayName;
  std::string Role;
  std::string AvatarURL;
  std::int64_t ID = 0;
  bool MustChangePassword = false;
  bool IsActive = false;
  std::string ExpiresAt;
  std::string AbsoluteExpiresAt;
  bool CanRenew = false;
  bool Remembered = false;
  KIVO_RECORD(MeResponse);
};
KIVO_RECORD_FIELDS(MeResponse, KIVO_FK(Email, "email"), KIVO_FK(DisplayName, "displayName"), KIVO_FK(Role, "role"),
                   KIVO_FK(AvatarURL, "avatarUrl"), KIVO_FK(ID, "id"),
                   KIVO_FK(MustChangePassword, "mustChangePassword"), KIVO_FK(IsActive, "isActive"),
                   KIVO_FK(ExpiresAt, "expiresAt"), KIVO_FK(AbsoluteExpiresAt, "absoluteExpiresAt"),
                   KIVO_FK(CanRenew, "canRenew"), KIVO_FK(Remembered, "remembered"))

MeResponse me_of(const store::AuthUser& u, const store::SessionInfo& s, Time now) {
  UserRow row = user_row(u);
  MeResponse me;
  me.Email = row.Email;
  me.DisplayName = row.DisplayName;
  me.Role = row.Role;
  me.AvatarURL = row.AvatarURL;
  me.ID = row.ID;
  me.MustChangePassword = row.MustChangePassword;
  me.IsActive = row.IsActive;
  me.ExpiresAt = timefmt::rfc3339(s.ExpiresAt);
  me.AbsoluteExpiresAt = timefmt::rfc3339(s.AbsoluteExpiresAt);
  me.CanRenew = s.CanRenew(now);
  me.Remembered = s.Remembered;
  return me;
}

Result<Response> login(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<LoginRequest>(req));
  auto result = TRY(ctx.auth().Login(ctx.store_ctx(), in.Email, in.Password, in.Remember));
  return json_reply(LoginResponse{result.Token, user_row(result.User)});
}

Result<Response> me(RequestContext& ctx, const Request&) {
  return json_reply(me_of(ctx.user(), ctx.session(), ctx.now()));
}

Result<Response> logout(RequestContext& ctx, const Request&) {
  TRY(ctx.auth().Logout(ctx.store_ctx(), ctx.token()));
  return Response::no_content();
}

}  // namespace

Result<void> RegisterAuthRoutes(Routes& r) {
  r.router.post("/v1/auth/login", login, {.access = Access::kPublic});
  r.router.get("/v1/auth/me", me);
  r.router.post("/v1/auth/logout", logout);
  return {};
}

}  // namespace kivo::server
