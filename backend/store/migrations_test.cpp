#include "backend/store/migrations.h"

#include <gtest/gtest.h>

#include <deque>

#include "backend/store/db.h"
#include "backend/store/restore.h"
#include "backend/store/test_store.h"

namespace kivo::store {
namespace {

// An embedded-style folder built from literal files.
class FakeFolder {
 public:
  FakeFolder& add(std::string path, std::string body) {
    bodies_.push_back(std::move(body));
    paths_.push_back(std::move(path));
    const std::string& b = bodies_.back();
    auto* begin = reinterpret_cast<const unsigned char*>(b.data());
    files_.push_back(EmbeddedFile{paths_.back().c_str(), begin, begin + b.size()});
    return *this;
  }
  EmbeddedFolder folder() const { return EmbeddedFolder{files_}; }

 private:
  std::deque<std::string> bodies_, paths_;  // stable addresses
  std::vector<EmbeddedFile> files_;
};

Store openStore(const kivo::testing::SuiteSchema& schema) {
  auto s = Store::Open(Config{kivo::testing::database_url(), schema.name(), nullptr});
  if (!s) throw std::runtime_error(s.error().text());
  return *s;
}

std::size_t embeddedCount() {
  auto all = loadMigrations("x");
  return all ? all->size() : 0;
}

TEST(Migrate, FreshSchemaMigratesAndSecondRunAppliesNothing) {
  kivo::testing::SuiteSchema schema("mig_fresh");
  Store store = openStore(schema);
  ASSERT_TRUE(Migrate(store, {}));
  std::string count = std::to_string(embeddedCount());
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) FROM schema_migrations").value(), count);
  EXPECT_EQ(schema.query_value("SELECT name FROM schema_migrations WHERE version = 29").value(), "029_organizations.sql");
  // The seeds and data steps that later code relies on.
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) || ' ' || MIN(name) FROM organizations").value(),
            "1 PT Talvo Miren Dumara");
  EXPECT_EQ(schema.query_value("SELECT string_agg(customer_code::text, ',' ORDER BY customer_code) FROM customers c "
                               "WHERE EXISTS (SELECT 1 FROM customer_addresses a WHERE a.customer_id = c.id AND a.is_primary)")
                .value(),
            "2,3,4,5,6");
  EXPECT_EQ(schema.query_value("SELECT string_agg(value, ',' ORDER BY sort_order) FROM company_uom").value(),
            "Lot,Pc,EA,LS,set,meter,m2,m3,Hour,Day,Week,Month,Year,Quarter");
  EXPECT_EQ(schema.query_value("SELECT legal_name || '/' || canonical_uom || '/' || currency FROM company_profile").value(),
            "PT Talvo Miren Dumara/Lot/IDR");
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) FROM tax_rates").value(), "4");

  std::string applied = schema.query_value("SELECT MAX(applied_at)::text FROM schema_migrations").value();
  ASSERT_TRUE(Migrate(store, {}));
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) FROM schema_migrations").value(), count);
  EXPECT_EQ(schema.query_value("SELECT MAX(applied_at)::text FROM schema_migrations").value(), applied);

  // The backup restore's helpers: counts on the migrated schema, then a reset that Migrate rebuilds from 001.
  auto counts = RestoreRowCounts(store, {});
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->quotations, 0);
  EXPECT_EQ(counts->revisions, 0);
  EXPECT_EQ(AuditCount(store, {}, "login").value(), 0);
  ASSERT_TRUE(ResetSchema(store, {}));
  EXPECT_EQ(RestoreRowCounts(store, {}).error().text().rfind("count quotations: ERROR: relation", 0), 0u);
  ASSERT_TRUE(Migrate(store, {}));
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) FROM schema_migrations").value(), count);
  store.Close();
}

TEST(LoadMigrations, RefusesBadNamesAndOrdersByNumber) {
  struct Case {
    const char* path;
    const char* error;
  };
  const Case bad[] = {
      {"migrations/001initial.sql", "invalid migration filename \"001initial.sql\""},
      {"migrations/0_zero.sql", "invalid migration version in \"0_zero.sql\""},
      {"migrations/-3_negative.sql", "invalid migration version in \"-3_negative.sql\""},
      {"migrations/abc_letters.sql", "invalid migration version in \"abc_letters.sql\""},
  };
  for (const Case& c : bad) {
    FakeFolder f;
    f.add("migrations/1_ok.sql", "SELECT 1;").add(c.path, "SELECT 1;");
    auto r = loadMigrations(f.folder(), "s");
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.error);
  }

  FakeFolder f;
  f.add("migrations/10_later.sql", "CREATE TABLE {{schema}}.b (id INT REFERENCES {{schema}}.a (id));")
      .add("migrations/2_first.sql", "CREATE TABLE {{schema}}.a (id INT PRIMARY KEY);")
      .add("migrations/README.md", "not a migration")
      .add("migrations/3_upper.SQL", "not a migration either")
      .add("migrations/old/4_nested.sql", "in a folder below")
      .add("other/5_elsewhere.sql", "outside the folder");
  auto r = loadMigrations(f.folder(), "we\"ird");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].version, 2);
  EXPECT_EQ((*r)[0].name, "2_first.sql");
  EXPECT_EQ((*r)[0].sql, "CREATE TABLE \"we\"\"ird\".a (id INT PRIMARY KEY);");
  EXPECT_EQ((*r)[1].version, 10);

  // Applied in that order: 10 needs the table of 2.
  kivo::testing::SuiteSchema schema("mig_order");
  Store store = openStore(schema);
  auto m = Migrate(store, {}, f.folder());
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(schema.query_value("SELECT string_agg(name, ',' ORDER BY applied_at, version) FROM schema_migrations").value(),
            "2_first.sql,10_later.sql");
  store.Close();
}

TEST(Migrate, FailingMigrationLeavesEarlierOnesAndNothingOfItself) {
  auto shipped = loadMigrations("x");
  ASSERT_TRUE(shipped);
  FakeFolder f;
  EmbeddedFolder real = embeddedMigrations();
  for (const EmbeddedFile& file : real.files) {
    std::string_view name = std::string_view(file.path).substr(std::string_view("migrations/").size());
    if (name < "030") f.add(file.path, std::string(file.bytes()));
  }
  f.add("migrations/030_purchase_orders.sql",
        "CREATE TABLE {{schema}}.purchase_orders (id BIGINT PRIMARY KEY);\n"
        "INSERT INTO {{schema}}.purchase_orders VALUES (1), (1);");

  kivo::testing::SuiteSchema schema("mig_fail");
  Store store = openStore(schema);
  auto m = Migrate(store, {}, f.folder());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text().rfind("apply migration 30 (030_purchase_orders.sql): ERROR: duplicate key value", 0), 0u)
      << m.error().text();
  const PgError* pg = as<PgError>(m.error());
  ASSERT_NE(pg, nullptr);
  EXPECT_EQ(pg->sqlstate, "23505");
  EXPECT_EQ(pg->constraint, "purchase_orders_pkey");
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) || ' ' || MAX(version) FROM schema_migrations").value(), "29 29");
  EXPECT_EQ(schema.query_value("SELECT to_regclass('purchase_orders') IS NULL").value(), "t");

  // The next run starts again with 030.
  FakeFolder fixed;
  for (const EmbeddedFile& file : f.folder().files)
    if (std::string_view(file.path) != "migrations/030_purchase_orders.sql") fixed.add(file.path, std::string(file.bytes()));
  fixed.add("migrations/030_purchase_orders.sql", "CREATE TABLE {{schema}}.purchase_orders (id BIGINT PRIMARY KEY);");
  ASSERT_TRUE(Migrate(store, {}, fixed.folder()));
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) || ' ' || MAX(version) FROM schema_migrations").value(), "30 30");
  store.Close();
}

}  // namespace
}  // namespace kivo::store
