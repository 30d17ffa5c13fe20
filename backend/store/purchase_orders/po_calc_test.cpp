/*
 * Holds the purchase-order arithmetic and the tax-basis rules to exact integers and exact refusal
 * texts. Small builders make scaled lines and orders, CalculatePurchaseOrder takes them whole, and
 * poMulDiv, poCheckedInt64 and PurchaseOrderPPNBps are also called directly. No state is shared
 * between the tests and no database is needed, so they can run in any order. Refusal texts are
 * compared character for character, so rewording a message or moving one check ahead of another
 * shows up here.
 */
#include "backend/store/purchase_orders/po_calc.h"

#include <gtest/gtest.h>

#include <limits>

namespace kivo::store {
namespace {

// The bound is 2^53−1, far below the 64-bit limit, so kMax + 1 in the range cases is still an
// ordinary int64 and does not overflow in the test itself.
constexpr std::int64_t kMax = kPurchaseOrderAmountMax;

// The quantity is already scaled by 10^4, so line(15000, 10000) means 1.5 units at 10000 minor
// units each. The output fields stay zero, as the calculation ignores them on input.
PurchaseOrderCalcLine line(std::int64_t qty, std::int64_t price, bool discountOn = false, std::int16_t pct = 0) {
  PurchaseOrderCalcLine l;
  l.QuantityScaled = qty;
  l.UnitPriceMinor = price;
  l.DiscountEnabled = discountOn;
  l.DiscountPercent = pct;
  return l;
}

// The rate defaults to 0, so the grand total equals the subtotal unless a test names a PPN rate.
PurchaseOrderCalculationInput input(std::vector<PurchaseOrderCalcLine> lines, std::int16_t bps = 0) {
  PurchaseOrderCalculationInput in;
  in.Lines = std::move(lines);
  in.PpnBps = bps;
  return in;
}

TEST(POCalc, WorkedExample) {
  auto in = input({line(15000, 10000), line(30000, 3333, true, 10)}, 1100);
  // The retired whole-order discount and adjustment must not leak into the figures.
  in.DiscountPercent = 20;
  in.AdjustmentMinor = 500;
  in.AdjustmentReason = "freight";
  auto got = CalculatePurchaseOrder(in);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->Lines.size(), 2u);
  EXPECT_EQ(got->Lines[0].GrossMinor, 15000);
  EXPECT_EQ(got->Lines[0].NetMinor, 15000);
  EXPECT_EQ(got->Lines[1].GrossMinor, 9999);
  EXPECT_EQ(got->Lines[1].DiscountMinor, 999);
  EXPECT_EQ(got->Lines[1].NetMinor, 9000);
  // The inputs come back on the result's lines beside the computed figures, so a caller can use
  // those lines without joining them to its own.
  EXPECT_EQ(got->Lines[1].QuantityScaled, 30000);
  EXPECT_EQ(got->Lines[1].DiscountPercent, 10);
  EXPECT_TRUE(got->Lines[1].DiscountEnabled);
  // A leaked 20 % order discount would show here as 19200 after discount, and a leaked adjustment
  // as 500 more in the total.
  EXPECT_EQ(got->SubtotalMinor, 24000);
  EXPECT_EQ(got->AfterDiscountMinor, 24000);
  EXPECT_EQ(got->DiscountMinor, 0);
  EXPECT_EQ(got->PpnBps, 1100);
  EXPECT_EQ(got->PpnMinor, 2640);
  EXPECT_EQ(got->AdjustmentMinor, 0);
  EXPECT_EQ(got->AdjustmentReason, "");
  EXPECT_EQ(got->GrandTotalMinor, 26640);
}

TEST(POCalc, EmptyOrderIsZero) {
  // An order without lines is a valid calculation and not a refusal: 11 % of a zero subtotal is
  // zero.
  auto got = CalculatePurchaseOrder(input({}, 1100));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Lines.empty());
  EXPECT_EQ(got->SubtotalMinor, 0);
  EXPECT_EQ(got->PpnMinor, 0);
  EXPECT_EQ(got->GrandTotalMinor, 0);
}

TEST(POCalc, RoundingStages) {
  // Each case runs as a one-line order at rate 0, which isolates the two rounding rules. Gross 2.5
  // must become 3, where rounding half to even would give 2; 33 % of 99 is 32.67 and must become
  // 32, where rounding would give 33.
  struct Case {
    PurchaseOrderCalcLine in;
    std::int64_t gross, discount;
  } cases[] = {
      {line(1, 4999), 0, 0},                 // 0.4999 rounds down
      {line(1, 5000), 1, 0},                 // 0.5 rounds up
      {line(25000, 1), 3, 0},                // 2.5 rounds up
      {line(12345, 678), 837, 0},            // 836.991
      {line(10000, 100, true, 33), 100, 33},  // row discount truncates
      {line(10000, 99, true, 33), 99, 32},
      {line(10000, 100, false, 30), 100, 0},  // a switched-off discount takes nothing
      {line(10000, 100, true, 0), 100, 0},
      {line(10000, 100, true, 100), 100, 100},
  };
  for (const auto& c : cases) {
    auto got = CalculatePurchaseOrder(input({c.in}));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Lines[0].GrossMinor, c.gross) << c.in.QuantityScaled << " x " << c.in.UnitPriceMinor;
    EXPECT_EQ(got->Lines[0].DiscountMinor, c.discount) << c.in.QuantityScaled << " x " << c.in.UnitPriceMinor;
    // Net is a plain subtraction with no rounding of its own, so gross always splits exactly into
    // discount and net.
    EXPECT_EQ(got->Lines[0].NetMinor, c.gross - c.discount);
  }

  // PPN follows the truncating rule, not the gross rule: rounding 109.89 would give 110 and a
  // total of 1109.
  auto ppn = CalculatePurchaseOrder(input({line(10000, 999)}, 1100));
  ASSERT_TRUE(ppn);
  EXPECT_EQ(ppn->PpnMinor, 109);  // 109.89 truncated
  EXPECT_EQ(ppn->GrandTotalMinor, 1108);
}

TEST(POCalc, Refusals) {
  // The cases fix the order of the checks: the rate before any line, then within a line quantity,
  // price and discount percent, and after that the computed amounts. The first two cases also
  // carry a zero quantity, yet the rate is what gets refused. A percent out of range is refused
  // even while the discount is switched off.
  struct Case {
    const char* name;
    PurchaseOrderCalculationInput in;
    const char* text;
  } cases[] = {
      {"rate -1 before lines", input({line(0, 1)}, -1),
       "purchase order draft is invalid: PPN rate must be between 0 and 10000 basis points"},
      {"rate 10001", input({line(0, 1)}, 10001),
       "purchase order draft is invalid: PPN rate must be between 0 and 10000 basis points"},
      {"zero quantity counts from 1", input({line(10000, 1), line(0, 1)}),
       "purchase order draft is invalid: line 2 quantity must be positive"},
      {"negative quantity", input({line(-1, 1)}), "purchase order draft is invalid: line 1 quantity must be positive"},
      {"quantity range", input({line(kMax + 1, 1)}),
       "purchase order draft is invalid: line 1 quantity exceeds the supported amount range"},
      {"negative price", input({line(1, -1)}), "purchase order draft is invalid: line 1 unit price must not be negative"},
      {"price range", input({line(1, kMax + 1)}),
       "purchase order draft is invalid: line 1 unit price exceeds the supported amount range"},
      {"percent 150 while off", input({line(1, 1, false, 150)}),
       "purchase order draft is invalid: line 1 discount must be between 0 and 100 percent"},
      {"negative percent", input({line(1, 1, true, -5)}),
       "purchase order draft is invalid: line 1 discount must be between 0 and 100 percent"},
      {"first failing check of the line wins", input({line(0, -1, true, 500)}),
       "purchase order draft is invalid: line 1 quantity must be positive"},
      {"gross range", input({line(kMax, kMax)}),
       "line 1 gross: purchase order draft is invalid: amount exceeds the supported amount range"},
      {"subtotal one past the bound", input({line(10000, kMax), line(10000, 1)}),
       "purchase order draft is invalid: subtotal exceeds the supported amount range"},
      {"grand total past the bound", input({line(10000, kMax)}, 1),
       "purchase order draft is invalid: grand total exceeds the supported amount range"},
  };
  for (const auto& c : cases) {
    auto got = CalculatePurchaseOrder(c.in);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.text) << c.name;
    EXPECT_TRUE(is(got.error(), ErrPurchaseOrderDraftInvalid)) << c.name;
  }
}

TEST(POCalc, AmountBound) {
  // The two lines add up to exactly kMax, which is still allowed, so the refusal has to name the
  // grand total and not the subtotal.
  auto atBound = CalculatePurchaseOrder(input({line(10000, kMax - 1), line(10000, 1)}, 10000));
  ASSERT_FALSE(atBound);  // the PPN doubles it
  EXPECT_EQ(atBound.error().text(), "purchase order draft is invalid: grand total exceeds the supported amount range");

  // The same lines at rate 0 show that the bound is inclusive for both the subtotal and the grand
  // total.
  auto subtotalOnly = CalculatePurchaseOrder(input({line(10000, kMax - 1), line(10000, 1)}));
  ASSERT_TRUE(subtotalOnly) << subtotalOnly.error().text();
  EXPECT_EQ(subtotalOnly->SubtotalMinor, kMax);
  EXPECT_EQ(subtotalOnly->GrandTotalMinor, kMax);

  // 10000 basis points is 100 %, the highest rate accepted, so PPN equals the subtotal.
  auto fullRate = CalculatePurchaseOrder(input({line(10000, 1000)}, 10000));
  ASSERT_TRUE(fullRate);
  EXPECT_EQ(fullRate->PpnMinor, 1000);

  // Quantity and price each at the bound: the product needs ~106 bits and must not wrap.
  auto huge = CalculatePurchaseOrder(input({line(kMax, kMax)}));
  ASSERT_FALSE(huge);
  EXPECT_TRUE(is(huge.error(), ErrPurchaseOrderDraftInvalid));
}

TEST(POCalc, MulDiv) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // 7/2 is 3.5: rounded it gives 4, truncated 3, and the negative cases mirror this as −4 and −3,
  // so rounding goes away from zero and not upwards. 5/3 and 4/3 check the two sides of the half.
  struct Case {
    std::int64_t a, b, d;
    bool round;
    std::int64_t want;
  } cases[] = {
      {7, 1, 2, true, 4},   {-7, 1, 2, true, -4}, {7, 1, 2, false, 3}, {-7, 1, 2, false, -3},
      {5, 1, 3, true, 2},   {4, 1, 3, true, 1},   {-5, 1, 3, true, -2},
      // An intermediate product far beyond 64 bits divides back into range exactly.
      {kMax, 1LL << 40, 1LL << 40, false, kMax},
      {-kMax, 1LL << 40, 1LL << 40, true, -kMax},
  };
  for (const auto& c : cases) {
    auto got = poMulDiv(c.a, c.b, c.d, c.round);
    ASSERT_TRUE(got) << c.a << "*" << c.b << "/" << c.d;
    EXPECT_EQ(*got, c.want) << c.a << "*" << c.b << "/" << c.d;
  }
  // A zero or negative denominator is an error outside the draft-invalid family, so a caller can
  // tell a wrong call from a bad order.
  EXPECT_EQ(poMulDiv(1, 1, 0, false).error().text(), "non-positive denominator");
  EXPECT_FALSE(is(poMulDiv(1, 1, -3, false).error(), ErrPurchaseOrderDraftInvalid));
  // The product is 2^126, which still fits a signed 128-bit integer, so it is refused by the range
  // check and does not wrap.
  EXPECT_EQ(poMulDiv(kMin, kMin, 1, false).error().text(),
            "purchase order draft is invalid: amount exceeds the supported amount range");
  // The value fits in 64 bits but is one past the amount bound, which is the limit that counts.
  EXPECT_EQ(poMulDiv(kMax + 1, 1, 1, false).error().text(),
            "purchase order draft is invalid: amount exceeds the supported amount range");
  // The range is symmetric: −kMax is accepted, and one below it is refused with the name the
  // caller passed in.
  EXPECT_EQ(*poCheckedInt64(-static_cast<__int128>(kMax), "x"), -kMax);
  EXPECT_EQ(poCheckedInt64(-static_cast<__int128>(kMax) - 1, "adjustment").error().text(),
            "purchase order draft is invalid: adjustment exceeds the supported amount range");
}

TEST(POCalc, PPNRateFromTaxBasis) {
  // With an empty type the legacy category decides: SupplyOnly outside the FTZ gives 1100 and
  // SupplyInstall gives 0. With type Goods the legacy value is not consulted, hence "anything".
  // The order of checks matters too: "Mars" without a type is refused for its category, while
  // "nonftz" with type Goods is refused as an unknown zone.
  struct Case {
    const char *zone, *type, *service, *legacy;
    int want;  // -1: refused with text
    const char* text;
  } cases[] = {
      {"NonFTZ", "", "", "SupplyOnly", 1100, ""},
      {"NonFTZ", "", "", "SupplyInstall", 0, ""},
      {"NonFTZ", "", "", "SupplyInstallConstruction", 0, ""},
      {"NonFTZ", "", "Construction", "SupplyOnly", 1100, ""},
      {"FTZ", "", "", "", 0, ""},
      {"NonFTZ", "Goods", "", "anything", 1100, ""},
      {"FTZ", "Goods", "", "", 0, ""},
      {"FTZ", "Services", "NonConstruction", "", 0, ""},
      {"NonFTZ", "Services", "Construction", "", 0, ""},
      {"FTZ", "", "", "SupplyOnly", -1, "an FTZ purchase order must not carry a tax category"},
      {"FTZ", "", "Construction", "", -1, "goods must not carry a service category"},
      {"NonFTZ", "", "", "", -1, "a Non-FTZ purchase order needs a goods or services tax category"},
      {"Mars", "", "", "supplyonly", -1, "a Non-FTZ purchase order needs a goods or services tax category"},
      {"NonFTZ", "Goods", "Construction", "", -1, "goods must not carry a service category"},
      {"NonFTZ", "Services", "", "", -1, "services need a service category"},
      {"NonFTZ", "Services", "construction", "", -1, "services need a service category"},
      {"nonftz", "Goods", "", "", -1, "unknown tax zone \"nonftz\""},
      {" NonFTZ", "Goods", "", "", -1, "unknown tax zone \" NonFTZ\""},
      {"NonFTZ", "Mixed", "", "", -1, "unknown tax type \"Mixed\""},
  };
  for (const auto& c : cases) {
    auto got = PurchaseOrderPPNBps(c.zone, c.type, c.service, c.legacy);
    std::string label = std::string(c.zone) + "/" + c.type + "/" + c.service + "/" + c.legacy;
    // No valid rate is negative, so −1 can mark the refused cases.
    if (c.want >= 0) {
      ASSERT_TRUE(got) << label << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << label;
    } else {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error().text(), std::string("purchase order draft is invalid: ") + c.text) << label;
      EXPECT_TRUE(is(got.error(), ErrPurchaseOrderDraftInvalid)) << label;
    }
  }
}

}  // namespace
}  // namespace kivo::store
