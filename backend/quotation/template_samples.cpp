/*
 * Renders a fixed, made-up quotation with an administrator's unsaved wording and colours, as page
 * HTML, PDF bytes or a saved PDF. The bound methods check for an administrator, then have the
 * editor prepare a scratch Quotation that the call owns and drops at its end. For the scratch, the
 * colours are checked, a client is picked, the draft is laid over the company identity, and
 * templates and images are copied under the editor's lock. The sample items are then fitted to the
 * company's units and prepared, and the sample number and verification address are set before
 * rendering.
 */
#include "backend/quotation/template_samples.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "backend/document/export.h"
#include "backend/pricing/validate.h"
#include "backend/quotation/quotation.h"
#include "backend/session/service_client.h"
#include "bind/dispatch.h"
#include "base/text.h"

namespace kivo::backend {


namespace {

// Where the public verification page lives when no service is configured.
constexpr std::string_view kDefaultVerifyBase = "https://verify.talvo.co.id";

// Builds one item. The enabled flags follow from the percentages, so zero means switched off:
// line(..., 4750000, 6, 0, 10) has its margin off and a 10 percent discount on.
QuotationItemInput line(std::string description, std::string unit, std::uint64_t price, std::uint32_t qty,
                        std::uint16_t margin = 0, std::uint16_t discount = 0) {
  QuotationItemInput item;
  item.Description = std::move(description);
  item.UoM = std::move(unit);
  item.UnitPrice = price;
  item.Qty = qty;
  item.MarginPercent = margin;
  item.MarginEnabled = margin > 0;
  item.DiscountPercent = discount;
  item.DiscountEnabled = discount > 0;
  return item;
}

QuotationSubItemInput part(std::string description, std::string unit, std::uint64_t cost, std::uint16_t margin,
                           std::vector<std::string> details = {}) {
  QuotationSubItemInput p;
  p.Description = std::move(description);
  p.UoM = std::move(unit);
  p.UnitCost = cost;
  p.Qty = 1;
  p.MarginPercent = margin;
  p.MarginEnabled = margin > 0;
  for (std::string& d : details) p.SubSubItems.push_back({std::move(d)});
  return p;
}

}  // namespace

// Everything but the client code is constant. The units are not yet matched to a company;
// templateSampleScratch passes the result through fitSampleUnits before preparing it.
QuotationInput templateSampleInput(std::uint8_t customerCode) {
  QuotationInput in;
  in.Incoterm = "DAP";
  in.Subject = "Sample air-conditioning works for template preview";
  in.RecipientName = "Sample Recipient";
  in.TaxZone = "NonFTZ";
  in.TaxType = "Goods";
  in.PaymentTerm = 30;
  in.LeadTimeMonths = 1;
  in.LeadTimeWeeks = 2;
  in.Validity = 30;
  in.CustomerID = customerCode;

  QuotationItemInput overhaul = line("Overhaul of air handling unit AHU-2 at production hall:", "Lot", 24800000, 1);
  overhaul.SubItems = {
      part("Supply and fit replacement blower motor 15HP", "EA", 8400000, 20,
           {"Alignment and vibration testing after fit-off", "Disposal of the removed motor"}),
      part("Replace filter bank and clean drain pan", "LS", 3900000, 30),
      part("Belt drive set and pulley alignment", "LS", 2150000, 0)};
  QuotationItemInput makeUp = line("Supply and install fresh-air make-up system at canteen:", "Lot", 31200000, 1);
  makeUp.ShowSubPrices = true;
  makeUp.SubItems = {part("Make-up air unit 5,000 CMH with pre-filter", "EA", 14800000, 18),
                     part("Spiral ductwork with hangers and diffusers", "LS", 9300000, 22,
                          {"Fire damper at kitchen wall penetration"}),
                     part("Electrical starter panel and control wiring", "LS", 4100000, 0),
                     part("Testing, adjusting and balancing with report", "LS", 2200000, 0)};

  // The tests look up the two packages by position, overhaul at index 4 and makeUp at index 12, so
  // a line added or moved here changes what they check.
  in.Items = {
      line("Supply and install split-wall air conditioning units at administration block level 3", "Lot", 18500000, 2, 20),
      line("Quarterly preventive maintenance for chiller plant including coil cleaning and controls check", "Month",
           4750000, 6, 0, 10),
      line("Replacement of chilled-water pump seals and bearings", "set", 6200000, 3),
      line("Thermal insulation repair for exposed chilled-water piping at roof level", "m2", 385000, 40, 35),
      overhaul,
      line("Supply of copper refrigerant piping with fittings for VRF extension", "meter", 265000, 120, 25),
      line("Nitrogen pressure test and vacuum evacuation of extended refrigerant circuit", "LS", 3400000, 1),
      line("Commissioning and performance report for VRF extension", "LS", 2800000, 1, 0, 5),
      line("Annual service contract for toilet exhaust fans across three blocks", "Year", 12600000, 1),
      line("Emergency call-out labour for after-hours breakdown response", "Hour", 450000, 24, 40),
      line("Supply and replace exhaust fan belt guards and safety mesh", "Pc", 175000, 36),
      line("Duct static pressure rebalancing after AHU-2 overhaul", "Day", 1900000, 4),
      makeUp,
      line("Training session for building maintenance crew on new control panels", "Day", 2500000, 2),
      line("Spare filter set for make-up air unit first-year operation", "set", 1150000, 4, 30),
  };
  return in;
}

// Works on its own copy of the sample. With accepted units Month, set and Job and the main unit
// Job, "Lot" and "m2" become "Job" while "Month" and "set" stay.
QuotationInput fitSampleUnits(QuotationInput sample, const std::map<std::string, std::string>& units,
                              std::string_view canonicalUoM) {
  auto fit = [&](std::string& unit) {
    if (!UnitIsAccepted(unit, units)) unit = std::string(canonicalUoM);
  };
  for (QuotationItemInput& item : sample.Items) {
    if (item.SubItems.empty()) {
      fit(item.UoM);
      continue;
    }
    item.UoM = std::string(canonicalUoM);
    for (QuotationSubItemInput& part : item.SubItems) fit(part.UoM);
  }
  return sample;
}

// All trailing slashes go, because the caller appends "/v/": an address ending in "/base//" ends
// in "/base" afterwards. A blank address takes the default just as a missing client does.
std::string sampleVerifyBase() {
  std::string base;
  if (auto client = api()) base = (*client)->BaseURL();
  while (base.ends_with('/')) base.pop_back();
  return base.empty() ? std::string(kDefaultVerifyBase) : base;
}

Result<void> checkSampleColour(std::string_view role, std::string_view value) {
  std::string_view v = text::trim_unicode_space(value);
  bool ok = v.empty();
  // Seven characters are the "#" and six digits, so the short form "#FFF" is refused by its
  // length, while "#12345G" has the right length and fails on the G.
  if (v.size() == 7 && v[0] == '#') {
    ok = true;
    // The cast is needed because isxdigit is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    for (char c : v.substr(1)) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
  }
  if (ok) return {};
  return fail("template sample: " + std::string(role) + " colour " + text::quote(value) + " is not a #RRGGBB colour");
}

// ---- the sample on a scratch Quotation ----

Result<std::uint8_t> Quotation::resolveSampleCustomer() {
  // The directory is copied under the shared lock, which is released before ListCustomers may go
  // to the service.
  std::vector<ManagedClient> clients;
  {
    std::shared_lock lock(mu_);
    clients = customerDirectory_;
  }
  if (clients.empty()) {
    auto listed = TRY_WRAP("load client directory for template sample", ListCustomers());
    clients = std::move(listed);
  }
  // Code 2 is preferred wherever it stands in the list. Otherwise only the first client is
  // considered: codes 7 and 9 give 7, but 0 and 9 give the error, as later clients are not tried.
  for (const ManagedClient& c : clients)
    if (c.Code == 2) return std::uint8_t{2};
  // The range check must come before the cast: 256 would otherwise wrap to 0 in a std::uint8_t.
  if (!clients.empty() && clients.front().Code >= 1 && clients.front().Code <= 255)
    return static_cast<std::uint8_t>(clients.front().Code);
  return fail("no clients available for template sample");
}

// Returns a prepared Quotation that the caller owns. The colours are checked first, in parameter
// order, so a bad one is reported before any client or company lookup.
Result<std::unique_ptr<Quotation>> Quotation::templateSampleScratch(const std::vector<CompanyLabelEntry>& labels,
                                                                    std::string_view deep, std::string_view accent,
                                                                    std::string_view soft, std::string_view ink) {
  TRY(checkSampleColour("deep", deep));
  TRY(checkSampleColour("accent", accent));
  TRY(checkSampleColour("soft", soft));
  TRY(checkSampleColour("ink", ink));
  // The draft list is the whole wording: saved overrides are not merged in.
  std::map<std::string, std::string> overrides;
  // Entries with a blank key are skipped; when a key is listed twice, the later value wins.
  for (const CompanyLabelEntry& e : labels)
    if (!text::trim_unicode_space(e.Key).empty()) overrides[e.Key] = e.Value;

  // Runs before the directory is copied below, so a list fetched here is already in the editor's
  // cache when the scratch takes it.
  const std::uint8_t code = TRY(resolveSampleCustomer());
  auto identity = resolveCompanyIdentity();
  if (!identity) return fail(wrap("resolve company identity for template sample", identity.error()));
  // The draft goes onto a local identity value, which is moved into the scratch further down; the
  // editor's own identity is not changed.
  identity->Labels = labels::ResolveOverrides(overrides);
  identity->ThemeQDeep = text::trim_unicode_space(deep);
  identity->ThemeQAccent = text::trim_unicode_space(accent);
  identity->ThemeQSoft = text::trim_unicode_space(soft);
  identity->ThemeQInk = text::trim_unicode_space(ink);

  // A sample asked for while the start-up load still runs waits for its templates, as a preview does.
  (void)pageTemplate();
  auto scratch = std::make_unique<Quotation>(gate_);
  {
    // One shared lock covers all the copies, so they belong to the same state of the editor. The
    // scratch itself needs no lock, since nothing else can reach it yet.
    std::shared_lock lock(mu_);
    scratch->ctx_ = ctx_;
    scratch->customerDirectory_ = customerDirectory_;
    scratch->cssTemplate_ = cssTemplate_;
    scratch->htmlTemplate_ = htmlTemplate_;
    scratch->data_.CustomCSS = data_.CustomCSS;
    scratch->data_.Palette = data_.Palette;
    scratch->data_.LogoBase64 = data_.LogoBase64;
    scratch->data_.FontRegularBase64 = data_.FontRegularBase64;
    scratch->data_.FontBoldBase64 = data_.FontBoldBase64;
    scratch->builtinLogo_ = builtinLogo_;
    scratch->companyLogo_ = companyLogo_;
  }
  // Must be set before fitSampleUnits reads the company's units from it. The local identity is
  // moved from here and must not be read afterwards.
  scratch->companyIdentity_ = std::make_shared<const CompanyIdentity>(std::move(*identity));
  scratch->started_.open();  // it has everything the start-up load would give it

  // The fixed sample names units of its own; a company that has other units sees the sample in its own.
  QuotationInput sample = fitSampleUnits(templateSampleInput(code), scratch->companyIdentity_->Units,
                                         scratch->companyIdentity_->CanonicalUoM);
  if (auto r = scratch->Prepare(std::move(sample)); !r) return fail(wrap("prepare template sample", r.error()));
  scratch->SetQuoteNumber(std::string(kSampleQuoteNumber), 0);
  if (auto r = scratch->SetVerifyURL(sampleVerifyBase() + "/v/" + std::string(kSampleShortID)); !r)
    return fail(wrap("build sample verification code", r.error()));
  return scratch;
}

// Shared by the PDF preview and the download, so both build the document the same way. The callers
// make the administrator check before coming here.
Result<std::string> TemplateSamples::renderTemplateSample(const std::vector<CompanyLabelEntry>& labels,
                                                          std::string_view deep, std::string_view accent,
                                                          std::string_view soft, std::string_view ink) {
  std::unique_ptr<Quotation> scratch = TRY(editor_.templateSampleScratch(labels, deep, accent, soft, ink));
  return scratch->build();
}

Result<std::string> TemplateSamples::PreviewTemplateHTML(std::vector<CompanyLabelEntry> labels, std::string deep,
                                                         std::string accent, std::string soft, std::string ink) {
  // Comes first, so a refused user causes no service request and no rendering work.
  TRY(editor_.requireAdmin());
  std::unique_ptr<Quotation> scratch = TRY(editor_.templateSampleScratch(labels, deep, accent, soft, ink));
  auto input = TRY_WRAP("render template sample", scratch->renderInput());
  // HTML is a member, not a local variable, so without the move it would be copied.
  return std::move(input.HTML);
}

Result<Bytes> TemplateSamples::PreviewTemplateDocument(std::vector<CompanyLabelEntry> labels, std::string deep,
                                                       std::string accent, std::string soft, std::string ink) {
  TRY(editor_.requireAdmin());
  std::string pdf = TRY(renderTemplateSample(labels, deep, accent, soft, ink));
  return Bytes{std::move(pdf)};
}

Result<std::string> TemplateSamples::DownloadTemplateSample(std::vector<CompanyLabelEntry> labels,
                                                            std::string deep, std::string accent, std::string soft,
                                                            std::string ink) {
  TRY(editor_.requireAdmin());
  // The PDF is made before the dialog opens, so a failure never costs the user a choice of file.
  std::string pdf = TRY(renderTemplateSample(labels, deep, accent, soft, ink));

  bind::SaveDialogOptions options;
  options.Title = "Save Template Sample";
  options.DefaultFilename = "template-sample.pdf";
  options.Filters = {{"PDF Files (*.pdf)", "*.pdf"}};
  auto chosen = TRY_WRAP("open save dialog", editor_.context().save_file(options));
  // An empty choice means the dialog was cancelled; nothing is written.
  if (chosen.empty()) return fail(ErrUserCancelled);
  // The validated path, not the chosen one, is written and returned. They can differ: a choice
  // ending in "/./sample.pdf" comes back ending in "/sample.pdf".
  auto target = TRY_WRAP("validate sample path", validateSavePath(chosen));
  if (auto r = writeFileAtomic(target, pdf, 0644); !r) return fail(wrap("write template sample", r.error()));
  return target;
}

void bindTemplateSamples(bind::Dispatcher& d, TemplateSamples& o) {
  constexpr std::string_view kName = "Quotation";
  using bind::bind_method;
  bind_method(d, kName, "PreviewTemplateHTML", o, &TemplateSamples::PreviewTemplateHTML, {"labels", "deep", "accent", "soft", "ink"});
  bind_method(d, kName, "PreviewTemplateDocument", o, &TemplateSamples::PreviewTemplateDocument, {"labels", "deep", "accent", "soft", "ink"}, bind::Listing::kHostOnly);
  bind_method(d, kName, "DownloadTemplateSample", o, &TemplateSamples::DownloadTemplateSample, {"labels", "deep", "accent", "soft", "ink"});
}

}  // namespace kivo::backend
