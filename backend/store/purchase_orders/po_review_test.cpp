/*
 * Checks the comparison of an order with its source revision, the text helpers around it, and the
 * validator that accepts or refuses a caller's answers. The tests start from one sample source
 * with four lines and an exact copy of it as an order, then change single fields, so a difference
 * that appears comes from that change. Comparison tests look at the lists, differences and keys;
 * decision tests feed a comparison into the validator and compare the whole error text. Everything
 * runs on records in memory, without a database.
 */
#include "backend/store/purchase_orders/po_review.h"

#include <gtest/gtest.h>

namespace kivo::store {
namespace {

// The quantity 20000 is 2 at the scale of 10^4, and the description follows the item number alone,
// so items 2.1 and 2.2 are both "Pump 2". Tests that expect "2" or "Pump 2" rely on these values.
PurchaseOrderSourceLine sourceLine(std::int64_t item, std::optional<std::int64_t> sub = std::nullopt) {
  PurchaseOrderSourceLine l;
  l.QuotationItemNo = item;
  l.QuotationSubNo = sub;
  l.Description = "Pump " + std::to_string(item);
  l.UoM = "unit";
  l.QuantityScaled = 20000;
  l.UnitPriceMinor = 1200;
  return l;
}

// Items 1 and 3, item 2 with sub-items 1 and 2; payment terms "30 days", Incoterms "FOB".
PurchaseOrderSource sampleSource() {
  PurchaseOrderSource s;
  s.PaymentTerms = "30 days";
  s.Incoterms = "FOB";
  s.Lines = {sourceLine(1), sourceLine(2, 1), sourceLine(2, 2), sourceLine(3)};
  return s;
}

// Every source line taken over as it is, numbered 1..n.
std::vector<PurchaseOrderItem> takeOver(const PurchaseOrderSource& s) {
  std::vector<PurchaseOrderItem> lines;
  for (const auto& l : s.Lines) {
    lines.push_back(purchaseOrderItemOf(l));
    // Read after the push, the size is the line's own 1-based number.
    lines.back().LineNumber = static_cast<std::int64_t>(lines.size());
  }
  return lines;
}

// Reduces lines to their labels so that a table can state the expected missing lines in short
// form.
std::vector<std::string> labels(const std::vector<PurchaseOrderSourceLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.Label());
  return out;
}

TEST(POReviewFormatTest, LabelsQuantitiesAndLists) {
  EXPECT_EQ(sourceLine(3).Label(), "3");
  EXPECT_EQ(sourceLine(2, 1).Label(), "2.1");

  struct Case {
    std::int64_t scaled;
    // The cases cover padding (5 needs three leading zeros), an inner zero that has to stay
    // (100100), trailing zeros that go (15000), and zero and negative input, which both read "0".
    std::string want;
  } quantities[] = {{10000, "1"}, {15000, "1.5"}, {12345, "1.2345"}, {5, "0.0005"}, {30000, "3"},
                    {100100, "10.01"}, {0, "0"}, {-15000, "0"}};
  for (const auto& c : quantities) EXPECT_EQ(formatReviewQuantity(c.scaled), c.want) << c.scaled;

  EXPECT_EQ(joinInts({2, 5}), "2, 5");
  EXPECT_EQ(joinInts({}), "");
}

TEST(POReviewTaxTripleTest, CanonicalBasis) {
  struct Case {
    std::string zone, type, service, category;
    // With no tax type given, SupplyInstall yields "Services" and replaces the service "x" with
    // "NonConstruction", while an empty category yields "Goods". An unknown category leaves the
    // type empty and keeps the trimmed service. In the last case a type is given, and the category
    // changes neither it nor the service.
    std::tuple<std::string, std::string, std::string> want;
  } cases[] = {
      {" FTZ ", "", "x", "SupplyInstall", {"FTZ", "Services", "NonConstruction"}},
      {"NonFTZ", "", "", "", {"NonFTZ", "Goods", ""}},
      {" NonFTZ", "", " x ", "Unknown", {"NonFTZ", "", "x"}},
      {"NonFTZ", " Goods ", " x ", "SupplyInstallConstruction", {"NonFTZ", "Goods", "x"}},
  };
  for (const auto& c : cases) {
    PurchaseOrderSource s;
    s.TaxZone = c.zone;
    s.TaxType = c.type;
    s.ServiceCategory = c.service;
    s.TaxCategory = c.category;
    EXPECT_EQ(semanticTaxTriple(s), c.want) << c.zone << "/" << c.type << "/" << c.category;
  }
}

TEST(POReviewCompareTest, EqualOrderHasNothingToDecide) {
  const PurchaseOrderSource src = sampleSource();
  // The 7 is a whole-order discount percent that the source does not share; it must leave no trace
  // in the result. The blanks around the header texts must not count either.
  auto cmp = ComparePurchaseOrder(" 30 days\t", "FOB ", 7, takeOver(src), src);
  EXPECT_TRUE(cmp.Differences.empty());
  EXPECT_TRUE(cmp.MissingLines.empty());
  EXPECT_TRUE(cmp.ExtraLines.empty());
  EXPECT_TRUE(cmp.DuplicateLines.empty());
  // Two header keys plus five keys for each of the four matched lines make 22.
  ASSERT_EQ(cmp.ComparedKeys.size(), 2u + 5u * 4u);
  // The first seven keys pin the order of comparison: header first, then the five values of a
  // line.
  EXPECT_EQ(std::vector<std::string>(cmp.ComparedKeys.begin(), cmp.ComparedKeys.begin() + 7),
            (std::vector<std::string>{"header:paymentTerms", "header:incoterms", "line:1:description", "line:1:uom",
                                      "line:1:quantity", "line:1:unitPrice", "line:1:discount"}));
  EXPECT_TRUE(ValidatePurchaseOrderDecisions({}, {}, {}, cmp));
}

TEST(POReviewCompareTest, EachFieldDiffersByItsRule) {
  using Change = void (*)(std::string& terms, std::string& inco, PurchaseOrderItem& line);
  struct Case {
    std::string name;
    // A captureless lambda converts to this function pointer, so each case can carry its own edit
    // of the terms, the Incoterms or one line.
    Change change;
    std::vector<PurchaseOrderDifference> want;  // line 2 is the changed one
  } cases[] = {
      {"payment terms with a trailing blank", [](std::string& t, std::string&, PurchaseOrderItem&) { t = "30 days "; },
       {}},
      {"payment terms in another case", [](std::string& t, std::string&, PurchaseOrderItem&) { t = "30 Days"; },
       {{"header:paymentTerms", "Payment terms", "30 Days", "30 days"}}},
      {"Incoterms", [](std::string&, std::string& i, PurchaseOrderItem&) { i = " CIF "; },
       {{"header:incoterms", "Incoterms", "CIF", "FOB"}}},
      {"description trimmed", [](std::string&, std::string&, PurchaseOrderItem& l) { l.Description = "\tPump 2 "; }, {}},
      {"description case", [](std::string&, std::string&, PurchaseOrderItem& l) { l.Description = "pump 2"; },
       {{"line:2:description", "Line 2 description", "pump 2", "Pump 2"}}},
      {"unit of measure", [](std::string&, std::string&, PurchaseOrderItem& l) { l.UoM = " set "; },
       {{"line:2:uom", "Line 2 unit of measure", "set", "unit"}}},
      {"quantity", [](std::string&, std::string&, PurchaseOrderItem& l) { l.QuantityScaled = 15000; },
       {{"line:2:quantity", "Line 2 quantity", "1.5", "2"}}},
      {"unit price", [](std::string&, std::string&, PurchaseOrderItem& l) { l.UnitPriceMinor = 1250; },
       {{"line:2:unitPrice", "Line 2 unit price", "1250", "1200"}}},
      {"enabled 0% against none",
       [](std::string&, std::string&, PurchaseOrderItem& l) { l.DiscountEnabled = true; },
       {{"line:2:discount", "Line 2 discount", "0%", "None"}}},
      {"a disabled percent is no discount",
       [](std::string&, std::string&, PurchaseOrderItem& l) { l.DiscountPercent = 10; }, {}},
      {"several in order",
       [](std::string& t, std::string&, PurchaseOrderItem& l) {
         // The quantity is changed before the unit of measure, yet the unit is expected first:
         // differences follow the order of comparison, not the order of the edits.
         t = "";
         l.QuantityScaled = 30000;
         l.UoM = "lot";
       },
       {{"header:paymentTerms", "Payment terms", "", "30 days"},
        {"line:2:uom", "Line 2 unit of measure", "lot", "unit"},
        {"line:2:quantity", "Line 2 quantity", "3", "2"}}},
  };
  const PurchaseOrderSource src = sampleSource();
  for (const auto& c : cases) {
    std::string terms = "30 days", inco = "FOB";
    auto lines = takeOver(src);
    c.change(terms, inco, lines[1]);
    auto cmp = ComparePurchaseOrder(terms, inco, 0, lines, src);
    EXPECT_EQ(cmp.Differences, c.want) << c.name;
    // The number of keys stays at 22 whether or not a value differs.
    EXPECT_EQ(cmp.ComparedKeys.size(), 22u) << c.name;
  }
}

TEST(POReviewCompareTest, LineMatching) {
  const PurchaseOrderSource src = sampleSource();  // labels 1, 2.1, 2.2, 3
  // Only the number and the reference are set. The other fields keep their defaults, so matched
  // lines may well differ from the source; this test therefore looks at the lists and keys and
  // leaves the differences alone.
  auto line = [](std::int64_t number, std::optional<std::int64_t> item, std::optional<std::int64_t> sub = {}) {
    PurchaseOrderItem l;
    l.LineNumber = number;
    l.QuotationItemNo = item;
    l.QuotationSubNo = sub;
    return l;
  };
  struct Case {
    std::string name;
    std::vector<PurchaseOrderItem> lines;
    std::vector<std::string> missing;
    std::vector<std::int64_t> extra, duplicate;
    std::vector<std::string> lineKeysFor;  // the line numbers whose five keys were compared
  } cases[] = {
      {"a sub-item matches its own label, not its item",
       {line(1, 2, 1)}, {"1", "2.2", "3"}, {}, {}, {"line:1:description"}},
      {"item 2 alone names no line of its own", {line(1, 2)}, {"1", "2.1", "2.2", "3"}, {1}, {}, {}},
      {"no reference and an unknown item are extra",
       {line(1, 1), line(2, std::nullopt), line(3, 9), line(4, 3, 7)}, {"2.1", "2.2", "3"}, {2, 3, 4}, {}, {"line:1:description"}},
      {"the first claimant keeps the match",
       {line(5, 3), line(2, 3), line(1, 1)}, {"2.1", "2.2"}, {}, {2}, {"line:5:description", "line:1:description"}},
      {"lists sorted", {line(9, 3), line(4, 3), line(7, 8), line(3, 8), line(6, 3)}, {"1", "2.1", "2.2"}, {3, 7}, {4, 6},
       {"line:9:description"}},
  };
  for (const auto& c : cases) {
    auto cmp = ComparePurchaseOrder("30 days", "FOB", 0, c.lines, src);
    EXPECT_EQ(labels(cmp.MissingLines), c.missing) << c.name;
    EXPECT_EQ(cmp.ExtraLines, c.extra) << c.name;
    EXPECT_EQ(cmp.DuplicateLines, c.duplicate) << c.name;
    std::vector<std::string> descriptionKeys;
    for (const auto& k : cmp.ComparedKeys)
      if (k.ends_with(":description")) descriptionKeys.push_back(k);
    EXPECT_EQ(descriptionKeys, c.lineKeysFor) << c.name;
  }
  // A missing line is handed back whole.
  auto cmp = ComparePurchaseOrder("30 days", "FOB", 0, {}, src);
  // With no order lines the whole source is missing, in source order and with all compared fields
  // intact, not just the labels.
  EXPECT_EQ(cmp.MissingLines, src.Lines);
}

// Line 2 (item 2.1) differs in quantity and unit price, quotation line 3 is missing, line 4 is extra.
PurchaseOrderComparison mixedComparison() {
  PurchaseOrderSource src = sampleSource();
  auto lines = takeOver(src);
  lines[1].QuantityScaled = 15000;
  lines[1].UnitPriceMinor = 1000;
  lines[3].QuotationItemNo.reset();  // line 4 no longer claims item 3
  return ComparePurchaseOrder("30 days", "FOB", 0, lines, src);
}

TEST(POReviewDecisionTest, Outcomes) {
  using D = std::vector<PurchaseOrderDecision>;
  // Each refusal wraps the same base error, so its text is this prefix followed by the detail.
  const std::string u = "purchase order differences are unresolved: ";
  struct Case {
    std::string name;
    D decisions;
    std::vector<std::string> missing;
    std::vector<std::int64_t> extra;
    // Where several things are open, the text lists them joined by "; " in the order differences,
    // missing lines, extra lines. A malformed answer is reported alone, although other differences
    // are still undecided in those cases.
    std::string want;  // empty: accepted
  } cases[] = {
      {"everything answered",
       D{{"line:2:quantity", "po"}, {"line:2:unitPrice", "po"}, {"line:1:uom", "quotation"}},
       {" 3 "}, {4, 4}, ""},
      {"nothing answered", D{}, {}, {},
       u + "\"line:2:quantity\" still differs and has no choice; \"line:2:unitPrice\" still differs and has no choice; "
           "quotation line 3 is not on the purchase order and was not acknowledged; "
           "line 4 has no quotation match and was not acknowledged"},
      {"quotation chosen but not taken over", D{{"line:2:quantity", "quotation"}, {"line:2:unitPrice", "po"}}, {"3"},
       {4}, u + "\"line:2:quantity\" chose the quotation but the saved value still differs"},
      {"upper-case choice", D{{"line:2:quantity", "PO"}}, {"3"}, {4},
       u + "\"line:2:quantity\" has no valid choice"},
      {"a line that was never matched", D{{"line:7:uom", "po"}}, {"3"}, {4}, u + "\"line:7:uom\" is not a review value"},
      {"keys are not trimmed", D{{" line:2:quantity", "po"}}, {"3"}, {4},
       u + "\" line:2:quantity\" is not a review value"},
      {"decided twice", D{{"line:2:quantity", "po"}, {"line:2:quantity", "po"}}, {"3"}, {4},
       u + "\"line:2:quantity\" was decided twice"},
      {"a present line acknowledged as missing", D{}, {"3", " 1"}, {4}, u + "quotation line \" 1\" is not missing"},
      {"a matched line acknowledged as extra", D{}, {"3"}, {4, 2}, u + "line 2 is not an extra line"},
  };
  const PurchaseOrderComparison cmp = mixedComparison();
  for (const auto& c : cases) {
    auto got = ValidatePurchaseOrderDecisions(c.decisions, c.missing, c.extra, cmp);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().text();
      continue;
    }
    // Stops the test here, because the checks below read the error and there is none on success.
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(is(got.error(), ErrPurchaseOrderDifferencesUnresolved)) << c.name;
    EXPECT_EQ(got.error().text(), c.want) << c.name;
  }
}

TEST(POReviewDecisionTest, DuplicateMatchCannotBeDecidedAway) {
  PurchaseOrderSource src = sampleSource();
  auto lines = takeOver(src);
  lines[1].QuotationItemNo = 3;  // lines 2 and 5 claim item 3 after line 4
  lines[1].QuotationSubNo.reset();
  PurchaseOrderItem fifth = purchaseOrderItemOf(src.Lines[3]);
  fifth.LineNumber = 5;
  lines.push_back(fifth);
  auto cmp = ComparePurchaseOrder("30 days", "FOB", 0, lines, src);
  EXPECT_EQ(cmp.DuplicateLines, (std::vector<std::int64_t>{4, 5}));

  auto got = ValidatePurchaseOrderDecisions({{"line:2:description", "po"}}, {"2.1"}, {}, cmp);
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), ErrPurchaseOrderDifferencesUnresolved));
  EXPECT_EQ(got.error().text(),
            "purchase order differences are unresolved: purchase order lines 4, 5 match the same quotation line");
}

}  // namespace
}  // namespace kivo::store
