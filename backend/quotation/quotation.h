// The bound Quotation object behind the quotation editor: the sign-in gates every operation
// passes, the company identity the document is issued under, the client directory, the prepared
// quotation and the two editor contexts (revision and draft) that decide what the next export
// creates. One instance lives for the whole process.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/apicontract/admin.h"
#include "backend/apicontract/quotation_input.h"
#include "backend/apicontract/quotations.h"
#include "backend/hooks/direct_database.h"
#include "backend/labels/labels.h"
#include "backend/pricing/company_identity.h"
#include "backend/pricing/export_revision.h"
#include "backend/pricing/preview.h"
#include "backend/pricing/pricing.h"
#include "backend/pricing/template.h"
#include "backend/quotation/template_samples.h"
#include "backend/render/quotation/input.h"
#include "backend/session/sign_in_gate.h"
#include "base/error.h"
#include "base/latch.h"
#include "base/record.h"
#include "bind/dialogs.h"

namespace kivo::bind {
class Dispatcher;
}

namespace kivo::backend {

// A client of the company and a unit the company accepts, as the service sends them (shared with
// the administration workspace).
using apicontract::CompanyUnit;
using apicontract::ManagedClient;


// Concurrency: the page keeps editor calls in sequence, but the three
// preview reads, the two context-clearing calls after an export, an administrator's
// RefreshCompanyIdentity and the start-up hook may all overlap. Every field under mu_ is therefore
// read and written only while holding mu_ (shared for reads), and mu_ is never held across a
// service or store call: a call copies what it needs, works unlocked, and writes back whole.
// What an export issued and where its PDF was written, so the page can name both; and the archive's
// row for the quotation as the export left it, which the page writes into the archive it holds at
// once rather than show a list older than the export until a read of the whole archive comes.
struct ExportedQuotation {
  std::string QuoteNumber;
  std::uint16_t Revision = 0;
  std::string Path;
  apicontract::ArchivedQuotationSummary Listed;
  bool operator==(const ExportedQuotation&) const = default;
  KIVO_RECORD(ExportedQuotation);
};

class Quotation {
 public:
  // Alone (tests, a template sample's scratch copy) it has a sign-in gate of its own; the program
  // hands it the gate the other areas share, so attaching an authentication service reaches them all.
  Quotation() : gate_(std::make_shared<SignInGate>()) {}
  explicit Quotation(std::shared_ptr<SignInGate> gate) : gate_(std::move(gate)) {}
  Quotation(const Quotation&) = delete;
  Quotation& operator=(const Quotation&) = delete;

  // ---- start-up ----
  // Hands over the shell context (the file dialogs are parented through it).
  void SetContext(bind::Context ctx);
  // The start-up hook: the context, then the document assets, then opens the start-up latch.
  Result<void> Startup(bind::Context ctx);
  // Blocks until Startup has published its results (for calls that need the context or assets).
  void awaitStartup() const;

  // ---- direct-database mode (not called by the page or the program) ----
  void SetStore(std::shared_ptr<QuotationStore> store);
  void SetAuthService(std::shared_ptr<QuotationAuthService> auth);

  // ---- bound: identity, clients and editor contexts ----
  Result<void> RefreshCompanyIdentity();
  Result<std::vector<ManagedClient>> ListCustomers();
  Result<void> SetRevisionContext(std::string quoteNumber, std::uint16_t revision);
  void ClearRevisionContext();
  Result<void> SetDraftContext(std::int64_t draftID);
  void ClearDraftContext();
  std::uint8_t CustomerID() const;

  // ---- bound: validation and prepare, previews, render (quotation_prepare.cpp) ----
  Result<void> Prepare(QuotationInput input);
  Result<CustomerPreview> GetCustomerPreview();
  Result<InternalBreakdown> GetInternalBreakdown();
  Result<std::string> GetQuotationPreviewHTML();
  Result<Bytes> RenderPDF();

  // ---- bound: export and verification (export_quotation.cpp) ----
  Result<ExportedQuotation> Export(std::string dir);
  Result<std::string> PickDirectory();
  // The archive's row for the quotation as the export left it.
  Result<apicontract::ArchivedQuotationSummary> ExportTo(std::string path);
  Result<void> SetVerifyURL(std::string url);
  std::string VerifyURL() const;
  void SetQuoteNumber(std::string quoteNumber, std::uint16_t revision);
  Result<RevisionDraft> DraftRevision(std::string htmlSnapshot, Bytes pdf, std::string pdfPath);

  // ---- internal operations shared by the workspace ----
  // The default name of the export's file (export_quotation.cpp); never fails.
  std::string exportFilename() const;
  // The archive's row for what the service answered an export of the prepared quotation, dated its
  // issue day (export_quotation.cpp).
  apicontract::ArchivedQuotationSummary listedRow(const apicontract::ExportResponse& reply,
                                                  std::chrono::year_month_day issued) const;
  RevisionDraft revisionDraft(std::string htmlSnapshot, std::string pdf, std::string pdfPath) const;
  // The client code the template sample is made out to (template_samples.cpp).
  Result<std::uint8_t> resolveSampleCustomer();
  // A prepared throw-away copy for the sample: this object's context, sign-in, clients, templates
  // and assets with the draft wording and colours; this object is left as it was.
  Result<std::unique_ptr<Quotation>> templateSampleScratch(const std::vector<CompanyLabelEntry>& labels,
                                                           std::string_view deep, std::string_view accent,
                                                           std::string_view soft, std::string_view ink);
  // The PDF of the prepared quotation through the installed renderer (defined with the render input).
  Result<std::string> build() const;
  Result<void> requireUser() const;
  Result<void> requireAdmin() const;
  // "no prepared quotation: call Prepare first" until some Prepare has succeeded.
  Result<void> requirePrepared() const;
  // (company name, company address) of the client with that code.
  Result<std::pair<std::string, std::string>> resolveCustomer(std::uint8_t code);
  Result<CompanyIdentity> resolveCompanyIdentity();
  // The company's label for a unit value (exact match), or the unit unchanged.
  std::string uomLabel(std::string_view unit) const;
  // Installs the built-in logo the start-up load provides; the company's upload keeps precedence.
  void setBuiltinLogo(std::string base64);
  // The start-up load's templates, faces and logo, with the stylesheet for the current colours.
  Result<void> installDocumentAssets(DocumentAssets assets);
  // Data's palette and stylesheet for its colours (nothing before the templates are loaded).
  Result<void> refreshCustomCSS();
  // The copy of Data made for output, with the company's unit labels.
  QuotationData displayData() const;
  std::vector<std::string> termsLines() const;
  // The prepared quotation as the renderer's input.
  Result<render::quotation::Input> renderInput() const;

  // The bind::Context the start-up hook handed over (the file dialogs are parented through it).
  bind::Context context() const;

  // Snapshots for readers (previews, export) and tests.
  QuotationData data() const;
  bool prepared() const;
  std::int64_t activeDraftID() const;
  std::pair<std::string, std::uint16_t> revisionContext() const;  // (quote number, revision)
  std::shared_ptr<const CompanyIdentity> cachedIdentity() const;

 private:
  std::shared_ptr<QuotationStore> attachedStore() const;
  // The page template, waiting for the start-up load when it has not finished yet.
  Result<std::shared_ptr<const PageTemplate>> pageTemplate() const;

  std::shared_ptr<SignInGate> gate_;
  Latch started_;

  mutable std::shared_mutex mu_;
  bind::Context ctx_;
  std::shared_ptr<QuotationStore> store_;
  std::shared_ptr<const CompanyIdentity> companyIdentity_;  // replaced whole, never changed in place
  std::shared_ptr<const StyleTemplate> cssTemplate_;
  std::shared_ptr<const PageTemplate> htmlTemplate_;  // kept here rather than in Data
  std::string archiveQuoteNumber_;  // revision context; empty means none
  std::vector<ManagedClient> customerDirectory_;
  QuotationInput lastInput_;
  QuotationData data_;
  std::map<std::string, std::string> units_;
  std::string canonicalUoM_;
  std::uint16_t archiveRevision_ = 0;
  bool prepared_ = false;
  std::int64_t activeDraftID_ = 0;  // draft context; 0 means none
  std::string builtinLogo_;
  bool companyLogo_ = false;  // Data.LogoBase64 holds the company's upload
};

// Registers the exported methods of q under the object name "Quotation".
void bindQuotation(bind::Dispatcher& d, Quotation& q);

// The start-up load into the Quotation object: templates, built-in logo and faces, the default
// palette and its stylesheet. The shell's start-up hook calls it; a failure ends the process.
Result<void> ReadTemplate(Quotation& quotation);

}  // namespace kivo::backend
