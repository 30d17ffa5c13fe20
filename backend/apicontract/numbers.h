// The document numbers the data layer hands out. Both share one layout: a two-digit prefix, the client
// code and the two-digit year zero-padded to two digits, and the sequence zero-padded to four digits
// (a sequence from 10000 is written in full, giving eleven characters). Callers keep the limits
// (client code 1-99, year 0-99, sequence 1-99999); the formats themselves never fail.
#pragma once

#include <cstdint>
#include <string>

namespace kivo::apicontract {

// "15" + code + year + sequence, as "15%02d%02d%04d".
std::string FormatQuoteNumber(std::int64_t clientCode, std::int64_t year, std::int64_t sequence);

// "23" + code + year + sequence, as "%s%02d%02d%04d" with the prefix "23".
std::string FormatPOConfirmationNumber(std::int64_t clientCode, std::int64_t year, std::int64_t sequence);

}  // namespace kivo::apicontract
