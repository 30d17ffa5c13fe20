#include "backend/store/organizations/sequences.h"

#include <cstdio>

#include "backend/store/organizations/company_date.h"

namespace kivo::store {

namespace {

std::string quoteCounterKey(std::int64_t code, std::int64_t year) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "quotation:%s:%02lld:%02lld", "default", static_cast<long long>(code),
                static_cast<long long>(year));
  return buf;
}

}  // namespace

int CurrentYY() { return companyYY(now()); }

Result<void> checkSequenceScope(std::int64_t code, std::int64_t year) {
  if (code < 1 || code > 99) return fail("invalid customer code " + std::to_string(code) + ": want 1-99");
  if (year < 0 || year > 99) return fail("invalid year " + std::to_string(year) + ": want 0-99");
  return {};
}

Result<QuoteSequence> PeekQuoteSequence(const Store& store, const Context&, std::int64_t code, std::int64_t year) {
  TRY(checkSequenceScope(code, year));
  Pool* pool = TRY(store.PoolOrError());
  auto rows =
      TRY_WRAP("peek quote sequence", pool->query("SELECT COALESCE((SELECT next_value FROM " + store.ConfigSchema() +
                                                      ".sequence_counters WHERE name = $1), 1)",
                                                  {quoteCounterKey(code, year)}));
  auto next = TRY_WRAP("peek quote sequence", rows.int64(0, 0));
  if (next < 1 || next > kQuoteSequenceMax) return fail("quote sequence exhausted");
  return QuoteSequence{next, next >= kQuoteSequenceWarnFrom};
}

Result<QuoteSequence> NextQuoteSequence(const Store& store, const Context& ctx, std::int64_t code, std::int64_t year) {
  TRY(checkSequenceScope(code, year));
  Pool* pool = TRY(store.PoolOrError());
  auto tx = TRY_WRAP("begin quote sequence transaction", pool->begin());
  std::int64_t seq = TRY(nextQuoteSequenceTx(ctx, tx, store.ConfigSchema(), code, year));
  TRY_WRAP("commit quote sequence", tx.commit());
  return QuoteSequence{seq, seq >= kQuoteSequenceWarnFrom};
}

Result<std::int64_t> nextQuoteSequenceTx(const Context&, Tx& tx, const std::string& schema, std::int64_t code,
                                         std::int64_t year) {
  const std::string key = quoteCounterKey(code, year);
  if (auto r = tx.query("INSERT INTO " + schema +
                            ".sequence_counters (name, next_value) VALUES ($1, 1) ON CONFLICT (name) DO NOTHING",
                        {key});
      !r)
    return fail(wrap("initialize quote sequence", r.error()));
  // The increment's row lock serialises allocations of one key until the transaction ends.
  auto rows =
      TRY_WRAP("allocate quote sequence",
               query_row(tx,
                         "UPDATE " + schema +
                             ".sequence_counters SET next_value = next_value + 1 WHERE name = $1 AND next_value <= $2 "
                             "RETURNING next_value - 1",
                         {key, static_cast<long long>(kQuoteSequenceMax)}));
  auto seq = TRY_WRAP("allocate quote sequence", rows.int64(0, 0));
  return seq;
}

}  // namespace kivo::store
