#include "backend/apicontract/numbers.h"

#include <gtest/gtest.h>

namespace kivo::apicontract {
namespace {

TEST(DocumentNumbers, PadCodeYearAndSequence) {
  struct Case {
    std::int64_t code, year, sequence;
    const char* quote;
    const char* confirmation;
  } cases[] = {
      {7, 26, 42, "1507260042", "2307260042"},
      {7, 26, 1, "1507260001", "2307260001"},
      // The year 2000 and the first client still take two digits each.
      {1, 0, 1, "1501000001", "2301000001"},
      {99, 99, 9999, "1599999999", "2399999999"},
      // From 10000 the sequence is written in full: eleven characters.
      {12, 26, 10000, "15122610000", "23122610000"},
      {12, 26, 99999, "15122699999", "23122699999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quote);
    EXPECT_EQ(FormatQuoteNumber(c.code, c.year, c.sequence), c.quote);
    EXPECT_EQ(FormatPOConfirmationNumber(c.code, c.year, c.sequence), c.confirmation);
  }
  EXPECT_EQ(FormatQuoteNumber(7, 26, 42).size(), 10u);
  EXPECT_EQ(FormatPOConfirmationNumber(7, 26, 12345).size(), 11u);
}

}  // namespace
}  // namespace kivo::apicontract
