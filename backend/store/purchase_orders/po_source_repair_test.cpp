// Source repair against a real database: the record moves, the snapshot, link row and choices are
// written, the new read-only generation is admitted only in the repair's own transaction, and
// every refusal leaves the record as it was.
#include <gtest/gtest.h>

#include <memory>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_corrections.h"
#include "backend/store/purchase_orders/po_reconciliation.h"
#include "backend/store/purchase_orders/po_source_repair.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// Order 1 saved with one line (row 900, item 1 at 1200) against quotation 10 revision 0, with a
// frozen session. Revision 1 of quotation 10 prices item 1 at 1300 and adds item 2. Quotation 12
// (another customer) and 13 (in USD) each have a revision 0 with item 1.
constexpr const char* kFixture = R"(
  INSERT INTO customers (id, customer_code, legal_name) VALUES (51, 8, 'PT Delapan');
  INSERT INTO quotations (id, quote_number, customer_id) VALUES (12, '1508260001', 51), (13, '1507260003', 50);
  INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, recipient_address, subject,
      incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, tax_category,
      tax_rate_bps, tax_type, currency)
    VALUES (120, 12, 0, 'Sari', 'Jl. Baru 8', 'Pumps', 'FOB', 30, 30, 14, 0, 'NonFTZ', '', 1100, 'Goods', 'IDR'),
           (130, 13, 0, 'Sari', 'Jl. Baru 8', 'Pumps', 'FOB', 30, 30, 14, 0, 'NonFTZ', '', 1100, 'Goods', 'USD');
  INSERT INTO quotation_revision_totals (revision_id, original_subtotal, original_discount, original_grand_total,
      marginalized_subtotal, marginalized_discount, marginalized_grand_total, tax_amount,
      marginalized_grand_after_tax, profit_amount, nett_profit, ppn_amount, customer_grand_total)
    VALUES (101, 2650, 0, 2650, 2650, 0, 2650, 291, 2941, 0, 0, 291, 2941),
           (120, 2400, 0, 2400, 2400, 0, 2400, 264, 2664, 0, 0, 264, 2664),
           (130, 2400, 0, 2400, 2400, 0, 2400, 264, 2664, 0, 0, 264, 2664);
  INSERT INTO quotation_revision_items (id, revision_id, item_no, description, qty, uom, unit_price, margin_percent,
      margin_amount, original_total, marginalized_unit_price, marginalized_total, list_unit_price, show_sub_prices,
      discount_enabled, discount_percent)
    VALUES (1001, 100, 1, 'Pump', 2, 'unit', 1200, 0, 0, 2400, 1200, 2400, 1200, FALSE, FALSE, 0),
           (1011, 101, 1, 'Pump', 2, 'unit', 1300, 0, 0, 2600, 1300, 2600, 1300, FALSE, FALSE, 0),
           (1012, 101, 2, 'Valve', 1, 'pc', 50, 0, 0, 50, 50, 50, 50, FALSE, FALSE, 0),
           (1201, 120, 1, 'Pump', 2, 'unit', 1200, 0, 0, 2400, 1200, 2400, 1200, FALSE, FALSE, 0),
           (1301, 130, 1, 'Pump', 2, 'unit', 1200, 0, 0, 2400, 1200, 2400, 1200, FALSE, FALSE, 0);
  UPDATE purchase_orders SET payment_terms = '30 days', incoterms = 'FOB', tax_type = 'Goods', ppn_bps = 1100
    WHERE id = 1;
  INSERT INTO purchase_order_items (id, purchase_order_id, line_number, quotation_item_no, description,
      quantity_scaled, uom, unit_price_minor, gross_minor, net_minor)
    VALUES (900, 1, 1, 1, 'Pump', 20000, 'unit', 1200, 2400, 2400);
  INSERT INTO purchase_order_reconciliation_sessions (id, org_id, purchase_order_id, source_quotation_id,
      source_revision, source_revision_id, generation, po_version, created_by, line_identities)
    SELECT 70, id, 1, 10, 0, 100, 1, 1, 1, '[{"Key":"id:900","ID":900,"Removed":false}]' FROM organizations;
  UPDATE purchase_order_reconciliation_sessions SET readonly = TRUE WHERE id = 70;
  UPDATE purchase_orders SET state = 'saved', po_number = 'PO-1', po_number_key = 'po-1', saved_at = NOW(),
      saved_by = 1 WHERE id = 1;
)";

// Builds a submitted line. Quantities are scaled by 10000: 20000 is 2 units, which at 1200 gives
// the 2400 stored for row 900. The item number links the line to a quotation item and may be
// empty. Fields not set here keep their defaults.
PurchaseOrderItem line(std::int64_t id, std::optional<std::int64_t> itemNo, std::string description,
                       std::int64_t quantityScaled, std::string uom, std::int64_t price) {
  PurchaseOrderItem l;
  l.ID = id;
  l.QuotationItemNo = itemNo;
  l.Description = std::move(description);
  l.QuantityScaled = quantityScaled;
  l.UoM = std::move(uom);
  l.UnitPriceMinor = price;
  return l;
}

// Each test gets its own store with the fixture loaded, so changes made by one test do not reach
// another. The cases inside one test do share a database.
class SourceRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<PurchaseOrderStore>("po_repair");
    db_->exec(kFixture);
    ctx_ = WithOrgID(Context{}, db_->orgID());
  }
  // Read from the database and not written as a constant, because statements in the fixture and in
  // case setups update the order as well.
  std::int64_t version() const { return std::stoll(db_->value("SELECT version FROM purchase_orders WHERE id = 1")); }

  // Revision 1 of quotation 10, keeping the order's price against the quotation's, item 2 acknowledged missing.
  PurchaseOrderSourceRepairInput request() const {
    // The request differs from revision 1 in just two ways, the price of item 1 and the missing
    // item 2, and it answers both. The tests start from this valid request and change only what
    // they are about.
    PurchaseOrderSourceRepairInput in;
    in.Update.ID = 1;
    // The spaces around the number and the reason are there to show that both are stored trimmed.
    in.Update.PONumber = " PO-1 ";
    // Has to agree with the target revision, not with the 30 days stored on the order; a
    // difference here would need a decision of its own.
    in.Update.PaymentTerms = "1 day";
    in.Update.Incoterms = "FOB";
    in.Update.BillingAddress = "Jl. Gudang 1";
    in.Update.UpdatedBy = 1;
    in.Update.ExpectedVersion = version();
    // Id 900 names the stored row, so the repair updates that item and keeps its identity. The
    // price stays at 1200 where revision 1 asks 1300.
    in.Update.Items = {line(900, 1, "Pump", 20000, "unit", 1200)};
    in.Reason = "  saved against the wrong revision ";
    in.QuotationID = 10;
    in.RevisionNumber = 1;
    // Decision keys use the line's position, so 1 is the first submitted line and not row 900. The
    // choice "po" keeps the order's 1200.
    in.Decisions = {{"line:1:unitPrice", "po"}};
    in.AcknowledgedMissing = {"2"};
    return in;
  }

  std::unique_ptr<PurchaseOrderStore> db_;
  Context ctx_;
};

// Follows one repair through the tables it writes: the order, the correction, the link row, the
// decisions, and the new session with its items.
TEST_F(SourceRepairTest, MovesTheRecordAndInstallsAReadOnlyGeneration) {
  const std::int64_t v = version();
  auto repaired = RepairPurchaseOrderSource(db_->store(), ctx_, request());
  ASSERT_TRUE(repaired) << repaired.error().text();
  // The version rises by exactly one although the repair also writes items, a snapshot and a
  // session.
  EXPECT_EQ(repaired->Version, v + 1);
  EXPECT_EQ(repaired->State, "saved");
  EXPECT_EQ(repaired->SourceRevision, 1);
  EXPECT_EQ(repaired->CustomerName, "PT Tujuh");
  EXPECT_EQ(repaired->BillingAddress, "Jl. Gudang 1");  // same customer: the request's address
  EXPECT_EQ(repaired->PaymentTerms, "1 day");
  EXPECT_EQ(repaired->PONumber, "PO-1");
  // Comes from the stored totals of revision 1, 2650 plus 291 tax, and not from the order's single
  // line of 2400.
  EXPECT_EQ(repaired->PrintedGrandTotalMinor, 2941);
  ASSERT_EQ(repaired->Items.size(), 1u);
  EXPECT_EQ(repaired->Items[0].ID, 900);

  // The snapshot records the version it was taken from and the one the repair produced, so both
  // ends of the change can be found from this row.
  EXPECT_EQ(db_->value("SELECT kind || '|' || reason || '|' || previous_version || '|' || resulting_version "
                       "FROM purchase_order_corrections WHERE purchase_order_id = 1"),
            "source_repair|saved against the wrong revision|" + std::to_string(v) + "|" + std::to_string(v + 1));
  // The second part shows that the transaction stamp was filled, although the insert does not name
  // that column.
  EXPECT_EQ(db_->value("SELECT previous_source_revision || '>' || new_source_revision || ' ' || "
                       "(reconciliation_seed_xid IS NOT NULL) FROM purchase_order_source_repairs"),
            "0>1 true");
  EXPECT_EQ(db_->value("SELECT string_agg(key || '=' || choice, ',') FROM purchase_order_source_repair_decisions"),
            "line:1:unitPrice=po");
  // The fixture's session loses its active flag but keeps the order version it was made for; the
  // new one carries the version returned by the repair.
  EXPECT_EQ(db_->value("SELECT string_agg(generation || ':' || active || ':' || readonly || ':' || "
                       "po_version, ',' ORDER BY generation) FROM purchase_order_reconciliation_sessions"),
            "1:false:true:1,2:true:true:" + std::to_string(v + 1));
  // The item kept its row, so its key is still id:900, as in the first generation.
  EXPECT_EQ(db_->value("SELECT line_identities::text FROM purchase_order_reconciliation_sessions WHERE generation = 2"),
            R"([{"ID": 900, "Key": "id:900", "Removed": false}])");
  // The payment terms differed only before the repair; the kept price still differs; item 2 stays missing.
  EXPECT_EQ(db_->value("SELECT string_agg(key || '=' || resolution || '/' || jsonb_array_length(history), ',' "
                       "ORDER BY id) FROM purchase_order_reconciliation_items WHERE session_id <> 70"),
            "header:paymentTerms=values_now_match/2,line:id:900:unitPrice=kept_po/2,"
            "source:2:match=acknowledged_missing/2,link:taxBasis=used_quotation/1");

  // Reads the generation back through the public call, which must report it as read-only with the
  // same four items listed above.
  auto loaded = GetPOReconciliation(db_->store(), ctx_, 1);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_TRUE(loaded->ReadOnly);
  EXPECT_EQ(loaded->Items.size(), 4u);
}

// Runs after a committed repair, so each statement comes from a transaction other than the one
// that installed the generation. The refusals come from the database itself and hold for callers
// that go around this code.
TEST_F(SourceRepairTest, GuardsKeepTheRepairGenerationFrozenOutsideItsTransaction) {
  ASSERT_TRUE(RepairPurchaseOrderSource(db_->store(), ctx_, request()));
  const std::string org = db_->orgID();
  // The session id is assigned by the database, so it is looked up by generation; the fixture's
  // session is generation 1.
  const std::string repairSession =
      db_->value("SELECT id FROM purchase_order_reconciliation_sessions WHERE generation = 2");
  // The refusal texts matter because the guards share one error code, and only the text shows
  // which of them answered. The last case uses the real correction id and the order's current
  // version, so knowing those two values is not enough to install a session.
  struct Case {
    const char* name;
    std::string sql;
    const char* refusal;
  } cases[] = {
      {"change an item", "UPDATE {s}.purchase_order_reconciliation_items SET label = 'x' WHERE key = 'link:taxBasis' "
                         "AND session_id = " + repairSession,
       "is read-only; it cannot gain items"},  // the destination is tested before the origin
      {"delete an item", "DELETE FROM {s}.purchase_order_reconciliation_items WHERE session_id = " + repairSession,
       "is read-only; it cannot be deleted"},
      {"add an item", "INSERT INTO {s}.purchase_order_reconciliation_items (org_id, session_id, purchase_order_id, "
                      "key, field, kind, label, status, actor_id) VALUES ('" + org +
                          "', " + repairSession + ", 1, 'header:incoterms', 'header:incoterms', 'difference', 'x', 'unresolved', 1)",
       "is read-only; it cannot gain items"},
      {"reactivate the old generation",
       "UPDATE {s}.purchase_order_reconciliation_sessions SET active = TRUE WHERE id = 70",
       "is read-only; record a new session instead"},
      {"install another generation by hand",
       "INSERT INTO {s}.purchase_order_reconciliation_sessions (org_id, purchase_order_id, source_quotation_id, "
       "source_revision, source_revision_id, generation, active, readonly, po_version, created_by, "
       "repair_correction_id) SELECT '" + org + "', 1, 10, 1, 101, 3, TRUE, TRUE, version, 1, "
       "(SELECT id FROM {s}.purchase_order_corrections) FROM {s}.purchase_orders WHERE id = 1",
       "may only be installed by the source repair that produced version"},
  };
  // Each statement runs on its own through the pool, so one that fails does not stop the next from
  // being tried.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = db_->store().PoolOrError();
    ASSERT_TRUE(pool);
    auto r = (*pool)->query(db_->sql(c.sql));
    ASSERT_FALSE(r);
    // 23514 is PostgreSQL's check violation code.
    EXPECT_TRUE(is_pg_error(r.error(), "23514")) << r.error().text();
    EXPECT_NE(r.error().text().find(c.refusal), std::string::npos) << r.error().text();
  }
}

// The cases share one database and run in the order listed, so setups add up. Order 1 keeps its
// confirmation number after the customer case, and the last case needs order 3, which the case
// before it inserts. The occupied case also shows the order of the checks: order 1 is numbered and
// the target belongs to another customer, yet the occupied quotation is reported first.
TEST_F(SourceRepairTest, RefusalsLeaveTheRecordAsItWas) {
  const std::int64_t v = version();
  using Edit = std::function<void(PurchaseOrderSourceRepairInput&)>;
  // setup is SQL that runs first, edit then breaks the valid request in one way. text may be null
  // when the sentinel alone is enough; it is given where several refusals share one sentinel or
  // where the details matter. The reason of 501 letters is one above the limit of 500.
  struct Case {
    const char* name;
    std::string setup;
    Edit edit;
    const Error* sentinel;
    const char* text;
  } cases[] = {
      {"staff actor", "", [](auto& in) { in.Update.UpdatedBy = 2; }, &ErrSourceRepairRequiresAdmin, nullptr},
      {"unknown actor", "", [](auto& in) { in.Update.UpdatedBy = 99; }, &ErrSourceRepairRequiresAdmin, nullptr},
      {"same revision", "", [](auto& in) { in.RevisionNumber = 0; }, &ErrSourceRepairSameRevision, nullptr},
      {"blank reason", "", [](auto& in) { in.Reason = " \t "; }, &ErrSourceRepairReasonRequired, nullptr},
      {"reason of 501", "", [](auto& in) { in.Reason = std::string(501, 'r'); }, &ErrPurchaseOrderDraftInvalid,
       "the repair reason must be at most 500 characters"},
      {"no target", "", [](auto& in) { in.QuotationID = 0; }, &ErrPurchaseOrderDraftInvalid,
       "a target quotation is required"},
      {"another currency", "", [](auto& in) { in.QuotationID = 13; in.RevisionNumber = 0; },
       &ErrPurchaseOrderCurrencyMismatch, R"(record is "IDR", revision is "USD")"},
      {"undecided difference", "", [](auto& in) { in.Decisions.clear(); }, &ErrPurchaseOrderDifferencesUnresolved,
       nullptr},
      {"duplicate decision", "", [](auto& in) { in.Decisions.push_back({"line:1:unitPrice", "quotation"}); },
       &ErrPurchaseOrderDifferencesUnresolved, nullptr},
      {"stale version", "", [](auto& in) { in.Update.ExpectedVersion -= 1; }, &ErrPurchaseOrderVersionConflict,
       nullptr},
      {"numbered record to another customer",
       "UPDATE purchase_orders SET confirmation_number = '2307260001', confirmation_customer_code = 7, "
       "confirmation_year = 26, confirmation_sequence = 1, confirmation_assigned_at = NOW(), "
       "confirmation_assigned_by = 1 WHERE id = 1",
       [&](auto& in) { in.QuotationID = 12; in.RevisionNumber = 0; in.Update.ExpectedVersion = version(); },
       &ErrSourceRepairCustomerLocked, nullptr},
      {"target followed by a draft",
       "INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, "
       "received_date, currency, tax_zone, created_by, updated_by) SELECT 3, id, 12, 0, 51, 'PT Delapan', "
       "DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1 FROM organizations",
       [&](auto& in) { in.QuotationID = 12; in.RevisionNumber = 0; in.Update.ExpectedVersion = version(); },
       &ErrSourceQuotationOccupied, nullptr},
      {"a draft", "", [&](auto& in) { in.Update.ID = 3; in.Update.ExpectedVersion = 1; }, &ErrPurchaseOrderNotSaved,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must run before request(), which reads the version that the setup leaves behind.
    if (!c.setup.empty()) db_->exec(c.setup);
    PurchaseOrderSourceRepairInput in = request();
    c.edit(in);
    auto r = RepairPurchaseOrderSource(db_->store(), ctx_, in);
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), *c.sentinel)) << r.error().text();
    if (c.text) {
      EXPECT_NE(r.error().text().find(c.text), std::string::npos) << r.error().text();
    }
    // No correction, only the fixture's session and the old revision: together they show that a
    // refused repair left none of its writes behind. This also holds for the cases before, since
    // the counts would add up.
    EXPECT_EQ(db_->value("SELECT count(*) FROM purchase_order_corrections"), "0");
    EXPECT_EQ(db_->value("SELECT count(*) FROM purchase_order_reconciliation_sessions"), "1");
    EXPECT_EQ(db_->value("SELECT source_revision FROM purchase_orders WHERE id = 1"), "0");
  }
  // Not an equality, because a setup updates order 1 itself and may raise its version.
  EXPECT_GE(version(), v);
}

// No actor is passed, so only the checks on the order and the target are tested. Revision 1 has
// two items, which shows that the target was loaded and not the revision the order follows now.
TEST_F(SourceRepairTest, ReviewChecksTheTargetWithoutTheAdministrator) {
  auto review = ReviewPurchaseOrderSource(db_->store(), ctx_, 1, 10, 1);
  ASSERT_TRUE(review) << review.error().text();
  EXPECT_EQ(review->Source.Lines.size(), 2u);
  EXPECT_EQ(review->DocumentState, "none");
  // Each call fails at a different step: revision 0 is the one the order already follows,
  // quotation 13 is free but in USD, and revision -1 is refused before the order is loaded.
  EXPECT_TRUE(is(ReviewPurchaseOrderSource(db_->store(), ctx_, 1, 10, 0).error(), ErrSourceRepairSameRevision));
  EXPECT_TRUE(is(ReviewPurchaseOrderSource(db_->store(), ctx_, 1, 13, 0).error(), ErrPurchaseOrderCurrencyMismatch));
  EXPECT_TRUE(is(ReviewPurchaseOrderSource(db_->store(), ctx_, 1, 10, -1).error(), ErrPurchaseOrderDraftInvalid));
}

// Allowed because the fixture's order has no confirmation number yet; with one, the same target is
// refused as locked to its customer.
TEST_F(SourceRepairTest, AnotherCustomerTakesTheTargetsNameAndAddress) {
  PurchaseOrderSourceRepairInput in = request();
  in.QuotationID = 12;
  in.RevisionNumber = 0;
  // Matches the 30 payment days of quotation 12, so the header shows no difference.
  in.Update.PaymentTerms = "30 days";
  // Quotation 12 asks the same 1200 for item 1, so there is no price left to decide.
  in.Decisions.clear();
  // Item 1 is its only item and the order has it, so nothing is missing either.
  in.AcknowledgedMissing.clear();
  auto repaired = RepairPurchaseOrderSource(db_->store(), ctx_, in);
  ASSERT_TRUE(repaired) << repaired.error().text();
  EXPECT_EQ(repaired->CustomerID, 51);
  EXPECT_EQ(repaired->CustomerName, "PT Delapan");
  // The request still carries Jl. Gudang 1; the target's address replaces it because the customer
  // changed.
  EXPECT_EQ(repaired->BillingAddress, "Jl. Baru 8");
  // The repair does not write a quote number to the order, so this value shows that the record now
  // reads it through the new quotation.
  EXPECT_EQ(repaired->QuoteNumber, "1508260001");
}

}  // namespace
}  // namespace kivo::store
