/*
 * Checks the purchase order reads against a real Postgres store, and the date, JSON, tax category
 * and conflict helpers on plain values. The read tests share one store that lives for the whole
 * suite, so rows written by one test are still there for the next. Some of them therefore undo
 * their changes, and some depend on running in the order they are written. Most call
 * getPurchaseOrder through the fixture's read, which takes the organization as an argument;
 * GetPurchaseOrder is called directly where the context's organization or the store itself
 * matters.
 */
#include "backend/store/purchase_orders/purchase_orders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// The result is an instant, so an offset in the text is already worked in: 23:30 at +07:00 becomes
// 16:30 UTC before normalizeDate sees it.
Time at(std::string_view rfc3339) { return timefmt::parse_rfc3339(rfc3339).value(); }
Date day(std::string_view text) { return timefmt::parse_date(text).value(); }

class PurchaseOrderReadTest : public ::testing::Test {
 protected:
  // Runs once for the suite, not once per test, so the tests have to leave order 1 in a state the
  // later ones can read.
  static void SetUpTestSuite() { db_ = new PurchaseOrderStore("po_read"); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  // Goes straight to the inner read on the pool, without the organization check and without the
  // snapshot transaction. That lets a test ask for an order under an organization of its choice.
  static Result<PurchaseOrder> read(std::int64_t id, const std::string& org) {
    Pool* pool = db_->store().PoolOrError().value();
    return getPurchaseOrder(Context{}, *pool, db_->store().ConfigSchema(), org, id);
  }
  static PurchaseOrderStore* db_;
};
PurchaseOrderStore* PurchaseOrderReadTest::db_ = nullptr;

TEST_F(PurchaseOrderReadTest, LiveOrderWithItsLinesReadsBackInFull) {
  // The stored amounts agree with each other. A quantity of 10000 is one unit, so 15000 days at
  // 150 make 225 gross, and 10 percent off is stored as 22, leaving 203. The net amounts 2400 +
  // 203 + 197 give the subtotal 2800, 1100 basis points of it are 308, and the total is 3108. The
  // printed figures differ on purpose of the check: 2900 + 319 = 3219, so a mix-up between printed
  // and calculated columns would show.
  db_->exec(R"(
    UPDATE purchase_orders SET billing_address = 'Jl. Tagih 1', delivery_address = 'Gudang 2', ship_to_code = 'BTM',
        contact_email = 'po@tujuh.test', contact_phone = '+62 778', po_number = 'PO-77', po_date = DATE '2026-03-01',
        requested_delivery_date = DATE '2026-04-30', payment_terms = '30 days', incoterms = 'FOB', tax_type = 'Goods',
        tax_category = 'SupplyOnly', subtotal_minor = 2800, ppn_bps = 1100, ppn_minor = 308, grand_total_minor = 3108,
        printed_subtotal_minor = 2900, printed_ppn_minor = 319, printed_grand_total_minor = 3219, updated_by = 2,
        confirmation_requested = TRUE
      WHERE id = 1;
    -- Row ids run against the line numbers: the read orders by line number.
    INSERT INTO purchase_order_items (id, purchase_order_id, line_number, description, quotation_item_no,
        quotation_sub_no, quantity_scaled, uom, unit_price_minor, discount_enabled, discount_percent, gross_minor,
        discount_minor, net_minor, client_key, group_key, parent_description, description_lines)
      VALUES (30, 1, 1, 'Centrifugal pump', 1, NULL, 20000, 'unit', 1200, FALSE, 0, 2400, 0, 2400, NULL, '', '',
              '["Stainless", "2 kW"]'),
             (20, 1, 2, 'Labour', 2, 1, 15000, 'day', 150, TRUE, 10, 225, 22, 203, 'client:abc-123', 'q:2',
              'Installation', '["Two technicians"]'),
             (10, 1, 3, 'Freight', NULL, NULL, 10000, 'lot', 197, TRUE, 0, 197, 0, 197, NULL, '', '', '[]');
  )");

  auto po = read(1, db_->orgID());
  // ASSERT stops the test here on failure; the lines below dereference the result and need it to
  // hold an order.
  ASSERT_TRUE(po) << po.error().text();
  EXPECT_EQ(po->ID, 1);
  EXPECT_EQ(po->Version, 2);  // the fixture's update moved it once
  EXPECT_EQ(po->OrgID, db_->orgID());
  EXPECT_EQ(po->UUID.size(), 36u);
  EXPECT_EQ(po->QuotationID, 10);
  EXPECT_EQ(po->SourceRevision, 0);
  // This number is not a column of the update above; it comes from quotation 10 through the join.
  EXPECT_EQ(po->QuoteNumber, "1507260001");
  EXPECT_EQ(po->State, "draft");
  EXPECT_EQ(po->CustomerID, 50);
  EXPECT_EQ(po->CustomerName, "PT Tujuh");
  EXPECT_EQ(po->BillingAddress, "Jl. Tagih 1");
  EXPECT_EQ(po->DeliveryAddress, "Gudang 2");
  EXPECT_EQ(po->ShipToCode, "BTM");
  EXPECT_EQ(po->ContactEmail, "po@tujuh.test");
  EXPECT_EQ(po->ContactPhone, "+62 778");
  EXPECT_EQ(po->PONumber, "PO-77");
  EXPECT_EQ(po->PODate, day("2026-03-01"));
  EXPECT_EQ(po->ReceivedDate, day("2026-03-05"));
  EXPECT_EQ(po->RequestedDeliveryDate, day("2026-04-30"));
  EXPECT_EQ(po->PaymentTerms, "30 days");
  EXPECT_EQ(po->Incoterms, "FOB");
  EXPECT_EQ(po->Currency, "IDR");
  EXPECT_EQ(po->TaxZone, "NonFTZ");
  EXPECT_EQ(po->TaxType, "Goods");
  EXPECT_EQ(po->ServiceCategory, "");
  EXPECT_EQ(po->TaxCategory, "SupplyOnly");
  EXPECT_EQ(po->CreatedBy, 1);
  EXPECT_EQ(po->UpdatedBy, 2);
  EXPECT_FALSE(po->CreatedAt.is_zero());
  // The read hands back stored amounts and calculates none of them, so these are the literals of
  // the update.
  EXPECT_EQ(po->SubtotalMinor, 2800);
  EXPECT_EQ(po->DiscountMinor, 0);
  EXPECT_EQ(po->PpnBps, 1100);
  EXPECT_EQ(po->PpnMinor, 308);
  EXPECT_EQ(po->AdjustmentMinor, 0);
  EXPECT_EQ(po->GrandTotalMinor, 3108);
  EXPECT_EQ(po->PrintedSubtotalMinor, 2900);
  EXPECT_EQ(po->PrintedDiscountMinor, 0);
  EXPECT_EQ(po->PrintedPpnMinor, 319);
  EXPECT_EQ(po->PrintedGrandTotalMinor, 3219);
  EXPECT_EQ(po->SourceState, "live");
  EXPECT_FALSE(po->SourceMissing);
  EXPECT_TRUE(po->PrintedTotalsKnown);
  // A draft has not been saved or numbered, so these members stay absent instead of turning into
  // zeros or empty texts.
  EXPECT_FALSE(po->SavedAt);
  EXPECT_FALSE(po->SavedBy);
  EXPECT_FALSE(po->ConfirmationNumber);
  // No sequence has been assigned, and the warning has to be false then, not just below the limit.
  EXPECT_FALSE(po->ConfirmationWarn);
  EXPECT_TRUE(po->ConfirmationRequested);

  // The members are set by position: quotation item and sub number, row id, client key, line
  // number, then the description and amounts. Here 30 is the row id and the 1 after the absent key
  // is the line number.
  PurchaseOrderItem pump{1, std::nullopt, 30, std::nullopt, 1, "Centrifugal pump", 20000, "unit", 1200, false, 0,
                         2400, 0, 2400, "", "", {"Stainless", "2 kW"}};
  // The one line with a sub number, a client key and a group, so the optional columns are seen
  // filled as well as empty.
  PurchaseOrderItem labour{2, 1, 20, "client:abc-123", 2, "Labour", 15000, "day", 150, true, 10, 225, 22, 203,
                           "q:2", "Installation", {"Two technicians"}};
  // A freight line with no quotation reference. Its discount is enabled at 0 percent, and the flag
  // has to survive although the discount is 0.
  PurchaseOrderItem freight{std::nullopt, std::nullopt, 10, std::nullopt, 3, "Freight", 10000, "lot", 197, true, 0,
                            197, 0, 197, "", "", {}};
  // The vector comparison also checks the order: the row ids come back as 30, 20, 10 because the
  // lines are sorted by line number.
  EXPECT_EQ(po->Items, (std::vector<PurchaseOrderItem>{pump, labour, freight}));

  // The public read gives the same record through the context's organization.
  auto viaStore = GetPurchaseOrder(db_->store(), WithOrgID({}, db_->orgID()), 1);
  ASSERT_TRUE(viaStore) << viaStore.error().text();
  // Whole records are compared, so the two reads may not differ in a single compared member,
  // derived flags included.
  EXPECT_EQ(*viaStore, *po);

  // A live order shows the quotation's current number.
  db_->exec("UPDATE quotations SET quote_number = '1507260009' WHERE id = 10");
  EXPECT_EQ(read(1, db_->orgID())->QuoteNumber, "1507260009");
  // The old number is put back because the store is shared with the other tests of the suite.
  db_->exec("UPDATE quotations SET quote_number = '1507260001' WHERE id = 10");
}

// The column's check admits any JSON array; one holding other than strings is a damaged row, and
// the read says so instead of giving the line without its description lines.
TEST_F(PurchaseOrderReadTest, DamagedDescriptionLinesFailTheRead) {
  db_->exec(R"(
    INSERT INTO purchase_order_items (id, purchase_order_id, line_number, description, quantity_scaled, uom,
        unit_price_minor, discount_enabled, discount_percent, gross_minor, discount_minor, net_minor,
        description_lines)
      VALUES (940, 1, 99, 'Pump', 10000, 'unit', 100, FALSE, 0, 100, 0, 100, '["Steel", 2]');
  )");
  auto po = read(1, db_->orgID());
  db_->exec("DELETE FROM purchase_order_items WHERE id = 940");  // the suite's later tests read this order
  // Asserted only after the delete, because a failing ASSERT returns at once and would leave the
  // damaged row behind, breaking later reads of order 1.
  ASSERT_FALSE(po);
  EXPECT_THAT(po.error().text(), ::testing::HasSubstr("decode description lines: line 2 is not a string"));
}

TEST_F(PurchaseOrderReadTest, SourceKindsAndDerivedFlags) {
  // Each INSERT selects from organizations and so adds one row per organization under a fixed id.
  // That works only while there is a single organization, and the test that adds a second one
  // comes later. Order 2 never had a quotation; orders 3 and 4 keep the reference of a former one,
  // with sequences on either side of the warning limit.
  db_->exec(R"(
    INSERT INTO purchase_orders (id, org_id, customer_name, received_date, currency, tax_zone, created_by, updated_by)
      SELECT 2, id, '', DATE '2026-03-06', 'IDR', 'FTZ', 1, 1 FROM organizations;
    INSERT INTO purchase_orders (id, org_id, source_revision, customer_id, customer_name, received_date, currency,
        tax_zone, created_by, updated_by, state, po_number, po_number_key, saved_at, saved_by,
        former_quotation_id, former_quotation_uuid, former_quote_number, former_source_revision,
        confirmation_number, confirmation_customer_code, confirmation_year, confirmation_sequence,
        confirmation_assigned_at, confirmation_assigned_by, pdf_absent_confirmed_at)
      SELECT 3, id, 4, 50, 'PT Tujuh', DATE '2026-03-07', 'IDR', 'NonFTZ', 1, 1, 'saved', 'PO-3', 'po-3', NOW(), 2,
             77, gen_random_uuid(), '1507250042', 4, '2307267999', 7, 26, 7999, NOW(), 2, NOW()
      FROM organizations;
    INSERT INTO purchase_orders (id, org_id, source_revision, customer_id, customer_name, received_date, currency,
        tax_zone, created_by, updated_by, state, po_number, po_number_key, saved_at, saved_by,
        former_quotation_id, former_quotation_uuid, former_quote_number, former_source_revision,
        confirmation_number, confirmation_customer_code, confirmation_year, confirmation_sequence,
        confirmation_assigned_at, confirmation_assigned_by, pdf_absent_confirmed_at, pdf_absent_confirmed_by)
      SELECT 4, id, 0, 50, 'PT Tujuh', DATE '2026-03-07', 'IDR', 'NonFTZ', 1, 1, 'saved', 'PO-4', 'po-4', NOW(), 2,
             78, gen_random_uuid(), '1507250043', 0, '2307268000', 7, 26, 8000, NOW(), 2, NOW(), 1
      FROM organizations;
  )");

  // One row holds what a read has to return for one order; the absent sequence is written as
  // nullopt so it stays distinct from 0.
  struct Case {
    std::int64_t id;
    std::int64_t quotationID, customerID;
    std::int16_t revision;
    const char* quoteNumber;
    const char* sourceState;
    bool sourceMissing, printedKnown, warn, pdfAbsent;
    std::optional<std::int64_t> sequence;
  };
  // Order 2 reads its NULL customer and quotation as 0 and knows no printed totals. Order 3 stands
  // at 7999, one short of the warning, and order 4 at 8000, where it begins. Order 4 also has
  // revision 0 with a former quotation, so a zero revision does not mean there was no source.
  const Case cases[] = {
      {2, 0, 0, 0, "", "never", true, false, false, false, std::nullopt},
      // The former reference, with the revision and customer the row kept; only one PDF-absent column set.
      {3, 77, 50, 4, "1507250042", "former", true, true, false, false, 7999},
      {4, 78, 50, 0, "1507250043", "former", true, true, true, true, 8000},
  };
  for (const Case& c : cases) {
    // The id is streamed into the messages below, since the same checks run for three orders and a
    // failure would not otherwise say which one it was.
    auto po = read(c.id, db_->orgID());
    ASSERT_TRUE(po) << c.id << ": " << po.error().text();
    EXPECT_EQ(po->QuotationID, c.quotationID) << c.id;
    EXPECT_EQ(po->CustomerID, c.customerID) << c.id;
    EXPECT_EQ(po->SourceRevision, c.revision) << c.id;
    EXPECT_EQ(po->QuoteNumber, c.quoteNumber) << c.id;
    EXPECT_EQ(po->SourceState, c.sourceState) << c.id;
    EXPECT_EQ(po->SourceMissing, c.sourceMissing) << c.id;
    EXPECT_EQ(po->PrintedTotalsKnown, c.printedKnown) << c.id;
    EXPECT_EQ(po->ConfirmationWarn, c.warn) << c.id;
    EXPECT_EQ(po->PdfAbsentConfirmed, c.pdfAbsent) << c.id;
    EXPECT_EQ(po->ConfirmationSequence, c.sequence) << c.id;
    EXPECT_TRUE(po->Items.empty()) << c.id;
  }
  auto former = read(3, db_->orgID());
  // Comparing an optional with a plain value fails when the optional is empty, so these lines
  // check presence and value together.
  EXPECT_EQ(former->ConfirmationNumber, "2307267999");
  EXPECT_EQ(former->ConfirmationYear, 26);
  EXPECT_EQ(former->ConfirmationCustomerCode, 7);
  EXPECT_EQ(former->ConfirmationAssignedBy, 2);
  EXPECT_EQ(former->SavedBy, 2);
  EXPECT_TRUE(former->SavedAt);
  // The empty list encodes as a list, never as null.
  EXPECT_NE(to_json(*former).find("\"Items\":[]"), std::string::npos);
}

// Has to stay behind the tests that insert by selecting from organizations, because it adds a
// second organization and does not remove it.
TEST_F(PurchaseOrderReadTest, OtherOrganizationsAndMissingIdsAreNotFound) {
  db_->exec("INSERT INTO organizations (name) VALUES ('PT Lain')");
  std::string other = db_->value("SELECT id::text FROM organizations WHERE name = 'PT Lain'");
  // The first pair names an order that exists but belongs to the first organization; the others
  // use ids with no order. They have to be indistinguishable to the caller.
  for (auto [id, org] : {std::pair<std::int64_t, std::string>{1, other}, {0, db_->orgID()}, {-1, db_->orgID()},
                         {999, db_->orgID()}}) {
    auto po = read(id, org);
    ASSERT_FALSE(po) << id;
    EXPECT_TRUE(is(po.error(), ErrPurchaseOrderNotFound)) << po.error().text();
    // The exact text shows that the error comes back bare, without the "load purchase order"
    // prefix that failed queries get.
    EXPECT_EQ(po.error().text(), "purchase order not found");
  }
  auto noOrg = GetPurchaseOrder(db_->store(), Context{}, 1);
  ASSERT_FALSE(noOrg);
  EXPECT_EQ(noOrg.error().text(), "organization context is required for this operation");
  // Suspended only now, after the loop has used this organization. Order 1 is not its order, so
  // getting the suspension error and not "not found" shows that the organization is checked before
  // the order is looked up.
  db_->exec("UPDATE organizations SET suspended_at = NOW() WHERE name = 'PT Lain'");
  auto suspended = GetPurchaseOrder(db_->store(), WithOrgID({}, other), 1);
  ASSERT_FALSE(suspended);
  EXPECT_EQ(suspended.error().text(), "organization is suspended");
  // A default Store has no pool, and the call has to answer with an error instead of using it.
  EXPECT_EQ(GetPurchaseOrder(Store{}, WithOrgID({}, db_->orgID()), 1).error().text(),
            "Postgres store is not initialized");
}

TEST(PurchaseOrderHelpers, DescriptionLines) {
  EXPECT_EQ(encodeDescriptionLines({}), "[]");
  EXPECT_EQ(encodeDescriptionLines({"a \"b\"", "ü"}), "[\"a \\\"b\\\"\",\"ü\"]");
  EXPECT_EQ(decodeDescriptionLines("[\"a \\\"b\\\"\",\"ü\"]").value(), (std::vector<std::string>{"a \"b\"", "ü"}));
  for (const char* none : {"", "[]", "null"}) EXPECT_EQ(decodeDescriptionLines(none).value(), std::vector<std::string>{}) << none;
  // A damaged column is an error, not a line that silently lost its description lines.
  for (const char* bad : {"[1]", "[\"a\", 2]", "{\"a\": 1}", "\"a\"", "[\"a\"", "nonsense"}) {
    auto r = decodeDescriptionLines(bad);
    ASSERT_FALSE(r) << bad;
    // Only the prefix is compared, because the two failures go on with different wording after it.
    EXPECT_TRUE(r.error().text().starts_with("decode description lines: ")) << r.error().text();
  }
}

TEST(PurchaseOrderHelpers, NormalizeDate) {
  EXPECT_TRUE(normalizeDate(std::nullopt).is_zero());
  // 23:30 at +07:00 is 16:30 UTC on the same date, so the result is midnight UTC of March 5, not
  // midnight in the given offset.
  EXPECT_EQ(normalizeDate(at("2026-03-05T23:30:00+07:00")), at("2026-03-05T00:00:00Z"));
  EXPECT_EQ(normalizeDate(at("2026-03-05T23:59:59.999Z")), at("2026-03-05T00:00:00Z"));
  // Before 1970 the time count is negative, and rounding towards zero would give January 1, 1970
  // here.
  EXPECT_EQ(normalizeDate(at("1969-12-31T12:00:00Z")), at("1969-12-31T00:00:00Z"));
}

TEST(PurchaseOrderHelpers, LegacyBasis) {
  struct Case {
    const char* category;
    const char* type;
    const char* service;
    bool known;
  };
  // Blank text counts as SupplyOnly, and surrounding spaces or tabs are ignored, but the name
  // itself is case-sensitive. An unknown name gives empty texts with known = false, while the
  // empty service category of goods comes with known = true.
  const Case cases[] = {
      {"", "Goods", "", true},
      {"  ", "Goods", "", true},
      {"SupplyOnly", "Goods", "", true},
      {" SupplyInstall\t", "Services", "NonConstruction", true},
      {"SupplyInstallConstruction", "Services", "Construction", true},
      {"supplyonly", "", "", false},
      {"Other", "", "", false},
  };
  for (const Case& c : cases) {
    LegacyBasis b = legacyBasisFor(c.category);
    EXPECT_EQ(b.TaxType, c.type) << c.category;
    EXPECT_EQ(b.ServiceCategory, c.service) << c.category;
    EXPECT_EQ(b.Known, c.known) << c.category;
  }
}

TEST(PurchaseOrderHelpers, ConflictTestsNameTheirConstraintExactly) {
  // Builds the error as a caller would meet it, with the Postgres details wrapped in a message, so
  // the tests also show that the details are found through the wrapping.
  auto pg = [](const char* state, const char* constraint) {
    return wrap("insert purchase order",
                Error::with_payload("ERROR: refused", PgError{state, constraint, "refused", ""}));
  };
  EXPECT_TRUE(isActivePurchaseOrderConflict(pg("23505", "purchase_orders_active_quotation_idx")));
  EXPECT_FALSE(isActivePurchaseOrderConflict(pg("23505", "purchase_orders_saved_number_idx")));
  // The right constraint name with the wrong state is refused, as is the right state with another
  // name above; one half of the pair is not enough.
  EXPECT_FALSE(isActivePurchaseOrderConflict(pg("23503", "purchase_orders_active_quotation_idx")));
  // A plain error that merely mentions the constraint in its text carries no Postgres details and
  // does not match.
  EXPECT_FALSE(isActivePurchaseOrderConflict(Error("purchase_orders_active_quotation_idx")));
  EXPECT_TRUE(isMissingQuotationConflict(pg("23503", "purchase_orders_quotation_id_fkey")));
  // A missing author raises the same foreign key state under another constraint and must not be
  // taken for a missing quotation.
  EXPECT_FALSE(isMissingQuotationConflict(pg("23503", "purchase_orders_created_by_fkey")));
  EXPECT_FALSE(isMissingQuotationConflict(pg("23505", "purchase_orders_quotation_id_fkey")));
}

}  // namespace
}  // namespace kivo::store
