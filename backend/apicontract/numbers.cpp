#include "backend/apicontract/numbers.h"

#include <cinttypes>
#include <cstdio>

namespace kivo::apicontract {
namespace {

constexpr std::string_view kQuotePrefix = "15";
constexpr std::string_view kConfirmationPrefix = "23";

std::string formatNumber(std::string_view prefix, std::int64_t clientCode, std::int64_t year,
                         std::int64_t sequence) {
  char digits[96];
  std::snprintf(digits, sizeof digits, "%02" PRId64 "%02" PRId64 "%04" PRId64, clientCode, year, sequence);
  return std::string(prefix) + digits;
}

}  // namespace

std::string FormatQuoteNumber(std::int64_t clientCode, std::int64_t year, std::int64_t sequence) {
  return formatNumber(kQuotePrefix, clientCode, year, sequence);
}

std::string FormatPOConfirmationNumber(std::int64_t clientCode, std::int64_t year, std::int64_t sequence) {
  return formatNumber(kConfirmationPrefix, clientCode, year, sequence);
}

}  // namespace kivo::apicontract
