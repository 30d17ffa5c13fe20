// The company's units of measure: the list quotation lines are checked and printed against, in
// display order. The canonical unit (on the company profile) must always be on the list; the
// database enforces that with a key checked at commit, so the list is replaced whole in one
// transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/db/store.h"
#include "base/record.h"

namespace kivo::store {

struct CompanyUnit {
  std::string Value;  // the stable key quotations store
  std::string Label;  // what prints
  std::int64_t SortOrder = 0;  // position in the list, from 1
  bool operator==(const CompanyUnit&) const = default;
  KIVO_RECORD(CompanyUnit);
};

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
