/*
 * Exercises the final save and the review read against a test database, checking both what comes
 * back and what is left in the tables. The fixture keeps one database for the suite and hands out
 * fresh ids; a test builds a draft with its own quotation, takes a request that matches that
 * quotation, bends it where needed and sends it through finalize. A stale version or an already
 * saved order is a successful result with Conflict or SavedRecord set, while the other refusals
 * come back as errors. The number key and its conflict check are tested apart, without a database.
 */
#include "backend/store/purchase_orders/po_finalize.h"

#include <gtest/gtest.h>

#include <functional>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_lines.h"
#include "backend/store/purchase_orders/po_reconciliation.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// The two functions depend on each other: the key decides which numbers collide in the index, and
// the conflict check recognises the violation that such a collision raises.
TEST(PurchaseOrderNumberKeyRule, TrimsAndLowerCases) {
  struct Case {
    std::string in, want;
  };
  // The third case shows that trimming and lower-casing work on Unicode, not just ASCII: a
  // no-break space and an em space are stripped and "Ä" becomes "ä". The literals are split before
  // "B" and "b" because a hex escape takes in every hex digit that follows, so \x84B would be read
  // as one oversized character.
  const Case cases[] = {{"  ab-12 ", "ab-12"}, {"AB-12", "ab-12"}, {"\xC2\xA0\xC3\x84" "B\xE2\x80\x83", "\xC3\xA4" "b"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(PurchaseOrderNumberKey(c.in), c.want) << c.in;
  // The PgError sits under an added "save" wrapper, so the check has to look through wrapping to
  // reach the payload.
  EXPECT_TRUE(isSavedPurchaseOrderNumberConflict(
      wrap("save", Error::with_payload("dup", PgError{"23505", "purchase_orders_saved_number_idx", "dup", ""}))));
  // The SQLSTATE is the same, 23505 for a unique violation, but the index is another one. Matching
  // on the code alone would report a clash over a quotation as a taken PO number.
  EXPECT_FALSE(isSavedPurchaseOrderNumberConflict(
      Error::with_payload("dup", PgError{"23505", "purchase_orders_active_quotation_idx", "dup", ""})));
}

// Rows written by one test stay visible to later ones, since the database is shared. Tests keep
// apart by taking new order ids from nextID_ and deriving quotation and revision ids from them.
// Customer 50 is common to the drafts, so their PO numbers can collide across tests.
class FinalizeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = new PurchaseOrderStore("po_finalize"); }
  static void TearDownTestSuite() {
    delete db_;
    // Cleared after the delete so that a repeated run of the suite does not start from a dangling
    // pointer.
    db_ = nullptr;
  }
  static Context ctx() { return WithOrgID(Context{}, db_->orgID()); }
  static Pool& pool() { return *db_->store().PoolOrError().value(); }
  static std::string schema() { return db_->store().ConfigSchema(); }
  static std::string value(const std::string& sql) { return db_->value(sql); }
  // The column text goes into the SELECT as it is, so a whole SQL expression works too. Booleans
  // come back as "t" or "f" here, unlike session(), whose cast to text gives "true" or "false".
  static std::string v(std::int64_t id, const std::string& column) {
    return value("SELECT " + column + " FROM purchase_orders WHERE id = " + std::to_string(id));
  }

  // A live draft at version 1 on a quotation of its own (revision 0: one line, item 1 "Pump"
  // 2 unit × 1000, 30 days, FOB, NonFTZ goods at 11 % PPN) with an editable session on it.
  static std::int64_t liveDraft(bool withSession = true) {
    // One counter value gives three ids: order 100 gets quotation 1100 and revision 5100.
    // ReviewRead relies on the offset of 1000 to reach the quotation, so the two must change
    // together.
    const std::int64_t id = nextID_++;
    const std::string i = std::to_string(id), q = std::to_string(1000 + id), r = std::to_string(5000 + id);
    // The figures have to agree across the tables: 2 × 1000 is 2000, 1100 basis points of that are
    // 220, and the customer total is 2220. The order takes org_id by selecting from organizations,
    // which yields one row per organization, so the fixed id works only with a single
    // organization. confirmation_requested starts as TRUE so that a save can show the stored wish
    // being replaced.
    db_->exec("INSERT INTO quotations (id, quote_number, customer_id) VALUES (" + q + ", '15072" + q + "', 50);"
              "INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, recipient_address, "
              "subject, incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, "
              "tax_category, tax_rate_bps, tax_type, currency) VALUES (" + r + ", " + q +
              ", 0, 'Budi', 'Jl. Pelabuhan 3', 'Pumps', 'FOB', 30, 30, 14, 0, 'NonFTZ', '', 1100, 'Goods', 'IDR');"
              "INSERT INTO quotation_revision_totals (revision_id, original_subtotal, original_discount, "
              "original_grand_total, marginalized_subtotal, marginalized_discount, marginalized_grand_total, tax_amount, "
              "marginalized_grand_after_tax, profit_amount, nett_profit, ppn_amount, customer_grand_total) VALUES (" + r +
              ", 2000, 0, 2000, 2000, 0, 2000, 220, 2220, 0, 0, 220, 2220);"
              "INSERT INTO quotation_revision_items (revision_id, item_no, description, qty, uom, unit_price, "
              "margin_percent, margin_amount, original_total, marginalized_unit_price, marginalized_total, "
              "list_unit_price, show_sub_prices, discount_enabled, discount_percent) VALUES (" + r +
              ", 1, 'Pump', 2, 'unit', 1000, 0, 0, 2000, 1000, 2000, 1000, FALSE, FALSE, 0);"
              "INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, "
              "received_date, currency, tax_zone, tax_type, ppn_bps, created_by, updated_by, confirmation_requested) "
              "SELECT " + i + ", id, " + q + ", 0, 50, 'PT Tujuh', DATE '2026-03-05', 'IDR', 'NonFTZ', 'Goods', 1100, "
              "1, 1, TRUE FROM organizations;");
    if (withSession) {
      auto s = createReconciliationSessionTx(ctx(), pool(), schema(), db_->orgID(), id, 1000 + id, 0, 5000 + id, 1, 1, 1);
      // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value
      // and do not compile in a function that returns an id.
      EXPECT_TRUE(s) << s.error().text();
    }
    return id;
  }

  // A request that matches the source exactly, confirmed without a PDF.
  static PurchaseOrderFinalize request(std::int64_t id, std::int64_t version = 1) {
    // The spaces around the PO number and the payment terms, and the line number 9, are there to
    // be normalised by the save. Once trimmed, terms, incoterm, address and line equal the
    // quotation's, so no difference needs a decision. UpdatedBy is 2 while the draft was created
    // by 1, which lets SavedBy be told from the creator.
    PurchaseOrderFinalize f;
    f.Update.ID = id;
    f.Update.ExpectedVersion = version;
    f.Update.UpdatedBy = 2;
    f.Update.PONumber = "  ab-" + std::to_string(id) + " ";
    f.Update.PaymentTerms = " 30 days ";
    f.Update.Incoterms = "FOB";
    f.Update.BillingAddress = "Jl. Pelabuhan 3";
    // Quantities are held in ten-thousandths: 20000 stands for the quotation's 2 units, and at
    // 1000 each the line comes to 2000.
    f.Update.Items = {PurchaseOrderItem{.QuotationItemNo = 1, .LineNumber = 9, .Description = "Pump",
                                        .QuantityScaled = 20000, .UoM = "unit", .UnitPriceMinor = 1000}};
    f.DocumentConfirmed = true;
    return f;
  }

  static Result<PurchaseOrderWriteResult> finalize(const PurchaseOrderFinalize& f) {
    return FinalizePurchaseOrder(db_->store(), ctx(), f);
  }
  static std::string session(std::int64_t id, const std::string& column) {
    return value("SELECT " + column + "::text FROM purchase_order_reconciliation_sessions WHERE active AND "
                 "purchase_order_id = " + std::to_string(id));
  }
  // Writes the table directly. size_bytes agrees with the four bytes of pdf_data, but sha256 is 64
  // filler characters, so this row does not suit a test that recomputes the digest.
  static void attachPDF(std::int64_t id) {
    db_->exec("INSERT INTO purchase_order_documents (org_id, purchase_order_id, version, pdf_data, sha256, size_bytes, "
              "uploaded_by) VALUES ('" + db_->orgID() + "', " + std::to_string(id) + ", 1, '\\x25504446', '" +
              std::string(64, 'a') + "', 4, 1)");
  }

  static PurchaseOrderStore* db_;
  static std::int64_t nextID_;
};
PurchaseOrderStore* FinalizeTest::db_ = nullptr;
// Starting at 100 keeps generated numbers such as "ab-100" clear of the "AB-12" that the refusal
// test saves.
std::int64_t FinalizeTest::nextID_ = 100;

TEST_F(FinalizeTest, SavesTheDraftAndFreezesItsSession) {
  const std::int64_t id = liveDraft();
  PurchaseOrderFinalize f = request(id);
  f.Update.DiscountPercent = 10;
  f.Update.Currency = "USD";  // the stored basis stays
  auto r = finalize(f);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->Order);
  const PurchaseOrder& po = *r->Order;
  EXPECT_EQ(po.State, "saved");
  EXPECT_EQ(po.Version, 2);
  EXPECT_EQ(po.PONumber, "ab-" + std::to_string(id));
  // Key and number are equal here only because the request's number is already lower case; the
  // number itself is just trimmed.
  EXPECT_EQ(v(id, "po_number_key"), "ab-" + std::to_string(id));
  EXPECT_EQ(po.PaymentTerms, "30 days");
  EXPECT_EQ(po.Currency, "IDR");
  EXPECT_EQ(timefmt::date(po.ReceivedDate), "2026-03-05");  // absent: the stored date
  ASSERT_EQ(po.Items.size(), 1u);
  EXPECT_EQ(po.Items[0].LineNumber, 1);
  // The retired order discount is stored as sent and priced as nothing.
  EXPECT_EQ(po.DiscountPercent, 10);
  EXPECT_EQ(po.DiscountMinor, 0);
  // Were the 10 percent applied, the subtotal of 2000 would shrink to 1800 before tax. Instead 11
  // percent of the full 2000 gives 220 and a total of 2220.
  EXPECT_EQ(po.SubtotalMinor, 2000);
  EXPECT_EQ(po.PpnMinor, 220);
  EXPECT_EQ(po.GrandTotalMinor, 2220);
  EXPECT_EQ(po.SavedBy, 2);
  EXPECT_TRUE(po.PdfAbsentConfirmed);
  EXPECT_EQ(v(id, "pdf_absent_confirmed_by"), "2");
  // The draft asked for a number; the final save's own choice replaces that wish.
  EXPECT_FALSE(po.ConfirmationRequested);
  EXPECT_FALSE(po.ConfirmationNumber);
  // The freeze keeps the session active but read-only, and stamps it with the version the save
  // produced.
  EXPECT_EQ(session(id, "readonly"), "true");
  EXPECT_EQ(session(id, "po_version"), "2");
}

TEST_F(FinalizeTest, ConfirmationNumberOnRequest) {
  const std::int64_t id = liveDraft();
  attachPDF(id);
  PurchaseOrderFinalize f = request(id);
  f.AssignConfirmationNumber = true;
  auto r = finalize(f);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->Order);
  // Saving moves the order from 1 to 2 and assigning the number moves it on to 3. The session
  // stays at 2, the version it was frozen at, so the two versions need not be equal on a saved
  // order.
  EXPECT_EQ(r->Order->Version, 3);
  ASSERT_TRUE(r->Order->ConfirmationNumber);
  EXPECT_TRUE(r->Order->ConfirmationNumber->starts_with("2307"));
  EXPECT_TRUE(r->Order->ConfirmationRequested);
  EXPECT_EQ(session(id, "po_version"), "2");
  // A PDF is attached: no absence is recorded even though the request confirmed one.
  EXPECT_FALSE(r->Order->PdfAbsentConfirmed);
  EXPECT_EQ(v(id, "pdf_absent_confirmed_at IS NULL AND pdf_absent_confirmed_by IS NULL"), "t");
}

TEST_F(FinalizeTest, StaleVersionAndSavedRecordAreResults) {
  const std::int64_t id = liveDraft();
  // The statement does not set version, yet the checks below expect 2, so the bump has to come
  // from the database itself.
  db_->exec("UPDATE purchase_orders SET billing_address = 'moved on' WHERE id = " + std::to_string(id));
  // Stale, and also without PDF confirmation and with an undecided difference: the conflict wins.
  PurchaseOrderFinalize f = request(id, 1);
  f.DocumentConfirmed = false;
  f.Update.PaymentTerms = "60 days";
  auto r = finalize(f);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->Conflict);
  EXPECT_EQ(r->Conflict->CurrentVersion, 2);
  EXPECT_EQ(r->Conflict->CurrentState, "draft");
  EXPECT_FALSE(r->Order);
  EXPECT_EQ(v(id, "state"), "draft");

  // The refused attempt left the draft usable, so repeating it with the current version, 2, and a
  // clean request succeeds.
  auto saved = finalize(request(id, 2));
  ASSERT_TRUE(saved && saved->Order) << (saved ? "" : saved.error().text());
  // Version 3 is what the save just produced, so nothing is stale here: SavedRecord is decided by
  // the order's state, not by a version mismatch.
  auto again = finalize(request(id, 3));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->SavedRecord);
  EXPECT_FALSE(again->Order);
}

TEST_F(FinalizeTest, RefusalsLeaveTheDraftAsItWas) {
  // This order is inserted without a quotation, which is what makes it refuse for want of a live
  // source.
  const std::int64_t never = nextID_++;
  db_->exec("INSERT INTO purchase_orders (id, org_id, customer_name, received_date, currency, tax_zone, created_by, "
            "updated_by) SELECT " + std::to_string(never) + ", id, 'PT Tujuh', DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1 "
            "FROM organizations");
  // Saved first, so that its key "ab-12" is already in the index when the last case sends " ab-12
  // " for the same customer.
  const std::int64_t taken = liveDraft(false);
  ASSERT_TRUE(finalize([&] {
    PurchaseOrderFinalize f = request(taken);
    f.Update.PONumber = "AB-12";
    return f;
  }()));

  struct Case {
    std::string name;
    std::function<void(PurchaseOrderFinalize&)> change;
    Error want;
    std::string text;  // when not empty, the exact message
    // Sends the case to the order without a quotation instead of the common draft.
    bool onNever = false;
  };
  // The cases share one draft at version 1, so a case that let anything through would upset those
  // after it. A case that breaks two rules at once also pins which refusal comes first.
  const std::vector<Case> cases = {
      {"no id", [](PurchaseOrderFinalize& f) { f.Update.ID = 0; }, ErrPurchaseOrderNotFound},
      {"payment terms over 500", [](PurchaseOrderFinalize& f) { f.Update.PaymentTerms = std::string(501, 'x'); },
       ErrPurchaseOrderDraftInvalid, "purchase order draft is invalid: payment terms must be at most 500 characters"},
      {"no version", [](PurchaseOrderFinalize& f) { f.Update.ExpectedVersion = 0; }, ErrPurchaseOrderVersionRequired},
      {"never linked", [](PurchaseOrderFinalize&) {}, ErrPurchaseOrderNoLiveSource, "", true},
      {"no PO number", [](PurchaseOrderFinalize& f) { f.Update.PONumber = "  "; }, ErrPurchaseOrderNotReady,
       "purchase order is not ready to be saved: a saved purchase order needs its customer PO number"},
      {"unknown quotation item", [](PurchaseOrderFinalize& f) { f.Update.Items[0].QuotationItemNo = 7; },
       ErrPurchaseOrderUnknownQuotationItem},
      {"undecided difference before the missing PDF",
       [](PurchaseOrderFinalize& f) {
         // Terms of 60 days differ from the quotation's 30 and carry no decision, while the PDF is
         // unconfirmed as well. The difference has to be the one reported.
         f.Update.PaymentTerms = "60 days";
         f.DocumentConfirmed = false;
       },
       ErrPurchaseOrderDifferencesUnresolved},
      {"no PDF, not confirmed", [](PurchaseOrderFinalize& f) { f.DocumentConfirmed = false; },
       ErrPurchaseOrderMissingPDFUnconfirmed},
      {"number taken by a saved order of the customer", [](PurchaseOrderFinalize& f) { f.Update.PONumber = " ab-12 "; },
       ErrPurchaseOrderNumberTaken},
  };
  const std::int64_t id = liveDraft();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PurchaseOrderFinalize f = request(c.onNever ? never : id);
    c.change(f);
    auto r = finalize(f);
    ASSERT_FALSE(r);
    // Compares the kind of error, which still matches when detail has been added to the message;
    // the exact wording is checked only where a case gives it.
    EXPECT_TRUE(is(r.error(), c.want)) << r.error().text();
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
  EXPECT_EQ(v(id, "state"), "draft");
  EXPECT_EQ(v(id, "version"), "1");
  EXPECT_EQ(session(id, "readonly"), "false");
  // The draft was created without lines, so a count of 0 shows that no refused request left its
  // own behind.
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_items WHERE purchase_order_id = " + std::to_string(id)), "0");
}

TEST_F(FinalizeTest, TheGateBlocksTheSave) {
  const std::int64_t id = liveDraft();
  const std::string sessionID = session(id, "id");
  // The request itself says FOB, as the quotation does, so comparing the two finds nothing. Only
  // this stored, unresolved item can block the save, which proves that the session is consulted
  // too.
  db_->exec("INSERT INTO purchase_order_reconciliation_items (org_id, session_id, purchase_order_id, key, field, kind, "
            "label, po_value, source_value, status, actor_id) VALUES ('" + db_->orgID() + "', " + sessionID + ", " +
            std::to_string(id) + ", 'header:incoterms', 'header:incoterms', 'difference', 'Incoterms', '\"CIF\"', "
            "'\"FOB\"', 'unresolved', 1)");
  auto r = finalize(request(id));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), R"(purchase order differences are unresolved: reconciliation item "header:incoterms" is unresolved)");
  EXPECT_EQ(session(id, "readonly"), "false");
  EXPECT_EQ(v(id, "state"), "draft");
}

TEST_F(FinalizeTest, OverwriteKeepsTheDraftInTheHistory) {
  const std::int64_t id = liveDraft(false);  // created before sessions existed: the freeze changes nothing
  PurchaseOrderFinalize f = request(id);
  f.Update.Overwrite = true;
  auto r = finalize(f);
  ASSERT_TRUE(r && r->Order) << (r ? "" : r.error().text());
  // The snapshot carries the state and version from before the save, and 1->2 shows that keeping
  // it costs no extra version step.
  EXPECT_EQ(value("SELECT kind || ' ' || state || ' ' || previous_version || '->' || resulting_version || ' ' || reason "
                  "FROM purchase_order_corrections WHERE purchase_order_id = " + std::to_string(id)),
            "draft_overwrite draft 1->2 Draft overwritten after a concurrent save");
}

TEST_F(FinalizeTest, ReviewRead) {
  const std::int64_t id = liveDraft();
  auto review = GetPurchaseOrderReview(db_->store(), ctx(), id);
  ASSERT_TRUE(review) << review.error().text();
  EXPECT_EQ(review->Order.ID, id);
  ASSERT_EQ(review->Source.Lines.size(), 1u);
  EXPECT_EQ(review->Source.Lines[0].Description, "Pump");
  EXPECT_EQ(review->DocumentState, "none");
  attachPDF(id);
  // The request confirms a missing PDF although one is now attached; that does not stop the save.
  ASSERT_TRUE(finalize(request(id)));
  review = GetPurchaseOrderReview(db_->store(), ctx(), id);  // a saved record reads as well
  ASSERT_TRUE(review) << review.error().text();
  EXPECT_EQ(review->DocumentState, "attached");

  // Only the quotation moves to customer 51 while the order keeps 50, so the review has to compare
  // the stored record with the live source. The quotation belongs to this test alone, which leaves
  // other drafts untouched.
  db_->exec("INSERT INTO customers (id, customer_code, legal_name) VALUES (51, 8, 'PT Delapan');"
            "UPDATE quotations SET customer_id = 51 WHERE id = " + std::to_string(1000 + id));
  review = GetPurchaseOrderReview(db_->store(), ctx(), id);
  ASSERT_FALSE(review);
  EXPECT_EQ(review.error().text(),
            "purchase order source does not match the record: customer 50 is not the revision's customer 51");
  EXPECT_TRUE(is(GetPurchaseOrderReview(db_->store(), ctx(), 99999).error(), ErrPurchaseOrderNotFound));
}

}  // namespace
}  // namespace kivo::store
