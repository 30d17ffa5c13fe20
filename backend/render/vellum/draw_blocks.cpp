// The blocks after the item table: note card, terms and totals cards, closing sentence and the
// verification block.
#include "backend/render/vellum/engine.h"
#include "backend/render/vellum/layout.h"

namespace kivo::vellum {
namespace {

// Distance between baselines of body text: 11.9625.
constexpr double lineStep = 8.25 * 1.45;
constexpr std::string_view pendingText = "Verification code is added when you export";

}  // namespace

// N is the card's full height, settled before the call. The text is not clipped to it, so the
// lines passed in have to fit; zero or less draws nothing.
void composer::drawNote(page& pg, double Y, const layout& l, const std::vector<noteLine>& lines, double N,
                        bool heading) const {
  if (N <= 0) return;
  const theme::Palette& p = e_.pal;
  const double X = l.g.contentX, W = l.g.contentW;
  pg.add(box{.fill = p.Surface, .x = X, .y = Y, .w = W, .h = N});
  pg.add(box{.fill = p.Deep, .x = X, .y = Y, .w = 2.25, .h = N});
  // The border comes last so that neither the fill nor the bar covers it.
  pg.add(box{.stroke = p.Edge, .x = X, .y = Y, .w = W, .h = N, .lw = 0.75});
  const double L = X + 2.25 + 10.5;
  // Top of the first text line: border plus padding. A heading moves it down by another 16.05.
  double y = Y + 0.75 + 9;
  if (heading) {
    pg.add(run{.text = l.in.Labels.Note, .color = p.Accent, .x = L, .baseline = Y + 0.75 + 9 + 9, .size = 9,
               .tracking = 0, .bold = true, .italic = false});
    y = Y + 0.75 + 9 + 16.049999999999997;
  }
  for (const noteLine& line : lines) {
    // The gap counts even for a line that shows nothing, but such a line takes up no line step.
    y += line.gap;
    if (!line.shows()) continue;
    double T = (line.bullet || !line.marker.empty()) ? L + 9 : L;
    // The disc's centre sits 2.55 above the baseline. A bullet takes precedence over a textual
    // marker, and both indent the text by 9.
    if (line.bullet)
      pg.add(box{.path = discPath(L + 1.125, y + 9 - 2.55, 2.25), .fill = p.Ink, .x = L, .y = y + 9 - 2.55 - 1.125,
                 .w = 2.25, .h = 2.25});
    else if (!line.marker.empty())
      pg.add(run{.text = line.marker, .color = p.Ink, .x = L, .baseline = y + 9, .size = 8.25});
    for (const note::Span& s : line.spans) {
      if (s.Text.empty()) continue;
      pg.add(run{.text = s.Text, .color = p.Ink, .x = T, .baseline = y + 9, .size = 8.25, .tracking = 0, .bold = s.Bold,
                 .italic = s.Italic});
      // Spans are set end to end, so each must be measured in the style it is drawn in, or the
      // next would overlap it or leave a gap.
      T += e_.widthFor(s.Text, s.Bold, s.Italic, 8.25);
    }
    y += lineStep;
  }
}

// Terms on the left and totals on the right share the top edge Y. The terms card is footerH high;
// the totals card has its own height, and a decorative panel may stand below it.
void composer::drawFooterCards(page& pg, double Y, const layout& l) const {
  const geometry& g = l.g;
  const theme::Palette& p = e_.pal;
  const double X = g.contentX;

  // The radii go clockwise from the top left, so this card is square at its top-left corner and
  // the totals card at its top-right one.
  pg.add(box{.path = roundedPath(X, Y, g.termsW, g.footerH, 0, 7.5, 7.5, 7.5), .fill = p.Soft, .stroke = p.Edge,
             .x = X, .y = Y, .w = g.termsW, .h = g.footerH, .lw = 0.75});
  const double F = Y + 0.75 + 10.5;
  pg.add(run{.text = l.in.Labels.TermsHeading, .color = p.Deep, .x = X + 0.75 + 10.5, .baseline = F + 9, .size = 9,
             .tracking = 0, .bold = true, .italic = false});
  double y = F + 19.049999999999997;
  for (std::size_t t = 0; t < l.in.Terms.size(); ++t) {
    // The text width is the card less two borders of 0.75 and two paddings of 10.5.
    for (const std::string& line : e_.Wrap(l.in.Terms[t], false, 8.25, g.termsW - 1.5 - 21)) {
      pg.add(run{.text = line, .color = p.Ink, .x = X + 0.75 + 10.5, .baseline = y + 9, .size = 8.25});
      y += lineStep;
    }
    // The extra 3 separates terms, so none follows the last one.
    if (t + 1 < l.in.Terms.size()) y += 3;
  }

  const double X2 = X + g.termsW + 10.5;
  pg.add(box{.path = roundedPath(X2, Y, g.totalsW, g.totalsH, 7.5, 0, 7.5, 7.5), .fill = p.Surface, .stroke = p.Edge,
             .x = X2, .y = Y, .w = g.totalsW, .h = g.totalsH, .lw = 0.75});
  // Inner edges of the card: labels start at A, and values end at B because their measured width
  // is subtracted from it.
  const double A = X2 + 0.75 + 10.5, B = X2 + g.totalsW - 0.75 - 10.5;
  double f = F;
  std::vector<totalRow> rows = totalsRows(l.in);
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const totalRow& r = rows[j];
    if (j > 0) f += 6;
    if (r.grand) {
      // The rule runs exactly from A to B, as 22.5 is both borders and both paddings. The grand
      // total then stands below it in larger type.
      pg.add(box{.fill = p.Deep, .x = A, .y = f, .w = g.totalsW - 22.5, .h = 1.5});
      double base = f + 7.5 + 9;
      pg.add(run{.text = r.label, .color = p.Deep, .x = A, .baseline = base, .size = 9, .tracking = 0, .bold = true,
                 .italic = false});
      pg.add(run{.text = r.value, .color = p.Deep, .x = B - e_.Width(r.value, true, 9), .baseline = base, .size = 9,
                 .tracking = 0, .bold = true, .italic = false});
      f += 7.5 + 13.049999999999999;
    } else {
      // A row without a colour of its own takes the emphasis colour, for label and value alike.
      const std::string& colour = r.colour.empty() ? p.Emphasis : r.colour;
      pg.add(run{.text = r.label, .color = colour, .x = A, .baseline = f + 9, .size = 8.25, .tracking = 0,
                 .bold = true, .italic = false});
      pg.add(run{.text = r.value, .color = colour, .x = B - e_.Width(r.value, true, 8.25), .baseline = f + 9,
                 .size = 8.25, .tracking = 0, .bold = true, .italic = false});
      f += lineStep;
    }
  }

  if (g.decorH > 0)
    pg.add(box{.gradient = ramp{p.Decor0, p.Decor1}, .stroke = p.Edge, .x = X2, .y = Y + g.totalsH + 9,
               .w = g.totalsW, .h = g.decorH, .lw = 0.75, .radius = 7.5});
}

void composer::drawClosing(page& pg, double Y, const layout& l) const {
  const geometry& g = l.g;
  std::vector<std::string> lines = e_.Wrap(l.in.Closing, false, 8.25, g.contentW);
  // Each line is centred on its own: 300 wide in a content width of 500, it starts 100 from the
  // left.
  for (std::size_t i = 0; i < lines.size(); ++i)
    pg.add(run{.text = lines[i], .color = e_.pal.Secondary,
               .x = g.contentX + (g.contentW - e_.Width(lines[i], false, 8.25)) / 2,
               .baseline = Y + 9 + lineStep * static_cast<double>(i), .size = 8.25});
}

void composer::drawVerify(page& pg, double Y, const layout& l) const {
  const geometry& g = l.g;
  const theme::Palette& p = e_.pal;
  // The right edge that everything in this block is set against, so longer text grows to the left.
  const double R = g.contentX + g.contentW;

  if (l.in.QRPNG.empty()) {
    // Without a code there is only the pill; the company name is not drawn underneath it.
    double w = e_.Width(pendingText, false, 7.5);
    // The pill is as wide as its text plus 21 of padding and 1.5 of border.
    pg.add(box{.fill = p.Surface, .stroke = p.Edge, .x = R - w - 21 - 1.5, .y = Y - 6.75, .w = 21 + w + 1.5, .h = 27.75,
               .lw = 0.75, .radius = 6});
    pg.add(run{.text = std::string(pendingText), .color = p.Muted, .x = R - 10.5 - 0.75 - w, .baseline = Y + 7.5 + 9,
               .size = 7.5});
    return;
  }

  // The frame is the 75 code plus a margin of 3 and a border of 0.75 on each side.
  pg.add(box{.fill = p.Paper, .stroke = p.Edge, .x = R - 82.5, .y = Y, .w = 82.5, .h = 82.5, .lw = 0.75, .radius = 6});
  pg.add(picture{.data = l.in.QRPNG, .x = R - 82.5 + 0.75 + 3, .y = Y + 0.75 + 3, .w = 75, .h = 75});
  const double A = R - 82.5 - 10.5;
  // The texts are placed upwards from the frame's bottom. With Y = 100 the code line has its
  // baseline at 172.585 and the scan line at 161.3575.
  const double S = Y + 82.5 - 9.915;
  const double P = S - 11.2275;
  std::vector<std::string> name = e_.Wrap(l.in.CompanyName, false, 8.25, A - g.contentX);
  const double n = static_cast<double>(name.size());
  // The last line of the name stays at P - 13.47 whatever their number; earlier ones stack above
  // it in steps of 12.375, so a long name grows upwards and not into the scan line.
  for (std::size_t i = 0; i < name.size(); ++i)
    pg.add(run{.text = name[i], .color = p.Accent, .x = A - e_.Width(name[i], true, 8.25),
               .baseline = P - 13.47 - (n - 1) * 8.25 * 1.5 + static_cast<double>(i) * 8.25 * 1.5, .size = 8.25,
               .tracking = 0, .bold = true, .italic = false});
  pg.add(run{.text = l.in.Labels.VerifyScan, .color = p.Secondary, .x = A - e_.Width(l.in.Labels.VerifyScan, false, 7.5),
             .baseline = P, .size = 7.5});
  std::string code = l.in.Labels.VerifyCode + " " + l.in.VerificationCode;
  // Measured with the same tracking it is drawn with; otherwise the line would not end at A.
  pg.add(run{.text = code, .color = p.Muted, .x = A - e_.WidthTracked(code, false, 6.75, 0.135), .baseline = S,
             .size = 6.75, .tracking = 0.135});
}

}  // namespace kivo::vellum
