/*
 * Checks both ways of creating a draft order, and the basis rules of the blank one, against a real
 * database. The rule test is a plain table and needs no store; the others share one seeded
 * database for the whole suite. Orders created by one test stay there for the next, so the tests
 * draw on different quotations and compare order counts before and after instead of expecting
 * fixed numbers. Tests that depend on today's date replace the clock with a fixed instant late in
 * the UTC day, when the company zone is already on the next date.
 */
#include "backend/store/purchase_orders/po_create.h"

#include <gtest/gtest.h>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/po_reconciliation.h"
#include "backend/store/purchase_orders/po_sources.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

Time at(std::string_view rfc3339) { return timefmt::parse_rfc3339(rfc3339).value(); }
Date day(std::string_view text) { return timefmt::parse_date(text).value(); }

// Runs the basis resolver without a database, covering defaults, trimming, the derived rate and
// refusals.
TEST(PurchaseOrderCreateRules, BlankBasis) {
  struct Case {
    const char *currency, *zone, *type, *service, *category;
    PurchaseOrderBasis want;
    std::string error;  // non-empty: the refusal
  };
  // An empty company currency falls back to IDR, and " idr " is trimmed and upper-cased. The
  // Services row leaves the zone blank and must get FTZ without its type being changed to Goods.
  // The SupplyInstall row shows that a category may stand without a type, at rate 0. SupplyOnly
  // without a zone is refused because the zone defaults to FTZ first.
  const Case cases[] = {
      {"USD", "", "", "", "", {"USD", "FTZ", "Goods", "", "", 0}, ""},
      {"", " ", "", "", "", {"IDR", "FTZ", "Goods", "", "", 0}, ""},
      {" idr ", "", "Services", "Construction", "", {"IDR", "FTZ", "Services", "Construction", "", 0}, ""},
      {"IDR", " NonFTZ ", " Goods ", "", "", {"IDR", "NonFTZ", "Goods", "", "", 1100}, ""},
      {"IDR", "NonFTZ", "", "", "SupplyInstall", {"IDR", "NonFTZ", "", "", "SupplyInstall", 0}, ""},
      {"IDR", "", "", "", "SupplyOnly", {}, "purchase order draft is invalid: an FTZ purchase order must not carry a tax category"},
      {"IDR", "NonFTZ", "Services", "", "", {}, "purchase order draft is invalid: services need a service category"},
      {"XYZ", "", "", "", "", {}, "draft currency \"XYZ\" is not supported"},
  };
  for (const Case& c : cases) {
    auto got = resolveBlankPurchaseOrderBasis(c.currency, c.zone, c.type, c.service, c.category);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.error;
      // Compared by its start, so an error may carry further detail after the expected text.
      EXPECT_TRUE(got.error().text().starts_with(c.error)) << got.error().text();
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Currency, c.want.Currency) << c.currency;
    EXPECT_EQ(got->TaxZone, c.want.TaxZone) << c.zone;
    EXPECT_EQ(got->TaxType, c.want.TaxType) << c.type;
    EXPECT_EQ(got->ServiceCategory, c.want.ServiceCategory) << c.service;
    EXPECT_EQ(got->TaxCategory, c.want.TaxCategory) << c.category;
    EXPECT_EQ(got->PpnBps, c.want.PpnBps) << c.zone << "|" << c.type;
  }
}

// The store is static because gtest's suite-level setup and teardown are static; it is built once
// and outlives the single tests.
class PurchaseOrderCreateTest : public ::testing::Test {
 protected:
  // Moves the order id sequence to 100 first, so new orders get ids from 101 on, which cannot be
  // mistaken for the quotation, customer or user ids in the tests. Item 2001 is built so that list
  // price and net differ: 2 at 1200 is 2400, less 10 percent is 2160. Item 2002 shows its
  // sub-prices, and its two sub-items, 300 and 200, add up to its total of 500. Quotations 40 and
  // 50 have totals but no items.
  static void SetUpTestSuite() {
    db_ = new PurchaseOrderStore("po_create");
    // Quotation 20: revision 0 (row 200) with a plain item and an item showing two sub-prices, printed
    // totals that differ from the order's own; revision 1 (row 201). Quotation 40: a one-day term in
    // the free-trade zone. Quotation 30: a revision without totals. Quotation 50: one more plain source.
    db_->exec(R"(
      SELECT setval(pg_get_serial_sequence('purchase_orders', 'id'), 100);
      INSERT INTO quotations (id, quote_number, customer_id) VALUES (20, '1507260020', 50), (30, '1507260030', 50),
          (40, '1507260040', 50),
          (50, '1507260050', 50);
      INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, recipient_address, subject,
          incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, tax_category,
          tax_rate_bps, tax_type, currency)
        VALUES (200, 20, 0, 'Budi', 'Jl. Industri 9', 'Pumps', 'CIF', 30, 30, 14, 5, 'NonFTZ', '', 1100, 'Goods', 'IDR'),
               (201, 20, 1, 'Budi', 'Jl. Industri 9', 'Pumps', 'CIF', 30, 30, 14, 0, 'NonFTZ', '', 1100, 'Goods', 'IDR'),
               (300, 30, 0, 'Budi', 'Jl. Industri 9', 'Pumps', 'CIF', 30, 30, 14, 0, 'NonFTZ', '', 1100, 'Goods', 'IDR'),
               (400, 40, 0, 'Sari', 'Jl. Batam 1', 'Hoses', 'FOB', 30, 1, 14, 0, 'FTZ', '', 0, 'Goods', 'USD'),
               (500, 50, 0, 'Sari', 'Jl. Batam 1', 'Hoses', 'FOB', 30, 1, 14, 0, 'FTZ', '', 0, 'Goods', 'USD');
      INSERT INTO quotation_revision_totals (revision_id, original_subtotal, original_discount, original_grand_total,
          marginalized_subtotal, marginalized_discount, marginalized_grand_total, tax_amount,
          marginalized_grand_after_tax, profit_amount, nett_profit, ppn_amount, customer_grand_total)
        VALUES (200, 1, 0, 1, 9999, 0, 9999, 1099, 11098, 0, 0, 1099, 11098),
               (201, 1, 0, 1, 10, 0, 10, 1, 11, 0, 0, 1, 11),
               (400, 1, 0, 1, 10, 0, 10, 0, 10, 0, 0, 0, 10),
               (500, 1, 0, 1, 10, 0, 10, 0, 10, 0, 0, 0, 10);
      INSERT INTO quotation_revision_items (id, revision_id, item_no, description, qty, uom, unit_price, margin_percent,
          margin_amount, original_total, marginalized_unit_price, marginalized_total, list_unit_price, show_sub_prices,
          discount_enabled, discount_percent)
        VALUES (2001, 200, 1, E'Pump\n- Stainless', 2, 'unit', 1000, 20, 200, 2000, 1080, 2160, 1200, FALSE, TRUE, 10),
               (2002, 200, 2, 'Installation', 1, 'lot', 500, 0, 0, 500, 500, 500, 500, TRUE, FALSE, 0);
      INSERT INTO quotation_revision_sub_items (id, revision_item_id, sub_no, description, qty, uom, unit_cost,
          margin_percent, unit_price, margin_amount, total, list_unit_price, discount_enabled, discount_percent)
        VALUES (3001, 2002, 1, 'Labour', 2, 'day', 100, 50, 150, 50, 300, 150, FALSE, 0),
               (3002, 2002, 2, 'Fittings', 1, 'set', 200, 0, 200, 0, 200, 200, FALSE, 0);
    )");
  }
  // Clears the pointer after the delete, so a later use would not reach the freed store.
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  // Puts the seeded organization in the context; creation without one is refused, as the refusal
  // test shows with a bare Context.
  static Context ctx() { return WithOrgID(Context{}, db_->orgID()); }
  static const Store& store() { return db_->store(); }
  static std::string value(const std::string& sql) { return db_->value(sql); }

  static PurchaseOrderStore* db_;
};
PurchaseOrderStore* PurchaseOrderCreateTest::db_ = nullptr;

// Follows one order from creation through its copied fields, lines, totals and session to a fresh
// read, and then tries a second order on the same quotation.
TEST_F(PurchaseOrderCreateTest, DraftFromARevision) {
  // 18:00 UTC on the 5th is already the 6th in WIB.
  ScopedClock clock([] { return at("2026-03-05T18:00:00Z"); });
  // The fields are, in order, received date, quotation, revision and creator.
  auto created = CreatePurchaseOrderDraft(store(), ctx(), {std::nullopt, 20, 0, 2});
  ASSERT_TRUE(created) << created.error().text();
  const PurchaseOrder& po = *created;
  EXPECT_EQ(po.State, "draft");
  EXPECT_EQ(po.SourceState, "live");
  EXPECT_EQ(po.Version, 1);
  EXPECT_EQ(po.QuotationID, 20);
  EXPECT_EQ(po.SourceRevision, 0);
  EXPECT_EQ(po.CustomerID, 50);
  EXPECT_EQ(po.CustomerName, "PT Tujuh");
  EXPECT_EQ(po.QuoteNumber, "1507260020");
  EXPECT_EQ(po.BillingAddress, "Jl. Industri 9");
  EXPECT_EQ(po.DeliveryAddress, "Jl. Industri 9");
  EXPECT_EQ(po.ShipToCode, "");
  EXPECT_EQ(po.ContactEmail, "");
  EXPECT_EQ(po.ContactPhone, "");
  EXPECT_EQ(po.PONumber, "");
  EXPECT_FALSE(po.PODate);
  EXPECT_EQ(po.ReceivedDate, day("2026-03-06"));
  EXPECT_EQ(po.PaymentTerms, "30 days");
  EXPECT_EQ(po.Incoterms, "CIF");
  EXPECT_EQ(po.Currency, "IDR");
  EXPECT_EQ(po.TaxZone, "NonFTZ");
  EXPECT_EQ(po.TaxType, "Goods");
  EXPECT_EQ(po.DiscountPercent, 0);  // the revision's 5 stays on the revision
  EXPECT_EQ(po.CreatedBy, 2);
  EXPECT_EQ(po.UpdatedBy, 2);

  // One line per sub-item of an item that shows its sub-prices, grouped under the item.
  ASSERT_EQ(po.Items.size(), 3u);
  // The seeded text "Pump\n- Stainless" is split: the first line becomes the description, and the
  // dashed line becomes an extra line without its dash.
  EXPECT_EQ(po.Items[0].Description, "Pump");
  EXPECT_EQ(po.Items[0].DescriptionLines, std::vector<std::string>{"Stainless"});
  EXPECT_EQ(po.Items[0].QuotationItemNo, 1);
  // The line keeps the arithmetic of the list price: 2 x 1200 = 2400 gross, 240 off at 10 percent,
  // 2160 net.
  EXPECT_EQ(po.Items[0].GrossMinor, 2400);
  EXPECT_EQ(po.Items[0].DiscountMinor, 240);
  EXPECT_EQ(po.Items[0].NetMinor, 2160);
  // The item index happens to equal the sub-item number, because the single plain item takes index
  // 0.
  for (int i : {1, 2}) {
    EXPECT_EQ(po.Items[i].QuotationItemNo, 2);
    EXPECT_EQ(po.Items[i].QuotationSubNo, i);
    EXPECT_EQ(po.Items[i].GroupKey, "q:2");
    EXPECT_EQ(po.Items[i].ParentDescription, "Installation");
    EXPECT_FALSE(po.Items[i].ClientKey);
  }
  EXPECT_EQ(po.Items[1].Description, "Labour");
  EXPECT_EQ(po.Items[2].Description, "Fittings");

  // Own totals from the lines; printed totals are the revision's even where they differ.
  EXPECT_EQ(po.SubtotalMinor, 2160 + 300 + 200);
  EXPECT_EQ(po.PpnBps, 1100);
  EXPECT_EQ(po.PpnMinor, 292);  // 292.6 truncated
  EXPECT_EQ(po.GrandTotalMinor, 2660 + 292);
  EXPECT_EQ(po.DiscountMinor, 0);
  EXPECT_EQ(po.AdjustmentMinor, 0);
  // These come straight from the revision's totals row, whose 9999 was chosen to be unlike the
  // computed 2660, so a mix-up of the two sets would show.
  EXPECT_EQ(po.PrintedSubtotalMinor, 9999);
  EXPECT_EQ(po.PrintedPpnMinor, 1099);
  EXPECT_EQ(po.PrintedGrandTotalMinor, 11098);

  // The first reconciliation session: generation 1 at version 1, one identity per line, the tax basis settled.
  auto session = GetPOReconciliation(store(), ctx(), po.ID);
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_EQ(session->SourceQuotationID, 20);
  EXPECT_EQ(session->SourceRevision, 0);
  EXPECT_EQ(session->POVersion, 1);
  EXPECT_FALSE(session->ReadOnly);
  EXPECT_EQ(session->CreatedBy, 2);
  ASSERT_EQ(session->LineIdentities.size(), 3u);
  // The identity key is "id:" plus the stored item id, which is why items have to be saved before
  // the session is seeded.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(session->LineIdentities[i],
              (POReconciliationLineIdentity{"id:" + std::to_string(po.Items[i].ID), po.Items[i].ID, false}));
  ASSERT_EQ(session->Items.size(), 1u);
  const POReconciliationItem& tax = session->Items[0];
  EXPECT_EQ(tax.Key, "link:taxBasis");
  EXPECT_EQ(tax.Status, "resolved");
  EXPECT_EQ(tax.Resolution, "used_quotation");
  EXPECT_EQ(tax.ActorID, 2);
  // Compared as JSON and not as text, so key order and spacing do not matter.
  EXPECT_TRUE(reconciliationJSONEqual(tax.POValue.text, R"({"TaxZone":"NonFTZ","TaxType":"Goods","ServiceCategory":""})"));
  EXPECT_TRUE(reconciliationJSONEqual(tax.POValue.text, tax.SourceValue.text));
  ASSERT_EQ(tax.History.size(), 1u);
  // The history entry carries the full instant of the fixed clock, while the received date above
  // is that instant's date in the company zone.
  EXPECT_EQ(tax.History[0].At, at("2026-03-05T18:00:00Z"));
  EXPECT_EQ(value("SELECT generation FROM purchase_order_reconciliation_sessions WHERE purchase_order_id = " +
                  std::to_string(po.ID)),
            "1");

  // The answer is what a fresh read returns.
  auto read = GetPurchaseOrder(store(), ctx(), po.ID);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, po);

  // A second order for the same quotation, from any revision, is refused and leaves nothing.
  const std::string orders = value("SELECT count(*) FROM purchase_orders");
  // Revision 1 exists and has totals, so the refusal can come only from the active order made from
  // revision 0: the limit is per quotation, not per revision.
  auto second = CreatePurchaseOrderDraft(store(), ctx(), {std::nullopt, 20, 1, 2});
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().same(ErrQuotationHasActivePurchaseOrder));
  EXPECT_EQ(second.error().text(), "quotation already has an active purchase order");
  EXPECT_EQ(value("SELECT count(*) FROM purchase_orders"), orders);
}

// Uses a given date near midnight UTC. In the company zone 23:30 on 31 January is already 1
// February, so the expected 31 January proves that a given date is not shifted.
TEST_F(PurchaseOrderCreateTest, GivenDateAndOneDayTerm) {
  auto created = CreatePurchaseOrderDraft(store(), ctx(), {at("2026-01-31T23:30:00Z"), 40, 0, 1});
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created->ReceivedDate, day("2026-01-31"));
  EXPECT_EQ(created->PaymentTerms, "1 day");
  EXPECT_EQ(created->Currency, "USD");
  EXPECT_EQ(created->PpnBps, 0);
  // The revision has no items. The order is still created, and its session exists with no line
  // identities.
  EXPECT_TRUE(created->Items.empty());
  auto session = GetPOReconciliation(store(), ctx(), created->ID);
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->LineIdentities.empty());
}

// Every refusal must leave the number of orders unchanged, whether it comes from the argument
// checks, the source load or the insert itself.
TEST_F(PurchaseOrderCreateTest, DraftRefusals) {
  const std::string orders = value("SELECT count(*) FROM purchase_orders");
  struct Case {
    std::string name;
    Context context;
    PurchaseOrderCreate in;
    // Null where the case is recognised by its text alone.
    const Error* sentinel;
    std::string text;  // the whole text, or its start when it ends with ": "
  };
  // Quotation 30 has a revision but no totals row, which separates an incomplete source from a
  // missing one. The unknown creator needs quotation 50, which loads in full and has no order yet,
  // so that the failure happens at the insert.
  const Case cases[] = {
      {"no organization", Context{}, {std::nullopt, 30, 0, 1}, nullptr, "organization context is required for this operation"},
      {"no quotation", ctx(), {std::nullopt, 0, 0, 1}, &ErrPurchaseOrderDraftInvalid,
       "purchase order draft is invalid: quotation id is required"},
      {"negative revision", ctx(), {std::nullopt, 30, -1, 1}, &ErrPurchaseOrderDraftInvalid,
       "purchase order draft is invalid: revision must not be negative"},
      {"missing quotation", ctx(), {std::nullopt, 999, 0, 1}, &ErrPurchaseOrderSourceNotFound,
       "purchase order source quotation or revision not found"},
      {"missing revision", ctx(), {std::nullopt, 30, 4, 1}, &ErrPurchaseOrderSourceNotFound,
       "purchase order source quotation or revision not found"},
      {"revision without totals", ctx(), {std::nullopt, 30, 0, 1}, &ErrPurchaseOrderSourceIncomplete,
       "purchase order source revision is incomplete: "},
      {"unknown creator", ctx(), {std::nullopt, 50, 0, 99}, nullptr, "insert purchase order: "},
  };
  for (const Case& c : cases) {
    auto r = CreatePurchaseOrderDraft(store(), c.context, c.in);
    ASSERT_FALSE(r) << c.name;
    // Uses is() because some of these errors wrap the sentinel with a detail, such as "quotation
    // id is required".
    if (c.sentinel) {
      EXPECT_TRUE(is(r.error(), *c.sentinel)) << c.name << ": " << r.error().text();
    }
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(r.error().text().starts_with(c.text)) << c.name << ": " << r.error().text();
    } else {
      EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
  }
  EXPECT_EQ(value("SELECT count(*) FROM purchase_orders"), orders);
}

// Covers the defaults, a chosen basis and three refusals of blank drafts.
TEST_F(PurchaseOrderCreateTest, BlankDraft) {
  // This change stays in the shared database for the rest of the suite. The quotation tests are
  // not affected, as their currency comes from the revision.
  db_->exec("UPDATE company_profile SET currency = '' WHERE id = 1");
  // 17:30 UTC on 30 April is 00:30 on 1 May in the company zone, so the date below crosses a month
  // as well as a day.
  ScopedClock clock([] { return at("2026-04-30T17:30:00Z"); });
  auto blank = CreatePurchaseOrderBlankDraft(store(), ctx(), {std::nullopt, "", "", "", "", 2});
  ASSERT_TRUE(blank) << blank.error().text();
  EXPECT_EQ(blank->State, "draft");
  // "never" marks an order that has had no source, where one made from a quotation reads "live".
  EXPECT_EQ(blank->SourceState, "never");
  EXPECT_EQ(blank->Version, 1);
  // The row stores NULL for quotation and customer; they read back as 0.
  EXPECT_EQ(blank->QuotationID, 0);
  EXPECT_EQ(blank->CustomerID, 0);
  EXPECT_EQ(blank->Currency, "IDR");
  EXPECT_EQ(blank->TaxZone, "FTZ");
  EXPECT_EQ(blank->TaxType, "Goods");
  EXPECT_EQ(blank->PpnBps, 0);
  EXPECT_EQ(blank->ReceivedDate, day("2026-05-01"));
  EXPECT_TRUE(blank->Items.empty());
  EXPECT_EQ(blank->PrintedGrandTotalMinor, 0);
  auto session = GetPOReconciliation(store(), ctx(), blank->ID);
  // With no source revision there is no session, and the lookup reports that as its own error, not
  // as an empty session.
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().same(ErrNoReconciliation));

  // An explicit choice replaces the defaults: NonFTZ goods bring the 1100 rate, and the given date
  // is kept.
  auto goods = CreatePurchaseOrderBlankDraft(store(), ctx(), {at("2026-02-01T00:00:00Z"), "NonFTZ", "Goods", "", "", 2});
  ASSERT_TRUE(goods) << goods.error().text();
  EXPECT_EQ(goods->PpnBps, 1100);
  EXPECT_EQ(goods->ReceivedDate, day("2026-02-01"));

  const std::string orders = value("SELECT count(*) FROM purchase_orders");
  auto noCreator = CreatePurchaseOrderBlankDraft(store(), ctx(), {std::nullopt, "", "", "", "", 0});
  ASSERT_FALSE(noCreator);
  EXPECT_EQ(noCreator.error().text(), "purchase order draft is invalid: the creator is required");
  // Fails while the basis is resolved, before the transaction begins.
  auto badBasis = CreatePurchaseOrderBlankDraft(store(), ctx(), {std::nullopt, "FTZ", "", "", "SupplyOnly", 2});
  ASSERT_FALSE(badBasis);
  EXPECT_TRUE(is(badBasis.error(), ErrPurchaseOrderDraftInvalid));
  // Creator 99 passes the check for a positive id, so it is the database that refuses it, and the
  // error carries the insert's prefix.
  auto unknownCreator = CreatePurchaseOrderBlankDraft(store(), ctx(), {std::nullopt, "", "", "", "", 99});
  ASSERT_FALSE(unknownCreator);
  EXPECT_TRUE(unknownCreator.error().text().starts_with("insert blank purchase order: "));
  EXPECT_EQ(value("SELECT count(*) FROM purchase_orders"), orders);
}

}  // namespace
}  // namespace kivo::store
