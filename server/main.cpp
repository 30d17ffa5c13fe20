// kivo-server: serves the quotation service until SIGTERM or SIGINT, or creates the first
// administrator's invite (init-admin).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/config.h"
#include "server/init_admin.h"
#include "server/server.h"

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void raiseDescriptorLimit();

// How long past the limit it announces a stop may take to close its connections and hand back its
// threads. A stop that takes longer is wedged (an I/O thread held, say), and the process ends anyway.
constexpr std::chrono::seconds kStopSlack{5};
// How long a line to standard error may take before the stop goes on without it: a log nobody reads
// (a full pipe) must not hold the process.
constexpr std::chrono::seconds kReportWait{1};

void report(std::string line) {
  line += '\n';
  auto written = std::make_shared<std::promise<void>>();
  auto done = written->get_future();
  std::thread([line = std::move(line), written] {
    for (std::string_view rest = line; !rest.empty();) {
      const ssize_t n = ::write(2, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    written->set_value();
  }).detach();
  done.wait_for(kReportWait);
}

// The time by which a stop must be over. It ends the process there, whatever still runs: a stop
// joins no thread that may never return.
class StopDeadline {
 public:
  // The stop must be over within `within` from now; an earlier time already set stays.
  void arm(std::chrono::steady_clock::duration within) {
    {
      std::lock_guard lock(mu_);
      const auto at = std::chrono::steady_clock::now() + within;
      if (!at_ || at < *at_) at_ = at;
    }
    changed_.notify_all();
  }
  // Runs on a thread of its own; at the time, says what is left and ends the process with 1.
  [[noreturn]] void watch(const kivo::server::Server& server) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return at_.has_value(); });
    // An arm() meanwhile may bring the time nearer: each wake-up looks again.
    while (std::chrono::steady_clock::now() < *at_) changed_.wait_until(lock, *at_);
    lock.unlock();
    const std::string left = server.StillRunning();
    report("kivo-server: the stop was not over within its time; ending now" +
           (left.empty() ? std::string() : " with " + left + " unfinished"));
    std::_Exit(1);
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> at_;
};

int serve(const kivo::server::Config& config) {
  using namespace kivo::server;
  // The stop signals are taken by one waiting thread, not by handlers, so the stop runs as
  // ordinary code.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // The version leads the log, so which build an instance runs can be read from its journal.
  std::cerr << "kivo-server " << ServiceVersion() << " starting\n";
  if (auto settled = CheckServeSettings(config); !settled) {
    std::cerr << "kivo-server: " << settled.error().text() << '\n';
    return 2;
  }
  raiseDescriptorLimit();
  ConfigureAllocator();
  auto app = OpenApp(config, nullptr);
  if (!app) {
    std::cerr << "kivo-server: " << app.error().text() << '\n';
    return 1;
  }
  auto server = Server::Create(*app);
  if (!server) {
    std::cerr << "kivo-server: " << server.error().text() << '\n';
    return 1;
  }
  auto addr = config.ListenAddress();
  auto port = addr ? (*server)->Bind(addr->first, addr->second) : kivo::Result<int>(std::unexpected(addr.error()));
  if (!port) {
    std::cerr << "kivo-server: " << port.error().text() << '\n';
    return 1;
  }
  std::cerr << "kivo-server: listening on " << addr->first << ":" << *port << '\n';

  Server* s = server->get();
  const std::chrono::seconds grace(std::max(0, config.stop_grace_seconds));
  const std::chrono::seconds drain(std::max(0, config.drain_seconds));
  // Neither thread is ever joined: the process ends with _Exit once the stop is over, or at its
  // deadline.
  static StopDeadline deadline;
  std::thread([s] { deadline.watch(*s); }).detach();
  std::thread([&stop_signals, s, grace, drain] {
    // SIGTERM (a service manager, a deploy) first lets the proxy take the instance out; SIGINT
    // (someone at a terminal) and a second signal stop at once. The stop starts before its line
    // is written: a log that takes no more lines must not hold it.
    for (int signals = 0;; ++signals) {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      if (signals == 0 && sig == SIGTERM && grace.count() > 0) {
        deadline.arm(grace + drain + kStopSlack);
        s->StopAfterGrace();
        report("kivo-server: stopping in " + std::to_string(grace.count()) + " s; /readyz answers 503 meanwhile");
        continue;
      }
      deadline.arm(drain + kStopSlack);
      s->Stop();
      report("kivo-server: stopping");
    }
  }).detach();
  // Returns once the listener is closed and the requests in flight have finished, or the drain's
  // time is up.
  auto run = s->Run();
  if (!run) {
    report("kivo-server: " + run.error().text());
    std::_Exit(1);
  }
  // A handler still stuck (on the database, on a lock) must not hold the exit: the process ends
  // here without unwinding, which would join its thread. The drain did what it announced, so the
  // stop counts as a clean one; what it left is said.
  const std::string left = s->StillRunning();
  report("kivo-server: stopped" + (left.empty() ? std::string() : "; left unfinished: " + left));
  std::_Exit(0);
}

// Each connection is a descriptor: the service may use as many as the hard limit allows.
void raiseDescriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kivo::server;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto cmd = ParseCommand(args, env);
  if (!cmd) {
    std::cerr << "kivo-server: " << cmd.error().text() << '\n';
    return 2;
  }
  switch (cmd->kind) {
    case Command::kHelp:
      std::cout << Usage();
      return 0;
    case Command::kVersion:
      std::cout << "kivo-server " << ServiceVersion() << '\n';
      return 0;
    case Command::kInitAdmin: {
      auto code = InitAdmin(cmd->config, cmd->admin_email, cmd->admin_name);
      if (!code) {
        std::cerr << "kivo-server: " << code.error().text() << '\n';
        return 1;
      }
      std::cout << "invite code: " << *code << std::endl;
      return 0;
    }
    case Command::kServe:
      return serve(cmd->config);
  }
  return 0;
}
