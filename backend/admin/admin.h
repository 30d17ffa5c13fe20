// AdminAPI: the administration workspace's bound object. At start-up it holds only the window
// context that its file dialogs are parented to.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/admin/admin_records.h"
#include "backend/apiclient/client.h"
#include "backend/apicontract/admin.h"
#include "backend/currency/currency.h"
#include "backend/session/transfer_progress.h"
#include "base/error.h"
#include "base/latch.h"
#include "base/record.h"
#include "bind/dialogs.h"
#include "bind/dispatch.h"

namespace kivo::backend {

// The page's records that are the service's as they are (backend/apicontract/admin.h).
using apicontract::CompanyLabelEntry;
using apicontract::CompanyLogo;
using apicontract::CompanyUnit;
using apicontract::EmailChangeResult;
// A member's request to sign in under another e-mail address, as the service lists it.
using apicontract::EmailChangeRow;
using apicontract::ManagedClient;
using apicontract::ManagedUser;
using apicontract::RestoreResult;


inline const Error ErrNotPostgresDump{"not a Postgres custom-format dump (missing PGDMP header)"};
inline const Error ErrBackupTooLarge{"backup file is larger than 512 MiB"};
// The backup reached the service and its answer did not come back: the restore may have finished
// or may still be running, so it is not said to have failed.
inline const Error ErrRestoreUnanswered{
    "the service received the backup but its answer did not arrive, so whether the restore went through is not "
    "known: it may still be running. A finished restore signs everyone out; sign in again in a few minutes and "
    "look at the data before restoring again"};

// How long the service may work on a restore of a backup of this many bytes before its answer is
// given up for lost.
std::chrono::seconds RestoreReplyWait(std::size_t backup_bytes);

// "/v1/admin/company/portal-preview?accent=..&deep=..&ink=..&soft=..&verdict=..": all five keys,
// in that order, their values query-escaped.
std::string PortalPreviewPath(std::string_view verdict, std::string_view deep, std::string_view accent,
                              std::string_view soft, std::string_view ink);

class AdminAPI {
 public:
  // Called once by the start-up hook; calls that need the context wait until then.
  void SetContext(bind::Context context);
  // The context, waiting for the start-up hook to hand it over when it has not yet.
  bind::Context context() const;

  // Each of these is one request to the service, which decides whether the signed-in user may
  // make it; its refusals come back unchanged.
  Result<std::vector<ManagedUser>> ListUsers();
  Result<ManagedUser> CreateUser(const std::string& email, const std::string& displayName, const std::string& role);
  Result<void> SetUserRole(std::int64_t id, const std::string& role);
  Result<void> SetUserActive(std::int64_t id, bool active);
  // The deleted member's e-mail.
  Result<std::string> DeleteUser(std::int64_t id);
  // The invite code the member sets a new password with.
  Result<std::string> IssuePasswordReset(std::int64_t id);
  Result<EmailChangeResult> SetUserEmail(std::int64_t id, const std::string& email);
  Result<std::vector<EmailChangeRow>> ListEmailChangeRequests();
  Result<void> DecideEmailChange(std::int64_t id, bool approve);

  Result<std::vector<CompanyLabelEntry>> GetCompanyLabels();
  Result<std::vector<CompanyLabelEntry>> UpdateCompanyLabels(const std::vector<CompanyLabelEntry>& labels);
  Result<std::string> GetPortalPreviewHTML(const std::string& verdict, const std::string& deep,
                                           const std::string& accent, const std::string& soft, const std::string& ink);
  Result<CompanyProfile> GetCompanyProfile();
  Result<CompanyProfile> UpdateCompanyProfile(const CompanyProfile& profile);
  Result<CompanyProfile> UpdateCompanyGeneral(const std::string& legalName, const std::string& address,
                                              const std::string& phone, const std::string& email,
                                              const std::string& taxID, const std::string& currency);
  Result<CompanyProfile> UpdateQuotationTheme(const std::string& deep, const std::string& accent,
                                              const std::string& soft, const std::string& ink);
  Result<CompanyProfile> UpdatePortalTheme(const std::string& deep, const std::string& accent,
                                           const std::string& soft, const std::string& ink);
  Result<std::vector<CompanyUnit>> GetCompanyUnits();
  Result<std::vector<CompanyUnit>> UpdateCompanyUnits(const std::vector<CompanyUnit>& units,
                                                      const std::string& canonicalUoM);
  // The built-in catalogue; asks nothing of the service.
  std::vector<currency::CurrencyInfo> GetCurrencyCatalogue();
  Result<CompanyLogo> GetCompanyLogo();
  Result<void> SetCompanyLogo(const std::string& logoBase64, const std::string& logoMime);
  Result<void> ClearCompanyLogo();

  Result<std::vector<ManagedClient>> ListClients();
  Result<ManagedClient> CreateClient(std::int64_t code, const std::string& name, const std::string& address);
  Result<ManagedClient> UpdateClient(std::int64_t id, const std::string& name, const std::string& address);
  // The deleted client's name.
  Result<std::string> DeleteClient(std::int64_t id);
  Result<std::vector<DeletionRequest>> ListDeletionRequests();
  Result<void> DecideDeletion(std::int64_t id, bool approve);

  // Downloads the newest backup, then asks where to keep it; the path it was saved to.
  Result<std::string> DownloadBackup();
  // Asks for a backup file, then has the service restore the database from it.
  Result<RestoreResult> RestoreBackup();
  // The download or restore under way, as far as it has come; zeros when none is. The page asks
  // while its DownloadBackup or RestoreBackup call is pending (each call runs on a thread of its own).
  // A restore's backup is sent whole while the service still restores from it.
  TransferProgress DownloadBackupProgress() const;
  TransferProgress RestoreBackupProgress() const;

 private:
  apiclient::WatchedTransfer download_;
  apiclient::WatchedTransfer restore_;
  bind::Context context_;  // written once, before ready_ opens
  std::once_flag set_once_;
  Latch ready_;
};

// Registers the page-callable methods of AdminAPI. SetContext is the start-up hook's alone.
void bindAdminAPI(bind::Dispatcher& d, AdminAPI& api);

}  // namespace kivo::backend
