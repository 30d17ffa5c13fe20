/*
 * Fits two ways of counting sign-in attempts to one interface. Memory asks its RateLimiter in
 * Admit and records the outcome in Failed or Succeeded. Database leaves the counting to the store
 * during Admit, so Failed has nothing to add, while Succeeded and Abandoned settle the attempt
 * already counted. Callers therefore use Admit first and report the outcome afterwards, whichever
 * limiter they hold.
 */
#include "backend/auth/login_limiter.h"

namespace kivo::auth {

namespace {

class Memory final : public LoginLimiter {
 public:
  // Ownership is shared, so other holders of the same RateLimiter see and affect the same counts.
  explicit Memory(std::shared_ptr<RateLimiter> limiter) : limiter_(std::move(limiter)) {}
  Result<bool> Admit(const store::Context&, std::string_view account, std::string_view, Time now) override {
    return !limiter_->Blocked(account, now);
  }
  Result<void> Failed(const store::Context&, std::string_view account, std::string_view, Time now) override {
    limiter_->RecordFailure(account, now);
    return {};
  }
  Result<void> Succeeded(const store::Context&, std::string_view account, std::string_view, Time) override {
    limiter_->RecordSuccess(account);
    return {};
  }
  // Nothing was counted for it.
  Result<void> Abandoned(const store::Context&, std::string_view, std::string_view, Time) override { return {}; }

 private:
  std::shared_ptr<RateLimiter> limiter_;
};

class Database final : public LoginLimiter {
 public:
  Database(store::Store store, store::LoginBudgets budgets) : store_(std::move(store)), budgets_(budgets) {}
  Result<bool> Admit(const store::Context& ctx, std::string_view account, std::string_view address,
                     Time now) override {
    // A store failure leaves here as an error, neither admitted nor refused. Any verdict but
    // kAdmitted becomes false, so the caller does not learn which budget was spent.
    store::LoginVerdict v = TRY(store::AdmitLoginAttempt(store_, ctx, account, address, now, budgets_));
    return v == store::LoginVerdict::kAdmitted;
  }
  // Counted when it was admitted.
  Result<void> Failed(const store::Context&, std::string_view, std::string_view, Time) override { return {}; }
  Result<void> Succeeded(const store::Context& ctx, std::string_view account, std::string_view address,
                         Time now) override {
    return store::LoginAttemptSucceeded(store_, ctx, account, address, now, budgets_);
  }
  Result<void> Abandoned(const store::Context& ctx, std::string_view account, std::string_view address,
                         Time now) override {
    // Admit has already counted this attempt, so it needs the same settlement as a right password;
    // doing nothing, as Memory does, would leave it counted.
    return Succeeded(ctx, account, address, now);
  }

 private:
  store::Store store_;
  store::LoginBudgets budgets_;
};

}  // namespace

std::shared_ptr<LoginLimiter> MemoryLoginLimiter(std::shared_ptr<RateLimiter> limiter) {
  return std::make_shared<Memory>(std::move(limiter));
}

std::shared_ptr<LoginLimiter> DatabaseLoginLimiter(store::Store store, store::LoginBudgets budgets) {
  return std::make_shared<Database>(std::move(store), budgets);
}

}  // namespace kivo::auth
