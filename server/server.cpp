#include "server/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <httplib.h>
#include <iostream>
#include <mutex>

#include "backend/auth/password.h"
#include "backend/store/account/user_guards.h"
#include "backend/store/db/migrations.h"
#include "backend/store/organizations/organizations.h"
#include "server/routes/routes.h"

namespace kivo::server {

namespace {

// How long a connection may sit without a byte moving; a large upload or download only needs to
// keep moving, not to finish within it.
constexpr int kReadTimeoutSeconds = 30;
constexpr int kWriteTimeoutSeconds = 30;
constexpr int kKeepAliveSeconds = 5;
constexpr std::size_t kKeepAliveMaxCount = 1000;
// Multipart framing around a file: boundaries and part headers.
constexpr std::size_t kMultipartSlack = 64 * 1024;

void stderr_log(std::string_view line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::cerr << line << '\n';
}

std::string bearer_token(const Request& req) {
  std::string h = req.header("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (h.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), h.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
      }))
    return h.substr(prefix.size());
  return {};
}

// A 0600 file in the temporary folder; its path, or an error.
Result<std::pair<int, std::string>> temp_file(std::string_view stem) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + std::string(stem) + "-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) return fail("create temporary file");
  return std::pair{fd, path};
}

// Deactivation revokes an account's sessions; its owner is told the account is inactive rather
// than that the session was ended.
Error explain_refusal(const App& app, const store::Context& ctx, const std::string& token, const Error& err) {
  const auto* s = as<store::SessionError>(err);
  if (s == nullptr || s->Code != store::kSessionRevoked) return err;
  auto inactive = store::SessionAccountInactive(app.store, ctx, auth::HashSessionToken(token));
  if (inactive && *inactive) return store::sessionError(store::kSessionInactive);
  return err;
}

}  // namespace

struct Server::Impl {
  httplib::Server http;
  std::function<void(std::string_view)> log = stderr_log;
  int workers = 64;

  void serve(Server& self, const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader* reader);
};

Server::Server(std::shared_ptr<App> app) : app_(std::move(app)), impl_(std::make_unique<Impl>()) {
  impl_->workers = std::max(4, app_->config.workers);
}

Server::~Server() { Stop(); }

void Server::SetLog(std::function<void(std::string_view)> log) { impl_->log = std::move(log); }

Result<std::unique_ptr<Server>> Server::Create(std::shared_ptr<App> app) {
  std::unique_ptr<Server> s(new Server(std::move(app)));
  Routes r{s->router_, s->errors_, *s->app_};
  using Register = Result<void> (*)(Routes&);
  for (Register reg : {RegisterAuthRoutes, RegisterCompanyRoutes, RegisterClientRoutes, RegisterAdminRoutes,
                       RegisterBackupRoutes, RegisterReleaseRoutes, RegisterQuotationRoutes, RegisterDraftRoutes,
                       RegisterVerificationRoutes, RegisterPurchaseOrderRoutes, RegisterPOSourceRoutes,
                       RegisterReconciliationRoutes, RegisterDeletionRoutes})
    TRY(reg(r));

  httplib::Server& http = s->impl_->http;
  const int workers = s->impl_->workers;
  http.new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<std::size_t>(workers)); };
  http.set_read_timeout(kReadTimeoutSeconds, 0);
  http.set_write_timeout(kWriteTimeoutSeconds, 0);
  http.set_keep_alive_timeout(kKeepAliveSeconds);
  http.set_keep_alive_max_count(kKeepAliveMaxCount);
  http.set_payload_max_length(s->router_.largest_body() + kMultipartSlack);
  http.set_tcp_nodelay(true);

  Server* self = s.get();
  auto plain = [self](const httplib::Request& q, httplib::Response& a) { self->impl_->serve(*self, q, a, nullptr); };
  auto reading = [self](const httplib::Request& q, httplib::Response& a, const httplib::ContentReader& c) {
    self->impl_->serve(*self, q, a, &c);
  };
  http.Get(".*", plain);
  http.Post(".*", reading);
  http.Put(".*", reading);
  http.Patch(".*", reading);
  http.Delete(".*", reading);
  // Refuse an oversized body by its announced length before any of it is read.
  http.set_pre_routing_handler([self](const httplib::Request& q, httplib::Response& a) {
    auto m = self->router_.match(q.method, q.path);
    if (m.route == nullptr || !q.has_header("Content-Length")) return httplib::Server::HandlerResponse::Unhandled;
    const auto announced = std::strtoull(q.get_header_value("Content-Length").c_str(), nullptr, 10);
    if (announced <= m.route->options.max_body + (q.is_multipart_form_data() ? kMultipartSlack : 0))
      return httplib::Server::HandlerResponse::Unhandled;
    ErrorReply e = self->errors_.reply(Error(ErrBodyTooLarge));
    a.status = e.status;
    a.set_header("Connection", "close");
    a.set_content(error_body(e), "application/json");
    self->impl_->log(q.method + " " + m.route->pattern + " " + std::to_string(e.status) + " 0ms");
    return httplib::Server::HandlerResponse::Handled;
  });
  return s;
}

void Server::Impl::serve(Server& self, const httplib::Request& hreq, httplib::Response& hres,
                         const httplib::ContentReader* reader) {
  const auto started = std::chrono::steady_clock::now();
  const App& app = *self.app_;
  Request req;
  req.method = hreq.method;
  req.path = hreq.path;
  req.remote_addr = hreq.remote_addr;
  for (const auto& [k, v] : hreq.params) req.query.emplace_back(k, v);
  for (const auto& [k, v] : hreq.headers) req.headers.emplace_back(k, v);

  RequestContext ctx(app, store::WithOrgID(store::Context{}, app.org_id()));
  std::vector<std::string> spooled;

  auto run = [&]() -> Result<Response> {
    Router::Match m = self.router_.match(req.method, req.path);
    if (m.route == nullptr) return fail(m.other_method ? ErrMethodNotAllowed : ErrNotFound);
    const Route& route = *m.route;
    req.pattern = route.pattern;
    req.captures = std::move(m.captures);

    if (route.options.access != Access::kPublic) {
      std::string token = bearer_token(req);
      if (token.empty()) return fail(auth::ErrMissingSession);
      auto session = app.auth->ValidateSession(ctx.store_ctx(), token);
      if (!session) return fail(explain_refusal(app, ctx.store_ctx(), token, session.error()));
      ctx.set_session(std::move(token), std::move(*session));
      if (route.options.access == Access::kAdmin) TRY(ctx.require_admin());
    } else if (std::string token = bearer_token(req); !token.empty()) {
      ctx.set_session(std::move(token), std::nullopt);
    }

    if (reader != nullptr) {
      const std::size_t limit = route.options.max_body;
      std::size_t total = 0;
      bool too_large = false;
      if (hreq.is_multipart_form_data()) {
        int fd = -1;
        bool write_failed = false;
        bool ok = (*reader)(
            [&](const httplib::MultipartFormData& part) {
              if (fd >= 0) ::close(fd), fd = -1;
              UploadedFile f;
              f.field = part.name;
              f.filename = part.filename;
              f.content_type = part.content_type;
              if (route.options.spool_uploads && !part.filename.empty()) {
                auto t = temp_file("kivo-upload");
                if (!t) return write_failed = true, false;
                fd = t->first;
                f.spooled_path = t->second;
                spooled.push_back(t->second);
              }
              req.files.push_back(std::move(f));
              return true;
            },
            [&](const char* data, std::size_t n) {
              total += n;
              if (total > limit) return too_large = true, false;
              UploadedFile& f = req.files.back();
              f.size += n;
              if (fd < 0) {
                f.content.append(data, n);
                return true;
              }
              while (n > 0) {
                ssize_t w = ::write(fd, data, n);
                if (w <= 0) return write_failed = true, false;
                data += w;
                n -= static_cast<std::size_t>(w);
              }
              return true;
            });
        if (fd >= 0) ::close(fd);
        if (too_large) return fail(ErrBodyTooLarge);
        if (write_failed) return fail("store the upload in a temporary file");
        if (!ok) return fail(wrap_text("the upload was not read completely", ErrInvalidBody));
      } else {
        bool ok = (*reader)([&](const char* data, std::size_t n) {
          total += n;
          if (total > limit) return too_large = true, false;
          req.body.append(data, n);
          return true;
        });
        if (too_large) return fail(ErrBodyTooLarge);
        if (!ok) return fail(wrap_text("the request body was not read completely", ErrInvalidBody));
      }
    } else {
      req.body = hreq.body;
    }

    try {
      return route.handler(ctx, req);
    } catch (const std::exception& e) {
      return fail(std::string("handler threw: ") + e.what());
    } catch (...) {
      return fail("handler threw");
    }
  };

  Result<Response> result = run();
  for (const auto& p : spooled) std::remove(p.c_str());

  int status = 0;
  if (result) {
    Response& r = *result;
    status = r.status;
    hres.status = r.status;
    for (const auto& [k, v] : r.headers) hres.set_header(k, v);
    if (r.stream) {
      auto stream = std::move(r.stream);
      auto done = std::move(r.done);
      hres.set_content_provider(
          static_cast<std::size_t>(r.stream_length), r.content_type.empty() ? "application/octet-stream" : r.content_type,
          [stream](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The whole reply is written in one call; the library calls again only after a failure.
            if (offset != 0) return false;
            return stream([&sink](std::string_view chunk) { return sink.write(chunk.data(), chunk.size()); });
          },
          [done](bool) {
            if (done) done();
          });
    } else if (r.status != 204) {
      hres.set_content(r.body, r.content_type.empty() ? "application/octet-stream" : r.content_type);
      if (r.done) r.done();
    } else if (r.done) {
      r.done();
    }
  } else {
    ErrorReply e = self.errors_.reply(result.error());
    status = e.status;
    hres.status = e.status;
    if (e.status == 413) hres.set_header("Connection", "close");
    if (e.retry_after > 0) hres.set_header("Retry-After", std::to_string(e.retry_after));
    hres.set_content(error_body(e), "application/json");
    if (!e.log_detail.empty()) log("error " + req.method + " " + (req.pattern.empty() ? "-" : req.pattern) + ": " + e.log_detail);
  }

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::string line = req.method + " " + (req.pattern.empty() ? "-" : req.pattern) + " " + std::to_string(status) +
                     " " + std::to_string(ms.count()) + "ms";
  if (ctx.signed_in()) line += " user=" + std::to_string(ctx.user().ID);
  log(line);
}

Result<int> Server::Bind(const std::string& host, int port) {
  if (port == 0) {
    int p = impl_->http.bind_to_any_port(host);
    if (p <= 0) return fail("listen on " + host + ": no free port");
    return p;
  }
  if (!impl_->http.bind_to_port(host, port)) return fail("listen on " + host + ":" + std::to_string(port) + ": cannot bind");
  return port;
}

Result<void> Server::Run() {
  if (!impl_->http.listen_after_bind()) {
    if (!impl_->http.is_valid()) return fail("serve: the server is not valid");
  }
  return {};
}

void Server::Stop() {
  if (impl_) impl_->http.stop();
}

Result<std::shared_ptr<App>> OpenApp(const Config& config, std::function<void(std::string_view)> log) {
  if (!log) log = stderr_log;
  auto app = std::make_shared<App>();
  app->config = config;
  app->clock = [] { return kivo::now(); };
  auth::SetHashingLimit(config.hash_slots > 0 ? config.hash_slots : auth::DefaultHashingSlots(),
                        std::chrono::milliseconds(config.hash_wait_ms));
  store::Config sc{config.database, config.schema, nullptr};
  log("kivo-server: store " + sc.RedactedDSN() + " schema " + config.schema);
  app->store = TRY(store::Store::Open(sc));
  TRY(store::Migrate(app->store, store::Context{}));
  auto org = TRY(store::DefaultOrganization(app->store, store::Context{}));
  app->set_org_id(org.ID);
  app->proxies = TRY(TrustedProxies::Parse(config.trusted_proxies));
  // Sign-in budgets live in the database, so every instance on it counts against the same ones.
  app->limiter = auth::DatabaseLoginLimiter(app->store);
  app->auth = std::make_shared<auth::Service>(app->store, app->limiter, app->clock);
  return app;
}

}  // namespace kivo::server
