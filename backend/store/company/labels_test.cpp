/*
 * Runs label reads and updates against a migrated test database, comparing the resolved labels and
 * the raw rows. One test follows overrides as they are stored, replaced and ignored; the other
 * shows that a refused list or a failed INSERT leaves the earlier row in place.
 */
#include "backend/store/company/labels.h"

#include <gtest/gtest.h>

#include "backend/store/db/test_store.h"

namespace kivo::store {
namespace {

class CompanyLabels : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<testsupport::MigratedStore>("labels"); }
  const Store& store() const { return db_->store(); }
  // Flattens the table into one string sorted by key, so a single comparison catches missing,
  // extra and changed rows. COALESCE covers the NULL that string_agg gives for no rows.
  std::string stored() const {
    return db_->value("SELECT COALESCE(string_agg(key || '=' || value, ',' ORDER BY key), '') FROM company_labels");
  }
  std::unique_ptr<testsupport::MigratedStore> db_;
};

TEST_F(CompanyLabels, OverridesReplaceTheStoredSetAndResolveOverDefaults) {
  const labels::DocumentLabels defaults = labels::DefaultLabels();
  auto initial = GetCompanyLabels(store(), {});
  ASSERT_TRUE(initial) << initial.error().text();
  EXPECT_EQ(*initial, defaults);

  // The key is padded as well as the value: " docTitle " must be accepted and stored as docTitle.
  auto first = UpdateCompanyLabels(store(), {}, {{" docTitle ", "  PENAWARAN "}, {"subject", "Perihal"}});
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->DocTitle, "PENAWARAN");
  EXPECT_EQ(first->Subject, "Perihal");
  EXPECT_EQ(first->Note, defaults.Note);
  EXPECT_EQ(stored(), "docTitle=PENAWARAN,subject=Perihal");

  // The new list replaces the old one whole; a blank value drops that override.
  auto second = UpdateCompanyLabels(store(), {}, {{"docTitle", " \u3000 "}, {"note", defaults.Note}});
  // U+3000 is the ideographic space, so trimming ASCII blanks alone would have stored it as the
  // title.
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->DocTitle, defaults.DocTitle);
  EXPECT_EQ(second->Subject, defaults.Subject);
  EXPECT_EQ(stored(), "note=" + defaults.Note);  // a value equal to the default is still stored

  // A stored key that names no label is ignored on reading.
  db_->exec("INSERT INTO company_labels (key, value) VALUES ('retiredLabel', 'Old')");
  EXPECT_EQ(*GetCompanyLabels(store(), {}), defaults);
}

TEST_F(CompanyLabels, RefusedListsChangeNothing) {
  ASSERT_TRUE(UpdateCompanyLabels(store(), {}, {{"subject", "Perihal"}}));
  struct Case {
    std::vector<labels::CompanyLabel> list;
    const char* error;
  };
  // The first two lists open with an acceptable entry, so stored() below would show Hal if part of
  // a refused list were written.
  const Case cases[] = {
      {{{"subject", "Hal"}, {"nope", "x"}}, "label \"nope\" is not an editable quotation label"},
      {{{"subject", "Hal"}, {" subject", "y"}}, "label \" subject\" appears twice"},
      {{{"docTitle", "<b>Q</b>"}}, "label \"docTitle\" may not contain \"<\" or \">\": it is printed as plain text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateCompanyLabels(store(), {}, c.list).error().text(), c.error);
    // The wording is checked before the pool is asked for.
    EXPECT_EQ(UpdateCompanyLabels(Store{}, {}, c.list).error().text(), c.error);
  }
  EXPECT_EQ(stored(), "subject=Perihal");

  // A database refusal part-way rolls the whole replacement back.
  db_->exec("ALTER TABLE company_labels ADD CONSTRAINT company_labels_no_note CHECK (key <> 'note')");
  // docTitle goes in before note breaks the constraint, so the DELETE and one INSERT have run by
  // then and must be undone together.
  auto got = UpdateCompanyLabels(store(), {}, {{"docTitle", "Q"}, {"note", "Catatan"}});
  ASSERT_FALSE(got);
  EXPECT_TRUE(is_pg_error(got.error(), "23514", "company_labels_no_note")) << got.error().text();
  EXPECT_EQ(got.error().text().rfind("replace company labels: ", 0), 0u) << got.error().text();
  EXPECT_EQ(stored(), "subject=Perihal");
  // An empty list passes the wording check, so here the missing pool is what gets reported.
  EXPECT_EQ(UpdateCompanyLabels(Store{}, {}, {}).error().text(), "Postgres store is not initialized");
}

}  // namespace
}  // namespace kivo::store
