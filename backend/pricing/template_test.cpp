/*
 * Checks the embedded page and stylesheet templates together with the code that fills them. Most
 * tests build a QuotationData by hand, render it and look for fragments of the HTML; others scan
 * the template sources directly, for unescaped tags and for CSS rules that the layout depends on.
 * The expected fragments contain class names and exact markup, so an edit to a template can fail
 * here without any change to the C++ code. The page template is loaded once and shared by the
 * tests that render.
 */
#include "backend/pricing/template.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "backend/labels/labels.h"
#include "backend/pricing/pricing.h"
#include "backend/template/templates.h"
#include "backend/theme/theme.h"
#include "base/base64.h"

namespace kivo::backend {
namespace {

// A hostile text: if it reaches the output as it is, a template inserted it unescaped.
constexpr std::string_view kHostile = "<zz\"q'&>";

// Returns the raw template text, tags included. A missing file is recorded as a failure and gives
// an empty string, so the caller can go on.
std::string source(std::string_view path) {
  auto bytes = embedded::templates().find(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes ? std::string(*bytes) : std::string();
}

std::shared_ptr<const PageTemplate> page() {
  // Loaded on the first call and reused, which saves encoding both fonts for every render.
  static auto loaded = LoadDocumentAssets();
  EXPECT_TRUE(loaded.has_value()) << loaded.error().text();
  return loaded->Page;
}

std::string render(const QuotationData& d) {
  auto html = ExecutePageTemplate(*page(), d);
  EXPECT_TRUE(html.has_value()) << html.error().text();
  // A failed render is reported above and continues as an empty page instead of reading a result
  // that is not there.
  return html.value_or("");
}

// The display fields are filled by hand because rendering only prints them. They agree with each
// other: 3 at 225 make 675.
QuotationItem plainItem(std::uint32_t no) {
  QuotationItem it;
  it.No = no;
  it.Description = "Pump";
  it.DisplayDesc = "<div class=\"desc-main\">Pump</div>";
  it.UoM = "Pc";
  it.Qty = 3;
  it.DisplayListUnitPrice = "250";
  it.DisplayUnitPrice = "225";
  it.DisplayTotal = "675";
  it.DescriptionLines = {{std::to_string(no) + ".1", "install"}, {std::to_string(no) + ".2", "test"}};
  return it;
}

// The parts add up to the package: 2 x 60 + 34 = 154 at list price and 2 x 60 + 33 = 153 at unit
// price. The total 120 appears only on a part and 153 only on the package, so a test can tell from
// the figure which row printed its prices.
QuotationItem packageItem(std::uint32_t no, bool showSubPrices) {
  QuotationItem it;
  it.No = no;
  it.Description = "Panel works";
  it.DisplayDesc = "<div class=\"desc-main\">Panel works</div>";
  it.UoM = "Lot";
  it.Qty = 1;
  it.ShowSubPrices = showSubPrices;
  it.DisplayListUnitPrice = "154";
  it.DisplayUnitPrice = "153";
  it.DisplayTotal = "153";
  QuotationSubItem a;
  a.SubNo = std::to_string(no) + ".1";
  a.Description = "Cable";
  a.UoM = "meter";
  a.Qty = 2;
  a.SubSubItems = {{"NYY 4x16"}};
  a.DisplayListPrice = "60";
  a.DisplayUnitPrice = "60";
  a.DisplayTotal = "120";
  QuotationSubItem b;
  b.SubNo = std::to_string(no) + ".2";
  b.Description = "Breaker";
  b.UoM = "Pc";
  b.Qty = 1;
  b.DisplayListPrice = "34";
  b.DisplayUnitPrice = "33";
  b.DisplayTotal = "33";
  it.SubItems = {a, b};
  return it;
}

// Leaves the note, discount, PPN and verification blocks off. The totals fit the figures
// OptionalBlocksAndFields adds later, 828 - 41 + 86 = 873; the bare page prints the same totals
// without them, since nothing is calculated during rendering.
QuotationData sampleData() {
  QuotationData d;
  d.CustomCSS = "body{color:red}";
  d.CompanyName = "PT Contoh";
  d.CompanyAddress = "Jl. Satu 1\nBatam";
  d.LogoBase64 = "iVBORw0KGgo=";
  d.Labels = labels::DefaultLabels();
  d.RecipientName = "Ayu";
  d.RecipientCompany = "PT Pelanggan";
  d.RecipientAddress = "Jl. Dua 2";
  d.QuoteNumber = "1505250001";
  d.Date = "March 05, 2025";
  d.ValidUntil = "April 04, 2025";
  d.Subject = "Pump house";
  d.Currency = "IDR";
  d.CurrencyPrefix = "Rp ";
  d.DisplaySubTotal = "828";
  d.DisplayGrandTotal = "873";
  d.Terms = {"Payment 14 days", "Valid 30 days"};
  d.Items = {plainItem(1)};
  return d;
}

// Names inserted without escaping ({{{name}}} or {{&name}}) in a template source.
std::set<std::string> unescapedNames(const std::string& src) {
  std::set<std::string> names;
  // The triple-brace form fills the first group and the ampersand form the second, so exactly one
  // group matches per tag.
  static const std::regex tag(R"(\{\{\{\s*([^}\s]+)\s*\}\}\}|\{\{&\s*([^}\s]+)\s*\}\})");
  for (auto it = std::sregex_iterator(src.begin(), src.end(), tag); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  return names;
}

TEST(Templates, OnlyTheTrustedFieldsAreInsertedUnescaped) {
  // Equality works both ways: a new unescaped name fails, and so does one of these three becoming
  // escaped, which would print its markup as text.
  EXPECT_EQ(unescapedNames(source(kPageTemplatePath)), (std::set<std::string>{"CustomCSS", "DisplayDesc", "NoteHTML"}));
  EXPECT_TRUE(unescapedNames(source(kStyleTemplatePath)).empty());
  // No delimiter change could hide an unescaped tag from the scan above.
  EXPECT_EQ(source(kPageTemplatePath).find("{{="), std::string::npos);
  EXPECT_EQ(source(kStyleTemplatePath).find("{{="), std::string::npos);
}

TEST(Templates, EveryOtherFieldIsEscaped) {
  // Every text the page prints, hostile; the three trusted ones carry a harmless marker instead.
  std::string h(kHostile);
  QuotationData d;
  d.CustomCSS = "TRUSTED-CSS";
  d.CompanyName = d.CompanyAddress = d.LogoBase64 = h;
  for (const labels::LabelSpec& spec : labels::Specs()) d.Labels.Set(spec.Key, h);
  d.RecipientName = d.RecipientCompany = d.RecipientAddress = d.QuoteNumber = h;
  d.Date = d.ValidUntil = d.Subject = d.Currency = d.CurrencyPrefix = d.CurrencySuffix = h;
  d.DisplaySubTotal = d.DisplayDiscountAmount = d.DisplayPpnAmount = d.DisplayGrandTotal = h;
  // Only switches the note block on. The page view passes no plain Note, so NoteHTML is what gets
  // printed.
  d.Note = "n";
  d.NoteHTML = "<p>TRUSTED-NOTE</p>";
  // Any amount other than 0 will do: it opens the discount and PPN blocks, without which their
  // hostile display texts would not be printed.
  d.DiscountAmount = d.PpnAmount = 1;
  d.Terms = {h};
  d.VerifyShortID = h;
  d.Subject = h + "{{CompanyName}}";  // a value is printed, never read as a template
  // Both part layouts and both verification states are rendered, so that each side of those
  // conditional blocks is covered.
  for (bool shown : {false, true}) {
    QuotationItem plain = plainItem(1), package = packageItem(2, shown);
    for (QuotationItem* it : {&plain, &package}) {
      it->DisplayDesc = "<div>TRUSTED-DESC</div>";
      it->UoM = it->DisplayListUnitPrice = it->DisplayUnitPrice = it->DisplayTotal = h;
      for (auto& line : it->DescriptionLines) line.No = line.Text = h;
      for (auto& part : it->SubItems) {
        part.SubNo = part.Description = part.UoM = h;
        part.DisplayListPrice = part.DisplayUnitPrice = part.DisplayTotal = h;
        part.SubSubItems = {{h}};
      }
    }
    d.Items = {plain, package};
    for (std::string qr : {"", "QR"}) {
      d.VerifyQRBase64 = qr.empty() ? "" : h;
      std::string html = render(d);
      EXPECT_EQ(html.find("<zz"), std::string::npos) << "shown parts " << shown << ", qr " << qr;
      // Looks for the raw apostrophe as well, which could end a single-quoted attribute even where
      // the angle brackets were escaped.
      EXPECT_EQ(html.find("q'"), std::string::npos);
      // Without a positive check the two above would also pass on a page that left the values out.
      EXPECT_NE(html.find("&lt;zz&quot;q&apos;&amp;&gt;"), std::string::npos);
      EXPECT_NE(html.find("TRUSTED-CSS"), std::string::npos);
      EXPECT_NE(html.find("<div>TRUSTED-DESC</div>"), std::string::npos);
      EXPECT_NE(html.find("<p>TRUSTED-NOTE</p>"), std::string::npos);
      EXPECT_NE(html.find("{{CompanyName}}"), std::string::npos);
    }
  }
}

// Moves on by one character after each hit, so overlapping matches are counted too.
int count(const std::string& s, std::string_view what) {
  int n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(Templates, ItemShapes) {
  QuotationData d = sampleData();
  // A: one full row, then one merged row per description line, numbered as the line says.
  std::string plain = render(d);
  // The closing quote is part of the pattern, so a "row-main row-title" row is not counted here.
  EXPECT_EQ(count(plain, "class=\"row-main\""), 1);
  EXPECT_EQ(count(plain, "class=\"row-sub\""), 2);
  EXPECT_NE(plain.find(">1.1</td>"), std::string::npos);
  EXPECT_NE(plain.find(">1.2</td>"), std::string::npos);
  EXPECT_NE(plain.find("install"), std::string::npos);

  // B: the package's full row, then one unpriced row per part with its detail bullets.
  d.Items = {packageItem(1, false)};
  std::string hidden = render(d);
  EXPECT_EQ(count(hidden, "class=\"row-main\""), 1);
  EXPECT_EQ(count(hidden, "class=\"row-sub row-part\""), 2);
  EXPECT_EQ(count(hidden, "row-part-priced"), 0);
  EXPECT_NE(hidden.find("<li>NYY 4x16</li>"), std::string::npos);
  EXPECT_NE(hidden.find(">153</td>"), std::string::npos);
  // 120 is the total of the first part, which must stay hidden while the package carries the
  // price.
  EXPECT_EQ(hidden.find(">120</td>"), std::string::npos);

  // C: a title row, then one priced row per part.
  d.Items = {packageItem(1, true)};
  std::string shown = render(d);
  EXPECT_EQ(count(shown, "class=\"row-main row-title\""), 1);
  EXPECT_EQ(count(shown, "row-part-priced"), 2);
  EXPECT_NE(shown.find(">120</td>"), std::string::npos);
  // The reverse of the case before: the title row must not print the package total beside the
  // priced parts.
  EXPECT_EQ(shown.find(">153</td>"), std::string::npos);

  // Every second item group is banded, so a package and its parts share one band.
  d.Items = {plainItem(1), packageItem(2, true), plainItem(3)};
  std::string three = render(d);
  // The closing quote keeps the banded group out of this count, so three groups split into two
  // plain ones and one banded, the package at index 1.
  EXPECT_EQ(count(three, "class=\"item-group\""), 2);
  EXPECT_EQ(count(three, "class=\"item-group banded\""), 1);
}

TEST(Templates, OptionalBlocksAndFields) {
  QuotationData d = sampleData();
  std::string bare = render(d);
  EXPECT_EQ(bare.find("note-card"), std::string::npos);
  EXPECT_EQ(bare.find("total-discount"), std::string::npos);
  EXPECT_EQ(bare.find("total-ppn"), std::string::npos);
  // RevisionID is not set in the sample and prints as two digits.
  EXPECT_NE(bare.find(">00</dd>"), std::string::npos);
  EXPECT_NE(bare.find("Verification code is added when you export"), std::string::npos);
  EXPECT_EQ(bare.find("Verification QR code"), std::string::npos);
  EXPECT_NE(bare.find("<title>Quotation</title>"), std::string::npos);
  EXPECT_NE(bare.find("body{color:red}"), std::string::npos);
  EXPECT_NE(bare.find("src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"logo\""), std::string::npos);
  for (std::string_view field : {"PT Contoh", "Ayu", "PT Pelanggan", "Jl. Dua 2", "1505250001", "March 05, 2025",
                                 "April 04, 2025", "Pump house", "Rp 828", "Rp 873", "Payment 14 days",
                                 "Valid 30 days", "QUOTATION"})
    EXPECT_NE(bare.find(field), std::string::npos) << field;

  d.RevisionID = 7;
  d.Note = "Hello";
  d.NoteHTML = "<p>Hello</p>";
  d.DiscountAmount = 41;
  d.DiscountPercent = 5;
  d.DisplayDiscountAmount = "41";
  d.PpnAmount = 86;
  d.DisplayPpnAmount = "86";
  d.VerifyQRBase64 = "QRDATA";
  d.VerifyShortID = "0123456789abcdef";
  std::string full = render(d);
  EXPECT_NE(full.find(">07</dd>"), std::string::npos);
  EXPECT_NE(full.find("<div class=\"note-body\"><p>Hello</p></div>"), std::string::npos);
  EXPECT_NE(full.find("(5%)"), std::string::npos);
  EXPECT_NE(full.find("Rp 41"), std::string::npos);
  EXPECT_NE(full.find("total-ppn"), std::string::npos);
  EXPECT_NE(full.find("Rp 86"), std::string::npos);
  EXPECT_NE(full.find("data:image/png;base64,QRDATA\" alt=\"Verification QR code\""), std::string::npos);
  EXPECT_NE(full.find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(full.find("Verification code is added when you export"), std::string::npos);
  // No tag may be left over as text in the finished page.
  EXPECT_EQ(full.find("{{"), std::string::npos);
}

TEST(Templates, PriceCellsShrinkLongFigures) {
  QuotationData d = sampleData();
  // The first two figures sit on either side of a step, 13 bytes at 11px and 14 bytes at 10px; the
  // third is far longer and gets 8px. They go into three cells of one row, which shows that each
  // cell is sized by its own figure.
  d.Items[0].DisplayListUnitPrice = "1.234.567.890";       // 13 bytes
  d.Items[0].DisplayUnitPrice = "12.345.678.901";          // 14 bytes
  d.Items[0].DisplayTotal = "123.456.789.012.345.678";     // 23 bytes
  std::string html = render(d);
  EXPECT_NE(html.find("font-size:11px\">1.234.567.890<"), std::string::npos);
  EXPECT_NE(html.find("font-size:10px\">12.345.678.901<"), std::string::npos);
  EXPECT_NE(html.find("font-size:8px\">123.456.789.012.345.678<"), std::string::npos);
}

TEST(Templates, StylesheetTakesThePaletteAndFaces) {
  auto assets = LoadDocumentAssets();
  ASSERT_TRUE(assets.has_value());
  // The two faces are all the stylesheet takes from the quotation data, so the rest stays at its
  // defaults.
  QuotationData d;
  d.FontRegularBase64 = "UkVH";
  // Ends in "==" to show that base64 padding comes through the CSS escaping unchanged.
  d.FontBoldBase64 = "Qk9MRA==";
  theme::Palette p = theme::DefaultTheme().Resolve();
  auto css = ExecuteStyleTemplate(*assets->Style, p, d);
  ASSERT_TRUE(css.has_value()) << css.error().text();
  EXPECT_NE(css->find("--deep-blue: " + p.Deep + ";"), std::string::npos);
  EXPECT_NE(css->find("--page-1: " + p.Page1 + ";"), std::string::npos);
  EXPECT_NE(css->find("base64,UkVH\""), std::string::npos);
  EXPECT_NE(css->find("base64,Qk9MRA==\""), std::string::npos);

  // Whatever a value holds, it cannot end the page's <style> element.
  p.Deep = "red}</style><script>x</script>";
  css = ExecuteStyleTemplate(*assets->Style, p, d);
  ASSERT_TRUE(css.has_value());
  EXPECT_EQ(css->find("</style>"), std::string::npos);
  EXPECT_EQ(css->find("<script"), std::string::npos);
}

// The declarations of every top-level rule whose selector list names `selector` exactly.
std::string declarations(const std::string& css, std::string_view selector) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    // Everything between the last block and this brace is the prelude: the selector list and any
    // comment in front of it.
    std::size_t open = css.find('{', at);
    if (open == std::string::npos) break;
    std::string prelude = css.substr(at, open - at);
    // Skip a nested block (@media) whole; its rules only adjust print.
    int depth = 1;
    std::size_t close = open + 1;
    for (; close < css.size() && depth > 0; ++close) depth += css[close] == '{' ? 1 : css[close] == '}' ? -1 : 0;
    // The loop stops one past the closing brace, hence the 2. For "a{b}", open is 1 and close is
    // 4, which gives a body of length 1, "b".
    std::string body = css.substr(open + 1, close - open - 2);
    // A template tag in a body also contains a brace, so a rule with one is skipped like a nested
    // block. A selector checked through this function needs its declarations in a rule without
    // tags.
    if (body.find('{') == std::string::npos) {
      // Cuts off comments before the selectors; otherwise their text would become part of the
      // first selector and it would not match.
      std::size_t comment = prelude.rfind("*/");
      if (comment != std::string::npos) prelude.erase(0, comment + 2);
      std::stringstream list(prelude);
      for (std::string one; std::getline(list, one, ',');) {
        auto b = one.find_first_not_of(" \n"), e = one.find_last_not_of(" \n");
        // The whole trimmed selector has to match, so ".note-body" does not pick up ".note-body
        // li". Bodies are appended, so declarations spread over several rules are checked
        // together.
        if (b != std::string::npos && one.substr(b, e - b + 1) == selector) out += body;
      }
    }
    at = close;
  }
  return out;
}

TEST(Templates, StylesheetLayoutRules) {
  std::string css = source(kStyleTemplatePath);
  struct Rule {
    std::string_view selector, needs, refuses, why;
  };
  const Rule rules[] = {
      // A grid entry turns every inline run of the entry (text, bold, italic) into its own cell,
      // and an entry that is no list item stops the counter that numbers an ordered list.
      {".note-body li", "padding-left: 12px", "display:", "note entries stay list items"},
      {".note-body ul > li::before", "position: absolute", "", "the bullet sits in the marker column"},
      {".note-body ol > li::before", "counter(list-item)", "", "numbers follow the list's start"},
      {".note-body ol > li::before", "position: absolute", "", "the number sits in the marker column"},
      // Long unbroken names, addresses, links and subjects wrap inside their block.
      {".issuer-text", "overflow-wrap: anywhere", "", "company name and address wrap"},
      {".recipient-card", "overflow-wrap: anywhere", "", "recipient texts wrap"},
      {".subject-text", "overflow-wrap: anywhere", "", "subject wraps"},
      {".note-body", "overflow-wrap: anywhere", "", "note wraps"},
  };
  for (const Rule& r : rules) {
    std::string body = declarations(css, r.selector);
    // An unknown selector gives an empty body, in which a refused text could never be found, so
    // the test stops here and names it.
    ASSERT_FALSE(body.empty()) << r.selector;
    EXPECT_NE(body.find(r.needs), std::string::npos) << r.selector << ": " << r.why;
    // Searching for an empty string succeeds at position 0 in any text, so a row that refuses
    // nothing must skip the check.
    if (!r.refuses.empty()) {
      EXPECT_EQ(body.find(r.refuses), std::string::npos) << r.selector << ": " << r.why;
    }
  }
}

TEST(Templates, LoadReadsTheEmbeddedAssets) {
  auto assets = LoadDocumentAssets();
  ASSERT_TRUE(assets.has_value()) << assets.error().text();
  auto logo = base64::decode(assets->LogoBase64);
  ASSERT_TRUE(logo.has_value());
  // The page embeds the logo as data:image/png, so the file has to begin with the PNG signature.
  EXPECT_TRUE(logo->starts_with("\x89PNG\r\n\x1a\n"));
  auto regular = base64::decode(assets->FontRegularBase64);
  auto bold = base64::decode(assets->FontBoldBase64);
  ASSERT_TRUE(regular && bold);
  // Catches both faces being loaded from the same file.
  EXPECT_NE(*regular, *bold);
  // The explicit length is needed because the signature contains zero bytes. A plain literal would
  // end at the first one, and every string starts with an empty string.
  EXPECT_TRUE(regular->starts_with(std::string("\0\1\0\0", 4)));  // TrueType
}

TEST(Templates, ParseFailuresAreReported) {
  // One section is never closed and the other is closed without being opened. Both must fail at
  // parsing, so that a broken template stops LoadDocumentAssets instead of printing a damaged
  // document.
  EXPECT_FALSE(parsePageTemplate("{{#Items}}unclosed").has_value());
  EXPECT_FALSE(parseStyleTemplate("{{/Palette}}").has_value());
}

}  // namespace
}  // namespace kivo::backend
