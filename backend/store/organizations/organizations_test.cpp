/*
 * Checks how an organization id travels from the Context to a table row, and how an instant maps
 * to the company's date. The Organizations fixture shares one migrated schema, so a test that
 * changes a row there has to put it back. The test that adds and deletes organizations builds its
 * own store instead.
 */
#include "backend/store/organizations/organizations.h"

#include <gtest/gtest.h>

#include "backend/store/db/test_store.h"
#include "backend/store/organizations/company_date.h"

namespace kivo::store {
namespace {

// The schema is migrated once for the suite, before its first test, and released after its last.
class Organizations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = new testsupport::MigratedStore("org"); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  static const Store& store() { return db_->store(); }
  static testsupport::MigratedStore* db_;
};
testsupport::MigratedStore* Organizations::db_ = nullptr;

bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

TEST_F(Organizations, ContextTexts) {
  auto seeded = DefaultOrganization(store(), {});
  ASSERT_TRUE(seeded) << seeded.error().text();
  EXPECT_EQ(seeded->Name, "PT Talvo Miren Dumara");
  const std::string id = seeded->ID;

  const std::string required = "organization context is required for this operation";
  EXPECT_EQ(OrgIDFromContext(Context{}).error().text(), required);
  // A tab and a no-break space count as blank too, because the trimming follows Unicode.
  EXPECT_EQ(OrgIDFromContext(WithOrgID({}, " \t\u00a0")).error().text(), required);
  EXPECT_EQ(OrgIDFromContext(WithOrgID({}, " " + id)).value(), " " + id);  // returned as stored

  // The context is checked before the store is looked at.
  EXPECT_EQ(RequireOrg(Store{}, Context{}).error().text(), required);
  // A default-made Store was never opened, so getting past the context check ends at the missing
  // pool.
  EXPECT_EQ(RequireOrg(Store{}, WithOrgID({}, id)).error().text(), "Postgres store is not initialized");

  auto ok = RequireOrg(store(), WithOrgID({}, id));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->ID, id);
  EXPECT_EQ(ok->Name, "PT Talvo Miren Dumara");

  // Trimming serves only the blank test, so the leading space reaches PostgreSQL, which cannot
  // read the text as a uuid.
  auto blank = RequireOrg(store(), WithOrgID({}, " " + id));
  ASSERT_FALSE(blank);
  EXPECT_TRUE(startsWith(blank.error().text(), "unknown organization: ERROR: invalid input syntax for type uuid"))
      << blank.error().text();
  // A NUL would end the text early in the driver; the id is refused instead of matched by its prefix.
  EXPECT_EQ(RequireOrg(store(), WithOrgID({}, id + std::string("\0junk", 5))).error().text(),
            "unknown organization: parameter $1 contains a NUL byte");
  EXPECT_EQ(RequireOrg(store(), WithOrgID({}, "00000000-0000-4000-8000-000000000000")).error().text(),
            "unknown organization: no rows in result set");

  db_->exec("UPDATE organizations SET suspended_at = NOW()");
  EXPECT_EQ(RequireOrg(store(), WithOrgID({}, id)).error().text(), "organization is suspended");
  // Lifts the suspension again for whatever else uses the shared schema.
  db_->exec("UPDATE organizations SET suspended_at = NULL");
}

TEST(DefaultOrganization, NeedsExactlyOne) {
  testsupport::MigratedStore db("org_default");  // changes the organizations table: a schema of its own
  std::string first = DefaultOrganization(db.store(), {}).value().ID;
  db.exec("INSERT INTO organizations (name) VALUES ('Second')");
  std::string second = db.value("SELECT id FROM organizations WHERE name = 'Second'");
  EXPECT_EQ(DefaultOrganization(db.store(), {}).error().text(), "want exactly 1 organization, found 2");
  // Two organizations rule out a default, but a request that names either one is still served.
  EXPECT_TRUE(RequireOrg(db.store(), WithOrgID({}, first)));
  EXPECT_TRUE(RequireOrg(db.store(), WithOrgID({}, second)));

  db.exec("DELETE FROM organizations");
  auto none = DefaultOrganization(db.store(), {});
  EXPECT_EQ(none.error().text(), "default organization: no rows in result set");
  // The wrapped text does not hide the cause: ErrNoRows can still be recognised under the "default
  // organization" prefix.
  EXPECT_TRUE(is(none.error(), ErrNoRows));
}

TEST(CompanyDate, TakesTheDateInWIB) {
  using namespace std::chrono;
  auto at = [](int y, unsigned m, unsigned d, int h, int min, int s) {
    return Time{time_point_cast<microseconds>(sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s})};
  };
  // 16:59:59 UTC is 23:59:59 in WIB, still 31 December. One second later it is midnight there, so
  // the date, and with it the year, moves on to 1 January 2026.
  EXPECT_EQ(CompanyToday(at(2025, 12, 31, 16, 59, 59)), at(2025, 12, 31, 0, 0, 0));
  EXPECT_EQ(CompanyToday(at(2025, 12, 31, 17, 0, 0)), at(2026, 1, 1, 0, 0, 0));
}

}  // namespace
}  // namespace kivo::store
