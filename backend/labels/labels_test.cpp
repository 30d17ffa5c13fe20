/*
 * Pins the label table, access by key, the resolving of company overrides into a full set, the
 * terms sentences, the override rules and the JSON form. Label sets are compared whole against
 * DefaultLabels() with the expected fields changed, so a change that leaks into another label
 * fails as well. The validation tests run case tables in which an empty error means acceptance;
 * otherwise the full message is compared, so rewording a message means updating its case here.
 */
#include "backend/labels/labels.h"

#include <gtest/gtest.h>

namespace kivo::labels {
namespace {

// Shared ending of the messages for a stray brace, an unclosed placeholder and an unknown
// placeholder.
const std::string kUse = ": use one of {payment}, {validity}, {leadtime}, {incoterm}";

TEST(LabelTable, KeysDefaultsAndOrder) {
  const auto& specs = Specs();
  ASSERT_EQ(specs.size(), 27u);
  EXPECT_EQ(specs.front().Key, "docTitle");
  EXPECT_EQ(specs.back().Key, "termsIncoterm");
  DocumentLabels defaults = DefaultLabels();
  for (const LabelSpec& spec : specs) {
    EXPECT_TRUE(Known(spec.Key));
    // Reading the default back through its key ties the row to its field: a key wired to the wrong
    // field shows up wherever the two defaults differ.
    EXPECT_EQ(defaults.Get(spec.Key), spec.Default) << spec.Key;
    EXPECT_TRUE(ValidateOverride(spec, spec.Default).has_value()) << spec.Key;  // every default is acceptable
  }
  EXPECT_EQ(defaults.DocTitle, "QUOTATION");
  EXPECT_EQ(defaults.TotalPpn, "PPN 11%");
  EXPECT_EQ(defaults.TermsLeadTime, "3. Lead time is {leadtime}.");
  auto spec = Declaration("termsPayment");
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(spec->MaxLength, 300);
  EXPECT_TRUE(spec->Terms);
  EXPECT_FALSE(Declaration("DocTitle").has_value());  // keys compare with case
  EXPECT_FALSE(Known(" docTitle"));
}

TEST(LabelGetSet, UnknownKeysChangeNothing) {
  DocumentLabels labels = DefaultLabels();
  EXPECT_TRUE(labels.Set("columnQty", "  Pcs "));
  EXPECT_EQ(labels.ColumnQty, "  Pcs ");  // stored untrimmed
  EXPECT_FALSE(labels.Set("nope", "x"));
  EXPECT_EQ(labels.Get("nope"), "");
  DocumentLabels expected = DefaultLabels();
  expected.ColumnQty = "  Pcs ";
  EXPECT_EQ(labels, expected);
}

TEST(LabelResolve, Overrides) {
  struct Case {
    const char* name;
    // The map iterates in byte order, so " docTitle" comes before "docTitle" and "docTitle " after
    // it. The two exact-key cases thus put the padded key on either side, and a resolver that just
    // let the first or the last entry win would fail one of them.
    std::map<std::string, std::string> overrides;
    const char* docTitle;
  } cases[] = {
      {"empty", {}, "QUOTATION"},
      {"trimmed value", {{"docTitle", "  PROPOSAL  "}}, "PROPOSAL"},
      {"blank value keeps the default", {{"docTitle", " \t "}}, "QUOTATION"},
      {"other case is ignored", {{"DocTitle", "OFFER"}}, "QUOTATION"},
      // A padded key passes CheckOverrides (which trims keys), so it must resolve too.
      {"padded key", {{" docTitle ", "OFFER"}}, "OFFER"},
      {"exact key wins over a padded one", {{"docTitle ", "PADDED"}, {"docTitle", "EXACT"}}, "EXACT"},
      {"exact key wins over a leading blank", {{" docTitle", "PADDED"}, {"docTitle", "EXACT"}}, "EXACT"},
      {"unknown key", {{"footer", "x"}}, "QUOTATION"},
  };
  for (const auto& c : cases) {
    // The other 26 labels must stay at their defaults in every case, including the one with an
    // unknown key.
    DocumentLabels want = DefaultLabels();
    want.DocTitle = c.docTitle;
    EXPECT_EQ(ResolveOverrides(c.overrides), want) << c.name;
  }
}

TEST(LabelWithDefaults, FillsOnlyBlanks) {
  DocumentLabels labels;  // everything blank, as a record straight from storage may be
  // Padding around real text survives here, whereas ResolveOverrides trims the values it takes.
  labels.Note = "  Offer ";
  labels.Subject = " \t";
  DocumentLabels want = DefaultLabels();
  want.Note = "  Offer ";
  EXPECT_EQ(labels.WithDefaults(), want);
}

TEST(LabelTerms, FillsPlaceholders) {
  TermsValues values{30, 14, "2 Weeks", "EXW"};
  auto terms = DefaultLabels().Terms(values);
  EXPECT_EQ(terms[0], "1. Payment terms agreed for this quotation is 30 days.");
  EXPECT_EQ(terms[1], "2. This quotation is valid for 14 days.");
  EXPECT_EQ(terms[2], "3. Lead time is 2 Weeks.");
  EXPECT_EQ(terms[3], "4. Incoterms: EXW");

  DocumentLabels labels = DefaultLabels();
  // One sentence may repeat a placeholder and may use one that belongs to another sentence;
  // {Payment} stays as typed because names are matched with case.
  labels.TermsPayment = "{payment}/{payment} {Payment} {validity}";
  labels.TermsIncoterm = "{incoterm}";
  // A replacement that looks like a placeholder is not scanned again.
  auto custom = labels.Terms(TermsValues{255, 0, "{payment}", "{leadtime}"});
  // 255 is the largest value of the uint8_t field and 0 the smallest; both must come out as
  // decimal digits, not as the character with that code.
  EXPECT_EQ(custom[0], "255/255 {Payment} 0");
  EXPECT_EQ(custom[2], "3. Lead time is {payment}.");
  EXPECT_EQ(custom[3], "{leadtime}");
}

// The docTitle cases sit on both sides of its limit: 24 bytes pass and 25 fail. Where a value
// breaks several rules, the expected message fixes their order, as with {{payment}}, which is
// reported for "{{" and not as a placeholder problem.
TEST(LabelValidate, Rules) {
  struct Case {
    const char* key;
    std::string value;
    std::string error;  // empty: accepted
  } cases[] = {
      {"docTitle", std::string(24, 'A'), ""},
      {"docTitle", std::string(25, 'A'), "label \"docTitle\" is over 24 characters"},
      // 13 two-byte letters are 26 bytes: the limit counts bytes.
      {"docTitle", "\u00C9\u00C9\u00C9\u00C9\u00C9\u00C9\u00C9\u00C9\u00C9\u00C9\u00C9\u00C9\u00C9",
       "label \"docTitle\" is over 24 characters"},
      {"docTitle", "", ""},
      {"docTitle", "A <b>", "label \"docTitle\" may not contain \"<\" or \">\": it is printed as plain text"},
      {"docTitle", "A>", "label \"docTitle\" may not contain \"<\" or \">\": it is printed as plain text"},
      {"docTitle", "{{x}}", "label \"docTitle\" may not contain \"{{\": it is printed as plain text"},
      {"docTitle", "a\tb", "label \"docTitle\" may not contain control characters: it prints on one line"},
      {"closing", "line\nbreak", "label \"closing\" may not contain control characters: it prints on one line"},
      {"closing", "del\x7f", "label \"closing\" may not contain control characters: it prints on one line"},
      {"closing", "caf\u00E9 \u0085 ok", ""},  // from U+0080 on everything is accepted
      {"docTitle", "{x} }{", ""},             // braces are free outside terms sentences
      // Length comes before the other checks.
      {"columnNo", std::string(21, '<'), "label \"columnNo\" is over 20 characters"},
      {"termsPayment", "Pay in {payment} days}", "label \"termsPayment\" has a stray \"{\" or \"}\"" + kUse},
      {"termsPayment", "Pay in {payment days", "label \"termsPayment\" has an unclosed placeholder" + kUse},
      {"termsPayment", "Pay in {days}", "label \"termsPayment\" uses the unknown placeholder {days}" + kUse},
      {"termsPayment", "{{payment}}", "label \"termsPayment\" may not contain \"{{\": it is printed as plain text"},
      {"termsValidity", "{Validity}", "label \"termsValidity\" uses the unknown placeholder {Validity}" + kUse},
      {"termsLeadTime", "{leadtime} {incoterm}{payment}{validity} {leadtime}", ""},
      {"termsIncoterm", "No placeholder at all", ""},
      {"termsIncoterm", std::string(301, 'x'), "label \"termsIncoterm\" is over 300 characters"},
  };
  for (const auto& c : cases) {
    auto spec = Declaration(c.key);
    ASSERT_TRUE(spec.has_value()) << c.key;
    auto result = ValidateOverride(*spec, c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.key << " " << c.value << ": " << result.error().text();
    } else {
      // ASSERT is needed because the next line reads error(); it also ends the whole test, so
      // later cases do not run after this failure.
      ASSERT_FALSE(result.has_value()) << c.key << " " << c.value;
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

// Keys are compared after trimming, but the messages quote them differently: a duplicate appears
// as it was typed, an unknown key keeps its padding with the tab escaped, and a bad value is
// reported under the trimmed key.
TEST(LabelCheckOverrides, Lists) {
  struct Case {
    const char* name;
    std::vector<CompanyLabel> list;
    std::string error;
  } cases[] = {
      {"empty list", {}, ""},
      {"valid", {{"docTitle", "OFFER"}, {" note ", ""}, {"termsPayment", "{payment} days"}}, ""},
      {"padded duplicate", {{"docTitle", "A"}, {"  docTitle ", "B"}}, "label \"  docTitle \" appears twice"},
      {"unknown key", {{"docTitle", "A"}, {"Footer\t", "B"}}, "label \"Footer\\t\" is not an editable quotation label"},
      {"other case", {{"DocTitle", "A"}}, "label \"DocTitle\" is not an editable quotation label"},
      {"bad value", {{" subject", "x<y"}}, "label \"subject\" may not contain \"<\" or \">\": it is printed as plain text"},
      {"stops at the first problem", {{"nope", "A"}, {"docTitle", std::string(99, 'x')}},
       "label \"nope\" is not an editable quotation label"},
  };
  for (const auto& c : cases) {
    auto result = CheckOverrides(c.list);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().text();
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().text(), c.error) << c.name;
    }
  }
}

TEST(LabelRecord, TravelsUnderFieldNames) {
  auto decoded = from_json<DocumentLabels>(R"({"DocTitle":"OFFER","termsIncoterm":"x"})");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->DocTitle, "OFFER");
  EXPECT_EQ(decoded->TermsIncoterm, "x");
  std::string json = to_json(DefaultLabels());
  // Checking a prefix fixes the names and order of the first two fields without tying the test to
  // all 27 wordings.
  EXPECT_TRUE(json.starts_with(R"({"DocTitle":"QUOTATION","RecipientHeading":"Quotation to")")) << json;
}

}  // namespace
}  // namespace kivo::labels
