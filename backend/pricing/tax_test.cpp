/*
 * Runs ResolveTax and DeriveTaxBasis over tables of inputs, comparing accepted results whole and
 * refusals by their exact error text. The second table also holds bases that DeriveTaxBasis lets
 * through and ResolveTax refuses, which pins down which of the two makes each check. A change to a
 * label or an error message therefore has to be made here too.
 */
#include "backend/pricing/tax.h"

#include <gtest/gtest.h>

namespace kivo::backend {
namespace {

TEST(ResolveTax, TreatmentsAndRefusals) {
  struct Case {
    const char *zone, *type, *category;
    std::uint16_t ppn, pph;
    // The label is written out instead of taken from the kTaxLabel constants, so an accidental
    // edit of a constant fails the test.
    const char* label;  // or the error text when err is set
    bool err;
  } cases[] = {
      {"NonFTZ", "Goods", "", 1100, 0, "Goods - PPN 11%", false},
      {"FTZ", "Goods", "", 0, 0, "Goods - FTZ (0%)", false},
      {"NonFTZ", "Services", "Construction", 0, 175, "Services - Construction 1.75% PPh22", false},
      {"NonFTZ", "Services", "NonConstruction", 0, 200, "Services - Non-construction 2% PPh22", false},
      // Services in the free-trade zone are withheld like anywhere else.
      {"FTZ", "Services", "Construction", 0, 175, "Services - Construction 1.75% PPh22", false},
      {"FTZ", "Services", "NonConstruction", 0, 200, "Services - Non-construction 2% PPh22", false},
      {"ftz", "Goods", "", 0, 0, "invalid tax zone: \"ftz\"", true},
      {"", "Goods", "", 0, 0, "invalid tax zone: \"\"", true},
      {"NonFTZ", "Goods", "Construction", 0, 0, "goods must not have a service category", true},
      {"NonFTZ", "Services", "", 0, 0, "services require a category: \"\"", true},
      {"NonFTZ", "Services", "construction", 0, 0, "services require a category: \"construction\"", true},
      {"NonFTZ", "goods", "", 0, 0, "invalid tax type: \"goods\"", true},
      {"FTZ", "", "", 0, 0, "invalid tax type: \"\"", true},
  };
  for (const auto& c : cases) {
    // Every row runs through the same assertions, so the trace is what tells which row failed, for
    // example "NonFTZ/Goods/".
    SCOPED_TRACE(std::string(c.zone) + "/" + c.type + "/" + c.category);
    auto r = ResolveTax(c.zone, c.type, c.category);
    if (c.err) {
      // ASSERT leaves the test at once, because reading error() below makes sense only for a
      // failed result. The rows after it are then not run.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.label);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, (TaxTreatment{c.ppn, c.pph, c.label}));
  }
}

TEST(DeriveTaxBasis, OlderCategoryMapping) {
  struct Case {
    const char *zone, *category, *type, *service;
    // Left as {} in the rows that expect an error, where it is not compared.
    TaxBasis want;
    // A null pointer marks a row that must succeed; otherwise this is the full error text.
    const char* err;
  } cases[] = {
      {"", "", "", "", {"FTZ", "Goods", ""}, nullptr},
      {"FTZ", "", "", "Construction", {"FTZ", "Goods", "Construction"}, nullptr},  // ResolveTax refuses it later
      {"FTZ", "SupplyOnly", "", "", {}, "FTZ must not have a tax category"},
      {"", "SupplyInstall", "", "", {}, "FTZ must not have a tax category"},
      {"NonFTZ", "SupplyOnly", "", "", {"NonFTZ", "Goods", ""}, nullptr},
      {"NonFTZ", "SupplyInstall", "", "", {"NonFTZ", "Services", "NonConstruction"}, nullptr},
      {"NonFTZ", "SupplyInstallConstruction", "", "", {"NonFTZ", "Services", "Construction"}, nullptr},
      {"NonFTZ", "", "", "", {}, "invalid tax category: \"\""},
      {"NonFTZ", "supplyonly", "", "", {}, "invalid tax category: \"supplyonly\""},
      {"nonftz", "SupplyOnly", "", "", {"nonftz", "Goods", ""}, nullptr},  // the zone is ResolveTax's to refuse
      // A set type wins over the older category, whatever it says.
      {"NonFTZ", "SupplyOnly", "Services", "Construction", {"NonFTZ", "Services", "Construction"}, nullptr},
      {"FTZ", "SupplyOnly", "Goods", "", {"FTZ", "Goods", ""}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + "/" + c.category + "/" + c.type + "/" + c.service);
    auto r = DeriveTaxBasis(c.zone, c.category, c.type, c.service);
    if (c.err) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.err);
    } else {
      ASSERT_TRUE(r) << r.error().text();
      // Compares all three fields, so a service category left over on goods would show up as well.
      EXPECT_EQ(*r, c.want);
    }
  }
}

}  // namespace
}  // namespace kivo::backend
