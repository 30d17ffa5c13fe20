#include "backend/store/db/db.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <unordered_map>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/text.h"

namespace kivo::store {

namespace {

// The database cannot be reached at all: marked with a connection-class SQLSTATE, so callers tell it
// from a statement the server refused.
Error unavailable(std::string text) {
  PgError pg{"08006", "", text, "", true};
  return Error::with_payload(std::move(text), std::move(pg));
}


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

}  // namespace

bool is_pg_error(const Error& err, std::string_view sqlstate, std::string_view constraint) {
  const PgError* pg = as<PgError>(err);
  return pg != nullptr && pg->sqlstate == sqlstate && (constraint.empty() || pg->constraint == constraint);
}

bool is_unavailable(const PgError& pg) {
  if (pg.connection_lost || pg.timed_out) return true;
  const std::string_view s = pg.sqlstate;
  // 08: connection exception; 53: insufficient resources; 57P01-57P03: the server is shutting down
  // or not yet accepting; 57014: cancelled by statement_timeout; 55P03: lock_timeout ran out.
  return s.starts_with("08") || s.starts_with("53") || s == "57P01" || s == "57P02" || s == "57P03" ||
         s == "57014" || s == "55P03";
}

bool database_unavailable(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause())
    if (const PgError* pg = e->payload<PgError>(); pg != nullptr && is_unavailable(*pg)) return true;
  return false;
}

Param::Param(Time t) : value_(timefmt::rfc3339(t)), null_(false) {}
Param::Param(Date d) : value_(timefmt::date(d)), null_(d.empty()) {}

// --- Rows ---

int Rows::size() const { return res_ ? PQntuples(res_.get()) : 0; }

std::int64_t Rows::affected() const {
  if (!res_) return 0;
  const char* n = PQcmdTuples(res_.get());
  std::int64_t v = 0;
  if (n && *n) std::from_chars(n, n + std::char_traits<char>::length(n), v);
  return v;
}

bool Rows::is_null(int row, int col) const { return !res_ || PQgetisnull(res_.get(), row, col); }

std::string_view Rows::text(int row, int col) const {
  if (is_null(row, col)) return {};
  return std::string_view(PQgetvalue(res_.get(), row, col), static_cast<std::size_t>(PQgetlength(res_.get(), row, col)));
}

Result<std::int64_t> Rows::int64(int row, int col) const {
  if (is_null(row, col)) return fail("scan column " + std::to_string(col) + ": value is NULL");
  std::string_view s = text(row, col);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size())
    return fail("scan column " + std::to_string(col) + ": not an integer: " + text::quote(s));
  return v;
}

Result<bool> Rows::boolean(int row, int col) const {
  if (is_null(row, col)) return fail("scan column " + std::to_string(col) + ": value is NULL");
  std::string_view s = text(row, col);
  if (s == "t") return true;
  if (s == "f") return false;
  return fail("scan column " + std::to_string(col) + ": not a boolean: " + text::quote(s));
}

Result<Time> Rows::time(int row, int col) const {
  if (is_null(row, col)) return fail("scan column " + std::to_string(col) + ": value is NULL");
  // timestamptz under TimeZone UTC reads "2026-01-02 03:04:05.123456+00".
  std::string s(text(row, col));
  if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
  if (s.size() >= 3 && (s[s.size() - 3] == '+' || s[s.size() - 3] == '-')) s += ":00";
  auto t = TRY_WRAP("scan column " + std::to_string(col), timefmt::parse_rfc3339(s));
  return t;
}

Result<Date> Rows::date(int row, int col) const {
  if (is_null(row, col)) return Date{};
  // DateStyle ISO (set on every connection) writes a date as "2026-01-02".
  return TRY_WRAP("scan column " + std::to_string(col), timefmt::parse_date(text(row, col)));
}

Result<std::string> Rows::bytes(int row, int col) const {
  if (is_null(row, col)) return std::string();
  if (PQfformat(res_.get(), col) == 1)
    return std::string(PQgetvalue(res_.get(), row, col), static_cast<std::size_t>(PQgetlength(res_.get(), row, col)));
  std::string_view s = text(row, col);
  if (s.size() < 2 || s[0] != '\\' || s[1] != 'x' || s.size() % 2 != 0)
    return fail("scan column " + std::to_string(col) + ": not hex bytea");
  // Pictures of half a megabyte come as a megabyte of hex on every reply that shows one: decoded
  // through a table into place.
  static constexpr auto kNibble = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<signed char>(c);
    for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<signed char>(10 + c);
    return t;
  }();
  std::string out((s.size() - 2) / 2, '\0');
  for (std::size_t i = 2, o = 0; i < s.size(); i += 2, ++o) {
    const int hi = kNibble[static_cast<unsigned char>(s[i])], lo = kNibble[static_cast<unsigned char>(s[i + 1])];
    if ((hi | lo) < 0) return fail("scan column " + std::to_string(col) + ": not hex bytea");
    out[o] = static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// --- Conn: one libpq connection ---

namespace {

using Clock = std::chrono::steady_clock;
// When a wait must end; none for a wait without an end.
using Deadline = std::optional<Clock::time_point>;

Deadline earlier(Deadline a, Deadline b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

bool passed(Deadline d) { return d && Clock::now() >= *d; }

// A stalled server (its host frozen, its processes stopped) keeps its connections open and its
// kernel still acknowledges what we send, so neither TCP nor libpq ever gives up on it: every wait
// for it needs a deadline of our own. How long a connection may take to come up at most, unless
// the connection string says (connect_timeout):
constexpr auto kConnectCap = std::chrono::seconds(10);
// How long past its statement time-out an answer may still take before the server counts as
// stalled (the server ends the statement itself, and says so, at the time-out).
constexpr auto kAnswerGrace = std::chrono::seconds(5);
// A rollback after a failure tidies up for the service rather than for the request: a short
// deadline of its own, charged to no budget.
constexpr auto kRollbackCap = std::chrono::seconds(2);

thread_local Budget* t_budget = nullptr;

Error timed_out(std::string text, bool connection_lost) {
  PgError pg{"", "", text, "", connection_lost, true};
  return Error::with_payload(std::move(text), std::move(pg));
}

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

BudgetScope::BudgetScope(Budget& budget) : previous_(t_budget) { t_budget = &budget; }
BudgetScope::~BudgetScope() { t_budget = previous_; }

namespace {

// One operation of the pool or of a transaction against the calling thread's budget: the deadline
// it must keep, and the time it took charged when it ends. An exempt one neither.
class Section {
 public:
  explicit Section(bool exempt = false) : budget_(exempt ? nullptr : t_budget) {}
  ~Section() {
    if (budget_) budget_->spend(Clock::now() - start_);
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  Deadline until() const { return budget_ ? Deadline(start_ + budget_->left()) : std::nullopt; }
  bool budgeted() const { return budget_ != nullptr; }
  std::chrono::milliseconds left() const {
    return budget_ ? std::chrono::duration_cast<std::chrono::milliseconds>(budget_->left()) : std::chrono::milliseconds(0);
  }

 private:
  Budget* budget_;
  Clock::time_point start_ = Clock::now();
};

Error spent() { return timed_out("the request's time for the database ran out", false); }

}  // namespace

class Conn {
 public:
  explicit Conn(PGconn* c) : conn_(c) {}
  ~Conn() { PQfinish(conn_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  static Result<std::unique_ptr<Conn>> connect(const PoolOptions& options, Deadline deadline) {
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

  bool healthy() const {
    return !broken_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
  }
  bool lost() const { return broken_ || PQstatus(conn_) != CONNECTION_OK; }
  // Given up on after a deadline passed: not to be tried again.
  bool expired() const { return expired_; }

  // Whether an idle connection still stands. A server that ends a connection (shutdown, restart,
  // pg_terminate_backend) says so and closes it; an idle client learns of that only when it reads.
  // An idle connection has nothing else to read, so only a readable one needs a closer look.
  bool still_open() {
    if (lost()) return false;
    pollfd p{PQsocket(conn_), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    // The goodbye and the end of the stream may take more than one read to reach.
    for (int i = 0; i < 3 && !lost(); ++i)
      if (PQconsumeInput(conn_) == 0) break;
    return !lost();
  }
  // Inside a transaction that a failed statement aborted: COMMIT would only roll back.
  bool aborted() const { return PQtransactionStatus(conn_) == PQTRANS_INERROR; }

  // The lock time-out the session runs with (0: the server's default), and whether this lease may
  // wait for locks that long (see PoolState).
  int lock_wait_ms() const { return lock_wait_ms_; }
  void set_lock_wait_ms(int ms) { lock_wait_ms_ = ms; }
  bool patient = false;

  Result<Rows> query(std::string_view sql, const Params& params, Deadline deadline, int result_format = 0,
                     Planning planning = Planning::kOnce) {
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

  // Drops what the connection prepared when the pool asked every connection to, or when a failure
  // showed the table out of date. Only between transactions: a refused DEALLOCATE inside one would
  // abort it.
  Result<void> tidy_statements(Deadline deadline) {
    const std::uint64_t generation = generation_source_ ? generation_source_->load(std::memory_order_acquire) : 0;
    if (generation == generation_ && !reset_pending_) return {};
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return {};
    if (!statements_.empty() || reset_pending_) TRY(exec_script("DEALLOCATE ALL", deadline));
    statements_.clear();
    reset_pending_ = false;
    generation_ = generation;
    return {};
  }

  void follow_generation(const std::atomic<std::uint64_t>* source) {
    generation_source_ = source;
    generation_ = source->load(std::memory_order_acquire);
  }

  Result<void> exec_script(std::string_view sql, Deadline deadline) {
    if (passed(deadline)) return fail(spent());
    std::string stmt(sql);
    if (!PQsendQuery(conn_, stmt.c_str())) return fail(lost_error());
    TRY(answer(deadline));
    return {};
  }

  Result<std::int64_t> copy_in(std::string_view sql, const std::function<Result<bool>(std::string&)>& next,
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

 private:
  // The statement planned for these values alone, without a name.
  Result<Rows> per_call(const std::string& sql, int n, const Oid* types, const char* const* values, const int* lengths,
                        const int* formats, int result_format, Deadline deadline) {
    if (!PQsendQueryParams(conn_, sql.c_str(), n, types, values, lengths, formats, result_format))
      return fail(lost_error());
    return answer(deadline);
  }

  // The statement under its name, prepared on first use. A failure that shows the name out of date
  // takes it out of the table; outside a transaction the server did nothing before refusing, so
  // the statement is prepared afresh and run once more.
  Result<Rows> run_prepared(const std::string& key, int n, const Oid* types, const char* const* values,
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

  Result<Rows> take(PGresult* raw) {
    std::shared_ptr<pg_result> res(raw, &PQclear);
    ExecStatusType st = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return fail(result_error(conn_, raw));
    Rows rows;
    rows.res_ = std::move(res);
    return rows;
  }

  // libpq could not send or read: the connection is not to be trusted again.
  Error lost_error() {
    broken_ = true;
    Error e = result_error(conn_, nullptr);
    if (auto* pg = e.payload<PgError>()) {
      PgError lost = *pg;
      lost.connection_lost = true;
      return Error::with_payload(e.text(), std::move(lost));
    }
    return e;
  }

  // The deadline passed with the server's answer outstanding: whatever it is doing is asked to
  // stop, and the connection, whose state is now unknown, is given up.
  Error expire() {
    broken_ = expired_ = true;
    cancel_in_background(conn_);
    return timed_out("the database did not answer in time", true);
  }

  // Sends part of what libpq holds once the socket takes more, reading meanwhile so the server
  // is never stuck writing to us while we write to it.
  Result<void> drain(Deadline deadline) {
    if (!wait_socket(PQsocket(conn_), POLLIN | POLLOUT, deadline)) return fail(expire());
    if (PQconsumeInput(conn_) == 0 || PQflush(conn_) < 0) return fail(lost_error());
    return {};
  }

  Result<void> flush(Deadline deadline) {
    for (;;) {
      const int f = PQflush(conn_);
      if (f == 0) return {};
      if (f < 0) return fail(lost_error());
      TRY(drain(deadline));
    }
  }

  Result<void> await_result(Deadline deadline) {
    while (PQisBusy(conn_)) {
      if (!wait_socket(PQsocket(conn_), POLLIN, deadline)) return fail(expire());
      if (PQconsumeInput(conn_) == 0) return fail(lost_error());
    }
    return {};
  }

  // Every result of the command just sent: the first failure among them, else the last.
  Result<Rows> answer(Deadline deadline) {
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

  PGconn* conn_;
  bool broken_ = false;
  bool expired_ = false;
  int lock_wait_ms_ = 0;
  // The store's statement table on this connection: statement text (the quoted schema included)
  // to the name the server prepared it under.
  std::unordered_map<std::string, std::string> statements_;
  std::uint64_t named_ = 0;
  bool reset_pending_ = false;
  // The pool's count of requests to forget, and the value of it the table was filled under.
  const std::atomic<std::uint64_t>* generation_source_ = nullptr;
  std::uint64_t generation_ = 0;
};

Result<Rows> query_row(Querier& q, std::string_view sql, const Params& params, Planning planning) {
  Rows rows = TRY(q.query(sql, params, planning));
  if (rows.empty()) return fail(ErrNoRows);
  return rows;
}

// --- the pool ---

// A connection out of the pool; reused when it had served before (and so may have been ended by
// the server since).
struct Lease {
  std::unique_ptr<Conn> conn;
  bool reused = false;
};

// A statement that only reads, so running it a second time changes nothing.
bool reads_only(std::string_view sql) {
  const std::string head = upper_head(sql, 7);
  return head.starts_with("SELECT") && (head.size() == 6 || !std::isalnum(static_cast<unsigned char>(head[6])));
}

struct PoolState {
  PoolOptions options;
  std::mutex mu;
  std::condition_variable freed;
  std::vector<std::unique_ptr<Conn>> idle;
  int open = 0;     // connections in existence, idle or leased
  int patient = 0;  // leases out that may wait for a lock up to the full lock time-out
  bool closed = false;
  std::atomic<std::uint64_t> statement_generation{0};

  // A quarter of the pool (when it has four or more) never waits long for a lock, so that work
  // stuck behind a held lock leaves connections to everything else.
  int patient_cap() const { return options.max_conns - options.max_conns / 4; }
  int short_lock_wait_ms() const {
    return options.lock_timeout_ms > 0 ? std::min(options.lock_timeout_ms, kShortLockWaitMs) : kShortLockWaitMs;
  }
  // The lock time-out a lease runs with (0: the server's default).
  int lock_wait_ms(const Conn& c) const { return c.patient ? options.lock_timeout_ms : short_lock_wait_ms(); }

  // When an answer must have come: the budget's deadline, and with a statement time-out set, that
  // time-out and some grace for the server to say it ran out.
  Deadline answer_by(Deadline budget) const {
    if (options.statement_timeout_ms <= 0) return budget;
    return earlier(budget, Clock::now() + std::chrono::milliseconds(options.statement_timeout_ms) + kAnswerGrace);
  }

  // Connections a lease taken only when free leaves to everyone else.
  int spare_share() const { return std::max(1, options.max_conns / 4); }

  // An idle connection that still stands, else a new one; fresh skips the idle ones. Waits for
  // one to come free no later than the deadline; with only_if_free, answers none instead of
  // waiting, and also when taking one would leave fewer than spare_share() for everyone else.
  Result<std::optional<Lease>> acquire(Deadline deadline, bool fresh = false, bool only_if_free = false) {
    std::vector<std::unique_ptr<Conn>> ended;  // closed outside the lock
    std::unique_lock lock(mu);
    for (;;) {
      if (closed) return fail(unavailable("closed pool"));
      const int leased = open - static_cast<int>(idle.size());
      if (only_if_free && leased + 1 > options.max_conns - spare_share()) return std::nullopt;
      while (!fresh && !idle.empty()) {
        std::unique_ptr<Conn> c = std::move(idle.back());
        idle.pop_back();
        if (c->still_open()) {
          c->patient = take_patience();
          return Lease{std::move(c), true};
        }
        ended.push_back(std::move(c));
        --open;
      }
      if (open < options.max_conns) break;
      // A fresh connection at the cap takes the place of an idle one.
      if (fresh && !idle.empty()) {
        ended.push_back(std::move(idle.back()));
        idle.pop_back();
        --open;
        break;
      }
      if (only_if_free) return std::nullopt;
      if (passed(deadline)) return fail(timed_out("no database connection came free in time", false));
      if (deadline)
        freed.wait_until(lock, *deadline);
      else
        freed.wait(lock);
    }
    ++open;  // reserve the slot, connect outside the lock
    const bool patience = take_patience();
    lock.unlock();
    ended.clear();
    auto c = Conn::connect(options, deadline);
    if (!c) {
      std::lock_guard relock(mu);
      --open;
      if (patience) --patient;
      freed.notify_one();
      return fail(c.error());
    }
    (*c)->patient = patience;
    (*c)->follow_generation(&statement_generation);
    return Lease{std::move(*c), false};
  }

  // Takes a connection back; a broken one, or one left inside a transaction, is closed instead.
  void release(std::unique_ptr<Conn> c) {
    std::unique_ptr<Conn> drop;
    {
      std::lock_guard lock(mu);
      if (c->patient) --patient;
      c->patient = false;
      if (closed || !c->healthy()) {
        drop = std::move(c);
        --open;
      } else {
        idle.push_back(std::move(c));
      }
    }
    freed.notify_one();
  }

  // A statement on the pool runs under its lease's lock time-out, set on the session when it is
  // not the one the session already has.
  Result<void> set_lock_wait(Conn& c, Deadline deadline) const {
    const int want = lock_wait_ms(c);
    if (c.lock_wait_ms() == want) return {};
    TRY(c.exec_script(want > 0 ? "SET lock_timeout = " + std::to_string(want) : "SET lock_timeout = DEFAULT", deadline));
    c.set_lock_wait_ms(want);
    return {};
  }

  void trace(std::string_view sql, const Error* failure) const {
    if (options.tracer) options.tracer(sql, failure);
  }

 private:
  // Under mu.
  bool take_patience() {
    if (patient >= patient_cap()) return false;
    ++patient;
    return true;
  }
};

Result<std::shared_ptr<Pool>> Pool::open(PoolOptions options) {
  if (options.max_conns < 1) options.max_conns = 1;
  auto state = std::make_shared<PoolState>();
  state->options = std::move(options);
  auto first = TRY(state->acquire(std::nullopt));
  state->release(std::move(first->conn));
  return std::shared_ptr<Pool>(new Pool(std::move(state)));
}

Pool::~Pool() { close(); }

void Pool::close() {
  std::vector<std::unique_ptr<Conn>> drop;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    state_->open -= static_cast<int>(state_->idle.size());
    drop.swap(state_->idle);
  }
  state_->freed.notify_all();
}

void Pool::forget_statements() { state_->statement_generation.fetch_add(1, std::memory_order_acq_rel); }

Result<Rows> Pool::query(std::string_view sql, const Params& params, Planning planning) {
  return run(sql, params, 0, planning);
}

Result<Rows> Pool::query_binary(std::string_view sql, const Params& params) {
  return run(sql, params, 1, Planning::kOnce);
}

Result<Rows> Pool::run(std::string_view sql, const Params& params, int result_format, Planning planning) {
  Section section;
  for (bool fresh : {false, true}) {
    auto leased = state_->acquire(section.until(), fresh);
    if (!leased) {
      state_->trace(sql, &leased.error());
      return fail(leased.error());
    }
    std::optional<Lease>& lease = *leased;
    const Deadline by = state_->answer_by(section.until());
    Result<Rows> rows = [&]() -> Result<Rows> {
      TRY(state_->set_lock_wait(*lease->conn, by));
      return lease->conn->query(sql, params, by, result_format, planning);
    }();
    const bool again = !rows && !fresh && lease->reused && lease->conn->lost() && !lease->conn->expired() &&
                       reads_only(sql);
    state_->release(std::move(lease->conn));
    state_->trace(sql, rows ? nullptr : &rows.error());
    if (!again) return rows;
  }
  return fail("unreachable");
}

Result<Tx> Pool::begin() {
  auto tx = TRY(start(false));
  if (!tx) return fail(timed_out("no database connection came free in time", false));  // start waits for one
  return std::move(*tx);
}

Result<std::optional<Tx>> Pool::try_begin() { return start(true); }

Result<std::optional<Tx>> Pool::start(bool only_if_free) {
  Section section;
  for (bool fresh : {false, true}) {
    auto leased = TRY(state_->acquire(section.until(), fresh, only_if_free));
    if (!leased) return std::nullopt;
    Lease& lease = *leased;
    // The lease's lock time-out, and no more than most of what the budget has left, so that the
    // server ends a lock wait itself, cleanly, before the request's deadline gives the connection
    // up. Set for the transaction only, in the same round trip as BEGIN.
    std::string begin = "BEGIN";
    int lock_ms = state_->lock_wait_ms(*lease.conn);
    if (section.budgeted()) {
      const int budget_ms = static_cast<int>(std::clamp<long long>(section.left().count() * 9 / 10, 1, 1 << 30));
      lock_ms = lock_ms > 0 ? std::min(lock_ms, budget_ms) : budget_ms;
    }
    if (lock_ms != lease.conn->lock_wait_ms())
      begin += lock_ms > 0 ? "; SET LOCAL lock_timeout = " + std::to_string(lock_ms) : "; SET LOCAL lock_timeout = DEFAULT";
    // A transaction opened on statements the pool was asked to forget would run them until it ends.
    const Deadline by = state_->answer_by(section.until());
    auto r = lease.conn->tidy_statements(by);
    if (r) r = lease.conn->exec_script(begin, by);
    state_->trace("BEGIN", r ? nullptr : &r.error());
    if (r) return Tx(state_, std::move(lease.conn));
    const bool again = !fresh && lease.reused && lease.conn->lost() && !lease.conn->expired();
    state_->release(std::move(lease.conn));
    if (!again) return fail(r.error());
  }
  return fail("unreachable");
}

// --- transactions ---

Tx::Tx(std::shared_ptr<PoolState> pool, std::unique_ptr<Conn> conn) : pool_(std::move(pool)), conn_(std::move(conn)) {}

Tx::Tx(Tx&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)), long_(other.long_), long_statement_ms_(other.long_statement_ms_) {}

Tx::~Tx() { rollback(); }

namespace {

// A long transaction's statements wait as long as its own statement time-out lets them, and some
// grace; the others as the budget and the pool's statement time-out let them.
Deadline tx_deadline(const PoolState& pool, bool long_work, int long_statement_ms, const Section& section) {
  if (!long_work) return pool.answer_by(section.until());
  if (long_statement_ms <= 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(long_statement_ms) + kAnswerGrace;
}

}  // namespace

Result<Rows> Tx::query(std::string_view sql, const Params& params, Planning planning) {
  if (!conn_) return fail("transaction is already finished");
  Section section(long_);
  auto rows = conn_->query(sql, params, tx_deadline(*pool_, long_, long_statement_ms_, section), 0, planning);
  pool_->trace(sql, rows ? nullptr : &rows.error());
  return rows;
}

Result<void> Tx::exec_script(std::string_view sql) {
  if (!conn_) return fail("transaction is already finished");
  Section section(long_);
  auto r = conn_->exec_script(sql, tx_deadline(*pool_, long_, long_statement_ms_, section));
  pool_->trace(sql, r ? nullptr : &r.error());
  return r;
}

Result<std::int64_t> Tx::copy_in(std::string_view sql, const std::function<Result<bool>(std::string&)>& next) {
  if (!conn_) return fail("transaction is already finished");
  Section section(long_);
  auto r = conn_->copy_in(sql, next, tx_deadline(*pool_, long_, long_statement_ms_, section));
  pool_->trace(sql, r ? nullptr : &r.error());
  return r;
}

Result<void> Tx::run_long(int statement_timeout_ms, int lock_timeout_ms) {
  TRY(exec_script("SET LOCAL statement_timeout = " + std::to_string(std::max(0, statement_timeout_ms)) +
                  "; SET LOCAL lock_timeout = " + std::to_string(std::max(0, lock_timeout_ms))));
  long_ = true;
  long_statement_ms_ = std::max(0, statement_timeout_ms);
  return {};
}

Result<void> Tx::commit() {
  if (!conn_) return fail("transaction is already finished");
  if (conn_->aborted()) {
    rollback();
    return fail("transaction was aborted by an earlier failure");
  }
  Result<void> r;
  {
    Section section(long_);
    r = conn_->exec_script("COMMIT", tx_deadline(*pool_, long_, long_statement_ms_, section));
  }
  pool_->trace("COMMIT", r ? nullptr : &r.error());
  // A failed COMMIT leaves the connection outside a transaction (the server rolled back) or broken;
  // release() keeps it only when it is healthy.
  pool_->release(std::move(conn_));
  return r;
}

void Tx::rollback() {
  if (!conn_) return;
  // A connection given up on has nothing to roll back here: the server does so when it closes.
  if (!conn_->lost()) {
    auto r = conn_->exec_script("ROLLBACK", Clock::now() + kRollbackCap);
    pool_->trace("ROLLBACK", r ? nullptr : &r.error());
  }
  pool_->release(std::move(conn_));
}

}  // namespace kivo::store
