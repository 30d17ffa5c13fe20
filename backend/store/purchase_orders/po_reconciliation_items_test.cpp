/*
 * Pins the rules for submitted reconciliation items down to the exact wording of each refusal.
 * Small builders produce items that are valid apart from what a case changes, and check places one
 * item in an otherwise acceptable session and sends it through the full session validation. The
 * large table covers keys, kinds, values and resolutions. The later tests cover which base error
 * is wrapped, the form of references, the order of session checks and the normal form of JSON
 * values.
 */
#include "backend/store/purchase_orders/po_reconciliation_items.h"

#include <gtest/gtest.h>

#include "backend/store/purchase_orders/po_calc.h"

namespace kivo::store {
namespace {

using Opt = std::optional<std::string>;

// Status follows from the resolution: given one, the item is resolved, otherwise unresolved. The
// label is fixed and not blank, so the label rule never hides the refusal a case is after.
POReconciliationItem item(std::string key, std::string field, std::string kind, Opt lineKey, Opt ref, std::string po,
                          std::string src, Opt resolution = std::nullopt) {
  POReconciliationItem i;
  i.Key = std::move(key);
  i.Field = std::move(field);
  i.Kind = std::move(kind);
  i.LineKey = std::move(lineKey);
  i.SourceLineRef = std::move(ref);
  i.Label = "Label";
  i.POValue.text = std::move(po);
  i.SourceValue.text = std::move(src);
  i.Status = resolution ? "resolved" : "unresolved";
  i.Resolution = std::move(resolution);
  return i;
}

// Key, field, kind, line key and reference already agree, which leaves the two values as the sole
// reason for a refusal.
POReconciliationItem quantity(std::string po, std::string src = "10000") {
  return item("line:id:7:quantity", "line:quantity", "difference", "id:7", "1", std::move(po), std::move(src));
}
// The source side is always a valid discount of 5 percent, so a refusal comes from the
// purchase-order side passed in.
POReconciliationItem discount(std::string po) {
  return item("line:id:7:discount", "line:discount", "difference", "id:7", "1", std::move(po),
              R"({"Enabled":true,"Percent":5})");
}

// Appends the whole piece n times, so a two-byte character or a six-character escape is repeated
// as a unit and the number of characters stays n.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Goes through the session entry point and not through a single rule, so a case also proves that
// the earlier checks let its item reach the rule it names.
Result<void> check(const POReconciliationItem& i) {
  POReconciliationSession s;
  s.PurchaseOrderID = 1;
  s.SourceQuotationID = 10;
  s.Items = {i};
  return validateReconciliationSessionInput(s);
}

struct Case {
  const char* name;
  POReconciliationItem item;
  const char* want;  // empty: passes; else the exact message
};

TEST(ReconciliationItemShape, ValuesKeysKindsAndResolutions) {
  // Most rows sit on one side of a limit. 9007199254740991 passes as a quantity and the next
  // integer doesn't; a price of -0 passes because it normalises to 0; percent fails at -1 and at
  // 101. The 500 characters of the header case take 1000 bytes and still pass, while 501 escaped
  // ones fail, which shows that decoded characters are counted. Where an item breaks several
  // rules, the expected message is that of the first rule reached, so reordering checks can change
  // these texts.
  const Case cases[] = {
      {"quantity one", quantity("1"), ""},
      {"quantity at the JSON bound", quantity("9007199254740991"), ""},
      {"quantity zero", quantity("0"),
       R"(purchase order draft is invalid: item "line:id:7:quantity" must carry a positive quantity)"},
      {"quantity past the bound", quantity("9007199254740992"),
       R"(purchase order draft is invalid: item "line:id:7:quantity" must carry an integer)"},
      {"quantity with a fraction", quantity("1.0"),
       R"(purchase order draft is invalid: item "line:id:7:quantity" must carry an integer)"},
      {"quantity as text", quantity(R"("5")"),
       R"(purchase order draft is invalid: item "line:id:7:quantity" must carry an integer)"},
      {"source quantity absent", quantity("5", " "),
       R"(purchase order draft is invalid: item "line:id:7:quantity" must carry an integer)"},
      {"negative price",
       item("line:id:7:unitPrice", "line:unitPrice", "difference", "id:7", "1", "-1", "0"),
       R"(purchase order draft is invalid: item "line:id:7:unitPrice" must not carry a negative price)"},
      {"price zero", item("line:id:7:unitPrice", "line:unitPrice", "difference", "id:7", "1", "0", "-0"), ""},
      {"discount member names in other cases", discount(R"({"enabled": false, "PERCENT": 0})"), ""},
      {"discount with a third member", discount(R"({"Enabled":true,"Percent":5,"x":1})"),
       R"(purchase order draft is invalid: item "line:id:7:discount" must carry a discount value: discount must carry exactly Enabled, Percent)"},
      {"discount naming Enabled twice", discount(R"({"Enabled":true,"enabled":false})"),
       R"(purchase order draft is invalid: item "line:id:7:discount" must carry a discount value: discount repeats member "enabled")"},
      {"discount percent -1", discount(R"({"Enabled":true,"Percent":-1})"),
       R"(purchase order draft is invalid: item "line:id:7:discount" must carry a percent between 0 and 100)"},
      {"discount percent 101", discount(R"({"Enabled":true,"Percent":101})"),
       R"(purchase order draft is invalid: item "line:id:7:discount" must carry a percent between 0 and 100)"},
      {"discount percent fraction", discount(R"({"Enabled":true,"Percent":1.5})"),
       R"(purchase order draft is invalid: item "line:id:7:discount" Percent must be an integer)"},
      {"discount Enabled as text", discount(R"({"Enabled":"yes","Percent":1})"),
       R"(purchase order draft is invalid: item "line:id:7:discount" Enabled must be a boolean)"},
      {"discount Percent null", discount(R"({"Enabled":true,"Percent":null})"),
       R"(purchase order draft is invalid: item "line:id:7:discount" Enabled and Percent must be non-null)"},
      {"discount as a list", discount(R"([true, 5])"),
       R"(purchase order draft is invalid: item "line:id:7:discount" must carry a discount value: discount must be an object)"},
      {"discount absent", discount(""),
       R"(purchase order draft is invalid: item "line:id:7:discount" must carry discount values)"},
      {"retired discount percent field",
       item("header:discountPercent", "header:discountPercent", "difference", std::nullopt, std::nullopt, "1", "2"),
       R"(purchase order differences are unresolved: "header:discountPercent" is not a review value)"},
      {"header item takes any key, line key and resolution",
       item("anything", "header:paymentTerms", "duplicate_match", "not a line key", "x", R"("30 days")", "null",
            "acknowledged_extra"),
       ""},
      {"header item posing as the tax basis",
       item("header:incoterms", "header:incoterms", "tax_basis", std::nullopt, std::nullopt, R"("forged")", "",
            "used_quotation"),
       R"(purchase order draft is invalid: item "header:incoterms" cannot be a "tax_basis")"},
      {"header text of 500 characters of two bytes",
       item("h", "header:paymentTerms", "difference", std::nullopt, std::nullopt, "\"" + repeat("é", 500) + "\"", ""),
       ""},
      {"header text past 500 characters",
       item("h", "header:paymentTerms", "difference", std::nullopt, std::nullopt, R"("30 days")",
            "\"" + repeat("\\u00e9", 501) + "\""),
       R"(purchase order draft is invalid: item "h" values must be at most 500 characters)"},
      {"header number", item("h", "header:incoterms", "difference", std::nullopt, std::nullopt, "5", ""),
       R"(purchase order draft is invalid: item "h" must carry text values)"},
      {"description as number",
       item("line:id:7:description", "line:description", "difference", "id:7", "1", "5", R"("Pump")"),
       R"(purchase order draft is invalid: item "line:id:7:description" must carry text values)"},
      {"duplicate match resolving as acknowledged_extra",
       item("line:id:7:match", "line:match", "duplicate_match", "id:7", "3", R"("3")", "", "acknowledged_extra"),
       R"(purchase order draft is invalid: item "line:id:7:match" cannot resolve as "acknowledged_extra")"},
      {"duplicate match corrected",
       item("line:id:7:match", "line:match", "duplicate_match", "id:7", "3", R"("3")", "", "match_corrected"), ""},
      {"duplicate match removed",
       item("line:id:7:match", "line:match", "duplicate_match", "id:7", "3", R"("3")", "", "line_removed"), ""},
      {"duplicate match contesting another reference",
       item("line:id:7:match", "line:match", "duplicate_match", "id:7", "3", R"("4")", ""),
       R"(purchase order draft is invalid: item "line:id:7:match" must contest its own reference)"},
      {"extra line with an empty source reference",
       item("line:client:a:match", "line:match", "extra_line", "client:a", "", "", ""),
       R"(purchase order draft is invalid: item "line:client:a:match" is purchase-order side and carries no source reference)"},
      {"line key id:0", item("line:id:0:quantity", "line:quantity", "difference", "id:0", "1", "1", "1"),
       R"(purchase order draft is invalid: item "line:id:0:quantity" carries an unknown line identity)"},
      {"line key id:x", item("line:id:x:quantity", "line:quantity", "difference", "id:x", "1", "1", "1"),
       R"(purchase order draft is invalid: item "line:id:x:quantity" carries an unknown line identity)"},
      {"client line key", item("line:client:q:quantity", "line:quantity", "difference", "client:q", "1", "1", "1"), ""},
      {"key of the wrong form", item("line:id:8:quantity", "line:quantity", "difference", "id:7", "1", "1", "1"),
       R"(purchase order draft is invalid: item "line:id:8:quantity" must be keyed "line:id:7:quantity")"},
      {"difference kind on a match", item("line:id:7:match", "line:match", "difference", "id:7", "3", "", ""),
       R"(purchase order draft is invalid: item "line:id:7:match" cannot be a "difference")"},
      {"source match with its reference", item("source:3:match", "source:match", "missing_line", std::nullopt, "3", "", R"("3")"), ""},
      {"source match naming another reference",
       item("source:3:match", "source:match", "missing_line", std::nullopt, "3", "", R"("4")"),
       R"(purchase order draft is invalid: item "source:3:match" must carry its missing reference)"},
      {"tax basis object",
       item("link:taxBasis", "link:taxBasis", "tax_basis", std::nullopt, std::nullopt,
            R"({"TaxZone":"NonFTZ","TaxType":"Goods","ServiceCategory":""})",
            R"({"taxzone":"FTZ","taxtype":"Goods","servicecategory":""})", "kept_po"),
       ""},
      {"tax basis with a number",
       item("link:taxBasis", "link:taxBasis", "tax_basis", std::nullopt, std::nullopt,
            R"({"TaxZone":1,"TaxType":"Goods","ServiceCategory":""})",
            R"({"TaxZone":"FTZ","TaxType":"Goods","ServiceCategory":""})"),
       R"(purchase order draft is invalid: item "link:taxBasis" taxzone must be text)"},
      {"derived totals", item("t", "derived:totals", "difference", std::nullopt, std::nullopt, "", ""),
       R"(purchase order draft is invalid: item "t" derived totals never create an item)"},
      {"unresolved with an empty resolution",
       [] {
         auto i = quantity("5");
         // The builder would mark an item with a resolution as resolved, so the contradiction is
         // made by hand afterwards. The empty text matters: the optional is set, and that alone
         // has to be refused.
         i.Resolution = "";
         return i;
       }(),
       R"(purchase order draft is invalid: item "line:id:7:quantity" is unresolved but carries a resolution)"},
  };
  for (const Case& c : cases) {
    auto r = check(c.item);
    // Compares contents through std::string, since comparing the two const char pointers would
    // test addresses.
    if (std::string(c.want).empty()) {
      // The streamed message is evaluated when the expectation fails, so error() is not asked of a
      // successful result.
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    } else {
      // ASSERT leaves the test here, because the next line reads an error that an accepted item
      // doesn't have. The remaining rows are then not run, whereas a failed EXPECT goes on to the
      // next row.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.want) << c.name;
    }
  }
}

TEST(ReconciliationItemShape, UnknownFieldWrapsDifferencesUnresolvedOthersDraftInvalid) {
  auto retired = check(item("k", "header:discountPercent", "difference", std::nullopt, std::nullopt, "", ""));
  ASSERT_FALSE(retired);
  // Both directions are tested: the unknown field has to match the one error and must not match
  // the other, so wrapping both at once would fail.
  EXPECT_TRUE(is(retired.error(), ErrPurchaseOrderDifferencesUnresolved));
  EXPECT_FALSE(is(retired.error(), ErrPurchaseOrderDraftInvalid));
  // A quantity of 0 has a known field and fails on its value, which stands for the ordinary kind
  // of refusal.
  auto zero = check(quantity("0"));
  ASSERT_FALSE(zero);
  EXPECT_TRUE(is(zero.error(), ErrPurchaseOrderDraftInvalid));
}

TEST(ReconciliationItemShape, SourceReferences) {
  for (const char* good : {"12", "12.3", " 7 "}) EXPECT_TRUE(isReconciliationReference(good)) << good;
  // The list covers an empty run on either side of the dot, a third part, a trailing letter and no
  // digits at all. The last entry is a digit outside ASCII, which must not count as one.
  for (const char* bad : {"12.", ".3", "1.2.3", "1a", "", "١"}) EXPECT_FALSE(isReconciliationReference(bad)) << bad;
}

// One session is changed step by step, so later steps keep earlier settings unless they are reset.
TEST(ReconciliationItemShape, SessionLevelRefusalsInOrder) {
  POReconciliationSession s;
  s.SourceQuotationID = 10;
  // The two keys differ but both claim id 1. The message names them in the order they were
  // submitted.
  s.LineIdentities = {{"id:1", 1, false}, {"client:a", 1, false}};
  auto r = validateReconciliationSessionInput(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), R"(purchase order draft is invalid: line id 1 is claimed by "id:1" and "client:a")");

  // Cleared because identities are checked before items; the id clash would otherwise be reported
  // again instead of the repeated key.
  s.LineIdentities = {};
  // The items differ in value but share a key. The first one has to pass completely before the
  // second is refused as its duplicate.
  s.Items = {quantity("1"), quantity("2")};
  r = validateReconciliationSessionInput(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), R"(purchase order draft is invalid: reconciliation item "line:id:7:quantity" is duplicated)");

  // The duplicate items are still in place, so getting the revision message proves that the source
  // is checked ahead of the items.
  s.SourceRevision = -1;
  r = validateReconciliationSessionInput(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "purchase order draft is invalid: source revision must not be negative");
}

TEST(ReconciliationJSON, NormalFormKeepsTextsAndRewritesIntegers) {
  // A want of nullptr means a refusal, while the text null is a real result, the normal form of
  // empty input.
  struct {
    const char* in;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"", "null"},          {"  ", "null"},       {" -0 ", "0"},          {"12 13", "12"},
      {"1.0", nullptr},      {"1e3", nullptr},     {"9007199254740992", nullptr},
      {R"( {"b": 1,  "a":2} )", R"({"b": 1,  "a":2})"},                  {"tru", nullptr},
  };
  for (const auto& c : cases) {
    // Two results are easy to break by accident: 12 13 keeps just the first number, and the object
    // loses its outer spaces but neither its inner ones nor its member order.
    auto r = normalizeReconciliationJSON(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(r) << c.in;
    } else {
      // Stops the test before the next line dereferences a result that holds an error.
      ASSERT_TRUE(r) << c.in << ": " << r.error().text();
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace kivo::store
