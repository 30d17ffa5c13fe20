/*
 * Runs corrections against a real database and reads the stored rows back with SQL. The database
 * is created once for the suite and rows stay in it from test to test, so the tests keep apart by
 * using different order ids, 40 to 49. They cover the successful correction, the refusals, the two
 * ways to meet a version conflict, what a snapshot records, and the database's own refusal to
 * change one. The snapshot count is checked along with the answer, because a refused correction
 * must leave nothing behind.
 */
#include "backend/store/purchase_orders/po_corrections.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_lines.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// The members are static because the suite shares one database. A new test needs an order id that
// no other test here uses, or its insert collides with rows left by an earlier one.
class PurchaseOrderCorrectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = new PurchaseOrderStore("po_corr"); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  // A saved live order on its own quotation at the given version: one line 2 × 1000 at 11 % PPN.
  static void savedOrder(std::int64_t id, std::int64_t version, std::string_view poNumber) {
    // The quotation id is derived from the order id: order 40 sits on quotation 1040 with quote
    // number 150721040. Expected strings further down rely on this.
    const std::string q = std::to_string(1000 + id);
    const std::string i = std::to_string(id);
    const std::string number = "'" + std::string(poNumber) + "'";
    // The version trigger is off during the insert so that the row keeps the version asked for,
    // and on again before a test relies on it. The order is selected from organizations to pick up
    // the org id; with a fixed order id, this counts on there being exactly one organisation. The
    // last writer is user 2, whom the stale-version test expects to see as Budi.
    db_->exec("INSERT INTO quotations (id, quote_number, customer_id) VALUES (" + q + ", '15072" + q + "', 50);"
              "ALTER TABLE purchase_orders DISABLE TRIGGER purchase_orders_bump_version_trigger;"
              "INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, "
              "received_date, currency, tax_zone, tax_type, created_by, updated_by, state, po_number, po_number_key, "
              "saved_at, saved_by, version, subtotal_minor, ppn_bps, ppn_minor, grand_total_minor, billing_address, "
              "payment_terms, confirmation_requested) SELECT " +
              i + ", id, " + q + ", 0, 50, 'PT Tujuh', DATE '2026-03-05', 'IDR', 'NonFTZ', 'Goods', 1, 2, 'saved', " +
              number + ", lower(" + number + "), NOW(), 1, " + std::to_string(version) +
              ", 2000, 1100, 220, 2220, 'Old address', '30 days', TRUE FROM organizations;"
              "ALTER TABLE purchase_orders ENABLE TRIGGER purchase_orders_bump_version_trigger;"
              "INSERT INTO purchase_order_items (purchase_order_id, line_number, description, quotation_item_no, "
              "quantity_scaled, uom, unit_price_minor, gross_minor, discount_minor, net_minor, description_lines) "
              "VALUES (" +
              i + ", 1, 'Old pump', 1, 20000, 'unit', 1000, 2000, 0, 2000, '[\"Cast iron\"]');");
  }

  // Differs from savedOrder in number, address, terms and line, so an assertion can tell the old
  // record from the new one. The order comes to 3 × 1000 where the stored one has 2 × 1000.
  static PurchaseOrderCorrectionInput correction(std::int64_t id, std::int64_t version, std::string reason) {
    PurchaseOrderCorrectionInput in;
    in.Update.ID = id;
    in.Update.ExpectedVersion = version;
    in.Update.UpdatedBy = 1;
    // The spaces here and in the payment terms are deliberate: the stored values must come back
    // trimmed.
    in.Update.PONumber = "  PO-NEW-" + std::to_string(id) + " ";
    in.Update.BillingAddress = "New address";
    in.Update.PaymentTerms = " 45 days ";
    PurchaseOrderItem item;
    item.Description = "New pump";
    item.QuantityScaled = 30000;
    item.UoM = "unit";
    item.UnitPriceMinor = 1000;
    in.Update.Items = {item};
    in.Reason = std::move(reason);
    return in;
  }

  // The organisation reaches the code through the context, not as an argument, so a correction
  // called with a bare Context would lack it.
  static Context ctx() { return WithOrgID(Context{}, db_->orgID()); }
  static Result<PurchaseOrderWriteResult> correct(const PurchaseOrderCorrectionInput& in) {
    return CorrectPurchaseOrder(db_->store(), ctx(), in);
  }
  static std::string value(const std::string& sql) { return db_->value(sql); }

  static PurchaseOrderStore* db_;
};
PurchaseOrderStore* PurchaseOrderCorrectionTest::db_ = nullptr;

TEST_F(PurchaseOrderCorrectionTest, CorrectionMovesOneVersionAndKeepsTheReplacedRecord) {
  savedOrder(40, 4, "PO-40");
  auto in = correction(40, 4, "  Customer sent a revised PO  ");
  in.Update.Currency = "USD";  // a correction never moves the basis
  in.Update.TaxZone = "FTZ";
  in.Update.ConfirmationRequested = false;
  auto r = correct(in);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->Order);
  EXPECT_FALSE(r->Conflict);
  const PurchaseOrder& po = *r->Order;
  // Header and lines are both rewritten, yet the version moves by one step, from 4 to 5. The
  // snapshot's resulting_version depends on that.
  EXPECT_EQ(po.Version, 5);
  EXPECT_EQ(po.State, "saved");
  EXPECT_EQ(po.PONumber, "PO-NEW-40");
  EXPECT_EQ(po.PaymentTerms, "45 days");
  EXPECT_EQ(po.BillingAddress, "New address");
  // The input asked for USD, FTZ and no confirmation request; the stored IDR, NonFTZ and request
  // must stay, and with them the 11 % rate.
  EXPECT_EQ(po.Currency, "IDR");
  EXPECT_EQ(po.TaxZone, "NonFTZ");
  EXPECT_EQ(po.PpnBps, 1100);
  EXPECT_TRUE(po.ConfirmationRequested);
  // 3 × 1000 is 3000, 11 % of it is 330, and together they make 3330.
  EXPECT_EQ(po.SubtotalMinor, 3000);
  EXPECT_EQ(po.PpnMinor, 330);
  EXPECT_EQ(po.GrandTotalMinor, 3330);
  ASSERT_EQ(po.Items.size(), 1u);
  EXPECT_EQ(po.Items[0].Description, "New pump");
  EXPECT_EQ(po.Items[0].NetMinor, 3000);
  // The comparison key has to follow the new number, or a later check for duplicates would still
  // compare against PO-40.
  EXPECT_EQ(value("SELECT po_number_key FROM purchase_orders WHERE id = 40"), "po-new-40");

  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_corrections WHERE purchase_order_id = 40"), "1");
  // Versions, kind, trimmed reason and actor describe the correction; the rest must be the
  // replaced values, such as PO-40 and 2000, 220, 2220. concat_ws skips nulls, so the missing
  // attachment is turned into 'none' to keep its place in the string.
  EXPECT_EQ(value("SELECT concat_ws('|', previous_version, resulting_version, kind, state, reason, actor, quotation_id, "
                  "source_revision, customer_id, po_number, billing_address, payment_terms, subtotal_minor, ppn_minor, "
                  "grand_total_minor, received_date, COALESCE(attachment_version::text, 'none')) "
                  "FROM purchase_order_corrections WHERE purchase_order_id = 40"),
            "4|5|correction|saved|Customer sent a revised PO|1|1040|0|50|PO-40|Old address|30 days|2000|220|2220|"
            "2026-03-05|none");
  // By now the order's own lines have been replaced, so "Old pump" with quantity 20000 can be
  // found in the snapshot alone.
  EXPECT_EQ(value("SELECT concat_ws('|', i.line_number, i.description, i.quotation_item_no, i.quantity_scaled, "
                  "i.net_minor, i.description_lines::text) FROM purchase_order_correction_items i "
                  "JOIN purchase_order_corrections c ON c.id = i.correction_id WHERE c.purchase_order_id = 40"),
            "1|Old pump|1|20000|2000|[\"Cast iron\"]");
}

TEST_F(PurchaseOrderCorrectionTest, RefusalsChangeNothing) {
  savedOrder(41, 2, "PO-41");
  savedOrder(42, 1, "PO-42");
  // Order 43 is inserted without a state or a source and stands for a draft.
  db_->exec("INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, "
            "received_date, currency, tax_zone, created_by, updated_by) SELECT 43, id, NULL, NULL, NULL, '', "
            "DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1 FROM organizations;");
  // A saved order whose quotation was deleted: former source.
  savedOrder(44, 1, "PO-44");
  // This update moves the version from 1 to 2. The former-source case therefore sends version 2;
  // with 1 it would meet the version conflict and not the refusal it is meant to reach.
  db_->exec("UPDATE purchase_orders SET quotation_id = NULL, former_quotation_id = 1044, "
            "former_quotation_uuid = gen_random_uuid(), former_quote_number = '150721044', former_source_revision = 0 "
            "WHERE id = 44");
  // Two bytes per character, so the text is 1000 bytes but 500 code points, which tells the two
  // ways of counting apart.
  std::string r500;
  for (int i = 0; i < 500; ++i) r500 += "\u00e9";

  struct Case {
    std::string what;
    PurchaseOrderCorrectionInput in;
    const Error* sentinel;
    std::string text;  // empty: only the sentinel is checked
  };
  // Takes the correction by value and returns the edited copy, so each case states just what it
  // changes.
  auto with = [](PurchaseOrderCorrectionInput in, auto edit) {
    edit(in);
    return in;
  };
  // Some cases are wrong in two ways to fix the order of checks: the blank PO number also lacks a
  // version, and the number is what must be reported. The unknown quotation item is refused after
  // the snapshot has been inserted, so it also tests that the transaction is dropped.
  std::vector<Case> cases = {
      {"id below 1", correction(0, 2, "r"), &ErrPurchaseOrderNotFound, "purchase order not found"},
      {"reason of spaces", correction(41, 2, " \t\u3000 "), &ErrCorrectionReasonRequired,
       "a correction reason is required"},
      {"reason of 501", correction(41, 2, r500 + "x"), &ErrPurchaseOrderDraftInvalid,
       "purchase order draft is invalid: the correction reason must be at most 500 characters"},
      {"blank PO number before any lock", with(correction(41, 0, "r"), [](auto& in) { in.Update.PONumber = "   "; }),
       &ErrPurchaseOrderNotReady,
       "purchase order is not ready to be saved: a saved purchase order needs its customer PO number"},
      {"version missing", correction(41, 0, "r"), &ErrPurchaseOrderVersionRequired, ""},
      {"a draft", correction(43, 1, "r"), &ErrPurchaseOrderNotSaved, "purchase order is not saved"},
      {"former source", correction(44, 2, "r"), &ErrPurchaseOrderNoLiveSource,
       "purchase order has no live source quotation; link a quotation before this action"},
      {"number of another saved order in another case", with(correction(41, 2, "r"), [](auto& in) {
         // Matches PO-42 after trimming and lower-casing, though neither the spaces nor the case
         // agree.
         in.Update.PONumber = " po-42 ";
       }),
       &ErrPurchaseOrderNumberTaken, "this customer already has a purchase order with that number"},
      {"unknown quotation item", with(correction(41, 2, "r"), [](auto& in) { in.Update.Items[0].QuotationItemNo = 4; }),
       &ErrPurchaseOrderUnknownQuotationItem, "purchase order line references an unknown quotation item: line 1 names item 4"},
      {"actor missing", with(correction(41, 2, "r"), [](auto& in) { in.Update.UpdatedBy = 0; }),
       &ErrPurchaseOrderDraftInvalid, "purchase order draft is invalid: the actor is required"},
  };
  for (const Case& c : cases) {
    auto r = correct(c.in);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(is(r.error(), *c.sentinel)) << c.what << ": " << r.error().text();
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text) << c.what;
    }
  }
  // Zero rows here means that the refusals reached after the snapshot insert did not keep it
  // either.
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_corrections WHERE purchase_order_id IN (41, 42, 43, 44)"), "0");
  // Order 43 is left out because its number is null: the concatenation would be null too, and
  // string_agg skips nulls.
  EXPECT_EQ(value("SELECT string_agg(version::text || ':' || po_number, ',' ORDER BY id) FROM purchase_orders "
                  "WHERE id IN (41, 42, 44)"),
            "2:PO-41,1:PO-42,2:PO-44");  // 44 moved once when its quotation went

  // 500 code points of multi-byte text pass.
  auto ok = correct(with(correction(41, 2, r500), [](auto& in) { in.Update.PONumber = "PO-41"; }));
  // Keeping PO-41 must not count as a clash with the order itself. Version 2 still fits because
  // the refusals above left the order as it was.
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->Order->Version, 3);
}

TEST_F(PurchaseOrderCorrectionTest, StaleVersionIsAConflictResultAndWritesNoSnapshot) {
  savedOrder(45, 3, "PO-45");
  auto r = correct(correction(45, 2, "r"));
  // A conflict is a success at the Result level: Order is empty and Conflict tells the caller what
  // is stored now, version 3 where 2 was expected.
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->Order);
  ASSERT_TRUE(r->Conflict);
  EXPECT_EQ(r->Conflict->CurrentVersion, 3);
  EXPECT_EQ(r->Conflict->CurrentState, "saved");
  // The name is that of the last writer, user 2, and not of user 1, who sent the correction.
  EXPECT_EQ(r->Conflict->UpdatedByName, "Budi");
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_corrections WHERE purchase_order_id = 45"), "0");
}

TEST_F(PurchaseOrderCorrectionTest, ACorrectionWaitingOnAConcurrentWriterMeetsTheConflict) {
  savedOrder(46, 1, "PO-46");
  // Another writer of the same loaded version holds the row lock and commits a change.
  Pool* pool = db_->store().PoolOrError().value();
  const std::string s = db_->store().ConfigSchema();
  // This transaction stays open while the correction runs on another one, so the pool has to
  // provide at least two connections.
  Tx first = pool->begin().value();
  ASSERT_TRUE(lockPurchaseOrderWrite(Context{}, first, s, db_->orgID(), 46, 1, "saved"));
  // launch::async forces a separate thread. A deferred call would not start before get(), and
  // nothing would be waiting at the lock.
  std::future<Result<PurchaseOrderWriteResult>> second =
      std::async(std::launch::async, [&] { return correct(correction(46, 1, "second")); });
  // A timeout shows that the correction has not finished while the row is locked. This is an
  // EXPECT because leaving the test here would destroy the future, whose destructor waits for the
  // thread while the first transaction still holds the lock.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);  // waits at the lock
  // The statement does not set the version, yet the row goes to 2, as the conflict below reports.
  // User 1 becomes the last writer, shown as Ana.
  ASSERT_TRUE(first.query("UPDATE " + s + ".purchase_orders SET updated_by = 1, updated_at = NOW() WHERE id = 46"));
  ASSERT_TRUE(first.commit());

  // Once the lock is free, the correction compares its expected version 1 with the committed 2.
  // Had it compared before waiting, it would have overwritten the other change.
  auto b = second.get();
  ASSERT_TRUE(b) << b.error().text();
  ASSERT_TRUE(b->Conflict);
  EXPECT_EQ(b->Conflict->CurrentVersion, 2);
  EXPECT_EQ(b->Conflict->UpdatedByName, "Ana");
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_corrections WHERE purchase_order_id = 46"), "0");
}

TEST_F(PurchaseOrderCorrectionTest, SnapshotRecordsTheActivePDFAndTheSourceOnlyWhenLive) {
  savedOrder(47, 1, "PO-47");
  // 64 characters is the length of a SHA-256 in hex. The active document has a's and the replaced
  // one b's, so the assertion shows which row was read.
  const std::string sha(64, 'a');
  // Version 2 is marked inactive and version 3 is left at the default, so the snapshot has to pick
  // by the active flag.
  db_->exec("INSERT INTO purchase_order_documents (org_id, purchase_order_id, version, pdf_data, sha256, size_bytes, "
            "original_filename, uploaded_by, active, replaced_at) SELECT id, 47, 2, '\\x25'::bytea, '" +
            std::string(64, 'b') + "', 1, 'old.pdf', 1, FALSE, NOW() FROM organizations;"
            "INSERT INTO purchase_order_documents (org_id, purchase_order_id, version, pdf_data, sha256, size_bytes, "
            "original_filename, uploaded_by) SELECT id, 47, 3, '\\x25'::bytea, '" + sha +
            "', 1, 'po-47.pdf', 1 FROM organizations;");
  ASSERT_TRUE(correct(correction(47, 1, "with pdf")));
  EXPECT_EQ(value("SELECT concat_ws('|', attachment_version, attachment_sha256, attachment_filename) "
                  "FROM purchase_order_corrections WHERE purchase_order_id = 47"),
            "3|" + sha + "|po-47.pdf");

  Pool* pool = db_->store().PoolOrError().value();
  // Order 40 gets no document in this suite, so the result is the same whether or not its own test
  // has run. The pool serves as the Querier here, since a plain read needs no transaction.
  auto att = loadActivePurchaseOrderAttachment(Context{}, *pool, db_->store().ConfigSchema(), 40);
  ASSERT_TRUE(att) << att.error().text();
  // The outer Result has succeeded; it is the optional inside that is empty.
  EXPECT_FALSE(*att);

  // A draft overwrite of a never-linked draft names no source.
  db_->exec("INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, "
            "received_date, currency, tax_zone, created_by, updated_by) SELECT 48, id, NULL, NULL, NULL, '', "
            "DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1 FROM organizations;");
  // The snapshot writer is called directly because CorrectPurchaseOrder refuses drafts. The caller
  // owns the transaction, so the row is kept by the commit below and not by the call.
  Tx tx = pool->begin().value();
  auto draft = getPurchaseOrder(Context{}, tx, db_->store().ConfigSchema(), db_->orgID(), 48).value();
  auto id = insertPurchaseOrderCorrection(Context{}, tx, db_->store().ConfigSchema(), db_->orgID(), 2, draft,
                                          kSnapshotDraftOverwrite, kDraftOverwriteReason);
  ASSERT_TRUE(id) << id.error().text();
  ASSERT_TRUE(tx.commit());
  // Each nullable column is turned into the word 'null', as concat_ws would drop it. The draft's
  // empty PO number must be stored as null and not as an empty string.
  EXPECT_EQ(value("SELECT concat_ws('|', kind, state, reason, COALESCE(quotation_id::text, 'null'), "
                  "COALESCE(source_revision::text, 'null'), COALESCE(customer_id::text, 'null'), "
                  "COALESCE(po_number, 'null')) FROM purchase_order_corrections WHERE id = " +
                  std::to_string(*id)),
            "draft_overwrite|draft|Draft overwritten after a concurrent save|null|null|null|null");
}

TEST_F(PurchaseOrderCorrectionTest, SnapshotsAndTheirLinesRefuseEveryUpdate) {
  savedOrder(49, 1, "PO-49");
  ASSERT_TRUE(correct(correction(49, 1, "evidence")));
  // The correction wrote one snapshot with one line, so both lookups give a single id.
  const std::string snapshot = value("SELECT id FROM purchase_order_corrections WHERE purchase_order_id = 49");
  const std::string lineID = value("SELECT id FROM purchase_order_correction_items WHERE correction_id = " + snapshot);
  struct Case {
    std::string sql;
    std::string id;
  };
  const Case cases[] = {
      {"UPDATE purchase_order_corrections SET reason = 'rewritten' WHERE id = " + snapshot, snapshot},
      {"UPDATE purchase_order_correction_items SET description = 'x' WHERE id = " + lineID, lineID},
  };
  Pool* pool = db_->store().PoolOrError().value();
  for (const Case& c : cases) {
    std::string sql = c.sql;
    // Inserts the schema right after "UPDATE ", which is 7 characters long, giving "UPDATE
    // <schema>.purchase_order_corrections …". The pool gets the statement as written, with no
    // schema added for it.
    sql.replace(sql.find("UPDATE ") + 7, 0, db_->store().ConfigSchema() + ".");
    auto r = pool->query(sql);
    ASSERT_FALSE(r) << sql;
    // 23514 is PostgreSQL's code for a check violation, so the refusal comes from the database and
    // holds for any writer, not just for this store code.
    EXPECT_TRUE(is_pg_error(r.error(), "23514")) << r.error().text();
    // The message names the id of the row that was touched, so for a snapshot line it is the
    // line's id and not that of its snapshot.
    EXPECT_NE(r.error().text().find("purchase order correction " + c.id +
                                    " is immutable; record a new correction instead"),
              std::string::npos)
        << r.error().text();
  }
}

}  // namespace
}  // namespace kivo::store
