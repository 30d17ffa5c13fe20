#include "server/verification_page.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/base64.h"
#include "base/crypto.h"
#include "testing/wcag_contrast.h"

namespace kivo::server {
namespace {

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// The colour a style rule gives a property: the text after "<rule>" up to the next ';' or '}'.
std::string colourAfter(const std::string& html, std::string_view rule) {
  const std::size_t at = html.find(rule);
  if (at == std::string::npos) return "";
  const std::size_t from = at + rule.size();
  return html.substr(from, html.find_first_of(";}", from) - from);
}

using kivo::testing::wcag_contrast;

TEST(VerificationPageTest, EachVerdictHasItsFixedColourWhateverThePortalColours) {
  struct Case {
    Verdict verdict;
    std::string_view id;
    std::string_view colour;
    int status;
  };
  const Case cases[] = {
      {Verdict::kValid, "valid", "#1E7B34", 200},        {Verdict::kSuperseded, "superseded", "#B86E00", 200},
      {Verdict::kMismatch, "mismatch", "#B3261E", 200},  {Verdict::kNotFound, "notfound", "#5F6368", 404},
      {Verdict::kUnavailable, "unavailable", "#37474F", 503},
  };
  // A company whose colours are those of other verdicts still shows the verdict's own.
  const PortalColours rebrand{"#B3261E", "#1E7B34", "#B86E00", "#5F6368"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    EXPECT_EQ(VerdictID(c.verdict), c.id);
    EXPECT_EQ(ParseVerdict(c.id), c.verdict);
    EXPECT_EQ(VerdictStatus(c.verdict), c.status);
    const RenderedPage page = RenderVerificationPage({c.verdict, nullptr, 0, rebrand});
    EXPECT_TRUE(has(page.html, "data-verdict=\"" + std::string(c.id) + "\""));
    EXPECT_TRUE(has(page.html, ".v{border-radius:.75rem;padding:1rem 1.2rem;color:#fff;background:" +
                                   std::string(c.colour) + "}"));
  }
  EXPECT_FALSE(ParseVerdict("VALID"));
  EXPECT_FALSE(ParseVerdict(""));
  EXPECT_TRUE(has(RenderVerificationPage({Verdict::kMismatch, nullptr, 0, {}}).html,
                  "This document does not match our records."));
}

TEST(VerificationPageTest, StoredTextIsEscapedAndThePageLoadsNothing) {
  store::RevisionEvidence e = SampleEvidence();
  e.Subject = "<script>alert(1)</script>";
  e.IssuerName = "A & B \"Co\"";
  e.Items[1].Subs[0].Details[0] = "<img src=x onerror=alert(1)>";
  const RenderedPage page = RenderVerificationPage({Verdict::kValid, &e, 0, {}});

  EXPECT_FALSE(has(page.html, "<script"));
  EXPECT_FALSE(has(page.html, "<img"));
  EXPECT_TRUE(has(page.html, "&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_TRUE(has(page.html, "A &amp; B &quot;Co&quot;"));
  EXPECT_FALSE(has(page.html, "src=\""));
  EXPECT_FALSE(has(page.html, "href=\""));
  EXPECT_FALSE(has(page.html, "url("));

  // The policy lets through exactly the page's own style block.
  const std::size_t open = page.html.find("<style>") + 7;
  const std::string style = page.html.substr(open, page.html.find("</style>") - open);
  const auto digest = crypto::sha256(style);
  const std::string hash = base64::encode(std::string_view(reinterpret_cast<const char*>(digest.data()), 32));
  EXPECT_TRUE(has(page.content_security_policy, "default-src 'none'"));
  EXPECT_TRUE(has(page.content_security_policy, "style-src 'sha256-" + hash + "'"));
  EXPECT_FALSE(has(page.content_security_policy, "unsafe"));
}

TEST(VerificationPageTest, ColoursOtherThanHexFallBackToTheBuiltInOnes) {
  const std::string builtin = RenderVerificationPage({Verdict::kValid, nullptr, 0, {}}).html;
  const PortalColours hostile{"red;}body{background:url(//x.example/a)", "#12345", "  #123456", "</style>"};
  EXPECT_EQ(RenderVerificationPage({Verdict::kValid, nullptr, 0, hostile}).html, builtin);
  EXPECT_TRUE(has(builtin, "header{background:#1A237E;"));

  const std::string branded =
      RenderVerificationPage({Verdict::kValid, nullptr, 0, {"#004D40", "#00897B", "#B2DFDB", "#102027"}}).html;
  EXPECT_TRUE(has(branded, "header{background:#004D40;"));
  EXPECT_TRUE(has(branded, "color:#102027;"));
}

TEST(VerificationPageTest, DetailsShowOnlyForADocumentThatChecks) {
  const store::RevisionEvidence e = SampleEvidence();
  for (Verdict v : {Verdict::kValid, Verdict::kSuperseded}) {
    const std::string html = RenderVerificationPage({v, &e, 3, {}}).html;
    EXPECT_TRUE(has(html, "1505260042")) << VerdictID(v);
    EXPECT_TRUE(has(html, "Flanges and gaskets")) << VerdictID(v);
    EXPECT_TRUE(has(html, "32.190.000")) << VerdictID(v);
  }
  EXPECT_TRUE(has(RenderVerificationPage({Verdict::kSuperseded, &e, 3, {}}).html, "Newest revision: 03"));
  for (Verdict v : {Verdict::kMismatch, Verdict::kNotFound, Verdict::kUnavailable}) {
    const std::string html = RenderVerificationPage({v, &e, 0, {}}).html;
    EXPECT_FALSE(has(html, "1505260042")) << VerdictID(v);
    EXPECT_FALSE(has(html, e.IssuerName)) << VerdictID(v);
  }
}

// A package's parts carry prices on the page exactly where the customer's document printed them:
// with the sub-item prices hidden the page names the parts and prices only the package, as the
// document does. Without a layout that fits the lines nothing tells that prices were shown.
TEST(VerificationPageTest, PartsArePricedOnlyWhereTheDocumentPricedThem) {
  const store::RevisionEvidence e = SampleEvidence();
  std::vector<store::EvidenceLineLayout> shown = SampleLayout(), hidden = SampleLayout(), short_ = SampleLayout();
  shown[1].ShowSubPrices = true;
  short_[1].ShowSubPrices = true;
  short_.pop_back();
  std::vector<store::EvidenceLineLayout> partsMissing = shown;
  partsMissing[1].Subs.pop_back();
  struct Case {
    const char* name;
    const std::vector<store::EvidenceLineLayout>* layout;
    bool partsPriced;
  };
  const Case cases[] = {
      {"hidden", &hidden, false},         {"shown", &shown, true}, {"no layout", nullptr, false},
      {"fewer lines", &short_, false}, {"fewer parts", &partsMissing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = RenderVerificationPage({Verdict::kValid, &e, 0, {}, c.layout}).html;
    // The parts and their detail lines are always listed.
    for (const char* name : {"Piping and fittings", "Commissioning", "DN50 steel pipe"}) EXPECT_TRUE(has(html, name));
    // Part amounts, and each part's quantity line.
    EXPECT_EQ(has(html, "Rp2.500.000"), c.partsPriced);
    EXPECT_EQ(has(html, "Rp1.500.000"), c.partsPriced);
    EXPECT_EQ(has(html, "1 Lot &middot; unit price Rp2.500.000"), c.partsPriced);
    // The package's own figures stand where its parts carry none.
    EXPECT_EQ(has(html, "1 Lot &middot; unit price Rp4.000.000</span><b>Rp4.000.000</b>"), !c.partsPriced);
    EXPECT_TRUE(has(html, "2 Unit &middot; unit price Rp12.500.000</span><b>Rp25.000.000</b>"));
  }
}

// A discounted line shows the price before and after its discount as the document's two columns
// do, and no percentage that could be taken off the discounted price again.
TEST(VerificationPageTest, ADiscountedLineShowsItsPriceBeforeAndAfter) {
  store::RevisionEvidence e = SampleEvidence();
  e.Items[0].UnitPrice = 11250000;
  e.Items[0].Total = 22500000;
  e.Items[0].DiscountPercent = 10;
  e.Items[1].Subs[0].UnitPrice = 2000000;
  e.Items[1].Subs[0].Total = 2000000;
  e.Items[1].Subs[0].DiscountPercent = 20;
  struct Case {
    const char* name;
    bool discountEnabled;
    std::int64_t listUnitPrice;
    std::string_view want;
  };
  const Case cases[] = {
      {"discounted", true, 12500000, "2 Unit &middot; unit price Rp12.500.000 &middot; after discount Rp11.250.000</span><b>Rp22.500.000</b>"},
      // A percentage kept from a discount that was switched off is no discount.
      {"switched off", false, 11250000, "2 Unit &middot; unit price Rp11.250.000</span><b>Rp22.500.000</b>"},
      // Revisions from before list prices were kept show the price the customer pays.
      {"no list price", true, 0, "2 Unit &middot; unit price Rp11.250.000</span><b>Rp22.500.000</b>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<store::EvidenceLineLayout> layout = SampleLayout();
    layout[0].DiscountEnabled = c.discountEnabled;
    layout[0].ListUnitPrice = c.listUnitPrice;
    layout[1].ShowSubPrices = true;
    layout[1].Subs[0] = {2500000, true};
    const std::string html = RenderVerificationPage({Verdict::kValid, &e, 0, {}, &layout}).html;
    EXPECT_TRUE(has(html, c.want)) << html;
    EXPECT_TRUE(has(html, "1 Lot &middot; unit price Rp2.500.000 &middot; after discount Rp2.000.000</span><b>Rp2.000.000</b>"));
    EXPECT_FALSE(has(html, "%")) << html;
  }
}

// The revision, the issue date and the validity date read as the document prints them (the newest
// revision of a superseded one likewise, above).
TEST(VerificationPageTest, RevisionAndDatesReadAsTheDocumentPrintsThem) {
  struct Case {
    std::int16_t revision;
    std::int16_t validityDays;
    std::string_view revisionText, validUntil;
  };
  const Case cases[] = {
      {0, 30, "00", "January 31, 2026"},
      {7, 0, "07", "January 01, 2026"},
      {12, 255, "12", "September 13, 2026"},
  };
  for (const Case& c : cases) {
    store::RevisionEvidence e = SampleEvidence();  // issued on January 1, 2026
    e.RevisionNumber = c.revision;
    e.ValidityDays = c.validityDays;
    const std::string html = RenderVerificationPage({Verdict::kValid, &e, c.revision, {}}).html;
    SCOPED_TRACE(std::string(c.revisionText));
    EXPECT_TRUE(has(html, "<dt>Revision</dt><dd>" + std::string(c.revisionText) + "</dd>"));
    EXPECT_TRUE(has(html, "<dt>Date</dt><dd>January 01, 2026</dd>"));
    EXPECT_TRUE(has(html, "<dt>Valid until</dt><dd>" + std::string(c.validUntil) + "</dd>"));
  }
}

// The totals block lists the rows the PDF prints: a discount with its rate, and no PPN row for a
// revision that charged none.
TEST(VerificationPageTest, TotalsListTheRowsTheDocumentPrints) {
  struct Case {
    std::string_view name;
    std::int64_t discount, ppn;
    std::int16_t percent;
    std::vector<std::string_view> shown, hidden;
  };
  const Case cases[] = {
      {"taxed, no discount", 0, 3190000, 0, {"<dt>PPN</dt>"}, {"<dt>Discount"}},
      {"untaxed, no discount", 0, 0, 0, {}, {"<dt>PPN</dt>", "<dt>Discount"}},
      {"discounted and taxed", 2900000, 2871000, 10, {"<dt>Discount (10%)</dt>", "<dt>PPN</dt>"}, {}},
      {"discounted, untaxed", 7250000, 0, 25, {"<dt>Discount (25%)</dt>"}, {"<dt>PPN</dt>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    store::RevisionEvidence e = SampleEvidence();
    e.DiscountAmount = c.discount;
    e.DiscountPercent = c.percent;
    e.PpnAmount = c.ppn;
    e.GrandTotal = e.Subtotal - c.discount + c.ppn;
    const std::string html = RenderVerificationPage({Verdict::kValid, &e, 1, {}}).html;
    EXPECT_TRUE(has(html, "<dt>Subtotal</dt>"));
    EXPECT_TRUE(has(html, "<dt>Grand total</dt>"));
    for (std::string_view part : c.shown) EXPECT_TRUE(has(html, part)) << part;
    for (std::string_view part : c.hidden) EXPECT_FALSE(has(html, part)) << part;
  }
}

// Labels and headings read at 4.5:1 on the evidence card. A company colour that already reads is
// painted as chosen; one that does not is darkened, and stays the company's in the header band.
TEST(VerificationPageTest, TextReadsOnTheCardInTheCompanysColoursWhereTheyRead) {
  const store::RevisionEvidence e = SampleEvidence();
  const std::string builtin = RenderVerificationPage({Verdict::kValid, &e, 0, {}}).html;
  const std::string branded =
      RenderVerificationPage({Verdict::kValid, &e, 0, {"#004D40", "#00897B", "#B2DFDB", "#102027"}}).html;
  for (const std::string* html : {&builtin, &branded}) {
    const std::string card = colourAfter(*html, ".ev{margin-top:1rem;background:");
    ASSERT_EQ(card, "#FFFFFF");
    for (std::string_view rule : {"dt{flex:none;overflow-wrap:normal;color:", "dd{margin:0;text-align:right;color:",
                                  ".ev h2{margin:0 0 .5rem;font-size:1.1rem;color:", ".ev h2 span{color:",
                                  ".ev h3{margin:1rem 0 .3rem;font-size:1rem;color:"}) {
      const std::string text = colourAfter(*html, rule);
      ASSERT_EQ(text.size(), 7u) << rule;
      EXPECT_GE(wcag_contrast(text, card), 4.5) << rule << text;
    }
  }
  // The built-in label tone read 3.79:1; the deep colour (13:1) is kept as the heading colour.
  EXPECT_NE(colourAfter(builtin, "dt{flex:none;overflow-wrap:normal;color:"), "#7E81A0");
  EXPECT_EQ(colourAfter(builtin, ".ev h3{margin:1rem 0 .3rem;font-size:1rem;color:"), "#1A237E");
  // This company's deep green and ink read and are kept; its teal accent (4.3:1) is darkened for
  // the issuer's name only.
  EXPECT_EQ(colourAfter(branded, ".ev h3{margin:1rem 0 .3rem;font-size:1rem;color:"), "#004D40");
  EXPECT_EQ(colourAfter(branded, "body{margin:0;font:16px/1.5 system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;color:"),
            "#102027");
  EXPECT_NE(colourAfter(branded, ".ev h2 span{color:"), "#00897B");
  EXPECT_TRUE(has(branded, "header{background:#004D40;"));
}

}  // namespace
}  // namespace kivo::server
