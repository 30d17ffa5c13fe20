/*
 * Prints the customer document and its stylesheet from Mustache templates. LoadDocumentAssets
 * reads the embedded files and parses both templates; each execution then copies a parsed
 * template, builds a view from the quotation data and renders it. The views hold finished strings,
 * lists and flags, so the templates only choose what to show. The engine reports trouble through
 * is_valid and error_message, which parse and execute turn into failed results. WithDocumentFaces
 * stands apart: it works on finished HTML and fills its empty font slots.
 */
#include "backend/pricing/template.h"

#include <kainjow/mustache.hpp>

#include <cstdio>
#include <string>

#include "backend/assets/assets.h"
#include "backend/labels/labels.h"
#include "backend/pricing/pricing.h"
#include "backend/render/quotation/input.h"
#include "backend/template/templates.h"
#include "backend/theme/theme.h"
#include "base/base64.h"

namespace kivo::backend {

namespace mus = kainjow::mustache;

class PageTemplate {
 public:
  explicit PageTemplate(mus::mustache parsed) : parsed_(std::move(parsed)) {}
  // The engine records render problems inside the template object, so every execution works on
  // its own copy and the shared parse stays untouched.
  mus::mustache copy() const { return parsed_; }

 private:
  mus::mustache parsed_;
};

class StyleTemplate {
 public:
  explicit StyleTemplate(mus::mustache parsed) : parsed_(std::move(parsed)) {}
  // The copy carries the CSS escape function that parseStyleTemplate installed, so every execution
  // escapes for CSS.
  mus::mustache copy() const { return parsed_; }

 private:
  mus::mustache parsed_;
};

namespace {

// The stylesheet is plain text, but whatever it prints ends up inside the page's <style>
// element unescaped. Values are colours and base64, so anything outside that alphabet is written
// as a CSS hex escape: a value can then spoil its own declaration, never close the element.
std::string cssEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  // The unsigned type matters: a byte from 0x80 up would be negative as a signed char, and %02X
  // would print it as eight digits instead of two.
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' ||
                 c == '+' || c == '/' || c == '=' || c == '.' || c == ',' || c == '%' || c == '-' || c == ' ';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      // The trailing space ends the escape. Without it a following hex digit would be read as part
      // of the code: ";a" becomes "\3B a", not "\3Ba". Backslash, two digits, space and terminator
      // take 5 of the 8 bytes.
      std::snprintf(buf, sizeof buf, "\\%02X ", c);
      out += buf;
    }
  }
  return out;
}

// The sizes are whole pixels; printed as integers so the attribute reads "font-size:11px".
std::string sizePx(const std::string& figure) {
  return std::to_string(static_cast<int>(render::quotation::PriceSizePx(figure)));
}

std::string twoDigits(unsigned n) {
  // Pads but never cuts: 7 gives "07" and 123 stays "123".
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

mus::data flag(bool b) { return mus::data(b); }

mus::data labelsView(const labels::DocumentLabels& l) {
  mus::data out;
  // The keys come from the label specs, so a label added there reaches the template without a
  // change here.
  for (const labels::LabelSpec& spec : labels::Specs()) out.set(spec.Key, l.Get(spec.Key));
  return out;
}

// The part keys have names of their own (PartQty, PartUoM) because Mustache looks up a name
// missing in a section's entry in the enclosing ones. A part key left unset and named "Qty" would
// silently print the package's quantity. The prices are set even for unpriced parts; only Priced
// tells the template whether to show them.
mus::data partView(const QuotationSubItem& part, bool priced) {
  mus::data p;
  p.set("Priced", flag(priced));
  p.set("SubNo", part.SubNo);
  p.set("PartDescription", part.Description);
  // A default mus::data is an object, and push_back adds nothing to one, so lists must be created
  // with the list type.
  mus::data bullets{mus::data::type::list};
  for (const QuotationSubSubItem& d : part.SubSubItems) bullets.push_back(mus::data("Bullet", d.Description));
  // A section on the list repeats for each bullet, so markup that wraps the whole list once needs
  // this separate flag.
  p.set("HasBullets", flag(!part.SubSubItems.empty()));
  p.set("Bullets", bullets);
  p.set("PartQty", std::to_string(part.Qty));
  p.set("PartUoM", part.UoM);
  p.set("PartListPrice", part.DisplayListPrice);
  p.set("PartListPriceSizePx", sizePx(part.DisplayListPrice));
  p.set("PartUnitPrice", part.DisplayUnitPrice);
  p.set("PartUnitPriceSizePx", sizePx(part.DisplayUnitPrice));
  p.set("PartTotal", part.DisplayTotal);
  p.set("PartTotalSizePx", sizePx(part.DisplayTotal));
  return p;
}

// One item group. Plain lines print a full row and their scope lines; a package prints either its
// own full row over unpriced part rows, or a title row over priced part rows.
mus::data itemView(const QuotationItem& item, std::size_t index) {
  bool package = !item.SubItems.empty();
  // ShowSubPrices counts only for an item that has parts. A plain line with it set still prints
  // its full row, and FullRow and TitleRow are always opposites.
  bool pricedParts = package && item.ShowSubPrices;
  mus::data v;
  // The band follows the position in the list, not item.No: indexes 1, 3 and so on are banded,
  // which are the second and fourth groups.
  v.set("Banded", flag(index % 2 == 1));
  v.set("FullRow", flag(!pricedParts));
  v.set("TitleRow", flag(pricedParts));
  v.set("No", std::to_string(item.No));
  v.set("DisplayDesc", item.DisplayDesc);
  v.set("Qty", std::to_string(item.Qty));
  v.set("UoM", item.UoM);
  v.set("DisplayListUnitPrice", item.DisplayListUnitPrice);
  v.set("ListUnitPriceSizePx", sizePx(item.DisplayListUnitPrice));
  v.set("DisplayUnitPrice", item.DisplayUnitPrice);
  v.set("UnitPriceSizePx", sizePx(item.DisplayUnitPrice));
  v.set("DisplayTotal", item.DisplayTotal);
  v.set("TotalSizePx", sizePx(item.DisplayTotal));
  mus::data lines{mus::data::type::list};
  // A package leaves this list empty even when the item has description lines; its parts take
  // their place.
  if (!package) {
    for (const DescriptionLine& line : item.DescriptionLines) {
      mus::data l;
      l.set("LineNo", line.No);
      l.set("LineText", line.Text);
      lines.push_back(l);
    }
  }
  v.set("DescriptionLines", lines);
  mus::data parts{mus::data::type::list};
  for (const QuotationSubItem& part : item.SubItems) parts.push_back(partView(part, pricedParts));
  v.set("Parts", parts);
  return v;
}

mus::data pageView(const QuotationData& d) {
  mus::data v;
  v.set("CustomCSS", d.CustomCSS);
  v.set("CompanyName", d.CompanyName);
  v.set("CompanyAddress", d.CompanyAddress);
  v.set("LogoBase64", d.LogoBase64);
  v.set("Labels", labelsView(d.Labels));
  v.set("RecipientName", d.RecipientName);
  v.set("RecipientCompany", d.RecipientCompany);
  v.set("RecipientAddress", d.RecipientAddress);
  v.set("QuoteNumber", d.QuoteNumber);
  v.set("Date", d.Date);
  v.set("ValidUntil", d.ValidUntil);
  // Revision 0 prints as "00".
  v.set("Revision", twoDigits(d.RevisionID));
  v.set("Subject", d.Subject);
  v.set("Currency", d.Currency);
  mus::data items{mus::data::type::list};
  for (std::size_t i = 0; i < d.Items.size(); ++i) items.push_back(itemView(d.Items[i], i));
  v.set("Items", items);
  // The flag looks at the plain Note while the text printed is NoteHTML, so whoever fills the data
  // must set both.
  v.set("HasNote", flag(!d.Note.empty()));
  v.set("NoteHTML", d.NoteHTML);
  mus::data terms{mus::data::type::list};
  for (const std::string& t : d.Terms) terms.push_back(mus::data("Term", t));
  v.set("Terms", terms);
  v.set("CurrencyPrefix", d.CurrencyPrefix);
  v.set("CurrencySuffix", d.CurrencySuffix);
  v.set("DisplaySubTotal", d.DisplaySubTotal);
  // The raw amount decides, not the percentage or the display text: 5 percent with an amount of 0
  // leaves the flag false. HasPpn works the same way.
  v.set("HasDiscount", flag(d.DiscountAmount != 0));
  v.set("DiscountPercent", std::to_string(d.DiscountPercent));
  v.set("DisplayDiscountAmount", d.DisplayDiscountAmount);
  v.set("HasPpn", flag(d.PpnAmount != 0));
  v.set("DisplayPpnAmount", d.DisplayPpnAmount);
  v.set("DisplayGrandTotal", d.DisplayGrandTotal);
  // Only the QR image counts here; a short ID without one leaves the flag false.
  v.set("HasVerification", flag(!d.VerifyQRBase64.empty()));
  v.set("VerifyShortID", d.VerifyShortID);
  v.set("VerifyQRBase64", d.VerifyQRBase64);
  return v;
}

// Takes just the two faces from the quotation data. The values go in as they are, since escaping
// happens during rendering through the function installed on the template.
mus::data styleView(const theme::Palette& p, const QuotationData& d) {
  mus::data pal;
  pal.set("Deep", p.Deep);
  pal.set("Accent", p.Accent);
  pal.set("Soft", p.Soft);
  pal.set("Ink", p.Ink);
  pal.set("Surface", p.Surface);
  pal.set("Edge", p.Edge);
  pal.set("Rule", p.Rule);
  pal.set("Secondary", p.Secondary);
  pal.set("Emphasis", p.Emphasis);
  pal.set("SubInk", p.SubInk);
  pal.set("SubNo", p.SubNo);
  pal.set("Muted", p.Muted);
  pal.set("Rail", p.Rail);
  pal.set("Decor0", p.Decor0);
  pal.set("Decor1", p.Decor1);
  pal.set("Page0", p.Page0);
  pal.set("Page1", p.Page1);
  pal.set("Paper", p.Paper);
  pal.set("Green", p.Green);
  mus::data v;
  v.set("Palette", pal);
  v.set("FontRegularBase64", d.FontRegularBase64);
  v.set("FontBoldBase64", d.FontBoldBase64);
  return v;
}

Result<mus::mustache> parse(std::string_view source) {
  mus::mustache t{std::string(source)};
  // A syntax error does not stop the constructor but is kept in the object, so it has to be asked
  // for before the template is used.
  if (!t.is_valid()) return fail(t.error_message());
  return t;
}

Result<std::string> execute(mus::mustache t, const mus::data& view) {
  std::string out = t.render(view);
  // Render errors show up only after the call, in the same object. Output from a failed render is
  // discarded.
  if (!t.is_valid()) return fail(t.error_message());
  return out;
}

// One embedded file; a missing one fails as "<step>: open <path>: file does not exist".
Result<std::string_view> embedded(const EmbeddedFolder& folder, std::string_view path, std::string_view step) {
  auto bytes = folder.find(path);
  if (!bytes) return fail(wrap(step, Error("open " + std::string(path) + ": file does not exist")));
  return *bytes;
}

template <class T>
Result<T> step(std::string_view prefix, Result<T> r) {
  if (!r) return fail(wrap(prefix, r.error()));
  return r;
}

}  // namespace

Result<std::shared_ptr<const PageTemplate>> parsePageTemplate(std::string_view source) {
  return std::make_shared<const PageTemplate>(TRY(parse(source)));
}

Result<std::shared_ptr<const StyleTemplate>> parseStyleTemplate(std::string_view source) {
  mus::mustache t = TRY(parse(source));
  // Replaces the engine's default HTML escaping, whose entities CSS would not decode. It must
  // happen before the template is wrapped as const.
  t.set_custom_escape(cssEscape);
  return std::make_shared<const StyleTemplate>(std::move(t));
}

Result<std::string> ExecutePageTemplate(const PageTemplate& page, const QuotationData& data) {
  return execute(page.copy(), pageView(data));
}

Result<std::string> ExecuteStyleTemplate(const StyleTemplate& style, const theme::Palette& palette,
                                         const QuotationData& data) {
  return execute(style.copy(), styleView(palette, data));
}

std::string WithDocumentFaces(std::string html) {
  // Encoded once, on the first call, and kept for the life of the process. A face that cannot be
  // found becomes an empty string, which leaves its slot as it was.
  static const std::pair<std::string, std::string> faces = [] {
    EmbeddedFolder assets = embedded::assets();
    auto regular = embedded(assets, kRegularFontPath, "load regular font asset");
    auto bold = embedded(assets, kBoldFontPath, "load bold font asset");
    return std::pair{regular ? base64::encode(*regular) : std::string(), bold ? base64::encode(*bold) : std::string()};
  }();
  // Text of the document's own (a subject, a note) never holds this: its quotes are escaped.
  static constexpr std::string_view kEmptySlot = "url(\"data:font/ttf;base64,\")";
  // The slot without its closing quote and bracket; its length, 26, is the distance from the start
  // of a slot to where the payload goes.
  static constexpr std::string_view kPayloadAt = "url(\"data:font/ttf;base64,";
  std::size_t at = 0;
  for (const std::string* face : {&faces.first, &faces.second}) {
    at = html.find(kEmptySlot, at);
    if (at == std::string::npos) break;
    // Moving past the opening text also keeps the second search from finding the first slot again
    // when the first face is empty.
    at += kPayloadAt.size();
    html.insert(at, *face);
    at += face->size();
  }
  return html;
}

Result<DocumentAssets> LoadDocumentAssets() {
  EmbeddedFolder templates = embedded::templates();
  EmbeddedFolder assets = embedded::assets();
  std::string_view css = TRY(embedded(templates, kStyleTemplatePath, "load css template"));
  std::string_view html = TRY(embedded(templates, kPageTemplatePath, "load html template"));
  std::string_view logo = TRY(embedded(assets, kBuiltinLogoPath, "load logo asset"));
  std::string_view regular = TRY(embedded(assets, kRegularFontPath, "load regular font asset"));
  std::string_view bold = TRY(embedded(assets, kBoldFontPath, "load bold font asset"));

  DocumentAssets out;
  // The page is parsed before the stylesheet, so when both are broken the page's error is the one
  // returned.
  out.Page = TRY(step("parse quotation template", parsePageTemplate(html)));
  out.FontRegularBase64 = base64::encode(regular);
  out.FontBoldBase64 = base64::encode(bold);
  out.Style = TRY(step("parse css template", parseStyleTemplate(css)));
  out.LogoBase64 = base64::encode(logo);
  return out;
}

}  // namespace kivo::backend
