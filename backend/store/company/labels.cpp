/*
 * Reads and replaces the rows of company_labels. An update checks the list before it asks for the
 * pool, deletes the old rows and inserts the new ones in one transaction, then reads the labels
 * back after the commit.
 */
#include "backend/store/company/labels.h"

#include <map>
#include <string>

#include "base/text.h"

namespace kivo::store {

Result<labels::DocumentLabels> GetCompanyLabels(const Store& store, const Context&) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows =
      TRY_WRAP("get company labels", pool->query("SELECT key, value FROM " + store.ConfigSchema() + ".company_labels"));
  std::map<std::string, std::string> stored;
  for (int i = 0; i < rows.size(); ++i) stored.emplace(rows.text(i, 0), rows.text(i, 1));
  return labels::ResolveOverrides(stored);
}

Result<labels::DocumentLabels> UpdateCompanyLabels(const Store& store, const Context& ctx,
                                                   const std::vector<labels::CompanyLabel>& overrides) {
  TRY(labels::CheckOverrides(overrides));
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  auto tx = TRY_WRAP("begin company labels update", pool->begin());
  if (auto r = tx.query("DELETE FROM " + s + ".company_labels"); !r)
    return fail(wrap("replace company labels", r.error()));
  for (const labels::CompanyLabel& o : overrides) {
    const std::string_view value = text::trim_unicode_space(o.Value);
    // A value of nothing but spaces, Unicode ones included, is skipped; the DELETE has already
    // removed its old row, so nothing else needs clearing.
    if (value.empty()) continue;
    TRY_WRAP("replace company labels", tx.query("INSERT INTO " + s + ".company_labels (key, value) VALUES ($1, $2)",
                                                {text::trim_unicode_space(o.Key), value}));
  }
  if (auto r = tx.commit(); !r) return fail(wrap("replace company labels", r.error()));
  // Must come after the commit, since this read goes through the pool and not through tx.
  return GetCompanyLabels(store, ctx);
}

}  // namespace kivo::store
