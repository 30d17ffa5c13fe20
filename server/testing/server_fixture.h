// Test support: kivo-server in-process on 127.0.0.1 (a free port) over a fresh, migrated schema of
// the test cluster, an administrator with a session, and the host's service client pointed at it so
// that tests drive the host's own bound objects (AuthAPI, AdminAPI, Quotation) against the real
// service.
//
//   class AdminRoutesTest : public ::testing::Test {
//    protected:
//     static void SetUpTestSuite() { f = new kivo::server::testing::ServerFixture("admin_routes"); }
//     static void TearDownTestSuite() { delete f; }
//     void SetUp() override { f->use_token(f->admin_token()); }
//     static kivo::server::testing::ServerFixture* f;
//   };
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/apiclient/client.h"
#include "backend/store/account/users.h"
#include "server/server.h"
#include "testing/pg_schema.h"

namespace kivo::server::testing {

inline constexpr std::string_view kAdminEmail = "admin@kivo.test";
inline constexpr std::string_view kPassword = "correct horse battery";

// How long a test waits on a service before it calls an answer missing: at least a plain build's
// limit on each test (testing/test_main.cpp). On a loaded machine an answer (a sign-in hashes its
// password) may come late, and only that limit, which names the test, may decide that it never came.
inline constexpr std::chrono::seconds kSuiteWait{900};

// A client of a service under test ("http://127.0.0.1:PORT") that connects, sends and reads for up
// to kSuiteWait; and the host's service client options with the same waits.
httplib::Client TestClient(const std::string& base_url);
apiclient::ClientOptions TestClientOptions();

// The bytes this process holds in unnamed files of its temporary folder (TMPDIR, else /tmp), as its
// open descriptors show them: what replies waiting for their readers hold there.
std::uint64_t UnnamedTempBytes();

class ServerFixture {
 public:
  // Throws std::runtime_error when the cluster is missing or the server cannot start.
  explicit ServerFixture(std::string prefix, Config config = {});
  ~ServerFixture();
  ServerFixture(const ServerFixture&) = delete;
  ServerFixture& operator=(const ServerFixture&) = delete;

  const std::string& base_url() const { return base_url_; }  // "http://127.0.0.1:PORT"
  Server& server() { return *server_; }
  const App& app() const { return *app_; }
  const store::Store& store() const { return app_->store; }
  // A store context carrying the installation's organization.
  store::Context ctx() const;
  const kivo::testing::SuiteSchema& schema() const { return schema_; }

  const store::AuthUser& admin() const { return admin_; }
  const std::string& admin_token() const { return admin_token_; }

  // An active account with kPassword as its password (role "staff" or "admin").
  store::AuthUser create_user(std::string_view email, std::string_view name, std::string_view role = "staff");
  // A fresh session of the account (signed in through the authentication service, not over HTTP).
  std::string login(std::string_view email, std::string_view password = kPassword, bool remember = false);

  // Makes the host's session token this one (memory only); the service client is already installed.
  void use_token(const std::string& token) const;

  // The request lines the server logged so far.
  std::vector<std::string> log_lines() const;

 private:
  kivo::testing::SuiteSchema schema_;
  std::shared_ptr<App> app_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::string base_url_;
  store::AuthUser admin_;
  std::string admin_token_;
  mutable std::mutex log_mu_;
  std::vector<std::string> log_;
};

}  // namespace kivo::server::testing
