#include "backend/store/company/labels.h"

#include <map>
#include <string>

#include "base/text.h"

namespace kivo::store {

Result<labels::DocumentLabels> GetCompanyLabels(const Store& store, const Context&) {
  Pool* pool = TRY(store.poolOrError());
  auto rows = pool->query("SELECT key, value FROM " + store.configSchema() + ".company_labels");
  if (!rows) return fail(wrap("get company labels", rows.error()));
  std::map<std::string, std::string> stored;
  for (int i = 0; i < rows->size(); ++i) stored.emplace(rows->text(i, 0), rows->text(i, 1));
  return labels::ResolveOverrides(stored);
}

Result<labels::DocumentLabels> UpdateCompanyLabels(const Store& store, const Context& ctx,
                                                   const std::vector<labels::CompanyLabel>& overrides) {
  TRY(labels::CheckOverrides(overrides));
  Pool* pool = TRY(store.poolOrError());
  const std::string s = store.configSchema();
  auto tx = pool->begin();
  if (!tx) return fail(wrap("begin company labels update", tx.error()));
  if (auto r = tx->query("DELETE FROM " + s + ".company_labels"); !r) return fail(wrap("replace company labels", r.error()));
  for (const labels::CompanyLabel& o : overrides) {
    const std::string_view value = text::trim_unicode_space(o.Value);
    if (value.empty()) continue;
    auto r = tx->query("INSERT INTO " + s + ".company_labels (key, value) VALUES ($1, $2)",
                       {text::trim_unicode_space(o.Key), value});
    if (!r) return fail(wrap("replace company labels", r.error()));
  }
  if (auto r = tx->commit(); !r) return fail(wrap("replace company labels", r.error()));
  return GetCompanyLabels(store, ctx);
}

}  // namespace kivo::store
