/*
 * Runs first_value over a table of inputs and compares either the verbatim value or the exact
 * error text, so a change in the scanner's wording shows up here as well.
 */
#include "base/json_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::json_scan {
namespace {

struct ScanCase {
  std::string input;
  std::string value;  // the verbatim first value, when it scans
  std::string error;  // the error text, when it does not
};

TEST(JSONScan, FirstValueIsKeptVerbatimOrRefusedWithItsReason) {
  // An empty error marks a case that must scan. In the last case the 258th bracket is the first
  // value at depth 257, one past the limit, so the scan stops there and does not reach the missing
  // end.
  const ScanCase cases[] = {
      {" \t{\"a\": [1, -2.5e+3, \"x\\\"y\"], \"b\": null}\n tail", "{\"a\": [1, -2.5e+3, \"x\\\"y\"], \"b\": null}", ""},
      {"\"\\u00e9\\n\"", "\"\\u00e9\\n\"", ""},
      {"0123", "0", ""},  // a value ends where its grammar ends; what follows is the caller's
      {"[ ]", "[ ]", ""},
      {"false,", "false", ""},
      {"", "", "unexpected end of JSON input"},
      {"   ", "", "unexpected end of JSON input"},
      {"\"abc", "", "unexpected end of JSON input"},
      {"-", "", "unexpected end of JSON input"},
      {"tru", "", "unexpected end of JSON input"},
      {"[1,]", "", "invalid character ']' looking for beginning of value"},
      {"[1 2]", "", "invalid character '2' after array element"},
      {"{\"a\" 1}", "", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "", "invalid character '\"' after object key:value pair"},
      {"{1:2}", "", "invalid character '1' looking for beginning of object key string"},
      {"1.x", "", "invalid character 'x' after decimal point in numeric literal"},
      {"1e+", "", "unexpected end of JSON input"},
      {"trux", "", "invalid character 'x' in literal true"},
      {"\"a\x01\"", "", "invalid byte 1 in string literal"},
      {"\"\\x\"", "", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "", "invalid character 'g' in \\u hexadecimal character escape"},
      {std::string(300, '['), "", "exceeded max depth"},
  };
  for (const auto& c : cases) {
    // The cut keeps the input of 300 brackets from flooding a failure message.
    SCOPED_TRACE(c.input.substr(0, 40));
    auto v = first_value(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(v.has_value()) << v.error().text();
      // The value is a view into c.input, which lives in the table for the whole loop.
      EXPECT_EQ(*v, c.value);
    } else {
      // *v is read only when the assertion fails, which is when there is a value.
      ASSERT_FALSE(v.has_value()) << *v;
      EXPECT_EQ(v.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace kivo::json_scan
