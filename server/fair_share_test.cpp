// What one holder may take of a shared limit, and what is kept for holders that hold none of it.
#include "server/fair_share.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace kivo::server {
namespace {

using Taken = FairShare::Taken;

// The parts of the service's limits at their defaults and at their smallest. Slots keep units only
// where a part is more than one of them; the folder's room, whose replies may take beyond their
// part, keeps its share at a part of one share too.
TEST(FairShareTest, SmallPartsOfTheServicesLimits) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  struct Case {
    const char* name;
    bool slots;  // SlotParts, else SmallParts
    std::uint64_t total, unit, part, kept;
  };
  const Case cases[] = {
      {"list slots, pool 16", true, 4, 1, 1, 0},
      {"list slots, pool 64", true, 16, 1, 2, 2},
      {"list slots, pool 128", true, 32, 1, 4, 4},
      {"backup slots", true, 2, 1, 1, 0},
      {"a single slot", true, 1, 1, 1, 0},
      {"the folder, 256 MiB in shares of 16", false, 256 * MiB, 16 * MiB, 32 * MiB, 32 * MiB},
      {"the folder, four shares", false, 64 * MiB, 16 * MiB, 16 * MiB, 16 * MiB},
      {"the folder, one share", false, 16 * MiB, 16 * MiB, 16 * MiB, 0},
      {"the folder, a share larger than it", false, 1 * MiB, 16 * MiB, 16 * MiB, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FairShare::Parts parts = c.slots ? FairShare::SlotParts(c.total) : FairShare::SmallParts(c.total, c.unit);
    EXPECT_EQ(parts.part, c.part);
    EXPECT_EQ(parts.kept, c.kept);
  }
}

// Takes and gives in order, each with what it must get. 16 units in small parts: a holder's part
// is 2, and the last 2 are kept for holders that hold none.
TEST(FairShareTest, HeavyHoldersLeaveRoomForAHolderThatHoldsNone) {
  struct Step {
    const char* holder;
    std::uint64_t n;
    Taken want;             // for a take
    bool beyond = false;    // a take beyond the part
    bool give = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const auto take = [](const char* h, Taken want, std::uint64_t n = 1) { return Step{h, n, want}; };
  const auto beyond = [](const char* h, Taken want, std::uint64_t n = 1) { return Step{h, n, want, true}; };
  const auto give = [](const char* h, std::uint64_t n = 1) { return Step{h, n, Taken::kYes, false, true}; };
  const Case cases[] = {
      {"one holder stops at its part, and takes again once it gives back",
       {take("a", Taken::kYes), take("a", Taken::kYes), take("a", Taken::kPartTaken), take("a", Taken::kPartTaken, 2),
        give("a"), take("a", Taken::kYes)}},
      {"three heavy holders, then a member who holds none",
       {take("a", Taken::kYes, 2), take("a", Taken::kPartTaken), take("b", Taken::kYes, 2), take("b", Taken::kPartTaken),
        take("c", Taken::kYes, 2), take("c", Taken::kPartTaken), take("m", Taken::kYes)}},
      {"seven heavy holders fill all but the kept part; two members who hold none get it",
       {take("h1", Taken::kYes, 2), take("h2", Taken::kYes, 2), take("h3", Taken::kYes, 2), take("h4", Taken::kYes, 2),
        take("h5", Taken::kYes, 2), take("h6", Taken::kYes, 2), take("h7", Taken::kYes, 2), take("m", Taken::kYes),
        take("m", Taken::kKept), take("n", Taken::kYes), take("o", Taken::kAllTaken)}},
      {"a holder's first unit may come from the kept part, its second never",
       {take("a", Taken::kYes, 2), take("b", Taken::kYes, 2), take("c", Taken::kYes, 2), take("d", Taken::kYes, 2),
        take("e", Taken::kYes, 2), take("f", Taken::kYes, 2), take("g", Taken::kYes), take("g", Taken::kYes),
        take("h", Taken::kYes), take("h", Taken::kKept), take("i", Taken::kYes), take("j", Taken::kAllTaken)}},
      {"beyond its part a holder still leaves the kept part",
       {take("a", Taken::kYes, 2), beyond("a", Taken::kYes), take("a", Taken::kPartTaken),
        beyond("b", Taken::kYes, 11), beyond("a", Taken::kKept), take("m", Taken::kYes), beyond("m", Taken::kKept),
        take("n", Taken::kYes), take("o", Taken::kAllTaken)}},
      {"what a holder gives back is everyone's again",
       {take("a", Taken::kYes, 2), take("b", Taken::kYes, 2), take("c", Taken::kYes, 2), take("d", Taken::kYes, 2),
        take("e", Taken::kYes, 2), take("f", Taken::kYes, 2), take("g", Taken::kYes, 2), take("h", Taken::kYes, 2),
        take("m", Taken::kAllTaken), give("h", 2), take("m", Taken::kYes), give("a", 2), take("a", Taken::kYes, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FairShare share(16, FairShare::SmallParts(16));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE(std::to_string(i) + ": " + s.holder);
      if (s.give) share.Give(s.holder, s.n);
      else EXPECT_EQ(share.Take(s.holder, s.n, s.beyond), s.want);
    }
  }
}

// Takers that wait, each on a thread of its own, beside takes and gives in order. A wait step
// returns once its taker waits; the waiter's answer is checked at its end step.
TEST(FairShareTest, ATakerWaitsForAUnitInTurnWithinItsDeadline) {
  enum class Kind {
    kTake,      // Take at once
    kGive,      // Give back
    kWait,      // TakeWithin on a thread of its own, far from its deadline: it must wait
    kEnd,       // what the holder's waiting take answered
    kAtOnce,    // TakeWithin, far from its deadline, that must answer without waiting
    kDeadline,  // TakeWithin that waits until its deadline, a moment away
  };
  struct Step {
    Kind kind;
    const char* holder;
    Taken want = Taken::kYes;
    std::uint64_t n = 1;
  };
  struct Case {
    const char* name;
    std::uint64_t total;
    std::size_t most_waiting;
    std::vector<Step> steps;
  };
  const auto take = [](const char* h, Taken want = Taken::kYes, std::uint64_t n = 1) {
    return Step{Kind::kTake, h, want, n};
  };
  const auto give = [](const char* h, std::uint64_t n = 1) { return Step{Kind::kGive, h, Taken::kYes, n}; };
  const auto wait = [](const char* h) { return Step{Kind::kWait, h}; };
  const auto end = [](const char* h, Taken want = Taken::kYes) { return Step{Kind::kEnd, h, want}; };
  const auto atOnce = [](const char* h, Taken want) { return Step{Kind::kAtOnce, h, want}; };
  const auto deadline = [](const char* h, Taken want) { return Step{Kind::kDeadline, h, want}; };
  const Case cases[] = {
      {"a waiter takes the unit given back",
       1, 1, {take("a"), wait("b"), give("a"), end("b"), take("c", Taken::kAllTaken)}},
      {"a waiter is refused at its deadline and holds nothing after",
       1, 1, {take("a"), deadline("b", Taken::kAllTaken), give("a"), take("c")}},
      {"waiters take in the order they came, and a newcomer never before them",
       1, 2,
       {take("a"), wait("b"), wait("c"), give("a"), end("b"), give("b"), take("d", Taken::kAllTaken), end("c"),
        take("d", Taken::kAllTaken)}},
      {"no more waiters than the bound: one more is refused at once",
       1, 1, {take("a"), wait("b"), atOnce("c", Taken::kAllTaken), give("a"), end("b")}},
      {"a holder at its part is refused at once, a wait counting as its part",
       2, 2,
       {take("a"), atOnce("a", Taken::kPartTaken), take("b"), wait("c"), atOnce("c", Taken::kPartTaken), give("a"),
        end("c")}},
      {"at one slot a part, the last slot goes to a holder that holds none",
       4, 4, {take("a"), take("b"), take("c"), take("d"), wait("e"), give("b"), end("e")}},
      // 16 slots: a part of two, two kept. Seven heavy holders leave the kept two.
      {"at a part of two, a holder that holds some waits past the kept slots, which members take",
       16, 4,
       {take("h1", Taken::kYes, 2), take("h2", Taken::kYes, 2), take("h3", Taken::kYes, 2), take("h4", Taken::kYes, 2),
        take("h5", Taken::kYes, 2), take("h6", Taken::kYes, 2), take("h7", Taken::kYes, 2), take("m"), wait("m"),
        take("n"), give("h1"), take("o"), give("h1"), give("h2"), give("h2"), end("m"), take("o", Taken::kKept)}},
  };
  using namespace std::chrono_literals;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto share = std::make_shared<FairShare>(c.total, FairShare::SlotParts(c.total), c.most_waiting);
    std::map<std::string, std::thread> waiting;
    std::map<std::string, std::shared_ptr<Taken>> answered;
    bool ok = true;
    for (std::size_t i = 0; ok && i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE(std::to_string(i) + ": " + s.holder);
      const std::uint64_t waitsBefore = FairShare::WaitsBegunForTesting();
      switch (s.kind) {
        case Kind::kTake:
          EXPECT_EQ(share->Take(s.holder, s.n), s.want);
          break;
        case Kind::kGive:
          share->Give(s.holder, s.n);
          break;
        case Kind::kWait: {
          auto answer = answered[s.holder] = std::make_shared<Taken>();
          waiting[s.holder] = std::thread([share, answer, holder = std::string(s.holder)] {
            *answer = share->TakeWithin(holder, 1, FairShare::Clock::now() + 600s);
          });
          // A failure guard only: a taker that never waits fails here, however slow the machine.
          for (const auto until = FairShare::Clock::now() + 600s;
               FairShare::WaitsBegunForTesting() == waitsBefore && FairShare::Clock::now() < until;)
            std::this_thread::sleep_for(1ms);
          ok = FairShare::WaitsBegunForTesting() == waitsBefore + 1;
          EXPECT_TRUE(ok) << "the taker did not wait";
          break;
        }
        case Kind::kEnd:
          waiting[s.holder].join();
          EXPECT_EQ(*answered[s.holder], s.want);
          break;
        case Kind::kAtOnce:
          EXPECT_EQ(share->TakeWithin(s.holder, 1, FairShare::Clock::now() + 30s), s.want);
          EXPECT_EQ(FairShare::WaitsBegunForTesting(), waitsBefore) << "it waited";
          break;
        case Kind::kDeadline: {
          const auto until = FairShare::Clock::now() + 20ms;
          EXPECT_EQ(share->TakeWithin(s.holder, 1, until), s.want);
          EXPECT_GE(FairShare::Clock::now(), until);
          EXPECT_EQ(FairShare::WaitsBegunForTesting(), waitsBefore + 1) << "it did not wait";
          break;
        }
      }
    }
    // Left waiting only by a failure above: they end at their deadline on their own.
    for (auto& [holder, t] : waiting)
      if (t.joinable()) t.detach();
  }
}

}  // namespace
}  // namespace kivo::server
