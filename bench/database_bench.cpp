// The service's database work beside its floor, in one run over a schema of the test cluster:
// - the verification page driven over loopback by 8 keep-alive clients, with the PostgreSQL CPU it
//   costs per page: every process of the cluster, read from /proc before and after (the bench must
//   run on the cluster's machine), and, when the cluster loads pg_stat_statements, each statement's
//   calls, plannings and mean planning and execution time;
// - the archive list fetched as the host fetches it (libcurl offering gzip, one client) at 10,000
//   and 100,000 quotations, beside nginx on loopback sending the same bytes with gzip level 1
//   through the same client, with the cluster's CPU per fetch of the service's (the floor of the
//   service's time while one backend reads the list) and the plan of the list at 100,000.
// - with KIVO_BENCH_PG_LOG naming the cluster's server log (scripts/pg-test-cluster writes DIR/server.log),
//   the per-call split of the verification page, the session check and the purchase-order list into
//   parse, bind (where the server plans) and execute, as the server logs it with
//   log_min_duration_statement = 0: the first calls of a statement on a connection do what every
//   call did when statements went unnamed (parse, plan for the values, execute); the later ones what
//   a prepared statement costs. Each statement's plan beside it, EXPLAIN (ANALYZE) planned for the
//   values and as the prepared statement's generic plan.
//   KIVO_TEST_DATABASE_URL=postgres://... build/bench/database_bench [SECONDS]
// Prints the figures and their ratios against the goals: PostgreSQL CPU per page <= 1.0 ms; the
// archive of 100,000 within 4x of nginx and within 12x of its own time at 10,000.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backend/auth/password.h"
#include "backend/store/account/users.h"
#include "backend/store/company/clients.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_create.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "backend/store/quotations/verification.h"
#include "bench/bench_seed.h"
#include "bench/held_service.h"
#include "bench/host_http.h"
#include "bench/measure.h"
#include "server/quotation_rows.h"
#include "server/server.h"
#include "testing/pg_schema.h"

using namespace kivo;
using bench::must;
using SteadyClock = std::chrono::steady_clock;

namespace {

// CPU seconds (user and system) of the cluster: the postmaster, every process it runs, and the
// processes of it that have ended.
class ClusterCpu {
 public:
  explicit ClusterCpu(int postmaster) : postmaster_(postmaster) {}
  double seconds() const {
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    long long ticks = fields(postmaster_, true);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      const int pid = std::atoi(name.c_str());
      if (pid != postmaster_ && parent(pid) == postmaster_) ticks += fields(pid, false);
    }
    return static_cast<double>(ticks) / tick;
  }

 private:
  static int parent(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = -1;
    rest >> state >> ppid;
    return ppid;
  }
  // utime + stime, and with children also cutime + cstime (fields 14 to 17 of /proc/PID/stat).
  static long long fields(int pid, bool children) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::vector<long long> v;
    std::string f;
    while (rest >> f && v.size() < 16) v.push_back(std::atoll(f.c_str()));
    if (v.size() < 16) return 0;
    // rest starts at field 3 (state): utime is field 14, index 11.
    long long t = v[11] + v[12];
    if (children) t += v[13] + v[14];
    return t;
  }
  int postmaster_;
};

int postmasterOf(store::Pool& pool) {
  auto rows = must(pool.query("SELECT pg_backend_pid()"), "backend pid");
  const int backend = std::atoi(std::string(rows.text(0, 0)).c_str());
  std::ifstream in("/proc/" + std::to_string(backend) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("PPid:")) return std::atoi(line.c_str() + 5);
  return -1;
}

struct Pages {
  std::string base;
  std::vector<std::string> paths;
  std::pair<std::unique_ptr<bench::HostHttp>, std::mt19937> start(int t) const {
    return {std::make_unique<bench::HostHttp>(), std::mt19937(static_cast<unsigned>(t))};
  }
  bool once(std::pair<std::unique_ptr<bench::HostHttp>, std::mt19937>& s) const {
    return s.first->get(base + paths[s.second() % paths.size()]) == 200;
  }
};

// The median of `runs` fetches of url (after one to warm up), in seconds; body is the last reply.
double fetchMedian(bench::HostHttp& http, const std::string& url, int runs, std::string* body) {
  if (http.get(url) != 200) {
    std::fprintf(stderr, "database_bench: GET %s failed\n", url.c_str());
    std::exit(1);
  }
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = SteadyClock::now();
    const long status = http.get(url);
    times.push_back(std::chrono::duration<double>(SteadyClock::now() - t0).count());
    if (status != 200) {
      std::fprintf(stderr, "database_bench: GET %s answered %ld\n", url.c_str(), status);
      std::exit(1);
    }
  }
  if (body) *body = http.body();
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// nginx on loopback serving one file as JSON with gzip level 1, for as long as it lives.
class Nginx {
 public:
  explicit Nginx(const std::string& dir) : dir_(dir), port_(freePort()) {
    std::ofstream conf(dir_ + "/nginx.conf");
    conf << "worker_processes 1;\npid " << dir_ << "/nginx.pid;\nerror_log " << dir_ << "/error.log;\n"
         << "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
         << "  client_body_temp_path " << dir_ << "/t; proxy_temp_path " << dir_ << "/t; fastcgi_temp_path " << dir_
         << "/t; uwsgi_temp_path " << dir_ << "/t; scgi_temp_path " << dir_ << "/t;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << dir_ << "/www;\n"
         << "    default_type application/json;\n    gzip on;\n    gzip_comp_level 1;\n"
         << "    gzip_types application/json;\n    gzip_min_length 1024;\n  }\n}\n";
    conf.close();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("nginx", "nginx", "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(), "-g", "daemon off;",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      bench::HostHttp probe;
      if (probe.get(url("/")) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "database_bench: nginx did not start (see %s/error.log)\n", dir_.c_str());
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::string dir_;
  int port_;
  pid_t pid_ = -1;
};


// One message of the extended protocol as the server logs it with log_min_duration_statement = 0.
struct Logged {
  std::string phase;  // parse, bind, execute
  std::string name;   // the prepared statement's name, or <unnamed>
  std::string sql;
  std::string params;  // "$1 = '...', $2 = '...'" from the DETAIL line
  double ms = 0;
};

std::vector<Logged> readLog(const std::string& path, std::uintmax_t from) {
  std::ifstream in(path);
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<Logged> out;
  for (std::string line; std::getline(in, line);) {
    auto d = line.find("DETAIL:  Parameters: ");
    if (d == std::string::npos) d = line.find("DETAIL:  parameters: ");
    if (d != std::string::npos) {
      if (!out.empty() && out.back().params.empty()) out.back().params = line.substr(d + 21);
      continue;
    }
    const auto at = line.find("duration: ");
    if (at == std::string::npos) continue;
    std::istringstream rest(line.substr(at + 10));
    Logged l;
    std::string unit;
    rest >> l.ms >> unit >> l.phase >> l.name;
    if (l.phase != "parse" && l.phase != "bind" && l.phase != "execute") continue;
    if (!l.name.empty() && l.name.back() == ':') l.name.pop_back();
    std::getline(rest, l.sql);
    if (!l.sql.empty() && l.sql.front() == ' ') l.sql.erase(0, 1);
    out.push_back(std::move(l));
  }
  return out;
}

// The statement with its logged parameters written in as literals (the log quotes them).
std::string withLiterals(std::string sql, const std::string& params) {
  std::vector<std::pair<int, std::string>> values;
  for (std::size_t i = 0; i < params.size();) {
    const auto dollar = params.find('$', i);
    if (dollar == std::string::npos) break;
    const int n = std::atoi(params.c_str() + dollar + 1);
    auto eq = params.find(" = ", dollar);
    if (eq == std::string::npos) break;
    std::size_t v = eq + 3, end = v;
    if (params.compare(v, 4, "NULL") == 0) {
      end = v + 4;
    } else {
      for (end = v + 1; end < params.size(); ++end)
        if (params[end] == '\'' && (end + 1 >= params.size() || params[end + 1] != '\'')) break;
        else if (params[end] == '\'') ++end;
      ++end;
    }
    values.emplace_back(n, params.substr(v, end - v));
    i = end;
  }
  std::sort(values.begin(), values.end(), [](auto& a, auto& b) { return a.first > b.first; });
  // Highest first, so that $1 never eats the start of $12.
  for (const auto& [n, v] : values) {
    const std::string key = "$" + std::to_string(n);
    for (auto p = sql.find(key); p != std::string::npos; p = sql.find(key, p + v.size())) sql.replace(p, key.size(), v);
  }
  return sql;
}

void printPlan(store::Pool& pool, const std::string& label, const std::string& sql) {
  auto plan = pool.query(sql);
  std::printf("    %s\n", label.c_str());
  if (!plan) {
    std::printf("      %s\n", plan.error().text().c_str());
    return;
  }
  for (int i = 0; i < plan->size(); ++i) std::printf("      %s\n", std::string(plan->text(i, 0)).c_str());
}

// Per statement of one route: what a call cost before (parse, plan for the values, execute: the
// first calls of each name) and now (the calls after those), and its two plans.
void split(store::Pool& pool, const std::string& route, const std::vector<Logged>& log, const std::string& schema) {
  struct Phases {
    double parse = 0, bind = 0, exec = 0;
    int parses = 0, binds = 0, execs = 0;
  };
  struct Statement {
    Phases first, later;
    std::map<std::string, int> calls;  // per name: calls seen so far
    int unnamed = 0;
    std::string params;
  };
  std::map<std::string, Statement> by;
  std::vector<std::string> order;
  for (const Logged& l : log) {
    if (l.sql.find(schema) == std::string::npos) continue;
    if (!by.contains(l.sql)) order.push_back(l.sql);
    Statement& st = by[l.sql];
    const bool unnamed = l.name == "<unnamed>";
    if (unnamed && l.phase == "parse") ++st.unnamed;
    int& seen = st.calls[l.name];
    // The server plans a named statement for its values on its first five calls, then settles.
    Phases& p = unnamed || seen < 5 ? st.first : st.later;
    if (l.phase == "parse") p.parse += l.ms, ++p.parses;
    if (l.phase == "bind") p.bind += l.ms, ++p.binds;
    if (l.phase == "execute") {
      p.exec += l.ms, ++p.execs;
      ++seen;
      if (st.params.empty()) st.params = l.params;
    }
  }
  std::printf("%s\n", route.c_str());
  for (const std::string& sql : order) {
    const Statement& st = by[sql];
    auto avg = [](double t, int n) { return n ? t / n : 0.0; };
    const int calls = st.first.execs + st.later.execs;
    std::printf("  %s\n", sql.substr(0, 150).c_str());
    std::printf("    %d calls%s; planned per call (unnamed, or a prepared one's first calls): parse %.3f  plan(bind) "
                "%.3f  execute %.3f ms\n",
                calls, st.unnamed ? " unnamed" : "", avg(st.first.parse, st.first.execs),
                avg(st.first.bind, st.first.binds), avg(st.first.exec, st.first.execs));
    if (st.later.execs)
      std::printf("    prepared, after its first calls: parse %.3f  plan(bind) %.3f  execute %.3f ms per call "
                  "(parsed %d times in all)\n",
                  avg(st.first.parse + st.later.parse, calls), avg(st.later.bind, st.later.binds),
                  avg(st.later.exec, st.later.execs), st.first.parses + st.later.parses);
    const std::string literal = withLiterals(sql, st.params);
    printPlan(pool, "EXPLAIN (ANALYZE) planned for the values:", "EXPLAIN (ANALYZE) " + literal);
    if (!st.unnamed) {
      // The prepared statement's generic plan, on a connection of its own so the mode goes with it.
      auto tx = pool.begin();
      if (!tx) continue;
      (void)tx->query("SET LOCAL plan_cache_mode TO force_generic_plan");
      static int named = 0;
      const std::string name = "bench_split_" + std::to_string(++named);
      if (!tx->query("PREPARE " + name + " AS " + sql)) continue;
      // EXECUTE takes the values in order.
      std::string values;
      for (int n = 1;; ++n) {
        const std::string key = "$" + std::to_string(n) + " = ";
        if (st.params.find(key) == std::string::npos) break;
        values += (n > 1 ? ", $" : "$") + std::to_string(n);
      }
      const std::string exec =
          withLiterals("EXPLAIN (ANALYZE) EXECUTE " + name + (values.empty() ? "" : "(" + values + ")"), st.params);
      (void)tx->query(exec);  // the first builds the generic plan; the second shows it reused
      auto plan = tx->query(exec);
      std::printf("    EXPLAIN (ANALYZE) of the prepared statement's generic plan, reused:\n");
      if (plan)
        for (int i = 0; i < plan->size(); ++i) std::printf("      %s\n", std::string(plan->text(i, 0)).c_str());
      else
        std::printf("      %s\n", plan.error().text().c_str());
    }
  }
  std::printf("\n");
}
}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (kivo::testing::database_url().empty()) {
    std::fprintf(stderr, "database_bench: set KIVO_TEST_DATABASE_URL (scripts/pg-test-cluster start DIR)\n");
    return 2;
  }
  bench::HostHttpStart();
  kivo::testing::SuiteSchema schema("database_bench");
  const auto dir = std::filesystem::temp_directory_path() / ("kivo-database-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "www");
  std::filesystem::create_directories(dir / "t");
  // nginx's workers drop to an unprivileged user: they must be able to read the file.
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir / "www").c_str(), 0755);
  server::Config config;
  config.database = kivo::testing::database_url();
  config.schema = schema.name();
  config.signing_key_file = (dir / "signing.pem").string();
  bench::HeldService service(config);
  auto& app = service.app;
  const std::string& base = service.base;

  const store::Store& st = app->store;
  const std::string org_id = must(store::DefaultOrganization(app->store, {}), "organization").ID;
  const store::Context ctx = store::WithOrgID(store::Context{}, org_id);
  store::Pool& pool = *must(st.PoolOrError(), "pool");
  const std::string sname = schema.name();

  const std::string hash = must(auth::HashPassword("bench password"), "hash");
  const store::AuthUser user =
      must(store::CreateUser(st, ctx, "bench@kivo.test", "Bench", hash, store::kRoleAdmin), "create user");
  const std::string token = must(app->auth->Login(ctx, "bench@kivo.test", "bench password", true), "sign in").Token;

  // 50 clients and 200 signed quotations of two revisions through the store: the verification pages
  // and the templates of the archive's copies.
  const store::RevisionSigner sign = service.signer();
  const std::vector<store::ManagedClient> clients = bench::AddClients(st, ctx, 50, ", Batam");
  std::vector<std::int64_t> templateIDs;
  std::vector<std::string> pagePaths;
  for (int i = 0; i < 200; ++i) {
    const store::ManagedClient& c = clients[static_cast<std::size_t>(i % 50)];
    store::RevisionDraft d = store::testsupport::sampleDraft(c.Code, c.Name);
    for (int rev = 0; rev < 2; ++rev) {
      d.RevisionNumber = static_cast<std::int16_t>(rev);
      auto saved = must(store::SaveSignedRevision(st, ctx, d, sign), "seed revision");
      d.QuoteNumber = saved.QuoteNumber;
      pagePaths.push_back("/v/" + saved.ShortID);
      if (rev == 0) templateIDs.push_back(saved.ID);
    }
  }
  must(bench::GrowArchive(pool, sname, templateIDs, 10000), "grow archive");
  bench::Settle(pool, sname);

  std::printf("kivo-server on loopback, workers %d, pool %d; figures from one run\n\n", config.workers,
              config.pool_size);

  // The verification page.
  const int postmaster = postmasterOf(pool);
  const bool statements = pool.query("CREATE EXTENSION IF NOT EXISTS pg_stat_statements").has_value() &&
                          pool.query("SELECT pg_stat_statements_reset()").has_value();
  const Pages pages{base, pagePaths};
  (void)bench::Measure(1.0, 8, pages);  // every connection of the pool prepared and warm
  if (statements) (void)pool.query("SELECT pg_stat_statements_reset()");
  const ClusterCpu cpu(postmaster);
  const double cpu0 = cpu.seconds();
  const auto t0 = SteadyClock::now();
  const bench::Run run = bench::Measure(seconds, 8, pages);
  const double wall = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  const double cpu1 = cpu.seconds();
  const double served = run.rps * wall;
  const double perPage = served > 0 ? (cpu1 - cpu0) * 1000.0 / served : 0;
  std::printf("verification page, 8 clients: %.0f pages/s, p50 %.2f ms, p99 %.2f ms (%ld failed)\n", run.rps,
              run.p50_ms, run.p99_ms, run.failures);
  std::printf("  PostgreSQL CPU per page %.3f ms (goal <= 1.0: %s)\n", perPage, perPage <= 1.0 ? "met" : "NOT MET");
  if (statements) {
    auto rows = pool.query(
        "SELECT calls, plans, round(mean_plan_time::numeric, 3), round(mean_exec_time::numeric, 3), "
        "left(regexp_replace(query, '\\s+', ' ', 'g'), 90) FROM pg_stat_statements WHERE query LIKE $1 "
        "ORDER BY calls DESC LIMIT 8",
        {"%" + sname + "%"});
    if (rows) {
      std::printf("  %8s %8s %10s %10s  statement\n", "calls", "plans", "plan ms", "exec ms");
      for (int i = 0; i < rows->size(); ++i)
        std::printf("  %8s %8s %10s %10s  %s\n", std::string(rows->text(i, 0)).c_str(),
                    std::string(rows->text(i, 1)).c_str(), std::string(rows->text(i, 2)).c_str(),
                    std::string(rows->text(i, 3)).c_str(), std::string(rows->text(i, 4)).c_str());
    }
  } else {
    std::printf("  (pg_stat_statements is not loaded by this cluster: no per-statement split)\n");
  }
  std::printf("\n");

  if (const char* logPath = std::getenv("KIVO_BENCH_PG_LOG")) {
    store::PurchaseOrderCreate in;
    in.QuotationID = templateIDs.front();
    in.RevisionNumber = 1;
    in.CreatedBy = user.ID;
    const store::PurchaseOrder order = must(store::CreatePurchaseOrderDraft(st, ctx, in), "order from quotation");
    must(bench::OrderEveryQuotation(pool, sname, order.ID), "orders");
    bench::Settle(pool, sname);
    struct Case {
      std::string name, path, token;
    } cases[] = {{"verification page /v/<id>", pagePaths[7], ""},
                 {"session check /v1/auth/me", "/v1/auth/me", token},
                 {"purchase-order list /v1/purchase-orders?page=1", "/v1/purchase-orders?page=1", token}};
    std::printf("per-call split from the server log (%s), 30 calls of each route on fresh statements\n\n", logPath);
    for (const Case& c : cases) {
      must(pool.query("ALTER SYSTEM SET log_min_duration_statement = 0"), "log statements");
      must(pool.query("SELECT pg_reload_conf()"), "reload");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      st.ForgetStatements();
      std::error_code sz;
      const std::uintmax_t from = std::filesystem::file_size(logPath, sz);
      bench::HostHttp http(c.token);
      for (int i = 0; i < 30; ++i)
        if (http.get(base + c.path) != 200) std::printf("  %s failed\n", c.path.c_str());
      must(pool.query("ALTER SYSTEM RESET log_min_duration_statement"), "stop logging");
      must(pool.query("SELECT pg_reload_conf()"), "reload");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      split(pool, c.name, readLog(logPath, sz ? 0 : from), sname);
    }
  }

  // The archive list beside nginx sending the same bytes.
  struct Fetch {
    double ours = 0, nginx = 0;
    double database = 0;  // the cluster's CPU seconds per fetch of the service's
    std::size_t bytes = 0;
  };
  auto archive = [&](std::int64_t size, int runs) {
    must(bench::GrowArchive(pool, sname, templateIDs, size), "grow archive");
    bench::Settle(pool, sname);
    Fetch f;
    std::string body;
    {
      bench::HostHttp http(token);
      const ClusterCpu cluster(postmaster);
      const double before = cluster.seconds();
      f.ours = fetchMedian(http, base + "/v1/quotations", runs, &body);
      f.database = (cluster.seconds() - before) / (runs + 1);  // fetchMedian's warm-up fetch as well
    }
    f.bytes = body.size();
    // The list read in ranges at once is the list one cursor reads.
    auto oneCursor = store::ListQuotations(st, ctx);
    if (!oneCursor || server::QuotationListJSON(*oneCursor) != body)
      std::printf("  the service's list differs from the list read by one cursor%s\n",
                  oneCursor ? "" : (": " + oneCursor.error().text()).c_str());
    {
      std::ofstream out(dir / "www" / "list.json", std::ios::binary);
      out << body;
    }
    ::chmod((dir / "www" / "list.json").c_str(), 0644);
    Nginx nginx(dir.string());
    bench::HostHttp http;
    std::string same;
    f.nginx = fetchMedian(http, nginx.url("/list.json"), runs, &same);
    if (same != body) std::printf("  nginx sent other bytes than the service\n");
    std::printf("archive list at %lld quotations (%zu bytes before gzip): service %.1f ms, nginx %.1f ms, "
                "service/nginx %.2f; PostgreSQL CPU per fetch %.1f ms (%.2fx nginx's time)\n",
                static_cast<long long>(size), f.bytes, f.ours * 1000, f.nginx * 1000, f.ours / f.nginx,
                f.database * 1000, f.database / f.nginx);
    return f;
  };
  const Fetch small = archive(10000, 9);
  const Fetch large = archive(100000, 5);
  std::printf("  100,000 against nginx: %.2fx (goal <= 4: %s)\n", large.ours / large.nginx,
              large.ours / large.nginx <= 4 ? "met" : "NOT MET");
  std::printf("  100,000 against 10,000: %.2fx (goal <= 12: %s)\n", large.ours / small.ours,
              large.ours / small.ours <= 12 ? "met" : "NOT MET");

  // As the service runs it: through a cursor, which plans for the first rows.
  auto plan = pool.query("EXPLAIN (ANALYZE, BUFFERS, TIMING OFF) DECLARE archive_list NO SCROLL CURSOR FOR " +
                         store::QuotationListSQL(st.ConfigSchema()));
  if (!plan) std::printf("\n%s\n", plan.error().text().c_str());
  std::printf("\nplan of the archive list at 100,000 quotations:\n");
  bool sorted = false;
  if (plan)
    for (int i = 0; i < plan->size(); ++i) {
      const std::string line(plan->text(i, 0));
      if (line.find("Sort") != std::string::npos && line.find("Sort Key") == std::string::npos) sorted = true;
      std::printf("  %s\n", line.c_str());
    }
  std::printf("  %s\n", sorted ? "the plan SORTS" : "no sort: rows come in index order");

  // One range of the list read in ranges as the service reads it (jit off): the newest quarter.
  {
    auto tx = pool.begin();
    auto from = pool.query("SELECT id FROM " + st.ConfigSchema() + ".quotations ORDER BY id DESC OFFSET 24999 LIMIT 1");
    Result<store::Rows> range = fail("no transaction or bounds");
    if (tx && from && !from->empty() && tx->query("SET LOCAL jit = off"))
      range = tx->query("EXPLAIN (ANALYZE, BUFFERS, TIMING OFF) DECLARE archive_list NO SCROLL CURSOR FOR " +
                            store::QuotationRangeSQL(st.ConfigSchema()),
                        {std::string(from->text(0, 0)), std::numeric_limits<std::int64_t>::max()});
    std::printf("\nplan of one range of the archive list (the newest 25,000 of 100,000 quotations):\n");
    bool rangeSorted = false;
    if (!range) std::printf("  %s\n", range.error().text().c_str());
    else
      for (int i = 0; i < range->size(); ++i) {
        const std::string line(range->text(i, 0));
        if (line.find("Sort") != std::string::npos && line.find("Sort Key") == std::string::npos) rangeSorted = true;
        std::printf("  %s\n", line.c_str());
      }
    if (range) std::printf("  %s\n", rangeSorted ? "the plan SORTS" : "no sort: rows come in index order");
  }

  service.stop();
  app.reset();
  bench::HostHttpStop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
