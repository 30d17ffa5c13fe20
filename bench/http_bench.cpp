// The service's HTTP layer beside nginx, the best static server, in one run on loopback with the same
// client and connections: wrk (-t2 -c64 -d5s unless given) in turns, kivo-server then nginx, so that a
// shared machine's load weighs on both alike.
// - GET /healthz against nginx sending the same bytes (body and content type) from memory (a
//   `return` in its configuration, its fastest reply) and from a file;
// - the verification page /v/<id> over random revisions of a seeded schema, against nginx sending
//   one such page for every /v/<id> (the same wrk script for both).
// Prints each one's request rate and the CPU its server used per request (user + system of its
// processes from /proc, before and after: the service is this process, whose own threads only wait
// on wrk; nginx is its master and workers; PostgreSQL is not counted), and the ratio kivo/nginx.
// nginx gets as many worker processes as the service has I/O threads (KIVO_BENCH_NGINX_WORKERS
// overrides).
//   KIVO_TEST_DATABASE_URL=postgres://... build/bench/http_bench [ROUNDS [WRK OPTIONS...]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/store/company/clients.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/quotations/test_quotations.h"
#include "backend/store/quotations/verification.h"
#include "bench/held_service.h"
#include "bench/nginx.h"
#include "server/server.h"
#include "testing/pg_schema.h"

using namespace kivo;
using bench::must;

namespace {

constexpr int kRevisions = 400;

// One reply as wrk sees it (no Accept-Encoding), read whole over a connection of its own.
struct Reply {
  std::string head;  // status line and headers
  std::string body;
  std::string header(const std::string& name) const {
    std::istringstream in(head);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      if (colon == std::string::npos || colon != name.size()) continue;
      if (!std::equal(name.begin(), name.end(), line.begin(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        continue;
      return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return "";
  }
};

Reply get(int port, const std::string& path) {
  Reply r;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string all;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto end = all.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  r.head = all.substr(0, end + 2);
  std::string body = all.substr(end + 4);
  if (r.header("Transfer-Encoding").find("chunked") == std::string::npos) {
    r.body = std::move(body);
    return r;
  }
  for (std::size_t at = 0;;) {
    const auto eol = body.find("\r\n", at);
    if (eol == std::string::npos) break;
    const std::size_t n = std::strtoul(body.substr(at, eol - at).c_str(), nullptr, 16);
    if (n == 0) break;
    r.body += body.substr(eol + 2, n);
    at = eol + 2 + n + 2;
  }
  return r;
}

double processCpu(const std::vector<pid_t>& pids) {
  double s = 0;
  for (pid_t p : pids) s += bench::ProcessCpuSeconds(p);
  return s;
}

// What wrk reported, added up over the rounds, and the CPU its server used meanwhile.
struct Tally {
  long requests = 0;
  double seconds = 0;
  long failed = 0;  // non-2xx replies and socket errors
  double cpu = 0;
  double rate() const { return seconds > 0 ? requests / seconds : 0; }
  double cpuPerRequestUs() const { return requests > 0 ? cpu / requests * 1e6 : 0; }
};

double wrkSeconds(double n, const std::string& unit) {
  if (unit == "us") return n / 1e6;
  if (unit == "ms") return n / 1e3;
  if (unit == "m") return n * 60;
  if (unit == "h") return n * 3600;
  return n;
}

// One wrk run against url, with the server's CPU read around it.
bool runWrk(const std::string& options, const std::string& script, const std::string& url,
            const std::vector<pid_t>& server, Tally& into) {
  const std::string cmd = "wrk " + options + (script.empty() ? "" : " -s '" + script + "'") + " '" + url + "' 2>&1";
  const double cpu0 = processCpu(server);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  into.cpu += processCpu(server) - cpu0;
  std::smatch m;
  static const std::regex total(R"((\d+) requests in ([0-9.]+)(us|ms|s|m|h),)");
  static const std::regex non2xx(R"(Non-2xx or 3xx responses: (\d+))");
  static const std::regex errors(R"(Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+))");
  if (status != 0 || !std::regex_search(out, m, total)) {
    std::fprintf(stderr, "http_bench: %s\n%s", cmd.c_str(), out.c_str());
    return false;
  }
  into.requests += std::atol(m[1].str().c_str());
  into.seconds += wrkSeconds(std::atof(m[2].str().c_str()), m[3].str());
  if (std::regex_search(out, m, non2xx)) into.failed += std::atol(m[1].str().c_str());
  if (std::regex_search(out, m, errors))
    for (int i = 1; i <= 4; ++i) into.failed += std::atol(m[i].str().c_str());
  return true;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void print(const char* name, const char* server, const Tally& t) {
  std::printf("%-14s %-18s %9.0f req/s  %6.1f us CPU/request  (%ld failed)\n", name, server, t.rate(),
              t.cpuPerRequestUs(), t.failed);
}

void printRatio(const char* against, const Tally& kivo, const Tally& nginx) {
  std::printf("%-14s kivo/nginx %-12s rate %.2f, CPU per request %.1fx nginx's\n", "", against,
              nginx.rate() > 0 ? kivo.rate() / nginx.rate() : 0.0,
              nginx.cpuPerRequestUs() > 0 ? kivo.cpuPerRequestUs() / nginx.cpuPerRequestUs() : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 3);
  std::string wrkOptions;
  for (int i = 2; i < argc; ++i) wrkOptions += std::string(i > 2 ? " " : "") + argv[i];
  if (wrkOptions.empty()) wrkOptions = "-t2 -c64 -d5s";
  if (kivo::testing::database_url().empty()) {
    std::fprintf(stderr, "http_bench: set KIVO_TEST_DATABASE_URL (scripts/pg-test-cluster start DIR)\n");
    return 2;
  }
  if (std::system("wrk -v >/dev/null 2>&1; command -v wrk >/dev/null") != 0) {
    std::fprintf(stderr, "http_bench: wrk is not installed (apt-get install wrk)\n");
    return 2;
  }

  bench::Nginx nginx;
  kivo::testing::SuiteSchema schema("http_bench");
  server::Config config;
  config.database = kivo::testing::database_url();
  config.schema = schema.name();
  config.signing_key_file = nginx.dir() + "/signing.pem";
  bench::HeldService service(config);
  auto& app = service.app;
  const int port = service.port;
  const std::string& base = service.base;

  // Signed revisions to verify, written as the service writes them.
  const store::Store& st = app->store;
  const store::Context ctx =
      store::WithOrgID(store::Context{}, must(store::DefaultOrganization(st, {}), "organization").ID);
  const store::RevisionSigner sign = service.signer();
  const std::vector<store::ManagedClient> clients = bench::AddClients(st, ctx, 20, "");
  std::vector<std::string> ids(kRevisions);
  std::atomic<int> next{0};
  std::vector<std::thread> seeders;
  for (int t = 0; t < 8; ++t)
    seeders.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < kRevisions;) {
        const auto& c = clients[static_cast<std::size_t>(i) % clients.size()];
        ids[static_cast<std::size_t>(i)] =
            must(store::SaveSignedRevision(st, ctx, store::testsupport::sampleDraft(c.Code, c.Name), sign),
                 "seed revision")
                .ShortID;
      }
    });
  for (auto& th : seeders) th.join();

  // nginx's files: the service's replies as wrk receives them.
  const Reply health = get(port, "/healthz");
  const Reply page = get(port, "/v/" + ids.front());
  if (health.body.empty() || page.body.empty()) {
    std::fprintf(stderr, "http_bench: the service did not answer /healthz or /v/<id>\n");
    return 1;
  }
  std::ofstream(nginx.www() + "/healthz", std::ios::binary) << health.body;
  std::ofstream(nginx.www() + "/page", std::ios::binary) << page.body;
  std::string script = nginx.dir() + "/pages.lua";
  {
    std::ofstream lua(script);
    lua << "local ids = {";
    for (const auto& id : ids) lua << '"' << id << "\",";
    lua << "}\nrequest = function()\n  return wrk.format(nil, \"/v/\" .. ids[math.random(#ids)])\nend\n";
  }
  // As many processes as the service has I/O threads (the server's own rule for them).
  int workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 2, 4);
  if (const char* w = std::getenv("KIVO_BENCH_NGINX_WORKERS")) workers = std::max(1, std::atoi(w));
  // The probe's body twice: from memory (nginx's fastest reply; when the body can stand in its
  // configuration) and from a file, as the page is sent.
  const bool inMemory = health.body.find_first_of("'$\\\n") == std::string::npos;
  const std::string healthType = "default_type \"" + health.header("Content-Type") + "\";";
  std::string server_block = "    types { }\n"
                             "    location = /file/healthz { " + healthType + " try_files /healthz =404; }\n"
                             "    location /v/ { default_type \"" + page.header("Content-Type") +
                             "\"; try_files /page =404; }\n";
  if (inMemory) server_block += "    location = /healthz { " + healthType + " return 200 '" + health.body + "'; }\n";
  if (!nginx.Start(workers, server_block)) {
    std::fprintf(stderr, "http_bench: %s\n", nginx.error().c_str());
    return 1;
  }
  const Reply nginxHealth = get(nginx.port(), "/file/healthz");
  const Reply nginxPage = get(nginx.port(), "/v/" + ids.back());
  if (nginxHealth.body != health.body || nginxPage.body != page.body ||
      (inMemory && get(nginx.port(), "/healthz").body != health.body)) {
    std::fprintf(stderr, "http_bench: nginx does not send the service's bytes\n");
    return 1;
  }

  std::printf("wrk %s, %d rounds in turns; nginx %d workers, kivo-server %d workers; %u cores, load %s\n",
              wrkOptions.c_str(), rounds, workers, config.workers, std::thread::hardware_concurrency(),
              loadAverage().c_str());
  std::printf("reply sizes (head + body): /healthz kivo %zu + %zu, nginx %zu + %zu; /v/<id> kivo %zu + %zu, "
              "nginx %zu + %zu\n\n",
              health.head.size() + 2, health.body.size(), nginxHealth.head.size() + 2, nginxHealth.body.size(),
              page.head.size() + 2, page.body.size(), nginxPage.head.size() + 2, nginxPage.body.size());
  const std::vector<pid_t> self{::getpid()};
  const std::vector<pid_t> nginxProcs = nginx.processes();
  struct Peer {
    const char* name;  // how nginx sends it
    std::string path;
  };
  struct Target {
    const char* name;
    std::string path;
    std::string script;
    std::vector<Peer> peers;
  };
  std::vector<Peer> healthPeers;
  if (inMemory) healthPeers.push_back({"from memory", "/healthz"});
  healthPeers.push_back({"from a file", "/file/healthz"});
  bool ok = true;
  for (const Target& t : {Target{"GET /healthz", "/healthz", "", healthPeers},
                          Target{"GET /v/<id>", "/v/", script, {{"from a file", "/v/"}}}}) {
    Tally k;
    std::vector<Tally> n(t.peers.size());
    for (int r = 0; r < rounds && ok; ++r) {
      ok = runWrk(wrkOptions, t.script, base + t.path, self, k);
      for (std::size_t i = 0; i < t.peers.size() && ok; ++i)
        ok = runWrk(wrkOptions, t.script, nginx.url(t.peers[i].path), nginxProcs, n[i]);
    }
    if (!ok) break;
    print(t.name, "kivo", k);
    for (std::size_t i = 0; i < t.peers.size(); ++i)
      print("", (std::string("nginx, ") + t.peers[i].name).c_str(), n[i]);
    for (std::size_t i = 0; i < t.peers.size(); ++i)
      printRatio(t.peers[i].name, k, n[i]);
    std::printf("\n");
  }
  std::printf("load average at the end: %s\n", loadAverage().c_str());

  service.stop();
  return ok ? 0 : 1;
}
