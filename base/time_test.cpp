/*
 * Parses RFC 3339 texts and compares what formatting gives back, so the parser and the formatter
 * are checked together. Two further tests cover the day change in the company zone and the process
 * clock, which a guard replaces for one scope.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(Time, Rfc3339RoundTripsAndNormalisesToUtc) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"2026-12-31T17:00:00Z", "2026-12-31T17:00:00Z"},
      {"2026-12-31T23:59:59.5+07:00", "2026-12-31T16:59:59.5Z"},
      {"2026-01-01T00:00:00.123456789-01:30", "2026-01-01T01:30:00.123456Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"2026-03-04T05:06:07.00001Z", "2026-03-04T05:06:07.00001Z"},
      {"1969-12-31T23:59:59.999999Z", "1969-12-31T23:59:59.999999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(timefmt::rfc3339(timefmt::parse_rfc3339(c.in).value()), c.want) << c.in;
  for (const char* bad : {"2026-13-01T00:00:00Z", "2026-01-01 00:00", "2026-02-30T00:00:00Z", "2026-01-01T00:00:00",
                          "2026-01-01T00:00:00Zjunk",
                          // Years outside 1 to 9999, as written or once the offset is applied.
                          "0000-06-01T00:00:00Z", "9999-12-31T23:00:00-05:00", "0001-01-01T00:30:00+01:00"})
    EXPECT_FALSE(timefmt::parse_rfc3339(bad)) << bad;
  // The range applies to the shifted instant: five hours on from 18:59:59.999999 is the last
  // microsecond of year 9999.
  EXPECT_EQ(timefmt::rfc3339(timefmt::parse_rfc3339("9999-12-31T18:59:59.999999-05:00").value()),
            "9999-12-31T23:59:59.999999Z");
  EXPECT_TRUE(Time{}.is_zero());
}

TEST(Time, WibDateTurnsAtSeventeenUtc) {
  // WIB is seven hours ahead, so 16:59:59Z is 23:59:59 there and one second later it is 1 January.
  auto before = timefmt::parse_rfc3339("2026-12-31T16:59:59Z").value();
  auto after = timefmt::parse_rfc3339("2026-12-31T17:00:00Z").value();
  EXPECT_EQ(format_date(wib_date(before)), "2026-12-31");
  EXPECT_EQ(format_date(wib_date(after)), "2027-01-01");
}

TEST(Time, ClockCanBeReplaced) {
  Time fixed = timefmt::parse_rfc3339("2030-05-05T05:05:05Z").value();
  {
    ScopedClock guard([&] { return fixed; });
    EXPECT_EQ(now(), fixed);
  }
  // Holds once the guard's destructor has restored the system clock.
  EXPECT_NE(now(), fixed);
}

}  // namespace
}  // namespace kivo
