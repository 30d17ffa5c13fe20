#include "server/services/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/temp_file.h"
#include "backend/store/db/restore.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/organizations/sequences.h"
#include "backend/store/quotations/verification.h"
#include "server/reply.h"
#include "server/signing.h"
#include "server/temp_room.h"
#include "server/tools.h"

namespace kivo::server {

namespace {

constexpr std::string_view kNotADump = "not a Postgres custom-format dump (missing PGDMP header)";
constexpr std::string_view kNothingChanged = "; nothing was restored";
// Safety snapshots kept in the state folder; older ones are removed after each restore.
constexpr std::size_t kSnapshotsKept = 5;
// A safety snapshot is written under its name with this added, locked (flock) by its restore from
// its making until that restore is over, and takes its own name only just before the restore
// commits. pg_dump outlives a restore killed meanwhile and finishes the file: so a snapshot of a
// restore that never ran keeps this name, is not one of the snapshots kept, and goes once no
// process holds its lock.
constexpr std::string_view kPendingSnapshot = ".pending";
// The longest line of pg_restore's script: one row of a table, a PDF of a few tens of MB as hex.
constexpr std::size_t kMaxScriptLine = std::size_t{256} << 20;
// COPY data goes to the server in pieces of about this size.
constexpr std::size_t kCopyChunk = std::size_t{256} << 10;
// How long a backup or a restore waits for room in the temporary folder, on its worker: long enough
// for a file whose readers are about done to be waited for rather than cut.
constexpr std::chrono::milliseconds kRoomWait{2000};
// A restore's work folder: kivo-restore-locked-<pid of the process running it>-XXXXXX. The id is
// for people; what tells a start whether its restore still runs is the folder's lock
// (lockWorkFolder), and the name says the folder is one that holds it.
constexpr std::string_view kWorkFolderStem = "kivo-restore-locked-";
// What versions before named theirs: kivo-restore-<pid>-XXXXXX. Some of them held the lock, some
// none, and nothing tells which a folder is: a lock held says its restore runs, a lock free says
// nothing (see TakeBackTempFolder).
constexpr std::string_view kOldWorkFolderStem = "kivo-restore-";
// How long a work folder that held no lock stays untouched before a start takes it for one whose
// restore ended. Such a restore writes its two lists there as it begins and nothing after, then
// loads and checks the backup in one transaction with no time-out of its own, for as long as the
// backup's size takes: the desktop waits for it 15 minutes and 15 seconds a MiB, a day for a backup
// of some 5 GiB. A week is past any restore, and until then the folder holds a few KiB.
constexpr auto kUnlockedFolderAge = std::chrono::hours(24 * 7);
// What older versions named the uploads they held while a restore ran.
constexpr std::string_view kOldUploadStem = "kivo-upload-";

// Asks the folder's owner for bytes more and waits for the answer. Only for a thread that waits for
// its own work anyway: a backup's dump and a restore run on their request's worker, which waits for
// pg_dump or pg_restore all the same.
Result<void> waitForRoom(RoomShare& room, std::uint64_t bytes) {
  std::promise<Result<void>> answered;
  auto answer = answered.get_future();
  // The answer may come on the owner's thread, which only hands it on.
  room.ask(bytes, kRoomWait, [&answered](Result<void> r) { answered.set_value(std::move(r)); });
  return answer.get();
}

Error refuse(std::string text) { return bad_request(text + std::string(kNothingChanged)); }

// First line of a tool's complaint, for messages.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Tests stop a restore at a named step (KIVO_TEST_RESTORE_PAUSE) to kill the process there; the
// line on standard error tells them it got there.
void testPause(std::string_view phase) {
  const char* want = std::getenv("KIVO_TEST_RESTORE_PAUSE");
  if (want == nullptr || phase != want) return;
  std::cerr << "restore paused at " << phase << std::endl;
  std::this_thread::sleep_for(std::chrono::seconds(120));
}

bool plainName(std::string_view s) {
  if (s.empty() || !(std::islower(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_';
  });
}

// --- the dump's table of contents ---

struct Entry {
  std::string id;  // the dump id, for a -L list
  std::string desc, schema, tag;
};

// Kinds of entry a dump of our own schema holds. TABLE DATA and SEQUENCE SET carry what is read;
// the rest describe structure, which is ignored once its name checks out.
const std::vector<std::string>& knownDescs() {
  static const std::vector<std::string> descs = {
      "TABLE DATA", "SEQUENCE SET", "SEQUENCE OWNED BY", "FK CONSTRAINT", "CHECK CONSTRAINT", "TABLE", "SEQUENCE",
      "INDEX", "CONSTRAINT", "TRIGGER", "FUNCTION", "DEFAULT", "SCHEMA", "COMMENT"};
  return descs;
}

// "<id>; <oid> <oid> <DESC> <schema> <tag> <owner>"; desc may be several words, the tag may hold
// spaces, the owner is one word ("-" without one).
Result<Entry> parseEntry(const std::string& line) {
  std::istringstream in(line);
  std::string id, a, b;
  in >> id >> a >> b;
  if (id.empty() || id.back() != ';' || b.empty()) return fail("unreadable line " + line);
  id.pop_back();
  std::string rest;
  std::getline(in, rest);
  rest.erase(0, rest.find_first_not_of(' '));
  Entry e;
  e.id = id;
  for (const auto& d : knownDescs())
    if (rest.starts_with(d + " ")) {
      e.desc = d;
      break;
    }
  if (e.desc.empty()) {
    // Not a kind our dumps hold: name what is there for the refusal.
    e.desc = rest;
    return e;
  }
  rest.erase(0, e.desc.size() + 1);
  std::size_t sp = rest.find(' ');
  if (sp == std::string::npos) return fail("unreadable line " + line);
  e.schema = rest.substr(0, sp);
  rest.erase(0, sp + 1);
  std::size_t last = rest.rfind(' ');
  e.tag = last == std::string::npos ? rest : rest.substr(0, last);
  return e;
}

struct Contents {
  std::vector<Entry> entries;
  std::string schema;  // the one schema the dump's entries live in
};

Result<Contents> readContents(int dump) {
  {
    char head[5] = {};
    ssize_t n;
    do n = ::pread(dump, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    if (n != 5 || std::string_view(head, 5) != "PGDMP") return fail(bad_request(std::string(kNotADump)));
  }
  auto run = RunTool({PostgresTool("pg_restore"), "--list", std::string(kToolInputPath)}, "", dump);
  if (!run) return fail(wrap("read the dump", run.error()));
  if (run->exit_code != 0)
    return fail(refuse("not a Postgres custom-format dump: pg_restore cannot read it (" + firstLine(run->err) + ")"));
  Contents c;
  std::istringstream lines(run->out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == ';') continue;
    auto e = parseEntry(line);
    if (!e) return fail(refuse("the backup's table of contents has an " + e.error().text()));
    c.entries.push_back(std::move(*e));
  }
  for (const auto& e : c.entries)
    if (e.desc == "SCHEMA") {
      if (!c.schema.empty()) return fail(refuse("the backup holds a second schema \"" + e.tag + "\""));
      c.schema = e.tag;
    }
  if (c.schema.empty())
    for (const auto& e : c.entries)
      if (e.desc == "TABLE DATA") c.schema = e.schema;
  if (c.schema.empty()) return fail(refuse("the backup holds no data of this service"));
  return c;
}

// Whether every entry is one our migrations create at the dump's version; the first that is not is
// named in the refusal.
Result<void> checkContents(const Contents& c, const store::SchemaObjects& ours) {
  for (const Entry& e : c.entries) {
    auto foreign = [&] {
      return refuse("the backup holds " + e.desc + " " + (e.schema == "-" ? "" : e.schema + ".") + e.tag +
                    ", which is not part of this service's data");
    };
    if (e.desc == "SCHEMA") continue;  // the one schema, checked when read
    if (e.desc == "COMMENT") {
      if (e.schema == "-" && e.tag == "SCHEMA " + c.schema) continue;
      return fail(foreign());
    }
    if (e.schema != c.schema) {
      if (std::find(knownDescs().begin(), knownDescs().end(), e.desc) == knownDescs().end()) return fail(foreign());
      return fail(refuse("the backup holds " + e.desc + " " + e.schema + "." + e.tag + " outside its schema \"" +
                         c.schema + "\""));
    }
    bool ok = false;
    if (e.desc == "TABLE" || e.desc == "TABLE DATA") ok = ours.tables.contains(e.tag);
    else if (e.desc == "SEQUENCE" || e.desc == "SEQUENCE SET" || e.desc == "SEQUENCE OWNED BY")
      ok = ours.sequences.contains(e.tag);
    else if (e.desc == "INDEX") ok = ours.indexes.contains(e.tag);
    else if (e.desc == "CONSTRAINT" || e.desc == "FK CONSTRAINT" || e.desc == "CHECK CONSTRAINT")
      ok = ours.constraints.contains(e.tag);
    else if (e.desc == "TRIGGER") ok = ours.triggers.contains(e.tag);
    else if (e.desc == "FUNCTION") ok = ours.functions.contains(e.tag.substr(0, e.tag.find('(')));
    else if (e.desc == "DEFAULT") ok = ours.columns.contains(e.tag);
    if (!ok) return fail(foreign());
  }
  return {};
}

// --- pg_restore's script of the selected entries, read and never executed ---

struct Statement {
  enum Kind { kEnd, kCopy } kind = kEnd;
  std::string schema, name;  // the table
  std::vector<std::string> columns;
};

class ScriptReader {
 public:
  explicit ScriptReader(ToolOutput& out) : out_(out) {}

  // The next COPY; any other statement is refused.
  Result<Statement> next() {
    std::string line;
    for (;;) {
      bool more = TRY(out_.NextLine(line, kMaxScriptLine));
      if (!more) return Statement{};
      if (line.empty() || line.starts_with("--") || line.starts_with("\\restrict ") ||
          line.starts_with("\\unrestrict ") || line == "SELECT pg_catalog.set_config('search_path', '', false);")
        continue;
      if (line.starts_with("SET ") && line.ends_with(";")) {
        if (line.starts_with("SET client_encoding = ") && line != "SET client_encoding = 'UTF8';")
          return fail(refuse("the backup's text is not in UTF-8"));
        continue;
      }
      if (auto s = parseCopy(line)) return *s;
      return fail(refuse("the backup holds a statement this service does not run: " + line.substr(0, 120)));
    }
  }

  // The rows of the COPY just read, piece by piece; false after the last piece.
  Result<bool> rows(std::string& chunk) {
    std::string line;
    while (chunk.size() < kCopyChunk) {
      bool more = TRY(out_.NextLine(line, kMaxScriptLine));
      if (!more) return fail(refuse("the backup ends in the middle of a table's rows (a cut or damaged file)"));
      if (line == "\\.") return false;
      chunk.append(line).push_back('\n');
    }
    return true;
  }

 private:
  // "COPY <schema>.<table> (<column>, ...) FROM stdin;"
  static std::optional<Statement> parseCopy(std::string_view line) {
    if (!line.starts_with("COPY ") || !line.ends_with(") FROM stdin;")) return std::nullopt;
    line.remove_prefix(5);
    line.remove_suffix(13);
    std::size_t open = line.find(" (");
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view target = line.substr(0, open), cols = line.substr(open + 2);
    std::size_t dot = target.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    Statement s;
    s.kind = Statement::kCopy;
    s.schema = target.substr(0, dot);
    s.name = target.substr(dot + 1);
    if (!plainName(s.schema) || !plainName(s.name)) return std::nullopt;
    for (;;) {
      std::size_t comma = cols.find(", ");
      std::string_view col = cols.substr(0, comma);
      if (!plainName(col)) return std::nullopt;
      s.columns.emplace_back(col);
      if (comma == std::string_view::npos) break;
      cols.remove_prefix(comma + 2);
    }
    return s;
  }

  ToolOutput& out_;
};

// The restore's work folder, its files and the room they hold of the temporary folder.
struct WorkFolder {
  std::string path;
  std::shared_ptr<RoomShare> room;
};

// Takes the lock on a work folder just made, held through the descriptor returned (-1 with errno
// set when it cannot be had) for as long as the restore runs. A start, of this instance or of
// another one sharing the folder, in whatever PID namespace, takes a folder back only once it holds
// that lock itself, which the kernel lets go of only when every holder is gone. A start may take
// the folder between its making and this lock: then the lock is refused, or the folder locked is
// no longer the one by that name, and the restore fails before it writes anything there.
int lockWorkFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat held {}, named {};
  int err = 0;
  // Held by a start, which is removing it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) err = errno == EWOULDBLOCK ? ENOENT : errno;
  else if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) err = errno;
  else if (held.st_ino != named.st_ino || held.st_dev != named.st_dev) err = ENOENT;
  if (err == 0) return fd;
  ::close(fd);
  errno = err;
  return -1;
}

// A list of the backup's entries for pg_restore, written within room granted for it.
Result<void> writeList(const WorkFolder& work, const std::string& name, const std::string& text) {
  const std::string path = work.path + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(FolderFailure(kTempFolder, errno, "write the list of the backup's entries in " + work.path));
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  TRY(waitForRoom(*work.room, text.size()));
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t w = ::write(fd, rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      return fail(FolderFailure(kTempFolder, w < 0 ? errno : EIO,
                                "write the list of the backup's entries in " + work.path + ", within the room granted for it"));
    rest.remove_prefix(static_cast<std::size_t>(w));
    work.room->wrote(static_cast<std::uint64_t>(w));
  }
  return {};
}

// Runs pg_restore on the chosen entries of the dump (a descriptor: an upload has no name), writing
// a script to its standard output.
Result<std::unique_ptr<ToolOutput>> scriptOf(int dump, const std::vector<const Entry*>& entries, const WorkFolder& work,
                                             const std::string& list_name) {
  std::string list;
  for (const Entry* e : entries) list += e->id + "; \n";
  TRY(writeList(work, list_name, list));
  auto out = ToolOutput::Start({PostgresTool("pg_restore"), "--data-only", "--use-list=" + work.path + "/" + list_name,
                                "--file=-", std::string(kToolInputPath)},
                               "", dump);
  if (!out) return fail(wrap("read the dump", out.error()));
  return out;
}

// Whether pg_restore read everything it was asked for.
Result<void> finishScript(ToolOutput& out) {
  ToolRun run = out.Finish();
  if (run.exit_code != 0)
    return fail(refuse("the backup could not be read to its end (a cut or damaged file?): " + firstLine(run.err)));
  return {};
}

// The migration versions the dump was made at, from its schema_migrations rows.
Result<int> dumpLevel(int dump, const Contents& c, const WorkFolder& work) {
  const Entry* rows = nullptr;
  for (const auto& e : c.entries)
    if (e.desc == "TABLE DATA" && e.schema == c.schema && e.tag == "schema_migrations") rows = &e;
  if (rows == nullptr) return fail(refuse("the backup does not say which schema version it holds"));
  auto out = TRY(scriptOf(dump, {rows}, work, "level.list"));
  ScriptReader reader(*out);
  std::vector<int> versions;
  for (;;) {
    Statement s = TRY(reader.next());
    if (s.kind == Statement::kEnd) break;
    if (s.kind != Statement::kCopy || s.name != "schema_migrations" || s.columns.empty() || s.columns[0] != "version")
      return fail(refuse("the backup's schema versions are unreadable"));
    std::string chunk;
    for (bool more = true; more;) {
      chunk.clear();
      more = TRY(reader.rows(chunk));
      std::istringstream lines(chunk);
      for (std::string line; std::getline(lines, line);) {
        std::string v = line.substr(0, line.find('\t'));
        if (v.empty() || v.size() > 9 || !std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
          return fail(refuse("the backup's schema versions are unreadable"));
        versions.push_back(std::stoi(v));
      }
    }
  }
  TRY(finishScript(*out));
  std::sort(versions.begin(), versions.end());
  if (versions.empty()) return fail(refuse("the backup does not say which schema version it holds"));
  const int level = versions.back();
  const int newest = TRY(store::NewestMigration());
  if (level > newest)
    return fail(refuse("the backup comes from a newer version of the service (schema version " + std::to_string(level) +
                       "; this one knows up to " + std::to_string(newest) + ")"));
  if (versions != TRY(store::MigrationVersions(level)))
    return fail(refuse("the backup's schema versions do not match this service's migrations"));
  return level;
}

// --- the state folder ---

// Removes the snapshots of restores that never ran: still under their pending name, and their lock
// free (held by no restore, of this instance or of another sharing the folder). The lock is held
// while the name goes, so no restore takes the file meanwhile. How many went.
std::size_t removeUnusedSnapshots(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = f.path().filename().string();
    if (name.starts_with("kivo-safety-") && name.ends_with(kPendingSnapshot)) names.push_back(name);
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  std::size_t removed = 0;
  for (const std::string& name : names) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {}, named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      removed += ::unlinkat(dir, name.c_str(), 0) == 0;
    ::close(fd);
  }
  ::close(dir);
  return removed;
}

// Keeps the newest few snapshots of restores that ran, and none of those that never did.
void pruneSnapshots(const std::filesystem::path& folder) {
  removeUnusedSnapshots(folder);
  std::error_code ec;
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
  for (const auto& f : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = f.path().filename().string();
    if (name.starts_with("kivo-safety-") && name.ends_with(".dump")) found.emplace_back(f.last_write_time(ec), f.path());
  }
  if (found.size() <= kSnapshotsKept) return;
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = kSnapshotsKept; i < found.size(); ++i) std::filesystem::remove(found[i].second, ec);
}

// --- the signature check: the one place a restored revision meets the trusted keys ---

// Every signed revision of the restored schema must check under a key this installation trusts
// (its key files, never the backup's own signing_keys rows).
Result<void> checkSignatures(store::Tx& tx, const std::string& schema, const App& app) {
  const TrustedKeys trusted(app.config.signing_key_file);
  const std::vector<std::string> signed_ids = TRY(store::SignedRevisions(tx, schema));
  for (const auto& id : signed_ids) {
    store::RevisionEvidence evidence = TRY(store::EvidenceOn(tx, store::QuoteIdentifier(schema), id));
    auto key = trusted.Find(evidence.SigKeyID, evidence.CreatedAt);
    if (!key || !EvidenceChecks(evidence, *key))
      return fail(refuse("the backup's revision " + id + " does not check against this service's signing keys"));
  }
  return {};
}

Result<RestoreOutcome> restoreIn(const App& app, int dump, const WorkFolder& work, const std::filesystem::path& folder) {
  const store::Store& st = app.store;
  const std::string live = st.config().Schema;
  Contents contents = TRY(readContents(dump));
  const int level = TRY(dumpLevel(dump, contents, work));

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec && DiskFull(ec.value()))
    return fail(disk_full(kStateFolder, "create the safety snapshot folder " + folder.string() + ": " + ec.message()));
  if (::chmod(folder.c_str(), 0700) != 0)
    return fail(server_fault("create the safety snapshot folder " + folder.string()));

  store::Tx tx = TRY(store::BeginRestore(st));
  // What our migrations make at the dump's version, read from a schema built and thrown away.
  {
    TRY_WRAP("probe", tx.query("SAVEPOINT probe"));
    const std::string probe = live.substr(0, 30) + "__probe_" + randomHex(6);
    TRY(store::MigrateInTx(tx, probe, level));
    store::SchemaObjects ours = TRY(store::ReadSchemaObjects(tx, probe));
    TRY_WRAP("probe", tx.query("ROLLBACK TO SAVEPOINT probe"));
    TRY(checkContents(contents, ours));
  }

  TRY(store::MarkRestoring(st, true));
  // On a failure the transaction goes first: its locks would hold up the mark's update.
  struct Unmark {
    const store::Store& st;
    store::Tx& tx;
    bool armed = true;
    ~Unmark() {
      if (!armed) return;
      tx.rollback();
      (void)store::MarkRestoring(st, false);
    }
  } unmark{st, tx};
  testPause("marked");
  TRY(store::HoldWrites(tx, st));

  // The new schema is built and checked under the live name while the old one waits aside, in this
  // transaction only: everyone else, pg_dump included, still sees the old one until the commit.
  const std::string aside = store::AsideSchemaPrefix(live) + randomHex(8);
  TRY(store::MoveSchemaAside(tx, live, aside));
  TRY(store::MigrateInTx(tx, live, level));
  std::vector<std::string> put_back = TRY(store::PrepareForRows(tx, live));

  // Only rows are read; the sequences are set from the rows once they are in. The archive's state
  // is this installation's, as its keys are: it goes on from the replaced schema's.
  std::vector<const Entry*> wanted;
  for (const auto& e : contents.entries)
    if (e.desc == "TABLE DATA" && e.tag != "schema_migrations" && e.tag != "signing_keys" && e.tag != "archive_state")
      wanted.push_back(&e);
  std::map<std::string, std::int64_t> copied;
  {
    auto out = TRY(scriptOf(dump, wanted, work, "rows.list"));
    ScriptReader reader(*out);
    std::set<std::string> seen;
    for (;;) {
      Statement s = TRY(reader.next());
      if (s.kind == Statement::kEnd) break;
      if (s.schema != contents.schema) return fail(refuse("the backup writes into schema " + s.schema));
      const bool allowed = s.kind == Statement::kCopy && std::any_of(wanted.begin(), wanted.end(), [&](const Entry* e) {
                             return e->tag == s.name;
                           });
      if (!allowed || !seen.insert(s.name).second)
        return fail(refuse("the backup writes " + s.name + " where its table of contents does not say so"));
      auto n = store::CopyRows(tx, live, s.name, s.columns, [&](std::string& chunk) { return reader.rows(chunk); });
      if (!n) {
        if (is(n.error(), ErrBadRequest)) return fail(n.error());
        return fail(refuse("the rows of " + s.name + " do not fit this service's tables: " + n.error().text()));
      }
      copied[s.name] = *n;
    }
    TRY(finishScript(*out));
  }
  // Every check below reads the new tables row by row or by index: they are planned from statistics.
  TRY(store::AnalyzeTables(tx, live));
  for (const auto& stmt : put_back)
    if (auto r = tx.query(stmt); !r) return fail(refuse("the backup's rows do not hold together: " + r.error().text()));
  testPause("loaded");

  TRY(store::MigrateInTx(tx, live, TRY(store::NewestMigration())));
  TRY(store::SetSequencesFromRows(tx, live));
  TRY(store::ListNewestRevisions(tx, live));
  TRY(store::MoveArchiveStatePast(tx, aside, live));
  TRY(store::KeepSigningKeys(tx, aside, live));
  TRY(store::SettleRestoredSchema(tx, live));

  const std::int64_t orgs = TRY(store::CountOrganizations(tx, live));
  if (orgs != 1)
    return fail(refuse("the backup holds " + std::to_string(orgs) + " organizations; this service keeps exactly one"));
  TRY(checkSignatures(tx, live, app));
  store::RestoreCounts counts = TRY(store::RestoreRowCounts(tx, live));
  if (counts.quotations != copied["quotations"] || counts.revisions != copied["quotation_revisions"])
    return fail(server_fault("the restored schema does not hold the rows the backup gave"));
  // A counter past its numbers would stay there: a restore never lowers one.
  if (auto outside = TRY(store::counterOutOfRange(tx, live)))
    return fail(refuse("the backup's numbering counter " + *outside + " is outside the numbers it can give"));
  // Numbers printed before the restore stay spent: numbering goes on after the highest of either.
  const std::int64_t numbers_kept = TRY(store::KeepNumberingTx(tx, aside, live));
  testPause("checked");

  // The state before the restore, kept in the state folder in case the dump was the wrong one. It
  // is taken only now, once the backup has passed every check, so a refused file leaves no copy of
  // the data behind. Writes have been held since before the load, so nothing is missing from it.
  // It is written under its pending name, locked until this restore is over (kPendingSnapshot).
  const std::string name = "kivo-safety-" + live + "-" + BackupStamp(app.clock()) + "-" + randomHex(8) + ".dump";
  const std::string snapshot = (folder / name).string();
  const std::string pending = snapshot + std::string(kPendingSnapshot);
  struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) ::close(fd);
    }
  } held{::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (held.fd < 0 && DiskFull(errno)) return fail(disk_full(kStateFolder, "create the safety snapshot " + pending));
  if (held.fd < 0) return fail(server_fault("create the safety snapshot " + pending));
  // A start may take the file between its making and the lock: then the lock is refused, or the
  // file locked is no longer the one by that name.
  {
    struct stat locked {}, named {};
    if (::flock(held.fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(held.fd, &locked) != 0 ||
        ::stat(pending.c_str(), &named) != 0 || locked.st_ino != named.st_ino || locked.st_dev != named.st_dev)
      return fail(server_fault("lock the safety snapshot " + pending));
  }
  if (auto r = DumpSchema(app, pending, kStateFolder); !r) {
    std::filesystem::remove(pending, ec);
    return fail(r.error());
  }
  testPause("snapshot");
  // Named before the commit: a restore that ran never leaves its snapshot under the pending name,
  // which the next start would remove. A kill between the two leaves a snapshot kept for a restore
  // that did not run, which loses nothing.
  if (::rename(pending.c_str(), snapshot.c_str()) != 0) {
    const int err = errno;
    std::filesystem::remove(pending, ec);
    return fail(server_fault("name the safety snapshot " + snapshot + ": " + std::strerror(err)));
  }

  TRY_WRAP("commit the restore", tx.commit());
  unmark.armed = false;  // the new schema arrived without the mark; the old one is gone
  st.ForgetStatements();
  testPause("committed");
  if (auto r = store::DropSchema(st, aside); !r)
    std::cerr << "kivo-server: drop the replaced schema " << aside << ": " << r.error().text()
              << " (dropped at the next start)" << std::endl;
  return RestoreOutcome{name, counts.quotations, counts.revisions, numbers_kept};
}

}  // namespace

Result<void> ReadRestoreScript(ToolOutput& script) {
  ScriptReader reader(script);
  for (;;) {
    Statement s = TRY(reader.next());
    if (s.kind == Statement::kEnd) return {};
    if (s.kind != Statement::kCopy) continue;
    std::string chunk;
    while (TRY(reader.rows(chunk))) chunk.clear();
  }
}

std::string BackupStamp(Time t) {
  const std::time_t secs = static_cast<std::time_t>(t.unix_micros() / 1000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

namespace {

// pg_dump's arguments for the live schema, its output aside; password is set to the one it needs.
Result<std::vector<std::string>> dumpArgs(const App& app, std::optional<std::chrono::milliseconds> lock_wait,
                                          std::string& password) {
  auto conn = app.store.config().ToolConnectionInfo();
  if (!conn) return fail(server_fault("back up the database: " + conn.error().text()));
  std::vector<std::string> argv = {PostgresTool("pg_dump"), "--format=custom", "--no-owner", "--no-privileges",
                                   "--schema=" + app.store.config().Schema, "--dbname=" + conn->conninfo};
  if (lock_wait) {
    if (lock_wait->count() <= 0) return fail(wrap_detail(ErrBusy, "back up the database: no time left to wait for its tables"));
    argv.push_back("--lock-wait-timeout=" + std::to_string(lock_wait->count()));
  }
  password = conn->password;
  return argv;
}

// What pg_dump's failure (run) means; where names its output in messages, folder the folder a full
// disk names.
Error dumpFailure(const ToolRun& run, const std::string& where, std::string_view folder) {
  const std::string detail = "back up the database to " + where + ": pg_dump: " + firstLine(run.err);
  if (ToolSaysDiskFull(run.err)) return disk_full(folder, detail);
  // A table stayed locked past the wait it was given (pg_dump bounds its LOCK TABLEs by a
  // statement time-out), or past the database's own lock time-out.
  if (run.err.find("canceling statement due to statement timeout") != std::string::npos ||
      run.err.find("canceling statement due to lock timeout") != std::string::npos)
    return wrap_detail(ErrBusy, detail);
  return server_fault(detail);
}

// The room a dump asks for before pg_dump is started: less than even a schema without rows dumps
// to (some 200 KiB), so a folder without it could hold no dump, and is refused before pg_dump takes
// a connection and its locks.
constexpr std::uint64_t kDumpProbe = 64 * 1024;
// pg_dump's output is read and written in pieces of up to this.
constexpr std::size_t kDumpPiece = std::size_t{256} << 10;
// Room is held a step ahead of the pieces, so that most pieces need no ask: four pieces, whatever
// the dump has written so far. Room held ahead is room no other writer may use meanwhile, and a
// dump does not know where it ends, so the step is what pg_dump writes in moments, never a share of
// what it wrote (an eighth of 800 MB is room for the next minutes, or for nothing at the end).
constexpr std::uint64_t kDumpStep = 4 * kDumpPiece;

// The room of a dump being made: what the owner granted it, asked for before each piece is written.
class DumpRoom {
 public:
  explicit DumpRoom(RoomShare& room) : room_(room) {}
  // The room the dump asks for before pg_dump is started, and no more.
  Result<void> probe() { return ask(kDumpProbe); }
  // Room for `bytes` more past the `written` bytes of the file. The step ahead is taken only where
  // the disk has it free now: only the piece about to be written may make a file that may go go, or
  // wait for one, so nobody's reader is cut for room the dump may never write. What the piece needs
  // is asked for as any writer asks; its refusal (503 while the room is held, 507 when the folder
  // could not hold the piece even with every file that may go gone) is the dump's.
  Result<void> room_for(std::uint64_t written, std::uint64_t bytes) {
    if (written + bytes <= granted_) return {};
    const std::uint64_t need = written + bytes - granted_;
    const std::uint64_t step = std::max(need, kDumpStep);
    if (room_.take_free(step)) {
      granted_ += step;
      return {};
    }
    return ask(need);
  }
  std::uint64_t granted() const { return granted_; }

 private:
  Result<void> ask(std::uint64_t bytes) {
    TRY(waitForRoom(room_, bytes));
    granted_ += bytes;
    return {};
  }
  RoomShare& room_;
  std::uint64_t granted_ = 0;
};

// Fills piece from the tool's output as far as it goes; fewer bytes only at its end.
Result<std::size_t> readPiece(ToolOutput& tool, std::vector<char>& piece) {
  std::size_t got = 0;
  while (got < piece.size()) {
    const std::size_t n = TRY(tool.Read(piece.data() + got, piece.size() - got));
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace

Result<void> DumpSchema(const App& app, const std::string& path, std::string_view folder,
                        std::optional<std::chrono::milliseconds> lock_wait) {
  std::string password;
  std::vector<std::string> argv = TRY(dumpArgs(app, lock_wait, password));
  argv.push_back("--file=" + WriteTarget(path));
  auto run = RunTool(argv, password);
  if (!run) return fail(wrap("back up the database", run.error()));
  if (run->exit_code != 0) return fail(dumpFailure(*run, path, folder));
  ::chmod(path.c_str(), 0600);
  return {};
}

Result<UnnamedDump> DumpSchemaUnnamed(const App& app, std::optional<std::chrono::milliseconds> lock_wait) {
  // The dump goes into a file with no name, to be found by or left behind under. pg_dump cannot ask
  // for room, so it writes the custom format to a pipe (without the offsets it would seek back to
  // write into a file: pg_restore finds the data by reading on) and the service writes it into the
  // file, asking for room before each piece: while the room is waited for, pg_dump waits on its
  // pipe, and it can never write past what was granted. A refusal ends pg_dump (its connection
  // goes with it) and is answered: the dump is never made twice.
  std::shared_ptr<RoomShare> room = TempRoom::Folder().share();
  const int fd = unnamed_temp_file("kivo-backup");
  if (fd < 0) return fail(FolderFailure(kTempFolder, errno, "make a file in " + TempRoot()));
  auto file = std::make_shared<const Response::OpenFile>(fd, room, "backups");
  const std::string where = "an unnamed file in " + TempRoot();
  DumpRoom grown(*room);
  if (auto probe = grown.probe(); !probe)
    return fail(wrap("back up the database to " + where, probe.error()));

  std::string password;
  const std::vector<std::string> argv = TRY(dumpArgs(app, lock_wait, password));
  // Killed, should it still run, when this goes.
  std::unique_ptr<ToolOutput> pg_dump;
  if (auto started = ToolOutput::Start(argv, password)) pg_dump = std::move(*started);
  else return fail(wrap("back up the database", started.error()));
  std::vector<char> piece(kDumpPiece);
  std::uint64_t written = 0;
  for (;;) {
    auto read = readPiece(*pg_dump, piece);
    if (!read) return fail(server_fault("back up the database: " + read.error().text()));
    if (*read == 0) break;
    if (auto asked = grown.room_for(written, *read); !asked)
      return fail(wrap("back up the database to " + where + " with " + std::to_string(written) + " bytes written",
                       asked.error()));
    for (std::string_view rest(piece.data(), *read); !rest.empty();) {
      const ssize_t w = ::write(fd, rest.data(), rest.size());
      if (w < 0 && errno == EINTR) continue;
      // Within its room: something outside the service took what the disk had.
      if (w <= 0)
        return fail(FolderFailure(kTempFolder, w < 0 ? errno : EIO,
                                  "back up the database to " + where + ", within the " + std::to_string(grown.granted()) +
                                      " bytes granted for it"));
      rest.remove_prefix(static_cast<std::size_t>(w));
      room->wrote(static_cast<std::uint64_t>(w));
      written += static_cast<std::uint64_t>(w);
    }
  }
  const ToolRun run = pg_dump->Finish();
  if (run.exit_code != 0) return fail(dumpFailure(run, where, kTempFolder));
  // The room granted past its end goes back to the folder.
  room->give_back(grown.granted() - written);
  return UnnamedDump{std::move(file), written};
}

Result<std::string> SnapshotFolder(const Config& config) {
  std::filesystem::path base = config.state_dir;
  if (base.empty() && !config.signing_key_file.empty())
    base = std::filesystem::absolute(config.signing_key_file).parent_path();
  if (base.empty()) return fail(server_fault("no state folder for the safety snapshot: set --state-dir"));
  return (base / "safety-snapshots").string();
}

std::string RestoreKeptText(const RestoreOutcome& outcome) {
  std::string numbers = outcome.numbers_kept == 1 ? "1 number" : std::to_string(outcome.numbers_kept) + " numbers";
  return "Kept from before the restore: this service's signing keys, and its numbering: quotation numbers, "
         "each quotation's revision numbers (and so the verification codes printed with them) and confirmation "
         "numbers go on after the highest one issued before the restore (" +
         numbers + " issued since the backup will not be issued again). Rolled back to the backup: everything "
         "else, and every sign-in has ended; the state before the restore is in the safety snapshot " +
         outcome.safety_snapshot + ".";
}

Result<RestoreOutcome> RestoreBackup(const App& app, int dump) {
  const std::filesystem::path folder = TRY(SnapshotFolder(app.config));
  const WorkFolder work{TRY(PrivateTempDir(std::string(kWorkFolderStem) + std::to_string(::getpid()))),
                        TempRoom::Folder().share()};
  const int lock = lockWorkFolder(work.path);
  if (lock < 0) {
    const int err = errno;
    RemovePrivateDir(work.path, {});
    return fail(FolderFailure(kTempFolder, err, "lock the restore's work folder " + work.path));
  }
  auto outcome = restoreIn(app, dump, work, folder);
  // Removed before its lock goes, so that no start takes it meanwhile.
  RemovePrivateDir(work.path, {"level.list", "rows.list"});
  ::close(lock);
  // Refused or not, the folder never holds more than the newest few.
  pruneSnapshots(folder);
  if (!outcome && is(outcome.error(), store::ErrRestoreRunning)) return fail(ErrRestoring);
  return outcome;
}

Result<RestoreOutcome> RestoreBackup(const App& app, const std::string& dump_path) {
  const int fd = ::open(dump_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(server_fault("open the dump " + dump_path + ": " + std::strerror(errno)));
  auto outcome = RestoreBackup(app, fd);
  ::close(fd);
  return outcome;
}

Result<void> AdmitRequest(RequestContext& ctx, std::string_view method) {
  return AdmitRequest(ctx, method, store::ReadInstallationState(ctx.store()));
}

Result<void> AdmitRequest(RequestContext& ctx, std::string_view method, Result<store::InstallationState> state) {
  const bool writes = method != "GET" && method != "HEAD";
  // A read goes on without the organization when the store cannot be read: its handler meets the
  // same failure and answers as it does for any store failure (the verification page has its own).
  if (!state) return writes ? fail(state.error()) : Result<void>{};
  if (state->restoring && writes) return fail(ErrRestoring);
  ctx.set_org_id(std::move(state->org_id));
  return {};
}

Error RestoreConflict(RequestContext& ctx, std::string_view method, Error err) {
  if (method == "GET" || method == "HEAD") return err;
  if (!database_conflict(err) && !store::is_pg_error(err, "55P03")) return err;
  // The same read every request starts with: a restore holding its lock shows as restoring.
  auto state = store::ReadInstallationState(ctx.store());
  if (state && state->restoring) return ErrRestoring;
  return err;
}

Result<std::vector<std::string>> RecoverRestore(const App& app) {
  std::vector<std::string> lines = TRY(store::RecoverInterruptedRestore(app.store));
  if (auto folder = SnapshotFolder(app.config))
    if (const std::size_t n = removeUnusedSnapshots(*folder); n > 0)
      lines.push_back("removed " + std::to_string(n) + " safety snapshot(s) of restores that never ran from " + *folder);
  return lines;
}

namespace {

// What a folder's name says it is: this version's work folder, which holds its lock while its
// restore runs; one of a version before, named for its process (kivo-restore-<pid>-XXXXXX), whose
// restore may have held no lock; or neither (another program's, or the oldest versions'
// kivo-restore-XXXXXX, which nothing took back: they stay).
enum class WorkFolderKind { kNone, kLocked, kMaybeUnlocked };
WorkFolderKind workFolderKind(std::string_view name) {
  const bool locked = name.starts_with(kWorkFolderStem);
  if (!locked && !name.starts_with(kOldWorkFolderStem)) return WorkFolderKind::kNone;
  name.remove_prefix(locked ? kWorkFolderStem.size() : kOldWorkFolderStem.size());
  const std::size_t dash = name.find('-');
  // mkdtemp's suffix is six letters and digits.
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() - dash - 1 != 6) return WorkFolderKind::kNone;
  if (!std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dash),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return WorkFolderKind::kNone;
  return locked ? WorkFolderKind::kLocked : WorkFolderKind::kMaybeUnlocked;
}

// Whether nothing in the folder open at work (nor the folder itself) changed for kUnlockedFolderAge.
bool untouchedLong(int work, const struct stat& folder) {
  const auto now = std::chrono::system_clock::now();
  auto old = [&](const struct stat& st) {
    const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    return now - changed > kUnlockedFolderAge;
  };
  if (!old(folder)) return false;
  DIR* d = ::fdopendir(::dup(work));
  if (d == nullptr) return false;
  bool all_old = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(work, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !old(st)) {
      all_old = false;
      break;
    }
  }
  ::closedir(d);
  return all_old;
}

// Removes a file of the folder that no process has open: a write lease is granted only on a file
// nobody else holds, and is held while its name goes, so nobody opens it meanwhile either.
bool removeIfNobodyHolds(int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool removed = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    removed = ::unlinkat(folder, name.c_str(), 0) == 0;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  }
  ::close(fd);
  return removed;
}

}  // namespace

std::vector<std::string> TakeBackTempFolder() {
  const std::string root = TempRoot();
  const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return {};
  std::vector<std::string> names;
  if (DIR* d = ::fdopendir(::dup(folder))) {
    while (const dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name.starts_with(kOldWorkFolderStem) || name.starts_with(kOldUploadStem)) names.emplace_back(name);
    }
    ::closedir(d);
  }
  std::size_t folders = 0, uploads = 0;
  for (const std::string& name : names) {
    if (name.starts_with(kOldUploadStem)) {
      uploads += removeIfNobodyHolds(folder, name);
      continue;
    }
    const WorkFolderKind kind = workFolderKind(name);
    if (kind == WorkFolderKind::kNone) continue;
    const int work = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (work < 0) continue;
    struct stat st {};
    // This version's folder with its lock free: no process runs its restore. A version before's
    // with its lock free may still be running a restore that never took the lock (an instance not
    // yet upgraded, sharing the folder): only its age tells it was left. The lock is held while the
    // folder goes, so that no restore begins in it meanwhile.
    if (::fstat(work, &st) == 0 && st.st_uid == ::geteuid() &&
        (kind == WorkFolderKind::kLocked || untouchedLong(work, st)) && ::flock(work, LOCK_EX | LOCK_NB) == 0) {
      const std::string path = root + "/" + name;
      RemovePrivateDir(path, {"level.list", "rows.list"});
      folders += !std::filesystem::exists(path);
    }
    ::close(work);
  }
  ::close(folder);
  std::vector<std::string> lines;
  if (folders > 0)
    lines.push_back("removed " + std::to_string(folders) + " work folder(s) of restores whose process ended from " + root);
  if (uploads > 0)
    lines.push_back("removed " + std::to_string(uploads) + " upload(s) an older version left in " + root);
  return lines;
}

}  // namespace kivo::server
