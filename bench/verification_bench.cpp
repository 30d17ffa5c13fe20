// The verification page and the archive list under load: kivo-server on loopback over a schema of
// the test cluster seeded with 20,000 signed revisions (5,000 quotations of four revisions), driven
// by 64 keep-alive clients set up as the host's client (bench/host_http.h), beside the same store
// reads called directly by 64 threads (the ceiling).
//   KIVO_TEST_DATABASE_URL=postgres://... build/bench/verification_bench [SECONDS]
// Prints requests per second and p50/p99 latency of each, and the service's share of the ceiling.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "backend/auth/password.h"
#include "backend/store/account/users.h"
#include "backend/store/company/clients.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "backend/store/quotations/verification.h"
#include "server/server.h"
#include "bench/bench_seed.h"
#include "bench/held_service.h"
#include "bench/host_http.h"
#include "bench/measure.h"
#include "server/services/verification.h"
#include "testing/pg_schema.h"

using namespace kivo;
using bench::must;

namespace {

using bench::Run;

constexpr int kClients = 64;
constexpr int kQuotations = 5000;
// Together with kQuotations this fixes the layout of the seeded ids: 5000 * 4 = 20000 slots, with
// the four revisions of one quotation side by side.
constexpr int kRevisionsEach = 4;

// Puts the two runs of one measurement under each other. The share is the service's rate over the
// direct rate, so 6000 req/s beside 10000 gives 0.60; a direct rate of zero prints 0.00 instead of
// dividing by it. The 50 ms mark is held against the service's p99 alone.
void print(const char* name, const Run& service, const Run& direct) {
  std::printf("%-20s service %9.0f req/s  p50 %7.2f ms  p99 %7.2f ms  (%ld failed)\n", name, service.rps,
              service.p50_ms, service.p99_ms, service.failures);
  std::printf("%-20s direct  %9.0f req/s  p50 %7.2f ms  p99 %7.2f ms\n", "", direct.rps, direct.p50_ms,
              direct.p99_ms);
  std::printf("%-20s service/direct throughput %.2f (goal >= 0.50), p99 %s 50 ms\n", "",
              direct.rps > 0 ? service.rps / direct.rps : 0.0, service.p99_ms < 50 ? "under" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (kivo::testing::database_url().empty()) {
    std::fprintf(stderr, "verification_bench: set KIVO_TEST_DATABASE_URL (scripts/pg-test-cluster start DIR)\n");
    return 1;
  }
  // Declared ahead of the service, so it is destroyed after it on return from main.
  kivo::testing::SuiteSchema schema("verification_bench");
  // The process id in the name keeps the keys of two runs on one machine apart.
  const auto keyDir = std::filesystem::temp_directory_path() / ("kivo-bench-" + std::to_string(::getpid()));

  server::Config config;
  config.database = kivo::testing::database_url();
  config.schema = schema.name();
  // Port 0 leaves the choice of a free port to the system, which is why every request is built
  // from service.base.
  config.listen = "127.0.0.1:0";
  config.signing_key_file = (keyDir / "signing.pem").string();
  bench::HeldService service(config);
  auto& app = service.app;
  const std::string& base = service.base;
  bench::HostHttpStart();

  const store::Store& st = app->store;
  const store::Context ctx =
      store::WithOrgID(store::Context{}, must(store::DefaultOrganization(app->store, {}), "organization").ID);
  const store::RevisionSigner sign = service.signer();

  std::printf("seeding %d revisions...\n", kQuotations * kRevisionsEach);
  // Fifty clients of their own, next to whatever the migrations hold.
  const std::vector<store::ManagedClient> clients = bench::AddClients(st, ctx, 50, "");
  // Sized in full before the threads start: each one writes only to elements of its own, so the
  // vector needs no lock and must not grow while they run.
  std::vector<std::string> shortIDs(static_cast<std::size_t>(kQuotations * kRevisionsEach));
  std::atomic<int> next{0};
  std::vector<std::thread> seeders;
  for (int t = 0; t < 16; ++t)
    seeders.emplace_back([&] {
      // fetch_add hands each quotation to exactly one thread. A thread ends when it draws a number
      // of 5000 or more, so the counter finishes past kQuotations.
      for (int i; (i = next.fetch_add(1)) < kQuotations;) {
        const store::ManagedClient& client = clients[static_cast<std::size_t>(i % 50)];
        store::RevisionDraft d = store::testsupport::sampleDraft(client.Code, client.Name);
        for (int rev = 0; rev < kRevisionsEach; ++rev) {
          d.RevisionNumber = static_cast<std::int16_t>(rev);
          auto saved = must(store::SaveSignedRevision(st, ctx, d, sign), "seed revision");
          // The number given to revision 0 goes back into the draft, so that the next three are
          // saved under the same quotation. This is why one thread saves all four in order.
          d.QuoteNumber = saved.QuoteNumber;
          // Quotation 7, revision 2 lands in slot 7 * 4 + 2 = 30.
          shortIDs[static_cast<std::size_t>(i * kRevisionsEach + rev)] = saved.ShortID;
        }
      }
    });
  // The ids are read without a lock from here on, so every writer has to be finished first.
  for (auto& th : seeders) th.join();
  bench::Settle(*must(st.PoolOrError(), "pool"), schema.name());

  const std::string hash = must(auth::HashPassword("bench password"), "hash");
  must(store::CreateUser(st, ctx, "bench@kivo.test", "Bench", hash, store::kRoleAdmin), "create user");
  const std::string token = must(app->auth->Login(ctx, "bench@kivo.test", "bench password", false), "sign in").Token;

  // A local struct cannot use main's local variables, so the work carries copies and pointers;
  // what the pointers name must outlive the measurement.
  struct HttpWork {
    std::string base;
    const std::vector<std::string>* ids;
    std::string path;  // fixed path; empty picks a random verification page
    std::string token;
    struct State {
      std::unique_ptr<bench::HostHttp> http;
      std::mt19937 rng;
    };
    State start(int t) const {
      // Seeding with the thread's index makes the picks repeatable, and DirectVerify draws the
      // same sequence for the same index.
      return {std::make_unique<bench::HostHttp>(token), std::mt19937(static_cast<unsigned>(t))};
    }
    bool once(State& s) const {
      const std::string target = path.empty() ? "/v/" + (*ids)[s.rng() % ids->size()] : path;
      return s.http->get(base + target) == 200 && !s.http->body().empty();
    }
  };
  struct DirectVerify {
    const store::Store* st;
    store::Context ctx;
    const std::vector<std::string>* ids;
    const server::TrustedKeys* keys;
    std::mt19937 start(int t) const { return std::mt19937(static_cast<unsigned>(t)); }
    bool once(std::mt19937& rng) const {
      auto out = server::CheckRevision(*st, ctx, (*ids)[rng() % ids->size()], *keys);
      // The page is thrown away; it is built so that the direct side also bears the cost of
      // rendering. The evidence pointer refers into out, which lives until the return.
      server::RenderVerificationPage({out.verdict, out.evidence ? &*out.evidence : nullptr, out.latest_revision,
                                      out.colours, &out.layout});
      // Three of every four seeded ids have a later revision, so a superseded verdict counts as
      // success too.
      return out.verdict == server::Verdict::kValid || out.verdict == server::Verdict::kSuperseded;
    }
  };
  struct DirectList {
    const store::Store* st;
    store::Context ctx;
    // The list read needs nothing kept between calls, so the state is a bare placeholder.
    int start(int) const { return 0; }
    bool once(int&) const { return bench::ReadArchiveList(*st, ctx).has_value(); }
  };

  const server::TrustedKeys keys(config.signing_key_file);
  const Run pageService = bench::Measure(seconds, kClients, HttpWork{base, &shortIDs, "", ""});
  const Run pageDirect = bench::Measure(seconds, kClients, DirectVerify{&st, ctx, &shortIDs, &keys});
  print("verification page", pageService, pageDirect);
  const Run listService = bench::Measure(seconds, kClients, HttpWork{base, &shortIDs, "/v1/quotations", token});
  const Run listDirect = bench::Measure(seconds, kClients, DirectList{&st, ctx});
  print("archive list", listService, listDirect);

  service.stop();
  std::filesystem::remove_all(keyDir);
  bench::HostHttpStop();
  return 0;
}
