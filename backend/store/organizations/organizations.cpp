/*
 * Carries an organization id in a request's Context and resolves it to a row of the organizations
 * table. RequireOrg gets the id from OrgIDFromContext, looks up its row and refuses a suspended
 * one. DefaultOrganization ignores the context and accepts only a table with exactly one row. Both
 * read the row through scanOrganization.
 */
#include "backend/store/organizations/organizations.h"

#include "base/text.h"

namespace kivo::store {

Context WithOrgID(Context ctx, std::string org_id) {
  ctx.org_id = std::move(org_id);
  return ctx;
}

Result<std::string> OrgIDFromContext(const Context& ctx) {
  if (!ctx.org_id || text::trim_unicode_space(*ctx.org_id).empty())
    return fail("organization context is required for this operation");
  return *ctx.org_id;
}

Result<Organization> scanOrganization(const Result<Rows>& rows) {
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail(ErrNoRows);
  return Organization{std::string(rows->text(0, 0)), std::string(rows->text(0, 1))};
}

Result<Organization> DefaultOrganization(const Store& store, const Context&) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();
  // An empty table ends here with ErrNoRows. With several rows LIMIT 1 picks an arbitrary one,
  // which the count below then refuses.
  auto org = scanOrganization(pool->query("SELECT id::text, name FROM " + schema + ".organizations LIMIT 1"));
  if (!org) return fail(wrap("default organization", org.error()));
  auto rows = TRY_WRAP("count organizations", pool->query("SELECT COUNT(*) FROM " + schema + ".organizations"));
  auto count = rows.int64(0, 0);
  if (!count) return fail(wrap("count organizations", count.error()));
  if (*count != 1) return fail("want exactly 1 organization, found " + std::to_string(*count));
  return org;
}

Result<Organization> RequireOrg(const Store& store, const Context& ctx) {
  std::string id = TRY(OrgIDFromContext(ctx));
  Pool* pool = TRY(store.PoolOrError());
  auto rows = query_row(*pool,
                        "SELECT id::text, name, suspended_at IS NOT NULL FROM " + store.ConfigSchema() +
                            ".organizations WHERE id = $1",
                        {id});
  if (!rows) return fail(wrap("unknown organization", rows.error()));
  // Column 2 is the suspended_at test, and PostgreSQL writes a true boolean as "t" in text format.
  if (rows->text(0, 2) == "t") return fail("organization is suspended");
  return scanOrganization(rows);
}

}  // namespace kivo::store
