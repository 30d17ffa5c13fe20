/*
 * Writes quote and confirmation numbers through one shared formatter, and builds the pattern that
 * takes a quote number apart again. Formatter and pattern use the same prefix and width constants,
 * so a layout change reaches both.
 */
#include "backend/apicontract/numbers.h"

#include <cinttypes>
#include <cstdio>

namespace kivo::apicontract {
namespace {

constexpr std::string_view kQuotePrefix = "15";
constexpr std::string_view kConfirmationPrefix = "23";
constexpr int kSequenceDigits = 4;  // at least: 10000 and above are written in full
// Used by the pattern alone and must agree with kSequenceMax. A sequence of 100000 would still be
// written, with six digits, but the pattern would refuse it.
constexpr int kSequenceMaxDigits = 5;

std::string formatNumber(std::string_view prefix, std::int64_t clientCode, std::int64_t year,
                         std::int64_t sequence) {
  char digits[96];
  // The widths are minimums, so nothing is cut: 7, 26, 42 gives "07", "26", "0042".
  std::snprintf(digits, sizeof digits, "%0*" PRId64 "%0*" PRId64 "%0*" PRId64, kNumberFieldDigits, clientCode, kNumberFieldDigits,
                year, kSequenceDigits, sequence);
  return std::string(prefix) + digits;
}

}  // namespace

std::string FormatQuoteNumber(std::int64_t clientCode, std::int64_t year, std::int64_t sequence) {
  return formatNumber(kQuotePrefix, clientCode, year, sequence);
}

std::string FormatPOConfirmationNumber(std::int64_t clientCode, std::int64_t year, std::int64_t sequence) {
  return formatNumber(kConfirmationPrefix, clientCode, year, sequence);
}

std::string FormatNumberField(std::int64_t value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*" PRId64, kNumberFieldDigits, value);
  return digits;
}

std::string QuoteNumberPattern() {
  // The result is ^15([0-9]{2})([0-9]{2})([0-9]{4,5})$.
  const std::string field = "([0-9]{" + std::to_string(kNumberFieldDigits) + "})";
  return "^" + std::string(kQuotePrefix) + field + field + "([0-9]{" + std::to_string(kSequenceDigits) + "," +
         std::to_string(kSequenceMaxDigits) + "})$";
}

}  // namespace kivo::apicontract
