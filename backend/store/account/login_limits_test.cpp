#include "backend/store/account/login_limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "backend/store/db/test_store.h"

namespace kivo::store {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;

const Time t0 = Time::from_unix_micros(1'767'225'600'000'000);  // 2026-01-01T00:00:00Z
Time at(microseconds d) { return Time{t0.point + d}; }

class LoginLimits : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<testsupport::MigratedStore>("login_limits"); }
  const Store& store() const { return db_->store(); }
  LoginVerdict admit(std::string_view account, std::string_view address, Time now) {
    auto v = AdmitLoginAttempt(store(), {}, account, address, now, budgets_);
    EXPECT_TRUE(v) << v.error().text();
    return v.value_or(LoginVerdict::kAdmitted);
  }
  void succeed(std::string_view account, std::string_view address, Time now) {
    auto r = LoginAttemptSucceeded(store(), {}, account, address, now, budgets_);
    ASSERT_TRUE(r) << r.error().text();
  }
  std::unique_ptr<testsupport::MigratedStore> db_;
  LoginBudgets budgets_;
};

// One account from one address keeps the in-memory limiter's rules: five attempts are checked, the
// sixth waits out the block, the block ends exactly at its end, and one more failure after it
// blocks again for a full cooldown; a success starts the count from zero.
TEST_F(LoginLimits, PairBlocksAfterTheLimitAndASuccessForgets) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(admit("ana@x.id", "10.0.0.1", at(seconds(i))), LoginVerdict::kAdmitted) << i;
  EXPECT_EQ(admit("ana@x.id", "10.0.0.1", at(minutes(1))), LoginVerdict::kPairBlocked);
  // The block runs from the fifth attempt; refused attempts did not move it.
  EXPECT_EQ(admit("ana@x.id", "10.0.0.1", at(minutes(15) + seconds(3))), LoginVerdict::kPairBlocked);
  EXPECT_EQ(admit("ana@x.id", "10.0.0.1", at(minutes(15) + seconds(4))), LoginVerdict::kAdmitted);
  EXPECT_EQ(admit("ana@x.id", "10.0.0.1", at(minutes(16))), LoginVerdict::kPairBlocked);
  EXPECT_EQ(admit("ana@x.id", "10.0.0.1", at(minutes(31) + seconds(4))), LoginVerdict::kAdmitted);
  succeed("ana@x.id", "10.0.0.1", at(minutes(31) + seconds(5)));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(admit("ana@x.id", "10.0.0.1", at(minutes(32) + seconds(i))), LoginVerdict::kAdmitted) << i;
  // Others guessing from elsewhere do not lock the member out of her own address.
  EXPECT_EQ(admit("ana@x.id", "10.0.0.2", at(minutes(33))), LoginVerdict::kAdmitted);
  // The e-mail is never stored as it was typed.
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM login_limits WHERE account LIKE '%@%'"), "0");
}

// Concurrent guesses at one account from one address: exactly the limit gets through.
TEST_F(LoginLimits, ConcurrentGuessesCannotPassTheLimit) {
  constexpr int kGuesses = 40;
  std::atomic<int> admitted{0}, errors{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kGuesses; ++i)
    threads.emplace_back([&] {
      auto v = AdmitLoginAttempt(store(), {}, "budi@x.id", "10.0.0.9", at(seconds(1)), budgets_);
      if (!v) ++errors;
      else if (*v == LoginVerdict::kAdmitted) ++admitted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(admitted.load(), budgets_.pairMax);
}

// One address spraying one password over many accounts runs out of its own budget; the window's
// end refills it, and a success gives its attempt back.
TEST_F(LoginLimits, AddressBudgetOverEveryAccount) {
  budgets_.addressMax = 6;
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(admit("user" + std::to_string(i) + "@x.id", "10.0.0.3", at(seconds(i))), LoginVerdict::kAdmitted);
  EXPECT_EQ(admit("member@x.id", "10.0.0.3", at(seconds(10))), LoginVerdict::kAdmitted);
  succeed("member@x.id", "10.0.0.3", at(seconds(11)));
  EXPECT_EQ(admit("user6@x.id", "10.0.0.3", at(seconds(12))), LoginVerdict::kAdmitted);
  EXPECT_EQ(admit("user7@x.id", "10.0.0.3", at(seconds(13))), LoginVerdict::kAddressSpent);
  EXPECT_EQ(admit("user7@x.id", "10.0.0.4", at(seconds(13))), LoginVerdict::kAdmitted);
  EXPECT_EQ(admit("user7@x.id", "10.0.0.3", at(minutes(15))), LoginVerdict::kAdmitted);
  // The refused attempt left nothing for that account behind.
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM login_limits WHERE scope = 'pair'"), "8");
}

// Past the account's ceiling, addresses that already failed on it are paced; an address without
// failures on it still gets in at once.
TEST_F(LoginLimits, AccountCeilingSlowsRatherThanLocks) {
  budgets_.accountMax = 6;
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(admit("cici@x.id", "10.1.0." + std::to_string(i % 3), at(seconds(i))), LoginVerdict::kAdmitted) << i;
  EXPECT_EQ(admit("cici@x.id", "10.1.0.0", at(seconds(6))), LoginVerdict::kAccountSlowed);
  EXPECT_EQ(admit("cici@x.id", "10.1.0.1", at(seconds(34))), LoginVerdict::kAccountSlowed);
  EXPECT_EQ(admit("cici@x.id", "10.1.0.1", at(seconds(35))), LoginVerdict::kAdmitted);
  EXPECT_EQ(admit("cici@x.id", "10.1.0.2", at(seconds(36))), LoginVerdict::kAccountSlowed);
  EXPECT_EQ(admit("cici@x.id", "192.168.1.20", at(seconds(37))), LoginVerdict::kAdmitted);
}

// Expired rows go a few at a time with later attempts; a blocked pair stays until its block ends,
// however long ago it was last seen.
TEST_F(LoginLimits, CleanupKeepsBlocksUntilTheyEnd) {
  budgets_.pairCooldown = hours(48);
  for (int i = 0; i < 5; ++i) admit("dedi@x.id", "10.2.0.1", at(seconds(i)));
  for (int i = 0; i < 30; ++i) admit("other" + std::to_string(i) + "@x.id", "10.2.0." + std::to_string(i + 2), at(seconds(10)));
  // A day and a half later the unblocked counts have outlived their memory; each attempt takes a
  // few of them.
  for (int i = 0; i < 6; ++i) admit("late@x.id", "10.3.0.1", at(hours(36) + seconds(i)));
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM login_limits WHERE scope = 'pair' AND address LIKE '10.2.%' AND "
                       "address <> '10.2.0.1'"),
            "0");
  EXPECT_EQ(admit("dedi@x.id", "10.2.0.1", at(hours(47))), LoginVerdict::kPairBlocked);
  EXPECT_EQ(admit("dedi@x.id", "10.2.0.1", at(hours(48) + seconds(4))), LoginVerdict::kAdmitted);
}

TEST_F(LoginLimits, AbsentStore) {
  Store absent;
  EXPECT_EQ(AdmitLoginAttempt(absent, {}, "a@x.id", "", t0, {}).error().text(), "Postgres store is not initialized");
}

}  // namespace
}  // namespace kivo::store
