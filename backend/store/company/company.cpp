/*
 * Reads and updates the company profile, kept as the one row with id 1. Input is trimmed and
 * checked in C++ first, then a single UPDATE writes it and its RETURNING clause supplies the
 * reply, so no second read is needed. Apart from the portal colours and the logo write, which use
 * shorter column lists, statements share kProfileColumns and go through profileStatement. A
 * missing row is an error for reads and writes alike. Each function returns the first failure it
 * meets, so the order of the checks decides which message the caller sees.
 */
#include "backend/store/company/company.h"

#include "backend/currency/currency.h"
#include "backend/render/image/image.h"
#include "backend/rules/limits.h"
#include "backend/store/account/email_change.h"
#include "backend/store/company/units.h"
#include "base/text.h"
#include "base/visible_text.h"

namespace kivo::store {

namespace {

// scanCompanyProfile reads these by position, so the two must change together: a column inserted
// in the middle shifts each later index. Append new ones at the end and read them there.
constexpr std::string_view kProfileColumns =
    "legal_name, address, phone, email, tax_id, logo_path, logo_bytes, logo_mime, currency, canonical_uom, "
    "theme_q_deep, theme_q_accent, theme_q_soft, theme_q_ink, theme_p_deep, theme_p_accent, theme_p_soft, "
    "theme_p_ink";

// The limits count bytes after trimming, not characters: 60 euro signs are 180 bytes in UTF-8 and
// exceed 160.
constexpr std::size_t kMaxLegalNameBytes = 160;
constexpr std::size_t kMaxPhoneBytes = 40;
constexpr std::size_t kMaxTaxIDBytes = 40;

// Reads the profile columns in the order of kProfileColumns.
Result<CompanyProfile> scanCompanyProfile(const Rows& rows) {
  CompanyProfile p;
  p.LegalName = rows.text(0, 0);
  p.Address = rows.text(0, 1);
  p.Phone = rows.text(0, 2);
  p.Email = rows.text(0, 3);
  p.TaxID = rows.text(0, 4);
  p.LogoPath = rows.text(0, 5);
  // A NULL logo leaves the data empty. Reading the bytes can fail, which is why this function
  // returns a Result.
  if (!rows.is_null(0, 6)) p.LogoBytes.data = TRY(rows.bytes(0, 6));
  p.LogoMime = rows.text(0, 7);
  p.Currency = rows.text(0, 8);
  p.CanonicalUoM = rows.text(0, 9);
  p.ThemeQDeep = rows.text(0, 10);
  p.ThemeQAccent = rows.text(0, 11);
  p.ThemeQSoft = rows.text(0, 12);
  p.ThemeQInk = rows.text(0, 13);
  p.ThemePDeep = rows.text(0, 14);
  p.ThemePAccent = rows.text(0, 15);
  p.ThemePSoft = rows.text(0, 16);
  p.ThemePInk = rows.text(0, 17);
  // Derived from the bytes alone; a stored path or media type without bytes does not count as a
  // logo.
  p.HasLogo = !p.LogoBytes.data.empty();
  return p;
}

// One statement that must return the profile row; its failure, a missing row included, wrapped.
Result<CompanyProfile> profileStatement(Pool& pool, const std::string& sql, const Params& params,
                                        std::string_view what) {
  // An UPDATE that matches no row returns none, so query_row fails here for writes just as it does
  // for a SELECT.
  auto rows = TRY_WRAP(what, query_row(pool, sql, params));
  auto p = scanCompanyProfile(rows);
  // Wrapped by hand so that a failure while reading the columns carries the same prefix as a
  // failed statement.
  if (!p) return fail(wrap(what, p.error()));
  return p;
}

// Accepts exactly "#" and six hex digits in either case. "#abc" fails on length and "#1A237G" on
// its last digit. The length is tested first, so v[0] is not read from an empty value.
bool hexColor(std::string_view v) {
  if (v.size() != 7 || v[0] != '#') return false;
  for (char c : v.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string joinedCodes() {
  std::string out;
  for (const std::string& code : currency::Codes()) {
    if (!out.empty()) out += ", ";
    out += code;
  }
  return out;
}

// Shared by both colour sets. The prefix becomes part of the SQL text ("theme_q_" gives
// theme_q_deep), so it must be a fixed literal as in the two callers; the colours themselves are
// bound as parameters.
Result<CompanyProfile> updateTheme(const Store& store, std::string_view prefix, std::string_view names,
                                   std::string_view what, std::string_view deep, std::string_view accent,
                                   std::string_view soft, std::string_view ink) {
  const std::string n(names);
  // Runs before the pool is requested, so a bad colour is reported even on an uninitialized store.
  // The labels are temporary strings seen through views that last until the call returns, so
  // checkThemeColors must not keep them.
  TRY(checkThemeColors({{n + " deep", deep}, {n + " accent", accent}, {n + " soft", soft}, {n + " ink", ink}}));
  Pool* pool = TRY(store.PoolOrError());
  const std::string p(prefix);
  // The schema and column names are joined into the text because Postgres cannot bind identifiers
  // as parameters.
  const std::string sql = "UPDATE " + store.ConfigSchema() + ".company_profile SET " + p + "deep = $1, " + p +
                          "accent = $2, " + p + "soft = $3, " + p + "ink = $4, updated_at = NOW() WHERE id = 1 RETURNING " +
                          std::string(kProfileColumns);
  return profileStatement(*pool, sql, {deep, accent, soft, ink}, what);
}

}  // namespace

// normalizeCompanyGeneral trims and upper-cases the code before calling this, so " xyz " is
// reported as "XYZ".
Result<void> checkCurrency(const CompanyProfile& profile) {
  if (profile.Currency.empty() || currency::Lookup(profile.Currency)) return {};
  return fail("company currency " + text::quote(profile.Currency) + " is not supported (want one of: " + joinedCodes() +
              ")");
}

// Stops at the first bad value, so the order of the list decides which colour is named. An empty
// value passes and is stored as empty.
Result<void> checkThemeColors(const std::vector<std::pair<std::string_view, std::string_view>>& colors) {
  for (const auto& [name, value] : colors)
    if (!value.empty() && !hexColor(value)) return fail("company theme " + std::string(name) + " must be a #RRGGBB color");
  return {};
}

// The labels match the ones updateTheme builds, so a bad colour gives the same message from the
// full update and from the theme update.
Result<void> checkTheme(const CompanyProfile& p) {
  return checkThemeColors({{"quotation deep", p.ThemeQDeep},
                           {"quotation accent", p.ThemeQAccent},
                           {"quotation soft", p.ThemeQSoft},
                           {"quotation ink", p.ThemeQInk},
                           {"portal deep", p.ThemePDeep},
                           {"portal accent", p.ThemePAccent},
                           {"portal soft", p.ThemePSoft},
                           {"portal ink", p.ThemePInk}});
}

// Works on a copy; colours, logo fields and canonical unit pass through untouched and unchecked.
// The legal name is the one field that must not be blank. Trimming comes first, so a name of white
// space is refused as missing and padding does not count towards the byte limits.
Result<CompanyProfile> normalizeCompanyGeneral(const CompanyProfile& profile) {
  CompanyProfile p = profile;
  p.LegalName = text::trim_unicode_space(p.LegalName);
  p.Address = text::trim_unicode_space(p.Address);
  p.Phone = text::trim_unicode_space(p.Phone);
  p.Email = text::trim_unicode_space(p.Email);
  p.TaxID = text::trim_unicode_space(p.TaxID);
  if (p.LegalName.empty()) return fail("company legal name is required");
  if (p.LegalName.size() > kMaxLegalNameBytes) return fail("company legal name is too long");
  // Printed on every quotation and shown on the public verification page.
  TRY(text::check_shown_text("company legal name", p.LegalName));
  if (!p.Email.empty() && !ValidEmailFormat(p.Email)) return fail("invalid company email address");
  if (p.Phone.size() > kMaxPhoneBytes) return fail("company phone is too long");
  if (p.TaxID.size() > kMaxTaxIDBytes) return fail("company tax ID is too long");
  // "  usd " becomes "USD". A blank currency becomes "IDR" before the check, because checkCurrency
  // lets an empty one pass and it would otherwise be stored.
  p.Currency = text::to_upper(text::trim_unicode_space(p.Currency));
  if (p.Currency.empty()) p.Currency = "IDR";
  TRY(checkCurrency(p));
  return p;
}

Result<CompanyProfile> GetCompanyProfile(const Store& store, const Context&) {
  Pool* pool = TRY(store.PoolOrError());
  return profileStatement(*pool,
                          "SELECT " + std::string(kProfileColumns) + " FROM " + store.ConfigSchema() +
                              ".company_profile WHERE id = 1",
                          {}, "get company profile");
}

Result<CompanyProfile> GetCompanyPortalTheme(const Store& store, const Context&) {
  Pool* pool = TRY(store.PoolOrError());
  // The indexes below follow this short column list, not kProfileColumns. The error prefix is the
  // same as GetCompanyProfile's.
  auto rows = TRY_WRAP("get company profile",
                       query_row(*pool, "SELECT theme_p_deep, theme_p_accent, theme_p_soft, theme_p_ink FROM " +
                                            store.ConfigSchema() + ".company_profile WHERE id = 1"));
  CompanyProfile p;
  p.ThemePDeep = rows.text(0, 0);
  p.ThemePAccent = rows.text(0, 1);
  p.ThemePSoft = rows.text(0, 2);
  p.ThemePInk = rows.text(0, 3);
  return p;
}

// Checks run in a fixed order: store, general fields, canonical unit, colours. Nothing is written
// until all have passed.
Result<CompanyProfile> UpdateCompanyProfile(const Store& store, const Context& ctx, const CompanyProfile& profile) {
  Pool* pool = TRY(store.PoolOrError());
  CompanyProfile p = TRY(normalizeCompanyGeneral(profile));
  // Trimmed here because normalizeCompanyGeneral leaves the unit alone. A blank one skips the
  // lookup of the unit list.
  const std::string canonical(text::trim_unicode_space(profile.CanonicalUoM));
  if (!canonical.empty()) {
    auto units = TRY_WRAP("validate canonical unit", GetCompanyUnits(store, ctx));
    bool listed = false;
    // The comparison is exact: "pc" does not match a listed "Pc".
    for (const CompanyUnit& u : units) listed = listed || u.Value == canonical;
    if (!listed) return fail("company canonical unit " + text::quote(canonical) + " is not on the company's unit list");
  }
  TRY(checkTheme(p));
  // The deferred key on canonical_uom still refuses a unit that left the list after the check.
  const std::string sql = "UPDATE " + store.ConfigSchema() +
                          ".company_profile SET legal_name = $1, address = $2, phone = $3, email = $4, tax_id = $5, "
                          "theme_q_deep = $6, theme_q_accent = $7, theme_q_soft = $8, theme_q_ink = $9, "
                          "theme_p_deep = $10, theme_p_accent = $11, theme_p_soft = $12, theme_p_ink = $13, "
                          "currency = $14, canonical_uom = COALESCE(NULLIF($15, ''), canonical_uom), "
                          "updated_at = NOW() WHERE id = 1 RETURNING " +
                          std::string(kProfileColumns);
  // The values must stay in the order of $1 to $15. A blank unit arrives as '', which NULLIF turns
  // into NULL and COALESCE replaces with the stored unit. The logo columns are not in the
  // statement, so the stored logo survives.
  return profileStatement(*pool, sql,
                          {p.LegalName, p.Address, p.Phone, p.Email, p.TaxID, p.ThemeQDeep, p.ThemeQAccent,
                           p.ThemeQSoft, p.ThemeQInk, p.ThemePDeep, p.ThemePAccent, p.ThemePSoft, p.ThemePInk,
                           p.Currency, canonical},
                          "update company profile");
}

// Colours and canonical unit are not in the SET list, so even invalid ones in the argument are
// neither refused nor stored.
Result<CompanyProfile> UpdateCompanyGeneral(const Store& store, const Context&, const CompanyProfile& profile) {
  Pool* pool = TRY(store.PoolOrError());
  CompanyProfile p = TRY(normalizeCompanyGeneral(profile));
  const std::string sql = "UPDATE " + store.ConfigSchema() +
                          ".company_profile SET legal_name = $1, address = $2, phone = $3, email = $4, tax_id = $5, "
                          "currency = $6, updated_at = NOW() WHERE id = 1 RETURNING " +
                          std::string(kProfileColumns);
  return profileStatement(*pool, sql, {p.LegalName, p.Address, p.Phone, p.Email, p.TaxID, p.Currency},
                          "update company profile");
}

Result<CompanyProfile> UpdateQuotationTheme(const Store& store, const Context&, std::string_view deep,
                                            std::string_view accent, std::string_view soft, std::string_view ink) {
  return updateTheme(store, "theme_q_", "quotation", "update company quotation theme", deep, accent, soft, ink);
}

Result<CompanyProfile> UpdatePortalTheme(const Store& store, const Context&, std::string_view deep,
                                         std::string_view accent, std::string_view soft, std::string_view ink) {
  return updateTheme(store, "theme_p_", "portal", "update company portal theme", deep, accent, soft, ink);
}

// Checks run from cheap to costly: media type, byte size, header, then the drawing check. The
// bytes and the media type are written together, so they cannot drift apart.
Result<CompanyProfile> SetCompanyLogo(const Store& store, const Context&, std::string_view bytes,
                                      std::string_view mime) {
  Pool* pool = TRY(store.PoolOrError());
  // These defaults are what clearing writes: NULL bytes and an empty media type. With empty bytes
  // the whole block of checks is skipped and the given type is ignored.
  Param logo = nullptr;
  std::string logoMime;
  if (!bytes.empty()) {
    // Every quotation prints the logo, and the PDF engine draws PNG and JPEG only: a logo it cannot
    // draw would stop every export, so it is refused here rather than found there.
    if (!rules::Accepts(rules::kLogoTypes, mime)) return fail("logo must be PNG or JPEG");
    // Exactly the limit, 524288 bytes, still passes. Tested before a decoding slot is taken, so
    // oversized uploads do not occupy one.
    if (bytes.size() > rules::kMaxLogoBytes) return fail("logo is over 512KB");
    // Held for the checks only, not for the write below.
    image::DecodingSlot slot = TRY(image::DecodingSlot::Acquire());
    // Reads the dimensions first, so a small file claiming 65535 by 65535 pixels is refused before
    // CheckDrawable sees it.
    auto header = TRY_WRAP("logo cannot be printed on quotations", image::Inspect(bytes));
    if (header.width > rules::kMaxLogoSide || header.height > rules::kMaxLogoSide)
      return fail("logo is larger than " + std::to_string(rules::kMaxLogoSide) + "px per side");
    auto drawable = TRY_WRAP("logo cannot be printed on quotations", image::CheckDrawable(bytes));
    // Compares two yes-or-no answers: is the content PNG, and was it declared PNG. PNG bytes sent
    // as "image/jpeg" give true against false and are refused, while JPEG bytes with that type
    // give false on both sides and pass.
    if ((drawable.format == image::Format::PNG) != (mime == "image/png"))
      return fail(mime == "image/png" ? "logo content is not a PNG image" : "logo content is not a JPEG image");
    logo = store::Bytes{std::string(bytes)};
    logoMime = mime;
  }
  auto rows =
      TRY_WRAP("set company logo",
               query_row(*pool,
                         "UPDATE " + store.ConfigSchema() +
                             ".company_profile SET logo_bytes = $1, logo_mime = $2, updated_at = NOW() WHERE id = 1 "
                             "RETURNING legal_name, address, phone, email, tax_id, logo_path, logo_bytes, logo_mime, "
                             "canonical_uom",
                         {std::move(logo), logoMime}));
  // Filled by hand because this RETURNING list has no currency or colours: canonical_uom sits at
  // index 8 here but at 9 in kProfileColumns, so scanCompanyProfile cannot be used.
  CompanyProfile p;
  p.LegalName = rows.text(0, 0);
  p.Address = rows.text(0, 1);
  p.Phone = rows.text(0, 2);
  p.Email = rows.text(0, 3);
  p.TaxID = rows.text(0, 4);
  p.LogoPath = rows.text(0, 5);
  if (!rows.is_null(0, 6)) {
    auto stored = TRY_WRAP("set company logo", rows.bytes(0, 6));
    p.LogoBytes.data = std::move(stored);
  }
  p.LogoMime = rows.text(0, 7);
  p.CanonicalUoM = rows.text(0, 8);
  p.HasLogo = !p.LogoBytes.data.empty();
  return p;
}

}  // namespace kivo::store
