/*
 * Runs the reconciliation session functions against a PostgreSQL database shared by the whole
 * suite: creating and superseding sessions, reading the active one, saving items, listing
 * generations and paging through an item's events. Tests keep apart by drafting orders under ids
 * no other test here uses. Most follow one path: draft an order, seed a session, read it, edit the
 * Items of that copy, save, and go on from the saved result. That last step matters because a
 * successful save moves the order's version and a save from an older version is refused. States
 * that are awkward to reach through the functions are written directly in SQL.
 */
#include "backend/store/purchase_orders/po_reconciliation.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/po_reconciliation_history.h"
#include "backend/store/purchase_orders/po_reconciliation_items.h"
#include "backend/store/purchase_orders/po_write.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// For literals in the tests: the text has to parse, as the result is unwrapped without a check.
Time at(std::string_view rfc3339) { return timefmt::parse_rfc3339(rfc3339).value(); }

// Holds the one database the tests share and the helpers that put orders and sessions into it. The
// helpers are static because the database belongs to the suite, not to a single test object.
class ReconciliationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new PurchaseOrderStore("po_recon");
    // A second organization, so that tests can own an order elsewhere and check that it stays out
    // of reach of the fixture's organization.
    db_->exec("INSERT INTO organizations (id, name) VALUES ('00000000-0000-0000-0000-0000000000aa', 'Other')");
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  // Carries the fixture's organization. Tests of a missing organization pass a bare Context{}
  // instead.
  static Context ctx() { return WithOrgID(Context{}, db_->orgID()); }
  static Pool& pool() { return *db_->store().PoolOrError().value(); }
  static std::string schema() { return db_->store().ConfigSchema(); }
  // The query must return one whole number as text; std::stoll throws on text that doesn't start
  // with one.
  static std::int64_t count(const std::string& sql) { return std::stoll(db_->value(sql)); }

  // A never-linked draft of its own, so each test starts from a clean order.
  static std::int64_t newDraft(std::int64_t id, const std::string& org = {}) {
    // The caller picks the id, so two tests must not pick the same one. An empty org means the
    // fixture's organization. The version isn't given, so the order starts from the column's
    // default.
    db_->exec("INSERT INTO purchase_orders (id, org_id, customer_name, received_date, currency, tax_zone, created_by, "
              "updated_by) VALUES (" + std::to_string(id) + ", '" + (org.empty() ? db_->orgID() : org) +
              "', 'PT Tujuh', DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1)");
    return id;
  }
  static std::int64_t version(std::int64_t po) {
    return count("SELECT version FROM purchase_orders WHERE id = " + std::to_string(po));
  }
  // An editable session on quotation 10 revision 0 with lines id:7 (live) and id:8 (removed) and the
  // link-time tax basis.
  static std::int64_t seededSession(std::int64_t po) {
    // After the order come the source (quotation 10, revision 0, revision row 100), generation 1,
    // actor 1 and the order's current version.
    auto id = createReconciliationSessionTx(ctx(), pool(), schema(), db_->orgID(), po, 10, 0, 100, 1, 1, version(po));
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // can't be used in a function that returns one.
    EXPECT_TRUE(id) << id.error().text();
    // Identities and the tax basis item are written by SQL, past the checks a save makes. The tax
    // basis starts as resolved with kept_po and equal values on both sides; the refusal tests
    // depend on exactly that state.
    db_->exec("UPDATE purchase_order_reconciliation_sessions SET line_identities = "
              R"('[{"Key":"id:7","ID":7,"Removed":false},{"Key":"id:8","ID":8,"Removed":true}]' WHERE id = )" +
              std::to_string(*id) +
              "; INSERT INTO purchase_order_reconciliation_items (org_id, session_id, purchase_order_id, key, field, "
              "kind, label, po_value, source_value, status, resolution, actor_id) VALUES ('" + db_->orgID() + "', " +
              std::to_string(*id) + ", " + std::to_string(po) +
              R"(, 'link:taxBasis', 'link:taxBasis', 'tax_basis', 'Tax basis', '{"TaxZone":"NonFTZ","TaxType":"Goods","ServiceCategory":""}', '{"TaxZone":"NonFTZ","TaxType":"Goods","ServiceCategory":""}', 'resolved', 'kept_po', 1))");
    return *id;
  }

  static PurchaseOrderStore* db_;
};
// Null until SetUpTestSuite runs, so no helper may be used before then, for instance from a static
// initializer.
PurchaseOrderStore* ReconciliationTest::db_ = nullptr;

// A difference between the given order value and a source quantity of 10000. Key and LineKey are
// built from the same lineKey so that they agree; id:7 is live in a seeded session, id:8 removed
// and id:9 unknown.
POReconciliationItem quantityItem(std::string po, std::optional<std::string> resolution = std::nullopt,
                                  std::string lineKey = "id:7") {
  POReconciliationItem i;
  i.Key = "line:" + lineKey + ":quantity";
  i.Field = "line:quantity";
  i.Kind = "difference";
  i.LineKey = lineKey;
  i.SourceLineRef = "1";
  i.Label = "Quantity";
  // Values are JSON text, so a number goes in bare and a string needs its own quotes.
  i.POValue.text = std::move(po);
  i.SourceValue.text = "10000";
  // Status follows from whether a resolution was given, so the helper can't build an open item
  // that has a resolution or a resolved one without.
  i.Status = resolution ? "resolved" : "unresolved";
  i.Resolution = std::move(resolution);
  return i;
}

// Takes the line and source reference from quantityItem and replaces key, field and both values.
// The value is a JSON object here, which lets a test vary member order, spacing and names.
POReconciliationItem discountItem(std::string po) {
  POReconciliationItem i = quantityItem("1");
  i.Key = "line:id:7:discount";
  i.Field = "line:discount";
  i.POValue.text = std::move(po);
  i.SourceValue.text = R"({"Enabled":false,"Percent":0})";
  return i;
}

// An order may have many generations but one active session. The database enforces this through a
// unique index, so the steps below depend on which session is active at that point.
TEST_F(ReconciliationTest, GenerationsAndTheSingleActiveSession) {
  const std::int64_t po = newDraft(20);
  // With no sessions yet the numbering starts at 1.
  auto next = nextReconciliationGeneration(ctx(), pool(), schema(), db_->orgID(), po);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 1);

  // The 0 after the revision number means that no revision row is known; it must be stored as
  // NULL, not as a reference to row 0.
  auto first = createReconciliationSessionTx(ctx(), pool(), schema(), db_->orgID(), po, 10, 0, 0, 1, 1, 1);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(db_->value("SELECT (source_revision_id IS NULL)::text FROM purchase_order_reconciliation_sessions WHERE id = " +
                       std::to_string(*first)),
            "true");

  // The first session is still active, so a second one fails on the index although its source and
  // generation are different.
  auto second = createReconciliationSessionTx(ctx(), pool(), schema(), db_->orgID(), po, 10, 1, 101, 3, 1, 1);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().text().starts_with("create reconciliation session for purchase order 20: "));
  // 23505 is PostgreSQL's unique violation. Naming the index as well tells this refusal from a
  // clash on some other unique key.
  EXPECT_TRUE(is_pg_error(second.error(), "23505", "purchase_order_reconciliation_active_idx"));

  // Revision 9 is refused with 23514, a check violation. The first session is still active here,
  // so this check takes effect ahead of the unique index.
  auto missingSource = createReconciliationSessionTx(ctx(), pool(), schema(), db_->orgID(), po, 10, 9, 0, 3, 1, 1);
  ASSERT_FALSE(missingSource);
  EXPECT_TRUE(is_pg_error(missingSource.error(), "23514"));

  ASSERT_TRUE(deactivateReconciliationSessionsTx(ctx(), pool(), schema(), db_->orgID(), po));
  ASSERT_TRUE(deactivateReconciliationSessionsTx(ctx(), pool(), schema(), db_->orgID(), po));  // none left: fine
  // Succeeds with the same arguments that failed above, since the old session is no longer active.
  ASSERT_TRUE(createReconciliationSessionTx(ctx(), pool(), schema(), db_->orgID(), po, 10, 1, 101, 3, 1, 1));
  // The order now has generations 1 and 3; the refused attempts left no row. The highest plus one
  // is 4, where the number of rows plus one would be 3.
  next = nextReconciliationGeneration(ctx(), pool(), schema(), db_->orgID(), po);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 4);  // above the highest, not the count
}

TEST_F(ReconciliationTest, ReadOfTheActiveSession) {
  // No organization: its refusal comes before the id check.
  auto noOrg = GetPOReconciliation(db_->store(), Context{}, 0);
  ASSERT_FALSE(noOrg);
  EXPECT_EQ(noOrg.error().text(), "organization context is required for this operation");
  // Ids that can't exist get the same answer as an order that isn't there.
  for (std::int64_t id : {0, -3}) {
    auto r = GetPOReconciliation(db_->store(), ctx(), id);
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), ErrPurchaseOrderNotFound));
  }
  // An order of another organization is reported as not found, so the reply doesn't reveal that it
  // exists.
  const std::int64_t foreign = newDraft(21, "00000000-0000-0000-0000-0000000000aa");
  auto other = GetPOReconciliation(db_->store(), ctx(), foreign);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "purchase order not found");

  // The fixture's linked order never had a session.
  auto none = GetPOReconciliation(db_->store(), ctx(), 1);
  ASSERT_FALSE(none);
  // An existing order without a session has its own error, distinct from an order that can't be
  // found.
  EXPECT_TRUE(none.error().same(ErrNoReconciliation));

  const std::int64_t po = newDraft(22);
  // Actor 2 differs from the generation and version, both 1, so the CreatedBy check below can't
  // pass by mixing up arguments.
  auto id = createReconciliationSessionTx(ctx(), pool(), schema(), db_->orgID(), po, 10, 0, 100, 1, 2, 1);
  ASSERT_TRUE(id);
  auto empty = GetPOReconciliation(db_->store(), ctx(), po);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(empty->ID, *id);
  EXPECT_EQ(empty->CreatedBy, 2);
  EXPECT_TRUE(empty->LineIdentities.empty());
  EXPECT_TRUE(empty->Items.empty());
  EXPECT_EQ(to_json(*empty).find("null"), std::string::npos);  // lists are [], never null

  // Three changes at once: an item with SQL NULL for its line key and order value, an update that
  // moves the order to version 2 while the session still stores 1, and the read-only mark. The
  // session stays active, so it can still be read.
  db_->exec("INSERT INTO purchase_order_reconciliation_items (org_id, session_id, purchase_order_id, key, field, kind, "
            "line_key, source_line_ref, label, po_value, source_value, status, actor_id) VALUES ('" +
            db_->orgID() + "', " + std::to_string(*id) + ", " + std::to_string(po) +
            ", 'source:2:match', 'source:match', 'missing_line', NULL, '2', 'Missing line 2', NULL, '\"2\"', "
            "'unresolved', 2); UPDATE purchase_orders SET payment_terms = 'x' WHERE id = " +
            std::to_string(po) + "; UPDATE purchase_order_reconciliation_sessions SET readonly = TRUE WHERE id = " +
            std::to_string(*id));
  auto frozen = GetPOReconciliation(db_->store(), ctx(), po);
  ASSERT_TRUE(frozen) << frozen.error().text();
  EXPECT_TRUE(frozen->Active);
  EXPECT_TRUE(frozen->ReadOnly);
  EXPECT_EQ(frozen->POVersion, 2);  // the order's version, not the stored 1
  ASSERT_EQ(frozen->Items.size(), 1u);
  // SQL NULL comes back as the JSON text null, not as an empty string, which would break the reply
  // it is written into.
  EXPECT_EQ(frozen->Items[0].POValue.text, "null");
  EXPECT_EQ(frozen->Items[0].SourceValue.text, "\"2\"");
  EXPECT_FALSE(frozen->Items[0].Resolution);
  EXPECT_TRUE(frozen->Items[0].History.empty());
  // Values go into the reply as JSON, so the string "2" keeps one pair of quotes and isn't encoded
  // a second time.
  EXPECT_NE(to_json(frozen->Items[0]).find(R"("POValue":null,"SourceValue":"2")"), std::string::npos);
}

// Walks one session through five saves and checks after each which items gained an event. An event
// belongs to a real change of an item, not to a save.
TEST_F(ReconciliationTest, SaveRecordsOneEventPerChangedItem) {
  const std::int64_t po = newDraft(30);
  const std::int64_t sid = seededSession(po);
  // Unwrapped without an ASSERT, as the seeding above has just made the session this reads.
  auto session = GetPOReconciliation(db_->store(), ctx(), po).value();
  const std::int64_t v0 = session.POVersion;

  // Nothing sent: the version still moves and the session follows it.
  auto saved = SavePOReconciliation(db_->store(), ctx(), session, 2);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->POVersion, v0 + 1);
  EXPECT_EQ(count("SELECT po_version FROM purchase_order_reconciliation_sessions WHERE id = " + std::to_string(sid)), v0 + 1);
  EXPECT_EQ(count("SELECT updated_by FROM purchase_orders WHERE id = 30"), 2);
  // The expected session is the one read before with just the version and update time replaced, so
  // a change to any other compared member fails the test.
  EXPECT_EQ(*saved, [&] {
    auto s = session;  // the tax item and identities untouched
    s.POVersion = v0 + 1;
    s.UpdatedAt = saved->UpdatedAt;
    return s;
  }());

  // Fixes the time of events until the test ends. The half second shows that fractions survive the
  // round trip.
  ScopedClock clock([] { return at("2026-04-01T08:00:00.5Z"); });
  session = *saved;
  // The tax basis isn't sent. Items left out of a save are kept, which is why three come back.
  session.Items = {quantityItem("20000"), discountItem(R"({"Enabled":true,"Percent":5})")};
  saved = SavePOReconciliation(db_->store(), ctx(), session, 2);
  ASSERT_TRUE(saved) << saved.error().text();
  ASSERT_EQ(saved->Items.size(), 3u);  // by key: discount, quantity, then the tax basis
  const POReconciliationItem& quantity = saved->Items[1];
  EXPECT_EQ(quantity.Key, "line:id:7:quantity");
  // A new item starts its history with an event for the values it was first saved with.
  ASSERT_EQ(quantity.History.size(), 1u);
  EXPECT_EQ(quantity.History[0].ActorID, 2);
  EXPECT_EQ(quantity.History[0].At, at("2026-04-01T08:00:00.5Z"));
  EXPECT_EQ(quantity.History[0].POValue.text, "20000");
  EXPECT_EQ(quantity.History[0].Status, "unresolved");

  // Member order and spacing are no change; a member name in another case is.
  struct Step {
    const char* name;
    POReconciliationItem discount;
    std::size_t wantEvents;
  } steps[] = {
      {"reordered", discountItem(R"( { "Percent": 5,   "Enabled": true } )"), 1},
      {"lower-case member", discountItem(R"({"enabled":true,"Percent":5})"), 2},
      {"resolved", [] {
         auto i = discountItem(R"({"enabled":true,"Percent":5})");
         i.Status = "resolved";
         i.Resolution = "kept_po";
         return i;
       }(), 3},
  };
  for (const Step& step : steps) {
    session = *saved;
    // Sent in this order but also returned in it because results are sorted by key and "discount"
    // comes before "quantity", so the indexes below hold. The actor is now 1, where the items were
    // created by 2.
    session.Items = {step.discount, quantityItem("20000")};
    saved = SavePOReconciliation(db_->store(), ctx(), session, 1);
    ASSERT_TRUE(saved) << step.name << ": " << saved.error().text();
    EXPECT_EQ(saved->Items[0].History.size(), step.wantEvents) << step.name;
    EXPECT_EQ(saved->Items[1].History.size(), 1u) << step.name;  // the quantity never changed
  }
  // The text is in the form PostgreSQL gives jsonb, with its own spacing and member order; the
  // lower-case name is what survives from the request.
  EXPECT_EQ(saved->Items[0].POValue.text, R"({"Percent": 5, "enabled": true})");  // kept as sent
  // The discount changed under actor 1 and takes that actor. The quantity was sent by actor 1 too,
  // but unchanged, so it still belongs to 2.
  EXPECT_EQ(saved->Items[0].ActorID, 1);
  EXPECT_EQ(saved->Items[1].ActorID, 2);
  // One save without changes, one that added the items and three steps: five in all, including
  // those that recorded no event.
  EXPECT_EQ(saved->POVersion, v0 + 5);
}

// Each case breaks one rule of a valid session and expects the exact message. The second half
// needs saves that succeed and carries its state from one to the next, so the order of those steps
// matters.
TEST_F(ReconciliationTest, SaveRefusals) {
  const std::int64_t po = newDraft(40);
  const std::int64_t sid = seededSession(po);
  // The shared starting copy. It stays usable for all cases because a refused save doesn't move
  // the order's version.
  const auto base = GetPOReconciliation(db_->store(), ctx(), po).value();

  struct Case {
    const char* name;
    std::function<void(POReconciliationSession&, std::int64_t& actor)> change;
    std::string want;
  } cases[] = {
      {"version missing", [](auto& s, auto&) { s.POVersion = 0; }, "purchase order version is required"},
      {"actor missing",
       [](auto& s, auto& actor) {
         actor = 0;
         // A quantity of 0 is sent along with the missing actor, so the message shows which of the
         // two is looked at first.
         s.Items = {quantityItem("0")};  // the actor is checked before the items
       },
       "purchase order draft is invalid: the actor is required"},
      {"purchase order id 0", [](auto& s, auto&) { s.PurchaseOrderID = 0; }, "purchase order not found"},
      {"not the active session", [](auto& s, auto&) { s.ID += 1000; },
       "purchase order draft is invalid: reconciliation session " + std::to_string(sid + 1000) +
           " is not the active session " + std::to_string(sid) + " for this purchase order"},
      {"source revision changed", [](auto& s, auto&) { s.SourceRevision = 1; },
       "purchase order draft is invalid: the reconciliation source is fixed for this session"},
      {"tax basis resolution changed",
       [](auto& s, auto&) {
         // Both values are equal, but even a different resolution counts as a change to this item.
         for (auto& i : s.Items)
           if (i.Key == "link:taxBasis") i.Resolution = "used_quotation";
       },
       "purchase order draft is invalid: the link-time tax basis is read-only context"},
      {"tax basis rewritten as a header item",
       [](auto& s, auto&) {
         for (auto& i : s.Items)
           if (i.Key == "link:taxBasis") {
             // Changes field and kind together. The stored item decides what they must be, and the
             // message names the stored pair.
             i.Field = "header:paymentTerms";
             i.Kind = "difference";
             i.Resolution = "used_quotation";
             i.POValue.text = i.SourceValue.text = R"("forged")";
           }
       },
       R"(purchase order draft is invalid: item "link:taxBasis" keeps its field "link:taxBasis" and kind "tax_basis")"},
      {"tax basis rewritten as a header item of its kind",
       [](auto& s, auto&) {
         for (auto& i : s.Items)
           if (i.Key == "link:taxBasis") {
             // Leaves the kind as it is, so the case reaches a different rule: a header field
             // can't have the kind tax_basis.
             i.Field = "header:paymentTerms";
             i.POValue.text = i.SourceValue.text = R"("forged")";
           }
       },
       R"(purchase order draft is invalid: item "link:taxBasis" cannot be a "tax_basis")"},
      {"unknown line", [](auto& s, auto&) { s.Items = {quantityItem("5", std::nullopt, "id:9")}; },
       R"(purchase order draft is invalid: item "line:id:9:quantity" names an unknown line identity; reload the session after saving the draft)"},
      {"removed line left open", [](auto& s, auto&) { s.Items = {quantityItem("5", "kept_po", "id:8")}; },
       R"(purchase order draft is invalid: item "line:id:8:quantity" names a removed line and must resolve as line_removed)"},
  };
  for (const Case& c : cases) {
    auto s = base;
    std::int64_t actor = 1;
    c.change(s, actor);
    auto r = SavePOReconciliation(db_->store(), ctx(), s, actor);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
  }
  EXPECT_EQ(version(po), base.POVersion);  // nothing written
  // The 1 is the seeded tax basis; no item from a refused case was stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_order_reconciliation_items WHERE session_id = " + std::to_string(sid)), 1);

  // A line's match item moves between its two kinds as the lines change; a header item keeps its own.
  auto s = base;
  // An extra line has no source line, so its reference is removed and both values are the JSON
  // null, not the numbers quantityItem starts from.
  POReconciliationItem match = quantityItem("null");
  match.Key = "line:id:7:match";
  match.Field = "line:match";
  match.Kind = "extra_line";
  match.SourceLineRef.reset();
  match.SourceValue.text = "null";
  POReconciliationItem header = quantityItem(R"("30 days")");
  // A header item belongs to no line, so its key is the field itself and LineKey is cleared.
  header.Key = header.Field = "header:paymentTerms";
  header.LineKey.reset();
  header.SourceValue.text = R"("14 days")";
  s.Items = {match, header};
  auto saved = SavePOReconciliation(db_->store(), ctx(), s, 1);
  ASSERT_TRUE(saved) << saved.error().text();
  match.Kind = "duplicate_match";
  match.SourceLineRef = "1";
  match.POValue.text = R"("1")";
  // Going on from base would fail on the version, as the save above has moved it.
  s = *saved;
  s.Items = {match};
  saved = SavePOReconciliation(db_->store(), ctx(), s, 1);
  ASSERT_TRUE(saved) << saved.error().text();
  // The key and field still fit, so the changed kind alone is what gets this item refused.
  header.Kind = "missing_line";
  s = *saved;
  s.Items = {header};
  auto rekinded = SavePOReconciliation(db_->store(), ctx(), s, 1);
  ASSERT_FALSE(rekinded);
  EXPECT_EQ(rekinded.error().text(),
            R"(purchase order draft is invalid: item "header:paymentTerms" keeps its field "header:paymentTerms" and kind "difference")");

  // A removed line resolved as removed passes; two saves from one version: the second loses.
  s = *saved;
  // The removed line id:8 was refused above with kept_po; with line_removed it is accepted.
  s.Items = {quantityItem("5", "line_removed", "id:8")};
  ASSERT_TRUE(SavePOReconciliation(db_->store(), ctx(), s, 1));
  // Sends s again as it was. Its version is now one behind, and it isn't treated as a harmless
  // repeat although the items are the same.
  auto stale = SavePOReconciliation(db_->store(), ctx(), s, 1);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().text().starts_with("purchase order was saved since it was loaded"));
  EXPECT_TRUE(is(stale.error(), ErrPurchaseOrderVersionConflict));

  // Frozen: refused before any item is looked at.
  db_->exec("UPDATE purchase_order_reconciliation_sessions SET readonly = TRUE WHERE id = " + std::to_string(sid));
  // Brings the version up to date first. Otherwise the refusal could come from the version
  // conflict and would say nothing about the frozen session.
  s.POVersion = version(po);
  auto frozen = SavePOReconciliation(db_->store(), ctx(), s, 1);
  ASSERT_FALSE(frozen);
  EXPECT_TRUE(frozen.error().same(ErrReconciliationReadOnly));
}

// The list covers superseded sessions as well as the active one and has to outlive the quotation
// revisions they were made from.
TEST_F(ReconciliationTest, HistoryListsEveryGenerationNewestFirst) {
  // With neither an organization nor a valid id the list answers "not found", where the read of
  // the active session names the missing organization.
  auto noOrg = ListPOReconciliationSessions(db_->store(), Context{}, 0);
  ASSERT_FALSE(noOrg);
  EXPECT_EQ(noOrg.error().text(), "purchase order not found");
  const std::int64_t foreign = newDraft(51, "00000000-0000-0000-0000-0000000000aa");
  auto other = ListPOReconciliationSessions(db_->store(), ctx(), foreign);
  ASSERT_FALSE(other);
  EXPECT_TRUE(is(other.error(), ErrPurchaseOrderNotFound));

  const std::int64_t po = newDraft(50);
  // An order without sessions is a success with an empty list here, while the read of the active
  // session returns an error for it.
  auto never = ListPOReconciliationSessions(db_->store(), ctx(), po);
  ASSERT_TRUE(never) << never.error().text();
  EXPECT_EQ(never->POVersion, version(po));
  EXPECT_TRUE(never->Sessions.empty());
  EXPECT_NE(to_json(*never).find(R"("Sessions":[])"), std::string::npos);

  // Generation 1 on revision 1 (deleted later), 2 on revision 0 (frozen, then superseded), 3 active.
  db_->exec("INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, recipient_address, "
            "subject, incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, "
            "tax_category, tax_rate_bps, tax_type, currency) SELECT 102, 10, 2, recipient_name, recipient_address, "
            "subject, incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, "
            "tax_category, tax_rate_bps, tax_type, currency FROM quotation_revisions WHERE id = 100");
  // Supersedes the active session before adding the next, as an order can have just one. The
  // ASSERTs leave the lambda but not the test, so a failure here is recorded and the test carries
  // on.
  auto make = [&](std::int16_t rev, std::int64_t revID, std::int64_t gen) {
    ASSERT_TRUE(deactivateReconciliationSessionsTx(ctx(), pool(), schema(), db_->orgID(), po));
    auto id = createReconciliationSessionTx(ctx(), pool(), schema(), db_->orgID(), po, 10, rev, revID, gen, 1, version(po));
    ASSERT_TRUE(id) << id.error().text();
  };
  // Generation 1 is the one made from revision 2, the copy in row 102. Deleting that row later
  // therefore affects this session and not the two made from row 100.
  make(2, 102, 1);
  make(0, 100, 2);
  // Frozen while it is still the active one; the next call supersedes it. The list must show both
  // facts about it.
  db_->exec("UPDATE purchase_order_reconciliation_sessions SET readonly = TRUE WHERE purchase_order_id = 50 AND generation = 2");
  make(0, 100, 3);
  // The update moves the order to version 2, while the three sessions keep the 1 they were created
  // with. The revision is deleted after its session exists, so the session has to survive the loss
  // of its source.
  db_->exec("UPDATE purchase_orders SET payment_terms = 'later' WHERE id = 50; DELETE FROM quotation_revisions WHERE id = 102");

  auto list = ListPOReconciliationSessions(db_->store(), ctx(), po);
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(list->PurchaseOrderID, po);
  EXPECT_EQ(list->POVersion, 2);
  ASSERT_EQ(list->Sessions.size(), 3u);
  const auto& s = list->Sessions;
  EXPECT_EQ(s[0].Generation, 3);
  EXPECT_EQ(s[1].Generation, 2);
  EXPECT_EQ(s[2].Generation, 1);
  EXPECT_TRUE(s[0].Session.Active);
  // Being frozen and being superseded are separate marks, and generation 2 carries both.
  EXPECT_FALSE(s[1].Session.Active);
  EXPECT_TRUE(s[1].Session.ReadOnly);
  EXPECT_EQ(s[0].Session.POVersion, 1);  // the stored version, below the order's
  EXPECT_TRUE(s[0].SourceAvailable);
  EXPECT_FALSE(s[2].SourceAvailable);  // its revision is gone; the pair stays readable
  EXPECT_EQ(s[2].Session.SourceRevision, 2);
  EXPECT_EQ(s[2].Session.SourceQuotationID, 10);
  EXPECT_FALSE(s[2].RepairCorrectionID);
  EXPECT_TRUE(s[2].Session.LineIdentities.empty());
}

// Takes the key apart from the field, which is fixed to header:paymentTerms. That lets a test send
// a header item under a key other than its field's.
POReconciliationItem headerItem(std::string key, std::string po) {
  POReconciliationItem i;
  i.Key = std::move(key);
  i.Field = "header:paymentTerms";
  i.Kind = "difference";
  i.Label = "Payment terms";
  i.POValue.text = std::move(po);
  i.SourceValue.text = R"("14 days")";
  i.Status = "unresolved";
  return i;
}

// The reference goes into the key, SourceLineRef and the quoted source value, so "1.1" gives the
// key source:1.1:match and the value "1.1" in quotes. The order has no such line, hence its null
// value.
POReconciliationItem missingItem(std::string ref) {
  POReconciliationItem i;
  i.Key = "source:" + ref + ":match";
  i.Field = "source:match";
  i.Kind = "missing_line";
  i.SourceLineRef = ref;
  i.Label = "Missing line";
  i.POValue.text = "null";
  i.SourceValue.text = "\"" + ref + "\"";
  i.Status = "unresolved";
  return i;
}

// A session holds only the items its order can have: a header item per header field, items of its
// lines, a missing-line item per source line. Any number of header items under keys of their own
// made a session, its every read and its history grow without bound.
TEST_F(ReconciliationTest, ASaveAddsOnlyItemsTheOrderCanHave) {
  // Gives revision 100 a single line, item 1, with show_sub_prices false. That makes 1 the one
  // valid reference below: 2 doesn't exist and 1.1 is a part of a line shown whole. If the row is
  // already there, the insert does nothing.
  db_->exec("INSERT INTO quotation_revision_items (id, revision_id, item_no, description, qty, uom, unit_price, "
            "margin_percent, margin_amount, original_total, marginalized_unit_price, marginalized_total, "
            "list_unit_price, show_sub_prices, discount_enabled, discount_percent) "
            "VALUES (1701, 100, 1, 'Pump', 1, 'unit', 100, 0, 0, 100, 100, 100, 100, FALSE, FALSE, 0) "
            "ON CONFLICT DO NOTHING");
  const std::int64_t po = newDraft(60);
  const std::int64_t sid = seededSession(po);
  // An item a former save stored under a key of its own stays and may be sent back.
  db_->exec("INSERT INTO purchase_order_reconciliation_items (org_id, session_id, purchase_order_id, key, field, "
            "kind, label, po_value, source_value, status, actor_id) VALUES ('" + db_->orgID() + "', " +
            std::to_string(sid) + ", " + std::to_string(po) +
            R"(, 'header:former', 'header:paymentTerms', 'difference', 'Payment terms', '"30 days"', '"14 days"', 'unresolved', 1))");
  // Holds two items, the tax basis and header:former. The count at the end builds on this.
  const auto base = GetPOReconciliation(db_->store(), ctx(), po).value();
  // A long text of 500 characters plus its JSON quotes, to show what 300 such items would have
  // added.
  const std::string value500 = "\"" + std::string(500, 'a') + "\"";

  struct Case {
    const char* name;
    std::vector<POReconciliationItem> items;
    std::string want;  // empty: saved
  } cases[] = {
      {"300 header items under keys of their own",
       [&] {
         std::vector<POReconciliationItem> items;
         // All 300 carry the same field under different keys. The save stops at the first, so the
         // message names header:note0.
         for (int n = 0; n < 300; ++n) items.push_back(headerItem("header:note" + std::to_string(n), value500));
         return items;
       }(),
       R"(purchase order draft is invalid: item "header:note0" must be keyed "header:paymentTerms": a header field has one item)"},
      {"a missing line the source revision does not have", {missingItem("2")},
       R"(purchase order draft is invalid: item "source:2:match" names no line of the source revision)"},
      {"a missing sub-item of a line shown whole", {missingItem("1.1")},
       R"(purchase order draft is invalid: item "source:1.1:match" names no line of the source revision)"},
      {"the header field under its own key, a line of the source, a stored key",
       {headerItem("header:paymentTerms", R"("30 days")"), missingItem("1"), headerItem("header:former", R"("45 days")")},
       ""},
  };
  for (const Case& c : cases) {
    // Read again for each case, so the session carries the order's current version whatever the
    // case before did.
    auto session = GetPOReconciliation(db_->store(), ctx(), po).value();
    const std::int64_t before = session.POVersion;
    session.Items = c.items;
    auto saved = SavePOReconciliation(db_->store(), ctx(), session, 1);
    // An empty message marks the case that must be saved; the checks below it are for refusals.
    if (c.want.empty()) {
      ASSERT_TRUE(saved) << c.name << ": " << saved.error().text();
      continue;
    }
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().text(), c.want) << c.name;
    EXPECT_TRUE(is(saved.error(), ErrPurchaseOrderDraftInvalid)) << c.name;
    EXPECT_EQ(version(po), before) << c.name;  // nothing written
  }
  // The accepted save adds header:paymentTerms and source:1:match to the two items of base.
  // header:former is changed in place, so the total is four.
  EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_order_reconciliation_items WHERE session_id = " + std::to_string(sid)),
            static_cast<std::int64_t>(base.Items.size()) + 2);
}

// However many saves an item went through, a read carries its newest events only and says how many
// there are; the older ones are all kept and read a page at a time, oldest first.
TEST_F(ReconciliationTest, AReadCarriesTheNewestEventsWhateverTheHistory) {
  // The number of events a read carries for an item; the sizes below are taken from the constant
  // so that they follow it if it changes.
  const std::size_t page = kReconciliationHistoryPage;
  struct Case {
    // Fewer saves than a full page, exactly a page, and three pages with five events over, which
    // makes the oldest page a partial one.
    std::int64_t po;
    std::size_t saves;
  } cases[] = {{70, 1}, {71, page}, {72, 3 * page + 5}};
  // The size of a reply with exactly one page of events. The cases must run in their given order,
  // because the longest history is measured against it.
  std::size_t replyOfAFullPage = 0;
  std::int64_t sid = 0;
  for (const Case& c : cases) {
    newDraft(c.po);
    // Declared outside the loop: after it, sid is the session of order 72, which the last lookups
    // need.
    sid = seededSession(c.po);
    // All events get the same time, so their order can't come from it.
    ScopedClock clock([] { return at("2026-04-01T08:00:00Z"); });
    auto session = GetPOReconciliation(db_->store(), ctx(), c.po).value();
    for (std::size_t n = 0; n < c.saves; ++n) {
      // Two texts of the longest kind in turn: each save is a real change.
      const std::string text = std::string(496, n % 2 ? 'b' : 'a') + std::to_string(1000 + n);
      // 496 letters and a four-digit number make 500 characters each time, so the texts differ
      // between saves but not in length. That is what makes the reply sizes comparable.
      session.Items = {headerItem("header:paymentTerms", "\"" + text + "\"")};
      auto saved = SavePOReconciliation(db_->store(), ctx(), session, 1);
      ASSERT_TRUE(saved) << saved.error().text();
      session = *saved;
    }
    const std::string label = std::to_string(c.saves) + " saves";
    // Keys are sorted, and "header:" comes before the seeded "link:taxBasis".
    const POReconciliationItem& item = session.Items[0];
    ASSERT_EQ(item.Key, "header:paymentTerms") << label;
    // The count covers the whole history, even where the list of events beside it is cut to a
    // page.
    EXPECT_EQ(item.HistoryCount, static_cast<std::int64_t>(c.saves)) << label;
    ASSERT_EQ(item.History.size(), std::min(c.saves, page)) << label;
    EXPECT_EQ(item.History.back().POValue.text, item.POValue.text) << label;  // the newest is last

    const std::size_t reply = to_json(GetPOReconciliation(db_->store(), ctx(), c.po).value()).size();
    const std::size_t listed = to_json(ListPOReconciliationSessions(db_->store(), ctx(), c.po).value()).size();
    if (c.saves == page) replyOfAFullPage = reply;
    // The longest history has more than three times the events of the full page, yet both the read
    // and the list must stay near that page's size.
    if (c.saves > page) {
      EXPECT_LE(reply, replyOfAFullPage + 64) << label;  // times of other lengths, nothing more
      EXPECT_LE(listed, replyOfAFullPage + 256) << label;
    }

    // Page by page, from the newest back to the first: every event, in order.
    std::vector<POReconciliationHistoryEvent> all;
    // Zero asks for the newest page. Each answer's From is the mark to pass for the page before
    // it, and a From of zero means the first event has been reached.
    std::int64_t before = 0;
    do {
      auto got = GetPOReconciliationItemHistory(db_->store(), ctx(), c.po, sid, item.Key, before);
      ASSERT_TRUE(got) << label << ": " << got.error().text();
      EXPECT_EQ(got->HistoryCount, static_cast<std::int64_t>(c.saves)) << label;
      ASSERT_LE(got->Events.size(), page) << label;
      // An empty page would be a sign of a broken mark, and this also keeps such a page from
      // looping on.
      ASSERT_FALSE(got->Events.empty()) << label;
      // Pages arrive newest first, but the events within one run oldest first, so a whole page
      // goes in front of those already collected.
      all.insert(all.begin(), got->Events.begin(), got->Events.end());
      before = got->From;
    } while (before > 0);
    ASSERT_EQ(all.size(), c.saves) << label;
    // Rebuilds the text of each save from its number, so a lost, doubled or misplaced event at a
    // page boundary shows up.
    for (std::size_t n = 0; n < c.saves; ++n)
      EXPECT_EQ(all[n].POValue.text, "\"" + std::string(496, n % 2 ? 'b' : 'a') + std::to_string(1000 + n) + "\"")
          << label << ", event " << n;
  }

  // The last order's item, asked for under another key, another order, another organization.
  auto none = GetPOReconciliationItemHistory(db_->store(), ctx(), 72, sid, "header:nothing", 0);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().same(ErrNoReconciliation));
  // The session belongs to order 72, so asking through order 71 must not find it, although both
  // orders are in the same organization.
  auto otherOrder = GetPOReconciliationItemHistory(db_->store(), ctx(), 71, sid, "header:paymentTerms", 0);
  ASSERT_FALSE(otherOrder);
  EXPECT_TRUE(otherOrder.error().same(ErrNoReconciliation));
  const Context other = WithOrgID(Context{}, "00000000-0000-0000-0000-0000000000aa");
  // The ids are all correct, but the order is out of this organization's reach; that is reported
  // as a missing order, not as a missing reconciliation.
  auto elsewhere = GetPOReconciliationItemHistory(db_->store(), other, 72, sid, "header:paymentTerms", 0);
  ASSERT_FALSE(elsewhere);
  EXPECT_TRUE(is(elsewhere.error(), ErrPurchaseOrderNotFound));
}

// Whether an item was ever acknowledged is answered over its whole history: an extra line acknowledged,
// reopened and then changed more often than a read carries events is still known as acknowledged.
TEST_F(ReconciliationTest, AnAcknowledgementOutlivesTheEventsARead) {
  const std::size_t page = kReconciliationHistoryPage;
  // The match item of line id:7 without a source line. Its kind and key stay fixed, so the steps
  // below differ in status, resolution and order value alone.
  auto extra = [](std::string status, std::optional<std::string> resolution, std::string po = "null") {
    POReconciliationItem i;
    i.Key = "line:id:7:match";
    i.Field = "line:match";
    i.Kind = "extra_line";
    i.LineKey = "id:7";
    i.Label = "Extra line · Line 1";
    i.POValue.text = std::move(po);
    i.SourceValue.text = "null";
    i.Status = std::move(status);
    i.Resolution = std::move(resolution);
    return i;
  };
  const POReconciliationItem open = extra("unresolved", std::nullopt);
  const POReconciliationItem acknowledged = extra("resolved", "acknowledged_extra");
  // Stands between the acknowledgement and the reopening, and in one case replaces the
  // acknowledgement, to show that being resolved isn't enough to count as acknowledged.
  const POReconciliationItem matched = extra("resolved", "match_corrected");
  const POReconciliationItem omission = missingItem("1");
  // A copy of the open item with just its status and resolution changed, so the second save
  // records the acknowledgement and nothing else.
  const POReconciliationItem omissionAcknowledged = [&] {
    POReconciliationItem i = omission;
    i.Status = "resolved";
    i.Resolution = "acknowledged_missing";
    return i;
  }();
  // Unknown references of the line in turn, each a change the item records.
  auto changes = [&](std::size_t n) {
    std::vector<POReconciliationItem> steps;
    // Alternates "9" and "8", beginning with "9". Each differs from the step before, and the first
    // from the null of the open item, so n steps give n events.
    for (std::size_t k = 0; k < n; ++k) steps.push_back(extra("unresolved", std::nullopt, k % 2 ? "\"8\"" : "\"9\""));
    return steps;
  };
  // Takes the first list by value and appends to that copy, so neither argument's source is
  // changed.
  auto then = [](std::vector<POReconciliationItem> a, const std::vector<POReconciliationItem>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  // The first case has 4 + page + 5 events. The newest page starts at index 9, while the
  // acknowledgement is at index 1, so the read doesn't carry it and the answer must come from the
  // full history. The third case is as long but has no acknowledgement, so a long history alone
  // must not set the flag.
  struct Case {
    const char* name;
    std::vector<POReconciliationItem> saves;  // the item as each save sends it
    bool want;
    bool inWindow;  // the acknowledgement is among the events a read carries
  } cases[] = {
      {"acknowledged, reopened, then changed past the window",
       then({open, acknowledged, matched, open}, changes(page + 5)), true, false},
      {"acknowledged and reopened, within the window", {open, acknowledged, matched, open}, true, true},
      {"never acknowledged, changed past the window", then({open, matched, open}, changes(page + 5)), false, false},
      {"an omission acknowledged", {omission, omissionAcknowledged}, true, true},
  };
  // Raised before use, so the cases get orders 91 to 94.
  std::int64_t po = 90;
  for (const Case& c : cases) {
    newDraft(++po);
    seededSession(po);
    ScopedClock clock([] { return at("2026-04-02T08:00:00Z"); });
    auto session = GetPOReconciliation(db_->store(), ctx(), po).value();
    for (const POReconciliationItem& step : c.saves) {
      // One item per save; the seeded tax basis isn't sent and stays.
      session.Items = {step};
      auto saved = SavePOReconciliation(db_->store(), ctx(), session, 1);
      ASSERT_TRUE(saved) << c.name << ": " << saved.error().text();
      session = *saved;
    }
    const std::string key = c.saves.front().Key;
    auto read = GetPOReconciliation(db_->store(), ctx(), po).value();
    auto listed = ListPOReconciliationSessions(db_->store(), ctx(), po).value();
    ASSERT_EQ(listed.Sessions.size(), 1u) << c.name;
    // The reply to the last save, the read and the list each have to give the same answer about
    // the item.
    for (const auto* items : {&session.Items, &read.Items, &listed.Sessions[0].Session.Items}) {
      auto item = std::ranges::find(*items, key, &POReconciliationItem::Key);
      ASSERT_NE(item, items->end()) << c.name;
      // Equal to the number of saves because each step differs from the one before; a step that
      // changed nothing would make this fail.
      EXPECT_EQ(item->HistoryCount, static_cast<std::int64_t>(c.saves.size())) << c.name;
      EXPECT_EQ(item->EverAcknowledged, c.want) << c.name;
      // Looks through the carried events themselves, without using the flag. This confirms that a
      // case really is inside or past the window, as the flag would be true in both.
      const bool shown = std::ranges::any_of(item->History, [](const POReconciliationHistoryEvent& e) {
        return e.Resolution && e.Resolution->starts_with("acknowledged_");
      });
      EXPECT_EQ(shown, c.inWindow) << c.name;
      // Left out when false, so a reply reads as it did before the member existed.
      EXPECT_EQ(to_json(*item).find("EverAcknowledged") != std::string::npos, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace kivo::store
