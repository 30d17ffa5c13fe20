#include "backend/store/db/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "testing/held_lock.h"
#include "testing/pg_schema.h"
#include "testing/tcp_proxy.h"

namespace kivo::store {
namespace {

using namespace std::chrono_literals;

// A pool whose connections carry an application name of their own, so the test can find them in
// pg_stat_activity and end them as a restart or an administrator would.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kivo::testing::database_url().empty()) GTEST_SKIP() << "KIVO_TEST_DATABASE_URL is not set";
    app_ = "kivo_pool_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    ASSERT_TRUE(schema_.exec("CREATE TABLE marks (v INT)"));
  }

  std::shared_ptr<Pool> open(int max_conns, int lock_timeout_ms = 0, std::string url = kivo::testing::database_url()) {
    auto pool = Pool::open({url + (url.find('?') == std::string::npos ? "?" : "&") + "application_name=" + app_,
                            max_conns, nullptr, 0, lock_timeout_ms});
    if (!pool) ADD_FAILURE() << pool.error().text();
    return pool ? *pool : nullptr;
  }

  std::string value(const std::string& sql) { return schema_.query_value(sql).value_or("?"); }

  // Waits (bounded) until the condition on the pool's server processes holds.
  bool wait_for(const std::string& condition) {
    for (int i = 0; i < 200; ++i) {
      if (value("SELECT count(*) > 0 FROM pg_stat_activity WHERE application_name = '" + app_ + "' AND " +
                condition) == "t")
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Ends every server process the pool has now and waits until they are gone (the pool may open
  // new ones meanwhile).
  void end_connections() {
    const std::string pids = value("SELECT COALESCE(string_agg(pid::text, ','), '0') FROM pg_stat_activity "
                                   "WHERE application_name = '" + app_ + "'");
    value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE pid IN (" + pids + ")");
    for (int i = 0; i < 200; ++i) {
      if (value("SELECT count(*) FROM pg_stat_activity WHERE pid IN (" + pids + ")") == "0") return;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the pool's connections did not end";
  }
  std::string table() const { return schema_.name() + ".marks"; }
  // How many of the pool's server processes wait for a lock, once that many do (bounded wait).
  bool wait_for_lock_waiters(int n) {
    for (int i = 0; i < 400; ++i) {
      if (value("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + app_ +
                "' AND wait_event_type = 'Lock'") == std::to_string(n))
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  kivo::testing::SuiteSchema schema_{"pool"};
  std::string app_;
};

TEST_F(PoolTest, DatesGoInAndComeBackAsWritten) {
  // Whatever style the server would write dates in, the pool's connections write them YYYY-MM-DD.
  const std::string url = kivo::testing::database_url();
  auto pool = Pool::open({url + (url.find('?') == std::string::npos ? "?" : "&") +
                              "options=-c%20DateStyle%3DSQL%5C%2CDMY",
                          1, nullptr});
  ASSERT_TRUE(pool) << pool.error().text();
  struct Case {
    Param in;
    std::string want;  // as the store hands it back
  } cases[] = {
      {Date{std::chrono::year{2024} / 2 / 29}, "2024-02-29"},
      {Date{std::chrono::year{1} / 1 / 1}, "0001-01-01"},
      {Date{}, ""},  // no date is NULL and reads back as none
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    auto rows = (*pool)->query("SELECT $1::date", {c.in});
    ASSERT_TRUE(rows) << rows.error().text();
    auto got = rows->date(0, 0);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(timefmt::date(*got), c.want);
    EXPECT_EQ(rows->is_null(0, 0), c.want.empty());
  }
  auto bc = (*pool)->query("SELECT '0044-03-15 BC'::date");
  ASSERT_TRUE(bc) << bc.error().text();
  EXPECT_FALSE(bc->date(0, 0)) << "a day before year 1 is refused rather than read as another day";
}

// Bytes go in as binary and come back from hex text or as binary results: every byte value whole,
// NULL as empty, and hex that is not hex refused rather than read as something else.
TEST_F(PoolTest, BytesComeBackAsTheyWentIn) {
  auto pool = open(1);
  ASSERT_TRUE(pool);
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (bool binary : {false, true}) {
    for (const std::string& in : {std::string(), std::string("A"), all + all}) {
      auto rows = binary ? pool->query_binary("SELECT $1::bytea", {Bytes{in}}) : pool->query("SELECT $1::bytea", {Bytes{in}});
      ASSERT_TRUE(rows) << rows.error().text();
      auto out = rows->bytes(0, 0);
      ASSERT_TRUE(out) << out.error().text();
      EXPECT_TRUE(*out == in) << in.size() << (binary ? " binary" : " text");
    }
    auto null = binary ? pool->query_binary("SELECT NULL::bytea") : pool->query("SELECT NULL::bytea");
    ASSERT_TRUE(null) << null.error().text();
    EXPECT_TRUE(null->is_null(0, 0));
    auto none = null->bytes(0, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }
  for (const char* text : {"\\x0g", "\\x:0", "\\x0", "00"}) {
    auto rows = pool->query(std::string("SELECT '") + text + "'::text");
    ASSERT_TRUE(rows);
    EXPECT_FALSE(rows->bytes(0, 0)) << text;
  }
}

TEST_F(PoolTest, ConnectionsTheServerEndedAreReplacedBeforeUse) {
  auto pool = open(2);
  ASSERT_TRUE(pool);
  {
    // Two connections sit idle in the pool.
    auto a = pool->begin();
    auto b = pool->begin();
    ASSERT_TRUE(a && b);
  }
  end_connections();
  // A read, a write outside a transaction and a transaction all find a standing connection.
  auto read = pool->query("SELECT 1");
  EXPECT_TRUE(read) << read.error().text();
  auto write = pool->query("INSERT INTO " + table() + " VALUES (1)");
  EXPECT_TRUE(write) << write.error().text();
  end_connections();
  auto tx = pool->begin();
  ASSERT_TRUE(tx) << tx.error().text();
  EXPECT_TRUE(tx->query("INSERT INTO " + table() + " VALUES (2)"));
  EXPECT_TRUE(tx->commit());
  EXPECT_EQ(value("SELECT count(*) FROM " + table()), "2");
}

TEST_F(PoolTest, OnlyAReadCutShortByALostConnectionRunsAgain) {
  auto pool = open(1);
  ASSERT_TRUE(pool);
  auto pid = pool->query("SELECT pg_backend_pid()");
  ASSERT_TRUE(pid);
  const std::string first(pid->text(0, 0));

  // The read sleeps only on the first connection; ended there, it runs again on a fresh one.
  auto read = std::async(std::launch::async, [&] {
    return pool->query("SELECT pg_sleep(CASE WHEN pg_backend_pid() = $1 THEN 60 ELSE 0 END), 7", {first});
  });
  ASSERT_TRUE(wait_for("state = 'active' AND query LIKE '%pg_sleep%'"));
  end_connections();
  auto rows = read.get();
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(rows->text(0, 1), "7");

  // A write may have happened before the connection was lost: it is not run again, and the failure
  // says the database could not answer.
  pid = pool->query("SELECT pg_backend_pid()");
  ASSERT_TRUE(pid);
  auto write = std::async(std::launch::async, [&] {
    return pool->query("INSERT INTO " + table() + " SELECT 1 FROM pg_sleep(60)");
  });
  ASSERT_TRUE(wait_for("state = 'active' AND query LIKE '%pg_sleep%'"));
  end_connections();
  auto w = write.get();
  ASSERT_FALSE(w);
  EXPECT_TRUE(database_unavailable(w.error())) << w.error().text();
  EXPECT_EQ(value("SELECT count(*) FROM " + table()), "0");
}

TEST_F(PoolTest, FailuresOfTheDatabaseAreToldFromRefusedData) {
  auto pool = open(2);
  ASSERT_TRUE(pool);

  {
    auto tx = pool->begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->query("SET LOCAL statement_timeout = '50ms'"));
    auto slow = tx->query("SELECT pg_sleep(5)");
    ASSERT_FALSE(slow);
    EXPECT_TRUE(is_pg_error(slow.error(), "57014"));
    EXPECT_TRUE(database_unavailable(slow.error()));
  }
  {
    auto tx = pool->begin();
    ASSERT_TRUE(tx);
    end_connections();
    auto lost = tx->query("SELECT 1");
    ASSERT_FALSE(lost);
    EXPECT_TRUE(database_unavailable(lost.error())) << lost.error().text();
  }
  auto nul = pool->query("SELECT $1::text", {std::string("a\0b", 3)});
  ASSERT_FALSE(nul);
  EXPECT_TRUE(is_pg_error(nul.error(), "22021"));
  EXPECT_FALSE(database_unavailable(nul.error()));
  auto refused = pool->query("SELECT 1/0");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(database_unavailable(refused.error()));

  // Nothing listens on port 1: the database cannot be reached at all.
  auto unreachable = Pool::open({"postgres://postgres@127.0.0.1:1/postgres?sslmode=disable&connect_timeout=5", 1,
                                 nullptr});
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(database_unavailable(unreachable.error())) << unreachable.error().text();
}

// A row locked by someone else for as long as the test lets it (a minute at most): the updates
// that wait for it take no more than the patient share of the pool (three of four connections),
// and the rest of the pool keeps serving, refusing at once what would wait on the lock too.
TEST_F(PoolTest, LockWaitersLeaveAShareOfThePoolToEveryoneElse) {
  ASSERT_TRUE(schema_.exec("INSERT INTO marks VALUES (1)"));
  auto pool = open(4, 60000);
  ASSERT_TRUE(pool);
  const std::string update = "UPDATE " + table() + " SET v = 1 WHERE v = 1";
  kivo::testing::HeldLock lock(kivo::testing::database_url(),
                               "SELECT v FROM " + table() + " WHERE v = 1 FOR UPDATE");
  std::vector<std::future<Result<Rows>>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(std::async(std::launch::async, [&] { return pool->query(update); }));
  ASSERT_TRUE(wait_for_lock_waiters(3));

  auto read = pool->query("SELECT count(*) FROM " + table());
  EXPECT_TRUE(lock.held()) << "the read waited for the lock to go";
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->text(0, 0), "1");
  auto tx = pool->begin();
  ASSERT_TRUE(tx) << tx.error().text();
  auto blocked = tx->query(update);
  EXPECT_TRUE(lock.held()) << "the fourth update waited for the lock to go";
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(is_pg_error(blocked.error(), "55P03")) << blocked.error().text();
  EXPECT_TRUE(database_unavailable(blocked.error()));
  tx->rollback();
  auto single = pool->query(update);
  EXPECT_TRUE(lock.held());
  ASSERT_FALSE(single);
  EXPECT_TRUE(is_pg_error(single.error(), "55P03")) << single.error().text();

  // The patient ones get their turn once the lock goes.
  lock.release();
  for (auto& w : waiting) {
    auto r = w.get();
    EXPECT_TRUE(r) << r.error().text();
  }
  // A lease within the patient share waits the full time, also on the connection whose session
  // last ran with the short wait (the last one taken here, the others having come back after it).
  std::vector<Tx> out;
  for (int i = 0; i < 4; ++i) {
    auto t = pool->begin();
    ASSERT_TRUE(t) << t.error().text();
    out.push_back(std::move(*t));
  }
  kivo::testing::HeldLock again(kivo::testing::database_url(),
                                "SELECT v FROM " + table() + " WHERE v = 1 FOR UPDATE");
  out[0].rollback();
  out[3].rollback();
  auto patient = std::async(std::launch::async, [&] { return pool->query(update); });
  ASSERT_TRUE(wait_for_lock_waiters(1));
  again.release();
  auto r = patient.get();
  EXPECT_TRUE(r) << r.error().text();
}

// Every wait of a caller with a budget ends with it, while what it waits for still stands: a pool
// connection another caller keeps, a lock another session keeps (by a statement alone and by a
// transaction's chain of them), and it answers as unavailable. Time spent waiting is charged, so
// the budget is spent afterwards; the pool itself carries on.
TEST_F(PoolTest, ABudgetEndsEveryWaitForTheDatabase) {
  ASSERT_TRUE(schema_.exec("INSERT INTO marks VALUES (1)"));
  auto pool = open(1, 60000);
  ASSERT_TRUE(pool);
  const std::string update = "UPDATE " + table() + " SET v = 1 WHERE v = 1";
  struct Case {
    std::string name;
    bool hold_connection;
    std::function<Result<void>()> run;
  } cases[] = {
      {"a pool connection", true, [&]() -> Result<void> { TRY(pool->query("SELECT 1")); return {}; }},
      {"a lock, one statement", false, [&]() -> Result<void> { TRY(pool->query(update)); return {}; }},
      {"a lock, in a transaction", false,
       [&]() -> Result<void> {
         Tx tx = TRY(pool->begin());
         TRY(tx.query("SELECT 1"));
         TRY(tx.query(update));
         return tx.commit();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Tx> keeping;
    std::optional<kivo::testing::HeldLock> lock;
    if (c.hold_connection) {
      auto tx = pool->begin();
      ASSERT_TRUE(tx) << tx.error().text();
      keeping.emplace(std::move(*tx));
    } else {
      lock.emplace(kivo::testing::database_url(), "SELECT v FROM " + table() + " WHERE v = 1 FOR UPDATE");
    }
    Budget budget(1000ms);
    Result<void> r;
    {
      BudgetScope scope(budget);
      r = c.run();
    }
    EXPECT_TRUE(!lock || lock->held()) << "the wait outlasted the lock";
    ASSERT_FALSE(r);
    EXPECT_TRUE(database_unavailable(r.error())) << r.error().text();
    EXPECT_LT(budget.left(), 1000ms);
    keeping.reset();
    lock.reset();
    auto after = pool->query("SELECT 1");
    EXPECT_TRUE(after) << after.error().text();
  }
  // A spent budget fails at once, without touching a connection.
  Budget spent(0ms);
  BudgetScope scope(spent);
  auto r = pool->query("SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(database_unavailable(r.error()));
}

// A database that stops answering with its connections open (processes stopped): statements on
// open connections and new connections alike give up when the budget runs out, long before the
// database answers again; afterwards the pool serves as before.
TEST_F(PoolTest, AFrozenDatabaseIsGivenUpOnByTheBudget) {
  const std::string url = kivo::testing::database_url();
  kivo::testing::TcpProxy proxy(kivo::testing::url_port(url));
  auto pool = open(2, 0, kivo::testing::with_url_port(url, proxy.port()));
  ASSERT_TRUE(pool);
  {
    auto a = pool->begin();
    ASSERT_TRUE(a);
  }
  proxy.freeze();
  std::atomic<bool> frozen{true};
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Thaws when the test is done or after a minute, whichever comes first.
  std::thread thaw([&] {
    std::unique_lock l(mu);
    cv.wait_for(l, 60s, [&] { return done; });
    frozen = false;
    proxy.thaw();
  });
  // The idle connection first, then connections that never come up.
  for (const char* step : {"open connection", "new connection", "new connection again"}) {
    SCOPED_TRACE(step);
    Budget budget(1000ms);
    BudgetScope scope(budget);
    auto r = pool->query("SELECT 1");
    EXPECT_TRUE(frozen) << "waited for the database to answer again";
    ASSERT_FALSE(r);
    EXPECT_TRUE(database_unavailable(r.error())) << r.error().text();
  }
  {
    std::lock_guard l(mu);
    done = true;
  }
  cv.notify_all();
  thaw.join();
  auto r = pool->query("SELECT 1");
  EXPECT_TRUE(r) << r.error().text();
}

}  // namespace
}  // namespace kivo::store
