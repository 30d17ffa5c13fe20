/*
 * Opens the connection pool behind a Store and guards access to it. A default-constructed Store
 * has no pool: PoolOrError then reports an error, while Close and ForgetStatements do nothing.
 */
#include "backend/store/db/store.h"

#include "base/text.h"

namespace kivo::store {

Result<Store> Store::Open(Config config) {
  if (!validSchemaName(config.Schema))
    return fail("invalid Postgres schema name " + text::quote(config.Schema) + ": want ^[a-z_][a-z0-9_]*$");
  auto pool =
      TRY_WRAP("open Postgres store " + config.RedactedDSN(), Pool::open(PoolOptions{config.DSN, config.MaxConns, config.Tracer,
                                                                       config.StatementTimeoutMs, config.LockTimeoutMs}));
  Store s;
  s.pool_ = std::move(pool);
  // Moved last, because the pool options and the error text above still read config.
  s.config_ = std::move(config);
  return s;
}

Result<Pool*> Store::PoolOrError() const {
  if (!pool_) return fail("Postgres store is not initialized");
  return pool_.get();
}

void Store::Close() {
  if (pool_) pool_->close();
}

void Store::ForgetStatements() const {
  if (pool_) pool_->forget_statements();
}

Param nilIfEmptyString(std::string_view s) {
  if (s.empty()) return nullptr;
  return Param(s);
}

}  // namespace kivo::store
