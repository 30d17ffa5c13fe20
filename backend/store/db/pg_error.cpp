/*
 * Makes the store's own database failures and sorts errors by the Postgres details they carry.
 * unavailable and timed_out attach a PgError, and the tests below read it back,
 * database_unavailable also from the causes behind an error.
 */
#include "backend/store/db/pg_error.h"

namespace kivo::store {

Error unavailable(std::string text) {
  PgError pg{"08006", "", text, "", true};
  return Error::with_payload(std::move(text), std::move(pg));
}

Error timed_out(std::string text, bool connection_lost) {
  // No SQLSTATE is set here, so is_unavailable knows a time-out by its flag.
  PgError pg{"", "", text, "", connection_lost, true};
  return Error::with_payload(std::move(text), std::move(pg));
}

bool is_pg_error(const Error& err, std::string_view sqlstate, std::string_view constraint) {
  const PgError* pg = as<PgError>(err);
  return pg != nullptr && pg->sqlstate == sqlstate && (constraint.empty() || pg->constraint == constraint);
}

bool is_unavailable(const PgError& pg) {
  if (pg.connection_lost || pg.timed_out) return true;
  const std::string_view s = pg.sqlstate;
  // 08: connection exception; 53: insufficient resources; 57P01-57P03: the server is shutting down
  // or not yet accepting; 57014: cancelled by statement_timeout; 55P03: lock_timeout ran out.
  return s.starts_with("08") || s.starts_with("53") || s == "57P01" || s == "57P02" || s == "57P03" ||
         s == "57014" || s == "55P03";
}

bool database_unavailable(const Error& err) {
  // Looks at each error in the chain, so a lost connection is still found under the errors wrapped
  // around it.
  for (const Error* e = &err; e != nullptr; e = e->cause())
    if (const PgError* pg = e->payload<PgError>(); pg != nullptr && is_unavailable(*pg)) return true;
  return false;
}

}  // namespace kivo::store
