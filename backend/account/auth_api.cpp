/*
 * Carries the page's account calls to the service's auth endpoints and keeps the locally held
 * session token in step with the answers. Request methods take the shared client from api() and
 * pass its error on when there is none. Checking, renewing and restoring a session share one path,
 * checkSession, which reports a failure as a state instead of an error. Login stores the token
 * first and then notes whose it is; the two logout methods undo both. The token and the noted
 * account live in the session module, not in AuthAPI, so they are shared by everything that uses
 * that module.
 */
#include "backend/account/auth_api.h"

#include "backend/apicontract/auth.h"
#include "backend/apiclient/client.h"
#include "backend/session/account.h"
#include "backend/session/service_client.h"
#include "backend/session/session.h"
#include "base/text.h"
#include "bind/dispatch.h"

namespace kivo::backend {

// The page receives the fields in this order, so the JSON of a status begins with State and then
// User.
KIVO_RECORD_FIELDS(SessionStatus, KIVO_F(State), KIVO_F(User), KIVO_F(Code), KIVO_F(Message), KIVO_F(ExpiresAt),
                   KIVO_F(CanRenew))

namespace {

using apiclient::body;
using apiclient::into;
using apicontract::MeResponse;

// ---- helpers ----

template <class R>
AuthUserDTO userFrom(const R& r) {
  // Works for any reply type with these fields. IsActive is set, not read: an account the service
  // answers for counts as active. LastLoginAt is not named here and so stays empty.
  return AuthUserDTO{.ID = r.ID,
                     .Email = r.Email,
                     .DisplayName = r.DisplayName,
                     .Role = r.Role,
                     .AvatarURL = r.AvatarURL,
                     .IsActive = true,
                     .MustChangePassword = r.MustChangePassword};
}

// User, ExpiresAt and CanRenew keep their defaults, so a failed status carries no account data;
// checkSession fills them for "active" alone.
SessionStatus statusOf(std::string state, std::string code, std::string message) {
  SessionStatus s;
  s.State = std::move(state);
  s.Code = std::move(code);
  s.Message = std::move(message);
  return s;
}

// A failed check as a state the page can act on. Any 401 signs the user out locally.
SessionStatus classifySessionError(const Error& err) {
  // Zero means the error has no HTTP status to act on; such errors fall through to the last two
  // returns.
  const int status = apiclient::StatusOf(err);
  if (status == 401) {
    std::string code = apiclient::CodeOf(err);
    (void)ClearSessionToken();
    // Three known codes get a state of their own. Another code, such as "account_locked", is
    // passed on under the state "invalid", and a 401 without a code becomes "session_invalid".
    if (code == "session_expired") return statusOf("expired", code, err.text());
    if (code == "session_revoked") return statusOf("revoked", code, err.text());
    if (code == "session_inactive") return statusOf("inactive", code, err.text());
    if (!code.empty()) return statusOf("invalid", code, err.text());
    return statusOf("invalid", "session_invalid", err.text());
  }
  // From here on the token is kept, since none of these answers says that the session has ended.
  if (status == 429) return statusOf("rate_limited", "rate_limited", err.text());
  if (status == 404) return statusOf("incompatible", "session_incompatible", err.text());
  // Whatever status is left lands here, for example 403 or 503.
  if (status != 0) return statusOf("server_error", "session_check_failed", err.text());
  if (apiclient::IsTransport(err)) return statusOf("unreachable", "session_unreachable", err.text());
  // An answer came but could not be read, for example an HTML page sent with status 200.
  return statusOf("incompatible", "session_incompatible", err.text());
}

// The check and the renewal differ only in the request sent; both replies are read as a MeResponse
// and judged alike.
SessionStatus checkSession(bool renew) {
  // Without a token there is nothing to ask, so no request is sent.
  if (SessionToken().empty()) return statusOf("invalid", "session_missing", ErrNoSavedSession.text());
  auto client = api();
  if (!client) return statusOf("incompatible", "session_check_unavailable", client.error().text());
  // Copied before the request, so that the account is noted against the token held at that time.
  const std::string token = SessionToken();
  MeResponse me;
  auto r = renew ? (*client)->Post("/v1/auth/renew", {}, into(me)) : (*client)->Get("/v1/auth/me", into(me));
  if (!r) return classifySessionError(r.error());
  // JSON that lacks these fields still decodes, leaving 0 and an empty text, so a 200 alone does
  // not prove a session. An address of blanks and tabs counts as missing. The token is kept.
  if (me.ID == 0 || text::trim_unicode_space(me.Email).empty())
    return statusOf("incompatible", "session_incompatible", "the server's session response was not understood");
  // After a start this is where the saved token's account becomes known.
  NoteSignedIn(token, Account{(*client)->BaseURL(), me.ID, me.Email});
  SessionStatus s = statusOf("active", "session_active", "");
  s.User = userFrom(me);
  s.ExpiresAt = me.ExpiresAt;
  s.CanRenew = me.CanRenew;
  return s;
}

}  // namespace

// The session changes only after the service has accepted the credentials and sent a token; an
// earlier failure leaves the held token as it was.
Result<AuthUserDTO> AuthAPI::Login(const std::string& email, const std::string& password, bool remember) {
  auto client = TRY(api());
  apicontract::LoginResponse reply;
  TRY(client->Post("/v1/auth/login", body(apicontract::LoginRequest{email, password, remember}), into(reply)));
  if (reply.Token.empty()) return fail(ErrSignInFailed);
  if (remember) {
    // When the token cannot be saved, the caller gets that error instead of the user.
    TRY(SetSessionToken(reply.Token));
  } else {
    // The new token lives in memory only. The saved one must go too, or the next start would
    // restore the earlier session.
    setSessionTokenMemory(reply.Token);
    TRY(forgetKeyringToken());
  }
  // A reply that does not say whose the token is leaves the account unknown, and nothing is kept.
  if (reply.User.ID != 0 && !text::trim_unicode_space(reply.User.Email).empty())
    NoteSignedIn(reply.Token, Account{client->BaseURL(), reply.User.ID, reply.User.Email});
  return userFrom(reply.User);
}

// Redeeming does not sign in: no token is stored, and the caller gets the address to sign in with.
// The status must be exactly "ok", so "OK" or a missing status is refused even with a 200.
Result<std::string> AuthAPI::RedeemInvite(const std::string& code, const std::string& newPassword) {
  auto client = TRY(api());
  apicontract::RedeemResponse reply;
  TRY(client->Post("/v1/auth/redeem", body(apicontract::RedeemRequest{code, newPassword}), into(reply)));
  if (reply.Status != "ok") return fail(ErrInviteNotAccepted);
  return reply.Email;
}

Result<void> AuthAPI::Logout() {
  // Signing out locally must not depend on the server being reachable.
  if (auto client = api()) (void)(*client)->Post("/v1/auth/logout");
  // This follows the request because the request carries the token that is cleared below. The
  // result tells only whether the local clearing worked.
  NoteSignedOut();
  return ClearSessionToken();
}

// Reduces a status to a user or an error text; State and Code are lost, so a caller that needs
// them uses CheckSession.
Result<AuthUserDTO> AuthAPI::RestoreSession() {
  if (SessionToken().empty()) return fail(ErrNoSavedSession);
  SessionStatus s = CheckSession();
  if (s.State == "active") return s.User;
  if (s.Message.empty()) return fail(ErrNoSavedSession);
  return fail(s.Message);
}

SessionStatus AuthAPI::CheckSession() { return checkSession(false); }

SessionStatus AuthAPI::RenewSession() { return checkSession(true); }

// Unlike CheckSession, this neither classifies an error nor notes the account. The reply still
// passes through userFrom, which sets IsActive.
Result<AuthUserDTO> AuthAPI::CurrentUser() {
  auto client = TRY(api());
  AuthUserDTO user;
  TRY(client->Get("/v1/auth/me", into(user)));
  return userFrom(user);
}

Result<void> AuthAPI::ChangePassword(const std::string& currentPassword, const std::string& newPassword) {
  auto client = TRY(api());
  return client->Patch("/v1/auth/password", body(apicontract::ChangePasswordRequest{currentPassword, newPassword}));
}

// The reverse of Logout: when the service refuses or cannot be reached, the token stays, because
// the other sessions have not been ended and the user may try again.
Result<void> AuthAPI::LogoutEverywhere() {
  auto client = TRY(api());
  TRY(client->Post("/v1/auth/logout-everywhere"));
  NoteSignedOut();
  return ClearSessionToken();
}

Result<DeletionRequest> AuthAPI::RequestDeletion(bool confirm) {
  auto client = TRY(api());
  apicontract::OwnDeletionRequest reply;
  TRY(client->Post("/v1/auth/deletion-request", body(apicontract::AccountDeletionRequest{confirm}), into(reply)));
  // Only these two values are copied; the other fields keep their defaults, so UserID is 0.
  DeletionRequest out;
  out.Status = reply.Status;
  out.ID = reply.ID;
  return out;
}

Result<std::vector<OwnDeletionRequest>> AuthAPI::MyDeletionRequests() {
  auto client = TRY(api());
  std::vector<OwnDeletionRequest> out;
  TRY(client->Get("/v1/auth/deletion-requests/mine", into(out)));
  return out;
}

Result<EmailChangeRequest> AuthAPI::RequestEmailChange(const std::string& proposedEmail) {
  auto client = TRY(api());
  EmailChangeRequest reply;
  TRY(client->Post("/v1/auth/email-change-request", body(apicontract::EmailChangeBody{proposedEmail}), into(reply)));
  // The page reads a request's time from the list; this answer leaves it out.
  reply.RequestedAt.clear();
  return reply;
}

Result<std::vector<EmailChangeRequest>> AuthAPI::MyEmailChangeRequests() {
  auto client = TRY(api());
  apicontract::EmailChangeList reply;
  TRY(client->Get("/v1/auth/email-change-requests/mine", into(reply)));
  // A member is not moved implicitly on return, so without std::move the list would be copied.
  return std::move(reply.Requests);
}

Result<CompanyProfile> AuthAPI::GetCompany() {
  auto client = TRY(api());
  CompanyProfile out;
  TRY(client->Get("/v1/company", into(out)));
  return out;
}

// The service's reply is decoded but not returned, and the full user is fetched with a second
// request. An error can therefore come from that request after the profile has already changed.
Result<AuthUserDTO> AuthAPI::UpdateProfile(const std::string& displayName, const std::string& avatarBase64,
                                           const std::string& avatarMime, bool removeAvatar) {
  auto client = TRY(api());
  apicontract::AccountProfileResponse reply;
  TRY(client->Patch("/v1/auth/profile", body(apicontract::AccountProfileRequest{displayName, avatarBase64, avatarMime, removeAvatar}),
                    into(reply)));
  return CurrentUser();
}

Result<std::string> AuthAPI::ServiceAddress() {
  auto client = TRY(api());
  return client->BaseURL();
}

// The names in braces follow the order of the C++ parameters; arguments arrive as a JSON array and
// are matched by position.
void bindAuthAPI(bind::Dispatcher& d, AuthAPI& api) {
  constexpr std::string_view kObject = "AuthAPI";
  bind::bind_method(d, kObject, "ChangePassword", api, &AuthAPI::ChangePassword, {"currentPassword", "newPassword"});
  bind::bind_method(d, kObject, "CheckSession", api, &AuthAPI::CheckSession);
  bind::bind_method(d, kObject, "CurrentUser", api, &AuthAPI::CurrentUser, bind::Listing::kHostOnly);
  bind::bind_method(d, kObject, "GetCompany", api, &AuthAPI::GetCompany);
  bind::bind_method(d, kObject, "Login", api, &AuthAPI::Login, {"email", "password", "remember"});
  bind::bind_method(d, kObject, "Logout", api, &AuthAPI::Logout);
  bind::bind_method(d, kObject, "LogoutEverywhere", api, &AuthAPI::LogoutEverywhere);
  bind::bind_method(d, kObject, "MyDeletionRequests", api, &AuthAPI::MyDeletionRequests);
  bind::bind_method(d, kObject, "MyEmailChangeRequests", api, &AuthAPI::MyEmailChangeRequests);
  bind::bind_method(d, kObject, "RedeemInvite", api, &AuthAPI::RedeemInvite, {"code", "newPassword"});
  bind::bind_method(d, kObject, "RenewSession", api, &AuthAPI::RenewSession);
  bind::bind_method(d, kObject, "RequestDeletion", api, &AuthAPI::RequestDeletion, {"confirm"});
  bind::bind_method(d, kObject, "RequestEmailChange", api, &AuthAPI::RequestEmailChange, {"proposedEmail"});
  bind::bind_method(d, kObject, "RestoreSession", api, &AuthAPI::RestoreSession);
  bind::bind_method(d, kObject, "ServiceAddress", api, &AuthAPI::ServiceAddress);
  bind::bind_method(d, kObject, "UpdateProfile", api, &AuthAPI::UpdateProfile, {"displayName", "avatarBase64", "avatarMime", "removeAvatar"});
}

}  // namespace kivo::backend
