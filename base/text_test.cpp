/*
 * Checks the text helpers against tables and single cases: trimming, counting and cutting, UTF-8
 * checking and repair, case mapping and the two kinds of escaping. A table row pairs an input with
 * the result wanted. Many inputs sit at the edges, such as empty text, invalid bytes and
 * characters of several bytes.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace kivo::text {
namespace {

TEST(Text, TrimUnicodeSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x", "x"},
      {"\u00a0\u2000\u200a\u3000x\u2028\u2029\u202f\u205f\u0085\u1680", "x"},
      {"\ufeffx\ufeff", "\ufeffx\ufeff"},  // BOM is content
      {" \u200b ", "\u200b"},              // zero-width space is not white space
      {"   ", ""},
      {"", ""},
  };
  // quote() makes the blanks of a failing input visible in the message.
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.want) << quote(c.in);
}

TEST(Text, CodePointsAndBoundaries) {
  EXPECT_EQ(code_points("héllo"), 5u);
  EXPECT_EQ(code_points("€😀"), 2u);
  // Neither FF nor FE can begin a character, so each counts as one.
  EXPECT_EQ(code_points("\xff\xfe"), 2u);
  // "é" is two bytes: a cut in its middle keeps the character out entirely.
  EXPECT_EQ(cut_at_boundary("aé", 2), "a");
  EXPECT_EQ(cut_at_boundary("aé", 3), "aé");
  // Each of the two takes four bytes, so the second would end at 8, over the limit.
  EXPECT_EQ(cut_at_boundary("😀😀", 7), "😀");
  EXPECT_EQ(cut_at_boundary("abc", 10), "abc");
  EXPECT_EQ(first_code_points("€a😀b", 3), "€a😀");
}

TEST(Text, Utf8Repair) {
  EXPECT_TRUE(valid_utf8("ok é"));
  EXPECT_FALSE(valid_utf8("\xc3"));
  EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));  // surrogate
  // Past the first eight bytes, and a broken sequence after long ASCII runs.
  EXPECT_TRUE(valid_utf8("PT Sinar Jaya Abadi é Batam"));
  // The first 16 of these 21 bytes pass as whole words; the lone C3 is the last byte, found by the
  // byte loop.
  EXPECT_FALSE(valid_utf8("PT Sinar Jaya Abadi \xc3"));
  EXPECT_FALSE(valid_utf8("0123456789abcdef\xff"));
  EXPECT_EQ(to_valid_utf8("a\xffz"), "a\uFFFDz");
}

TEST(Text, CaseMappings) {
  EXPECT_EQ(to_lower("ÀÉÎ PO-12"), "àéî po-12");
  EXPECT_EQ(to_upper("straße"), "STRAßE");  // simple mapping keeps ß
  // Lower-casing would leave the final ς different from σ; folding makes them the same.
  EXPECT_TRUE(equal_fold("ΣΑΣ", "σας"));
  EXPECT_FALSE(equal_fold("a", "b"));
}

TEST(Text, QueryEscape) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b#c", "a+b%23c"},
      {"+&=%/?", "%2B%26%3D%25%2F%3F"},
      {"ü", "%C3%BC"},
      {std::string_view("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_escape(c.in), c.want) << c.in;
}

TEST(Text, Quote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\ttab", "\"line\\nnext\\ttab\""},
      {"\x01", "\"\\x01\""},
      {"bad\xff", "\"bad\\xff\""},
      {"é€", "\"é€\""},
      {"\u00a0key\u3000", "\"\\u00a0key\\u3000\""},
      {"a\u2028b", "\"a\\u2028b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want);
}

}  // namespace
}  // namespace kivo::text
