/*
 * Checks that wrapping builds the expected text while identity and payload stay reachable down the
 * chain, and that TRY leaves the enclosing function with the error unchanged.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// One shared object, because is() compares identity: a second Error with this text would not
// match.
const Error ErrNotFound("purchase order not found");

struct StatusPayload {
  int status;
};

// Negative values fail with ErrNotFound in the chain; zero passes.
Result<int> parse_positive(int v) {
  if (v < 0) return fail(wrap_detail(ErrNotFound, "id " + std::to_string(v)));
  return v;
}

Result<int> doubled(int v) {
  int x = TRY(parse_positive(v));
  return x * 2;
}

TEST(Error, WrapChainsKeepIdentityAndPayloadThroughThreeLevels) {
  Error leaf = Error::with_payload("signed out; sign in again", StatusPayload{401});
  Error mid = wrap_detail(ErrNotFound, "while loading");
  Error outer = wrap("load purchase order", wrap("fetch", leaf));

  EXPECT_EQ(outer.text(), "load purchase order: fetch: signed out; sign in again");
  ASSERT_NE(as<StatusPayload>(outer), nullptr);
  EXPECT_EQ(as<StatusPayload>(outer)->status, 401);
  // outer was built from leaf alone, so the sentinel is not in its chain.
  EXPECT_FALSE(is(outer, ErrNotFound));

  Error deep = wrap("a", wrap("b", wrap("c", mid)));
  EXPECT_EQ(deep.text(), "a: b: c: purchase order not found: while loading");
  EXPECT_TRUE(is(deep, ErrNotFound));
  EXPECT_EQ(as<StatusPayload>(deep), nullptr);
  // Same text, other identity: never matched by text.
  EXPECT_FALSE(is(Error("purchase order not found"), ErrNotFound));
}

TEST(Error, TryReturnsEarlyWithTheError) {
  EXPECT_EQ(doubled(4).value(), 8);
  // parse_positive fails on -1, and TRY returns that error from doubled before the multiplication.
  auto r = doubled(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "purchase order not found: id -1");
  EXPECT_TRUE(is(r.error(), ErrNotFound));
}

}  // namespace
}  // namespace kivo
