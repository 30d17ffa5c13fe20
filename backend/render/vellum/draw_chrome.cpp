// The page card and the first page's head: ribbon, brand, eyebrow title, information row, subject.
#include <algorithm>

#include "backend/render/image/image.h"
#include "backend/render/vellum/engine.h"
#include "backend/render/vellum/layout.h"

namespace kivo::vellum {

namespace {

// Also the least height of the brand area: drawBrand keeps its rule below this box even without a
// logo.
constexpr double logoBox = 64.5;

// The logo keeps its shape: scaled to fit the square box and set against the box's right and top
// edges, where the HTML template's header puts it. Bytes whose header does not read keep the whole
// box; the writer then reports them.
picture fittedLogo(const std::string& png, double right, double top) {
  double w = logoBox, h = logoBox;
  if (auto info = image::Inspect(png); info && info->width > 0 && info->height > 0) {
    // The longer side fills the box and the other follows: 200 by 100 becomes 64.5 by 32.25, and
    // 100 by 200 becomes 32.25 by 64.5. Small images are enlarged in the same way.
    const double wide = info->width, high = info->height;
    if (wide > high) h = logoBox * high / wide;
    if (high > wide) w = logoBox * wide / high;
  }
  return picture{.data = png, .x = right - w, .y = top, .w = w, .h = h};
}

}  // namespace

// Has to be added before the page's content, because its paper fill covers whatever was painted
// earlier. The bottom is a position on the page, not a height.
void composer::cardFor(page& pg, double bottom, const geometry& g) const {
  const theme::Palette& p = e_.pal;
  double h = bottom - g.cardTop;
  pg.add(box{.fill = p.Paper, .x = g.cardX, .y = g.cardTop, .w = g.cardW, .h = h});
  // The border is four filled strips lying wholly inside the card; a stroked rectangle would
  // straddle the edge by half its width.
  pg.add(box{.fill = p.Edge, .x = g.cardX, .y = g.cardTop, .w = g.cardW, .h = 0.75});
  pg.add(box{.fill = p.Edge, .x = g.cardX, .y = bottom - 0.75, .w = g.cardW, .h = 0.75});
  pg.add(box{.fill = p.Edge, .x = g.cardX, .y = g.cardTop, .w = 0.75, .h = h});
  pg.add(box{.fill = p.Edge, .x = g.cardX + g.cardW - 0.75, .y = g.cardTop, .w = 0.75, .h = h});
}

void composer::drawPageChrome(page& pg, const layout& l) const {
  const geometry& g = l.g;
  // The ribbon is inset by the border's 0.75, so the card's edge stays visible around it.
  pg.add(box{.gradient = ramp{e_.pal.Deep, e_.pal.Accent}, .x = g.cardX + 0.75, .y = g.cardTop + 0.75,
             .w = g.cardW - 1.5, .h = 7.5});
  drawBrand(pg, l);
  drawEyebrow(pg, l);
  drawInfoRow(pg, l);
  drawSubject(pg, l);
}

void composer::drawBrand(page& pg, const layout& l) const {
  const geometry& g = l.g;
  const theme::Palette& p = e_.pal;
  // Border, ribbon and a gap of 12 put the brand 20.25 below the card's top.
  const double T = g.cardTop + 0.75 + 7.5 + 12, X = g.contentX;

  std::vector<std::string> name = companyNameLines(l);
  for (std::size_t i = 0; i < name.size(); ++i)
    pg.add(run{.text = name[i], .color = p.Accent, .x = X, .baseline = T + 19.5 + 23.625 * static_cast<double>(i),
               .size = 22.5, .tracking = 0, .bold = true, .italic = false});

  // A name of more than one line pushes the address down instead of writing over it, as the rule
  // under the brand already assumes.
  double extraName = 22.5 * 1.05 * static_cast<double>(std::max<std::size_t>(name.size(), 1) - 1);
  std::vector<std::string> address = companyAddressLines(l);
  for (std::size_t j = 0; j < address.size(); ++j)
    pg.add(run{.text = address[j], .color = p.Secondary, .x = X,
               .baseline = T + 39.75 + extraName + 12.75 * static_cast<double>(j), .size = 9});

  if (!l.in.LogoPNG.empty())
    pg.add(fittedLogo(l.in.LogoPNG, X + g.contentW, T));

  double n = static_cast<double>(name.size()), a = static_cast<double>(address.size());
  // The rule goes 10.5 below the logo box or the address, whichever reaches lower. One name line
  // and two address lines need 55.5, so the box decides and y is T + 75; a second name line needs
  // 79.125 and gives T + 89.625. The clamps keep an empty list from pulling the rule up.
  double y = std::max(T + logoBox, T + 39.75 + 22.5 * 1.05 * std::max(n - 1, 0.0) + 12.75 * std::max(a - 1, 0.0) + 3) + 10.5;
  pg.add(box{.fill = p.Rule, .x = g.cardX + 0.75, .y = y, .w = g.cardW - 1.5, .h = 0.75});
}

double composer::eyebrowLabelWidth(std::string_view label) const {
  const std::string def = labels::DefaultLabels().DocTitle;
  // The default title has a fixed width, not a measured one.
  if (label == def) return 85.5;
  // Other titles are set relative to that figure by the difference in measured width: one that
  // measures 20 more than the default gets 105.5.
  return 85.5 + e_.WidthTracked(label, true, 9.75, 3.12) - e_.WidthTracked(def, true, 9.75, 3.12);
}

void composer::drawEyebrow(page& pg, const layout& l) const {
  const geometry& g = l.g;
  const double Y = g.eyebrowTop;
  pg.add(run{.text = l.in.Labels.DocTitle, .color = e_.pal.Deep, .x = g.contentX, .baseline = Y + 9.75, .size = 9.75,
             .tracking = 3.12, .bold = true, .italic = false});
  double w = eyebrowLabelWidth(l.in.Labels.DocTitle);
  // The line fills the space right of the title after a gap of 9, and is left out when a long
  // title leaves none.
  if (g.contentW - w - 9 > 0)
    pg.add(box{.fill = e_.pal.Edge, .x = g.contentX + w + 9, .y = Y + 6.75, .w = g.contentW - w - 9, .h = 0.75});
}

void composer::drawInfoRow(page& pg, const layout& l) const {
  const geometry& g = l.g;
  const theme::Palette& p = e_.pal;
  const labels::DocumentLabels& lb = l.in.Labels;
  const double Y = g.infoTop;

  // The recipient card takes the full height of the row; the meta card beside it is only as high
  // as its rows need.
  pg.add(box{.fill = p.Surface, .stroke = p.Edge, .x = g.contentX, .y = Y, .w = g.recipientW, .h = g.infoH,
             .lw = 0.75, .radius = 7.5});
  const double L = g.contentX + 0.75 + 10.5;
  auto bold = [&](const std::string& text, double baseline, double size, const std::string& colour) {
    pg.add(run{.text = text, .color = colour, .x = L, .baseline = baseline, .size = size, .tracking = 0, .bold = true,
               .italic = false});
  };
  bold(lb.RecipientHeading, Y + 19.5, 9, p.Accent);
  std::vector<std::string> name = recipientNameLines(l), company = recipientCompanyLines(l);
  // Each name line after the first moves the company down by 12, so two lines put it at Y + 63
  // instead of Y + 51. This counts on at least one name line, as size() - 1 is unsigned.
  const double nameExtra = 12 * static_cast<double>(name.size() - 1), extra = recipientExtra(l);
  for (std::size_t i = 0; i < name.size(); ++i) bold(name[i], Y + 39 + 12 * static_cast<double>(i), 9.75, p.Deep);
  for (std::size_t i = 0; i < company.size(); ++i)
    bold(company[i], Y + 51 + nameExtra + 12 * static_cast<double>(i), 8.25, p.Ink);
  // Drawn even when there is no address to follow it.
  bold("Address:", Y + 67.5 + extra, 8.25, p.Ink);
  if (!l.in.RecipientAddress.empty()) {
    std::vector<std::string> lines = recipientAddressLines(l);
    for (std::size_t k = 0; k < lines.size(); ++k)
      pg.add(run{.text = lines[k], .color = p.Ink, .x = L, .baseline = Y + 79.5 + extra + 12 * static_cast<double>(k),
                 .size = 8.25});
  }

  const double M = g.contentX + g.recipientW + 10.5;
  const double m = metaHeight(l);
  pg.add(box{.fill = p.Surface, .stroke = p.Edge, .x = M, .y = Y, .w = g.metaW, .h = m, .lw = 0.75, .radius = 7.5});

  // Pointers into the layout's input, which outlives this call, so no text is copied.
  const std::pair<const std::string*, const std::string*> rows[] = {{&lb.MetaQuotationNo, &l.in.QuoteNumber},
                                                                    {&lb.MetaIssueDate, &l.in.Date},
                                                                    {&lb.MetaValidUntil, &l.in.ValidUntil},
                                                                    {&lb.MetaRevision, &l.in.Revision}};
  // One label width serves all four rows, so their values wrap to the same column.
  const std::string* longest = rows[0].first;
  for (const auto& r : rows)
    if (r.first->size() > longest->size()) longest = r.first;
  const double w = e_.Width(*longest, true, 8.25);
  // What is left for a value: with a card 200 wide and a label of 60, B - A is 174.5 and V is
  // 114.5.
  const double A = M + 0.75 + 12, B = M + g.metaW - 0.75 - 12, V = B - A - w;
  double G = Y + 0.75 + 10.5;
  for (std::size_t i = 0; i < 4; ++i) {
    pg.add(run{.text = *rows[i].first, .color = p.Deep, .x = A, .baseline = G + 9, .size = 8.25, .tracking = 0,
               .bold = true, .italic = false});
    std::vector<std::string> lines = e_.Wrap(*rows[i].second, false, 8.25, V);
    for (std::size_t k = 0; k < lines.size(); ++k)
      pg.add(run{.text = lines[k], .color = p.Emphasis, .x = B - e_.Width(lines[k], true, 8.25),
                 .baseline = G + 9 + 12 * static_cast<double>(k), .size = 8.25, .tracking = 0, .bold = true,
                 .italic = false});
    // A wrapped value pushes the rows below it down by 12 a line; the 6 between rows is not added
    // after the last.
    G += 12 * static_cast<double>(lines.size());
    if (i < 3) G += 6;
  }

  // Fills the space under the meta card down to the recipient card's bottom edge, if more than the
  // gap of 9 remains.
  if (g.infoH - m - 9 > 0)
    pg.add(box{.gradient = ramp{p.Decor0, p.Decor1}, .stroke = p.Edge, .x = M, .y = Y + m + 9, .w = g.metaW,
               .h = g.infoH - m - 9, .lw = 0.75, .radius = 7.5});
}

void composer::drawSubject(page& pg, const layout& l) const {
  const geometry& g = l.g;
  const theme::Palette& p = e_.pal;
  const double Y = g.subjectTop, H = g.subjectH, X = g.contentX, W = g.contentW;
  // The region lies just inside the border, so the two square fills below get rounded corners. As
  // both use the same region one after the other, collectClips builds its outline once.
  const clipRegion R = even(X + 0.75, Y + 0.75, W - 1.5, H - 1.5, 7.5);

  pg.add(box{.fill = p.Surface, .stroke = p.Edge, .x = X, .y = Y, .w = W, .h = H, .lw = 0.75, .radius = 7.5});
  // The label cell is 82.5 wide, and the value cell takes the rest of the inner width.
  pg.add(box{.clip = R, .fill = p.Deep, .x = X + 0.75, .y = Y + 0.75, .w = 82.5, .h = H - 1.5});
  pg.add(box{.clip = R, .fill = p.Surface, .x = X + 0.75 + 82.5, .y = Y + 0.75, .w = W - 1.5 - 82.5, .h = H - 1.5});

  // Baseline for a single line: the card's middle, lowered by 2.44 because text stands mostly
  // above its baseline.
  const double c = Y + H * 0.5 + 2.44;
  // Spreads n lines evenly around c: two lines lie 5.98 above and below it.
  auto baseline = [&](std::size_t n, std::size_t i) {
    return c - static_cast<double>(n - 1) * 8.25 * 1.45 * 0.5 + static_cast<double>(i) * 8.25 * 1.45;
  };
  // The wrap width leaves 9 on each side of the label cell, in which the lines are then centred.
  std::vector<std::string> label = e_.Wrap(l.in.Labels.Subject, false, 8.25, 64.5);
  for (std::size_t i = 0; i < label.size(); ++i)
    pg.add(run{.text = label[i], .color = p.Paper, .x = X + 0.75 + (82.5 - e_.Width(label[i], true, 8.25)) * 0.5,
               .baseline = baseline(label.size(), i), .size = 8.25, .tracking = 0, .bold = true, .italic = false});
  std::vector<std::string> value = subjectLines(l);
  for (std::size_t i = 0; i < value.size(); ++i)
    pg.add(run{.text = value[i], .color = p.Emphasis, .x = X + 0.75 + 82.5 + 10.5, .baseline = baseline(value.size(), i),
               .size = 8.25, .tracking = 0, .bold = true, .italic = false});
}

}  // namespace kivo::vellum
