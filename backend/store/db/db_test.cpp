#include "backend/store/db/db.h"
#include "backend/store/db/pool.h"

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
  void exec(const std::string& sql) {
    auto r = schema_.exec(sql);
    ASSERT_TRUE(r) << r.error().text();
  }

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

// Integers of every width and instants read the same from binary rows (a list's cursor) as from
// text: signs, the widths' ends and fractions of a second kept, the infinities refused.
TEST_F(PoolTest, BinaryRowsReadAsTheirText) {
  auto pool = open(1);
  ASSERT_TRUE(pool);
  for (const char* value : {"'-32768'::int2", "32767::int2", "'-1'::int2", "'-2147483648'::int4", "2147483647::int4",
                            "'-9223372036854775808'::int8", "9223372036854775807::int8", "0::int8", "'-5'::int8"}) {
    auto text = pool->query(std::string("SELECT ") + value);
    auto binary = pool->query_binary(std::string("SELECT ") + value);
    ASSERT_TRUE(text && binary) << value;
    auto want = text->int64(0, 0);
    auto got = binary->int64(0, 0);
    ASSERT_TRUE(want && got) << value;
    EXPECT_EQ(*got, *want) << value;
  }
  for (const char* value : {"2026-12-16 01:02:03.456789+00", "2000-01-01 00:00:00+00", "1999-12-31 23:59:59.999999+00",
                            "0001-01-01 00:00:00+00", "2262-04-11 23:47:16+00"}) {
    const std::string sql = std::string("SELECT '") + value + "'::timestamptz";
    auto text = pool->query(sql);
    auto binary = pool->query_binary(sql);
    ASSERT_TRUE(text && binary) << value;
    auto want = text->time(0, 0);
    auto got = binary->time(0, 0);
    ASSERT_TRUE(want && got) << value << ": " << (got ? want.error().text() : got.error().text());
    EXPECT_EQ(got->unix_micros(), want->unix_micros()) << value;
  }
  for (const char* value : {"'infinity'::timestamptz", "'-infinity'::timestamptz"}) {
    auto binary = pool->query_binary(std::string("SELECT ") + value);
    ASSERT_TRUE(binary) << value;
    EXPECT_FALSE(binary->time(0, 0)) << value;
  }
  auto text = pool->query_binary("SELECT 'twelve'::text");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(0, 0), "twelve");
  EXPECT_FALSE(text->int64(0, 0)) << "six bytes are no integer";
}

// A statement sent ahead is answered when asked for, one at a time; one never asked for is read
// and dropped as its transaction ends, so the same connection serves the next request.
TEST_F(PoolTest, AStatementSentAheadIsAnsweredOrDroppedWithItsTransaction) {
  auto pool = open(1);
  ASSERT_TRUE(pool);
  auto pid = [&] {
    auto r = pool->query("SELECT pg_backend_pid()");
    return r ? std::string(r->text(0, 0)) : r.error().text();
  };
  const std::string before = pid();
  {
    auto tx = pool->begin();
    ASSERT_TRUE(tx) << tx.error().text();
    ASSERT_TRUE(tx->send_binary("SELECT 7::int8"));
    EXPECT_FALSE(tx->send_binary("SELECT 8::int8")) << "a second before the first was received";
    auto rows = tx->receive();
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(rows->int64(0, 0).value(), 7);
    EXPECT_FALSE(tx->receive()) << "nothing was sent";
    ASSERT_TRUE(tx->send_binary("SELECT generate_series(1, 100000)"));
  }
  EXPECT_EQ(pid(), before);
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

// Beyond the patient share a lease still waits the full lock time-out while it leaves a connection
// free: a short wait for a row another request holds is no refusal. Only the lease that takes the
// last connection gives up on a lock after a moment, in a transaction and in a single statement.
TEST_F(PoolTest, OnlyTheLastConnectionFreeWaitsBrieflyForALock) {
  auto pool = open(8, 60000);
  ASSERT_TRUE(pool);
  auto shown = [](Querier& q) {
    auto r = q.query("SHOW lock_timeout");
    return r ? std::string(r->text(0, 0)) : r.error().text();
  };
  std::vector<Tx> out;
  std::vector<std::string> waits;
  for (int i = 0; i < 8; ++i) {
    auto t = pool->begin();
    ASSERT_TRUE(t) << t.error().text();
    waits.push_back(shown(*t));
    out.push_back(std::move(*t));
  }
  EXPECT_EQ(waits, (std::vector<std::string>{"1min", "1min", "1min", "1min", "1min", "1min", "1min", "200ms"}));

  out[7].rollback();
  out[6].rollback();
  EXPECT_EQ(shown(*pool), "1min");  // one more left free
  out[5].rollback();
  while (out.size() > 5) out.pop_back();
  std::vector<Tx> more;
  for (int i = 0; i < 2; ++i) more.push_back(std::move(pool->begin().value()));
  EXPECT_EQ(shown(*pool), "200ms");  // the last one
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
// database answers again, and so does a transaction begun with a budget of its own on a thread that
// holds none; afterwards the pool serves as before.
TEST_F(PoolTest, AFrozenDatabaseIsGivenUpOnByTheBudget) {
  const std::string url = kivo::testing::database_url();
  kivo::testing::TcpProxy proxy(kivo::testing::url_port(url));
  auto pool = open(3, 0, kivo::testing::with_url_port(url, proxy.port()));
  ASSERT_TRUE(pool);
  {
    auto a = pool->begin();
    ASSERT_TRUE(a);
  }
  auto own = std::make_shared<Budget>(1000ms);
  auto carried = pool->begin(own);
  ASSERT_TRUE(carried) << carried.error().text();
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
  Result<Rows> elsewhere;
  std::thread([&] { elsewhere = carried->query("SELECT 1"); }).join();
  EXPECT_TRUE(frozen) << "the transaction waited for the database to answer again";
  ASSERT_FALSE(elsewhere);
  EXPECT_TRUE(database_unavailable(elsewhere.error())) << elsewhere.error().text();
  EXPECT_EQ(own->left(), std::chrono::steady_clock::duration::zero());
  {
    std::lock_guard l(mu);
    done = true;
  }
  cv.notify_all();
  thaw.join();
  auto r = pool->query("SELECT 1");
  EXPECT_TRUE(r) << r.error().text();
}

// Connections begun while the database was away may fail after it is back; a request that came
// after them is answered by its own attempt, not by their failure.
TEST_F(PoolTest, AnAttemptBegunBeforeARequestIsNotItsAnswer) {
  const std::string url = kivo::testing::database_url();
  kivo::testing::TcpProxy proxy(kivo::testing::url_port(url));
  auto pool = open(3, 0, kivo::testing::with_url_port(url, proxy.port()));
  ASSERT_TRUE(pool);
  proxy.freeze();
  // The idle connection given up on, then every attempt the pool makes at once left hanging.
  for (int i = 0; i < 1 + kConnectsAtOnce; ++i) {
    Budget budget(300ms);
    BudgetScope scope(budget);
    ASSERT_FALSE(pool->query("SELECT 1"));
  }
  Result<Rows> late;
  std::thread request([&] {
    Budget budget(60s);  // far beyond what the attempts take
    BudgetScope scope(budget);
    late = pool->query("SELECT 1");
  });
  // Gives the request a head start, so that it waits behind the hanging attempts; the verdict
  // holds in either order.
  std::this_thread::sleep_for(200ms);
  proxy.drop();  // the hanging attempts fail now
  proxy.thaw();
  request.join();
  ASSERT_TRUE(late) << late.error().text();
  EXPECT_EQ(late->text(0, 0), "1");
}

// What the connection has prepared, read on that connection (a pool of one).
std::string prepared(Pool& pool, const std::string& statement) {
  auto rows = pool.query("SELECT count(*)::text || '/' || COALESCE(max(generic_plans), 0)::text FROM "
                         "pg_prepared_statements WHERE statement = $1",
                         {statement});
  return rows ? std::string(rows->text(0, 0)) : rows.error().text();
}

TEST_F(PoolTest, StatementsArePreparedOnceAndPlannedOnce) {
  auto pool = open(1);
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->query("INSERT INTO " + table() + " SELECT generate_series(1, 50)"));
  const std::string keyed = "SELECT v FROM " + table() + " WHERE v = $1";
  const std::string per_call = "SELECT count(*) FROM " + table() + " WHERE v > $1";
  for (int i = 1; i <= 8; ++i) {
    auto one = pool->query(keyed, {i});
    ASSERT_TRUE(one) << one.error().text();
    ASSERT_EQ(one->size(), 1);
    EXPECT_EQ(one->text(0, 0), std::to_string(i));
    auto many = pool->query(per_call, {i * 5}, Planning::kPerCall);
    ASSERT_TRUE(many) << many.error().text();
    EXPECT_EQ(many->text(0, 0), std::to_string(50 - i * 5));
  }
  // One name for the keyed statement whose plan the server now reuses; none for the one planned
  // per call, nor for a utility statement.
  const std::string settled = prepared(*pool, keyed);
  EXPECT_TRUE(settled.starts_with("1/") && settled != "1/0") << settled;
  EXPECT_EQ(prepared(*pool, per_call), "0/0");
  ASSERT_TRUE(pool->query("SET statement_timeout = 0"));
  EXPECT_EQ(prepared(*pool, "SET statement_timeout = 0"), "0/0");

  // The same text with a parameter that goes as bytes is a statement of its own, and each keeps
  // reading its parameter as it was sent.
  const std::string blob = "SELECT $1::bytea IS NULL, length($1::bytea)";
  for (int round = 0; round < 2; ++round) {
    auto none = pool->query(blob, {nullptr});
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_EQ(none->text(0, 0), "t");
    auto bytes = pool->query(blob, {Bytes{std::string("a\0b", 3)}});
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(bytes->text(0, 1), "3");
  }

  // Asked to forget, the connection drops them all before its next statement, in or out of a
  // transaction, and prepares again what it runs.
  pool->forget_statements();
  {
    auto tx = pool->begin();
    ASSERT_TRUE(tx) << tx.error().text();
    auto count = tx->query("SELECT count(*) FROM pg_prepared_statements");
    ASSERT_TRUE(count) << count.error().text();
    EXPECT_EQ(count->text(0, 0), "1");  // itself
    ASSERT_TRUE(tx->commit());
  }
  pool->forget_statements();
  ASSERT_TRUE(pool->query(keyed, {3}));
  EXPECT_EQ(prepared(*pool, keyed), "1/0");
}

// A prepared statement names its tables by the text it was prepared from: when they are replaced
// or change shape under it (a restore on another instance, a migration) it reads what the text
// names now. A change of the columns it returns makes the server refuse the old statement once;
// outside a transaction it is prepared again and answers.
TEST_F(PoolTest, PreparedStatementsFollowTheirTablesWhenTheyChange) {
  auto pool = open(1);
  ASSERT_TRUE(pool);
  const std::string live = schema_.name() + "_live";
  struct Drop {
    const kivo::testing::SuiteSchema& s;
    std::string live;
    ~Drop() { (void)s.exec("DROP SCHEMA IF EXISTS " + live + " CASCADE; DROP SCHEMA IF EXISTS " + live + "_aside CASCADE"); }
  } drop{schema_, live};
  exec("CREATE SCHEMA " + live + "; CREATE TABLE " + live + ".t (v INT); INSERT INTO " + live + ".t VALUES (1)");
  const std::string read = "SELECT * FROM " + live + ".t WHERE v > $1";
  auto first = pool->query(read, {0});
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->text(0, 0), "1");

  // The schema swapped for a new one under the same name, by another connection.
  exec("ALTER SCHEMA " + live + " RENAME TO " + live + "_aside; CREATE SCHEMA " + live + "; CREATE TABLE " + live +
        ".t (v INT); INSERT INTO " + live + ".t VALUES (2)");
  auto swapped = pool->query(read, {0});
  ASSERT_TRUE(swapped) << swapped.error().text();
  EXPECT_EQ(swapped->text(0, 0), "2");

  // A column more: refused inside a transaction (it is aborted, nothing ran), prepared afresh in
  // the next one.
  exec("ALTER TABLE " + live + ".t ADD COLUMN w TEXT DEFAULT 'x'");
  {
    auto tx = pool->begin();
    ASSERT_TRUE(tx);
    auto refused = tx->query(read, {0});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_pg_error(refused.error(), "0A000")) << refused.error().text();
  }
  {
    auto tx = pool->begin();
    ASSERT_TRUE(tx);
    auto again = tx->query(read, {0});
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->text(0, 1), "x");
  }
  // Outside a transaction the refusal is not seen at all.
  exec("ALTER TABLE " + live + ".t DROP COLUMN w");
  auto narrowed = pool->query(read, {0});
  ASSERT_TRUE(narrowed) << narrowed.error().text();
  EXPECT_EQ(narrowed->text(0, 0), "2");
  // A write refused for the same reason ran nothing, so it runs once more, once.
  const std::string write = "INSERT INTO " + live + ".t VALUES ($1) RETURNING *";
  ASSERT_TRUE(pool->query(write, {3}));
  exec("ALTER TABLE " + live + ".t ADD COLUMN w TEXT DEFAULT 'y'");
  auto written = pool->query(write, {4});
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->text(0, 1), "y");
  EXPECT_EQ(value("SELECT count(*) FROM " + live + ".t WHERE v = 4"), "1");

  // The table gone: the database's own error; back again: read again.
  exec("DROP TABLE " + live + ".t");
  auto gone = pool->query(read, {0});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(is_pg_error(gone.error(), "42P01")) << gone.error().text();
  exec("CREATE TABLE " + live + ".t (v INT); INSERT INTO " + live + ".t VALUES (5)");
  auto back = pool->query(read, {0});
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->text(0, 0), "5");
}

}  // namespace
}  // namespace kivo::store
