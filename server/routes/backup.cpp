// Database backups: the service's schema as a pg_dump custom-format dump, and a restore of such a
// dump in its place (server/services/backup.h). Both go through files, never whole in memory.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "backend/apicontract/admin.h"
#include "backend/rules/limits.h"
#include "server/fair_share.h"
#include "server/reply.h"
#include "server/routes/routes.h"
#include "server/services/backup.h"
#include "server/tools.h"

namespace kivo::server {

namespace {

// A restore takes about a minute for a large company.
constexpr int kRestoreRetrySeconds = 30;

// A backup being made holds a worker, a database connection of pg_dump's own and the dump's room
// in the temporary folder. So only a few are made at once, and never on more than a quarter of the
// workers: the other routes keep theirs. One more is refused at once rather than queued behind
// dumps that may take minutes. One administrator makes at most an eighth of them at once (at least
// one), and the last is kept for an administrator who makes none. A slot is held while the dump is
// made, at the database's pace, not while it is sent: the dump then waits for its client, at the
// client's pace, and one administrator has one such download at a time, so slow downloads hold no
// slot and the folder holds at most a dump per administrator.
constexpr int kBackupsAtOnce = 2;
constexpr int kBackupsBusyRetrySeconds = 30;
inline const Error ErrBackupsBusy{"other backups are being made; try again in a minute"};

struct BackupSlots {
  std::shared_ptr<FairShare> making;
  std::shared_ptr<FairShare> downloads;  // one per administrator, however many administrators
};

// One backup's place among those made at once, given back when the last copy goes.
Result<std::shared_ptr<void>> takeBackupSlot(const std::shared_ptr<FairShare>& slots, const RequestContext& ctx) {
  FairShare::Taken taken{};
  std::shared_ptr<void> slot = FairShare::Hold(slots, AccountHolder(ctx.user().ID), &taken);
  if (!slot)
    return fail(taken == FairShare::Taken::kPartTaken
                    ? wrap_detail(ErrBackupsBusy, "this account's backups take every slot it may hold")
                : taken == FairShare::Taken::kKept
                    ? wrap_detail(ErrBackupsBusy, "the backup slots left are kept for administrators who make none")
                    : ErrBackupsBusy);
  return slot;
}

Result<Response> latest(RequestContext& ctx, const Request& req, const BackupSlots& slots) {
  // HEAD gets the download's head without a dump, a slot or the folder: the dump's length is the
  // only thing it would add.
  if (req.method == "HEAD") {
    Response head = Response::head_of_unmade(Response::Unmade::kFile, "application/octet-stream");
    head.headers.emplace_back("Content-Disposition",
                              content_disposition("attachment", "kivo-backup-" + BackupStamp(ctx.now()) + ".dump"));
    return head;
  }
  std::shared_ptr<void> download = FairShare::Hold(slots.downloads, AccountHolder(ctx.user().ID));
  if (!download) return fail(wrap_detail(ErrBackupsBusy, "this account's last backup is still being downloaded"));
  auto slot = TRY(takeBackupSlot(slots.making, ctx));
  const std::string dir = TRY(PrivateTempDir("kivo-backup"));
  const std::string path = dir + "/backup.dump";
  // Behind a lock held longer than the request may wait, the dump gives up as other waits do.
  const auto& budget = ctx.store_ctx().budget;
  const auto lock_wait = budget ? std::optional(std::chrono::duration_cast<std::chrono::milliseconds>(budget->left()))
                                : std::nullopt;
  if (auto r = DumpSchema(ctx.app(), path, kTempFolder, lock_wait); !r) {
    RemovePrivateDir(dir, {"backup.dump"});
    return fail(r.error());
  }
  // Made: the next backup may be made while this one goes out at its client's pace.
  slot.reset();
  auto file = Response::file(path, "application/octet-stream", false);
  if (!file) {
    RemovePrivateDir(dir, {"backup.dump"});
    return fail(server_fault(file.error().text()));
  }
  Response resp = std::move(*file);
  resp.done = [dir, download] { RemovePrivateDir(dir, {"backup.dump"}); };
  resp.headers.emplace_back("Content-Disposition",
                            content_disposition("attachment", "kivo-backup-" + BackupStamp(ctx.now()) + ".dump"));
  return resp;
}

Result<Response> restore(RequestContext& ctx, const Request& req) {
  const UploadedFile* dump = req.file("dump");
  if (dump == nullptr || dump->spooled_path.empty())
    return fail(bad_request("send the dump as the form field \"dump\""));
  RestoreOutcome outcome = TRY(RestoreBackup(ctx.app(), dump->spooled_path));
  return json_reply(apicontract::RestoreResult{outcome.safety_snapshot, outcome.quotations, outcome.revisions,
                                               RestoreKeptText(outcome)});
}

}  // namespace

Result<void> RegisterBackupRoutes(Routes& r) {
  r.errors.add_mapper([](const Error& err) -> std::optional<ErrorReply> {
    if (is(err, ErrBackupsBusy)) return ErrorReply{503, "busy", err.text(), {}, {}, kBackupsBusyRetrySeconds};
    if (!is(err, ErrRestoring)) return std::nullopt;
    return ErrorReply{503, "restoring", err.text(), {}, {}, kRestoreRetrySeconds};
  });
  const auto backupsAtOnce = static_cast<std::uint64_t>(std::clamp(r.app.config.workers / 4, 1, kBackupsAtOnce));
  const BackupSlots slots{std::make_shared<FairShare>(backupsAtOnce, FairShare::SmallParts(backupsAtOnce)),
                          std::make_shared<FairShare>(UINT64_MAX, 1)};
  r.router.get(
      "/v1/admin/backup/latest",
      [slots](RequestContext& ctx, const Request& req) { return latest(ctx, req, slots); },
      {.access = Access::kAdmin});
  r.router.post("/v1/admin/backup/restore", restore,
                {.access = Access::kAdmin, .max_body = rules::kMaxBackupBytes, .spool_uploads = true});
  return {};
}

}  // namespace kivo::server
