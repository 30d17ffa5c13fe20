/*
 * Tests how migration files are loaded, ordered and applied, using both the shipped files and
 * folders built in memory. Each test that needs a database makes a schema of its own, opens a
 * store on it, runs Migrate and then reads the outcome back with plain SQL through the schema
 * object. Stopping Migrate at a partial folder, adding rows and running it again with more files
 * plays the part of an upgrade. The schema is declared before the store and the store is closed at
 * the end of a test, so the schema outlives the connections to it.
 */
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
  // Stores both strings before building the entry, because the entry holds only pointers into
  // them. A copy of a FakeFolder would therefore still point into the strings of its source;
  // returning one by value is fine, since a moved deque keeps its elements where they are.
  FakeFolder& add(std::string path, std::string body) {
    bodies_.push_back(std::move(body));
    paths_.push_back(std::move(path));
    const std::string& b = bodies_.back();
    auto* begin = reinterpret_cast<const unsigned char*>(b.data());
    files_.push_back(EmbeddedFile{paths_.back().c_str(), begin, begin + b.size()});
    return *this;
  }
  // The paths and bytes in the result still belong to this object, which has to live until the
  // last use of the folder. A temporary inside a call's arguments lasts until that call has
  // returned.
  EmbeddedFolder folder() const { return EmbeddedFolder{files_}; }

 private:
  // A growing vector would move its strings, and a short string keeps its characters inside the
  // object itself, so pointers taken earlier would dangle. A deque leaves its elements in place on
  // push_back.
  std::deque<std::string> bodies_, paths_;  // stable addresses
  std::vector<EmbeddedFile> files_;
};

// Throws instead of asserting, since GoogleTest's fatal assertions work only in functions that
// return void. The caller closes the store.
Store openStore(const kivo::testing::SuiteSchema& schema) {
  auto s = Store::Open(Config{kivo::testing::database_url(), schema.name(), nullptr});
  if (!s) throw std::runtime_error(s.error().text());
  return *s;
}

// The schema name only fills the SQL text, so any name gives the same count. A failed load gives
// 0, which then fails the comparison with the rows in schema_migrations.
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
  // Recorded names are bare file names without the folder, and the version is the number in front:
  // 029 is stored as 29.
  EXPECT_EQ(schema.query_value("SELECT string_agg(name, ',' ORDER BY version) FROM schema_migrations WHERE version IN (29, 45)")
                .value(),
            "029_organizations.sql,045_recipient_company_snapshot.sql");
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

  // The row count alone would miss a migration that was applied again and had its row rewritten;
  // an unchanged latest applied_at shows that the second run wrote no newer row.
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
  // With position 0, rfind can match only at the start, so a result of 0 means that the text
  // begins with this prefix. The tables are gone after the reset, and the count of quotations is
  // the first to fail.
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
  // The first name has no underscore to end its number. The others have one, but what stands
  // before it is zero, negative or not a number.
  const Case bad[] = {
      {"migrations/001initial.sql", "invalid migration filename \"001initial.sql\""},
      {"migrations/0_zero.sql", "invalid migration version in \"0_zero.sql\""},
      {"migrations/-3_negative.sql", "invalid migration version in \"-3_negative.sql\""},
      {"migrations/abc_letters.sql", "invalid migration version in \"abc_letters.sql\""},
  };
  for (const Case& c : bad) {
    FakeFolder f;
    // A valid file goes in first, so each case also shows that one bad name refuses the whole
    // folder instead of being skipped.
    f.add("migrations/1_ok.sql", "SELECT 1;").add(c.path, "SELECT 1;");
    auto r = loadMigrations(f.folder(), "s");
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.error);
  }

  FakeFolder f;
  // Added in the wrong order on purpose, and as text "10_later.sql" also sorts before
  // "2_first.sql", so only a comparison by number puts 2 first. Of the six files two count: the
  // others have another extension, an upper-case one, a deeper folder or another folder.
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
  // The placeholder becomes a quoted identifier, with a quote inside the name doubled: we"ird
  // turns into "we""ird".
  EXPECT_EQ((*r)[0].sql, "CREATE TABLE \"we\"\"ird\".a (id INT PRIMARY KEY);");
  EXPECT_EQ((*r)[1].version, 10);

  // Applied in that order: 10 needs the table of 2.
  kivo::testing::SuiteSchema schema("mig_order");
  Store store = openStore(schema);
  // The folder still holds the bodies with their placeholders, so the files loaded above for one
  // schema name can be applied here to another.
  auto m = Migrate(store, {}, f.folder());
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(schema.query_value("SELECT string_agg(name, ',' ORDER BY applied_at, version) FROM schema_migrations").value(),
            "2_first.sql,10_later.sql");
  store.Close();
}

// The shipped files whose names sort before prefix: a database as an older program left it.
FakeFolder shippedBefore(std::string_view prefix) {
  FakeFolder f;
  for (const EmbeddedFile& file : embeddedMigrations().files) {
    std::string_view name = std::string_view(file.path).substr(std::string_view("migrations/").size());
    // Plain text comparison, which works because the shipped names start with zero-padded numbers.
    // For "007", a name starting with "006_" is smaller and kept, while one starting with "007_"
    // is longer than the prefix, hence greater, and left out.
    if (name < prefix) f.add(file.path, std::string(file.bytes()));
  }
  return f;
}

// Data steps meet rows that an older program stored, and must neither fail on them nor change them
// beyond what the step is for.
TEST(Migrate, DataStepsOnAnExistingDatabase) {
  kivo::testing::SuiteSchema schema("mig_data");
  Store store = openStore(schema);
  // Stops short of 007, so the rows below go into the tables as they stood before the data steps
  // under test.
  auto early = Migrate(store, {}, shippedBefore("007").folder());
  ASSERT_TRUE(early) << early.error().text();
  auto fixture = schema.exec(R"(
    INSERT INTO customers (customer_code, legal_name) VALUES (7, 'PT Tujuh');
    INSERT INTO quotations (quote_number, customer_id) SELECT '1507250001', id FROM customers;
    INSERT INTO quotation_revisions (quotation_id, revision_number, recipient_name, recipient_address, subject, incoterm,
                                     validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, tax_rate_bps)
      SELECT q.id, v.n, 'R', 'A', 'S', 'EXW', 30, 30, 0, 0, 'NonFTZ', 1100 FROM quotations q, (VALUES (0), (16), (256)) v (n);
    INSERT INTO quotation_revision_totals (revision_id, original_subtotal, original_discount, original_grand_total,
        marginalized_subtotal, marginalized_discount, marginalized_grand_total, tax_amount, marginalized_grand_after_tax,
        profit_amount, nett_profit)
      SELECT id, 100, 0, 100, 120, 0, 120, 13, 133, 20, 20 FROM quotation_revisions;
    INSERT INTO users (email, display_name, password_hash)
      VALUES (' Ana@Example.COM', 'Ana', 'h'), (' b@y.id ', 'B1', 'h'), ('B@Y.ID', 'B2', 'h');
    INSERT INTO sessions (user_id, token_hash, expires_at, created_at)
      SELECT id, 'long', TIMESTAMPTZ '2026-01-31T00:00:00Z', TIMESTAMPTZ '2026-01-01T00:00:00Z' FROM users WHERE display_name = 'Ana'
      UNION ALL SELECT id, 'short', TIMESTAMPTZ '2026-01-01T12:00:00Z', TIMESTAMPTZ '2026-01-01T00:00:00Z' FROM users WHERE display_name = 'Ana';
  )");
  ASSERT_TRUE(fixture) << fixture.error().text();
  // Runs 007 to 028 over those rows and stops before 029, so that the legal name can be changed
  // before 029 names the organization after it.
  auto middle = Migrate(store, {}, shippedBefore("029").folder());
  ASSERT_TRUE(middle) << middle.error().text();
  ASSERT_TRUE(schema.exec("UPDATE company_profile SET legal_name = '  PT Lain  '"));
  // The full shipped set: versions already recorded are passed over, and the run goes on from 029.
  auto m = Migrate(store, {});
  ASSERT_TRUE(m) << m.error().text();

  struct Check {
    const char* query;
    const char* want;
  };
  // Each query folds its rows into one text in a fixed order where the rows differ, so a single
  // comparison covers them all.
  const Check checks[] = {
      // 007: revisions stored before it were printed with the marginalized grand total.
      {"SELECT string_agg(customer_grand_total::text, ',') FROM quotation_revision_totals", "120,120,120"},
      // 012: short IDs from the UUID and the revision; 256 has none rather than one cut down to revision 16's.
      {"SELECT string_agg(revision_number || '=' || COALESCE(RIGHT(short_id, 2), 'none') || '/' || "
       "COALESCE((LEFT(short_id, 14) = LEFT(REPLACE(q.uuid::text, '-', ''), 14))::text, '-'), ',' ORDER BY revision_number) "
       "FROM quotation_revisions r JOIN quotations q ON q.id = r.quotation_id",
       "0=00/true,16=10/true,256=none/-"},
      // 028: normalised unless another account already normalises to the same e-mail.
      {"SELECT string_agg(display_name || '=' || email, ',' ORDER BY display_name) FROM users",
       "Ana=ana@example.com,B1= b@y.id ,B2=B@Y.ID"},
      // 029: one organization, named after the trimmed legal name.
      {"SELECT COUNT(*) || ' ' || MIN(name) FROM organizations", "1 PT Lain"},
      // 047: deadlines kept; remembered where the lifetime exceeded a day.
      {"SELECT string_agg(token_hash || '=' || remembered::text || '/' || (absolute_expires_at = expires_at)::text || '/' || "
       "(last_seen_at = created_at)::text, ',' ORDER BY token_hash) FROM sessions",
       "long=true/true/true,short=false/true/true"},
  };
  for (const Check& c : checks) {
    auto got = schema.query_value(c.query);
    ASSERT_TRUE(got) << c.query << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.query;
  }
  store.Close();
}

TEST(Migrate, FailingMigrationLeavesEarlierOnesAndNothingOfItself) {
  auto shipped = loadMigrations("x");
  ASSERT_TRUE(shipped);
  FakeFolder f;
  EmbeddedFolder real = embeddedMigrations();
  for (const EmbeddedFile& file : real.files) {
    std::string_view name = std::string_view(file.path).substr(std::string_view("migrations/").size());
    // Keeps the shipped files 001 to 029, so the failing 030 below has 29 applied migrations
    // before it.
    if (name < "030") f.add(file.path, std::string(file.bytes()));
  }
  // The CREATE TABLE succeeds and the second row then breaks the primary key, so the test can tell
  // whether the table made by the same file is undone too.
  f.add("migrations/030_purchase_orders.sql",
        "CREATE TABLE {{schema}}.purchase_orders (id BIGINT PRIMARY KEY);\n"
        "INSERT INTO {{schema}}.purchase_orders VALUES (1), (1);");

  kivo::testing::SuiteSchema schema("mig_fail");
  Store store = openStore(schema);
  auto m = Migrate(store, {}, f.folder());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text().rfind("apply migration 30 (030_purchase_orders.sql): ERROR: duplicate key value", 0), 0u)
      << m.error().text();
  // The message carries the migration's name in front, yet the database's own error can still be
  // taken out of it, with its SQLSTATE and constraint. 23505 is PostgreSQL's unique violation.
  const PgError* pg = as<PgError>(m.error());
  ASSERT_NE(pg, nullptr);
  EXPECT_EQ(pg->sqlstate, "23505");
  EXPECT_EQ(pg->constraint, "purchase_orders_pkey");
  // A count of 29 with a highest version of 29 means that the earlier files stayed recorded and
  // 030 was not.
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) || ' ' || MAX(version) FROM schema_migrations").value(), "29 29");
  // to_regclass gives NULL for a table that does not exist, so "t" means that the CREATE TABLE was
  // rolled back with the failed INSERT.
  EXPECT_EQ(schema.query_value("SELECT to_regclass('purchase_orders') IS NULL").value(), "t");

  // The next run starts again with 030.
  FakeFolder fixed;
  // Copies everything except the broken 030, which gets a valid body under the same name. Had the
  // failed run left its table behind, this CREATE TABLE would fail.
  for (const EmbeddedFile& file : f.folder().files)
    if (std::string_view(file.path) != "migrations/030_purchase_orders.sql") fixed.add(file.path, std::string(file.bytes()));
  fixed.add("migrations/030_purchase_orders.sql", "CREATE TABLE {{schema}}.purchase_orders (id BIGINT PRIMARY KEY);");
  ASSERT_TRUE(Migrate(store, {}, fixed.folder()));
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) || ' ' || MAX(version) FROM schema_migrations").value(), "30 30");
  store.Close();
}

}  // namespace
}  // namespace kivo::store
