/*
 * Checks how a stored quotation revision becomes purchase order data, from database rows through
 * to calculated order totals. One store with a fixed set of quotation rows is built for the whole
 * suite, and cases that need other data change it inside a transaction that is never committed.
 * They hand that same transaction to the loader, as the changes are visible only there. The number
 * and text rules are tested apart, without a database.
 */
#include "backend/store/purchase_orders/po_sources.h"
#include "backend/store/purchase_orders/po_calc.h"

#include <gtest/gtest.h>

#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// Revision 0 of quotation 10 with four items:
//  1  plain, description with a title over two pieces and two bullets, 10 % discount;
//  2  shows its sub-prices: two sub-items, the first with two detail lines stored out of order;
//  3  shows its sub-prices but has none: one plain line;
//  4  has a sub-item but does not show sub-prices: one plain line with its own quantity and the
//     amount it printed (its list price would print more).
class PurchaseOrderSourceTest : public ::testing::Test {
 protected:
  // Runs once, so these rows are shared by the database cases. A case that needs different values
  // goes through scratch and leaves this data as it is for the others.
  static void SetUpTestSuite() {
    db_ = new PurchaseOrderStore("po_source");
    // The amounts are chosen to take different paths. Item 1 matches its list price: 2 × 1200 less
    // 10 % is 2160. Sub-item 2001 does too: 2 × 150 less 5 % is 285. Item 4 does not, with a list
    // price of 95 against a printed 90, so its line must switch to the printed price.
    db_->exec(R"(
      INSERT INTO quotation_revision_items (id, revision_id, item_no, description, qty, uom, unit_price, margin_percent,
          margin_amount, original_total, marginalized_unit_price, marginalized_total, list_unit_price, show_sub_prices,
          discount_enabled, discount_percent)
        VALUES (1001, 100, 1, E'Centrifugal pump\r\n- Stainless\n  -  2 kW  \n\nheavy duty\n-\n-x', 2, 'unit', 1000, 20,
                200, 2000, 1080, 2160, 1200, FALSE, TRUE, 10),
               (1002, 100, 2, E'Installation\n- on site', 1, 'lot', 500, 0, 0, 500, 500, 500, 500, TRUE, FALSE, 0),
               (1003, 100, 3, 'Commissioning', 3, 'day', 80, 0, 0, 240, 80, 240, 80, TRUE, FALSE, 0),
               (1004, 100, 4, 'Spare kit', 1, 'set', 90, 0, 0, 90, 90, 90, 95, FALSE, FALSE, 0);
      INSERT INTO quotation_revision_sub_items (id, revision_item_id, sub_no, description, qty, uom, unit_cost,
          margin_percent, unit_price, margin_amount, total, list_unit_price, discount_enabled, discount_percent)
        VALUES (2001, 1002, 1, E'Labour\n- kept as typed', 2, 'day', 100, 50, 143, 43, 285, 150, TRUE, 5),
               (2002, 1002, 2, 'Fittings', 1, 'set', 200, 0, 200, 0, 200, 200, FALSE, 0),
               (2003, 1004, 1, 'Gasket', 4, 'pc', 10, 0, 10, 0, 40, 10, FALSE, 0);
      INSERT INTO quotation_revision_sub_sub_items (revision_sub_item_id, sub_sub_no, description)
        VALUES (2001, 2, 'Night shift'), (2001, 1, '  Two technicians ');
    )");
  }
  // The suite owns the store through a plain pointer, so it is released here by hand.
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  static Pool& pool() { return *db_->store().PoolOrError().value(); }
  static std::string schema() { return db_->store().ConfigSchema(); }
  // A transaction that rolls back whatever a case changes.
  static Tx scratch(const std::string& fixture) {
    Tx tx = pool().begin().value();
    // Runs the fixture one statement at a time by cutting at each semicolon, so a semicolon inside
    // a quoted value would split a statement in two.
    for (std::size_t from = 0; from < fixture.size();) {
      std::size_t end = fixture.find(';', from);
      if (end == std::string::npos) end = fixture.size();
      std::string stmt = fixture.substr(from, end - from);
      // Skips blank pieces, which lets a case pass an empty fixture or end its last statement with
      // a semicolon.
      if (stmt.find_first_not_of(" \n") != std::string::npos) {
        auto r = tx.query(db_->sql(stmt));
        // Throwing stops the case at once; a fixture that failed quietly would leave the loader
        // running on unchanged rows.
        if (!r) throw std::runtime_error(r.error().text());
      }
      from = end + 1;
    }
    // The caller has to keep the transaction alive and query through it; a read through pool()
    // would not see the changes.
    return tx;
  }
  static PurchaseOrderStore* db_;
};
PurchaseOrderStore* PurchaseOrderSourceTest::db_ = nullptr;

TEST_F(PurchaseOrderSourceTest, RevisionBecomesHeaderTotalsAndLines) {
  // Quotation 10 with revision number 0 leads to revision row 100, the id under which the items
  // above were inserted.
  auto src = loadPurchaseOrderSourceDetail({}, pool(), schema(), 10, 0);
  ASSERT_TRUE(src) << src.error().text();
  EXPECT_EQ(src->QuoteNumber, "1507260001");
  EXPECT_EQ(src->CustomerName, "PT Tujuh");
  EXPECT_EQ(src->CustomerID, 50);
  EXPECT_EQ(src->QuotationID, 10);
  EXPECT_EQ(src->RevisionID, 100);
  EXPECT_EQ(src->RevisionNumber, 0);
  EXPECT_EQ(src->Currency, "IDR");
  EXPECT_EQ(src->PaymentTerms, "30 days");
  EXPECT_EQ(src->Incoterms, "FOB");
  EXPECT_EQ(src->BillingAddress, "Jl. Pelabuhan 3");
  EXPECT_EQ(src->TaxZone, "NonFTZ");
  EXPECT_EQ(src->TaxType, "Goods");
  EXPECT_EQ(src->TaxCategory, "");
  EXPECT_EQ(src->ServiceCategory, "");
  // The stored 5 % is still reported in the header, but the printed discount is 0, so the lines
  // below keep their own discounts and none of them takes this percentage.
  EXPECT_EQ(src->DiscountPercent, 5);
  EXPECT_EQ(src->PrintedSubtotalMinor, 2900);
  EXPECT_EQ(src->PrintedDiscountMinor, 0);
  EXPECT_EQ(src->PrintedPpnMinor, 319);
  EXPECT_EQ(src->PrintedGrandTotalMinor, 3219);

  using L = PurchaseOrderSourceLine;
  // Values go by position: item number, sub-item number, label, description, unit, scaled
  // quantity, unit price, discount switch and percentage, parent title, detail lines, group key.
  // Quantities are times 10000, so 2 appears as 20000.
  const std::vector<L> want = {
      // "-" alone and "-x" are title parts, not bullets.
      L{1, std::nullopt, "1", "Centrifugal pump heavy duty - -x", "unit", 20000, 1200, true, 10, "",
        {"Stainless", "2 kW"}, ""},
      // Sub-item descriptions stay as stored; detail lines keep their text and their order.
      L{2, 1, "2.1", "Labour\n- kept as typed", "day", 20000, 150, true, 5, "Installation",
        {"  Two technicians ", "Night shift"}, "q:2"},
      L{2, 2, "2.2", "Fittings", "set", 10000, 200, false, 0, "Installation", {}, "q:2"},
      L{3, std::nullopt, "3", "Commissioning", "day", 30000, 80, false, 0, "", {}, ""},
      L{4, std::nullopt, "4", "Spare kit", "set", 10000, 90, false, 0, "", {}, ""},
  };
  EXPECT_EQ(src->Lines, want);

  // The lines alone, and the header alone without lines.
  auto lines = loadPurchaseOrderSourceLines({}, pool(), schema(), 100);
  ASSERT_TRUE(lines) << lines.error().text();
  // Loading by revision row id must give the same lines as loading by quotation and revision
  // number.
  EXPECT_EQ(*lines, want);
  EXPECT_TRUE(loadPurchaseOrderSource({}, pool(), schema(), 10, 0)->Lines.empty());
  // A revision without items has no lines and is no error.
  auto none = loadPurchaseOrderSourceLines({}, pool(), schema(), 101);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());
}

TEST_F(PurchaseOrderSourceTest, SourceLineBecomesAnUnsavedOrderLine) {
  PurchaseOrderSourceLine line{2,  1, "2.1", "Labour", "day", 20000, 150, true, 5, "Installation", {"Two technicians"},
                               "q:2"};
  PurchaseOrderItem item = purchaseOrderItemOf(line);
  // The conversion sets just the fields named here; the rest keep their defaults on both sides of
  // the comparison.
  EXPECT_EQ(item, (PurchaseOrderItem{.QuotationItemNo = 2,
                                     .QuotationSubNo = 1,
                                     .Description = "Labour",
                                     .QuantityScaled = 20000,
                                     .UoM = "day",
                                     .UnitPriceMinor = 150,
                                     .DiscountEnabled = true,
                                     .DiscountPercent = 5,
                                     .GroupKey = "q:2",
                                     .ParentDescription = "Installation",
                                     .DescriptionLines = {"Two technicians"}}));
  // Changes the source after the conversion, to show that the order line holds a copy of the list
  // and not a reference to it.
  line.DescriptionLines.push_back("later");
  EXPECT_EQ(item.DescriptionLines.size(), 1u);  // a list of its own
  PurchaseOrderSourceLine plain{4, std::nullopt, "4", "Spare kit", "set", 10000, 95, false, 0, "", {}, ""};
  // A plain item has no sub-item number, and that has to stay unset and not turn into 0.
  EXPECT_FALSE(purchaseOrderItemOf(plain).QuotationSubNo);
  EXPECT_EQ(purchaseOrderItemOf(plain).QuotationItemNo, 4);
}

TEST_F(PurchaseOrderSourceTest, RefusalsNameTheirCause) {
  struct Case {
    const char* name;
    const char* fixture;  // run in a transaction that is rolled back
    std::int64_t quotation;
    std::int16_t revision;
    const Error* sentinel;
    const char* text;
  };
  // Several fixtures break more than one rule on purpose, so the expected text also fixes the
  // order of the checks. With items 3 and 4, all sub-items and the quantity of item 1 out of
  // range, item 3 is named. Sub-item 2003 belongs to item 4, which hides its sub-prices, and is
  // still refused before the quantity of item 1. The bad values sit one above their limits:
  // 9007199254740992 for amounts and 900719925475 for quantities.
  const Case cases[] = {
      {"no such quotation", "", 99, 0, &ErrPurchaseOrderSourceNotFound,
       "purchase order source quotation or revision not found"},
      {"no such revision", "", 10, 7, &ErrPurchaseOrderSourceNotFound,
       "purchase order source quotation or revision not found"},
      {"no totals", "", 10, 1, &ErrPurchaseOrderSourceIncomplete,
       "purchase order source revision is incomplete: revision 1 has no printed totals to copy"},
      {"printed total out of range",
       "UPDATE {s}.quotation_revision_totals SET ppn_amount = 9007199254740992, "
       "customer_grand_total = 9007199254740993 WHERE revision_id = 100",
       10, 0, &ErrPurchaseOrderSourceAmountRange,
       "purchase order source amount is outside the supported amount range: printed PPN 9007199254740992 is outside "
       "0..9007199254740991"},
      // Every item price before any sub-item price, every price before any quantity.
      {"item price",
       "UPDATE {s}.quotation_revision_items SET list_unit_price = 9007199254740992 WHERE item_no IN (3, 4);"
       "UPDATE {s}.quotation_revision_sub_items SET list_unit_price = 9007199254740992;"
       "UPDATE {s}.quotation_revision_items SET qty = 900719925475 WHERE item_no = 1",
       10, 0, &ErrPurchaseOrderSourceAmountRange,
       "source item 3: purchase order source amount is outside the supported amount range: source unit price "
       "9007199254740992 is outside 0..9007199254740991"},
      {"sub-item price of an item that does not show them",
       "UPDATE {s}.quotation_revision_sub_items SET list_unit_price = 9007199254740992 WHERE id = 2003;"
       "UPDATE {s}.quotation_revision_items SET qty = 900719925475 WHERE item_no = 1",
       10, 0, &ErrPurchaseOrderSourceAmountRange,
       "source sub-item 1: purchase order source amount is outside the supported amount range: source unit price "
       "9007199254740992 is outside 0..9007199254740991"},
      {"quantity, unwrapped", "UPDATE {s}.quotation_revision_sub_items SET qty = 900719925475 WHERE id = 2002", 10, 0,
       &ErrPurchaseOrderSourceAmountRange,
       "purchase order source amount is outside the supported amount range: source quantity 900719925475 exceeds the "
       "supported amount range"},
  };
  for (const Case& c : cases) {
    Tx tx = scratch(c.fixture);
    auto src = loadPurchaseOrderSourceDetail({}, tx, schema(), c.quotation, c.revision);
    // Has to stop the case on success, because the lines after it read the error.
    ASSERT_FALSE(src) << c.name;
    // The sentinel is compared as well as the text, since callers tell errors apart by it and it
    // must survive the prefixes added on the way up.
    EXPECT_TRUE(is(src.error(), *c.sentinel)) << c.name << ": " << src.error().text();
    EXPECT_EQ(src.error().text(), c.text) << c.name;
  }
}

TEST_F(PurchaseOrderSourceTest, LargestValuesPassAndPaymentTermWording) {
  // Puts values exactly on their limits. Item 4 gets the largest price as list price, printed unit
  // price and printed total alike, so with quantity 1 the line matches and keeps it. Revision 101
  // receives a totals row of zeros, because without one its header would be refused as incomplete.
  Tx tx = scratch(
      "UPDATE {s}.quotation_revision_items SET qty = 900719925474 WHERE item_no = 3;"
      "UPDATE {s}.quotation_revision_items SET list_unit_price = 9007199254740991, "
      "marginalized_unit_price = 9007199254740991, marginalized_total = 9007199254740991 WHERE item_no = 4;"
      "UPDATE {s}.quotation_revision_totals SET marginalized_subtotal = 9007199254740991 WHERE revision_id = 100;"
      "INSERT INTO {s}.quotation_revision_totals (revision_id, original_subtotal, original_discount, original_grand_total, "
      "marginalized_subtotal, marginalized_discount, marginalized_grand_total, tax_amount, marginalized_grand_after_tax, "
      "profit_amount, nett_profit, ppn_amount, customer_grand_total) VALUES (101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
  auto src = loadPurchaseOrderSourceDetail({}, tx, schema(), 10, 0);
  ASSERT_TRUE(src) << src.error().text();
  EXPECT_EQ(src->PrintedSubtotalMinor, 9007199254740991);
  // Item 2 takes up two lines, so item 3 sits at index 3 and item 4 at index 4. 900719925474 ×
  // 10000 still fits under 2^53−1.
  EXPECT_EQ(src->Lines[3].QuantityScaled, 9007199254740000);
  EXPECT_EQ(src->Lines[4].UnitPriceMinor, 9007199254740991);
  auto oneDay = loadPurchaseOrderSource({}, tx, schema(), 10, 1);
  ASSERT_TRUE(oneDay) << oneDay.error().text();
  EXPECT_EQ(oneDay->PaymentTerms, "1 day");
}

// An order drawn from a revision totals what the revision printed: a package whose part prices are
// hidden and whose parts' discounts come to 0.8 % (no whole percent), and a discount taken off the
// revision's subtotal.
TEST_F(PurchaseOrderSourceTest, LinesTotalWhatTheRevisionPrinted) {
  // The printed figures agree with each other: 6858400 + 1080000 = 7938400, 5 % of that is 396920,
  // which leaves 7541480, and PPN of 829562 brings it to 8371042.
  Tx tx = scratch(
      "UPDATE {s}.quotation_revisions SET discount_percent = 5 WHERE id = 101;"
      "INSERT INTO {s}.quotation_revision_totals (revision_id, original_subtotal, original_discount, "
      "original_grand_total, marginalized_subtotal, marginalized_discount, marginalized_grand_total, tax_amount, "
      "marginalized_grand_after_tax, profit_amount, nett_profit, ppn_amount, customer_grand_total) "
      "VALUES (101, 7000000, 0, 7000000, 7938400, 396920, 7541480, 829562, 8371042, 0, 0, 829562, 8371042);"
      "INSERT INTO {s}.quotation_revision_items (id, revision_id, item_no, description, qty, uom, unit_price, "
      "margin_percent, margin_amount, original_total, marginalized_unit_price, marginalized_total, list_unit_price, "
      "show_sub_prices, discount_enabled, discount_percent) VALUES "
      "(3001, 101, 1, 'Pump package', 1, 'lot', 6000000, 0, 858400, 6000000, 6858400, 6858400, 6914500, FALSE, "
      "TRUE, 0),"
      "(3002, 101, 2, 'Valve', 2, 'pc', 500000, 20, 100000, 1000000, 540000, 1080000, 600000, FALSE, TRUE, 10)");
  auto src = loadPurchaseOrderSourceDetail({}, tx, schema(), 10, 1);
  ASSERT_TRUE(src) << src.error().text();
  using L = PurchaseOrderSourceLine;
  // The package's list price of 6914500 does not give the printed 6858400, so the printed amount
  // becomes the price. The valve's list price does match, 2 × 600000 less 10 % being 1080000, but
  // its 10 % must make way for the revision's 5 %, so the price becomes 540000.
  EXPECT_EQ(src->Lines, (std::vector<L>{
                            L{1, std::nullopt, "1", "Pump package", "lot", 10000, 6858400, true, 5, "", {}, ""},
                            L{2, std::nullopt, "2", "Valve", "pc", 20000, 540000, true, 5, "", {}, ""},
                        }));

  PurchaseOrderCalculationInput in;
  in.PpnBps = kPurchaseOrderGoodsPPNBps;
  // Only quantity, price and discount go into the calculation, so the match below rests on what
  // the lines carry and not on the header's printed totals.
  for (const L& line : src->Lines)
    in.Lines.push_back({line.QuantityScaled, line.UnitPriceMinor, line.DiscountEnabled, line.DiscountPercent});
  auto calc = CalculatePurchaseOrder(in);
  ASSERT_TRUE(calc) << calc.error().text();
  // The order takes the revision's discount line by line, so its subtotal is already net: 6858400
  // − 342920 plus 1080000 − 54000 is 7541480, which is the printed 7938400 less 396920.
  EXPECT_EQ(calc->SubtotalMinor, src->PrintedSubtotalMinor - src->PrintedDiscountMinor);
  EXPECT_EQ(calc->PpnMinor, src->PrintedPpnMinor);
  EXPECT_EQ(calc->GrandTotalMinor, src->PrintedGrandTotalMinor);
}

TEST(PurchaseOrderSourceRules, ScaledQuantityAndUnitPrice) {
  EXPECT_EQ(scaledQuantity(1).value(), 10000);
  // The largest quantity accepted; one more is refused further down.
  EXPECT_EQ(scaledQuantity(900719925474).value(), 9007199254740000);
  // Zero and negative quantities get the draft error, while too large a quantity gets the
  // amount-range error, so the two causes stay distinct.
  for (std::int64_t q : {0LL, -1LL}) {
    auto r = scaledQuantity(q);
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), ErrPurchaseOrderDraftInvalid));
    EXPECT_EQ(r.error().text(), "purchase order draft is invalid: source quantity must be positive");
  }
  auto big = scaledQuantity(900719925475);
  ASSERT_FALSE(big);
  EXPECT_TRUE(is(big.error(), ErrPurchaseOrderSourceAmountRange));

  EXPECT_TRUE(checkSourceUnitPrice(0));
  EXPECT_TRUE(checkSourceUnitPrice(9007199254740991));
  // The nearest values outside the range at each end; 0 and 2^53−1 themselves are accepted above.
  for (std::int64_t p : {-1LL, 9007199254740992LL}) {
    auto r = checkSourceUnitPrice(p);
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), ErrPurchaseOrderSourceAmountRange));
    EXPECT_EQ(r.error().text(), "purchase order source amount is outside the supported amount range: source unit price " +
                                    std::to_string(p) + " is outside 0..9007199254740991");
  }
}

TEST(PurchaseOrderSourceRules, SplitDescription) {
  struct Case {
    const char* text;
    const char* title;
    std::vector<std::string> bullets;
  };
  // The last case uses a no-break space and an ideographic space, which trimming only ASCII blanks
  // would leave in place: the title would keep its tail and the bullet would not be recognised.
  const std::vector<Case> cases = {
      {"", "", {}},
      {"Pump", "Pump", {}},
      {"  Pump  \r\n  model X ", "Pump model X", {}},
      {"- a\n- b", "", {"a", "b"}},  // only bullets: no title
      {"Pump\n-  spaced  \n\n\t- tabbed", "Pump", {"spaced", "tabbed"}},
      {"-\n-x\n- ", "- -x -", {}},  // "- " trims to "-": a title part
      {"Pump\u00a0\n\u3000- wide", "Pump", {"wide"}},
  };
  for (const Case& c : cases) {
    SplitDescription s = splitPurchaseOrderDescription(c.text);
    EXPECT_EQ(s.Title, c.title) << c.text;
    EXPECT_EQ(s.Bullets, c.bullets) << c.text;
  }
}

}  // namespace
}  // namespace kivo::store
