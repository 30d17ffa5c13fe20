#include "server/http/worker_pool.h"

#include <algorithm>

namespace kivo::server::http {

WorkerPool::WorkerPool(int threads, int long_threads) {
  for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { loop(queue_, wake_); });
  for (int i = 0; i < std::max(1, long_threads); ++i)
    threads_.emplace_back([this] { loop(long_queue_, wake_long_); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  wake_long_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::post_long(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    long_queue_.push_back(std::move(task));
  }
  wake_long_.notify_one();
}

std::size_t WorkerPool::pending() const {
  std::lock_guard lock(mu_);
  return queue_.size() + long_queue_.size() + running_;
}

bool WorkerPool::wait_idle(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  return idle_.wait_until(lock, until,
                          [this] { return queue_.empty() && long_queue_.empty() && running_ == 0; });
}

void WorkerPool::loop(std::deque<std::function<void()>>& queue, std::condition_variable& wake) {
  std::unique_lock lock(mu_);
  // Stopping, a thread leaves only once nothing is queued or running anywhere: a request's task may
  // still queue long work, and long work may still be coming back for more.
  auto drained = [this] { return stopping_ && queue_.empty() && long_queue_.empty() && running_ == 0; };
  for (;;) {
    wake.wait(lock, [&] { return !queue.empty() || drained(); });
    if (queue.empty()) return;
    auto task = std::move(queue.front());
    queue.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // whatever the task held goes before the pool counts it done
    lock.lock();
    --running_;
    if (queue_.empty() && long_queue_.empty() && running_ == 0) {
      idle_.notify_all();
      if (stopping_) {
        wake_.notify_all();
        wake_long_.notify_all();
      }
    }
  }
}

}  // namespace kivo::server::http
