#include "backend/store/db/restore.h"

namespace kivo::store {

Result<void> ResetSchema(const Store& store, const Context&) {
  Pool* pool = TRY(store.poolOrError());
  if (auto r = pool->query("DROP SCHEMA " + store.configSchema() + " CASCADE"); !r) return fail(wrap("reset schema", r.error()));
  return {};
}

Result<RestoreCounts> RestoreRowCounts(const Store& store, const Context&) {
  Pool* pool = TRY(store.poolOrError());
  const std::string schema = store.configSchema();
  RestoreCounts counts;
  auto q = pool->query("SELECT COUNT(*) FROM " + schema + ".quotations");
  if (!q) return fail(wrap("count quotations", q.error()));
  auto quotations = q->int64(0, 0);
  if (!quotations) return fail(wrap("count quotations", quotations.error()));
  auto r = pool->query("SELECT COUNT(*) FROM " + schema + ".quotation_revisions");
  if (!r) return fail(wrap("count revisions", r.error()));
  auto revisions = r->int64(0, 0);
  if (!revisions) return fail(wrap("count revisions", revisions.error()));
  counts.quotations = *quotations;
  counts.revisions = *revisions;
  return counts;
}

Result<void> RevokeAllSessions(const Store& store, const Context&) {
  Pool* pool = TRY(store.poolOrError());
  auto r = pool->query("UPDATE " + store.configSchema() + ".sessions SET revoked_at = NOW() WHERE revoked_at IS NULL");
  if (!r) return fail(wrap("revoke all sessions", r.error()));
  return {};
}

Result<std::int64_t> AuditCount(const Store& store, const Context&, std::string_view action) {
  Pool* pool = TRY(store.poolOrError());
  auto rows = pool->query("SELECT COUNT(*) FROM " + store.configSchema() + ".auth_audit WHERE action = $1", {action});
  if (!rows) return fail(wrap("count audit entries", rows.error()));
  auto n = rows->int64(0, 0);
  if (!n) return fail(wrap("count audit entries", n.error()));
  return *n;
}

}  // namespace kivo::store
