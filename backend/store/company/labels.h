// The company's overrides of the printed quotation wording. Only overrides are stored; a label
// without one prints its built-in default, so a cleared label never prints blank.
#pragma once

#include <vector>

#include "backend/labels/labels.h"
#include "backend/store/db/store.h"

namespace kivo::store {

// Every label filled: the stored overrides over the defaults.
Result<labels::DocumentLabels> GetCompanyLabels(const Store& store, const Context& ctx);
// Replaces every stored override with the given list (an entry with a blank value stores nothing,
// returning that label to its default) and returns the labels read again.
Result<labels::DocumentLabels> UpdateCompanyLabels(const Store& store, const Context& ctx,
                                                   const std::vector<labels::CompanyLabel>& overrides);

}  // namespace kivo::store
