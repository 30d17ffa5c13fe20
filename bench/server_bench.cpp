// kivo-server under load: session-checked reads (/v1/auth/me, /v1/clients over 10,000 quotations) by 64 concurrent
// keep-alive clients on loopback set up as the host's own client (libcurl offering every encoding it
// decodes), beside the same store work called in-process by 64 threads (the ceiling), once alone and
// once with 500 idle keep-alive connections held open. Prints requests per second, p50/p99 latency
// and the ratio of the two; then, for the kinds of reply the service sends, whether gzip is chosen
// and what it costs and saves per level on a 1 Gbit/s link.
//
//   KIVO_TEST_DATABASE_URL=postgres://... build/bench/server_bench [seconds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/auth/password.h"
#include "backend/store/account/users.h"
#include "backend/store/company/clients.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "base/base64.h"
#include "bench/bench_seed.h"
#include "bench/host_http.h"
#include "bench/measure.h"
#include "server/http/compression.h"
#include "server/server.h"
#include "testing/pg_schema.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 64;
constexpr int kIdle = 500;

using kivo::bench::Run;

// A maker of per-thread calls as Measure's work: each thread's state is its call.
template <class Make>
struct Calls {
  const Make& make;
  auto start(int t) const { return make(t); }
  template <class Call>
  bool once(Call& call) const { return call(); }
};

// Runs the calls that make_worker(thread index) returns on kClients threads for the duration.
template <class Make>
Run run(std::chrono::seconds duration, const Make& make_worker) {
  return kivo::bench::Measure(static_cast<double>(duration.count()), kClients, Calls<Make>{make_worker});
}

// Connections that made one request and then sit idle on keep-alive (as desktops between clicks).
class IdleConnections {
 public:
  IdleConnections(int port, int n) {
    const std::string req = "GET /healthz HTTP/1.1\r\nHost: bench\r\n\r\n";
    for (int i = 0; i < n; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        ::close(fd);
        continue;
      }
      char buf[512];
      if (::recv(fd, buf, sizeof buf, 0) > 0) fds_.push_back(fd);
      else ::close(fd);
    }
  }
  ~IdleConnections() {
    for (int fd : fds_) ::close(fd);
  }
  std::size_t size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

void print(const char* name, const Run& service, const Run& direct) {
  std::printf("%-14s service %9.0f req/s  p50 %6.2f ms  p99 %6.2f ms  (failures %ld)\n", name, service.rps,
              service.p50_ms, service.p99_ms, service.failures);
  std::printf("%-14s direct  %9.0f op/s   p50 %6.2f ms  p99 %6.2f ms  (failures %ld)\n", "", direct.rps,
              direct.p50_ms, direct.p99_ms, direct.failures);
  std::printf("%-14s ratio service/direct %.2f (goal >= 0.5; p99 goal < 50 ms)\n\n", "",
              service.rps / direct.rps);
}

// gzip per level on replies as the service sends them: the time it costs (compressing, and the
// client inflating) against the time its saved bytes would take on a 1 Gbit/s link, beside what the
// service decides for each (a sample that shrinks to half or less).
void compression_costs() {
  std::string clients = "[";
  for (int i = 0; i < 20000; ++i)
    clients += R"({"ID":)" + std::to_string(100000 + i) + R"(,"Name":"PT Client Nusantara )" + std::to_string(i) +
               R"(","Address":"Jl. Merdeka No. )" + std::to_string(i % 300) +
               R"(, Jakarta","QuotationCount":)" + std::to_string(i % 17) + R"(,"CreatedAt":"2026-03-0)" +
               std::to_string(i % 9 + 1) + R"(T10:00:00Z"},)";
  clients.back() = ']';
  // The session check's reply with a picture of the largest size (photographs barely compress).
  std::string photo(512 * 1024, '\0');
  std::mt19937 rng(1);
  for (char& b : photo) b = static_cast<char>(rng());
  const std::string me = R"({"email":"bench@kivo.test","displayName":"Bench","role":"admin","avatarUrl":"data:image/png;base64,)" +
                         kivo::base64::encode(photo) + R"(","id":1,"mustChangePassword":false,"isActive":true})";
  constexpr double kLinkBytesPerSecond = 125e6;
  for (const auto& [name, body] : {std::pair<const char*, const std::string&>{"client list", clients}, {"/v1/auth/me with a 512 KB photo", me}}) {
    const auto d0 = Clock::now();
    const bool chosen = kivo::server::http::shrinks_enough(body);
    const double decide_ms = std::chrono::duration<double, std::milli>(Clock::now() - d0).count();
    std::printf("gzip on the %s, %.2f MiB (1 Gbit/s link: %.2f ms as it is); the service %s it (deciding took %.3f ms)\n",
                name, body.size() / 1048576.0, body.size() / kLinkBytesPerSecond * 1e3,
                chosen ? "compresses" : "does not compress", decide_ms);
    for (int level : {1, 3, 6, 9}) {
      const auto t0 = Clock::now();
      auto packed = kivo::server::http::gzip(body, level, [] { return false; });
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!packed) continue;
      // The client's side: libcurl inflates with zlib.
      std::string plain(body.size(), '\0');
      z_stream z{};
      inflateInit2(&z, 16 + 15);
      z.next_in = reinterpret_cast<Bytef*>(packed->data());
      z.avail_in = static_cast<uInt>(packed->size());
      z.next_out = reinterpret_cast<Bytef*>(plain.data());
      z.avail_out = static_cast<uInt>(plain.size());
      const auto i0 = Clock::now();
      inflate(&z, Z_FINISH);
      const double inflate_ms = std::chrono::duration<double, std::milli>(Clock::now() - i0).count();
      inflateEnd(&z);
      const double saved_ms = (body.size() - packed->size()) / kLinkBytesPerSecond * 1e3;
      std::printf("  level %d: %5.1f%% of the size, costs %6.2f ms + %5.2f ms inflating, saves %6.2f ms on the wire: %s\n",
                  level, 100.0 * packed->size() / body.size(), ms, inflate_ms, saved_ms,
                  ms + inflate_ms < saved_ms ? "pays" : "does not pay");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kivo;
  const std::chrono::seconds duration(argc > 1 ? std::atoi(argv[1]) : 10);
  if (testing::database_url().empty()) {
    std::fprintf(stderr, "server_bench: set KIVO_TEST_DATABASE_URL (scripts/pg-test-cluster start DIR)\n");
    return 2;
  }
  bench::HostHttpStart();
  testing::SuiteSchema schema("server_bench");
  server::Config config;
  config.database = testing::database_url();
  config.schema = schema.name();
  // The shipped defaults for workers and pool; room for the idle connections from one address.
  config.max_connections_per_address = kClients + kIdle + 64;
  // The service's own settings, to compare sizes (KIVO_WORKERS, KIVO_POOL_SIZE).
  if (const char* w = std::getenv("KIVO_WORKERS")) config.workers = std::max(1, std::atoi(w));
  if (const char* p = std::getenv("KIVO_POOL_SIZE")) config.pool_size = std::max(1, std::atoi(p));
  auto app = server::OpenApp(config, [](std::string_view) {});
  if (!app) {
    std::fprintf(stderr, "server_bench: %s\n", app.error().text().c_str());
    return 1;
  }
  auto org = store::DefaultOrganization((*app)->store, {});
  if (!org) {
    std::fprintf(stderr, "server_bench: %s\n", org.error().text().c_str());
    return 1;
  }
  const store::Context ctx = store::WithOrgID(store::Context{}, org->ID);
  auto hash = auth::HashPassword("benchmark password");
  auto user = store::CreateUser((*app)->store, ctx, "bench@kivo.test", "Bench", *hash, "staff");
  // The account's picture at the largest size accepted; /v1/auth/me carries it.
  if (user && !store::SetProfile((*app)->store, ctx, user->ID, "Bench", bench::NoisePng(512 * 1024), "image/png", false)) {
    std::fprintf(stderr, "server_bench: could not set the picture\n");
    return 1;
  }
  // Clients with quotations, as the list counts them: one quotation of each through the store, then
  // copies up to 10,000 (bench/service_bench has the other routes, the host's headers and 100k).
  std::vector<std::int64_t> templates;
  for (int i = 1; i <= 40; ++i) {
    auto c = store::CreateClient((*app)->store, ctx, {0, "PT Client " + std::to_string(i), "Jl. " + std::to_string(i)});
    if (!c) continue;
    if (auto q = store::SaveRevision((*app)->store, ctx, store::testsupport::sampleDraft(c->Code, c->Name)))
      templates.push_back(q->ID);
  }
  if (auto pool = (*app)->store.PoolOrError(); pool && !templates.empty()) {
    if (auto grown = bench::GrowArchive(**pool, schema.name(), templates, 10000); !grown)
      std::fprintf(stderr, "server_bench: %s\n", grown.error().text().c_str());
    bench::Settle(**pool, schema.name());
  }
  auto login = (*app)->auth->Login(ctx, "bench@kivo.test", "benchmark password", true);
  if (!user || !login) {
    std::fprintf(stderr, "server_bench: could not set up the account\n");
    return 1;
  }
  const std::string token = login->Token;

  auto server = server::Server::Create(*app);
  (*server)->SetLog([](std::string_view) {});
  const int port = *(*server)->Bind("127.0.0.1", 0);
  std::thread serving([&] { (void)(*server)->Run(); });

  std::printf("kivo-server: %d keep-alive clients, %lld s per run, workers %d, pool %d\n\n", kClients,
              static_cast<long long>(duration.count()), config.workers, config.pool_size);
  for (int idle : {0, kIdle})
  for (const char* path : {"/v1/auth/me", "/v1/clients"}) {
    const std::string p = path;
    // Opened afresh for each run so none reaches the idle time-out while measured.
    std::optional<IdleConnections> held;
    if (idle > 0) {
      held.emplace(port, idle);
      std::printf("(%zu idle keep-alive connections held open)\n", held->size());
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + p;
    Run service = run(duration, [&](int) {
      auto client = std::make_shared<bench::HostHttp>(token);
      return [client, url] { return client->get(url) == 200 && !client->body().empty(); };
    });
    // The ceiling: the same store work as the route (the session check, then the picture or the
    // list), in-process.
    const bool list = p == "/v1/clients";
    Run direct = run(duration, [&](int) {
      return [&, list] {
        auto s = (*app)->auth->ValidateSession(ctx, token);
        if (!s) return false;
        // /v1/auth/me shows the picture: the route reads it after the session check.
        if (!list) return store::GetUserAvatar((*app)->store, ctx, s->User.ID).has_value();
        return store::ListClients((*app)->store, ctx).has_value();
      };
    });
    print(path, service, direct);
  }
  (*server)->Stop();
  serving.join();
  compression_costs();
  (*app)->store.Close();
  bench::HostHttpStop();
  return 0;
}
