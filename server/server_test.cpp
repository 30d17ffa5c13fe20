// The framework: routing, the error body, body limits, the log line, and one sign-in road end to end
// through the host's own AuthAPI.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "backend/account/auth_api.h"
#include "backend/apiclient/errors.h"
#include "backend/store/account/invites.h"
#include "backend/store/account/users.h"
#include "server/init_admin.h"
#include "server/services/accounts.h"
#include "server/reply.h"
#include "server/testing/server_fixture.h"

namespace kivo::server {
namespace {

// The service's settings for a suite schema of the test cluster.
Config SchemaConfig(const kivo::testing::SuiteSchema& schema) {
  // Only the database and the schema are set, so every other setting keeps its default. The
  // suite's own schema name keeps the accounts of one test apart from those of another on the same
  // cluster.
  Config config;
  config.database = kivo::testing::database_url();
  config.schema = schema.name();
  return config;
}

// Runs run(0) .. run(n - 1) on threads released at one moment, so that they race; their results.
std::vector<Result<std::string>> RunTogether(int n, const std::function<Result<std::string>(int)>& run) {
  std::promise<void> go;
  // Shared, because each task waits on its own copy; a plain future cannot be copied to several
  // waiters.
  auto start = go.get_future().share();
  std::vector<std::future<Result<std::string>>> runs;
  // The async launch policy matters: a deferred task would not start until its get() below, and
  // the runs would go one after another instead of racing. The index is captured by value because
  // the loop changes it, while run may be a reference since the results are collected before this
  // function returns.
  for (int i = 0; i < n; ++i)
    runs.push_back(std::async(std::launch::async, [&run, start, i] {
      start.wait();
      return run(i);
    }));
  go.set_value();
  std::vector<Result<std::string>> out;
  // Collected by index and not by who finished first, so element i holds the result of run(i).
  // get() also waits for the task to end and passes on an exception it threw.
  for (auto& r : runs) out.push_back(r.get());
  return out;
}

TEST(RouterTest, MatchesLiteralsBeforeCapturesAndTellsMissingFromWrongMethod) {
  Router r;
  auto h = [](RequestContext&, const Request&) -> Result<Response> { return Response::no_content(); };
  // The pattern with the capture is registered before the literal one, so the literal winning for
  // /v1/admin/users/requests cannot come from the order of registration.
  r.get("/v1/admin/users/{id}", h);
  r.get("/v1/admin/users/requests", h);
  r.post("/v1/admin/users/{id}/role", h);

  struct Case {
    std::string method, path, pattern;
    bool other_method;
    std::string id;
  };
  // In a%2Fb the escaped slash must not split the path: the segment is matched first and decoded
  // afterwards, giving the id a/b. DELETE on a known path sets other_method, which tells a wrong
  // method from a missing path. The trailing slash leaves an empty segment, and {id} does not take
  // that.
  for (const Case& c : std::vector<Case>{
           {"GET", "/v1/admin/users/7", "/v1/admin/users/{id}", false, "7"},
           {"GET", "/v1/admin/users/requests", "/v1/admin/users/requests", false, ""},
           {"POST", "/v1/admin/users/a%2Fb/role", "/v1/admin/users/{id}/role", false, "a/b"},
           {"DELETE", "/v1/admin/users/7", "", true, ""},
           {"GET", "/v1/admin/users/7/role/x", "", false, ""},
           {"GET", "/v1/admin/users/", "", false, ""},
       }) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto m = r.match(c.method, c.path);
    EXPECT_EQ(m.route ? m.route->pattern : "", c.pattern);
    EXPECT_EQ(m.other_method, c.other_method);
    // The captures go from the router into a request by hand, so the id is read the way a handler
    // reads it. Where nothing was captured, capture() gives an empty string.
    Request req;
    req.captures = m.captures;
    EXPECT_EQ(req.capture("id"), c.id);
  }
}

TEST(RequestTest, PathIDAcceptsOnlyPositiveWholeNumbers) {
  // Each value catches a different lax reading: 12x would pass as 12 if parsing stopped at the
  // first letter, a parser that skips blanks would take the 5 after the space, and the twenty
  // nines exceed the largest 64-bit integer, so they must be refused and not wrapped or clamped.
  for (const char* bad : {"", "0", "-3", "12x", "99999999999999999999", " 5"}) {
    Request req;
    req.captures = {{"id", bad}};
    auto id = req.path_id();
    ASSERT_FALSE(id) << bad;
    EXPECT_TRUE(is(id.error(), ErrInvalidID));
  }
  Request req;
  req.captures = {{"id", "42"}};
  EXPECT_EQ(req.path_id().value(), 42);
}

// If-None-Match names a tag only whole, weak or strong alike, in any of its header lines; a list it
// cannot read names nothing from its fault on.
TEST(RequestTest, IfNoneMatchNamesATagOnlyWhole) {
  // Every case is asked about the tag W/"12". The tags 1 and 123 guard against matching by prefix
  // or substring. In "a,W/12" the comma is inside the quotes and does not split the list, so the
  // second element is still found. A bare 12 is a fault, so the good tag after it no longer
  // counts.
  const struct {
    std::vector<std::string> lines;
    bool names;
  } cases[] = {
      {{R"(W/"12")"}, true},
      {{R"("12")"}, true},
      {{R"(W/"1")"}, false},
      {{R"(W/"123")"}, false},
      {{R"("a,W/12", W/"12")"}, true},
      {{R"("x,y", "z")"}, false},
      {{R"(W/"5")", R"(W/"12")"}, true},
      {{"*"}, true},
      {{R"(12, W/"12")"}, false},
      {{R"(W/"12)"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    Request req;
    // Each string becomes a header line of its own, so the case with two strings sends the header
    // twice and the match has to come from the second line.
    for (const std::string& line : c.lines) req.headers.emplace_back("if-none-match", line);
    EXPECT_EQ(req.none_match(R"(W/"12")"), c.names) << ::testing::PrintToString(c.lines);
  }
}

TEST(ErrorTableTest, RowsPayloadsAndUnexpectedFailures) {
  ErrorTable t;
  const Error kOwn{"widget is jammed"};
  // The row is keyed by the error itself, not by its text, and has to be found again below after
  // the error has been wrapped twice.
  t.add({{kOwn, 409, "widget_jammed"}});

  // wrap puts its words in front and wrap_detail puts them behind, so the text reads outside in:
  // turn widget, widget is jammed, gear 3. Neither layer hides the error from the table's lookup.
  auto wrapped = t.reply(wrap("turn widget", wrap_detail(kOwn, "gear 3")));
  EXPECT_EQ(wrapped.status, 409);
  EXPECT_EQ(wrapped.code, "widget_jammed");
  EXPECT_EQ(wrapped.text, "turn widget: widget is jammed: gear 3");

  auto session = t.reply(store::MakeSessionError(store::kSessionRevoked));
  EXPECT_EQ(session.status, 401);
  EXPECT_EQ(session.code, "session_revoked");

  // A refusal of the store's own words is the caller's to fix.
  auto refusal = t.reply(Error("client name is required"));
  // An error with no row in the table and no database payload becomes a 400 whose text goes to the
  // client word for word, so whoever creates such an error is writing for the client.
  EXPECT_EQ(refusal.status, 400);
  EXPECT_EQ(refusal.text, "client name is required");

  // The database failing is ours: a fixed text out, the detail to the log.
  auto broken = t.reply(wrap("list clients", Error::with_payload("relation \"x\" does not exist",
                                                                  store::PgError{"42P01", "", "", ""})));
  // The PgError payload decides this, even below a wrap: the same text without it would have been
  // taken for a refusal and sent out as a 400.
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.text, kInternalErrorText);
  EXPECT_NE(broken.log_detail.find("relation"), std::string::npos);

  // The payload carries a code of its own, x, to check which one wins: the reply's code must
  // stand, while the payload's other members, here currentVersion, are placed beside error and
  // code in the body.
  ErrorReply with_details{409, "po_version_conflict", "saved since", R"({"currentVersion":4,"code":"x"})", {}};
  auto body = nlohmann::json::parse(error_body(with_details));
  EXPECT_EQ(body["error"], "saved since");
  EXPECT_EQ(body["code"], "po_version_conflict");
  EXPECT_EQ(body["currentVersion"], 4);
}

// Failures the client did not cause and cannot mend say so, and say when to try again: a deadlock
// or serialization failure anywhere is a 503 with Retry-After, the server's full disk a 507 naming
// which of its folders; neither passes for a refusal of the request (400) or an unexpected 500.
TEST(ErrorTableTest, ConflictsAndAFullDiskAreTheServersAndSaySo) {
  // Builds a failed insert as a caller would receive it, with the SQLSTATE in the payload and a
  // wrap around it. The process numbers in the message are the sort of detail that belongs in the
  // log.
  auto pg = [](std::string state) {
    const std::string text = "ERROR: deadlock detected between processes 4711 and 4712 (SQLSTATE " + state + ")";
    return wrap("insert client", Error::with_payload(text, store::PgError{state, "", text, ""}));
  };
  struct Case {
    std::string name;
    Error err;
    int status;
    std::string code;
    std::string text;  // a piece of the reply's text
    int retry_after;
  } cases[] = {
      {"deadlock", pg("40P01"), 503, "conflict", std::string(kConflictText), kConflictRetrySeconds},
      {"serialization failure", pg("40001"), 503, "conflict", std::string(kConflictText), kConflictRetrySeconds},
      {"deadlock inside a refusal of our own", wrap_text("could not save", pg("40P01")), 503, "conflict",
       std::string(kConflictText), kConflictRetrySeconds},
      {"full state folder", wrap("restore", disk_full(kStateFolder, "write /var/lib/kivo/x.dump: ENOSPC")), 507,
       "disk_full", "the server's disk is full: there is no room left in its state folder", 0},
      {"full temporary folder", disk_full(kTempFolder, "spool /tmp/kivo-upload-1: EDQUOT"), 507, "disk_full",
       "the server's disk is full: there is no room left in its temporary folder", 0},
  };
  ErrorTable t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorReply r = t.reply(c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("ENOSPC"), std::string::npos) << "paths and errnos go to the log only";
    // No slash may appear anywhere in a reply. The disk errors carry paths such as
    // /var/lib/kivo/x.dump, so a leaked path would show up here whichever folder it came from.
    EXPECT_EQ(r.text.find("/"), std::string::npos) << r.text;
    EXPECT_EQ(r.retry_after, c.retry_after);
    // The log gets the error's whole text with its wraps, so the path and errno withheld from the
    // client can still be found there.
    EXPECT_EQ(r.log_detail, c.err.text());
  }
}

// One running fixture serves all tests of this suite, so accounts and sessions that one test
// creates are still there for the next. A new test should use e-mails of its own and must not
// count on an empty schema.
class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    f = new testing::ServerFixture("server_core");
    // Routes of the test's own, to see the framework's handling without a real family.
    Router& r = f->server().router();
    // The limit of 64 bytes is set on the route itself, low enough for a refusal case to exceed it
    // with 100 spaces. The handler never parses the body, so only the size can cause the refusal.
    r.post("/v1/test/echo", [](RequestContext&, const Request& req) -> Result<Response> {
      return Response::json(req.body);
    }, {.max_body = 64});
    // Returns the error a failed query would give without touching the database, so the
    // framework's treatment of it is tested alone.
    r.get("/v1/test/boom", [](RequestContext&, const Request&) -> Result<Response> {
      return fail(Error::with_payload("relation does not exist", store::PgError{"42P01", "", "", ""}));
    });
  }
  static void TearDownTestSuite() { delete f; }
  // Puts the administrator's token back before each test, so that a sign-in made by an earlier one
  // does not carry over.
  void SetUp() override { f->use_token(f->admin_token()); }

  // Sends a request without the host's API client, so that malformed bodies and unknown tokens can
  // go out as they are. An empty token sends no Authorization header at all. Any method other than
  // GET goes out as a POST, so a case for another method needs a branch here. The result is false
  // when no answer came, whatever the status would have been.
  httplib::Result raw(const std::string& method, const std::string& path, const std::string& body = "",
                      const std::string& token = "") {
    httplib::Client c = testing::TestClient(f->base_url());
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    if (method == "GET") return c.Get(path, h);
    return c.Post(path, h, body, "application/json");
  }

  static testing::ServerFixture* f;
};
// A pointer, because the fixture must be built when the suite starts and not during static
// initialization; it is null outside the time between set-up and tear-down.
testing::ServerFixture* ServerTest::f = nullptr;

TEST_F(ServerTest, SignInAndMeThroughTheHost) {
  backend::AuthAPI api;
  f->create_user("staff@kivo.test", "Staff Member");
  // The capitals differ from the e-mail the account was created with: sign-in ignores case, and
  // the reply gives the stored spelling.
  auto user = api.Login("Staff@Kivo.test", std::string(testing::kPassword), false);
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(user->Email, "staff@kivo.test");
  EXPECT_EQ(user->Role, "staff");

  // Takes no token, so it relies on the session the Login above left behind; the order of the two
  // calls matters.
  auto s = api.CheckSession();
  EXPECT_EQ(s.State, "active") << s.Message;
  EXPECT_EQ(s.User.DisplayName, "Staff Member");
  EXPECT_FALSE(s.ExpiresAt.empty());

  auto wrong = api.Login("staff@kivo.test", "not the password", false);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(apiclient::StatusOf(wrong.error()), 401);
  EXPECT_EQ(apiclient::CodeOf(wrong.error()), "invalid_credentials");
  // The text does not say whether the e-mail or the password was wrong, so an answer does not
  // reveal which accounts exist.
  EXPECT_EQ(wrong.error().text(), "invalid email or password");
}

TEST_F(ServerTest, FrameworkRefusalsCarryStatusCodeAndText) {
  struct Case {
    std::string name, method, path, body, token;
    int status;
    std::string code;
  };
  const std::string admin = f->admin_token();
  // The wrong-method case sends no token and must still get a 405 and not a 401. The two 400s on
  // the login route separate a body that is not JSON from one that parses but has a number where a
  // string belongs.
  for (const Case& c : std::vector<Case>{
           {"unknown route", "GET", "/v1/nothing/here", "", admin, 404, "not_found"},
           {"wrong method", "GET", "/v1/auth/login", "", "", 405, "method_not_allowed"},
           {"no token", "GET", "/v1/auth/me", "", "", 401, "session_invalid"},
           {"unknown token", "GET", "/v1/auth/me", "", "not-a-token", 401, "session_invalid"},
           {"malformed JSON", "POST", "/v1/auth/login", "{\"email\":", "", 400, "invalid_request"},
           {"wrong type", "POST", "/v1/auth/login", R"({"email":5,"password":"x"})", "", 400, "invalid_request"},
           {"body over the route's limit", "POST", "/v1/test/echo", std::string(100, ' '), admin, 413,
            "payload_too_large"},
           {"database failure", "GET", "/v1/test/boom", "", admin, 500, "internal"},
       }) {
    SCOPED_TRACE(c.name);
    auto res = raw(c.method, c.path, c.body, c.token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // With exceptions turned off, a body that is not JSON gives a discarded value, which the next
    // check reports together with the body instead of ending the test with an exception.
    auto body = nlohmann::json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << res->body;
    EXPECT_EQ(body.value("code", ""), c.code);
    EXPECT_FALSE(body.value("error", "").empty());
  }
  // The loop only asks for some error text; here it must be exactly the fixed one, so nothing of
  // the database's message gets out.
  auto boom = raw("GET", "/v1/test/boom", "", admin);
  EXPECT_EQ(nlohmann::json::parse(boom->body)["error"], std::string(kInternalErrorText));
}

TEST_F(ServerTest, LogLinesNameRouteStatusAndUserButNeverSecrets) {
  const std::string token = f->login(testing::kAdminEmail);
  ASSERT_TRUE(raw("GET", "/v1/auth/me", "", token));
  // The password is wrong on purpose, and only an answer is required, not a success: a refused
  // sign-in is logged too, and the guess must not be in its line.
  ASSERT_TRUE(raw("POST", "/v1/auth/login",
                  R"({"email":"admin@kivo.test","password":"a secret guess","remember":false})"));
  bool saw_me = false;
  for (const auto& line : f->log_lines()) {
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find("a secret guess"), std::string::npos) << line;
    // The user is the last field of the line. Matching it at the very end keeps user 1 from being
    // mistaken for user 12.
    if (line.starts_with("GET /v1/auth/me 200 ") &&
        line.ends_with(" user=" + std::to_string(f->admin().ID)))
      saw_me = true;
  }
  EXPECT_TRUE(saw_me);
}

// Each request's status line and error line name the address it came from, as the sign-in limiter
// counts it: behind a trusted proxy the one its X-Forwarded-For gives, from anyone else the peer. A
// header the service does not believe, or cannot read as an address, never reaches the log.
TEST(LogAddressTest, RequestAndErrorLinesNameTheClientsAddress) {
  struct Case {
    std::string name, trusted, forwarded, want;
  };
  // It begins with a valid address, so a reader that stopped at the first blank would accept it,
  // and a logger that copied the header would gain a field the client made up.
  const std::string forged = "203.0.113.66 injected=yes";
  for (const Case& c : std::vector<Case>{
           {"behind a trusted proxy", "127.0.0.1", "198.51.100.7", "198.51.100.7"},
           {"from a peer that is no proxy", "10.9.9.9", "198.51.100.7", "127.0.0.1"},
           {"a header that is no address", "127.0.0.1", forged, "127.0.0.1"},
       }) {
    SCOPED_TRACE(c.name);
    Config config;
    config.trusted_proxies = c.trusted;
    testing::ServerFixture fixture("log_address", config);
    fixture.server().router().get("/v1/test/boom", [](RequestContext&, const Request&) -> Result<Response> {
      return fail(Error::with_payload("relation does not exist", store::PgError{"42P01", "", "", ""}));
    });
    httplib::Client client = testing::TestClient(fixture.base_url());
    // The request id comes back in the log as client_rid, which lets the loop below pick out these
    // two requests from whatever else the fixture logged.
    const httplib::Headers headers{{"X-Forwarded-For", c.forwarded}, {"X-Request-Id", "addr-check"}};
    ASSERT_TRUE(client.Get("/v1/auth/me", headers));
    httplib::Headers signed_in = headers;
    signed_in.emplace("Authorization", "Bearer " + fixture.admin_token());
    ASSERT_TRUE(client.Get("/v1/test/boom", signed_in));
    int status_lines = 0, error_lines = 0;
    for (const std::string& line : fixture.log_lines()) {
      // Checked before the filter on the request id, so it holds for every line logged and not
      // just for those of the two requests.
      EXPECT_EQ(line.find("injected"), std::string::npos) << line;
      if (line.find(" client_rid=addr-check") == std::string::npos) continue;
      EXPECT_NE(line.find(" from=" + c.want), std::string::npos) << line;
      // In the trusted case the wanted address is the forwarded one, so demanding its absence
      // would contradict the check above.
      if (c.want != c.forwarded) {
        EXPECT_EQ(line.find(c.forwarded), std::string::npos) << line;
      }
      // Each comparison adds 0 or 1. The request without a token gives one status line with 401,
      // and the failing one gives a status line with 500 plus a line starting with error, hence 2
      // and 1 below.
      status_lines += line.starts_with("GET /v1/auth/me 401 ") || line.starts_with("GET /v1/test/boom 500 ");
      error_lines += line.starts_with("error GET /v1/test/boom ");
    }
    EXPECT_EQ(status_lines, 2);
    EXPECT_EQ(error_lines, 1);
  }
}

// getenv over the given variables alone.
auto environment(std::map<std::string, std::string> vars) {
  // The returned function owns the map, so it can outlive the call that made it. A name not in the
  // map gives nullopt, which is not the same as a variable set to an empty string. Passing this to
  // ParseCommand leaves the process's real environment out of the test.
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(CommandTest, FlagsWinOverTheEnvironment) {
  const auto getenv = environment(
      {{"KIVO_DATABASE_URL", "postgres://env/db"}, {"KIVO_SCHEMA", "envschema"}, {"KIVO_LISTEN", "0.0.0.0:9000"}});
  auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };

  // No arguments at all: every value comes from the environment, and with no public URL given the
  // base URL is built from the listen address.
  auto from_env = ParseCommand({}, getenv);
  ASSERT_TRUE(from_env) << from_env.error().text();
  EXPECT_EQ(from_env->config.database, "postgres://env/db");
  EXPECT_EQ(from_env->config.schema, "envschema");
  EXPECT_EQ(from_env->config.BaseURL(), "http://0.0.0.0:9000");

  // Uses both spellings, a flag followed by its value and a flag joined to it by an equals sign.
  // The trailing slash of the public URL is dropped, so that paths can be appended to it.
  auto flags = ParseCommand({"--database", "postgres://flag/db", "--listen=127.0.0.1:7000", "--public-url",
                              "https://kivo.example/", "--release", "/etc/kivo/release.json"},
                             getenv);
  ASSERT_TRUE(flags) << flags.error().text();
  EXPECT_EQ(flags->config.database, "postgres://flag/db");
  EXPECT_EQ(flags->config.ListenAddress()->second, 7000);
  EXPECT_EQ(flags->config.BaseURL(), "https://kivo.example");
  EXPECT_EQ(flags->config.release_file, "/etc/kivo/release.json");

  auto admin = ParseCommand({"init-admin", "--email", "boss@kivo.test", "--name", "The Boss"}, getenv);
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->kind, Command::kInitAdmin);
  EXPECT_EQ(admin->admin_name, "The Boss");

  // Numbers: the environment, then the flag over it; 0 turns the time-outs off.
  const auto number_env =
      environment({{"KIVO_DATABASE_URL", "postgres://env/db"}, {"KIVO_POOL_SIZE", "24"}, {"KIVO_WORKERS", "12"}});
  // KIVO_WORKERS says 12 and the flag 40, so 40 wins; the pool size has no flag here and stays at
  // the environment's 24.
  auto sized = ParseCommand({"--workers", "40", "--statement-timeout=0", "--database-wait-ms", "1500"}, number_env);
  ASSERT_TRUE(sized) << sized.error().text();
  EXPECT_EQ(sized->config.database_wait_ms, 1500);
  EXPECT_EQ(sized->config.pool_size, 24);
  EXPECT_EQ(sized->config.workers, 40);
  EXPECT_EQ(sized->config.statement_timeout_ms, 0);
  // Compared with a default Config and not with a number, so changing the default does not break
  // this test.
  EXPECT_EQ(sized->config.lock_timeout_ms, Config{}.lock_timeout_ms);

  // The empty environment matters: with it, a command line without a database is refused, as the
  // first of the bad cases below shows, but help and version must still work.
  auto help = ParseCommand({"--help"}, none);
  ASSERT_TRUE(help) << "help needs no database";
  EXPECT_EQ(help->kind, Command::kHelp);
  auto version = ParseCommand({"--version"}, none);
  ASSERT_TRUE(version) << "the version needs no database";
  EXPECT_EQ(version->kind, Command::kVersion);
  for (const char* flag : {"--database", "--schema", "--listen", "--public-url", "--signing-key", "--release",
                           "--workers", "--pool-size", "--statement-timeout", "--lock-timeout", "--max-connections",
                           "--max-connections-per-address", "--drain-seconds", "--database-wait-ms", "KIVO_DATABASE_WAIT_MS",
                           "KIVO_POOL_SIZE", "KIVO_WORKERS"})
    EXPECT_NE(Usage().find(flag), std::string::npos) << flag;

  struct Bad {
    std::vector<std::string> args;
    std::string text;
  };
  // The texts are compared in full, since they are what an operator sees. Workers and the database
  // wait start at 1, while a time-out may be 0 because that turns it off. A unit, as in 5s, is
  // refused and not cut off, and port 99999 is above the highest possible, 65535.
  for (const Bad& b : std::vector<Bad>{
           {{}, "no database: give --database or set KIVO_DATABASE_URL"},
           {{"--database", "x", "--frobnicate"}, "unknown argument --frobnicate (see --help)"},
           {{"--database", "x", "--listen", "localhost"}, "listen address localhost: want HOST:PORT"},
           {{"--database", "x", "--listen", "localhost:99999"}, "listen address localhost:99999: invalid port"},
           {{"--database"}, "flag --database needs a value"},
           {{"--database", "x", "--workers", "0"}, "--workers: want a whole number of at least 1, not \"0\""},
           {{"--database", "x", "--lock-timeout=5s"}, "--lock-timeout: want a whole number of at least 0, not \"5s\""},
           {{"--database", "x", "--database-wait-ms=0"}, "--database-wait-ms: want a whole number of at least 1, not \"0\""},
           {{"init-admin", "--database", "x", "--email", "a@b"}, "init-admin needs --email and --name"},
       }) {
    auto r = ParseCommand(b.args, none);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), b.text);
  }
}

// Stop while a request is in flight: it still gets its answer, then Run returns.
TEST(ServerLifecycleTest, StopFinishesRequestsInFlight) {
  kivo::testing::SuiteSchema schema("lifecycle");
  Config config = SchemaConfig(schema);
  auto app = OpenApp(config, [](std::string_view) {});
  ASSERT_TRUE(app) << app.error().text();
  auto server = Server::Create(*app);
  ASSERT_TRUE(server);
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  (*server)->router().get("/v1/test/slow", [&](RequestContext&, const Request&) -> Result<Response> {
    // Tells the test that the request has reached the handler. A promise can be set only once, so
    // a second request to this route would throw here.
    entered.set_value();
    released.wait();
    return Response::json(R"({"done":true})");
  }, {.access = Access::kPublic});
  (*server)->SetLog([](std::string_view) {});
  // Binding happens here and not on the runner's thread, so the free port that was picked is known
  // before the client needs it.
  const int port = *(*server)->Bind("127.0.0.1", 0);
  std::promise<Result<void>> ran;
  std::thread runner([&] { ran.set_value((*server)->Run()); });

  auto reply = std::async(std::launch::async, [&] {
    httplib::Client c = testing::TestClient("http://127.0.0.1:" + std::to_string(port));
    return c.Get("/v1/test/slow");
  });
  // Without this wait, Stop could come before the request had been accepted, and the client would
  // rightly get no answer.
  entered.get_future().wait();
  // On a thread of its own, because Stop drains and may wait for the handler, which in turn waits
  // for the release below; called directly, the two could block each other.
  std::thread stopper([&] { (*server)->Stop(); });
  auto run_result = ran.get_future();
  release.set_value();
  auto r = reply.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"done":true})");
  stopper.join();
  EXPECT_TRUE(run_result.get());
  runner.join();
  // The listener is gone.
  httplib::Client late("127.0.0.1", port);
  // Without a token this route would answer 401, and any answer makes the result true. False
  // therefore means that no connection was served at all.
  EXPECT_FALSE(late.Get("/v1/auth/me"));
  (*app)->store.Close();
}

// The first administrator comes from exactly one of many simultaneous first runs.
TEST(FirstAdminTest, ConcurrentFirstRunsCreateOneAdministrator) {
  kivo::testing::SuiteSchema schema("first_admin");
  Config config = SchemaConfig(schema);
  auto app = OpenApp(config, [](std::string_view) {});
  ASSERT_TRUE(app) << app.error().text();

  // Every run uses a different e-mail, so a unique e-mail cannot be what stops the other five; the
  // rule of one first administrator has to do it. All six share one App and its store.
  auto runs = RunTogether(6, [&](int i) {
    return CreateFirstAdmin(**app, "boss" + std::to_string(i) + "@kivo.test", "Boss");
  });
  int created = 0;
  std::string code;
  for (auto& out : runs) {
    if (out) {
      ++created;
      code = *out;
    } else {
      // The losers must get this very error; a bare database conflict from the race would fail the
      // test.
      EXPECT_TRUE(is(out.error(), ErrOtherFirstAdministrator)) << out.error().text();
    }
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(*store::CountUsers((*app)->store, store::Context{}), 1);
  EXPECT_EQ(code.size(), 64u);

  // The authentication service's own bootstrap is refused now as well.
  auto again = (*app)->auth->Bootstrap(store::Context{}, "late@kivo.test", "Late", "a long password");
  ASSERT_FALSE(again);
  EXPECT_TRUE(is(again.error(), auth::ErrBootstrapDisabled));
  (*app)->store.Close();
}

// The administrator and its code are written together: when the code cannot be written, no
// account is left behind, so the first run can simply be repeated.
TEST(FirstAdminTest, AFailedInviteLeavesNoAccountAndTheRunCanBeRepeated) {
  kivo::testing::SuiteSchema schema("first_admin_invite");
  Config config = SchemaConfig(schema);
  auto app = OpenApp(config, [](std::string_view) {});
  ASSERT_TRUE(app) << app.error().text();

  // The trigger refuses inserts into invite_tokens and nothing else, so the account's own insert
  // is free to succeed. Only undoing it together with the failed invite brings the count back to
  // 0.
  ASSERT_TRUE(schema.exec(
      "CREATE FUNCTION refuse_invite() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'no invites'; "
      "END $$; CREATE TRIGGER refuse_invite BEFORE INSERT ON invite_tokens FOR EACH ROW EXECUTE FUNCTION "
      "refuse_invite()"));
  auto failed = CreateFirstAdmin(**app, "boss@kivo.test", "Boss");
  ASSERT_FALSE(failed);
  // This error would wrongly tell the operator that the first run is over, when it only has to be
  // repeated.
  EXPECT_FALSE(is(failed.error(), ErrAccountsExist)) << failed.error().text();
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) FROM users").value(), "0");

  ASSERT_TRUE(schema.exec("DROP TRIGGER refuse_invite ON invite_tokens"));
  auto code = CreateFirstAdmin(**app, "boss@kivo.test", "Boss");
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) FROM users WHERE role = 'admin' AND must_change_password").value(),
            "1");
  // Checked against the App's own clock and not the system's, so the expiry is judged by the
  // service's time.
  EXPECT_TRUE(*store::InviteTokenIsLive((*app)->store, store::Context{}, *code, (*app)->clock()));
  (*app)->store.Close();
}

// Six init-admin runs on an empty schema, each with its own connection: they migrate one at a time
// under the database's lock, one creates the administrator and the others say plainly why not and
// which e-mail would get a fresh code.
TEST(FirstAdminTest, ConcurrentInitAdminRunsOnAnEmptySchema) {
  kivo::testing::SuiteSchema schema("init_admin_race");
  Config config = SchemaConfig(schema);
  // No App is opened beforehand, so the schema has no tables yet and the runs also race over the
  // migrations.
  auto runs = RunTogether(6, [&](int i) { return InitAdmin(config, "boss" + std::to_string(i) + "@kivo.test", "Boss"); });
  int created = 0;
  for (auto& out : runs) {
    if (out) ++created;
    else EXPECT_TRUE(is(out.error(), ErrOtherFirstAdministrator)) << out.error().text();
  }
  EXPECT_EQ(created, 1);
  // Which run wins is not known in advance, so the e-mail is read from the table. Each loser must
  // name the winner's address and not the one it was given itself.
  const std::string email = schema.query_value("SELECT email FROM users WHERE role = 'admin'").value();
  for (auto& out : runs) {
    if (!out) {
      EXPECT_NE(out.error().text().find("run init-admin with --email " + email + " for a fresh invite code"),
                std::string::npos) << out.error().text();
    }
  }
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) FROM users").value(), "1");
}

// A first administrator who lost the code, or let it expire, gets a fresh one from another first run
// for the same e-mail: the earlier code stops working, the account stays as it was. Once the owner
// has got in, a first run is refused, as is one for another e-mail meanwhile.
TEST(FirstAdminTest, ARunAgainBeforeTheAdministratorGotInGivesAFreshCode) {
  kivo::testing::SuiteSchema schema("first_admin_again");
  Config config = SchemaConfig(schema);
  auto app = OpenApp(config, [](std::string_view) {});
  ASSERT_TRUE(app) << app.error().text();
  const store::Store& st = (*app)->store;
  const auto live = [&](const std::string& code) { return *store::InviteTokenIsLive(st, store::Context{}, code, (*app)->clock()); };
  // Puts the columns of every account into one string, so that comparing two snapshots shows any
  // change, including one to the password hash, the name or the role.
  const auto accounts = [&] {
    return schema.query_value("SELECT string_agg(concat_ws(' ', id, email, display_name, role, is_active, "
                              "must_change_password, password_hash), ';') FROM users").value();
  };

  auto first = CreateFirstAdmin(**app, "boss@kivo.test", "The Boss");
  ASSERT_TRUE(first) << first.error().text();
  const std::string before = accounts();

  // The e-mail as a person may type it again, under another name: the same account.
  auto again = CreateFirstAdmin(**app, " Boss@Kivo.test ", "Someone Else");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_NE(*again, *first);
  EXPECT_FALSE(live(*first));
  EXPECT_TRUE(live(*again));
  // The second run gave another display name, Someone Else; an equal snapshot shows that it was
  // ignored and that only the code was replaced.
  EXPECT_EQ(accounts(), before);

  auto other = CreateFirstAdmin(**app, "other@kivo.test", "Other");
  ASSERT_FALSE(other);
  EXPECT_TRUE(is(other.error(), ErrOtherFirstAdministrator)) << other.error().text();
  EXPECT_EQ(other.error().text(), "the first administrator, boss@kivo.test, has not signed in yet; run init-admin "
                                  "with --email boss@kivo.test for a fresh invite code");
  // A refused run for another e-mail must not cost the owner the code that is still waiting to be
  // used.
  EXPECT_TRUE(live(*again));
  EXPECT_EQ(accounts(), before);

  // The owner chooses a password: from then on the first run is over, for every e-mail.
  auto redeemed = RedeemInvite(st, store::Context{}, *again, "the boss's own password", (*app)->clock());
  ASSERT_TRUE(redeemed) << redeemed.error().text();
  // A new snapshot is needed because redeeming the code changes the account, so the earlier one no
  // longer fits.
  const std::string activated = accounts();
  // The owner's own e-mail is tried as well: the road to a fresh code closes once the password is
  // chosen, and the error changes from the one for a waiting administrator to the one for existing
  // accounts.
  for (const char* email : {"boss@kivo.test", "other@kivo.test"}) {
    auto late = CreateFirstAdmin(**app, email, "The Boss");
    ASSERT_FALSE(late) << email;
    EXPECT_TRUE(is(late.error(), ErrAccountsExist)) << late.error().text();
  }
  EXPECT_EQ(accounts(), activated);
  // Neither the replaced code nor the redeemed one may remain open, and the refused runs must not
  // have issued another.
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) FROM invite_tokens WHERE used_at IS NULL").value(), "0");
  (*app)->store.Close();
}

TEST(FirstAdminTest, ConcurrentBootstrapsOfTheAuthenticationServiceCreateOne) {
  kivo::testing::SuiteSchema schema("bootstrap");
  Config config = SchemaConfig(schema);
  auto app = OpenApp(config, [](std::string_view) {});
  ASSERT_TRUE(app) << app.error().text();
  std::promise<void> go;
  auto start = go.get_future().share();
  std::vector<std::future<bool>> runs;
  // The start signal is repeated here because RunTogether takes only functions that return a
  // Result with a string, while these return whether the bootstrap succeeded.
  for (int i = 0; i < 6; ++i)
    runs.push_back(std::async(std::launch::async, [&, i] {
      start.wait();
      return (*app)
          ->auth->Bootstrap(store::Context{}, "first" + std::to_string(i) + "@kivo.test", "First", "a long password")
          .has_value();
    }));
  go.set_value();
  int created = 0;
  // Each true adds 1, so the sum is the number of bootstraps that succeeded; the account count
  // below confirms it from the table's side.
  for (auto& r : runs) created += r.get();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(*store::CountUsers((*app)->store, store::Context{}), 1);
  (*app)->store.Close();
}

}  // namespace
}  // namespace kivo::server
