#include "server/services/quotation_export.h"

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "backend/document/qr.h"
#include "backend/pricing/company_identity.h"
#include "backend/pricing/display_data.h"
#include "backend/pricing/export_revision.h"
#include "backend/pricing/prepared_data.h"
#include "backend/pricing/preview.h"
#include "backend/pricing/template.h"
#include "backend/pricing/validate.h"
#include "backend/store/company/clients.h"
#include "backend/store/company/company.h"
#include "backend/store/company/labels.h"
#include "backend/store/company/units.h"
#include "backend/store/db/db.h"
#include "backend/store/organizations/company_date.h"
#include "backend/theme/theme.h"
#include "base/base64.h"
#include "base/text.h"

namespace kivo::server {

namespace {

// The templates and logo are embedded and never change: parsed once for the process.
Result<const backend::DocumentAssets*> documentAssets() {
  static std::once_flag once;
  static Result<backend::DocumentAssets> assets = fail("quotation templates are not loaded");
  std::call_once(once, [] { assets = backend::LoadDocumentAssets(); });
  if (!assets) return fail(assets.error());
  return &*assets;
}

// The issuer as the host's Prepare sees it with a store attached.
Result<backend::CompanyIdentity> companyIdentity(const store::Store& store, const store::Context& ctx,
                                                 std::string& logoBase64) {
  store::CompanyProfile profile = TRY(store::GetCompanyProfile(store, ctx));
  std::vector<store::CompanyUnit> units = TRY(store::GetCompanyUnits(store, ctx));
  labels::DocumentLabels wording = TRY(store::GetCompanyLabels(store, ctx));
  if (!profile.LogoBytes.data.empty()) logoBase64 = base64::encode(profile.LogoBytes.data);
  return backend::CompanyIdentityOf(profile, units, std::move(wording));
}

}  // namespace

std::chrono::year_month_day RevisionIssueDate(Time createdAt) {
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(store::CompanyToday(createdAt).point)};
}

Result<PricedExport> PricedRevision(const store::Store& store, const store::Context& ctx,
                                    const apicontract::ExportRequest& request, std::string verifyBase) {
  const backend::DocumentAssets* assets = TRY(documentAssets());
  std::string logo;
  backend::CompanyIdentity identity = TRY(companyIdentity(store, ctx, logo));

  const std::uint8_t code = request.Input.CustomerID;
  auto client = store::GetCustomerByCode(store, ctx, code);
  // A database that could not answer is no verdict on the code.
  if (!client && as<store::PgError>(client.error())) return fail(client.error());
  if (!client) return fail("invalid customer ID: " + std::to_string(code));

  backend::CheckedQuotation checked = TRY(backend::ValidateQuotationInput(
      request.Input, backend::UnitRules{identity.Units, identity.CanonicalUoM}));
  auto data = std::make_shared<backend::QuotationData>(
      TRY(backend::PreparedData(checked, identity, client->Name, client->Address)));
  data->QuoteNumber = std::string(text::trim_unicode_space(request.QuoteNumber));
  data->RevisionID = static_cast<std::uint16_t>(request.Revision.value_or(0));
  data->LogoBase64 = logo.empty() ? assets->LogoBase64 : std::move(logo);
  data->Palette = theme::Theme{data->ThemeQDeep, data->ThemeQAccent, data->ThemeQSoft, data->ThemeQInk}.Resolve();
  // The faces are left out of the stored stylesheet: they would add some 700 KB to every revision.
  // The host supplies its own copies of the same faces wherever it shows a snapshot.
  auto css = backend::ExecuteStyleTemplate(*assets->Style, data->Palette, *data);
  if (!css) return fail(wrap("execute css template", css.error()));
  data->CustomCSS = std::move(*css);

  PricedExport out;
  out.draft = backend::RevisionDraftOf(*data, "", "", "");
  // The company's name at issue is part of the signed evidence, so a later rename leaves old
  // signatures intact.
  out.draft.IssuerName = identity.Name;
  auto units = std::make_shared<const std::map<std::string, std::string>>(identity.Units);
  out.render = [assets, data, units, base = std::move(verifyBase)](
                   const store::QuotationRecord& saved) -> Result<std::string> {
    backend::QuotationData d = *data;
    d.QuoteNumber = saved.QuoteNumber;
    d.QuoteUUID = saved.UUID;
    d.RevisionID = static_cast<std::uint16_t>(saved.RevisionNumber);
    std::tie(d.Date, d.ValidUntil) = backend::BuildDatesFrom(RevisionIssueDate(saved.CreatedAt), d.Validity);
    d.VerifyURL = backend::VerificationURL(base, saved.ShortID);
    d.VerifyQRBase64 = TRY_WRAP("build verification code", backend::BuildVerificationQR(d.VerifyURL));
    d.VerifyShortID = saved.ShortID;
    return backend::QuotationPreviewHTML(*assets->Page, backend::DisplayData(d, *units));
  };
  return out;
}

}  // namespace kivo::server
