// Several kivo-server processes behind haproxy on one schema of the test cluster, driven through the
// proxy by the host's own objects (AuthAPI, Quotation), as a company running more than one instance
// would: concurrent starts and init-admin runs on an empty schema, one version on every instance, the
// sign-in limit across instances, a new export verifying on every instance and listed by every
// instance at once, and an instance killed mid-export without losing an export that was acknowledged.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "backend/account/auth_api.h"
#include "backend/apiclient/client.h"
#include "backend/hooks/direct_database.h"
#include "backend/pricing/template.h"
#include "backend/quotation/quotation.h"
#include "backend/session/service_client.h"
#include "backend/session/session.h"
#include "backend/store/company/clients.h"
#include "backend/store/db/store.h"
#include "server/testing/quotation_support.h"
#include "server/testing/server_fixture.h"
#include "testing/pg_schema.h"

namespace kivo::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kInstances = 3;
constexpr int kInitAdmins = 6;
constexpr const char* kAdminEmail = "boss@kivo.test";
constexpr const char* kAdminPassword = "a long cluster password";

// A listening loopback socket on a port of the kernel's choosing, closed on exec unless a child is
// told to keep it. Holding it from the start is what keeps the port ours: a port picked, released
// and bound later can be taken meanwhile by any other service on the machine (a parallel test's
// kivo-server, say), and the test would then talk to that one.
int listeningSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A child process with its output in a file; killed (and reaped) when dropped. `inherit` is a
// descriptor the child keeps across exec.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& output, int inherit = -1) : output_(output) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (inherit >= 0) ::fcntl(inherit, F_SETFD, 0);
      FILE* out = std::fopen(output.c_str(), "w");
      if (out) {
        ::dup2(::fileno(out), 1);
        ::dup2(::fileno(out), 2);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { kill(SIGKILL); }

  // The exit status, waiting at most `limit`; -1 when it is still running.
  int wait(std::chrono::milliseconds limit) {
    if (exited_) return status_;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(20ms);
    }
  }
  void kill(int sig) {
    if (pid_ <= 0 || exited_) return;
    ::kill(pid_, sig);
    wait(10s);
  }
  std::string output() const { return slurp(output_); }

 private:
  pid_t pid_ = -1;
  fs::path output_;
  bool exited_ = false;
  int status_ = -1;
};

// Answers any HTTP at all within the limit (bounded: polls every 100 ms).
bool answers(int port, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    httplib::Client http = testing::TestClient("http://127.0.0.1:" + std::to_string(port));
    if (auto r = http.Get("/v/0000000000000000")) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The port an instance bound, as its log announces it; 0 when it exits first or does not announce
// one within the limit (bounded: polls every 100 ms).
int listeningPort(Child& instance, std::chrono::seconds limit) {
  constexpr std::string_view kAnnounce = "kivo-server: listening on 127.0.0.1:";
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    const std::string out = instance.output();
    if (const auto at = out.find(kAnnounce); at != std::string::npos) {
      const auto end = out.find('\n', at);
      if (end != std::string::npos) return std::stoi(out.substr(at + kAnnounce.size(), end - at - kAnnounce.size()));
    }
    if (instance.wait(0ms) != -1) return 0;
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}

std::string verdictAt(int port, const std::string& shortID) {
  httplib::Client http = testing::TestClient("http://127.0.0.1:" + std::to_string(port));
  auto r = http.Get("/v/" + shortID);
  if (!r) return "(no answer)";
  const auto at = r->body.find("data-verdict=\"");
  if (at == std::string::npos) return "(no verdict)";
  return r->body.substr(at + 14, r->body.find('"', at + 14) - at - 14);
}

std::string haproxyBinary() {
  for (const char* p : {"/usr/sbin/haproxy", "/usr/bin/haproxy", "/usr/local/sbin/haproxy"})
    if (fs::exists(p)) return p;
  return "";
}

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kivo::testing::database_url().empty()) GTEST_SKIP() << "KIVO_TEST_DATABASE_URL is not set";
    haproxy_ = haproxyBinary();
    ASSERT_FALSE(haproxy_.empty()) << "haproxy is missing (scripts/packages.txt installs it)";
    dir_ = fs::temp_directory_path() / ("kivo-cluster-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    proxySocket_ = listeningSocket(proxyPort_);
    ASSERT_GE(proxySocket_, 0) << "no loopback port for the proxy";
  }
  void TearDown() override {
    backend::ConfigureAPI(nullptr);
    backend::setSessionTokenMemory("");
    proxy_.reset();
    instances_.clear();
    if (proxySocket_ >= 0) ::close(proxySocket_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::vector<std::string> serverArgs(const std::vector<std::string>& extra) const {
    std::vector<std::string> args{KIVO_SERVER_BINARY};
    for (const std::string& e : extra) args.push_back(e);
    args.insert(args.end(), {"--database", kivo::testing::database_url(), "--schema", schema_.name(), "--signing-key", (dir_ / "keys" / "signing-key").string(),
                             "--public-url", "http://127.0.0.1:" + std::to_string(proxyPort_),
                             "--trusted-proxies", "127.0.0.1"});
    return args;
  }

  // Each instance binds a port of its own choosing and says which; the proxy is pointed at those.
  void startInstances() {
    for (int i = 0; i < kInstances; ++i)
      instances_.push_back(std::make_unique<Child>(serverArgs({"--listen", "127.0.0.1:0"}),
                                                   dir_ / ("instance" + std::to_string(i) + ".log")));
  }

  // The proxy listens on the socket this test has held since set-up, so the address the instances
  // were given as their public one cannot belong to anybody else.
  void startProxy() {
    std::ostringstream cfg;
    cfg << "global\n  maxconn 512\n"
        << "defaults\n  mode http\n  timeout connect 2s\n  timeout client " << testing::kSuiteWait.count()
        << "s\n  timeout server " << testing::kSuiteWait.count() << "s\n"
        << "  timeout http-request 10s\n  retries 3\n  option redispatch 1\n  retry-on conn-failure\n"
        << "frontend kivo\n  bind fd@" << proxySocket_ << "\n"
        << "  http-request set-header X-Forwarded-For %[src]\n  default_backend instances\n"
        << "backend instances\n  balance roundrobin\n  default-server check inter 300ms fall 1 rise 2\n";
    for (int i = 0; i < kInstances; ++i) cfg << "  server s" << i << " 127.0.0.1:" << ports_[i] << "\n";
    std::ofstream(dir_ / "haproxy.cfg") << cfg.str();
    proxy_ = std::make_unique<Child>(std::vector<std::string>{haproxy_, "-db", "-f", (dir_ / "haproxy.cfg").string()},
                                     dir_ / "haproxy.log", proxySocket_);
  }

  kivo::testing::SuiteSchema schema_{"cluster"};
  std::string haproxy_;
  fs::path dir_;
  int proxySocket_ = -1;
  int proxyPort_ = 0;
  std::vector<int> ports_;
  std::vector<std::unique_ptr<Child>> instances_;
  std::unique_ptr<Child> proxy_;
};

TEST_F(ClusterTest, InstancesBehindHaproxyShareOneDatabase) {
  // The schema is empty: every instance and every init-admin run starts at once and migrates it.
  ASSERT_TRUE(schema_.exec("DROP SCHEMA IF EXISTS \"" + schema_.name() + "\" CASCADE"));
  std::vector<std::unique_ptr<Child>> admins;
  startInstances();
  for (int i = 0; i < kInitAdmins; ++i)
    admins.push_back(std::make_unique<Child>(serverArgs({"init-admin", "--email", kAdminEmail, "--name", "Boss"}),
                                             dir_ / ("init-admin" + std::to_string(i) + ".log")));
  // Every run prints a code for the one administrator; each voids the codes before it, so exactly
  // one of them is live: the last to commit.
  std::vector<std::string> codes;
  for (auto& a : admins) {
    const int status = a->wait(testing::kSuiteWait);
    const std::string out = a->output();
    EXPECT_EQ(status, 0) << out;
    const auto at = out.find("invite code: ");
    ASSERT_NE(at, std::string::npos) << out;
    codes.push_back(out.substr(at + 13, 64));
  }
  std::string code;
  for (const std::string& c : codes)
    if (schema_.query_value("SELECT COUNT(*) FROM invite_tokens WHERE used_at IS NULL AND token_hash = "
                            "encode(sha256(convert_to('" + c + "', 'UTF8')), 'hex')").value() == "1") {
      EXPECT_TRUE(code.empty()) << "two live codes";
      code = c;
    }
  ASSERT_FALSE(code.empty()) << "no code printed is live";
  for (int i = 0; i < kInstances; ++i) {
    ports_.push_back(listeningPort(*instances_[i], testing::kSuiteWait));
    ASSERT_NE(ports_[i], 0) << "instance " << i << ": " << instances_[i]->output();
    ASSERT_TRUE(answers(ports_[i], testing::kSuiteWait)) << "instance " << i << ": " << instances_[i]->output();
  }
  EXPECT_EQ(schema_.query_value("SELECT COUNT(*) FROM users").value(), "1");

  // One version, told the same way by the program, by each instance's first log line and by each
  // instance's health checks, so an operator can see that a roll is over.
  Child version(std::vector<std::string>{KIVO_SERVER_BINARY, "--version"}, dir_ / "version.log");
  EXPECT_EQ(version.wait(testing::kSuiteWait), 0);
  EXPECT_EQ(version.output(), "kivo-server " KIVO_EXPECTED_VERSION "\n");
  for (int i = 0; i < kInstances; ++i) {
    SCOPED_TRACE("instance " + std::to_string(i));
    EXPECT_TRUE(instances_[i]->output().starts_with("kivo-server " KIVO_EXPECTED_VERSION " starting\n"))
        << instances_[i]->output();
    httplib::Client http = testing::TestClient("http://127.0.0.1:" + std::to_string(ports_[i]));
    for (const char* probe : {"/healthz", "/readyz"}) {
      auto r = http.Get(probe);
      ASSERT_TRUE(r) << probe;
      EXPECT_EQ(r->status, 200) << probe;
      EXPECT_EQ(r->get_header_value("X-Kivo-Version"), KIVO_EXPECTED_VERSION) << probe;
    }
  }

  startProxy();
  ASSERT_TRUE(answers(proxyPort_, testing::kSuiteWait)) << proxy_->output();
  apiclient::GlobalInit();
  backend::ConfigureAPI(apiclient::New("http://127.0.0.1:" + std::to_string(proxyPort_),
                                       [] { return backend::SessionToken(); }, testing::TestClientOptions()));
  backend::AuthAPI auth;
  auto redeemed = auth.RedeemInvite(code, kAdminPassword);
  ASSERT_TRUE(redeemed) << redeemed.error().text();
  // The administrator is in: the first run is over.
  Child late(serverArgs({"init-admin", "--email", kAdminEmail, "--name", "Boss"}), dir_ / "init-admin-late.log");
  EXPECT_EQ(late.wait(testing::kSuiteWait), 1);
  EXPECT_EQ(late.output(), "kivo-server: the database already has accounts; ask an administrator for an invite\n");

  // Guesses at one account spread over every instance by the proxy: the limit is the database's,
  // so exactly five are checked, the rest refused.
  int checked = 0, refused = 0;
  for (int i = 0; i < 12; ++i) {
    auto r = auth.Login("nobody@kivo.test", "guess " + std::to_string(i), false);
    ASSERT_FALSE(r);
    if (r.error().text().find("invalid email or password") != std::string::npos) ++checked;
    else if (r.error().text().find("too many failed attempts; try again later") != std::string::npos) ++refused;
    else ADD_FAILURE() << r.error().text();
  }
  EXPECT_EQ(checked, 5);
  EXPECT_EQ(refused, 7);
  // A burst of concurrent guesses at another account, over every instance at once: still five.
  std::atomic<int> burstChecked{0}, burstOther{0};
  std::vector<std::thread> burst;
  for (int i = 0; i < 24; ++i)
    burst.emplace_back([&, i] {
      auto r = backend::AuthAPI().Login("someone@kivo.test", "burst " + std::to_string(i), false);
      if (!r && r.error().text().find("invalid email or password") != std::string::npos) ++burstChecked;
      else if (r || r.error().text().find("too many failed attempts; try again later") == std::string::npos) ++burstOther;
    });
  for (auto& t : burst) t.join();
  EXPECT_EQ(burstChecked.load(), 5);
  EXPECT_EQ(burstOther.load(), 0);
  auto signedIn = auth.Login(kAdminEmail, kAdminPassword, false);
  ASSERT_TRUE(signedIn) << signedIn.error().text();

  // A client of its own, through the store as an administrator's set-up would leave it.
  auto st = store::Store::Open(store::Config{kivo::testing::database_url(), schema_.name(), nullptr});
  ASSERT_TRUE(st) << st.error().text();
  auto client = store::CreateClient(*st, {}, {0, "PT Klaster Uji", "Jl. Tiga 3, Batam"});
  ASSERT_TRUE(client) << client.error().text();
  const int clientCode = client->Code;

  // An export through the proxy verifies on every instance at once.
  auto exportOne = [&](const std::string& subject, std::string& shortID) -> Result<void> {
    backend::Quotation q;
    TRY(backend::ReadTemplate(q));
    TRY(q.Prepare(testing::ExportableQuotation(clientCode, subject)));
    TRY(q.ExportTo((dir_ / (subject + ".pdf")).string()));
    const std::string url = q.VerifyURL();
    shortID = url.substr(url.rfind('/') + 1);
    return {};
  };
  std::string first;
  auto exported = exportOne("first", first);
  ASSERT_TRUE(exported) << exported.error().text();
  for (int i = 0; i < kInstances; ++i) EXPECT_EQ(verdictAt(ports_[i], first), "valid") << "instance " << i;

  // Every instance keeps its copy of the archive list, yet a list asked at once after an export
  // acknowledged through any of them, at any instance, shows it.
  auto listAt = [&](int port) {
    httplib::Client c = testing::TestClient("http://127.0.0.1:" + std::to_string(port));
    auto r = c.Get("/v1/quotations", {{"Authorization", "Bearer " + backend::SessionToken()}});
    return r && r->status == 200 ? r->body : std::string();
  };
  for (int i = 0; i < kInstances; ++i) EXPECT_NE(listAt(ports_[i]).find("\"first\""), std::string::npos);
  for (int round = 0; round < kInstances; ++round) {
    const std::string subject = "listed at once " + std::to_string(round);
    std::string id;
    auto listed = exportOne(subject, id);
    ASSERT_TRUE(listed) << listed.error().text();
    for (int i = 0; i < kInstances; ++i)
      EXPECT_NE(listAt(ports_[i]).find("\"" + subject + "\""), std::string::npos) << "instance " << i << " round " << round;
  }

  // One instance dies while exports run: every acknowledged export is stored and verifies.
  constexpr int kWorkers = 3, kEach = 6;
  std::mutex mu;
  std::vector<std::string> acknowledged;
  std::atomic<int> started{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        ++started;
        std::string id;
        if (exportOne("w" + std::to_string(w) + "-" + std::to_string(i), id)) {
          std::lock_guard lock(mu);
          acknowledged.push_back(id);
        }
      }
    });
  for (int spins = 0; started.load() < kWorkers + 1 && spins < 600; ++spins) std::this_thread::sleep_for(20ms);
  instances_[0]->kill(SIGKILL);
  for (auto& t : workers) t.join();

  EXPECT_GE(acknowledged.size(), static_cast<std::size_t>(kWorkers * kEach - kWorkers)) << "the proxy routed around it";
  for (const std::string& id : acknowledged) {
    EXPECT_EQ(schema_.query_value("SELECT COUNT(*) FROM quotation_revisions WHERE short_id = '" + id + "'").value(), "1")
        << id;
    EXPECT_EQ(verdictAt(proxyPort_, id), "valid") << id;
  }
  st->Close();
}

}  // namespace
}  // namespace kivo::server
