/*
 * Checks linking a source-less purchase-order draft to a quotation revision, from comparing tax
 * bases in memory to the stored rows after a link. The database tests share one store, built once
 * for the suite: revision() and draft() insert matching rows, link() builds a request with the
 * order's current version, and state() condenses an order into a string to compare before and
 * after a refusal. A successful link occupies its quotation, so quotations are handed out per
 * scenario and the order of tests and of steps inside them matters. Refusals are described by a
 * Refusal and checked in one place, while a stale version and a saved order are checked as
 * successful results carrying an outcome.
 */
#include "backend/store/purchase_orders/po_draft_link.h"

#include <gtest/gtest.h>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/po_lines.h"
#include "backend/store/purchase_orders/po_reconciliation.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// Covers the two pure functions, which need no database: first the comparison of two bases, then
// the conversion of a revision's stored tax texts into a basis with a rate.
TEST(PurchaseOrderDraftLinkTax, BasesDifferByTextNotRate) {
  struct Case {
    std::string name;
    PurchaseOrderDraftTaxBasis a, b;
    bool differs;
  };
  // The five values of a basis are zone, tax type, service category, legacy tax category and rate
  // in basis points. The fourth row pairs type Goods with legacy category SupplyOnly at the same
  // 1100: the texts sit in different fields, so the bases differ although the tax would be equal.
  const std::vector<Case> cases = {
      {"equal", {"NonFTZ", "Goods", "", "", 1100}, {"NonFTZ", "Goods", "", "", 1100}, false},
      {"white space around", {" NonFTZ ", "Goods\t", "", "", 1100}, {"NonFTZ", " Goods", "", "", 1100}, false},
      {"rates ignored", {"NonFTZ", "Goods", "", "", 1100}, {"NonFTZ", "Goods", "", "", 999}, false},
      {"legacy category against its type", {"NonFTZ", "Goods", "", "", 1100}, {"NonFTZ", "", "", "SupplyOnly", 1100},
       true},
      {"case counts", {"NonFTZ", "goods", "", "", 1100}, {"NonFTZ", "Goods", "", "", 1100}, true},
      {"zone", {"FTZ", "Goods", "", "", 0}, {"NonFTZ", "Goods", "", "", 1100}, true},
      {"service category", {"NonFTZ", "Services", "Construction", "", 0},
       {"NonFTZ", "Services", "NonConstruction", "", 0}, true},
  };
  // Both argument orders are tried, so a comparison that trimmed or inspected just one side would
  // fail here.
  for (const Case& c : cases) {
    EXPECT_EQ(taxBasisDiffers(c.a, c.b), c.differs) << c.name;
    EXPECT_EQ(taxBasisDiffers(c.b, c.a), c.differs) << c.name;
  }

  // A legacy revision has a category and no tax type. The conversion keeps that shape instead of
  // rewriting it as Goods, and still derives the rate 1100 from it.
  PurchaseOrderSource legacy;
  legacy.TaxZone = "NonFTZ";
  legacy.TaxCategory = "SupplyOnly";
  auto fromLegacy = taxBasisFromSource(legacy);
  ASSERT_TRUE(fromLegacy) << fromLegacy.error().text();
  EXPECT_EQ(*fromLegacy, (PurchaseOrderDraftTaxBasis{"NonFTZ", "", "", "SupplyOnly", 1100}));

  // Plumbing is not a service category the tax rule accepts, so the conversion returns an error of
  // the draft-invalid kind rather than a basis with a guessed rate.
  PurchaseOrderSource broken;
  broken.TaxZone = "NonFTZ";
  broken.TaxType = "Services";
  broken.ServiceCategory = "Plumbing";
  auto refused = taxBasisFromSource(broken);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), ErrPurchaseOrderDraftInvalid)) << refused.error().text();
}

// Quotations 20.. with one revision 0 each, customer 51; drafts 60.. without a live source.
class PurchaseOrderDraftLinkTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so rows left by one test are visible to the
  // next; each test therefore uses draft ids of its own. Customer 50, quotation 10 and order 1 are
  // not inserted here and must already be in the store. Order 41 is the saved order, following
  // quotation 11 so that it occupies none of the quotations from 20 up.
  static void SetUpTestSuite() {
    db_ = new PurchaseOrderStore("po_draft_link");
    db_->exec(R"(
      INSERT INTO customers (id, customer_code, legal_name) VALUES (51, 8, 'PT Lima Satu');
      INSERT INTO organizations (id, name) VALUES ('00000000-0000-0000-0000-0000000000b2', 'Other company');
      INSERT INTO quotations (id, quote_number, customer_id) VALUES (11, '1507260011', 50);
      INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name,
          received_date, currency, tax_zone, tax_type, created_by, updated_by, state, po_number, po_number_key,
          saved_at, saved_by)
        SELECT 41, id, 11, 0, 50, 'PT Tujuh', DATE '2026-03-05', 'IDR', 'NonFTZ', 'Goods', 1, 1, 'saved', 'PO-1',
          'po-1', NOW(), 1 FROM organizations WHERE name <> 'Other company';
    )");
    // The main organization's id is not fixed here, so it is read back by excluding the second
    // one. This needs exactly one other organization in the store.
    orgID_ = db_->value("SELECT id::text FROM organizations WHERE name <> 'Other company'");
    // Legacy category only, the draft's line as it is: a link needs the tax choice.
    revision(20, "IDR", "", "SupplyOnly", 1, 1000);
    // Differs from the IDR drafts in currency, to provoke the currency refusal.
    revision(21, "USD", "Goods", "", 1, 1000);
    // Agrees with a draft in currency, tax, item and price, so a link to it has no reason to fail
    // by itself. No test links it successfully, which keeps it free as the neutral target.
    revision(22, "IDR", "Goods", "", 1, 1000);
    revision(23, "IDR", "Goods", "", 1, 1200);  // the pump's price differs
    revision(24, "IDR", "Goods", "", 2, 1000);  // no item 1
    // Same content as 22 but separate quotations: 25 is used up by a successful link and 26 is
    // held by the other organization's order.
    revision(25, "IDR", "Goods", "", 1, 1000);
    revision(26, "IDR", "Goods", "", 1, 1000);
  }
  // The store is shared by the whole suite, so it is released here after the last test and not
  // between tests.
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  // Inserts a customer 51 quotation with one complete revision 0: header, totals and a single
  // item. The totals are constants that ignore price, so the price difference of quotation 23
  // shows up in the line comparison and not in the printed totals.
  static void revision(int quotation, std::string currency, std::string type, std::string category, int itemNo,
                       int price) {
    // The revision id is ten times the quotation id, so quotation 22 has revision 220. Later
    // session checks compute ids by the same rule.
    const std::string q = std::to_string(quotation), r = std::to_string(quotation * 10), p = std::to_string(price);
    // Parent rows come before the rows that refer to them. The fixed customer subtotal is 2100
    // with 231 tax (11%) and 2331 in total, while two pumps at 1000 come to 2000; the gap lets a
    // test tell printed totals from recalculated ones.
    db_->exec("INSERT INTO quotations (id, quote_number, customer_id) VALUES (" + q + ", '15072600" + q + "', 51);"
              "INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, recipient_address, "
              "subject, incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, "
              "tax_category, tax_rate_bps, tax_type, currency) VALUES (" +
              r + ", " + q + ", 0, 'Budi', 'Jl. Pelabuhan 3', 'Pumps', 'FOB', 30, 30, 14, 0, 'NonFTZ', '" + category +
              "', 1100, '" + type + "', '" + currency +
              "');"
              "INSERT INTO quotation_revision_totals (revision_id, original_subtotal, original_discount, "
              "original_grand_total, marginalized_subtotal, marginalized_discount, marginalized_grand_total, tax_amount, "
              "marginalized_grand_after_tax, profit_amount, nett_profit, ppn_amount, customer_grand_total) VALUES (" +
              r + ", 1800, 0, 1800, 2100, 0, 2100, 231, 2331, 300, 300, 231, 2331);"
              "INSERT INTO quotation_revision_items (revision_id, item_no, description, qty, uom, unit_price, "
              "margin_percent, margin_amount, original_total, marginalized_unit_price, marginalized_total, "
              "list_unit_price, show_sub_prices, discount_enabled, discount_percent) VALUES (" +
              r + ", " + std::to_string(itemNo) + ", 'Pump', 2, 'unit', " + p + ", 0, 0, 2 * " + p + ", " + p +
              ", 2 * " + p + ", " + p + ", FALSE, FALSE, 0);");
  }

  // A draft in IDR, Non-FTZ goods, with one line matching quotation item 1. former: its quotation
  // was deleted; otherwise it never had one.
  static void draft(int id, bool former, int version = 1, std::string org = "") {
    const std::string i = std::to_string(id);
    // An empty org means the main organization, chosen by exclusion as in the suite setup;
    // otherwise the name must match exactly.
    const std::string orgFilter = org.empty() ? "name <> 'Other company'" : "name = '" + org + "'";
    // No quotation_id is given, so the draft has no live source; the four former columns are
    // filled together or left NULL together. Customer 50 and "Old name" differ from the revisions'
    // customer 51, which makes the takeover visible. Quantity is stored times 10000: 20000 is 2
    // units, and 2 times 1000 gives the net 2000.
    db_->exec("INSERT INTO purchase_orders (id, org_id, former_quotation_id, former_quotation_uuid, former_quote_number, "
              "former_source_revision, customer_id, customer_name, billing_address, delivery_address, po_number, "
              "received_date, payment_terms, incoterms, currency, tax_zone, tax_type, ppn_bps, created_by, updated_by, "
              "version) SELECT " +
              i + ", id, " + (former ? "99, gen_random_uuid(), '1507269999', 0" : "NULL, NULL, NULL, NULL") +
              ", 50, 'Old name', 'Billing 1', 'Delivery 1', 'PO-9', DATE '2026-03-05', '30 days', 'FOB', 'IDR', "
              "'NonFTZ', 'Goods', 1100, 1, 1, " +
              std::to_string(version) + " FROM organizations WHERE " + orgFilter +
              ";"
              "INSERT INTO purchase_order_items (purchase_order_id, line_number, description, quotation_item_no, "
              "quantity_scaled, uom, unit_price_minor, gross_minor, discount_minor, net_minor) VALUES (" +
              i + ", 1, 'Pump', 1, 20000, 'unit', 1000, 2000, 0, 2000);");
  }

  // Reads the version at the moment of the call, so the order must already exist and the request
  // goes stale once something else updates it. Actor 2 differs from the creator, 1, so a link that
  // failed to record its actor would be noticed.
  static PurchaseOrderDraftLinkInput link(std::int64_t id, std::int64_t quotation, std::string choice = "") {
    PurchaseOrderDraftLinkInput in;
    in.ID = id;
    in.ExpectedVersion = version(id);
    in.QuotationID = quotation;
    in.RevisionNumber = 0;
    in.UpdatedBy = 2;
    in.TaxChoice = std::move(choice);
    return in;
  }

  // Requests carry the main organization; a plain Context{} has none and is refused.
  static Context ctx() { return WithOrgID(Context{}, orgID_); }
  static const Store& store() { return db_->store(); }
  static std::string value(const std::string& sql) { return db_->value(sql); }
  static std::int64_t version(std::int64_t po) {
    return std::stoll(value("SELECT version FROM purchase_orders WHERE id = " + std::to_string(po)));
  }
  // What a link must leave alone when it is refused.
  static std::string state(std::int64_t po) {
    // concat_ws skips NULLs, so positions shift between orders and the string is useful just for
    // comparing one order with itself. A fresh former draft reads "1|99|Old name|1100|0"; linked
    // to quotation 22 with its tax kept it would read "2|22|PT Lima Satu|1100|1". The last number
    // counts reconciliation sessions, so a session left behind by a refused link also shows.
    const std::string i = std::to_string(po);
    return value("SELECT concat_ws('|', version, quotation_id, former_quotation_id, customer_name, ppn_bps, "
                 "(SELECT count(*) FROM purchase_order_reconciliation_sessions WHERE purchase_order_id = " +
                 i + ")) FROM purchase_orders WHERE id = " + i);
  }

  // Static because the suite setup fills them before any test object exists; they are defined
  // below the class.
  static PurchaseOrderStore* db_;
  static std::string orgID_;
};
PurchaseOrderStore* PurchaseOrderDraftLinkTest::db_ = nullptr;
std::string PurchaseOrderDraftLinkTest::orgID_;

// An expected error: its kind, its wording and a label for failure messages. A null sentinel skips
// the check of the kind and leaves the text check.
struct Refusal {
  std::string name;
  const Error* sentinel;
  std::string text;  // exact, or a start when it ends with ": "
};

// The kind and the text are checked separately, since an error can keep its sentinel while adding
// detail after it. Expected text ending in a colon and a space is a prefix, for messages whose
// detail is not pinned down; any other text must match in full.
void expectRefusal(const Error& err, const Refusal& want) {
  if (want.sentinel) {
    EXPECT_TRUE(is(err, *want.sentinel)) << want.name << ": " << err.text();
  }
  if (want.text.ends_with(": ")) {
    EXPECT_TRUE(err.text().starts_with(want.text)) << want.name << ": " << err.text();
  } else {
    EXPECT_EQ(err.text(), want.text) << want.name;
  }
}

// This test needs quotation 20 unoccupied, so it has to run before the test that links draft 63 to
// it. GoogleTest runs the tests of a suite in definition order unless told to shuffle.
TEST_F(PurchaseOrderDraftLinkTest, PreviewShowsTheTaxChoiceAndRefusesWhatCannotBeLinked) {
  draft(60, true);
  draft(61, false, 1, "Other company");

  // Draft 60 is taxed as Goods and revision 20 as legacy SupplyOnly. Both rates are 1100, yet the
  // texts differ, so the review must ask for a tax choice and show both bases.
  auto review = PreviewPurchaseOrderDraftLink(store(), ctx(), 60, 20, 0);
  ASSERT_TRUE(review) << review.error().text();
  EXPECT_EQ(review->Order.ID, 60);
  EXPECT_EQ(review->Order.SourceState, "former");
  EXPECT_EQ(review->Source.QuotationID, 20);
  EXPECT_EQ(review->Source.RevisionNumber, 0);
  EXPECT_EQ(review->Source.Lines.size(), 1u);
  EXPECT_EQ(review->DocumentState, "none");
  EXPECT_EQ(review->DraftTax, (PurchaseOrderDraftTaxBasis{"NonFTZ", "Goods", "", "", 1100}));
  EXPECT_EQ(review->SourceTax, (PurchaseOrderDraftTaxBasis{"NonFTZ", "", "", "SupplyOnly", 1100}));
  EXPECT_TRUE(review->TaxChoiceRequired);

  // Revision 22 has the draft's own basis, so there is nothing to choose.
  auto same = PreviewPurchaseOrderDraftLink(store(), ctx(), 60, 22, 0);
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_FALSE(same->TaxChoiceRequired);

  const std::string invalid = "purchase order draft is invalid: invalid target quotation revision";
  struct Case {
    std::int64_t id, quotation;
    std::int16_t revision;
    Refusal want;
  };
  // Two rows share quotation 10, which order 1 occupies. Revision 1 reports missing totals and
  // revision 0 reports the occupancy, so the source is loaded and checked before availability. The
  // saved order is an error here, whereas the link returns it as an outcome. Another
  // organization's draft looks the same as one that does not exist.
  const std::vector<Case> cases = {
      {0, 20, 0, {"no draft id", &ErrPurchaseOrderNotFound, "purchase order not found"}},
      {60, 0, 0, {"no quotation", &ErrPurchaseOrderDraftInvalid, invalid}},
      {60, 20, -1, {"negative revision", &ErrPurchaseOrderDraftInvalid, invalid}},
      {61, 20, 0, {"another organization's draft", &ErrPurchaseOrderNotFound, "purchase order not found"}},
      {41, 20, 0, {"saved order", &ErrPurchaseOrderNotDraft, "purchase order is not a draft"}},
      {1, 20, 0, {"live draft", &ErrDraftLinkHasSource, "only a draft without a live source can be linked"}},
      {60, 20, 5, {"missing revision", &ErrPurchaseOrderSourceNotFound, ErrPurchaseOrderSourceNotFound.text()}},
      {60, 10, 1, {"revision without totals", &ErrPurchaseOrderSourceIncomplete, "purchase order source revision is incomplete: "}},
      {60, 10, 0, {"quotation followed by order 1", &ErrSourceQuotationOccupied,
                   "that quotation already has an active purchase order"}},
  };
  // Draft 60 serves nearly every row because a preview writes nothing.
  for (const Case& c : cases) {
    auto r = PreviewPurchaseOrderDraftLink(store(), ctx(), c.id, c.quotation, c.revision);
    ASSERT_FALSE(r) << c.want.name;
    expectRefusal(r.error(), c.want);
  }
  // The same arguments succeeded above with an organization, so the missing context alone causes
  // this refusal.
  auto noOrg = PreviewPurchaseOrderDraftLink(store(), Context{}, 60, 20, 0);
  ASSERT_FALSE(noOrg);
  EXPECT_EQ(noOrg.error().text(), "organization context is required for this operation");
}

TEST_F(PurchaseOrderDraftLinkTest, RefusedLinksChangeNothing) {
  draft(62, true);
  const std::string before = state(62);

  // Starts from a request that would be accepted and changes one field, so the refusal can be put
  // down to that field.
  auto withInput = [](auto change) {
    PurchaseOrderDraftLinkInput in = link(62, 22, "keep");
    change(in);
    return in;
  };
  struct Case {
    PurchaseOrderDraftLinkInput in;
    Refusal want;
  };
  // The requests are built before the first link runs, so those for draft 62 all expect version 1.
  // Quotation 20 without a choice is refused, and "Keep" is refused because case counts. Choosing
  // "keep" settles the tax basis alone: currency, a price of 1000 against 1200 and an unknown item
  // still stop the link.
  const std::vector<Case> cases = {
      {withInput([](auto& in) { in.ID = 0; }), {"no id", &ErrPurchaseOrderNotFound, "purchase order not found"}},
      {withInput([](auto& in) { in.RevisionNumber = -1; }),
       {"negative revision", &ErrPurchaseOrderDraftInvalid,
        "purchase order draft is invalid: invalid target quotation revision"}},
      {withInput([](auto& in) { in.UpdatedBy = 0; }),
       {"no actor", &ErrPurchaseOrderDraftInvalid, "purchase order draft is invalid: the actor is required"}},
      {withInput([](auto& in) { in.ExpectedVersion = 0; }),
       {"no version", &ErrPurchaseOrderVersionRequired, "purchase order version is required"}},
      {link(1, 22, "keep"), {"live draft", &ErrDraftLinkHasSource, "only a draft without a live source can be linked"}},
      {link(62, 21, "keep"),
       {"other currency", &ErrPurchaseOrderCurrencyMismatch,
        "purchase order currency does not match its source revision: record is \"IDR\", revision is \"USD\""}},
      {link(62, 20),
       {"bases differ, no choice", &ErrDraftLinkTaxChoiceRequired,
        "choose whether to keep the draft tax basis or use the source revision's"}},
      {link(62, 20, "Keep"),
       {"choice in another case", &ErrPurchaseOrderDraftInvalid,
        "purchase order draft is invalid: the tax choice must be \"keep\" or \"source\""}},
      {link(62, 23, "keep"),
       {"price difference undecided", &ErrPurchaseOrderDifferencesUnresolved, "purchase order differences are unresolved: "}},
      {link(62, 24, "keep"),
       {"line names an item the revision lacks", &ErrPurchaseOrderUnknownQuotationItem,
        "purchase order line references an unknown quotation item: line 1 names item 1"}},
      {link(62, 10, "keep"),
       {"quotation followed by order 1", &ErrSourceQuotationOccupied,
        "that quotation already has an active purchase order"}},
  };
  // The rows reuse draft 62, so a refusal that raised its version would also make later rows end
  // in a conflict instead of their expected error.
  for (const Case& c : cases) {
    auto r = LinkPurchaseOrderDraftSource(store(), ctx(), c.in);
    ASSERT_FALSE(r) << c.want.name;
    expectRefusal(r.error(), c.want);
  }
  EXPECT_EQ(state(62), before);

  // A stale version and a saved order are outcomes, not errors.
  PurchaseOrderDraftLinkInput stale = link(62, 22, "keep");
  // One above the stored version is already stale, since the versions must be equal. The result
  // then holds the current version and state but no order, so a caller has to look at Conflict
  // before using Order.
  stale.ExpectedVersion += 1;
  auto conflict = LinkPurchaseOrderDraftSource(store(), ctx(), stale);
  ASSERT_TRUE(conflict) << conflict.error().text();
  ASSERT_TRUE(conflict->Conflict);
  EXPECT_FALSE(conflict->Order);
  EXPECT_EQ(conflict->Conflict->CurrentVersion, version(62));
  EXPECT_EQ(conflict->Conflict->CurrentState, "draft");

  // The version is current here, so the saved state of order 41 is what decides the outcome.
  auto saved = LinkPurchaseOrderDraftSource(store(), ctx(), link(41, 22, "keep"));
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_TRUE(saved->SavedRecord);
  EXPECT_FALSE(saved->Order);
  EXPECT_EQ(state(62), before);

  // The undecided price difference is settled by keeping the order's value.
  PurchaseOrderDraftLinkInput decided = link(62, 23, "keep");
  decided.Decisions = {{"line:1:unitPrice", "po"}};
  auto linked = LinkPurchaseOrderDraftSource(store(), ctx(), decided);
  ASSERT_TRUE(linked) << linked.error().text();
  ASSERT_TRUE(linked->Order);
  EXPECT_EQ(linked->Order->QuotationID, 23);
}

// Follows two successful links through the order, its session history and the recorded tax
// decision. It occupies quotations 20 and 25, so tests that need them free must come earlier.
TEST_F(PurchaseOrderDraftLinkTest, LinkTakesTheSourceIdentityAndStartsANewGeneration) {
  struct Case {
    std::string name;
    std::int64_t id, quotation;
    bool former;
    std::string choice;
    PurchaseOrderDraftTaxBasis stored;
    std::string resolution, sourceValue;
    std::int64_t generation;
  };
  // The padded " source " shows that the choice is trimmed before it is compared. In the first row
  // the order stores the legacy category as it is, while the session's source value names the
  // equivalent type Goods. With equal bases and no choice, the decision is recorded as keeping the
  // order's basis. The last column is 2 where a generation already exists and 1 otherwise.
  const std::vector<Case> cases = {
      {"former draft takes the legacy source basis", 63, 20, true, " source ", {"NonFTZ", "", "", "SupplyOnly", 1100},
       "used_quotation", R"({"TaxType": "Goods", "TaxZone": "NonFTZ", "ServiceCategory": ""})", 2},
      {"never-linked draft, bases agree, no choice", 64, 25, false, "", {"NonFTZ", "Goods", "", "", 1100}, "kept_po",
       R"({"TaxType": "Goods", "TaxZone": "NonFTZ", "ServiceCategory": ""})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting at version 6 makes the expected 7 prove an increment rather than a fixed or reset
    // value.
    draft(c.id, c.former, 6);
    const std::string i = std::to_string(c.id);
    if (c.former) {
      // An earlier generation stays as history once the link replaces it.
      db_->exec("INSERT INTO purchase_order_reconciliation_sessions (org_id, purchase_order_id, source_quotation_id, "
                "source_revision, source_revision_id, generation, po_version, created_by) SELECT org_id, id, 22, 0, "
                "220, 1, 6, 1 FROM purchase_orders WHERE id = " + i);
    }
    // Read before the link, to compare the user's fields and line ids afterwards.
    const PurchaseOrder old = GetPurchaseOrder(store(), ctx(), c.id).value();

    auto r = LinkPurchaseOrderDraftSource(store(), ctx(), link(c.id, c.quotation, c.choice));
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(r->Order);
    const PurchaseOrder& po = *r->Order;
    // The returned order must equal a fresh read, so callers need not load it again.
    EXPECT_EQ(po, GetPurchaseOrder(store(), ctx(), c.id).value());
    EXPECT_EQ(po.Version, 7);
    EXPECT_EQ(po.State, "draft");
    EXPECT_EQ(po.SourceState, "live");
    EXPECT_EQ(po.QuotationID, c.quotation);
    EXPECT_EQ(po.SourceRevision, 0);
    EXPECT_EQ(po.QuoteNumber, "15072600" + std::to_string(c.quotation));
    EXPECT_EQ(po.CustomerID, 51);
    EXPECT_EQ(po.CustomerName, "PT Lima Satu");
    EXPECT_EQ((PurchaseOrderDraftTaxBasis{po.TaxZone, po.TaxType, po.ServiceCategory, po.TaxCategory, po.PpnBps}),
              c.stored);
    // Recalculated from the draft's own line: 2 times 1000 is 2000, 11% of that is 220, together
    // 2220. The printed figures are copied from the revision's totals, and the difference of 100
    // in the subtotal is kept rather than reconciled away.
    EXPECT_EQ(po.SubtotalMinor, 2000);
    EXPECT_EQ(po.PpnMinor, 220);
    EXPECT_EQ(po.GrandTotalMinor, 2220);
    EXPECT_EQ(po.PrintedSubtotalMinor, 2100);
    EXPECT_EQ(po.PrintedPpnMinor, 231);
    EXPECT_EQ(po.PrintedGrandTotalMinor, 2331);
    EXPECT_EQ(po.UpdatedBy, 2);
    // What the user entered stays.
    EXPECT_EQ(po.BillingAddress, old.BillingAddress);
    EXPECT_EQ(po.DeliveryAddress, old.DeliveryAddress);
    EXPECT_EQ(po.PONumber, old.PONumber);
    EXPECT_EQ(po.ReceivedDate, old.ReceivedDate);
    EXPECT_EQ(po.Currency, old.Currency);
    EXPECT_EQ(po.Items, old.Items);
    // Zero means that all four former columns were cleared, so the order does not name a live and
    // a deleted source at once.
    EXPECT_EQ(value("SELECT num_nonnulls(former_quotation_id, former_quotation_uuid, former_quote_number, "
                    "former_source_revision) FROM purchase_orders WHERE id = " + i),
              "0");

    // One entry per generation, oldest first. For draft 63 the expected text is
    // "1:f:f:6:22:220,2:t:f:7:20:200": the old session keeps its version and source but is
    // inactive, and the new one is active at the order's new version.
    EXPECT_EQ(value("SELECT string_agg(concat_ws(':', generation, active, readonly, po_version, source_quotation_id, "
                    "source_revision_id), ',' ORDER BY generation) FROM purchase_order_reconciliation_sessions WHERE "
                    "purchase_order_id = " + i),
              (c.former ? std::string("1:f:f:6:22:220,") : std::string()) + std::to_string(c.generation) +
                  ":t:f:7:" + std::to_string(c.quotation) + ":" + std::to_string(c.quotation * 10));
    auto session = GetPOReconciliation(store(), ctx(), c.id);
    ASSERT_TRUE(session) << session.error().text();
    EXPECT_EQ(session->POVersion, 7);
    ASSERT_EQ(session->LineIdentities.size(), 1u);
    // The identity key uses the line's row id from before the link, so the link must not delete
    // and reinsert the lines.
    EXPECT_EQ(session->LineIdentities[0].Key, "id:" + std::to_string(old.Items[0].ID));
    // The tax decision is the sole item because line, quantity and price agree with the revision.
    // It is recorded as already resolved by the acting user, even when no choice was needed.
    ASSERT_EQ(session->Items.size(), 1u);
    const POReconciliationItem& tax = session->Items[0];
    EXPECT_EQ(tax.Key, "link:taxBasis");
    EXPECT_EQ(tax.Kind, "tax_basis");
    EXPECT_EQ(tax.Status, "resolved");
    EXPECT_EQ(tax.Resolution, c.resolution);
    EXPECT_EQ(tax.ActorID, 2);
    // Compared as JSON, so key order and spacing in the stored text do not matter.
    EXPECT_TRUE(reconciliationJSONEqual(tax.SourceValue.text, c.sourceValue)) << tax.SourceValue.text;
    EXPECT_EQ(tax.History.size(), 1u);
  }
}

// Covers the gap between the availability check, which looks within one organization, and a
// quotation that another organization's order already follows.
TEST_F(PurchaseOrderDraftLinkTest, QuotationHeldByAnotherOrganizationIsRefusedAtTheUpdate) {
  db_->exec("INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, "
            "received_date, currency, tax_zone, tax_type, created_by, updated_by) SELECT 70, id, 26, 0, 51, "
            "'PT Lima Satu', DATE '2026-03-05', 'IDR', 'NonFTZ', 'Goods', 1, 1 FROM organizations WHERE name = "
            "'Other company'");
  draft(65, false);
  const std::string before = state(65);

  // The own organization's occupancy check cannot see the other order.
  auto review = PreviewPurchaseOrderDraftLink(store(), ctx(), 65, 26, 0);
  // A successful preview is therefore no promise that the link will succeed.
  ASSERT_TRUE(review) << review.error().text();

  auto r = LinkPurchaseOrderDraftSource(store(), ctx(), link(65, 26, "keep"));
  ASSERT_FALSE(r);
  // The link must turn this late failure into the same occupancy error that the earlier check
  // gives, so callers handle one case.
  EXPECT_TRUE(r.error().same(ErrSourceQuotationOccupied)) << r.error().text();
  // The refusal arises inside the transaction, so the unchanged version, customer and session
  // count show that no partial work remains.
  EXPECT_EQ(state(65), before);
}

}  // namespace
}  // namespace kivo::store
