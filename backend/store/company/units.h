// The company's units of measure: the list quotation lines are checked and printed against, in
// display order. The canonical unit (on the company profile) must always be on the list; the
// database enforces that with a key checked at commit, so the list is replaced whole in one
// transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/admin.h"
#include "backend/store/db/store.h"
#include "base/record.h"

namespace kivo::store {

// SortOrder is the store's own: the service sends the list in order.
using CompanyUnit = apicontract::CompanyUnit;

// In display order.
Result<std::vector<CompanyUnit>> GetCompanyUnits(const Store& store, const Context& ctx);
// Replaces the whole list (the given sort orders are ignored: the list order becomes the display
// order) and returns it read again. A non-blank canonical unit moves the profile's canonical unit
// in the same transaction; a blank one keeps the stored one, which must then stay on the list.
Result<std::vector<CompanyUnit>> UpdateCompanyUnits(const Store& store, const Context& ctx,
                                                    const std::vector<CompanyUnit>& units, std::string_view canonical);

// The first problem of a list, units numbered from 1.
Result<void> checkCompanyUnits(const std::vector<CompanyUnit>& units);

}  // namespace kivo::store
