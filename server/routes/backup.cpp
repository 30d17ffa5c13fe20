// Database backups: the service's schema as a pg_dump custom-format dump, and a restore of such a
// dump in its place (server/services/backup.h). Both go through files, never whole in memory.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "backend/apicontract/admin.h"
#include "backend/rules/limits.h"
#include "server/fair_share.h"
#include "server/reply.h"
#include "server/routes/routes.h"
#include "server/services/backup.h"

namespace kivo::server {

namespace {

// A restore takes about a minute for a large company.
constexpr int kRestoreRetrySeconds = 30;

// A backup being made holds a worker and a database connection of pg_dump's own. So only a few
// are made at once, and never on more than a quarter of the workers: the other routes keep theirs.
// One administrator makes one at a time, and nothing is kept from the others: at one slot a part,
// no administrator that holds a slot may take another, so each slot is one administrator's, given
// back once its dump is made (at the database's pace, seconds for a large company). An
// administrator asking while every slot is taken waits for one, within its request's database
// budget and before anyone who asks after it; one whose own backup is being made, or who finds as
// many waiting as there are slots, is told busy at once, so waits never take more workers than the
// dumps themselves may. The dump then goes out at its client's pace without a slot, from a file
// that has no name (DumpSchemaUnnamed): its connection and that file are all a download holds, so
// however many are read slowly, the next backup is made, and only the disk (507) bounds its length.
constexpr int kBackupsAtOnce = 2;
constexpr int kBackupsBusyRetrySeconds = 30;
inline const Error ErrBackupsBusy{"other backups are being made; try again in a minute"};

// One backup's place among those made at once, waited for at most what the request's database
// budget has left (and charged to it), given back when the last copy goes.
Result<std::shared_ptr<void>> takeBackupSlot(const std::shared_ptr<FairShare>& slots, const RequestContext& ctx) {
  FairShare::Taken taken{};
  std::shared_ptr<void> slot =
      FairShare::HoldWithinBudget(slots, AccountHolder(ctx.user().ID), ctx.store_ctx().budget.get(), &taken);
  if (!slot)
    return fail(taken == FairShare::Taken::kPartTaken
                    ? wrap_detail(ErrBackupsBusy, "this account's backups take every slot it may hold")
                : taken == FairShare::Taken::kKept
                    ? wrap_detail(ErrBackupsBusy, "the backup slots left are kept for administrators who make none")
                    : ErrBackupsBusy);
  return slot;
}

Result<Response> latest(RequestContext& ctx, const Request& req, const std::shared_ptr<FairShare>& slots) {
  // HEAD gets the download's head without a dump, a slot or the folder: the dump's length is the
  // only thing it would add.
  if (req.method == "HEAD") {
    Response head = Response::head_of_unmade(Response::Unmade::kFile, "application/octet-stream");
    head.headers.emplace_back("Content-Disposition",
                              content_disposition("attachment", "kivo-backup-" + BackupStamp(ctx.now()) + ".dump"));
    return head;
  }
  auto slot = TRY(takeBackupSlot(slots, ctx));
  // Behind a lock held longer than the request may wait, the dump gives up as other waits do.
  const auto& budget = ctx.store_ctx().budget;
  const auto lock_wait = budget ? std::optional(std::chrono::duration_cast<std::chrono::milliseconds>(budget->left()))
                                : std::nullopt;
  UnnamedDump dump = TRY(DumpSchemaUnnamed(ctx.app(), lock_wait));
  // Made: the next backup may be made while this one goes out at its client's pace.
  slot.reset();
  Response resp = Response::file_from(std::move(dump.file), dump.length, "application/octet-stream");
  resp.headers.emplace_back("Content-Disposition",
                            content_disposition("attachment", "kivo-backup-" + BackupStamp(ctx.now()) + ".dump"));
  return resp;
}

Result<Response> restore(RequestContext& ctx, const Request& req) {
  const UploadedFile* dump = req.file("dump");
  if (dump == nullptr || dump->spooled_fd < 0)
    return fail(bad_request("send the dump as the form field \"dump\""));
  RestoreOutcome outcome = TRY(RestoreBackup(ctx.app(), dump->spooled_fd));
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
  const auto backupsAtOnce = static_cast<std::size_t>(std::clamp(r.app.config.workers / 4, 1, kBackupsAtOnce));
  const auto slots =
      std::make_shared<FairShare>(backupsAtOnce, FairShare::SlotParts(backupsAtOnce), backupsAtOnce);
  r.router.get(
      "/v1/admin/backup/latest",
      [slots](RequestContext& ctx, const Request& req) { return latest(ctx, req, slots); },
      {.access = Access::kAdmin});
  r.router.post("/v1/admin/backup/restore", restore,
                {.access = Access::kAdmin, .max_body = rules::kMaxBackupBytes, .form_field = "dump",
                 .spool_uploads = true});
  return {};
}

}  // namespace kivo::server
