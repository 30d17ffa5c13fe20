// Test support: a schema of its own for each test suite in the throwaway cluster whose URL
// scripts/test exports as KIVO_TEST_DATABASE_URL.
#pragma once

#include <string>

#include "base/error.h"

namespace kivo::testing {

// The cluster's URL; empty when the variable is not set.
std::string database_url();

// A fresh, uniquely named schema (prefix + random suffix), dropped with everything in it on destruction.
class SuiteSchema {
 public:
  explicit SuiteSchema(std::string prefix);
  ~SuiteSchema();
  SuiteSchema(const SuiteSchema&) = delete;
  SuiteSchema& operator=(const SuiteSchema&) = delete;

  const std::string& name() const { return name_; }
  // Runs one or more statements with search_path set to the schema; for fixtures only.
  Result<void> exec(const std::string& sql) const;
  // The first column of the first row of a query, as text.
  Result<std::string> query_value(const std::string& sql) const;

 private:
  std::string name_;
};

}  // namespace kivo::testing
