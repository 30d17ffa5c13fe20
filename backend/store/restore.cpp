/*
 * Runs single SQL statements against the store's configured schema: dropping it, counting two of
 * its tables, revoking open sessions and counting audit rows for one action. The functions first
 * ask the store for its pool, so a store without one returns that error before a query is sent.
 * The schema name is joined into the SQL text, while the audit action travels as a bound
 * parameter.
 */
#include "backend/store/restore.h"

namespace kivo::store {

Result<void> ResetSchema(const Store& store, const Context&) {
  Pool* pool = TRY(store.poolOrError());
  // CASCADE also drops whatever depends on the schema. There is no IF EXISTS, so a missing schema
  // comes back as an error.
  if (auto r = pool->query("DROP SCHEMA " + store.configSchema() + " CASCADE"); !r) return fail(wrap("reset schema", r.error()));
  return {};
}

Result<RestoreCounts> RestoreRowCounts(const Store& store, const Context&) {
  Pool* pool = TRY(store.poolOrError());
  const std::string schema = store.configSchema();
  RestoreCounts counts;
  auto q = TRY_WRAP("count quotations", pool->query("SELECT COUNT(*) FROM " + schema + ".quotations"));
  auto quotations = q.int64(0, 0);
  if (!quotations) return fail(wrap("count quotations", quotations.error()));
  auto r = TRY_WRAP("count revisions", pool->query("SELECT COUNT(*) FROM " + schema + ".quotation_revisions"));
  auto revisions = r.int64(0, 0);
  if (!revisions) return fail(wrap("count revisions", revisions.error()));
  counts.quotations = *quotations;
  counts.revisions = *revisions;
  return counts;
}

Result<void> RevokeAllSessions(const Store& store, const Context&) {
  Pool* pool = TRY(store.poolOrError());
  // Rows already revoked keep their first revoked_at, so a repeated call touches just the sessions
  // opened since.
  TRY_WRAP("revoke all sessions",
           pool->query("UPDATE " + store.configSchema() + ".sessions SET revoked_at = NOW() WHERE revoked_at IS NULL"));
  return {};
}

Result<std::int64_t> AuditCount(const Store& store, const Context&, std::string_view action) {
  Pool* pool = TRY(store.poolOrError());
  auto rows =
      TRY_WRAP("count audit entries",
               pool->query("SELECT COUNT(*) FROM " + store.configSchema() + ".auth_audit WHERE action = $1", {action}));
  auto n = TRY_WRAP("count audit entries", rows.int64(0, 0));
  return n;
}

}  // namespace kivo::store
