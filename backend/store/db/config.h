// The store's configuration and the one rule by which text other than values enters SQL: the
// schema name, checked against a fixed pattern and always quoted.
#pragma once

#include <string>
#include <string_view>

#include "backend/store/db/db.h"

namespace kivo::store {

struct Config {
  std::string DSN;     // PostgreSQL connection string, URL or key=value form
  std::string Schema;  // must match ^[a-z_][a-z0-9_]*$
  store::Tracer Tracer;  // optional; sees every statement the pool runs
  int MaxConns = 8;      // connections the pool opens at most
  // Sent to PostgreSQL on every connection (milliseconds; 0 leaves the server's default): a
  // statement or a lock wait that runs longer fails instead of holding a request.
  int StatementTimeoutMs = 0;
  int LockTimeoutMs = 0;

  // The connection string for logs and messages, never with a password in it.
  std::string RedactedDSN() const;

  // For the database's own tools (pg_dump, pg_restore): the connection as key=value text without
  // any password, and the password apart (empty when none), to be handed over by environment
  // rather than on a command line that every local user can read.
  struct ToolConnection {
    std::string conninfo;
    std::string password;
  };
  Result<ToolConnection> ToolConnectionInfo() const;
};

// ^[a-z_][a-z0-9_]*$
bool validSchemaName(std::string_view name);

// The name as a quoted identifier: double quotes around it, inner double quotes doubled.
std::string QuoteIdentifier(std::string_view name);

}  // namespace kivo::store
