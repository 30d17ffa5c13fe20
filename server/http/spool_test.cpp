#include "server/http/spool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kivo::server::http {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kShare = 100;

// Sixteen shares: a holder's part is two, and the last two are kept for holders that hold none. No
// grace, so a reader is weighed as soon as its head has gone.
SpoolRoom::Settings sixteenShares() { return {16 * kShare, kShare, 0s, 1000}; }

// A reply of holder holding `shares` full shares of unread bytes, its head gone, its client having
// taken `taken` bytes; `cuts` counts how often it was made to yield.
struct Reply {
  std::shared_ptr<SpoolRoom::Hold> hold;
  std::shared_ptr<int> cuts = std::make_shared<int>(0);
};
Reply openReply(SpoolRoom& room, const std::string& holder, std::uint64_t shares, std::uint64_t taken) {
  Reply r;
  SpoolRoom::Refusal why{};
  r.hold = room.open(holder, 0, &why);
  EXPECT_TRUE(r.hold) << holder;
  if (!r.hold) return r;
  EXPECT_TRUE(room.cover(*r.hold, shares * kShare)) << holder;
  room.begin(*r.hold, [cuts = r.cuts] { ++*cuts; });
  room.progress(*r.hold, 0, taken);
  return r;
}

// A holder within its part that finds no room takes it from the slowest reader below the floor,
// never from one at the floor or faster, one whose head has not gone, or for a reply already beyond
// its holder's part.
TEST(SpoolRoomTest, RoomHeldAtAReadersPaceYieldsToAMemberWithinItsPart) {
  constexpr std::uint64_t kFast = std::uint64_t{1} << 40;
  struct Case {
    const char* name;
    std::uint64_t taken[2];  // what the two newcomers' clients took
    bool begun;              // the first newcomer's head went
    bool member_asks;        // else a holder at its part asks for more
    int yields;              // which newcomer yields, -1 none
  };
  const Case cases[] = {
      {"the slowest reader below the floor yields", {0, 1}, true, true, 0},
      {"readers at the floor or faster keep their room", {kFast, kFast}, true, true, -1},
      {"a reply whose head has not gone is not weighed", {0, kFast}, false, true, -1},
      {"a reply beyond its holder's part makes none yield", {0, 1}, true, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpoolRoom room(sixteenShares());
    // Seven holders at their part read fast; two newcomers then take the kept two.
    std::vector<Reply> heavy;
    for (int i = 0; i < 7; ++i) heavy.push_back(openReply(room, "fast " + std::to_string(i), 2, kFast));
    Reply newcomers[2];
    for (int i = 0; i < 2; ++i) {
      if (i == 0 && !c.begun) {
        SpoolRoom::Refusal why{};
        newcomers[i].hold = room.open("newcomer 0", 0, &why);
        ASSERT_TRUE(newcomers[i].hold);
      } else {
        newcomers[i] = openReply(room, "newcomer " + std::to_string(i), 1, c.taken[i]);
      }
    }
    std::this_thread::sleep_for(2ms);  // a reader is weighed over some time, however short
    bool granted = false;
    if (c.member_asks) {
      SpoolRoom::Refusal why{};
      auto member = room.open("member", 0, &why);
      granted = member != nullptr;
      if (!granted) {
        EXPECT_EQ(why, SpoolRoom::Refusal::kAllTaken);
      }
    } else {
      granted = room.cover(*heavy[0].hold, 3 * kShare);
    }
    EXPECT_EQ(granted, c.yields >= 0);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(*newcomers[i].cuts, c.yields == i ? 1 : 0) << i;
      EXPECT_EQ(room.yielded(*newcomers[i].hold), c.yields == i) << i;
    }
    for (const Reply& r : heavy) EXPECT_EQ(*r.cuts, 0);
    if (c.yields >= 0) {
      EXPECT_FALSE(room.cover(*newcomers[c.yields].hold, 2 * kShare)) << "a reply that yielded grew again";
    }
  }
}

// A reply holds what its unread bytes need in whole shares: what its reader took goes back, so a
// holder at its part finds room again, and a reply's producer beyond its part takes only what is
// neither held nor kept.
TEST(SpoolRoomTest, AReplyHoldsWhatItsUnreadBytesNeed) {
  SpoolRoom room(sixteenShares());
  SpoolRoom::Refusal why{};
  auto first = room.open("a", 0, &why);
  ASSERT_TRUE(first);
  ASSERT_TRUE(room.cover(*first, 2 * kShare));
  EXPECT_FALSE(room.open("a", 0, &why));
  EXPECT_EQ(why, SpoolRoom::Refusal::kPartTaken);
  // Its reader took a share and a half: one share of unread bytes is left, and one share went back.
  room.progress(*first, 3 * kShare / 2, 3 * kShare / 2);
  auto second = room.open("a", 0, &why);
  ASSERT_TRUE(second) << "the share its reader took was not given back";
  // Beyond its part the reply takes what is neither held nor kept: of sixteen, the two kept and the
  // one its second reply holds.
  EXPECT_TRUE(room.cover(*first, 3 * kShare / 2 + 13 * kShare));
  EXPECT_FALSE(room.cover(*first, 3 * kShare / 2 + 14 * kShare));
  // The kept two: for a holder that holds none, not for one that holds some.
  EXPECT_FALSE(room.open("a", 0, &why));
  auto newcomer = room.open("b", 0, &why);
  ASSERT_TRUE(newcomer);
  EXPECT_FALSE(room.open("b", 0, &why));
  EXPECT_EQ(why, SpoolRoom::Refusal::kKept);
  // Every share goes back with its holds: seven holders take their part again.
  first.reset();
  second.reset();
  newcomer.reset();
  std::vector<std::shared_ptr<SpoolRoom::Hold>> all;
  for (int i = 0; i < 7; ++i) {
    auto h = room.open("c" + std::to_string(i), 0, &why);
    ASSERT_TRUE(h) << i;
    ASSERT_TRUE(room.cover(*h, 2 * kShare)) << i;
    all.push_back(std::move(h));
  }
}

}  // namespace
}  // namespace kivo::server::http
