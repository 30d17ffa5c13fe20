// A JSON scanner that finds where one value ends without building it, so a value can be checked
// and kept verbatim (member order, spelling of numbers and escapes untouched). Its error texts
// follow the usual decoder wording ("unexpected end of JSON input", "invalid character ',' after
// array element").
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace kivo::json_scan {

// Nesting deeper than this fails "exceeded max depth".
inline constexpr int kMaxDepth = 256;

// The first position at or after i that is not JSON white space (space, tab, CR, LF).
std::size_t skip_space(std::string_view s, std::size_t i);
// s[i] is the opening quote; the position just after the closing one.
Result<std::size_t> skip_string(std::string_view s, std::size_t i);
// s[i] starts a number ('-' or a digit); the position just after it.
Result<std::size_t> skip_number(std::string_view s, std::size_t i);
// The end of the value starting at s[i], white space before it skipped.
Result<std::size_t> skip_value(std::string_view s, std::size_t i, int depth = 0);
// The first JSON value of s, verbatim (white space around it dropped; anything after it ignored).
Result<std::string_view> first_value(std::string_view s);

// The errors the scanner reports, for callers that scan a structure of their own.
Error unexpected_end();
Error invalid_char(char c, std::string_view context);

}  // namespace kivo::json_scan
