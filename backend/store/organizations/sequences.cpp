#include "backend/store/organizations/sequences.h"

#include "backend/apicontract/numbers.h"
#include "backend/store/organizations/company_date.h"

namespace kivo::store {

namespace {

std::string counterKeyOf(std::string_view kind, std::string_view code, std::string_view year) {
  return std::string(kind) + ":default:" + std::string(code) + ":" + std::string(year);
}

// The same key made by PostgreSQL from SQL expressions of the client code's and the year's digits.
std::string counterKeySQL(std::string_view kind, std::string_view code, std::string_view year) {
  return "format('" + counterKeyOf(kind, "%s", "%s") + "', " + std::string(code) + ", " + std::string(year) + ")";
}

// An integer column's value written as the numbers write a client code or a year.
std::string numberFieldSQL(std::string_view column) {
  return "lpad(" + std::string(column) + "::text, " + std::to_string(apicontract::kNumberFieldDigits) + ", '0')";
}

// Each counter's next value as a schema's own data shows it: the counters, one past the highest
// quotation and confirmation number its rows hold (a number outside the sequence's format, from
// before numbering came from the counters, counts for none), and one past each quotation's highest
// revision.
std::string numberingFloors(std::string_view schema_name) {
  const std::string s = QuoteIdentifier(schema_name);
  return "SELECT name, next_value AS next FROM " + s + ".sequence_counters "
         "UNION ALL SELECT " + counterKeySQL(kQuoteCounter, "n[1]", "n[2]") + ", MAX(n[3]::bigint) + 1 "
         "FROM (SELECT regexp_match(quote_number, '" + apicontract::QuoteNumberPattern() + "') AS n FROM " + s +
         ".quotations) q WHERE n IS NOT NULL GROUP BY 1 "
         "UNION ALL SELECT " + counterKeySQL(kConfirmationCounter, numberFieldSQL("confirmation_customer_code"),
                                             numberFieldSQL("confirmation_year")) +
         ", MAX(confirmation_sequence) + 1 FROM " + s + ".purchase_orders "
         "WHERE confirmation_number IS NOT NULL GROUP BY 1 "
         "UNION ALL SELECT '" + std::string(kRevisionCounterPrefix) + "' || q.uuid::text, MAX(r.revision_number) + 1 "
         "FROM " + s + ".quotations q JOIN " + s + ".quotation_revisions r ON r.quotation_id = q.id GROUP BY q.uuid";
}

// Where a counter starts when nothing has been issued under it: revisions count from 0, the other
// numbers from 1.
std::string counterStart(std::string_view column) {
  return "CASE WHEN " + std::string(column) + " LIKE '" + std::string(kRevisionCounterPrefix) +
         "%' THEN 0 ELSE 1 END";
}

}  // namespace

std::string counterKey(std::string_view kind, std::int64_t code, std::int64_t year) {
  return counterKeyOf(kind, apicontract::FormatNumberField(code), apicontract::FormatNumberField(year));
}

std::string revisionCounterKey(std::string_view quotationUUID) {
  return std::string(kRevisionCounterPrefix) + std::string(quotationUUID);
}

Result<std::int64_t> KeepNumberingTx(Tx& tx, std::string_view from, std::string_view to) {
  const std::string floors = "WITH ours AS (SELECT name, MAX(next) AS next FROM (" + numberingFloors(to) +
                             ") f GROUP BY name), theirs AS (SELECT name, MAX(next) AS next FROM (" +
                             numberingFloors(from) + ") f GROUP BY name) ";
  const std::string start = counterStart("theirs.name");
  auto held = TRY_WRAP("keep the numbering",
                       query_row(tx, floors + "SELECT COALESCE(SUM(theirs.next - COALESCE(ours.next, " + start +
                                              ")), 0)::bigint FROM theirs LEFT JOIN ours USING (name) "
                                              "WHERE theirs.next > COALESCE(ours.next, " + start + ")"));
  const std::int64_t skipped = TRY_WRAP("keep the numbering", held.int64(0, 0));
  // A revision floor is written only where it says more than the restored revisions themselves, so
  // the table does not gain a row for every quotation.
  TRY_WRAP("keep the numbering",
           tx.query(floors + ", merged AS (SELECT name, MAX(next) AS next FROM (SELECT * FROM ours UNION ALL "
                             "SELECT * FROM theirs) f GROUP BY name) INSERT INTO " + QuoteIdentifier(to) +
                    ".sequence_counters (name, next_value) SELECT m.name, m.next FROM merged m LEFT JOIN ours "
                    "USING (name) WHERE m.name NOT LIKE '" + std::string(kRevisionCounterPrefix) +
                    "%' OR m.next > COALESCE(ours.next, 0) ON CONFLICT (name) DO UPDATE SET next_value = "
                    "EXCLUDED.next_value"));
  return skipped;
}

Result<std::optional<std::string>> counterOutOfRange(Querier& q, std::string_view schema_name) {
  const std::string s = QuoteIdentifier(schema_name);
  const std::string revision(kRevisionCounterPrefix);
  // Each quotation's highest revision is found once, grouped, and met by its floor's name in one
  // join: a lookup per floor would read the revisions once for every quotation that has one. The
  // counters outside their range are gathered whole before the first is picked, so the planner
  // never walks the counters in name order probing the grouped revisions for each, as a bare
  // LIMIT invites it to do, which costs counters times quotations when every counter fits.
  auto rows = TRY_WRAP(
      "check the numbering counters",
      q.query("WITH highest AS (SELECT '" + revision + "' || qt.uuid::text AS name, m.next FROM " + s +
              ".quotations qt JOIN (SELECT quotation_id, MAX(revision_number) + 1 AS next FROM " + s +
              ".quotation_revisions GROUP BY quotation_id) m ON m.quotation_id = qt.id), "
              "outside AS MATERIALIZED (SELECT c.name, c.next_value FROM " + s + ".sequence_counters c "
              "LEFT JOIN highest h ON h.name = c.name WHERE "
              "((c.name LIKE '" + std::string(kQuoteCounter) + ":%' OR c.name LIKE '" +
              std::string(kConfirmationCounter) + ":%') AND c.next_value NOT BETWEEN 1 AND $1) OR "
              "(c.name LIKE '" + revision + "%' AND c.next_value NOT BETWEEN 0 AND GREATEST($2, h.next))) "
              "SELECT name || ' at ' || next_value FROM outside ORDER BY name LIMIT 1",
              {static_cast<long long>(kNumberingCounterMax), static_cast<long long>(kShortIDRevisionMax + 1)}));
  if (rows.empty()) return std::nullopt;
  return std::string(rows.text(0, 0));
}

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
                                                  {counterKey(kQuoteCounter, code, year)}));
  auto next = TRY_WRAP("peek quote sequence", rows.int64(0, 0));
  if (next < 1 || next > kQuoteSequenceMax) return fail(ErrQuoteSequenceExhausted);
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
  const std::string key = counterKey(kQuoteCounter, code, year);
  if (auto r = tx.query("INSERT INTO " + schema +
                            ".sequence_counters (name, next_value) VALUES ($1, 1) ON CONFLICT (name) DO NOTHING",
                        {key});
      !r)
    return fail(wrap("initialize quote sequence", r.error()));
  // The increment's row lock serialises allocations of one key until the transaction ends.
  auto rows =
      TRY_WRAP("allocate quote sequence",
               tx.query("UPDATE " + schema +
                            ".sequence_counters SET next_value = next_value + 1 WHERE name = $1 AND next_value <= $2 "
                            "RETURNING next_value - 1",
                        {key, static_cast<long long>(kQuoteSequenceMax)}));
  if (rows.empty()) return fail(ErrQuoteSequenceExhausted);
  auto seq = TRY_WRAP("allocate quote sequence", rows.int64(0, 0));
  return seq;
}

}  // namespace kivo::store
