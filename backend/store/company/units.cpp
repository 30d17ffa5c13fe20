/*
 * Checks, reads and replaces the rows of company_uom. An update first checks the list itself, then
 * that the canonical unit is on it: the one given, or the profile's stored one when that is blank.
 * Only then does a transaction delete the old rows, insert the new ones numbered from 1 and write
 * a given canonical unit to the profile. The list is read again after the commit.
 */
#include "backend/store/company/units.h"

#include <set>

#include "backend/store/company/company.h"
#include "base/text.h"

namespace kivo::store {

namespace {

// Both limits count bytes of the trimmed text, not characters: a label of 20 ASCII letters fits,
// while 11 two-byte letters make 22 bytes and do not.
constexpr std::size_t kMaxUnitValueBytes = 12;
constexpr std::size_t kMaxUnitLabelBytes = 20;

// Inner spaces, commas and non-ASCII bytes fail. An empty value would pass, so the caller has to
// refuse it first.
bool unitShaped(std::string_view v) {
  for (char c : v) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Folds A to Z only, whatever the locale; that is enough for values unitShaped has let through.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Case-sensitive, unlike the duplicate check: LOT on the list does not match Lot. The list side is
// trimmed here, but value is compared as given.
bool onList(const std::vector<CompanyUnit>& units, std::string_view value) {
  for (const CompanyUnit& u : units)
    if (text::trim_unicode_space(u.Value) == value) return true;
  return false;
}

}  // namespace

Result<void> checkCompanyUnits(const std::vector<CompanyUnit>& units) {
  if (units.empty()) return fail("at least one unit of measure is required");
  std::set<std::string> seen;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::string n = "unit " + std::to_string(i + 1) + ": ";
    const std::string_view value = text::trim_unicode_space(units[i].Value);
    const std::string_view label = text::trim_unicode_space(units[i].Label);
    if (value.empty()) return fail(n + "value is required");
    if (value.size() > kMaxUnitValueBytes) return fail(n + "value " + text::quote(value) + " is too long");
    if (!unitShaped(value)) return fail(n + "value " + text::quote(units[i].Value) + " is not shaped like a unit label");
    if (label.empty()) return fail(n + "label is required");
    if (label.size() > kMaxUnitLabelBytes) return fail(n + "label " + text::quote(label) + " is too long");
    // The set holds trimmed, lowered values: after "Pc" has put in pc, " pC" gives pc again and is
    // refused.
    if (!seen.insert(asciiLower(value)).second)
      return fail(n + "value " + text::quote(units[i].Value) + " duplicates an earlier unit (case-insensitively)");
  }
  return {};
}

Result<std::vector<CompanyUnit>> GetCompanyUnits(const Store& store, const Context&) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows = TRY_WRAP("get company units", pool->query("SELECT value, label, sort_order FROM " + store.ConfigSchema() +
                                                        ".company_uom ORDER BY sort_order, id"));
  std::vector<CompanyUnit> out;
  out.reserve(rows.size());
  for (int i = 0; i < rows.size(); ++i) {
    // An INTEGER column: the value fits.
    const auto order = static_cast<std::int32_t>(TRY_WRAP("scan company unit", rows.int64(i, 2)));
    out.push_back(CompanyUnit{std::string(rows.text(i, 0)), std::string(rows.text(i, 1)), order});
  }
  return out;
}

Result<std::vector<CompanyUnit>> UpdateCompanyUnits(const Store& store, const Context& ctx,
                                                    const std::vector<CompanyUnit>& units, std::string_view canonical) {
  Pool* pool = TRY(store.PoolOrError());
  TRY(checkCompanyUnits(units));
  // Values are compared as they will be stored (trimmed), so a padded value still counts as listed.
  const std::string wanted(text::trim_unicode_space(canonical));
  if (!wanted.empty()) {
    if (!onList(units, wanted))
      return fail("company canonical unit " + text::quote(wanted) + " is not on the company's unit list");
  } else {
    CompanyProfile profile = TRY(GetCompanyProfile(store, ctx));
    if (!onList(units, profile.CanonicalUoM))
      return fail("the canonical unit " + text::quote(profile.CanonicalUoM) + " must stay on the list");
  }

  const std::string s = store.ConfigSchema();
  auto tx = TRY_WRAP("begin company units update", pool->begin());
  // This removes the canonical unit's row too, which works because its key waits until the commit;
  // by then the INSERTs have put the unit back or the profile names another one on the list.
  if (auto r = tx.query("DELETE FROM " + s + ".company_uom"); !r) return fail(wrap("replace company units", r.error()));
  for (std::size_t i = 0; i < units.size(); ++i) {
    TRY_WRAP("replace company units",
             tx.query("INSERT INTO " + s + ".company_uom (value, label, sort_order) VALUES ($1, $2, $3)",
                      {text::trim_unicode_space(units[i].Value), text::trim_unicode_space(units[i].Label),
                       static_cast<long long>(i + 1)}));
  }
  if (!wanted.empty()) {
    TRY_WRAP(
        "replace company units",
        tx.query("UPDATE " + s + ".company_profile SET canonical_uom = $1, updated_at = NOW() WHERE id = 1", {wanted}));
  }
  // The deferred canonical-unit key is checked here.
  if (auto r = tx.commit(); !r) return fail(wrap("replace company units", r.error()));
  return GetCompanyUnits(store, ctx);
}

}  // namespace kivo::store
