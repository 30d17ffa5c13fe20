// Database backups and their restore.
//
// A backup is pg_dump's custom format of the service's schema. A restore trusts the file for rows
// only: the structure always comes from our own migrations. The file's table of contents may name
// nothing but what our migrations create at the file's schema version (a function, trigger, schema,
// view or table of any other name is refused before anything changes), and only the rows of our
// tables and the values of our sequences are read from it, through pg_restore's script output,
// which is parsed here and never executed: the rows travel by our own COPY statements.
//
// The restore runs as one database transaction holding the restore lock: the live schema is
// renamed aside, a new one is built under the live name (up to the file's version, filled, then
// migrated forward), checked (one organization, every signed revision checks against the keys
// this installation trusts), every sign-in is ended, and the commit makes it the live one. A
// failure or a killed process before the commit leaves the old data untouched; after it, the
// replaced schema is dropped (or, when the process died first, at the next start). While it runs,
// the organization carries a restoring mark and every instance answers writes and sign-ins with
// 503; writes already under way finish first. The safety snapshot of the data being replaced is
// taken only once the backup has passed every check, just before the swap.
//
// What a restore keeps from before it: this installation's signing keys, its numbering (every
// quotation and confirmation number counter goes on after the highest number issued before the
// restore or held in the backup, so no number reaches a second document), and the archive's state,
// which goes on past every state before the restore, so that no copy of the list made before it
// passes for the restored one. Everything else is as the backup holds it, and every sign-in ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/db/restore.h"
#include "base/error.h"
#include "base/time.h"
#include "server/context.h"
#include "server/errors.h"
#include "server/http.h"

namespace kivo::server {

// Every write and sign-in while a restore runs (503, with Retry-After).
inline const Error ErrRestoring{"the database is being restored; try again in a minute"};

struct RestoreOutcome {
  std::string safety_snapshot;  // the file name in the state folder
  std::int64_t quotations = 0;
  std::int64_t revisions = 0;
  // Numbers issued before the restore that the backup's counters would have handed out again.
  std::int64_t numbers_kept = 0;
};

// What the restore's reply says it kept and rolled back.
std::string RestoreKeptText(const RestoreOutcome& outcome);

// t in UTC as YYYYMMDD-HHMMSS: the stamp in the names of backup and safety-snapshot files.
std::string BackupStamp(Time t);

// Writes the live schema to path (created 0600); path lies in folder (kStateFolder or
// kTempFolder), which a full disk names. With lock_wait, a table locked for longer than that
// fails busy (ErrBusy) instead of being waited for.
Result<void> DumpSchema(const App& app, const std::string& path, std::string_view folder = kTempFolder,
                        std::optional<std::chrono::milliseconds> lock_wait = std::nullopt);

// A dump of the live schema in a file of the temporary folder that never has a name: nobody can
// open it but through file, and it is gone with file's last holder, however the request or the
// process ends.
struct UnnamedDump {
  std::shared_ptr<const Response::OpenFile> file;
  std::uint64_t length = 0;
};
// Makes one as DumpSchema makes a file, with the same failures (a full disk names kTempFolder).
// Only that disk bounds its length: pg_dump writes to a pipe, and the service writes what it reads
// there into the file, asking the folder's owner for the room of each piece before it is written,
// as every writer does (files that may go, go), and holding a few pieces ahead where the disk has
// them free, so pg_dump waits when the room does and nothing is ever written past what was granted.
// A small probe comes before pg_dump is started (a folder with no room at all refuses before
// pg_dump takes a connection). A piece refused room ends pg_dump and answers the refusal (503 when
// the room is held for now, 507 when the folder cannot hold the dump); pg_dump runs once. The file holds the room of what it holds, as long as it lives.
Result<UnnamedDump> DumpSchemaUnnamed(const App& app, std::optional<std::chrono::milliseconds> lock_wait);

// The folder safety snapshots go to: the state folder, else the signing key's; none without either.
Result<std::string> SnapshotFolder(const Config& config);

// Replaces the live schema with the rows of the dump open at dump (see above): pg_restore reads it
// as its standard input, opened anew by name (kToolInputPath), so a file with no name (an upload)
// restores as a named one does, read from its start and sought in as the custom format needs.
// Its work folder in the temporary folder (kivo-restore-locked-<pid>-XXXXXX) is locked (flock) for
// as long as the restore runs, for a start to tell whether it still does.
Result<RestoreOutcome> RestoreBackup(const App& app, int dump);
// The same with the dump at dump_path.
Result<RestoreOutcome> RestoreBackup(const App& app, const std::string& dump_path);

// Called for every request before its handler: reads the organization (never kept between
// requests, so a restore through any instance is seen by all) and refuses writes while a restore
// runs.
Result<void> AdmitRequest(RequestContext& ctx, std::string_view method);
// The same with the state already read (together with the session, for signed-in requests).
Result<void> AdmitRequest(RequestContext& ctx, std::string_view method, Result<store::InstallationState> state);

// A write that deadlocked with a restore's hold on the tables, or waited for it past the lock
// time-out, is refused as writes are while a restore runs (ErrRestoring); any other err is kept.
Error RestoreConflict(RequestContext& ctx, std::string_view method, Error err);

class ToolOutput;
// The restore's reader of pg_restore's script on its own: every statement and every table's rows
// read to the end as a restore reads them, nothing run. Fails where a restore would refuse the
// script. For the fuzz target, which has no dump and no database.
Result<void> ReadRestoreScript(ToolOutput& script);

// At start, before serving: undoes what a killed restore left (the restoring mark, a replaced
// schema not yet dropped, the safety snapshot of a restore that never ran, once no restore holds
// it). Each line it returns says what it did.
Result<std::vector<std::string>> RecoverRestore(const App& app);

// At start: takes back what killed processes left in the temporary folder, which other instances
// may share: the work folders of restores whose lock no process holds (never those of a running
// one, whatever PID namespace it runs in), those of versions before that may have held no lock once
// nothing in them changed for a week (an instance not yet upgraded may still be running their
// restore), and the named uploads older versions held there, when no process has them open. Each
// line it returns says what it removed.
std::vector<std::string> TakeBackTempFolder();

}  // namespace kivo::server
