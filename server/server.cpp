#include "server/server.h"

#include <fcntl.h>
#include <malloc.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/temp_file.h"
#include "backend/auth/password.h"
#include "backend/store/account/user_guards.h"
#include "backend/store/db/migrations.h"
#include "backend/store/organizations/organizations.h"
#include "server/client_address.h"
#include "server/fair_share.h"
#include "server/http/compression.h"
#include "server/http/multipart.h"
#include "server/http/shared_copy.h"
#include "server/http/transport.h"
#include "server/routes/routes.h"
#include "server/reply.h"
#include "server/services/backup.h"
#include "server/temp_room.h"
#include "server/tools.h"

namespace kivo::server {

namespace {

// Multipart framing around a file: boundaries and part headers.
constexpr std::size_t kMultipartSlack = 64 * 1024;
// How long /readyz waits on the database at most before it answers 503, from its arrival.
constexpr std::chrono::milliseconds kReadinessWait{2000};

void stderrLog(std::string_view line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::cerr << line << '\n';
}

std::string bearerToken(const Request& req) {
  std::string h = req.header("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (h.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), h.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
      }))
    return h.substr(prefix.size());
  return {};
}

// How long an upload with a length waits for its room before its body is read, on its worker:
// long enough for a file whose readers are about done to be waited for rather than cut.
constexpr std::chrono::milliseconds kUploadRoomWait{2000};
// An upload without a length asks for its room in steps of this as it is written, on the I/O
// thread that reads it, which waits for nothing: a step the folder cannot grant at once refuses it.
constexpr std::uint64_t kUploadStep = std::uint64_t{8} << 20;
// The files one form may spool: each holds a descriptor until its handler returns, so a form of
// many small files must not take the process's descriptors.
constexpr std::size_t kSpooledFilesAtMost = 4;

// The accounts with a spooled upload under way, by route. An upload holds room in the temporary
// folder from before its body is read, at its client's pace, until its handler returns; a second
// one of the same account to the same address (a second restore beside the first) can only wait
// for the first, so it is refused at once, before it asks for room or takes a place in the line
// for it, where it would hold back every other writer of the folder for room it cannot use.
class UploadsUnderWay : public std::enable_shared_from_this<UploadsUnderWay> {
 public:
  // The account's place, held until the holder goes; nothing where it has one there already.
  std::optional<std::shared_ptr<void>> hold(std::int64_t account, const std::string& route) {
    auto key = std::make_pair(account, route);
    std::lock_guard lock(mu_);
    if (!under_way_.insert(key).second) return std::nullopt;
    return std::shared_ptr<void>(nullptr, [self = shared_from_this(), key](void*) {
      std::lock_guard lock(self->mu_);
      self->under_way_.erase(key);
    });
  }

 private:
  std::mutex mu_;
  std::set<std::pair<std::int64_t, std::string>> under_way_;
};

// A spooled upload that could not be stored: the server's disk, never the client's request. A
// write refused within the room reserved for it means the disk was filled from outside the
// service.
Error spoolFailure(int err, bool within_room) {
  std::string what = "store the upload in the temporary folder " + TempRoot();
  if (within_room && DiskFull(err))
    what += ", within the room reserved for it (something outside the service filled the disk)";
  return FolderFailure(kTempFolder, err, std::move(what));
}

// How a log line names its request: the service's own id, the client's beside it when it sent one
// (a client's ids may repeat), and the address it came from as the sign-in limiter counts it (the
// forwarded one behind a trusted proxy). The address is always a parsed IP address or the socket's
// own, so a client cannot write into the log through X-Forwarded-For.
std::string requestIds(http::Exchange& ex, const TrustedProxies& proxies) {
  std::string ids = "rid=" + ex.id();
  if (!ex.client_id().empty()) ids += " client_rid=" + ex.client_id();
  return ids + " from=" + ClientAddress(ex.request(), proxies);
}

// Deactivation revokes an account's sessions; its owner is told the account is inactive rather
// than that the session was ended.
Error explainRefusal(const App& app, const store::Context& ctx, const std::string& token, const Error& err) {
  const auto* s = as<store::SessionError>(err);
  if (s == nullptr || s->Code != store::kSessionRevoked) return err;
  auto inactive = store::SessionAccountInactive(app.store, ctx, auth::HashSessionToken(token));
  if (inactive && *inactive) return store::MakeSessionError(store::kSessionInactive);
  return err;
}

}  // namespace

// One request on its way through the service: the parts that outlive the step that reads the
// body.
struct Call {
  std::shared_ptr<http::Exchange> ex;
  RequestContext ctx;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  const Route* route = nullptr;
  // Its waits on the database, in admission, in the handler and in a reply that reads on as it is
  // sent, together; its store context carries it.
  std::shared_ptr<store::Budget> db_budget;

  // The body as it comes in.
  std::size_t total = 0;
  bool too_large = false;
  bool too_many_files = false;
  int write_errno = 0;   // a spooled upload could not be stored
  bool granted = false;  // ... though its room was granted
  std::optional<Error> refused;  // the folder's owner refused a spooled upload its room
  // Spooled uploads: files with no name, open until the handler has returned, and the room they
  // hold of the temporary folder. pending is made before the body, with the announced length's
  // room, for the first file of the form; fd is the one being written, which holds
  // [0, reserved) of the disk and has written bytes.
  std::shared_ptr<RoomShare> room;
  std::vector<int> spooled;
  int pending = -1;
  std::uint64_t pending_room = 0;
  int fd = -1;
  std::uint64_t written = 0, reserved = 0;
  std::size_t files = 0;
  std::optional<http::MultipartReader> multipart;
  // Its account's one spooled upload to this route, while it runs.
  std::shared_ptr<void> upload_place;
  // Refused for a body the route would never read: nothing of it is read to keep the connection.
  bool body_unwanted = false;

  Call(std::shared_ptr<http::Exchange> e, RequestContext c, std::chrono::milliseconds db_wait)
      : ex(std::move(e)), ctx(std::move(c)), db_budget(std::make_shared<store::Budget>(db_wait)) {
    ctx.set_db_budget(db_budget);
  }
  ~Call() { removeSpooled(); }
  void removeSpooled() {
    for (int f : spooled) ::close(f);
    spooled.clear();
    fd = pending = -1;
    // Closed first: the books give the room back once the disk has it.
    if (room) room->give_back_all();
    upload_place.reset();
  }
  // A file for an upload; -1 with errno on failure.
  int newFile() {
    const int f = unnamed_temp_file("kivo-upload");
    if (f >= 0) spooled.push_back(f);
    return f;
  }
  // The file being written is whole: the room granted past its end goes back.
  void settle() {
    if (fd < 0) return;
    if (reserved > written) room->give_back(reserved - written);
    reserved = written;
    fd = -1;
  }
  // The next file of the form begins.
  bool beginFile() {
    settle();
    if (++files > kSpooledFilesAtMost) return too_many_files = true, false;
    if (pending >= 0) {
      fd = std::exchange(pending, -1);
      reserved = std::exchange(pending_room, 0);
    } else {
      if ((fd = newFile()) < 0) return write_errno = errno, false;
      reserved = 0;
    }
    written = 0;
    return true;
  }
  // data to the file being written, within its room: what it lacks is asked for first, without
  // waiting (this runs on the I/O thread). Only what data needs is asked for as a writer asks (files
  // that may go, go for it); the room ahead of it, so that not every piece asks, is taken only where
  // the disk has it free now, and never past what the body may still bring (limit, counted with
  // data). A step asked whole would refuse a body that fits for room it was never going to write.
  bool store(std::string_view data, std::uint64_t limit) {
    if (written + data.size() > reserved) {
      const std::uint64_t need = written + data.size() - reserved;
      const std::uint64_t left = limit > total ? limit - total : 0;
      bool held = false;
      for (const std::uint64_t ahead : {std::min(kUploadStep, left), std::min(kUploadStep / 8, left)})
        if (ahead > 0 && room->take_free(need + ahead)) {
          reserved += need + ahead;
          held = true;
          break;
        }
      if (!held) {
        auto grant = room->take(need);
        if (!grant) return refused = std::move(grant.error()), false;
        reserved += need;
      }
    }
    const std::uint64_t before = written;
    while (!data.empty()) {
      const ssize_t w = ::write(fd, data.data(), data.size());
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        room->wrote(written - before);
        return write_errno = w < 0 ? errno : EIO, granted = true, false;
      }
      written += static_cast<std::uint64_t>(w);
      data.remove_prefix(static_cast<std::size_t>(w));
    }
    room->wrote(written - before);
    return true;
  }
  Request& req() { return ex->request(); }
  // What a refused body may still be read and dropped to keep the connection.
  std::uint64_t drainLimit() const {
    return route ? route->options.max_body + kMultipartSlack : kJsonBodyLimit;
  }
};

struct Server::Impl {
  explicit Impl(const TrustedProxies& p) : proxies(p) {}
  std::function<void(std::string_view)> log = stderrLog;
  const TrustedProxies& proxies;  // the App's, which outlives the server
  std::mutex log_mu;
  std::unique_ptr<http::Transport> transport;
  int newest_migration = 0;
  std::atomic<bool> stall_seen{false};  // readiness last found the workers stalled
  const std::shared_ptr<UploadsUnderWay> uploads = std::make_shared<UploadsUnderWay>();
  // Replies under way after their head (streamed, from a file, or from memory beyond what the
  // socket took at once) that were not cut yet (the service's request id -> method, route and ids
  // as the log names them), and those the drain's end cut: their producers, stopped by the closing
  // connection, say "the client left" later, and that is not what happened.
  std::mutex streams_mu;
  std::map<std::string, std::string> streams;
  std::set<std::string> cut_by_drain;

  void streamCut(const std::string& rid, const std::string& what, std::string_view why) {
    {
      std::lock_guard lock(streams_mu);
      streams.erase(rid);
      if (cut_by_drain.contains(rid)) return;
    }
    writeLog("cut " + what + ": " + std::string(why));
  }
  void streamDone(const std::string& rid) {
    std::lock_guard lock(streams_mu);
    streams.erase(rid);
  }
  // A reply cut after its head has a line of its own, under its status line's ids: that line was
  // written already.
  http::ReplyEnd followReply(http::Exchange& ex, const std::string& method, const std::string& pattern) {
    const std::string rid = ex.id(),
                      what = method + " " + (pattern.empty() ? "-" : pattern) + " " + requestIds(ex, proxies);
    {
      std::lock_guard lock(streams_mu);
      streams.emplace(rid, what);
    }
    return {[this, rid, what](std::string_view why) { streamCut(rid, what, why); }, [this, rid] { streamDone(rid); }};
  }
  // The drain's time is up: the replies still under way are cut now (their connections close).
  void cutAtDrainEnd() {
    std::map<std::string, std::string> cut;
    {
      std::lock_guard lock(streams_mu);
      cut.swap(streams);
      for (const auto& [rid, what] : cut) cut_by_drain.insert(rid);
    }
    for (const auto& [rid, what] : cut)
      writeLog("cut " + what + ": the shutdown drain's time ran out before the reply was whole");
  }

  void writeLog(std::string_view line) {
    std::function<void(std::string_view)> l;
    {
      std::lock_guard lock(log_mu);
      l = log;
    }
    l(line);
  }

  void serve(Server& self, std::shared_ptr<http::Exchange> ex);
  Result<void> admit(Server& self, Call& call);
  void startBody(Server& self, const std::shared_ptr<Call>& call);
  void readBody(Server& self, const std::shared_ptr<Call>& call);
  void finishBody(Server& self, const std::shared_ptr<Call>& call, http::BodyOutcome outcome);
  void runHandler(Server& self, const std::shared_ptr<Call>& call);
  void answer(Server& self, Call& call, Result<Response> result);
  void logLine(Call& call, int status);
  std::function<void(int)> statusLine(Call& call);
  static void retryAfterOnUnavailable(int status, Pairs& headers);
  Refusal refusal(Server& self, const Error& err, const std::string& where);
};

Server::Server(std::shared_ptr<App> app) : app_(std::move(app)), impl_(std::make_unique<Impl>(app_->proxies)) {}

Server::~Server() {
  Stop();
  impl_->transport.reset();
}

void Server::SetLog(std::function<void(std::string_view)> log) {
  std::lock_guard lock(impl_->log_mu);
  impl_->log = std::move(log);
}

Result<std::unique_ptr<Server>> Server::Create(std::shared_ptr<App> app) {
  std::unique_ptr<Server> s(new Server(std::move(app)));
  Routes r{s->router_, s->errors_, *s->app_};
  using Register = Result<void> (*)(Routes&);
  for (Register reg : {RegisterAuthRoutes, RegisterCompanyRoutes, RegisterClientRoutes, RegisterAdminRoutes,
                       RegisterBackupRoutes, RegisterReleaseRoutes, RegisterQuotationRoutes, RegisterDraftRoutes,
                       RegisterVerificationRoutes, RegisterPurchaseOrderRoutes, RegisterPOSourceRoutes,
                       RegisterReconciliationRoutes, RegisterDeletionRoutes})
    TRY(reg(r));
  TRY(s->registerProbes());

  const Config& config = s->app_->config;
  http::Limits limits;
  limits.workers = std::max(1, config.workers);
  limits.max_connections = std::max(1, config.max_connections);
  limits.max_connections_per_address = std::max(1, config.max_connections_per_address);
  limits.drain_time = std::chrono::seconds(std::max(0, config.drain_seconds));
  limits.reply_hold = std::chrono::seconds(std::max(1, config.reply_hold_seconds));
  // A request's waits end within --database-wait-ms of its arrival, so a worker that only waits on
  // the database is free again within it; three times that, and never under 15 s, also leaves room
  // for work on the processor (an export, a password hash) on a loaded machine. A restore holds its
  // worker for minutes, but only one runs at a time: it stalls nothing while the other workers move.
  limits.stall_limit = std::max(std::chrono::milliseconds(15000),
                                3 * std::chrono::milliseconds(std::max(1, config.database_wait_ms)));
  limits.io_threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 2, 4);
  Server* self = s.get();
  s->impl_->transport = std::make_unique<http::Transport>(
      limits, [self](std::shared_ptr<http::Exchange> ex) { self->impl_->serve(*self, std::move(ex)); });
  s->impl_->transport->on_drain_end([self] { self->impl_->cutAtDrainEnd(); });
  s->impl_->transport->on_reply_under_way([self](http::Exchange& ex) {
    return self->impl_->followReply(ex, ex.request().method, ex.request().pattern);
  });
  for (const Route& route : s->router_.routes()) {
    if (route.options.io_thread) s->impl_->transport->answer_on_io_thread(route.method, route.pattern);
    // Readiness must answer while every worker is held (a database that hangs holds them all).
    else if (route.options.probe) s->impl_->transport->answer_apart(route.method, route.pattern);
  }
  return s;
}

// /healthz: the process answers. /readyz: the database answers and carries every migration this
// build knows, the instance is not draining, and its workers make progress: an instance whose
// workers are all held while requests wait serves nobody, and a proxy should send elsewhere. Neither
// is logged per call; a stall is logged when readiness first sees it and when it is over.
Result<void> Server::registerProbes() {
  auto migrations = TRY(store::LoadMigrations(app_->config.schema));
  for (const auto& m : migrations) impl_->newest_migration = std::max(impl_->newest_migration, m.version);
  const RouteOptions probe{.access = Access::kPublic, .probe = true};
  RouteOptions on_io = probe;
  on_io.io_thread = true;
  // Both answers carry the build's version, so a proxy's or an operator's check can tell that every
  // instance runs the same one.
  const auto versioned = [](Response r) {
    r.headers.emplace_back("X-Kivo-Version", std::string(ServiceVersion()));
    return r;
  };
  router_.get("/healthz", [versioned](RequestContext&, const Request&) -> Result<Response> {
    return versioned(Response::json(R"({"status":"ok"})"));
  }, on_io);
  router_.get("/readyz", [this, versioned](RequestContext& ctx, const Request&) -> Result<Response> {
    return versioned(readiness(ctx));
  }, probe);
  return {};
}

Response Server::readiness(RequestContext& ctx) {
  auto not_ready = [](std::string_view why) {
    return Response::json(R"({"status":"not ready","reason":")" + std::string(why) + "\"}", 503);
  };
  if (impl_->transport && impl_->transport->stopping()) return not_ready("stopping");
  if (std::string stalled = impl_->transport ? impl_->transport->stalled() : ""; !stalled.empty()) {
    if (!impl_->stall_seen.exchange(true)) impl_->writeLog("not ready: " + stalled);
    return Response::json(R"({"status":"not ready","reason":"workers","detail":")" + stalled + "\"}", 503);
  }
  if (impl_->stall_seen.exchange(false)) impl_->writeLog("ready again: the workers are moving");
  auto pool = ctx.store().PoolOrError();
  if (!pool) return not_ready("database");
  auto rows = (*pool)->query("SELECT COALESCE(MAX(version), 0) FROM " +
                             store::QuoteIdentifier(app_->config.schema) + ".schema_migrations");
  if (!rows || rows->empty()) return not_ready("database");
  auto version = rows->int64(0, 0);
  if (!version || *version < impl_->newest_migration) return not_ready("migrations");
  return Response::json(R"({"status":"ready"})");
}

void Server::Impl::serve(Server& self, std::shared_ptr<http::Exchange> ex) {
  const App& app = *self.app_;
  auto call = std::make_shared<Call>(std::move(ex), RequestContext(app, store::Context{}),
                                     std::chrono::milliseconds(std::max(1, app.config.database_wait_ms)));
  // Time spent queued for a worker counts as waiting: when a stalled database holds every worker,
  // the requests behind them must not each wait a whole budget of their own once their turn comes.
  call->db_budget->spend(std::chrono::steady_clock::now() - call->ex->received());
  store::BudgetScope budget(*call->db_budget);
  if (auto ok = admit(self, *call); !ok) return answer(self, *call, std::unexpected(ok.error()));
  if (call->ex->has_body()) return startBody(self, call);
  runHandler(self, call);
}

// Route, announced size and session: everything decided before a byte of the body is read.
Result<void> Server::Impl::admit(Server& self, Call& call) {
  const App& app = *self.app_;
  Request& req = call.req();
  Router::Match m = self.router_.match(req.method, req.path);
  if (m.route == nullptr) return fail(m.other_method ? method_not_allowed(std::move(m.allowed)) : ErrNotFound);
  call.route = m.route;
  req.pattern = m.route->pattern;
  req.captures = std::move(m.captures);
  const RouteOptions& options = m.route->options;
  // A probe that waited on the database as long as a request may would outlast the checker's own
  // time-out. Its time counts from its arrival too.
  if (options.probe) {
    // The request's budget, already charged with the wait since its arrival, shortened to the probe's.
    const auto wait = std::chrono::milliseconds(std::max(1, app.config.database_wait_ms));
    call.db_budget->spend(wait - std::min(kReadinessWait, wait));
  }
  // The organization, read afresh; writes and sign-ins wait while a restore runs. A signed-in
  // request reads its session in the same round trip, though a refusal of the session still comes
  // after the restore's and the size's.
  const bool signed_in = options.access != Access::kPublic;
  std::string token = bearerToken(req);
  std::optional<Result<store::SessionUser>> session;
  if (!options.probe) {
    if (signed_in && !token.empty()) {
      store::InstallationAndSession both = app.auth->ValidateSessionWithInstallation(call.ctx.store_ctx(), token);
      TRY(AdmitRequest(call.ctx, req.method, std::move(both.installation)));
      session = std::move(both.session);
    } else {
      TRY(AdmitRequest(call.ctx, req.method));
    }
  }

  const bool multipart = http::multipart_boundary(req.header("Content-Type")).has_value();
  if (auto announced = call.ex->content_length();
      announced && *announced > options.max_body + (multipart ? kMultipartSlack : 0))
    return fail(ErrBodyTooLarge);
  // A body an upload route would not read is refused by its type: read, it would sit whole in
  // memory (only a form's files are spooled) to be refused at its end, holding neither room nor the
  // account's one upload meanwhile.
  if (!options.form_field.empty() && call.ex->has_body() && !multipart) {
    call.body_unwanted = true;
    return fail(wrap_text("send the file as the form field \"" + std::string(options.form_field) +
                              "\" of a multipart/form-data body with its boundary",
                          ErrInvalidBody));
  }

  if (signed_in) {
    if (token.empty()) return fail(auth::ErrMissingSession);
    if (!session) session = app.auth->ValidateSession(call.ctx.store_ctx(), token);
    if (!*session) return fail(explainRefusal(app, call.ctx.store_ctx(), token, session->error()));
    call.ctx.set_session(std::move(token), std::move(**session));
    if (options.access == Access::kAdmin) TRY(call.ctx.require_admin());
  } else if (!token.empty()) {
    call.ctx.set_session(std::move(token), std::nullopt);
  }
  return {};
}

void Server::Impl::startBody(Server& self, const std::shared_ptr<Call>& call) {
  const RouteOptions& options = call->route->options;
  // An upload that says its length has its room before its body is read: a refusal is answered
  // before the body, and a client that waits for 100 Continue gets it instead. The wait for it
  // holds no thread: the body is read once the owner answers, on a worker.
  if (options.spool_uploads && http::multipart_boundary(call->req().header("Content-Type"))) {
    Call* c = call.get();
    if (c->ctx.signed_in()) {
      auto place = uploads->hold(c->ctx.user().ID, call->route->pattern);
      if (!place) return answer(self, *call, fail(ErrUploadUnderWay));
      c->upload_place = std::move(*place);
    }
    c->room = TempRoom::Folder().share();
    if (const auto announced = c->ex->content_length()) {
      if ((c->pending = c->newFile()) < 0) return answer(self, *call, fail(spoolFailure(errno, false)));
      c->room->ask(*announced, kUploadRoomWait,
                   [&self, call, announced = *announced, later = c->ex->later()](Result<void> granted) {
        later([&self, call, announced, granted = std::move(granted)] {
          if (!granted) return call->removeSpooled(), self.impl_->answer(self, *call, fail(granted.error()));
          call->pending_room = announced;
          self.impl_->readBody(self, call);
        });
      });
      return;
    }
  }
  readBody(self, call);
}

void Server::Impl::readBody(Server& self, const std::shared_ptr<Call>& call) {
  const RouteOptions& options = call->route->options;
  Request& req = call->req();
  const std::size_t limit = options.max_body;
  std::function<bool(std::string_view)> sink;
  const std::string content_type = req.header("Content-Type");
  auto boundary = http::multipart_boundary(content_type);
  if (boundary) {
    Call* c = call.get();
    const bool spool = options.spool_uploads;
    c->multipart.emplace(
        *boundary,
        [c, spool](const http::PartHead& part) {
          c->settle();
          UploadedFile f;
          f.field = part.name;
          f.filename = part.filename;
          f.content_type = part.content_type;
          if (spool && !part.filename.empty()) {
            if (!c->beginFile()) return false;
            f.spooled_fd = c->fd;
          }
          c->req().files.push_back(std::move(f));
          return true;
        },
        // What the body may still bring: no more than it announced, where it did.
        [c, limit, bound = std::min<std::uint64_t>(limit, c->ex->content_length().value_or(limit))](
            std::string_view data) {
          c->total += data.size();
          if (c->total > limit) return c->too_large = true, false;
          UploadedFile& f = c->req().files.back();
          f.size += data.size();
          if (c->fd < 0) {
            f.content.append(data);
            return true;
          }
          return c->store(data, bound);
        });
    sink = [c](std::string_view data) { return c->multipart->feed(data); };
  } else if (std::string_view(content_type).substr(0, content_type.find(';')) == "multipart/form-data") {
    // A form without a boundary cannot be read at all.
    return answer(self, *call, fail(wrap_text("the upload was not read completely", ErrInvalidBody)));
  } else {
    Call* c = call.get();
    sink = [c, limit](std::string_view data) {
      c->total += data.size();
      if (c->total > limit) return c->too_large = true, false;
      c->req().body.append(data);
      return true;
    };
  }
  call->ex->read_body(limit + (boundary ? kMultipartSlack : 0), std::move(sink),
                      [&self, call](http::BodyOutcome o) { self.impl_->finishBody(self, call, o); });
}

void Server::Impl::finishBody(Server& self, const std::shared_ptr<Call>& call, http::BodyOutcome outcome) {
  call->settle();
  using O = http::BodyOutcome;
  if (outcome == O::kTimedOut || outcome == O::kBroken) {
    // Nobody is left to read a reply; the line says what became of the request. What it held of the
    // folder, and its account's place for an upload, go now, not once the exchange lets go of it.
    call->removeSpooled();
    logLine(*call, outcome == O::kTimedOut ? 408 : 400);
    return call->ex->abort();
  }
  if (outcome == O::kMalformed)
    return answer(self, *call, fail(wrap_text("the request body's chunked framing is malformed", ErrInvalidBody)));
  if (outcome == O::kTooLarge || call->too_large) return answer(self, *call, fail(ErrBodyTooLarge));
  if (call->too_many_files)
    return call->removeSpooled(),
           answer(self, *call,
                  fail(wrap_text("the form holds more than " + std::to_string(kSpooledFilesAtMost) + " files",
                                 ErrInvalidBody)));
  // What the folder took of an upload it then refused goes before the reply says so.
  if (call->refused) return call->removeSpooled(), answer(self, *call, fail(*call->refused));
  if (call->write_errno != 0)
    return call->removeSpooled(), answer(self, *call, fail(spoolFailure(call->write_errno, call->granted)));
  if (outcome == O::kRefused || (call->multipart && !call->multipart->finished())) {
    const char* what = call->multipart ? "the upload was not read completely" : "the request body was not read completely";
    return answer(self, *call, fail(wrap_text(what, ErrInvalidBody)));
  }
  runHandler(self, call);
}

void Server::Impl::runHandler(Server& self, const std::shared_ptr<Call>& call) {
  Result<Response> result = [&]() -> Result<Response> {
    store::BudgetScope budget(*call->db_budget);
    try {
      return call->route->handler(call->ctx, call->req());
    } catch (const std::exception& e) {
      return fail(server_fault(std::string("handler threw: ") + e.what()));
    } catch (...) {
      return fail(server_fault("handler threw"));
    }
  }();
  // A write that lost to a restore's hold on the tables is refused as writes are while it runs.
  if (!result) result = fail(RestoreConflict(call->ctx, call->req().method, result.error()));
  // Spooled uploads are the handler's to read while it runs; they go now, not after the reply.
  call->removeSpooled();
  answer(self, *call, std::move(result));
}

void Server::Impl::answer(Server& self, Call& call, Result<Response> result) {
  Request& req = call.req();
  std::uint64_t drain = call.drainLimit();
  int status = 0;
  Response reply;
  // Only HEAD may be answered with a head whose body was never made.
  const bool head = req.method == "HEAD";
  if (result && result->unmade != Response::Unmade::kNo && !head)
    result = fail(server_fault(req.method + " " + req.pattern + " answered with a body it did not make"));
  // A reply made in steps is a copy with this one reader, whose file is made before the head: a
  // folder that refuses it is answered as an error instead.
  if (result && result->stream) {
    const std::optional<std::uint64_t> length =
        result->stream_length == Response::kUnknownLength ? std::nullopt : std::optional(result->stream_length);
    // Its one reader's form: kept gzipped only for a reader that takes it so.
    auto made = http::SharedCopy::Make(std::move(result->stream),
                                       http::compressible(result->content_type) &&
                                           http::accepts_gzip(req.header("Accept-Encoding")),
                                       length);
    result->stream = nullptr;
    if (!made) {
      result = fail(FolderFailure(kTempFolder, made.error(), "make a reply's file in the temporary folder " + TempRoot()));
    } else {
      (*made)->stop_when_unread();
      result->shared = std::move(*made);
    }
  }
  // The method, route and ids an error's log line names.
  const std::string where =
      req.method + " " + (req.pattern.empty() ? "-" : req.pattern) + " " + requestIds(*call.ex, proxies);
  if (result) {
    reply = std::move(*result);
    status = reply.status;
    // A reply from memory is followed only if the socket does not take it whole at once
    // (on_reply_under_way): most never are.
    if ((reply.shared || reply.body_file) && !head) {
      http::ReplyEnd end = followReply(*call.ex, req.method, req.pattern);
      reply.cut = std::move(end.cut);
      reply.done = [end_done = std::move(end.done), done = std::move(reply.done)] {
        end_done();
        if (done) done();
      };
      // A copy that fails before its first bytes is answered as its failure says, as the handler's
      // own error would have been, and its status line says so.
      reply.refused = [this, &self, where](const ReplyFailure& failure) {
        return refusal(self, failure.folder_errno != 0 ? FolderFailure(kTempFolder, failure.folder_errno, failure.why)
                             : failure.error        ? *failure.error
                                                    : server_unavailable(failure.why),
                       where);
      };
      reply.headed = statusLine(call);
    }
  } else {
    Refusal r = refusal(self, result.error(), where);
    status = r.status;
    reply = Response::json(std::move(r.body), r.status);
    reply.headers = std::move(r.headers);
    // A body over the limit, or of a type the route never reads, is not read to its end: the
    // connection goes with the reply.
    if (status == 413 || call.body_unwanted) drain = 0;
  }
  retryAfterOnUnavailable(status, reply.headers);
  if (!reply.headed) logLine(call, status);
  call.ex->send(std::move(reply), drain);
}

// Every "try again later" says when.
void Server::Impl::retryAfterOnUnavailable(int status, Pairs& headers) {
  if (status == 503 && std::none_of(headers.begin(), headers.end(),
                                    [](const auto& h) { return ::strcasecmp(h.first.c_str(), "Retry-After") == 0; }))
    headers.emplace_back("Retry-After", std::to_string(kUnavailableRetrySeconds));
}

// An error's reply, from the error table, its detail logged under where (the method, route and ids).
Refusal Server::Impl::refusal(Server& self, const Error& err, const std::string& where) {
  ErrorReply e = self.errors_.reply(err);
  Refusal r{e.status, "application/json", error_body(e), {}};
  if (e.retry_after > 0) r.headers.emplace_back("Retry-After", std::to_string(e.retry_after));
  for (auto& field : e.headers) r.headers.push_back(std::move(field));
  retryAfterOnUnavailable(r.status, r.headers);
  if (!e.log_detail.empty()) writeLog("error " + where + ": " + e.log_detail);
  return r;
}

void Server::Impl::logLine(Call& call, int status) {
  if (auto line = statusLine(call)) line(status);
}

// The status line's words are taken now, while the call is whole; the status may come later (a
// copy's head waits for its first bytes).
std::function<void(int)> Server::Impl::statusLine(Call& call) {
  if (call.route != nullptr && call.route->options.probe) return nullptr;
  const Request& req = call.req();
  std::string what = req.method + " " + (req.pattern.empty() ? "-" : req.pattern);
  std::string ids = requestIds(*call.ex, proxies);
  if (call.ctx.signed_in()) ids += " user=" + std::to_string(call.ctx.user().ID);
  return [this, what = std::move(what), ids = std::move(ids), started = call.started](int status) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    writeLog(what + " " + std::to_string(status) + " " + std::to_string(ms.count()) + "ms " + ids);
  };
}

Result<int> Server::Bind(const std::string& host, int port) { return impl_->transport->bind(host, port); }

Result<void> Server::Run() { return impl_->transport->run(); }

void Server::Stop() {
  if (impl_ && impl_->transport) impl_->transport->stop();
}

std::string Server::StillRunning() const {
  return impl_ && impl_->transport ? impl_->transport->still_running() : std::string();
}

void Server::StopAfterGrace() {
  if (impl_ && impl_->transport)
    impl_->transport->stop_after(std::chrono::seconds(std::max(0, app_->config.stop_grace_seconds)));
}

Result<std::shared_ptr<App>> OpenApp(const Config& config, std::function<void(std::string_view)> log) {
  if (!log) log = stderrLog;
  auto app = std::make_shared<App>();
  app->config = config;
  app->clock = [] { return kivo::now(); };
  auth::SetHashingLimit(config.hash_slots > 0 ? config.hash_slots : auth::DefaultHashingSlots(),
                        std::chrono::milliseconds(config.hash_wait_ms));
  store::Config sc{config.database, config.schema, nullptr};
  log("kivo-server: store " + sc.RedactedDSN() + " schema " + config.schema);
  {
    // Migrations run on a connection of their own, without the requests' time-outs.
    store::Config mc = sc;
    mc.MaxConns = 1;
    store::Store migrating = TRY(store::Store::Open(mc));
    auto migrated = store::Migrate(migrating, store::Context{});
    migrating.Close();
    if (!migrated) return fail(migrated.error());
  }
  sc.MaxConns = std::max(1, config.pool_size);
  sc.StatementTimeoutMs = std::max(0, config.statement_timeout_ms);
  sc.LockTimeoutMs = std::max(0, config.lock_timeout_ms);
  app->store = TRY(store::Store::Open(sc));
  for (const auto& line : TRY(RecoverRestore(*app))) log("kivo-server: " + line);
  for (const auto& line : TakeBackTempFolder()) log("kivo-server: " + line);
  TRY(store::DefaultOrganization(app->store, store::Context{}));
  app->proxies = TRY(TrustedProxies::Parse(config.trusted_proxies));
  // Sign-in budgets live in the database, so every instance on it counts against the same ones.
  app->limiter = auth::DatabaseLoginLimiter(app->store);
  app->auth = std::make_shared<auth::Service>(app->store, app->limiter, app->clock);
  return app;
}

void ConfigureAllocator() {
  ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

}  // namespace kivo::server
