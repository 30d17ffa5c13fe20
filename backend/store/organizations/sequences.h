// Quote numbering: one counter per client and two-digit year in sequence_counters, handing out
// 1..99999, with a warning from 8000 on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/apicontract/numbers.h"
#include "backend/store/db/store.h"

namespace kivo::store {

inline constexpr std::int64_t kQuoteSequenceMax = apicontract::kSequenceMax;
inline constexpr std::int64_t kQuoteSequenceWarnFrom = 8000;

// Every number of a client's year has been handed out.
inline const Error ErrQuoteSequenceExhausted{"quote sequence exhausted"};

struct QuoteSequence {
  std::int64_t sequence = 0;
  bool warn = false;  // the sequence is 8000 or more
};

// The current company year (WIB), modulo 100, whatever the server's own zone.
int CurrentYY();

// Client code 1..99, then year 0..99.
Result<void> checkSequenceScope(std::int64_t code, std::int64_t year);

// What the next allocation would hand out, reserving nothing.
Result<QuoteSequence> PeekQuoteSequence(const Store& store, const Context& ctx, std::int64_t code, std::int64_t year);
// Allocates one sequence in a transaction of its own.
Result<QuoteSequence> NextQuoteSequence(const Store& store, const Context& ctx, std::int64_t code, std::int64_t year);
// Allocates inside the caller's transaction; the row lock holds until it ends, and a rollback gives
// the number back. The scope is not checked here.
Result<std::int64_t> nextQuoteSequenceTx(const Context& ctx, Tx& tx, const std::string& schema, std::int64_t code,
                                         std::int64_t year);

// The counter that numbers one kind of document for one client code and year, its fields written
// as the numbers write them: "quotation:default:07:26".
inline constexpr std::string_view kQuoteCounter = "quotation";
// Kept apart from the quotation counters so issuing quotations never uses up confirmation numbers.
inline constexpr std::string_view kConfirmationCounter = "po-confirmation";
std::string counterKey(std::string_view kind, std::int64_t code, std::int64_t year);

// A quotation's revision numbers have a floor of their own in sequence_counters, under this prefix
// and the quotation's UUID (its short IDs are cut from the UUID, so the UUID is what must never see a
// revision number twice): the next revision is never below it. A save raises it past the revision
// it stores, and a restore carries it over, so a revision issued and then rolled back by a restore
// keeps its number, and its verification code, spent.
inline constexpr std::string_view kRevisionCounterPrefix = "revision:";
// The highest revision number a short ID carries (two hexadecimal digits).
inline constexpr std::int64_t kShortIDRevisionMax = 255;
std::string revisionCounterKey(std::string_view quotationUUID);

// The highest next value a quotation or confirmation counter can hold: one past the last number of
// its year, which is where the counter rests once that number is handed out (the next allocation
// answers that the year is exhausted).
inline constexpr std::int64_t kNumberingCounterMax = apicontract::kSequenceMax + 1;

// The first counter of a schema that stands outside what use of the service can leave in it, as
// "name at value": a quotation or confirmation counter outside 1..100000, or a revision floor below
// 0 or past one after the highest revision a short ID can carry (unless the schema's own revisions
// went that far). None: all fit. Such a counter would block its numbering for good, as a restore
// never lowers one.
Result<std::optional<std::string>> counterOutOfRange(Querier& q, std::string_view schema);

// A restore's numbering: every counter of the schema `to` is raised to continue after the highest
// number either schema issued, by its counters or by the quotation, confirmation and revision numbers
// its rows carry, so a restore never hands out again a number that was printed before it. Returns how
// many numbers the schema `to` alone would have issued again.
Result<std::int64_t> KeepNumberingTx(Tx& tx, std::string_view from, std::string_view to);

}  // namespace kivo::store
