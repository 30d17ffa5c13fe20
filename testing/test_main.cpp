// The main of every test program: GoogleTest's, with a watchdog that gives each test a time of its
// own. A test that waits for something nothing will cause would otherwise hold its whole program
// until ctest's limit, which names no test and spends the time of every test behind it; here the
// program ends as soon as the one test overruns, naming it and the phase it was in.
//
// The limit is far above what any test takes on an idle machine (seconds), so that a loaded but
// healthy run never meets it: KIVO_TEST_LIMIT (seconds) sets it, default kDefaultLimit. What runs
// between tests (a suite's set-up starting a server, its tear-down) gets the same limit, each phase
// on its own.
//
// Invariant: at any moment the watchdog holds one phase (a test, or a suite's set-up or tear-down)
// and the time it began; each event of the run replaces both under one lock, so an overrun is
// always charged to the phase that is running, never to one that has ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Instrumented code (ThreadSanitizer, AddressSanitizer) runs several times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::seconds kDefaultLimit{2400};
#else
constexpr std::chrono::seconds kDefaultLimit{600};
#endif

std::chrono::seconds LimitFromEnvironment() {
  const char* text = std::getenv("KIVO_TEST_LIMIT");
  if (text == nullptr || *text == '\0') return kDefaultLimit;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (*end != '\0' || seconds <= 0) {
    std::fprintf(stderr, "KIVO_TEST_LIMIT=%s is not a number of seconds; using %lld\n", text,
                 static_cast<long long>(kDefaultLimit.count()));
    return kDefaultLimit;
  }
  return std::chrono::seconds(seconds);
}

// What the listener and its thread share; never freed, as the thread may still wait on it while the
// program's statics go.
struct Phase {
  std::mutex mu;
  std::condition_variable changed;
  std::string name;           // empty: no phase runs, nothing to watch
  std::uint64_t number = 0;   // counts the phases begun, so that one begun at the same instant is new
  std::chrono::steady_clock::time_point began;
};

// Sleeps until the running phase's limit; a phase that ended meanwhile moves the deadline on.
[[noreturn]] void Watch(Phase& phase, std::chrono::seconds limit) {
  std::unique_lock lock(phase.mu);
  for (;;) {
    if (phase.name.empty()) {
      phase.changed.wait(lock);
      continue;
    }
    const std::uint64_t number = phase.number;
    if (phase.changed.wait_until(lock, phase.began + limit, [&] { return phase.number != number; })) continue;
    // The lock stays held: nothing begins while the program ends.
    std::fprintf(stderr, "\n[ TIMEOUT  ] %s ran past its limit of %lld s (KIVO_TEST_LIMIT); the program ends here\n",
                 phase.name.c_str(), static_cast<long long>(limit.count()));
    std::fflush(stdout);
    std::fflush(stderr);
    // The hung test's threads still run: no destructor may run beneath them.
    std::_Exit(124);
  }
}

class Watchdog final : public ::testing::EmptyTestEventListener {
 public:
  explicit Watchdog(std::chrono::seconds limit) : phase_(*new Phase) {
    std::thread([&phase = phase_, limit] { Watch(phase, limit); }).detach();
  }

  void OnTestIterationStart(const ::testing::UnitTest&, int) override { begin("the global set-up"); }
  void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
    begin(std::string(suite.name()) + " (its set-up)");
  }
  void OnTestStart(const ::testing::TestInfo& test) override {
    begin(std::string(test.test_suite_name()) + "." + test.name());
  }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    begin(std::string(test.test_suite_name()) + " (after " + test.name() + ": the next test's set-up or the suite's tear-down)");
  }
  void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
    begin("the set-up of the suite after " + std::string(suite.name()) + ", or the global tear-down");
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { begin(""); }

 private:
  void begin(std::string name) {
    std::lock_guard lock(phase_.mu);
    phase_.name = std::move(name);
    ++phase_.number;
    phase_.began = std::chrono::steady_clock::now();
    phase_.changed.notify_all();
  }

  Phase& phase_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Owned by GoogleTest's listener list, which outlives every test.
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(LimitFromEnvironment()));
  return RUN_ALL_TESTS();
}
