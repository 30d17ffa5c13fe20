/*
 * Checks the pure key, reference and tax rules on plain values, then the seeds and the draft-save
 * sync against a database. The database tests share one store for the whole suite, and each
 * inserts its own order under a fixed id, so their rows stay apart without cleanup. A typical test
 * saves lines, opens a session seeded from them, plants items by SQL, saves again and reads the
 * session back. That order matters: the session takes its identities from the lines stored at that
 * moment, and item keys need the row ids returned by the first save.
 */
#include "backend/store/purchase_orders/po_reconciliation_lines.h"

#include <gtest/gtest.h>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_lines.h"
#include "backend/store/purchase_orders/po_reconciliation.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

TEST(ReconciliationLineRules, LineKeyIDs) {
  struct Case {
    std::string key;
    std::optional<std::int64_t> want;
  };
  // The twenty-digit id overflows 64 bits, and " id:5" fails because the prefix must start the
  // key; nothing is trimmed.
  const Case cases[] = {
      {"id:57", 57}, {"id:+7", 7},      {"id:007", 7},          {"id:0", std::nullopt},
      {"id:", std::nullopt}, {"id:-3", std::nullopt}, {"id:5x", std::nullopt}, {"id:+", std::nullopt},
      {"client:abcd", std::nullopt}, {"id:99999999999999999999", std::nullopt}, {" id:5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parsePurchaseOrderLineKeyID(c.key), c.want) << c.key;
}

// One line is filled in step by step: no quotation item gives no reference, item 4 gives "4", and
// sub-item 2 extends it to "4.2".
TEST(ReconciliationLineRules, LineReference) {
  PurchaseOrderItem line;
  EXPECT_EQ(purchaseOrderLineReference(line), std::nullopt);
  line.QuotationItemNo = 4;
  EXPECT_EQ(purchaseOrderLineReference(line), "4");
  line.QuotationSubNo = 2;
  EXPECT_EQ(purchaseOrderLineReference(line), "4.2");
}

TEST(ReconciliationLineRules, TaxTriple) {
  struct Case {
    const char *zone, *type, *service, *category;
    POReconciliationTaxBasis want;
  };
  // An empty category counts as known and yields Goods, unlike "Mystery", which leaves the type
  // blank.
  const Case cases[] = {
      // A blank type is derived from the legacy category, whose service category replaces the given one.
      {"  FTZ ", "", "x", "SupplyInstall", {"FTZ", "Services", "NonConstruction"}},
      {"NonFTZ", " ", "", " SupplyOnly ", {"NonFTZ", "Goods", ""}},
      {"NonFTZ", "", "", "", {"NonFTZ", "Goods", ""}},
      {"NonFTZ", "", "", "SupplyInstallConstruction", {"NonFTZ", "Services", "Construction"}},
      // An unknown category leaves the type blank and keeps the trimmed service category.
      {" NonFTZ", "", " x ", "Mystery", {"NonFTZ", "", "x"}},
      // A given type keeps its own service category whatever the category says.
      {"FTZ", " Goods ", " x ", "SupplyInstall", {"FTZ", "Goods", "x"}},
      // The zone is never derived.
      {"", "", "", "SupplyOnly", {"", "Goods", ""}},
  };
  for (const Case& c : cases) {
    POReconciliationTaxBasis got = reconciliationTaxTriple(c.zone, c.type, c.service, c.category);
    // The inputs are streamed into the message because a failure inside the loop would not
    // otherwise show which case it was.
    EXPECT_EQ(got.TaxZone, c.want.TaxZone) << c.zone << "|" << c.type << "|" << c.category;
    EXPECT_EQ(got.TaxType, c.want.TaxType) << c.zone << "|" << c.type << "|" << c.category;
    EXPECT_EQ(got.ServiceCategory, c.want.ServiceCategory) << c.zone << "|" << c.type << "|" << c.category;
  }
}

// Builds a line for a save. ID 0 asks for a new row, while an id from an earlier save keeps that
// row.
PurchaseOrderItem line(std::string description, std::int64_t id = 0, std::string key = {},
                       std::optional<std::int64_t> itemNo = std::nullopt) {
  PurchaseOrderItem l;
  l.ID = id;
  l.Description = std::move(description);
  // Quantity and price are filler; no assertion here reads them.
  l.QuantityScaled = 10000;
  l.UnitPriceMinor = 100;
  // An empty key leaves ClientKey unset, so the line is identified as "id:" plus its row id.
  if (!key.empty()) l.ClientKey = std::move(key);
  l.QuotationItemNo = itemNo;
  return l;
}

class ReconciliationLinesTest : public ::testing::Test {
 protected:
  // Created once per suite, so rows written by one test are still there for the next; hence the
  // separate order ids 20 to 26.
  static void SetUpTestSuite() { db_ = new PurchaseOrderStore("po_recon_lines"); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  static Context ctx() { return WithOrgID(Context{}, db_->orgID()); }
  static Pool& pool() { return *db_->store().PoolOrError().value(); }
  static std::string schema() { return db_->store().ConfigSchema(); }
  static std::string value(const std::string& sql) { return db_->value(sql); }

  // Inserts the bare order by SQL under a chosen id. It has no lines and no session until the test
  // adds them.
  static std::int64_t newDraft(std::int64_t id) {
    db_->exec("INSERT INTO purchase_orders (id, org_id, customer_name, received_date, currency, tax_zone, created_by, "
              "updated_by) VALUES (" + std::to_string(id) + ", '" + db_->orgID() +
              "', 'PT Tujuh', DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1)");
    return id;
  }

  // What the draft save does with lines: replace them and keep the session in step, committed.
  static Result<ReplacedPurchaseOrderItems> save(std::int64_t po, const std::vector<PurchaseOrderItem>& lines,
                                                 std::int64_t actor = 2) {
    // If replacing or syncing fails, TRY returns before the commit and the transaction ends
    // uncommitted, which undoes the line writes as well.
    Tx tx = pool().begin().value();
    auto replaced = TRY(replacePurchaseOrderItems(ctx(), tx, schema(), db_->orgID(), po, lines));
    // Must follow the replacement: the sync needs the final row ids in Saved and the deleted ones
    // in Removed.
    TRY(syncReconciliationLineStateTx(ctx(), tx, schema(), db_->orgID(), po, replaced.Saved, replaced.Removed, actor));
    TRY(tx.commit());
    return replaced;
  }

  // An editable session whose identities are the order's current lines.
  static std::int64_t session(std::int64_t po) {
    Tx tx = pool().begin().value();
    const std::int64_t id = createReconciliationSessionTx(ctx(), tx, schema(), db_->orgID(), po, 10, 0, 100, 1, 1, 1).value();
    // Reads the lines back with their row ids, so the order must have been saved before; otherwise
    // the session starts with no identities.
    PurchaseOrder order = getPurchaseOrder(ctx(), tx, schema(), db_->orgID(), po).value();
    EXPECT_TRUE(seedReconciliationLineIdentitiesTx(ctx(), tx, schema(), db_->orgID(), id, order.Items));
    // Without the commit, the later reads through the pool would not see the session.
    EXPECT_TRUE(tx.commit());
    return id;
  }

  // Plants an item directly, so a test can start from any state. An empty resolution means
  // unresolved with NULL; any other text makes the item resolved.
  static void addItem(std::int64_t sessionID, std::int64_t po, const std::string& key, const std::string& field,
                      const std::string& kind, const std::string& lineKey, const std::string& ref,
                      const std::string& label, const std::string& resolution = {}) {
    // The values are quoted JSON strings, which is why a later check expects the quotes in
    // POValue. Actor 1 is fixed, so an actor 2 afterwards proves that the sync rewrote the row.
    db_->exec("INSERT INTO purchase_order_reconciliation_items (org_id, session_id, purchase_order_id, key, field, "
              "kind, line_key, source_line_ref, label, po_value, source_value, status, resolution, actor_id) VALUES ('" +
              db_->orgID() + "', " + std::to_string(sessionID) + ", " + std::to_string(po) + ", '" + key + "', '" +
              field + "', '" + kind + "', '" + lineKey + "', '" + ref + "', '" + label + "', '\"a\"', '\"b\"', " +
              (resolution.empty() ? "'unresolved', NULL" : "'resolved', '" + resolution + "'") + ", 1)");
  }

  // Reads through the pool, outside any test transaction, and so sees committed state only.
  static POReconciliationSession active(std::int64_t po) {
    return loadReconciliationSession(ctx(), pool(), schema(), db_->orgID(), po, kReconciliationHistoryPage).value().Session;
  }
  static POReconciliationItem item(const POReconciliationSession& s, const std::string& key) {
    for (const POReconciliationItem& i : s.Items)
      if (i.Key == key) return i;
    // Throwing makes a misspelt key fail the test at once instead of comparing against an empty
    // item.
    throw std::runtime_error("no item " + key);
  }

  static PurchaseOrderStore* db_;
};
PurchaseOrderStore* ReconciliationLinesTest::db_ = nullptr;

// The same save succeeds for an order without a session and is refused as soon as a frozen one
// exists.
TEST_F(ReconciliationLinesTest, SaveWithoutSessionAndWithAFrozenOne) {
  const std::int64_t po = newDraft(20);
  auto saved = save(po, {line("Pump")});
  ASSERT_TRUE(saved) << saved.error().text();
  // The sync must not create a session for an order that was never linked.
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_reconciliation_sessions WHERE purchase_order_id = 20"), "0");

  const std::int64_t s = session(po);
  db_->exec("UPDATE purchase_order_reconciliation_sessions SET readonly = TRUE WHERE id = " + std::to_string(s));
  // Valve is inserted before the sync refuses, so the count below shows whether that insert was
  // undone.
  auto frozen = save(po, {line("Pump", saved->Saved[0].ID), line("Valve")});
  ASSERT_FALSE(frozen);
  EXPECT_TRUE(is(frozen.error(), ErrReconciliationReadOnly));
  EXPECT_EQ(frozen.error().text(), "purchase order reconciliation is read-only: the reconciliation session is frozen");
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_items WHERE purchase_order_id = 20"), "1");  // rolled back
}

TEST_F(ReconciliationLinesTest, NewLinesGainIdentitiesFirstSeenWins) {
  const std::int64_t po = newDraft(21);
  auto first = save(po, {line("Pump")});
  ASSERT_TRUE(first);
  const std::int64_t pump = first->Saved[0].ID;
  session(po);

  // The pump now carries an alias: it keeps its id: identity. Two new lines follow it.
  auto second = save(po, {line("Pump", pump, "client:pump-1"), line("Valve", 0, "client:valve-1"), line("Hose")});
  ASSERT_TRUE(second) << second.error().text();
  // Saved follows the order of the lines passed in, so index 2 is the hose.
  const std::int64_t hose = second->Saved[2].ID;
  // Order matters in this comparison: the seeded identity stays first and new ones are appended in
  // line order.
  const std::vector<POReconciliationLineIdentity> want{
      {"id:" + std::to_string(pump), pump, false},
      {"client:valve-1", second->Saved[1].ID, false},
      {"id:" + std::to_string(hose), hose, false},
  };
  EXPECT_EQ(active(po).LineIdentities, want);

  // Nothing new and nothing removed: the session row is left alone.
  const std::string before = value("SELECT updated_at::text FROM purchase_order_reconciliation_sessions WHERE purchase_order_id = 21");
  // The valve is passed by row id without its alias. Its row is already bound to "client:valve-1",
  // so no "id:" identity may appear beside it.
  ASSERT_TRUE(save(po, {line("Pump", pump), line("Valve", second->Saved[1].ID), line("Hose", hose)}));
  // Any write of the identities would set updated_at to NOW(), so an equal timestamp shows that
  // none happened.
  EXPECT_EQ(value("SELECT updated_at::text FROM purchase_order_reconciliation_sessions WHERE purchase_order_id = 21"), before);
}

// The deleted line has three items in different states: one open, one decided as kept_po and one
// already line_removed. Only the first two may change.
TEST_F(ReconciliationLinesTest, DeletedLineResolvesItsItemsOnce) {
  const std::int64_t po = newDraft(22);
  auto first = save(po, {line("Pump", 0, {}, 1), line("Valve", 0, {}, 2)});
  ASSERT_TRUE(first);
  const std::int64_t pump = first->Saved[0].ID, valve = first->Saved[1].ID;
  const std::int64_t s = session(po);
  const std::string key = "id:" + std::to_string(valve);
  addItem(s, po, "line:" + key + ":quantity", "line:quantity", "difference", key, "2", "Line 2 quantity");
  addItem(s, po, "line:" + key + ":uom", "line:uom", "difference", key, "2", "Line 2 unit of measure", "kept_po");
  addItem(s, po, "line:" + key + ":match", "line:match", "extra_line", key, "2", "Line 2 match", "line_removed");

  // Leaving the valve out of the list is what deletes it. Actor 2 differs from the actor 1 planted
  // on the items.
  ASSERT_TRUE(save(po, {line("Pump", pump, {}, 1)}, 2));
  POReconciliationSession after = active(po);
  // Still two identities: the valve is flagged, not erased. It sits at index 1 because seeding
  // kept the line order.
  ASSERT_EQ(after.LineIdentities.size(), 2u);
  EXPECT_TRUE(after.LineIdentities[1].Removed);
  for (const std::string field : {"quantity", "uom"}) {
    const POReconciliationItem i = item(after, "line:" + key + ":" + field);
    EXPECT_EQ(i.Status, "resolved") << field;
    // For "uom" this replaces the earlier kept_po, since a decision about a deleted line no longer
    // applies.
    EXPECT_EQ(i.Resolution, "line_removed") << field;
    ASSERT_EQ(i.History.size(), 1u) << field;
    EXPECT_EQ(i.History[0].Resolution, "line_removed");
    EXPECT_EQ(i.History[0].ActorID, 2);
    // The event carries the item's own values along with the new resolution.
    EXPECT_EQ(i.History[0].POValue.text, "\"a\"");
    EXPECT_EQ(i.ActorID, 2);
  }
  EXPECT_TRUE(item(after, "line:" + key + ":match").History.empty());  // already line_removed: not rewritten
  EXPECT_EQ(item(after, "line:" + key + ":match").ActorID, 1);

  // A later save keeps the identity removed and adds no second event.
  ASSERT_TRUE(save(po, {line("Pump", pump, {}, 1)}, 1));
  after = active(po);
  EXPECT_TRUE(after.LineIdentities[1].Removed);
  // The item is already resolved as line_removed, so the sync has no reason to touch it again.
  EXPECT_EQ(item(after, "line:" + key + ":quantity").History.size(), 1u);
}

// Three lines start on quotation item 1, and the duplicate item hangs on the first of them. Moving
// the others away one at a time tests both sides of the limit of two.
TEST_F(ReconciliationLinesTest, DuplicateMatchCorrectedWhenFewerThanTwoCarriers) {
  const std::int64_t po = newDraft(23);
  auto first = save(po, {line("A", 0, {}, 1), line("B", 0, {}, 1), line("C", 0, {}, 1)});
  ASSERT_TRUE(first);
  const std::int64_t a = first->Saved[0].ID, b = first->Saved[1].ID, c = first->Saved[2].ID;
  const std::int64_t s = session(po);
  const std::string keyA = "id:" + std::to_string(a);
  addItem(s, po, "line:" + keyA + ":match", "line:match", "duplicate_match", keyA, "1", "Line 1 match");

  // Two lines still carry item 1: the duplicate stays open.
  ASSERT_TRUE(save(po, {line("A", a, {}, 1), line("B", b, {}, 1), line("C", c, {}, 2)}));
  EXPECT_EQ(item(active(po), "line:" + keyA + ":match").Status, "unresolved");

  // B moves to item 3, so reference "1" drops from two carriers to one and the match settles
  // without a reviewer's decision.
  ASSERT_TRUE(save(po, {line("A", a, {}, 1), line("B", b, {}, 3), line("C", c, {}, 2)}));
  const POReconciliationItem corrected = item(active(po), "line:" + keyA + ":match");
  EXPECT_EQ(corrected.Status, "resolved");
  EXPECT_EQ(corrected.Resolution, "match_corrected");
  // The earlier save, which left the item open, must not have recorded an event.
  EXPECT_EQ(corrected.History.size(), 1u);
}

// The moved line has one decided and one open item; both must get the new number and keep their
// state.
TEST_F(ReconciliationLinesTest, MovedLineIsRelabelledWithoutEvent) {
  const std::int64_t po = newDraft(24);
  auto first = save(po, {line("1"), line("2"), line("3"), line("4"), line("5")});
  ASSERT_TRUE(first);
  std::vector<std::int64_t> ids;
  for (const PurchaseOrderItem& l : first->Saved) ids.push_back(l.ID);
  const std::int64_t s = session(po);
  const std::string key = "id:" + std::to_string(ids[4]);
  addItem(s, po, "line:" + key + ":quantity", "line:quantity", "difference", key, "5", "Line 5 quantity", "kept_po");
  addItem(s, po, "line:" + key + ":unitPrice", "line:unitPrice", "difference", key, "5", "Line 5 unit price");

  ASSERT_TRUE(save(po, {line("1", ids[0]), line("5", ids[4]), line("2", ids[1]), line("3", ids[2]), line("4", ids[3])}, 2));
  POReconciliationSession after = active(po);
  const POReconciliationItem quantity = item(after, "line:" + key + ":quantity");
  EXPECT_EQ(quantity.Label, "Line 2 quantity");
  EXPECT_EQ(quantity.Resolution, "kept_po");
  EXPECT_TRUE(quantity.History.empty());
  // The actor is stamped even though no event was added, because the same UPDATE writes both label
  // and actor_id.
  EXPECT_EQ(quantity.ActorID, 2);
  EXPECT_EQ(item(after, "line:" + key + ":unitPrice").Label, "Line 2 unit price");
  EXPECT_EQ(item(after, "line:" + key + ":unitPrice").Status, "unresolved");
}

// Covers what a new session starts with: an aliased line is keyed by its alias, a plain one by its
// row id, and the tax basis arrives already resolved.
TEST_F(ReconciliationLinesTest, SeedsOfANewSession) {
  const std::int64_t po = newDraft(25);
  auto saved = save(po, {line("Pump", 0, "client:pump-1"), line("Valve")});
  ASSERT_TRUE(saved);
  const std::int64_t s = session(po);
  const std::vector<POReconciliationLineIdentity> want{{"client:pump-1", saved->Saved[0].ID, false},
                                                       {"id:" + std::to_string(saved->Saved[1].ID), saved->Saved[1].ID, false}};
  EXPECT_EQ(active(po).LineIdentities, want);

  const POReconciliationTaxBasis poBasis{"NonFTZ", "Goods", ""}, sourceBasis{"FTZ", "Goods", ""};
  // Runs on the pool without an explicit transaction, so the item is in place when the same insert
  // is tried again below.
  ASSERT_TRUE(seedLinkTaxBasisItemTx(ctx(), pool(), schema(), db_->orgID(), s, po, poBasis, sourceBasis, "kept_po", 2));
  const POReconciliationItem tax = item(active(po), "link:taxBasis");
  EXPECT_EQ(tax.Kind, "tax_basis");
  EXPECT_EQ(tax.Label, "Tax basis");
  EXPECT_EQ(tax.Status, "resolved");
  EXPECT_EQ(tax.Resolution, "kept_po");
  // Compared as JSON and not as text, because jsonb keeps neither key order nor spacing.
  EXPECT_TRUE(reconciliationJSONEqual(tax.POValue.text, R"({"TaxZone":"NonFTZ","TaxType":"Goods","ServiceCategory":""})"));
  EXPECT_TRUE(reconciliationJSONEqual(tax.SourceValue.text, R"({"TaxZone":"FTZ","TaxType":"Goods","ServiceCategory":""})"));
  ASSERT_EQ(tax.History.size(), 1u);
  EXPECT_EQ(tax.History[0].Kind, "tax_basis");
  EXPECT_EQ(tax.History[0].SourceLineRef, std::nullopt);
  EXPECT_EQ(tax.History[0].ActorID, 2);

  auto second = seedLinkTaxBasisItemTx(ctx(), pool(), schema(), db_->orgID(), s, po, poBasis, sourceBasis, "kept_po", 2);
  ASSERT_FALSE(second);
  // A second seed for the same session must fail. Only the prefix is checked, since the rest of
  // the message comes from the database.
  EXPECT_TRUE(second.error().text().starts_with("seed reconciliation tax basis item: "));
}

// No session is involved: saving an aliased line is enough to record its claim in the alias table.
TEST_F(ReconciliationLinesTest, AliasClaimsAreAppendOnlyAndGoWithTheirOrder) {
  const std::int64_t po = newDraft(26);
  ASSERT_TRUE(save(po, {line("Pump", 0, "client:pump-1")}));
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_line_aliases WHERE purchase_order_id = 26"), "1");
  // The database itself refuses to change or delete a claim directly, which exec reports by
  // throwing.
  EXPECT_THROW(db_->exec("UPDATE purchase_order_line_aliases SET owner_line_id = 1 WHERE purchase_order_id = 26"),
               std::runtime_error);
  EXPECT_THROW(db_->exec("DELETE FROM purchase_order_line_aliases WHERE purchase_order_id = 26"), std::runtime_error);
  // Deleting the whole order is the one removal shown to work, and it takes the claim along.
  db_->exec("DELETE FROM purchase_orders WHERE id = 26");
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_line_aliases WHERE purchase_order_id = 26"), "0");
}

}  // namespace
}  // namespace kivo::store
