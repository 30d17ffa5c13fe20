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

// The highest sequence the layout writes (five digits): the last number of a client's year.
inline constexpr std::int64_t kSequenceMax = 99999;

// How many digits the client code and the year take each, zero-padded.
inline constexpr int kNumberFieldDigits = 2;

// A client code or a year as the numbers write it: 7 -> "07".
std::string FormatNumberField(std::int64_t value);

// A POSIX regular expression (as PostgreSQL's ~ and regexp_match read it) matching a whole quote
// number of this layout; its three groups are the client code, the year and the sequence as written.
std::string QuoteNumberPattern();

}  // namespace kivo::apicontract
