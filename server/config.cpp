/*
 * Turns the command line and the environment into one checked Command, and prints the help from
 * the same tables. Two tables, one of text settings and one of whole numbers, tie a flag and its
 * variable to a Config field, and both Usage and ParseCommand loop over them. ParseCommand starts
 * from Config's defaults, lays the environment over them and then the arguments, and checks the
 * merged result last. CheckServeSettings is a separate step that ParseCommand does not run.
 */
#include "server/config.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace kivo::server {

namespace {

// Each setting's help is one line: what it is, its default and its variable. What each bounds, and
// why, is told once, in the operator's guide's settings table (server/deploy/README.md), which
// settings_reference_test holds to this text.
struct Flag {
  std::string_view name;
  const char* env;
  // A pointer to member, so Usage can read the default from a fresh Config and ParseCommand can
  // write the same field of its own.
  std::string Config::*field;
  std::string_view help;
  std::string_view unset;  // the default where Config{} leaves the field empty
};

// A row here is all the help and the parser need for a text setting. The last column may stay
// empty where Config{} holds a value, as schema does with "public".
constexpr Flag kFlags[] = {
    {"--database", "KIVO_DATABASE_URL", &Config::database, "PostgreSQL URL of the store; required", "none"},
    {"--schema", "KIVO_SCHEMA", &Config::schema, "schema of the store", ""},
    {"--listen", "KIVO_LISTEN", &Config::listen, "HOST:PORT to serve plain HTTP on", ""},
    {"--public-url", "KIVO_PUBLIC_URL", &Config::public_url, "base URL printed in verification QR codes",
     "http://<listen>"},
    {"--signing-key", "KIVO_SIGNING_KEY", &Config::signing_key_file,
     "file of the quotation signing key, made on the first start", "none"},
    {"--release", "KIVO_RELEASE_FILE", &Config::release_file, "release record served under /v1/app/", "none"},
    {"--trusted-proxies", "KIVO_TRUSTED_PROXIES", &Config::trusted_proxies,
     "comma-separated proxies whose X-Forwarded-For names the client", "none"},
    {"--state-dir", "KIVO_STATE_DIR", &Config::state_dir,
     "folder of restores' safety snapshots; serving needs this or --signing-key", "the signing key's folder"},
};

struct NumberFlag {
  std::string_view name;
  const char* env;
  int Config::*field;
  // Smallest value accepted, itself included: --workers 0 is refused, while --hash-slots 0 passes.
  int min;
  std::string_view help;
};

constexpr NumberFlag kNumberFlags[] = {
    {"--workers", "KIVO_WORKERS", &Config::workers, 1, "threads running request handlers"},
    {"--pool-size", "KIVO_POOL_SIZE", &Config::pool_size, 1, "PostgreSQL connections at most"},
    {"--database-wait-ms", "KIVO_DATABASE_WAIT_MS", &Config::database_wait_ms, 1,
     "milliseconds a request may wait on the database in all before 503"},
    {"--statement-timeout", "KIVO_STATEMENT_TIMEOUT_MS", &Config::statement_timeout_ms, 0,
     "milliseconds a statement may run; 0: PostgreSQL's own"},
    {"--lock-timeout", "KIVO_LOCK_TIMEOUT_MS", &Config::lock_timeout_ms, 0,
     "milliseconds a statement may wait for a lock; 0: PostgreSQL's own"},
    {"--max-connections", "KIVO_MAX_CONNECTIONS", &Config::max_connections, 1, "client connections open at once"},
    {"--max-connections-per-address", "KIVO_MAX_CONNECTIONS_PER_ADDRESS", &Config::max_connections_per_address, 1,
     "client connections open at once from one address"},
    {"--reply-hold-seconds", "KIVO_REPLY_HOLD_SECONDS", &Config::reply_hold_seconds, 1,
     "seconds a client may take no byte of a reply before it is cut"},
    {"--stop-grace-seconds", "KIVO_STOP_GRACE_SECONDS", &Config::stop_grace_seconds, 0,
     "on SIGTERM, seconds it serves on while /readyz answers 503"},
    {"--drain-seconds", "KIVO_DRAIN_SECONDS", &Config::drain_seconds, 0,
     "then, seconds requests in flight may take to finish"},
    {"--hash-slots", "KIVO_HASH_SLOTS", &Config::hash_slots, 0, "password hashes computed at once; 0: one per core"},
    {"--hash-wait-ms", "KIVO_HASH_WAIT_MS", &Config::hash_wait_ms, 0,
     "milliseconds a sign-in waits for a hashing slot before 503"},
};

// Accepts text only when one number fills it and reaches f.min. For --hash-slots, "2x" stops at
// the x, "99999999999" overflows int and "-1" is below 0, so all three are refused.
Result<int> parseNumber(const NumberFlag& f, std::string_view text) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < f.min)
    return fail(std::string(f.name) + ": want a whole number of at least " + std::to_string(f.min) + ", not \"" +
                std::string(text) + "\"");
  return v;
}

}  // namespace

// Splits at the last colon, as an IPv6 host has colons of its own: "[::1]:8717" gives host "::1",
// without its brackets, and port 8717. An empty host, as in ":8717", is refused.
Result<std::pair<std::string, int>> Config::ListenAddress() const {
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return fail("listen address " + listen + ": want HOST:PORT");
  std::string host = listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port_text = listen.substr(colon + 1);
  int port = -1;
  auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // Port 0 passes; 65536, -1 and "80x" do not.
  if (port_text.empty() || ec != std::errc() || p != port_text.data() + port_text.size() || port < 0 ||
      port > 65535)
    return fail("listen address " + listen + ": invalid port");
  return std::pair{host, port};
}

std::string Config::BaseURL() const {
  // listen goes in as written, so an IPv6 host keeps the brackets a URL needs.
  std::string url = public_url.empty() ? "http://" + listen : public_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Either setting is enough. The check stays out of ParseCommand so that init-admin parses with
// neither.
Result<void> CheckServeSettings(const Config& config) {
  if (config.state_dir.empty() && config.signing_key_file.empty())
    return fail("no state folder: give --state-dir (KIVO_STATE_DIR) or --signing-key (KIVO_SIGNING_KEY); a "
                "restore keeps its safety snapshot there");
  return {};
}

std::string_view ServiceVersion() { return KIVO_SERVICE_VERSION; }

std::string Usage() {
  std::string out =
      "usage: kivo-server [flags]\n"
      "       kivo-server init-admin --email ADDRESS --name NAME [flags]\n\n"
      "Serves the Kivo quotation service. init-admin creates, on a database without accounts, an invite\n"
      "for the first administrator and prints its code; run again with the same flags until that\n"
      "administrator has activated with the code, it prints a fresh code and the earlier one stops\n"
      "working.\n\n"
      "Each flag falls back to its environment variable, in brackets. What each bounds: the settings\n"
      "reference in server/deploy/README.md.\n\n";
  const auto line = [&out](std::string_view name, std::string_view value, std::string_view help,
                           const std::string& fallback, const char* env) {
    std::string left = "  " + std::string(name) + " " + std::string(value);
    // Help starts at column 38, or two spaces after a longer left part: "  --workers N" has 13
    // characters and gets 25 spaces.
    left.resize(std::max<std::size_t>(left.size() + 2, 38), ' ');
    out += left + std::string(help) + " (default " + fallback + ") [" + env + "]\n";
  };
  const Config defaults;
  for (const Flag& f : kFlags) {
    // Taken from Config{} itself, so the printed default follows a change made there.
    const std::string& given = defaults.*f.field;
    line(f.name, "VALUE", f.help, given.empty() ? std::string(f.unset) : given, f.env);
  }
  for (const NumberFlag& f : kNumberFlags) line(f.name, "N", f.help, std::to_string(defaults.*f.field), f.env);
  out += "  --version                           print the version and exit\n";
  out += "  --help                              this text\n";
  return out;
}

Result<Command> ParseCommand(const std::vector<std::string>& args,
                             const std::function<std::optional<std::string>(const char*)>& getenv) {
  Command cmd;
  // An empty variable counts as unset and leaves the default in place. The environment must be
  // read before the arguments, which overwrite it.
  for (const Flag& f : kFlags)
    if (auto v = getenv(f.env); v && !v->empty()) cmd.config.*f.field = *v;
  for (const NumberFlag& f : kNumberFlags)
    if (auto v = getenv(f.env); v && !v->empty()) cmd.config.*f.field = TRY_WRAP(f.env, parseNumber(f, *v));

  std::size_t i = 0;
  // Recognised only as the first argument; after a flag it is refused as an unknown argument.
  if (!args.empty() && args[0] == "init-admin") {
    cmd.kind = Command::kInitAdmin;
    i = 1;
  }
  for (; i < args.size(); ++i) {
    std::string_view a = args[i];
    // Returns before the checks at the end, so help needs no database setting.
    if (a == "--help" || a == "-h") {
      cmd.kind = Command::kHelp;
      return cmd;
    }
    if (a == "--version") {
      cmd.kind = Command::kVersion;
      return cmd;
    }
    std::string name(a), value;
    bool inline_value = false;
    // Only the first "=" splits, so a database URL keeps those in its query string.
    if (auto eq = a.find('='); eq != std::string_view::npos && a.starts_with("--")) {
      name = std::string(a.substr(0, eq));
      value = std::string(a.substr(eq + 1));
      inline_value = true;
    }
    // Moves i onto the value, and the loop's own step then passes it. The next argument is taken
    // whatever it looks like: "--schema --help" sets the schema to "--help".
    auto take = [&]() -> Result<std::string> {
      if (inline_value) return value;
      if (i + 1 >= args.size()) return fail("flag " + name + " needs a value");
      return args[++i];
    };
    std::string* target = nullptr;
    for (const Flag& f : kFlags)
      if (name == f.name) target = &(cmd.config.*f.field);
    // Without init-admin these two names match nothing and end as unknown arguments.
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
  // Checked after both sources are merged, so "--database=" clears the variable's URL and is
  // refused here.
  if (cmd.config.database.empty()) return fail("no database: give --database or set KIVO_DATABASE_URL");
  // Reached by "--schema=", which empties the field.
  if (cmd.config.schema.empty()) cmd.config.schema = "public";
  // Only the error matters here: a malformed address fails at parsing, and the host and port are
  // dropped.
  TRY(cmd.config.ListenAddress());
  if (cmd.kind == Command::kInitAdmin && (cmd.admin_email.empty() || cmd.admin_name.empty()))
    return fail("init-admin needs --email and --name");
  return cmd;
}

}  // namespace kivo::server
