// A backup restore at a company's size: 10,000 and then 100,000 quotations, half of them with a
// second revision and so a revision floor in sequence_counters, as a quotation exported twice has;
// every revision has its lines and is signed, as an exported one is, so the restore checks each
// signature against the revision's evidence. Each size is backed up by the service's own dump and
// restored in-process as the route does it. Needs the test cluster:
//   scripts/pg-test-cluster start /tmp/pg   (then export the printed KIVO_TEST_DATABASE_URL)
//   build/bench/restore_bench [sizes...]    (default: 10000 100000)
// Prints, per size, the dump's size, the restore's time, the numbering counters' check alone on the
// restored data (its share of the restore) and the load average; then the growth from 10,000 to
// 100,000 quotations (goal: at most 12x, as the archive list's, for ten times the data).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/store/organizations/sequences.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "backend/store/quotations/verification.h"
#include "bench/bench_seed.h"
#include "server/services/backup.h"
#include "server/signing.h"
#include "server/testing/server_fixture.h"

namespace {

using kivo::Result;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point t0) {
  return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int fail(const std::string& what, const kivo::Error& err) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), err.text().c_str());
  return 1;
}

struct Figures {
  double restore_s = 0;
  double check_s = 0;
  double dump_mib = 0;
};

}  // namespace

// Signs every revision not yet signed, as its export would have, on a few connections at once.
Result<std::int64_t> signAll(const kivo::server::testing::ServerFixture& f, const kivo::server::Signer& signer) {
  kivo::store::Pool* pool = TRY(f.store().PoolOrError());
  const std::string s = f.store().ConfigSchema();
  auto rows = TRY(pool->query("SELECT short_id FROM " + s + ".quotation_revisions WHERE signature = '' ORDER BY id"));
  std::vector<std::string> ids;
  for (int i = 0; i < rows.size(); ++i) ids.emplace_back(rows.text(i, 0));
  constexpr std::size_t kThreads = 4;
  std::vector<std::optional<kivo::Error>> failed(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t i = t; i < ids.size() && !failed[t]; i += kThreads) {
        auto signedOne = [&]() -> Result<void> {
          const kivo::store::RevisionEvidence ev = TRY(kivo::store::EvidenceOn(*pool, s, ids[i]));
          const kivo::server::RevisionSignature sig = TRY(signer.Sign(ev));
          return kivo::store::SaveRevisionSignature(f.store(), f.ctx(), ids[i], sig.signature, sig.key_id,
                                                    sig.canonical_sha256);
        }();
        if (!signedOne) failed[t] = signedOne.error();
      }
    });
  for (auto& th : threads) th.join();
  for (const auto& e : failed)
    if (e) return std::unexpected(*e);
  return static_cast<std::int64_t>(ids.size());
}

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};
  const fs::path dir = fs::temp_directory_path() / ("kivo-restore-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "state");
  kivo::server::Config config;
  config.signing_key_file = (dir / "keys" / "signing.pem").string();
  config.state_dir = (dir / "state").string();
  kivo::server::testing::ServerFixture f("restore_bench", config);
  const std::string schema = f.store().config().Schema;
  auto pool = f.store().PoolOrError();
  if (!pool) return fail("pool", pool.error());
  auto signer = kivo::server::Signer::Load(config.signing_key_file);
  if (!signer) return fail("signing key", signer.error());

  // Two hundred quotations over 50 clients through the store, every second one revised once (its
  // save writes the quotation's revision floor); the database copies them up to each size.
  std::vector<std::int64_t> templates;
  for (int i = 0; i < 200; ++i) {
    const int code = 10 + i % 50;
    const auto draft = kivo::store::testsupport::sampleDraft(code, "PT Bench Client " + std::to_string(code));
    auto saved = kivo::store::SaveRevision(f.store(), f.ctx(), draft);
    if (!saved) return fail("seed", saved.error());
    templates.push_back(saved->ID);
    if (i % 2 == 0) continue;
    auto revised = draft;
    revised.QuoteNumber = saved->QuoteNumber;
    revised.RevisionNumber = 1;
    if (auto r = kivo::store::SaveRevision(f.store(), f.ctx(), revised); !r) return fail("seed revision", r.error());
  }

  const std::string s = kivo::store::QuoteIdentifier(schema);
  std::vector<std::pair<int, Figures>> runs;
  for (const int size : sizes) {
    std::printf("seeding %d quotations...\n", size);
    std::fflush(stdout);
    auto newest = (*pool)->query("SELECT MAX(id) FROM " + s + ".quotations");
    if (!newest) return fail("newest quotation", newest.error());
    const std::int64_t after = std::stoll(std::string(newest->text(0, 0)));
    if (auto r = kivo::bench::GrowArchive(**pool, schema, templates, size); !r) return fail("grow", r.error());
    if (auto r = kivo::bench::CopyRevisionLines(**pool, schema, templates, after); !r) return fail("lines", r.error());
    // A copy took its template's signature along; it signs its own evidence.
    auto unsigned_ = (*pool)->query("UPDATE " + s + ".quotation_revisions SET signature = '', sig_key_id = '', "
                                    "canonical_sha256 = '' WHERE quotation_id > $1",
                                    {after});
    if (!unsigned_) return fail("unsign copies", unsigned_.error());
    if (auto r = signAll(f, *signer); !r) return fail("sign", r.error());
    // The copies' floors, as the save of their second revision writes them.
    auto floors = (*pool)->query("INSERT INTO " + s + ".sequence_counters (name, next_value) SELECT '" +
                                 std::string(kivo::store::kRevisionCounterPrefix) +
                                 "' || q.uuid::text, MAX(r.revision_number) + 1 FROM " + s + ".quotations q JOIN " + s +
                                 ".quotation_revisions r ON r.quotation_id = q.id GROUP BY q.uuid HAVING "
                                 "MAX(r.revision_number) >= 1 ON CONFLICT (name) DO NOTHING");
    if (!floors) return fail("revision floors", floors.error());
    kivo::bench::Settle(**pool, schema);

    const std::string dump = (dir / ("backup-" + std::to_string(size) + ".dump")).string();
    if (auto r = kivo::server::DumpSchema(f.app(), dump); !r) return fail("back up", r.error());
    Figures fig;
    fig.dump_mib = static_cast<double>(fs::file_size(dump)) / (1 << 20);

    const auto t0 = SteadyClock::now();
    auto restored = kivo::server::RestoreBackup(f.app(), dump);
    fig.restore_s = secondsSince(t0);
    if (!restored) return fail("restore", restored.error());
    const std::string load_restore = loadAverage();

    // The check again on the data the restore left, as the restore runs it before its commit.
    auto tx = (*pool)->begin();
    if (!tx) return fail("begin", tx.error());
    const auto t1 = SteadyClock::now();
    auto outside = kivo::store::counterOutOfRange(*tx, schema);
    fig.check_s = secondsSince(t1);
    if (!outside) return fail("check", outside.error());
    if (*outside) return fail("check", kivo::Error("a counter out of range: " + **outside));
    auto floorsKept = tx->query("SELECT COUNT(*) FROM " + s + ".sequence_counters WHERE name LIKE 'revision:%'");
    if (!floorsKept) return fail("count floors", floorsKept.error());
    tx->rollback();

    std::printf("%7d quotations, %lld revisions, %s revision floors, dump %.1f MiB: restore %.2f s (load %s); "
                "counter check %.3f s = %.1f %% of the restore\n",
                size, static_cast<long long>(restored->revisions), std::string(floorsKept->text(0, 0)).c_str(),
                fig.dump_mib, fig.restore_s, load_restore.c_str(), fig.check_s, 100.0 * fig.check_s / fig.restore_s);
    std::fflush(stdout);
    fs::remove(dump);
    runs.emplace_back(size, fig);
  }

  const auto& [small_size, small] = runs.front();
  const auto& [large_size, large] = runs.back();
  std::printf("growth from %d to %d quotations (%.0fx the data): restore %.1fx (goal for 10x: at most 12x), check "
              "%.1fx; restore speed at %d: %.2f MiB of dump per second (load %s)\n",
              small_size, large_size, static_cast<double>(large_size) / small_size, large.restore_s / small.restore_s,
              large.check_s / small.check_s, large_size, large.dump_mib / large.restore_s, loadAverage().c_str());
  fs::remove_all(dir);
  return 0;
}
