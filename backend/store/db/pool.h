// The pool's shared state: its connections, idle and leased, and the rationing of lock waits among
// the leases. Shared by the pool and the transactions it opens, which hand their connection back.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "backend/store/db/budget.h"
#include "backend/store/db/connection.h"
#include "backend/store/db/db.h"

namespace kivo::store {

// A connection out of the pool; reused when it had served before (and so may have been ended by
// the server since).
struct Lease {
  std::unique_ptr<Conn> conn;
  bool reused = false;
};

// Connections being opened at once, at most. Each is opened on a thread of its own and lasts until
// it succeeds or its own time is up (the connect cap), whatever becomes of the request that wanted
// it: a database that stops answering then holds a few attempts, not one for every request that
// gave up on it meanwhile, and wakes to those few rather than to a pile it must serve first.
inline constexpr int kConnectsAtOnce = 2;

struct PoolState : std::enable_shared_from_this<PoolState> {
  PoolOptions options;
  std::mutex mu;
  std::condition_variable freed;
  std::vector<std::unique_ptr<Conn>> idle;
  int open = 0;        // connections in existence, idle, leased or being opened
  int connecting = 0;  // of those, being opened
  int patient = 0;     // leases out that may wait for a lock up to the full lock time-out
  bool closed = false;
  // Attempts started so far, the newest of them that failed, and its error: what a request waiting
  // for a connection answers when an attempt begun while it waited fails. An attempt begun before
  // it may fail after the database is back, and is not its answer.
  std::uint64_t connect_attempts = 0;
  std::uint64_t newest_failed_attempt = 0;
  std::optional<Error> connect_failure;
  std::atomic<std::uint64_t> statement_generation{0};

  // Leases that may wait the full lock time-out whatever the pool's state: all but a quarter of
  // the pool (when it has four or more). Beyond them, only the lease that takes the last connection
  // free (the pool is under pressure) waits no more than a moment, so that work stuck behind a held
  // lock leaves connections to everything else, while a short wait for a row another request holds
  // is no refusal when connections are to spare.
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

  // An idle connection that still stands, else a new one; fresh takes only one that has never
  // served. Waits for one to come free or be made no later than the deadline, and fails with an
  // attempt's failure meanwhile.
  Result<Lease> acquire(Deadline deadline, bool fresh = false);

  // Takes a connection back; a broken one, or one left inside a transaction, is closed instead.
  void release(std::unique_ptr<Conn> c);

  // A statement on the pool runs under its lease's lock time-out, set on the session when it is
  // not the one the session already has.
  Result<void> set_lock_wait(Conn& c, Deadline deadline) const;

  void trace(std::string_view sql, const Error* failure) const {
    if (options.tracer) options.tracer(sql, failure);
  }

 private:
  // Under mu; leased counts the leases out with this one.
  bool take_patience(int leased);
  // Under mu, with the attempt counted in open and connecting: opens a connection on a thread of
  // its own, which puts it among the idle ones.
  void start_connecting();
  void finish_connecting(std::uint64_t attempt, Result<std::unique_ptr<Conn>> made);
};

}  // namespace kivo::store
