/*
 * Tries the list check on its own, then reads and updates against a migrated test database. Those
 * tests look at the raw rows and the profile's canonical unit too, because a refused update must
 * leave both as they were. They count on the seeded data: 14 units from Lot to Quarter, with Lot
 * canonical.
 */
#include "backend/store/company/units.h"

#include <gtest/gtest.h>

#include "backend/store/company/company.h"
#include "backend/store/db/test_store.h"

namespace kivo::store {
namespace {

class Units : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<testsupport::MigratedStore>("units"); }
  const Store& store() const { return db_->store(); }
  // Gives value=label pairs in sort order, so one comparison covers content and order, as in
  // Pc=Piece,Roll=Gulung.
  std::string values() const {
    return db_->value("SELECT string_agg(value || '=' || label, ',' ORDER BY sort_order) FROM company_uom");
  }
  std::string canonical() const { return db_->value("SELECT canonical_uom FROM company_profile"); }
  std::unique_ptr<testsupport::MigratedStore> db_;
};

std::vector<CompanyUnit> list(std::initializer_list<std::pair<const char*, const char*>> units) {
  std::vector<CompanyUnit> out;
  for (const auto& [v, l] : units) out.push_back(CompanyUnit{v, l, 99});
  return out;
}

TEST(UnitChecks, FirstProblemInListOrder) {
  struct Case {
    std::vector<CompanyUnit> units;
    const char* error;  // nullptr: accepted
  };
  // A value of 12 bytes and a label of 20 pass; a value of 13 is refused. The too-long messages
  // quote the trimmed text, while the shape and duplicate messages quote it as given, so " pC"
  // keeps its space.
  const Case cases[] = {
      {{}, "at least one unit of measure is required"},
      {list({{"Lot", "Lot"}, {" \t", "x"}}), "unit 2: value is required"},
      {list({{"abcdefghijkl", "x"}}), nullptr},
      {list({{" abcdefghijklm ", "x"}}), "unit 1: value \"abcdefghijklm\" is too long"},
      {list({{"m 2", "x"}}), "unit 1: value \"m 2\" is not shaped like a unit label"},
      {list({{"m,2", "x"}}), "unit 1: value \"m,2\" is not shaped like a unit label"},
      {list({{"m\u00b2", "x"}}), "unit 1: value \"m\u00b2\" is not shaped like a unit label"},
      {list({{"kg/m.3-x", "x"}}), nullptr},
      {list({{"Lot", "  "}}), "unit 1: label is required"},
      {list({{"Lot", std::string(20, 'l').c_str()}}), nullptr},
      {list({{"Lot", " aaaaaaaaaaaaaaaaaaaaa "}}), "unit 1: label \"aaaaaaaaaaaaaaaaaaaaa\" is too long"},
      {list({{"Pc", "Piece"}, {"Lot", "Lot"}, {" pC", "piece"}}),
       "unit 3: value \" pC\" duplicates an earlier unit (case-insensitively)"},
  };
  for (const Case& c : cases) {
    auto got = checkCompanyUnits(c.units);
    if (c.error)
      EXPECT_EQ(got ? "accepted" : got.error().text(), c.error);
    else
      EXPECT_TRUE(got) << got.error().text();
  }
}

TEST_F(Units, SeededListAndWholeReplacement) {
  auto seeded = GetCompanyUnits(store(), {});
  ASSERT_TRUE(seeded) << seeded.error().text();
  ASSERT_EQ(seeded->size(), 14u);
  EXPECT_EQ((*seeded)[0], (CompanyUnit{"Lot", "Lot", 1}));
  EXPECT_EQ((*seeded)[13], (CompanyUnit{"Quarter", "Quarter", 14}));

  // Reversed, relabelled and padded: the list order becomes the sort order, blanks are dropped.
  std::vector<CompanyUnit> reversed;
  // Every unit is sent with sort order 7, so the 1 to 14 expected below can come only from the
  // position in the list.
  for (auto it = seeded->rbegin(); it != seeded->rend(); ++it)
    reversed.push_back(CompanyUnit{" " + it->Value + " ", " " + it->Label + " unit ", 7});
  auto got = UpdateCompanyUnits(store(), {}, reversed, "");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 14u);
  // Row i must hold seeded unit 13 - i: Quarter comes first with sort order 1, and Lot last with
  // 14.
  for (std::size_t i = 0; i < got->size(); ++i) {
    EXPECT_EQ((*got)[i].SortOrder, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ((*got)[i].Value, (*seeded)[13 - i].Value);
    EXPECT_EQ((*got)[i].Label, (*seeded)[13 - i].Label + " unit");
  }
  EXPECT_EQ(canonical(), "Lot");
}

TEST_F(Units, CanonicalUnitStaysOnTheList) {
  const std::string before = values();
  struct Case {
    const char* what;
    std::vector<CompanyUnit> units;
    const char* canonical;
    const char* error;
  };
  // A canonical unit of one space trims to blank and so takes the stored-unit path, just as ""
  // does. For the empty list the list error wins, although Lot is missing from it too.
  const Case cases[] = {
      {"stored canonical dropped", list({{"Pc", "Piece"}, {"set", "Set"}}), "",
       "the canonical unit \"Lot\" must stay on the list"},
      {"stored canonical differs in case", list({{"LOT", "Lot"}}), " ", "the canonical unit \"Lot\" must stay on the list"},
      {"named canonical not given", list({{"Lot", "Lot"}, {"Pc", "Piece"}}), "set",
       "company canonical unit \"set\" is not on the company's unit list"},
      {"named canonical differs in case", list({{"Lot", "Lot"}, {"Pc", "Piece"}}), "pc",
       "company canonical unit \"pc\" is not on the company's unit list"},
      {"list checked first", {}, "Lot", "at least one unit of measure is required"},
  };
  for (const Case& c : cases) {
    auto got = UpdateCompanyUnits(store(), {}, c.units, c.canonical);
    EXPECT_EQ(got ? "accepted" : got.error().text(), c.error) << c.what;
  }
  EXPECT_EQ(values(), before);
  EXPECT_EQ(canonical(), "Lot");

  // Naming a unit of the new list moves the canonical unit with it, in the same transaction.
  auto moved = UpdateCompanyUnits(store(), {}, list({{"Pc", "Piece"}, {" Roll ", "Gulung"}}), " Roll ");
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(values(), "Pc=Piece,Roll=Gulung");
  EXPECT_EQ(canonical(), "Roll");
  EXPECT_EQ(GetCompanyProfile(store(), {})->CanonicalUoM, "Roll");
}

TEST_F(Units, FailedReplacementLeavesTheOldList) {
  const std::string before = values();
  db_->exec("ALTER TABLE company_uom ADD CONSTRAINT company_uom_no_box CHECK (value <> 'Box')");
  // Lot goes in before Box breaks the constraint, so the rollback has a DELETE and an INSERT to
  // undo.
  auto got = UpdateCompanyUnits(store(), {}, list({{"Lot", "Lot"}, {"Box", "Box"}}), "");
  ASSERT_FALSE(got);
  EXPECT_TRUE(is_pg_error(got.error(), "23514", "company_uom_no_box")) << got.error().text();
  EXPECT_EQ(got.error().text().rfind("replace company units: ", 0), 0u) << got.error().text();
  EXPECT_EQ(values(), before);

  // Here the pool is asked for before the list is checked, the reverse of the label update, so
  // even an empty list yields the store error.
  EXPECT_EQ(UpdateCompanyUnits(Store{}, {}, {}, "").error().text(), "Postgres store is not initialized");
}

}  // namespace
}  // namespace kivo::store
