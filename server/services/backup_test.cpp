// A restore killed (SIGKILL) at each of its steps, in a kivo-server child process over the same
// schema as an in-process instance: afterwards the old data or the new, never neither; sessions
// end only with the new; while the restore runs, the other instance refuses writes with 503. And
// nothing a killed restore wrote in the temporary folder outlives the next start.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "backend/store/company/clients.h"
#include "server/config.h"
#include "server/services/backup.h"
#include "server/testing/broken_resources.h"
#include "server/testing/server_fixture.h"
#include "testing/pg_schema.h"

extern char** environ;

namespace kivo::server {
namespace {

namespace fs = std::filesystem;
using testing::ServerFixture;

// kivo-server as a child whose standard error is read for its progress lines.
class Child {
 public:
  // env: NAME=value settings over the test's own.
  Child(const std::vector<std::string>& args, const std::string& pause, const std::vector<std::string>& settings = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry = *e;
      const auto named = [&](const std::string& s) { return entry.starts_with(s.substr(0, s.find('=') + 1)); };
      if (std::none_of(settings.begin(), settings.end(), named)) env.emplace_back(entry);
    }
    env.insert(env.end(), settings.begin(), settings.end());
    env.push_back("KIVO_TEST_RESTORE_PAUSE=" + pause);
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {KIVO_SERVER_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    err_ = fds[0];
  }
  ~Child() {
    kill();
    if (err_ >= 0) ::close(err_);
  }

  // Waits (bounded) until the child wrote a line holding text.
  bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The whole line: a port cut short by a read would name another port.
    auto complete = [&] {
      const auto at = seen_.find(text);
      return at != std::string::npos && seen_.find('\n', at) != std::string::npos;
    };
    while (!complete()) {
      if (std::chrono::steady_clock::now() > until) return false;
      pollfd p{err_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(err_, buf, sizeof buf);
      if (n <= 0) return false;
      seen_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& seen() const { return seen_; }
  pid_t pid() const { return pid_; }
  int port() const {
    const auto at = seen_.find("listening on 127.0.0.1:");
    return at == std::string::npos ? -1 : std::stoi(seen_.substr(at + 23));
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::string seen_;
};

struct Reply {
  int status = -1;
  std::string body, retry_after;
};

Reply call(const std::string& url, const std::string& method, const std::string& path, const std::string& token,
           const std::string& body = "") {
  httplib::Client http = testing::TestClient(url);
  httplib::Headers h = {{"Authorization", "Bearer " + token}};
  auto res = method == "GET" ? http.Get(path, h) : http.Post(path, h, body, "application/json");
  if (!res) return {};
  return {res->status, res->body, res->get_header_value("Retry-After")};
}

TEST(RestoreKilled, AtEveryStepLeavesOldOrNewData) {
  const fs::path dir = fs::temp_directory_path() / ("kivo-restore-kill-" + std::to_string(::getpid()));
  fs::create_directories(dir / "state");
  Config config;
  config.signing_key_file = (dir / "signing.pem").string();
  config.state_dir = (dir / "state").string();
  ServerFixture f("backup_kill", config);
  auto has_client = [&](const std::string& name) {
    auto clients = store::ListClients(f.store(), f.ctx());
    EXPECT_TRUE(clients);
    for (const auto& c : clients ? *clients : std::vector<store::ManagedClient>{})
      if (c.Name == name) return true;
    return false;
  };
  auto value = [&](const std::string& sql) { return f.schema().query_value(sql).value_or("?"); };
  const fs::path snapshots = dir / "state" / "safety-snapshots";
  auto snapshot_names = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(snapshots, ec)) names.push_back(e.path().filename().string());
    return names;
  };

  ASSERT_TRUE(store::CreateClient(f.store(), f.ctx(), {0, "PT Cadangan", "Jl. Cadangan 1"}));
  const std::string dump_path = (dir / "backup.dump").string();
  ASSERT_TRUE(DumpSchema(f.app(), dump_path));
  std::ifstream in(dump_path, std::ios::binary);
  const std::string dump((std::istreambuf_iterator<char>(in)), {});

  for (const std::string phase : {"marked", "snapshot", "loaded", "checked", "committed"}) {
    SCOPED_TRACE(phase);
    const bool committed = phase == "committed";
    const std::string marker = "PT Sebelum " + phase;
    ASSERT_TRUE(store::CreateClient(f.store(), f.ctx(), {0, marker, "Jl. Penanda"}));
    const std::string token = f.login(testing::kAdminEmail);

    Child child({"--database", kivo::testing::database_url(), "--schema", f.schema().name(), "--listen",
                 "127.0.0.1:0", "--signing-key", config.signing_key_file, "--state-dir", config.state_dir},
                phase);
    ASSERT_TRUE(child.wait_for("listening on")) << child.seen();
    const std::string child_url = "http://127.0.0.1:" + std::to_string(child.port());
    std::string answer;
    std::thread upload([&] {
      httplib::Client http = testing::TestClient(child_url);
      httplib::MultipartFormDataItems items = {{"dump", dump, "kivo.dump", "application/octet-stream"}};
      auto res = http.Post("/v1/admin/backup/restore", {{"Authorization", "Bearer " + token}}, items);
      if (res) answer = std::to_string(res->status) + " " + res->body;
    });
    const bool paused = child.wait_for("restore paused at " + phase);
    if (paused && !committed) {
      // The other instance meanwhile: reads go on, writes and sign-ins wait for the restore.
      Reply write = call(f.base_url(), "POST", "/v1/admin/clients", token,
                         R"({"code": 0, "name": "PT Selama", "address": "Jl. Selama"})");
      EXPECT_EQ(write.status, 503) << write.body;
      EXPECT_NE(write.body.find("\"restoring\""), std::string::npos) << write.body;
      EXPECT_FALSE(write.retry_after.empty());
      Reply signin = call(f.base_url(), "POST", "/v1/auth/login", "",
                          R"({"email": "admin@kivo.test", "password": "x", "remember": false})");
      EXPECT_EQ(signin.status, 503) << signin.body;
      EXPECT_EQ(call(f.base_url(), "GET", "/v1/clients", token).status, 200);
    }
    child.kill();
    upload.join();
    ASSERT_TRUE(paused) << child.seen() << answer;

    EXPECT_EQ(has_client(marker), !committed) << "old data before the commit, new data after it";
    EXPECT_TRUE(has_client("PT Cadangan"));
    EXPECT_FALSE(has_client("PT Selama"));
    EXPECT_EQ(call(f.base_url(), "GET", "/v1/admin/users", token).status, committed ? 401 : 200);
    // A mark whose restore died holds nobody back, even before a start clears it: once the
    // database has noticed the dead connection (and rolled its transaction back), writes go on.
    const std::string fresh = f.login(testing::kAdminEmail);
    Reply write;
    for (int i = 0; i < 300; ++i) {
      write = call(f.base_url(), "POST", "/v1/admin/clients", fresh,
                   R"({"code": 0, "name": "PT Sesudah )" + phase + R"(", "address": "Jl. Sesudah"})");
      if (write.status != 503) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(write.status / 100, 2) << write.body;

    // Killed once its safety snapshot was written (pg_dump finishes one killed while it writes,
    // too), the restore leaves the file whole; it never ran, so the file is not a snapshot kept.
    const bool snapshot_left = phase == "snapshot";
    if (snapshot_left) {
      ASSERT_EQ(snapshot_names().size(), 1u);
      EXPECT_TRUE(snapshot_names()[0].ends_with(".dump.pending")) << snapshot_names()[0];
    }

    // What the next start finds and settles.
    auto recovered = RecoverRestore(f.app());
    ASSERT_TRUE(recovered) << recovered.error().text();
    EXPECT_EQ(value("SELECT COUNT(*) FROM organizations WHERE restoring_since IS NOT NULL"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM pg_namespace WHERE nspname LIKE '" + f.schema().name().substr(0, 30) +
                    "\\_\\_%'"),
              "0");
    // The state folder holds the snapshot of the restore that ran, and only that.
    const auto names = snapshot_names();
    ASSERT_EQ(names.size(), committed ? 1u : 0u) << ::testing::PrintToString(names);
    if (committed) {
      EXPECT_TRUE(names[0].starts_with("kivo-safety-") && names[0].ends_with(".dump")) << names[0];
    }
    EXPECT_EQ(std::count(recovered->begin(), recovered->end(),
                         "removed 1 safety snapshot(s) of restores that never ran from " + snapshots.string()),
              snapshot_left ? 1 : 0)
        << ::testing::PrintToString(*recovered);
  }
  fs::remove_all(dir);
}

// What a restore keeps in the temporary folder while it runs is its work folder alone, named for
// its process (the upload has no name); killed, it leaves that folder, and the next start takes it
// back, though another instance starting meanwhile on the same folder leaves a running restore's
// folder alone. Killed several times over, a restart leaves the folder empty.
TEST(RestoreKilled, NothingOfItOutlivesARestart) {
  const fs::path dir = fs::temp_directory_path() / ("kivo-restore-leftovers-" + std::to_string(::getpid()));
  const fs::path tmp = dir / "tmp";
  fs::create_directories(dir / "state");
  fs::create_directories(tmp);
  struct Remove {
    fs::path dir;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove{dir};
  Config config;
  config.signing_key_file = (dir / "signing.pem").string();
  config.state_dir = (dir / "state").string();
  ServerFixture f("backup_leftovers", config);
  ASSERT_TRUE(store::CreateClient(f.store(), f.ctx(), {0, "PT Sisa", "Jl. Sisa 1"}));
  const std::string dump_path = (dir / "backup.dump").string();
  ASSERT_TRUE(DumpSchema(f.app(), dump_path));
  std::ifstream in(dump_path, std::ios::binary);
  const std::string dump((std::istreambuf_iterator<char>(in)), {});
  auto in_folder = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  auto args = [&](const std::string& schema) {
    return std::vector<std::string>{"--database", kivo::testing::database_url(), "--schema", schema, "--listen",
                                    "127.0.0.1:0", "--signing-key", config.signing_key_file, "--state-dir",
                                    config.state_dir};
  };
  const std::vector<std::string> settings = {"TMPDIR=" + tmp.string()};

  bool first = true;
  for (const std::string phase : {"marked", "loaded", "checked"}) {
    SCOPED_TRACE(phase);
    Child child(args(f.schema().name()), phase, settings);
    ASSERT_TRUE(child.wait_for("listening on")) << child.seen();
    EXPECT_EQ(in_folder(), std::vector<std::string>{}) << "the start took back what the last one killed left";
    const std::string token = f.login(testing::kAdminEmail);
    std::string answer;
    // Read here: the thread must not read what the child's output is appended to meanwhile.
    const int port = child.port();
    std::thread upload([&] {
      httplib::Client http = testing::TestClient("http://127.0.0.1:" + std::to_string(port));
      httplib::MultipartFormDataItems items = {{"dump", dump, "kivo.dump", "application/octet-stream"}};
      // The restore killed before this one holds writes back until the database has noticed its
      // connection is gone.
      for (int i = 0; i < 300; ++i) {
        auto res = http.Post("/v1/admin/backup/restore", {{"Authorization", "Bearer " + token}}, items);
        if (res) answer = std::to_string(res->status) + " " + res->body;
        if (!res || res->status != 503 || res->body.find("\"restoring\"") == std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    const bool paused = child.wait_for("restore paused at " + phase);
    const std::vector<std::string> running = in_folder();
    const pid_t restoring = child.pid();
    if (paused && std::exchange(first, false)) {
      kivo::testing::SuiteSchema other("leftovers_other");
      Child second(args(other.name()), "", settings);
      EXPECT_TRUE(second.wait_for("listening on")) << second.seen();
      EXPECT_EQ(in_folder(), running) << "another instance's start took a running restore's folder";
    }
    child.kill();
    upload.join();
    ASSERT_TRUE(paused) << child.seen() << answer;
    ASSERT_EQ(running.size(), 1u) << ::testing::PrintToString(running);
    EXPECT_TRUE(running[0].starts_with("kivo-restore-locked-" + std::to_string(restoring) + "-")) << running[0];
    EXPECT_EQ(in_folder(), running) << "killed, a restore leaves its work folder to the next start";
  }
  Child restarted(args(f.schema().name()), "", settings);
  ASSERT_TRUE(restarted.wait_for("listening on")) << restarted.seen();
  EXPECT_EQ(in_folder(), std::vector<std::string>{});
}

// At start, of what its names say the service left in the temporary folder, only what no running
// process holds goes: a restore's work folder whose lock nobody holds, whatever process its name
// names (a process of another PID namespace may have the same id as one here, or none), and an
// older version's upload that nobody has open. A folder whose lock a process holds stays, whether
// through a descriptor of this process or a child's, until that process ends. A folder of a version
// before, which may have held no lock while its restore ran, goes only once nothing in it changed
// for over a week; the oldest versions' folders, and whatever is only named alike, stay.
TEST(TempFolderAtStart, TakesBackOnlyWhatNoRunningProcessHolds) {
  std::string folder = (fs::temp_directory_path() / "kivo-take-back-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  // A process that has ended: its id names no running one.
  pid_t ended = 0;
  char true_path[] = "/bin/true";
  char* no_args[] = {true_path, nullptr};
  ASSERT_EQ(::posix_spawn(&ended, true_path, nullptr, nullptr, no_args, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  const std::string self = std::to_string(::getpid()), gone = std::to_string(ended);
  const std::string locked = "kivo-restore-locked-", before = "kivo-restore-";
  enum class Lock { kNone, kHere, kChild };
  // When what it holds last changed: now, over a week ago, or over a week ago but for one file.
  enum class Age { kNew, kOld, kOldButAFile };
  struct Case {
    const char* name;
    std::string entry;
    bool folder;
    bool open;  // a process has it open (an upload)
    Lock lock;  // who holds the folder's lock
    bool kept;
    Age age = Age::kNew;
  };
  const Case cases[] = {
      {"a running restore's work folder", locked + self + "-a1B2c3", true, false, Lock::kHere, true},
      {"a work folder a child process holds", locked + gone + "-j1K2l3", true, false, Lock::kChild, true},
      {"a work folder nobody holds, named for a running process", locked + self + "-m4N5o6", true, false, Lock::kNone,
       false},
      {"the work folder of a restore whose process ended", locked + gone + "-a1B2c3", true, false, Lock::kNone, false},
      {"an older version's upload nobody holds", "kivo-upload-a1B2c3", false, false, Lock::kNone, false},
      {"an older version's upload a process holds", "kivo-upload-d4E5f6", false, true, Lock::kNone, true},
      {"a version before's work folder nobody holds, its restore maybe running", before + self + "-p7Q8r9", true, false,
       Lock::kNone, true},
      {"a version before's work folder nobody holds, untouched for over a week", before + gone + "-s1T2u3", true, false,
       Lock::kNone, false, Age::kOld},
      {"a version before's work folder untouched for over a week but for a file", before + gone + "-v4W5x6", true, false,
       Lock::kNone, true, Age::kOldButAFile},
      {"a version before's work folder whose lock a process holds", before + gone + "-y7Z8a9", true, false, Lock::kHere,
       true, Age::kOld},
      {"an older version's work folder, whose process is unknown", "kivo-restore-g7H8i9", true, false, Lock::kNone, true,
       Age::kOld},
      {"another program's folder named alike", "kivo-restore-kill-" + gone, true, false, Lock::kNone, true, Age::kOld},
  };
  std::vector<int> held;
  pid_t child = -1;
  std::string child_folder;
  for (const Case& c : cases) {
    const std::string path = folder + "/" + c.entry;
    if (c.folder) {
      ASSERT_TRUE(fs::create_directory(path));
      std::ofstream(path + "/level.list") << "1; \n";
      std::ofstream(path + "/rows.list") << "2; \n";
      if (c.age != Age::kNew) {
        const timespec long_ago[2] = {{::time(nullptr) - 8 * 24 * 3600, 0}, {::time(nullptr) - 8 * 24 * 3600, 0}};
        if (c.age == Age::kOld) ASSERT_EQ(::utimensat(AT_FDCWD, (path + "/level.list").c_str(), long_ago, 0), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, (path + "/rows.list").c_str(), long_ago, 0), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
      }
    } else {
      std::ofstream(path) << "PGDMP";
    }
    if (c.open) held.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (c.lock == Lock::kNone) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    if (c.lock == Lock::kHere) {
      held.push_back(fd);
      continue;
    }
    // The child holds the lock alone: its copy of the descriptor shares it, and ours goes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 3);
    char sleep_path[] = "/bin/sleep", long_time[] = "3600";
    char* sleep_args[] = {sleep_path, long_time, nullptr};
    const int spawned = ::posix_spawn(&child, sleep_path, &actions, nullptr, sleep_args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    ASSERT_EQ(spawned, 0);
    child_folder = path;
  }
  struct EndChild {
    pid_t& pid;
    void operator()() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      pid = -1;
    }
    ~EndChild() { (*this)(); }
  } end_child{child};
  std::vector<std::string> lines;
  {
    testing::TempFolderAs tmpdir(folder);
    lines = TakeBackTempFolder();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(folder + "/" + c.entry), c.kept);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"removed 3 work folder(s) of restores whose process ended from " + folder,
                                             "removed 1 upload(s) an older version left in " + folder}));
  // Once the child has ended, its folder goes at the next start.
  end_child();
  {
    testing::TempFolderAs tmpdir(folder);
    lines = TakeBackTempFolder();
  }
  EXPECT_FALSE(fs::exists(child_folder));
  EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  for (int fd : held) ::close(fd);
  fs::remove_all(folder);
}

// The safety snapshot of a restore that never ran (killed once pg_dump had begun it) goes at the next
// start, unless a restore still running holds it (another instance's, sharing the state folder);
// the snapshots of restores that ran stay, and the five kept after the next restore are the newest
// of those.
TEST(SafetySnapshots, AStartRemovesThoseOfRestoresThatNeverRan) {
  const fs::path dir = fs::temp_directory_path() / ("kivo-snapshots-" + std::to_string(::getpid()));
  const fs::path snapshots = dir / "state" / "safety-snapshots";
  fs::create_directories(snapshots);
  struct Remove {
    fs::path dir;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove{dir};
  Config config;
  config.signing_key_file = (dir / "signing.pem").string();
  config.state_dir = (dir / "state").string();
  ServerFixture f("backup_snapshots", config);
  const std::string dump_path = (dir / "backup.dump").string();
  ASSERT_TRUE(DumpSchema(f.app(), dump_path));

  const std::string stem = "kivo-safety-" + f.schema().name() + "-20260101-0000";
  struct Entry {
    std::string name;
    int hours_ago;
    bool locked;  // a restore running elsewhere holds it
    bool kept_at_start;
  };
  const std::vector<Entry> entries = {
      {stem + "01-00000000000000a1.dump", 50, false, true},
      {stem + "02-00000000000000a2.dump", 40, false, true},
      {stem + "03-00000000000000a3.dump", 30, false, true},
      {stem + "04-00000000000000a4.dump", 20, false, true},
      {stem + "05-00000000000000a5.dump", 10, false, true},
      {stem + "06-00000000000000b1.dump.pending", 5, false, false},
      {stem + "07-00000000000000b2.dump.pending", 4, false, false},
      {stem + "08-00000000000000c1.dump.pending", 3, true, true},
  };
  int held = -1;
  for (const Entry& e : entries) {
    const fs::path path = snapshots / e.name;
    std::ofstream(path) << "PGDMP";
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(e.hours_ago));
    if (!e.locked) continue;
    held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  }
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(snapshots)) out.insert(e.path().filename().string());
    return out;
  };

  auto recovered = RecoverRestore(f.app());
  ASSERT_TRUE(recovered) << recovered.error().text();
  EXPECT_EQ(*recovered,
            std::vector<std::string>{"removed 2 safety snapshot(s) of restores that never ran from " + snapshots.string()});
  std::set<std::string> expected;
  for (const Entry& e : entries)
    if (e.kept_at_start) expected.insert(e.name);
  EXPECT_EQ(names(), expected);

  // The running restore ends without its snapshot's name (refused, say); the next restore that runs
  // keeps the newest five of those that ran, its own the newest.
  ::close(held);
  auto restored = RestoreBackup(f.app(), dump_path);
  ASSERT_TRUE(restored) << restored.error().text();
  expected = {entries[1].name, entries[2].name, entries[3].name, entries[4].name, restored->safety_snapshot};
  EXPECT_EQ(names(), expected);
  EXPECT_TRUE(restored->safety_snapshot.ends_with(".dump")) << restored->safety_snapshot;
}

// A service that could take no safety snapshot is refused at start, with a line naming the setting,
// instead of serving and failing every restore later.
TEST(ServeSettings, WithoutAStateFolderTheServiceDoesNotStart) {
  kivo::testing::SuiteSchema schema("no_state");
  Child child({"--database", kivo::testing::database_url(), "--schema", schema.name(), "--listen", "127.0.0.1:0"}, "");
  ASSERT_TRUE(child.wait_for("kivo-server: no state folder: give --state-dir (KIVO_STATE_DIR) or --signing-key"))
      << child.seen();
  EXPECT_EQ(child.seen().find("listening on"), std::string::npos) << child.seen();
  EXPECT_NE(Usage().find("serving needs this or --signing-key"), std::string::npos);
}

}  // namespace
}  // namespace kivo::server
