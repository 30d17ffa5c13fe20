// kivo-server: serves the quotation service until SIGTERM or SIGINT, or creates the first
// administrator's invite (init-admin).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <string>
#include <vector>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <thread>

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
  std::atomic<bool> ran{false};
  const int grace = config.stop_grace_seconds;
  std::thread waiter([&stop_signals, &ran, s, grace] {
    // SIGTERM (a service manager, a deploy) first lets the proxy take the instance out; SIGINT
    // (someone at a terminal) and a second signal stop at once.
    for (int signals = 0;; ++signals) {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      if (ran) return;
      if (signals == 0 && sig == SIGTERM && grace > 0) {
        std::cerr << "kivo-server: stopping in " << grace << " s; /readyz answers 503 meanwhile\n";
        s->StopAfterGrace();
        continue;
      }
      std::cerr << "kivo-server: stopping\n";
      s->Stop();
    }
  });
  // Returns once the listener is closed and the requests in flight have finished.
  auto run = s->Run();
  // Wake the waiter so the process can end.
  ran = true;
  kill(getpid(), SIGTERM);
  waiter.join();
  if (!run) {
    std::cerr << "kivo-server: " << run.error().text() << '\n';
    return 1;
  }
  std::cerr << "kivo-server: stopped" << std::endl;
  // The drain is over (or its time is up): a handler still stuck on the database must not hold the
  // exit, so the process ends here without unwinding.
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
