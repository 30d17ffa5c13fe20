/*
 * Runs the service inside the test process and takes it down again. The constructor opens the app
 * on its own schema, binds a port, serves from a background thread, then points the host's API
 * client at it and signs in a new administrator. That client and the session token belong to the
 * whole process, so two fixtures alive at once would overwrite each other's.
 */
#include "server/testing/server_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "backend/auth/password.h"
#include "backend/session/service_client.h"
#include "backend/session/session.h"
#include "backend/store/organizations/organizations.h"

namespace kivo::server::testing {

namespace {

// Turns a failed Result into an exception, since a constructor has no Result to return; what leads
// the message, as in "bind: " and the error's text.
template <class T>
T must(Result<T> r, std::string_view what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().text());
  return std::move(*r);
}

}  // namespace

httplib::Client TestClient(const std::string& base_url) {
  httplib::Client c(base_url);
  c.set_connection_timeout(kSuiteWait);
  c.set_read_timeout(kSuiteWait);
  c.set_write_timeout(kSuiteWait);
  return c;
}

apiclient::ClientOptions TestClientOptions() {
  apiclient::ClientOptions options;
  options.connect_timeout = kSuiteWait;
  options.stall_timeout = kSuiteWait;
  return options;
}

ServerFixture::ServerFixture(std::string prefix, Config config) : schema_(std::move(prefix)) {
  if (kivo::testing::database_url().empty()) throw std::runtime_error("KIVO_TEST_DATABASE_URL is not set");
  if (config.database.empty()) config.database = kivo::testing::database_url();
  config.schema = schema_.name();
  config.listen = "127.0.0.1:0";
  // A count equal to the default cannot be told from an unset one, so both become 16.
  if (config.workers <= 0 || config.workers == Config{}.workers) config.workers = 16;
  auto quiet = [](std::string_view) {};
  app_ = must(OpenApp(config, quiet), "open the service");
  server_ = must(Server::Create(app_), "create the server");
  server_->SetLog([this](std::string_view line) {
    std::lock_guard lock(log_mu_);
    log_.emplace_back(line);
  });
  // Port 0 lets the system pick a free port; Bind returns it, so base_url_ is complete before the
  // thread starts.
  const int port = must(server_->Bind("127.0.0.1", 0), "bind");
  base_url_ = "http://127.0.0.1:" + std::to_string(port);
  thread_ = std::thread([this] { (void)server_->Run(); });

  apiclient::GlobalInit();
  backend::ConfigureAPI(apiclient::New(base_url_, [] { return backend::SessionToken(); }, TestClientOptions()));
  admin_ = create_user(kAdminEmail, "Admin", store::kRoleAdmin);
  admin_token_ = login(kAdminEmail);
}

ServerFixture::~ServerFixture() {
  backend::ConfigureAPI(nullptr);
  backend::setSessionTokenMemory("");
  // Stop comes before the join, which waits for Run to return; the store closes last because the
  // server works on the same app.
  server_->Stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  app_->store.Close();
}

store::Context ServerFixture::ctx() const {
  auto org = store::DefaultOrganization(app_->store, store::Context{});
  // A failed lookup gives an empty organization id here instead of throwing.
  return store::WithOrgID(store::Context{}, org ? org->ID : "");
}

store::AuthUser ServerFixture::create_user(std::string_view email, std::string_view name, std::string_view role) {
  std::string hash = must(auth::HashPassword(kPassword), "hash password");
  return must(store::CreateUser(app_->store, ctx(), email, name, hash, role), "create user");
}

std::string ServerFixture::login(std::string_view email, std::string_view password, bool remember) {
  return must(app_->auth->Login(ctx(), email, password, remember), "sign in").Token;
}

void ServerFixture::use_token(const std::string& token) const { backend::setSessionTokenMemory(token); }

std::vector<std::string> ServerFixture::log_lines() const {
  std::lock_guard lock(log_mu_);
  // Returns a copy made under the lock, so callers can walk it while the server keeps logging.
  return log_;
}

std::uint64_t UnnamedTempBytes() {
  const char* dir = std::getenv("TMPDIR");
  const std::string folder = dir && *dir ? dir : "/tmp";
  std::uint64_t held = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    // An open file whose name was removed has a link target such as "/tmp/x (deleted)". The added
    // slash keeps out siblings such as /tmp2, and a descriptor whose link cannot be read is
    // skipped. A file held by two descriptors counts twice.
    if (ec || !target.starts_with(folder + "/") || !target.ends_with("(deleted)")) continue;
    struct stat st {};
    if (::stat(fd.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) held += static_cast<std::uint64_t>(st.st_size);
  }
  return held;
}

}  // namespace kivo::server::testing
