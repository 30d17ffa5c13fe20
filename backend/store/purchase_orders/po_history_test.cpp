/*
 * Reads purchase order histories back through GetPurchaseOrderHistory and compares them with rows
 * seeded by plain SQL. The suite seeds one shared store with three orders, and the tests go
 * through the history() helper, which puts an organization id into the context before the call.
 * Expected values are literals from that seed, so a changed seed row means changing the matching
 * expectation too. The cases cover snapshot and line order, how NULL columns come out, and the
 * difference between an order without history and an order that cannot be found.
 */
#include "backend/store/purchase_orders/po_history.h"

#include <gtest/gtest.h>

#include <string>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// value() throws on a literal that does not parse, so a mistyped time fails the test instead of
// being compared as some default.
Time at(std::string_view rfc3339) { return timefmt::parse_rfc3339(rfc3339).value(); }
Date day(std::string_view text) { return timefmt::parse_date(text).value(); }

// The store lives as long as the suite, so rows added by one test stay visible to the tests that
// run after it.
class PurchaseOrderHistoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new PurchaseOrderStore("po_hist");
    // Order 1 (the fixture's) was corrected from version 2 to 3 by Budi and then repaired from 3 to 4
    // by a user without a display name; order 2 is a never-linked draft with one overwrite snapshot;
    // order 3 has no history.
    db_->exec(R"(
      INSERT INTO users (id, email, display_name, password_hash, role) VALUES (3, 'citra@kivo.test', ' ', 'h', 'admin');
      INSERT INTO quotations (id, quote_number, customer_id) VALUES (11, '1507260002', 50);
      INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name,
          received_date, currency, tax_zone, created_by, updated_by)
        SELECT 2, id, NULL, NULL, NULL, '', DATE '2026-03-06', 'IDR', 'NonFTZ', 1, 1 FROM organizations;
      INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name,
          received_date, currency, tax_zone, created_by, updated_by)
        SELECT 3, id, 11, 0, 50, 'PT Tujuh', DATE '2026-03-06', 'IDR', 'NonFTZ', 1, 1 FROM organizations;
      INSERT INTO purchase_order_corrections (id, org_id, purchase_order_id, previous_version, resulting_version, kind,
          state, reason, actor, created_at, quotation_id, source_revision, quote_number, customer_id, customer_name,
          currency, tax_zone, tax_category, billing_address, po_number, po_date, received_date, payment_terms,
          subtotal_minor, ppn_bps, ppn_minor, grand_total_minor, attachment_version, attachment_sha256,
          attachment_filename)
        SELECT 501, id, 1, 2, 3, 'correction', 'saved', 'Typo in the address', 2, TIMESTAMPTZ '2026-03-07T01:00:00Z',
               10, 0, '1507260001', 50, 'PT Tujuh', 'IDR', 'NonFTZ', 'SupplyOnly', 'Jl. Lama', 'PO-7',
               DATE '2026-03-01', DATE '2026-03-05', '30 days', 2000, 1100, 220, 2220, 3, repeat('c', 64), 'po-7.pdf'
          FROM organizations;
      INSERT INTO purchase_order_corrections (id, org_id, purchase_order_id, previous_version, resulting_version, kind,
          state, reason, actor, created_at, quotation_id, source_revision, quote_number, customer_id, customer_name,
          currency, received_date, requested_delivery_date)
        SELECT 502, id, 1, 3, 4, 'source_repair', 'saved', 'Wrong revision', 3, TIMESTAMPTZ '2026-03-08T01:00:00Z',
               10, 0, '1507260001', 50, 'PT Tujuh', 'IDR', DATE '2026-03-05', DATE '2026-04-30' FROM organizations;
      INSERT INTO purchase_order_source_repairs (correction_id, previous_quotation_id, previous_source_revision,
          previous_quote_number, previous_customer_id, previous_customer_name, new_quotation_id, new_source_revision,
          new_quote_number, new_customer_id, new_customer_name)
        VALUES (502, 10, 0, '1507260001', 50, 'PT Tujuh', 10, 1, '1507260001', 50, 'PT Tujuh Baru');
      INSERT INTO purchase_order_source_repair_decisions (correction_id, key, choice)
        VALUES (502, 'line:2:uom', 'quotation'), (502, 'header:paymentTerms', 'po'), (502, 'line:1:quantity', 'po');
      -- Lines inserted against their line order.
      INSERT INTO purchase_order_correction_items (correction_id, line_number, description, quotation_item_no,
          quotation_sub_no, quantity_scaled, uom, unit_price_minor, discount_enabled, discount_percent, gross_minor,
          discount_minor, net_minor, group_key, parent_description, description_lines)
        VALUES (501, 2, 'Labour', 2, 1, 15000, 'day', 150, TRUE, 10, 225, 22, 203, 'q:2', 'Installation',
                '["Two technicians"]'),
               (501, 1, 'Pump', 1, NULL, 10000, 'unit', 1000, FALSE, 0, 1000, 0, 1000, '', '', '[]'),
               (502, 1, 'Pump', NULL, NULL, 10000, 'unit', 1000, FALSE, 0, 1000, 0, 1000, '', '', '[]');
      INSERT INTO purchase_order_corrections (id, org_id, purchase_order_id, previous_version, resulting_version, kind,
          state, reason, actor, quotation_id, source_revision, customer_id, currency, received_date)
        SELECT 503, id, 2, 1, 2, 'draft_overwrite', 'draft', 'Draft overwritten after a concurrent save', 1,
               NULL, NULL, NULL, 'IDR', DATE '2026-03-06' FROM organizations;
    )");
  }
  // Clearing the pointer after the delete keeps a destroyed store from being reached through db_.
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  // An empty org stands for the fixture's own organization, so this helper cannot be used to query
  // with an empty organization id.
  static Result<std::vector<PurchaseOrderCorrection>> history(std::int64_t id, const std::string& org = "") {
    return GetPurchaseOrderHistory(db_->store(), WithOrgID(Context{}, org.empty() ? db_->orgID() : org), id);
  }
  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite. It is null
  // outside that span.
  static PurchaseOrderStore* db_;
};
PurchaseOrderStore* PurchaseOrderHistoryTest::db_ = nullptr;

// Order 1 has two snapshots, replacing versions 3 and 2, so the repair comes at index 0 and the
// correction at index 1.
TEST_F(PurchaseOrderHistoryTest, RepairFirstThenCorrectionWithLinesAttachmentAndChoices) {
  auto h = history(1);
  ASSERT_TRUE(h) << h.error().text();
  ASSERT_EQ(h->size(), 2u);

  const PurchaseOrderCorrection& repair = (*h)[0];
  EXPECT_EQ(repair.ID, 502);
  EXPECT_EQ(repair.Kind, "source_repair");
  EXPECT_EQ(repair.PreviousVersion, 3);
  EXPECT_EQ(repair.ResultingVersion, 4);
  EXPECT_EQ(repair.ActorID, 3);
  // The seeded name is a single space, not an empty string, so the fallback to the email has to
  // treat whitespace as blank.
  EXPECT_EQ(repair.ActorName, "citra@kivo.test");  // blank display name
  // The repair's insert names no attachment columns and no po_date, and both must come back absent
  // rather than as empty values.
  EXPECT_FALSE(repair.Attachment);
  EXPECT_EQ(repair.RequestedDeliveryDate, day("2026-04-30"));
  EXPECT_FALSE(repair.PODate);
  ASSERT_TRUE(repair.Repair);
  // Revision 0 is a real revision here: the repair stays on quotation 10 and moves from revision 0
  // to 1.
  EXPECT_EQ(repair.Repair->PreviousSourceRevision, 0);
  EXPECT_EQ(repair.Repair->NewSourceRevision, 1);
  EXPECT_EQ(repair.Repair->NewCustomerName, "PT Tujuh Baru");
  const std::vector<apicontract::PurchaseOrderSourceRepairDecisionDTO> sorted = {
      {"header:paymentTerms", "po"}, {"line:1:quantity", "po"}, {"line:2:uom", "quotation"}};
  EXPECT_EQ(repair.Repair->Decisions, sorted);
  ASSERT_EQ(repair.Items.size(), 1u);
  // A NULL quotation_item_no stays absent instead of turning into item 0.
  EXPECT_FALSE(repair.Items[0].QuotationItemNo);
  EXPECT_TRUE(repair.Items[0].DescriptionLines.empty());

  const PurchaseOrderCorrection& correction = (*h)[1];
  EXPECT_EQ(correction.ID, 501);
  // The seed gives no UUID, so only the length of its text form can be checked: 32 hex digits and
  // 4 hyphens.
  EXPECT_EQ(correction.UUID.size(), 36u);
  EXPECT_EQ(correction.Kind, "correction");
  EXPECT_EQ(correction.State, "saved");
  EXPECT_EQ(correction.Reason, "Typo in the address");
  EXPECT_EQ(correction.ActorName, "Budi");
  EXPECT_EQ(correction.CreatedAt, at("2026-03-07T01:00:00Z"));
  EXPECT_FALSE(correction.Repair);
  EXPECT_FALSE(correction.SourceMissing);
  EXPECT_EQ(correction.QuotationID, 10);
  EXPECT_EQ(correction.CustomerID, 50);
  EXPECT_EQ(correction.QuoteNumber, "1507260001");
  EXPECT_EQ(correction.TaxCategory, "SupplyOnly");
  EXPECT_EQ(correction.BillingAddress, "Jl. Lama");
  EXPECT_EQ(correction.PONumber, "PO-7");
  EXPECT_EQ(correction.PODate, day("2026-03-01"));
  EXPECT_EQ(correction.ReceivedDate, day("2026-03-05"));
  EXPECT_EQ(correction.GrandTotalMinor, 2220);
  EXPECT_EQ(correction.PpnBps, 1100);
  ASSERT_TRUE(correction.Attachment);
  EXPECT_EQ(correction.Attachment->Version, 3);
  EXPECT_EQ(correction.Attachment->SHA256, std::string(64, 'c'));
  EXPECT_EQ(correction.Attachment->Filename, "po-7.pdf");
  ASSERT_EQ(correction.Items.size(), 2u);
  EXPECT_EQ(correction.Items[0].LineNumber, 1);
  EXPECT_EQ(correction.Items[0].QuotationItemNo, 1);
  EXPECT_FALSE(correction.Items[0].QuotationSubNo);
  EXPECT_EQ(correction.Items[1].LineNumber, 2);
  EXPECT_EQ(correction.Items[1].QuotationSubNo, 1);
  EXPECT_EQ(correction.Items[1].NetMinor, 203);
  EXPECT_EQ(correction.Items[1].GroupKey, "q:2");
  EXPECT_EQ(correction.Items[1].ParentDescription, "Installation");
  EXPECT_EQ(correction.Items[1].DescriptionLines, std::vector<std::string>{"Two technicians"});
}

TEST_F(PurchaseOrderHistoryTest, DraftOverwriteOfANeverLinkedDraftHasNoSource) {
  auto h = history(2);
  ASSERT_TRUE(h) << h.error().text();
  ASSERT_EQ(h->size(), 1u);
  const PurchaseOrderCorrection& e = (*h)[0];
  EXPECT_EQ(e.Kind, "draft_overwrite");
  EXPECT_EQ(e.State, "draft");
  // The NULL quotation, revision and customer come out as 0. Since 0 is also a valid revision, as
  // in order 1, SourceMissing is what tells a missing source from revision 0.
  EXPECT_TRUE(e.SourceMissing);
  EXPECT_EQ(e.QuotationID, 0);
  EXPECT_EQ(e.SourceRevision, 0);
  EXPECT_EQ(e.CustomerID, 0);
  EXPECT_EQ(e.ActorName, "Ana");
  EXPECT_TRUE(e.Items.empty());
  EXPECT_FALSE(e.Repair);
}

TEST_F(PurchaseOrderHistoryTest, EmptyListOrNotFound) {
  // Order 3 exists but has no snapshots, which is a success with an empty list, not an error.
  auto none = history(3);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());

  struct Case {
    std::string what;
    std::int64_t id;
    std::string org;
  };
  // This must run after the suite's seed, which counts on a single organization. The new one owns
  // no orders.
  db_->exec("INSERT INTO organizations (id, name) VALUES ('00000000-0000-0000-0000-0000000000aa', 'Other')");
  const Case cases[] = {
      {"unknown id", 999, ""},
      {"zero id", 0, ""},
      {"another organization's order", 1, "00000000-0000-0000-0000-0000000000aa"},
  };
  for (const Case& c : cases) {
    // Order 1 exists, yet under the other organization it gets the same error as id 999, so the
    // answer does not reveal that the order exists elsewhere.
    auto r = history(c.id, c.org);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(is(r.error(), ErrPurchaseOrderNotFound)) << c.what << ": " << r.error().text();
    // The exact text is compared as well, so extra context wrapped around the error would fail
    // here even though the identity check above still passed.
    EXPECT_EQ(r.error().text(), "purchase order not found") << c.what;
  }
}

}  // namespace
}  // namespace kivo::store
