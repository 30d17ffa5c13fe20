// The load loop of the service benchmarks: `clients` threads each make their state (a connection, a
// random generator: work.start(thread index)) before the clock starts, then call work.once(state)
// until the time is up; every call's latency is kept, so the percentiles are exact.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace kivo::bench {

struct Run {
  double rps = 0;  // calls per second
  double p50_ms = 0;
  double p99_ms = 0;
  long failures = 0;  // calls whose once() returned false
};

template <class Work>
Run Measure(double seconds, int clients, const Work& work) {
  using SteadyClock = std::chrono::steady_clock;
  std::vector<std::vector<double>> lat(static_cast<std::size_t>(clients));
  std::atomic<long> failures{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  SteadyClock::time_point end;
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t)
    threads.emplace_back([&, t] {
      auto state = work.start(t);
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      while (SteadyClock::now() < end) {
        const auto t0 = SteadyClock::now();
        if (!work.once(state)) failures.fetch_add(1);
        lat[static_cast<std::size_t>(t)].push_back(
            std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
      }
    });
  while (ready.load() < clients) std::this_thread::yield();
  const auto began = SteadyClock::now();
  end = began + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  for (auto& th : threads) th.join();
  const double took = std::chrono::duration<double>(SteadyClock::now() - began).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Run r;
  r.failures = failures.load();
  if (all.empty()) return r;
  r.rps = static_cast<double>(all.size()) / took;
  r.p50_ms = all[all.size() / 2];
  r.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return r;
}

}  // namespace kivo::bench
