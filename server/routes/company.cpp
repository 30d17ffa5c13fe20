// The company profile, units and wording: read by every signed-in user (quotations need them),
// changed by administrators. The logo is read by everyone too: each device draws it on its PDFs.
#include <string>
#include <vector>

#include "backend/apicontract/admin.h"
#include "backend/assets/assets.h"
#include "backend/labels/labels.h"
#include "backend/store/company/company.h"
#include "backend/store/company/labels.h"
#include "backend/store/company/units.h"
#include "base/base64.h"
#include "server/reply.h"
#include "server/routes/routes.h"

namespace kivo::server {

namespace {

using apicontract::CompanyProfileRow;
using apicontract::LabelEntry;
using apicontract::LabelsBody;
using apicontract::LogoRow;
using apicontract::ThemeRequest;
using apicontract::UnitRow;
using apicontract::UnitsBody;

CompanyProfileRow profile_row(const store::CompanyProfile& p) {
  return CompanyProfileRow{p.LegalName,  p.Address,      p.Phone,      p.Email,     p.TaxID,      p.Currency,
                           p.CanonicalUoM, p.ThemeQDeep, p.ThemeQAccent, p.ThemeQSoft, p.ThemeQInk, p.ThemePDeep,
                           p.ThemePAccent, p.ThemePSoft, p.ThemePInk,    p.HasLogo};
}

// Every write of the profile answers with the whole row as the write left it.
Result<Response> profile_reply(Result<store::CompanyProfile> profile) {
  if (!profile) return fail(profile.error());
  return json_reply(profile_row(*profile));
}

// Every label in document order; Value is the company's own wording, "" where the default prints.
LabelsBody labels_body(const labels::DocumentLabels& resolved) {
  LabelsBody out;
  for (const labels::LabelSpec& spec : labels::Specs()) {
    std::string value = resolved.Get(spec.Key);
    out.Labels.push_back(
        LabelEntry{spec.Key, value == spec.Default ? "" : value, spec.Default, spec.MaxLength, spec.Terms});
  }
  return out;
}

UnitsBody units_body(const std::vector<store::CompanyUnit>& units) {
  UnitsBody out;
  for (const auto& u : units) out.Units.push_back(UnitRow{u.Value, u.Label});
  return out;
}

Result<Response> get_company(RequestContext& ctx, const Request&) {
  return profile_reply(store::GetCompanyProfile(ctx.store(), ctx.store_ctx()));
}

Result<Response> put_company(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<apicontract::CompanyProfileRequest>(req));
  store::CompanyProfile p;
  p.LegalName = in.LegalName;
  p.Address = in.Address;
  p.Phone = in.Phone;
  p.Email = in.Email;
  p.TaxID = in.TaxID;
  p.Currency = in.Currency;
  p.CanonicalUoM = in.CanonicalUoM;
  p.ThemeQDeep = in.ThemeQDeep;
  p.ThemeQAccent = in.ThemeQAccent;
  p.ThemeQSoft = in.ThemeQSoft;
  p.ThemeQInk = in.ThemeQInk;
  p.ThemePDeep = in.ThemePDeep;
  p.ThemePAccent = in.ThemePAccent;
  p.ThemePSoft = in.ThemePSoft;
  p.ThemePInk = in.ThemePInk;
  return profile_reply(store::UpdateCompanyProfile(ctx.store(), ctx.store_ctx(), p));
}

Result<Response> put_general(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<apicontract::CompanyGeneralRequest>(req));
  store::CompanyProfile p;
  p.LegalName = in.LegalName;
  p.Address = in.Address;
  p.Phone = in.Phone;
  p.Email = in.Email;
  p.TaxID = in.TaxID;
  p.Currency = in.Currency;
  return profile_reply(store::UpdateCompanyGeneral(ctx.store(), ctx.store_ctx(), p));
}

Result<Response> put_quotation_theme(RequestContext& ctx, const Request& req) {
  auto t = TRY(decode_body<ThemeRequest>(req));
  return profile_reply(store::UpdateQuotationTheme(ctx.store(), ctx.store_ctx(), t.Deep, t.Accent, t.Soft, t.Ink));
}

Result<Response> put_portal_theme(RequestContext& ctx, const Request& req) {
  auto t = TRY(decode_body<ThemeRequest>(req));
  return profile_reply(store::UpdatePortalTheme(ctx.store(), ctx.store_ctx(), t.Deep, t.Accent, t.Soft, t.Ink));
}

Result<Response> get_units(RequestContext& ctx, const Request&) {
  return json_reply(units_body(TRY(store::GetCompanyUnits(ctx.store(), ctx.store_ctx()))));
}

Result<Response> put_units(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<UnitsBody>(req));
  std::vector<store::CompanyUnit> units;
  for (const auto& u : in.Units) units.push_back(store::CompanyUnit{u.Value, u.Label, 0});
  auto stored = TRY(store::UpdateCompanyUnits(ctx.store(), ctx.store_ctx(), units, in.CanonicalUoM));
  return json_reply(units_body(stored));
}

Result<Response> get_labels(RequestContext& ctx, const Request&) {
  return json_reply(labels_body(TRY(store::GetCompanyLabels(ctx.store(), ctx.store_ctx()))));
}

Result<Response> put_labels(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<LabelsBody>(req));
  std::vector<labels::CompanyLabel> overrides;
  for (const auto& e : in.Labels) overrides.push_back(labels::CompanyLabel{e.Key, e.Value});
  return json_reply(labels_body(TRY(store::UpdateCompanyLabels(ctx.store(), ctx.store_ctx(), overrides))));
}

Result<Response> get_logo(RequestContext& ctx, const Request&) {
  store::CompanyProfile p = TRY(store::GetCompanyProfile(ctx.store(), ctx.store_ctx()));
  if (p.HasLogo) return json_reply(LogoRow{base64::encode(p.LogoBytes.data), p.LogoMime, false});
  auto builtin = embedded::assets().find("assets/talvo-logo.png");
  if (!builtin) return fail("the built-in logo is missing from the program");
  return json_reply(LogoRow{base64::encode(*builtin), "image/png", true});
}

Result<Response> put_logo(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<apicontract::LogoRequest>(req));
  auto bytes = base64::decode(in.LogoBase64);
  if (!bytes) return fail(bad_request("the logo is not valid base64"));
  // An empty logo would clear it; removing has its own call.
  if (bytes->empty()) return fail(bad_request("the logo is empty"));
  TRY(store::SetCompanyLogo(ctx.store(), ctx.store_ctx(), *bytes, in.LogoMime));
  return Response::no_content();
}

Result<Response> delete_logo(RequestContext& ctx, const Request&) {
  TRY(store::SetCompanyLogo(ctx.store(), ctx.store_ctx(), "", ""));
  return Response::no_content();
}

}  // namespace

Result<void> RegisterCompanyRoutes(Routes& r) {
  const RouteOptions admin{.access = Access::kAdmin};
  r.router.get("/v1/company", get_company);
  r.router.get("/v1/company/units", get_units);
  r.router.get("/v1/company/labels", get_labels);
  r.router.get("/v1/admin/company/logo", get_logo);
  r.router.get("/v1/admin/company", get_company, admin);
  r.router.put("/v1/admin/company", put_company, admin);
  r.router.put("/v1/admin/company/general", put_general, admin);
  r.router.put("/v1/admin/company/theme/quotation", put_quotation_theme, admin);
  r.router.put("/v1/admin/company/theme/portal", put_portal_theme, admin);
  r.router.put("/v1/admin/company/units", put_units, admin);
  r.router.put("/v1/admin/company/labels", put_labels, admin);
  r.router.put("/v1/admin/company/logo", put_logo, admin);
  r.router.del("/v1/admin/company/logo", delete_logo, admin);
  return {};
}

}  // namespace kivo::server
