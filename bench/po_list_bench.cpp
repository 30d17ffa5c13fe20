// The purchase-order list over HTTP, through connections set up as the host's client
// (bench/host_http.h), beside the same store call made in-process (the ceiling), with
// 100,000 purchase orders made from quotations, each with its customer. Needs the test cluster:
//   scripts/pg-test-cluster start /tmp/pg   (then export the printed KIVO_TEST_DATABASE_URL)
//   build/bench/po_list_bench [seconds]
// Prints requests per second, p50 and p99 of each side, their ratio, and the plan of the list's
// default-order query.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "backend/store/purchase_orders/po_create.h"
#include "backend/store/purchase_orders/po_list.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "bench/bench_seed.h"
#include "bench/host_http.h"
#include "bench/measure.h"
#include "server/testing/server_fixture.h"

namespace {

constexpr int kOrders = 100000;
constexpr int kClients = 64;
using kivo::bench::Measure;
using kivo::bench::Run;

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  kivo::server::Config config;
  // One request thread per keep-alive client, as the service runs by default (the test fixture would
  // otherwise pick its smaller pool for the default figure).
  config.workers = kClients + 1;
  kivo::server::testing::ServerFixture f("po_list_bench", config);
  kivo::bench::HostHttpStart();

  // Orders as a company has them: each made from its own quotation, with that quotation's customer.
  // Two hundred quotations over 50 clients and one order go through the store; the database copies
  // them up to 100,000 quotations with one order each.
  std::printf("seeding %d quotations and purchase orders...\n", kOrders);
  std::fflush(stdout);
  std::vector<std::int64_t> templates;
  for (int i = 0; i < 200; ++i) {
    const int code = 10 + i % 50;
    auto saved = kivo::store::SaveRevision(
        f.store(), f.ctx(), kivo::store::testsupport::sampleDraft(code, "PT Bench Client " + std::to_string(code)));
    if (!saved) {
      std::fprintf(stderr, "seed: %s\n", saved.error().text().c_str());
      return 1;
    }
    templates.push_back(saved->ID);
  }
  kivo::store::PurchaseOrderCreate in;
  in.QuotationID = templates.front();
  in.CreatedBy = f.admin().ID;
  auto order = kivo::store::CreatePurchaseOrderDraft(f.store(), f.ctx(), in);
  if (!order) {
    std::fprintf(stderr, "seed: %s\n", order.error().text().c_str());
    return 1;
  }
  {
    auto seedPool = f.store().PoolOrError();
    if (!seedPool) return 1;
    const std::string name = f.store().config().Schema;
    if (auto r = kivo::bench::GrowArchive(**seedPool, name, templates, kOrders); !r) {
      std::fprintf(stderr, "seed: %s\n", r.error().text().c_str());
      return 1;
    }
    if (auto r = kivo::bench::OrderEveryQuotation(**seedPool, name, order->ID); !r) {
      std::fprintf(stderr, "seed: %s\n", r.error().text().c_str());
      return 1;
    }
  }

  auto pool = f.store().PoolOrError();
  if (!pool) return 1;
  const std::string s = f.store().ConfigSchema();
  // As autovacuum would leave a table that size: statistics, and a visibility map for the count.
  kivo::bench::Settle(**pool, f.store().config().Schema);

  // The fixture reads the organization for every ctx(); the route has it from its own admission.
  const kivo::store::Context ctx = f.ctx();
  struct Direct {
    kivo::server::testing::ServerFixture& f;
    const kivo::store::Context& ctx;
    int start(int) const { return 0; }
    // What the route asks of the store: the session check, then the list.
    bool once(int&) const {
      return f.app().auth->ValidateSession(ctx, f.admin_token()).has_value() &&
             kivo::store::ListPurchaseOrders(f.store(), ctx, {}).has_value();
    }
  };
  struct Service {
    kivo::server::testing::ServerFixture& f;
    std::unique_ptr<kivo::bench::HostHttp> start(int) const {
      return std::make_unique<kivo::bench::HostHttp>(f.admin_token());
    }
    bool once(std::unique_ptr<kivo::bench::HostHttp>& c) const {
      return c->get(f.base_url() + "/v1/purchase-orders?page=1") == 200 && !c->body().empty();
    }
  };

  const Run direct = Measure(seconds, kClients, Direct{f, ctx});
  const Run service = Measure(seconds, kClients, Service{f});
  const Run directOne = Measure(seconds / 2, 1, Direct{f, ctx});
  const Run serviceOne = Measure(seconds / 2, 1, Service{f});
  const auto row = [](const char* label, const Run& r) {
    std::printf("%-40s %10.0f %9.2f %9.2f %9ld\n", label, r.rps, r.p50_ms, r.p99_ms, r.failures);
  };
  std::printf("%-40s %10s %9s %9s %9s\n", "first page of 100,000", "req/s", "p50 ms", "p99 ms", "failed");
  row("64 clients: store call (ceiling)", direct);
  row("64 clients: GET /v1/purchase-orders", service);
  row("1 client: store call", directOne);
  row("1 client: GET /v1/purchase-orders", serviceOne);
  std::printf("service / ceiling: 1 client %.2f, 64 clients %.2f (goal at least 0.50); p99 at 64 %.2f ms (goal under "
              "50 ms)\n",
              directOne.rps > 0 ? serviceOne.rps / directOne.rps : 0.0, direct.rps > 0 ? service.rps / direct.rps : 0.0,
              service.p99_ms);

  // The list's default-order query as the store sends it (no filter), planned over the seeded data.
  auto plan = (*pool)->query("EXPLAIN SELECT po.id FROM " + s + ".purchase_orders po LEFT JOIN " + s +
                                 ".quotations q ON q.id = po.quotation_id WHERE po.org_id = $1 "
                                 "ORDER BY po.received_date DESC, po.id DESC LIMIT 15 OFFSET 0",
                             {*kivo::store::OrgIDFromContext(f.ctx())});
  if (!plan) {
    std::printf("plan: %s\n", plan.error().text().c_str());
    return 1;
  }
  std::printf("plan of the default order:\n");
  for (int i = 0; i < plan->size(); ++i) std::printf("  %s\n", std::string(plan->text(i, 0)).c_str());
  kivo::bench::HostHttpStop();
  return 0;
}
