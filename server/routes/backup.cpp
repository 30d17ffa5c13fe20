// Database backups: the service's schema as a pg_dump custom-format dump, and a restore of such a
// dump in its place (server/services/backup.h). Both go through files, never whole in memory.
#include <filesystem>
#include <optional>
#include <string>

#include "backend/apicontract/admin.h"
#include "backend/rules/limits.h"
#include "server/reply.h"
#include "server/routes/routes.h"
#include "server/services/backup.h"
#include "server/tools.h"

namespace kivo::server {

namespace {

// A restore takes about a minute for a large company.
constexpr int kRestoreRetrySeconds = 30;

Result<Response> latest(RequestContext& ctx, const Request&) {
  auto made = PrivateTempDir("kivo-backup");
  if (!made) return fail(is(made.error(), ErrDiskFull) ? made.error() : server_fault(made.error().text()));
  const std::string dir = *made;
  const std::string path = dir + "/backup.dump";
  if (auto r = DumpSchema(ctx.app(), path); !r) {
    std::filesystem::remove_all(dir);
    return fail(r.error());
  }
  auto file = Response::file(path, "application/octet-stream", false);
  if (!file) {
    std::filesystem::remove_all(dir);
    return fail(server_fault(file.error().text()));
  }
  Response resp = std::move(*file);
  resp.done = [dir] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  };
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
    if (!is(err, ErrRestoring)) return std::nullopt;
    return ErrorReply{503, "restoring", err.text(), {}, {}, kRestoreRetrySeconds};
  });
  r.router.get("/v1/admin/backup/latest", latest, {.access = Access::kAdmin});
  r.router.post("/v1/admin/backup/restore", restore,
                {.access = Access::kAdmin, .max_body = rules::kMaxBackupBytes, .spool_uploads = true});
  return {};
}

}  // namespace kivo::server
