/*
 * Checks the migration loader on in-memory file sets and the runner on a real Postgres database.
 * The data tests share one path: apply the shipped files up to a chosen number, insert rows by
 * plain SQL as an older program would have stored them, run the remaining files, then compare
 * query results with literal text. That works because the runner skips versions already recorded,
 * so a second call with the full set carries on where the first stopped. Other tests feed it
 * invented or altered files, or several runners at once.
 */
#include "backend/store/db/migrations.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "backend/store/db/db.h"
#include "backend/store/db/restore.h"
#include "backend/store/db/test_store.h"

namespace kivo::store {
namespace {

// An embedded-style folder built from literal files.
class FakeFolder {
 public:
  // Both strings are stored before the entry is built, because the entry keeps raw pointers into
  // the stored copies and not into the arguments. The body is given as a begin and end pointer, so
  // its length comes from the range and not from a terminator.
  FakeFolder& add(std::string path, std::string body) {
    bodies_.push_back(std::move(body));
    paths_.push_back(std::move(path));
    const std::string& b = bodies_.back();
    auto* begin = reinterpret_cast<const unsigned char*>(b.data());
    files_.push_back(EmbeddedFile{paths_.back().c_str(), begin, begin + b.size()});
    return *this;
  }
  // The entries still point into this object's strings, so it must outlive every use of the
  // result. A temporary such as shippedBefore("007").folder() passed straight to Migrate is fine:
  // it lives until the whole call expression ends.
  EmbeddedFolder folder() const { return EmbeddedFolder{files_}; }

 private:
  // A vector would move its strings when it grows, and a short string keeps its characters inside
  // the object, so pointers taken earlier would dangle. Moving the whole FakeFolder keeps the
  // elements where they are; a copy would still point into the original.
  std::deque<std::string> bodies_, paths_;  // stable addresses
  std::vector<EmbeddedFile> files_;
};

// Throws instead of asserting, since the ASSERT macros only work in functions that return void.
// GoogleTest reports the exception as a failure of the running test.
Store openStore(const kivo::testing::SuiteSchema& schema) {
  auto s = Store::Open(Config{kivo::testing::database_url(), schema.name(), nullptr});
  if (!s) throw std::runtime_error(s.error().text());
  return *s;
}

// Gives 0 when the shipped files fail to load. The schema name passed in only affects the SQL
// text, so any name gives the same count.
std::size_t embeddedCount() {
  auto all = LoadMigrations("x");
  return all ? all->size() : 0;
}

// One schema goes through four stages: a first run from nothing, a second run that must change
// nothing, a reset, and a rebuild. The stages build on each other, so their order matters.
TEST(Migrate, FreshSchemaMigratesAndSecondRunAppliesNothing) {
  kivo::testing::SuiteSchema schema("mig_fresh");
  Store store = openStore(schema);
  ASSERT_TRUE(Migrate(store, {}));
  std::string count = std::to_string(embeddedCount());
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) FROM schema_migrations").value(), count);
  // Pinned as a literal because the comparison above takes both sides from the same embedded set
  // and would still agree if a file dropped out of it. Adding a migration means raising this
  // number and extending the name list below.
  EXPECT_EQ(count, "58");
  // Numbers may have gaps, as from 50 to 60; the loader only asks that they be positive. The list
  // holds 30 names, which leaves 28 of the 58 for the versions below 29. Versions are unique and
  // above zero, so 1 to 28 must all be present.
  EXPECT_EQ(schema.query_value("SELECT string_agg(name, ',' ORDER BY version) FROM schema_migrations WHERE version >= 29")
                .value(),
            "029_organizations.sql,030_purchase_orders.sql,031_po_calculations.sql,032_po_finalization.sql,"
            "033_purchase_order_documents.sql,034_po_confirmation_numbers.sql,035_po_corrections.sql,"
            "036_po_source_repairs.sql,037_po_deletion.sql,038_purchase_order_extractions.sql,039_po_first_drafts.sql,"
            "040_drop_purchase_order_extractions.sql,041_po_reconciliation.sql,042_po_line_client_keys.sql,"
            "043_po_line_alias_ownership.sql,044_po_reconciliation_repair_sessions.sql,"
            "045_recipient_company_snapshot.sql,046_quotation_note.sql,047_session_expiry_renewal.sql,"
            "048_po_line_groups.sql,049_po_confirmation_request.sql,050_po_list_order.sql,060_organization_restoring.sql,"
            "065_login_limits.sql,070_revision_document_custody.sql,080_kept_counts.sql,081_listed_revision.sql,082_listed_customer_name.sql,"
            "083_po_source_quotation_index.sql,084_archive_state.sql");
  // The purchase-order tables as the last migration leaves them.
  EXPECT_EQ(schema.query_value("SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables "
                               "WHERE table_schema = current_schema() AND (table_name LIKE 'purchase_order%' OR "
                               "table_name LIKE 'deletion_%')")
                .value(),
            "deletion_audits,deletion_challenges,deletion_requests,purchase_order_correction_items,"
            "purchase_order_corrections,purchase_order_counts,purchase_order_documents,purchase_order_items,"
            "purchase_order_line_aliases,"
            "purchase_order_reconciliation_items,purchase_order_reconciliation_sessions,"
            "purchase_order_source_repair_decisions,purchase_order_source_repairs,purchase_orders");
  // The seeds and data steps that later code relies on.
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) || ' ' || MIN(name) FROM organizations").value(),
            "1 PT Talvo Miren Dumara");
  // EXISTS names a customer once however many primary addresses it has, and a customer without one
  // drops out of the list.
  EXPECT_EQ(schema.query_value("SELECT string_agg(customer_code::text, ',' ORDER BY customer_code) FROM customers c "
                               "WHERE EXISTS (SELECT 1 FROM customer_addresses a WHERE a.customer_id = c.id AND a.is_primary)")
                .value(),
            "2,3,4,5,6");
  EXPECT_EQ(schema.query_value("SELECT string_agg(value, ',' ORDER BY sort_order) FROM company_uom").value(),
            "Lot,Pc,EA,LS,set,meter,m2,m3,Hour,Day,Week,Month,Year,Quarter");
  // Joining with || gives NULL as soon as one part is NULL, so this also shows that all three
  // columns are filled.
  EXPECT_EQ(schema.query_value("SELECT legal_name || '/' || canonical_uom || '/' || currency FROM company_profile").value(),
            "PT Talvo Miren Dumara/Lot/IDR");
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) FROM tax_rates").value(), "4");

  // The count alone would not notice a row that was deleted and recorded again. The newest
  // applied_at would, because it defaults to the time of the insert's transaction.
  std::string applied = schema.query_value("SELECT MAX(applied_at)::text FROM schema_migrations").value();
  // The set-up transaction still runs and takes the lock, but its CREATE statements find
  // everything there, and the check before each migration skips it.
  ASSERT_TRUE(Migrate(store, {}));
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) FROM schema_migrations").value(), count);
  EXPECT_EQ(schema.query_value("SELECT MAX(applied_at)::text FROM schema_migrations").value(), applied);

  // The backup restore's helpers: counts on the migrated schema, then a reset that Migrate rebuilds from 001.
  auto counts = RestoreRowCounts(store, {});
  // The streamed part is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->quotations, 0);
  EXPECT_EQ(counts->revisions, 0);
  EXPECT_EQ(AuditCount(store, {}, "login").value(), 0);
  ASSERT_TRUE(ResetSchema(store, {}));
  // After the reset the quotations table is gone, so counting must fail and not report zero.
  // rfind(prefix, 0) == 0 is a starts-with test; the rest of the Postgres message is left
  // uncompared.
  EXPECT_EQ(RestoreRowCounts(store, {}).error().text().rfind("count quotations: ERROR: relation", 0), 0u);
  // The record of applied versions went with the schema. Had it survived, this run would skip
  // everything and leave the tables missing.
  ASSERT_TRUE(Migrate(store, {}));
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) FROM schema_migrations").value(), count);
  store.Close();
}

// The first half covers names that stop the load, the second names that are passed over in
// silence, then order and schema quoting. The last part runs the loaded files to show that the
// order holds in the database too.
TEST(LoadMigrations, RefusesBadNamesAndOrdersByNumber) {
  struct Case {
    const char* path;
    const char* error;
  };
  // The first has no underscore at all. 0 and -3 are read as numbers and then refused for not
  // being above zero, while abc is not a number.
  const Case bad[] = {
      {"migrations/001initial.sql", "invalid migration filename \"001initial.sql\""},
      {"migrations/0_zero.sql", "invalid migration version in \"0_zero.sql\""},
      {"migrations/-3_negative.sql", "invalid migration version in \"-3_negative.sql\""},
      {"migrations/abc_letters.sql", "invalid migration version in \"abc_letters.sql\""},
  };
  for (const Case& c : bad) {
    FakeFolder f;
    // The valid file comes first to show that one bad name fails the whole load: the caller gets
    // an error, not the files read so far.
    f.add("migrations/1_ok.sql", "SELECT 1;").add(c.path, "SELECT 1;");
    auto r = LoadMigrations(f.folder(), "s");
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.error);
  }

  FakeFolder f;
  // 10 is added before 2, and by text "10_later" would also sort before "2_first", so only a
  // numeric sort gives the right order. README.md has no underscore and is skipped only because
  // the suffix is checked before the name is parsed. The suffix test is case-sensitive, which
  // drops 3_upper.SQL.
  f.add("migrations/10_later.sql", "CREATE TABLE {{schema}}.b (id INT REFERENCES {{schema}}.a (id));")
      .add("migrations/2_first.sql", "CREATE TABLE {{schema}}.a (id INT PRIMARY KEY);")
      .add("migrations/README.md", "not a migration")
      .add("migrations/3_upper.SQL", "not a migration either")
      .add("migrations/old/4_nested.sql", "in a folder below")
      .add("other/5_elsewhere.sql", "outside the folder");
  // A name with a double quote in it shows that the loader quotes the schema: we"ird becomes
  // "we""ird", the inner quote doubled.
  auto r = LoadMigrations(f.folder(), "we\"ird");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].version, 2);
  EXPECT_EQ((*r)[0].name, "2_first.sql");
  EXPECT_EQ((*r)[0].sql, "CREATE TABLE \"we\"\"ird\".a (id INT PRIMARY KEY);");
  EXPECT_EQ((*r)[1].version, 10);

  // Applied in that order: 10 needs the table of 2.
  kivo::testing::SuiteSchema schema("mig_order");
  Store store = openStore(schema);
  // Migrate loads the files again with this suite's schema name, so the odd name above never
  // reaches the database. The file for 10 uses the placeholder twice, and both must be replaced
  // for its foreign key to resolve.
  auto m = Migrate(store, {}, f.folder());
  ASSERT_TRUE(m) << m.error().text();
  // Each migration has its own transaction and NOW() is the time a transaction began, so sorting
  // by applied_at shows the order in which they really ran.
  EXPECT_EQ(schema.query_value("SELECT string_agg(name, ',' ORDER BY applied_at, version) FROM schema_migrations").value(),
            "2_first.sql,10_later.sql");
  store.Close();
}

// The shipped files whose names sort before prefix: a database as an older program left it.
FakeFolder shippedBefore(std::string_view prefix) {
  FakeFolder f;
  for (const EmbeddedFile& file : embeddedMigrations().files) {
    std::string_view name = std::string_view(file.path).substr(std::string_view("migrations/").size());
    // Compares text, not numbers, which relies on file names padded to three digits. With "007",
    // "006_..." sorts below and is kept, while "007_..." is longer than the prefix it starts with,
    // sorts above and is left out.
    if (name < prefix) f.add(file.path, std::string(file.bytes()));
  }
  return f;
}

// Data steps meet rows that an older program stored, and must neither fail on them nor change them
// beyond what the step is for.
TEST(Migrate, DataStepsOnAnExistingDatabase) {
  // The run is split in three so that rows can be placed before 007 and a company name before 029,
  // the steps that read them.
  kivo::testing::SuiteSchema schema("mig_data");
  Store store = openStore(schema);
  auto early = Migrate(store, {}, shippedBefore("007").folder());
  ASSERT_TRUE(early) << early.error().text();
  // The quotation is inserted once per customer, and the checks expect a single one, so customer 7
  // must be the only customer at this stage. The totals differ on purpose of telling them apart:
  // 120 before tax, 133 after. Two of the e-mails become equal once trimmed and lowered, and the
  // sessions last 30 days and 12 hours.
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
  auto middle = Migrate(store, {}, shippedBefore("029").folder());
  ASSERT_TRUE(middle) << middle.error().text();
  // Must come after the profile row exists and before 029 reads it. An UPDATE that matched no row
  // would still succeed here; the organization check further down would then show it.
  ASSERT_TRUE(schema.exec("UPDATE company_profile SET legal_name = '  PT Lain  '"));
  auto m = Migrate(store, {});
  ASSERT_TRUE(m) << m.error().text();

  struct Check {
    const char* query;
    const char* want;
  };
  // In the short IDs the last two characters are the revision in hexadecimal: 16 is 10, but 256 is
  // 100 and does not fit. In the 081 line, concat_ws leaves out NULLs but keeps empty strings, so
  // the double slash means an empty company, not a missing one. It also prints a boolean as t,
  // where a cast to text gives true.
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
      // 081: the quotation lists its newest revision that has totals.
      {"SELECT string_agg(concat_ws('/', listed_revision, listed_subject, listed_grand_total, listed_currency, "
       "listed_recipient_company, listed_created_at IS NOT NULL), ',') FROM quotations",
       "256/S/120/IDR//t"},
      // 082: a revision without a company of its own is listed under its client's name.
      {"SELECT string_agg(listed_customer_name, ',') FROM quotations", "PT Tujuh"},
  };
  // A query that fails ends the test, while a wrong value is only noted, so one run reports all
  // mismatches.
  for (const Check& c : checks) {
    auto got = schema.query_value(c.query);
    ASSERT_TRUE(got) << c.query << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.query;
  }
  // ...and under the client's new name once the client is renamed.
  auto renamed = schema.exec("UPDATE customers SET legal_name = 'PT Tujuh Baru' WHERE customer_code = 7");
  ASSERT_TRUE(renamed) << renamed.error().text();
  // The rename was plain SQL with no store call in between, so the database itself has to carry
  // the new name over to the quotation.
  EXPECT_EQ(schema.query_value("SELECT string_agg(listed_customer_name, ',') FROM quotations").value(), "PT Tujuh Baru");
  store.Close();
}

// Purchase orders stored before their calculation, finalization, blank-draft and line-group steps:
// each step fills what it adds, from the rows themselves, and moves no version.
TEST(Migrate, PurchaseOrderDataSteps) {
  kivo::testing::SuiteSchema schema("mig_po");
  Store store = openStore(schema);
  ASSERT_TRUE(Migrate(store, {}, shippedBefore("031").folder()));
  // Order 1 follows a revision with a tax type, order 2 one without, so its rate must come from
  // its own category, and order 3 is outside NonFTZ and has no lines. Quantities count
  // ten-thousandths: 15000 is 1.5. Order 2 is already saved, with spaces around its number for the
  // key step to trim.
  auto fixture = schema.exec(R"(
    INSERT INTO users (id, email, display_name, password_hash) VALUES (1, 'a@k.test', 'A', 'h');
    INSERT INTO customers (id, customer_code, legal_name) VALUES (50, 7, 'PT Tujuh');
    INSERT INTO quotations (id, quote_number, customer_id) VALUES (10, '1507260001', 50), (11, '1507260002', 50),
        (12, '1507260003', 50);
    INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, recipient_address, subject,
        incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, tax_rate_bps, tax_type,
        service_category)
      VALUES (100, 10, 0, 'R', 'A', 'S', 'FOB', 30, 30, 0, 0, 'NonFTZ', 1100, 'Goods', ''),
             (110, 11, 2, 'R', 'A', 'S', 'FOB', 30, 30, 0, 0, 'NonFTZ', 1100, '', ''),
             (120, 12, 0, 'R', 'A', 'S', 'FOB', 30, 30, 0, 0, 'FTZ', 0, 'Services', 'Construction');
    INSERT INTO quotation_revision_totals (revision_id, original_subtotal, original_discount, original_grand_total,
        marginalized_subtotal, marginalized_discount, marginalized_grand_total, tax_amount, marginalized_grand_after_tax,
        profit_amount, nett_profit, ppn_amount, customer_grand_total)
      SELECT id, 1, 0, 1, 500, 10, 490, 54, 544, 0, 0, 54, 544 FROM quotation_revisions;
    INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, received_date,
        currency, tax_zone, tax_category, created_by, updated_by, state, po_number)
      SELECT v.id, o.id, v.q, v.r, 50, 'PT Tujuh', DATE '2026-03-05', 'IDR', v.zone, v.cat, 1, 1, v.state, v.num
      FROM organizations o, (VALUES (1, 10, 0, 'NonFTZ', '', 'draft', NULL), (2, 11, 2, 'NonFTZ', 'SupplyOnly', 'saved', ' PO-9 '),
                                    (3, 12, 0, 'FTZ', '', 'draft', NULL)) v (id, q, r, zone, cat, state, num);
    INSERT INTO purchase_order_items (purchase_order_id, line_number, quotation_item_no, quotation_sub_no,
        quantity_scaled, unit_price_minor)
      VALUES (1, 1, 1, NULL, 15000, 333), (1, 2, 2, 3, 10000, 1), (2, 1, NULL, NULL, 5000, 1001);
  )");
  ASSERT_TRUE(fixture) << fixture.error().text();
  auto m = Migrate(store, {});
  ASSERT_TRUE(m) << m.error().text();

  struct Check {
    const char* query;
    const char* want;
  };
  // Order 1: 1.5 × 333 gives 500 and 1 × 1 gives 1, so the subtotal is 501; 11 percent of it is
  // 55.11, rounded to 55, total 556. Order 2 gets the same from 0.5 × 1001 = 500.5, rounded to
  // 501. The printed figures 500, 10, 54 and 544 differ from these, which shows they were copied
  // from the revision and not calculated again.
  const Check checks[] = {
      // 031: gross rounded half away from zero (1.5 × 333 = 499.5), the PPN rate from the revision's tax type,
      // else from the legacy category, none outside NonFTZ; the printed totals from the revision.
      {"SELECT string_agg(gross_minor || '/' || discount_minor || '/' || net_minor || '/' || group_key, ',' "
       "ORDER BY id) FROM purchase_order_items",
       "500/0/500/,1/0/1/q:2,501/0/501/"},
      {"SELECT string_agg(concat_ws('/', id, subtotal_minor, ppn_bps, ppn_minor, grand_total_minor, "
       "printed_subtotal_minor, printed_discount_minor, printed_ppn_minor, printed_grand_total_minor), ',' ORDER BY id) "
       "FROM purchase_orders",
       "1/501/1100/55/556/500/10/54/544,2/501/1100/55/556/500/10/54/544,3/0/0/0/0/500/10/54/544"},
      // 032: the saved order's number key and its last write as the save.
      {"SELECT po_number_key || '/' || (saved_at = updated_at) || '/' || saved_by FROM purchase_orders WHERE id = 2",
       "po-9/true/1"},
      // 039: the basis of the exact source revision, without moving any version.
      {"SELECT string_agg(id || '=' || tax_type || '/' || service_category || '/' || version, ',' ORDER BY id) "
       "FROM purchase_orders",
       "1=Goods//1,2=//1,3=Services/Construction/1"},
      {"SELECT COUNT(*) FROM purchase_order_line_aliases", "0"},
  };
  for (const Check& c : checks) {
    auto got = schema.query_value(c.query);
    ASSERT_TRUE(got) << c.query << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.query;
  }
  store.Close();
}

// The number key of an order saved before 032 is the one the store computes on every later save:
// surrounding Unicode white space trimmed (U+FEFF is content), then lower case; letters at the
// ends stay.
TEST(Migrate, SavedNumberKeysAsTheStoreComputesThem) {
  struct Case {
    const char* number;  // SQL literal
    const char* key;
  };
  // The doubled backslashes leave the escapes for Postgres to decode. There \v in an E string is
  // just the letter v, so a trim list that wrote vertical tab that way would eat the v's at the
  // ends of the second and third number. In the last key the bytes EF BB BF are U+FEFF in UTF-8,
  // and the hex escape ends at p because that is no hex digit.
  const Case cases[] = {
      {"' PO-9 '", "po-9"},
      {"E'\\u00A0v-10v\\t'", "v-10v"},
      {"E'\\u3000Vv\\u2003\\u000B'", "vv"},
      {"E'\\uFEFFPO-11'", "\xEF\xBB\xBFpo-11"},
  };
  kivo::testing::SuiteSchema schema("mig_po_key");
  Store store = openStore(schema);
  ASSERT_TRUE(Migrate(store, {}, shippedBefore("032").folder()));
  ASSERT_TRUE(schema.exec(R"(
    INSERT INTO users (id, email, display_name, password_hash) VALUES (1, 'a@k.test', 'A', 'h');
    INSERT INTO customers (id, customer_code, legal_name) VALUES (50, 7, 'PT Tujuh');
  )"));
  std::string want;
  int n = 0;
  for (const Case& c : cases) {
    const std::string q = std::to_string(++n);
    // Quotation, revision and order all take the case's number as ID, so ordering by ID later
    // gives the order of the cases. The quote number stays at ten characters only while there are
    // fewer than ten cases.
    auto r = schema.exec(
        "INSERT INTO quotations (id, quote_number, customer_id) VALUES (" + q + ", '15072600" + q + "0', 50);"
        "INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, recipient_address, "
        "subject, incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, tax_rate_bps) "
        "VALUES (" + q + ", " + q + ", 0, 'R', 'A', 'S', 'FOB', 30, 30, 0, 0, 'NonFTZ', 1100);"
        "INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, "
        "received_date, currency, tax_zone, created_by, updated_by, state, po_number) SELECT " + q + ", id, " + q +
        ", 0, 50, 'x', DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1, 'saved', " + c.number + " FROM organizations");
    ASSERT_TRUE(r) << c.number << ": " << r.error().text();
    want += (want.empty() ? "" : "|") + std::string(c.key);
  }
  auto m = Migrate(store, {});
  ASSERT_TRUE(m) << m.error().text();
  // string_agg skips NULLs, so an order left without a key would make the list shorter and fail
  // the comparison.
  EXPECT_EQ(schema.query_value("SELECT string_agg(po_number_key, '|' ORDER BY id) FROM purchase_orders").value(), want);
  store.Close();
}

TEST(Migrate, PurchaseOrderStepsRefuseWhatTheyCannotBackfill) {
  struct Case {
    const char* before;  // shipped files below this name are applied first
    const char* fixture;
    const char* error;
  };
  // The 031 case fails because its order points at a revision without totals. The 032 cases use
  // the same revision but insert the order after 031 has run, so they get past that check and fail
  // on the blank number instead.
  const Case cases[] = {
      {"031",
       "INSERT INTO purchase_orders (org_id, quotation_id, source_revision, customer_id, customer_name, received_date, "
       "currency, tax_zone, created_by, updated_by) SELECT o.id, 10, 0, 50, 'x', DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1 "
       "FROM organizations o",
       "apply migration 31 (031_po_calculations.sql): ERROR: migration 031 cannot backfill printed totals: a purchase "
       "order has no source revision totals"},
      {"032",
       "INSERT INTO purchase_orders (org_id, quotation_id, source_revision, customer_id, customer_name, received_date, "
       "currency, tax_zone, created_by, updated_by, state, po_number) SELECT o.id, 10, 0, 50, 'x', DATE '2026-03-05', "
       "'IDR', 'NonFTZ', 1, 1, 'saved', ' ' FROM organizations o",
       "apply migration 32 (032_po_finalization.sql): ERROR: migration 032 found a saved purchase order without a "
       "customer number or actor; it cannot be backfilled"},
      // Blank to the store as well: no key could be drawn from it.
      {"032",
       "INSERT INTO purchase_orders (org_id, quotation_id, source_revision, customer_id, customer_name, received_date, "
       "currency, tax_zone, created_by, updated_by, state, po_number) SELECT o.id, 10, 0, 50, 'x', DATE '2026-03-05', "
       "'IDR', 'NonFTZ', 1, 1, 'saved', E'\\u3000\\u00A0' FROM organizations o",
       "apply migration 32 (032_po_finalization.sql): ERROR: migration 032 found a saved purchase order without a "
       "customer number or actor; it cannot be backfilled"},
  };
  for (const Case& c : cases) {
    // Cases cannot share a schema: a refused migration leaves the earlier ones applied and the
    // offending order in place.
    kivo::testing::SuiteSchema schema("mig_po_refuse");
    Store store = openStore(schema);
    ASSERT_TRUE(Migrate(store, {}, shippedBefore(c.before).folder()));
    // No row goes into quotation_revision_totals, and the first case depends on that.
    ASSERT_TRUE(schema.exec(R"(
      INSERT INTO users (id, email, display_name, password_hash) VALUES (1, 'a@k.test', 'A', 'h');
      INSERT INTO customers (id, customer_code, legal_name) VALUES (50, 7, 'PT Tujuh');
      INSERT INTO quotations (id, quote_number, customer_id) VALUES (10, '1507260001', 50);
      INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, recipient_address, subject,
          incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, tax_rate_bps)
        VALUES (100, 10, 0, 'R', 'A', 'S', 'FOB', 30, 30, 0, 0, 'NonFTZ', 1100);
    )"));
    ASSERT_TRUE(schema.exec(c.fixture)) << c.before;
    auto m = Migrate(store, {});
    ASSERT_FALSE(m) << c.before;
    EXPECT_EQ(m.error().text().rfind(c.error, 0), 0u) << m.error().text();
    store.Close();
  }
}

// Alias claims from what a database still knows before the alias table exists: live rows, then the
// identities retained by every session generation; competing owners stop the migration.
TEST(Migrate, AliasClaimsFromLiveRowsAndRetainedIdentities) {
  struct Case {
    const char* identities;
    const char* error;  // empty: the migration succeeds
  };
  const Case cases[] = {
      {R"([{"Key":"id:500","ID":500},{"Key":"client:gone-away","Removed":true},{"Key":"client:live-one","ID":500},
          {"Key":"client:kept-row","ID":501}])",
       ""},
      {R"([{"Key":"client:live-one","ID":777}])",
       "purchase order 5 has competing owners {500,777} for alias client:live-one (resolve with evidence, not automatic "
       "cleanup)"},
      {R"([{"Key":"client:","ID":1}])",
       "purchase order 5 has malformed retained alias (not recoverable as ownership): client:"},
      {R"([{"Key":"client:frac-owner","ID":1.5}])",
       "purchase order 5 has malformed retained alias owner for client:frac-owner (not recoverable as ownership)"},
  };
  for (const Case& c : cases) {
    kivo::testing::SuiteSchema schema("mig_alias");
    Store store = openStore(schema);
    ASSERT_TRUE(Migrate(store, {}, shippedBefore("043").folder()));
    // The identities are spliced into a single-quoted SQL literal, so a case must not contain a
    // single quote. The session is inserted as inactive, which shows that identities count after a
    // session has ended.
    ASSERT_TRUE(schema.exec(std::string(R"(
      INSERT INTO users (id, email, display_name, password_hash) VALUES (1, 'a@k.test', 'A', 'h');
      INSERT INTO customers (id, customer_code, legal_name) VALUES (50, 7, 'PT Tujuh');
      INSERT INTO quotations (id, quote_number, customer_id) VALUES (10, '1507260001', 50);
      INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, recipient_address, subject,
          incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, tax_rate_bps)
        VALUES (100, 10, 0, 'R', 'A', 'S', 'FOB', 30, 30, 0, 0, 'NonFTZ', 1100);
      INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, received_date,
          currency, tax_zone, created_by, updated_by)
        SELECT 5, id, 10, 0, 50, 'x', DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1 FROM organizations;
      INSERT INTO purchase_order_items (id, purchase_order_id, line_number, quantity_scaled, unit_price_minor, client_key)
        VALUES (500, 5, 1, 10000, 0, 'client:live-one');
      INSERT INTO purchase_order_reconciliation_sessions (org_id, purchase_order_id, source_quotation_id,
          source_revision, generation, active, po_version, created_by, line_identities)
        SELECT id, 5, 10, 0, 1, FALSE, 1, 1, ')") + c.identities + R"(' FROM organizations;
    )"));
    auto m = Migrate(store, {});
    if (*c.error == '\0') {
      ASSERT_TRUE(m) << m.error().text();
      // Without COALESCE an alias with no owner would turn its whole entry into NULL, and
      // string_agg would drop it unseen.
      EXPECT_EQ(schema.query_value("SELECT string_agg(client_key || '=' || COALESCE(owner_line_id::text, 'none'), ',' "
                                   "ORDER BY client_key) FROM purchase_order_line_aliases")
                    .value(),
                "client:gone-away=none,client:kept-row=501,client:live-one=500");
    } else {
      ASSERT_FALSE(m) << c.identities;
      // Searched for anywhere in the text, since Migrate puts the number and file name of the
      // migration in front.
      EXPECT_NE(m.error().text().find(c.error), std::string::npos) << m.error().text();
      // 23514 is the Postgres code for a check violation. It is still found after Migrate has
      // wrapped the error.
      EXPECT_TRUE(is_pg_error(m.error(), "23514"));
    }
    store.Close();
  }
}

// Takes the shipped files below 030, adds a 030 that breaks halfway, and then replaces it with one
// that works.
TEST(Migrate, FailingMigrationLeavesEarlierOnesAndNothingOfItself) {
  auto shipped = LoadMigrations("x");
  ASSERT_TRUE(shipped);
  FakeFolder f;
  EmbeddedFolder real = embeddedMigrations();
  for (const EmbeddedFile& file : real.files) {
    std::string_view name = std::string_view(file.path).substr(std::string_view("migrations/").size());
    if (name < "030") f.add(file.path, std::string(file.bytes()));
  }
  // The CREATE succeeds and the INSERT then repeats a primary key, so there is a finished
  // statement that has to be rolled back. A script failing on its first statement would prove
  // nothing about that.
  f.add("migrations/030_purchase_orders.sql",
        "CREATE TABLE {{schema}}.purchase_orders (id BIGINT PRIMARY KEY);\n"
        "INSERT INTO {{schema}}.purchase_orders VALUES (1), (1);");

  kivo::testing::SuiteSchema schema("mig_fail");
  Store store = openStore(schema);
  auto m = Migrate(store, {}, f.folder());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text().rfind("apply migration 30 (030_purchase_orders.sql): ERROR: duplicate key value", 0), 0u)
      << m.error().text();
  // Gets the Postgres error back out of the wrapped one, so code and constraint can be compared
  // without parsing the message. 23505 is a unique violation.
  const PgError* pg = as<PgError>(m.error());
  ASSERT_NE(pg, nullptr);
  EXPECT_EQ(pg->sqlstate, "23505");
  EXPECT_EQ(pg->constraint, "purchase_orders_pkey");
  // A count and a highest version of 29 together mean that 1 to 29 are recorded without a gap and
  // 30 is not.
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) || ' ' || MAX(version) FROM schema_migrations").value(), "29 29");
  // to_regclass gives NULL for a table that does not exist, where naming it directly would raise
  // an error.
  EXPECT_EQ(schema.query_value("SELECT to_regclass('purchase_orders') IS NULL").value(), "t");

  // The next run starts again with 030.
  FakeFolder fixed;
  for (const EmbeddedFile& file : f.folder().files)
    if (std::string_view(file.path) != "migrations/030_purchase_orders.sql") fixed.add(file.path, std::string(file.bytes()));
  fixed.add("migrations/030_purchase_orders.sql", "CREATE TABLE {{schema}}.purchase_orders (id BIGINT PRIMARY KEY);");
  // Versions up to 29 are skipped and only 030 runs. Its CREATE TABLE has no IF NOT EXISTS, so it
  // would fail had the broken run left the table behind.
  ASSERT_TRUE(Migrate(store, {}, fixed.folder()));
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) || ' ' || MAX(version) FROM schema_migrations").value(), "30 30");
  store.Close();
}

// Instances started together on an empty schema: every runner succeeds and each migration is
// applied once (without the lock, the losers failed on the schema or the first tables).
TEST(Migrate, ConcurrentRunnersOnAnEmptySchemaAllSucceed) {
  kivo::testing::SuiteSchema schema("mig_race");
  constexpr int kRunners = 6;
  std::vector<Store> stores;
  // Each runner gets a Store of its own, as separate instances would have. They are opened before
  // any thread starts because openStore can throw, and an exception leaving a thread function ends
  // the program.
  for (int i = 0; i < kRunners; ++i) stores.push_back(openStore(schema));
  // Sized in advance so that each thread writes only its own element and nothing is reallocated;
  // no mutex is needed.
  std::vector<std::string> outcomes(kRunners);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRunners; ++i)
    threads.emplace_back([&, i] {
      // i is captured by value since the loop goes on changing it. The result is stored as text
      // and judged on the main thread.
      auto m = Migrate(stores[i], {});
      outcomes[i] = m ? "ok" : m.error().text();
    });
  // All threads must be joined before the outcomes are read; the join is what makes their writes
  // visible here.
  for (auto& t : threads) t.join();
  for (const std::string& o : outcomes) EXPECT_EQ(o, "ok");
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) FROM schema_migrations").value(), std::to_string(embeddedCount()));
  // The count of recorded versions cannot show a migration that ran twice, because version is the
  // primary key and a repeated insert is ignored. A second organization row would.
  EXPECT_EQ(schema.query_value("SELECT COUNT(*) FROM organizations").value(), "1");
  for (Store& s : stores) s.Close();
}

}  // namespace
}  // namespace kivo::store
