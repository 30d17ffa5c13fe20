/*
 * Exercises quote numbering against one migrated database that the fixture's tests share. Counter
 * rows stay behind after a test, so each test that allocates uses client codes of its own: 5 and
 * 6, then 9, then 42. Some tests also read or set next_value with raw SQL, to see what a call left
 * behind or to jump close to a limit. The scope test works on a store without a database, and the
 * year test replaces the clock and the TZ variable.
 */
#include "backend/store/organizations/sequences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "backend/store/db/test_store.h"

namespace kivo::store {
namespace {

class QuoteSequences : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = new testsupport::MigratedStore("seq"); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  static const Store& store() { return db_->store(); }
  static testsupport::MigratedStore* db_;
};
testsupport::MigratedStore* QuoteSequences::db_ = nullptr;

TEST_F(QuoteSequences, NumbersInSequencePerClientAndYear) {
  auto peek = PeekQuoteSequence(store(), {}, 5, 26);
  ASSERT_TRUE(peek) << peek.error().text();
  EXPECT_EQ(peek->sequence, 1);
  EXPECT_FALSE(peek->warn);
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM sequence_counters WHERE name = 'quotation:default:05:26'"), "0");  // peeking creates nothing

  for (std::int64_t want = 1; want <= 3; ++want) {
    auto next = NextQuoteSequence(store(), {}, 5, 26);
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(next->sequence, want);
    EXPECT_FALSE(next->warn);
  }
  // The row holds the next number to hand out, not the last one issued: after 1, 2 and 3 it reads
  // 4.
  EXPECT_EQ(db_->value("SELECT next_value FROM sequence_counters WHERE name = 'quotation:default:05:26'"), "4");
  EXPECT_EQ(PeekQuoteSequence(store(), {}, 5, 26)->sequence, 4);
  // Another year and another client count on their own.
  EXPECT_EQ(NextQuoteSequence(store(), {}, 5, 27)->sequence, 1);
  EXPECT_EQ(NextQuoteSequence(store(), {}, 6, 26)->sequence, 1);
}

TEST_F(QuoteSequences, WarnsFrom8000AndStopsAfter99999) {
  // Starting at 7999 makes two allocations straddle the warning limit.
  db_->exec("INSERT INTO sequence_counters VALUES ('quotation:default:09:30', 7999)");
  auto a = NextQuoteSequence(store(), {}, 9, 30);
  auto b = NextQuoteSequence(store(), {}, 9, 30);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->sequence, 7999);
  EXPECT_FALSE(a->warn);
  EXPECT_EQ(b->sequence, 8000);
  EXPECT_TRUE(b->warn);

  db_->exec("UPDATE sequence_counters SET next_value = 99999 WHERE name = 'quotation:default:09:30'");
  auto last = NextQuoteSequence(store(), {}, 9, 30);
  ASSERT_TRUE(last) << last.error().text();
  EXPECT_EQ(last->sequence, 99999);
  EXPECT_TRUE(last->warn);

  // Allocation and look-ahead say the same, and neither is a missing row (a "not found").
  auto over = NextQuoteSequence(store(), {}, 9, 30);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "quote sequence exhausted");
  EXPECT_FALSE(is(over.error(), ErrNoRows));
  auto peek = PeekQuoteSequence(store(), {}, 9, 30);
  ASSERT_FALSE(peek);
  EXPECT_EQ(peek.error().text(), "quote sequence exhausted");
  // The refused allocation must not move the counter: it rests at 100000, which is
  // kNumberingCounterMax.
  EXPECT_EQ(db_->value("SELECT next_value FROM sequence_counters WHERE name = 'quotation:default:09:30'"), "100000");
}

TEST_F(QuoteSequences, ScopeIsCheckedBeforeThePool) {
  struct Case {
    std::int64_t code, year;
    const char* error;
  };
  // In the last case both values are wrong and the code is reported, so the code is checked before
  // the year.
  const Case cases[] = {
      {0, 26, "invalid customer code 0: want 1-99"},
      {100, 26, "invalid customer code 100: want 1-99"},
      {5, 100, "invalid year 100: want 0-99"},
      {5, -1, "invalid year -1: want 0-99"},
      {0, 100, "invalid customer code 0: want 1-99"},
  };
  Store absent;
  for (const Case& c : cases) {
    EXPECT_EQ(NextQuoteSequence(absent, {}, c.code, c.year).error().text(), c.error);
    EXPECT_EQ(PeekQuoteSequence(absent, {}, c.code, c.year).error().text(), c.error);
  }
  // Code 1 and year 0 are the lowest valid values, so this call passes the scope check and gets as
  // far as the store.
  EXPECT_EQ(NextQuoteSequence(absent, {}, 1, 0).error().text(), "Postgres store is not initialized");
}

// The two-digit year is the company's (WIB) whatever the server's own zone: at 00:30 WIB on
// 1 January a server in UTC or in New York numbers with the new year, as purchase orders do.
TEST(CurrentYY, FollowsTheCompanyDateNotTheServersZone) {
  struct Case {
    const char* tz;
    int want;
  };
  // POSIX zone strings count hours west of UTC, so WIB-7 is seven hours ahead and EST5 five
  // behind.
  const Case cases[] = {{"UTC0", 26}, {"WIB-7", 26}, {"EST5", 26}};
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; afterwards saved is only tested
  // for null.
  const std::string restore = saved ? saved : "";
  ScopedClock clock([] { return Time::from_unix_micros(1767202200LL * 1000000); });  // 2025-12-31T17:30:00Z
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(CurrentYY(), c.want) << c.tz;
  }
  // TZ belongs to the whole process, so later tests would inherit the last zone.
  if (saved) setenv("TZ", restore.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST_F(QuoteSequences, ConcurrentAllocationsAreDistinctAndConsecutive) {
  constexpr int kWorkers = 16;
  // Each thread writes only its own slot of a presized vector, so no lock is needed, and the
  // results are read after the joins.
  std::vector<std::int64_t> got(kWorkers, 0);
  std::vector<std::string> errors(kWorkers);
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i)
    workers.emplace_back([&, i] {
      auto r = NextQuoteSequence(store(), {}, 42, 26);
      if (r) got[i] = r->sequence;
      else errors[i] = r.error().text();
    });
  for (auto& w : workers) w.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  // Threads finish in any order; once sorted, a duplicate or a gap would break the run 1 to 16.
  std::sort(got.begin(), got.end());
  for (int i = 0; i < kWorkers; ++i) EXPECT_EQ(got[i], i + 1);
}

}  // namespace
}  // namespace kivo::store
