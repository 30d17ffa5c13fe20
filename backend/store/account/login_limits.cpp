/*
 * Passes each sign-in attempt to the database functions login_admit and login_succeeded, which do
 * the counting; the code here converts arguments and maps the verdict. An admitted attempt is
 * already counted, so a correct password must be followed by LoginAttemptSucceeded to take it
 * back.
 */
#include "backend/store/account/login_limits.h"

#include "base/crypto.h"

namespace kivo::store {

namespace {

// Written as text for the ::interval casts: 15 minutes becomes "900000000 microseconds".
Param interval(std::chrono::microseconds d) { return Param(std::to_string(d.count()) + " microseconds"); }

// Both calls must derive the key identically, or a success would not find the count it should
// clear.
std::string accountKey(std::string_view account) { return crypto::sha256_hex(account); }

}  // namespace

Result<LoginVerdict> AdmitLoginAttempt(const Store& store, const Context&, std::string_view account,
                                       std::string_view address, Time now, const LoginBudgets& b) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows = TRY_WRAP("count sign-in attempt",
                       query_row(*pool,
                                 "SELECT " + store.ConfigSchema() +
                                     ".login_admit($1, $2, $3, $4, $5::interval, $6, $7, $8::interval, "
                                     "$9::interval, $10::interval)",
                                 {accountKey(account), address, now, b.pairMax, interval(b.pairCooldown),
                                  b.addressMax, b.accountMax, interval(b.window), interval(b.accountGap),
                                  interval(b.retention)}));
  const std::string_view verdict = rows.text(0, 0);
  if (verdict.empty()) return LoginVerdict::kAdmitted;
  if (verdict == "pair") return LoginVerdict::kPairBlocked;
  if (verdict == "address") return LoginVerdict::kAddressSpent;
  // Any other non-empty verdict lands here, so an unfamiliar one refuses the attempt instead of
  // admitting it.
  return LoginVerdict::kAccountSlowed;
}

Result<void> LoginAttemptSucceeded(const Store& store, const Context&, std::string_view account,
                                   std::string_view address, Time now, const LoginBudgets& b) {
  Pool* pool = TRY(store.PoolOrError());
  TRY_WRAP("forget sign-in attempts",
           pool->query("SELECT " + store.ConfigSchema() + ".login_succeeded($1, $2, $3, $4::interval)",
                       {accountKey(account), address, now, interval(b.window)}));
  return {};
}

}  // namespace kivo::store
