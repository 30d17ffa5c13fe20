// What one holder may take of a shared limit, and what is kept for holders that hold none of it.
#include "server/fair_share.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo::server {
namespace {

using Taken = FairShare::Taken;

// The parts of the service's limits at their defaults and at their smallest.
TEST(FairShareTest, SmallPartsOfTheServicesLimits) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  struct Case {
    const char* name;
    std::uint64_t total, unit, part, kept;
  };
  const Case cases[] = {
      {"list slots, pool 16", 4, 1, 1, 1},
      {"list slots, pool 64", 16, 1, 2, 2},
      {"backup slots", 2, 1, 1, 1},
      {"a single slot", 1, 1, 1, 0},
      {"the folder, 256 MiB in shares of 16", 256 * MiB, 16 * MiB, 32 * MiB, 32 * MiB},
      {"the folder, one share", 16 * MiB, 16 * MiB, 16 * MiB, 0},
      {"the folder, a share larger than it", 1 * MiB, 16 * MiB, 16 * MiB, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FairShare::Parts parts = FairShare::SmallParts(c.total, c.unit);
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

}  // namespace
}  // namespace kivo::server
