// Test support: a migrated store in a schema of its own, dropped at the end of the suite.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "backend/store/db/migrations.h"
#include "backend/store/db/store.h"
#include "testing/pg_schema.h"

namespace kivo::store::testsupport {

class MigratedStore {
 public:
  explicit MigratedStore(std::string prefix) : schema_(std::move(prefix)) {
    auto s = Store::Open(Config{kivo::testing::database_url(), schema_.name(), nullptr});
    if (!s) throw std::runtime_error(s.error().text());
    store_ = std::move(*s);
    if (auto m = Migrate(store_, Context{}); !m) throw std::runtime_error(m.error().text());
  }
  ~MigratedStore() { store_.Close(); }

  const Store& store() const { return store_; }
  const kivo::testing::SuiteSchema& schema() const { return schema_; }
  // Runs fixture SQL in the schema; failures stop the test with the database's message.
  void exec(const std::string& sql) const {
    if (auto r = schema_.exec(sql); !r) throw std::runtime_error(r.error().text());
  }
  std::string value(const std::string& sql) const {
    auto r = schema_.query_value(sql);
    if (!r) throw std::runtime_error(r.error().text());
    return *r;
  }

 private:
  kivo::testing::SuiteSchema schema_;  // declared first: dropped after the store has closed
  Store store_;
};

}  // namespace kivo::store::testsupport
