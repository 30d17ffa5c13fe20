// A fixed set of threads that run the service's request handlers, apart from the threads that move
// bytes, so that a slow or idle connection never holds one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo::server::http {

class WorkerPool {
 public:
  using Clock = std::chrono::steady_clock;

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
  // Work that will be posted later from a wait held elsewhere (the temporary folder's owner answers
  // an ask on its own thread): the pool is not done, and does not go, until the token is dropped.
  std::shared_ptr<void> expect();
  // Tasks queued or running.
  std::size_t pending() const;
  // Waits until nothing is queued or running, or the time is up; true when idle.
  bool wait_idle(Clock::time_point until);

  // How one set of threads (the workers, or the long work's) is getting on.
  struct Lane {
    std::size_t threads = 0;
    std::size_t running = 0;
    std::size_t queued = 0;
    // How long the oldest queued task has waited with no task started or finished on these threads
    // meanwhile; zero when nothing waits. One long task holds one thread and stalls nothing while
    // the others take the queue; this grows only while every thread is held.
    Clock::duration stalled{};
    // How long the task running longest has run; zero when none runs.
    Clock::duration oldest_running{};
  };
  struct Progress {
    Lane requests;
    Lane long_work;
  };
  Progress progress() const;

 private:
  struct Queued {
    std::function<void()> task;
    Clock::time_point since;
  };
  struct Queue {
    std::deque<Queued> tasks;
    std::condition_variable wake;
    // When each of its threads began the task it runs (the epoch when idle).
    std::vector<Clock::time_point> started;
    // When a task last started or finished here.
    Clock::time_point moved = Clock::now();
    Lane look(Clock::time_point now) const;
  };
  void loop(Queue& queue, std::size_t slot);
  bool drained() const;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  Queue requests_, long_;
  std::size_t running_ = 0;
  std::size_t expected_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kivo::server::http
