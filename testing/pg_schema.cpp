/*
 * Gives a test suite a PostgreSQL schema that lives as long as its SuiteSchema object. Each piece
 * of SQL goes through run, which opens a connection of its own, so session settings and temporary
 * tables do not carry over between calls. Failures come back as results, except in the
 * constructor, which throws.
 */
#include "testing/pg_schema.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "base/crypto.h"

namespace kivo::testing {
namespace {

using Conn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

Result<Conn> connect() {
  std::string url = database_url();
  if (url.empty()) return fail("KIVO_TEST_DATABASE_URL is not set (run the tests through `make test`)");
  Conn c(PQconnectdb(url.c_str()), &PQfinish);
  if (PQstatus(c.get()) != CONNECTION_OK) return fail(std::string("connect test database: ") + PQerrorMessage(c.get()));
  return c;
}

Result<std::string> run(const std::string& schema, const std::string& sql, bool want_value) {
  Conn c = TRY(connect());
  // PQexec returns the last statement's result, so the SET prefixes do not hide the query's value.
  std::string full = "SET client_min_messages TO warning; " + (schema.empty() ? sql : "SET search_path TO \"" + schema + "\"; " + sql);
  std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), full.c_str()), &PQclear);
  auto st = PQresultStatus(r.get());
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return fail(std::string("test sql: ") + PQerrorMessage(c.get()));
  if (!want_value) return std::string();
  if (PQntuples(r.get()) < 1) return fail("test sql: no rows");
  // A NULL column reads as an empty string here.
  return std::string(PQgetvalue(r.get(), 0, 0));
}

}  // namespace

std::string database_url() {
  const char* v = std::getenv("KIVO_TEST_DATABASE_URL");
  return v ? v : "";
}

SuiteSchema::SuiteSchema(std::string prefix) {
  // Four random bytes give eight hex digits, as in pgcheck_0a1b2c3d.
  name_ = prefix + "_" + crypto::hex(crypto::random_bytes(4).value());
  auto r = run("", "CREATE SCHEMA \"" + name_ + "\"", false);
  if (!r) throw std::runtime_error(r.error().text());
}

// A destructor has no way to return the error, so it is discarded.
SuiteSchema::~SuiteSchema() { (void)run("", "DROP SCHEMA IF EXISTS \"" + name_ + "\" CASCADE", false); }

Result<void> SuiteSchema::exec(const std::string& sql) const {
  TRY(run(name_, sql, false));
  return {};
}

Result<std::string> SuiteSchema::query_value(const std::string& sql) const { return run(name_, sql, true); }

}  // namespace kivo::testing
