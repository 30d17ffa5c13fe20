/*
 * Builds the issuer's identity from built-in values or from the company's profile.
 * CompanyIdentityOf copies the profile and ends in CompleteIdentity, which fills the gaps, while
 * BuiltinIdentity sets four fields and leaves the others at their defaults. Both paths take their
 * default units from the same list.
 */
#include "backend/pricing/company_identity.h"

#include <utility>

#ifndef KIVO_BUILTIN_COMPANY_ADDRESS
// A build can define its own address; line breaks are written as \n.
#define KIVO_BUILTIN_COMPANY_ADDRESS "Komplek Ruko Batam Centre Blok C No. 8\nBatam 29461, Kepulauan Riau\nIndonesia"
#endif

namespace kivo::backend {

const std::vector<std::string>& defaultUnitList() {
  // Built on the first call and then shared, so the returned reference stays valid.
  static const std::vector<std::string> units = {"Lot", "Pc",   "EA",  "LS",    "set",  "meter", "m2",
                                                 "m3",  "Hour", "Day", "Week", "Month", "Year", "Quarter"};
  return units;
}

namespace {
std::map<std::string, std::string> defaultUnitMap() {
  std::map<std::string, std::string> m;
  // The map sorts by key, so the list's fixed order is lost here: "Day" comes before "Lot".
  for (const auto& u : defaultUnitList()) m.emplace(u, u);
  return m;
}
}  // namespace

CompanyIdentity BuiltinIdentity() {
  CompanyIdentity id;
  id.Name = kBuiltinCompanyName;
  id.Address = KIVO_BUILTIN_COMPANY_ADDRESS;
  id.CanonicalUoM = kDefaultCanonicalUoM;
  id.Units = defaultUnitMap();
  return id;
}

CompanyIdentity CompleteIdentity(CompanyIdentity identity) {
  // Only an empty map gets the defaults; a single unit is enough to keep the map as given.
  if (identity.Units.empty()) identity.Units = defaultUnitMap();
  if (identity.CanonicalUoM.empty()) identity.CanonicalUoM = kDefaultCanonicalUoM;
  identity.Labels = identity.Labels.WithDefaults();
  return identity;
}

CompanyIdentity CompanyIdentityOf(const apicontract::CompanyProfile& profile,
                                  const std::vector<apicontract::CompanyUnit>& units, labels::DocumentLabels wording) {
  CompanyIdentity id;
  id.Name = profile.LegalName;
  id.Address = profile.Address;
  id.Currency = profile.Currency;
  id.CanonicalUoM = profile.CanonicalUoM;
  id.ThemeQDeep = profile.ThemeQDeep;
  id.ThemeQAccent = profile.ThemeQAccent;
  id.ThemeQSoft = profile.ThemeQSoft;
  id.ThemeQInk = profile.ThemeQInk;
  for (const apicontract::CompanyUnit& u : units) id.Units[u.Value] = u.Label;
  id.Labels = std::move(wording);
  return CompleteIdentity(std::move(id));
}

}  // namespace kivo::backend
