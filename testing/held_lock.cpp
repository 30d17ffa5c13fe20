#include "testing/held_lock.h"

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kivo::testing {

namespace {
// Past any test's own limit (testing/test_main.cpp): a loaded machine never sees the lock go before
// the test lets it go, and a test that forgot to is ended, and named, by its limit.
constexpr std::chrono::minutes kLongest{30};
}  // namespace

struct HeldLock::Impl {
  PGconn* conn = nullptr;
  std::atomic<bool> held{false};
  std::mutex mu;
  std::condition_variable cv;
  bool releasing = false;
  std::thread timer;

  void run(const std::string& sql) {
    PGresult* r = PQexec(conn, sql.c_str());
    const bool ok = r != nullptr && (PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK);
    PQclear(r);
    if (!ok) throw std::runtime_error("held lock: " + sql + ": " + PQerrorMessage(conn));
  }
};

HeldLock::HeldLock(const std::string& url, const std::string& lock_sql) : impl_(std::make_unique<Impl>()) {
  impl_->conn = PQconnectdb(url.c_str());
  try {
    if (PQstatus(impl_->conn) != CONNECTION_OK)
      throw std::runtime_error(std::string("held lock: connect: ") + PQerrorMessage(impl_->conn));
    impl_->run("BEGIN");
    impl_->run(lock_sql);
  } catch (...) {
    PQfinish(impl_->conn);
    throw;
  }
  impl_->held = true;
  Impl* impl = impl_.get();
  impl_->timer = std::thread([impl] {
    {
      std::unique_lock lock(impl->mu);
      impl->cv.wait_for(lock, kLongest, [impl] { return impl->releasing; });
    }
    // Cleared before the lock goes, so whatever the release lets through sees it gone.
    impl->held = false;
    PQclear(PQexec(impl->conn, "ROLLBACK"));
  });
}

HeldLock::~HeldLock() {
  release();
  PQfinish(impl_->conn);
}

void HeldLock::release() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->releasing = true;
  }
  impl_->cv.notify_all();
  if (impl_->timer.joinable()) impl_->timer.join();
}

bool HeldLock::held() const { return impl_->held; }

}  // namespace kivo::testing
