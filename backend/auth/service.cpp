#include "backend/auth/service.h"

#include "backend/auth/password.h"
#include "backend/store/account/invites.h"
#include "backend/store/account/user_guards.h"
#include "base/base64.h"
#include "base/crypto.h"
#include "base/text.h"

namespace kivo::auth {

namespace {

// Accounts leave the service without their password hash: no caller needs it.
store::AuthUser withoutHash(store::AuthUser user) {
  user.PasswordHash.clear();
  return user;
}

// A hash string of the current settings with a random key, so no password is known for it.
// Sign-ins for unknown, locked or inactive accounts verify against it, under the same bound as any
// other, so their answer takes as long as a wrong password's and the time taken does not tell which
// addresses have accounts. Made without hashing: nothing about it may wait for a slot.
const std::string& decoyHash() {
  static const std::string hash = [] {
    auto salt = crypto::random_bytes(kArgonSaltBytes);
    auto key = crypto::random_bytes(kArgonKeyBytes);
    if (!salt || !key) return std::string();
    return "$argon2id$v=" + std::to_string(kArgonVersion) + "$m=" + std::to_string(kArgonMemoryKiB) +
           ",t=" + std::to_string(kArgonPasses) + ",p=" + std::to_string(kArgonParallelism) + "$" +
           base64::encode(*salt, base64::Alphabet::Standard, false) + "$" +
           base64::encode(*key, base64::Alphabet::Standard, false);
  }();
  return hash;
}

}  // namespace

Result<void> RequireRole(std::string_view role, const store::AuthUser& user) {
  if (user.Role != role) return fail(ErrAdminRequired);
  return {};
}

Service::Service(store::Store store, std::shared_ptr<RateLimiter> limiter, Clock clock)
    : Service(std::move(store),
              MemoryLoginLimiter(limiter ? std::move(limiter)
                                         : RateLimiter::Make(kDefaultMaxFailures, kDefaultCooldown,
                                                             kDefaultLimiterEntries)
                                               .value()),
              std::move(clock)) {}

Service::Service(store::Store store, std::shared_ptr<LoginLimiter> limiter, Clock clock)
    : store_(std::move(store)), limiter_(std::move(limiter)), now_(std::move(clock)) {
  if (!now_) now_ = [] { return kivo::now(); };
}

Result<store::AuthUser> Service::Bootstrap(const store::Context& ctx, std::string_view email,
                                           std::string_view displayName, std::string_view password) {
  std::int64_t users = TRY(store::CountUsers(store_, ctx));
  if (users > 0) return fail(ErrBootstrapDisabled);
  std::string_view trimmed = text::trim_unicode_space(email);
  // A name of only blanks would leave the first administrator without a visible name.
  if (trimmed.empty() || text::trim_unicode_space(displayName).empty() || password.empty())
    return fail(ErrBootstrapFieldsRequired);
  std::string hash = TRY(HashPassword(password));
  // Another first run may have won while the password was hashed: only one of them creates.
  auto user = store::CreateFirstUser(store_, ctx, trimmed, displayName, hash, store::kRoleAdmin);
  if (!user && is(user.error(), store::ErrUsersExist)) return fail(ErrBootstrapDisabled);
  if (!user) return fail(user.error());
  return withoutHash(std::move(*user));
}

Result<LoginResult> Service::Login(const store::Context& ctx, std::string_view email, std::string_view password,
                                   bool remember, std::string_view address) {
  const Time now = now_();
  const std::string key = store::NormalizeEmail(email);

  // The account is read before anything is counted: a database that fails here counts nothing,
  // and only "no such account" goes on to be counted like a wrong password.
  auto user = store::GetUserByEmail(store_, ctx, text::trim_unicode_space(email));
  if (!user && !is(user.error(), store::ErrNoRows)) return fail(user.error());
  const bool usable = user && user->IsActive && !user->PasswordHash.empty() && decodeHash(user->PasswordHash);
  bool verified = false;
  {
    // The hashing slot comes before the attempt is counted: one turned away busy counts nowhere.
    HashingSlot slot = TRY(HashingSlot::Acquire());
    if (!TRY(limiter_->Admit(ctx, key, address, now))) return fail(ErrTooManyAttempts);
    verified = VerifyPassword(slot, usable ? user->PasswordHash : decoyHash(), password).has_value();
  }
  if (!usable || !verified) {
    TRY(limiter_->Failed(ctx, key, address, now));
    return fail(ErrInvalidCredentials);
  }

  // An outdated hash is replaced only if it is still the one read; any failure here leaves the
  // old one in place and the sign-in goes on.
  if (NeedsRehash(user->PasswordHash)) {
    if (auto fresh = HashPassword(password)) {
      auto swapped = store::RehashPassword(store_, ctx, user->ID, user->PasswordHash, *fresh);
      if (swapped && *swapped) user->PasswordHash = *fresh;
    }
  }

  auto opened = [&]() -> Result<SessionToken> {
    SessionToken token = TRY(NewSessionToken());
    TRY(store::CreateSession(store_, ctx, user->ID, token.digest,
                             Time{now.point + (remember ? kRememberedIdle : kSessionIdle)},
                             Time{now.point + (remember ? kRememberedCap : kSessionCap)}, remember));
    TRY(store::TouchLogin(store_, ctx, user->ID, now));
    return token;
  }();
  if (!opened) {
    // The password was right; a limiter that counted the attempt up front takes it back.
    (void)limiter_->Abandoned(ctx, key, address, now);
    return fail(opened.error());
  }
  SessionToken token = std::move(*opened);
  TRY(limiter_->Succeeded(ctx, key, address, now));

  user->LastLoginAt = now;
  return LoginResult{std::move(token.token), withoutHash(std::move(*user))};
}

Result<store::SessionUser> Service::ValidateSession(const store::Context& ctx, std::string_view token) {
  if (text::trim_unicode_space(token).empty()) return fail(ErrMissingSession);
  store::SessionUser su = TRY(store::GetSession(store_, ctx, HashSessionToken(token), now_()));
  su.User = withoutHash(std::move(su.User));
  return su;
}

store::InstallationAndSession Service::ValidateSessionWithInstallation(const store::Context& ctx,
                                                                     std::string_view token) {
  if (text::trim_unicode_space(token).empty()) return {store::ReadInstallationState(store_), fail(ErrMissingSession)};
  store::InstallationAndSession both = store::ReadInstallationAndSession(store_, ctx, HashSessionToken(token), now_());
  if (both.session) both.session->User = withoutHash(std::move(both.session->User));
  return both;
}

Result<store::AuthUser> Service::Validate(const store::Context& ctx, std::string_view token) {
  store::SessionUser su = TRY(ValidateSession(ctx, token));
  return std::move(su.User);
}

Result<store::SessionInfo> Service::RenewSession(const store::Context& ctx, std::string_view token) {
  if (text::trim_unicode_space(token).empty()) return fail(store::MakeSessionError(store::kSessionInvalid));
  const Time now = now_();
  const std::string digest = HashSessionToken(token);
  store::SessionUser su = TRY(store::GetSession(store_, ctx, digest, now));
  return store::RenewSession(store_, ctx, digest, now, su.Session.Remembered ? kRememberedIdle : kSessionIdle);
}

Result<void> Service::Logout(const store::Context& ctx, std::string_view token) {
  if (text::trim_unicode_space(token).empty()) return {};
  return store::RevokeSession(store_, ctx, HashSessionToken(token));
}

Result<std::int64_t> Service::UserCount(const store::Context& ctx) { return store::CountUsers(store_, ctx); }

Result<store::AuthUser> Service::currentUser(const store::Context&) const {
  bool has = false;
  std::optional<Error> err;
  std::optional<store::AuthUser> user;
  {
    std::lock_guard lock(mu_);
    has = hasStatic_;
    err = staticErr_;
    user = staticUser_;
  }
  if (!has) return fail(ErrNotSignedIn);
  if (err) return fail(*err);
  if (user) return *user;
  return fail(ErrNotSignedIn);
}

Result<store::AuthUser> Service::RequireUser(const store::Context& ctx) const { return currentUser(ctx); }

Result<store::AuthUser> Service::RequireAdmin(const store::Context& ctx) const {
  store::AuthUser user = TRY(currentUser(ctx));
  TRY(RequireRole(store::kRoleAdmin, user));
  return user;
}

void Service::SetSignedInUser(store::AuthUser user) {
  std::lock_guard lock(mu_);
  hasStatic_ = true;
  staticErr_.reset();
  staticUser_ = withoutHash(std::move(user));
}

void Service::SetSignedInError(Error err) {
  std::lock_guard lock(mu_);
  hasStatic_ = true;
  staticErr_ = std::move(err);
  staticUser_.reset();
}

void Service::SetSignedOut() {
  std::lock_guard lock(mu_);
  hasStatic_ = true;
  staticErr_.reset();
  staticUser_.reset();
}

void Service::ClearSignedIn() {
  std::lock_guard lock(mu_);
  hasStatic_ = false;
  staticErr_.reset();
  staticUser_.reset();
}

}  // namespace kivo::auth
