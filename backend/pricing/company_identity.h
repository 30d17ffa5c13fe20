// The company a quotation is issued under: its name, address, currency, units, colours and wording.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/admin.h"
#include "backend/labels/labels.h"

namespace kivo::backend {

// The issuer of the document.
struct CompanyIdentity {
  std::string Name;
  std::string Address;
  std::string Currency;
  std::string CanonicalUoM;  // the unit every package line must use
  std::map<std::string, std::string> Units;  // accepted unit value -> display label
  std::string ThemeQDeep;
  std::string ThemeQAccent;
  std::string ThemeQSoft;
  std::string ThemeQInk;
  labels::DocumentLabels Labels;
  bool operator==(const CompanyIdentity&) const = default;
};

// "Lot", "Pc", "EA", ... in their fixed order; each unit is its own label.
const std::vector<std::string>& defaultUnitList();
inline constexpr std::string_view kDefaultCanonicalUoM = "Lot";
inline constexpr std::string_view kBuiltinCompanyName = "PT Talvo Miren Dumara";
// Used when no identity can be had from the service: not completed (see CompleteIdentity).
CompanyIdentity BuiltinIdentity();
// Default units when there are none, "Lot" for an empty canonical unit, default wording for blanks.
CompanyIdentity CompleteIdentity(CompanyIdentity identity);
// The issuer the company's profile, units and wording describe, completed. Where two units share a
// value the later one's label wins.
CompanyIdentity CompanyIdentityOf(const apicontract::CompanyProfile& profile,
                                  const std::vector<apicontract::CompanyUnit>& units, labels::DocumentLabels wording);

}  // namespace kivo::backend
