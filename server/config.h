// The service's settings: flags with environment fallbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::server {

struct Config {
  std::string database;  // PostgreSQL URL (--database, KIVO_DATABASE_URL)
  std::string schema = "public";
  std::string listen = "127.0.0.1:8717";
  std::string public_url;        // base of verification addresses; default http://<listen>
  std::string signing_key_file;  // quotation signing key
  std::string release_file;      // release record behind /v1/app/*
  std::string trusted_proxies;   // comma-separated proxies whose X-Forwarded-For is believed
  std::string state_dir;         // the service's own files (safety snapshots); default: the key's folder
  // Numbers (flag and environment variable each; see Usage()).
  int workers = 16;                      // threads running request handlers
  int pool_size = 16;                    // PostgreSQL connections at most
  int statement_timeout_ms = 25000;      // sent to PostgreSQL; 0 leaves the server's default
  int lock_timeout_ms = 5000;
  int database_wait_ms = 5000;           // a request's waits on the database in all
  int max_connections = 4096;            // client connections open at once
  int max_connections_per_address = 256;
  // A client that takes no byte of a reply for this long is cut.
  int reply_hold_seconds = 30;           // --reply-hold-seconds, KIVO_REPLY_HOLD_SECONDS
  int drain_seconds = 20;                // on SIGTERM, how long requests in flight may finish
  // On SIGTERM, how long the instance goes on serving while /readyz says no, so a proxy stops
  // sending before the listener closes: above the shipped proxy's check interval times its fall
  // count (server/deploy/haproxy-kivo.cfg: 2 s x 2), which check-examples.sh holds it to.
  int stop_grace_seconds = 5;

  // Password hashing bound: hashes computed at once (0: the number of cores) and how long a
  // request waits for a slot before it is answered 503 "busy".
  int hash_slots = 0;        // --hash-slots, KIVO_HASH_SLOTS
  int hash_wait_ms = 3000;   // --hash-wait-ms, KIVO_HASH_WAIT_MS

  // Host and port of `listen`.
  Result<std::pair<std::string, int>> ListenAddress() const;
  // public_url without a trailing "/", or http://<listen>.
  std::string BaseURL() const;
};

// Refuses, before anything starts, a service that could not do part of its work: without a state
// folder (--state-dir, or the signing key's folder) no restore could take its safety snapshot.
Result<void> CheckServeSettings(const Config& config);

// The text `kivo-server --help` prints.
std::string Usage();

// The version this build was made as (the build's KIVO_APP_VERSION): `--version` prints it, the
// first log line names it and the health checks answer with it, so an operator can see that every
// instance runs the same one.
std::string_view ServiceVersion();

// What the command line asks for.
struct Command {
  enum Kind { kServe, kInitAdmin, kHelp, kVersion } kind = kServe;
  Config config;
  std::string admin_email;  // init-admin
  std::string admin_name;
};

// Reads args (without the program name) over the environment's fallbacks. getenv is injectable so
// tests need not touch the process environment.
Result<Command> ParseCommand(const std::vector<std::string>& args,
                             const std::function<std::optional<std::string>(const char*)>& getenv);

}  // namespace kivo::server
