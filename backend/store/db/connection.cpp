#include "backend/store/db/connection.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "backend/store/db/pg_error.h"
#include "base/text.h"

namespace kivo::store {

namespace {

constexpr Oid kByteaOid = 17;

std::string trimmed_libpq_message(const char* msg) {
  return std::string(text::trim_ascii_space(msg ? std::string_view(msg) : std::string_view()));
}

std::string field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}

// The server's refusal as an error: "ERROR: message (SQLSTATE 23505)", with the details as payload.
// A failure libpq reports on its own (a lost connection, mostly) carries no SQLSTATE, only its text.
Error result_error(PGconn* conn, const PGresult* r) {
  PgError pg;
  if (r != nullptr)
    pg = PgError{field(r, PG_DIAG_SQLSTATE), field(r, PG_DIAG_CONSTRAINT_NAME), field(r, PG_DIAG_MESSAGE_PRIMARY),
                 field(r, PG_DIAG_MESSAGE_DETAIL)};
  pg.connection_lost = PQstatus(conn) != CONNECTION_OK;
  if (pg.sqlstate.empty()) {
    std::string text = trimmed_libpq_message(PQerrorMessage(conn));
    pg.message = text;
    return Error::with_payload(std::move(text), std::move(pg));
  }
  std::string severity = field(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity.empty()) severity = "ERROR";
  std::string text = severity + ": " + pg.message + " (SQLSTATE " + pg.sqlstate + ")";
  return Error::with_payload(std::move(text), std::move(pg));
}

void ignore_notice(void*, const char*) {}

std::string upper_head(std::string_view sql, std::size_t n) {
  sql = text::trim_ascii_space(sql);
  std::string head(sql.substr(0, std::min(n, sql.size())));
  for (char& c : head) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return head;
}

// The statements worth a name on the server: those it plans. Utility statements (DDL, SET,
// savepoints) have no plan to keep and mostly run once, so they go unnamed.
bool plannable(std::string_view sql) {
  const std::string head = upper_head(sql, 7);
  for (std::string_view word : {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH", "VALUES"})
    if (head.starts_with(word) &&
        (head.size() == word.size() || !std::isalnum(static_cast<unsigned char>(head[word.size()]))))
      return true;
  return false;
}

// What a failed run of a prepared statement says about the statement itself.
enum class Staleness {
  kNone,     // the failure is the statement's own (a constraint, a bad value): the name stays good
  kChanged,  // a table under it changed shape since it was prepared: the server refused to run it
  kGone,     // the server no longer knows the name
  kMissing,  // an object it names is gone
};

Staleness staleness(const Error& err) {
  const PgError* pg = as<PgError>(err);
  if (pg == nullptr) return Staleness::kNone;
  if (pg->sqlstate == "0A000" && pg->message.find("cached plan") != std::string::npos) return Staleness::kChanged;
  if (pg->sqlstate == "26000") return Staleness::kGone;
  // Undefined table, column, function, object; invalid schema name.
  if (pg->sqlstate == "42P01" || pg->sqlstate == "42703" || pg->sqlstate == "42883" || pg->sqlstate == "42704" ||
      pg->sqlstate == "3F000")
    return Staleness::kMissing;
  return Staleness::kNone;
}

// A connection keeps this many statements prepared at most; beyond them statements go unnamed, so
// texts built per call (a list of n placeholders) cannot grow a server process without bound.
constexpr std::size_t kMaxPrepared = 512;

// A stalled server (its host frozen, its processes stopped) keeps its connections open and its
// kernel still acknowledges what we send, so neither TCP nor libpq ever gives up on it: every wait
// for it needs a deadline of our own. How long a connection may take to come up at most, unless
// the connection string says (connect_timeout):
constexpr auto kConnectCap = std::chrono::seconds(10);

// Waits until the socket is ready for one of events; false when the deadline passes first.
bool wait_socket(int fd, short events, Deadline deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      timeout = static_cast<int>(std::min<long long>(left, 60'000));
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, timeout);
    // A poll failure other than a signal is left for libpq to find on the socket.
    if (n > 0 || (n < 0 && errno != EINTR)) return true;
  }
}

// Cancel requests under way; libpq's cancel waits for the server's reply, which a stalled server
// does not give, so each runs on a thread of its own and only a few at once. Beyond them a
// connection is only dropped, which the server notices when it next reads or writes.
std::atomic<int> g_cancels{0};
constexpr int kMaxCancels = 8;

void cancel_in_background(PGconn* conn) {
  if (g_cancels.fetch_add(1) >= kMaxCancels) {
    g_cancels.fetch_sub(1);
    return;
  }
  PGcancel* cancel = PQgetCancel(conn);
  if (cancel == nullptr) {
    g_cancels.fetch_sub(1);
    return;
  }
  try {
    std::thread([cancel] {
      char err[256];
      PQcancel(cancel, err, sizeof err);
      PQfreeCancel(cancel);
      g_cancels.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    PQfreeCancel(cancel);
    g_cancels.fetch_sub(1);
  }
}

}  // namespace

// A statement that only reads, so running it a second time changes nothing.
bool reads_only(std::string_view sql) {
  const std::string head = upper_head(sql, 7);
  return head.starts_with("SELECT") && (head.size() == 6 || !std::isalnum(static_cast<unsigned char>(head[6])));
}

Result<std::unique_ptr<Conn>> Conn::connect(const PoolOptions& options, Deadline deadline) {
  const std::string& dsn = options.dsn;
  // libpq's parse errors quote pieces of the connection string, a password included; refuse a
  // malformed one without them.
  char* parse_err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(dsn.c_str(), &parse_err);
  if (parse_err) PQfreemem(parse_err);
  if (!opts) return fail("connect to Postgres: the connection string is malformed");
  // libpq applies connect_timeout only when it connects blocking; it is kept here as the cap.
  auto cap = std::chrono::duration_cast<Clock::duration>(kConnectCap);
  for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
    int seconds = 0;
    if (std::string_view(o->keyword) != "connect_timeout" || o->val == nullptr) continue;
    const std::string_view v = o->val;
    if (std::from_chars(v.data(), v.data() + v.size(), seconds).ec == std::errc() && seconds > 0)
      cap = std::chrono::seconds(std::max(seconds, 2));  // libpq's own floor
  }
  PQconninfoFree(opts);
  if (passed(deadline)) return fail(spent());
  deadline = earlier(deadline, Clock::now() + cap);
  // Keepalives notice a peer that vanished while the connection sat idle, the user time-out one
  // that stops acknowledging what we send. Settings of the connection string come after ours and
  // win; the encoding comes last, since every text the store reads is taken as UTF-8.
  const char* const keys[] = {"keepalives",       "keepalives_idle", "keepalives_interval", "keepalives_count",
                              "tcp_user_timeout", "dbname",          "client_encoding",     nullptr};
  const char* const values[] = {"1", "30", "10", "3", "30000", dsn.c_str(), "UTF8", nullptr};
  auto conn = std::make_unique<Conn>(PQconnectStartParams(keys, values, 1));
  if (conn->conn_ == nullptr) return fail(unavailable("connect to Postgres: out of memory"));
  auto refused = [&] {
    return unavailable("connect to Postgres: " + trimmed_libpq_message(PQerrorMessage(conn->conn_)));
  };
  if (PQstatus(conn->conn_) == CONNECTION_BAD) return fail(refused());
  for (PostgresPollingStatusType st = PGRES_POLLING_WRITING; st != PGRES_POLLING_OK;) {
    if (st == PGRES_POLLING_FAILED || PQsocket(conn->conn_) < 0) return fail(refused());
    if (!wait_socket(PQsocket(conn->conn_), st == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline))
      return fail(timed_out("connect to Postgres: the server did not answer in time", true));
    st = PQconnectPoll(conn->conn_);
  }
  PQsetNoticeProcessor(conn->conn_, ignore_notice, nullptr);
  // Sending never blocks: a full socket buffer is waited out against the deadline like an answer.
  if (PQsetnonblocking(conn->conn_, 1) != 0) return fail(refused());
  std::string setup = "SET TimeZone TO 'UTC'; SET DateStyle TO 'ISO'";
  // plan_cache_mode as the statement table expects it whatever the server's settings: a named
  // statement settles on one plan, an unnamed one is planned for its values on every call.
  setup += "; SET plan_cache_mode TO auto";
  if (options.statement_timeout_ms > 0)
    setup += "; SET statement_timeout = " + std::to_string(options.statement_timeout_ms);
  if (options.lock_timeout_ms > 0) setup += "; SET lock_timeout = " + std::to_string(options.lock_timeout_ms);
  if (auto r = conn->exec_script(setup, deadline); !r) return fail(wrap("connect to Postgres", r.error()));
  conn->lock_wait_ms_ = options.lock_timeout_ms;
  return conn;
}

bool Conn::still_open() {
  if (lost()) return false;
  pollfd p{PQsocket(conn_), POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return true;
  // The goodbye and the end of the stream may take more than one read to reach.
  for (int i = 0; i < 3 && !lost(); ++i)
    if (PQconsumeInput(conn_) == 0) break;
  return !lost();
}

Result<Rows> Conn::query(std::string_view sql, const Params& params, Deadline deadline, int result_format,
                         Planning planning) {
  std::vector<const char*> values(params.size());
  std::vector<int> lengths(params.size()), formats(params.size());
  std::vector<Oid> types(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    // libpq reads text parameters up to their first NUL: refuse rather than send a shorter value.
    // The SQLSTATE is the server's own for text it cannot hold, so the refusal reads as the data's.
    if (!p.is_null() && !p.is_binary() && p.value().find('\0') != std::string::npos) {
      std::string text = "parameter $" + std::to_string(i + 1) + " contains a NUL byte";
      return fail(Error::with_payload(text, PgError{"22021", "", text, ""}));
    }
    values[i] = p.is_null() ? nullptr : p.value().c_str();
    lengths[i] = static_cast<int>(p.value().size());
    formats[i] = p.is_binary() ? 1 : 0;
    types[i] = p.is_binary() ? kByteaOid : 0;
  }
  if (passed(deadline)) return fail(spent());
  std::string stmt(sql);
  const int n = static_cast<int>(params.size());
  if (planning == Planning::kPerCall || !plannable(sql))
    return per_call(stmt, n, types.data(), values.data(), lengths.data(), formats.data(), result_format, deadline);
  // A binary parameter is declared bytea where a text one leaves the type to the server: the same
  // text with other declared types is another statement.
  std::string key = std::move(stmt);
  if (std::any_of(types.begin(), types.end(), [](Oid t) { return t != 0; })) {
    key.push_back('\0');
    for (Oid t : types) key.push_back(t == 0 ? 't' : 'b');
  }
  return run_prepared(key, n, types.data(), values.data(), lengths.data(), formats.data(), result_format, deadline);
}

Result<void> Conn::tidy_statements(Deadline deadline) {
  const std::uint64_t generation = generation_source_ ? generation_source_->load(std::memory_order_acquire) : 0;
  if (generation == generation_ && !reset_pending_) return {};
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return {};
  if (!statements_.empty() || reset_pending_) TRY(exec_script("DEALLOCATE ALL", deadline));
  statements_.clear();
  reset_pending_ = false;
  generation_ = generation;
  return {};
}

void Conn::follow_generation(const std::atomic<std::uint64_t>* source) {
  generation_source_ = source;
  generation_ = source->load(std::memory_order_acquire);
}

Result<void> Conn::exec_script(std::string_view sql, Deadline deadline) {
  if (passed(deadline)) return fail(spent());
  std::string stmt(sql);
  if (!PQsendQuery(conn_, stmt.c_str())) return fail(lost_error());
  TRY(answer(deadline));
  return {};
}

Result<std::int64_t> Conn::copy_in(std::string_view sql, const std::function<Result<bool>(std::string&)>& next,
                                   Deadline deadline) {
  if (passed(deadline)) return fail(spent());
  std::string stmt(sql);
  if (!PQsendQuery(conn_, stmt.c_str())) return fail(lost_error());
  TRY(flush(deadline));
  TRY(await_result(deadline));
  PGresult* started = PQgetResult(conn_);
  if (started == nullptr || PQresultStatus(started) != PGRES_COPY_IN) {
    const bool copying = started != nullptr && (PQresultStatus(started) == PGRES_COPY_OUT ||
                                                PQresultStatus(started) == PGRES_COPY_BOTH);
    auto r = take(started);
    if (copying) broken_ = true;  // a copy the other way: nothing here can finish it
    else if (started != nullptr) (void)answer(deadline);  // the rest of the command's results
    if (r) return fail("copy in: the statement is not a COPY FROM STDIN");
    return fail(r.error());
  }
  PQclear(started);
  std::optional<Error> feed_failure;
  std::string chunk;
  for (;;) {
    chunk.clear();
    auto more = next(chunk);
    if (!more) {
      feed_failure = more.error();
      break;
    }
    if (!chunk.empty()) {
      int put = 0;
      while ((put = PQputCopyData(conn_, chunk.data(), static_cast<int>(chunk.size()))) == 0) TRY(drain(deadline));
      if (put < 0) break;
    }
    if (!*more) break;
  }
  int ended = 0;
  while ((ended = PQputCopyEnd(conn_, feed_failure ? "the data could not be read" : nullptr)) == 0) TRY(drain(deadline));
  auto done = answer(deadline);
  if (feed_failure) return fail(*feed_failure);
  if (!done) return fail(done.error());
  return done->affected();
}

Result<void> Conn::send(std::string_view sql, int result_format, Deadline deadline) {
  if (passed(deadline)) return fail(spent());
  const std::string stmt(sql);
  if (!PQsendQueryParams(conn_, stmt.c_str(), 0, nullptr, nullptr, nullptr, nullptr, result_format))
    return fail(lost_error());
  return flush(deadline);
}

Result<Rows> Conn::per_call(const std::string& sql, int n, const Oid* types, const char* const* values,
                            const int* lengths, const int* formats, int result_format, Deadline deadline) {
  if (!PQsendQueryParams(conn_, sql.c_str(), n, types, values, lengths, formats, result_format))
    return fail(lost_error());
  return answer(deadline);
}

Result<Rows> Conn::run_prepared(const std::string& key, int n, const Oid* types, const char* const* values,
                                const int* lengths, const int* formats, int result_format, Deadline deadline) {
  const bool outside_tx = PQtransactionStatus(conn_) == PQTRANS_IDLE;
  TRY(tidy_statements(deadline));
  for (int attempt = 0;; ++attempt) {
    auto it = statements_.find(key);
    if (it == statements_.end()) {
      if (statements_.size() >= kMaxPrepared)
        return per_call(key, n, types, values, lengths, formats, result_format, deadline);
      std::string name = "kivo_" + std::to_string(++named_);
      if (!PQsendPrepare(conn_, name.c_str(), key.c_str(), n, types)) return fail(lost_error());
      TRY(answer(deadline));
      it = statements_.emplace(key, std::move(name)).first;
    }
    if (!PQsendQueryPrepared(conn_, it->second.c_str(), n, values, lengths, formats, result_format))
      return fail(lost_error());
    auto rows = answer(deadline);
    if (rows) return rows;
    const Staleness why = staleness(rows.error());
    if (why == Staleness::kNone || lost()) return rows;
    // One stale name says the table is out of date; the next moment between transactions clears it.
    statements_.erase(it);
    reset_pending_ = true;
    if (attempt > 0 || !outside_tx || why == Staleness::kMissing) return rows;
  }
}

Result<Rows> Conn::take(PGresult* raw) {
  std::shared_ptr<pg_result> res(raw, &PQclear);
  ExecStatusType st = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return fail(result_error(conn_, raw));
  Rows rows;
  rows.res_ = std::move(res);
  return rows;
}

Error Conn::lost_error() {
  broken_ = true;
  Error e = result_error(conn_, nullptr);
  if (auto* pg = e.payload<PgError>()) {
    PgError lost = *pg;
    lost.connection_lost = true;
    return Error::with_payload(e.text(), std::move(lost));
  }
  return e;
}

Error Conn::expire() {
  broken_ = expired_ = true;
  cancel_in_background(conn_);
  return timed_out("the database did not answer in time", true);
}

Result<void> Conn::drain(Deadline deadline) {
  if (!wait_socket(PQsocket(conn_), POLLIN | POLLOUT, deadline)) return fail(expire());
  if (PQconsumeInput(conn_) == 0 || PQflush(conn_) < 0) return fail(lost_error());
  return {};
}

Result<void> Conn::flush(Deadline deadline) {
  for (;;) {
    const int f = PQflush(conn_);
    if (f == 0) return {};
    if (f < 0) return fail(lost_error());
    TRY(drain(deadline));
  }
}

Result<void> Conn::await_result(Deadline deadline) {
  while (PQisBusy(conn_)) {
    if (!wait_socket(PQsocket(conn_), POLLIN, deadline)) return fail(expire());
    if (PQconsumeInput(conn_) == 0) return fail(lost_error());
  }
  return {};
}

Result<Rows> Conn::answer(Deadline deadline) {
  TRY(flush(deadline));
  std::optional<Result<Rows>> out;
  for (;;) {
    TRY(await_result(deadline));
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr) break;
    const ExecStatusType st = PQresultStatus(r);
    const bool copying = st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH;
    auto rows = take(r);
    if (!out || *out) out = std::move(rows);
    // A copy started outside copy_in has nobody to feed or read it.
    if (copying) {
      broken_ = true;
      break;
    }
  }
  if (!out) return fail(lost_error());
  return std::move(*out);
}

}  // namespace kivo::store
