/*
 * Runs the final-save gate against recorded reconciliation items and pins its refusals word for
 * word. A case inserts a draft, gives it a session with items, then submits lines that are
 * numbered by position and compared with one fixed quotation source; draft, session and gate call
 * must come in that order. The database store and the id counter are shared by the whole suite, so
 * cases stay apart by having a draft of their own. The canonical value helpers are checked
 * separately, without a database.
 */
#include "backend/store/purchase_orders/po_reconciliation_gate.h"

#include <gtest/gtest.h>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// Source: line 1 "Pump" 2 unit × 1000 with 10 % discount, line 2 "Valve" 1 pc × 500; 30 days, FOB,
// NonFTZ goods.
PurchaseOrderSource gateSource() {
  // The terms here equal what gate() submits by default, so a case sees no header difference
  // unless it passes other payment terms. Quantities are scaled by 10000: the pump's 20000 is 2
  // units.
  PurchaseOrderSource s;
  s.PaymentTerms = "30 days";
  s.Incoterms = "FOB";
  s.TaxZone = "NonFTZ";
  s.TaxType = "Goods";
  PurchaseOrderSourceLine pump{.QuotationItemNo = 1, .Description = "Pump", .UoM = "unit", .QuantityScaled = 20000,
                               .UnitPriceMinor = 1000, .DiscountEnabled = true, .DiscountPercent = 10};
  PurchaseOrderSourceLine valve{.QuotationItemNo = 2, .Description = "Valve", .UoM = "pc", .QuantityScaled = 10000,
                                .UnitPriceMinor = 500};
  s.Lines = {pump, valve};
  return s;
}

PurchaseOrderItem pumpLine(std::int64_t id = 7) {
  return PurchaseOrderItem{.QuotationItemNo = 1, .ID = id, .Description = "Pump", .QuantityScaled = 20000,
                           .UoM = "unit", .UnitPriceMinor = 1000, .DiscountEnabled = true, .DiscountPercent = 10};
}
PurchaseOrderItem valveLine(std::int64_t id = 8) {
  return PurchaseOrderItem{.QuotationItemNo = 2, .ID = id, .Description = "Valve", .QuantityScaled = 10000,
                           .UoM = "pc", .UnitPriceMinor = 500};
}
// A line that matches nothing in the source. Without a reference it is a plain extra line, which
// the gate lets through; with 9, which the source does not have, it is an unknown reference, which
// the gate refuses when a session exists.
PurchaseOrderItem unmatchedLine(std::int64_t id, std::optional<std::int64_t> ref = std::nullopt) {
  return PurchaseOrderItem{.QuotationItemNo = ref, .ID = id, .Description = "Crate", .QuantityScaled = 10000,
                           .UoM = "pc", .UnitPriceMinor = 50};
}

// One row of purchase_order_reconciliation_items. The two values are JSON written as text, so a
// string carries its own quotes, as in "box" with the quotes included; an empty value is stored as
// JSON null, while an empty line key or reference becomes SQL NULL. Cases fill this by position,
// so the order of the fields matters.
struct ItemSpec {
  std::string key, field, kind, lineKey, ref, poValue, sourceValue, resolution;  // no resolution: unresolved
};

// The type and service given here go only into the recorded order side of the item. The basis
// stored on the draft is set separately through newDraft(), which lets a case make the record and
// the draft agree or drift apart.
ItemSpec taxItem(std::string resolution, std::string poType = "Goods", std::string poService = "") {
  return {"link:taxBasis", "link:taxBasis", "tax_basis", "", "",
          R"({"TaxZone":"NonFTZ","TaxType":")" + poType + R"(","ServiceCategory":")" + poService + R"("})",
          R"({"TaxZone":"NonFTZ","TaxType":"Goods","ServiceCategory":""})", std::move(resolution)};
}
// Builds the key from the line's identity and not its position: "id:7" with "quantity" gives the
// key "line:id:7:quantity" and the field "line:quantity".
ItemSpec lineItem(std::string lineKey, std::string suffix, std::string poValue, std::string sourceValue,
                  std::string resolution) {
  return {"line:" + lineKey + ":" + suffix, "line:" + suffix, "difference", lineKey, "1", std::move(poValue),
          std::move(sourceValue), std::move(resolution)};
}

// The helpers are static because the store outlives a single test: a new fixture object is made
// for each test, while db_ and nextID_ carry over.
class ReconciliationGateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = new PurchaseOrderStore("po_gate"); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  static Context ctx() { return WithOrgID(Context{}, db_->orgID()); }
  static Pool& pool() { return *db_->store().PoolOrError().value(); }
  static std::string schema() { return db_->store().ConfigSchema(); }

  // A never-linked draft of its own with the stored basis given.
  static std::int64_t newDraft(std::string taxType = "", std::string service = "") {
    // The id is chosen here, so it can be returned without reading the row back.
    const std::int64_t id = nextID_++;
    // The tax zone is fixed at the source's NonFTZ, leaving type and service category as the parts
    // of the basis a case can change. The texts are joined straight into the SQL, so they must not
    // contain a single quote.
    db_->exec("INSERT INTO purchase_orders (id, org_id, customer_name, received_date, currency, tax_zone, tax_type, "
              "service_category, created_by, updated_by) VALUES (" + std::to_string(id) + ", '" + db_->orgID() +
              "', 'PT Tujuh', DATE '2026-03-05', 'IDR', 'NonFTZ', '" + taxType + "', '" + service + "', 1, 1)");
    return id;
  }

  // An editable session with lines id:7 and id:8 and the removed id:9, and the items given.
  static void session(std::int64_t po, const std::vector<ItemSpec>& items) {
    auto id = createReconciliationSessionTx(ctx(), pool(), schema(), db_->orgID(), po, 10, 0, 100, 1, 1, 1);
    // ASSERT_TRUE returns from the function it stands in, so this helper must stay void; a failure
    // here ends session() but not the test that called it.
    ASSERT_TRUE(id) << id.error().text();
    // These identities decide the removal cases: "line_removed" passes for id:9, which is marked
    // removed, and is refused for id:8, which is not.
    db_->exec("UPDATE purchase_order_reconciliation_sessions SET line_identities = "
              R"('[{"Key":"id:7","ID":7,"Removed":false},{"Key":"id:8","ID":8,"Removed":false},)"
              R"({"Key":"id:9","ID":9,"Removed":true}]' WHERE id = )" + std::to_string(*id));
    for (const ItemSpec& i : items) {
      auto nullable = [](const std::string& s) { return s.empty() ? std::string("NULL") : "'" + s + "'"; };
      // Status and resolution are written as a pair, so an item is either unresolved with a NULL
      // resolution or resolved with the one named.
      db_->exec("INSERT INTO purchase_order_reconciliation_items (org_id, session_id, purchase_order_id, key, field, "
                "kind, line_key, source_line_ref, label, po_value, source_value, status, resolution, actor_id) "
                "VALUES ('" + db_->orgID() + "', " + std::to_string(*id) + ", " + std::to_string(po) + ", '" + i.key +
                "', '" + i.field + "', '" + i.kind + "', " + nullable(i.lineKey) + ", " + nullable(i.ref) +
                ", 'Item', '" + (i.poValue.empty() ? "null" : i.poValue) + "', '" +
                (i.sourceValue.empty() ? "null" : i.sourceValue) + "', " +
                (i.resolution.empty() ? "'unresolved', NULL" : "'resolved', '" + i.resolution + "'") + ", 1)");
    }
  }

  // Calls the gate directly on the pool and takes no row lock itself.
  static Result<void> gate(std::int64_t po, const std::vector<PurchaseOrderItem>& submitted,
                           const std::vector<PurchaseOrderDecision>& decisions, std::string paymentTerms = "30 days") {
    std::vector<PurchaseOrderItem> lines = submitted;
    // Positions count from 1 and are set after copying, so cases need not number their lines. They
    // produce keys such as "line:3:quantity": a pump submitted third is reported at 3 although its
    // item still says id:7.
    for (std::size_t k = 0; k < lines.size(); ++k) lines[k].LineNumber = static_cast<std::int64_t>(k + 1);
    const PurchaseOrderSource source = gateSource();
    // The comparison and the gate must receive the same header, lines and source, since the gate
    // relies on the comparison describing exactly what is being saved.
    const PurchaseOrderComparison comparison = ComparePurchaseOrder(paymentTerms, "FOB", 0, lines, source);
    return enforceReconciliationFinalGate(ctx(), pool(), schema(), db_->orgID(), po, comparison, decisions,
                                          paymentTerms, "FOB", 0, lines, source);
  }

  static PurchaseOrderStore* db_;
  static std::int64_t nextID_;
};
PurchaseOrderStore* ReconciliationGateTest::db_ = nullptr;
// Counts upward across the tests of the suite, so no draft reuses the id of an earlier one.
std::int64_t ReconciliationGateTest::nextID_ = 100;

// The same reference to 9 is refused in the table below, where a session exists, so the pass here
// rests on the missing session.
TEST_F(ReconciliationGateTest, WithoutSessionPasses) {
  const std::int64_t po = newDraft();
  // An order created before sessions existed: nothing recorded, so nothing to re-check, not even
  // an unknown reference.
  EXPECT_TRUE(gate(po, {pumpLine(), unmatchedLine(10, 9)}, {}));
}

TEST_F(ReconciliationGateTest, RecordedDecisionsAgainstTheFinalSave) {
  const std::string gone = "purchase order differences are unresolved: ";
  // Changes nothing but the discount of the pump. A disabled discount counts as percent 0, so a
  // submitted disabled 15 equals a recorded disabled 15 but not a recorded enabled 15.
  auto withDiscount = [](bool enabled, std::int16_t percent) {
    PurchaseOrderItem l = pumpLine();
    l.DiscountEnabled = enabled;
    l.DiscountPercent = percent;
    return l;
  };
  // 30000 is 3 units against the source's 2, which leaves a single difference, "line:1:quantity",
  // when the pump comes first.
  auto withQuantity = [](std::int64_t q) {
    PurchaseOrderItem l = pumpLine();
    l.QuantityScaled = q;
    return l;
  };
  struct Case {
    std::string name;
    std::string taxType, service;  // the draft's stored basis
    std::vector<ItemSpec> items;
    std::vector<PurchaseOrderItem> lines;
    // Decisions are keyed by position, such as "line:1:quantity", whereas items are keyed by line
    // identity, so a case has to name the same line in both ways.
    std::vector<PurchaseOrderDecision> decisions;
    std::string want;  // empty: passes
  };
  // The kept quantity cases show when the recorded value counts. With 20000 submitted the
  // difference is gone, and a recorded 99990000 is ignored. With 30000 submitted it remains, so a
  // recorded 30000 passes and a recorded 25000 is refused. In the first case the id:7 item is
  // inserted after the id:8 one yet is the one named, because the lower key is reported first.
  const std::vector<Case> cases = {
      {"lower unresolved key named first", "", "",
       {lineItem("id:8", "uom", R"("box")", R"("pc")", ""), lineItem("id:7", "quantity", "1", "2", ""),
        taxItem("used_quotation", "Services")},
       {pumpLine(), valveLine()}, {},
       gone + R"(reconciliation item "line:id:7:quantity" is unresolved)"},
      {"tax taken from the quotation, basis still the source's", "", "", {taxItem("used_quotation")},
       {pumpLine(), valveLine()}, {}, ""},
      {"tax taken from the quotation, draft type changed since", "Services", "Construction",
       {taxItem("used_quotation")}, {pumpLine(), valveLine()}, {},
       gone + R"(the recorded decision for "link:taxBasis" no longer matches the value submitted for final save)"},
      {"tax kept from the order, whatever the source says", "Services", "Construction",
       {taxItem("kept_po", "Services", "Construction")}, {pumpLine(), valveLine()}, {}, ""},
      {"kept difference gone: no value check", "", "", {lineItem("id:7", "quantity", "99990000", "20000", "kept_po")},
       {pumpLine(), valveLine()}, {}, ""},
      {"kept difference still there, final save chose the quotation", "", "",
       {lineItem("id:7", "quantity", "30000", "20000", "kept_po")},
       {withQuantity(30000), valveLine()}, {{"line:1:quantity", "quotation"}},
       gone + R"("line:1:quantity" was kept from the purchase order but the final save chose otherwise)"},
      {"kept difference still there with the recorded value", "", "",
       {lineItem("id:7", "quantity", "30000", "20000", "kept_po")},
       {withQuantity(30000), valveLine()}, {{"line:1:quantity", "po"}}, ""},
      {"kept difference still there, value changed since", "", "",
       {lineItem("id:7", "quantity", "25000", "20000", "kept_po")},
       {withQuantity(30000), valveLine()}, {{"line:1:quantity", "po"}},
       gone + R"(the recorded decision for "line:id:7:quantity" no longer matches the value submitted for final save)"},
      {"taken from the quotation but kept", "", "",
       {lineItem("id:7", "quantity", "30000", "20000", "used_quotation")},
       {withQuantity(30000), valveLine()}, {{"line:1:quantity", "po"}},
       gone + R"("line:1:quantity" was taken from the quotation but the final save chose otherwise)"},
      {"values said to match, line now at position 3 still differs", "", "",
       {lineItem("id:7", "quantity", "30000", "20000", "values_now_match")},
       {valveLine(), unmatchedLine(10), withQuantity(30000)}, {},
       gone + R"(reconciliation item "line:id:7:quantity" claims the values match, but "line:3:quantity" still differs)"},
      {"decided line left out of the final save", "", "",
       {lineItem("id:8", "uom", R"("box")", R"("pc")", "kept_po")}, {pumpLine()}, {},
       gone + R"(the recorded decision for "line:id:8:uom" no longer matches a submitted line)"},
      {"stored disabled discount with a leftover percent", "", "",
       {lineItem("id:7", "discount", R"({"Enabled":false,"Percent":15})", R"({"Enabled":true,"Percent":10})",
                 "kept_po")},
       {withDiscount(false, 15), valveLine()}, {{"line:1:discount", "po"}}, ""},
      {"stored enabled discount against a disabled one", "", "",
       {lineItem("id:7", "discount", R"({"Enabled":true,"Percent":15})", R"({"Enabled":true,"Percent":10})",
                 "kept_po")},
       {withDiscount(false, 15), valveLine()}, {{"line:1:discount", "po"}},
       gone + R"(the recorded decision for "line:id:7:discount" no longer matches the value submitted for final save)"},
      {"header taken from the quotation and now equal", "", "",
       {{"header:paymentTerms", "header:paymentTerms", "difference", "", "", R"("60 days")", R"("30 days")",
         "used_quotation"}},
       {pumpLine(), valveLine()}, {}, ""},
      {"removed without a removed line", "", "", {lineItem("id:8", "uom", R"("box")", R"("pc")", "line_removed")},
       {pumpLine(), valveLine()}, {},
       gone + R"(reconciliation item "line:id:8:uom" is resolved as removed without a removed line)"},
      {"removed with its line removed", "", "", {lineItem("id:9", "uom", R"("box")", R"("pc")", "line_removed")},
       {pumpLine(), valveLine()}, {}, ""},
      {"extra line without a reference", "", "", {}, {pumpLine(), valveLine(), unmatchedLine(10)}, {}, ""},
      {"extra line with an unknown reference, recorded by no item", "", "", {},
       {pumpLine(), valveLine(), unmatchedLine(10, 9)}, {},
       gone + R"(line 3 references an unknown quotation line "9"; correct the reference instead of acknowledging it)"},
      {"acknowledged extra line since matched", "", "",
       {{"line:id:7:match", "line:match", "extra_line", "id:7", "", "null", "null", "acknowledged_extra"}},
       {pumpLine(), valveLine()}, {},
       gone + R"(reconciliation item "line:id:7:match" acknowledges a line that is no longer extra)"},
      {"acknowledged extra line still extra", "", "",
       {{"line:id:7:match", "line:match", "extra_line", "id:7", "", "null", "null", "acknowledged_extra"}},
       {unmatchedLine(7), valveLine()}, {}, ""},
      {"extra line claimed corrected but still extra", "", "",
       {{"line:id:7:match", "line:match", "extra_line", "id:7", "", "null", "null", "match_corrected"}},
       {valveLine(), unmatchedLine(7)}, {},
       gone + R"(reconciliation item "line:id:7:match" claims a corrected match, but line 2 is still extra)"},
      {"acknowledged missing line since matched", "", "",
       {{"source:2:match", "source:match", "missing_line", "", "2", "null", "null", "acknowledged_missing"}},
       {pumpLine(), valveLine()}, {},
       gone + R"(reconciliation item "source:2:match" acknowledges a line that is no longer missing)"},
      {"missing line claimed corrected but still missing", "", "",
       {{"source:2:match", "source:match", "missing_line", "", "2", "null", "null", "match_corrected"}},
       {pumpLine()}, {},
       gone + R"(reconciliation item "source:2:match" claims a corrected match, but quotation line 2 is still missing)"},
      {"duplicate claimed corrected but still duplicate", "", "",
       {{"line:id:8:match", "line:match", "duplicate_match", "id:8", "", "null", "null", "match_corrected"}},
       {pumpLine(), pumpLine(8)}, {},
       gone + R"(reconciliation item "line:id:8:match" claims a corrected match, but line 2 still duplicates another)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session is created even when a case lists no items. That separates the extra-line cases
    // from an order without a session, where the gate would pass unconditionally.
    const std::int64_t po = newDraft(c.taxType, c.service);
    session(po, c.items);
    auto r = gate(po, c.lines, c.decisions);
    if (c.want.empty()) {
      // The text is streamed only if the expectation fails, so error() is not read from a
      // successful result.
      EXPECT_TRUE(r) << r.error().text();
    } else {
      // An unexpected pass ends the whole test here, before error() is read, and later cases do
      // not run.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.want);
      // Matching the text is not enough: callers can recognise the refusal by its wrapped error,
      // so that is checked too.
      EXPECT_TRUE(is(r.error(), ErrPurchaseOrderDifferencesUnresolved));
    }
  }
}

TEST(ReconciliationGateValues, CanonicalForms) {
  // The padded texts, the leftover 15 on a disabled discount and the sub-number exist to be
  // normalised: " set " becomes "set", the percent becomes 0, and 4 with 2 becomes the reference
  // "4.2".
  PurchaseOrderItem line{.QuotationItemNo = 4, .QuotationSubNo = 2, .Description = "  Pump ", .QuantityScaled = 15000,
                         .UoM = " set ", .UnitPriceMinor = 990, .DiscountEnabled = false, .DiscountPercent = 15};
  struct Case {
    std::string field, want;
  };
  const Case cases[] = {{"line:uom", R"("set")"},
                        {"line:description", R"("Pump")"},
                        {"line:quantity", "15000"},
                        {"line:unitPrice", "990"},
                        {"line:discount", R"({"Enabled":false,"Percent":0})"},
                        {"line:match", R"("4.2")"}};
  for (const Case& c : cases) EXPECT_EQ(canonicalReconciliationLineValue(c.field, line).value(), c.want) << c.field;
  // A header field has no value on a line, so it must come back as an error rather than as a null
  // that could be mistaken for an empty reference.
  auto unknown = canonicalReconciliationLineValue("header:incoterms", line);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), R"(no canonical submitted value for "header:incoterms")");
  EXPECT_EQ(canonicalReconciliationLineValue("line:match", PurchaseOrderItem{}).value(), "null");

  // The input also has its keys in the other order, so equal discounts end up as equal text
  // however they were stored.
  EXPECT_EQ(canonicalReconciliationStoredDiscount(R"({"Percent":15,"Enabled":false})"),
            R"({"Enabled":false,"Percent":0})");
  EXPECT_EQ(canonicalReconciliationStoredDiscount(R"({"Enabled":true,"Percent":15})"), R"({"Enabled":true,"Percent":15})");
  EXPECT_EQ(canonicalReconciliationStoredDiscount(R"("15")"), R"("15")");  // unreadable: unchanged

  POReconciliationItem item;
  item.POValue.text = R"(" 4.2 ")";
  EXPECT_EQ(extraLineReference(item), "4.2");
  // A JSON number is not a JSON text, so 42 yields no reference even though it looks like one.
  item.POValue.text = "42";
  EXPECT_EQ(extraLineReference(item), "");

  // The line key holds a colon of its own, so the suffix cannot be found by counting colons in the
  // item key. The whole of "client:abcdefgh" gives way to the position.
  item.Key = "line:client:abcdefgh:unitPrice";
  item.Field = "line:unitPrice";
  item.LineKey = "client:abcdefgh";
  EXPECT_EQ(reconciliationPositionalKey(item, 3), "line:3:unitPrice");
  EXPECT_EQ(reconciliationPositionalKey(item, std::nullopt), item.Key);
  // The line key from above is still set and a position is given, yet a header item keeps its own
  // key.
  item.Key = item.Field = "header:incoterms";
  EXPECT_EQ(reconciliationPositionalKey(item, 3), "header:incoterms");
}

}  // namespace
}  // namespace kivo::store
