// A purchase order's reconciliation as its history grows: the order's two header items take two
// texts of the longest kind in turn, so every save is a real change and adds two events. After 10,
// 100 and 1,000 saves it measures the session's reply (bytes and time of GET), a save's time and
// what eight reads at once add to the service's resident memory. Needs the test cluster:
//   scripts/pg-test-cluster start /tmp/pg   (then export the printed KIVO_TEST_DATABASE_URL)
//   build/bench/reconciliation_bench
// Prints each figure and the ratios at 1,000 saves to 100: the reply is bounded whatever the
// history (goal 1.00); the read and the save still cost the database a pass over the item's stored
// history, so their times grow with it, far below the reply's old growth.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/apicontract/reconciliation.h"
#include "backend/store/purchase_orders/po_create.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "server/testing/server_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ac = kivo::apicontract;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

ac::POReconciliationItem header(const char* field, const char* label, std::size_t save) {
  ac::POReconciliationItem i;
  i.Key = i.Field = field;
  i.Kind = "difference";
  i.Label = label;
  i.POValue.text = "\"" + std::string(500, save % 2 ? 'b' : 'a') + "\"";
  i.SourceValue.text = "null";
  i.Status = "unresolved";
  return i;
}

struct Stage {
  std::size_t saves = 0;
  std::size_t replyBytes = 0;
  double getMs = 0;
  double putMs = 0;
  long eightReadsKiB = 0;
};

}  // namespace

int main() {
  kivo::server::testing::ServerFixture f("recon_bench");
  auto rev = kivo::store::SaveRevision(f.store(), f.ctx(), kivo::store::testsupport::sampleDraft(11, "PT Bench"));
  if (!rev) {
    std::fprintf(stderr, "seed: %s\n", rev.error().text().c_str());
    return 1;
  }
  kivo::store::PurchaseOrderCreate in;
  in.QuotationID = rev->ID;
  in.CreatedBy = f.admin().ID;
  auto order = kivo::store::CreatePurchaseOrderDraft(f.store(), f.ctx(), in);
  if (!order) {
    std::fprintf(stderr, "seed: %s\n", order.error().text().c_str());
    return 1;
  }
  const std::string path = "/v1/purchase-orders/" + std::to_string(order->ID) + "/reconciliation";
  httplib::Client http = kivo::server::testing::TestClient(f.base_url());
  http.set_bearer_token_auth(f.admin_token());
  auto got = http.Get(path);
  if (!got || got->status != 200) return 1;
  auto session = kivo::from_json<ac::POReconciliationSession>(got->body).value();

  std::vector<Stage> stages;
  std::size_t saves = 0;
  for (const std::size_t upto : {std::size_t{10}, std::size_t{100}, std::size_t{1000}}) {
    std::vector<double> puts;
    for (; saves < upto; ++saves) {
      session.Items = {header("header:paymentTerms", "Payment terms", saves),
                       header("header:incoterms", "Incoterms", saves)};
      const auto t0 = Clock::now();
      auto put = http.Put(path, kivo::to_json(session), "application/json");
      puts.push_back(msSince(t0));
      if (saves % 100 == 99) std::fprintf(stderr, "save %zu: %.1f ms\n", saves + 1, puts.back());
      if (!put || put->status != 200) {
        std::fprintf(stderr, "save %zu: %s\n", saves, put ? put->body.c_str() : "no reply");
        return 1;
      }
      session = kivo::from_json<ac::POReconciliationSession>(put->body).value();
    }
    Stage s{.saves = upto};
    s.putMs = median(std::vector<double>(puts.end() - std::min<std::size_t>(puts.size(), 10), puts.end()));
    std::vector<double> gets;
    for (int n = 0; n < 20; ++n) {
      const auto t0 = Clock::now();
      auto r = http.Get(path);
      gets.push_back(msSince(t0));
      if (r) s.replyBytes = r->body.size();
    }
    s.getMs = median(gets);
    const long before = residentKiB();
    std::vector<std::thread> readers;
    for (int n = 0; n < 8; ++n)
      readers.emplace_back([&] {
        httplib::Client c = kivo::server::testing::TestClient(f.base_url());
        c.set_bearer_token_auth(f.admin_token());
        (void)c.Get(path);
      });
    for (auto& t : readers) t.join();
    s.eightReadsKiB = residentKiB() - before;
    stages.push_back(s);
  }

  std::printf("%-8s %12s %10s %10s %16s\n", "saves", "reply bytes", "GET ms", "PUT ms", "8 GETs add KiB");
  for (const Stage& s : stages)
    std::printf("%-8zu %12zu %10.2f %10.2f %16ld\n", s.saves, s.replyBytes, s.getMs, s.putMs, s.eightReadsKiB);
  // From 100 saves on, every item's history is longer than a read carries.
  const Stage& a = stages[1];
  const Stage& b = stages.back();
  std::printf("1000 saves / 100 saves: reply bytes %.2f (goal 1.00), GET time %.2f, PUT time %.2f\n",
              static_cast<double>(b.replyBytes) / static_cast<double>(std::max<std::size_t>(a.replyBytes, 1)),
              a.getMs > 0 ? b.getMs / a.getMs : 0.0, a.putMs > 0 ? b.putMs / a.putMs : 0.0);
  return 0;
}
