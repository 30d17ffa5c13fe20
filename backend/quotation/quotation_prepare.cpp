// Prepare, the three previews, the start-up load of the document assets and the render input:
// the Quotation methods of the validation, preview and template features.
#include "backend/pricing/prepared_data.h"

#include <mutex>
#include <shared_mutex>
#include <stop_token>

#include "backend/currency/currency.h"
#include "backend/document/render_input.h"
#include "backend/note/note.h"
#include "backend/pricing/description.h"
#include "backend/pricing/display_data.h"
#include "backend/pricing/preview.h"
#include "backend/pricing/tax.h"
#include "backend/pricing/template.h"
#include "backend/quotation/quotation.h"
#include "backend/render/render.h"
#include "backend/theme/theme.h"

namespace kivo::backend {

// ---- validation and prepare ----

Result<void> Quotation::Prepare(QuotationInput input) {
  TRY(requireUser());
  auto [clientName, clientAddress] = TRY(resolveCustomer(input.CustomerID));
  CompanyIdentity identity = TRY(resolveCompanyIdentity());
  {
    std::unique_lock lock(mu_);
    units_ = identity.Units;
    canonicalUoM_ = identity.CanonicalUoM;
  }
  CheckedQuotation checked =
      TRY(ValidateQuotationInput(std::move(input), UnitRules{identity.Units, identity.CanonicalUoM}));
  QuotationData fresh = TRY(PreparedData(checked, identity, clientName, clientAddress));
  // A logo the engine cannot draw would otherwise fail the export after the service numbered it.
  std::string logo;
  {
    std::shared_lock lock(mu_);
    logo = data_.LogoBase64;
  }
  TRY(checkLogo(logo));
  {
    std::unique_lock lock(mu_);
    // What the start-up load and the contexts placed in Data stays. The last export's UUID and
    // verification code do not: they belong to that document, and a quotation that has not been
    // exported yet shows the pending verification block until its own export sets them.
    fresh.LogoBase64 = std::move(data_.LogoBase64);
    fresh.FontRegularBase64 = std::move(data_.FontRegularBase64);
    fresh.FontBoldBase64 = std::move(data_.FontBoldBase64);
    fresh.Palette = std::move(data_.Palette);
    fresh.CustomCSS = std::move(data_.CustomCSS);
    fresh.QuoteNumber = std::move(data_.QuoteNumber);
    fresh.RevisionID = data_.RevisionID;
    data_ = std::move(fresh);
    lastInput_ = std::move(checked.Input);
    prepared_ = true;
  }
  return refreshCustomCSS();
}

// ---- previews ----

Result<CustomerPreview> Quotation::GetCustomerPreview() {
  TRY(requireUser());
  TRY(requirePrepared());
  return CustomerPreviewOf(data());
}

Result<InternalBreakdown> Quotation::GetInternalBreakdown() {
  TRY(requireUser());
  TRY(requirePrepared());
  return InternalBreakdownOf(data());
}

Result<std::string> Quotation::GetQuotationPreviewHTML() {
  TRY(requireUser());
  TRY(requirePrepared());
  std::shared_ptr<const PageTemplate> page = TRY(pageTemplate());
  return QuotationPreviewHTML(*page, displayData());
}

QuotationData Quotation::displayData() const {
  std::shared_lock lock(mu_);
  return backend::DisplayData(data_, units_);
}

std::vector<std::string> Quotation::termsLines() const {
  std::shared_lock lock(mu_);
  return backend::TermsLines(data_);
}

// ---- document assets ----

Result<std::shared_ptr<const PageTemplate>> Quotation::pageTemplate() const {
  {
    std::shared_lock lock(mu_);
    if (htmlTemplate_) return htmlTemplate_;
  }
  // A call that arrives while the start-up hook is still loading waits for it.
  awaitStartup();
  std::shared_lock lock(mu_);
  if (!htmlTemplate_) return fail("quotation templates are not loaded");
  return htmlTemplate_;
}

Result<void> ReadTemplate(Quotation& quotation) {
  DocumentAssets assets = TRY(LoadDocumentAssets());
  return quotation.installDocumentAssets(std::move(assets));
}

Result<void> Quotation::installDocumentAssets(DocumentAssets assets) {
  {
    std::unique_lock lock(mu_);
    data_.FontRegularBase64 = std::move(assets.FontRegularBase64);
    data_.FontBoldBase64 = std::move(assets.FontBoldBase64);
    data_.Palette = theme::Theme{data_.ThemeQDeep, data_.ThemeQAccent, data_.ThemeQSoft, data_.ThemeQInk}.Resolve();
    auto css = ExecuteStyleTemplate(*assets.Style, data_.Palette, data_);
    if (!css) return fail(wrap("execute css template", css.error()));
    cssTemplate_ = std::move(assets.Style);
    data_.CustomCSS = std::move(*css);
    htmlTemplate_ = std::move(assets.Page);
  }
  setBuiltinLogo(std::move(assets.LogoBase64));
  return {};
}

Result<void> Quotation::refreshCustomCSS() {
  std::unique_lock lock(mu_);
  if (!cssTemplate_) return {};
  data_.Palette = theme::Theme{data_.ThemeQDeep, data_.ThemeQAccent, data_.ThemeQSoft, data_.ThemeQInk}.Resolve();
  auto css = ExecuteStyleTemplate(*cssTemplate_, data_.Palette, data_);
  if (!css) return fail(wrap("execute css template", css.error()));
  data_.CustomCSS = std::move(*css);
  return {};
}

// ---- render input ----

Result<render::quotation::Input> Quotation::renderInput() const {
  std::shared_ptr<const PageTemplate> page = TRY(pageTemplate());
  QuotationData snapshot;
  std::map<std::string, std::string> units;
  {
    std::shared_lock lock(mu_);
    snapshot = data_;
    units = units_;
  }
  return buildRenderInput(snapshot, units, *page);
}

Result<std::string> Quotation::build() const {
  render::quotation::Input input = TRY(renderInput());
  return render::Default().Render(std::stop_token{}, std::move(input));
}

Result<Bytes> Quotation::RenderPDF() {
  std::string pdf = TRY(build());
  return Bytes{std::move(pdf)};
}

}  // namespace kivo::backend
