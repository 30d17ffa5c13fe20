// The first archive list read after the program starts, with nothing changed in the archive since
// the last start, over a slow office link: today's read (nothing kept across a start, so the list
// crosses the link whole) beside the list kept on disk (its tag named, the service answers 304 and
// the rows come from the file), in one run, against the real service at 100,000 quotations.
//   KIVO_TEST_DATABASE_URL=postgres://... build/bench/kept_list_bench [SIZE] [KIBPS]
// SIZE quotations (default 100000); KIBPS the link from the service, KiB/s (default 64). Prints the
// bytes each way over the link and the seconds of each read, what keeping the list costs once (the
// write after a whole read) and on disk, and checks both reads show the same rows.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/account/auth_api.h"
#include "backend/archive/archive.h"
#include "backend/archive/kept_list_store.h"
#include "backend/auth/password.h"
#include "backend/session/account.h"
#include "backend/store/account/users.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "backend/testing/stand_in_service.h"
#include "bench/bench_seed.h"
#include "bench/held_service.h"
#include "testing/pg_schema.h"

using namespace kivo;
using bench::must;
using SteadyClock = std::chrono::steady_clock;

namespace {

double secondsSince(SteadyClock::time_point t0) {
  return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

// A TCP relay in front of the service whose way back to the client carries at most `rate` bytes a
// second, shared by every connection, as an office's one link is; the way out is not held back.
// It counts the bytes each way.
class SlowLink {
 public:
  SlowLink(int service_port) : service_port_(service_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0) {
      std::perror("slow link");
      std::exit(1);
    }
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    std::thread([this] { accept(); }).detach();
  }
  // 0: unlimited.
  void setRate(double bytes_per_second) {
    std::lock_guard lock(mu_);
    rate_ = bytes_per_second;
    next_ = SteadyClock::now();
  }
  void resetCounts() { down = up = 0; }

  std::string url;
  std::atomic<std::int64_t> down{0}, up{0};

 private:
  void accept() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(service_port_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      // The kernel's buffers would otherwise hold megabytes ahead of the link.
      const int small = 16 * 1024;
      ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      ::setsockopt(server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      std::thread([this, client, server] { pump(client, server, up, false); }).detach();
      std::thread([this, client, server] { pump(server, client, down, true); }).detach();
    }
  }
  // Waits until the link has carried what went before, then books n bytes on it.
  void take(std::size_t n) {
    SteadyClock::time_point at;
    {
      std::lock_guard lock(mu_);
      if (rate_ <= 0) return;
      const auto now = SteadyClock::now();
      if (next_ < now) next_ = now;
      at = next_;
      next_ += std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(n / rate_));
    }
    std::this_thread::sleep_until(at);
  }
  void pump(int from, int to, std::atomic<std::int64_t>& count, bool slow) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(from, buf, sizeof buf);
      if (n <= 0) break;
      if (slow) take(static_cast<std::size_t>(n));
      if (::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      count += n;
    }
    ::shutdown(to, SHUT_WR);
    ::shutdown(from, SHUT_RD);
  }

  int listener_ = -1;
  int service_port_;
  std::mutex mu_;
  double rate_ = 0;
  SteadyClock::time_point next_;
};

struct Read {
  std::int64_t down = 0, up = 0;
  double seconds = 0;
  std::string rows;
};

Read readAfterAStart(SlowLink& link, const backend::SignInGate& gate,
                     std::shared_ptr<const backend::KeptListStore> store) {
  backend::Archive archive(gate, std::move(store));  // a new process's: nothing in memory
  link.resetCounts();
  const auto t0 = SteadyClock::now();
  auto rows = must(archive.ListQuotations(), "list");
  return Read{link.down, link.up, secondsSince(t0), std::move(rows.json)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t size = argc > 1 ? std::max<std::int64_t>(200, std::atoll(argv[1])) : 100000;
  const double kibps = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 64;
  if (kivo::testing::database_url().empty()) {
    std::fprintf(stderr, "kept_list_bench: set KIVO_TEST_DATABASE_URL (scripts/pg-test-cluster start DIR)\n");
    return 2;
  }
  apiclient::GlobalInit();
  ::setenv("KIVO_NO_KEYRING", "1", 1);
  const auto work = std::filesystem::temp_directory_path() / ("kivo-kept-list-bench-" + std::to_string(::getpid()));
  kivo::testing::SuiteSchema schema("kept_list_bench");
  server::Config config;
  config.database = kivo::testing::database_url();
  config.schema = schema.name();
  config.signing_key_file = (work / "signing.pem").string();
  bench::HeldService service(config);
  auto& app = service.app;
  const store::Store& st = app->store;
  const std::string org_id = must(store::DefaultOrganization(st, {}), "organization").ID;
  const store::Context ctx = store::WithOrgID(store::Context{}, org_id);
  store::Pool& pool = *must(st.PoolOrError(), "pool");

  const std::string email = "bench@kivo.test", password = "bench password";
  must(store::CreateUser(st, ctx, email, "Bench", must(auth::HashPassword(password), "hash"), store::kRoleAdmin),
       "create user");
  const store::RevisionSigner sign = service.signer();
  const auto clients = bench::AddClients(st, ctx, 20, ", Batam");
  std::vector<std::int64_t> templates;
  for (int i = 0; i < 100; ++i) {
    const auto& c = clients[static_cast<std::size_t>(i % clients.size())];
    store::RevisionDraft d = store::testsupport::sampleDraft(c.Code, c.Name);
    templates.push_back(must(store::SaveSignedRevision(st, ctx, d, sign), "seed revision").ID);
  }
  must(bench::GrowArchive(pool, schema.name(), templates, size), "grow archive");
  bench::Settle(pool, schema.name());

  SlowLink link(service.port);
  backend::testing::connectTo(link.url, "");
  backend::AuthAPI auth;
  must(auth.Login(email, password, false), "sign in");
  backend::SignInGate gate;
  const auto store =
      std::make_shared<const backend::KeptListStore>((work / "cache/kivo/archive").string(), "bench");

  // The read of the day before, which left the list kept; at the link's full speed, since it is not
  // what is measured. Then what keeping it costs, once, beside it.
  const Read before = readAfterAStart(link, gate, store);
  const std::size_t kept_bytes = std::filesystem::file_size(store->path());
  const auto owner = *backend::SignedInAccount();
  auto t0 = SteadyClock::now();
  auto validator = must(Result<std::string>(store->load(owner)->validator), "load");
  const double load_s = secondsSince(t0);
  t0 = SteadyClock::now();
  must(store->save(owner, validator, before.rows), "save");
  const double save_s = secondsSince(t0);

  link.setRate(kibps * 1024);
  const Read today = readAfterAStart(link, gate, nullptr);  // nothing kept across a start: as before
  const Read kept = readAfterAStart(link, gate, store);

  std::printf("first archive list read after a start, nothing changed, %lld quotations, link %.0f KiB/s from the "
              "service\n",
              static_cast<long long>(size), kibps);
  std::printf("  %-28s %12s %10s %10s\n", "", "bytes down", "bytes up", "seconds");
  std::printf("  %-28s %12lld %10lld %10.2f\n", "nothing kept (today)", static_cast<long long>(today.down),
              static_cast<long long>(today.up), today.seconds);
  std::printf("  %-28s %12lld %10lld %10.2f\n", "the list kept on disk", static_cast<long long>(kept.down),
              static_cast<long long>(kept.up), kept.seconds);
  std::printf("  ratio today / kept: bytes down %.0f, seconds %.0f\n",
              kept.down > 0 ? static_cast<double>(today.down) / kept.down : 0,
              kept.seconds > 0 ? today.seconds / kept.seconds : 0);
  std::printf("  rows shown: %.1f MB, the same in both reads: %s\n", today.rows.size() / 1e6,
              today.rows == kept.rows && today.rows == before.rows ? "yes" : "NO");
  std::printf("  the kept file: %.2f MB; its write after a whole read %.3f s, its load %.3f s\n", kept_bytes / 1e6,
              save_s, load_s);
  const bool same = today.rows == kept.rows;
  backend::testing::signOut();
  service.stop();
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return same ? 0 : 1;
}
