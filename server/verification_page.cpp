/*
 * Turns a verdict, optional evidence and four colours into one HTML string plus the
 * Content-Security-Policy that matches it. RenderVerificationPage looks up the verdict's wording,
 * resolves the palette and builds the stylesheet, then appends the markup to a single string that
 * the helpers below extend in document order. Evidence details go in only for a valid or
 * superseded verdict, and stored text passes through escape on its way into the markup. The
 * stylesheet is hashed last, so the bytes embedded and the bytes hashed have to stay the same.
 * Nothing here reads the store or keeps changing state between calls.
 */
#include "server/verification_page.h"

#include <chrono>
#include <cstdio>

#include "backend/currency/currency.h"
#include "backend/pricing/pricing.h"
#include "backend/theme/theme.h"
#include "base/base64.h"
#include "base/crypto.h"
#include "base/time.h"
#include "server/services/quotation_export.h"

namespace kivo::server {

namespace {

struct VerdictLook {
  // Written into the page's data-verdict attribute and matched by ParseVerdict, so a change here
  // alters both.
  std::string_view id;
  std::string_view colour;  // fixed: no company colour may make one verdict look like another
  std::string_view title;
  std::string_view message;
};

// The verdict's enum value is the index into the table, so the rows must stand in the order
// Verdict declares them: kMismatch is 2 and picks the third row. A verdict added to the enum needs
// its row at the same position. The table is static, so the returned reference and its string
// views outlive the call.
const VerdictLook& lookOf(Verdict v) {
  static const VerdictLook looks[] = {
      {"valid", "#1E7B34", "Verified", "This document matches our records."},
      {"superseded", "#B86E00", "Superseded",
       "This document matches our records, but a newer revision has been issued since. Ask the issuer for the "
       "current revision before relying on it."},
      {"mismatch", "#B3261E", "Does not match",
       "This document does not match our records. Do not rely on it, and contact the issuer."},
      {"notfound", "#5F6368", "Not found",
       "We have no record of this verification code. Check that the code was scanned or typed completely."},
      {"unavailable", "#37474F", "Temporarily unavailable",
       "Our records cannot be reached right now. Please try again in a few minutes."},
  };
  return looks[static_cast<int>(v)];
}

// Replaces the five characters that can end text or a quoted attribute value. Each input character
// is looked at once, so the ampersands it writes are not escaped again; calling it twice on the
// same text would show "&amp;" to the reader. Other bytes pass unchanged, which keeps multi-byte
// UTF-8 text intact.
std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Formats the stored integer first and adds the currency's mark second: 2500000 in IDR reads
// "Rp2.500.000". The result is plain text, so callers escape it before it joins the markup.
std::string money(const std::string& currency, std::int64_t amount) {
  return currency::Decorate(currency, currency::FormatSignedAmount(currency, amount));
}

// Appends both arguments as they are. The caller escapes the value, and labels must be fixed words
// or numbers, never stored text.
void row(std::string& h, std::string_view label, const std::string& escapedValue) {
  h += "<div class=\"f\"><dt>";
  h += label;
  h += "</dt><dd>";
  h += escapedValue;
  h += "</dd></div>";
}

// A revision number as the document prints it: at least two digits.
std::string revisionText(std::int16_t revision) {
  // Room for the longest 16-bit value, "-32768", and its terminator: seven bytes.
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(revision));
  return buf;
}

// A line's figures as the document prints them: its quantity, its unit price before its own
// discount and, when discounted, the unit price after it, then the amount. The discounted price is
// named as such and no percentage stands beside it, so it cannot be read as a price that the
// percentage still comes off.
void figures(std::string& h, const std::string& currency, std::int64_t qty, const std::string& uom,
             std::int64_t unitPrice, std::int64_t total, const store::EvidencePartLayout& shown) {
  h += "<p class=\"n\"><span>" + std::to_string(qty) + " " + escape(uom) + " &middot; unit price ";
  // The flag alone is not enough: a revision without a list price has 0 here and must show only
  // what the customer pays. With list price 12500000 and unit price 11250000 both are printed;
  // with list price 0 only 11250000 is.
  if (shown.DiscountEnabled && shown.ListUnitPrice > unitPrice)
    h += escape(money(currency, shown.ListUnitPrice)) + " &middot; after discount ";
  h += escape(money(currency, unitPrice)) + "</span><b>" + escape(money(currency, total)) + "</b></p>";
}

// The lines as the customer's document lists them: a package whose parts show their prices prints
// no figures of its own, and one whose parts do not prints them for the whole package and lists its
// parts by name only.
void lines(std::string& h, const store::RevisionEvidence& e, const std::vector<store::EvidenceLineLayout>* layout) {
  // Layout that does not match the lines tells nothing; no part is priced then.
  const bool laidOut = layout && layout->size() == e.Items.size();
  for (std::size_t i = 0; i < e.Items.size(); ++i) {
    const store::EvidenceItem& item = e.Items[i];
    // Without a fitting layout a default one stands in. It has no part entries, so the size
    // comparison below fails for any item that has parts, and the package carries the figures.
    const store::EvidenceLineLayout shown = laidOut ? (*layout)[i] : store::EvidenceLineLayout{};
    // The size comparison also guards the indexing of shown.Subs[j] below. An item without parts
    // gives false here and so prints its own figures.
    const bool pricedParts = !item.Subs.empty() && shown.ShowSubPrices && shown.Subs.size() == item.Subs.size();
    h += "<div class=\"li\"><p class=\"d\">" + escape(item.Description) + "</p>";
    if (!pricedParts)
      figures(h, e.Currency, item.Qty, item.UoM, item.UnitPrice, item.Total, {shown.ListUnitPrice, shown.DiscountEnabled});
    for (std::size_t j = 0; j < item.Subs.size(); ++j) {
      const store::EvidenceSub& sub = item.Subs[j];
      h += "<div class=\"sub\"><p class=\"d\">" + escape(sub.Description) + "</p>";
      if (pricedParts) figures(h, e.Currency, sub.Qty, sub.UoM, sub.UnitPrice, sub.Total, shown.Subs[j]);
      // A part without details gets no list element at all, rather than an empty one.
      if (!sub.Details.empty()) {
        h += "<ul>";
        for (const std::string& d : sub.Details) h += "<li>" + escape(d) + "</li>";
        h += "</ul>";
      }
      h += "</div>";
    }
    h += "</div>";
  }
}

// Checks no verdict itself; the caller must already have decided that this evidence may be shown.
void evidenceSection(std::string& h, const store::RevisionEvidence& e,
                     const std::vector<store::EvidenceLineLayout>* layout) {
  h += "<section class=\"ev\"><h2>Issued by <span>" + escape(e.IssuerName) + "</span></h2><dl>";
  row(h, "Quotation", escape(e.QuoteNumber));
  row(h, "Revision", revisionText(e.RevisionNumber));
  // In the very words the revision's PDF and archived copy print.
  const std::chrono::year_month_day issued = RevisionIssueDate(e.CreatedAt);
  // Validity counts from the issue date: January 1, 2026 with 30 days gives January 31, and 0 days
  // gives the issue date itself.
  const auto [date, validUntil] = backend::BuildDatesFrom(issued, static_cast<std::uint8_t>(e.ValidityDays));
  row(h, "Date", escape(date));
  row(h, "Valid until", escape(validUntil));
  row(h, "Issued to", escape(e.RecipientCompany));
  if (!e.RecipientName.empty()) row(h, "Attention", escape(e.RecipientName));
  row(h, "Subject", escape(e.Subject));
  h += "</dl><h3>Lines</h3>";
  lines(h, e, layout);
  h += "<dl class=\"tot\">";
  // Amounts are printed as stored and never added up here, so the page shows the issuer's figures
  // and not a recalculation.
  row(h, "Subtotal", escape(money(e.Currency, e.Subtotal)));
  // The same rows the PDF's totals block prints: a discount with its rate, no PPN row when none was
  // charged.
  if (e.DiscountAmount != 0)
    row(h, "Discount (" + std::to_string(e.DiscountPercent) + "%)", escape(money(e.Currency, e.DiscountAmount)));
  if (e.PpnAmount != 0) row(h, "PPN", escape(money(e.Currency, e.PpnAmount)));
  row(h, "Grand total", escape(money(e.Currency, e.GrandTotal)));
  h += "</dl></section>";
}

}  // namespace

std::string_view VerdictID(Verdict verdict) { return lookOf(verdict).id; }

// The comparison is exact, so "VALID" and an empty string give nothing. A new verdict must be
// added to this list as well as to the table in lookOf, or its own ID will not parse.
std::optional<Verdict> ParseVerdict(std::string_view id) {
  for (Verdict v : {Verdict::kValid, Verdict::kSuperseded, Verdict::kMismatch, Verdict::kNotFound,
                    Verdict::kUnavailable})
    if (lookOf(v).id == id) return v;
  return std::nullopt;
}

int VerdictStatus(Verdict verdict) {
  switch (verdict) {
    case Verdict::kNotFound: return 404;
    case Verdict::kUnavailable: return 503;
    // A mismatch is answered with 200 too: the record was found, and the page itself carries the
    // bad news.
    default: return 200;
  }
}

// The evidence and layout pointers are only read during the call, and the returned page owns its
// strings. Evidence may be null under any verdict; a valid one without it shows the verdict box
// under the heading "Document check".
RenderedPage RenderVerificationPage(const VerificationView& view) {
  const VerdictLook& look = lookOf(view.verdict);
  // Only the theme's resolved roles reach the style: a stored or typed colour that is not a complete
  // hex colour counts as absent there, so it cannot carry CSS of its own.
  const theme::PortalPalette p =
      theme::Theme{view.colours.deep, view.colours.accent, view.colours.soft, view.colours.ink}.ResolvePortal();
  // Copied because a string_view cannot be joined to a std::string with + in the expression below.
  const std::string verdictColour(look.colour);

  // Kept as its own string because it is used twice, once inside the style element and once for
  // the hash.
  const std::string style =
      "*{box-sizing:border-box}"
      "body{margin:0;font:16px/1.5 system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;color:" + p.Ink +
      ";background:linear-gradient(180deg," + p.Page0 + "," + p.Page1 + ");min-height:100vh;overflow-wrap:anywhere}"
      "header{background:" + p.Deep + ";color:#fff;padding:.9rem 1.2rem}"
      "header p{margin:0;font-size:.8rem;letter-spacing:.08em;text-transform:uppercase;opacity:.85}"
      "header h1{margin:.1rem 0 0;font-size:1.2rem;font-weight:600}"
      "main{max-width:40rem;margin:0 auto;padding:1rem}"
      ".v{border-radius:.75rem;padding:1rem 1.2rem;color:#fff;background:" + verdictColour + "}"
      ".v h2{margin:0 0 .3rem;font-size:1.4rem}.v p{margin:0}"
      ".code{margin-top:1rem;background:" + p.Section + ";border-radius:.75rem;padding:.6rem 1.2rem;color:" +
      p.Secondary + ";font-size:.9rem}"
      ".ev{margin-top:1rem;background:" + p.Paper + ";border:1px solid " + p.Edge +
      ";border-radius:.75rem;padding:1rem 1.2rem;box-shadow:0 2px 8px " + p.Shadow + "}"
      ".ev h2{margin:0 0 .5rem;font-size:1.1rem;color:" + p.DeepText + "}.ev h2 span{color:" + p.AccentText + "}"
      ".ev h3{margin:1rem 0 .3rem;font-size:1rem;color:" + p.DeepText + "}"
      "dl{margin:0}.f{display:flex;justify-content:space-between;gap:1rem;padding:.35rem 0;border-bottom:1px solid " +
      p.FieldRule + "}dt{flex:none;overflow-wrap:normal;color:" + p.Label + "}dd{margin:0;text-align:right;color:" + p.Strong + "}"
      ".li{padding:.5rem 0;border-bottom:1px solid " + p.FieldRule + "}.sub{margin-left:1rem;padding-top:.4rem}"
      ".d{margin:0;font-weight:600;color:" + p.Strong + "}.sub .d{font-weight:500}"
      ".n{margin:0;display:flex;justify-content:space-between;gap:1rem;font-size:.9rem;color:" + p.Secondary + "}"
      ".n b{flex:none;white-space:nowrap}"
      "ul{margin:.2rem 0 0;padding-left:1.2rem;font-size:.9rem}"
      ".tot{margin-top:.8rem}.tot .f:last-child{font-size:1.1rem;font-weight:600;border-bottom:0}"
      "footer{max-width:40rem;margin:0 auto;padding:1rem;font-size:.8rem;color:" + p.Secondary + "}";

  std::string h;
  h.reserve(8192);
  h += "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
       "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
       "<meta name=\"referrer\" content=\"no-referrer\"><meta name=\"robots\" content=\"noindex\">"
       "<title>Quotation verification: ";
  h += look.title;
  // Nothing may be added between the style tags except this string: a single extra space would
  // change the hash, and the browser would drop the whole stylesheet.
  h += "</title><style>" + style + "</style></head><body>";
  h += "<header><p>Quotation verification</p><h1>";
  // Decides the header name, the details and the footer together, so the three cannot disagree.
  const bool showEvidence = view.evidence && (view.verdict == Verdict::kValid || view.verdict == Verdict::kSuperseded);
  // A name from evidence that failed its check is not shown anywhere, the header included.
  h += showEvidence && !view.evidence->IssuerName.empty() ? escape(view.evidence->IssuerName) : "Document check";
  h += "</h1></header><main>";
  h += "<div class=\"v\" role=\"status\" data-verdict=\"";
  h += look.id;
  h += "\"><h2>";
  h += look.title;
  h += "</h2><p>";
  h += look.message;
  h += "</p>";
  if (view.verdict == Verdict::kSuperseded)
    h += "<p>Newest revision: " + revisionText(view.latest_revision) + "</p>";
  h += "</div>";
  if (showEvidence) {
    h += "<p class=\"code\">Verification code " + escape(view.evidence->ShortID) + "</p>";
    evidenceSection(h, *view.evidence, view.layout);
  }
  h += "</main>";
  if (showEvidence)
    h += "<footer>Compare the printed document with the details above. Any difference means the printed copy is "
         "not what was issued.</footer>";
  h += "</body></html>";

  const auto digest = crypto::sha256(style);
  // A CSP hash source is the base64 of the raw digest, not of its hex form. The length is passed
  // because the digest may contain zero bytes.
  const std::string styleHash =
      base64::encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  // The last three directives do not fall back to default-src, so each is named. The hash covers
  // the style element but no style attributes, so markup added to the page has to be styled
  // through classes.
  std::string csp = "default-src 'none'; style-src 'sha256-" + styleHash +
                    "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return RenderedPage{std::move(h), std::move(csp)};
}

store::RevisionEvidence SampleEvidence() {
  store::RevisionEvidence e;
  // Seconds times a million gives microseconds; the LL suffix keeps the product, about 1.8e15, in
  // 64 bits.
  e.CreatedAt = Time::from_unix_micros(1767225600LL * 1000000);  // 2026-01-01
  e.QuoteNumber = "1505260042";
  e.ShortID = "3f2a9c1e7b4d0501";
  e.RevisionNumber = 1;
  e.IssuerName = "Your Company";
  e.RecipientCompany = "PT Sample Customer";
  e.RecipientName = "Budi Santoso";
  e.RecipientAddress = "Jl. Contoh No. 1, Batam";
  e.Subject = "Supply and installation of a water pump";
  e.Currency = "IDR";
  // The figures agree with each other: 2 x 12500000 is 25000000, and the parts' 2500000 and
  // 1500000 make the package's 4000000.
  e.Items = {
      {"Centrifugal pump 5 kW", "Unit", 2, 12500000, 25000000, 0, {}},
      {"Installation",
       "Lot",
       1,
       4000000,
       4000000,
       0,
       {{"Piping and fittings", "Lot", 1, 2500000, 2500000, 0, {"DN50 steel pipe", "Flanges and gaskets"}},
        {"Commissioning", "Lot", 1, 1500000, 1500000, 0, {}}}},
  };
  e.ItemCount = 2;
  // 25000000 + 4000000 is 29000000, and with PPN of 3190000 the grand total is 32190000. These are
  // typed in, so a changed line above needs them changed too.
  e.Subtotal = 29000000;
  e.PpnAmount = 3190000;
  e.GrandTotal = 32190000;
  e.ValidityDays = 30;
  e.PaymentTermDays = 30;
  return e;
}

// Must keep one entry for each item of SampleEvidence and one for each of its parts; otherwise
// lines treats it as not matching. The list prices equal the unit prices, so no discount shows.
std::vector<store::EvidenceLineLayout> SampleLayout() {
  return {{false, 12500000, false, {}}, {false, 4000000, false, {{2500000, false}, {1500000, false}}}};
}

}  // namespace kivo::server
