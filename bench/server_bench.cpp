// kivo-server under load: session-checked reads (/v1/auth/me, /v1/clients over 10,000 quotations) by 64 concurrent
// keep-alive clients on loopback, beside the same store work called in-process by 64 threads (the
// ceiling). Prints requests per second, p50/p99 latency and the ratio of the two.
//
//   KIVO_TEST_DATABASE_URL=postgres://... build/bench/server_bench [seconds]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "backend/auth/password.h"
#include "backend/store/account/users.h"
#include "backend/store/company/clients.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "bench/bench_seed.h"
#include "server/server.h"
#include "testing/pg_schema.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 64;

struct Outcome {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  long failures = 0;
};

// Runs work on kClients threads for the duration; each call's latency is kept.
template <class Work>
Outcome run(std::chrono::seconds duration, Work make_worker) {
  std::vector<std::vector<double>> latencies(kClients);
  std::atomic<long> failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      auto call = make_worker(i);
      while (!stop.load(std::memory_order_relaxed)) {
        const auto t0 = Clock::now();
        if (!call()) failures.fetch_add(1);
        latencies[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  std::this_thread::sleep_for(duration);  // the measuring window itself, not a synchronisation
  stop = true;
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Outcome o;
  o.per_second = all.size() / secs;
  if (!all.empty()) {
    o.p50_ms = all[all.size() / 2];
    o.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  o.failures = failures;
  return o;
}

void print(const char* name, const Outcome& service, const Outcome& direct) {
  std::printf("%-14s service %9.0f req/s  p50 %6.2f ms  p99 %6.2f ms  (failures %ld)\n", name, service.per_second,
              service.p50_ms, service.p99_ms, service.failures);
  std::printf("%-14s direct  %9.0f op/s   p50 %6.2f ms  p99 %6.2f ms  (failures %ld)\n", "", direct.per_second,
              direct.p50_ms, direct.p99_ms, direct.failures);
  std::printf("%-14s ratio service/direct %.2f (goal >= 0.50)\n\n", "", service.per_second / direct.per_second);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kivo;
  const std::chrono::seconds duration(argc > 1 ? std::atoi(argv[1]) : 10);
  if (testing::database_url().empty()) {
    std::fprintf(stderr, "server_bench: set KIVO_TEST_DATABASE_URL (scripts/pg-test-cluster start DIR)\n");
    return 2;
  }
  testing::SuiteSchema schema("server_bench");
  server::Config config;
  config.database = testing::database_url();
  config.schema = schema.name();
  config.workers = kClients + 8;
  auto app = server::OpenApp(config, [](std::string_view) {});
  if (!app) {
    std::fprintf(stderr, "server_bench: %s\n", app.error().text().c_str());
    return 1;
  }
  const store::Context ctx = store::WithOrgID(store::Context{}, (*app)->org_id());
  auto hash = auth::HashPassword("benchmark password");
  auto user = store::CreateUser((*app)->store, ctx, "bench@kivo.test", "Bench", *hash, "staff");
  // Clients with quotations, as the list counts them: one quotation of each through the store, then
  // copies up to 10,000 (bench/service_bench has the other routes, the host's headers and 100k).
  std::vector<std::int64_t> templates;
  for (int i = 1; i <= 40; ++i) {
    auto c = store::CreateClient((*app)->store, ctx, 0, "PT Client " + std::to_string(i), "Jl. " + std::to_string(i));
    if (!c) continue;
    if (auto q = store::SaveRevision((*app)->store, ctx, store::testsupport::sampleDraft(c->Code, c->Name)))
      templates.push_back(q->ID);
  }
  if (auto pool = (*app)->store.poolOrError(); pool && !templates.empty()) {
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

  std::printf("kivo-server: %d keep-alive clients, %lld s per run\n\n", kClients,
              static_cast<long long>(duration.count()));
  for (const char* path : {"/v1/auth/me", "/v1/clients"}) {
    const std::string p = path;
    Outcome service = run(duration, [&](int) {
      auto client = std::make_shared<httplib::Client>("127.0.0.1", port);
      client->set_keep_alive(true);
      client->set_bearer_token_auth(token);
      return [client, p] {
        auto r = client->Get(p);
        return r && r->status == 200;
      };
    });
    // The ceiling: the same session check, and for the list the same store read, in-process.
    const bool list = p == "/v1/clients";
    Outcome direct = run(duration, [&](int) {
      return [&, list] {
        auto s = (*app)->auth->ValidateSession(ctx, token);
        if (!s) return false;
        return !list || store::ListClients((*app)->store, ctx).has_value();
      };
    });
    print(path, service, direct);
  }
  (*server)->Stop();
  serving.join();
  (*app)->store.Close();
  return 0;
}
