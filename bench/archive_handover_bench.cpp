// The archive list from the service to the page: the service's own reply (read through libcurl as the
// host reads it, gzip decoded) beside the host's whole hand-over (Quotation.ListQuotations answered
// through the bridge's envelope, as the window and kivo-devbridge hand it on), at 1,000, 10,000 and
// 100,000 quotations, with where the host's time goes, and the same reply taken the earlier way
// (decoded into records, encoded again, the envelope parsed and written again) for comparison.
//   KIVO_TEST_DATABASE_URL=postgres://... build/bench/archive_handover_bench [ROUNDS] [SIZES] [HOLD]
// ROUNDS per size (default 5; medians are printed); SIZES comma separated (default 1000,10000,100000);
// HOLD seconds to keep the service up after each size, printing how to reach it and its schema (for a
// browser, kivo-devbridge or EXPLAIN measurement by hand; default 0, at most 3600). With ORDERS=1 in
// the environment, every quotation also gets a purchase order before the last hold (the purchase-order
// list and its source picker at that size).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "backend/apicontract/quotations.h"
#include "backend/archive/archive.h"
#include "backend/auth/password.h"
#include "backend/store/account/users.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_create.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "backend/testing/stand_in_service.h"
#include "base/wire_list.h"
#include "bench/bench_seed.h"
#include "bench/held_service.h"
#include "bench/host_http.h"
#include "bind/bridge.h"
#include "bind/dispatch.h"
#include "server/server.h"
#include "testing/pg_schema.h"

using namespace kivo;
using bench::must;
using SteadyClock = std::chrono::steady_clock;

namespace {

double since(SteadyClock::time_point t0) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Times {
  std::vector<double> service, host, transform, envelope;             // now
  std::vector<double> parse, decode, encode, dump, old_envelope;      // the earlier way, on the same reply
};

constexpr std::string_view kCall = R"({"object":"Quotation","method":"ListQuotations","args":[]})";

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<std::int64_t> sizes;
  for (std::string_view rest = argc > 2 ? argv[2] : "1000,10000,100000"; !rest.empty();) {
    const auto comma = rest.find(',');
    sizes.push_back(std::atoll(std::string(rest.substr(0, comma)).c_str()));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  const int hold = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, 3600) : 0;
  if (kivo::testing::database_url().empty()) {
    std::fprintf(stderr, "archive_handover_bench: set KIVO_TEST_DATABASE_URL (scripts/pg-test-cluster start DIR)\n");
    return 2;
  }

  bench::HostHttpStart();
  kivo::testing::SuiteSchema schema("archive_handover_bench");
  const auto keyDir = std::filesystem::temp_directory_path() / ("kivo-handover-bench-" + std::to_string(::getpid()));
  server::Config config;
  config.database = kivo::testing::database_url();
  config.schema = schema.name();
  config.signing_key_file = (keyDir / "signing.pem").string();
  bench::HeldService service(config);
  auto& app = service.app;
  const store::Store& st = app->store;
  const std::string org_id = must(store::DefaultOrganization(st, {}), "organization").ID;
  const store::Context ctx = store::WithOrgID(store::Context{}, org_id);
  store::Pool& pool = *must(st.PoolOrError(), "pool");

  const std::string email = "bench@kivo.test", password = "bench password";
  const std::string hash = must(auth::HashPassword(password), "hash");
  must(store::CreateUser(st, ctx, email, "Bench", hash, store::kRoleAdmin), "create user");
  const std::string token = must(app->auth->Login(ctx, email, password, true), "sign in").Token;

  // 100 signed quotations of two revisions through the store, the templates of every copy.
  const store::RevisionSigner sign = service.signer();
  const auto clients = bench::AddClients(st, ctx, 20, ", Batam");
  std::vector<std::int64_t> templates;
  for (int i = 0; i < 100; ++i) {
    const auto& c = clients[static_cast<std::size_t>(i % clients.size())];
    store::RevisionDraft d = store::testsupport::sampleDraft(c.Code, c.Name);
    for (int rev = 0; rev < 2; ++rev) {
      d.RevisionNumber = static_cast<std::int16_t>(rev);
      auto saved = must(store::SaveSignedRevision(st, ctx, d, sign), "seed revision");
      d.QuoteNumber = saved.QuoteNumber;
      if (rev == 0) templates.push_back(saved.ID);
    }
  }

  // The host as the window builds it, signed in with the bench's session.
  backend::testing::connectTo(service.base, token);
  backend::SignInGate gate;
  backend::Archive archive(gate);
  bind::Dispatcher dispatcher;
  backend::bindArchive(dispatcher, archive);
  bench::HostHttp http(token);
  const std::string url = service.base + "/v1/quotations";

  std::printf("archive list, service reply (libcurl as the host sets it up) vs the host's hand-over to the page;\n"
              "%d rounds per size, medians in ms; load average at start %s\n",
              rounds, [] {
                static char buf[64] = "?";
                if (FILE* f = std::fopen("/proc/loadavg", "r")) {
                  if (!std::fgets(buf, sizeof buf, f)) buf[0] = '\0';
                  std::fclose(f);
                }
                if (char* nl = std::strchr(buf, '\n')) *nl = '\0';
                return buf;
              }());
  for (const std::int64_t size : sizes) {
    must(bench::GrowArchive(pool, schema.name(), templates, size), "grow archive");
    bench::Settle(pool, schema.name());
    Times t;
    std::size_t wire_bytes = 0, page_bytes = 0;
    bool same = true;
    for (int r = 0; r < rounds; ++r) {
      // The service's reply as the host receives it.
      auto t0 = SteadyClock::now();
      if (http.get(url) != 200) {
        std::fprintf(stderr, "the service did not answer the list\n");
        return 1;
      }
      t.service.push_back(since(t0));
      const std::string body = http.body();
      wire_bytes = body.size();

      // The host's whole hand-over: the request to the service, its reply rewritten, the envelope.
      t0 = SteadyClock::now();
      const std::string answer = bind::answer_call(dispatcher, kCall);
      t.host.push_back(since(t0));
      page_bytes = answer.size();
      if (!answer.starts_with(R"({"result":[)")) {
        std::fprintf(stderr, "the host's answer is not a list: %.200s\n", answer.c_str());
        return 1;
      }

      // The host's own passes over the same reply.
      t0 = SteadyClock::now();
      auto rows = must(page_list_from_wire(body, apicontract::QuotationListResponse::schema(), "Quotations"), "rewrite");
      t.transform.push_back(since(t0));
      t0 = SteadyClock::now();
      std::string envelope = R"({"result":)" + rows + "}";
      t.envelope.push_back(since(t0));

      // The earlier way over the same reply: a tree, records, a tree again, text, and the envelope's
      // own tree and text.
      t0 = SteadyClock::now();
      Json tree = must(parse_json(body), "parse");
      t.parse.push_back(since(t0));
      t0 = SteadyClock::now();
      apicontract::QuotationListResponse reply;
      must(codec_of<apicontract::QuotationListResponse>().decode(tree, &reply, KeyStyle::wire), "decode");
      t.decode.push_back(since(t0));
      t0 = SteadyClock::now();
      Json encoded;
      codec_of<std::vector<apicontract::ArchivedQuotationSummary>>().encode(encoded, &reply.Quotations, KeyStyle::member);
      t.encode.push_back(since(t0));
      t0 = SteadyClock::now();
      const std::string text = dump_json(encoded);
      t.dump.push_back(since(t0));
      t0 = SteadyClock::now();
      Json out = Json::object();
      out["result"] = parse_json(text).value_or(Json());
      const std::string old_envelope = dump_json(out);
      t.old_envelope.push_back(since(t0));
      same = same && old_envelope == envelope;
    }
    const double service_ms = median(t.service), host_ms = median(t.host);
    const double earlier = service_ms + median(t.parse) + median(t.decode) + median(t.encode) + median(t.dump) +
                           median(t.old_envelope);
    std::printf("\n%lld quotations: reply %.1f MB as JSON, the page's answer %.1f MB, same bytes as the earlier way: %s\n",
                static_cast<long long>(size), wire_bytes / 1e6, page_bytes / 1e6, same ? "yes" : "NO");
    std::printf("  service reply            %8.1f ms\n", service_ms);
    std::printf("  host hand-over           %8.1f ms   host / service %.2f (goal <= 3)\n", host_ms,
                service_ms > 0 ? host_ms / service_ms : 0);
    std::printf("    of which rewrite       %8.1f ms\n", median(t.transform));
    std::printf("    of which envelope      %8.1f ms\n", median(t.envelope));
    std::printf("    the rest (the reply)   %8.1f ms\n", host_ms - median(t.transform) - median(t.envelope));
    std::printf("  the earlier way, estimated %6.1f ms   / service %.2f: parse %.1f, records %.1f, encode %.1f, "
                "text %.1f, envelope %.1f\n",
                earlier, service_ms > 0 ? earlier / service_ms : 0, median(t.parse), median(t.decode), median(t.encode),
                median(t.dump), median(t.old_envelope));
    std::fflush(stdout);
    if (hold > 0 && size == sizes.back() && std::getenv("ORDERS") && std::string(std::getenv("ORDERS")) == "1") {
      const std::int64_t user_id = must(store::GetUserByEmail(st, ctx, email), "user").ID;
      store::PurchaseOrderCreate in;
      in.QuotationID = templates.front();
      in.RevisionNumber = 1;
      in.CreatedBy = user_id;
      const auto order = must(store::CreatePurchaseOrderDraft(st, ctx, in), "order from quotation");
      must(bench::OrderEveryQuotation(pool, schema.name(), order.ID), "orders");
      bench::Settle(pool, schema.name());
    }
    if (hold > 0) {
      std::printf("holding the service for %d s: %s schema %s (sign in as %s / %s)\n", hold, service.base.c_str(),
                  schema.name().c_str(), email.c_str(), password.c_str());
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::seconds(hold));
    }
  }
  backend::testing::signOut();
  service.stop();
  bench::HostHttpStop();
  std::error_code ec;
  std::filesystem::remove_all(keyDir, ec);
  return 0;
}
