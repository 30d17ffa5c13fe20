// Where the sign-in counts its attempts. The service checks a password only after its limiter has
// admitted the attempt; which limiter counts decides whether the budgets are this process's own or
// shared by every instance on one database.
#pragma once

#include <memory>
#include <string_view>

#include "backend/auth/ratelimit.h"
#include "backend/store/account/login_limits.h"
#include "backend/store/db/store.h"
#include "base/error.h"
#include "base/time.h"

namespace kivo::auth {

class LoginLimiter {
 public:
  virtual ~LoginLimiter() = default;
  // Before the password is checked: false when a budget is spent (the attempt then counts
  // nowhere). account is the normalised e-mail, address the client's ("" when not known).
  virtual Result<bool> Admit(const store::Context& ctx, std::string_view account, std::string_view address,
                             Time now) = 0;
  // The password was wrong.
  virtual Result<void> Failed(const store::Context& ctx, std::string_view account, std::string_view address,
                              Time now) = 0;
  // The password was right.
  virtual Result<void> Succeeded(const store::Context& ctx, std::string_view account, std::string_view address,
                                 Time now) = 0;
  // The password was right but the sign-in failed on the service's own side: the attempt must
  // not count as a failure.
  virtual Result<void> Abandoned(const store::Context& ctx, std::string_view account, std::string_view address,
                                 Time now) = 0;
};

// One process's limiter: keyed by the account alone, a failure counted once the password has
// failed. For a single in-process service.
std::shared_ptr<LoginLimiter> MemoryLoginLimiter(std::shared_ptr<RateLimiter> limiter);
// The database's budgets (per account and address, per address, and the account's ceiling), shared
// by every instance on it; an attempt is counted before its password is checked.
std::shared_ptr<LoginLimiter> DatabaseLoginLimiter(store::Store store, store::LoginBudgets budgets = {});

}  // namespace kivo::auth
