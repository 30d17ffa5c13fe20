// The archive's state across a restore: whatever the file holds (this service's own backup, another
// installation's whose state ran far ahead, or a backup from before the state was kept), the state
// after the restore is above every state before it, and a reader opened after reads it. The state's
// table keeps to the restore's rule on what a file may hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <atomic>
#include <chrono>
#include <vector>

#include "backend/store/db/restore.h"
#include "backend/store/quotations/quotation_archive.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "server/errors.h"
#include "server/services/backup.h"
#include "server/testing/server_fixture.h"
#include "server/tools.h"
#include "testing/pg_schema.h"

namespace kivo::server {
namespace {

namespace fs = std::filesystem;
using testing::ServerFixture;

// The migration before the archive's state was kept.
constexpr int kBeforeArchiveState = 83;

class RestoreArchiveState : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("kivo-restore-state-" + std::to_string(::getpid()));
    fs::create_directories(dir / "state");
    Config config;
    config.signing_key_file = (dir / "signing.pem").string();
    config.state_dir = (dir / "state").string();
    f = new ServerFixture("restore_state", config);
  }
  static void TearDownTestSuite() {
    delete f;
    fs::remove_all(dir);
  }

  static std::int64_t state() {
    auto s = store::ReadArchiveState(f->store(), {});
    EXPECT_TRUE(s) << s.error().text();
    return s.value_or(-1);
  }
  static void exportOne() {
    auto saved = store::SaveRevision(f->store(), {}, store::testsupport::sampleDraft());
    ASSERT_TRUE(saved) << saved.error().text();
  }
  // pg_dump of a schema as the service's own backup makes it.
  static std::string dumpOf(const std::string& schema) {
    const std::string path = (dir / (schema + ".dump")).string();
    auto run = RunTool({PostgresTool("pg_dump"), "--format=custom", "--no-owner", "--no-privileges",
                        "--file=" + path, "--schema=" + schema, "--dbname=" + kivo::testing::database_url()},
                       "");
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error().text());
    return path;
  }
  // Another installation's schema, made by our migrations up to version and changed by sql.
  static std::string elsewhere(kivo::testing::SuiteSchema& schema, int version, const std::string& sql) {
    auto st = store::Store::Open({kivo::testing::database_url(), schema.name(), nullptr});
    EXPECT_TRUE(st) << st.error().text();
    if (!st) return "";
    auto tx = (*st->PoolOrError())->begin();
    EXPECT_TRUE(tx && store::MigrateInTx(*tx, schema.name(), version) && tx->commit());
    st->Close();
    if (!sql.empty()) EXPECT_TRUE(schema.exec(sql));
    return dumpOf(schema.name());
  }

  static ServerFixture* f;
  static fs::path dir;
};
ServerFixture* RestoreArchiveState::f = nullptr;
fs::path RestoreArchiveState::dir;

TEST_F(RestoreArchiveState, ARestoreLeavesTheStateAboveEveryStateBeforeIt) {
  exportOne();
  const std::string own = (dir / "own.dump").string();
  ASSERT_TRUE(DumpSchema(f->app(), own));
  kivo::testing::SuiteSchema ahead("restore_state_ahead"), older("restore_state_older");
  const int newest = *store::NewestMigration();

  struct Case {
    const char* what;
    std::function<std::string()> backup;
  };
  const Case cases[] = {
      {"this service's own backup, with writes since", [&] { return own; }},
      {"another installation's backup whose state ran far ahead",
       [&] { return elsewhere(ahead, newest, "UPDATE archive_state SET state = 1000000"); }},
      {"a backup from before the state was kept", [&] { return elsewhere(older, kBeforeArchiveState, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.backup();
    exportOne();
    exportOne();
    const std::int64_t before = state();
    auto restored = RestoreBackup(f->app(), path);
    ASSERT_TRUE(restored) << restored.error().text();
    const std::int64_t after = state();
    EXPECT_GT(after, before);
    EXPECT_LT(after, 1000000) << "the backup's own state is never taken";
    auto reader = store::QuotationListReader::Open(f->store(), {});
    ASSERT_TRUE(reader) << reader.error().text();
    EXPECT_EQ((*reader)->state(), after);
    // And the state moves on from there with the next export.
    exportOne();
    EXPECT_EQ(state(), after + 1);
  }
}

// A restore's commit that falls between a list's state and its cursor (made to, by a pause there)
// leaves the list as it is after the restore, whole and labelled with the state it shows: never
// the new tables read through a snapshot from before they were filled, an empty list.
TEST_F(RestoreArchiveState, AListReadAcrossARestoreShowsOneSideWhole) {
  exportOne();
  exportOne();
  const std::string path = (dir / "raced.dump").string();
  ASSERT_TRUE(DumpSchema(f->app(), path));
  auto count = f->schema().query_value("SELECT count(*) FROM quotations");
  ASSERT_TRUE(count) << count.error().text();
  ASSERT_NE(*count, "0");
  const std::int64_t before = state();

  std::thread restoring;
  std::atomic<bool> paused{false};
  Result<RestoreOutcome> restored = fail("not run");
  store::QuotationListReader::PauseAfterStateForTesting([&] {
    if (paused.exchange(true)) return;
    restoring = std::thread([&] { restored = RestoreBackup(f->app(), path); });
    // The restore has committed once the state moved past every earlier one.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         state() <= before && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  std::int64_t shown = 0;
  std::size_t rows = 0;
  {
    auto reader = store::QuotationListReader::Open(f->store(), {});
    store::QuotationListReader::PauseAfterStateForTesting(nullptr);
    ASSERT_TRUE(reader) << reader.error().text();
    shown = (*reader)->state();
    for (;;) {
      auto more = (*reader)->Next([&](const store::QuotationSummaryView&) -> Result<void> {
        ++rows;
        return {};
      });
      ASSERT_TRUE(more) << more.error().text();
      if (!*more) break;
    }
  }
  restoring.join();
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_TRUE(paused.load());
  EXPECT_GT(shown, before) << "the list was read across the restore with the state before it";
  EXPECT_EQ(shown, state());
  EXPECT_EQ(std::to_string(rows), *count) << "the list after the restore is not the backup's";
}

// The state's table is a table like the others to the restore's check of a file: a backup made at
// a version without it that holds one is refused, and changes nothing.
TEST_F(RestoreArchiveState, ABackupHoldingTheTableBeforeItsVersionIsRefused) {
  kivo::testing::SuiteSchema forged("restore_state_forged");
  const std::string path =
      elsewhere(forged, kBeforeArchiveState,
                "CREATE TABLE archive_state (only_row BOOLEAN PRIMARY KEY, state BIGINT NOT NULL); "
                "INSERT INTO archive_state VALUES (TRUE, 1000000)");
  const std::int64_t before = state();
  auto refused = RestoreBackup(f->app(), path);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), ErrBadRequest)) << refused.error().text();
  EXPECT_NE(refused.error().text().find("archive_state, which is not part of this service's data"), std::string::npos)
      << refused.error().text();
  EXPECT_EQ(state(), before);
}

}  // namespace
}  // namespace kivo::server
