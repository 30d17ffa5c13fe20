/*
 * Tests the quotation checks by taking one form that passes and changing a little of it.
 * validInput and companyUnits give the shared starting point, built afresh for each case, so no
 * case sees another's change. The kCases table feeds the test of refusals, which compares whole
 * messages; the other form tests look at what is kept after success and at values just inside the
 * limits. The last test calls the unit helpers directly, without a form.
 */
#include "backend/pricing/validate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kivo::backend {
namespace {

// "Roll" has a label that differs from its value, which lets a case prove that the label "Gulung"
// is not accepted as a unit. "Lot", the canonical unit, is not built in, so it has to be on the
// list for a part to use it.
UnitRules companyUnits() {
  return UnitRules{{{"Lot", "Lot"}, {"Roll", "Gulung"}, {"m2", "Square metre"}}, "Lot"};
}

// A form that passes every check: a plain line and a package line with one part and one detail.
QuotationInput validInput() {
  // Cases that expect a later message depend on everything before it being valid here; a fault
  // added to this form would surface in their place.
  QuotationInput in;
  in.Incoterm = "FOB";
  in.Subject = "Pump house";
  in.RecipientName = "Ayu";
  // The outer blanks are there to be trimmed; the asterisks must survive.
  in.Note = "  Prices exclude **shipping**.  ";
  // Outside the free-trade zone a category is given and the type is left empty. Cases that switch
  // to "FTZ" must clear the category too, or they are refused for it.
  in.TaxZone = "NonFTZ";
  in.TaxCategory = "SupplyOnly";
  in.Validity = 30;
  in.PaymentTerm = 14;

  QuotationItemInput plain;
  // The second line is a bullet on purpose: the bullet rule holds for package lines only, so this
  // must pass.
  plain.Description = "Pump\n- install";
  plain.UoM = "pc";
  plain.UnitPrice = 1000;
  // Quantity 2 is fine on a plain line; only a line with parts must have quantity 1.
  plain.Qty = 2;

  QuotationItemInput package;
  package.Description = "Panel works";
  package.UoM = "lot";
  package.Qty = 1;
  // The description, unit and detail carry outer blanks so that the test of the kept form can see
  // them trimmed.
  QuotationSubItemInput part;
  part.Description = "  Cable  ";
  part.UoM = " Roll ";
  part.UnitCost = 50;
  part.Qty = 3;
  // One valid detail is already present, so the case that appends a blank one expects the message
  // to say "detail 2".
  part.SubSubItems = {{"  NYY 4x16 "}};
  package.SubItems = {part};

  // The order is relied on: cases change Items[0] as the plain line and Items[1] as the package,
  // and messages count from 1, so a package fault reads "item 2".
  in.Items = {plain, package};
  return in;
}

// A fault edits a valid form in place, and message is the whole text expected, not a part of it.
struct Case {
  const char* name;
  std::function<void(QuotationInput&)> fault;
  std::string message;
};

// One case per message, in the order the checks run. Several cases carry a second, later fault as
// well, which must not be the one reported.
const Case kCases[] = {
    {"no lines", [](QuotationInput& in) { in.Items.clear(); in.Subject = ""; }, "at least one item is required"},
    {"blank description",
     [](QuotationInput& in) { in.Items[0].Description = " \n\t"; in.Items[0].Qty = 0; },
     "item description is required"},
    {"line text with a direction override",
     [](QuotationInput& in) { in.Items[0].Description = "Pump \u202Egnp.exe"; in.Items[0].Qty = 0; },
     "item 1 description contains an invisible or direction-changing character (U+202E); remove it"},
    {"line text of joiners only", [](QuotationInput& in) { in.Items[0].Description = "\u200D\u200C"; },
     "item 1 description has no visible characters"},
    {"zero quantity", [](QuotationInput& in) { in.Items[0].Qty = 0; in.Items[0].UoM = ""; },
     "item quantity must be greater than zero"},
    {"blank unit", [](QuotationInput& in) { in.Items[0].UoM = "  "; in.Items[0].MarginPercent = 1001; },
     "item 1: unit of measure is required"},
    {"unit with a blank inside", [](QuotationInput& in) { in.Items[0].UoM = "sq m"; },
     "item 1: unit of measure \"sq m\" is not a unit"},
    {"unit of 13 bytes", [](QuotationInput& in) { in.Items[0].UoM = "abcdefghijklm"; },
     "item 1: unit of measure \"abcdefghijklm\" is not a unit"},
    {"unit that is only a label", [](QuotationInput& in) { in.Items[0].UoM = " Gulung"; },
     "item 1: unit of measure \" Gulung\" is not on the company's unit list"},
    {"margin above 1000 while disabled",
     [](QuotationInput& in) { in.Items[0].MarginPercent = 1001; in.Items[0].DiscountPercent = 101; },
     "item margin percent cannot be greater than 1000"},
    {"line discount above 100", [](QuotationInput& in) { in.Items[0].DiscountPercent = 101; },
     "item discount percent cannot be greater than 100"},
    {"breakdown without parts", [](QuotationInput& in) { in.Items[0].ShowSubPrices = true; },
     "item 1: sub-item breakdown requested but no sub-items given"},
    {"package of quantity 2", [](QuotationInput& in) { in.Items[1].Qty = 2; in.Items[1].UoM = "pc"; },
     "item 2: a line with sub-items must have quantity 1 (the package is the rollup of its parts)"},
    {"package in another unit", [](QuotationInput& in) { in.Items[1].UoM = "pc"; in.Items[1].MarginEnabled = true; },
     "item 2: a line with sub-items must use the unit Lot"},
    {"package margin enabled at 0 %", [](QuotationInput& in) { in.Items[1].MarginEnabled = true; },
     "item 2: a line with sub-items takes its margin per sub-item; clear the line margin"},
    {"package description with a scope line",
     [](QuotationInput& in) { in.Items[1].Description = "Panel\n  - wiring"; },
     "item 2: bullet lines in the description duplicate the sub-items beneath; move the scope into sub-items"},
    {"blank part", [](QuotationInput& in) { in.Items[1].SubItems[0].Description = " "; },
     "item 2 sub-item 1: description is required"},
    {"part on two lines", [](QuotationInput& in) { in.Items[1].SubItems[0].Description = "Cable\r\nduct"; },
     "item 2 sub-item 1: description must be a single line"},
    {"part with a zero-width space",
     [](QuotationInput& in) { in.Items[1].SubItems[0].Description = "Ca\u200Bble"; in.Items[1].SubItems[0].Qty = 0; },
     "item 2 sub-item 1 description contains an invisible or direction-changing character (U+200B); remove it"},
    {"part quantity 0", [](QuotationInput& in) { in.Items[1].SubItems[0].Qty = 0; },
     "item 2 sub-item 1: quantity must be greater than zero"},
    {"part without unit", [](QuotationInput& in) { in.Items[1].SubItems[0].UoM = ""; },
     "item 2 sub-item 1: unit of measure is required"},
    {"part unit not a unit", [](QuotationInput& in) { in.Items[1].SubItems[0].UoM = "m²"; },
     "item 2 sub-item 1: unit of measure \"m²\" is not a unit"},
    {"part unit not listed", [](QuotationInput& in) { in.Items[1].SubItems[0].UoM = "box"; },
     "item 2 sub-item 1: unit of measure \"box\" is not on the company's unit list"},
    {"part margin", [](QuotationInput& in) { in.Items[1].SubItems[0].MarginPercent = 1001; },
     "item 2 sub-item 1: margin percent cannot be greater than 1000"},
    {"part discount", [](QuotationInput& in) { in.Items[1].SubItems[0].DiscountPercent = 101; },
     "item 2 sub-item 1: discount percent cannot be greater than 100"},
    {"blank detail", [](QuotationInput& in) { in.Items[1].SubItems[0].SubSubItems.push_back({"\t"}); },
     "item 2 sub-item 1 detail 2: description is required"},
    {"detail on two lines", [](QuotationInput& in) { in.Items[1].SubItems[0].SubSubItems[0].Description = "a\nb"; },
     "item 2 sub-item 1 detail 1: description must be a single line"},
    {"detail with an isolate",
     [](QuotationInput& in) { in.Items[1].SubItems[0].SubSubItems[0].Description = "\u2067NYY\u2069"; },
     "item 2 sub-item 1 detail 1 description contains an invisible or direction-changing character (U+2067); remove it"},
    {"empty subject", [](QuotationInput& in) { in.Subject = ""; in.RecipientName = ""; },
     "subject is required"},
    {"subject with a direction override",
     [](QuotationInput& in) { in.Subject = "Pump \u202Eesuoh"; in.RecipientName = ""; },
     "subject contains an invisible or direction-changing character (U+202E); remove it"},
    {"note of 1001 characters", [](QuotationInput& in) { in.Note = std::string(1001, 'x'); in.Validity = 0; },
     "note cannot be longer than 1000 characters"},
    {"blank recipient", [](QuotationInput& in) { in.RecipientName = "   "; }, "recipient name are required"},
    {"recipient of zero-width characters only", [](QuotationInput& in) { in.RecipientName = "\u200B\u200B"; },
     "recipient name contains an invisible or direction-changing character (U+200B); remove it"},
    {"recipient of a joiner only", [](QuotationInput& in) { in.RecipientName = " \u200D "; in.Validity = 0; },
     "recipient name has no visible characters"},
    {"validity 0", [](QuotationInput& in) { in.Validity = 0; in.PaymentTerm = 0; },
     "validity must be greater than zero"},
    {"payment term 0", [](QuotationInput& in) { in.PaymentTerm = 0; }, "payment term must be greater than zero"},
    {"quotation discount above 100", [](QuotationInput& in) { in.DiscountPercent = 101; in.Incoterm = "XXX"; },
     "discount percent cannot be greater than 100"},
    {"FTZ with a category", [](QuotationInput& in) { in.TaxZone = "FTZ"; },
     "FTZ must not have a tax category"},
    {"NonFTZ without type or category", [](QuotationInput& in) { in.TaxCategory = ""; },
     "invalid tax category: \"\""},
    {"zone in another letter case", [](QuotationInput& in) { in.TaxZone = "nonftz"; in.TaxType = "Goods"; },
     "invalid tax zone: \"nonftz\""},
    {"goods with a service category",
     [](QuotationInput& in) { in.TaxType = "Goods"; in.ServiceCategory = "Construction"; },
     "goods must not have a service category"},
    {"unknown incoterm", [](QuotationInput& in) { in.Incoterm = "fobb"; }, "invalid incoterm: fobb"},
};

TEST(ValidateQuotationInput, FirstFaultWinsWithItsMessage) {
  for (const Case& c : kCases) {
    QuotationInput in = validInput();
    c.fault(in);
    auto got = ValidateQuotationInput(in, companyUnits());
    // An assertion, because error() below may be read only on a failed result. It ends the whole
    // test, while a wrong message lets the remaining cases run.
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().text(), c.message) << c.name;
  }
}

// Shows which fields are rewritten and which stay as sent.
TEST(ValidateQuotationInput, KeepsTheCheckedForm) {
  QuotationInput in = validInput();
  // Lower case passes the incoterm check and must not come back as upper case.
  in.Incoterm = "fob";
  in.Subject = "   ";  // only emptiness is refused
  // The empty zone becomes "FTZ", which refuses a category, so the category has to be emptied as
  // well.
  in.TaxZone = "";
  in.TaxCategory = "";
  auto got = ValidateQuotationInput(in, companyUnits());
  ASSERT_TRUE(got.has_value()) << got.error().text();
  // A reference into got, which lives until the end of the test.
  const QuotationInput& kept = got->Input;
  EXPECT_EQ(kept.Incoterm, "fob");
  EXPECT_EQ(kept.Subject, "   ");
  EXPECT_EQ(kept.Note, "Prices exclude **shipping**.");
  EXPECT_EQ(kept.TaxZone, "FTZ");
  EXPECT_EQ(kept.TaxType, "");  // the derived type goes only into the prepared data
  // Nothing was sent for the type, so "Goods" can only come from the derivation.
  EXPECT_EQ(got->Basis.Type, "Goods");
  EXPECT_EQ(got->Tax.PPNRate, 0);
  // The plain line is untouched; the package line takes the canonical unit and trimmed parts.
  EXPECT_EQ(kept.Items[0], in.Items[0]);
  // Sent as "lot", so this sees the canonical spelling replace it.
  EXPECT_EQ(kept.Items[1].UoM, "Lot");
  EXPECT_EQ(kept.Items[1].SubItems[0].Description, "Cable");
  // A part keeps its own unit, only trimmed; the canonical unit is for the package line above it.
  EXPECT_EQ(kept.Items[1].SubItems[0].UoM, "Roll");
  EXPECT_EQ(kept.Items[1].SubItems[0].SubSubItems[0].Description, "NYY 4x16");
  // Fields that are not cleaned must come through the copy of the part unchanged.
  EXPECT_EQ(kept.Items[1].SubItems[0].UnitCost, 50u);
}

// The counterpart of the refusals: values on or just inside a limit, where an off-by-one in a
// check would show.
TEST(ValidateQuotationInput, EdgesThatPass) {
  struct Pass {
    const char* name;
    std::function<void(QuotationInput&)> change;
  };
  const Pass passes[] = {
      {"note of 1000 non-ASCII characters", [](QuotationInput& in) {
         // Cleared first, or the starting note would push the count past 1000.
         in.Note.clear();
         // "é" takes two bytes in UTF-8, so this note has 2000 bytes but 1000 code points; a limit
         // counted in bytes would refuse it.
         for (int i = 0; i < 1000; ++i) in.Note += "é";
       }},
      {"company unit in another case", [](QuotationInput& in) { in.Items[0].UoM = "ROLL"; }},
      {"built-in unit in any case", [](QuotationInput& in) { in.Items[0].UoM = "Meter"; }},
      {"unit of 12 bytes with - . /", [](QuotationInput& in) {
         // The form gets a listed unit, because the 12-byte text is not on the company's list and
         // would be refused there. Its shape is tested by the direct call instead.
         in.Items[0].UoM = "m2";
         EXPECT_TRUE(isUnitToken("ab-c.d/e1234"));
       }},
      {"package description with a dash glued to text",
       [](QuotationInput& in) { in.Items[1].Description = "Panel\n-wiring\n-"; }},
      {"package line's own margin and discount values", [](QuotationInput& in) {
         // Both numbers sit exactly on their limits. The line margin stays switched off, since a
         // package may not enable it, while an enabled discount is allowed.
         in.Items[1].MarginPercent = 1000;
         in.Items[1].DiscountPercent = 100;
         in.Items[1].DiscountEnabled = true;
       }},
      {"services with a type in the free-trade zone", [](QuotationInput& in) {
         // The free-trade zone refuses a category but takes a type, and with "Services" a service
         // category may follow.
         in.TaxZone = "FTZ";
         in.TaxCategory = "";
         in.TaxType = "Services";
         in.ServiceCategory = "Construction";
       }},
  };
  for (const Pass& p : passes) {
    QuotationInput in = validInput();
    p.change(in);
    auto got = ValidateQuotationInput(in, companyUnits());
    // Does not stop at a failure, so one broken edge does not hide the others. The error text is
    // read only when there is one.
    EXPECT_TRUE(got.has_value()) << p.name << ": " << (got ? "" : got.error().text());
  }
}

// Covers the helpers without the form, including an empty company list.
TEST(Units, AcceptanceAndMatching) {
  std::map<std::string, std::string> units{{"Roll", "Gulung"}};
  EXPECT_TRUE(UnitIsAccepted("  roll ", units));
  // The list is empty here, so only the built-in "pc" can match.
  EXPECT_TRUE(UnitIsAccepted("PC", {}));
  EXPECT_FALSE(UnitIsAccepted("Gulung", units));
  EXPECT_FALSE(UnitIsAccepted("Lot", {}));  // the default list only fills a company's empty list
  // Both sides are trimmed and case is ignored on both, so neither argument has to be the clean
  // one.
  EXPECT_TRUE(unitMatches(" lot", "LOT "));
  // The whole text must match; a common beginning is not enough.
  EXPECT_FALSE(unitMatches("lots", "lot"));
  // 13 letters, one byte over the limit.
  EXPECT_FALSE(isUnitToken("abcdefghijklm"));
  EXPECT_FALSE(isUnitToken("a b"));
}

}  // namespace
}  // namespace kivo::backend
