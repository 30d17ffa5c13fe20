/*
 * Carries out the administration calls the page makes: team, company settings, clients, deletion
 * requests and database backups. Nearly every method takes the shared client from api(), sends one
 * request and returns the decoded reply, or passes on the first error. The backup methods add
 * native file dialogs, which need the window context that SetContext hands over once; context()
 * waits until it has. They also publish their progress through download_ and restore_, which the
 * two progress methods read. Checks on ids and values are left to the service; only a backup file
 * is examined here before it is sent.
 */
#include "backend/admin/admin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "backend/apicontract/admin.h"
#include "backend/currency/currency.h"
#include "backend/document/export.h"
#include "backend/rules/limits.h"
#include "backend/session/service_client.h"
#include "base/text.h"
#include "base/time.h"

namespace kivo::backend {

namespace {

// A deletion request for the page, which has no proposed address to show.
DeletionRequest deletionRequestOf(const apicontract::MemberRequestRow& r) {
  // The values are matched by position, so their order must follow the fields of DeletionRequest.
  // The time becomes RFC 3339 text on the way.
  return DeletionRequest{r.Email, r.DisplayName, r.Status, timefmt::rfc3339(r.RequestedAt), r.ID, r.UserID};
}

// ---- helpers ----

constexpr std::string_view kUsers = "/v1/admin/users";
// Used for creating, changing and deleting clients; the list is read from "/v1/clients" instead.
constexpr std::string_view kClients = "/v1/admin/clients";

// Ids go in decimal, a negative one with its sign: the service, not the host, refuses them.
std::string userPath(std::int64_t id) { return std::string(kUsers) + "/" + std::to_string(id); }
// An id of 12 gives "/v1/admin/clients/12", and -1 gives "/v1/admin/clients/-1".
std::string clientPath(std::int64_t id) { return std::string(kClients) + "/" + std::to_string(id); }

// The last part of a decision's path; both kinds of request use the same two words.
std::string decision(bool approve) { return approve ? "approve" : "reject"; }

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The save and open dialogs share it.
const std::vector<bind::FileFilter>& dumpFilters() {
  static const std::vector<bind::FileFilter> filters{{"Postgres Dump (*.dump)", "*.dump"}};
  return filters;
}

// The whole file, refused when it is larger than a restore may send: the size is checked before
// reading and the read stops one byte past the limit, so an outsized file never fills memory.
Result<std::string> readBackupFile(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from being inherited by a program that this process starts.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(wrap("read backup file", OSError("open", path, errno)));
  // Closes the descriptor on every return below, the error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(wrap("read backup file", OSError("stat", path, errno)));
  // The size means something only for a regular file; a pipe, for example, passes here and is held
  // to the limit in the loop. A file of exactly the limit is accepted.
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > rules::kMaxBackupBytes) return fail(ErrBackupTooLarge);

  std::string bytes;
  // Reserving the known size avoids growing and copying the text again and again while reading.
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    // A read may deliver less than the buffer holds, so the loop goes on until a read returns 0,
    // which marks the end of the file.
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before it delivered anything; this is no failure, and the read
    // is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(wrap("read backup file", OSError("read", path, errno)));
    if (n == 0) break;
    // One pass adds at most 65,536 bytes, so the text can pass the limit by no more than one
    // buffer before the check below refuses it.
    bytes.append(buf, static_cast<std::size_t>(n));
    // The file grew after the size check (or is not a regular file).
    if (bytes.size() > rules::kMaxBackupBytes) return fail(ErrBackupTooLarge);
  }
  return bytes;
}

}  // namespace

// How long to wait for the answer to a restore, growing with the size of the backup.
std::chrono::seconds RestoreReplyWait(std::size_t backup_bytes) {
  // A restore loads and checks every row of the backup and writes a safety snapshot of the data it
  // replaces, so its time follows the backup's size: the restore bench's 100,000 quotations (a
  // 30 MiB backup) took 2 minutes, 4 s per MiB, on a machine loaded five times over. The allowance
  // per MiB is several times that; the floor, as long as the example proxy waits for this answer,
  // covers the steps every restore takes.
  constexpr std::chrono::seconds kFloor{900};
  constexpr std::chrono::seconds kPerMiB{15};
  // The shift by 20 counts whole MiB and drops the rest. A backup of 30 MiB gets 900 + 15 * 30 =
  // 1350 seconds; one under 1 MiB gets the floor of 900.
  return kFloor + kPerMiB * static_cast<std::int64_t>(backup_bytes >> 20);
}

// Every value is escaped, because a colour such as "#112233" would otherwise begin the URL's
// fragment at its "#" and cut off the rest of the query. The keys are written in alphabetical
// order, which differs from the order of the parameters.
std::string PortalPreviewPath(std::string_view verdict, std::string_view deep, std::string_view accent,
                              std::string_view soft, std::string_view ink) {
  return "/v1/admin/company/portal-preview?accent=" + text::query_escape(accent) + "&deep=" + text::query_escape(deep) +
         "&ink=" + text::query_escape(ink) + "&soft=" + text::query_escape(soft) + "&verdict=" + text::query_escape(verdict);
}

// A second call does nothing: call_once drops its context and keeps the first.
void AdminAPI::SetContext(bind::Context context) {
  // The hook hands the context over once; readers never see it change afterwards.
  std::call_once(set_once_, [&] {
    // Must be written before ready_ opens; the other way round, a waiting thread could read the
    // context before it is set.
    context_ = context;
    ready_.open();
  });
}

// Blocks the calling thread until SetContext has run, so it must not be called on the thread that
// still has to run SetContext.
bind::Context AdminAPI::context() const {
  ready_.wait();
  return context_;
}

// ---- team ----

Result<std::vector<ManagedUser>> AdminAPI::ListUsers() {
  auto client = TRY(api());
  apicontract::UsersReply reply;
  TRY(client->Get(kUsers, apiclient::into(reply)));
  // Moves the list out of the reply; returning a member without std::move would copy it.
  return std::move(reply.Users);
}

// Returns the user as the service recorded it, which includes the id that later changes need.
Result<ManagedUser> AdminAPI::CreateUser(const std::string& email, const std::string& displayName,
                                         const std::string& role) {
  auto client = TRY(api());
  ManagedUser user;
  TRY(client->Post(kUsers, apiclient::body(apicontract::CreateUserRequest{email, displayName, role}), apiclient::into(user)));
  return user;
}

// This and SetUserActive return no user, only whether the service accepted the change.
Result<void> AdminAPI::SetUserRole(std::int64_t id, const std::string& role) {
  auto client = TRY(api());
  return client->Patch(userPath(id) + "/role", apiclient::body(apicontract::RoleRequest{role}));
}

Result<void> AdminAPI::SetUserActive(std::int64_t id, bool active) {
  auto client = TRY(api());
  return client->Patch(userPath(id) + "/active", apiclient::body(apicontract::ActiveRequest{active}));
}

// The user is gone afterwards, so the service's reply supplies the address for the page to name.
Result<std::string> AdminAPI::DeleteUser(std::int64_t id) {
  auto client = TRY(api());
  apicontract::EmailBody reply;
  TRY(client->Delete(userPath(id), apiclient::into(reply)));
  return std::move(reply.Email);
}

// The empty braces stand for a request without a body. The token from the reply goes straight to
// the caller and is not kept here.
Result<std::string> AdminAPI::IssuePasswordReset(std::int64_t id) {
  auto client = TRY(api());
  apicontract::TokenReply reply;
  TRY(client->Post(userPath(id) + "/reset", {}, apiclient::into(reply)));
  return std::move(reply.Token);
}

// The same small body type carries the new address here and the deleted user's address in
// DeleteUser; only the direction differs.
Result<EmailChangeResult> AdminAPI::SetUserEmail(std::int64_t id, const std::string& email) {
  auto client = TRY(api());
  EmailChangeResult result;
  TRY(client->Patch(userPath(id) + "/email", apiclient::body(apicontract::EmailBody{email}), apiclient::into(result)));
  return result;
}

// The rows go to the page as they are, whereas ListDeletionRequests reads the same reply type and
// converts each row.
Result<std::vector<EmailChangeRow>> AdminAPI::ListEmailChangeRequests() {
  auto client = TRY(api());
  apicontract::MemberRequestsReply reply;
  TRY(client->Get("/v1/admin/email-change-requests", apiclient::into(reply)));
  return std::move(reply.Requests);
}

Result<void> AdminAPI::DecideEmailChange(std::int64_t id, bool approve) {
  auto client = TRY(api());
  // For id 5 and a rejection the path ends in "/email-change-requests/5/reject"; the decision is
  // in the path alone, and no body is sent.
  return client->Post("/v1/admin/email-change-requests/" + std::to_string(id) + "/" + decision(approve));
}

// ---- company ----

Result<std::vector<CompanyLabelEntry>> AdminAPI::GetCompanyLabels() {
  // Labels are read under "/v1/company" but written under "/v1/admin/company", so the two paths
  // differ on purpose.
  auto client = TRY(api());
  apicontract::LabelsBody reply;
  TRY(client->Get("/v1/company/labels", apiclient::into(reply)));
  return std::move(reply.Labels);
}

// Sends the full list it is given and returns the list from the service's reply, which the page
// should show instead of its own copy.
Result<std::vector<CompanyLabelEntry>> AdminAPI::UpdateCompanyLabels(const std::vector<CompanyLabelEntry>& labels) {
  auto client = TRY(api());
  apicontract::LabelsBody request{labels};
  apicontract::LabelsBody reply;
  TRY(client->Put("/v1/admin/company/labels", apiclient::body(request), apiclient::into(reply)));
  return std::move(reply.Labels);
}

Result<std::string> AdminAPI::GetPortalPreviewHTML(const std::string& verdict, const std::string& deep,
                                                   const std::string& accent, const std::string& soft,
                                                   const std::string& ink) {
  auto client = TRY(api());
  // The answer is a page of HTML, so it is returned as text and not decoded from JSON.
  return client->GetBody(PortalPreviewPath(verdict, deep, accent, soft, ink));
}

Result<CompanyProfile> AdminAPI::GetCompanyProfile() {
  auto client = TRY(api());
  CompanyProfile profile;
  TRY(client->Get("/v1/admin/company", apiclient::into(profile)));
  return profile;
}

Result<CompanyProfile> AdminAPI::UpdateCompanyProfile(const CompanyProfile& p) {
  auto client = TRY(api());
  // The 15 values are matched by position. Two neighbours of the same type could be swapped and
  // still compile, so check the order against CompanyProfileRequest when a field is added. What is
  // not listed, such as HasLogo, is not sent.
  apicontract::CompanyProfileRequest request{p.LegalName,    p.Address,    p.Phone,      p.Email,     p.TaxID,
                         p.Currency,     p.CanonicalUoM, p.ThemeQDeep, p.ThemeQAccent, p.ThemeQSoft,
                         p.ThemeQInk,    p.ThemePDeep, p.ThemePAccent, p.ThemePSoft, p.ThemePInk};
  CompanyProfile profile;
  TRY(client->Put("/v1/admin/company", apiclient::body(request), apiclient::into(profile)));
  return profile;
}

// Sends six values and no theme colours or canonical unit, yet returns the complete profile from
// the reply.
Result<CompanyProfile> AdminAPI::UpdateCompanyGeneral(const std::string& legalName, const std::string& address,
                                                      const std::string& phone, const std::string& email,
                                                      const std::string& taxID, const std::string& currency) {
  auto client = TRY(api());
  apicontract::CompanyGeneralRequest request{legalName, address, phone, email, taxID, currency};
  CompanyProfile profile;
  TRY(client->Put("/v1/admin/company/general", apiclient::body(request), apiclient::into(profile)));
  return profile;
}

// Differs from UpdatePortalTheme only in the path; both send the same four colours, and the path
// decides which theme they belong to.
Result<CompanyProfile> AdminAPI::UpdateQuotationTheme(const std::string& deep, const std::string& accent,
                                                      const std::string& soft, const std::string& ink) {
  auto client = TRY(api());
  CompanyProfile profile;
  TRY(client->Put("/v1/admin/company/theme/quotation", apiclient::body(apicontract::ThemeRequest{deep, accent, soft, ink}),
                  apiclient::into(profile)));
  return profile;
}

Result<CompanyProfile> AdminAPI::UpdatePortalTheme(const std::string& deep, const std::string& accent,
                                                   const std::string& soft, const std::string& ink) {
  auto client = TRY(api());
  CompanyProfile profile;
  TRY(client->Put("/v1/admin/company/theme/portal", apiclient::body(apicontract::ThemeRequest{deep, accent, soft, ink}),
                  apiclient::into(profile)));
  return profile;
}

Result<std::vector<CompanyUnit>> AdminAPI::GetCompanyUnits() {
  auto client = TRY(api());
  apicontract::UnitsBody reply;
  TRY(client->Get("/v1/company/units", apiclient::into(reply)));
  // The body type has room for the canonical unit as well, but only the units are handed on.
  return std::move(reply.Units);
}

Result<std::vector<CompanyUnit>> AdminAPI::UpdateCompanyUnits(const std::vector<CompanyUnit>& units,
                                                              const std::string& canonicalUoM) {
  auto client = TRY(api());
  // The units and the canonical unit travel in one request, so the service receives them as a
  // matching pair.
  apicontract::UnitsBody request{units, canonicalUoM};
  apicontract::UnitsBody reply;
  TRY(client->Put("/v1/admin/company/units", apiclient::body(request), apiclient::into(reply)));
  return std::move(reply.Units);
}

// Answered from the built-in catalogue without a client or a request, so it works while the
// service cannot be reached.
std::vector<currency::CurrencyInfo> AdminAPI::GetCurrencyCatalogue() { return currency::Catalogue(); }

Result<CompanyLogo> AdminAPI::GetCompanyLogo() {
  auto client = TRY(api());
  CompanyLogo logo;
  TRY(client->Get("/v1/admin/company/logo", apiclient::into(logo)));
  return logo;
}

Result<void> AdminAPI::SetCompanyLogo(const std::string& logoBase64, const std::string& logoMime) {
  auto client = TRY(api());
  // The image goes as base64 text with its MIME type inside the JSON body, and neither is checked
  // here.
  return client->Put("/v1/admin/company/logo", apiclient::body(apicontract::LogoRequest{logoBase64, logoMime}));
}

Result<void> AdminAPI::ClearCompanyLogo() {
  auto client = TRY(api());
  return client->Delete("/v1/admin/company/logo");
}

// ---- clients and account deletion requests ----

Result<std::vector<ManagedClient>> AdminAPI::ListClients() {
  auto client = TRY(api());
  apicontract::ClientsReply reply;
  // The clients are read from a path outside "/v1/admin", unlike the changes below, which use
  // kClients.
  TRY(client->Get("/v1/clients", apiclient::into(reply)));
  return std::move(reply.Clients);
}

Result<ManagedClient> AdminAPI::CreateClient(std::int64_t code, const std::string& name, const std::string& address) {
  auto client = TRY(api());
  ManagedClient created;
  TRY(client->Post(kClients, apiclient::body(apicontract::CreateClientRequest{code, name, address}),
                   apiclient::into(created)));
  return created;
}

// Sends the name and the address only; the code given to CreateClient cannot be changed through
// this call.
Result<ManagedClient> AdminAPI::UpdateClient(std::int64_t id, const std::string& name, const std::string& address) {
  auto client = TRY(api());
  ManagedClient updated;
  TRY(client->Patch(clientPath(id), apiclient::body(apicontract::UpdateClientRequest{name, address}),
                    apiclient::into(updated)));
  return updated;
}

// Returns the deleted client's name from the reply, as DeleteUser does with the address.
Result<std::string> AdminAPI::DeleteClient(std::int64_t id) {
  auto client = TRY(api());
  apicontract::NameReply reply;
  TRY(client->Delete(clientPath(id), apiclient::into(reply)));
  return std::move(reply.Name);
}

Result<std::vector<DeletionRequest>> AdminAPI::ListDeletionRequests() {
  auto client = TRY(api());
  apicontract::MemberRequestsReply reply;
  TRY(client->Get("/v1/admin/deletion-requests", apiclient::into(reply)));
  std::vector<DeletionRequest> out;
  // The number of rows is known, so the list is allocated once.
  out.reserve(reply.Requests.size());
  for (const apicontract::MemberRequestRow& r : reply.Requests) out.push_back(deletionRequestOf(r));
  return out;
}

Result<void> AdminAPI::DecideDeletion(std::int64_t id, bool approve) {
  auto client = TRY(api());
  // Built like the path in DecideEmailChange: id 31 with approve set ends in
  // "/deletion-requests/31/approve".
  return client->Post("/v1/admin/deletion-requests/" + std::to_string(id) + "/" + decision(approve));
}

// ---- backups ----

Result<std::string> AdminAPI::DownloadBackup() {
  auto client = TRY(api());
  // Publishes the transfer through download_, so DownloadBackupProgress can report it while this
  // call is still running.
  auto watched = download_.start();
  // The backup is fetched before the dialog opens, so a failed download never costs a choice.
  apiclient::DownloadedFile file =
      TRY(client->Download("/v1/admin/backup/latest", "kivo-backup.dump", watched.progress()));

  bind::SaveDialogOptions options;
  options.Title = "Save Database Backup";
  // The suggested name comes from the download; "kivo-backup.dump" was passed along with the
  // request above.
  options.DefaultFilename = file.name;
  options.Filters = dumpFilters();
  auto chosen = TRY_WRAP("open save dialog", context().save_file(options));
  // An empty path means that the user closed the dialog. The downloaded bytes are dropped and
  // nothing is written.
  if (chosen.empty()) return fail(ErrUserCancelled);

  // The whole database is in this file: owner-only, and never left half-written where a restore
  // could later pick it up.
  if (auto written = writeFileAtomic(chosen, file.bytes, 0600); !written)
    return fail(wrap("write backup", written.error()));
  return chosen;
}

// The steps run from cheap to costly: choose a file, read it within the limit, check its first
// bytes, and only then upload it. A file refused on the way never reaches the service.
Result<RestoreResult> AdminAPI::RestoreBackup() {
  auto client = TRY(api());
  bind::OpenDialogOptions options;
  options.Title = "Select Database Backup to Restore";
  options.Filters = dumpFilters();
  auto chosen = TRY_WRAP("open file dialog", context().open_file(options));
  if (chosen.empty()) return fail(ErrUserCancelled);

  std::string bytes = TRY(readBackupFile(chosen));
  // PostgreSQL's custom-format dumps begin with these five characters, so a plain SQL script is
  // refused even when it is named "*.dump". The length is compared first, which sends an empty or
  // very short file to the same error.
  if (bytes.size() < 5 || std::string_view(bytes).substr(0, 5) != "PGDMP") return fail(ErrNotPostgresDump);

  RestoreResult result;
  // Only the file's own name goes to the service, not the directory it was chosen from.
  std::string name = std::filesystem::path(chosen).filename().string();
  auto watched = restore_.start();
  // Ties the decoded reply to result, which therefore has to outlive the upload; the progress hook
  // is added to the same object.
  apiclient::JsonOut out = apiclient::into(result);
  out.progress = watched.progress();
  // The wait is worked out from the bytes really read, so a large backup gets a longer limit than
  // a small one.
  auto sent = client->Upload("/v1/admin/backup/restore", "dump", name, out, bytes, RestoreReplyWait(bytes.size()));
  // A proxy that stopped waiting (504) has not stopped the restore behind it.
  if (!sent && (is(sent.error(), apiclient::ErrNoReplyAfterSending) || apiclient::StatusOf(sent.error()) == 504))
    return fail(wrap_detail(ErrRestoreUnanswered, sent.error().text()));
  // What is left is a definite failure and is passed on as it is. ErrRestoreUnanswered above is
  // kept apart from it because there the restore may still be running, and trying again at once
  // could start a second one.
  if (!sent) return fail(sent.error());
  return result;
}

// Reads the shared transfer state without a request, so the page can ask repeatedly during a
// download.
TransferProgress AdminAPI::DownloadBackupProgress() const { return TransferProgressOf(download_); }

TransferProgress AdminAPI::RestoreBackupProgress() const { return TransferProgressOf(restore_); }

// SetContext and context are left out on purpose: the window context comes from the start-up hook
// and is not for the page to set.
void bindAdminAPI(bind::Dispatcher& d, AdminAPI& api) {
  constexpr std::string_view kObject = "AdminAPI";
  // CurrencyInfo comes from the currency module, so its record is placed under that name and not
  // with the records of this API.
  d.place_record(currency::CurrencyInfo::schema(), "currency");
  bind::bind_method(d, kObject, "ListUsers", api, &AdminAPI::ListUsers);
  bind::bind_method(d, kObject, "CreateUser", api, &AdminAPI::CreateUser, {"email", "displayName", "role"});
  bind::bind_method(d, kObject, "SetUserRole", api, &AdminAPI::SetUserRole, {"id", "role"});
  bind::bind_method(d, kObject, "SetUserActive", api, &AdminAPI::SetUserActive, {"id", "active"});
  bind::bind_method(d, kObject, "DeleteUser", api, &AdminAPI::DeleteUser, {"id"});
  bind::bind_method(d, kObject, "IssuePasswordReset", api, &AdminAPI::IssuePasswordReset, {"id"});
  bind::bind_method(d, kObject, "SetUserEmail", api, &AdminAPI::SetUserEmail, {"id", "email"});
  bind::bind_method(d, kObject, "ListEmailChangeRequests", api, &AdminAPI::ListEmailChangeRequests);
  bind::bind_method(d, kObject, "DecideEmailChange", api, &AdminAPI::DecideEmailChange, {"id", "approve"});
  bind::bind_method(d, kObject, "GetCompanyLabels", api, &AdminAPI::GetCompanyLabels);
  bind::bind_method(d, kObject, "UpdateCompanyLabels", api, &AdminAPI::UpdateCompanyLabels, {"labels"});
  // The names follow the C++ parameters, with verdict first, and not the alphabetical order of the
  // query. A swapped pair would still compile, since all five are strings.
  bind::bind_method(d, kObject, "GetPortalPreviewHTML", api, &AdminAPI::GetPortalPreviewHTML, {"verdict", "deep", "accent", "soft", "ink"});
  bind::bind_method(d, kObject, "GetCompanyProfile", api, &AdminAPI::GetCompanyProfile);
  // Takes the whole profile as one argument, while the general and theme methods below take single
  // values. Its listing is kHostOnly, unlike that of the other methods bound here.
  bind::bind_method(d, kObject, "UpdateCompanyProfile", api, &AdminAPI::UpdateCompanyProfile, {"profile"}, bind::Listing::kHostOnly);
  bind::bind_method(d, kObject, "UpdateCompanyGeneral", api, &AdminAPI::UpdateCompanyGeneral, {"legalName", "address", "phone", "email", "taxID", "currency"});
  bind::bind_method(d, kObject, "UpdateQuotationTheme", api, &AdminAPI::UpdateQuotationTheme, {"deep", "accent", "soft", "ink"});
  bind::bind_method(d, kObject, "UpdatePortalTheme", api, &AdminAPI::UpdatePortalTheme, {"deep", "accent", "soft", "ink"});
  bind::bind_method(d, kObject, "GetCompanyUnits", api, &AdminAPI::GetCompanyUnits);
  bind::bind_method(d, kObject, "UpdateCompanyUnits", api, &AdminAPI::UpdateCompanyUnits, {"units", "canonicalUoM"});
  bind::bind_method(d, kObject, "GetCurrencyCatalogue", api, &AdminAPI::GetCurrencyCatalogue);
  bind::bind_method(d, kObject, "GetCompanyLogo", api, &AdminAPI::GetCompanyLogo);
  bind::bind_method(d, kObject, "SetCompanyLogo", api, &AdminAPI::SetCompanyLogo, {"logoBase64", "logoMime"});
  bind::bind_method(d, kObject, "ClearCompanyLogo", api, &AdminAPI::ClearCompanyLogo);
  bind::bind_method(d, kObject, "ListClients", api, &AdminAPI::ListClients);
  bind::bind_method(d, kObject, "CreateClient", api, &AdminAPI::CreateClient, {"code", "name", "address"});
  bind::bind_method(d, kObject, "UpdateClient", api, &AdminAPI::UpdateClient, {"id", "name", "address"});
  bind::bind_method(d, kObject, "DeleteClient", api, &AdminAPI::DeleteClient, {"id"});
  bind::bind_method(d, kObject, "ListDeletionRequests", api, &AdminAPI::ListDeletionRequests);
  bind::bind_method(d, kObject, "DecideDeletion", api, &AdminAPI::DecideDeletion, {"id", "approve"});
  bind::bind_method(d, kObject, "DownloadBackup", api, &AdminAPI::DownloadBackup);
  bind::bind_method(d, kObject, "RestoreBackup", api, &AdminAPI::RestoreBackup);
  bind::bind_method(d, kObject, "DownloadBackupProgress", api, &AdminAPI::DownloadBackupProgress);
  bind::bind_method(d, kObject, "RestoreBackupProgress", api, &AdminAPI::RestoreBackupProgress);
}

}  // namespace kivo::backend
