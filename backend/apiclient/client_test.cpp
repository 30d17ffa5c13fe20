#include "backend/apiclient/client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "backend/apiclient/fake_service.h"
#include "testing/tcp_proxy.h"

namespace kivo::apiclient {
namespace {

using testing::FakeReply;
using testing::FakeService;

struct Thing {
  std::int64_t ID = 0;
  std::string Name;
  KIVO_RECORD(Thing);
};
KIVO_RECORD_FIELDS(Thing, KIVO_FK(ID, "id"), KIVO_FK(Name, "name"))

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { GlobalInit(); }
  std::shared_ptr<const Client> client(std::string token = "", ClientOptions options = {}) {
    return New(service.url(), [token] { return token; }, options);
  }
  FakeService service;
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(ClientTest, StatusRulesAndErrorReplies) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string text;  // expected error text; empty: success
    int status_of = 0;
    std::string code;
    bool conflict = false;
    bool deletion = false;
  };
  std::string long_preview = R"({"error":"chain changed","code":"deletion_chain_changed","preview":")" +
                             std::string(5000, 'x') + R"("})";
  std::string msg300 = std::string(300, 'm');
  std::string accented = "a" + repeat("\xC3\xA9", 150);  // byte 200 falls inside a character
  const std::vector<Case> cases = {
      {"ok", 200, R"({"id":7,"name":"seven"})", ""},
      {"empty 200 body", 200, "", "read server response: invalid JSON:"},
      {"401 with message and code", 401, R"({"error":"Your session has expired.","code":"session_expired"})",
       "Your session has expired.", 401, "session_expired"},
      {"401 empty", 401, "", "signed out; sign in again", 401, ""},
      {"500 not JSON", 500, "<html>oops</html>", "server request failed", 500, ""},
      {"only a code keeps the fallback", 409, R"({"code":"busy"})", "server request failed", 409, "busy"},
      {"message of the wrong type keeps the code", 400, R"({"error":5,"code":"bad"})", "server request failed",
       400, "bad"},
      {"300-byte message", 400, R"({"error":")" + msg300 + R"("})", std::string(200, 'm'), 400, ""},
      {"cut keeps whole characters", 400, R"({"error":")" + accented + R"("})",
       "a" + repeat("\xC3\xA9", 99), 400, ""},
      {"over-long reply", 409, long_preview, "server request failed", 409, "", false, false},
      {"version sent as text", 409,
       R"({"error":"changed","code":"po_version_conflict","currentVersion":"4","updatedBy":2})", "changed", 409,
       ""},
      {"version conflict", 409,
       R"({"error":"changed","code":"po_version_conflict","currentState":"draft","currentVersion":4,)"
       R"("updatedBy":2,"updatedByName":"Ani","updatedAt":"2025-01-02T03:04:05Z"})",
       "changed", 409, "po_version_conflict", true},
      {"deletion chain changed", 409,
       R"({"error":"chain changed","code":"deletion_chain_changed","changes":[{"field":"f","label":"L",)"
       R"("before":"1","after":"2"}],"preview":{"a":[1,2]}})",
       "chain changed", 409, "deletion_chain_changed", false, true},
      {"3xx without a location", 304, "", "server request failed", 304, ""},
      // Nesting that would recurse once per level while the tree is built, copied or freed.
      {"deeply nested reply", 200, R"({"id":7,"name":)" + std::string(50000, '[') + "}",
       "read server response: invalid JSON: nested deeper than 64 levels"},
      {"deeply nested error reply", 400, R"({"error":)" + std::string(3000, '['), "server request failed", 400, ""},
  };
  auto c = client();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    service.on("GET", "/v1/thing", FakeReply{tc.status, tc.body});
    Thing out;
    auto r = c->Get("/v1/thing", into(out));
    if (tc.text.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(out.ID, 7);
      EXPECT_EQ(out.Name, "seven");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(tc.text)) << r.error().text();
    EXPECT_EQ(StatusOf(r.error()), tc.status_of);
    EXPECT_EQ(CodeOf(r.error()), tc.code);
    EXPECT_EQ(ConflictOf(r.error()).has_value(), tc.conflict);
    EXPECT_EQ(DeletionOf(r.error()).has_value(), tc.deletion);
    EXPECT_FALSE(IsTransport(r.error()));
    if (tc.status_of != 0) {
      EXPECT_EQ(r.error().text(), tc.text);  // the page sees the message alone
    }
  }
}

TEST_F(ClientTest, ConflictDetailsAreReadAndSurviveWrapping) {
  service.on("PUT", "/v1/purchase-orders/3",
             {409, R"({"error":"changed","code":"po_version_conflict","currentState":"final","currentVersion":9,)"
                   R"("updatedBy":12,"updatedByName":"Budi","updatedAt":"2025-05-06T07:08:09Z"})"});
  service.on("DELETE", "/v1/deletion",
             {409, R"({"error":"x","code":"deletion_chain_changed","changes":[{"field":"total","label":"Total",)"
                   R"("before":"10","after":"12"}],"preview":{"nodes": [1, 2]}})"});
  auto c = client();
  Thing body{3, "three"};
  auto r = c->Put("/v1/purchase-orders/3", apiclient::body(body));
  ASSERT_FALSE(r);
  Error wrapped = wrap("save purchase order", r.error());
  auto conflict = ConflictOf(wrapped);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->Code, "po_version_conflict");
  EXPECT_EQ(conflict->CurrentState, "final");
  EXPECT_EQ(conflict->CurrentVersion, 9);
  EXPECT_EQ(conflict->UpdatedBy, 12);
  EXPECT_EQ(conflict->UpdatedByName, "Budi");
  EXPECT_EQ(conflict->UpdatedAt, "2025-05-06T07:08:09Z");
  EXPECT_EQ(StatusOf(wrapped), 409);

  auto d = c->DeleteWithBody("/v1/deletion", apiclient::body(body));
  ASSERT_FALSE(d);
  auto deletion = DeletionOf(d.error());
  ASSERT_TRUE(deletion);
  ASSERT_EQ(deletion->Changes.size(), 1u);
  EXPECT_EQ(deletion->Changes[0].Field, "total");
  EXPECT_EQ(deletion->Changes[0].Label, "Total");
  EXPECT_EQ(deletion->Changes[0].Before, "10");
  EXPECT_EQ(deletion->Changes[0].After, "12");
  EXPECT_EQ(deletion->Preview.text, R"({"nodes":[1,2]})");
  EXPECT_EQ(to_json(*as<StatusError>(d.error())), R"({"message":"x"})");
}

TEST_F(ClientTest, NoContentLeavesTheRecordUntouched) {
  service.on("POST", "/v1/thing", {204, ""});
  Thing out{5, "kept"};
  ASSERT_TRUE(client()->Post("/v1/thing", {}, into(out)));
  EXPECT_EQ(out.ID, 5);
  EXPECT_EQ(out.Name, "kept");
}

TEST_F(ClientTest, RequestsCarryMethodPathHeadersAndBody) {
  for (auto m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) service.on(m, "/v1/x?a=1%202", {200, "{}"});
  Thing body{1, "one"};
  Thing out;
  auto anon = client();
  auto signed_in = client("tok-123");
  ASSERT_TRUE(anon->Get("/v1/x?a=1%202", into(out)));
  ASSERT_TRUE(signed_in->Post("/v1/x?a=1%202", apiclient::body(body), into(out)));
  ASSERT_TRUE(signed_in->Post("/v1/x?a=1%202"));
  ASSERT_TRUE(signed_in->Put("/v1/x?a=1%202", apiclient::body(body)));
  ASSERT_TRUE(signed_in->Patch("/v1/x?a=1%202", apiclient::body(body)));
  ASSERT_TRUE(signed_in->Delete("/v1/x?a=1%202"));
  ASSERT_TRUE(signed_in->DeleteWithBody("/v1/x?a=1%202", apiclient::body(body)));

  struct Want {
    std::string method;
    std::string body;
    bool json;
    bool auth;
  };
  const std::string encoded = R"({"id":1,"name":"one"})";
  const std::vector<Want> want = {
      {"GET", "", false, false},       {"POST", encoded, true, true},  {"POST", "", false, true},
      {"PUT", encoded, true, true},    {"PATCH", encoded, true, true}, {"DELETE", "", false, true},
      {"DELETE", encoded, true, true},
  };
  auto got = service.requests();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].method, want[i].method);
    EXPECT_EQ(got[i].target, "/v1/x?a=1%202");
    EXPECT_EQ(got[i].body, want[i].body);
    EXPECT_EQ(got[i].has_header("Content-Type"), want[i].json);
    if (want[i].json) {
      EXPECT_EQ(got[i].header("Content-Type"), "application/json");
    }
    EXPECT_EQ(got[i].has_header("Authorization"), want[i].auth);
    if (want[i].auth) {
      EXPECT_EQ(got[i].header("Authorization"), "Bearer tok-123");
    }
  }
}

TEST_F(ClientTest, TransportFailures) {
  int closed_port;
  {
    FakeService gone;
    closed_port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
  }
  auto refused = New("http://127.0.0.1:" + std::to_string(closed_port), [] { return std::string(); });
  auto r = refused->Get("/v1/auth/me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsTransport(r.error()));
  EXPECT_EQ(StatusOf(r.error()), 0);
  EXPECT_TRUE(r.error().text().starts_with("reach the quotation server: ")) << r.error().text();
  ASSERT_NE(r.error().cause(), nullptr);

  // A token that would split the request's header is never sent.
  auto bad = client("tok\r\nX-Evil: 1");
  auto b = bad->Get("/v1/x");
  ASSERT_FALSE(b);
  EXPECT_TRUE(IsTransport(b.error()));

  auto malformed = New("http://exa mple", [] { return std::string(); });
  auto m = malformed->Get("/v1/x");
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().text().starts_with("build API request: ")) << m.error().text();
  EXPECT_FALSE(IsTransport(m.error()));
}

// A forward proxy on 127.0.0.1 that grants every CONNECT tunnel and then hangs up before a byte of
// the service's reply, as a proxy does when it cannot reach the service.
class TunnelThatHangsUp {
 public:
  TunnelThatHangsUp() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;  // the listening socket was shut down
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = read(c, buf, sizeof buf);
          if (n <= 0) break;
          request.append(buf, static_cast<std::size_t>(n));
        }
        const std::string granted = "HTTP/1.1 200 Connection established\r\n\r\n";
        (void)!write(c, granted.data(), granted.size());
        close(c);
      }
    });
  }
  ~TunnelThatHangsUp() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The proxy's own "200" to CONNECT is no reply of the service: whatever fails after it is a failure
// to reach the service, never a status error of status 0 or a failed read of a reply.
TEST_F(ClientTest, TunnelFailureBehindAProxyIsATransportFailure) {
  TunnelThatHangsUp proxy;
  ScopedEnv https_proxy("https_proxy", proxy.url().c_str());
  ScopedEnv https_proxy_upper("HTTPS_PROXY", proxy.url().c_str());
  ScopedEnv no_proxy("no_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  ClientOptions options;
  options.connect_timeout = std::chrono::milliseconds(2000);
  options.stall_timeout = std::chrono::seconds(2);
  auto c = New("https://127.0.0.1:9", [] { return std::string("tok"); }, options);

  struct Case {
    std::string name;
    std::function<std::optional<Error>()> call;
  };
  auto error_of = [](const auto& r) -> std::optional<Error> {
    if (r) return std::nullopt;
    return r.error();
  };
  Thing out;
  const std::vector<Case> cases = {
      {"json", [&] { return error_of(c->Get("/v1/auth/me", into(out))); }},
      {"json without a reply record", [&] { return error_of(c->Post("/v1/auth/logout")); }},
      {"text", [&] { return error_of(c->GetBody("/v1/preview")); }},
      {"bytes", [&] { return error_of(c->GetBytes("/v1/admin/backup/latest")); }},
      {"upload", [&] { return error_of(c->Upload("/v1/admin/backup/restore", "dump", "a.dump", {}, "PGDMP")); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto err = tc.call();
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(IsTransport(*err)) << err->text();
    EXPECT_EQ(StatusOf(*err), 0);
    EXPECT_TRUE(err->text().starts_with("reach the quotation server: ")) << err->text();
  }
}

TEST_F(ClientTest, RedirectsKeepTheTokenWithItsOrigin) {
  FakeService other;
  other.on("GET", "/v1/moved", {200, R"({"id":2})"});
  service.on("GET", "/v1/away", {307, "", {{"Location", other.url() + "/v1/moved"}}});
  service.on("GET", "/v1/here", {302, "", {{"Location", "/v1/target"}}});
  service.on("GET", "/v1/target", {200, R"({"id":3})"});
  service.on("GET", "/v1/loop", {302, "", {{"Location", "/v1/loop"}}});
  service.on("GET", "/v1/ftp", {302, "", {{"Location", "ftp://127.0.0.1/file"}}});
  auto c = client("secret-token");

  Thing out;
  ASSERT_TRUE(c->Get("/v1/away", into(out)));
  EXPECT_EQ(out.ID, 2);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has_header("Authorization"));

  ASSERT_TRUE(c->Get("/v1/here", into(out)));
  EXPECT_EQ(out.ID, 3);
  EXPECT_EQ(service.requests().back().header("Authorization"), "Bearer secret-token");

  service.clear_requests();
  auto loop = c->Get("/v1/loop");
  ASSERT_FALSE(loop);
  EXPECT_TRUE(IsTransport(loop.error())) << loop.error().text();
  EXPECT_EQ(service.requests().size(), 11u);  // the first request and ten redirects

  auto ftp = c->Get("/v1/ftp");
  ASSERT_FALSE(ftp);
  EXPECT_TRUE(IsTransport(ftp.error())) << ftp.error().text();
}

TEST_F(ClientTest, TextGet) {
  service.on("GET", "/v1/preview", {200, "<p>hello</p>", {{"Content-Type", "text/html"}}});
  service.on("GET", "/v1/created", {201, "<p>made</p>", {{"Content-Type", "text/html"}}});
  service.on("GET", "/v1/gone", {401, R"({"error":"Session revoked.","code":"session_revoked"})"});
  service.on("GET", "/v1/denied", {403, R"({"error":"Admins only.","code":"forbidden"})"});
  service.on("GET", "/v1/huge", {200, std::string(kTextReadLimit + 1, 'x'), {{"Content-Type", "text/html"}}});
  auto c = client("t");

  auto ok = c->GetBody("/v1/preview");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "<p>hello</p>");

  auto created = c->GetBody("/v1/created");
  ASSERT_FALSE(created);
  EXPECT_EQ(StatusOf(created.error()), 201);
  EXPECT_EQ(created.error().text(), "server request failed");

  auto gone = c->GetBody("/v1/gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "Session revoked.");
  EXPECT_EQ(CodeOf(gone.error()), "session_revoked");

  auto denied = c->GetBody("/v1/denied");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text(), "Admins only.");
  EXPECT_EQ(CodeOf(denied.error()), "");

  auto huge = c->GetBody("/v1/huge");
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().text().starts_with("read server response: ")) << huge.error().text();
  EXPECT_EQ(StatusOf(huge.error()), 0);
}

// A record reply is read whole into memory, so it has a ceiling like the text and byte replies:
// past it the call fails instead of the host growing with whatever the service sends. (The real
// ceiling is 64 MiB; a small one keeps the test quick.)
TEST_F(ClientTest, RecordRepliesOverTheLimitAreRefused) {
  ASSERT_EQ(ClientOptions{}.json_read_limit, kJsonReadLimit);
  ClientOptions options;
  options.json_read_limit = 1000;
  auto named = [](std::size_t total) {
    const std::string head = R"({"id":7,"name":")", tail = R"("})";
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  service.on("GET", "/v1/at-limit", {200, named(1000)});
  service.on("GET", "/v1/over-limit", {200, named(1001)});
  service.on("POST", "/v1/upload-over-limit", {200, named(1001)});
  auto c = client("tok", options);

  Thing out;
  ASSERT_TRUE(c->Get("/v1/at-limit", into(out)));
  EXPECT_EQ(out.ID, 7);

  Thing untouched;
  auto got = c->Get("/v1/over-limit", into(untouched));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "read server response: reply larger than 1000 bytes");
  EXPECT_FALSE(IsTransport(got.error()));
  EXPECT_EQ(untouched.ID, 0);

  auto uploaded = c->Upload("/v1/upload-over-limit", "document", "a.pdf", into(untouched), "%PDF");
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().text(), "decode server response: reply larger than 1000 bytes");
}

TEST_F(ClientTest, Upload) {
  service.on("POST", "/v1/po/1/document", {200, R"({"id":41,"name":"po.pdf"})"});
  service.on("POST", "/v1/signed-out", {401, R"({"error":"ignored","code":"session_expired"})"});
  service.on("POST", "/v1/too-big", {413, R"({"error":"PDF is larger than 20 MiB","code":"too_big"})"});
  service.on("POST", "/v1/garbled", {200, "not json"});
  auto c = client("tok");
  const std::string pdf = std::string("%PDF-1.4\n\0\xff binary", 18);

  Thing out;
  ASSERT_TRUE(c->Upload("/v1/po/1/document", "document", "po.pdf", into(out), pdf));
  EXPECT_EQ(out.ID, 41);
  auto req = service.requests().back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_TRUE(req.header("Content-Type").starts_with("multipart/form-data; boundary=")) << req.header("Content-Type");
  EXPECT_EQ(req.header("Authorization"), "Bearer tok");
  ASSERT_EQ(req.files.size(), 1u);
  EXPECT_EQ(req.files[0].field, "document");
  EXPECT_EQ(req.files[0].file_name, "po.pdf");
  EXPECT_EQ(req.files[0].content_type, "application/octet-stream");
  EXPECT_EQ(req.files[0].content, pdf);

  // A quote in the file name cannot add a part or a parameter of its own.
  ASSERT_TRUE(c->Upload("/v1/po/1/document", "dump", "evil\"; name=\"other.dump", {}, "PGDMP"));
  req = service.requests().back();
  ASSERT_EQ(req.files.size(), 1u);
  EXPECT_EQ(req.files[0].field, "dump");
  EXPECT_EQ(req.files[0].content, "PGDMP");

  auto signed_out = c->Upload("/v1/signed-out", "document", "a.pdf", {}, pdf);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().text(), "signed out; sign in again");
  EXPECT_EQ(CodeOf(signed_out.error()), "");

  auto big = c->Upload("/v1/too-big", "document", "a.pdf", {}, pdf);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "PDF is larger than 20 MiB");
  EXPECT_EQ(StatusOf(big.error()), 413);
  EXPECT_EQ(CodeOf(big.error()), "");

  auto garbled = c->Upload("/v1/garbled", "document", "a.pdf", into(out), pdf);
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().text().starts_with("decode server response: ")) << garbled.error().text();
}

// A service that works on an uploaded file before it answers is waited for as long as the caller
// allows once the file is sent whole; without that allowance the stall time-out ends the wait, and
// the error says the request arrived whole. A download that does not move still ends at the stall.
TEST_F(ClientTest, AnUploadWaitsForItsReplyAsLongAsItsCallerAllows) {
  constexpr int kWorkMs = 4000;
  service.on("POST", "/v1/work", {200, R"({"id":7,"name":"done"})", {}, kWorkMs});
  service.on("GET", "/v1/slow-bytes", {200, "abc", {}, kWorkMs});
  ClientOptions options;
  options.stall_timeout = std::chrono::seconds(1);
  auto c = client("tok", options);
  const std::string file(1 << 20, 'x');

  Thing out;
  auto waited = c->Upload("/v1/work", "dump", "a.dump", into(out), file, std::chrono::seconds(120));
  ASSERT_TRUE(waited) << waited.error().text();
  EXPECT_EQ(out.Name, "done");

  auto stalled = c->Upload("/v1/work", "dump", "a.dump", into(out), file);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(IsTransport(stalled.error())) << stalled.error().text();
  EXPECT_TRUE(is(stalled.error(), ErrNoReplyAfterSending)) << stalled.error().text();
  EXPECT_NE(stalled.error().text().find("no reply within 1 s"), std::string::npos) << stalled.error().text();

  auto download = c->GetBytes("/v1/slow-bytes");
  ASSERT_FALSE(download);
  EXPECT_TRUE(IsTransport(download.error())) << download.error().text();
  EXPECT_FALSE(is(download.error(), ErrNoReplyAfterSending)) << download.error().text();
}

// Letters that no compression shrinks much, so a reply of them stays long on the link.
std::string scrambledLetters(std::size_t n) {
  std::string out(n, 'a');
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>('a' + x % 26);
  }
  return out;
}

// A call is given up when nothing moves for its stall time-out, however long it takes: a reply
// trickling through a slow link for several times that time-out arrives whole.
TEST_F(ClientTest, AReplyLongerThanTheTimeOutArrivesOverASlowLink) {
  const std::string name = scrambledLetters(64 * 1024);
  service.on("GET", "/v1/long", {200, R"({"id":7,"name":")" + name + R"("})"});
  kivo::testing::TcpProxy link(kivo::testing::url_port(service.url()));
  // About 40 KiB once compressed: some five seconds at 8 KiB a second, a few bytes every tick.
  link.throttle(8 * 1024);
  // Neither time-out bounds the call whole: a reply five times as long as both arrives.
  ClientOptions options;
  options.connect_timeout = std::chrono::seconds(1);
  options.stall_timeout = std::chrono::seconds(1);
  auto c = New(kivo::testing::with_url_port(service.url(), link.port()), [] { return std::string("tok"); }, options);

  Thing out;
  auto got = c->Get("/v1/long", into(out));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(out.ID, 7);
  EXPECT_EQ(out.Name, name);
}

// What nothing moves for the stall time-out is cut, and the error says it stalled, after how long,
// and how far the reply had come.
TEST_F(ClientTest, ACallThatStallsIsCut) {
  const std::string reply = R"({"id":7,"name":")" + std::string(3000 - 18, 'x') + R"("})";
  service.on("GET", "/v1/half", {200, reply, {}, 0, 1000});
  service.on("GET", "/v1/text-half", {200, reply, {{"Content-Type", "text/html"}}, 0, 1000});
  service.on("GET", "/v1/late", {200, reply, {}, 4000});
  service.on("POST", "/v1/late", {200, reply, {}, 4000});
  ClientOptions options;
  options.stall_timeout = std::chrono::seconds(1);
  auto c = client("tok", options);

  struct Case {
    std::string name;
    std::function<Result<void>()> call;
    std::string text;  // the error's text begins with this
    bool transport;
    bool sent_whole = false;
  };
  Thing out;
  const Thing body{1, "one"};
  const std::vector<Case> cases = {
      {"a reply that stops half-way", [&] { return c->Get("/v1/half", into(out)); },
       "read server response: stalled: no byte moved for 1 s with 1000 of 3000 bytes received", false},
      {"a text reply that stops half-way", [&]() -> Result<void> {
         TRY(c->GetBody("/v1/text-half"));
         return {};
       },
       "read server response: stalled: no byte moved for 1 s with 1000 of 3000 bytes received", false},
      {"a reply that never begins", [&] { return c->Get("/v1/late", into(out)); },
       "reach the quotation server: stalled: no byte moved for 1 s", true},
      {"a request sent whole that is never answered", [&] { return c->Post("/v1/late", apiclient::body(body), into(out)); },
       "reach the quotation server: the request was sent whole and no reply came: no reply within 1 s", true, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = tc.call();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), tc.text);
    EXPECT_EQ(IsTransport(r.error()), tc.transport);
    EXPECT_EQ(is(r.error(), ErrNoReplyAfterSending), tc.sent_whole);
  }
}

// A caller watching a reply sees its bytes as they come and the length its head announced; a
// compressed reply is counted as it crosses the link, against its compressed length.
TEST_F(ClientTest, AReplyCanBeWatchedAsItArrives) {
  const std::string reply = R"({"id":7,"name":")" + std::string(3000 - 18, 'x') + R"("})";
  service.on("GET", "/v1/watched", {200, reply, {}, 0, 1000});
  auto c = client("tok");

  ReplyProgress progress;
  std::string text;
  Result<void> got;
  std::thread call([&] { got = c->Get("/v1/watched", into_text(text, &progress)); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (progress.now().received < 1000 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(progress.now().received, 1000);
  EXPECT_EQ(progress.now().total, 3000);
  service.release();
  call.join();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(text, reply);
  EXPECT_EQ(progress.now().received, 3000);

  const std::string compressible = R"({"id":7,"name":")" + repeat("Pompa sentrifugal ", 4000) + R"("})";
  service.on("GET", "/v1/compressed", {200, compressible});
  ReplyProgress packed;
  ASSERT_TRUE(c->Get("/v1/compressed", into_text(text, &packed)));
  EXPECT_EQ(text, compressible);
  EXPECT_GT(packed.now().total, 0);
  EXPECT_LT(packed.now().total, static_cast<std::int64_t>(compressible.size()) / 4);
  EXPECT_EQ(packed.now().received, packed.now().total);
}

// A reply whose head said it was still being made, and so had no length anyone knew, is whole
// once its last byte has come: its watcher is told its length then, and that nothing is being
// prepared any more. A caller that shows a reply as it comes is handed the text piece by piece, the
// pieces making the whole, and never an error's body.
TEST_F(ClientTest, AReplyIsWholeOnceItsLastByteHasCome) {
  const std::string reply = R"({"id":7,"name":")" + repeat("Pompa sentrifugal ", 4000) + R"("})";
  service.on("GET", "/v1/prepared", {200, reply, {{"X-Being-Prepared", "true"}}, 0, 1000});
  service.on("GET", "/v1/refused", {503, R"({"error":"busy"})"});
  auto c = client("tok");

  ReplyProgress progress;
  std::string text, pieces;
  const std::function<void(std::string_view)> each = [&](std::string_view piece) { pieces.append(piece); };
  Result<Revalidation> got;
  std::thread call([&] { got = c->GetTextIfChanged("/v1/prepared", "", text, &progress, &each); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (progress.now().received < 1000 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(progress.now().preparing);
  service.release();
  call.join();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(text, reply);
  EXPECT_EQ(pieces, reply);
  const TransferProgress::Bytes whole = progress.now();
  EXPECT_FALSE(whole.preparing);
  EXPECT_GT(whole.received, 0);
  EXPECT_EQ(whole.total, whole.received);

  pieces.clear();
  EXPECT_FALSE(c->GetTextIfChanged("/v1/refused", "", text, nullptr, &each));
  EXPECT_EQ(pieces, "");
}

// A transfer watched over a slow link shows its bytes as they cross: part of the way while the link
// is slow, all of them once it is done, against the whole length. An upload counts only what has
// left this host, not what curl has handed to the kernel's send queue, where on a slow link the
// whole file waits long after curl is done with it.
TEST_F(ClientTest, ATransferCanBeWatchedAsItCrossesASlowLink) {
  const std::string file = scrambledLetters(256 * 1024);
  service.on("GET", "/v1/admin/backup/latest", {200, file, {{"Content-Type", "application/octet-stream"}}});
  service.on("POST", "/v1/po/1/document", {200, R"({"id":41,"name":"po.pdf"})"});

  struct Case {
    std::string name;
    std::function<Result<void>(const Client&, TransferProgress&)> call;
    // The side of the transfer that moves, as the progress tells it: (so far, whole length).
    std::function<std::pair<std::int64_t, std::int64_t>(const TransferProgress::Bytes&)> moved;
  };
  Thing out;
  const std::vector<Case> cases = {
      {"a download",
       [&](const Client& c, TransferProgress& p) -> Result<void> {
         auto got = TRY(c.Download("/v1/admin/backup/latest", "kivo-backup.dump", &p));
         EXPECT_EQ(got.bytes, file);
         return {};
       },
       [](const TransferProgress::Bytes& b) { return std::pair{b.received, b.total}; }},
      {"an upload",
       [&](const Client& c, TransferProgress& p) {
         JsonOut watched = into(out);
         watched.progress = &p;
         return c.Upload("/v1/po/1/document", "document", "po.pdf", watched, file);
       },
       [](const TransferProgress::Bytes& b) { return std::pair{b.sent, b.send_total}; }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    kivo::testing::TcpProxy link(kivo::testing::url_port(service.url()));
    link.throttle(8 * 1024);  // half a minute for the whole file
    auto c = New(kivo::testing::with_url_port(service.url(), link.port()), [] { return std::string("tok"); });

    TransferProgress progress;
    Result<void> done;
    std::thread call([&] { done = tc.call(*c, progress); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (tc.moved(progress.now()).first == 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto [part, whole] = tc.moved(progress.now());
    EXPECT_GT(part, 0);
    EXPECT_LT(part, whole);
    // The whole length is the file's, with a multipart form's few lines around an upload.
    EXPECT_GE(whole, static_cast<std::int64_t>(file.size()));
    EXPECT_LT(whole, static_cast<std::int64_t>(file.size()) + 1024);

    link.throttle(0);
    call.join();
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(tc.moved(progress.now()), std::pair(whole, whole));
  }
  ASSERT_FALSE(service.requests().empty());
  ASSERT_EQ(service.requests().back().files.size(), 1u);
  EXPECT_EQ(service.requests().back().files[0].content, file);
}

// An upload over a slow link is cut only when its bytes stop crossing: curl is done with a file as
// soon as the kernel's send queue holds it, and the wait for the reply begins once that queue has
// drained, never while it still drains. The upload goes over a connection an earlier call left
// open, whose socket curl names to no request (the test above sends over a new one). A link that
// stops while the queue still holds the file is a stall, and the error does not say the request
// arrived.
TEST_F(ClientTest, AnUploadIsCutOnlyWhenItsBytesStopCrossing) {
  // Three seconds' worth at the link's rate: once curl has handed the file over, it takes three
  // times the stall time-out to cross.
  constexpr std::size_t kRate = 8 * 1024;
  const std::string file = scrambledLetters(3 * kRate);
  service.on("POST", "/v1/po/1/document", {200, R"({"id":41,"name":"po.pdf"})"});
  service.on("GET", "/v1/thing", {200, R"({"id":1,"name":"one"})"});
  ClientOptions options;
  options.stall_timeout = std::chrono::seconds(1);

  struct Case {
    std::string name;
    bool reused;  // an earlier call leaves the connection open for the upload
    bool link_stops;
    std::string text;  // the error's text; empty: the upload arrives
  };
  const std::vector<Case> cases = {
      {"a slow link that keeps moving, on an open connection", true, false, ""},
      {"a link that stops with the file still queued", false, true,
       "reach the quotation server: stalled: no byte moved for 1 s"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    service.clear_requests();
    kivo::testing::TcpProxy link(kivo::testing::url_port(service.url()));
    link.throttle(kRate);
    if (tc.link_stops) link.freeze();
    auto c = New(kivo::testing::with_url_port(service.url(), link.port()), [] { return std::string("tok"); }, options);

    Thing out;
    if (tc.reused) ASSERT_TRUE(c->Get("/v1/thing", into(out)));
    auto sent = c->Upload("/v1/po/1/document", "document", "po.pdf", into(out), file);
    if (tc.text.empty()) {
      ASSERT_TRUE(sent) << sent.error().text();
      EXPECT_EQ(out.ID, 41);
      EXPECT_EQ(link.accepted(), 1);
      ASSERT_FALSE(service.requests().empty());
      ASSERT_EQ(service.requests().back().files.size(), 1u);
      EXPECT_EQ(service.requests().back().files[0].content, file);
      continue;
    }
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(), tc.text);
    EXPECT_TRUE(IsTransport(sent.error()));
    EXPECT_FALSE(is(sent.error(), ErrNoReplyAfterSending));
  }
}

TEST_F(ClientTest, BytesAndDownloads) {
  const std::string dump = std::string("PGDMP\0\x01\x02", 8);
  service.on("GET", "/v1/admin/backup/latest",
             {200, dump,
              {{"Content-Type", "application/octet-stream"},
               {"Content-Disposition", R"(attachment; filename="folder/../backups/db.dump")"},
               {"X-Note", "one"},
               {"X-Note", "two"}}});
  service.on("GET", "/v1/plain", {200, "abc", {{"Content-Type", "application/octet-stream"}}});
  service.on("GET", "/v1/extended",
             {200, "abc",
              {{"Content-Type", "application/octet-stream"},
               {"Content-Disposition", R"(attachment; filename="fallback.pdf"; filename*=UTF-8''PO%20%C3%A9.pdf)"}}});
  service.on("GET", "/v1/signed-out", {401, R"({"error":"nope"})"});
  service.on("GET", "/v1/missing", {404, R"({"error":"No backup yet."})"});
  service.on("GET", "/v1/accepted", {202, R"({"error":"Backup is being made."})"});
  auto c = client("tok");

  auto bytes = c->GetBytes("/v1/admin/backup/latest");
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(bytes->bytes, dump);
  EXPECT_EQ(bytes->headers.Values("x-note"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(bytes->headers.Get("content-type"), "application/octet-stream");

  auto file = c->Download("/v1/admin/backup/latest", "kivo-backup.dump");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "db.dump");
  EXPECT_EQ(file->bytes, dump);
  EXPECT_EQ(c->Download("/v1/plain", "kivo-backup.dump")->name, "kivo-backup.dump");
  EXPECT_EQ(c->Download("/v1/extended", "x")->name, "PO \xC3\xA9.pdf");

  struct Case {
    std::string path;
    int status;
    std::string text;
  };
  for (const auto& tc : std::vector<Case>{{"/v1/signed-out", 401, "signed out; sign in again"},
                                          {"/v1/missing", 404, "No backup yet."},
                                          {"/v1/accepted", 202, "Backup is being made."}}) {
    SCOPED_TRACE(tc.path);
    auto r = c->Download(tc.path, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(StatusOf(r.error()), tc.status);
    EXPECT_EQ(r.error().text(), tc.text);
  }
}

TEST_F(ClientTest, OneClientServesManyTasksAtOnce) {
  service.on("GET", "/v1/thing", {200, R"({"id":1,"name":"one"})"});
  std::atomic<int> token_calls{0};
  auto c = New(service.url(), [&] {
    ++token_calls;
    return std::string("tok");
  });
  std::atomic<int> good{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        Thing out;
        if (c->Get("/v1/thing", into(out)) && out.ID == 1) ++good;
      }
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(good.load(), 160);
  EXPECT_EQ(token_calls.load(), 160);  // asked once per request
}

}  // namespace
}  // namespace kivo::apiclient
