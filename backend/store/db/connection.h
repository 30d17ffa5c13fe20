// One libpq connection of the pool behind RAII: it connects against a deadline, runs statements
// under names of its own (see Planning), and gives itself up when the server stops answering in
// time. The pool and the transaction files share it; nothing outside the store's handle sees it.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "backend/store/db/budget.h"
#include "backend/store/db/db.h"

namespace kivo::store {

// A statement that only reads, so running it a second time changes nothing.
bool reads_only(std::string_view sql);

class Conn {
 public:
  explicit Conn(PGconn* c) : conn_(c) {}
  ~Conn() { PQfinish(conn_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  static Result<std::unique_ptr<Conn>> connect(const PoolOptions& options, Deadline deadline);

  bool healthy() const {
    return !broken_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
  }
  bool lost() const { return broken_ || PQstatus(conn_) != CONNECTION_OK; }
  // Given up on after a deadline passed: not to be tried again.
  bool expired() const { return expired_; }

  // Whether an idle connection still stands. A server that ends a connection (shutdown, restart,
  // pg_terminate_backend) says so and closes it; an idle client learns of that only when it reads.
  // An idle connection has nothing else to read, so only a readable one needs a closer look.
  bool still_open();
  // Inside a transaction that a failed statement aborted: COMMIT would only roll back.
  bool aborted() const { return PQtransactionStatus(conn_) == PQTRANS_INERROR; }

  // The lock time-out the session runs with (0: the server's default), and whether this lease may
  // wait for locks that long (see PoolState).
  int lock_wait_ms() const { return lock_wait_ms_; }
  void set_lock_wait_ms(int ms) { lock_wait_ms_ = ms; }
  bool patient = false;
  // Has been leased and given back: a failure on it may be the server having ended it meanwhile.
  bool served = false;

  Result<Rows> query(std::string_view sql, const Params& params, Deadline deadline, int result_format = 0,
                     Planning planning = Planning::kOnce);

  // Drops what the connection prepared when the pool asked every connection to, or when a failure
  // showed the table out of date. Only between transactions: a refused DEALLOCATE inside one would
  // abort it.
  Result<void> tidy_statements(Deadline deadline);

  void follow_generation(const std::atomic<std::uint64_t>* source);

  Result<void> exec_script(std::string_view sql, Deadline deadline);

  // A statement without parameters sent now, its answer read later by answer(): the server works
  // on it meanwhile.
  Result<void> send(std::string_view sql, int result_format, Deadline deadline);
  // Every result of the command last sent: the first failure among them, else the last.
  Result<Rows> answer(Deadline deadline);

  Result<std::int64_t> copy_in(std::string_view sql, const std::function<Result<bool>(std::string&)>& next,
                               Deadline deadline);

 private:
  // The statement planned for these values alone, without a name.
  Result<Rows> per_call(const std::string& sql, int n, const Oid* types, const char* const* values, const int* lengths,
                        const int* formats, int result_format, Deadline deadline);

  // The statement under its name, prepared on first use. A failure that shows the name out of date
  // takes it out of the table; outside a transaction the server did nothing before refusing, so
  // the statement is prepared afresh and run once more.
  Result<Rows> run_prepared(const std::string& key, int n, const Oid* types, const char* const* values,
                            const int* lengths, const int* formats, int result_format, Deadline deadline);

  Result<Rows> take(PGresult* raw);

  // libpq could not send or read: the connection is not to be trusted again.
  Error lost_error();

  // The deadline passed with the server's answer outstanding: whatever it is doing is asked to
  // stop, and the connection, whose state is now unknown, is given up.
  Error expire();

  // Sends part of what libpq holds once the socket takes more, reading meanwhile so the server
  // is never stuck writing to us while we write to it.
  Result<void> drain(Deadline deadline);

  Result<void> flush(Deadline deadline);

  Result<void> await_result(Deadline deadline);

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

}  // namespace kivo::store
