/*
 * Tests purchase order lines at three levels: pricing and value comparison as plain functions,
 * quotation references checked against seeded revisions, and replacement of an order's whole line
 * list inside a transaction. The database tests share one store built for the suite, so each test
 * that writes creates orders under its own ids and leaves the others alone. A typical test saves a
 * list, keeps the row ids it gets back, saves a changed list and compares which ids survived and
 * which were reported as removed. Refusals are compared by full message text, so the wording is
 * pinned too.
 */
#include "backend/store/purchase_orders/po_lines.h"

#include <gtest/gtest.h>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// Quantities carry four decimal places, so 10000 is one unit, and at a unit price of 100 a default
// line comes to 100 minor units. An id of 0 marks a line that names no stored row. An empty key
// leaves ClientKey unset instead of setting it to an empty string.
PurchaseOrderItem line(std::string description, std::int64_t id = 0, std::string key = {}) {
  PurchaseOrderItem l;
  l.ID = id;
  l.Description = std::move(description);
  l.QuantityScaled = 10000;
  l.UnitPriceMinor = 100;
  if (!key.empty()) l.ClientKey = std::move(key);
  return l;
}

TEST(PurchaseOrderLineRules, Calculation) {
  // An empty list is a success with zero totals. The nonzero 5 and 700 passed beside it must leave
  // no trace in the grand total.
  auto none = calculatePurchaseOrderLines({}, 5, 700, "retired", 1100);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Lines.empty());
  EXPECT_EQ(none->Calculation.SubtotalMinor, 0);
  EXPECT_EQ(none->Calculation.PpnMinor, 0);
  EXPECT_EQ(none->Calculation.GrandTotalMinor, 0);

  PurchaseOrderItem pump = line("Pump", 7, "client:pump-1");
  pump.QuantityScaled = 15000;  // 1.5
  pump.UnitPriceMinor = 1001;
  pump.DiscountEnabled = true;
  pump.DiscountPercent = 10;
  // The order discount and adjustment are retired: they change nothing.
  auto priced = calculatePurchaseOrderLines({pump, line("Valve")}, 50, 999, "ignored", 1100);
  ASSERT_TRUE(priced) << priced.error().text();
  ASSERT_EQ(priced->Lines.size(), 2u);
  EXPECT_EQ(priced->Lines[0].GrossMinor, 1502);  // 1501.5 rounded half away from zero
  // Ten percent of the gross is a little over 150 and comes out as 150, so the net is 1502 - 150 =
  // 1352.
  EXPECT_EQ(priced->Lines[0].DiscountMinor, 150);
  EXPECT_EQ(priced->Lines[0].NetMinor, 1352);
  // Alias and id pass through pricing unchanged, so priced lines can still be matched to stored
  // rows.
  EXPECT_EQ(priced->Lines[0].ClientKey, "client:pump-1");
  EXPECT_EQ(priced->Lines[0].ID, 7);
  EXPECT_EQ(priced->Lines[1].NetMinor, 100);
  // The nets add up to 1352 + 100 = 1452. A rate of 1100 means 11 percent, so the tax is 1452 *
  // 1100 / 10000 = 159.72; cut to 159 it gives 1611 in all, where rounding would give 1612.
  EXPECT_EQ(priced->Calculation.SubtotalMinor, 1452);
  EXPECT_EQ(priced->Calculation.DiscountMinor, 0);
  EXPECT_EQ(priced->Calculation.AdjustmentMinor, 0);
  EXPECT_EQ(priced->Calculation.PpnMinor, 159);  // 159.72 truncated
  EXPECT_EQ(priced->Calculation.GrandTotalMinor, 1611);

  PurchaseOrderItem bad = line("Bad");
  bad.UnitPriceMinor = -1;
  auto refused = calculatePurchaseOrderLines({line("Fine"), bad}, 0, 0, "", 1100);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), ErrPurchaseOrderDraftInvalid));
  EXPECT_EQ(refused.error().text(), "purchase order draft is invalid: line 2 unit price must not be negative");
}

TEST(PurchaseOrderLineRules, ValuesEqual) {
  const PurchaseOrderItem base = line("Pump");
  // Identity, position, computed amounts and grouping are changed here and must not count: two
  // lines are equal when what was entered for them is equal.
  PurchaseOrderItem same = base;
  same.ID = 9;
  same.LineNumber = 4;
  same.GrossMinor = 1;
  same.ClientKey = "client:other";
  same.GroupKey = "g:1";
  same.ParentDescription = "Parent";
  same.DescriptionLines = {"x"};
  EXPECT_TRUE(purchaseOrderLineValuesEqual(base, same));

  // Each copy changes one field and must compare unequal. The first differs only in letter case,
  // so descriptions are compared exactly. The last sets a percent while the discount is off, so
  // the percent counts even when it has no effect on the price.
  std::vector<PurchaseOrderItem> differing(7, base);
  differing[0].Description = "pump";
  differing[1].UoM = "set";
  differing[2].QuantityScaled = 20000;
  differing[3].UnitPriceMinor = 101;
  differing[4].DiscountEnabled = true;
  differing[5].QuotationItemNo = 1;
  differing[6].DiscountPercent = 5;
  for (const PurchaseOrderItem& d : differing) EXPECT_FALSE(purchaseOrderLineValuesEqual(base, d)) << d.Description;
  PurchaseOrderItem withSub = base, withOtherSub = base;
  // Both lines name the same quotation item, which leaves the sub-item number as the only
  // difference.
  withSub.QuotationItemNo = withOtherSub.QuotationItemNo = 1;
  withSub.QuotationSubNo = 1;
  EXPECT_FALSE(purchaseOrderLineValuesEqual(withSub, withOtherSub));
}

// Fixture with one database for the whole suite. Revision row 100 gets three items, of which only
// item 2 has a sub-item; the expected messages of the reference test depend on that shape. The
// second organization is there to own an order that the caller must not reach.
class PurchaseOrderLinesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new PurchaseOrderStore("po_lines");
    db_->exec(R"(
      INSERT INTO organizations (id, name) VALUES ('00000000-0000-0000-0000-0000000000aa', 'Other');
      INSERT INTO quotation_revision_items (id, revision_id, item_no, description, qty, uom, unit_price, margin_percent,
          margin_amount, original_total, marginalized_unit_price, marginalized_total, list_unit_price, show_sub_prices,
          discount_enabled, discount_percent)
        VALUES (1001, 100, 1, 'Pump', 1, 'unit', 100, 0, 0, 100, 100, 100, 100, FALSE, FALSE, 0),
               (1002, 100, 2, 'Installation', 1, 'lot', 100, 0, 0, 100, 100, 100, 100, TRUE, FALSE, 0),
               (1003, 100, 3, 'Commissioning', 1, 'day', 100, 0, 0, 100, 100, 100, 100, FALSE, FALSE, 0);
      INSERT INTO quotation_revision_sub_items (id, revision_item_id, sub_no, description, qty, uom, unit_cost,
          margin_percent, unit_price, margin_amount, total, list_unit_price, discount_enabled, discount_percent)
        VALUES (2001, 1002, 1, 'Labour', 1, 'day', 100, 0, 100, 0, 100, 100, FALSE, 0);
    )");
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  static Context ctx() { return WithOrgID(Context{}, db_->orgID()); }
  static Pool& pool() { return *db_->store().PoolOrError().value(); }
  static std::string schema() { return db_->store().ConfigSchema(); }
  static std::string value(const std::string& sql) { return db_->value(sql); }

  // Inserts an order directly by SQL under a fixed id, so that later queries can spell the id out.
  // An empty org means the suite's own organization.
  static std::int64_t newDraft(std::int64_t id, const std::string& org = {}) {
    db_->exec("INSERT INTO purchase_orders (id, org_id, customer_name, received_date, currency, tax_zone, created_by, "
              "updated_by) VALUES (" + std::to_string(id) + ", '" + (org.empty() ? db_->orgID() : org) +
              "', 'PT Tujuh', DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1)");
    return id;
  }

  // Runs a replacement inside the caller's transaction and commits nothing. The organization
  // passed is the suite's own whatever order is named, which lets a test aim at an order that
  // belongs to someone else.
  static Result<ReplacedPurchaseOrderItems> replace(Tx& tx, std::int64_t po, const std::vector<PurchaseOrderItem>& lines) {
    return replacePurchaseOrderItems(ctx(), tx, schema(), db_->orgID(), po, lines);
  }
  // One committed replacement.
  static ReplacedPurchaseOrderItems save(std::int64_t po, const std::vector<PurchaseOrderItem>& lines) {
    // A refusal or a failed commit is thrown, so a test stops instead of going on with ids of rows
    // that were not stored. The commit has its own check because a constraint deferred to commit
    // time would fail only there.
    Tx tx = pool().begin().value();
    auto r = replace(tx, po, lines);
    if (!r) throw std::runtime_error(r.error().text());
    if (auto c = tx.commit(); !c) throw std::runtime_error(c.error().text());
    return *r;
  }
  static std::vector<std::int64_t> ids(const std::vector<PurchaseOrderItem>& lines) {
    std::vector<std::int64_t> out;
    for (const PurchaseOrderItem& l : lines) out.push_back(l.ID);
    return out;
  }

  // Owned by the suite hooks: valid from SetUpTestSuite until TearDownTestSuite deletes it.
  static PurchaseOrderStore* db_;
};
PurchaseOrderStore* PurchaseOrderLinesTest::db_ = nullptr;

TEST_F(PurchaseOrderLinesTest, QuotationReferences) {
  // Builds lines that differ only in their references. Leaving out the second argument names a
  // whole item, and nullopt for the first names nothing.
  auto ref = [](std::optional<std::int64_t> item, std::optional<std::int64_t> sub = std::nullopt) {
    PurchaseOrderItem l = line("x");
    l.QuotationItemNo = item;
    l.QuotationSubNo = sub;
    return l;
  };
  struct Case {
    std::int16_t revision;
    std::vector<PurchaseOrderItem> lines;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {0, {ref(1), ref(2), ref(2, 1), ref(3), ref(std::nullopt)}, ""},
      {0, {}, ""},
      {0, {ref(4)}, "purchase order line references an unknown quotation item: line 1 names item 4"},
      {0, {ref(std::nullopt), ref(1), ref(2, 2)},
       "purchase order line references an unknown quotation item: line 3 names item 2 sub-item 2"},
      {0, {ref(1, 1)}, "purchase order line references an unknown quotation item: line 1 names item 1 sub-item 1"},
      // Revision 1 has no items: every line that names one fails; lines without one pass.
      {1, {ref(std::nullopt), ref(1)}, "purchase order line references an unknown quotation item: line 2 names item 1"},
      {9, {ref(std::nullopt)}, ""},
  };
  for (const Case& c : cases) {
    auto r = validatePurchaseOrderReferences(ctx(), pool(), schema(), 10, c.revision, c.lines);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.want;
      // The kind is checked apart from the text, since callers can branch on the kind while the
      // text also carries the line and item numbers.
      EXPECT_TRUE(is(r.error(), ErrPurchaseOrderUnknownQuotationItem));
      EXPECT_EQ(r.error().text(), c.want);
    }
  }
}

TEST_F(PurchaseOrderLinesTest, RowsKeepTheirIdentity) {
  const std::int64_t po = newDraft(30);
  // No line carries an id and the order is empty, so all three become new rows. Only C brings an
  // alias, hence the single alias row that points at C.
  auto first = save(po, {line("A"), line("B"), line("C", 0, "client:c-line")});
  ASSERT_EQ(first.Saved.size(), 3u);
  EXPECT_TRUE(first.Removed.empty());
  const std::int64_t a = first.Saved[0].ID, b = first.Saved[1].ID, c = first.Saved[2].ID;
  EXPECT_EQ(value("SELECT owner_line_id FROM purchase_order_line_aliases WHERE purchase_order_id = 30"), std::to_string(c));

  // Reordered by id (C by its alias alone, without its key repeated): ids stay, numbers follow, commit passes.
  auto reordered = save(po, {line("C", c), line("A", a), line("B", b)});
  EXPECT_EQ(ids(reordered.Saved), (std::vector<std::int64_t>{c, a, b}));
  EXPECT_EQ(reordered.Saved[0].ClientKey, "client:c-line");  // omitted, never cleared
  // Reads the order back from the database to show that the new sequence was stored and not merely
  // reported in the reply.
  PurchaseOrder stored = getPurchaseOrder(ctx(), pool(), schema(), db_->orgID(), po).value();
  ASSERT_EQ(stored.Items.size(), 3u);
  EXPECT_EQ(ids(stored.Items), (std::vector<std::int64_t>{c, a, b}));
  EXPECT_EQ(stored.Items[0].LineNumber, 1);
  EXPECT_EQ(stored.Items[2].LineNumber, 3);
  EXPECT_EQ(stored.Items[0].ClientKey, "client:c-line");

  // A line without id carrying C's alias lands on C; values find A; B goes.
  auto byAlias = save(po, {line("A"), line("C changed", 0, "client:c-line")});
  EXPECT_EQ(ids(byAlias.Saved), (std::vector<std::int64_t>{a, c}));
  EXPECT_EQ(byAlias.Removed, (std::vector<std::int64_t>{b}));

  // C takes a new alias; the old one stays C's and still finds it in a later save.
  auto renamed = save(po, {line("A", a), line("C", c, "client:c-new")});
  EXPECT_EQ(renamed.Saved[1].ClientKey, "client:c-new");
  // Two alias rows now point at C, client:c-line and client:c-new: taking a new alias adds a claim
  // and does not release the earlier one.
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_line_aliases WHERE purchase_order_id = 30 AND owner_line_id = " +
                  std::to_string(c)),
            "2");
  auto byOld = save(po, {line("A", a), line("C", 0, "client:c-line")});
  EXPECT_EQ(byOld.Saved[1].ID, c);
  // The alias sent last becomes the row's current key again, even though it is the older of the
  // two.
  EXPECT_EQ(byOld.Saved[1].ClientKey, "client:c-line");

  // Empty: every row goes, in stored order.
  auto cleared = save(po, {});
  EXPECT_TRUE(cleared.Saved.empty());
  EXPECT_EQ(cleared.Removed, (std::vector<std::int64_t>{a, c}));
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_items WHERE purchase_order_id = 30"), "0");
}

TEST_F(PurchaseOrderLinesTest, AnAliasSentEmptyIsNone) {
  // The reply would otherwise carry "clientKey": "" where an order without aliases carries null.
  const std::int64_t po = newDraft(36);
  PurchaseOrderItem blank = line("A");
  blank.ClientKey = "";
  auto inserted = save(po, {blank});
  ASSERT_EQ(inserted.Saved.size(), 1u);
  EXPECT_EQ(inserted.Saved[0].ClientKey, std::nullopt);
  // Naming the row by id makes the second save an update, so both the insert and the update have
  // to drop the empty alias.
  blank.ID = inserted.Saved[0].ID;
  auto updated = save(po, {blank});
  ASSERT_EQ(updated.Saved.size(), 1u);
  EXPECT_EQ(updated.Saved[0].ClientKey, std::nullopt);
  // Checks the column itself: an empty string stored there would not satisfy IS NULL, even if the
  // reply looked right.
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_items WHERE purchase_order_id = 36 AND client_key IS NULL"), "1");
}

TEST_F(PurchaseOrderLinesTest, EqualValuesTakeFreeRowsInStoredOrder) {
  const std::int64_t po = newDraft(31);
  auto first = save(po, {line("Same"), line("Other"), line("Same")});
  const std::int64_t same1 = first.Saved[0].ID, other = first.Saved[1].ID, same2 = first.Saved[2].ID;
  // Three equal lines meet two stored rows with those values. The first two requests take same1
  // and same2, the third finds no free row and becomes a new one, and Other is claimed by nobody
  // and removed.
  auto second = save(po, {line("Same"), line("Same"), line("Same")});
  EXPECT_EQ(second.Saved[0].ID, same1);
  EXPECT_EQ(second.Saved[1].ID, same2);
  EXPECT_NE(second.Saved[2].ID, same1);
  EXPECT_NE(second.Saved[2].ID, same2);
  EXPECT_EQ(second.Removed, (std::vector<std::int64_t>{other}));
}

TEST_F(PurchaseOrderLinesTest, Refusals) {
  // Order 32: rows A (alias client:a-line) and B; a deleted row that carried client:gone-1; and a
  // reservation of client:resv-1 without an owner. Order 33 holds a row of its own.
  const std::int64_t po = newDraft(32);
  save(po, {line("A", 0, "client:a-line"), line("B"), line("G", 0, "client:gone-1")});
  // Leaving out G deletes its row, but its alias stays claimed, which several cases below depend
  // on.
  auto kept = save(po, {line("A", 0, "client:a-line"), line("B")});
  const std::int64_t a = kept.Saved[0].ID, b = kept.Saved[1].ID;
  // The NULL owner is what makes this a reservation. The cases expect a different message for it
  // than for an alias whose owning row was deleted.
  db_->exec("INSERT INTO purchase_order_line_aliases (org_id, purchase_order_id, client_key, owner_line_id) VALUES ('" +
            db_->orgID() + "', 32, 'client:resv-1', NULL)");
  newDraft(33);
  // A real row in the same organization but under another order, so the refusal must come from the
  // order and not from a missing id.
  const std::int64_t foreign = save(33, {line("X")}).Saved[0].ID;

  const std::string invalid = "purchase order draft is invalid: ";
  struct Case {
    std::string name;
    std::vector<PurchaseOrderItem> lines;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"another order's row", {line("A", a), line("X", foreign)}, invalid + "line 2 names an unknown purchase order line"},
      {"same id twice", {line("B"), line("A", a), line("A2", a)}, invalid + "lines 2 and 3 claim the same purchase order line"},
      {"value match then named", {line("B"), line("B again", b)}, invalid + "lines 1 and 2 claim the same purchase order line"},
      {"alias of a deleted row", {line("G", 0, "client:gone-1")},
       invalid + "client alias \"client:gone-1\" belongs to a removed line and cannot identify a new row"},
      {"reserved alias", {line("R", 0, "client:resv-1")},
       invalid + "client alias \"client:resv-1\" is reserved by retained history and cannot identify a new row"},
      {"reserved alias on a kept row", {line("A", a, "client:resv-1")},
       invalid + "client alias \"client:resv-1\" is reserved by retained history and cannot identify a new row"},
      {"alias another row owns", {line("A", a), line("B", b, "client:a-line")},
       invalid + "line claims a client key owned by another line"},
      {"deleted row's alias on a kept row", {line("B", b, "client:gone-1")},
       invalid + "client alias \"client:gone-1\" belongs to a removed line and cannot identify a new row"},
      {"new alias twice", {line("N1", 0, "client:new-1"), line("N2", 0, "client:new-1")},
       invalid + "line 2 claims a client key owned by another line"},
      {"old alias beside the row that kept it", {line("A", a), line("A", 0, "client:a-line")},
       invalid + "lines 1 and 2 claim the same purchase order line"},
  };
  for (const Case& c : cases) {
    // Each case has its own transaction that is never committed, so nothing a refused call wrote
    // reaches the next case, and the count after the loop is still 2.
    Tx tx = pool().begin().value();
    auto r = replace(tx, po, c.lines);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(is(r.error(), ErrPurchaseOrderDraftInvalid)) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
  }
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_items WHERE purchase_order_id = 32"), "2");

  // Another organization's order is missing before anything is read or written.
  newDraft(34, "00000000-0000-0000-0000-0000000000aa");
  Tx tx = pool().begin().value();
  auto other = replace(tx, 34, {line("A")});
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().same(ErrPurchaseOrderNotFound));
  // An order that does not exist gives the same error as one owned by another organization. The
  // empty list shows that the order is looked up even when there is nothing to write.
  auto missing = replace(tx, 999, {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().same(ErrPurchaseOrderNotFound));
}

TEST_F(PurchaseOrderLinesTest, ClaimsReadBackWhoeverInserted) {
  const std::int64_t po = newDraft(35);
  const std::int64_t row = save(po, {line("A")}).Saved[0].ID;
  Tx tx = pool().begin().value();
  // The ids that count as still present. The same taken alias gives two different refusals below:
  // with its owner in this set it belongs to another line, and with an empty set the owner counts
  // as removed.
  const std::set<std::int64_t> current{row};
  ASSERT_TRUE(acquireLineAliasClaimTx(ctx(), tx, schema(), db_->orgID(), po, "client:k-1", row, current));
  ASSERT_TRUE(acquireLineAliasClaimTx(ctx(), tx, schema(), db_->orgID(), po, "client:k-1", row, current));  // again: fine
  auto taken = acquireLineAliasClaimTx(ctx(), tx, schema(), db_->orgID(), po, "client:k-1", row + 1000, current);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "purchase order draft is invalid: line claims a client key owned by another line");
  auto gone = acquireLineAliasClaimTx(ctx(), tx, schema(), db_->orgID(), po, "client:k-1", row + 1000, {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "purchase order draft is invalid: client alias \"client:k-1\" belongs to a removed line "
                                 "and cannot identify a new row");
  // Read in the same transaction because the claims are not committed. The repeated claim and the
  // two refused ones must have added no second entry and left the owner unchanged.
  auto claims = loadLineAliasClaimsTx(ctx(), tx, schema(), po);
  ASSERT_TRUE(claims);
  EXPECT_EQ(*claims, (LineAliasClaims{{"client:k-1", row}}));
}

}  // namespace
}  // namespace kivo::store
