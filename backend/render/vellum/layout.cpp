#include <algorithm>

#include "backend/render/vellum/engine.h"

namespace kivo::vellum {
namespace {

constexpr double cardX = 37.5, cardTop = 36.75, cardW = 522;
constexpr double contentX = cardX + 0.75 + 18, contentW = cardW - 1.5 - 36;
constexpr double bodyBottom = 805.5;

// Appends lines top-down and opens a new page when the next line would pass the body's bottom.
class flow {
 public:
  flow(const Engine& e, std::vector<page>& pages) : e_(e), pages_(pages) { open(); }

  void text(std::string_view s, double size, bool bold, const std::string& colour, double indent = 0,
            double width = contentW) {
    for (const std::string& line : e_.Wrap(s, bold, size, width - indent)) {
      double step = size * 1.45;
      if (y_ + step > bodyBottom) open();
      y_ += step;
      pages_.back().add(run{.text = line, .color = colour, .x = contentX + indent, .baseline = y_, .size = size,
                            .tracking = 0, .bold = bold, .italic = false});
    }
  }
  // A line of text with a right-aligned figure.
  void row(std::string_view label, std::string_view figure, double size, bool bold, const std::string& colour) {
    double step = size * 1.45;
    if (y_ + step > bodyBottom) open();
    y_ += step;
    pages_.back().add(run{.text = std::string(label), .color = colour, .x = contentX, .baseline = y_, .size = size});
    double w = e_.Width(figure, bold, size);
    pages_.back().add(run{.text = std::string(figure), .color = colour, .x = contentX + contentW - w, .baseline = y_,
                          .size = size, .tracking = 0, .bold = bold, .italic = false});
  }
  void gap(double h) { y_ += h; }
  // Room for a block of height h below the current line; returns its top.
  double reserve(double h) {
    if (y_ + h > bodyBottom) open();
    double top = y_;
    y_ += h;
    return top;
  }
  void rule(const std::string& colour) {
    gap(4);
    pages_.back().add(box{.fill = colour, .x = contentX, .y = y_, .w = contentW, .h = 0.75});
    gap(4);
  }
  void finish() {
    for (page& pg : pages_) {
      pg.bottom = bodyBottom + 12;
      const theme::Palette& p = e_.pal;
      std::vector<primitive> card = {
          box{.fill = p.Paper, .x = cardX, .y = cardTop, .w = cardW, .h = pg.bottom - cardTop},
          box{.fill = p.Edge, .x = cardX, .y = cardTop, .w = cardW, .h = 0.75},
          box{.fill = p.Edge, .x = cardX, .y = pg.bottom - 0.75, .w = cardW, .h = 0.75},
          box{.fill = p.Edge, .x = cardX, .y = cardTop, .w = 0.75, .h = pg.bottom - cardTop},
          box{.fill = p.Edge, .x = cardX + cardW - 0.75, .y = cardTop, .w = 0.75, .h = pg.bottom - cardTop}};
      pg.prims.insert(pg.prims.begin(), card.begin(), card.end());
    }
  }

 private:
  void open() {
    pages_.emplace_back();
    y_ = cardTop + 18;
  }
  const Engine& e_;
  std::vector<page>& pages_;
  double y_ = 0;
};

}  // namespace

// A plain, single-column rendering of the whole quotation: every text the document carries, in
// reading order, on as many pages as it needs.
Result<std::vector<page>> Engine::compose(const Input& in) const {
  const labels::DocumentLabels l = in.Labels.WithDefaults();
  const theme::Palette& p = pal;
  std::vector<page> pages;
  flow f(*this, pages);

  if (!in.LogoPNG.empty())
    pages.back().add(picture{.data = in.LogoPNG, .x = contentX + contentW - 64.5, .y = cardTop + 18, .w = 64.5, .h = 64.5});
  f.text(in.CompanyName, 16.5, true, p.Accent, 0, contentW - 76);
  for (const std::string& line : in.CompanyAddress) f.text(line, 9, false, p.Secondary, 0, contentW - 76);
  f.gap(24);
  f.text(l.DocTitle, 9.75, true, p.Deep);
  f.rule(p.Rule);
  f.text(l.RecipientHeading, 9, true, p.Accent);
  f.text(in.RecipientName, 9.75, true, p.Deep);
  f.text(in.RecipientCompany, 8.25, true, p.Ink);
  f.text(in.RecipientAddress, 8.25, false, p.Ink);
  f.gap(6);
  f.row(l.MetaQuotationNo, in.QuoteNumber, 8.25, true, p.Emphasis);
  f.row(l.MetaIssueDate, in.Date, 8.25, true, p.Emphasis);
  f.row(l.MetaValidUntil, in.ValidUntil, 8.25, true, p.Emphasis);
  f.row(l.MetaRevision, in.Revision, 8.25, true, p.Emphasis);
  f.gap(6);
  f.text(l.Subject + ": " + in.Subject, 8.25, true, p.Emphasis);
  f.rule(p.Rule);

  for (const Item& item : in.Items) {
    f.text(std::to_string(item.No) + ". " + item.DescMain, 8.25, true, p.Ink);
    f.row(item.Qty + " " + item.UoM + " x " + item.UnitPrice + " (" + item.Disc + ")", item.Total, 8.25, false, p.Ink);
    for (const DescLine& d : item.DescLines) f.text(d.No + " " + d.Text, 7.5, false, p.SubInk, 12);
    if (item.Package)
      for (const Part& part : item.Package->Parts) {
        f.text(part.SubNo + " " + part.Desc, 7.5, false, p.SubInk, 12);
        if (item.Package->ShowPrices)
          f.row("    " + part.Qty + " " + part.UoM + " x " + part.UnitPrice, part.Total, 7.5, false, p.SubInk);
        for (const std::string& b : part.Bullets) f.text("- " + b, 7.5, false, p.SubInk, 24);
      }
    f.gap(3);
  }
  f.rule(p.Rule);

  const std::string cur = in.Currency.empty() ? "" : in.Currency + " ";
  f.row(l.TotalSubTotal, cur + in.DisplaySubTotal, 8.25, true, p.Emphasis);
  if (in.DiscountAmount > 0)
    f.row(l.TotalDiscount + " " + in.DiscountPercent + "%", cur + in.DisplayDiscount, 8.25, true, p.Emphasis);
  if (in.PpnAmount > 0) f.row(l.TotalPpn, cur + in.DisplayPpn, 8.25, true, p.Emphasis);
  f.row(l.TotalGrandTotal, cur + in.DisplayGrandTotal, 9.75, true, p.Deep);
  f.gap(9);
  if (!in.Note.empty()) {
    f.text(l.Note, 8.25, true, p.Deep);
    f.text(in.Note, 8.25, false, p.Ink);
    f.gap(6);
  }
  f.text(l.TermsHeading, 8.25, true, p.Deep);
  for (const std::string& t : in.Terms) f.text(t, 8.25, false, p.Ink);
  f.gap(9);
  f.text(in.Closing, 8.25, false, p.Ink);
  if (!in.VerificationCode.empty()) {
    f.gap(9);
    f.text(l.VerifyScan, 7.5, false, p.Muted);
    f.text(l.VerifyCode + " " + in.VerificationCode, 7.5, true, p.Deep);
  }
  if (!in.QRPNG.empty()) {
    f.gap(6);
    double top = f.reserve(60);
    pages.back().add(picture{.data = in.QRPNG, .x = contentX, .y = top, .w = 60, .h = 60});
  }
  f.finish();
  return pages;
}

}  // namespace kivo::vellum
