/*
 * Holds the shared state a quotation is built from and registers the object's methods with the
 * dispatcher. Start-up stores the context, loads the document assets and then opens a latch that
 * other calls can wait on. Company identity and customers come from an attached store when there
 * is one, otherwise from the service through a cached copy that is filled on demand. Revision and
 * draft contexts are plain values under the same mutex, set by signed-in users and read back as
 * snapshots. Service replies are collected unlocked and written under the lock afterwards.
 */
#include "backend/quotation/quotation.h"

#include <mutex>

#include "backend/apiclient/client.h"
#include "backend/apicontract/admin.h"
#include "backend/apicontract/revision.h"
#include "backend/session/service_client.h"
#include "base/text.h"
#include "bind/dispatch.h"

namespace kivo::backend {

namespace {

// std::to_string promotes the code to int, so 7 reads "7" rather than a control character.
std::string customerIDText(std::uint8_t code) { return "invalid customer ID: " + std::to_string(code); }

// Widening the code to 16 bits means a stored Code that is negative or above 255 matches nothing.
// The result points into the caller's vector, so it is valid only while that vector stays
// unchanged; null means no match.
const ManagedClient* findClient(const std::vector<ManagedClient>& clients, std::uint8_t code) {
  for (const ManagedClient& c : clients)
    if (c.Code == static_cast<std::int16_t>(code)) return &c;
  return nullptr;
}

}  // namespace


// ---- start-up ----

void Quotation::SetContext(bind::Context ctx) {
  std::unique_lock lock(mu_);
  ctx_ = ctx;
}

Result<void> Quotation::Startup(bind::Context ctx) {
  // Takes and releases mu_ before the load starts, because the load calls back into methods such
  // as setBuiltinLogo that lock it themselves.
  SetContext(ctx);
  // The templates, fonts and built-in logo load here (before the latch opens).
  auto loaded = ReadTemplate(*this);
  // Opens even when the load failed, otherwise callers in awaitStartup would block for good. A
  // passed latch therefore means the load has ended, not that it succeeded; the error goes to the
  // caller of Startup.
  started_.open();
  return loaded;
}

// Must not be called with mu_ held: the load needs that mutex to finish, so both sides would wait
// on each other.
void Quotation::awaitStartup() const { started_.wait(); }

bind::Context Quotation::context() const {
  std::shared_lock lock(mu_);
  return ctx_;
}

void Quotation::setBuiltinLogo(std::string base64) {
  // The built-in logo is stored in either case, so that a later refresh finding no company logo
  // can fall back to it.
  std::unique_lock lock(mu_);
  builtinLogo_ = std::move(base64);
  // A company logo fetched before the start-up load finished stays in place.
  if (!companyLogo_) data_.LogoBase64 = builtinLogo_;
}

// ---- direct-database mode ----

void Quotation::SetStore(std::shared_ptr<QuotationStore> store) {
  std::unique_lock lock(mu_);
  store_ = std::move(store);
}

void Quotation::SetAuthService(std::shared_ptr<QuotationAuthService> auth) { gate_->attach(std::move(auth)); }

// Hands out a shared pointer, which keeps the store alive through the caller's work even if
// SetStore replaces it meanwhile.
std::shared_ptr<QuotationStore> Quotation::attachedStore() const {
  std::shared_lock lock(mu_);
  return store_;
}

// ---- sign-in gates ----

Result<void> Quotation::requireUser() const { return gate_->requireUser(); }

Result<void> Quotation::requireAdmin() const { return gate_->requireAdmin(); }

Result<void> Quotation::requirePrepared() const {
  if (!prepared()) return fail("no prepared quotation: call Prepare first");
  return {};
}

// ---- company identity ----

Result<void> Quotation::RefreshCompanyIdentity() {
  // Profile and units are required, and a failure of either returns before anything is stored.
  TRY(requireUser());
  auto client = TRY(api());

  apicontract::CompanyProfile profile;
  TRY(client->Get("/v1/company", apiclient::into(profile)));
  apicontract::UnitsBody units;
  TRY(client->Get("/v1/company/units", apiclient::into(units)));

  // The wording is optional: a failed request keeps the defaults.
  labels::DocumentLabels resolved = labels::DefaultLabels();
  apicontract::LabelsBody wording;
  if (client->Get("/v1/company/labels", apiclient::into(wording))) {
    std::map<std::string, std::string> overrides;
    // If a key occurs twice, the later entry wins.
    for (const CompanyLabelEntry& e : wording.Labels) overrides[e.Key] = e.Value;
    resolved = labels::ResolveOverrides(overrides);
  }

  auto identity = std::make_shared<const CompanyIdentity>(CompanyIdentityOf(profile, units.Units, std::move(resolved)));
  {
    // The identity is published before the logo is fetched, so a failing logo request still leaves
    // the new identity in place, with the previous logo.
    std::unique_lock lock(mu_);
    companyIdentity_ = std::move(identity);
  }

  if (!profile.HasLogo) {
    // If start-up has not delivered the built-in logo yet, this stores an empty one; the cleared
    // flag then lets setBuiltinLogo fill it in.
    std::unique_lock lock(mu_);
    data_.LogoBase64 = builtinLogo_;
    companyLogo_ = false;
    return {};
  }
  apicontract::CompanyLogo logo;
  TRY(client->Get("/v1/admin/company/logo", apiclient::into(logo)));
  if (logo.LogoBase64.empty()) return fail("company has no uploaded logo");
  // Logo and flag change under one lock, so setBuiltinLogo can't see the new logo with the old
  // flag and overwrite it.
  std::unique_lock lock(mu_);
  data_.LogoBase64 = std::move(logo.LogoBase64);
  companyLogo_ = true;
  return {};
}

// An attached store is asked afresh on every call and its errors are passed on. Without a store
// the cached identity is used, and a failed refresh yields the built-in identity instead of an
// error.
Result<CompanyIdentity> Quotation::resolveCompanyIdentity() {
  if (auto store = attachedStore()) {
    apicontract::CompanyProfile profile = TRY(store->GetCompanyProfile());
    std::vector<apicontract::CompanyUnit> units = TRY(store->GetCompanyUnits());
    return CompanyIdentityOf(profile, units, TRY(store->GetCompanyLabels()));
  }

  std::shared_ptr<const CompanyIdentity> cached = cachedIdentity();
  if (!cached) {
    // Without any identity the quotation is still issued, under the built-in one.
    if (!RefreshCompanyIdentity()) return BuiltinIdentity();
    cached = cachedIdentity();
    if (!cached) return BuiltinIdentity();
  }
  // The cached object is const and shared with other readers, so gaps are filled in a separate
  // copy.
  CompanyIdentity id = CompleteIdentity(*cached);
  // A name made only of spaces counts as missing.
  if (text::trim_unicode_space(id.Name).empty()) id.Name = kBuiltinCompanyName;
  return id;
}

// Null until a refresh has stored an identity.
std::shared_ptr<const CompanyIdentity> Quotation::cachedIdentity() const {
  std::shared_lock lock(mu_);
  return companyIdentity_;
}

// ---- clients ----

Result<std::vector<ManagedClient>> Quotation::ListCustomers() {
  TRY(requireUser());
  auto client = TRY(api());
  apicontract::ClientsReply reply;
  TRY(client->Get("/v1/clients", apiclient::into(reply)));
  // Locked only after the reply has arrived; a failed request leaves the previous directory
  // untouched.
  std::unique_lock lock(mu_);
  customerDirectory_ = reply.Clients;
  return reply.Clients;
}

Result<std::pair<std::string, std::string>> Quotation::resolveCustomer(std::uint8_t code) {
  if (auto store = attachedStore()) {
    // Any failure of the store's lookup is reported as an invalid ID, without the store's own
    // error.
    auto ref = store->GetCustomerByCode(code);
    if (!ref) return fail(customerIDText(code));
    return std::pair{ref->Name, ref->Address};
  }
  {
    // The name and address are copied out before the lock ends, since ListCustomers may replace
    // the vector. The block must close before the call below, which takes mu_ exclusively and
    // would deadlock.
    std::shared_lock lock(mu_);
    if (const ManagedClient* c = findClient(customerDirectory_, code)) return std::pair{c->Name, c->PrimaryAddress};
  }
  // The client may have been added since the list was fetched: look once more.
  auto fresh = ListCustomers();
  if (!fresh) return fail(customerIDText(code) + " (refresh the client list and try again)");
  // Searches the returned copy, so no lock is needed.
  if (const ManagedClient* c = findClient(*fresh, code)) return std::pair{c->Name, c->PrimaryAddress};
  return fail(customerIDText(code));
}

std::string Quotation::uomLabel(std::string_view unit) const {
  std::shared_lock lock(mu_);
  // The map is keyed by std::string with the default comparison, so the view has to be converted
  // for the lookup.
  auto it = units_.find(std::string(unit));
  return it != units_.end() ? it->second : std::string(unit);
}

// ---- editor contexts ----

Result<void> Quotation::SetRevisionContext(std::string quoteNumber, std::uint16_t revision) {
  TRY(requireUser());
  // Trimming and the empty check come before the lock, so a rejected number leaves the earlier
  // context as it was. For example " Q-12 " with revision 3 is stored as "Q-12" and 3, both in the
  // archive fields and in data_, which must stay in step.
  const std::string trimmed(text::trim_unicode_space(quoteNumber));
  if (trimmed.empty()) return fail("quote number is required for a revision");
  std::unique_lock lock(mu_);
  archiveQuoteNumber_ = trimmed;
  data_.QuoteNumber = trimmed;
  archiveRevision_ = revision;
  data_.RevisionID = revision;
  return {};
}

// Needs no sign-in and can't fail; it resets both copies of the number and revision together.
void Quotation::ClearRevisionContext() {
  std::unique_lock lock(mu_);
  archiveQuoteNumber_.clear();
  data_.QuoteNumber.clear();
  archiveRevision_ = 0;
  data_.RevisionID = 0;
}

Result<void> Quotation::SetDraftContext(std::int64_t draftID) {
  TRY(requireUser());
  std::unique_lock lock(mu_);
  // Passing 0 has the same effect as ClearDraftContext.
  activeDraftID_ = draftID;
  return {};
}

void Quotation::ClearDraftContext() {
  std::unique_lock lock(mu_);
  activeDraftID_ = 0;
}

std::uint8_t Quotation::CustomerID() const {
  std::shared_lock lock(mu_);
  return data_.CustomerID;
}

// ---- snapshots ----

QuotationData Quotation::data() const {
  // Copies the whole record under the lock, so a reader gets one consistent state that later
  // changes don't reach.
  std::shared_lock lock(mu_);
  return data_;
}

bool Quotation::prepared() const {
  std::shared_lock lock(mu_);
  return prepared_;
}

std::int64_t Quotation::activeDraftID() const {
  std::shared_lock lock(mu_);
  return activeDraftID_;
}

std::pair<std::string, std::uint16_t> Quotation::revisionContext() const {
  // Reading both under one lock keeps a number from being paired with another call's revision.
  std::shared_lock lock(mu_);
  return {archiveQuoteNumber_, archiveRevision_};
}

// ---- binding ----

void bindQuotation(bind::Dispatcher& d, Quotation& q) {
  // Quotation can't be copied, so the registered methods act on q itself, which must outlive calls
  // made through the dispatcher.
  constexpr std::string_view kName = "Quotation";
  using bind::bind_method;
  // The page keeps these records' classes beside the package they come from; the revision records
  // under the store, which saves them.
  d.place_record(DescriptionLine::schema(), "quotation");
  for (const RecordSchema* s : {&apicontract::RevisionDraft::schema(), &apicontract::RevisionItem::schema(),
                                &apicontract::RevisionSubItem::schema(), &apicontract::RevisionSubSubItem::schema(),
                                &apicontract::RevisionTotals::schema()})
    d.place_record(*s, "store");
  // Identity, clients and editor contexts.
  bind_method(d, kName, "RefreshCompanyIdentity", q, &Quotation::RefreshCompanyIdentity);
  bind_method(d, kName, "ListCustomers", q, &Quotation::ListCustomers);
  // The names in braces follow the order of the C++ parameters and must be kept in step with the
  // method's signature.
  bind_method(d, kName, "SetRevisionContext", q, &Quotation::SetRevisionContext, {"quoteNumber", "revision"});
  bind_method(d, kName, "ClearRevisionContext", q, &Quotation::ClearRevisionContext);
  bind_method(d, kName, "SetDraftContext", q, &Quotation::SetDraftContext, {"draftID"});
  bind_method(d, kName, "ClearDraftContext", q, &Quotation::ClearDraftContext);
  bind_method(d, kName, "CustomerID", q, &Quotation::CustomerID, bind::Listing::kHostOnly);
  // Validation and prepare, previews.
  bind_method(d, kName, "Prepare", q, &Quotation::Prepare, {"input"});
  bind_method(d, kName, "GetCustomerPreview", q, &Quotation::GetCustomerPreview);
  bind_method(d, kName, "GetInternalBreakdown", q, &Quotation::GetInternalBreakdown);
  bind_method(d, kName, "GetQuotationPreviewHTML", q, &Quotation::GetQuotationPreviewHTML);
  bind_method(d, kName, "RenderPDF", q, &Quotation::RenderPDF, bind::Listing::kHostOnly);
  // Export and verification.
  bind_method(d, kName, "Export", q, &Quotation::Export, {"dir"});
  bind_method(d, kName, "PickDirectory", q, &Quotation::PickDirectory);
  bind_method(d, kName, "ExportTo", q, &Quotation::ExportTo, {"path"}, bind::Listing::kHostOnly);
  bind_method(d, kName, "SetVerifyURL", q, &Quotation::SetVerifyURL, {"url"}, bind::Listing::kHostOnly);
  bind_method(d, kName, "VerifyURL", q, &Quotation::VerifyURL, bind::Listing::kHostOnly);
  bind_method(d, kName, "SetQuoteNumber", q, &Quotation::SetQuoteNumber, {"quoteNumber", "revision"}, bind::Listing::kHostOnly);
  bind_method(d, kName, "DraftRevision", q, &Quotation::DraftRevision, {"htmlSnapshot", "pdf", "pdfPath"}, bind::Listing::kHostOnly);
}

}  // namespace kivo::backend
