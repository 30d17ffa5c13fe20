#include "server/verification_page.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/crypto.h"

namespace kivo::server {
namespace {

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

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
  EXPECT_TRUE(has(RenderVerificationPage({Verdict::kSuperseded, &e, 3, {}}).html, "Newest revision: 3"));
  for (Verdict v : {Verdict::kMismatch, Verdict::kNotFound, Verdict::kUnavailable}) {
    const std::string html = RenderVerificationPage({v, &e, 0, {}}).html;
    EXPECT_FALSE(has(html, "1505260042")) << VerdictID(v);
    EXPECT_FALSE(has(html, e.IssuerName)) << VerdictID(v);
  }
}

}  // namespace
}  // namespace kivo::server
