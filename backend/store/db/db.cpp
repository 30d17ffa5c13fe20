#include "backend/store/db/db.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <unordered_map>

#include <charconv>
#include <cctype>
#include <condition_variable>
#include <mutex>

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
  if (pg.connection_lost) return true;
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

class Conn {
 public:
  explicit Conn(PGconn* c) : conn_(c) {}
  ~Conn() { PQfinish(conn_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  static Result<std::unique_ptr<Conn>> connect(const PoolOptions& options) {
    const std::string& dsn = options.dsn;
    // libpq's parse errors quote pieces of the connection string, a password included; refuse a
    // malformed one without them.
    char* parse_err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(dsn.c_str(), &parse_err);
    if (parse_err) PQfreemem(parse_err);
    if (!opts) return fail("connect to Postgres: the connection string is malformed");
    PQconninfoFree(opts);
    auto conn = std::make_unique<Conn>(PQconnectdb(dsn.c_str()));
    if (conn->conn_ == nullptr) return fail(unavailable("connect to Postgres: out of memory"));
    if (PQstatus(conn->conn_) != CONNECTION_OK)
      return fail(unavailable("connect to Postgres: " + trimmed_libpq_message(PQerrorMessage(conn->conn_))));
    PQsetNoticeProcessor(conn->conn_, ignore_notice, nullptr);
    if (PQsetClientEncoding(conn->conn_, "UTF8") != 0)
      return fail(unavailable("connect to Postgres: set client encoding: " +
                              trimmed_libpq_message(PQerrorMessage(conn->conn_))));
    // plan_cache_mode as the statement table expects it whatever the server's settings: a named
    // statement settles on one plan, an unnamed one is planned for its values on every call.
    std::string setup = "SET TimeZone TO 'UTC'; SET DateStyle TO 'ISO'; SET plan_cache_mode TO auto";
    if (options.statement_timeout_ms > 0)
      setup += "; SET statement_timeout = " + std::to_string(options.statement_timeout_ms);
    if (options.lock_timeout_ms > 0) setup += "; SET lock_timeout = " + std::to_string(options.lock_timeout_ms);
    if (auto r = conn->exec_script(setup); !r) return fail(wrap("connect to Postgres", r.error()));
    return conn;
  }

  bool healthy() const { return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE; }
  bool lost() const { return PQstatus(conn_) != CONNECTION_OK; }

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

  Result<Rows> query(std::string_view sql, const Params& params, int result_format = 0,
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
    std::string stmt(sql);
    const int n = static_cast<int>(params.size());
    if (planning == Planning::kPerCall || !plannable(sql))
      return take(PQexecParams(conn_, stmt.c_str(), n, types.data(), values.data(), lengths.data(), formats.data(),
                               result_format));
    // A binary parameter is declared bytea where a text one leaves the type to the server: the same
    // text with other declared types is another statement.
    std::string key = std::move(stmt);
    if (std::any_of(types.begin(), types.end(), [](Oid t) { return t != 0; })) {
      key.push_back('\0');
      for (Oid t : types) key.push_back(t == 0 ? 't' : 'b');
    }
    return run_prepared(key, n, types.data(), values.data(), lengths.data(), formats.data(), result_format);
  }

  // Drops what the connection prepared when the pool asked every connection to, or when a failure
  // showed the table out of date. Only between transactions: a refused DEALLOCATE inside one would
  // abort it.
  Result<void> tidy_statements() {
    const std::uint64_t generation = generation_source_ ? generation_source_->load(std::memory_order_acquire) : 0;
    if (generation == generation_ && !reset_pending_) return {};
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return {};
    if (!statements_.empty() || reset_pending_) TRY(exec_script("DEALLOCATE ALL"));
    statements_.clear();
    reset_pending_ = false;
    generation_ = generation;
    return {};
  }

  void follow_generation(const std::atomic<std::uint64_t>* source) {
    generation_source_ = source;
    generation_ = source->load(std::memory_order_acquire);
  }

  Result<void> exec_script(std::string_view sql) {
    std::string stmt(sql);
    TRY(take(PQexec(conn_, stmt.c_str())));
    return {};
  }

  Result<std::int64_t> copy_in(std::string_view sql, const std::function<Result<bool>(std::string&)>& next) {
    std::string stmt(sql);
    PGresult* started = PQexec(conn_, stmt.c_str());
    if (started == nullptr || PQresultStatus(started) != PGRES_COPY_IN) {
      auto r = take(started);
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
      if (!chunk.empty() && PQputCopyData(conn_, chunk.data(), static_cast<int>(chunk.size())) != 1) break;
      if (!*more) break;
    }
    PQputCopyEnd(conn_, feed_failure ? "the data could not be read" : nullptr);
    std::optional<Error> failure;
    std::int64_t copied = 0;
    while (PGresult* r = PQgetResult(conn_)) {
      auto rows = take(r);
      if (!rows && !failure) failure = rows.error();
      if (rows) copied += rows->affected();
    }
    if (feed_failure) return fail(*feed_failure);
    if (failure) return fail(*failure);
    return copied;
  }

 private:
  // The statement under its name, prepared on first use. A failure that shows the name out of date
  // takes it out of the table; outside a transaction the server did nothing before refusing, so
  // the statement is prepared afresh and run once more.
  Result<Rows> run_prepared(const std::string& key, int n, const Oid* types, const char* const* values,
                            const int* lengths, const int* formats, int result_format) {
    const bool outside_tx = PQtransactionStatus(conn_) == PQTRANS_IDLE;
    TRY(tidy_statements());
    for (int attempt = 0;; ++attempt) {
      auto it = statements_.find(key);
      if (it == statements_.end()) {
        if (statements_.size() >= kMaxPrepared)
          return take(PQexecParams(conn_, key.c_str(), n, types, values, lengths, formats, result_format));
        std::string name = "kivo_" + std::to_string(++named_);
        TRY(take(PQprepare(conn_, name.c_str(), key.c_str(), n, types)));
        it = statements_.emplace(key, std::move(name)).first;
      }
      auto rows = take(PQexecPrepared(conn_, it->second.c_str(), n, values, lengths, formats, result_format));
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

  PGconn* conn_;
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
  int open = 0;  // connections in existence, idle or leased
  bool closed = false;
  std::atomic<std::uint64_t> statement_generation{0};

  // An idle connection that still stands, else a new one; fresh skips the idle ones.
  Result<Lease> acquire(bool fresh = false) {
    std::vector<std::unique_ptr<Conn>> ended;  // closed outside the lock
    std::unique_lock lock(mu);
    for (;;) {
      if (closed) return fail(unavailable("closed pool"));
      while (!fresh && !idle.empty()) {
        std::unique_ptr<Conn> c = std::move(idle.back());
        idle.pop_back();
        if (c->still_open()) return Lease{std::move(c), true};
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
      freed.wait(lock);
    }
    ++open;  // reserve the slot, connect outside the lock
    lock.unlock();
    ended.clear();
    auto c = Conn::connect(options);
    if (!c) {
      std::lock_guard relock(mu);
      --open;
      freed.notify_one();
      return fail(c.error());
    }
    (*c)->follow_generation(&statement_generation);
    return Lease{std::move(*c), false};
  }

  // Takes a connection back; a broken one, or one left inside a transaction, is closed instead.
  void release(std::unique_ptr<Conn> c) {
    std::unique_ptr<Conn> drop;
    {
      std::lock_guard lock(mu);
      if (closed || !c->healthy()) {
        drop = std::move(c);
        --open;
      } else {
        idle.push_back(std::move(c));
      }
    }
    freed.notify_one();
  }

  void trace(std::string_view sql, const Error* failure) const {
    if (options.tracer) options.tracer(sql, failure);
  }
};

Result<std::shared_ptr<Pool>> Pool::open(PoolOptions options) {
  if (options.max_conns < 1) options.max_conns = 1;
  auto state = std::make_shared<PoolState>();
  state->options = std::move(options);
  Lease first = TRY(state->acquire());
  state->release(std::move(first.conn));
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
  for (bool fresh : {false, true}) {
    auto lease = state_->acquire(fresh);
    if (!lease) {
      state_->trace(sql, &lease.error());
      return fail(lease.error());
    }
    auto rows = lease->conn->query(sql, params, result_format, planning);
    const bool again = !rows && !fresh && lease->reused && lease->conn->lost() && reads_only(sql);
    state_->release(std::move(lease->conn));
    state_->trace(sql, rows ? nullptr : &rows.error());
    if (!again) return rows;
  }
  return fail("unreachable");
}

Result<Tx> Pool::begin() {
  for (bool fresh : {false, true}) {
    Lease lease = TRY(state_->acquire(fresh));
    // A transaction opened on statements the pool was asked to forget would run them until it ends.
    auto r = lease.conn->tidy_statements();
    if (r) r = lease.conn->exec_script("BEGIN");
    state_->trace("BEGIN", r ? nullptr : &r.error());
    if (r) return Tx(state_, std::move(lease.conn));
    const bool again = !fresh && lease.reused && lease.conn->lost();
    state_->release(std::move(lease.conn));
    if (!again) return fail(r.error());
  }
  return fail("unreachable");
}

// --- transactions ---

Tx::Tx(std::shared_ptr<PoolState> pool, std::unique_ptr<Conn> conn) : pool_(std::move(pool)), conn_(std::move(conn)) {}

Tx::Tx(Tx&& other) noexcept : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)) {}

Tx::~Tx() { rollback(); }

Result<Rows> Tx::query(std::string_view sql, const Params& params, Planning planning) {
  if (!conn_) return fail("transaction is already finished");
  auto rows = conn_->query(sql, params, 0, planning);
  pool_->trace(sql, rows ? nullptr : &rows.error());
  return rows;
}

Result<void> Tx::exec_script(std::string_view sql) {
  if (!conn_) return fail("transaction is already finished");
  auto r = conn_->exec_script(sql);
  pool_->trace(sql, r ? nullptr : &r.error());
  return r;
}

Result<std::int64_t> Tx::copy_in(std::string_view sql, const std::function<Result<bool>(std::string&)>& next) {
  if (!conn_) return fail("transaction is already finished");
  auto r = conn_->copy_in(sql, next);
  pool_->trace(sql, r ? nullptr : &r.error());
  return r;
}

Result<void> Tx::commit() {
  if (!conn_) return fail("transaction is already finished");
  if (conn_->aborted()) {
    rollback();
    return fail("transaction was aborted by an earlier failure");
  }
  auto r = conn_->exec_script("COMMIT");
  pool_->trace("COMMIT", r ? nullptr : &r.error());
  // A failed COMMIT leaves the connection outside a transaction (the server rolled back) or broken;
  // release() keeps it only when it is healthy.
  pool_->release(std::move(conn_));
  return r;
}

void Tx::rollback() {
  if (!conn_) return;
  auto r = conn_->exec_script("ROLLBACK");
  pool_->trace("ROLLBACK", r ? nullptr : &r.error());
  pool_->release(std::move(conn_));
}

}  // namespace kivo::store
