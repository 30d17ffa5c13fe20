#include "backend/apicontract/numbers.h"

#include <gtest/gtest.h>

#include <regex>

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
  // The database reads the counter a quote number was drawn from back out of the number itself.
  const std::regex pattern(QuoteNumberPattern(), std::regex::extended);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quote);
    EXPECT_EQ(FormatQuoteNumber(c.code, c.year, c.sequence), c.quote);
    EXPECT_EQ(FormatPOConfirmationNumber(c.code, c.year, c.sequence), c.confirmation);
    std::smatch parts;
    const std::string quote = c.quote;
    ASSERT_TRUE(std::regex_match(quote, parts, pattern));
    EXPECT_EQ(parts[1], FormatNumberField(c.code));
    EXPECT_EQ(parts[2], FormatNumberField(c.year));
    EXPECT_EQ(std::stoll(parts[3]), c.sequence);
  }
  EXPECT_EQ(FormatQuoteNumber(7, 26, 42).size(), 10u);
  EXPECT_EQ(FormatPOConfirmationNumber(7, 26, 12345).size(), 11u);
}

// Numbers from before the counters, or of another kind, name no quote counter.
TEST(DocumentNumbers, PatternRefusesOtherLayouts) {
  const std::regex pattern(QuoteNumberPattern(), std::regex::extended);
  for (const char* other : {"QT-2026-0001", "2307260042", "150726042", "150726123456", "1507260042 ", "15a7260042"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(std::regex_match(std::string(other), pattern));
  }
}

}  // namespace
}  // namespace kivo::apicontract
