/*
 * Checks SuiteSchema against a live server: non-ASCII text survives a round trip, and the schema
 * is gone once its object is destroyed.
 */
#include "testing/pg_schema.h"

#include <gtest/gtest.h>

namespace kivo::testing {
namespace {

TEST(SuiteSchema, WritesAndReadsBackInItsOwnSchemaThenDropsIt) {
  std::string name;
  {
    SuiteSchema schema("pgcheck");
    name = schema.name();
    ASSERT_TRUE(schema.exec("CREATE TABLE notes (id int PRIMARY KEY, body text NOT NULL)"));
    ASSERT_TRUE(schema.exec("INSERT INTO notes VALUES (1, 'héllo ✓')"));
    EXPECT_EQ(schema.query_value("SELECT body FROM notes WHERE id = 1").value(), "héllo ✓");
    EXPECT_EQ(schema.query_value("SELECT current_setting('server_encoding')").value(), "UTF8");
  }
  // The first schema's scope has ended, so a second one supplies the connection for asking the
  // catalog about it.
  SuiteSchema other("pgcheck_after");
  EXPECT_EQ(other.query_value("SELECT count(*) FROM pg_namespace WHERE nspname = '" + name + "'").value(), "0");
}

}  // namespace
}  // namespace kivo::testing
