/*
 * Tests the draft save at two levels. A table of stored and submitted values drives the basis
 * resolver without a database, and a fixture with a shared PostgreSQL store drives whole saves,
 * checking the order, its lines, its reconciliation session and its corrections. The database
 * tests change the same store for the whole suite, so each works on its own orders: order 1 for
 * the live draft, orders 40 and 41 for the refusals. Versions are read back after refused saves to
 * show that the order row was left alone.
 */
#include "backend/store/purchase_orders/po_draft_update.h"

#include <gtest/gtest.h>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/po_reconciliation.h"
#include "backend/store/purchase_orders/po_reconciliation_lines.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// The field order matters because the cases use positional initialisers: {"", "FTZ"} submits only
// a zone, and {"", "", "", "x"} only a service category. Fields left out stay empty, which the
// resolver reads as not submitted.
struct Basis {
  std::string currency, zone, type, service, category;
  std::int16_t ppn = 0;
};

// Builds a locked row without a database, holding just the fields that basis resolution reads plus
// SourceMissing, which is derived from the source so that the two cannot disagree.
purchaseOrderWriteLock row(std::string source, Basis b) {
  purchaseOrderWriteLock r;
  r.SourceState = std::move(source);
  r.SourceMissing = r.SourceState != "live";
  r.Currency = b.currency;
  r.TaxZone = b.zone;
  r.TaxType = b.type;
  r.ServiceCategory = b.service;
  r.TaxCategory = b.category;
  r.PpnBps = b.ppn;
  return r;
}

// The rate in Basis is not copied, because the update takes no rate from the user; ppn matters
// only in the stored and wanted values.
PurchaseOrderUpdate submitted(Basis b) {
  PurchaseOrderUpdate in;
  in.Currency = b.currency;
  in.TaxZone = b.zone;
  in.TaxType = b.type;
  in.ServiceCategory = b.service;
  in.TaxCategory = b.category;
  return in;
}

// Walks the resolver through the live, former and never source states. Live rows, and former rows
// still on a legacy category, must end in the stored or derived basis or in a refusal; the others
// show the order of submitted, stored and default values.
TEST(PurchaseOrderDraftBasis, Resolution) {
  const std::string fixed = "purchase order draft is invalid: the ";
  const Basis liveGoods{"IDR", "NonFTZ", "Goods", "", "", 1100};
  struct Case {
    std::string name;
    std::string source;
    Basis stored, submit;
    Basis want;
    std::string error;  // non-empty: the refusal's start
  };
  // Several cases differ in one input only, to pin down a boundary. Former SupplyOnly at NonFTZ
  // stays at 1100 when the derived Goods is submitted, but moves to the free path and a rate of 0
  // when Services and Construction are submitted. Likewise a blank currency is refused for a live
  // row and ignored for one that never had a source.
  const std::vector<Case> cases = {
      {"live, currency in lower case", "live", liveGoods, {"idr"}, liveGoods, ""},
      {"live, nothing submitted", "live", liveGoods, {}, liveGoods, ""},
      {"live, same values submitted", "live", liveGoods, {" IDR ", " NonFTZ ", " Goods "}, liveGoods, ""},
      {"live, other currency", "live", liveGoods, {"USD"}, {}, fixed + "currency is fixed while a source is linked"},
      {"live, blank currency", "live", liveGoods, {"   "}, {}, fixed + "currency is fixed while a source is linked"},
      {"live, other zone", "live", liveGoods, {"", "FTZ"}, {}, fixed + "tax zone is fixed while a source is linked"},
      {"live, category", "live", liveGoods, {"", "", "", "", "SupplyOnly"}, {},
       fixed + "tax category is fixed while a source is linked"},
      {"live, other type", "live", liveGoods, {"", "", "Services", "Construction"}, {},
       fixed + "tax type is fixed while a source is linked"},
      {"live goods, service category", "live", liveGoods, {"", "", "", "Construction"}, {},
       fixed + "service category is fixed while a source is linked"},
      {"live services without category takes one", "live", {"IDR", "NonFTZ", "Services", "", "", 0},
       {"", "", "", "Construction"}, {"IDR", "NonFTZ", "Services", "Construction", "", 0}, ""},
      {"live services, other category", "live", {"IDR", "NonFTZ", "Services", "Construction", "", 0},
       {"", "", "", "NonConstruction"}, {}, fixed + "service category is fixed while a source is linked"},
      {"live legacy category", "live", {"IDR", "NonFTZ", "", "", "SupplyInstall", 1100}, {},
       {"IDR", "NonFTZ", "Services", "NonConstruction", "SupplyInstall", 1100}, ""},
      {"live legacy, other type", "live", {"IDR", "NonFTZ", "", "", "SupplyInstall", 1100}, {"", "", "Goods"}, {},
       fixed + "tax type is fixed while a source is linked"},
      {"live legacy, other service category", "live", {"IDR", "NonFTZ", "", "", "SupplyInstall", 1100},
       {"", "", "", "Construction"}, {}, fixed + "service category is fixed while a source is linked"},
      {"live unknown legacy, service category", "live", {"IDR", "NonFTZ", "", "", "Mystery", 1100}, {"", "", "", "x"},
       {}, fixed + "tax type is fixed while a source is linked"},
      // Nothing submitted keeps the stored basis, which the rate check then refuses.
      {"live unknown legacy, nothing", "live", {"IDR", "NonFTZ", "", "", "Mystery", 1100}, {}, {},
       "purchase order draft is invalid: a Non-FTZ purchase order needs a goods or services tax category"},
      {"former legacy kept fixed", "former", {"IDR", "FTZ", "", "", "SupplyOnly", 0}, {},
       {"IDR", "FTZ", "Goods", "", "SupplyOnly", 0}, ""},
      {"former legacy, derived type submitted", "former", {"IDR", "NonFTZ", "", "", "SupplyOnly", 1100},
       {"", "", "Goods"}, {"IDR", "NonFTZ", "Goods", "", "SupplyOnly", 1100}, ""},
      {"former legacy, services submitted", "former", {"IDR", "NonFTZ", "", "", "SupplyOnly", 1100},
       {"", "", "Services", "Construction"}, {"IDR", "NonFTZ", "Services", "Construction", "SupplyOnly", 0}, ""},
      // The same commercial basis keeps whatever rate is stored, without a new calculation.
      {"former goods unchanged", "former", {"IDR", "NonFTZ", "Goods", "", "", 999}, {"IDR", "NonFTZ", "Goods"},
       {"IDR", "NonFTZ", "Goods", "", "", 999}, ""},
      {"former goods to FTZ", "former", {"IDR", "NonFTZ", "Goods", "", "", 1100}, {"", "FTZ"},
       {"IDR", "FTZ", "Goods", "", "", 0}, ""},
      {"never, empty zone", "never", {"IDR", "", "Goods", "", "", 0}, {}, {"IDR", "FTZ", "Goods", "", "", 0}, ""},
      {"never, services default category", "never", {"IDR", "FTZ", "Goods", "", "", 0}, {"", "", "Services"},
       {"IDR", "FTZ", "Services", "NonConstruction", "", 0}, ""},
      {"never, services stored category", "never", {"IDR", "FTZ", "Services", "Construction", "", 0}, {},
       {"IDR", "FTZ", "Services", "Construction", "", 0}, ""},
      {"never, goods drop the category", "never", {"IDR", "FTZ", "Services", "Construction", "", 0},
       {"usd", "NonFTZ", "Goods", "Construction"}, {"USD", "NonFTZ", "Goods", "", "", 1100}, ""},
      {"never, blank currency", "never", {"IDR", "FTZ", "Goods", "", "", 0}, {"   "}, {"IDR", "FTZ", "Goods", "", "", 0},
       ""},
      {"never, unknown currency", "never", {"IDR", "FTZ", "Goods", "", "", 0}, {"XYZ"}, {},
       "draft currency \"XYZ\" is not supported"},
  };
  // Every message carries the case name, since all cases share these assertions and the line of a
  // failure would not tell them apart.
  for (const Case& c : cases) {
    auto got = resolvePurchaseOrderUpdateBasis(row(c.source, c.stored), submitted(c.submit));
    // Only the start of a refusal is compared, so the table need not repeat a longer message in
    // full. The continue keeps the loop from reading a value out of a failed result.
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().text().starts_with(c.error)) << c.name << ": " << got.error().text();
      continue;
    }
    // ASSERT stops the test here, because the checks below dereference the result.
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->Currency, c.want.currency) << c.name;
    EXPECT_EQ(got->TaxZone, c.want.zone) << c.name;
    EXPECT_EQ(got->TaxType, c.want.type) << c.name;
    EXPECT_EQ(got->ServiceCategory, c.want.service) << c.name;
    EXPECT_EQ(got->TaxCategory, c.want.category) << c.name;
    EXPECT_EQ(got->PpnBps, c.want.ppn) << c.name;
  }
}

// Quantities are scaled by 10000, so 20000 means 2 units and each line is worth 2 x 1000 = 2000.
// An id of 0 marks a new line, while a non-zero id claims an existing row; without itemNo the line
// names no quotation item.
PurchaseOrderItem line(std::string description, std::int64_t id = 0, std::optional<std::int64_t> itemNo = std::nullopt) {
  PurchaseOrderItem l;
  l.ID = id;
  l.Description = std::move(description);
  l.QuantityScaled = 20000;
  l.UnitPriceMinor = 1000;
  l.QuotationItemNo = itemNo;
  return l;
}

// Holds one store for the whole suite. Tests see the rows and versions that earlier ones left
// behind, so a new test should use orders of its own or read the current version first.
class PurchaseOrderDraftUpdateTest : public ::testing::Test {
 protected:
  // Runs once before the first test. Moving the sequence to 100 makes the next generated order id
  // 101, which leaves lower ids free for the explicit inserts in the tests. Revision 100 gets
  // items 1 and 2, the only ones a line may name, and order 1 becomes Goods at 1100 basis points
  // so that its tax can be predicted.
  static void SetUpTestSuite() {
    db_ = new PurchaseOrderStore("po_draft_update");
    db_->exec(R"(
      SELECT setval(pg_get_serial_sequence('purchase_orders', 'id'), 100);
      INSERT INTO quotation_revision_items (id, revision_id, item_no, description, qty, uom, unit_price, margin_percent,
          margin_amount, original_total, marginalized_unit_price, marginalized_total, list_unit_price, show_sub_prices,
          discount_enabled, discount_percent)
        VALUES (1001, 100, 1, 'Pump', 2, 'unit', 1000, 0, 0, 2000, 1000, 2000, 1000, FALSE, FALSE, 0),
               (1002, 100, 2, 'Valve', 1, 'unit', 500, 0, 0, 500, 500, 500, 500, FALSE, FALSE, 0);
      UPDATE purchase_orders SET tax_type = 'Goods', ppn_bps = 1100 WHERE id = 1;
    )");
  }
  // The store is a raw pointer owned by the suite, so it has to be deleted here; resetting it
  // keeps a stale pointer from being used afterwards.
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  // Carries the organization that the store functions require; an empty Context is refused before
  // anything else is looked at.
  static Context ctx() { return WithOrgID(Context{}, db_->orgID()); }
  static const Store& store() { return db_->store(); }
  static Pool& pool() { return *db_->store().PoolOrError().value(); }
  static std::string schema() { return db_->store().ConfigSchema(); }
  static std::string value(const std::string& sql) { return db_->value(sql); }
  // Reads the version straight from the table, so the checks do not depend on what the save itself
  // returned.
  static std::int64_t version(std::int64_t po) {
    return std::stoll(value("SELECT version FROM purchase_orders WHERE id = " + std::to_string(po)));
  }

  // Reads the order's current version while building the request, so the request becomes stale as
  // soon as another save succeeds. Build it right before its save, as the tests do. The blanks
  // around the number and the terms are deliberate: the save has to trim them.
  static PurchaseOrderUpdate update(std::int64_t po, std::vector<PurchaseOrderItem> items, std::int64_t actor = 2) {
    PurchaseOrderUpdate in;
    in.ID = po;
    in.ExpectedVersion = version(po);
    in.UpdatedBy = actor;
    in.PONumber = "  PO-77 ";
    in.PaymentTerms = " 30 days ";
    in.BillingAddress = "Jl. Pelabuhan 3";
    in.Items = std::move(items);
    return in;
  }

  static PurchaseOrderStore* db_;
};
// A static data member needs this definition outside the class; the value is set by
// SetUpTestSuite.
PurchaseOrderStore* PurchaseOrderDraftUpdateTest::db_ = nullptr;

// Saves order 1 twice and then provokes two refusals. The steps depend on each other: the second
// save uses the line ids of the first, and the expected versions count up from the one read before
// it.
TEST_F(PurchaseOrderDraftUpdateTest, LiveDraftSaveKeepsItsSessionInStep) {
  // An editable session on order 1 that knows no lines yet.
  {
    // The session is committed in its own block before the first save, since the save opens its
    // own transaction and would not see uncommitted rows. The empty seed list means that the lines
    // have to reach the session through the saves.
    Tx tx = pool().begin().value();
    const std::int64_t s =
        createReconciliationSessionTx(ctx(), tx, schema(), db_->orgID(), 1, 10, 0, 100, 1, 1, version(1)).value();
    ASSERT_TRUE(seedReconciliationLineIdentitiesTx(ctx(), tx, schema(), db_->orgID(), s, {}));
    ASSERT_TRUE(tx.commit());
  }
  const std::int64_t before = version(1);
  auto first = UpdatePurchaseOrderDraft(store(), ctx(), update(1, {line("Pump", 0, 1), line("Valve", 0, 2)}));
  ASSERT_TRUE(first) << first.error().text();
  // One save raises the version by exactly one, although it writes the order row, the lines and
  // the session.
  EXPECT_EQ(first->Version, before + 1);
  EXPECT_EQ(first->PONumber, "PO-77");
  EXPECT_EQ(first->PaymentTerms, "30 days");
  EXPECT_EQ(first->TaxType, "Goods");
  EXPECT_EQ(first->PpnBps, 1100);
  // Two lines of 2 units at 1000 make 4000, and 11 percent of that is 440. The quotation prices
  // Valve at 500, so the result also shows that pricing follows the submitted lines and not the
  // quotation.
  EXPECT_EQ(first->SubtotalMinor, 4000);
  EXPECT_EQ(first->PpnMinor, 440);
  ASSERT_EQ(first->Items.size(), 2u);
  // Kept so that the next save can name the existing rows by id.
  const std::int64_t pump = first->Items[0].ID, valve = first->Items[1].ID;

  // Reordered with a new line: rows keep their ids, the new one gets its own.
  auto second = UpdatePurchaseOrderDraft(store(), ctx(), update(1, {line("Valve", valve, 2), line("Extra"), line("Pump", pump, 1)}));
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->Version, before + 2);
  ASSERT_EQ(second->Items.size(), 3u);
  // The ids follow their lines to new positions: Valve moves from second to first and Pump from
  // first to third.
  EXPECT_EQ(second->Items[0].ID, valve);
  EXPECT_EQ(second->Items[2].ID, pump);
  EXPECT_NE(second->Items[1].ID, 0);
  // Line numbers come from the position in the request and start at 1, so the middle line gets 2.
  EXPECT_EQ(second->Items[1].LineNumber, 2);

  auto session = GetPOReconciliation(store(), ctx(), 1);
  ASSERT_TRUE(session);
  // The session has to follow the order's version after each save; the query below checks the
  // stored row as well as the value returned by the reader.
  EXPECT_EQ(session->POVersion, before + 2);
  EXPECT_EQ(value("SELECT po_version FROM purchase_order_reconciliation_sessions WHERE purchase_order_id = 1 AND active"),
            std::to_string(before + 2));
  ASSERT_EQ(session->LineIdentities.size(), 3u);
  // The new line comes third among the identities although it is second on the order, so
  // identities do not follow the order's current line positions.
  EXPECT_EQ(session->LineIdentities[2].ID, second->Items[1].ID);

  // A line naming an item the revision lacks is refused and nothing changes.
  auto unknown = UpdatePurchaseOrderDraft(store(), ctx(), update(1, {line("Ghost", 0, 9)}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "purchase order line references an unknown quotation item: line 1 names item 9");
  // Still the version after the second save, so the refused one did not touch the order.
  EXPECT_EQ(version(1), before + 2);

  // A frozen session cannot be saved.
  db_->exec("UPDATE purchase_order_reconciliation_sessions SET readonly = TRUE WHERE purchase_order_id = 1 AND active");
  // The line and the version are valid here, which leaves the frozen session as the reason for the
  // refusal.
  auto frozen = UpdatePurchaseOrderDraft(store(), ctx(), update(1, {line("Pump", pump, 1)}));
  ASSERT_FALSE(frozen);
  EXPECT_TRUE(is(frozen.error(), ErrReconciliationReadOnly));
  // The session sync is called after the order row has been updated, so an unchanged version shows
  // that a refused save leaves no partial write.
  EXPECT_EQ(version(1), before + 2);
}

// Sends one broken request per refusal to order 40, checks that nothing was stored, and then makes
// a valid overwrite. The final part tries a draft save on an order that is already saved.
TEST_F(PurchaseOrderDraftUpdateTest, RefusalsWriteNothing) {
  db_->exec("INSERT INTO purchase_orders (id, org_id, customer_name, received_date, currency, tax_zone, tax_type, "
            "created_by, updated_by) SELECT 40, id, '', DATE '2026-03-05', 'IDR', 'FTZ', 'Goods', 1, 1 FROM organizations");
  // Every refused save must leave this version as it is, and the overwrite snapshot is later
  // expected to name it as the previous one.
  const std::int64_t v = version(40);

  // Each request starts from a valid base and breaks a single thing, so the refusal can be traced
  // to that one field.
  PurchaseOrderUpdate noID = update(40, {});
  noID.ID = 0;
  PurchaseOrderUpdate noVersion = update(40, {});
  noVersion.ExpectedVersion = 0;
  PurchaseOrderUpdate stale = update(40, {line("A")});
  // A version ahead of the stored one is a conflict too: the check wants equality, not merely a
  // recent version.
  stale.ExpectedVersion = v + 1;
  // An actor of 0 is invalid for an overwrite, which records who replaced the draft.
  PurchaseOrderUpdate overwriteNoActor = update(40, {line("A")}, 0);
  overwriteNoActor.Overwrite = true;
  PurchaseOrderUpdate badLine = update(40, {line("A")});
  badLine.Items[0].QuantityScaled = 0;
  PurchaseOrderUpdate badBasis = update(40, {});
  badBasis.TaxType = "Services";
  badBasis.ServiceCategory = "Plumbing";

  // A null sentinel skips the identity check and leaves only the text to compare.
  struct Case {
    std::string name;
    Context context;
    PurchaseOrderUpdate in;
    const Error* sentinel;
    std::string text;  // exact, or a start when it ends with ": "
  };
  // The first case reuses the request without an id. It also fails on the id, so getting the
  // organization error proves that the organization is checked first.
  const std::vector<Case> cases = {
      {"no organization", Context{}, noID, nullptr, "organization context is required for this operation"},
      {"no id", ctx(), noID, &ErrPurchaseOrderNotFound, "purchase order not found"},
      {"no version", ctx(), noVersion, &ErrPurchaseOrderVersionRequired, "purchase order version is required"},
      {"stale version", ctx(), stale, &ErrPurchaseOrderVersionConflict, "purchase order was saved since it was loaded: "},
      {"overwrite without actor", ctx(), overwriteNoActor, &ErrPurchaseOrderDraftInvalid,
       "purchase order draft is invalid: the actor is required"},
      {"bad line", ctx(), badLine, &ErrPurchaseOrderDraftInvalid,
       "purchase order draft is invalid: line 1 quantity must be positive"},
      {"bad basis", ctx(), badBasis, &ErrPurchaseOrderDraftInvalid, "purchase order draft is invalid: "},
  };
  for (const Case& c : cases) {
    auto r = UpdatePurchaseOrderDraft(store(), c.context, c.in);
    ASSERT_FALSE(r) << c.name;
    if (c.sentinel) {
      EXPECT_TRUE(is(r.error(), *c.sentinel)) << c.name << ": " << r.error().text();
    }
    // Texts ending in a colon and a blank go on with details that the table does not spell out, so
    // only their start is compared.
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(r.error().text().starts_with(c.text)) << c.name << ": " << r.error().text();
    } else {
      EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
  }
  // Checked once after the loop: a write by any of the cases would show up in the version, the
  // lines or the corrections.
  EXPECT_EQ(version(40), v);
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_items WHERE purchase_order_id = 40"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_corrections WHERE purchase_order_id = 40"), "0");

  // An overwrite keeps the overwritten draft as a snapshot.
  PurchaseOrderUpdate overwrite = update(40, {line("A")});
  overwrite.Overwrite = true;
  auto saved = UpdatePurchaseOrderDraft(store(), ctx(), overwrite);
  ASSERT_TRUE(saved) << saved.error().text();
  // The snapshot names the overwritten version v and the version v + 1 that replaced it, both
  // recorded although the snapshot is inserted before the order is updated.
  EXPECT_EQ(value("SELECT kind || '|' || reason || '|' || previous_version || '|' || resulting_version FROM "
                  "purchase_order_corrections WHERE purchase_order_id = 40"),
            "draft_overwrite|Draft overwritten after a concurrent save|" + std::to_string(v) + "|" + std::to_string(v + 1));

  // A saved order is no draft.
  db_->exec("INSERT INTO quotations (id, quote_number, customer_id) VALUES (11, '1507260011', 50);"
            "INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, "
            "received_date, currency, tax_zone, tax_type, created_by, updated_by, state, po_number, po_number_key, "
            "saved_at, saved_by) SELECT 41, id, 11, 0, 50, 'PT Tujuh', DATE '2026-03-05', 'IDR', 'NonFTZ', 'Goods', "
            "1, 1, 'saved', 'PO-1', 'po-1', NOW(), 1 FROM organizations");
  // The request carries the order's current version, so the refusal comes from the saved state and
  // not from a version conflict.
  auto notDraft = UpdatePurchaseOrderDraft(store(), ctx(), update(41, {line("A")}));
  ASSERT_FALSE(notDraft);
  EXPECT_TRUE(notDraft.error().same(ErrPurchaseOrderNotDraft));
}

}  // namespace
}  // namespace kivo::store
