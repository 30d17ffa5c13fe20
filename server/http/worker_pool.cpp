/*
 * Runs posted tasks on two fixed sets of threads, one per queue, with a single mutex guarding both
 * queues and the counters. A posted task is stamped with its time and woken for; a thread in loop
 * takes it, runs it unlocked, then records that it finished. The destructor raises the stop flag
 * and joins, and the threads leave once drained() holds.
 */
#include "server/http/worker_pool.h"

#include <algorithm>

namespace kivo::server::http {

WorkerPool::WorkerPool(int threads, int long_threads) {
  // Sized before the threads start, because loop writes its own slot by index. A count of 0 or
  // less gives one thread.
  requests_.started.resize(static_cast<std::size_t>(std::max(1, threads)));
  long_.started.resize(static_cast<std::size_t>(std::max(1, long_threads)));
  for (std::size_t i = 0; i < requests_.started.size(); ++i) threads_.emplace_back([this, i] { loop(requests_, i); });
  for (std::size_t i = 0; i < long_.started.size(); ++i) threads_.emplace_back([this, i] { loop(long_, i); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  requests_.wake.notify_all();
  long_.wake.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    // The time is taken under the lock, so the front of the queue is also the longest waiting,
    // which look() relies on.
    requests_.tasks.push_back({std::move(task), Clock::now()});
  }
  requests_.wake.notify_one();
}

void WorkerPool::post_long(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    long_.tasks.push_back({std::move(task), Clock::now()});
  }
  long_.wake.notify_one();
}

std::size_t WorkerPool::pending() const {
  std::lock_guard lock(mu_);
  return requests_.tasks.size() + long_.tasks.size() + running_;
}

bool WorkerPool::wait_idle(Clock::time_point until) {
  std::unique_lock lock(mu_);
  return idle_.wait_until(lock, until, [this] { return requests_.tasks.empty() && long_.tasks.empty() && running_ == 0; });
}

WorkerPool::Lane WorkerPool::Queue::look(Clock::time_point now) const {
  Lane lane;
  lane.threads = started.size();
  lane.queued = tasks.size();
  for (const auto& since : started) {
    if (since == Clock::time_point{}) continue;
    ++lane.running;
    lane.oldest_running = std::max(lane.oldest_running, now - since);
  }
  // Queued at 10 s, last movement at 12 s, now 15 s: stalled for 3 s, not 5.
  if (!tasks.empty()) lane.stalled = now - std::max(moved, tasks.front().since);
  return lane;
}

WorkerPool::Progress WorkerPool::progress() const {
  const auto now = Clock::now();
  std::lock_guard lock(mu_);
  return {requests_.look(now), long_.look(now)};
}

// Stopping, a thread leaves only once nothing is queued or running anywhere: a request's task may
// still queue long work, and long work may still be coming back for more.
bool WorkerPool::drained() const {
  // The caller must hold mu_.
  return stopping_ && requests_.tasks.empty() && long_.tasks.empty() && running_ == 0 && expected_ == 0;
}

std::shared_ptr<void> WorkerPool::expect() {
  {
    std::lock_guard lock(mu_);
    ++expected_;
  }
  // A shared_ptr runs its deleter even for a null pointer, so dropping the last copy is what
  // counts down.
  return std::shared_ptr<void>(nullptr, [this](void*) {
    std::lock_guard lock(mu_);
    if (--expected_ == 0 && stopping_) {
      requests_.wake.notify_all();
      long_.wake.notify_all();
    }
  });
}

void WorkerPool::loop(Queue& queue, std::size_t slot) {
  std::unique_lock lock(mu_);
  for (;;) {
    queue.wake.wait(lock, [&] { return !queue.tasks.empty() || drained(); });
    if (queue.tasks.empty()) return;
    auto task = std::move(queue.tasks.front().task);
    queue.tasks.pop_front();
    // Raised in the same locked stretch as the pop, so wait_idle cannot see the task as neither
    // queued nor running.
    ++running_;
    queue.moved = queue.started[slot] = Clock::now();
    lock.unlock();
    task();
    // Done while unlocked, since a token from expect() held by the task locks mu_ when dropped.
    task = nullptr;  // whatever the task held goes before the pool counts it done
    lock.lock();
    --running_;
    queue.started[slot] = {};
    queue.moved = Clock::now();
    if (requests_.tasks.empty() && long_.tasks.empty() && running_ == 0) {
      idle_.notify_all();
      if (stopping_) {
        requests_.wake.notify_all();
        long_.wake.notify_all();
      }
    }
  }
}

}  // namespace kivo::server::http
