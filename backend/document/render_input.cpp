/*
 * Turns a prepared quotation into the input of the PDF render, and tests in advance whether a logo
 * can be drawn. buildRenderInput formats a display copy, runs the steps that can fail (the page
 * template, then the logo, then the QR) and only then fills the result, with renderItem and
 * renderPart copying the lines. checkLogo decodes the logo in the same way but also tests that it
 * is drawable, and its calls share one remembered logo under a mutex.
 */
#include "backend/document/render_input.h"

#include <memory>
#include <mutex>

#include "backend/assets/assets.h"
#include "backend/pricing/display_data.h"
#include "backend/pricing/template.h"
#include "backend/render/image/image.h"

namespace kivo::backend {

namespace rq = render::quotation;

namespace {

rq::SubItem renderPart(const QuotationSubItem& part) {
  rq::SubItem s;
  s.SubNo = part.SubNo;
  s.Description = part.Description;
  s.UoM = part.UoM;
  // UnitPrice takes the list price and Disc the unit price after discount, not the amount taken
  // off: a part listed at 60 and sold at 57 gives UnitPrice 60 and Disc 57. renderItem follows the
  // same rule.
  s.UnitPrice = part.DisplayListPrice;
  s.Total = part.DisplayTotal;
  s.Disc = part.DisplayUnitPrice;
  for (const QuotationSubSubItem& detail : part.SubSubItems) s.Bullets.push_back(detail.Description);
  s.Qty = part.Qty;
  return s;
}

rq::Item renderItem(const QuotationItem& item) {
  rq::Item r;
  r.DisplayDesc = item.DisplayDesc;
  r.UoM = item.UoM;
  r.UnitPrice = item.DisplayListUnitPrice;
  r.Total = item.DisplayTotal;
  r.Disc = item.DisplayUnitPrice;
  for (const QuotationSubItem& part : item.SubItems) r.SubItems.push_back(renderPart(part));
  // The list is created even for an item without description lines, so the pointer is set and
  // leads to an empty list.
  auto lines = std::make_shared<std::vector<rq::DescriptionLine>>();
  for (const DescriptionLine& line : item.DescriptionLines) lines->push_back({line.No, line.Text});
  r.DescriptionLines = std::move(lines);
  r.No = static_cast<int>(item.No);
  r.Qty = item.Qty;
  r.ShowSubPrices = item.ShowSubPrices;
  return r;
}

}  // namespace

Result<rq::Input> buildRenderInput(const QuotationData& data, const std::map<std::string, std::string>& units,
                                   const PageTemplate& page) {
  // Only the template, Note and Items read this formatted copy; the other fields come from data as
  // given.
  QuotationData display = DisplayData(data, units);
  auto html = TRY_WRAP("execute quotation template", ExecutePageTemplate(page, display));
  if (html.empty()) return fail("template executed but produced empty output");
  auto logo = rq::DecodeDataURL(data.LogoBase64);
  if (!logo) return fail(wrap("decode logo", logo.error()));
  // Empty text decodes to empty bytes without an error, so a quotation that has no code yet still
  // renders.
  auto qr = rq::DecodeDataURL(data.VerifyQRBase64);
  if (!qr) return fail(wrap("decode verification qr", qr.error()));

  rq::Input in;
  in.ShowLineDiscounts = true;
  in.Fonts = embedded::assets();
  in.Theme = rq::Theme{data.ThemeQDeep, data.ThemeQAccent, data.ThemeQSoft, data.ThemeQInk};
  in.Date = data.Date;
  // At zero or below, DisplayPpn stays empty even if data carries a text for it.
  if (data.PpnAmount > 0) in.DisplayPpn = data.DisplayPpnAmount;
  in.DisplayLeadTime = data.LeadTime;
  in.Labels = data.Labels.WithDefaults();
  in.Terms = TermsLines(data);
  in.PpnAmount = data.PpnAmount;
  in.VerificationCode = data.VerifyShortID;
  in.CompanyName = data.CompanyName;
  in.CompanyAddress = data.CompanyAddress;
  in.Currency = data.Currency;
  in.Subject = data.Subject;
  in.Note = display.Note;
  in.RecipientName = data.RecipientName;
  in.RecipientCompany = data.RecipientCompany;
  in.RecipientAddress = data.RecipientAddress;
  in.QuoteNumber = data.QuoteNumber;
  in.HTML = std::move(html);
  in.ValidUntil = data.ValidUntil;
  in.DisplayGrandTotal = data.DisplayGrandTotal;
  in.DisplayDiscount = data.DisplayDiscountAmount;
  in.DisplaySubTotal = data.DisplaySubTotal;
  in.DiscountAmount = data.DiscountAmount;
  in.ServiceCategory = data.ServiceCategory;
  in.Incoterm = data.Incoterm;
  for (const QuotationItem& item : display.Items) in.Items.push_back(renderItem(item));
  in.LogoPNG = std::move(*logo);
  in.QRPNG = std::move(*qr);
  in.RevisionID = data.RevisionID;
  in.PaymentTerm = data.PaymentTerm;
  in.Validity = data.Validity;
  in.DiscountPercent = data.DiscountPercent;
  return in;
}

Result<void> checkLogo(std::string_view logoBase64) {
  // Every Prepare checks the same logo again; the last one found good is remembered.
  static std::mutex mu;
  static std::string lastGood;
  {
    std::lock_guard lock(mu);
    // A match skips both the decoding and the drawing test. The lock covers just this comparison
    // and the later store, so two threads may check the same new logo at once, and the last to
    // finish is remembered.
    if (!lastGood.empty() && lastGood == logoBase64) return {};
  }
  auto logo = render::quotation::DecodeDataURL(logoBase64);
  if (!logo) return fail(wrap("company logo cannot be printed", wrap("decode logo", logo.error())));
  // No logo counts as success, and is not remembered.
  if (logo->empty()) return {};
  if (auto drawable = image::CheckDrawable(*logo); !drawable)
    return fail(wrap("company logo cannot be printed", drawable.error()));
  std::lock_guard lock(mu);
  lastGood = logoBase64;
  return {};
}

}  // namespace kivo::backend
