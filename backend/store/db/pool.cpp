/*
 * Shares a capped number of Postgres connections among requests. acquire takes an idle connection
 * or starts an attempt on a background thread, then waits on freed; finish_connecting and release
 * put connections among the idle ones and wake the waiters. Pool::run and Pool::begin lease a
 * connection, settle its lock time-out and send the statement, with one more try on a fresh
 * connection when a reused one turns out to be lost. The idle list and the counts of open,
 * connecting and patient connections change under mu, and open must go down whenever a connection
 * is dropped.
 */
#include "backend/store/db/pool.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

#include "backend/store/db/pg_error.h"

namespace kivo::store {

Result<Lease> PoolState::acquire(Deadline deadline, bool fresh) {
  // Declared before the lock, so it is destroyed after the lock is let go.
  std::vector<std::unique_ptr<Conn>> ended;  // closed outside the lock
  std::unique_lock lock(mu);
  // With 4 attempts started before this call, a failure of attempt 4 is passed over and one of
  // attempt 5 is returned.
  const std::uint64_t attempts_before = connect_attempts;
  for (;;) {
    if (closed) return fail(unavailable("closed pool"));
    for (std::size_t i = idle.size(); i-- > 0;) {
      if (fresh && idle[i]->served) continue;
      std::unique_ptr<Conn> c = std::move(idle[i]);
      idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
      if (c->still_open()) {
        // c has left idle already, so it counts as leased: 8 open, 1 connecting and 3 still idle
        // make 4.
        c->patient = take_patience(open - connecting - static_cast<int>(idle.size()));
        const bool reused = c->served;
        return Lease{std::move(c), reused};
      }
      ended.push_back(std::move(c));
      --open;
    }
    if (connecting < kConnectsAtOnce) {
      // A fresh connection at the cap takes the place of the longest idle one.
      if (fresh && open >= options.max_conns && !idle.empty()) {
        ended.push_back(std::move(idle.front()));
        idle.erase(idle.begin());
        --open;
      }
      if (open < options.max_conns) {
        // Both counts rise before the thread runs, so that other requests see the slot as taken.
        ++open;
        ++connecting;
        start_connecting();
      }
    }
    if (newest_failed_attempt > attempts_before) return fail(*connect_failure);
    if (passed(deadline)) return fail(timed_out("no database connection came free in time", false));
    if (deadline)
      freed.wait_until(lock, *deadline);
    else
      freed.wait(lock);
  }
}

void PoolState::start_connecting() {
  const std::uint64_t attempt = ++connect_attempts;
  try {
    std::thread([self = shared_from_this(), attempt] {
      // The attempt's own deadline, not a request's: it is charged to none.
      self->finish_connecting(attempt, Conn::connect(self->options, std::nullopt));
    }).detach();
  } catch (const std::system_error& e) {
    // No thread will call finish_connecting, so its bookkeeping is done here; acquire holds mu and
    // returns this failure without waiting.
    --connecting;
    --open;
    newest_failed_attempt = std::max(newest_failed_attempt, attempt);
    connect_failure = unavailable(std::string("connect to Postgres: ") + e.what());
  }
}

void PoolState::finish_connecting(std::uint64_t attempt, Result<std::unique_ptr<Conn>> made) {
  std::unique_ptr<Conn> drop;
  {
    std::lock_guard lock(mu);
    --connecting;
    // The pool may have been closed while the attempt ran; the new connection is then dropped.
    if (made && !closed) {
      (*made)->follow_generation(&statement_generation);
      idle.push_back(std::move(*made));
    } else {
      --open;
      if (made) {
        drop = std::move(*made);
      } else if (attempt > newest_failed_attempt) {
        // Attempts can end out of order: the failure of an older one does not replace a newer
        // one's error.
        newest_failed_attempt = attempt;
        connect_failure = made.error();
      }
    }
  }
  freed.notify_all();
}

void PoolState::release(std::unique_ptr<Conn> c) {
  std::unique_ptr<Conn> drop;
  {
    std::lock_guard lock(mu);
    if (c->patient) --patient;
    c->patient = false;
    c->served = true;
    if (closed || !c->healthy()) {
      drop = std::move(c);
      --open;
    } else {
      idle.push_back(std::move(c));
    }
  }
  // Waiters want different connections (a fresh one, any one): each looks for itself.
  freed.notify_all();
}

Result<void> PoolState::set_lock_wait(Conn& c, Deadline deadline) const {
  const int want = lock_wait_ms(c);
  if (c.lock_wait_ms() == want) return {};
  TRY(c.exec_script(want > 0 ? "SET lock_timeout = " + std::to_string(want) : "SET lock_timeout = DEFAULT", deadline));
  // Noted only once the SET went through, so that after a failed one the next call sends it again.
  c.set_lock_wait_ms(want);
  return {};
}

// With max_conns 8 patient_cap is 6: a seventh lease is still patient, since 7 is below 8, but the
// eighth, with 7 patient already, is refused.
bool PoolState::take_patience(int leased) {
  if (patient >= patient_cap() && leased >= options.max_conns) return false;
  ++patient;
  return true;
}

Result<std::shared_ptr<Pool>> Pool::open(PoolOptions options) {
  if (options.max_conns < 1) options.max_conns = 1;
  auto state = std::make_shared<PoolState>();
  state->options = std::move(options);
  // Connects once up front, so that an unreachable database fails open and not the first query.
  auto first = TRY(state->acquire(std::nullopt));
  state->release(std::move(first.conn));
  return std::shared_ptr<Pool>(new Pool(std::move(state)));
}

Pool::~Pool() { close(); }

void Pool::close() {
  std::vector<std::unique_ptr<Conn>> drop;
  {
    std::lock_guard lock(state_->mu);
    // Connections still leased are closed by release, which sees this flag.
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
    Lease& lease = *leased;
    const Deadline by = state_->answer_by(section.until());
    Result<Rows> rows = [&]() -> Result<Rows> {
      TRY(state_->set_lock_wait(*lease.conn, by));
      return lease.conn->query(sql, params, by, result_format, planning);
    }();
    // A write may have taken effect before the connection broke, so only a statement that reads is
    // sent twice.
    const bool again = !rows && !fresh && lease.reused && lease.conn->lost() && !lease.conn->expired() &&
                       reads_only(sql);
    state_->release(std::move(lease.conn));
    state_->trace(sql, rows ? nullptr : &rows.error());
    if (!again) return rows;
  }
  return fail("unreachable");
}

Result<Tx> Pool::begin(std::shared_ptr<Budget> budget, TxMode mode) {
  Section section(false, budget.get());
  for (bool fresh : {false, true}) {
    Lease lease = TRY(state_->acquire(section.until(), fresh));
    // The lease's lock time-out, and no more than most of what the budget has left, so that the
    // server ends a lock wait itself, cleanly, before the request's deadline gives the connection
    // up. Set for the transaction only, in the same round trip as BEGIN.
    std::string begin = mode == TxMode::kSnapshotRead ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN";
    int lock_ms = state_->lock_wait_ms(*lease.conn);
    if (section.budgeted()) {
      // With 2000 ms left the cap is 1800. It stays at 1 or more, because a lock_timeout of 0
      // means no limit to Postgres.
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
    if (r) return Tx(state_, std::move(lease.conn), std::move(budget));
    // Unlike in run, the kind of statement does not matter: a BEGIN that was lost has changed no
    // data.
    const bool again = !fresh && lease.reused && lease.conn->lost() && !lease.conn->expired();
    state_->release(std::move(lease.conn));
    if (!again) return fail(r.error());
  }
  return fail("unreachable");
}

}  // namespace kivo::store
