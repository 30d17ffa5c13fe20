/*
 * Tests the purchase-order write path in two layers. The first needs no database and checks the
 * conflict error's text and payload, its translation into a write result, and the exact message
 * for each bad input field. The second seeds orders into a database shared by the suite, then
 * drives the row lock and the header update against them, including two transactions competing for
 * one row. Each database test seeds order ids of its own, so rows left behind by one do not
 * disturb another.
 */
#include "backend/store/purchase_orders/po_write.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// A malformed literal has no value to return, so these two helpers are meant for constants written
// in the tests.
Time at(std::string_view rfc3339) { return timefmt::parse_rfc3339(rfc3339).value(); }
Date day(std::string_view text) { return timefmt::parse_date(text).value(); }

// The smallest line the validators accept: a positive quantity and a price that is not negative.
// Cases start from it and spoil one field, so the expected message can come from that field alone.
// An empty argument leaves ClientKey absent rather than set to "".
PurchaseOrderItem line(std::string clientKey = "") {
  PurchaseOrderItem item;
  item.Description = "Pump";
  item.QuantityScaled = 10000;
  item.UnitPriceMinor = 1000;
  if (!clientKey.empty()) item.ClientKey = std::move(clientKey);
  return item;
}

// ---- the conflict error and the write result ----

TEST(PurchaseOrderVersionConflict, NamesTheWriterVersionAndMomentAndIsRecognisedThroughWrapping) {
  struct Case {
    std::string name;
    std::int64_t by;
    std::string want;
  };
  // An empty name and one made of a space and a no-break space must both fall back to the user id,
  // which shows that the trimming covers more than ASCII blanks. " Ana " shows that a real name is
  // trimmed as well.
  const Case cases[] = {
      {"", 12, "purchase order was saved since it was loaded: user 12 saved version 7 at 2026-03-02T02:15:00Z"},
      {"  \u00a0", 12, "purchase order was saved since it was loaded: user 12 saved version 7 at 2026-03-02T02:15:00Z"},
      {" Ana ", 1, "purchase order was saved since it was loaded: Ana saved version 7 at 2026-03-02T02:15:00Z"},
  };
  for (const Case& c : cases) {
    // The quarter second must be gone from the expected text, which ends in 02:15:00Z.
    PurchaseOrderVersionConflictError conflict{.UpdatedAt = at("2026-03-02T02:15:00.250Z"),
                                               .CurrentState = "saved",
                                               .UpdatedByName = c.name,
                                               .CurrentVersion = 7,
                                               .UpdatedBy = c.by};
    // The extra layer imitates a caller adding context. The sentinel and the payload must both
    // still be found beneath it.
    Error err = wrap("save purchase order draft", conflict.AsError());
    EXPECT_EQ(err.text(), "save purchase order draft: " + c.want);
    EXPECT_TRUE(is(err, ErrPurchaseOrderVersionConflict));
    const auto* payload = as<PurchaseOrderVersionConflictError>(err);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->CurrentVersion, 7);
    EXPECT_EQ(payload->CurrentState, "saved");
  }
}

TEST(PurchaseOrderWriteOutcome, ConflictAndNotDraftAreResultsEverythingElseStaysAnError) {
  // The state here is "draft", so the checks below show that a conflict does not set SavedRecord
  // by itself.
  PurchaseOrderVersionConflictError conflict{.CurrentState = "draft", .CurrentVersion = 4, .UpdatedBy = 2};
  auto r = purchaseOrderWriteOutcome(wrap("outer", conflict.AsError()));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->Conflict);
  EXPECT_EQ(r->Conflict->CurrentVersion, 4);
  EXPECT_FALSE(r->SavedRecord);
  EXPECT_FALSE(r->Order);

  // The bare sentinel, with no payload, must set the flag and leave Conflict empty.
  r = purchaseOrderWriteOutcome(ErrPurchaseOrderNotDraft);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->SavedRecord);
  EXPECT_FALSE(r->Conflict);

  // Stands for the errors that are not expected outcomes; it must come back unchanged in kind.
  r = purchaseOrderWriteOutcome(ErrPurchaseOrderNotFound);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrPurchaseOrderNotFound));
}

// ---- validators ----

TEST(PurchaseOrderUpdateValidation, RefusesEachBadFieldWithItsMessage) {
  const std::string multi500(500, 'a');
  // Each of these characters takes two bytes in UTF-8, so the string is 500 code points but 1000
  // bytes. A limit counted in bytes would refuse it.
  std::string multiByte500;
  for (int i = 0; i < 500; ++i) multiByte500 += "\u00e9";

  struct Case {
    std::string what;
    PurchaseOrderUpdate in;
    std::string want;  // empty: passes
  };
  // Builds a valid one-line update and lets the case edit it. The lambda is generic, so each case
  // can pass its own closure.
  auto with = [](auto edit) {
    PurchaseOrderUpdate in;
    in.Items = {line()};
    edit(in);
    return in;
  };
  const std::string invalid = "purchase order draft is invalid: ";
  // Limits are mostly tested as pairs, the largest value that passes beside the smallest that
  // fails. For the client key, 7 bytes of prefix plus 113 makes 120 and passes, while 7 plus 114
  // makes 121 and fails.
  std::vector<Case> cases = {
      {"payment terms 500 multi-byte", with([&](auto& in) { in.PaymentTerms = multiByte500; }), ""},
      {"payment terms 501", with([&](auto& in) { in.PaymentTerms = multiByte500 + "x"; }),
       invalid + "payment terms must be at most 500 characters"},
      {"quantity zero", with([](auto& in) { in.Items[0].QuantityScaled = 0; }),
       invalid + "line 1 quantity must be positive"},
      {"negative price", with([](auto& in) { in.Items[0].UnitPriceMinor = -1; }),
       invalid + "line 1 unit price must not be negative"},
      {"sub-item without item", with([](auto& in) { in.Items[0].QuotationSubNo = 1; }),
       invalid + "line 1 names a sub-item without its item"},
      {"negative id", with([](auto& in) { in.Items[0].ID = -3; }),
       invalid + "line 1 carries an invalid persisted id"},
      {"bare prefix key", with([](auto& in) { in.Items[0].ClientKey = "client:"; }),
       invalid + "line 1 carries an invalid client key (want `client:<id>`)"},
      {"prefix and one character", with([](auto& in) { in.Items[0].ClientKey = "client:a"; }), ""},
      {"121-byte key", with([](auto& in) { in.Items[0].ClientKey = "client:" + std::string(114, 'k'); }),
       invalid + "line 1 carries an invalid client key (want `client:<id>`)"},
      {"120-byte key", with([](auto& in) { in.Items[0].ClientKey = "client:" + std::string(113, 'k'); }), ""},
      {"other prefix", with([](auto& in) { in.Items[0].ClientKey = "server:abc"; }),
       invalid + "line 1 carries an invalid client key (want `client:<id>`)"},
      {"group key 121", with([](auto& in) { in.Items[0].GroupKey = std::string(121, 'g'); }),
       invalid + "line 1 group key must be at most 120 characters"},
      {"parent 501", with([&](auto& in) { in.Items[0].ParentDescription = multi500 + "x"; }),
       invalid + "line 1 parent description must be at most 500 characters"},
      {"50 description lines", with([](auto& in) { in.Items[0].DescriptionLines.assign(50, "x"); }), ""},
      {"51 description lines", with([](auto& in) { in.Items[0].DescriptionLines.assign(51, "x"); }),
       invalid + "line 1 has more than 50 description lines"},
      {"description line 501", with([&](auto& in) { in.Items[0].DescriptionLines = {"ok", multi500 + "x"}; }),
       invalid + "line 1 description lines must be at most 500 characters"},
      {"second line counted by position",
       with([](auto& in) {
         in.Items.push_back(line());
         in.Items[1].QuantityScaled = -1;
       }),
       invalid + "line 2 quantity must be positive"},
      {"repeated client key",
       with([](auto& in) { in.Items = {line("client:A"), line(), line("client:B"), line("client:A")}; }),
       invalid + "lines 1 and 4 claim the same client key \"client:A\""},
      {"empty keys never collide", with([](auto& in) { in.Items = {line(), line()}; }), ""},
      // A line check wins over the duplicate-key check, which runs after every line passed.
      {"line check first",
       with([](auto& in) {
         in.Items = {line("client:A"), line("client:A"), line()};
         in.Items[2].UnitPriceMinor = -5;
       }),
       invalid + "line 3 unit price must not be negative"},
  };
  for (const Case& c : cases) {
    auto r = validatePurchaseOrderUpdateInput(c.in);
    // Without the continue, a passing case would go on to assert a failure below.
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().text();
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    // The full text is compared because it carries the line number and the limit; the sentinel
    // check after it covers callers that test only the kind of error.
    EXPECT_EQ(r.error().text(), c.want) << c.what;
    EXPECT_TRUE(is(r.error(), ErrPurchaseOrderDraftInvalid)) << c.what;
  }
}

// Starts from an input that passes and then removes one requirement at a time, so each failure has
// a single cause.
TEST(PurchaseOrderUpdateValidation, SavedOrderNeedsNumberAndLinesAfterTheLineChecks) {
  PurchaseOrderUpdate in;
  in.PONumber = "PO-1";
  in.Items = {line()};
  EXPECT_TRUE(validateSavedPurchaseOrderUpdateInput(in));

  in.PONumber = "";
  auto r = validateSavedPurchaseOrderUpdateInput(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "purchase order is not ready to be saved: a saved purchase order needs its customer PO number");
  EXPECT_TRUE(is(r.error(), ErrPurchaseOrderNotReady));

  // The number is restored first, because the missing-number check would otherwise answer before
  // the missing-lines check.
  in.PONumber = "PO-1";
  in.Items.clear();
  r = validateSavedPurchaseOrderUpdateInput(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "purchase order is not ready to be saved: at least one valid item is required");

  // The draft check comes first.
  in.PONumber = "";
  // Two things are wrong now, the empty number and the zero quantity, and the error kind shows
  // which check ran first.
  in.Items = {line()};
  in.Items[0].QuantityScaled = 0;
  r = validateSavedPurchaseOrderUpdateInput(in);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrPurchaseOrderDraftInvalid));
}

// ---- the lock and the editable update on the database ----

class PurchaseOrderWriteTest : public ::testing::Test {
 protected:
  // The store is created once for the suite. User 3 gets a display name of three spaces, which the
  // lock has to replace with the e-mail when it names the writer.
  static void SetUpTestSuite() {
    db_ = new PurchaseOrderStore("po_write");
    db_->exec("INSERT INTO users (id, email, display_name, password_hash, role) "
              "VALUES (3, 'citra@kivo.test', '   ', 'h', 'staff')");
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  // A live order on its own quotation, in the given state and at the given version, last written
  // by `by`.
  static void order(std::int64_t id, std::string_view state, std::int64_t version, std::int64_t by = 2,
                    std::string_view poNumber = "PO-1") {
    // The quotation id is derived from the order id, so orders never share a quotation: order 24
    // uses quotation 1024 with the quote number 150721024.
    const std::string q = std::to_string(1000 + id);
    const std::string i = std::to_string(id);
    const std::string number = "'" + std::string(poNumber) + "'";
    // The version trigger is off while the row goes in, so the seed decides the stored version,
    // and on again afterwards, because later tests count on an UPDATE moving it. The fixed
    // updated_at makes the conflict text predictable. The organization's id is taken from its
    // table, and po_number_key is the lower-cased number, so "PO-A" is stored with the key "po-a".
    db_->exec("INSERT INTO quotations (id, quote_number, customer_id) VALUES (" + q + ", '15072" + q + "', 50);"
              "ALTER TABLE purchase_orders DISABLE TRIGGER purchase_orders_bump_version_trigger;"
              "INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, "
              "received_date, currency, tax_zone, tax_type, created_by, updated_by, state, po_number, po_number_key, "
              "saved_at, saved_by, version, updated_at, confirmation_requested) SELECT " +
              i + ", id, " + q + ", 0, 50, 'PT Tujuh', DATE '2026-03-05', 'IDR', 'NonFTZ', 'Goods', 1, " +
              std::to_string(by) + ", '" + std::string(state) + "', " + number + ", lower(" + number + "), " +
              (state == "saved" ? "NOW(), 1" : "NULL, NULL") + ", " + std::to_string(version) +
              ", TIMESTAMPTZ '2026-03-02T02:15:00Z', TRUE FROM organizations;"
              "ALTER TABLE purchase_orders ENABLE TRIGGER purchase_orders_bump_version_trigger;");
  }

  // Runs the lock in a transaction of its own that is never committed and goes out of scope on
  // return. It suits tests of the answer; a test that must keep holding the row opens its own Tx.
  static Result<purchaseOrderWriteLock> lock(std::int64_t id, std::int64_t expected, std::string_view want,
                                             const std::string& org = db_->orgID()) {
    Pool* pool = db_->store().PoolOrError().value();
    Tx tx = pool->begin().value();
    return lockPurchaseOrderWrite(Context{}, tx, db_->store().ConfigSchema(), org, id, expected, want);
  }

  // Reads a column straight from the table as text. NULL comes back as "<null>", so it cannot be
  // mistaken for an empty string.
  static std::string col(std::int64_t id, std::string_view column) {
    return db_->value("SELECT COALESCE(" + std::string(column) + "::text, '<null>') FROM purchase_orders WHERE id = " +
                      std::to_string(id));
  }

  // Static because the suite's set-up and tear-down are static, and so are the helpers that use
  // it.
  static PurchaseOrderStore* db_;
};
PurchaseOrderStore* PurchaseOrderWriteTest::db_ = nullptr;

TEST_F(PurchaseOrderWriteTest, LockRefusalsInTheirOrder) {
  // Order 20 is saved at version 4 by user 2, order 21 is a draft at version 4 by user 3, and
  // order 22 is a draft at version 2 by user 1. The cases below depend on these numbers.
  order(20, "saved", 4);
  order(21, "draft", 4, 3);  // last writer with a blank display name
  order(22, "draft", 2, 1);

  struct Case {
    std::string what;
    std::int64_t id;
    std::int64_t expected;
    std::string want;
    const Error* sentinel;
    std::string text;
  };
  // Several cases break two rules at once to pin the order of the checks. Order 999 does not
  // exist, yet version 0 is what gets reported. Order 20 with version 3 wanted as a draft is both
  // stale and in the wrong state, and the conflict wins. Expecting version 5 when 4 is stored is a
  // conflict too, since the comparison is for equality.
  const Case cases[] = {
      {"version 0 before any read", 999, 0, "draft", &ErrPurchaseOrderVersionRequired, "purchase order version is required"},
      {"negative version", 20, -1, "saved", &ErrPurchaseOrderVersionRequired, "purchase order version is required"},
      {"missing order", 999, 1, "draft", &ErrPurchaseOrderNotFound, "purchase order not found"},
      {"stale writer of a saved order gets the conflict, not the state",
       20, 3, "draft", &ErrPurchaseOrderVersionConflict,
       "purchase order was saved since it was loaded: Budi saved version 4 at 2026-03-02T02:15:00Z"},
      {"client ahead", 20, 5, "saved", &ErrPurchaseOrderVersionConflict,
       "purchase order was saved since it was loaded: Budi saved version 4 at 2026-03-02T02:15:00Z"},
      {"blank display name names the e-mail", 21, 1, "draft", &ErrPurchaseOrderVersionConflict,
       "purchase order was saved since it was loaded: citra@kivo.test saved version 4 at 2026-03-02T02:15:00Z"},
      {"saved wanted as draft", 20, 4, "draft", &ErrPurchaseOrderNotDraft, "purchase order is not a draft"},
      {"draft wanted as saved", 22, 2, "saved", &ErrPurchaseOrderNotSaved, "purchase order is not saved"},
  };
  for (const Case& c : cases) {
    auto r = lock(c.id, c.expected, c.want);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(is(r.error(), *c.sentinel)) << c.what << ": " << r.error().text();
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }

  // Looks at the payload's fields, which the text comparison above covers only in part:
  // CurrentState does not appear in the message.
  auto r = lock(20, 3, "draft");
  const auto* conflict = as<PurchaseOrderVersionConflictError>(r.error());
  ASSERT_NE(conflict, nullptr);
  EXPECT_EQ(conflict->CurrentState, "saved");
  EXPECT_EQ(conflict->CurrentVersion, 4);
  EXPECT_EQ(conflict->UpdatedBy, 2);
  EXPECT_EQ(conflict->UpdatedByName, "Budi");
}

TEST_F(PurchaseOrderWriteTest, LockOfAnotherOrganizationsOrderIsNotFound) {
  order(23, "draft", 1);
  // The id, version and state all match, so the organization is the one thing left to cause the
  // refusal.
  auto r = lock(23, 1, "draft", "00000000-0000-0000-0000-000000000000");
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrPurchaseOrderNotFound));
}

TEST_F(PurchaseOrderWriteTest, LockReadsTheRowAndItsSourceState) {
  order(24, "draft", 3);
  auto live = lock(24, 3, "draft");
  ASSERT_TRUE(live) << live.error().text();
  EXPECT_EQ(live->Version, 3);
  // 1000 + 24, from the seeding helper.
  EXPECT_EQ(live->QuotationID, 1024);
  EXPECT_EQ(live->CustomerID, 50);
  EXPECT_EQ(live->Currency, "IDR");
  EXPECT_EQ(live->TaxType, "Goods");
  // The seeded DATE 2026-03-05 has no time of day; the lock's query reads it as midnight UTC
  // whatever the session's time zone is.
  EXPECT_EQ(live->ReceivedDate, at("2026-03-05T00:00:00Z"));
  EXPECT_EQ(live->SourceState, "live");
  EXPECT_FALSE(live->SourceMissing);

  // Its quotation deleted: a former source.
  db_->exec("UPDATE purchase_orders SET quotation_id = NULL, former_quotation_id = 1024, "
            "former_quotation_uuid = gen_random_uuid(), former_quote_number = '150721024', former_source_revision = 0 "
            "WHERE id = 24");
  // The UPDATE above went through the enabled trigger, so the version is now 4 instead of 3.
  auto former = lock(24, 4, "draft");
  ASSERT_TRUE(former) << former.error().text();
  // The id is the same as before, so SourceState and SourceMissing are what tell the two
  // situations apart.
  EXPECT_EQ(former->QuotationID, 1024);
  EXPECT_EQ(former->SourceState, "former");
  EXPECT_TRUE(former->SourceMissing);
}

TEST_F(PurchaseOrderWriteTest, TwoWritersWithOneVersionTheSecondWaitsThenGetsTheConflict) {
  order(25, "draft", 1);
  Pool* pool = db_->store().PoolOrError().value();
  const std::string s = db_->store().ConfigSchema();
  // This transaction stays open across the following steps, and its row lock is what the second
  // writer runs into.
  Tx first = pool->begin().value();
  ASSERT_TRUE(lockPurchaseOrderWrite(Context{}, first, s, db_->orgID(), 25, 1, "draft"));

  // Carries the second writer's result out of its thread, so the assertions run on the test's own
  // thread.
  std::promise<Result<purchaseOrderWriteLock>> second;
  std::thread waiter([&] {
    // A separate transaction is essential here, since a transaction does not block on a row lock
    // it already holds.
    Tx tx = pool->begin().value();
    second.set_value(lockPurchaseOrderWrite(Context{}, tx, s, db_->orgID(), 25, 1, "draft"));
  });
  auto pending = second.get_future();
  // A timeout is the wanted outcome. An answer within 300 ms would mean the second lock did not
  // wait for the first.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);  // blocked at the lock

  // Moves the row from version 1 to 2 through the trigger and makes user 1 the writer that the
  // conflict has to name.
  ASSERT_TRUE(first.query("UPDATE " + s + ".purchase_orders SET updated_by = 1, updated_at = NOW() WHERE id = 25"));
  // The commit releases the row lock and lets the waiting thread go on, so it has to come before
  // pending.get().
  ASSERT_TRUE(first.commit());
  auto r = pending.get();
  waiter.join();
  ASSERT_FALSE(r);
  const auto* conflict = as<PurchaseOrderVersionConflictError>(r.error());
  ASSERT_NE(conflict, nullptr) << r.error().text();
  // The second writer sees the version committed while it waited, not the one in place when it
  // started.
  EXPECT_EQ(conflict->CurrentVersion, 2);
  EXPECT_EQ(conflict->UpdatedByName, "Ana");
}

TEST_F(PurchaseOrderWriteTest, EditableUpdateWritesHeaderTotalsAndBasisAndMovesOneVersion) {
  order(26, "draft", 1);
  PurchaseOrderUpdate in;
  in.ID = 26;
  in.BillingAddress = "Jl. Tagih 1";
  in.DeliveryAddress = "Gudang 2";
  in.ShipToCode = "BTM";
  in.ContactEmail = "po@tujuh.test";
  in.ContactPhone = "+62 778";
  in.PONumber = "";
  in.Incoterms = "FOB";
  in.PaymentTerms = "30 days after invoice";
  in.UpdatedBy = 1;
  // Late in the UTC day on purpose: in a zone seven hours ahead it is already 2 March, but the
  // stored date must be 1 March.
  in.PODate = at("2026-03-01T18:30:00Z");
  in.RequestedDeliveryDate = at("2026-04-30T00:00:00Z");
  in.DiscountPercent = 5;      // retired: cleared
  in.AdjustmentMinor = 999;    // retired: cleared
  in.AdjustmentReason = "old";  // retired: cleared
  // The figures agree with each other: 1100 basis points of 2000 is 220, and 2000 + 220 is 2220.
  // The update stores them as given and does not recalculate.
  PurchaseOrderCalculation calc{.SubtotalMinor = 2000, .PpnBps = 1100, .PpnMinor = 220, .GrandTotalMinor = 2220};
  PurchaseOrderBasis basis{.Currency = "USD", .TaxZone = "FTZ", .TaxType = "Goods", .TaxCategory = "SupplyOnly"};

  Pool* pool = db_->store().PoolOrError().value();
  // Takes the pool directly, since the update accepts any Querier and no other writer competes for
  // this order. The first nullopt is the confirmation flag and the last is the PO number key.
  auto r = updatePurchaseOrderEditable(Context{}, *pool, db_->store().ConfigSchema(), db_->orgID(), std::nullopt, in,
                                       calc, basis, std::nullopt);
  ASSERT_TRUE(r) << r.error().text();

  auto po = getPurchaseOrder(Context{}, *pool, db_->store().ConfigSchema(), db_->orgID(), 26).value();
  // One call moves the version by exactly one, from the seeded 1, which shows that the header,
  // totals and basis go out in a single UPDATE.
  EXPECT_EQ(po.Version, 2);
  EXPECT_EQ(po.BillingAddress, "Jl. Tagih 1");
  EXPECT_EQ(po.ContactPhone, "+62 778");
  EXPECT_EQ(po.PONumber, "");
  // The loaded order shows an empty string for the number, so the column itself is read to prove
  // that NULL was stored.
  EXPECT_EQ(col(26, "po_number"), "<null>");
  EXPECT_EQ(col(26, "po_number_key"), "<null>");
  EXPECT_EQ(po.PaymentTerms, "30 days after invoice");
  EXPECT_EQ(po.PODate, day("2026-03-01"));
  EXPECT_EQ(po.ReceivedDate, day("2026-03-05"));  // absent: kept
  EXPECT_EQ(po.RequestedDeliveryDate, day("2026-04-30"));
  // The seed stored TRUE while in.ConfirmationRequested is still false, so this also shows that
  // the separate argument decides and the field in the input is not used.
  EXPECT_TRUE(po.ConfirmationRequested);  // absent flag: kept
  EXPECT_EQ(po.SubtotalMinor, 2000);
  EXPECT_EQ(po.PpnBps, 1100);
  EXPECT_EQ(po.GrandTotalMinor, 2220);
  EXPECT_EQ(po.DiscountPercent, 0);
  EXPECT_EQ(po.AdjustmentMinor, 0);
  EXPECT_EQ(po.AdjustmentReason, "");
  EXPECT_EQ(po.Currency, "USD");
  EXPECT_EQ(po.TaxZone, "FTZ");
  EXPECT_EQ(po.TaxCategory, "SupplyOnly");
  EXPECT_EQ(po.UpdatedBy, 1);

  // The second call supplies what the first left out, to show that given values replace the stored
  // ones.
  in.ReceivedDate = at("2026-03-09T12:00:00Z");
  in.PONumber = "PO-26";
  // An explicit false must overwrite the stored TRUE, unlike the absent flag of the first call.
  ASSERT_TRUE(updatePurchaseOrderEditable(Context{}, *pool, db_->store().ConfigSchema(), db_->orgID(), false, in, calc,
                                          basis, std::string("po-26")));
  po = getPurchaseOrder(Context{}, *pool, db_->store().ConfigSchema(), db_->orgID(), 26).value();
  EXPECT_EQ(po.Version, 3);
  EXPECT_EQ(po.ReceivedDate, day("2026-03-09"));
  EXPECT_FALSE(po.ConfirmationRequested);
  EXPECT_EQ(po.PONumber, "PO-26");
  EXPECT_EQ(col(26, "po_number_key"), "po-26");
}

TEST_F(PurchaseOrderWriteTest, UpdateGivingTwoSavedOrdersOfOneCustomerOneNumberIsNumberTakenAndRollsBack) {
  // Both orders are saved and belong to customer 50, with the keys "po-a" and "po-b".
  order(27, "saved", 1, 2, "PO-A");
  order(28, "saved", 1, 2, "PO-B");
  Pool* pool = db_->store().PoolOrError().value();
  const std::string s = db_->store().ConfigSchema();
  Tx tx = pool->begin().value();
  ASSERT_TRUE(lockPurchaseOrderWrite(Context{}, tx, s, db_->orgID(), 28, 1, "saved"));
  PurchaseOrderUpdate in;
  in.ID = 28;
  // Differs from the first order's "PO-A" only in case. The clash comes from the key passed
  // separately below, which equals the key stored for order 27.
  in.PONumber = "po-a";
  in.UpdatedBy = 1;
  auto r = updatePurchaseOrderEditable(Context{}, tx, s, db_->orgID(), std::nullopt, in, PurchaseOrderCalculation{},
                                       PurchaseOrderBasis{.Currency = "IDR"}, std::string("po-a"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrPurchaseOrderNumberTaken));
  EXPECT_EQ(r.error().text(), "this customer already has a purchase order with that number");
  // PostgreSQL refuses further statements in a transaction after one has failed, so it is ended
  // here before the row is read again through the store.
  tx.rollback();
  // Neither the version nor the number moved, so the refused update left no trace on order 28.
  EXPECT_EQ(col(28, "version"), "1");
  EXPECT_EQ(col(28, "po_number"), "PO-B");
}

}  // namespace
}  // namespace kivo::store
