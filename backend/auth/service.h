// The sign-in rule book over the store: the first administrator of an empty database, sign-in by
// e-mail and password under the rate limiter, sessions by token, and the signed-in user an
// in-process host holds. Accounts it returns never carry the password hash.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backend/auth/login_limiter.h"
#include "backend/auth/ratelimit.h"
#include "backend/store/account/sessions.h"
#include "backend/store/account/users.h"
#include "backend/store/db/store.h"
#include "base/error.h"
#include "base/time.h"

namespace kivo::auth {

inline const Error ErrTooManyAttempts{"too many failed attempts; try again later"};
inline const Error ErrMissingSession{"missing session"};
inline const Error ErrNotSignedIn{"not signed in"};
inline const Error ErrAdminRequired{"admin access required"};
inline const Error ErrBootstrapDisabled{"bootstrap is disabled: users already exist"};
inline const Error ErrBootstrapFieldsRequired{"email, display name, and password are required"};

// Session lifetimes by the remember choice: idle deadline after sign-in or renewal, and the cap.
inline constexpr std::chrono::microseconds kRememberedIdle = std::chrono::days(30);
inline constexpr std::chrono::microseconds kRememberedCap = std::chrono::days(90);
inline constexpr std::chrono::microseconds kSessionIdle = std::chrono::hours(8);
inline constexpr std::chrono::microseconds kSessionCap = std::chrono::days(7);

// The limiter a service gets when it is given none.
inline constexpr int kDefaultMaxFailures = 5;
inline constexpr std::chrono::microseconds kDefaultCooldown = std::chrono::minutes(15);
inline constexpr int kDefaultLimiterEntries = 10000;

struct LoginResult {
  std::string Token;  // handed out once; the store keeps only its digest
  store::AuthUser User;
};

// Nothing when the user has exactly this role, else ErrAdminRequired.
Result<void> RequireRole(std::string_view role, const store::AuthUser& user);

class Service {
 public:
  // A null limiter gets the default limits; an empty clock reads kivo::now().
  Service(store::Store store, std::shared_ptr<RateLimiter> limiter = nullptr, Clock clock = nullptr);
  // Counting with the given limiter (for example the database's, shared by every instance).
  Service(store::Store store, std::shared_ptr<LoginLimiter> limiter, Clock clock);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  Result<store::AuthUser> Bootstrap(const store::Context& ctx, std::string_view email, std::string_view displayName,
                                    std::string_view password);
  // Unknown, inactive and wrong accounts or passwords all give ErrInvalidCredentials. address is
  // the client's, for limiters that keep budgets per address. A database failure is returned as
  // itself and counts as no attempt.
  Result<LoginResult> Login(const store::Context& ctx, std::string_view email, std::string_view password,
                            bool remember, std::string_view address = {});
  Result<store::SessionUser> ValidateSession(const store::Context& ctx, std::string_view token);
  // ValidateSession with the installation's state read in the same round trip (see
  // store::ReadInstallationAndSession); a blank token reads the state alone.
  store::InstallationAndSession ValidateSessionWithInstallation(const store::Context& ctx, std::string_view token);
  Result<store::AuthUser> Validate(const store::Context& ctx, std::string_view token);
  Result<store::SessionInfo> RenewSession(const store::Context& ctx, std::string_view token);
  // A blank token is no error.
  Result<void> Logout(const store::Context& ctx, std::string_view token);
  Result<std::int64_t> UserCount(const store::Context& ctx);

  // The signed-in user the host has pinned: ErrNotSignedIn when none, the pinned error when one is set.
  Result<store::AuthUser> currentUser(const store::Context& ctx) const;
  Result<store::AuthUser> RequireUser(const store::Context& ctx) const;
  Result<store::AuthUser> RequireAdmin(const store::Context& ctx) const;

  // How the host pins the identity currentUser answers with (for example after a sign-in).
  void SetSignedInUser(store::AuthUser user);
  void SetSignedInError(Error err);
  // Pinned, but no one is signed in: currentUser gives ErrNotSignedIn.
  void SetSignedOut();
  // Back to no pinned identity at all.
  void ClearSignedIn();

 private:
  std::optional<Error> staticErr_;
  store::Store store_;
  std::shared_ptr<LoginLimiter> limiter_;
  Clock now_;
  std::optional<store::AuthUser> staticUser_;
  mutable std::mutex mu_;
  bool hasStatic_ = false;
};

}  // namespace kivo::auth
