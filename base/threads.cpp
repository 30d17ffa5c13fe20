#include "base/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace kivo {

namespace {

// Helper threads kept for the process: starting threads for every render cost as much as a
// short document's compression. A batch's helpers take items until none is left; the caller
// takes items too, and when it runs out it withdraws the helpers no thread has picked up yet
// and waits only for those still at work.
class HelperPool {
 public:
  struct Batch {
    std::function<void()> drain;
    std::size_t running = 0;
  };

  // Queues `count` helpers of the batch, starting threads up to `count` as needed.
  void lend(Batch& b, std::size_t count) {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < count; ++i) queue_.push_back(&b);
    while (threads_.size() < count) {
      try {
        threads_.emplace_back([this](std::stop_token stop) { serve(stop); });
      } catch (const std::system_error&) {
        break;  // no thread to be had: the caller does the rest
      }
    }
    // One idle thread per helper queued: waking them all would have the rest wake for nothing.
    for (std::size_t i = 0; i < count; ++i) wake_.notify_one();
  }

  void withdraw(Batch& b) {
    std::unique_lock lock(mu_);
    std::erase(queue_, &b);
    done_.wait(lock, [&] { return b.running == 0; });
  }

 private:
  void serve(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (wake_.wait(lock, stop, [&] { return !queue_.empty(); })) {
      Batch* b = queue_.front();
      queue_.pop_front();
      ++b->running;
      lock.unlock();
      b->drain();
      lock.lock();
      if (--b->running == 0) done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::condition_variable done_;
  std::deque<Batch*> queue_;
  std::vector<std::jthread> threads_;  // last: stopped and joined before the rest goes
};

HelperPool& helpers() {
  static HelperPool pool;
  return pool;
}

}  // namespace

void each_on_threads(std::size_t n, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next = 0;
  HelperPool::Batch b;
  b.drain = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) work(i);
  };
  static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::size_t count = n == 0 ? 0 : std::min<std::size_t>({n, cores, 8}) - 1;
  if (count > 0) helpers().lend(b, count);
  b.drain();
  if (count > 0) helpers().withdraw(b);
}

}  // namespace kivo
