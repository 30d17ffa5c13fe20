// A fixed set of threads that run the service's request handlers, apart from the threads that move
// bytes, so that a slow or idle connection never holds one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo::server::http {

class WorkerPool {
 public:
  // long_threads: the threads that run long tasks (post_long), at least 1.
  explicit WorkerPool(int threads, int long_threads = 1);
  // Runs what is queued, then joins.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);
  // A piece of work that comes back for more (a step of a streamed reply). Such work runs on
  // threads of its own, fewer than the cores, so that a few large replies being made take neither
  // the workers nor every core from the requests beside them.
  void post_long(std::function<void()> task);
  // Tasks queued or running.
  std::size_t pending() const;
  // Waits until nothing is queued or running, or the time is up; true when idle.
  bool wait_idle(std::chrono::steady_clock::time_point until);

 private:
  void loop(std::deque<std::function<void()>>& queue, std::condition_variable& wake);
  mutable std::mutex mu_;
  std::condition_variable wake_, wake_long_, idle_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::function<void()>> long_queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kivo::server::http
