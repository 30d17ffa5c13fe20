// Database backups: the service's schema as a pg_dump custom-format dump, and a restore of such a
// dump in its place. Both go through temporary files, never whole in memory.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "backend/store/db/migrations.h"
#include "backend/store/db/restore.h"
#include "backend/store/organizations/organizations.h"
#include "server/reply.h"
#include "server/routes/routes.h"
#include "server/tools.h"

namespace kivo::server {

namespace {

// The desktop program sends at most this much (and keeps its own copy of the limit).
constexpr std::size_t kMaxDumpBytes = std::size_t{512} << 20;
constexpr std::string_view kNotADump = "not a Postgres custom-format dump (missing PGDMP header)";

struct RestoreReply {
  std::string SafetySnapshot;
  std::int64_t Quotations = 0;
  std::int64_t Revisions = 0;
  KIVO_RECORD(RestoreReply);
};
KIVO_RECORD_FIELDS(RestoreReply, KIVO_FK(SafetySnapshot, "safetySnapshot"), KIVO_FK(Quotations, "quotations"),
                   KIVO_FK(Revisions, "revisions"))

// One restore at a time; a backup taken meanwhile would read a half-restored schema.
std::mutex& restore_mutex() {
  static std::mutex mu;
  return mu;
}

std::string stamp(Time t) {
  const std::time_t secs = static_cast<std::time_t>(t.unix_micros() / 1000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// First line of a tool's complaint, for the log.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

Result<void> dump_schema(const RequestContext& ctx, const std::string& path) {
  auto conn = ctx.store().config().ToolConnectionInfo();
  if (!conn) return fail(server_fault("back up the database: " + conn.error().text()));
  auto run = run_tool({postgres_tool("pg_dump"), "--format=custom", "--no-owner", "--no-privileges",
                       "--schema=" + ctx.store().config().Schema, "--file=" + path, "--dbname=" + conn->conninfo},
                      conn->password);
  if (!run) return fail(server_fault("back up the database: " + run.error().text()));
  if (run->exit_code != 0) return fail(server_fault("back up the database: pg_dump: " + first_line(run->err)));
  ::chmod(path.c_str(), 0600);
  return {};
}

Result<ToolRun> restore_file(const RequestContext& ctx, const std::string& path) {
  auto conn = ctx.store().config().ToolConnectionInfo();
  if (!conn) return fail(server_fault("restore the database: " + conn.error().text()));
  auto run = run_tool({postgres_tool("pg_restore"), "--single-transaction", "--exit-on-error", "--no-owner",
                       "--no-privileges", "--dbname=" + conn->conninfo, path},
                      conn->password);
  if (!run) return fail(server_fault("restore the database: " + run.error().text()));
  return run;
}

Result<Response> latest(RequestContext& ctx, const Request&) {
  std::unique_lock lock(restore_mutex());
  auto made = private_temp_dir("kivo-backup");
  if (!made) return fail(server_fault(made.error().text()));
  const std::string dir = *made;
  const std::string path = dir + "/backup.dump";
  if (auto r = dump_schema(ctx, path); !r) {
    std::filesystem::remove_all(dir);
    return fail(r.error());
  }
  lock.unlock();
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
                            content_disposition("attachment", "kivo-backup-" + stamp(ctx.now()) + ".dump"));
  return resp;
}

// Whether the dump is one pg_restore can read and it holds this schema's tables and no other's.
Result<void> check_dump(const RequestContext& ctx, const std::string& path) {
  char head[5] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(head, 5);
  if (in.gcount() != 5 || std::string_view(head, 5) != "PGDMP") return fail(bad_request(std::string(kNotADump)));
  auto run = run_tool({postgres_tool("pg_restore"), "--list", path}, "");
  if (!run) return fail(server_fault("read the dump: " + run.error().text()));
  if (run->exit_code != 0) return fail(bad_request("not a Postgres custom-format dump: pg_restore cannot read it"));
  const std::string schema = ctx.store().config().Schema;
  bool ours = false;
  std::istringstream lines(run->out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == ';') continue;
    // "<id>; <oid> <oid> TABLE <schema> <name> <owner>"
    std::istringstream words(line);
    std::string id, a, b, kind, ns;
    words >> id >> a >> b >> kind >> ns;
    // Only the tables themselves; "TABLE DATA <schema> <name>" entries follow the same tables.
    if (kind != "TABLE" || ns == "DATA") continue;
    if (ns != schema)
      return fail(bad_request("the dump holds tables of schema \"" + ns + "\"; this service keeps its data in \"" +
                              schema + "\""));
    ours = true;
  }
  if (!ours) return fail(bad_request("the dump holds no tables of schema \"" + schema + "\""));
  return {};
}

Result<void> after_restore(RequestContext& ctx) {
  TRY(store::Migrate(ctx.store(), store::Context{}));
  // Sessions come back with the data they were dumped with; every sign-in starts afresh.
  TRY(store::RevokeAllSessions(ctx.store(), ctx.store_ctx()));
  store::Organization org = TRY(store::DefaultOrganization(ctx.store(), store::Context{}));
  ctx.app().set_org_id(org.ID);
  return {};
}

Result<Response> restore(RequestContext& ctx, const Request& req) {
  const UploadedFile* dump = req.file("dump");
  if (dump == nullptr || dump->spooled_path.empty())
    return fail(bad_request("send the dump as the form field \"dump\""));
  TRY(check_dump(ctx, dump->spooled_path));

  std::lock_guard lock(restore_mutex());
  // The state before the restore, kept where the service runs in case the dump was the wrong one.
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path snapshots = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "kivo-safety-snapshots";
  std::error_code ec;
  std::filesystem::create_directories(snapshots, ec);
  ::chmod(snapshots.c_str(), 0700);
  const std::string name = "kivo-safety-" + ctx.store().config().Schema + "-" + stamp(ctx.now()) + ".dump";
  const std::string snapshot = (snapshots / name).string();
  TRY(dump_schema(ctx, snapshot));

  TRY(store::ResetSchema(ctx.store(), ctx.store_ctx()));
  ToolRun run = TRY(restore_file(ctx, dump->spooled_path));
  if (run.exit_code != 0) {
    // Put the database back as it was before answering.
    TRY(store::ResetSchema(ctx.store(), ctx.store_ctx()));
    ToolRun back = TRY(restore_file(ctx, snapshot));
    if (back.exit_code != 0)
      return fail(server_fault("restore the safety snapshot " + snapshot + ": " + first_line(back.err)));
    TRY(after_restore(ctx));
    return fail(bad_request("the dump could not be restored (" + first_line(run.err) +
                            "); the database is as it was before"));
  }
  TRY(after_restore(ctx));
  store::RestoreCounts counts = TRY(store::RestoreRowCounts(ctx.store(), ctx.store_ctx()));
  return json_reply(RestoreReply{name, counts.quotations, counts.revisions});
}

}  // namespace

Result<void> RegisterBackupRoutes(Routes& r) {
  r.router.get("/v1/admin/backup/latest", latest, {.access = Access::kAdmin});
  r.router.post("/v1/admin/backup/restore", restore,
                {.access = Access::kAdmin, .max_body = kMaxDumpBytes, .spool_uploads = true});
  return {};
}

}  // namespace kivo::server
