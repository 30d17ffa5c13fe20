// Backup download and restore against the real service and pg_dump/pg_restore: what is refused
// changes nothing, an older backup is migrated forward, another instance sees the restored data at
// once, and a restore killed at any step leaves the old data or the new, never neither.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <thread>

#include "backend/admin/admin.h"
#include "backend/archive/archive.h"
#include "backend/apiclient/errors.h"
#include "backend/apicontract/admin.h"
#include "backend/pricing/template.h"
#include "backend/quotation/quotation.h"
#include "backend/rules/limits.h"
#include "backend/session/service_client.h"
#include "backend/store/company/clients.h"
#include "backend/store/db/migrations.h"
#include "backend/store/db/restore.h"
#include "backend/store/organizations/sequences.h"
#include "backend/store/purchase_orders/po_numbers.h"
#include "backend/store/quotations/test_quotations.h"
#include "server/fair_share.h"
#include "server/server.h"
#include "base/temp_file.h"
#include "server/services/backup.h"
#include "server/temp_room.h"
#include "server/tools.h"
#include "server/testing/broken_resources.h"
#include "server/testing/quotation_support.h"
#include "server/testing/server_fixture.h"
#include "testing/held_lock.h"
#include "testing/pg_schema.h"

extern char** environ;

namespace kivo::server {
namespace {

// The archive's rows as the page reads them from the bound method's reply.
Result<std::vector<backend::ArchivedQuotationSummary>> archiveRows(backend::Archive& archive) {
  auto listed = TRY(archive.ListQuotations());
  return from_json<std::vector<backend::ArchivedQuotationSummary>>(listed.json);
}

namespace fs = std::filesystem;
using testing::ServerFixture;

using apicontract::RestoreResult;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether pred comes true before a test's own time runs out, asked every few milliseconds.
bool eventually(const std::function<bool()>& pred) {
  for (const auto until = std::chrono::steady_clock::now() + testing::kSuiteWait;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    if (pred()) return true;
  return pred();
}

// The statement counting the requests (pg_dump's among them) that wait for a table of the schema.
std::string waitingFor(const std::string& schema, const std::string& table) {
  return "SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE NOT l.granted AND c.relname = '" +
         table + "' AND c.relnamespace = '" + store::QuoteIdentifier(schema) + "'::regnamespace";
}

// pg_dump of the named schemas as the service's own backup makes it (extra arguments appended).
std::string dump_of(const std::vector<std::string>& schemas, const fs::path& file, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {PostgresTool("pg_dump"), "--format=custom", "--no-owner", "--file=" + file.string(),
                                   "--dbname=" + kivo::testing::database_url()};
  for (const auto& s : schemas) argv.push_back("--schema=" + s);
  if (std::find(extra.begin(), extra.end(), "--privileges") == extra.end()) argv.push_back("--no-privileges");
  std::erase(extra, "--privileges");
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto run = RunTool(argv, "");
  EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error().text());
  return slurp(file);
}

// Whether the request's error line (its "error METHOD ROUTE rid=ID from=ADDRESS: " prefix) gives err as its
// cause. A full temporary folder is found before anything is written, by the folder's owner, whose
// line says what the disk had free rather than the errno a write would have met.
bool loggedCause(const std::vector<std::string>& lines, const std::string& prefix, int err) {
  if (err != ENOSPC) return testing::LoggedCause(lines, prefix, err);
  return testing::LoggedCause(lines, prefix, err) || std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
           return l.starts_with(prefix) && l.find("temporary folder") != std::string::npos &&
                  l.find("bytes free") != std::string::npos;
         });
}

// How a client sends an upload: waiting for 100 Continue before its body, or writing its whole body
// before it reads (keeping the connection, closing it after, or in chunks without a length).
enum class Sends { kAfterContinue, kWholeBody, kWholeBodyThenCloses, kChunks };

// What a client of its own socket read back: a 100 Continue when one came, then the reply; and
// the error of a write the server refused (a reset, which drops the reply with it).
struct RawReply {
  std::string interim;
  std::string head;
  int status = 0;
  std::string body;
  int send_errno = 0;
};

// A restore upload of the dump, sent as `how` says over a connection of its own. Its waits are
// bounded only against a hang.
RawReply rawUpload(int port, const std::string& token, const std::string& dump, Sends how) {
  const std::string boundary = "kivo-raw-upload";
  const std::string form = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"dump\"; filename=\"kivo.dump\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" +
                           dump + "\r\n--" + boundary + "--\r\n";
  std::string head = "POST /v1/admin/backup/restore HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                     "boundary=" + boundary + "\r\n";
  if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
  std::string body = form;
  if (how == Sends::kChunks) {
    head += "Transfer-Encoding: chunked\r\n";
    body.clear();
    for (std::size_t at = 0; at < form.size(); at += 64 * 1024) {
      const std::string piece = form.substr(at, 64 * 1024);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      body += size + piece + "\r\n";
    }
    body += "0\r\n\r\n";
  } else {
    head += "Content-Length: " + std::to_string(form.size()) + "\r\n";
  }
  if (how == Sends::kAfterContinue) head += "Expect: 100-continue\r\n";
  if (how == Sends::kWholeBodyThenCloses) head += "Connection: close\r\n";
  head += "\r\n";

  RawReply r;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval hang{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &hang, sizeof hang);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &hang, sizeof hang);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return ::close(fd), r;
  auto sendAll = [&](std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  };
  r.send_errno = sendAll(head);
  if (r.send_errno == 0 && how != Sends::kAfterContinue) r.send_errno = sendAll(body);
  std::string in;
  auto more = [&] {
    char buf[64 * 1024];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  for (;;) {
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos)
      if (!more()) return ::close(fd), r;
    const std::string h = in.substr(0, end + 2);
    in.erase(0, end + 4);
    const int status = h.size() > 12 ? std::atoi(h.c_str() + 9) : 0;
    if (status == 100) {
      r.interim = h;
      continue;
    }
    r.head = h;
    r.status = status;
    std::string lower = h;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::size_t at = lower.find("\r\ncontent-length: ");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(h.substr(at + 18));
    while (in.size() < length && more()) {
    }
    r.body = in.substr(0, length);
    ::close(fd);
    return r;
  }
}

class BackupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("kivo-backup-test-" + std::to_string(::getpid()));
    fs::create_directories(dir / "state");
    Config config;
    config.signing_key_file = (dir / "keys" / "signing.pem").string();
    config.state_dir = (dir / "state").string();
    // A backup gives up waiting for a locked table when the request's time for the database is
    // spent; the tests that hold one let it wait as long as they need.
    config.database_wait_ms = 15 * 60 * 1000;
    f = new ServerFixture("backup_routes", config);
  }
  static void TearDownTestSuite() {
    delete f;
    fs::remove_all(dir);
  }
  void SetUp() override { f->use_token(f->admin_token()); }

  static Result<RestoreResult> upload(const std::string& bytes) {
    auto client = TRY(backend::api());
    // Counts the reply leaves out stay negative, so a missing one never passes for zero.
    RestoreResult reply{"", -1, -1};
    TRY(client->Upload("/v1/admin/backup/restore", "dump", "kivo.dump", apiclient::into(reply), bytes));
    return reply;
  }
  static std::vector<std::string> client_names() {
    std::vector<std::string> out;
    auto clients = store::ListClients(f->store(), f->ctx());
    EXPECT_TRUE(clients) << clients.error().text();
    if (clients)
      for (const auto& c : *clients) out.push_back(c.Name);
    return out;
  }
  static bool has_client(const std::string& name) {
    auto names = client_names();
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  static std::string value(const std::string& sql) {
    auto v = f->schema().query_value(sql);
    EXPECT_TRUE(v) << sql << ": " << v.error().text();
    return v ? *v : "";
  }
  // Schemas a restore made besides the live one (replaced or probing schemas left behind).
  static std::string leftovers() {
    return value("SELECT COALESCE(string_agg(nspname, ','), '') FROM pg_namespace WHERE nspname LIKE '" +
                 f->schema().name().substr(0, 30) + "\\_\\_%'");
  }
  static std::string fresh_path(const std::string& stem) { return (dir / (stem + std::to_string(++files))).string(); }

  static ServerFixture* f;
  static fs::path dir;
  // The export workers of a test take names at once.
  static std::atomic<int> files;
};
ServerFixture* BackupTest::f = nullptr;
fs::path BackupTest::dir;
std::atomic<int> BackupTest::files{0};

TEST_F(BackupTest, DownloadThenRestoreBringsTheDataBack) {
  backend::AdminAPI admin;
  ASSERT_TRUE(admin.CreateClient(0, "PT Sebelum", "Jl. Lama 1"));
  const auto backed_up = client_names();
  auto client = backend::api();
  ASSERT_TRUE(client);
  auto dump = (*client)->Download("/v1/admin/backup/latest", "fallback.dump");
  ASSERT_TRUE(dump) << dump.error().text();
  EXPECT_TRUE(dump->bytes.starts_with("PGDMP"));
  EXPECT_TRUE(dump->name.starts_with("kivo-backup-")) << dump->name;

  // Changed after the backup: one client renamed away, one added.
  auto before = store::ListClients(f->store(), f->ctx());
  ASSERT_TRUE(store::UpdateClient(f->store(), f->ctx(), before->front().ID, {"PT Sesudah", "Jl. Baru 2"}));
  ASSERT_TRUE(admin.CreateClient(0, "PT Tambahan", "Jl. Tiga 3"));
  ASSERT_NE(client_names(), backed_up);

  // Snapshots of earlier restores: only the newest few stay.
  const fs::path snapshots = dir / "state" / "safety-snapshots";
  fs::create_directories(snapshots);
  for (int i = 0; i < 7; ++i) {
    const fs::path old = snapshots / ("kivo-safety-old-" + std::to_string(i) + ".dump");
    std::ofstream(old) << "PGDMP";
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * (i + 1)));
  }

  auto restored = upload(dump->bytes);
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(client_names(), backed_up);
  EXPECT_EQ(restored->Quotations, 0);
  EXPECT_EQ(restored->Revisions, 0);
  EXPECT_EQ(leftovers(), "");

  // The snapshot holds the state just before the restore, readable by the service's user alone,
  // under a name nobody can guess.
  const fs::path snapshot = snapshots / restored->SafetySnapshot;
  ASSERT_TRUE(restored->SafetySnapshot.starts_with("kivo-safety-")) << restored->SafetySnapshot;
  ASSERT_TRUE(fs::exists(snapshot));
  EXPECT_EQ(fs::status(snapshot).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(snapshots).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_GE(restored->SafetySnapshot.size(), std::string("kivo-safety--YYYYMMDD-HHMMSS-.dump").size() + 16);
  auto rows = RunTool({PostgresTool("pg_restore"), "--data-only", "--table=customers", "--file=-", snapshot.string()}, "");
  ASSERT_TRUE(rows && rows->exit_code == 0);
  EXPECT_NE(rows->out.find("PT Tambahan"), std::string::npos);
  std::size_t kept = 0;
  for (const auto& e : fs::directory_iterator(snapshots)) kept += e.path().filename().string().starts_with("kivo-safety-");
  EXPECT_EQ(kept, 5u);
  EXPECT_TRUE(fs::exists(snapshot));

  // Every sign-in ended with the restore, this one included.
  auto after = admin.ListUsers();
  ASSERT_FALSE(after);
  EXPECT_EQ(apiclient::StatusOf(after.error()), 401);
  f->use_token(f->login(testing::kAdminEmail));
  EXPECT_TRUE(admin.ListUsers());
}

// Each refused file: 400 with a text naming what is wrong, and the data, the sessions and the
// schema exactly as they were.
// A backup holds a worker until its dump is made: only a few are made at once, and one
// administrator's at most half of them. While dumps wait on a table someone holds, more are refused
// at once as busy, saying when to try again, and the other routes go on answering: one
// administrator asking many times makes one, and a second administrator asking then still makes
// one. The two then arrive whole, and their places are free again.
TEST_F(BackupTest, OnlyAFewBackupsAreMadeAtOnceAndEachAdministratorsPart) {
  const std::string schema = store::QuoteIdentifier(f->schema().name());
  kivo::testing::HeldLock held(kivo::testing::database_url(),
                               "LOCK TABLE " + schema + ".customers IN ACCESS EXCLUSIVE MODE");
  f->create_user("backups-second@kivo.test", "Second Administrator", "admin");
  const httplib::Headers admins[] = {{{"Authorization", "Bearer " + f->login(testing::kAdminEmail)}},
                                     {{"Authorization", "Bearer " + f->login("backups-second@kivo.test")}}};
  struct Reply {
    int status = 0;
    std::string body, retry_after;
  };
  auto get = [&](const std::string& path, const httplib::Headers& who) {
    httplib::Client http = testing::TestClient(f->base_url());
    Reply r;
    if (auto res = http.Get(path, who)) r = {res->status, res->body, res->get_header_value("Retry-After")};
    return r;
  };
  constexpr int kAskedEach = 3;
  constexpr int kMadeAtOnce = 2;
  std::vector<Reply> replies(2 * kAskedEach);
  std::atomic<int> answered{0};
  std::vector<std::thread> asking;
  // Every request is either answered or a pg_dump waiting for the table.
  const std::string waiting = "SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE NOT "
                              "l.granted AND c.relname = 'customers' AND c.relnamespace = '" +
                              schema + "'::regnamespace";
  int dumping = 0;
  // The first administrator's requests are settled before the second's are sent.
  for (int who = 0; who < 2; ++who) {
    for (int i = who * kAskedEach; i < (who + 1) * kAskedEach; ++i)
      asking.emplace_back([&, i, who] {
        replies[i] = get("/v1/admin/backup/latest", admins[who]);
        ++answered;
      });
    const int asked = (who + 1) * kAskedEach;
    for (const auto until = std::chrono::steady_clock::now() + testing::kSuiteWait;
         dumping + answered.load() < asked && std::chrono::steady_clock::now() < until;) {
      dumping = std::stoi(value(waiting));
      if (dumping + answered.load() < asked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_TRUE(held.held());
  EXPECT_EQ(dumping, kMadeAtOnce);
  EXPECT_EQ(answered.load(), 2 * kAskedEach - kMadeAtOnce);
  const Reply other = get("/v1/admin/users", admins[0]);
  EXPECT_EQ(other.status, 200) << other.body;
  held.release();
  for (auto& t : asking) t.join();

  int made[2] = {0, 0};
  for (int i = 0; i < 2 * kAskedEach; ++i) {
    const Reply& r = replies[i];
    if (r.status == 200) {
      ++made[i / kAskedEach];
      EXPECT_TRUE(r.body.starts_with("PGDMP"));
      continue;
    }
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_NE(r.body.find("\"busy\""), std::string::npos) << r.body;
    EXPECT_FALSE(r.retry_after.empty());
  }
  EXPECT_EQ(made[0], 1) << "backups the first administrator made at once";
  EXPECT_EQ(made[1], 1) << "backups the second administrator made at once";
  // A place comes back once its backup is over, which may trail the reply's last byte by a moment.
  Reply after;
  for (const auto until = std::chrono::steady_clock::now() + testing::kSuiteWait;
       (after = get("/v1/admin/backup/latest", admins[0])).status == 503 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(after.status, 200) << after.body;
}

// Two administrators' backups being made take both slots: a third administrator asking meanwhile
// waits for one within its request's budget, and gets its backup once theirs are made.
TEST_F(BackupTest, AnAdministratorWaitsForABackupSlotRatherThanBeingToldBusy) {
  const std::string path = "/v1/admin/backup/latest";
  std::vector<httplib::Headers> admins = {{{"Authorization", "Bearer " + f->login(testing::kAdminEmail)}}};
  for (const char* email : {"backups-wait-b@kivo.test", "backups-wait-c@kivo.test"}) {
    f->create_user(email, "Waiting Administrator", "admin");
    admins.push_back({{"Authorization", "Bearer " + f->login(email)}});
  }
  kivo::testing::HeldLock held(kivo::testing::database_url(), "LOCK TABLE " + store::QuoteIdentifier(f->schema().name()) +
                                                                  ".customers IN ACCESS EXCLUSIVE MODE");
  std::vector<std::pair<int, std::string>> replies(admins.size());
  std::atomic<bool> thirdAnswered{false};
  std::vector<std::thread> asking;
  auto ask = [&](std::size_t who) {
    asking.emplace_back([&, who] {
      httplib::Client http = testing::TestClient(f->base_url());
      if (auto r = http.Get(path, admins[who])) replies[who] = {r->status, r->body};
      if (who == 2) thirdAnswered = true;
    });
  };
  ask(0);
  ask(1);
  EXPECT_TRUE(eventually([&] { return value(waitingFor(f->schema().name(), "customers")) == "2"; }))
      << "the first two backups are not both being made";
  const std::uint64_t waits = FairShare::WaitsBegunForTesting();
  ask(2);
  eventually([&] { return FairShare::WaitsBegunForTesting() > waits || thirdAnswered; });
  EXPECT_GT(FairShare::WaitsBegunForTesting(), waits) << "the third did not wait";
  EXPECT_TRUE(held.held()) << "the lock's end let the first two through before the third asked";
  held.release();
  for (auto& t : asking) t.join();
  for (std::size_t who = 0; who < admins.size(); ++who) {
    SCOPED_TRACE(who);
    EXPECT_EQ(replies[who].first, 200) << replies[who].second.substr(0, 200);
    EXPECT_TRUE(replies[who].second.starts_with("PGDMP"));
  }
}

// HEAD of the download answers the head its GET begins with and makes no backup: however many come
// at once (more than the backups made at once, all from one administrator), none runs a dump (one
// would wait for the table held here) or waits for a slot. Who may ask is checked as for GET.
TEST_F(BackupTest, HeadAnswersTheDownloadsHeadWithoutMakingABackup) {
  const std::string schema = store::QuoteIdentifier(f->schema().name());
  const httplib::Headers admin = {{"Authorization", "Bearer " + f->login(testing::kAdminEmail)}};
  const std::string path = "/v1/admin/backup/latest";
  constexpr int kHeads = 4;
  std::vector<std::optional<httplib::Response>> heads(kHeads);
  {
    kivo::testing::HeldLock held(kivo::testing::database_url(),
                                 "LOCK TABLE " + schema + ".customers IN ACCESS EXCLUSIVE MODE");
    const std::string waiting = "SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE NOT "
                                "l.granted AND c.relname = 'customers' AND c.relnamespace = '" +
                                schema + "'::regnamespace";
    std::atomic<int> answered{0};
    std::vector<std::thread> asking;
    for (int i = 0; i < kHeads; ++i)
      asking.emplace_back([&, i] {
        httplib::Client http = testing::TestClient(f->base_url());
        if (auto r = http.Head(path, admin)) heads[i] = *r;
        ++answered;
      });
    // Until every HEAD is answered, or one of them turns out to be a dump waiting for the table.
    int dumping = 0;
    for (const auto until = std::chrono::steady_clock::now() + testing::kSuiteWait;
         answered.load() < kHeads && dumping == 0 && std::chrono::steady_clock::now() < until;) {
      dumping = std::stoi(value(waiting));
      if (dumping == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(held.held());
    EXPECT_EQ(dumping, 0) << "a HEAD made a backup";
    held.release();
    for (auto& t : asking) t.join();
  }
  httplib::Client http = testing::TestClient(f->base_url());
  auto get = http.Get(path, admin);
  ASSERT_TRUE(get);
  ASSERT_EQ(get->status, 200);
  for (const auto& head : heads) {
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200) << head->body;
    EXPECT_EQ(head->get_header_value("Content-Type"), get->get_header_value("Content-Type"));
    EXPECT_TRUE(head->get_header_value("Content-Disposition").starts_with("attachment; filename=\"kivo-backup-"))
        << head->get_header_value("Content-Disposition");
    // Only a dump would know its length: the head leaves it out rather than say a wrong one.
    EXPECT_FALSE(head->has_header("Content-Length")) << head->get_header_value("Content-Length");
    EXPECT_TRUE(head->body.empty());
  }

  f->create_user("backup-head-staff@kivo.test", "Staff Member");
  struct Case {
    const char* name;
    httplib::Headers who;
    int status;
  };
  for (const Case& c : {Case{"no token", {}, 401},
                        Case{"a member who is no administrator",
                             {{"Authorization", "Bearer " + f->login("backup-head-staff@kivo.test")}}, 403}}) {
    SCOPED_TRACE(c.name);
    auto head = http.Head(path, c.who);
    auto refused = http.Get(path, c.who);
    ASSERT_TRUE(head && refused);
    EXPECT_EQ(head->status, c.status);
    EXPECT_EQ(refused->status, c.status);
  }
}

TEST_F(BackupTest, RefusedDumpsChangeNothing) {
  f->use_token(f->login(testing::kAdminEmail));
  backend::AdminAPI admin;
  ASSERT_TRUE(admin.CreateClient(0, "PT Tetap", "Jl. Tetap 1"));
  const std::string s = f->schema().name();
  const std::string role = "kivo_evil_" + std::to_string(::getpid());
  const std::string own = dump_of({s}, fresh_path("own"));
  struct Case {
    std::string name;
    std::string setup, teardown;  // statements around the dump (none: the bytes below)
    std::vector<std::string> schemas, extra;
    std::string bytes;
    std::string text;  // expected in the refusal
  };
  const std::vector<Case> cases = {
      {"no header", "", "", {}, {}, "just some text", "not a Postgres custom-format dump (missing PGDMP header)"},
      {"header only", "", "", {}, {}, std::string("PGDMP") + std::string(64, '\x01'), "nothing was restored"},
      {"cut at 95 %", "", "", {}, {}, own.substr(0, own.size() * 95 / 100), "nothing was restored"},
      {"cut in its contents", "", "", {}, {}, own.substr(0, 600), "nothing was restored"},
      {"a function", "CREATE FUNCTION evil() RETURNS int LANGUAGE sql AS 'SELECT 1'", "DROP FUNCTION evil()", {s}, {},
       "", "FUNCTION " + s + ".evil()"},
      {"a trigger on one of our functions",
       "CREATE TRIGGER evil_trigger BEFORE INSERT ON customers FOR EACH ROW EXECUTE FUNCTION "
       "purchase_orders_bump_version()",
       "DROP TRIGGER evil_trigger ON customers", {s}, {}, "", "TRIGGER " + s + ".customers evil_trigger"},
      {"a view", "CREATE VIEW evil_view AS SELECT password_hash FROM users", "DROP VIEW evil_view", {s}, {}, "",
       "evil_view"},
      {"a table of its own", "CREATE TABLE loot (a text)", "DROP TABLE loot", {s}, {}, "", "TABLE " + s + ".loot"},
      {"another schema", "CREATE SCHEMA " + s + "_x; CREATE TABLE " + s + "_x.loot (a text)",
       "DROP SCHEMA " + s + "_x CASCADE", {s, s + "_x"}, {}, "", s + "_x"},
      {"a role's grant", "CREATE ROLE " + role + "; GRANT SELECT ON users TO " + role,
       "REVOKE SELECT ON users FROM " + role + "; DROP ROLE " + role, {s}, {"--privileges"}, "", "ACL"},
      {"a newer schema version", "INSERT INTO schema_migrations (version, name) VALUES (999, '999_future.sql')",
       "DELETE FROM schema_migrations WHERE version = 999", {s}, {}, "", "newer version of the service"},
      {"a second organization", "INSERT INTO organizations (name) VALUES ('Kedua')",
       "DELETE FROM organizations WHERE name = 'Kedua'", {s}, {}, "", "holds 2 organizations"},
      // Past where handing out the year's last number leaves a counter (100,000): no use writes these.
      {"a quotation counter past its last number",
       "INSERT INTO sequence_counters (name, next_value) VALUES ('quotation:default:74:26', 100001)",
       "DELETE FROM sequence_counters WHERE name = 'quotation:default:74:26'", {s}, {}, "",
       "numbering counter quotation:default:74:26 at 100001 is outside the numbers it can give"},
      {"a confirmation counter past its last number",
       "INSERT INTO sequence_counters (name, next_value) VALUES ('po-confirmation:default:22:26', 123456)",
       "DELETE FROM sequence_counters WHERE name = 'po-confirmation:default:22:26'", {s}, {}, "",
       "numbering counter po-confirmation:default:22:26 at 123456 is outside the numbers it can give"},
      {"a confirmation counter at the largest bigint",
       "INSERT INTO sequence_counters (name, next_value) VALUES ('po-confirmation:default:22:27', "
       "9223372036854775807)",
       "DELETE FROM sequence_counters WHERE name = 'po-confirmation:default:22:27'", {s}, {}, "",
       "numbering counter po-confirmation:default:22:27 at 9223372036854775807 is outside"},
      {"a revision floor past what a short ID carries",
       "INSERT INTO sequence_counters (name, next_value) VALUES ('revision:00000000-0000-4000-8000-000000000074', 257)",
       "DELETE FROM sequence_counters WHERE name LIKE 'revision:%0074'", {s}, {}, "",
       "revision:00000000-0000-4000-8000-000000000074 at 257"},
  };
  const auto names = client_names();
  const std::string migrations = value("SELECT string_agg(version::text, ',' ORDER BY version) FROM schema_migrations");
  // Snapshots of earlier restores, more than are kept: a refusal takes no snapshot of its own (the
  // file is checked first) and still leaves only the newest few.
  const fs::path snapshots = dir / "state" / "safety-snapshots";
  fs::create_directories(snapshots);
  for (int i = 0; i < 7; ++i) {
    const fs::path old = snapshots / ("kivo-safety-refused-" + std::to_string(i) + ".dump");
    std::ofstream(old) << "PGDMP";
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(i + 1));
  }
  auto snapshot_names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(snapshots)) out.insert(e.path().filename().string());
    return out;
  };
  std::set<std::string> kept = snapshot_names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes;
    if (!c.setup.empty()) {
      ASSERT_TRUE(f->schema().exec(c.setup));
      bytes = dump_of(c.schemas, fresh_path("crafted"), c.extra);
      ASSERT_TRUE(f->schema().exec(c.teardown));
    }
    auto r = upload(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(apiclient::StatusOf(r.error()), 400) << r.error().text();
    EXPECT_NE(r.error().text().find(c.text), std::string::npos) << r.error().text();
    EXPECT_EQ(client_names(), names);
    EXPECT_EQ(leftovers(), "");
    EXPECT_EQ(value("SELECT COUNT(*) FROM organizations WHERE restoring_since IS NOT NULL"), "0");
    EXPECT_EQ(value("SELECT string_agg(version::text, ',' ORDER BY version) FROM schema_migrations"), migrations);
    EXPECT_TRUE(admin.ListUsers()) << "a refused restore leaves the sessions alone";
    const std::set<std::string> now = snapshot_names();
    EXPECT_LE(now.size(), 5u);
    EXPECT_TRUE(std::includes(kept.begin(), kept.end(), now.begin(), now.end())) << "no snapshot of a refused file";
    kept = now;
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM pg_proc WHERE proname = 'evil'"), "0");
}

// A second instance over the same schema, in this process.
struct Instance {
  std::shared_ptr<App> app;
  std::unique_ptr<Server> server;
  std::thread thread;
  std::string url;
  explicit Instance(const App& like) {
    Config config = like.config;
    config.listen = "127.0.0.1:0";
    app = *OpenApp(config, [](std::string_view) {});
    server = *Server::Create(app);
    server->SetLog([](std::string_view) {});
    url = "http://127.0.0.1:" + std::to_string(*server->Bind("127.0.0.1", 0));
    thread = std::thread([this] { (void)server->Run(); });
  }
  ~Instance() {
    server->Stop();
    thread.join();
    app->store.Close();
  }
  int get(const std::string& path, const std::string& token, std::string* body = nullptr) const {
    httplib::Client http = testing::TestClient(url);
    auto res = http.Get(path, {{"Authorization", "Bearer " + token}});
    if (body && res) *body = res->body;
    return res ? res->status : -1;
  }
};

// A backup made at the version before the last migration, from another installation (another
// organization): it is migrated forward, and an instance that did not run the restore answers
// with the restored organization and data at once.
TEST_F(BackupTest, OlderBackupIsMigratedForwardAndEveryInstanceSeesIt) {
  f->use_token(f->login(testing::kAdminEmail));
  Instance other(f->app());
  kivo::testing::SuiteSchema elsewhere("backup_older");
  const int newest = *store::NewestMigration();
  const std::vector<int> versions = *store::MigrationVersions(newest);
  ASSERT_GE(versions.size(), 2u);
  const int older = versions[versions.size() - 2];
  {
    auto st = store::Store::Open({kivo::testing::database_url(), elsewhere.name(), nullptr});
    ASSERT_TRUE(st);
    auto tx = (*st->PoolOrError())->begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(store::MigrateInTx(*tx, elsewhere.name(), older));
    ASSERT_TRUE(tx->commit());
    st->Close();
  }
  ASSERT_TRUE(elsewhere.exec("INSERT INTO customers (customer_code, legal_name) VALUES (77, 'PT Lama Sekali')"));
  const std::string dump = dump_of({elsewhere.name()}, fresh_path("older"));
  const std::string org_before = value("SELECT id::text FROM organizations");

  auto restored = upload(dump);
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_TRUE(has_client("PT Lama Sekali"));
  EXPECT_EQ(value("SELECT MAX(version) FROM schema_migrations"), std::to_string(newest));
  EXPECT_EQ(value("SELECT COUNT(*) FROM schema_migrations"), std::to_string(versions.size()));
  EXPECT_NE(value("SELECT id::text FROM organizations"), org_before);

  // The other installation had no accounts; one is made in the restored data.
  f->create_user("second@kivo.test", "Second", "admin");
  const std::string token = f->login("second@kivo.test");
  std::string body;
  EXPECT_EQ(other.get("/v1/purchase-orders", token, &body), 200) << body;
  EXPECT_EQ(other.get("/v1/clients", token, &body), 200);
  EXPECT_NE(body.find("PT Lama Sekali"), std::string::npos);
  // Put an administrator back for the tests that follow.
  f->create_user(std::string(testing::kAdminEmail), "Admin", "admin");
}

// Numbers issued after the backup stay spent: quotation and confirmation numbering goes on after
// the highest number issued before the restore (or printed in the backup's own rows), whatever the
// backup's counters say, and the reply says what was kept.
TEST_F(BackupTest, NumberingGoesOnAfterTheHighestNumberIssuedBeforeTheRestore) {
  f->use_token(f->login(testing::kAdminEmail));
  const int yy = store::CurrentYY();
  auto quote = [&](int code) {
    auto n = store::NextQuoteSequence(f->store(), f->ctx(), code, yy);
    EXPECT_TRUE(n) << n.error().text();
    return n ? n->sequence : -1;
  };
  auto confirmation = [&](int code) {
    auto tx = (*f->store().PoolOrError())->begin();
    EXPECT_TRUE(tx);
    auto n = store::nextPOConfirmationSequenceTx(f->ctx(), *tx, f->store().ConfigSchema(), code, yy);
    EXPECT_TRUE(n && tx->commit()) << (n ? "" : n.error().text());
    return n ? *n : -1;
  };
  auto next_quote = [&](int code) {
    auto n = store::PeekQuoteSequence(f->store(), f->ctx(), code, yy);
    EXPECT_TRUE(n) << n.error().text();
    return n ? n->sequence : -1;
  };
  char year[8];
  std::snprintf(year, sizeof year, "%02d", yy);
  auto next_confirmation = [&](int code) {
    char key[64];
    std::snprintf(key, sizeof key, "po-confirmation:default:%02d:%02d", code, yy);
    return value("SELECT COALESCE((SELECT next_value FROM sequence_counters WHERE name = '" + std::string(key) +
                 "'), 1)");
  };

  const std::int64_t first = quote(71), first_confirmation = confirmation(71);
  // A quotation the backup holds under a number its counter never reached (numbered elsewhere).
  ASSERT_TRUE(f->schema().exec("INSERT INTO customers (customer_code, legal_name) VALUES (72, 'PT Tujuh Dua')"));
  ASSERT_TRUE(f->schema().exec("INSERT INTO quotations (quote_number, customer_id) SELECT '1572" + std::string(year) +
                               "0040', id FROM customers WHERE customer_code = 72"));
  // Counters at the last number their range allows restore as they are.
  ASSERT_TRUE(f->schema().exec("INSERT INTO sequence_counters (name, next_value) VALUES ('quotation:default:75:" +
                               std::string(year) + "', 99999), ('revision:00000000-0000-4000-8000-000000000075', 256)"));
  const std::string dump_path = fresh_path("numbering");
  ASSERT_TRUE(DumpSchema(f->app(), dump_path));
  ASSERT_TRUE(f->schema().exec("DELETE FROM quotations WHERE quote_number = '1572" + std::string(year) + "0040'"));

  // Issued after the backup: three quotation numbers and two confirmation numbers of one client,
  // and the first number of a client the backup never numbered.
  std::int64_t last = 0, last_confirmation = 0;
  for (int i = 0; i < 3; ++i) last = quote(71);
  for (int i = 0; i < 2; ++i) last_confirmation = confirmation(71);
  EXPECT_EQ(last, first + 3);
  EXPECT_EQ(last_confirmation, first_confirmation + 2);
  EXPECT_EQ(quote(73), 1);

  auto restored = upload(slurp(dump_path));
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(next_quote(71), last + 1);
  EXPECT_EQ(next_confirmation(71), std::to_string(last_confirmation + 1));
  EXPECT_EQ(next_quote(73), 2);
  EXPECT_EQ(next_quote(72), 41);
  EXPECT_EQ(next_quote(75), 99999);
  EXPECT_EQ(value("SELECT next_value FROM sequence_counters WHERE name LIKE 'revision:%0075'"), "256");
  EXPECT_NE(restored->Kept.find("(6 numbers issued since the backup will not be issued again)"), std::string::npos)
      << restored->Kept;
  EXPECT_NE(restored->Kept.find(restored->SafetySnapshot), std::string::npos) << restored->Kept;
  f->use_token(f->login(testing::kAdminEmail));
}

// A client whose year has run out of numbers is a state the service itself writes: the counters
// that handed out their last quotation and confirmation numbers (99,999) rest at 100,000. Its
// backup restores, and the year stays exhausted after it, as the next allocation already said.
TEST_F(BackupTest, ACounterThatHandedOutItsLastNumberRestores) {
  f->use_token(f->login(testing::kAdminEmail));
  const int yy = store::CurrentYY();
  constexpr int kCode = 76;
  auto confirmation = [&]() -> Result<std::int64_t> {
    auto tx = TRY((*f->store().PoolOrError())->begin());
    const std::int64_t n = TRY(store::nextPOConfirmationSequenceTx(f->ctx(), tx, f->store().ConfigSchema(), kCode, yy));
    TRY(tx.commit());
    return n;
  };
  // Every number of the year but the last was handed out before.
  ASSERT_TRUE(f->schema().exec("INSERT INTO sequence_counters (name, next_value) VALUES ('" +
                               store::counterKey(store::kQuoteCounter, kCode, yy) + "', 99999), ('" +
                               store::counterKey(store::kConfirmationCounter, kCode, yy) + "', 99999)"));
  auto saved = store::SaveRevision(f->store(), f->ctx(), store::testsupport::sampleDraft(kCode, "PT Angka Habis"));
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_TRUE(saved->QuoteNumber.ends_with("99999")) << saved->QuoteNumber;
  auto last_confirmation = confirmation();
  ASSERT_TRUE(last_confirmation) << last_confirmation.error().text();
  EXPECT_EQ(*last_confirmation, 99999);
  const std::string counters = "SELECT string_agg(next_value::text, ',' ORDER BY name) FROM sequence_counters "
                               "WHERE name IN ('" + store::counterKey(store::kQuoteCounter, kCode, yy) + "', '" +
                               store::counterKey(store::kConfirmationCounter, kCode, yy) + "')";
  ASSERT_EQ(value(counters), "100000,100000");

  auto client = backend::api();
  ASSERT_TRUE(client);
  auto dump = (*client)->Download("/v1/admin/backup/latest", "exhausted.dump");
  ASSERT_TRUE(dump) << dump.error().text();
  auto restored = upload(dump->bytes);
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(value(counters), "100000,100000");

  auto quote = store::PeekQuoteSequence(f->store(), f->ctx(), kCode, yy);
  ASSERT_FALSE(quote);
  EXPECT_TRUE(is(quote.error(), store::ErrQuoteSequenceExhausted)) << quote.error().text();
  auto next = confirmation();
  ASSERT_FALSE(next);
  EXPECT_TRUE(is(next.error(), store::ErrConfirmationSequenceExhausted)) << next.error().text();
  f->use_token(f->login(testing::kAdminEmail));
}

// A revision issued after the backup keeps its number, and so its verification code, spent: the
// quotation rolled back to its older revision goes on after the highest revision issued before the
// restore, although the host, counting from the restored archive, asks for the one after it.
TEST_F(BackupTest, ARevisionIssuedSinceTheBackupIsNeverIssuedAgain) {
  f->use_token(f->login(testing::kAdminEmail));
  auto client = store::CreateClient(f->store(), f->ctx(), {0, "PT Revisi Tetap", "Jl. Revisi 2"});
  ASSERT_TRUE(client) << client.error().text();
  backend::Quotation q;
  ASSERT_TRUE(backend::ReadTemplate(q));
  q.SetStore(std::make_shared<testing::DirectStore>(f->store(), f->ctx()));
  // Exports the next revision; the verification code it printed.
  auto issue = [&](const std::string& subject) {
    EXPECT_TRUE(q.Prepare(testing::ExportableQuotation(client->Code, subject)));
    auto exported = q.ExportTo(fresh_path("revisi") + ".pdf");
    EXPECT_TRUE(exported) << exported.error().text();
    const std::string url = q.VerifyURL();
    return url.substr(url.rfind('/') + 1);
  };
  const std::string first = issue("Revisi nol");
  const std::string quote = q.data().QuoteNumber;
  // What the backup's quotation rows say of their newest revision is not taken: the restore lists
  // each quotation from the revisions it restored.
  ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_revision = 9, listed_subject = 'stale'"));
  const std::string dump_path = fresh_path("revisions");
  ASSERT_TRUE(DumpSchema(f->app(), dump_path));

  std::set<std::string> printed = {first};
  for (std::uint16_t rev : {1, 2}) {
    ASSERT_TRUE(q.SetRevisionContext(quote, rev));
    printed.insert(issue("Revisi " + std::to_string(rev)));
  }
  ASSERT_EQ(printed.size(), 3u);

  auto restored = upload(slurp(dump_path));
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_NE(restored->Kept.find("revision numbers"), std::string::npos) << restored->Kept;
  EXPECT_NE(restored->Kept.find("(2 numbers issued since the backup will not be issued again)"), std::string::npos)
      << restored->Kept;
  f->use_token(f->login(testing::kAdminEmail));
  const std::string revisions = "SELECT string_agg(r.revision_number::text, ',' ORDER BY r.revision_number) FROM "
                                "quotation_revisions r JOIN quotations q ON q.id = r.quotation_id WHERE "
                                "q.quote_number = '" + quote + "'";
  ASSERT_EQ(value(revisions), "0");

  // The archive shows revision 0 as the newest and says the next one is 3. A page that counts from
  // the revision it shows asks for revision 1 and still gets 3.
  backend::SignInGate gate;
  backend::Archive archive{gate};
  auto listed = archiveRows(archive);
  ASSERT_TRUE(listed) << listed.error().text();
  auto row = std::find_if(listed->begin(), listed->end(), [&](const auto& r) { return r.QuoteNumber == quote; });
  ASSERT_NE(row, listed->end());
  EXPECT_EQ(row->RevisionNumber, 0);
  EXPECT_EQ(row->Subject, "Revisi nol");
  EXPECT_EQ(value("SELECT count(*) FROM quotations WHERE listed_subject = 'stale'"), "0");
  auto shown = archive.GetQuotation(std::stoll(value("SELECT id FROM quotations WHERE quote_number = '" + quote + "'")));
  ASSERT_TRUE(shown) << shown.error().text();
  EXPECT_EQ(shown->RevisionNumber, 0);
  EXPECT_EQ(shown->NextRevision, 3);
  ASSERT_TRUE(q.SetRevisionContext(quote, 1));
  const std::string next = issue("Revisi sesudah pemulihan");
  EXPECT_EQ(q.data().RevisionID, 3);
  EXPECT_EQ(next.substr(0, 14), first.substr(0, 14));
  EXPECT_EQ(next.substr(14), "03");
  EXPECT_FALSE(printed.contains(next)) << next;
  EXPECT_EQ(value(revisions), "0,3");
}

// A backup's sequence values are not taken: a file that sets one to its very end restores, and the
// next row gets the id after the highest one in use.
TEST_F(BackupTest, SequencesComeFromTheRestoredRowsNotTheFile) {
  f->use_token(f->login(testing::kAdminEmail));
  backend::AdminAPI admin;
  ASSERT_TRUE(admin.CreateClient(0, "PT Urutan", "Jl. Urutan 1"));
  const std::string max_id = value("SELECT MAX(id) FROM customers");
  const std::string seq = "pg_get_serial_sequence('customers', 'id')";
  ASSERT_TRUE(f->schema().exec("SELECT setval(" + seq + ", 9223372036854775807)"));
  const std::string dump = dump_of({f->schema().name()}, fresh_path("sequence"));
  ASSERT_TRUE(f->schema().exec("SELECT setval(" + seq + ", " + max_id + ")"));

  auto restored = upload(dump);
  ASSERT_TRUE(restored) << restored.error().text();
  f->use_token(f->login(testing::kAdminEmail));
  auto made = admin.CreateClient(0, "PT Sesudah Urutan", "Jl. Urutan 2");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(value("SELECT id FROM customers WHERE legal_name = 'PT Sesudah Urutan'"), std::to_string(std::stoll(max_id) + 1));
}

// The server's own full disk is told as such (507, naming which of its folders), never as the
// client's fault, and changes nothing: the state folder for the restore's safety snapshot, the
// temporary folder for an upload. (A backup's full disk is met on a real one: BackupFileTest.) An
// upload's room is reserved on the disk before it is written, which a path sent to /dev/full would
// not show: its folder is a full disk of its own.
TEST_F(BackupTest, AFullDiskAnswers507NamingTheServersDisk) {
  f->use_token(f->login(testing::kAdminEmail));
  backend::AdminAPI admin;
  ASSERT_TRUE(admin.CreateClient(0, "PT Penuh", "Jl. Penuh 1"));
  const std::string dump = dump_of({f->schema().name()}, fresh_path("full"));
  ASSERT_TRUE(admin.CreateClient(0, "PT Sesudah Penuh", "Jl. Penuh 2"));
  const auto names = client_names();
  const fs::path snapshots = dir / "state" / "safety-snapshots";
  fs::create_directories(snapshots);
  auto snapshot_count = [&] {
    return std::distance(fs::directory_iterator(snapshots), fs::directory_iterator{});
  };
  const auto snapshots_before = snapshot_count();
  struct Case {
    std::string name;
    std::string full;    // the folder whose disk is full; none: the temporary folder, on a disk of its own
    std::string folder;  // as the reply names it
  };
  const std::vector<Case> cases = {
      {"restore, state folder", (dir / "state").string(), "state folder"},
      {"restore, temporary folder", "", "temporary folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing::SmallDisk> disk;
    if (c.full.empty()) {
      disk.emplace(std::size_t{64} << 10, true);
      if (!disk->mounted()) {
        std::cout << "[ SKIPPED  ] " << c.name << ": mounting a disk of its own needs root\n";
        continue;
      }
    }
    FillDiskForTesting(c.full);
    auto r = upload(dump);
    FillDiskForTesting("");
    ASSERT_FALSE(r);
    EXPECT_EQ(apiclient::StatusOf(r.error()), 507) << r.error().text();
    EXPECT_NE(r.error().text().find("the server's disk is full"), std::string::npos) << r.error().text();
    EXPECT_NE(r.error().text().find("its " + c.folder), std::string::npos) << r.error().text();
    EXPECT_EQ(client_names(), names);
    EXPECT_EQ(leftovers(), "");
    EXPECT_EQ(snapshot_count(), snapshots_before);
    EXPECT_TRUE(admin.ListUsers()) << "nothing was restored, so the sessions stay";
    if (disk) {
      EXPECT_EQ(disk->names(), std::vector<std::string>{});
    }
  }
}

// An upload refused before its body is read, for want of room for its announced length in the
// temporary folder (a disk smaller than it) or of a session, reaches every client as the refusal:
// one that waits for 100 Continue gets it instead of the go-ahead, and one that writes its whole
// body before it reads, keeping or closing its connection or in chunks without a length (refused
// as its first step of room is asked for), writes it all and then reads it: never a reset, which
// would drop the reply. Nothing of the upload stays in the folder.
TEST_F(BackupTest, ARefusedUploadReachesItsClientAsTheRefusal) {
  const int port = std::stoi(f->base_url().substr(f->base_url().rfind(':') + 1));
  const std::string token = f->login(testing::kAdminEmail);
  // More than the sockets between the two hold, so that a client whose body is not read waits on it.
  constexpr std::size_t kUpload = std::size_t{32} << 20;
  struct Cause {
    const char* name;
    bool small_disk;  // the temporary folder has 1 MiB
    int status;
    const char* code;
  };
  struct Client {
    const char* name;
    Sends how;
  };
  const Cause causes[] = {{"no room", true, 507, "disk_full"}, {"no session", false, 401, "session_invalid"}};
  const Client clients[] = {{"waits for 100 Continue", Sends::kAfterContinue},
                            {"sends its body first", Sends::kWholeBody},
                            {"sends its body first and closes", Sends::kWholeBodyThenCloses},
                            {"sends chunks without a length", Sends::kChunks}};
  for (const Cause& cause : causes) {
    for (const Client& client : clients) {
      SCOPED_TRACE(std::string(cause.name) + ", a client that " + client.name);
      std::optional<testing::SmallDisk> disk;
      if (cause.small_disk) {
        disk.emplace(std::size_t{1} << 20, false);
        if (!disk->mounted()) {
          std::cout << "[ SKIPPED  ] " << cause.name << ": mounting a disk of its own needs root\n";
          break;
        }
      }
      const RawReply r = rawUpload(port, cause.small_disk ? token : "", std::string(kUpload, 'x'), client.how);
      EXPECT_EQ(r.send_errno, 0) << std::strerror(r.send_errno);
      EXPECT_EQ(r.interim, "");
      EXPECT_EQ(r.status, cause.status) << r.head << r.body;
      EXPECT_NE(r.body.find(std::string("\"code\":\"") + cause.code + "\""), std::string::npos) << r.body;
      if (disk) {
      EXPECT_EQ(disk->names(), std::vector<std::string>{});
    }
    }
  }
}

// A dump sent in chunks without a length is held in room asked for a step at a time as it comes,
// and restores as one with a length does; the room reserved past its end goes back, so the
// folder's disk has all its room once the restore is over.
TEST_F(BackupTest, ADumpSentWithoutALengthRestores) {
  const int port = std::stoi(f->base_url().substr(f->base_url().rfind(':') + 1));
  f->use_token(f->login(testing::kAdminEmail));
  backend::AdminAPI admin;
  ASSERT_TRUE(admin.CreateClient(0, "PT Bertahap", "Jl. Bertahap 1"));
  const std::string dump = dump_of({f->schema().name()}, fresh_path("chunked"));
  ASSERT_TRUE(admin.CreateClient(0, "PT Sesudah Bertahap", "Jl. Bertahap 2"));
  testing::SmallDisk disk(std::size_t{64} << 20, false);
  const std::uint64_t room = disk.mounted() ? disk.free_bytes() : 0;
  const RawReply r = rawUpload(port, f->login(testing::kAdminEmail), dump, Sends::kChunks);
  EXPECT_EQ(r.send_errno, 0) << std::strerror(r.send_errno);
  EXPECT_EQ(r.status, 200) << r.head << r.body;
  EXPECT_TRUE(has_client("PT Bertahap"));
  EXPECT_FALSE(has_client("PT Sesudah Bertahap"));
  if (disk.mounted()) {
    EXPECT_TRUE(eventually([&] { return disk.free_bytes() == room; })) << disk.free_bytes() << " of " << room;
    EXPECT_EQ(disk.names(), std::vector<std::string>{});
  }
  f->use_token(f->login(testing::kAdminEmail));
}

// A restore upload whose body the server is still reading: its head and the first bytes of a form
// announcing `announced` bytes, sent over a connection of its own and held open until it goes.
class HeldUpload {
 public:
  HeldUpload(int port, const std::string& token, std::uint64_t announced) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string start = "--held\r\nContent-Disposition: form-data; name=\"dump\"; filename=\"kivo.dump\"\r\n\r\nPGDMP";
    const std::string head = "POST /v1/admin/backup/restore HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                             "boundary=held\r\nAuthorization: Bearer " + token + "\r\nContent-Length: " +
                             std::to_string(announced) + "\r\n\r\n" + start;
    sent_ = ::send(fd_, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
  }
  ~HeldUpload() { end(); }
  bool sent() const { return sent_; }
  void end() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool sent_ = false;
};

// Whether the temporary folder's owner granted a share exactly `bytes`: an upload's announced length.
bool roomGranted(std::uint64_t bytes) {
  const TempRoom::Books books = TempRoom::Folder().books();
  return std::any_of(books.shares.begin(), books.shares.end(), [&](const auto& s) { return s.granted == bytes; });
}

// One restore upload at a time per account: while one account's upload is under way (its body
// still coming, at whatever pace), a second of its own is refused at once with 409, before its body
// is asked for (no 100 Continue) and before it asks the folder for room; another account's goes
// through to the restore (here a file that is no dump: 400), and so does the same account's once
// its first has ended.
TEST_F(BackupTest, ASecondRestoreUploadOfTheSameAccountIsRefusedAtOnce) {
  const int port = std::stoi(f->base_url().substr(f->base_url().rfind(':') + 1));
  const std::string admin = f->login(testing::kAdminEmail);
  f->create_user("backup-second-admin@kivo.test", "Second Administrator", "admin");
  const std::string other = f->login("backup-second-admin@kivo.test");
  // An announced length no other share of the folder holds.
  constexpr std::uint64_t kAnnounced = (std::uint64_t{3} << 20) + 4321;
  HeldUpload first(port, admin, kAnnounced);
  ASSERT_TRUE(first.sent());
  ASSERT_TRUE(eventually([&] { return roomGranted(kAnnounced); })) << "the first upload was never given its room";
  struct Case {
    const char* name;
    const std::string& token;
    bool first_ended;
    Sends how;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"the same account, while its first is under way", admin, false, Sends::kAfterContinue, 409, "upload_in_progress"},
      {"another account meanwhile", other, false, Sends::kWholeBody, 400, "invalid_request"},
      {"the same account, once its first ended", admin, true, Sends::kWholeBody, 400, "invalid_request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.first_ended) first.end();
    RawReply r;
    // The end of the first reaches the server a moment after the client closed it.
    ASSERT_TRUE(eventually([&] {
      r = rawUpload(port, c.token, "not a dump", c.how);
      return !c.first_ended || r.status != 409;
    }));
    EXPECT_EQ(r.interim, "") << "its body was asked for";
    EXPECT_EQ(r.status, c.status) << r.head << r.body;
    EXPECT_NE(r.body.find(std::string("\"code\":\"") + c.code + "\""), std::string::npos) << r.body;
  }
  f->use_token(f->login(testing::kAdminEmail));
}

// An upload without a length asks only for what the piece in hand will write, and for room ahead
// of it only where the disk has it free: a body that fits the folder is stored whole (and reaches
// the restore, which refuses these bytes as no dump: 400) however little room is left past it, and
// only one the folder cannot hold is 507. A step of room asked whole, more than the body has left
// to write, would refuse the first for room it never needed.
TEST_F(BackupTest, AnUploadThatFitsTheFolderIsNeverRefusedItsRoom) {
  const int port = std::stoi(f->base_url().substr(f->base_url().rfind(':') + 1));
  const std::string token = f->login(testing::kAdminEmail);
  // Past one step of room and a megabyte short of two.
  const std::string body(std::size_t{9} << 20, 'x');
  struct Case {
    const char* name;
    std::size_t disk;
    Sends how;
    int status;
  };
  const Case cases[] = {
      {"in chunks, on a folder that holds it", std::size_t{12} << 20, Sends::kChunks, 400},
      {"with a length, on a folder that holds it", std::size_t{12} << 20, Sends::kWholeBody, 400},
      {"in chunks, on a folder that cannot hold it", std::size_t{8} << 20, Sends::kChunks, 507},
      {"with a length, on a folder that cannot hold it", std::size_t{8} << 20, Sends::kWholeBody, 507},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SmallDisk disk(c.disk, false);
    if (!disk.mounted()) GTEST_SKIP() << disk.refused();
    const RawReply r = rawUpload(port, token, body, c.how);
    EXPECT_EQ(r.send_errno, 0) << std::strerror(r.send_errno);
    EXPECT_EQ(r.status, c.status) << r.head << r.body;
    EXPECT_TRUE(eventually([&] { return disk.names().empty(); }));
  }
}

// Each spooled file holds a descriptor while its request runs: a form of more files than an upload
// takes is refused in words (400), not by the process running out of descriptors; one of as many as
// it takes is read and reaches its handler.
TEST_F(BackupTest, AFormOfManyFilesIsRefusedInWords) {
  const std::string token = f->login(testing::kAdminEmail);
  // A dump of five bytes: the handler, once it runs, refuses it as no dump.
  for (const int files : {4, 5}) {
    SCOPED_TRACE(std::to_string(files) + " files");
    httplib::MultipartFormDataItems items;
    for (int i = 0; i < files; ++i)
      items.push_back({i == 0 ? "dump" : "extra" + std::to_string(i), "PGDMP", "f.dump", "application/octet-stream"});
    httplib::Client http = testing::TestClient(f->base_url());
    auto r = http.Post("/v1/admin/backup/restore", {{"Authorization", "Bearer " + token}}, items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_EQ(r->body.find("more than 4 files") != std::string::npos, files > 4) << r->body;
    EXPECT_EQ(r->body.find("not a Postgres custom-format dump") != std::string::npos, files <= 4) << r->body;
  }
}

// A backup, or a backup sent to be restored, that the server's own temporary folder fails is never
// the client's fault and shows none of the server's paths: a full disk answers 507 naming the
// folder, anything else (a folder missing, not a folder or read-only, no descriptor left) 503
// "unavailable" with Retry-After, the cause in the log. Nothing is left in the folder.
TEST_F(BackupTest, BackupsTheirTemporaryFolderFailsSayWhyAndLeaveNothing) {
  const httplib::Headers admin{{"Authorization", "Bearer " + f->login(testing::kAdminEmail)}};
  const httplib::MultipartFormDataItems dump{{"dump", "PGDMP", "kivo.dump", "application/octet-stream"}};
  // The connection is made before anything fails, and kept: one closing would free a descriptor.
  httplib::Client http = testing::TestClient(f->base_url());
  http.set_keep_alive(true);
  auto first = http.Get("/v1/admin/users", admin);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  for (const testing::TempFolderCase& c : testing::kTempFolderCases) {
    SCOPED_TRACE(c.name);
    auto broken = testing::Break(c);
    if (!broken) continue;
    std::vector<std::pair<std::string, httplib::Result>> replies;
    replies.emplace_back("GET /v1/admin/backup/latest", http.Get("/v1/admin/backup/latest", admin));
    replies.emplace_back("POST /v1/admin/backup/restore", http.Post("/v1/admin/backup/restore", admin, dump));
    broken->end();
    EXPECT_EQ(broken->leftovers(), std::vector<std::string>{});
    for (const auto& [route, r] : replies) {
      SCOPED_TRACE(route);
      ASSERT_TRUE(r) << "no reply: " << httplib::to_string(r.error());
      EXPECT_EQ(r->status, c.status) << r->body;
      EXPECT_NE(r->body.find(std::string("\"code\":\"") + c.code + "\""), std::string::npos) << r->body;
      EXPECT_EQ(r->body.find(broken->folder()), std::string::npos) << r->body;
      EXPECT_EQ(r->get_header_value("Retry-After").empty(), c.status != 503);
      const std::string rid = r->get_header_value("X-Request-Id");
      EXPECT_TRUE(loggedCause(f->log_lines(), "error " + route + " rid=" + rid + " from=127.0.0.1: ", c.err)) << rid;
    }
  }
}

// A write that deadlocks with a restore's hold on the tables (or waits for it past the lock
// time-out) is refused as every write is while a restore runs: 503 "restoring" with Retry-After,
// never 500.
TEST_F(BackupTest, AWriteCaughtInARestoresHoldAnswersRestoring) {
  const std::string token = f->login(testing::kAdminEmail);
  auto hold = store::BeginRestore(f->store());
  ASSERT_TRUE(hold) << hold.error().text();
  // Only the write may be the deadlock's victim, as the restore's own retry makes it in practice.
  ASSERT_TRUE(hold->query("SET LOCAL deadlock_timeout = '10min'"));
  const std::string s = store::QuoteIdentifier(f->schema().name());
  ASSERT_TRUE(hold->query("LOCK TABLE " + s + ".customer_addresses IN SHARE MODE"));

  // The write is admitted before the mark, takes customers, then waits for customer_addresses.
  int status = 0;
  std::string body, retry_after;
  std::thread write([&] {
    httplib::Client http = testing::TestClient(f->base_url());
    auto res = http.Post("/v1/admin/clients", {{"Authorization", "Bearer " + token}},
                         R"({"code": 0, "name": "PT Terkunci", "address": "Jl. Kunci"})", "application/json");
    if (!res) return;
    status = res->status;
    body = res->body;
    retry_after = res->get_header_value("Retry-After");
  });
  const std::string waiting = "SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE NOT "
                              "l.granted AND c.relname = 'customer_addresses' AND c.relnamespace = '" +
                              s + "'::regnamespace";
  bool waits = false;
  for (const auto until = std::chrono::steady_clock::now() + testing::kSuiteWait;
       !waits && std::chrono::steady_clock::now() < until;) {
    waits = value(waiting) != "0";
    if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(waits);
  ASSERT_TRUE(store::MarkRestoring(f->store(), true));
  // The restore now wants what the write holds: a deadlock, or the write's lock time-out.
  auto closed = hold->query("LOCK TABLE " + s + ".customers IN SHARE MODE");
  write.join();
  EXPECT_TRUE(closed) << closed.error().text();
  hold->rollback();
  ASSERT_TRUE(store::MarkRestoring(f->store(), false));

  EXPECT_EQ(status, 503) << body;
  EXPECT_NE(body.find("\"restoring\""), std::string::npos) << body;
  EXPECT_FALSE(retry_after.empty());
  EXPECT_FALSE(has_client("PT Terkunci"));
}

// Exports keep going while a restore runs: each one the service confirmed is afterwards either in
// the restored data or in the safety snapshot the restore took, never in neither.
// While a restore holds its lock and the mark is set, a write is refused for the restore before its
// session is judged, reads go on under their own session check, and once the restore's transaction
// is gone the mark it left holds nobody back.
TEST_F(BackupTest, RestoreRefusalComesBeforeTheSessionAndDiesWithTheRestore) {
  const std::string token = f->login(testing::kAdminEmail);
  auto restore = store::BeginRestore(f->store());
  ASSERT_TRUE(restore) << restore.error().text();
  ASSERT_TRUE(store::MarkRestoring(f->store(), true));
  httplib::Client http = testing::TestClient(f->base_url());
  auto send = [&](const std::string& method, const std::string& bearer) {
    httplib::Headers headers;
    if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
    auto res = method == "GET" ? http.Get("/v1/clients", headers)
                               : http.Post("/v1/admin/clients", headers,
                                           R"({"code": 0, "name": "PT Selama Pulih", "address": "Jl. Pulih"})",
                                           "application/json");
    return res ? std::make_pair(res->status, res->body) : std::make_pair(0, std::string());
  };
  struct Case {
    const char* method;
    std::string bearer;
    int status;
    const char* body;  // a piece of the reply
  };
  const Case during[] = {
      {"POST", token, 503, "\"restoring\""},
      {"POST", "no-such-session", 503, "\"restoring\""},
      {"POST", "", 503, "\"restoring\""},
      {"GET", token, 200, "["},
      {"GET", "no-such-session", 401, "invalid session"},
  };
  for (const Case& c : during) {
    SCOPED_TRACE(std::string(c.method) + " " + c.bearer);
    auto [status, body] = send(c.method, c.bearer);
    EXPECT_EQ(status, c.status) << body;
    EXPECT_NE(body.find(c.body), std::string::npos) << body;
  }
  restore->rollback();
  auto [status, body] = send("POST", token);
  EXPECT_EQ(status / 100, 2) << body;
  ASSERT_TRUE(store::MarkRestoring(f->store(), false));
  EXPECT_TRUE(has_client("PT Selama Pulih"));
}

TEST_F(BackupTest, ExportsDuringARestoreAreNeverConfirmedAndLost) {
  f->use_token(f->login(testing::kAdminEmail));
  auto client = store::CreateClient(f->store(), f->ctx(), {0, "PT Ekspor", "Jl. Ekspor 1"});
  ASSERT_TRUE(client) << client.error().text();
  // A backup with one exported quotation, so the restore has signatures to check.
  const std::string dump_path = fresh_path("exports");
  ASSERT_TRUE(DumpSchema(f->app(), dump_path));
  const std::string dump = slurp(dump_path);

  std::atomic<bool> restored{false};
  std::atomic<int> confirmed_count{0};
  std::mutex mu;
  std::vector<std::string> confirmed;
  auto input = [&](const std::string& subject) { return testing::ExportableQuotation(client->Code, subject); };
  auto exporter = [&](int worker) {
    backend::Quotation q;
    ASSERT_TRUE(backend::ReadTemplate(q));
    q.SetStore(std::make_shared<testing::DirectStore>(f->store(), f->ctx()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int i = 0; i < 60 && std::chrono::steady_clock::now() < until; ++i) {
      const backend::QuotationInput in = input("Ekspor " + std::to_string(worker) + "-" + std::to_string(i));
      if (!q.Prepare(in)) continue;
      auto exported = q.ExportTo(fresh_path("export-" + std::to_string(worker) + "-") + ".pdf");
      if (exported) {
        std::lock_guard lock(mu);
        confirmed.push_back(in.Subject);
        ++confirmed_count;
      } else if (restored) {
        break;  // signed out by the restore
      }
    }
  };
  std::thread a(exporter, 1), b(exporter, 2);
  for (const auto until = std::chrono::steady_clock::now() + testing::kSuiteWait;
       confirmed_count < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto reply = upload(dump);
  restored = true;
  a.join();
  b.join();
  ASSERT_TRUE(reply) << reply.error().text();
  ASSERT_FALSE(confirmed.empty());

  auto snapshot = RunTool({PostgresTool("pg_restore"), "--data-only", "--table=quotation_revisions", "--file=-",
                           (dir / "state" / "safety-snapshots" / reply->SafetySnapshot).string()},
                          "");
  ASSERT_TRUE(snapshot && snapshot->exit_code == 0);
  for (const auto& subject : confirmed) {
    const bool live = value("SELECT COUNT(*) FROM quotation_revisions WHERE subject = '" + subject + "'") != "0";
    EXPECT_TRUE(live || snapshot->out.find("\t" + subject + "\t") != std::string::npos) << subject;
  }

  // A backup whose signed revision was changed afterwards (a lower total, say) is refused.
  f->use_token(f->login(testing::kAdminEmail));
  {
    backend::Quotation q;
    ASSERT_TRUE(backend::ReadTemplate(q));
    q.SetStore(std::make_shared<testing::DirectStore>(f->store(), f->ctx()));
    ASSERT_TRUE(q.Prepare(input("Asli")));
    auto exported = q.ExportTo(fresh_path("asli") + ".pdf");
    ASSERT_TRUE(exported) << exported.error().text();
  }
  ASSERT_TRUE(f->schema().exec("UPDATE quotation_revisions SET subject = 'Rp7' WHERE id = (SELECT MIN(id) FROM "
                               "quotation_revisions WHERE signature <> '')"));
  const std::string tampered = dump_of({f->schema().name()}, fresh_path("tampered"));
  ASSERT_TRUE(f->schema().exec("UPDATE quotation_revisions SET subject = 'Kembali' WHERE subject = 'Rp7'"));
  auto refused = upload(tampered);
  ASSERT_FALSE(refused);
  EXPECT_EQ(apiclient::StatusOf(refused.error()), 400);
  EXPECT_NE(refused.error().text().find("does not check against this service's signing keys"), std::string::npos)
      << refused.error().text();
  EXPECT_EQ(value("SELECT COUNT(*) FROM quotation_revisions WHERE subject = 'Kembali'"), "1");
}

// A backup behind a table that another transaction keeps locked answers 503 "busy" once the
// request's time for the database is spent, rather than waiting for the lock, and leaves no folder
// behind; once the lock is gone the same request goes through.
class BackupBudgetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Config config;
    config.database_wait_ms = 3000;
    f = new ServerFixture("backup_budget", config);
  }
  static void TearDownTestSuite() { delete f; }
  static ServerFixture* f;
};
ServerFixture* BackupBudgetTest::f = nullptr;

TEST_F(BackupBudgetTest, ABackupBehindAHeldLockAnswersBusyWithinItsBudget) {
  std::string folder = (fs::temp_directory_path() / "kivo-backup-budget-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  testing::TempFolderAs tmpdir(folder);
  const httplib::Headers admin{{"Authorization", "Bearer " + f->admin_token()}};
  httplib::Client http = testing::TestClient(f->base_url());
  kivo::testing::HeldLock held(kivo::testing::database_url(), "LOCK TABLE " + store::QuoteIdentifier(f->schema().name()) +
                                                                  ".customers IN ACCESS EXCLUSIVE MODE");
  auto busy = http.Get("/v1/admin/backup/latest", admin);
  EXPECT_TRUE(held.held()) << "the lock's end let the backup through";
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503) << busy->body.substr(0, 200);
  EXPECT_NE(busy->body.find("\"code\":\"busy\""), std::string::npos) << busy->body.substr(0, 200);
  EXPECT_FALSE(busy->get_header_value("Retry-After").empty());
  EXPECT_TRUE(fs::is_empty(folder));

  held.release();
  auto made = http.Get("/v1/admin/backup/latest", admin);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->status, 200);
  EXPECT_TRUE(made->body.starts_with("PGDMP"));
  // The service may still be removing its own folder in there after the reply's last byte.
  std::error_code ec;
  for (int tries = 0; tries < 100 && fs::exists(folder); ++tries) {
    if (fs::remove_all(folder, ec); ec) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The file a backup's dump is made in: it has no name, only the temporary folder's disk bounds it,
// and nothing of it outlasts its request. The schema holds a dump of some 8 MB.
class BackupFileTest : public ::testing::Test {
 protected:
  static constexpr int kFolderSettingMiB = 1;
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("kivo-backup-file-test-" + std::to_string(::getpid()));
    fs::create_directories(dir / "state");
    Config config;
    config.signing_key_file = (dir / "keys" / "signing.pem").string();
    config.state_dir = (dir / "state").string();
    config.database_wait_ms = 15 * 60 * 1000;  // the dumps wait for the test's lock as long as it is held
    // Downloads a test holds still stay until it lets them go, however slow the machine.
    config.reply_hold_seconds = 15 * 60;
    f = new ServerFixture("backup_file", config);
    // Some 8 MB that compress to nothing less: more than the sockets hold, so a download can be
    // cut midway or held back by its reader.
    f->create_user("backup-bulk@kivo.test", "Bulk Picture");
    ASSERT_TRUE(f->schema().exec("UPDATE users SET avatar = (SELECT decode(string_agg(md5(random()::text), ''), "
                                 "'hex') FROM generate_series(1, 500000)) WHERE email = 'backup-bulk@kivo.test'"));
  }
  static void TearDownTestSuite() {
    delete f;
    fs::remove_all(dir);
  }
  static std::string value(const std::string& sql) { return f->schema().query_value(sql).value_or("?"); }
  // An administrator of the test's own (by name), signed in.
  static httplib::Headers administrator(const std::string& name) {
    const std::string email = "backup-file-" + name + "@kivo.test";
    f->create_user(email, "File Administrator", "admin");
    return {{"Authorization", "Bearer " + f->login(email)}};
  }
  static ServerFixture* f;
  static fs::path dir;
};
ServerFixture* BackupFileTest::f = nullptr;
fs::path BackupFileTest::dir;

// A backup many times the temporary folder setting downloads whole, and restoring it brings back
// exactly the rows it was made from.
TEST_F(BackupFileTest, ABackupLargerThanTheFolderSettingDownloadsWholeAndRestores) {
  f->use_token(f->login(testing::kAdminEmail));
  ASSERT_TRUE(store::CreateClient(f->store(), f->ctx(), {0, "PT Besar", "Jl. Besar 1"}));
  const std::string rows = "SELECT md5(string_agg(md5(r::text), ',' ORDER BY r::text)) FROM (SELECT u::text AS r FROM "
                           "users u UNION ALL SELECT c::text FROM customers c UNION ALL SELECT a::text FROM "
                           "customer_addresses a) t(r)";
  const std::string backed_up = value(rows);
  auto client = backend::api();
  ASSERT_TRUE(client);
  auto dump = (*client)->Download("/v1/admin/backup/latest", "fallback.dump");
  ASSERT_TRUE(dump) << dump.error().text();
  EXPECT_GT(dump->bytes.size(), std::size_t{8} * kFolderSettingMiB << 20);

  // Changed after the backup: the large picture gone, a client renamed.
  ASSERT_TRUE(f->schema().exec("UPDATE users SET avatar = NULL WHERE email = 'backup-bulk@kivo.test'"));
  ASSERT_TRUE(f->schema().exec("UPDATE customers SET legal_name = 'PT Kecil' WHERE legal_name = 'PT Besar'"));
  ASSERT_NE(value(rows), backed_up);

  RestoreResult restored{"", -1, -1};
  auto sent = (*client)->Upload("/v1/admin/backup/restore", "dump", "kivo.dump", apiclient::into(restored), dump->bytes);
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_FALSE(restored.SafetySnapshot.empty());
  EXPECT_EQ(value(rows), backed_up);
}

// A download holds its connection and its file, nothing else: while two administrators' downloads
// are held back by their readers (each many times the folder setting), a third administrator's
// backup is made, and so is a second one of the first administrator's own; the two held back then
// arrive whole.
TEST_F(BackupFileTest, SlowDownloadsHoldNoOtherBackupBack) {
  const httplib::Headers slow[] = {administrator("slow-a"), administrator("slow-b")};
  struct Held {
    std::atomic<std::size_t> got{0};
    std::atomic<int> status{0};
    std::string length;
  };
  Held held[2];
  std::atomic<bool> go{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i)
    readers.emplace_back([&, i] {
      httplib::Client http = testing::TestClient(f->base_url());
      http.set_socket_options([](socket_t sock) {
        const int rcvbuf = 16 * 1024;
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
      });
      auto r = http.Get(
          "/v1/admin/backup/latest", slow[i],
          [&](const httplib::Response& head) {
            held[i].length = head.get_header_value("Content-Length");
            return true;
          },
          [&](const char*, std::size_t n) {
            held[i].got += n;
            go.wait(false);  // reads nothing more until the test lets it
            return true;
          });
      held[i].status = r ? r->status : -1;
    });
  const bool begun = eventually([&] {
    return (held[0].got > 0 || held[0].status != 0) && (held[1].got > 0 || held[1].status != 0);
  });
  EXPECT_TRUE(begun);
  EXPECT_EQ(held[0].status.load(), 0) << "the first held download ended";
  EXPECT_EQ(held[1].status.load(), 0) << "the second held download ended";

  struct Case {
    const char* name;
    httplib::Headers who;
  };
  for (const Case& c : {Case{"another administrator", administrator("third")}, Case{"one holding a download", slow[0]}}) {
    SCOPED_TRACE(c.name);
    httplib::Client http = testing::TestClient(f->base_url());
    auto r = http.Get("/v1/admin/backup/latest", c.who);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body.substr(0, 200);
    EXPECT_TRUE(r->body.starts_with("PGDMP"));
    EXPECT_GT(r->body.size(), std::size_t{8} * kFolderSettingMiB << 20);
  }
  for (const Held& h : held) EXPECT_LT(h.got.load(), std::stoull(h.length.empty() ? "0" : h.length)) << "not held back";

  go = true;
  go.notify_all();
  for (auto& t : readers) t.join();
  for (const Held& h : held) {
    EXPECT_EQ(h.status.load(), 200);
    EXPECT_EQ(std::to_string(h.got.load()), h.length);
  }
}

// Only the temporary folder's disk bounds a backup, whose room is asked for before each piece of
// pg_dump's output is written there. A disk with no room at all refuses before the dump is begun
// (no pg_dump waits for the table held here); one with room for less than the dump refuses as the
// dump outgrows it, at its first piece or halfway, and pg_dump is ended. Both answer 507 "disk_full" naming the temporary folder,
// and the log says it was the folder's owner that refused the room, never a write the disk refused
// (pg_dump's or the service's): nothing was written past what was granted. Afterwards nothing of
// the dump is in the folder and its disk has all its room back.
TEST_F(BackupFileTest, ADiskThatCannotHoldTheDumpAnswers507AndKeepsNothing) {
  const httplib::Headers admin = administrator("full-disk");
  httplib::Client http = testing::TestClient(f->base_url());
  auto last = http.Get("/v1/admin/backup/latest", admin);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->status, 200) << last->body.substr(0, 200);
  const std::size_t length = last->body.size();
  struct Case {
    const char* name;
    std::size_t disk;
    bool full;   // filled to its last byte before the request
    bool dumps;  // pg_dump is started
  };
  const Case cases[] = {
      {"a disk with no room at all", std::size_t{64} << 10, true, false},
      {"a disk with room to begin, not for a piece of the dump", std::size_t{192} << 10, false, true},
      {"a disk with room for half the dump", length / 2, false, true},
  };
  for (const testing::DiskKind kind : testing::kDiskKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(testing::DiskKindName(kind)) + ", " + c.name);
      testing::SmallDisk disk(c.disk, c.full, kind);
      if (!disk.mounted()) {
        std::cout << "[ SKIPPED  ] " << testing::DiskKindName(kind) << ": " << disk.refused() << "\n";
        break;
      }
      const std::uint64_t room = disk.free_bytes();
      kivo::testing::HeldLock lock(kivo::testing::database_url(), "LOCK TABLE " + store::QuoteIdentifier(f->schema().name()) +
                                                                      ".customers IN ACCESS EXCLUSIVE MODE");
      std::atomic<bool> answered{false};
      std::optional<httplib::Response> reply;
      std::thread ask([&] {
        httplib::Client http = testing::TestClient(f->base_url());
        if (auto r = http.Get("/v1/admin/backup/latest", admin)) reply = *r;
        answered = true;
      });
      bool dumping = false;
      eventually([&] {
        dumping = value(waitingFor(f->schema().name(), "customers")) == "1";
        return dumping || answered;
      });
      EXPECT_EQ(dumping, c.dumps);
      lock.release();
      ask.join();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 507) << reply->body;
      EXPECT_NE(reply->body.find("\"code\":\"disk_full\""), std::string::npos) << reply->body;
      EXPECT_NE(reply->body.find("no room left in its temporary folder"), std::string::npos) << reply->body;
      EXPECT_EQ(reply->body.find(disk.path()), std::string::npos) << reply->body;
      const std::string prefix = "error GET /v1/admin/backup/latest rid=" + reply->get_header_value("X-Request-Id") + " from=127.0.0.1: ";
      std::string line;
      EXPECT_TRUE(eventually([&] {
        for (const std::string& l : f->log_lines())
          if (l.starts_with(prefix)) line = l;
        return !line.empty();
      })) << prefix;
      EXPECT_NE(line.find("bytes in the temporary folder"), std::string::npos) << line;
      EXPECT_NE(line.find("bytes free"), std::string::npos) << line;
      EXPECT_EQ(line.find(std::strerror(ENOSPC)), std::string::npos) << line;
      EXPECT_TRUE(eventually([&] { return disk.free_bytes() == room; })) << disk.free_bytes() << " of " << room;
      EXPECT_EQ(disk.names(), std::vector<std::string>{});
    }
  }
}

// A backup needs room for its own dump, whatever the last one took: after a backup many times
// larger (its bulk since deleted), a folder that holds the new dump but not the last one's length
// makes it. The dump's share of the folder then holds exactly its length: room was asked for as
// it grew, and what was granted past its end went back.
TEST_F(BackupFileTest, ABackupAfterAMuchLargerOneNeedsRoomForItsOwnDumpOnly) {
  const httplib::Headers admin = administrator("after-larger");
  httplib::Client http = testing::TestClient(f->base_url());
  auto larger = http.Get("/v1/admin/backup/latest", admin);
  ASSERT_TRUE(larger);
  ASSERT_EQ(larger->status, 200) << larger->body.substr(0, 200);
  ASSERT_GT(larger->body.size(), std::size_t{8} << 20);
  ASSERT_TRUE(f->schema().exec("UPDATE users SET avatar = NULL WHERE email = 'backup-bulk@kivo.test'"));
  struct PutBack {
    ~PutBack() {
      EXPECT_TRUE(f->schema().exec("UPDATE users SET avatar = (SELECT decode(string_agg(md5(random()::text), ''), "
                                   "'hex') FROM generate_series(1, 500000)) WHERE email = 'backup-bulk@kivo.test'"));
    }
  } put_back;
  for (const testing::DiskKind kind : testing::kDiskKinds) {
    SCOPED_TRACE(testing::DiskKindName(kind));
    testing::SmallDisk disk(larger->body.size() / 2, false, kind);
    if (!disk.mounted()) {
      std::cout << "[ SKIPPED  ] " << testing::DiskKindName(kind) << ": " << disk.refused() << "\n";
      continue;
    }
    ASSERT_LT(disk.free_bytes(), larger->body.size());

    auto made = http.Get("/v1/admin/backup/latest", admin);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 200) << made->body.substr(0, 400);
    EXPECT_TRUE(made->body.starts_with("PGDMP"));

    auto dump = DumpSchemaUnnamed(f->app(), std::nullopt);
    ASSERT_TRUE(dump) << dump.error().text();
    struct stat st {};
    ASSERT_EQ(::fstat(dump->file->fd(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), dump->length);
    ASSERT_TRUE(dump->file->room());
    EXPECT_EQ(dump->file->room()->bytes(), dump->length);
  }
}

// A file of the temporary folder that may go for another's room, as one being downloaded does: its
// readers hold it as long as `hold` says (for ever, unless told otherwise), and giving it up empties
// it.
class FileThatMayGo {
 public:
  explicit FileThatMayGo(std::uint64_t bytes, RoomShare::Hold hold = {std::nullopt, std::nullopt})
      : share_(TempRoom::Folder().share()) {
    fd_ = unnamed_temp_file("kivo-test-going");
    if (fd_ < 0 || !share_->take(bytes)) return;
    held_ = true;
    share_->may_go({[] { return true; },
                    [hold](ReaderPace::Clock::time_point) { return hold; },
                    [this](const std::string&) {
                      while (::ftruncate(fd_, 0) < 0 && errno == EINTR) {
                      }
                      share_->give_back_all();
                      given_up_ = true;
                    },
                    "test downloads"});
  }
  ~FileThatMayGo() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileThatMayGo(const FileThatMayGo&) = delete;
  FileThatMayGo& operator=(const FileThatMayGo&) = delete;
  bool held() const { return held_; }
  bool given_up() const { return given_up_; }

 private:
  std::shared_ptr<RoomShare> share_;
  int fd_ = -1;
  bool held_ = false;
  std::atomic<bool> given_up_{false};
};

// A backup on a folder nearly full of a file that may go (one being downloaded, say) takes its room
// from that file as the dump grows, and pg_dump runs once: a dump as long as the last one, or one
// grown well past it.
TEST_F(BackupFileTest, ADumpOnANearlyFullFolderIsMadeOnce) {
  const httplib::Headers admin = administrator("nearly-full");
  std::atomic<int> dumps{0};
  OnToolStartForTesting([&](const std::vector<std::string>& argv) {
    if (!argv.empty() && argv[0].ends_with("pg_dump")) ++dumps;
  });
  struct Unhook {
    ~Unhook() { OnToolStartForTesting({}); }
  } unhook;
  httplib::Client http = testing::TestClient(f->base_url());
  auto last = http.Get("/v1/admin/backup/latest", admin);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->status, 200) << last->body.substr(0, 200);
  const std::size_t last_length = last->body.size();
  f->create_user("backup-nearly-full@kivo.test", "Grown Picture");
  struct Case {
    const char* name;
    std::size_t grown;  // what the schema took on since the last dump
  };
  for (const testing::DiskKind kind : testing::kDiskKinds) {
    for (const Case& c : {Case{"as long as the last dump", 0}, Case{"grown past the last dump", std::size_t{12} << 20}}) {
      SCOPED_TRACE(std::string(testing::DiskKindName(kind)) + ", " + c.name);
      // Room for the dump and a step ahead of it, all but half a MiB held by the file that may go.
      testing::SmallDisk disk(last_length + c.grown + (std::size_t{32} << 20), false, kind);
      if (!disk.mounted()) {
        std::cout << "[ SKIPPED  ] " << testing::DiskKindName(kind) << ": " << disk.refused() << "\n";
        break;
      }
      if (c.grown > 0) {
        ASSERT_TRUE(f->schema().exec("UPDATE users SET avatar = (SELECT decode(string_agg(md5(random()::text), ''), "
                                     "'hex') FROM generate_series(1, " + std::to_string(c.grown / 16) +
                                     ")) WHERE email = 'backup-nearly-full@kivo.test'"));
      }
      FileThatMayGo going(disk.free_bytes() - (std::size_t{512} << 10));
      ASSERT_TRUE(going.held());
      dumps = 0;
      auto made = http.Get("/v1/admin/backup/latest", admin);
      ASSERT_TRUE(f->schema().exec("UPDATE users SET avatar = NULL WHERE email = 'backup-nearly-full@kivo.test'"));
      ASSERT_TRUE(made);
      EXPECT_EQ(made->status, 200) << made->body.substr(0, 400);
      EXPECT_TRUE(made->body.starts_with("PGDMP"));
      EXPECT_GT(made->body.size() + 1024, last_length + c.grown);
      EXPECT_EQ(dumps.load(), 1);
      EXPECT_TRUE(going.given_up());
    }
  }
}

// A dump holds room ahead of its pieces only where the disk has it free: its first ask, before
// pg_dump begins, is its small probe, and later only the piece about to be written may make a file
// that may go go, or be waited for. Beside a file being downloaded that holds all of the disk but
// the dump's room and a little, read for ever (it may be cut) or about to be read to its end (it is
// waited for, then the wait answers busy), the dump is made and the file stays; beside one that
// leaves less room than a step ahead, pg_dump begins with the file still there, and the file goes
// only once the dump's pieces need its room.
TEST_F(BackupFileTest, ADumpTakesRoomAheadOnlyWhereTheDiskHasItFree) {
  const httplib::Headers admin = administrator("room-ahead");
  httplib::Client http = testing::TestClient(f->base_url());
  auto last = http.Get("/v1/admin/backup/latest", admin);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->status, 200) << last->body.substr(0, 200);
  const std::size_t length = last->body.size();
  ASSERT_GT(length, std::size_t{4} << 20) << "a dump too short to take several steps";
  const RoomShare::Hold forever{std::nullopt, std::nullopt}, ending{1.0, 1.0};
  struct Case {
    const char* name;
    RoomShare::Hold hold;
    std::size_t beside;  // the room the disk has beside the file
    bool goes;           // the file is given up for the dump
  };
  // What the folder's owner keeps aside, and a little more: less than any step ahead.
  constexpr std::size_t kLittle = std::size_t{192} << 10;
  const Case cases[] = {
      {"a download read for ever, the dump's room beside it", forever, length + kLittle, false},
      {"a download about to end, the dump's room beside it", ending, length + kLittle, false},
      {"a download read for ever, less than a step beside it", forever, std::size_t{512} << 10, true},
  };
  for (const testing::DiskKind kind : testing::kDiskKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(testing::DiskKindName(kind)) + ", " + c.name);
      testing::SmallDisk disk(length + (std::size_t{16} << 20), false, kind);
      if (!disk.mounted()) {
        std::cout << "[ SKIPPED  ] " << testing::DiskKindName(kind) << ": " << disk.refused() << "\n";
        break;
      }
      FileThatMayGo going(disk.free_bytes() - c.beside, c.hold);
      ASSERT_TRUE(going.held());
      kivo::testing::HeldLock lock(kivo::testing::database_url(), "LOCK TABLE " + store::QuoteIdentifier(f->schema().name()) +
                                                                      ".customers IN ACCESS EXCLUSIVE MODE");
      std::atomic<bool> answered{false};
      std::optional<httplib::Response> reply;
      std::thread ask([&] {
        httplib::Client http = testing::TestClient(f->base_url());
        if (auto r = http.Get("/v1/admin/backup/latest", admin)) reply = *r;
        answered = true;
      });
      EXPECT_TRUE(eventually([&] { return value(waitingFor(f->schema().name(), "customers")) == "1" || answered; }));
      EXPECT_FALSE(answered) << "pg_dump did not begin";
      EXPECT_FALSE(going.given_up()) << "the dump's first ask took more than its probe";
      lock.release();
      ask.join();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200) << reply->body.substr(0, 400);
      EXPECT_TRUE(reply->body.starts_with("PGDMP"));
      EXPECT_EQ(going.given_up(), c.goes);
    }
  }
}

// While a backup's dump is made, while it goes out, after a download read to its end, cut midway
// or left by its client before the dump was made, nothing of it is in the temporary folder by name,
// and once its request is over no descriptor of the service holds it either, so its room goes back
// to the disk. A process killed meanwhile leaves nothing.
TEST_F(BackupFileTest, ADumpIsNeverInTheTemporaryFolderByName) {
  std::string folder = (fs::temp_directory_path() / "kivo-backup-file-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  testing::TempFolderAs tmpdir(folder);
  auto named = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.push_back(e.path().string());
    return out;
  };
  // The service's descriptors (it runs in this process) on files of the folder, named or not.
  auto held = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec))
      n += fs::read_symlink(fd.path(), ec).string().starts_with(folder + "/");
    return n;
  };
  enum class Client { kReads, kCutsMidway, kLeavesFirst };
  struct Case {
    const char* name;
    Client client;
  };
  const int port = std::stoi(f->base_url().substr(f->base_url().rfind(':') + 1));
  int administrators = 0;
  for (const Case& c : {Case{"read to its end", Client::kReads}, Case{"cut midway", Client::kCutsMidway},
                        Case{"left before the dump was made", Client::kLeavesFirst}}) {
    SCOPED_TRACE(c.name);
    const std::string email = "backup-file-" + std::to_string(++administrators) + "@kivo.test";
    f->create_user(email, "File Administrator", "admin");
    const std::string token = f->login(email);
    const auto logged = f->log_lines().size();
    kivo::testing::HeldLock lock(kivo::testing::database_url(),
                                 "LOCK TABLE " + store::QuoteIdentifier(f->schema().name()) + ".customers IN ACCESS EXCLUSIVE MODE");
    std::size_t got = 0;
    std::atomic<int> status{0};
    int raw = -1;
    std::thread client;
    if (c.client == Client::kLeavesFirst) {
      raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
      ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      const std::string request = "GET /v1/admin/backup/latest HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                  token + "\r\n\r\n";
      ASSERT_EQ(::send(raw, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    } else {
      client = std::thread([&] {
        httplib::Client http = testing::TestClient(f->base_url());
        // A small window, so the service's writes wait for this reader.
        http.set_socket_options([](socket_t sock) {
          const int rcvbuf = 16 * 1024;
          ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        });
        auto r = http.Get("/v1/admin/backup/latest", {{"Authorization", "Bearer " + token}},
                          [&](const char*, std::size_t n) {
                            got += n;
                            return c.client == Client::kReads || got < (std::size_t{256} << 10);
                          });
        status = r ? r->status : -1;
      });
    }
    const bool dumping =
        eventually([&] { return value(waitingFor(f->schema().name(), "customers")) == "1" || status != 0; }) &&
        status == 0;
    if (!dumping && client.joinable()) client.join();
    ASSERT_TRUE(dumping) << "the dump never began: " << status;
    EXPECT_EQ(named(), std::vector<std::string>{}) << "while the dump is made";
    EXPECT_TRUE(lock.held());
    if (raw >= 0) ::close(raw);
    lock.release();
    if (client.joinable()) client.join();
    if (c.client == Client::kReads) {
      EXPECT_EQ(status.load(), 200);
      EXPECT_GT(got, std::size_t{8} << 20);
    } else if (c.client == Client::kCutsMidway) {
      EXPECT_LT(got, std::size_t{8} << 20);
    }
    // Its request over (its status line written), nothing holds the dump a moment later.
    EXPECT_TRUE(eventually([&] { return f->log_lines().size() > logged; }));
    EXPECT_TRUE(eventually([&] { return held() == 0; })) << held() << " descriptors still hold the dump";
    EXPECT_EQ(named(), std::vector<std::string>{}) << "after the request";
  }
  fs::remove_all(folder);
}

// What a client saw that sends an upload's head and then, unless it waits for 100 Continue, its
// body at once while it watches for the answer, as curl and the proxies do: the answer, how much of
// the body it had got into the socket by then, and whether the server then ended the connection.
// It stops sending at the answer, or once it has sent `cap` bytes without one: a server that reads
// what it will refuse.
struct Watched {
  RawReply reply;
  std::uint64_t sent = 0;
  bool closed = false;
};

Watched sendWatching(int port, const std::string& head, bool chunked, bool waits_for_continue, std::uint64_t cap) {
  Watched w;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return ::close(fd), w;
  if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) return ::close(fd), w;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string piece(64 * 1024, 'x');
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  const std::string frame = chunked ? size + piece + "\r\n" : piece;
  std::size_t frame_at = 0;
  std::string in;
  std::size_t reply_end = std::string::npos;  // where the answer's body ends in `in`, once its head is there
  const auto until = std::chrono::steady_clock::now() + testing::kSuiteWait;
  auto wait = [&](short events) {
    pollfd p{fd, events, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) > 0 ? p.revents : 0;
  };
  auto take = [&] {
    char buf[64 * 1024];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) in.append(buf, static_cast<std::size_t>(n));
    return n > 0;
  };
  while (reply_end == std::string::npos || in.size() < reply_end) {
    if (reply_end == std::string::npos) {
      if (const std::size_t end = in.find("\r\n\r\n"); end != std::string::npos) {
        const std::string h = in.substr(0, end + 2);
        const int status = std::atoi(h.c_str() + 9);
        if (status == 100) {
          w.reply.interim = h;
          in.erase(0, end + 4);
          // Asked for a body it means to refuse: nothing the test needs comes after this.
          if (waits_for_continue) break;
          continue;
        }
        w.reply.head = h;
        w.reply.status = status;
        std::string lower = h;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::size_t at = lower.find("\r\ncontent-length: ");
        reply_end = end + 4 + (at == std::string::npos ? 0 : std::stoul(h.substr(at + 18)));
        continue;
      }
    }
    const bool sending = !waits_for_continue && reply_end == std::string::npos && w.sent < cap;
    if (!sending && reply_end == std::string::npos && !waits_for_continue) break;  // the server read it all
    const short got = wait(POLLIN | (sending ? POLLOUT : 0));
    if (got == 0) break;
    if (got & (POLLIN | POLLHUP | POLLERR)) {
      if (!take()) break;
      continue;
    }
    const ssize_t n = ::send(fd, frame.data() + frame_at, frame.size() - frame_at, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      w.reply.send_errno = n < 0 ? errno : EIO;
      // What the server answered before it let go is still to be read.
      while (wait(POLLIN) && take()) {
      }
      break;
    }
    w.sent += static_cast<std::uint64_t>(n);
    frame_at = (frame_at + static_cast<std::size_t>(n)) % frame.size();
  }
  if (reply_end != std::string::npos && in.size() >= reply_end) {
    w.reply.body = in.substr(w.reply.head.size() + 2, reply_end - w.reply.head.size() - 2);
    // An answer that says the connection goes is followed by its end, which is what is waited for.
    std::string lower = w.reply.head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("\r\nconnection: close\r\n") != std::string::npos) {
      in.erase(0, reply_end);
      while (wait(POLLIN) && take()) {
      }
      char byte;
      w.closed = in.empty() && ::recv(fd, &byte, 1, 0) <= 0;
    }
  }
  ::close(fd);
  return w;
}

// An upload is judged by its head, before any of its body is asked for or read: a body that is not
// the form the route reads (with a length or in chunks, or a form without its boundary), one longer
// than the route takes, and a second restore upload of an account whose first is under way, also
// when that second is no form. So the answer reaches a client that waits for 100 Continue in place
// of it, and one that sends its body at once (watching for the answer, as curl and the proxies do)
// after no more of it than the sockets between hold. A body the route will never read is not read
// to keep the connection either: its answer says "Connection: close" and the connection ends. The
// customer PO PDF's upload reads a form too, and is judged the same way.
TEST_F(BackupTest, AnUploadIsJudgedByItsHead) {
  const int port = std::stoi(f->base_url().substr(f->base_url().rfind(':') + 1));
  const std::string token = f->login(testing::kAdminEmail);
  constexpr std::uint64_t kLarge = 400'000'000;
  constexpr std::uint64_t kOverRestore = rules::kMaxBackupBytes + (std::uint64_t{1} << 20);
  constexpr std::uint64_t kPurchaseOrderPDF = rules::kMaxCustomerPOBytes;
  // More than the sockets between client and server hold, which is all a client sends of a body
  // nobody reads; a server that reads what it refuses takes this much before it answers.
  constexpr std::uint64_t kUnread = std::uint64_t{16} << 20;
  const std::string restore = "/v1/admin/backup/restore";
  const std::string form = "multipart/form-data; boundary=kivo-head";
  struct Case {
    const char* name;
    const std::string& path;
    std::string type;  // empty: none
    std::uint64_t length;  // 0: in chunks
    bool second;  // sent by the account whose first upload is under way
    int status;
    const char* code;
    bool closes;  // the connection ends after the answer, whatever the client sends
  };
  const Case cases[] = {
      {"not a form", restore, "application/octet-stream", kLarge, false, 400, "invalid_request", true},
      {"not a form, in chunks", restore, "application/octet-stream", 0, false, 400, "invalid_request", true},
      {"no type", restore, "", kLarge, false, 400, "invalid_request", true},
      {"a form without its boundary", restore, "multipart/form-data", kLarge, false, 400, "invalid_request", true},
      {"a form longer than a restore takes", restore, form, kOverRestore, false, 413, "payload_too_large", true},
      {"not a form, longer than a restore takes", restore, "application/octet-stream", kOverRestore, false, 413,
       "payload_too_large", true},
      {"the account's second upload", restore, form, kLarge, true, 409, "upload_in_progress", false},
      {"the account's second upload, in chunks", restore, form, 0, true, 409, "upload_in_progress", false},
      {"the account's second upload, not a form", restore, "application/octet-stream", kLarge, true, 400,
       "invalid_request", true},
      {"a customer PO PDF that is not a form", "/v1/purchase-orders/1/document", "application/pdf",
       kPurchaseOrderPDF, false, 400, "invalid_request", true},
  };
  // The first upload of the account, for the cases that are its second: each its own announced
  // length, by which its room is known.
  std::uint64_t announced = (std::uint64_t{5} << 20) + 1234;
  for (const Case& c : cases) {
    std::optional<HeldUpload> first;
    if (c.second) {
      first.emplace(port, token, ++announced);
      ASSERT_TRUE(first->sent());
      ASSERT_TRUE(eventually([&] { return roomGranted(announced); })) << "the first upload was never given its room";
    }
    for (const bool waits : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (waits ? ", from a client that waits for 100 Continue" : ", sent at once"));
      std::string head = "POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                         token + "\r\n";
      if (!c.type.empty()) head += "Content-Type: " + c.type + "\r\n";
      head += c.length > 0 ? "Content-Length: " + std::to_string(c.length) + "\r\n" : "Transfer-Encoding: chunked\r\n";
      if (waits) head += "Expect: 100-continue\r\n";
      head += "\r\n";
      const std::uint64_t cap = std::min<std::uint64_t>(c.length > 0 ? c.length : kLarge, std::uint64_t{64} << 20);
      const Watched w = sendWatching(port, head, c.length == 0, waits, cap);
      EXPECT_EQ(w.reply.interim, "") << "its body was asked for";
      EXPECT_LT(w.sent, kUnread) << "the server read its body before it answered";
      EXPECT_EQ(w.reply.status, c.status) << w.reply.head << w.reply.body;
      EXPECT_NE(w.reply.body.find(std::string("\"code\":\"") + c.code + "\""), std::string::npos) << w.reply.body;
      if (c.closes) {
        EXPECT_NE(w.reply.head.find("Connection: close\r\n"), std::string::npos) << w.reply.head;
        EXPECT_TRUE(w.closed) << "the connection stayed open after the answer";
      }
    }
    if (first) {
      // The first goes, and with it its room and its place, before the next case.
      first->end();
      ASSERT_TRUE(eventually([&] { return !roomGranted(announced); }));
    }
  }
  f->use_token(f->login(testing::kAdminEmail));
}

}  // namespace
}  // namespace kivo::server
