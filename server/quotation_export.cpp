#include "server/quotation_export.h"

#include <mutex>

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
#include "backend/theme/theme.h"
#include "base/base64.h"
#include "base/text.h"

namespace kivo::server {

KIVO_RECORD_FIELDS(ExportRequest, KIVO_FK(Input, "input"), KIVO_FK(QuoteNumber, "quoteNumber"),
                   KIVO_FK(Revision, "revision"), KIVO_FK(DraftID, "draftId"))

namespace {

// The templates and logo are embedded and never change: parsed once for the process.
Result<const backend::DocumentAssets*> documentAssets() {
  static std::once_flag once;
  static Result<backend::DocumentAssets> assets = fail("quotation templates are not loaded");
  std::call_once(once, [] { assets = backend::loadDocumentAssets(); });
  if (!assets) return fail(assets.error());
  return &*assets;
}

// The issuer as the host's Prepare sees it with a store attached.
Result<backend::CompanyIdentity> companyIdentity(const store::Store& store, const store::Context& ctx,
                                                 std::string& logoBase64) {
  store::CompanyProfile profile = TRY(store::GetCompanyProfile(store, ctx));
  std::vector<store::CompanyUnit> units = TRY(store::GetCompanyUnits(store, ctx));
  labels::DocumentLabels wording = TRY(store::GetCompanyLabels(store, ctx));
  backend::CompanyIdentity id;
  id.Name = profile.LegalName;
  id.Address = profile.Address;
  id.Currency = profile.Currency;
  id.CanonicalUoM = profile.CanonicalUoM;
  id.ThemeQDeep = profile.ThemeQDeep;
  id.ThemeQAccent = profile.ThemeQAccent;
  id.ThemeQSoft = profile.ThemeQSoft;
  id.ThemeQInk = profile.ThemeQInk;
  for (const store::CompanyUnit& u : units) id.Units[u.Value] = u.Label;
  id.Labels = std::move(wording);
  if (!profile.LogoBytes.data.empty()) logoBase64 = base64::encode(profile.LogoBytes.data);
  return backend::completeIdentity(std::move(id));
}

}  // namespace

Result<store::RevisionDraft> PricedRevision(const store::Store& store, const store::Context& ctx,
                                            const ExportRequest& request) {
  const backend::DocumentAssets* assets = TRY(documentAssets());
  std::string logo;
  backend::CompanyIdentity identity = TRY(companyIdentity(store, ctx, logo));

  const std::uint8_t code = request.Input.CustomerID;
  auto client = store::GetCustomerByCode(store, ctx, code);
  // A database that could not answer is no verdict on the code.
  if (!client && as<store::PgError>(client.error())) return fail(client.error());
  if (!client) return fail("invalid customer ID: " + std::to_string(code));

  backend::CheckedQuotation checked = TRY(backend::validateQuotationInput(
      request.Input, backend::UnitRules{identity.Units, identity.CanonicalUoM}));
  backend::QuotationData data = TRY(backend::preparedData(checked, identity, client->Name, client->Address));
  data.QuoteNumber = std::string(text::trim_unicode_space(request.QuoteNumber));
  data.RevisionID = static_cast<std::uint16_t>(request.Revision);

  // The customer document kept with the revision, as the host's preview shows it. The faces are
  // left out: they would add some 700 KB to every stored revision, and a browser has its own.
  data.LogoBase64 = logo.empty() ? assets->LogoBase64 : std::move(logo);
  data.Palette = theme::Theme{data.ThemeQDeep, data.ThemeQAccent, data.ThemeQSoft, data.ThemeQInk}.Resolve();
  auto css = backend::executeStyleTemplate(*assets->Style, data.Palette, data);
  if (!css) return fail(wrap("execute css template", css.error()));
  data.CustomCSS = std::move(*css);
  std::string html = TRY(backend::quotationPreviewHTML(*assets->Page, backend::displayData(data, identity.Units)));

  store::RevisionDraft draft = backend::revisionDraftOf(data, std::move(html), "", "");
  // The company's name at issue is part of the signed evidence, so a later rename leaves old
  // signatures intact.
  draft.IssuerName = identity.Name;
  return draft;
}

}  // namespace kivo::server
