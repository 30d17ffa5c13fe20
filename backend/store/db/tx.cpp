#include "backend/store/db/db.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "backend/store/db/budget.h"
#include "backend/store/db/connection.h"
#include "backend/store/db/pool.h"

namespace kivo::store {

namespace {

// A rollback after a failure tidies up for the service rather than for the request: a short
// deadline of its own, charged to no budget.
constexpr auto kRollbackCap = std::chrono::seconds(2);

// A long transaction's statements wait as long as its own statement time-out lets them, and some
// grace; the others as the budget and the pool's statement time-out let them.
Deadline tx_deadline(const PoolState& pool, bool long_work, int long_statement_ms, const Section& section) {
  if (!long_work) return pool.answer_by(section.until());
  if (long_statement_ms <= 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(long_statement_ms) + kAnswerGrace;
}

}  // namespace

Tx::Tx(std::shared_ptr<PoolState> pool, std::unique_ptr<Conn> conn, std::shared_ptr<Budget> budget)
    : pool_(std::move(pool)), conn_(std::move(conn)), budget_(std::move(budget)) {}

Tx::Tx(Tx&& other) noexcept
    : pool_(std::move(other.pool_)),
      conn_(std::move(other.conn_)),
      budget_(std::move(other.budget_)),
      sent_(std::move(other.sent_)),
      long_(other.long_),
      long_statement_ms_(other.long_statement_ms_) {}

Tx::~Tx() { rollback(); }

Result<Rows> Tx::query(std::string_view sql, const Params& params, Planning planning) {
  return run(sql, params, 0, planning);
}

Result<Rows> Tx::query_binary(std::string_view sql, const Params& params) {
  return run(sql, params, 1, Planning::kOnce);
}

Result<Rows> Tx::run(std::string_view sql, const Params& params, int result_format, Planning planning) {
  if (!conn_) return fail("transaction is already finished");
  Section section(long_, budget_.get());
  auto rows =
      conn_->query(sql, params, tx_deadline(*pool_, long_, long_statement_ms_, section), result_format, planning);
  pool_->trace(sql, rows ? nullptr : &rows.error());
  return rows;
}

Result<void> Tx::send_binary(std::string_view sql) {
  if (!conn_) return fail("transaction is already finished");
  if (sent_) return fail("a statement sent earlier is not received yet");
  Section section(long_, budget_.get());
  auto r = conn_->send(sql, 1, tx_deadline(*pool_, long_, long_statement_ms_, section));
  if (!r) {
    pool_->trace(sql, &r.error());
    return r;
  }
  sent_ = std::string(sql);
  return {};
}

Result<Rows> Tx::receive() {
  if (!conn_) return fail("transaction is already finished");
  if (!sent_) return fail("no statement was sent");
  Section section(long_, budget_.get());
  auto rows = conn_->answer(tx_deadline(*pool_, long_, long_statement_ms_, section));
  pool_->trace(*sent_, rows ? nullptr : &rows.error());
  sent_.reset();
  return rows;
}

Result<void> Tx::exec_script(std::string_view sql) {
  if (!conn_) return fail("transaction is already finished");
  Section section(long_, budget_.get());
  auto r = conn_->exec_script(sql, tx_deadline(*pool_, long_, long_statement_ms_, section));
  pool_->trace(sql, r ? nullptr : &r.error());
  return r;
}

Result<std::int64_t> Tx::copy_in(std::string_view sql, const std::function<Result<bool>(std::string&)>& next) {
  if (!conn_) return fail("transaction is already finished");
  Section section(long_, budget_.get());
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
    Section section(long_, budget_.get());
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
  // An answer still on its way is read first, within the rollback's own time, so that the
  // connection can go back to the pool.
  if (sent_ && !conn_->lost()) {
    auto r = conn_->answer(Clock::now() + kRollbackCap);
    pool_->trace(*sent_, r ? nullptr : &r.error());
  }
  sent_.reset();
  // A connection given up on has nothing to roll back here: the server does so when it closes.
  if (!conn_->lost()) {
    auto r = conn_->exec_script("ROLLBACK", Clock::now() + kRollbackCap);
    pool_->trace("ROLLBACK", r ? nullptr : &r.error());
  }
  pool_->release(std::move(conn_));
}

}  // namespace kivo::store
