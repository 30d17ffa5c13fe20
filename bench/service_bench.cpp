// kivo-server route by route, each beside the same store work called in-process (the ceiling), in
// one run so that the ratios hold on a loaded machine. Requests go through libcurl set up as the
// host's service client sets it up (CURLOPT_ACCEPT_ENCODING "": the host offers every encoding its
// libcurl decodes, and decodes the reply), one keep-alive connection per client thread.
//
// Data as a company has it: clients with quotations, the archive at 1k, 10k and 100k quotations,
// 100k purchase orders made from quotations (each with its customer), the signed-in account with an
// avatar and the company with a logo of the largest size accepted (noise, which does not compress).
//
//   KIVO_TEST_DATABASE_URL=postgres://... build/bench/service_bench [SECONDS] [SCALE] [HEAVY] [store]
// SECONDS for each side of a measurement, taken in turns (default 3); SCALE divides every size (a
// smoke run: 1000); HEAVY=1 also runs the 100k archive at 64 clients (about 25 MB per reply, 64 at a time: several GB in flight);
// "store" runs only the closing comparison of the store reads before and after. KIVO_BENCH_ONLY=a,b
// measures only the routes whose names hold "a" or "b" (the seeding is the same; the rest is skipped).
// KIVO_WORKERS and KIVO_POOL_SIZE set the service's own settings, to compare sizes.
// Prints, for 1 and 64 clients, requests per second with p50 and p99 of the route and of its store
// call, and their ratio (goal >= 0.5; p99 under 50 ms at 64 clients for the session check, the
// clients, the verification page and the purchase-order list).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "backend/auth/password.h"
#include "backend/store/account/users.h"
#include "backend/store/company/clients.h"
#include "backend/store/company/company.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_create.h"
#include "backend/store/purchase_orders/po_list.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/quotation_archive.h"
#include "backend/store/quotations/test_quotations.h"
#include "backend/store/quotations/verification.h"
#include "bench/bench_seed.h"
#include "bench/held_service.h"
#include "bench/host_http.h"
#include "bench/measure.h"
#include "server/server.h"
#include "server/services/verification.h"
#include "testing/pg_schema.h"

using namespace kivo;
using bench::must;
using SteadyClock = std::chrono::steady_clock;

namespace {

using bench::Measure;
using bench::Run;

struct Route {
  std::string name;
  std::string base;
  std::string token;
  std::vector<std::string> paths;  // one is picked at random per call
  int expect = 200;
  struct State {
    std::unique_ptr<bench::HostHttp> http;
    std::mt19937 rng;
  };
  State start(int t) const { return {std::make_unique<bench::HostHttp>(token), std::mt19937(static_cast<unsigned>(t))}; }
  bool once(State& s) const {
    const std::string& p = paths[s.rng() % paths.size()];
    return s.http->get(base + p) == expect && !s.http->body().empty();
  }
};

template <class F>
struct Direct {
  F f;
  std::mt19937 start(int t) const { return std::mt19937(static_cast<unsigned>(t)); }
  bool once(std::mt19937& rng) const { return f(rng); }
};
template <class F>
Direct<F> direct(F f) {
  return Direct<F>{std::move(f)};
}

bool p99Goal(const std::string& name) {
  return name == "/v1/auth/me" || name == "/v1/clients" || name == "/v/<id>" || name.starts_with("purchase-order");
}

constexpr int kTurns = 4;  // route and store call alternate this many times per measurement
bool g_storeOnly = false;  // only the before/after store reads at the end
std::vector<std::string> g_only;  // KIVO_BENCH_ONLY: measure only the routes whose names hold one of these

bool selected(const std::string& name) {
  if (g_only.empty()) return true;
  return std::any_of(g_only.begin(), g_only.end(), [&](const std::string& part) { return name.find(part) != std::string::npos; });
}

template <class D>
void compare(const std::string& name, const Route& route, const D& store, double seconds, bool many = true) {
  if (g_storeOnly || !selected(name)) return;
  std::printf("%s\n", name.c_str());
  for (int clients : {1, 64}) {
    if (clients == 64 && !many) {
      std::printf("  64 clients: skipped (HEAVY=1 runs it)\n");
      continue;
    }
    // In turns, so that the other engineers' load on a shared machine falls on both sides alike.
    const auto [svc, dir] = bench::MeasureInTurns(seconds, kTurns, clients, route, store);
    const double ratio = dir.rps > 0 ? svc.rps / dir.rps : 0;
    std::printf("  %2d clients  route %8.0f req/s p50 %8.2f p99 %8.2f ms (%ld failed) | store %8.0f/s p50 %8.2f "
                "p99 %8.2f ms (%ld failed) | ratio %.2f %s",
                clients, svc.rps, svc.p50_ms, svc.p99_ms, svc.failures, dir.rps, dir.p50_ms, dir.p99_ms, dir.failures, ratio,
                ratio >= 0.5 ? "ok" : "BELOW 0.5");
    if (clients == 64 && p99Goal(name)) std::printf(", p99 %s 50 ms", svc.p99_ms < 50 ? "under" : "OVER");
    std::printf("\n");
    std::fflush(stdout);
  }
}

void explain(store::Pool& pool, const std::string& label, const std::string& sql, const store::Params& params) {
  auto plan = pool.query("EXPLAIN (ANALYZE, BUFFERS, TIMING OFF) " + sql, params);
  std::printf("plan: %s\n", label.c_str());
  if (!plan) {
    std::printf("  %s\n", plan.error().text().c_str());
    return;
  }
  for (int i = 0; i < plan->size(); ++i) std::printf("  %s\n", std::string(plan->text(i, 0)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const std::int64_t scale = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const bool heavy = argc > 3 && std::atoi(argv[3]) == 1;
  g_storeOnly = argc > 4 && std::string(argv[4]) == "store";
  if (const char* only = std::getenv("KIVO_BENCH_ONLY"))
    for (std::string_view rest = only; !rest.empty();) {
      const auto comma = rest.find(',');
      if (comma != 0) g_only.emplace_back(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  if (kivo::testing::database_url().empty()) {
    std::fprintf(stderr, "service_bench: set KIVO_TEST_DATABASE_URL (scripts/pg-test-cluster start DIR)\n");
    return 2;
  }
  bench::HostHttpStart();
  kivo::testing::SuiteSchema schema("service_bench");
  const auto keyDir = std::filesystem::temp_directory_path() / ("kivo-service-bench-" + std::to_string(::getpid()));
  server::Config config;
  config.database = kivo::testing::database_url();
  config.schema = schema.name();
  config.signing_key_file = (keyDir / "signing.pem").string();
  if (const char* w = std::getenv("KIVO_WORKERS")) config.workers = std::max(1, std::atoi(w));
  if (const char* p = std::getenv("KIVO_POOL_SIZE")) config.pool_size = std::max(1, std::atoi(p));
  bench::HeldService service(config);
  auto& app = service.app;
  const std::string& base = service.base;

  const store::Store& st = app->store;
  const std::string org_id = must(store::DefaultOrganization(app->store, {}), "organization").ID;
  const store::Context ctx = store::WithOrgID(store::Context{}, org_id);
  store::Pool& pool = *must(st.PoolOrError(), "pool");
  const std::string sname = schema.name();

  // The account and the company with pictures of the largest accepted size.
  const std::string picture = bench::NoisePng(512 * 1024);
  const std::string hash = must(auth::HashPassword("bench password"), "hash");
  const store::AuthUser user =
      must(store::CreateUser(st, ctx, "bench@kivo.test", "Bench", hash, store::kRoleAdmin), "create user");
  must(store::SetProfile(st, ctx, user.ID, "Bench", picture, "image/png", false), "avatar");
  must(store::SetCompanyLogo(st, ctx, picture, "image/png"), "logo");
  const std::string token = must(app->auth->Login(ctx, "bench@kivo.test", "bench password", true), "sign in").Token;
  std::printf("pictures: %zu bytes each (avatar and logo)\n", picture.size());

  // 50 clients; 200 signed quotations written through the store (the verification pages and the
  // templates of every copy), then one order made from a quotation through the store.
  const store::RevisionSigner sign = service.signer();
  const std::vector<store::ManagedClient> clients = bench::AddClients(st, ctx, 50, ", Batam");
  const int templates = static_cast<int>(std::max<std::int64_t>(4, 200 / scale));
  std::vector<std::int64_t> templateIDs;
  std::vector<std::string> shortIDs;
  for (int i = 0; i < templates; ++i) {
    const store::ManagedClient& c = clients[static_cast<std::size_t>(i % 50)];
    store::RevisionDraft d = store::testsupport::sampleDraft(c.Code, c.Name);
    for (int rev = 0; rev < 2; ++rev) {
      d.RevisionNumber = static_cast<std::int16_t>(rev);
      auto saved = must(store::SaveSignedRevision(st, ctx, d, sign), "seed revision");
      d.QuoteNumber = saved.QuoteNumber;
      shortIDs.push_back(saved.ShortID);
      if (rev == 0) templateIDs.push_back(saved.ID);
    }
  }
  store::PurchaseOrderCreate poIn;
  poIn.QuotationID = templateIDs.front();
  poIn.RevisionNumber = 1;
  poIn.CreatedBy = user.ID;
  const store::PurchaseOrder templateOrder = must(store::CreatePurchaseOrderDraft(st, ctx, poIn), "order from quotation");

  std::vector<std::string> pagePaths;
  for (const std::string& id : shortIDs) pagePaths.push_back("/v/" + id);
  const server::TrustedKeys keys(config.signing_key_file);

  std::printf("kivo-server on loopback, workers %d, pool %d; %.1f s per side of a measurement in %d turns; figures "
              "from one run (compare ratios, not absolute rates, across machines)\n\n",
              config.workers, config.pool_size, seconds, kTurns);

  // Session check, clients and the verification page at the 1k archive.
  must(bench::GrowArchive(pool, sname, templateIDs, 1000 / scale), "grow archive");
  bench::Settle(pool, sname);
  compare("/v1/auth/me", Route{"me", base, token, {"/v1/auth/me"}},
          direct([&](std::mt19937&) {
            auto s = app->auth->ValidateSession(ctx, token);
            return s && store::GetUserAvatar(st, ctx, s->User.ID).has_value();
          }),
          seconds);
  compare("/v1/clients", Route{"clients", base, token, {"/v1/clients"}},
          direct([&](std::mt19937&) {
            return app->auth->ValidateSession(ctx, token) && store::ListClients(st, ctx).has_value();
          }),
          seconds);
  compare("/v/<id>", Route{"page", base, "", pagePaths},
          direct([&](std::mt19937& rng) {
            auto out = server::CheckRevision(st, ctx, shortIDs[rng() % shortIDs.size()], keys);
            return out.verdict == server::Verdict::kValid || out.verdict == server::Verdict::kSuperseded;
          }),
          seconds);

  auto archive = [&](std::int64_t size, bool many) {
    must(bench::GrowArchive(pool, sname, templateIDs, size / scale), "grow archive");
    bench::Settle(pool, sname);
    compare("GET /v1/quotations at " + std::to_string(size / scale) + " quotations",
            Route{"archive", base, token, {"/v1/quotations"}},
            direct([&](std::mt19937&) {
              return app->auth->ValidateSession(ctx, token) && bench::ReadArchiveList(st, ctx).has_value();
            }),
            seconds, many);
  };
  archive(1000, true);
  archive(10000, true);
  archive(100000, heavy);
  explain(pool, "archive list at " + std::to_string(100000 / scale) + " quotations",
          "DECLARE archive_list NO SCROLL CURSOR FOR " + store::QuotationListSQL(st.ConfigSchema()), {});
  {
    const auto t0 = SteadyClock::now();
    auto rows = bench::ReadArchiveList(st, ctx);
    const auto t1 = SteadyClock::now();
    std::printf("archive list at %zu quotations: store read %.1f ms\n\n", rows ? *rows : 0,
                std::chrono::duration<double, std::milli>(t1 - t0).count());
  }

  // The orders and the closing store comparison, unless a selection leaves them out.
  if (g_storeOnly || selected("purchase-order list")) {
    // 100k orders, each made from its own quotation with that quotation's customer.
    must(bench::OrderEveryQuotation(pool, sname, templateOrder.ID), "orders");
    bench::Settle(pool, sname);
    compare("purchase-order list (first page) at " + std::to_string(100000 / scale) + " orders",
            Route{"po", base, token, {"/v1/purchase-orders?page=1"}},
            direct([&](std::mt19937&) {
              return app->auth->ValidateSession(ctx, token) && store::ListPurchaseOrders(st, ctx, {}).has_value();
            }),
            seconds);

    // The plans of the list's reads over the seeded data.
    const std::string s = st.ConfigSchema();
    const store::Params org{org_id};
    explain(pool, "purchase-order list: latest order of each customer",
            "SELECT latest.customer_id, latest.customer_name FROM " + s + ".customers c CROSS JOIN LATERAL (SELECT "
                "po.customer_id, po.customer_name FROM " + s + ".purchase_orders po WHERE po.org_id = $1 AND "
                "po.customer_id = c.id ORDER BY po.received_date DESC, po.id DESC LIMIT 1) latest "
                "ORDER BY latest.customer_name, latest.customer_id",
            org);
    explain(pool, "purchase-order list: total (kept count)",
            "SELECT COALESCE((SELECT orders FROM " + s + ".purchase_order_counts WHERE org_id = $1), 0)", org);
    explain(pool, "purchase-order list: first page",
            "SELECT po.id, po.customer_name, COALESCE(q.quote_number, po.former_quote_number, '') FROM " + s +
                ".purchase_orders po LEFT JOIN " + s + ".quotations q ON q.id = po.quotation_id WHERE po.org_id = $1 "
                "ORDER BY po.received_date DESC, po.id DESC LIMIT 15 OFFSET 0",
            org);
    explain(pool, "before: latest order of each customer (DISTINCT ON over every order)",
            "SELECT customer_id, customer_name FROM (SELECT DISTINCT ON (customer_id) customer_id, customer_name FROM " +
                s + ".purchase_orders WHERE org_id = $1 AND customer_id IS NOT NULL ORDER BY customer_id, "
                "received_date DESC, id DESC) latest ORDER BY customer_name, customer_id",
            org);
    explain(pool, "before: total (COUNT over every order)",
            "SELECT COUNT(*) FROM " + s + ".purchase_orders po LEFT JOIN " + s +
                ".quotations q ON q.id = po.quotation_id WHERE po.org_id = $1",
            org);

    // The reads these routes made before, beside what they make now, on the same data at 64 clients:
    // the statements as they were, sent on the pool.
    std::printf("\nstore reads before and after, at 64 clients\n");
    const std::string digest = [&] {
      auto rows = pool.query("SELECT token_hash FROM " + s + ".sessions WHERE user_id = $1 ORDER BY id DESC LIMIT 1",
                             {user.ID});
      return rows && !rows->empty() ? std::string(rows->text(0, 0)) : std::string();
    }();
    auto sql = [&](std::string text, store::Params params) {
      return direct([&pool, text = std::move(text), params = std::move(params)](std::mt19937&) {
        auto r = pool.query(text, params);
        return r && !r->empty();
      });
    };
    auto pair = [&](const std::string& name, const auto& before, const auto& after) {
      const Run b = Measure(seconds, 64, before);
      const Run a = Measure(seconds, 64, after);
      std::printf("  %-34s before %8.0f/s p99 %8.2f ms | after %8.0f/s p99 %8.2f ms | x%.1f\n", name.c_str(), b.rps,
                  b.p99_ms, a.rps, a.p99_ms, b.rps > 0 ? a.rps / b.rps : 0);
      std::fflush(stdout);
    };
    const std::string sessionSQL =
        "SELECT u.id, u.email, u.display_name, u.password_hash, u.role, u.is_active, u.must_change_password, "
        "u.last_login_at, %AVATAR%, u.avatar_mime, s.revoked_at, s.expires_at, s.absolute_expires_at, s.last_seen_at, "
        "s.remembered FROM " + s + ".sessions s JOIN " + s + ".users u ON u.id = s.user_id WHERE s.token_hash = $1";
    auto withAvatar = [&](const std::string& col) {
      std::string t = sessionSQL;
      t.replace(t.find("%AVATAR%"), 8, col);
      return t;
    };
    pair("session check", sql(withAvatar("u.avatar"), {digest}), sql(withAvatar("NULL::bytea"), {digest}));
    pair("client list",
         sql("SELECT c.id, c.customer_code, c.legal_name, COALESCE((SELECT address FROM " + s +
                 ".customer_addresses WHERE customer_id = c.id AND is_primary = TRUE LIMIT 1), ''), (SELECT COUNT(*) "
                 "FROM " + s + ".quotations q WHERE q.customer_id = c.id) FROM " + s + ".customers c ORDER BY "
                 "c.customer_code",
             {}),
         direct([&](std::mt19937&) { return store::ListClients(st, ctx).has_value(); }));
    pair("verification page colours", direct([&](std::mt19937&) { return store::GetCompanyProfile(st, ctx).has_value(); }),
         direct([&](std::mt19937&) { return store::GetCompanyPortalTheme(st, ctx).has_value(); }));
    pair("orders: latest order per customer",
         sql("SELECT customer_id, customer_name FROM (SELECT DISTINCT ON (customer_id) customer_id, customer_name FROM " +
                 s + ".purchase_orders WHERE org_id = $1 AND customer_id IS NOT NULL ORDER BY customer_id, "
                 "received_date DESC, id DESC) latest ORDER BY customer_name, customer_id",
             org),
         sql("SELECT latest.customer_id, latest.customer_name FROM " + s + ".customers c CROSS JOIN LATERAL (SELECT "
                 "po.customer_id, po.customer_name FROM " + s + ".purchase_orders po WHERE po.org_id = $1 AND "
                 "po.customer_id = c.id ORDER BY po.received_date DESC, po.id DESC LIMIT 1) latest "
                 "ORDER BY latest.customer_name, latest.customer_id",
             org));
    pair("orders: exact total",
         sql("SELECT COUNT(*) FROM " + s + ".purchase_orders po LEFT JOIN " + s +
                 ".quotations q ON q.id = po.quotation_id WHERE po.org_id = $1",
             org),
         sql("SELECT COALESCE((SELECT orders FROM " + s + ".purchase_order_counts WHERE org_id = $1), 0)", org));
    {
      const auto t0 = SteadyClock::now();
      auto page = store::ListPurchaseOrders(st, ctx, {});
      std::printf("  one purchase-order list call alone: %.2f ms (%s)\n",
                  std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count(),
                  page ? ("total " + std::to_string(page->Total)).c_str() : page.error().text().c_str());
    }
  }

  service.stop();
  std::filesystem::remove_all(keyDir);
  bench::HostHttpStop();
  return 0;
}
