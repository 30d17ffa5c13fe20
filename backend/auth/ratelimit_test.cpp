#include "backend/auth/ratelimit.h"

#include <gtest/gtest.h>

namespace kivo::auth {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

const Time t0 = Time::from_unix_micros(1'700'000'000'000'000);
Time at(Duration d) { return Time{t0.point + d}; }

std::shared_ptr<RateLimiter> limiter(int failures, Duration cooldown, int entries) {
  auto l = RateLimiter::Make(failures, cooldown, entries);
  EXPECT_TRUE(l) << l.error().text();
  return *l;
}

TEST(RateLimiter, BlocksAtTheLimitUntilTheCooldownEnds) {
  auto l = limiter(5, minutes(15), 100);
  for (int i = 0; i < 4; ++i) l->RecordFailure("a@x", at(seconds(i)));
  EXPECT_FALSE(l->Blocked("a@x", at(seconds(4))));
  l->RecordFailure("a@x", at(seconds(10)));  // the fifth

  struct Case {
    Duration when;
    bool blocked;
  };
  const Case cases[] = {
      {seconds(10), true},
      {seconds(10) + minutes(15) - Duration(1), true},
      {seconds(10) + minutes(15), false},  // the block's end itself is free
      {seconds(10) + minutes(16), false},
  };
  for (const Case& c : cases) EXPECT_EQ(l->Blocked("a@x", at(c.when)), c.blocked) << c.when.count();
  EXPECT_FALSE(l->Blocked("b@x", at(seconds(10)))) << "keys are separate";
  EXPECT_FALSE(l->tracks("b@x")) << "a check creates no entry";

  // The count survives the block: one more failure blocks again for a full cooldown.
  l->RecordFailure("a@x", at(minutes(30)));
  EXPECT_TRUE(l->Blocked("a@x", at(minutes(30) + minutes(15) - Duration(1))));
  EXPECT_FALSE(l->Blocked("a@x", at(minutes(45))));

  // A success forgets the key and counting starts from zero.
  l->RecordSuccess("a@x");
  EXPECT_FALSE(l->tracks("a@x"));
  for (int i = 0; i < 4; ++i) l->RecordFailure("a@x", at(minutes(50)));
  EXPECT_FALSE(l->Blocked("a@x", at(minutes(50))));
  l->RecordSuccess("nobody@x");
  EXPECT_EQ(l->size(), 1u);
}

TEST(RateLimiter, EvictsFinishedBlocksThenTheLeastRecentlySeen) {
  auto l = limiter(2, minutes(60), 100);
  // 10 keys whose blocks end at minute 60, 10 blocked until minute 61, 80 counting below the limit.
  for (int i = 0; i < 10; ++i) {
    l->RecordFailure("done" + std::to_string(i), at(minutes(0)));
    l->RecordFailure("done" + std::to_string(i), at(minutes(0)));
    l->RecordFailure("held" + std::to_string(i), at(minutes(1)));
    l->RecordFailure("held" + std::to_string(i), at(minutes(1)));
  }
  for (int i = 0; i < 80; ++i) l->RecordFailure("count" + std::to_string(i), at(minutes(3) + seconds(i)));
  ASSERT_EQ(l->size(), 100u);

  l->RecordFailure("new", at(minutes(60)));
  EXPECT_EQ(l->size(), 91u) << "shrunk to 90, then the new key";
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(l->tracks("done" + std::to_string(i))) << "its block ended exactly now";
    EXPECT_TRUE(l->tracks("held" + std::to_string(i))) << "still blocked";
  }
  EXPECT_TRUE(l->tracks("count0")) << "the first pass was enough";

  // Full again, with no finished block: the second pass removes the least recently seen of the
  // keys still counting. Blocked keys stay until their blocks end, however long ago they were seen
  // (forgetting one would hand its guesser a fresh count).
  for (int i = 0; i < 9; ++i) l->RecordFailure("more" + std::to_string(i), at(minutes(60) + seconds(1)));
  ASSERT_EQ(l->size(), 100u);
  l->RecordFailure("newest", at(minutes(60) + seconds(3)));
  EXPECT_EQ(l->size(), 91u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(l->tracks("held" + std::to_string(i)));
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(l->tracks("count" + std::to_string(i)));
  EXPECT_TRUE(l->tracks("count10"));
  EXPECT_TRUE(l->tracks("new"));
  EXPECT_TRUE(l->tracks("newest"));
}

// A flood of blocked keys cannot push a blocked key out: the table outgrows its capacity until the
// blocks end, and then the finished ones go first.
TEST(RateLimiter, BlockedKeysOutlastAFullTable) {
  auto l = limiter(1, minutes(15), 10);
  l->RecordFailure("victim", at(minutes(0)));
  for (int i = 0; i < 30; ++i) l->RecordFailure("flood" + std::to_string(i), at(minutes(1)));
  EXPECT_EQ(l->size(), 31u);
  EXPECT_TRUE(l->Blocked("victim", at(minutes(14))));
  l->RecordFailure("later", at(minutes(16)));  // every block has ended: shrunk to 9, then the new key
  EXPECT_EQ(l->size(), 10u);
}

TEST(RateLimiter, SmallCapacities) {
  struct Case {
    int capacity;
    std::size_t afterOverflow;
  };
  // Below 10 the target equals the capacity, so the table holds one more than its capacity.
  const Case cases[] = {{1, 2}, {5, 6}, {9, 10}, {10, 10}, {20, 19}};
  for (const Case& c : cases) {
    auto l = limiter(3, minutes(1), c.capacity);
    for (int i = 0; i <= c.capacity; ++i) l->RecordFailure("k" + std::to_string(i), at(seconds(i)));
    EXPECT_EQ(l->size(), c.afterOverflow) << c.capacity;
    EXPECT_TRUE(l->tracks("k" + std::to_string(c.capacity))) << "the new key is always added";
  }
}

TEST(RateLimiter, RefusesLimitsItCannotWorkWith) {
  EXPECT_FALSE(RateLimiter::Make(0, minutes(1), 10));
  EXPECT_FALSE(RateLimiter::Make(1, Duration(0), 10));
  EXPECT_FALSE(RateLimiter::Make(1, minutes(1), 0));
  EXPECT_TRUE(RateLimiter::Make(1, Duration(1), 1));
}

}  // namespace
}  // namespace kivo::auth
