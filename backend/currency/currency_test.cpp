/*
 * Checks the currency table and its formatting with literal expected texts, so a changed
 * separator, symbol or position shows up as a failed comparison. Most tests run a list of cases
 * through one or two functions; amounts are usually formatted first and then decorated, the way
 * the two functions are meant to be chained. The catalogue tests fix the row order and the exact
 * JSON.
 */
#include "backend/currency/currency.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/record.h"

namespace kivo::currency {
namespace {

// Blanks are removed only at the ends, so "US D" stays unknown. Lookup and Normalize are checked
// together: where the first finds nothing, the second must answer IDR.
TEST(CurrencyLookup, TrimsAndIgnoresCase) {
  struct Case {
    const char* code;
    bool found;
    const char* normalized;
  } cases[] = {
      {"USD", true, "USD"},      {"usd", true, "USD"}, {"Usd", true, "USD"}, {"  usd\t", true, "USD"},
      {"\u00A0eur\u3000", true, "EUR"},  // Unicode blanks count as white space
      {"", false, "IDR"},        {"XYZ", false, "IDR"}, {"US D", false, "IDR"},
  };
  for (const auto& c : cases) {
    auto row = Lookup(c.code);
    EXPECT_EQ(row.has_value(), c.found) << c.code;
    if (row) {
      EXPECT_EQ(row->Code, c.normalized);
    }
    EXPECT_EQ(Normalize(c.code), c.normalized) << c.code;
  }
}

// The cases sit on the edges: 99 and 100 on either side of the first whole dollar, 999 and 1000
// where grouping begins, and 100000 where the digits divide evenly into threes.
TEST(CurrencyFormat, WorkedExamplesAndBoundaries) {
  struct Case {
    const char* code;
    std::uint64_t amount;
    const char* formatted;
    const char* decorated;
  } cases[] = {
      {"IDR", 1234567, "1.234.567", "Rp1.234.567"},
      {"USD", 123456, "1,234.56", "$1,234.56"},
      {"USD", 5, "0.05", "$0.05"},
      {"USD", 0, "0.00", "$0.00"},
      {"USD", 99, "0.99", "$0.99"},
      {"USD", 100, "1.00", "$1.00"},
      {"EUR", 100000, "1.000,00", "1.000,00 \u20AC"},
      {"VND", 15000, "15.000", "15.000 \u20AB"},
      {"AED", 250, "2.50", "AED 2.50"},
      {"JPY", 999, "999", "\u00A5999"},
      {"IDR", 999, "999", "Rp999"},
      {"IDR", 1000, "1.000", "Rp1.000"},
      {"IDR", 1000000, "1.000.000", "Rp1.000.000"},
      {"IDR", 100000, "100.000", "Rp100.000"},
      // An unknown code behaves exactly like IDR.
      {"XYZ", 1234567, "1.234.567", "Rp1.234.567"},
      {"", 0, "0", "Rp0"},
      // The largest unsigned amount must not overflow in either exponent.
      {"IDR", std::numeric_limits<std::uint64_t>::max(), "18.446.744.073.709.551.615",
       "Rp18.446.744.073.709.551.615"},
      {"USD", std::numeric_limits<std::uint64_t>::max(), "184,467,440,737,095,516.15",
       "$184,467,440,737,095,516.15"},
  };
  for (const auto& c : cases) {
    // The formatted text is passed on to Decorate, so an error in the digits shows up in both
    // comparisons.
    std::string text = FormatAmount(c.code, c.amount);
    EXPECT_EQ(text, c.formatted) << c.code << " " << c.amount;
    EXPECT_EQ(Decorate(c.code, text), c.decorated) << c.code << " " << c.amount;
  }
}

TEST(CurrencyFormat, EveryCurrencyUsesItsSeparatorsAndAffixes) {
  // 123456789 minor units shows every separator a row has.
  struct Case {
    const char* code;
    const char* decorated;
  } cases[] = {
      {"AED", "AED 1,234,567.89"},       {"AUD", "A$1,234,567.89"},
      {"CNY", "CN\u00A51,234,567.89"},   {"EUR", "1.234.567,89 \u20AC"},
      {"GBP", "\u00A31,234,567.89"},     {"HKD", "HK$1,234,567.89"},
      {"IDR", "Rp123.456.789"},          {"INR", "\u20B91,234,567.89"},
      {"JPY", "\u00A5123,456,789"},      {"KRW", "\u20A9123,456,789"},
      {"MYR", "RM1,234,567.89"},         {"PHP", "\u20B11,234,567.89"},
      {"SGD", "S$1,234,567.89"},         {"THB", "\u0E3F1,234,567.89"},
      {"USD", "$1,234,567.89"},          {"VND", "123.456.789 \u20AB"},
  };
  // Ties the list to the table's size, so a currency added there without an expected text here
  // fails the test.
  ASSERT_EQ(std::size(cases), Codes().size());
  // With two minor digits the amount reads 1,234,567.89, and with none it reads 123,456,789, so a
  // wrong exponent is as visible as a wrong separator.
  for (const auto& c : cases) EXPECT_EQ(Decorate(c.code, FormatAmount(c.code, 123456789)), c.decorated) << c.code;
}

// The smallest 64-bit value has no positive counterpart in its own type. Its magnitude
// 9223372036854775808 must appear in full for IDR and with the last two digits split off for EUR.
TEST(CurrencyFormat, SignedAmounts) {
  struct Case {
    const char* code;
    std::int64_t amount;
    const char* formatted;
  } cases[] = {
      {"USD", -123456, "-1,234.56"},
      {"USD", 123456, "1,234.56"},
      {"USD", -1, "-0.01"},
      {"IDR", 0, "0"},
      {"IDR", -1000, "-1.000"},
      {"IDR", std::numeric_limits<std::int64_t>::min(), "-9.223.372.036.854.775.808"},
      {"IDR", std::numeric_limits<std::int64_t>::max(), "9.223.372.036.854.775.807"},
      {"EUR", std::numeric_limits<std::int64_t>::min(), "-92.233.720.368.547.758,08"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSignedAmount(c.code, c.amount), c.formatted) << c.amount;
  // Decorating afterwards puts the symbol before the sign.
  EXPECT_EQ(Decorate("USD", FormatSignedAmount("USD", -123456)), "$-1,234.56");
}

// "idr" is found only after upper-casing and "nope" not at all, yet both take the Rp prefix, the
// second through the fallback.
TEST(CurrencyAffixes, SidesAndSpacing) {
  struct Case {
    const char* code;
    const char* prefix;
    const char* suffix;
  } cases[] = {
      {"EUR", "", " \u20AC"}, {"VND", "", " \u20AB"}, {"AED", "AED ", ""},
      {"USD", "$", ""},       {"idr", "Rp", ""},      {"nope", "Rp", ""},
  };
  for (const auto& c : cases) {
    auto [prefix, suffix] = Affixes(c.code);
    EXPECT_EQ(prefix, c.prefix) << c.code;
    EXPECT_EQ(suffix, c.suffix) << c.code;
  }
}

TEST(CurrencyCatalogue, SixteenRowsInCodeOrder) {
  // Written out in ascending order, while the table itself is unsorted, so this also proves the
  // sorting.
  std::vector<std::string> want{"AED", "AUD", "CNY", "EUR", "GBP", "HKD", "IDR", "INR",
                                "JPY", "KRW", "MYR", "PHP", "SGD", "THB", "USD", "VND"};
  EXPECT_EQ(Codes(), want);
  auto rows = Catalogue();
  ASSERT_EQ(rows.size(), 16u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Code, want[i]);
    // Spacing and side are independent: AED has a blank but keeps its symbol in front, whereas EUR
    // and VND have the blank and put the symbol behind.
    bool spaced = rows[i].Code == "EUR" || rows[i].Code == "VND" || rows[i].Code == "AED";
    EXPECT_EQ(rows[i].SymbolSpaced, spaced) << rows[i].Code;
    bool after = rows[i].Code == "EUR" || rows[i].Code == "VND";
    EXPECT_EQ(rows[i].Position, after ? "after" : "before") << rows[i].Code;
  }
}

TEST(CurrencyCatalogue, PublishedRowKeys) {
  auto rows = Catalogue();
  // The whole text is compared, so key names, key order and value types are all fixed.
  EXPECT_EQ(to_json(rows.front()),
            R"({"code":"AED","exponent":2,"symbol":"AED","position":"before","groupSep":",","decimalSep":".","symbolSpaced":true})");
  // Index 3 is EUR, after AED, AUD and CNY. It covers what the first row cannot: a symbol outside
  // ASCII, the "after" position and swapped separators.
  EXPECT_EQ(to_json(rows[3]),
            "{\"code\":\"EUR\",\"exponent\":2,\"symbol\":\"\u20AC\",\"position\":\"after\",\"groupSep\":\".\","
            "\"decimalSep\":\",\",\"symbolSpaced\":true}");
  // Reading the text back must give an equal record, which shows that no field is lost on the way.
  auto back = from_json<CurrencyInfo>(to_json(rows[3]));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, rows[3]);
}

}  // namespace
}  // namespace kivo::currency
