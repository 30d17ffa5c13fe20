// The load loop of the service benchmarks: `clients` threads each make their state (a connection, a
// random generator: work.start(thread index)) before the clock starts, then call work.once(state)
// until the time is up; every call's latency is kept, so the percentiles are exact.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

namespace kivo::bench {

struct Run {
  double rps = 0;  // calls per second
  double p50_ms = 0;
  double p99_ms = 0;
  long failures = 0;  // calls whose once() returned false
};

// The calls of one or more loops, gathered before they are summed up.
struct Calls {
  std::vector<double> latencies_ms;
  long failures = 0;
  double seconds = 0;

  Run summary() {
    Run r;
    r.failures = failures;
    if (latencies_ms.empty()) return r;
    std::sort(latencies_ms.begin(), latencies_ms.end());
    r.rps = static_cast<double>(latencies_ms.size()) / seconds;
    r.p50_ms = latencies_ms[latencies_ms.size() / 2];
    r.p99_ms = latencies_ms[std::min(latencies_ms.size() - 1, latencies_ms.size() * 99 / 100)];
    return r;
  }
};

template <class Work>
void MeasureInto(Calls& into, double seconds, int clients, const Work& work) {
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
  into.seconds += std::chrono::duration<double>(SteadyClock::now() - began).count();
  into.failures += failures.load();
  for (auto& l : lat) into.latencies_ms.insert(into.latencies_ms.end(), l.begin(), l.end());
}

template <class Work>
Run Measure(double seconds, int clients, const Work& work) {
  Calls calls;
  MeasureInto(calls, seconds, clients, work);
  return calls.summary();
}

// Two kinds of work in turns of seconds / rounds each, so that a shared machine whose load comes
// and goes weighs on both alike; their summaries in the order given.
template <class A, class B>
std::pair<Run, Run> MeasureInTurns(double seconds, int rounds, int clients, const A& a, const B& b) {
  Calls ca, cb;
  rounds = std::max(1, rounds);
  for (int i = 0; i < rounds; ++i) {
    MeasureInto(ca, seconds / rounds, clients, a);
    MeasureInto(cb, seconds / rounds, clients, b);
  }
  return {ca.summary(), cb.summary()};
}

}  // namespace kivo::bench
