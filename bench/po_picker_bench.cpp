// The purchase-order source picker at a company's size: the store call behind it (a page of fifteen
// and the count of every candidate) at 1,000 and at 100,000 quotations of two revisions each, with
// used quotations shown or hidden, an order excluded, and a search; then, at 100,000, with every
// quotation already ordered, so that hiding the used ones leaves none. Needs the test cluster:
//   scripts/pg-test-cluster start /tmp/pg   (then export the printed KIVO_TEST_DATABASE_URL)
//   build/bench/po_picker_bench [seconds per case]
// Prints each call's p50 and p99 at both sizes and their ratio (100,000 / 1,000).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/store/purchase_orders/po_create.h"
#include "backend/store/purchase_orders/po_picker.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "bench/bench_seed.h"
#include "bench/measure.h"
#include "server/testing/server_fixture.h"

namespace {

using kivo::bench::Measure;
using kivo::bench::Run;

struct Case {
  const char* label;
  std::string search;
  bool hideUsed;
  bool excludeOrder;
};

struct Picker {
  const kivo::store::Store& store;
  const kivo::store::Context& ctx;
  const Case& c;
  std::int64_t order;
  int start(int) const { return 0; }
  bool once(int&) const {
    auto page = kivo::store::ListPOSourceQuotations(store, ctx, 1, c.search, c.hideUsed, c.excludeOrder ? order : 0);
    return page.has_value() && page->Total >= static_cast<std::int64_t>(page->Quotations.size());
  }
};

int fail(const char* what, const kivo::Error& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  kivo::server::testing::ServerFixture f("po_picker_bench");
  const kivo::store::Context ctx = f.ctx();

  // Two hundred quotations of two revisions over 50 clients go through the store, and one order of
  // the first; the database copies them up to each size.
  std::vector<std::int64_t> templates;
  for (int i = 0; i < 200; ++i) {
    const int code = 10 + i % 50;
    auto d = kivo::store::testsupport::sampleDraft(code, "PT Bench Client " + std::to_string(code));
    d.Subject = "Supply of pumps, lot " + std::to_string(i + 1);
    for (int rev = 0; rev < 2; ++rev) {
      d.RevisionNumber = static_cast<std::int16_t>(rev);
      auto saved = kivo::store::SaveRevision(f.store(), ctx, d);
      if (!saved) return fail("seed", saved.error());
      d.QuoteNumber = saved->QuoteNumber;
      if (rev == 0) templates.push_back(saved->ID);
    }
  }
  kivo::store::PurchaseOrderCreate in;
  in.QuotationID = templates.front();
  in.CreatedBy = f.admin().ID;
  auto order = kivo::store::CreatePurchaseOrderDraft(f.store(), ctx, in);
  if (!order) return fail("seed", order.error());
  auto pool = f.store().PoolOrError();
  if (!pool) return fail("pool", pool.error());
  const std::string schema = f.store().config().Schema;

  const std::vector<Case> cases = {
      {"used shown", "", false, false},
      {"used hidden", "", true, false},
      {"used hidden, one order excluded", "", true, true},
      {"search \"lot 17\", used hidden", "lot 17", true, false},
  };
  const auto measure = [&](std::int64_t size) -> std::vector<Run> {
    std::vector<Run> out;
    if (auto r = kivo::bench::GrowArchive(**pool, schema, templates, size); !r) {
      fail("grow", r.error());
      std::exit(1);
    }
    kivo::bench::Settle(**pool, schema);
    for (const Case& c : cases) out.push_back(Measure(seconds, 1, Picker{f.store(), ctx, c, order->ID}));
    return out;
  };
  std::printf("seeding and measuring 1,000 quotations...\n");
  std::fflush(stdout);
  const std::vector<Run> small = measure(1000);
  std::printf("growing to 100,000 quotations...\n");
  std::fflush(stdout);
  const std::vector<Run> large = measure(100000);

  std::printf("%-36s %12s %12s %12s %12s %8s\n", "first page and total", "1k p50 ms", "1k p99 ms", "100k p50 ms",
              "100k p99 ms", "ratio");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Run &a = small[i], &b = large[i];
    std::printf("%-36s %12.2f %12.2f %12.2f %12.2f %8.1f%s\n", cases[i].label, a.p50_ms, a.p99_ms, b.p50_ms, b.p99_ms,
                a.p50_ms > 0 ? b.p50_ms / a.p50_ms : 0.0, a.failures + b.failures ? "  (calls failed)" : "");
  }

  // Every quotation ordered: the hidden view walks all of them to find none.
  if (auto r = kivo::bench::OrderEveryQuotation(**pool, schema, order->ID); !r) return fail("order", r.error());
  kivo::bench::Settle(**pool, schema);
  const Run all = Measure(seconds, 1, Picker{f.store(), ctx, cases[1], order->ID});
  std::printf("%-36s %12s %12s %12.2f %12.2f %8.1f%s\n", "used hidden, every quotation ordered", "", "", all.p50_ms,
              all.p99_ms, large[1].p50_ms > 0 ? all.p50_ms / large[1].p50_ms : 0.0,
              all.failures ? "  (calls failed)" : "");
  std::printf("(the last ratio is to \"used hidden\" at 100,000 with one order)\n");
  return 0;
}
