// Failures that are not the client's: a database that restarts or goes away answers 503 and never
// counts as a failed sign-in; a full hashing bound answers 503 "busy"; a body nested too deeply or a
// value the database cannot hold answers a plain 400 in our own words. The service reaches its
// database through a relay the tests cut and restore, so the test cluster's other users are
// untouched.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <zlib.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "backend/auth/password.h"
#include "backend/store/db/db.h"
#include "server/archive_copies.h"
#include "server/config.h"
#include "server/errors.h"
#include "server/temp_room.h"
#include "server/testing/broken_resources.h"
#include "server/testing/gzip.h"
#include "server/testing/server_fixture.h"
#include "backend/store/company/clients.h"
#include "testing/held_lock.h"
#include "testing/pg_schema.h"
#include "testing/tcp_proxy.h"

namespace kivo::server {
namespace {

using namespace std::chrono_literals;
using testing::kAdminEmail;
using testing::kPassword;

// A suite's service whose database is reached through a relay the tests cut, freeze and restore.
class RelayedDatabaseTest : public ::testing::Test {
 protected:
  // Starts the service on config, its database URL the cluster's through the relay, with the
  // connection settings given (key=value&...) added.
  static void start_relayed(const std::string& name, Config config, const std::string& settings = "") {
    const std::string url = kivo::testing::database_url();
    if (url.empty()) return;
    proxy = new kivo::testing::TcpProxy(kivo::testing::url_port(url));
    config.database = kivo::testing::with_url_port(url, proxy->port());
    if (!settings.empty()) config.database += (url.find('?') == std::string::npos ? "?" : "&") + settings;
    f = new testing::ServerFixture(name, config);
  }
  static void TearDownTestSuite() {
    delete f;
    delete proxy;
    f = nullptr;
    proxy = nullptr;
  }
  void SetUp() override {
    if (f == nullptr) GTEST_SKIP() << "KIVO_TEST_DATABASE_URL is not set";
  }

  static inline kivo::testing::TcpProxy* proxy = nullptr;
  static inline testing::ServerFixture* f = nullptr;
};

class DatabaseFailureTest : public RelayedDatabaseTest {
 protected:
  static void SetUpTestSuite() {
    Config config;
    app_name = "kivo_failure_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // One hashing slot and a short wait, so a test can fill the bound by holding the slot itself.
    config.hash_slots = 1;
    config.hash_wait_ms = 100;
    start_relayed("db_failure", config, "application_name=" + app_name);
  }

  static httplib::Client client() {
    return testing::TestClient(f->base_url());
  }
  static httplib::Result sign_in(httplib::Client& c, std::string_view email, std::string_view password) {
    nlohmann::json body{{"email", email}, {"password", password}};
    return c.Post("/v1/auth/login", body.dump(), "application/json");
  }
  // Ends the service's connections from the server's side, as a restart does.
  static void end_service_connections() {
    (void)f->schema().query_value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = '" +
                                  app_name + "'");
  }

  static inline std::string app_name;
};

// The reply names neither the database nor its words.
void expect_our_words(const std::string& body) {
  for (const char* leak : {"FATAL", "SQLSTATE", "server closed", "terminating", "NUL", "parameter $", "constraint"})
    EXPECT_EQ(body.find(leak), std::string::npos) << body;
}

TEST(HashingSettingsTest, FlagsOverTheEnvironmentAndWholeNumbersOnly) {
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "KIVO_DATABASE_URL") return "postgres://env/db";
    if (std::string_view(name) == "KIVO_HASH_SLOTS") return "3";
    return std::nullopt;
  };
  auto from_env = ParseCommand({}, env);
  ASSERT_TRUE(from_env) << from_env.error().text();
  EXPECT_EQ(from_env->config.hash_slots, 3);
  EXPECT_EQ(from_env->config.hash_wait_ms, Config{}.hash_wait_ms);
  auto flags = ParseCommand({"--hash-slots", "2", "--hash-wait-ms=250"}, env);
  ASSERT_TRUE(flags) << flags.error().text();
  EXPECT_EQ(flags->config.hash_slots, 2);
  EXPECT_EQ(flags->config.hash_wait_ms, 250);
  for (const char* bad : {"", "-1", "2x", "99999999999"}) {
    auto r = ParseCommand({"--hash-slots", bad}, env);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().text().starts_with("--hash-slots: want a whole number")) << r.error().text();
  }
  for (const char* flag : {"--hash-slots", "KIVO_HASH_SLOTS", "--hash-wait-ms", "KIVO_HASH_WAIT_MS"})
    EXPECT_NE(Usage().find(flag), std::string::npos) << flag;
}

TEST(ErrorTableTest, DatabaseFailuresAreOursAndRefusedDataIsToldInOurWords) {
  auto pg = [](std::string state, bool lost = false) {
    std::string text = "FATAL: the server's own words about constraint \"users_email_key\" (SQLSTATE " + state + ")";
    return wrap("create user", Error::with_payload(text, store::PgError{state, "users_email_key", text, "", lost}));
  };
  struct Case {
    std::string name;
    Error err;
    int status;
    std::string code;
    std::string text;
    int retry_after = 0;
  } cases[] = {
      {"connection exception", pg("08006"), 503, "unavailable", std::string(kUnavailableText), kUnavailableRetrySeconds},
      {"administrator shutdown", pg("57P01"), 503, "unavailable", std::string(kUnavailableText), kUnavailableRetrySeconds},
      {"cannot connect now", pg("57P03"), 503, "unavailable", std::string(kUnavailableText), kUnavailableRetrySeconds},
      {"statement timeout", pg("57014"), 503, "unavailable", std::string(kUnavailableText), kUnavailableRetrySeconds},
      {"lock timeout", pg("55P03"), 503, "busy", std::string(kBusyText), kBusyRetrySeconds},
      {"too many connections", pg("53300"), 503, "unavailable", std::string(kUnavailableText), kUnavailableRetrySeconds},
      {"lost without a SQLSTATE", pg("", true), 503, "unavailable", std::string(kUnavailableText), kUnavailableRetrySeconds},
      {"no answer in time",
       wrap("list clients", Error::with_payload("the database did not answer in time",
                                                store::PgError{"", "", "", "", false, true})),
       503, "unavailable", std::string(kUnavailableText), kUnavailableRetrySeconds},
      {"hashing bound full", Error(auth::ErrHashingBusy), 503, "busy", std::string(kBusyText), kBusyRetrySeconds},
      {"unique violation", pg("23505"), 400, "invalid_request", "a record with the same value already exists"},
      {"foreign key", pg("23503"), 400, "invalid_request",
       "the request refers to a record that does not exist or is still in use"},
      {"other integrity", pg("23001"), 400, "invalid_request", "the request conflicts with the stored data"},
      {"NUL byte", pg("22021"), 400, "invalid_request", "a text contains a character that is not allowed"},
      {"other data", pg("22012"), 400, "invalid_request", "a value is not valid"},
      {"libpq's own failure", pg(""), 500, "internal", std::string(kInternalErrorText)},
      {"syntax", pg("42601"), 500, "internal", std::string(kInternalErrorText)},
  };
  ErrorTable table;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorReply r = table.reply(c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.retry_after, c.retry_after);
    EXPECT_EQ(r.log_detail, c.err.text());  // the detail goes to the log
    expect_our_words(error_body(r));
  }
}

TEST_F(DatabaseFailureTest, SignInWhileTheDatabaseIsDownAnswers503AndCountsNothing) {
  auto c = client();
  proxy->cut();
  // More tries than the limiter allows failures: none of them may count.
  for (int i = 0; i < auth::kDefaultMaxFailures + 2; ++i) {
    auto r = sign_in(c, kAdminEmail, kPassword);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << r->body;
    EXPECT_EQ(r->get_header_value("Retry-After"), std::to_string(kUnavailableRetrySeconds));
    auto body = nlohmann::json::parse(r->body);
    EXPECT_EQ(body["code"], "unavailable");
    EXPECT_EQ(body["error"], std::string(kUnavailableText));
    expect_our_words(r->body);
  }
  auto list = c.Get("/v1/clients", {{"Authorization", "Bearer " + f->admin_token()}});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 503) << list->body;
  // The process still answers for itself; only readiness depends on the database.
  auto health = c.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200) << health->body;
  auto ready = c.Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 503) << ready->body;
  EXPECT_FALSE(ready->get_header_value("Retry-After").empty());
  // The public verification page says when to try again too.
  auto page = c.Get("/v/0123456789abcdef");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 503) << page->body;
  EXPECT_EQ(page->get_header_value("Retry-After"), std::to_string(kUnavailableRetrySeconds));
  proxy->restore();

  auto r = sign_in(c, kAdminEmail, kPassword);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
}

TEST_F(DatabaseFailureTest, ARestartUnderLoadAnswersNoClientError) {
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::multiset<int> statuses;
  std::string odd;
  auto load = [&](int n) {
    auto c = client();
    const httplib::Headers auth{{"Authorization", "Bearer " + f->admin_token()}};
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (int i = 0; i < 400 && !stop && std::chrono::steady_clock::now() < until; ++i) {
      httplib::Result r = (i + n) % 3 == 0 ? c.Get("/v1/auth/me", auth)
                          : (i + n) % 3 == 1
                              ? c.Get("/v1/clients", auth)
                              : c.Patch("/v1/admin/clients/999999999", auth, R"({"name":"n","address":"a"})",
                                        "application/json");
      std::lock_guard lock(mu);
      statuses.insert(r ? r->status : 0);
      // The update of a client that does not exist answers 404 when the database answers.
      if (r && r->status != 404 && (r->status < 200 || r->status >= 300) && r->status != 503)
        odd += std::to_string(r->status) + " " + r->body + "\n";
    }
  };
  std::vector<std::thread> clients;
  for (int n = 0; n < 4; ++n) clients.emplace_back(load, n);
  // Restarts seen from the service: its connections ended by the server, then cut at the network.
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(150ms);
    end_service_connections();
  }
  std::this_thread::sleep_for(150ms);
  proxy->cut();
  std::this_thread::sleep_for(300ms);
  proxy->restore();
  std::this_thread::sleep_for(300ms);
  stop = true;
  for (auto& t : clients) t.join();

  EXPECT_TRUE(odd.empty()) << odd;
  EXPECT_EQ(statuses.count(0), 0u) << "a request got no reply";
  EXPECT_EQ(statuses.count(400), 0u);
  EXPECT_GT(statuses.count(200), 0u);
  // Back to normal afterwards.
  auto c = client();
  auto me = c.Get("/v1/auth/me", {{"Authorization", "Bearer " + f->admin_token()}});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
}

TEST_F(DatabaseFailureTest, ClientFaultsAnswer400InOurOwnWords) {
  auto c = client();
  struct Case {
    std::string name;
    std::string body;
    std::string text;  // the reply's text contains this
  } cases[] = {
      // Used to take the service down: recursion once per level while the tree was built.
      {"deep body", R"({"email":)" + std::string(50000, '[') + R"(,"password":"x"})", "nested deeper than 64 levels"},
      {"NUL in a value the database compares", R"({"email":"ad\u0000min@kivo.test","password":"x"})",
       "a text contains a character that is not allowed"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = c.Post("/v1/auth/login", tc.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    auto body = nlohmann::json::parse(r->body);
    EXPECT_EQ(body["code"], "invalid_request");
    EXPECT_NE(body["error"].get<std::string>().find(tc.text), std::string::npos) << r->body;
    expect_our_words(r->body);
  }
  auto r = sign_in(c, kAdminEmail, kPassword);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
}

TEST_F(DatabaseFailureTest, AFullHashingBoundAnswersBusyAndCountsNothing) {
  auto c = client();
  {
    auto held = auth::HashingSlot::Acquire();
    ASSERT_TRUE(held);
    for (int i = 0; i < auth::kDefaultMaxFailures + 2; ++i) {
      auto r = sign_in(c, kAdminEmail, kPassword);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 503) << r->body;
      EXPECT_EQ(r->get_header_value("Retry-After"), std::to_string(kBusyRetrySeconds));
      EXPECT_EQ(nlohmann::json::parse(r->body)["code"], "busy");
    }
    // Unknown addresses wait for the same slot as known ones (their decoy costs a hash too).
    auto unknown = sign_in(c, "nobody@kivo.test", kPassword);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 503);
    // An unknown invite code is refused before any hashing.
    nlohmann::json redeem{{"token", std::string(64, 'a')}, {"newPassword", "a long enough password"}};
    auto red = c.Post("/v1/auth/redeem", redeem.dump(), "application/json");
    ASSERT_TRUE(red);
    EXPECT_EQ(red->status, 400) << red->body;
    EXPECT_EQ(nlohmann::json::parse(red->body)["code"], "invalid_invite");
  }
  auto r = sign_in(c, kAdminEmail, kPassword);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
}

// A database that stalls: frozen behind the relay (connections open, nothing answered, as with its
// processes stopped) or a row held locked by another session. The service bounds its own waits
// with a short budget, so every assertion is about order: each request is answered while the stall
// still lasts (it ends when all are answered, or after a minute), never about how fast.
class StalledDatabaseTest : public RelayedDatabaseTest {
 protected:
  static void SetUpTestSuite() { start(Config{}.workers); }
  static void start(int workers, int database_wait_ms = 2000, Config config = {}) {
    config.workers = workers;
    if (config.pool_size == Config{}.pool_size) config.pool_size = 4;
    config.database_wait_ms = database_wait_ms;
    // Far beyond the budget and the minute a stall is kept: the budget, not the lock or statement
    // time-out, has to end a wait for a held lock or a stalled answer.
    config.lock_timeout_ms = 60000;
    config.statement_timeout_ms = 600000;
    app_name = "kivo_stall_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    start_relayed("db_stall", config, "application_name=" + app_name);
  }
  static inline std::string app_name;

  struct Call {
    std::string name;
    std::function<httplib::Result(httplib::Client&)> send;
    int want_status;
    // A row held by someone else is busy, not an outage; one that also waited for a connection past
    // its budget may still find the pool unavailable.
    bool busy = false;
  };
  struct Answer {
    int status = 0;  // 0: no reply
    std::string body;
    std::string retry_after;
    bool during_stall = false;
  };
  // Sends every call at once while the stall lasts; the stall ends when all are answered (the test's
  // own limit ends one that never is).
  static std::vector<Answer> during(const std::function<bool()>& stalled, const std::function<void()>& end,
                                    const std::vector<Call>& calls) {
    std::vector<Answer> answers(calls.size());
    std::mutex mu;
    std::condition_variable cv;
    std::size_t done = 0;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < calls.size(); ++i)
      threads.emplace_back([&, i] {
        httplib::Client c = client();
        auto r = calls[i].send(c);
        Answer a;
        a.during_stall = stalled();
        if (r) a = Answer{r->status, r->body, r->get_header_value("Retry-After"), a.during_stall};
        std::lock_guard lock(mu);
        answers[i] = std::move(a);
        ++done;
        cv.notify_all();
      });
    {
      std::unique_lock lock(mu);
      cv.wait_for(lock, testing::kSuiteWait, [&] { return done == calls.size(); });
    }
    end();
    for (auto& t : threads) t.join();
    return answers;
  }
  static void expect_answers(const std::vector<Call>& calls, const std::vector<Answer>& answers) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(calls[i].name + " #" + std::to_string(i));
      const Answer& a = answers[i];
      EXPECT_TRUE(a.during_stall) << "answered only once the database went on";
      EXPECT_EQ(a.status, calls[i].want_status) << a.body;
      if (calls[i].want_status != 503) continue;
      // The probe's refusal is read by the proxy, not a person: it has a reason, not our error body.
      const auto body = nlohmann::json::parse(a.body, nullptr, false);
      if (calls[i].busy && body.value("code", "") == "busy") {
        EXPECT_EQ(a.retry_after, std::to_string(kBusyRetrySeconds));
        expect_our_words(a.body);
        continue;
      }
      EXPECT_EQ(a.retry_after, std::to_string(kUnavailableRetrySeconds));
      if (calls[i].name == "readiness") {
        EXPECT_EQ(body.value("reason", ""), "database") << a.body;
      } else {
        EXPECT_EQ(body.value("code", ""), "unavailable") << a.body;
        expect_our_words(a.body);
      }
    }
  }
  // The calls sent while the relay keeps the database frozen; it thaws once all are answered.
  static std::vector<Answer> while_frozen(const std::vector<Call>& calls) {
    std::atomic<bool> frozen{true};
    proxy->freeze();
    return during([&] { return frozen.load(); },
                  [&] {
                    frozen = false;
                    proxy->thaw();
                  },
                  calls);
  }
  static httplib::Client client() {
    return testing::TestClient(f->base_url());
  }
  static httplib::Headers admin() { return {{"Authorization", "Bearer " + f->admin_token()}}; }
  // 200,000 listed quotations of one client (numbered L...): a list far larger than the sockets
  // and a reply's share of the temporary folder hold.
  static void addLongList(int rows = 200000) {
    auto owner = store::ListClients(f->store(), f->ctx());
    std::int64_t id = 0;
    if (owner)
      for (const auto& c : *owner)
        if (c.Code == 43) id = c.ID;
    if (id == 0) {
      auto made = store::CreateClient(f->store(), f->ctx(), {43, "Long List Ltd", "Jalan Panjang 1"});
      ASSERT_TRUE(made) << made.error().text();
      id = made->ID;
    }
    ASSERT_TRUE(f->schema().exec(
        "INSERT INTO quotations (quote_number, customer_id, listed_revision, listed_recipient_company, "
        "listed_customer_name, listed_subject, listed_created_at, listed_grand_total, listed_currency) SELECT 'L' || "
        "g, " +
        std::to_string(id) +
        ", 0, '', 'Long List Ltd', 'A subject long enough to fill the sockets sooner ' || g, NOW(), g, 'IDR' FROM "
        "generate_series(1, " + std::to_string(rows) + ") g"));
  }
};

TEST_F(StalledDatabaseTest, AFrozenDatabaseAnswers503WhileItIsStillFrozen) {
  std::vector<Call> calls;
  // More requests than the pool has connections, over connections open before the freeze and new
  // ones; the probes alongside.
  for (int i = 0; i < 3; ++i) {
    calls.push_back({"sign-in", [](httplib::Client& c) {
                       nlohmann::json body{{"email", kAdminEmail}, {"password", kPassword}};
                       return c.Post("/v1/auth/login", body.dump(), "application/json");
                     }, 503});
    calls.push_back({"client list", [](httplib::Client& c) { return c.Get("/v1/clients", admin()); }, 503});
    calls.push_back({"readiness", [](httplib::Client& c) { return c.Get("/readyz"); }, 503});
    calls.push_back({"health", [](httplib::Client& c) { return c.Get("/healthz"); }, 200});
  }
  expect_answers(calls, while_frozen(calls));

  // Back to normal once the database answers again.
  httplib::Client c = client();
  auto me = c.Get("/v1/auth/me", admin());
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200) << me->body;
  auto ready = c.Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200) << ready->body;
}

// The client's row locked by someone else, far longer than the budget: each update of it answers
// 503 while the lock still holds (its chain of row locks waits no longer than the budget in all),
// and more of them than the pool has connections leave room for requests that need no locked row.
TEST_F(StalledDatabaseTest, AHeldLockAnswers503AndLeavesTheRestServed) {
  auto client = store::CreateClient(f->store(), f->ctx(), {42, "Held Row Ltd", "Jalan Kunci 1"});
  ASSERT_TRUE(client) << client.error().text();
  const std::string path = "/v1/admin/clients/" + std::to_string(client->ID);
  kivo::testing::HeldLock lock(kivo::testing::database_url(), "SELECT 1 FROM " + f->schema().name() +
                                                                  ".customers WHERE id = " + std::to_string(client->ID) +
                                                                  " FOR UPDATE");
  std::vector<Call> calls;
  for (int i = 0; i < 6; ++i)
    calls.push_back({"update of the locked client", [&](httplib::Client& c) {
                       return c.Patch(path, admin(), R"({"name":"Held Row Ltd","address":"Jalan Kunci 2"})",
                                      "application/json");
                     }, 503, true});
  for (int i = 0; i < 3; ++i)
    calls.push_back({"client list", [](httplib::Client& c) { return c.Get("/v1/clients", admin()); }, 200});
  auto answers = during([&] { return lock.held(); }, [&] { lock.release(); }, calls);
  expect_answers(calls, answers);
  // Those that had a connection waited for the row until their time was up, and were told busy.
  EXPECT_TRUE(std::any_of(answers.begin(), answers.end(),
                          [](const Answer& a) { return a.body.find(R"("code":"busy")") != std::string::npos; }));

  httplib::Client c = testing::TestClient(f->base_url());
  auto updated = c.Patch(path, admin(), R"({"name":"Held Row Ltd","address":"Jalan Kunci 3"})", "application/json");
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->status, 200) << updated->body;
}

// A list whose read fails before its first bytes (its table locked past the budget) answers each of
// its readers, members who shared that read, with the failure's status and Retry-After, as a
// refused request is answered, and the status lines say that status.
TEST_F(StalledDatabaseTest, AListThatFailsBeforeItsFirstBytesAnswersItsStatus) {
  // A new state, so the list is read anew rather than served from a copy kept.
  ASSERT_TRUE(f->schema().exec("UPDATE archive_state SET state = state + 1"));
  const std::size_t seen = f->log_lines().size();
  kivo::testing::HeldLock lock(kivo::testing::database_url(),
                               "LOCK TABLE " + f->schema().name() + ".quotations IN ACCESS EXCLUSIVE MODE");
  std::vector<Call> calls;
  for (int i = 0; i < 3; ++i)
    calls.push_back({"archive list", [](httplib::Client& c) { return c.Get("/v1/quotations", admin()); }, 503, true});
  auto answers = during([&] { return lock.held(); }, [&] { lock.release(); }, calls);
  expect_answers(calls, answers);
  int lines = 0;
  const std::vector<std::string> log = f->log_lines();
  for (std::size_t i = seen; i < log.size(); ++i) {
    const std::string& l = log[i];
    EXPECT_FALSE(l.starts_with("GET /v1/quotations 200")) << l;
    if (l.starts_with("GET /v1/quotations 503")) ++lines;
  }
  EXPECT_EQ(lines, 3);
}

// The database freezes while the archive list streams: the list's next round trip is the request's
// like its first, so the reply is cut while the freeze still lasts (a minute at most), and the
// list's connection is given up rather than left in its transaction. The list (some 50 MB) is far
// larger than what the sockets between the service and the client and the reply's share of the
// temporary folder hold, so its later batches are read after the freeze.
TEST_F(StalledDatabaseTest, AListCutByAFrozenDatabaseEndsWhileItIsStillFrozen) {
  // A list is promised with its first bytes once the room its forms take is known: listed once
  // whole before it grows long.
  {
    httplib::Client c = client();
    auto whole = c.Get("/v1/quotations", admin());
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200) << whole->body;
  }
  ASSERT_NO_FATAL_FAILURE(addLongList());
  std::atomic<bool> frozen{false};
  std::atomic<bool> began{false};
  std::size_t received = 0;
  const std::vector<Call> calls{{"archive list", [&](httplib::Client& c) {
                                   return c.Get("/v1/quotations", admin(), [&](const char*, std::size_t n) {
                                     if (!began.exchange(true)) {
                                       proxy->freeze();
                                       frozen = true;
                                     }
                                     received += n;
                                     return true;
                                   });
                                 }, 0}};
  auto answers = during([&] { return frozen.load(); },
                        [&] {
                          frozen = false;
                          proxy->thaw();
                        },
                        calls);
  EXPECT_TRUE(began);
  EXPECT_TRUE(answers[0].during_stall) << "the list ended only once the database went on";
  EXPECT_EQ(answers[0].status, 0) << "the list was sent whole: " << received << " bytes" << answers[0].body;

  // The list's connection was given up: no transaction of it stays open once the relay passes again.
  auto open = [] {
    return f->schema().query_value("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + app_name +
                                   "' AND state LIKE 'idle in transaction%'");
  };
  for (const auto until = std::chrono::steady_clock::now() + testing::kSuiteWait;
       open().value_or("") != "0" && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(25ms);
  EXPECT_EQ(open().value_or(""), "0");
  ASSERT_TRUE(f->schema().exec("DELETE FROM quotations WHERE quote_number LIKE 'L%'"));
  httplib::Client c = client();
  auto list = c.Get("/v1/quotations", admin());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
}

// However many requests give up on a frozen database, only a few connection attempts to it stand
// at once: an attempt lasts until it succeeds or its own time is up, not until its request gives
// up, so the database does not wake to a pile of abandoned ones, and the service answers as soon as
// the database does.
class FrozenConnectTest : public StalledDatabaseTest {
 protected:
  static void SetUpTestSuite() {
    Config config;
    config.pool_size = 8;
    config.database_wait_ms = 2000;
    // An attempt may outlast the freeze.
    start_relayed("db_connect", config, "connect_timeout=600");
  }
};

TEST_F(FrozenConnectTest, OnlyAFewConnectionAttemptsStandWhileTheDatabaseIsFrozen) {
  // The pool's connections end, so every request needs a new one.
  proxy->cut();
  proxy->restore();
  const int before = proxy->accepted();
  int attempts = 0;
  std::vector<Call> calls;
  for (int i = 0; i < 12; ++i)
    calls.push_back({"client list", [](httplib::Client& c) { return c.Get("/v1/clients", admin()); }, 503});
  std::atomic<bool> frozen{true};
  proxy->freeze();
  auto answers = during([&] { return frozen.load(); },
                        [&] {
                          attempts = proxy->accepted() - before;
                          frozen = false;
                          proxy->thaw();
                        },
                        calls);
  expect_answers(calls, answers);
  EXPECT_GE(attempts, 1);
  EXPECT_LE(attempts, 2) << "connection attempts made while the database was frozen";

  httplib::Client c = client();
  c.set_read_timeout(120, 0);
  auto list = c.Get("/v1/clients", admin());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200) << list->body;
}

// The same stall with one worker: the requests queued behind the first have used their time while
// they waited for the worker, so each is answered as soon as its turn comes instead of waiting a
// budget of its own. Forty of them waiting two seconds each would outlast the minute the freeze is
// kept.
class OneWorkerStalledDatabaseTest : public StalledDatabaseTest {
 protected:
  static void SetUpTestSuite() { start(1); }
};

TEST_F(OneWorkerStalledDatabaseTest, RequestsQueuedForTheWorkerCountTheirWaitInTheBudget) {
  std::vector<Call> calls;
  for (int i = 0; i < 40; ++i)
    calls.push_back({"client list", [](httplib::Client& c) { return c.Get("/v1/clients", admin()); }, 503});
  expect_answers(calls, while_frozen(calls));

  httplib::Client c = client();
  auto list = c.Get("/v1/clients", admin());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200) << list->body;
}

}  // namespace
// A reader of the archive list on a thread of its own: it reads as the test tells it (at most
// `rate` bytes a second when it is slow; not at all while stalled) until the list ends or it is
// told to leave. A stalled reader stalls once `stall_after` bytes have come.
class ListReader {
 public:
  ListReader(const std::string& base_url, httplib::Headers headers, std::size_t rate = 0, bool stalls = false,
             std::string path = "/v1/quotations", std::size_t stall_after = 0)
      : thread_([=, this] {
          const auto began = std::chrono::steady_clock::now();
          httplib::Client c = testing::TestClient(base_url);
          // A small window, so the sockets' buffers hold little of the list and the service's
          // writes move at the reader's pace rather than in bursts its stall time-out would cut.
          c.set_socket_options([](socket_t sock) {
            const int rcvbuf = 16 * 1024;
            ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
          });
          auto r = c.Get(
              path, headers,
              [&](const httplib::Response& head) {
                std::lock_guard lock(mu_);
                status_ = head.status;
                cv_.notify_all();
                return true;
              },
              [&](const char*, std::size_t n) {
                std::unique_lock lock(mu_);
                received_ += n;
                cv_.notify_all();
                if (status_ != 200) return true;
                if (stalls && received_ >= stall_after) cv_.wait(lock, [&] { return leave_ || go_; });
                else if (rate > 0)
                  cv_.wait_until(lock, began + std::chrono::milliseconds(received_ * 1000 / rate), [&] { return leave_; });
                return !leave_;
              });
          std::lock_guard lock(mu_);
          if (!r && status_ == 0) status_ = -1;
          whole_ = r && status_ == 200;
          ended_ = true;
          cv_.notify_all();
        }) {}
  ~ListReader() {
    leave();
    thread_.join();
  }
  // Once the list has begun (n bytes of it have come), or the reply says it will not: its status
  // (-1 when none came).
  int wait_begun(std::size_t n = 1) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return (status_ == 200 && received_ >= n) || (status_ != 0 && status_ != 200) || ended_; });
    return status_;
  }
  void leave() {
    std::lock_guard lock(mu_);
    leave_ = true;
    cv_.notify_all();
  }
  // A stalled reader reads on, at full speed.
  void go() {
    std::lock_guard lock(mu_);
    go_ = true;
    cv_.notify_all();
  }
  // Once the reply ended: the bytes of its body that came, or -1 when it did not end whole.
  long long wait_ended() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_; });
    return whole_ ? static_cast<long long>(received_) : -1;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t received_ = 0;
  int status_ = 0;  // of the reply's head; -1 when none came
  bool ended_ = false;
  bool whole_ = false;
  bool leave_ = false;
  bool go_ = false;
  std::thread thread_;
};

// The plain and gzipped sizes of a list. Its copy is kept once, gzipped: the tests that size a
// disk by what copies take go by gzip; copy() is the room of the two forms a copy once took, which
// some tests still size by.
struct ListSizes {
  std::size_t plain = 0, gzip = 0;
  std::size_t copy() const { return plain + gzip; }
};

// What the folder's owner keeps aside of any disk, and what a copy asks for past its bytes (a
// sixteenth of them, and a little), for the files the tests make: a disk sized by copies adds it.
constexpr std::size_t kRoomAside = 96 * 1024;


// One exchange written and read by hand over its own connection, for what a client library does
// not send (HTTP/1.0, a body announced and never sent): the reply's head, and its body when
// read_body (to the connection's end when it has no length). Every read is bounded: status 0 when
// nothing came within it.
struct RawReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};
RawReply RawExchange(const std::string& base_url, const std::string& request, bool read_body = true) {
  RawReply reply;
  const int port = std::stoi(base_url.substr(base_url.rfind(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  timeval bound{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string in;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[64 * 1024];
    std::size_t head_end = std::string::npos;
    std::optional<std::size_t> length;
    for (;;) {
      if (head_end != std::string::npos && (!read_body || (length && in.size() >= head_end + 4 + *length))) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
        std::size_t at = in.find("\r\n") + 2;
        const std::size_t sp = in.find(' ');
        reply.status = std::atoi(in.c_str() + sp + 1);
        while (at < head_end) {
          const std::size_t eol = in.find("\r\n", at);
          const std::string line = in.substr(at, eol - at);
          const std::size_t colon = line.find(':');
          std::string name = line.substr(0, colon);
          std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
          reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
          at = eol + 2;
        }
        if (!reply.header("content-length").empty()) length = std::stoull(reply.header("content-length"));
      }
    }
    if (head_end != std::string::npos) reply.body = in.substr(head_end + 4);
  }
  ::close(fd);
  return reply;
}

// The stalled database's service with a budget that no list of the test's size spends on its
// waits for the database, however loaded the machine, a pool of four (one read of the list from
// the database at a time) and a hold longer than the test: what holds a list here is its readers.
class ListCopiesTest : public StalledDatabaseTest {
 protected:
  static void SetUpTestSuite() {
    Config config;
    config.reply_hold_seconds = 3600;
    start(Config{}.workers, 600000, config);
  }
  static std::uint64_t reads() { return ArchiveListCopies::ReadsForTesting(); }
  // A member of its own, signed in.
  static httplib::Headers member(const std::string& name, bool gzip = false) {
    const std::string email = name + "@kivo.test";
    f->create_user(email, "Member " + name);
    httplib::Headers h = {{"Authorization", "Bearer " + f->login(email)}};
    if (!gzip) h.emplace("Accept-Encoding", "identity");
    return h;
  }
  static httplib::Headers plainAdmin() {
    httplib::Headers h = admin();
    h.emplace("Accept-Encoding", "identity");
    return h;
  }
  static httplib::Headers gzipAdmin() {
    httplib::Headers h = admin();
    h.emplace("Accept-Encoding", "gzip");
    return h;
  }
  // The list as it is now, read whole plain and gzipped.
  static ListSizes sizes() {
    httplib::Client c = client();
    auto plain = c.Get("/v1/quotations", plainAdmin());
    httplib::Client raw = client();
    raw.set_decompress(false);
    auto zipped = raw.Get("/v1/quotations", gzipAdmin());
    if (!plain || !zipped || plain->status != 200 || zipped->get_header_value("Content-Encoding") != "gzip") return {};
    return {plain->body.size(), zipped->body.size()};
  }
  // The lines of readers cut because their copy went for room.
  static std::size_t givenUpLines() {
    const auto lines = f->log_lines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("cut GET /v1/quotations") && l.find("given up for the room") != std::string::npos;
    }));
  }
  static void freshLongList(int rows) {
    ASSERT_TRUE(f->schema().exec("DELETE FROM quotations WHERE quote_number LIKE 'L%'"));
    ASSERT_NO_FATAL_FAILURE(addLongList(rows));
  }
  // The folder's owner keeps the books of the process, whichever disk its folder is on: the newest
  // copy, kept while nobody reads it, left on the folder of before would count on a test's disk as
  // room that may go. A test whose disk is short from its first list makes that copy a small one
  // before its disk is mounted (it goes once a newer one is read).
  static void smallNewestCopy() {
    ASSERT_TRUE(f->schema().exec("DELETE FROM quotations WHERE quote_number LIKE 'L%'"));
    httplib::Client c = client();
    auto r = c.Get("/v1/quotations", plainAdmin());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
  }
};

// The copies bounded by a disk of their own, on each kind a server's temporary folder may be on.
class ListCopiesOnDiskTest : public ListCopiesTest, public ::testing::WithParamInterface<testing::DiskKind> {
 protected:
  // Each test runs once on each kind, against the one service: its members are its own on each.
  static httplib::Headers member(const std::string& name, bool gzip = false) {
    return ListCopiesTest::member(name + "-" + testing::DiskKindName(GetParam()), gzip);
  }
};
INSTANTIATE_TEST_SUITE_P(Disks, ListCopiesOnDiskTest, ::testing::ValuesIn(testing::kDiskKinds), testing::DiskKindNamed{});

// Every reader of one state of the archive is served from one read of it: readers of several
// members that stall, trickle or read at once, plain and gzipped, get the same list; a change of
// the archive is read once more, and the next list shows it.
TEST_F(ListCopiesTest, ReadersOfOneStateShareOneRead) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(40000));
  const std::uint64_t before = reads();
  std::vector<std::unique_ptr<ListReader>> held;
  held.push_back(std::make_unique<ListReader>(f->base_url(), plainAdmin(), 0, true));
  ASSERT_EQ(held.back()->wait_begun(), 200);
  for (int m = 0; m < 3; ++m) {
    const std::string name = "sharer" + std::to_string(m);
    held.push_back(std::make_unique<ListReader>(f->base_url(), member(name), 16 * 1024));
    held.push_back(std::make_unique<ListReader>(f->base_url(), member(name + "z", true), 0, true));
  }
  for (auto& r : held) EXPECT_EQ(r->wait_begun(), 200);
  std::vector<std::string> bodies(6);
  std::vector<std::thread> whole;
  for (std::size_t i = 0; i < bodies.size(); ++i)
    whole.emplace_back([&, i] {
      httplib::Client c = client();
      auto r = c.Get("/v1/quotations", i % 2 ? admin() : plainAdmin());
      if (r && r->status == 200) bodies[i] = r->body;
    });
  for (auto& t : whole) t.join();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(bodies[i].size(), std::size_t{8} << 20);
    EXPECT_TRUE(bodies[i] == bodies[0]) << "one state, two lists";
  }
  EXPECT_NE(bodies[0].find(R"("L1")"), std::string::npos);
  EXPECT_EQ(reads() - before, 1u) << "readers of one state read it more than once";

  ASSERT_TRUE(f->schema().exec("DELETE FROM quotations WHERE quote_number = 'L1'"));
  httplib::Client c = client();
  auto after = c.Get("/v1/quotations", plainAdmin());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(after->body.find(R"("L1")"), std::string::npos) << "the list from before the deletion";
  EXPECT_EQ(reads() - before, 2u);
  for (auto& r : held) r->leave();
}

// HEAD of the list answers the head its GET begins with and reads nothing: with a reader of the
// list stalled, HEAD is answered for that member and another without a read of the list.
TEST_F(ListCopiesTest, HeadOfTheListReadsNothing) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  httplib::Client c = client();
  ListReader stalled(f->base_url(), plainAdmin(), 0, true);
  ASSERT_EQ(stalled.wait_begun(), 200);
  const std::uint64_t before = reads();
  const httplib::Headers other = member("head-of-list");
  ASSERT_TRUE(f->schema().exec("DELETE FROM quotations WHERE quote_number = 'L2'"));
  for (const httplib::Headers& who : {plainAdmin(), other}) {
    auto head = c.Head("/v1/quotations", who);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200) << head->body;
    EXPECT_TRUE(head->body.empty());
    EXPECT_EQ(head->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(head->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_EQ(head->get_header_value("Vary"), "Accept-Encoding");
  }
  EXPECT_EQ(reads(), before) << "HEAD read the list";
  auto get = c.Get("/v1/quotations", plainAdmin());
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(get->get_header_value("Vary"), "Accept-Encoding");
  stalled.leave();
}

// Renewing and slow readers hold one copy of the list, never a member's place: sixteen members who
// leave their list and ask again, beside two hundred who trickle theirs, leave another member's
// list answered whole on every try, from the one read, with the folder holding that one copy.
TEST_F(ListCopiesTest, RenewingAndSlowReadersNeverLockAMemberOut) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(40000));
  const std::uint64_t before = reads();
  std::atomic<bool> stop{false};
  std::vector<std::thread> renewing;
  std::atomic<int> renewed{0};
  for (int m = 0; m < 16; ++m)
    renewing.emplace_back([&, headers = member("renewing" + std::to_string(m), m % 2 == 0)] {
      while (!stop) {
        ListReader r(f->base_url(), headers, 0, true);
        if (r.wait_begun() == 200) ++renewed;
        std::this_thread::sleep_for(200ms);
      }
    });
  std::vector<std::unique_ptr<ListReader>> slow;
  const httplib::Headers trickling = member("trickling");
  for (int i = 0; i < 200; ++i) slow.push_back(std::make_unique<ListReader>(f->base_url(), trickling, 8 * 1024));
  for (auto& r : slow) EXPECT_EQ(r->wait_begun(), 200);

  const httplib::Headers asking = member("asking");
  httplib::Client c = client();
  std::size_t size = 0;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    auto r = c.Get("/v1/quotations", asking);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body.substr(0, 200);
    EXPECT_TRUE(r->body.ends_with("]}")) << "a list cut short";
    if (i == 0) size = r->body.size();
    EXPECT_EQ(r->body.size(), size);
  }
  EXPECT_GT(size, std::size_t{8} << 20);
  // The one copy, plain and gzipped.
  EXPECT_LE(testing::UnnamedTempBytes(), size + size / 2);
  stop = true;
  for (auto& t : renewing) t.join();
  EXPECT_GT(renewed.load(), 16);
  EXPECT_EQ(reads() - before, 1u);
  for (auto& r : slow) r->leave();
}

// A copy lives as long as someone reads it: a reader stalled on an old state while the archive
// changes again and again, each change listed, reads its list whole once it goes on, and no reader
// is cut for it.
TEST_F(ListCopiesTest, AReaderOfAnOldStateReadsItWholeHoweverManyStatesFollow) {
  // Far more than the sockets hold, so that the stalled reader's reply is still going.
  ASSERT_NO_FATAL_FAILURE(freshLongList(40000));
  httplib::Client c = client();
  auto whole = c.Get("/v1/quotations", plainAdmin());
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  const auto cuts = [] {
    const std::vector<std::string> lines = f->log_lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.starts_with("cut GET /v1/quotations"); });
  };
  const auto cutBefore = cuts();
  ListReader oldest(f->base_url(), plainAdmin(), 0, true);
  ASSERT_EQ(oldest.wait_begun(), 200);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = 'L3'"));
    auto r = c.Get("/v1/quotations", plainAdmin());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body.ends_with("]}"));
  }
  oldest.go();
  EXPECT_EQ(oldest.wait_ended(), static_cast<long long>(whole->body.size()));
  EXPECT_EQ(cuts(), cutBefore);
}

// The temporary folder's disk bounds the copies: on a small disk that holds two copies, readers
// stalled on two older states, and a third state listed. The newest state's list takes the room of
// the oldest copy, whose reader is cut with a line that says why; the newer old reader reads on,
// and every member asking for the newest state gets it whole.
TEST_P(ListCopiesOnDiskTest, TheNewestListTakesTheRoomOfTheOldestCopy) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  const ListSizes list = sizes();
  ASSERT_GT(list.gzip, kRoomAside * 2) << "a copy too small to matter beside what the folder keeps aside";
  // Room for two copies and a half.
  testing::SmallDisk disk(list.gzip * 5 / 2 + kRoomAside, false, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << disk.refused();
  auto change = [&] {
    ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = 'L4'"));
  };
  httplib::Client c = client();
  ASSERT_NO_FATAL_FAILURE(change());
  ListReader oldest(f->base_url(), plainAdmin(), 0, true);
  ASSERT_EQ(oldest.wait_begun(), 200);
  ASSERT_NO_FATAL_FAILURE(change());
  ListReader older(f->base_url(), plainAdmin(), 0, true);
  ASSERT_EQ(older.wait_begun(), 200);
  const std::size_t cutBefore = givenUpLines();
  ASSERT_NO_FATAL_FAILURE(change());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto r = c.Get("/v1/quotations", member("room-" + std::to_string(i), i == 1));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body.substr(0, 200);
    // Each change made one subject a character longer.
    EXPECT_EQ(r->body.size(), list.plain + 3) << "the newest state's list cut short";
  }
  oldest.go();
  EXPECT_EQ(oldest.wait_ended(), -1) << "the oldest copy kept its room";
  EXPECT_EQ(givenUpLines() - cutBefore, 1u);
  older.go();
  EXPECT_EQ(older.wait_ended(), static_cast<long long>(list.plain + 2));
}

// A copy that fails for room lets go of it at once: on a disk with room for a list's first batches
// and not for its copy, the list is read and refused with 507 before its head, plain or gzipped,
// the disk is empty again right after, and once the list fits, the next request reads it anew and
// gets it, without a restart.
TEST_P(ListCopiesOnDiskTest, ACopyThatFailsForRoomLetsGoOfItAtOnce) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  const ListSizes list = sizes();
  const std::size_t room = 64 * 1024 + kRoomAside * 2;
  ASSERT_GT(list.gzip, room) << "a copy the disk would hold";
  ASSERT_NO_FATAL_FAILURE(smallNewestCopy());
  testing::SmallDisk disk(room, false, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << disk.refused();
  ASSERT_NO_FATAL_FAILURE(addLongList(20000));
  httplib::Client c = client();
  const std::uint64_t free = disk.free_bytes();
  const std::uint64_t before = reads();
  for (const httplib::Headers& who : {plainAdmin(), gzipAdmin()}) {
    auto failed = c.Get("/v1/quotations", who);
    ASSERT_TRUE(failed) << "a list answered 200 and then cut";
    EXPECT_EQ(failed->status, 507) << failed->body.substr(0, 200);
    EXPECT_NE(failed->body.find("disk_full"), std::string::npos);
    EXPECT_EQ(disk.free_bytes(), free) << "the failed copy kept its room";
  }
  // Each was read, as its first batches had their room; the failed copy is not served again.
  EXPECT_EQ(reads() - before, 2u);
  const std::uint64_t fitting = reads();
  ASSERT_TRUE(f->schema().exec("DELETE FROM quotations WHERE quote_number LIKE 'L%' AND quote_number <> 'L1'"));
  auto fits = c.Get("/v1/quotations", plainAdmin());
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200) << fits->body.substr(0, 200);
  EXPECT_TRUE(fits->body.ends_with("]}"));
  EXPECT_NE(fits->body.find(R"("L1")"), std::string::npos);
  EXPECT_EQ(reads() - fitting, 1u);
}

// What goes first is what its readers would hold longest, whoever they are and however many: K
// members each hold an older state's copy with a stalled reader (K = 2 and 4) on a disk with room for
// K copies and a part, a member reads the next state's list at a steady pace, and another account
// makes and lists two newer states meanwhile. The stalled copies go, the member's list is whole.
TEST_P(ListCopiesOnDiskTest, WhatGoesFirstIsWhatItsReadersWouldHoldLongest) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  const ListSizes list = sizes();
  ASSERT_GT(list.gzip, kRoomAside * 2) << "a copy too small to matter beside what the folder keeps aside";
  int changes = 0;
  auto change = [&] {
    ++changes;
    ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = 'L5'"));
  };
  for (const int k : {2, 4}) {
    SCOPED_TRACE("holders: " + std::to_string(k));
    testing::SmallDisk disk(list.gzip * k + list.gzip * 3 / 4 + kRoomAside, false, GetParam());
    if (!disk.mounted()) GTEST_SKIP() << disk.refused();
    const std::size_t cutBefore = givenUpLines();
    std::vector<std::unique_ptr<ListReader>> holding;
    for (int i = 0; i < k; ++i) {
      ASSERT_NO_FATAL_FAILURE(change());
      holding.push_back(std::make_unique<ListReader>(
          f->base_url(), member("holder-" + std::to_string(k) + "-" + std::to_string(i)), 0, true));
      ASSERT_EQ(holding.back()->wait_begun(), 200);
    }
    ASSERT_NO_FATAL_FAILURE(change());
    const std::size_t members_list = list.plain + static_cast<std::size_t>(changes);
    // Some seconds of reading: long enough that the newer states come while it reads.
    ListReader reading(f->base_url(), member("reading-" + std::to_string(k)), members_list / 3);
    ASSERT_EQ(reading.wait_begun(list.plain / 8), 200);
    httplib::Client c = client();
    const httplib::Headers maker = member("maker-" + std::to_string(k));
    for (int i = 0; i < 2; ++i) {
      ASSERT_NO_FATAL_FAILURE(change());
      auto r = c.Get("/v1/quotations", maker);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200) << r->body.substr(0, 300);
    }
    EXPECT_EQ(reading.wait_ended(), static_cast<long long>(members_list)) << "the reading member's list was cut";
    EXPECT_GT(givenUpLines(), cutBefore) << "the disk never ran short: the test shows nothing";
    for (auto& r : holding) r->leave();
  }
}

// A copy is worth what its soonest reader would lose: of two older copies, each with a stalled
// reader, the one a member is also reading through stays and the other goes, however long the
// stalled reader would hold either. The member is held halfway through its list, and the readers'
// paces go by a clock the test moves, so that what the folder's owner sees does not depend on how
// fast the machine runs the test: every reader headed at one time, and by the time the newest list
// asks, the member took half its list in that time and the stalled readers a few KiB of theirs.
TEST_P(ListCopiesOnDiskTest, ACopyAMemberReadsThroughOutlastsOneOnlyStalledReadersHold) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  const ListSizes list = sizes();
  ASSERT_GT(list.gzip, kRoomAside * 2) << "a copy too small to matter beside what the folder keeps aside";
  testing::SmallDisk disk(list.gzip * 5 / 2 + kRoomAside, false, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << disk.refused();
  RoomClock::Manual clock;
  auto change = [] {
    ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = 'L11'"));
  };
  // The copy read through is the older one, so that neither age nor its stalled reader decides.
  ASSERT_NO_FATAL_FAILURE(change());
  httplib::Client c = client();
  auto shared = c.Get("/v1/quotations", plainAdmin());
  ASSERT_TRUE(shared);
  ListReader beside(f->base_url(), member("stalled-beside"), 0, true);
  ASSERT_EQ(beside.wait_begun(), 200);
  const std::size_t half = shared->body.size() / 2;
  ListReader reading(f->base_url(), member("reading-through"), 0, true, "/v1/quotations", half);
  ASSERT_EQ(reading.wait_begun(half), 200);
  ASSERT_NO_FATAL_FAILURE(change());
  ListReader alone(f->base_url(), member("stalled-alone"), 0, true);
  ASSERT_EQ(alone.wait_begun(), 200);
  // Less than the time a pace looks back over: every reader's pace is what it took since its head.
  // The member is then some seconds from done, a stalled reader far past any wait for room.
  clock.advance(ReaderPace::kLately - 5s);
  const std::size_t cutBefore = givenUpLines();
  ASSERT_NO_FATAL_FAILURE(change());
  auto newest = c.Get("/v1/quotations", member("newest"));
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->status, 200) << newest->body.substr(0, 300);
  reading.go();
  EXPECT_EQ(reading.wait_ended(), static_cast<long long>(shared->body.size())) << "the copy being read through went";
  alone.go();
  EXPECT_EQ(alone.wait_ended(), -1) << "the copy only a stalled reader held was kept";
  EXPECT_EQ(givenUpLines() - cutBefore, 1u);
  beside.leave();
}

// A reader about to finish is waited for, not cut: on a disk with room for two copies, a member
// reads an older state's list at a pace that ends it within the request's wait, and a newer state is
// listed. The newer list waits for the room the reader gives back as it ends; both are whole.
TEST_P(ListCopiesOnDiskTest, AReaderAboutToFinishIsWaitedForNotCut) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  const ListSizes list = sizes();
  ASSERT_GT(list.gzip, 0u);
  testing::SmallDisk disk(list.copy() * 2 + list.copy() / 4, false, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << disk.refused();
  auto change = [] {
    ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = 'L9'"));
  };
  ASSERT_NO_FATAL_FAILURE(change());
  httplib::Client c = client();
  auto first = c.Get("/v1/quotations", plainAdmin());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  const std::size_t cutBefore = givenUpLines();
  ListReader finishing(f->base_url(), member("finishing"), list.plain / 3);
  ASSERT_EQ(finishing.wait_begun(list.plain / 8), 200);
  // The reader's copy is now the newest; two newer states make it an older one and need its room.
  const httplib::Headers newcomer = member("newcomer");
  for (int i = 0; i < 2; ++i) {
    ASSERT_NO_FATAL_FAILURE(change());
    auto r = c.Get("/v1/quotations", newcomer);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body.substr(0, 300);
    EXPECT_EQ(r->body.size(), first->body.size() + 1 + static_cast<std::size_t>(i));
  }
  EXPECT_EQ(finishing.wait_ended(), static_cast<long long>(first->body.size())) << "the finishing reader was cut";
  EXPECT_EQ(givenUpLines(), cutBefore);
}

// A burst of first requests for a new state makes one copy and one request for room: with four
// stalled readers on older states and a disk that needs one copy's room for the new state, twenty
// members asking at once, plain and gzipped, all get the same list whole, and one copy went, not
// one per request.
TEST_P(ListCopiesOnDiskTest, ABurstOfFirstRequestsGivesUpWhatOneCopyNeeds) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  const ListSizes list = sizes();
  ASSERT_GT(list.gzip, kRoomAside * 2) << "a copy too small to matter beside what the folder keeps aside";
  testing::SmallDisk disk(list.gzip * 4 + list.gzip / 2 + kRoomAside, false, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << disk.refused();
  auto change = [] {
    ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = 'L3'"));
  };
  std::vector<std::unique_ptr<ListReader>> holding;
  for (int i = 0; i < 4; ++i) {
    ASSERT_NO_FATAL_FAILURE(change());
    holding.push_back(std::make_unique<ListReader>(f->base_url(), member("burst-holder-" + std::to_string(i)), 0, true));
    ASSERT_EQ(holding.back()->wait_begun(), 200);
  }
  ASSERT_NO_FATAL_FAILURE(change());
  const std::size_t cutBefore = givenUpLines();
  const std::uint64_t readsBefore = reads();
  std::vector<httplib::Headers> who;
  for (int i = 0; i < 20; ++i) who.push_back(member("burst-" + std::to_string(i), i % 4 == 0));
  std::vector<std::thread> burst;
  std::vector<int> status(who.size());
  std::vector<std::string> body(who.size());
  for (std::size_t i = 0; i < who.size(); ++i)
    burst.emplace_back([&, i] {
      httplib::Client c = client();
      if (auto r = c.Get("/v1/quotations", who[i])) status[i] = r->status, body[i] = std::move(r->body);
    });
  for (auto& t : burst) t.join();
  for (std::size_t i = 0; i < who.size(); ++i) {
    EXPECT_EQ(status[i], 200) << i;
    EXPECT_EQ(body[i].size(), list.plain + 5) << i;
    EXPECT_TRUE(body[i] == body[1]) << i << ": one state, two lists";
  }
  EXPECT_EQ(reads() - readsBefore, 1u);
  EXPECT_EQ(givenUpLines() - cutBefore, 1u);
  for (auto& r : holding) r->leave();
}

// Copies of different states made at once on a full folder: four members each change the archive
// and list it, again and again, on a disk with room for a few copies, so that copies ask for room,
// go and are waited for while others are made. Every answer is a whole list or a refusal before its
// head; none is cut after it (and a thread sanitizer build sees the books touched under one lock).
TEST_P(ListCopiesOnDiskTest, CopiesOfDifferentStatesMadeAtOnceOnAFullFolder) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  const ListSizes list = sizes();
  ASSERT_GT(list.gzip, 0u);
  testing::SmallDisk disk(list.copy() * 3, false, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << disk.refused();
  std::vector<httplib::Headers> who;
  for (int i = 0; i < 4; ++i) who.push_back(member("at-once-" + std::to_string(i), i % 2 == 0));
  std::atomic<int> whole{0}, refused{0}, broken{0};
  std::vector<std::thread> members;
  for (std::size_t i = 0; i < who.size(); ++i)
    members.emplace_back([&, i] {
      httplib::Client c = client();
      for (int round = 0; round < 5; ++round) {
        const std::string row = "L" + std::to_string(10 + i);
        if (!f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = '" + row + "'"))
          ++broken;
        auto r = c.Get("/v1/quotations", who[i]);
        if (!r) ++broken;
        else if (r->status == 200 && r->body.ends_with("]}")) ++whole;
        else if (r->status == 503 || r->status == 507) ++refused;
        else ++broken;
      }
    });
  for (auto& t : members) t.join();
  EXPECT_EQ(broken.load(), 0) << "a list was cut after its head, or answered otherwise";
  EXPECT_GT(whole.load(), 0);
}

// A backup being downloaded is a file being read like any other, and may go like one: with an
// administrator's backups and a member's list all held by stalled readers, and a newer state's list
// needing room, the older files go first, the backups, and the member's list is read whole.
TEST_P(ListCopiesOnDiskTest, BackupsBeingDownloadedGoLikeAnyFileBeingRead) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  const ListSizes list = sizes();
  ASSERT_GT(list.gzip, 0u);
  httplib::Client c = client();
  auto sized = c.Get("/v1/admin/backup/latest", admin());
  ASSERT_TRUE(sized);
  ASSERT_EQ(sized->status, 200);
  const std::size_t dump = sized->body.size();
  // Enough backups that a list's room can be taken from them alone, and a disk on which the newer
  // list has no room unless something goes.
  const std::size_t backups = std::min<std::size_t>(10, list.copy() / dump + 2);
  testing::SmallDisk disk(list.copy() * 7 / 4 + dump * backups, false, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << disk.refused();
  std::vector<std::unique_ptr<ListReader>> downloads;
  for (std::size_t i = 0; i < backups; ++i) {
    downloads.push_back(std::make_unique<ListReader>(f->base_url(), admin(), 0, true, "/v1/admin/backup/latest"));
    ASSERT_EQ(downloads.back()->wait_begun(), 200);
  }
  auto change = [] {
    ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = 'L2'"));
  };
  ASSERT_NO_FATAL_FAILURE(change());
  auto first = c.Get("/v1/quotations", plainAdmin());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  ListReader member(f->base_url(), ListCopiesOnDiskTest::member("beside-backups"), 0, true);
  ASSERT_EQ(member.wait_begun(), 200);
  ASSERT_NO_FATAL_FAILURE(change());
  auto newer = c.Get("/v1/quotations", plainAdmin());
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->status, 200) << newer->body.substr(0, 300);
  member.go();
  EXPECT_EQ(member.wait_ended(), static_cast<long long>(first->body.size())) << "the member's list went before the backups";
  for (auto& d : downloads) d->leave();
}

// A list that grew is asked for as grown: after the archive grew by a seventh, on a disk that holds
// the grown list and little more, readers of both forms get it whole, never a 200 cut short.
TEST_P(ListCopiesOnDiskTest, AListThatGrewIsAskedForAsGrown) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(17500));
  const ListSizes before = sizes();
  ASSERT_GT(before.gzip, 0u);
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  httplib::Client c = client();
  testing::SmallDisk disk(before.copy() * 8 / 7 + before.copy() / 8 + (std::size_t{256} << 10), false, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << disk.refused();
  auto plain = c.Get("/v1/quotations", plainAdmin());
  ASSERT_TRUE(plain) << "the grown list was answered and then cut";
  EXPECT_EQ(plain->status, 200) << plain->body.substr(0, 300);
  EXPECT_TRUE(plain->body.ends_with("]}"));
  EXPECT_GT(plain->body.size(), before.plain + before.plain / 10);
  httplib::Client raw = client();
  auto zipped = raw.Get("/v1/quotations", gzipAdmin());
  ASSERT_TRUE(zipped) << "the grown gzip list was answered and then cut";
  EXPECT_EQ(zipped->status, 200);
}

// A list longer than it claimed asks for what it writes past its claim, and no step ahead of that:
// its rows grew longer since the last whole copy (every subject 32 hex digits more, which gzip
// cannot take back), so the room it claims from that copy falls some hundreds of KiB short, on a
// disk that holds the grown list and a quarter of a MiB more. Readers of both forms get it whole,
// never a 200 cut short.
TEST_P(ListCopiesOnDiskTest, AListLongerThanItClaimedAsksOnlyForWhatItWritesPastIt) {
  const std::string grow =
      "UPDATE quotations SET listed_subject = listed_subject || md5(quote_number) WHERE quote_number LIKE 'L%'";
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  ASSERT_TRUE(f->schema().exec(grow));
  const ListSizes grown = sizes();
  // The same rows as they were (their ids, and so their lengths, unchanged): the last whole copy.
  ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_subject = left(listed_subject, -32) WHERE quote_number LIKE 'L%'"));
  const ListSizes before = sizes();
  ASSERT_GT(before.gzip, 0u);
  // The claim: what a row took in the last whole copy, a sixteenth more and a little.
  const std::size_t claim = before.gzip + before.gzip / 16 + (std::size_t{8} << 10);
  ASSERT_GT(grown.gzip, claim + (std::size_t{64} << 10)) << "the grown list fits its claim: the test shows nothing";
  const std::size_t room = grown.gzip + (std::size_t{256} << 10);
  ASSERT_LT(room, claim + (std::size_t{1} << 20)) << "a step of a MiB ahead would fit the disk: the test shows nothing";
  testing::SmallDisk disk(room, false, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << disk.refused();
  ASSERT_TRUE(f->schema().exec(grow));
  httplib::Client c = client();
  auto plain = c.Get("/v1/quotations", plainAdmin());
  ASSERT_TRUE(plain) << "the list was answered and then cut";
  EXPECT_EQ(plain->status, 200) << plain->body.substr(0, 300);
  EXPECT_EQ(plain->body.size(), grown.plain);
  httplib::Client raw = client();
  raw.set_decompress(false);
  auto zipped = raw.Get("/v1/quotations", gzipAdmin());
  ASSERT_TRUE(zipped) << "the gzip list was answered and then cut";
  EXPECT_EQ(zipped->status, 200);
  EXPECT_TRUE(testing::Gunzip(zipped->body) == plain->body);
}

// Every writer of the folder asks the same room: an administrator's backup finds the disk taken by
// copies of older states an account holds, and takes its room from them rather than answering 507.
// Where only the newest list holds the room, which never goes for another's, no wait would make it:
// 507, for the administrator.
TEST_P(ListCopiesOnDiskTest, ABackupTakesItsRoomFromOlderListsCopies) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  httplib::Client c = client();
  const ListSizes list = sizes();
  ASSERT_GT(list.gzip, kRoomAside * 2) << "a copy too small to matter beside what the folder keeps aside";
  auto backup = c.Get("/v1/admin/backup/latest", admin());
  ASSERT_TRUE(backup);
  ASSERT_EQ(backup->status, 200) << backup->body;
  const std::size_t dump = backup->body.size();
  // The two older copies make the room it lacks; the newest one never goes.
  ASSERT_LT(dump / 2, list.gzip * 2) << "the fixture's dump outgrew what two copies of the list make room for";
  ASSERT_GT(dump, kRoomAside * 4) << "a dump too small to need any copy's room";
  auto change = [] {
    ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = 'L6'"));
  };
  // A dump's length varies by a few bytes between two (the times it records).
  auto whole_dump = [&](const httplib::Result& r) { return r->body.starts_with("PGDMP") && r->body.size() + 1024 > dump; };
  {
    // Three copies, what each asked for past its bytes, and not the dump.
    testing::SmallDisk disk(list.gzip * 3 + list.gzip * 3 / 16 + kRoomAside + dump / 2, false, GetParam());
    if (!disk.mounted()) GTEST_SKIP() << disk.refused();
    const std::size_t cutBefore = givenUpLines();
    std::vector<std::unique_ptr<ListReader>> holding;
    for (int i = 0; i < 3; ++i) {
      ASSERT_NO_FATAL_FAILURE(change());
      holding.push_back(std::make_unique<ListReader>(f->base_url(), plainAdmin(), 0, true));
      ASSERT_EQ(holding.back()->wait_begun(), 200);
    }
    auto made = c.Get("/v1/admin/backup/latest", admin());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 200) << made->body.substr(0, 400);
    EXPECT_TRUE(whole_dump(made));
    EXPECT_GT(givenUpLines(), cutBefore) << "the backup had room without any copy's: the test shows nothing";
    for (auto& r : holding) r->leave();
  }
  {
    testing::SmallDisk disk(list.gzip + list.gzip / 16 + kRoomAside + dump / 2, false, GetParam());
    if (!disk.mounted()) GTEST_SKIP() << disk.refused();
    ASSERT_NO_FATAL_FAILURE(change());
    auto newest = c.Get("/v1/quotations", plainAdmin());
    ASSERT_TRUE(newest);
    ASSERT_EQ(newest->status, 200);
    auto refused = c.Get("/v1/admin/backup/latest", admin());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 507) << refused->body.substr(0, 400);
    EXPECT_NE(refused->body.find("administrator must free space"), std::string::npos) << refused->body.substr(0, 400);
  }
}

// A list is promised where its room is granted: on a disk with room for the list's gzip copy and
// not for the list as it is, a new state's list is asked for as gzipped, and a reader that does not
// admit gzip gets its head with the first bytes (chunked, as the copy is not whole yet), inflated,
// then the list whole: the same bytes a gzip reader gets decoded. None is refused or cut.
TEST_P(ListCopiesOnDiskTest, AListIsPromisedWhereItsRoomIsGranted) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  const ListSizes list = sizes();
  ASSERT_GT(list.gzip, 0u);
  ASSERT_LT(list.gzip * 4, list.plain);
  testing::SmallDisk disk(list.gzip * 2 + (std::size_t{256} << 10), false, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << disk.refused();
  ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = 'L7'"));
  // A reader that stops after its first bytes: the copy goes on being made meanwhile.
  std::mutex mu;
  std::condition_variable cv;
  bool headed = false, go = false;
  httplib::Headers head;
  std::string plain;
  std::optional<httplib::Result> got;
  std::thread reader([&] {
    httplib::Client c = client();
    got.emplace(c.Get(
        "/v1/quotations", plainAdmin(),
        [&](const httplib::Response& r) {
          std::lock_guard lock(mu);
          head = r.headers;
          return true;
        },
        [&](const char* data, std::size_t n) {
          std::unique_lock lock(mu);
          plain.append(data, n);
          headed = true;
          cv.notify_all();
          cv.wait(lock, [&] { return go; });
          return true;
        }));
    std::lock_guard lock(mu);
    headed = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return headed; });
    auto value = [&](const char* name) {
      const auto it = head.find(name);
      return it == head.end() ? std::string() : it->second;
    };
    EXPECT_EQ(value("Transfer-Encoding"), "chunked") << "the head waited for the copy whole";
    EXPECT_EQ(value("Content-Encoding"), "");
    EXPECT_TRUE(plain.starts_with(R"({"quotations":[)")) << plain.substr(0, 100);
    go = true;
    cv.notify_all();
  }
  reader.join();
  ASSERT_TRUE(got && *got) << "the plain list was answered and then cut";
  EXPECT_EQ((*got)->status, 200);
  EXPECT_EQ(plain.size(), list.plain + 1);
  httplib::Client raw = client();
  raw.set_decompress(false);
  auto zipped = raw.Get("/v1/quotations", gzipAdmin());
  ASSERT_TRUE(zipped);
  EXPECT_EQ(zipped->status, 200);
  EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
  EXPECT_TRUE(testing::Gunzip(zipped->body) == plain) << "the inflated list is not the gzip reader's";
}

// A full disk refuses the list before anything is read, with 507, and its status line says so.
TEST_P(ListCopiesOnDiskTest, AFullDiskRefusesTheListBeforeAnyRead) {
  ASSERT_NO_FATAL_FAILURE(smallNewestCopy());
  testing::SmallDisk disk(64 * 1024, true, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << disk.refused();
  ASSERT_NO_FATAL_FAILURE(addLongList(20000));
  const std::uint64_t before = reads();
  httplib::Client c = client();
  for (const httplib::Headers& who : {plainAdmin(), gzipAdmin()}) {
    auto r = c.Get("/v1/quotations", who);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 507) << r->body.substr(0, 200);
    EXPECT_NE(r->body.find("disk_full"), std::string::npos);
  }
  EXPECT_EQ(reads(), before);
  const auto lines = f->log_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("GET /v1/quotations 507 ");
  })) << "no status line says 507";
}

// A reader that does not admit gzip reads the one gzip copy inflated, at its own pace: a member
// who takes gzip, one who does not and a client of HTTP/1.0 ask for one state at once; from one
// read, the gzip reader's list decoded, the plain reader's and the HTTP/1.0 reader's (sent whole,
// with its length, as that client cannot take chunks) are the same bytes.
TEST_P(ListCopiesOnDiskTest, PlainReadersReadTheGzipCopyInflated) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  const ListSizes list = sizes();
  ASSERT_GT(list.gzip, 0u);
  testing::SmallDisk disk(list.gzip * 4 + (std::size_t{1} << 20), false, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << disk.refused();
  ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = 'L12'"));
  httplib::Headers zipping = member("inflate-gzip", true);
  zipping.emplace("Accept-Encoding", "gzip");
  const httplib::Headers plain = member("inflate-plain");
  const std::string token = member("inflate-old-client").find("Authorization")->second;
  const std::uint64_t before = reads();
  std::optional<httplib::Result> zipped, identity;
  RawReply old;
  std::vector<std::thread> readers;
  readers.emplace_back([&] {
    old = RawExchange(f->base_url(), "GET /v1/quotations HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: " + token + "\r\n\r\n");
  });
  readers.emplace_back([&] {
    httplib::Client c = client();
    identity.emplace(c.Get("/v1/quotations", plain));
  });
  readers.emplace_back([&] {
    httplib::Client c = client();
    c.set_decompress(false);
    zipped.emplace(c.Get("/v1/quotations", zipping));
  });
  for (auto& t : readers) t.join();
  ASSERT_TRUE(zipped && *zipped);
  ASSERT_EQ((*zipped)->status, 200);
  EXPECT_EQ((*zipped)->get_header_value("Content-Encoding"), "gzip");
  const std::string decoded = testing::Gunzip((*zipped)->body);
  EXPECT_EQ(decoded.size(), list.plain + 1);
  EXPECT_TRUE(decoded.ends_with("]}"));
  ASSERT_TRUE(identity && *identity) << "the plain list was cut";
  EXPECT_EQ((*identity)->status, 200);
  EXPECT_EQ((*identity)->get_header_value("Content-Encoding"), "");
  EXPECT_TRUE((*identity)->body == decoded) << "the plain reader's list is not the gzip reader's";
  EXPECT_EQ(old.status, 200) << old.body.substr(0, 200);
  EXPECT_EQ(old.header("content-length"), std::to_string(decoded.size()));
  EXPECT_EQ(old.header("transfer-encoding"), "");
  EXPECT_EQ(old.header("content-encoding"), "");
  EXPECT_TRUE(old.body == decoded) << "the HTTP/1.0 reader's list is not the gzip reader's";
  EXPECT_EQ(reads() - before, 1u) << "one state read more than once";
}

// A storm of restores the folder cannot hold: 24 administrators' uploads (one each: a second of
// one account's is refused before it asks for room), each announcing a length larger than the
// whole folder, at once, while members list the archive
// (one of them changing it) and sign in. Every upload is refused in words before its body (503
// busy or 507), every list and sign-in is answered 200, and the service is ready after. Each wait is
// bounded, so a service that hangs fails the test rather than holding it.
TEST_P(ListCopiesOnDiskTest, RestoresTheFolderCannotHoldLeaveListsAndSignInsAnswered) {
  ASSERT_NO_FATAL_FAILURE(freshLongList(20000));
  constexpr std::size_t kFolder = std::size_t{8} << 20;
  testing::SmallDisk disk(kFolder, false, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << disk.refused();
  // Copies of older states a stalled reader holds, which may go for another's room.
  std::vector<std::unique_ptr<ListReader>> holding;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = 'L13'"));
    holding.push_back(std::make_unique<ListReader>(f->base_url(), member("storm-holder-" + std::to_string(i)), 0, true));
    ASSERT_EQ(holding.back()->wait_begun(), 200);
  }
  std::vector<std::string> uploading;
  for (int i = 0; i < 24; ++i) {
    const std::string email = "storm-admin-" + std::to_string(i) + "-" + testing::DiskKindName(GetParam()) + "@kivo.test";
    f->create_user(email, "Administrator " + email, "admin");
    uploading.push_back("POST /v1/admin/backup/restore HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                        f->login(email) +
                        "\r\nContent-Type: multipart/form-data; boundary=kivo-storm\r\nContent-Length: " +
                        std::to_string(kFolder * 2) + "\r\n\r\n");
  }
  std::vector<RawReply> uploads(uploading.size());
  std::vector<httplib::Headers> listing;
  for (int i = 0; i < 4; ++i) listing.push_back(member("storm-lister-" + std::to_string(i), i % 2 == 0));
  std::vector<std::string> signing;
  for (int i = 0; i < 2; ++i) {
    signing.push_back("storm-signer-" + std::to_string(i) + "-" + testing::DiskKindName(GetParam()) + "@kivo.test");
    f->create_user(signing.back(), "Member " + signing.back());
  }
  std::atomic<int> listed{0}, listFailed{0}, signedIn{0}, signInFailed{0};
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < uploads.size(); ++i)
    clients.emplace_back([&, i] { uploads[i] = RawExchange(f->base_url(), uploading[i]); });
  for (std::size_t i = 0; i < listing.size(); ++i)
    clients.emplace_back([&, i] {
      httplib::Client c = client();
      for (int round = 0; round < 3; ++round) {
        if (i == 0 &&
            !f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = 'L14'"))
          ++listFailed;
        auto r = c.Get("/v1/quotations", listing[i]);
        (r && r->status == 200 && r->body.ends_with("]}") ? listed : listFailed)++;
      }
    });
  for (const std::string& email : signing)
    clients.emplace_back([&, email] {
      httplib::Client c = client();
      for (int round = 0; round < 3; ++round) {
        auto r = c.Post("/v1/auth/login", nlohmann::json{{"email", email}, {"password", kPassword}}.dump(),
                        "application/json");
        (r && r->status == 200 ? signedIn : signInFailed)++;
      }
    });
  for (auto& t : clients) t.join();
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    SCOPED_TRACE("upload " + std::to_string(i));
    const RawReply& u = uploads[i];
    ASSERT_NE(u.status, 0) << "an upload was never answered";
    const auto body = nlohmann::json::parse(u.body, nullptr, false);
    if (u.status == 503) {
      EXPECT_EQ(body.value("code", ""), "busy") << u.body;
      EXPECT_FALSE(u.header("retry-after").empty());
    } else {
      EXPECT_EQ(u.status, 507) << u.body;
      EXPECT_EQ(body.value("code", ""), "disk_full") << u.body;
    }
    expect_our_words(u.body);
  }
  EXPECT_EQ(listFailed.load(), 0);
  EXPECT_EQ(listed.load(), 12);
  EXPECT_EQ(signInFailed.load(), 0);
  EXPECT_EQ(signedIn.load(), 6);
  httplib::Client c = client();
  auto ready = c.Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200) << ready->body;
  for (auto& r : holding) r->leave();
}

// A list refused for a folder that is busy says so, in words that count only what still holds the
// room: an older state's list is held by a member who read a quarter of it, a newer one nobody reads is
// whole, and the disk is then filled from outside. A list of a newest state may take only what
// nobody misses: the newer copy goes, which is not enough, and the list is refused 503 "busy"
// (not "unavailable"), naming the bytes of the copy still read and when they are expected back,
// never those of the copy that went. Once the room is back, the list is served.
TEST_P(ListCopiesOnDiskTest, AListRefusedForABusyFolderNamesOnlyWhatIsStillHeld) {
  // A list far longer than the sockets hold, so that a reader stalled a quarter of the way through
  // still holds its copy.
  ASSERT_NO_FATAL_FAILURE(freshLongList(60000));
  const ListSizes list = sizes();
  ASSERT_GT(list.gzip, kRoomAside * 2);
  testing::SmallDisk disk(list.gzip * 4 + (std::size_t{1} << 20), false, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << disk.refused();
  ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = 'L15'"));
  ListReader part(f->base_url(), member("part-read"), 0, true, "/v1/quotations", list.plain / 4);
  ASSERT_EQ(part.wait_begun(list.plain / 4), 200);
  // A newer state's short list (its copy smaller than a list's first batches take), that nobody
  // reads once it is whole.
  ASSERT_TRUE(f->schema().exec("DELETE FROM quotations WHERE quote_number LIKE 'L%' AND substr(quote_number, 2)::int > 2500"));
  httplib::Client raw = client();
  raw.set_decompress(false);
  auto newer = raw.Get("/v1/quotations", gzipAdmin());
  ASSERT_TRUE(newer);
  ASSERT_EQ(newer->status, 200);
  const std::size_t newerCopy = newer->body.size();
  ASSERT_GT(newerCopy, std::size_t{8} << 10) << "a newer copy too small to tell from the held one in KiB";
  const std::string filler = disk.path() + "/filler";
  {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    testing::disk_detail::FillToTheLastByte(fd);
    ::close(fd);
  }
  ASSERT_TRUE(f->schema().exec("UPDATE quotations SET listed_subject = listed_subject || '.' WHERE quote_number = 'L16'"));
  for (const httplib::Headers& who : {gzipAdmin(), plainAdmin()}) {
    auto r = raw.Get("/v1/quotations", who);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 503) << r->body.substr(0, 300);
    const auto body = nlohmann::json::parse(r->body, nullptr, false);
    EXPECT_EQ(body.value("code", ""), "busy") << r->body;
    const std::string text = body.value("error", "");
    expect_our_words(text);
    const std::size_t at = text.find(" KiB of it is held by copies of the archive list");
    ASSERT_NE(at, std::string::npos) << text;
    const long kib = std::stol(text.substr(text.rfind(' ', at - 1) + 1));
    // The held copy's state differs from the measured list's by a character.
    EXPECT_NEAR(static_cast<double>(kib), static_cast<double>(list.gzip) / 1024, 2.0) << text;
    const std::size_t about = text.find("expected back in about ");
    const std::string retry = r->get_header_value("Retry-After");
    if (about != std::string::npos) EXPECT_EQ(retry, std::to_string(std::stoi(text.substr(about + 23)))) << text;
    else EXPECT_EQ(retry, std::to_string(kBusyRetrySeconds)) << text;
  }
  part.leave();
  ASSERT_EQ(::unlink(filler.c_str()), 0);
  auto served = raw.Get("/v1/quotations", gzipAdmin());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200) << served->body.substr(0, 300);
}

// A list's database part (its transaction, connection and read slot) ends within a bound that does
// not depend on how slowly its client reads: the list is read into its copy to its end at the
// database's pace, and no transaction of it stays open while its reader, far slower than the list,
// is still reading.
class HeldListTest : public StalledDatabaseTest {
 protected:
  static void SetUpTestSuite() {
    Config config;
    config.reply_hold_seconds = 1;
    start(Config{}.workers, 600000, config);
  }
};

TEST_F(HeldListTest, AListLetsGoOfTheDatabaseWhateverItsReadersPace) {
  auto in_transaction = [] {
    return f->schema().query_value("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + app_name +
                                   "' AND xact_start IS NOT NULL");
  };
  for (const int rows : {40000, 100000}) {
    SCOPED_TRACE(rows);
    ASSERT_TRUE(f->schema().exec("DELETE FROM quotations WHERE quote_number LIKE 'L%'"));
    ASSERT_NO_FATAL_FAILURE(addLongList(rows));
    httplib::Headers plain = admin();
    plain.emplace("Accept-Encoding", "identity");
    // Far slower than the list is read, yet fast enough for the transport's own cut of a stalled
    // client (its writes wait for a third of the socket's buffer, up to some 1.3 MB, to be read).
    ListReader slow(f->base_url(), plain, 64 * 1024);
    ASSERT_EQ(slow.wait_begun(64 * 1024), 200);
    std::string open = "?";
    for (const auto until = std::chrono::steady_clock::now() + testing::kSuiteWait;
         (open = in_transaction().value_or("?")) != "0" && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(50ms);
    EXPECT_EQ(open, "0") << "the list still holds its transaction while its reader reads";
    slow.leave();
  }
}

}  // namespace kivo::server
