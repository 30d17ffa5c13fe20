// The company profile, units and wording: read by every signed-in user (quotations need them),
// changed by administrators. The logo is read by everyone too: each device draws it on its PDFs.
#include <string>
#include <utility>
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

using apicontract::CompanyLabelEntry;
using apicontract::LabelsBody;
using apicontract::CompanyLogo;
using apicontract::ThemeRequest;
using apicontract::CompanyUnit;
using apicontract::UnitsBody;

// Every write of the profile answers with the whole row as the write left it.
Result<Response> profileReply(Result<store::CompanyProfile> profile) {
  // Handlers pass the store's Result in unopened, so reads and writes share this one place where a
  // failure becomes the error reply.
  if (!profile) return fail(profile.error());
  return json_reply(*profile);
}

// Every label in document order; Value is the company's own wording, "" where the default prints.
LabelsBody labelsBody(const labels::DocumentLabels& resolved) {
  LabelsBody out;
  // Walking the specs rather than the stored overrides gives one entry per spec, in spec order,
  // even for a company that has set no wording at all.
  for (const labels::LabelSpec& spec : labels::Specs()) {
    std::string value = resolved.Get(spec.Key);
    // The test compares texts, so wording typed exactly like the default counts as not set: with
    // the default "Total", a resolved "Total" is sent as "" and a resolved "Sum" as "Sum". The
    // default travels beside it.
    out.Labels.push_back(
        CompanyLabelEntry{spec.Key, value == spec.Default ? "" : value, spec.Default, spec.MaxLength, spec.Terms});
  }
  return out;
}

// The list alone: the canonical unit is the profile's to tell.
UnitsBody unitsBody(std::vector<CompanyUnit> units) {
  // putUnits reads CanonicalUoM from this same type on the way in; in replies that field stays as
  // constructed, so a client must not take it for the current unit.
  UnitsBody out;
  out.Units = std::move(units);
  return out;
}

Result<Response> getCompany(RequestContext& ctx, const Request&) {
  return profileReply(store::GetCompanyProfile(ctx.store(), ctx.store_ctx()));
}

Result<Response> putCompany(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<apicontract::CompanyProfileRequest>(req));
  // The request's fields are copied one by one, so a field added to the profile has to be added
  // here as well or it reaches the store with its default value. The logo is not among them; it
  // has its own calls.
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
  return profileReply(store::UpdateCompanyProfile(ctx.store(), ctx.store_ctx(), p));
}

Result<Response> putGeneral(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<apicontract::CompanyGeneralRequest>(req));
  // Only six fields are filled. The canonical unit and the eight theme colours keep their defaults
  // in p, so it has to go to UpdateCompanyGeneral; the full update would be handed those defaults
  // as if they were the new values.
  store::CompanyProfile p;
  p.LegalName = in.LegalName;
  p.Address = in.Address;
  p.Phone = in.Phone;
  p.Email = in.Email;
  p.TaxID = in.TaxID;
  p.Currency = in.Currency;
  return profileReply(store::UpdateCompanyGeneral(ctx.store(), ctx.store_ctx(), p));
}

Result<Response> putQuotationTheme(RequestContext& ctx, const Request& req) {
  auto t = TRY(decode_body<ThemeRequest>(req));
  // Both theme handlers decode the same ThemeRequest, and only the store call decides which set of
  // colours is written. The four colours go by position: deep, accent, soft, ink.
  return profileReply(store::UpdateQuotationTheme(ctx.store(), ctx.store_ctx(), t.Deep, t.Accent, t.Soft, t.Ink));
}

Result<Response> putPortalTheme(RequestContext& ctx, const Request& req) {
  auto t = TRY(decode_body<ThemeRequest>(req));
  return profileReply(store::UpdatePortalTheme(ctx.store(), ctx.store_ctx(), t.Deep, t.Accent, t.Soft, t.Ink));
}

Result<Response> getUnits(RequestContext& ctx, const Request&) {
  return json_reply(unitsBody(TRY(store::GetCompanyUnits(ctx.store(), ctx.store_ctx()))));
}

Result<Response> putUnits(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<UnitsBody>(req));
  // The reply is built from the list the store returns, not from the request, so the client shows
  // what was kept.
  auto stored = TRY(store::UpdateCompanyUnits(ctx.store(), ctx.store_ctx(), in.Units, in.CanonicalUoM));
  return json_reply(unitsBody(std::move(stored)));
}

Result<Response> getLabels(RequestContext& ctx, const Request&) {
  return json_reply(labelsBody(TRY(store::GetCompanyLabels(ctx.store(), ctx.store_ctx()))));
}

Result<Response> putLabels(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<LabelsBody>(req));
  std::vector<labels::CompanyLabel> overrides;
  // Only the key and value are taken. The default, length limit and terms that getLabels sends are
  // ignored, so a client may edit that list and send it back whole. A blank value is passed on as
  // it is.
  for (const auto& e : in.Labels) overrides.push_back(labels::CompanyLabel{e.Key, e.Value});
  return json_reply(labelsBody(TRY(store::UpdateCompanyLabels(ctx.store(), ctx.store_ctx(), overrides))));
}

Result<Response> getLogo(RequestContext& ctx, const Request&) {
  store::CompanyProfile p = TRY(store::GetCompanyProfile(ctx.store(), ctx.store_ctx()));
  // The last field tells the two sources apart: false for the company's own logo, true for the
  // built-in one below. The bytes go as base64 because JSON strings cannot hold raw binary; three
  // bytes become four characters.
  if (p.HasLogo) return json_reply(CompanyLogo{base64::encode(p.LogoBytes.data), p.LogoMime, false});
  auto builtin = embedded::assets().find("assets/talvo-logo.png");
  if (!builtin) return fail("the built-in logo is missing from the program");
  return json_reply(CompanyLogo{base64::encode(*builtin), "image/png", true});
}

Result<Response> putLogo(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<apicontract::LogoRequest>(req));
  auto bytes = base64::decode(in.LogoBase64);
  // The decode result has to be checked before the emptiness test below dereferences it.
  if (!bytes) return fail(bad_request("the logo is not valid base64"));
  // An empty logo would clear it; removing has its own call.
  if (bytes->empty()) return fail(bad_request("the logo is empty"));
  TRY(store::SetCompanyLogo(ctx.store(), ctx.store_ctx(), *bytes, in.LogoMime));
  return Response::no_content();
}

Result<Response> deleteLogo(RequestContext& ctx, const Request&) {
  // Empty bytes with an empty type are how a logo is cleared. Once the profile's HasLogo is false,
  // getLogo answers with the built-in image, so clients still receive a logo after this.
  TRY(store::SetCompanyLogo(ctx.store(), ctx.store_ctx(), "", ""));
  return Response::no_content();
}

}  // namespace

Result<void> RegisterCompanyRoutes(Routes& r) {
  const RouteOptions admin{.access = Access::kAdmin};
  r.router.get("/v1/company", getCompany);
  r.router.get("/v1/company/units", getUnits);
  r.router.get("/v1/company/labels", getLabels);
  // Despite its path this route carries no admin option, because every user's device needs the
  // logo for its PDFs. Adding the option to match the path would cut off ordinary users.
  r.router.get("/v1/admin/company/logo", getLogo);
  // The same handler as /v1/company, so both addresses give the same reply; only the access
  // differs.
  r.router.get("/v1/admin/company", getCompany, admin);
  r.router.put("/v1/admin/company", putCompany, admin);
  r.router.put("/v1/admin/company/general", putGeneral, admin);
  r.router.put("/v1/admin/company/theme/quotation", putQuotationTheme, admin);
  r.router.put("/v1/admin/company/theme/portal", putPortalTheme, admin);
  r.router.put("/v1/admin/company/units", putUnits, admin);
  r.router.put("/v1/admin/company/labels", putLabels, admin);
  r.router.put("/v1/admin/company/logo", putLogo, admin);
  r.router.del("/v1/admin/company/logo", deleteLogo, admin);
  return {};
}

}  // namespace kivo::server
