// The sign-in limiter's counts in the database, so every service instance on it sees the same
// budgets. An attempt is counted before its password is checked, in one atomic step over the
// three budgets, so concurrent guesses cannot get past a limit.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "backend/store/db/store.h"
#include "base/time.h"

namespace kivo::store {

struct LoginBudgets {
  int pairMax = 5;                                   // failures of one account from one address
  std::chrono::microseconds pairCooldown = std::chrono::minutes(15);  // the block that follows
  int addressMax = 40;                               // attempts of one address per window, all accounts
  int accountMax = 50;                               // attempts on one account per window, all addresses
  std::chrono::microseconds window = std::chrono::minutes(15);
  std::chrono::microseconds accountGap = std::chrono::seconds(30);  // pace past the account's ceiling
  std::chrono::microseconds retention = std::chrono::hours(24);     // an unblocked count's memory
};

// Which budget refused an attempt; kAdmitted lets the password be checked.
enum class LoginVerdict { kAdmitted, kPairBlocked, kAddressSpent, kAccountSlowed };

// Counts one attempt of account (the normalised e-mail; kept only as a digest) from address.
// A refused attempt counts nowhere. A database failure counts nothing and comes back as itself.
Result<LoginVerdict> AdmitLoginAttempt(const Store& store, const Context& ctx, std::string_view account,
                                       std::string_view address, Time now, const LoginBudgets& budgets);
// The password was right: the account's count from this address is forgotten and the attempt is
// taken back from the address and account windows.
Result<void> LoginAttemptSucceeded(const Store& store, const Context& ctx, std::string_view account,
                                   std::string_view address, Time now, const LoginBudgets& budgets);

}  // namespace kivo::store
