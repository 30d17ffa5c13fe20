#include "server/config.h"

#include <charconv>

namespace kivo::server {

namespace {

struct Flag {
  std::string_view name;
  const char* env;
  std::string Config::*field;
  std::string_view help;
};

constexpr Flag kFlags[] = {
    {"--database", "KIVO_DATABASE_URL", &Config::database, "PostgreSQL URL of the store"},
    {"--schema", "KIVO_SCHEMA", &Config::schema, "schema of the store (default \"public\")"},
    {"--listen", "KIVO_LISTEN", &Config::listen, "address to serve on (default 127.0.0.1:8717)"},
    {"--public-url", "KIVO_PUBLIC_URL", &Config::public_url,
     "base URL printed in verification addresses (default http://<listen>)"},
    {"--signing-key", "KIVO_SIGNING_KEY", &Config::signing_key_file, "file holding the quotation signing key"},
    {"--release", "KIVO_RELEASE_FILE", &Config::release_file, "release record served under /v1/app/"},
    {"--trusted-proxies", "KIVO_TRUSTED_PROXIES", &Config::trusted_proxies,
     "comma-separated proxy addresses or networks whose X-Forwarded-For names the client"},
    {"--state-dir", "KIVO_STATE_DIR", &Config::state_dir,
     "folder for the safety snapshots of restores (default: the signing key's folder); serving needs this "
     "or --signing-key"},
};

struct NumberFlag {
  std::string_view name;
  const char* env;
  int Config::*field;
  int min;
  std::string_view help;
};

constexpr NumberFlag kNumberFlags[] = {
    {"--workers", "KIVO_WORKERS", &Config::workers, 1,
     "threads running request handlers; a quarter of them (one or two) make backups at once, one "
     "administrator one of those; a backup then goes out at its client's pace holding none (default 16)"},
    {"--pool-size", "KIVO_POOL_SIZE", &Config::pool_size, 1,
     "PostgreSQL connections at most; with three quarters of them out, the last one free gives up on a lock "
     "after a moment; a quarter of them (at least one) read archive lists of different states of the archive "
     "at once (readers of one state share one read), and a list needing a read while none is free waits for its "
     "turn holding no thread, shared by every list asked meanwhile, and answers 503 if its turn comes after "
     "--database-wait-ms (default 16)"},
    {"--database-wait-ms", "KIVO_DATABASE_WAIT_MS", &Config::database_wait_ms, 1,
     "milliseconds a request may wait in all (queued for a worker, for a free connection, locks and answers) "
     "before it answers 503 (default 5000)"},
    {"--statement-timeout", "KIVO_STATEMENT_TIMEOUT_MS", &Config::statement_timeout_ms, 0,
     "milliseconds a statement may run, sent to PostgreSQL; 0: the server's own (default 25000)"},
    {"--lock-timeout", "KIVO_LOCK_TIMEOUT_MS", &Config::lock_timeout_ms, 0,
     "milliseconds a statement may wait for a lock, sent to PostgreSQL, within the request's --database-wait-ms; "
     "0: the server's own (default 5000)"},
    {"--max-connections", "KIVO_MAX_CONNECTIONS", &Config::max_connections, 1,
     "client connections open at once (default 4096)"},
    {"--max-connections-per-address", "KIVO_MAX_CONNECTIONS_PER_ADDRESS", &Config::max_connections_per_address, 1,
     "client connections open at once from one address (default 256; behind a proxy, above its own)"},
    {"--reply-hold-seconds", "KIVO_REPLY_HOLD_SECONDS", &Config::reply_hold_seconds, 1,
     "seconds a client may take no byte of a reply before it is cut (default 30)"},
    {"--stop-grace-seconds", "KIVO_STOP_GRACE_SECONDS", &Config::stop_grace_seconds, 0,
     "on SIGTERM, seconds the instance still serves while /readyz answers 503, so the proxy's health "
     "check takes it out before it stops accepting; above the check's interval times its fall count "
     "(default 5)"},
    {"--drain-seconds", "KIVO_DRAIN_SECONDS", &Config::drain_seconds, 0,
     "then, seconds requests in flight may take to finish (default 20)"},
    // The password hashing bound.
    {"--hash-slots", "KIVO_HASH_SLOTS", &Config::hash_slots, 0,
     "password hashes computed at once; 0: the number of cores (default 0)"},
    {"--hash-wait-ms", "KIVO_HASH_WAIT_MS", &Config::hash_wait_ms, 0,
     "milliseconds a request waits for a hashing slot before it answers 503 busy (default 3000)"},
};

Result<int> parseNumber(const NumberFlag& f, std::string_view text) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < f.min)
    return fail(std::string(f.name) + ": want a whole number of at least " + std::to_string(f.min) + ", not \"" +
                std::string(text) + "\"");
  return v;
}

}  // namespace

Result<std::pair<std::string, int>> Config::ListenAddress() const {
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return fail("listen address " + listen + ": want HOST:PORT");
  std::string host = listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port_text = listen.substr(colon + 1);
  int port = -1;
  auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || p != port_text.data() + port_text.size() || port < 0 ||
      port > 65535)
    return fail("listen address " + listen + ": invalid port");
  return std::pair{host, port};
}

std::string Config::BaseURL() const {
  std::string url = public_url.empty() ? "http://" + listen : public_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

Result<void> CheckServeSettings(const Config& config) {
  if (config.state_dir.empty() && config.signing_key_file.empty())
    return fail("no state folder: give --state-dir (KIVO_STATE_DIR) or --signing-key (KIVO_SIGNING_KEY); a "
                "restore keeps its safety snapshot there");
  return {};
}

std::string Usage() {
  std::string out =
      "usage: kivo-server [flags]\n"
      "       kivo-server init-admin --email ADDRESS --name NAME [flags]\n\n"
      "Serves the Kivo quotation service. init-admin creates, on a database without accounts, an invite\n"
      "for the first administrator and prints its code.\n\nflags (each falls back to its environment variable):\n";
  for (const Flag& f : kFlags) {
    std::string left = "  " + std::string(f.name) + " VALUE";
    left.resize(std::max<std::size_t>(left.size() + 2, 26), ' ');
    out += left + std::string(f.help) + " [" + f.env + "]\n";
  }
  for (const NumberFlag& f : kNumberFlags) {
    std::string left = "  " + std::string(f.name) + " N";
    left.resize(std::max<std::size_t>(left.size() + 2, 26), ' ');
    out += left + std::string(f.help) + " [" + f.env + "]\n";
  }
  out += "  --help                  this text\n";
  return out;
}

Result<Command> ParseCommand(const std::vector<std::string>& args,
                             const std::function<std::optional<std::string>(const char*)>& getenv) {
  Command cmd;
  for (const Flag& f : kFlags)
    if (auto v = getenv(f.env); v && !v->empty()) cmd.config.*f.field = *v;
  for (const NumberFlag& f : kNumberFlags)
    if (auto v = getenv(f.env); v && !v->empty()) cmd.config.*f.field = TRY_WRAP(f.env, parseNumber(f, *v));

  std::size_t i = 0;
  if (!args.empty() && args[0] == "init-admin") {
    cmd.kind = Command::kInitAdmin;
    i = 1;
  }
  for (; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--help" || a == "-h") {
      cmd.kind = Command::kHelp;
      return cmd;
    }
    std::string name(a), value;
    bool inline_value = false;
    if (auto eq = a.find('='); eq != std::string_view::npos && a.starts_with("--")) {
      name = std::string(a.substr(0, eq));
      value = std::string(a.substr(eq + 1));
      inline_value = true;
    }
    auto take = [&]() -> Result<std::string> {
      if (inline_value) return value;
      if (i + 1 >= args.size()) return fail("flag " + name + " needs a value");
      return args[++i];
    };
    std::string* target = nullptr;
    for (const Flag& f : kFlags)
      if (name == f.name) target = &(cmd.config.*f.field);
    if (cmd.kind == Command::kInitAdmin && name == "--email") target = &cmd.admin_email;
    if (cmd.kind == Command::kInitAdmin && name == "--name") target = &cmd.admin_name;
    const NumberFlag* number = nullptr;
    for (const NumberFlag& f : kNumberFlags)
      if (name == f.name) number = &f;
    if (number != nullptr) {
      cmd.config.*number->field = TRY(parseNumber(*number, TRY(take())));
      continue;
    }
    if (target == nullptr) return fail("unknown argument " + name + " (see --help)");
    *target = TRY(take());
  }
  if (cmd.config.database.empty()) return fail("no database: give --database or set KIVO_DATABASE_URL");
  if (cmd.config.schema.empty()) cmd.config.schema = "public";
  TRY(cmd.config.ListenAddress());
  if (cmd.kind == Command::kInitAdmin && (cmd.admin_email.empty() || cmd.admin_name.empty()))
    return fail("init-admin needs --email and --name");
  return cmd;
}

}  // namespace kivo::server
