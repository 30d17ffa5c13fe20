// The PostgreSQL client of the store: libpq connections behind RAII, a small pool of them, and
// one Querier interface that both the pool and an open transaction implement. Statements take
// positional parameters only ($1, $2, ...); libpq itself stays out of this header.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

struct pg_result;

namespace kivo::store {

// A statement refused by the server: what database errors carry as their payload, so callers can
// map unique or foreign-key violations by SQLSTATE and constraint name.
struct PgError {
  std::string sqlstate;    // e.g. "23505"; empty for a failure of libpq's own
  std::string constraint;  // PG_DIAG_CONSTRAINT_NAME, empty when the server names none
  std::string message;     // the server's primary message
  std::string detail;
  bool connection_lost = false;  // the connection did not survive the statement
  bool timed_out = false;        // the wait ran past its deadline (the connection, if any, was given up)
};

// True when err carries a PgError with this SQLSTATE (and, when given, this constraint).
bool is_pg_error(const Error& err, std::string_view sqlstate, std::string_view constraint = {});

// The database could not answer: the connection was lost or refused, the server is shutting down
// or starting, a statement or lock wait ran out of time, or the server ran out of resources. Such a
// failure is the service's and passes with time; it says nothing about the request.
bool is_unavailable(const PgError& pg);
// True when a PgError in err's chain is_unavailable.
bool database_unavailable(const Error& err);

// How long one request may wait on the database in all: for a pool connection, for locks and for
// answers. Every wait charged to it ends when it runs out, failing as unavailable (a round trip
// that ran out gives its connection up), so the request answers instead of hanging with a stalled
// database. Waits are charged to it where a BudgetScope holds it on the calling thread, and on any
// thread by a transaction begun with it (Pool::begin), so a request that reads on after its handler
// (a streamed reply) keeps its budget; the request's Context carries it there. Work outside the
// database costs nothing. Without either, waits are bounded only by the statement time-out and the
// connect time-out. Safe to charge from several threads.
class Budget {
 public:
  explicit Budget(std::chrono::milliseconds total)
      : left_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(total).count()) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;
  std::chrono::steady_clock::duration left() const {
    return std::chrono::steady_clock::duration(std::max<std::chrono::steady_clock::rep>(0, left_.load()));
  }
  void spend(std::chrono::steady_clock::duration d) { left_.fetch_sub(d.count()); }

 private:
  std::atomic<std::chrono::steady_clock::rep> left_;
};

// Puts a budget in force on the calling thread for its lifetime; the one it replaced comes back
// after.
class BudgetScope {
 public:
  explicit BudgetScope(Budget& budget);
  ~BudgetScope();
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  Budget* previous_;
};

// A statement that had to return a row returned none.
inline const Error ErrNoRows{"no rows in result set"};

// Raw bytes for a BYTEA parameter (sent in binary).
struct Bytes {
  std::string data;
};

// One positional parameter. Text, integers and booleans travel as text and the server infers
// their type from the statement; instants travel as RFC 3339, dates as YYYY-MM-DD (no date as NULL);
// Bytes as binary BYTEA.
class Param {
 public:
  Param(std::nullptr_t) {}
  Param(const char* s) : value_(std::string(s)), null_(false) {}
  Param(std::string s) : value_(std::move(s)), null_(false) {}
  Param(std::string_view s) : value_(std::string(s)), null_(false) {}
  Param(bool b) : value_(b ? "t" : "f"), null_(false) {}
  Param(int v) : Param(static_cast<long long>(v)) {}
  Param(long v) : Param(static_cast<long long>(v)) {}
  Param(long long v) : value_(std::to_string(v)), null_(false) {}
  Param(short v) : Param(static_cast<long long>(v)) {}
  Param(Time t);
  Param(Date d);
  Param(Bytes b) : value_(std::move(b.data)), null_(false), binary_(true) {}

  bool is_null() const { return null_; }
  bool is_binary() const { return binary_; }
  const std::string& value() const { return value_; }

 private:
  std::string value_;
  bool null_ = true;
  bool binary_ = false;
};
using Params = std::vector<Param>;

// The rows of one statement, read as text results. Typed readers fail on NULL or malformed text;
// check is_null first for a nullable column.
class Rows {
 public:
  Rows() = default;
  int size() const;
  bool empty() const { return size() == 0; }
  // Rows changed by an INSERT, UPDATE or DELETE.
  std::int64_t affected() const;

  bool is_null(int row, int col) const;
  std::string_view text(int row, int col) const;  // "" for NULL
  Result<std::int64_t> int64(int row, int col) const;  // text, or binary (query_binary)
  Result<bool> boolean(int row, int col) const;
  Result<Time> time(int row, int col) const;  // text, or binary (query_binary)
  Result<Date> date(int row, int col) const;  // a DATE column; NULL reads as no date
  Result<std::string> bytes(int row, int col) const;  // BYTEA, text or binary; "" for NULL

 private:
  friend class Conn;
  std::shared_ptr<pg_result> res_;
};

// Called after every statement with its text and its failure (nullptr on success), on the thread
// that ran the statement.
using Tracer = std::function<void(std::string_view sql, const Error* failure)>;

// How the server plans a statement. Each connection prepares a statement the first time it runs
// it and keeps it under a name of its own; the server plans it once and reuses that plan (once the
// first few calls have shown the plan does not depend on the values). That suits a statement that
// finds its rows by key. A statement whose best plan depends on the values it is given (a search
// pattern, a date range, a page offset over skewed data) is planned anew for each call instead.
enum class Planning { kOnce, kPerCall };

// Something that runs statements: the pool (each statement on a free connection) or a transaction.
class Querier {
 public:
  virtual ~Querier() = default;
  virtual Result<Rows> query(std::string_view sql, const Params& params = {},
                             Planning planning = Planning::kOnce) = 0;
};

// Runs a statement that must return at least one row; none gives ErrNoRows.
Result<Rows> query_row(Querier& q, std::string_view sql, const Params& params = {},
                       Planning planning = Planning::kOnce);

class Conn;
struct PoolState;

// A transaction on one connection of the pool. It rolls back on every exit without commit.
class Tx final : public Querier {
 public:
  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx() override;

  Result<Rows> query(std::string_view sql, const Params& params = {},
                     Planning planning = Planning::kOnce) override;
  // With every column sent in binary (see Pool::query_binary).
  Result<Rows> query_binary(std::string_view sql, const Params& params = {});
  // A statement sent now and answered by receive(), every column in binary: the server works on it
  // while the caller does something else (a list writes out one batch while the next is read).
  // Nothing else may run on the transaction in between; one sent and never received is read and
  // dropped when the transaction ends.
  Result<void> send_binary(std::string_view sql);
  Result<Rows> receive();
  // Many statements in one command without parameters (a migration file).
  Result<void> exec_script(std::string_view sql);
  // COPY ... FROM STDIN in text format: next() appends the following data to chunk and answers
  // false once nothing follows. A failure of next aborts the copy and comes back unchanged.
  // The number of rows copied.
  Result<std::int64_t> copy_in(std::string_view sql, const std::function<Result<bool>(std::string& chunk)>& next);
  // After commit (successful or not) the transaction is finished.
  Result<void> commit();
  void rollback();
  // For the service's own long work (a restore): the transaction's statements run under these
  // time-outs (milliseconds, 0 for none) on the server and are neither bounded by nor charged to
  // the calling request's budget.
  Result<void> run_long(int statement_timeout_ms, int lock_timeout_ms);

 private:
  friend class Pool;
  Tx(std::shared_ptr<PoolState> pool, std::unique_ptr<Conn> conn, std::shared_ptr<Budget> budget);
  Result<Rows> run(std::string_view sql, const Params& params, int result_format, Planning planning);
  std::shared_ptr<PoolState> pool_;
  std::unique_ptr<Conn> conn_;
  std::shared_ptr<Budget> budget_;  // charged on any thread; none: the calling thread's
  std::optional<std::string> sent_;  // a statement sent and not yet received
  bool long_ = false;
  int long_statement_ms_ = 0;
};

// What a transaction sees. kReadWrite: each statement sees what was committed when it began (READ
// COMMITTED). kSnapshotRead: every statement sees what was committed when the first began, and
// nothing is written (REPEATABLE READ, READ ONLY), for reads that must agree with each other.
enum class TxMode { kReadWrite, kSnapshotRead };

struct PoolOptions {
  std::string dsn;
  int max_conns = 8;
  Tracer tracer;
  int statement_timeout_ms = 0;  // 0: the server's default
  int lock_timeout_ms = 0;
};

// The lock time-out of a lease beyond the patient share of the pool (see Pool).
inline constexpr int kShortLockWaitMs = 200;

// Our own connection pool: connections are opened on demand up to max_conns, callers beyond that
// wait for one to come back (bounded by the caller's budget). Each connection runs with TimeZone
// UTC and UTF-8 client encoding, and with TCP keepalives and a TCP user time-out unless the
// connection string sets its own, so a peer that vanished is noticed even while idle.
// Lock waits are rationed so that requests stuck behind a held lock cannot take every connection:
// the first three quarters of the leases out at a time wait for a lock up to lock_timeout_ms, and
// so does a lease beyond them while it leaves a connection free; the one that takes the last
// (the pool is under pressure) gives up on a lock after a moment (kShortLockWaitMs), which leaves
// the rest of the pool to requests that need no locked row.
// Connections the server ended while they sat idle (a restart, an administrator) are dropped when
// next taken; a read (a statement starting with SELECT, outside a transaction) or a BEGIN that
// fails because its reused connection was lost runs once more on a fresh one.
// Each connection prepares the statements it runs (see Planning) and keeps them for its life; a
// prepared statement the server refuses because the tables under it changed shape is prepared
// afresh and, outside a transaction, run once more.
class Pool final : public Querier {
 public:
  // Opens the pool and one connection, so a bad DSN or an unreachable server fails here.
  static Result<std::shared_ptr<Pool>> open(PoolOptions options);
  ~Pool() override;

  Result<Rows> query(std::string_view sql, const Params& params = {},
                     Planning planning = Planning::kOnce) override;
  // The same with every column sent in binary: for a large BYTEA, which as text comes at twice its
  // size in hex. text(), int64(), time(), bytes() and is_null() read such rows.
  Result<Rows> query_binary(std::string_view sql, const Params& params = {});
  // A transaction whose waits, this one for a connection included, are charged to budget on
  // whatever thread runs them; without one, to the calling thread's (BudgetScope).
  Result<Tx> begin(std::shared_ptr<Budget> budget = nullptr, TxMode mode = TxMode::kReadWrite);
  // Closes every idle connection; connections in use close when they come back. Later work fails.
  void close();
  // Every connection drops the statements it prepared before it runs its next one outside a
  // transaction: after the schema was replaced or changed under them.
  void forget_statements();

 private:
  explicit Pool(std::shared_ptr<PoolState> state) : state_(std::move(state)) {}
  Result<Rows> run(std::string_view sql, const Params& params, int result_format, Planning planning);
  std::shared_ptr<PoolState> state_;
};

}  // namespace kivo::store
