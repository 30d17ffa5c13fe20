// The store: one connection pool and its configuration. Operations are free functions, one header
// per feature (organizations.h, sequences.h, clients.h, ...), each taking the store and the
// request's Context; each obtains the pool through PoolOrError before it touches the database.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/store/db/config.h"
#include "backend/store/db/db.h"

namespace kivo::store {

// What a request carries into the store besides its arguments. Passed explicitly to every
// operation; build one with WithOrgID (organizations.h) when the operation needs an organization.
struct Context {
  std::optional<std::string> org_id;
  // The request's database budget, for work that goes on past its handler or on other threads (a
  // list read as its reply is sent): begin its transactions with it.
  std::shared_ptr<Budget> budget;
};

class Store {
 public:
  // An absent store: every operation fails with "Postgres store is not initialized".
  Store() = default;

  // Checks the schema name and opens the pool (one connection is made at once).
  static Result<Store> Open(Config config);

  // The pool, or "Postgres store is not initialized" when there is none.
  Result<Pool*> PoolOrError() const;
  // Closes the pool; later operations fail with the pool's own error. Copies share the pool.
  void Close();
  // Every connection drops the statements it prepared: the schema was replaced or migrated.
  void ForgetStatements() const;

  const std::string& DSN() const { return config_.DSN; }
  const Config& config() const { return config_; }
  // The configured schema as a quoted identifier, spliced before every table name.
  std::string ConfigSchema() const { return QuoteIdentifier(config_.Schema); }

 private:
  std::shared_ptr<Pool> pool_;
  Config config_;
};

// SQL NULL for empty text, else the text.
Param nilIfEmptyString(std::string_view s);

}  // namespace kivo::store
