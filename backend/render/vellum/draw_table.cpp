// The item table: the head band and the four row kinds, whole or as continuation fragments. Every
// box carries the table's clip region; text and bullet discs are drawn unclipped.
#include "backend/render/quotation/input.h"
#include "backend/render/vellum/engine.h"
#include "backend/render/vellum/layout.h"

namespace kivo::vellum {
namespace {

// Baseline distance of the 8.25 text lines. Row heights arrive ready-made in rowBlock, so changing
// this alone moves text without growing the rows around it.
constexpr double step = 11.625;

}  // namespace

// Both lines lie inside the table's width: the right one starts 0.75 before tableX + tableW, so
// its outer edge ends exactly there.
void composer::tableSides(page& pg, const clipRegion& clip, double y, double h, const std::string& colour,
                          const geometry& g) const {
  pg.add(box{.clip = clip, .fill = colour, .x = g.tableX, .y = y, .w = 0.75, .h = h});
  pg.add(box{.clip = clip, .fill = colour, .x = g.tableX + g.tableW - 0.75, .y = y, .w = 0.75, .h = h});
}

void composer::drawTableHead(page& pg, const clipRegion& clip, double T, const layout& l) const {
  const geometry& g = l.g;
  const theme::Palette& p = e_.pal;
  const auto& x = g.colX;
  pg.add(box{.clip = clip, .fill = p.Deep, .x = g.tableX, .y = T, .w = g.tableW, .h = 36});
  for (int c = 0; c < 7; ++c) {
    // From the second column on, each piece of the top edge starts 0.75 late, leaving the gap that
    // the vertical rule fills, so the two colours don't overlap.
    double left = x[c] + (c > 0 ? 0.75 : 0);
    pg.add(box{.clip = clip, .fill = p.Edge, .x = left, .y = T, .w = x[c + 1] - left, .h = 0.75});
  }
  for (int c = 1; c < 7; ++c) pg.add(box{.clip = clip, .fill = p.Rule, .x = x[c], .y = T, .w = 0.75, .h = 36});
  tableSides(pg, clip, T, 36, p.Edge, g);
  std::array<std::string, 7> labels = HeadLabels(l.in.Currency, l.in.Labels);
  // Labels are measured with the same face and size they are drawn in, or they would sit off
  // centre. A 40 wide label in a 60 wide column starts 10 in.
  for (int c = 0; c < 7; ++c)
    pg.add(run{.text = labels[c], .color = p.Paper, .x = x[c] + (x[c + 1] - x[c] - e_.Width(labels[c], true, 7.5)) / 2,
               .baseline = T + 21.19, .size = 7.5, .tracking = 0, .bold = true, .italic = false});
  // This rule lies below the band and not within it, so the head takes up 36.75 in all.
  pg.add(box{.clip = clip, .fill = p.Rule, .x = g.tableX, .y = T + 36, .w = g.tableW, .h = 0.75});
}

// H leaves out the bottom rule, which is added at rowTop + H; the row therefore covers H + 0.75.
void composer::rowGrid(page& pg, const clipRegion& clip, bool shaded, double rowTop, double H, const geometry& g) const {
  const theme::Palette& p = e_.pal;
  const auto& x = g.colX;
  // Shading is laid cell by cell, each fill starting after the 0.75 rule on its left: a 60 wide
  // column gets a 59.25 wide fill.
  if (shaded)
    for (int c = 0; c < 7; ++c)
      pg.add(box{.clip = clip, .fill = p.Surface, .x = x[c] + 0.75, .y = rowTop, .w = x[c + 1] - x[c] - 0.75, .h = H});
  for (int c = 1; c < 7; ++c) pg.add(box{.clip = clip, .fill = p.Rule, .x = x[c], .y = rowTop, .w = 0.75, .h = H});
  tableSides(pg, clip, rowTop, H, p.Rule, g);
  pg.add(box{.clip = clip, .fill = p.Rule, .x = g.tableX, .y = rowTop + H, .w = g.tableW, .h = 0.75});
}

// Grid for rows whose description runs across all columns after the first. One fill covers both
// cells, so the single inner rule at colX[1] has to be added after it.
void composer::mergedGrid(page& pg, const clipRegion& clip, bool shaded, double rowTop, double H,
                          const geometry& g) const {
  const theme::Palette& p = e_.pal;
  if (shaded) pg.add(box{.clip = clip, .fill = p.Surface, .x = g.tableX + 0.75, .y = rowTop, .w = g.tableW - 1.5, .h = H});
  tableSides(pg, clip, rowTop, H, p.Rule, g);
  pg.add(box{.clip = clip, .fill = p.Rule, .x = g.tableX, .y = rowTop + H, .w = g.tableW, .h = 0.75});
  pg.add(box{.clip = clip, .fill = p.Rule, .x = g.colX[1], .y = rowTop, .w = 0.75, .h = H});
}

void composer::cellText(page& pg, int col, const std::string& text, const std::string& colour, double rowTop,
                        double H, double inset, const geometry& g) const {
  // Wrap gives one empty line for an empty text, so without this return a blank cell would still
  // add a run.
  if (text.empty()) return;
  const auto& x = g.colX;
  // The usable width leaves out the 0.75 rule and 7.5 of padding on either side: a 60 wide column
  // keeps 44.25.
  double w = x[col + 1] - x[col] - 0.75 - 15;
  std::vector<std::string> lines = e_.Wrap(text, false, 8.25, w);
  double first = centeredBlockTop(rowTop, H, inset, lines.size()) + 9;
  // Each line is centred by its own width. Wrap never breaks a word, so one that is too wide gives
  // a negative offset and sticks out equally on both sides: 50.25 in a width of 44.25 starts 3 to
  // the left.
  for (std::size_t i = 0; i < lines.size(); ++i)
    pg.add(run{.text = lines[i], .color = colour, .x = x[col] + 0.75 + 7.5 + (w - e_.Width(lines[i], false, 8.25)) / 2,
               .baseline = first + step * static_cast<double>(i), .size = 8.25});
}

// A price stays on one line whatever its length; PriceSizePx picks the size from the text instead
// of wrapping it.
void composer::drawPriceCell(page& pg, int col, const std::string& text, const std::string& colour, double rowTop,
                             double H, const geometry& g) const {
  if (text.empty()) return;
  const auto& x = g.colX;
  double px = render::quotation::PriceSizePx(text);
  // Pixels become points at 0.75, and the baseline drop scales with the size. At 11 px the text is
  // 8.25 with a drop of 9, level with a one-line cellText; at 10 px it is 7.5 with a drop of about
  // 8.18.
  double size = 0.75 * px;
  pg.add(run{.text = text, .color = colour,
             .x = x[col] + 0.75 + 7.5 + (x[col + 1] - x[col] - 0.75 - 15 - e_.Width(text, false, size)) / 2,
             .baseline = centeredBlockTop(rowTop, H, 7.5, 1) + px * 9 / 11, .size = size});
}

void composer::drawSubNumber(page& pg, const std::string& text, double rowTop, double H, double inset,
                             const geometry& g) const {
  const auto& x = g.colX;
  // The drop of 90/11 is the 9/11 ratio of drawPriceCell at 10 px, which is this 7.5 size.
  pg.add(run{.text = text, .color = e_.pal.SubNo, .x = x[0] + (x[1] - x[0] - e_.Width(text, false, 7.5)) / 2,
             .baseline = centeredBlockTop(rowTop, H, inset, 1) + 90.0 / 11, .size = 7.5});
}

void composer::drawBullets(page& pg, const std::vector<subLine>& subs, const std::string& colour, double x,
                           double y) const {
  // y is the baseline that would follow the last description line, as returned by lines in
  // drawRowBody; the list starts 4.5 lower.
  double b = y + 4.5;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    // Only the opening line of an entry gets a disc; its further lines share the same indent. The
    // box is the 3 by 3 square around the disc's centre, x - 9 and b - 1.1, so both must move
    // together.
    if (subs[i].first)
      pg.add(box{.path = discPath(x - 9, b - 1.1, 3), .fill = colour, .x = x - 10.5, .y = b - 2.6, .w = 3, .h = 3});
    pg.add(run{.text = subs[i].text, .color = colour, .x = x, .baseline = b, .size = 8.25});
    if (i > 0 && subs[i].first) b += 2.25;
    b += step;
  }
}

// One row or fragment. A first fragment carries the numbers, quantities and prices; later
// fragments repeat the grid (and the rail of parts) and only their own description lines.
void composer::drawRowBody(page& pg, const clipRegion& clip, bool shaded, double rowTop, const geometry& g,
                           const rowBlock& row, bool first) const {
  const theme::Palette& p = e_.pal;
  const auto& x = g.colX;
  // The block's height includes the bottom rule, which the grid methods add themselves: a height
  // of 27 gives H = 26.25.
  const double H = row.height - 0.75;
  // Returns the baseline for the next line, where drawBullets takes over. Two lines from 100
  // return 123.25, and no lines return top unchanged.
  auto lines = [&](double lx, double top, const std::string& colour) {
    for (std::size_t j = 0; j < row.lines.size(); ++j)
      pg.add(run{.text = row.lines[j], .color = colour, .x = lx, .baseline = top + step * static_cast<double>(j), .size = 8.25});
    return top + step * static_cast<double>(row.lines.size());
  };
  auto rail = [&] {
    pg.add(box{.clip = clip, .fill = p.Rail, .x = x[1] + 0.75 + 13.5, .y = rowTop + 0.75, .w = 1.5, .h = H - 0.75});
  };
  // Every kind needs a valid item, parts included, since it is dereferenced before the switch.
  const Item& item = *row.item;

  switch (row.kind) {
    case rowMain: {
      rowGrid(pg, clip, shaded, rowTop, H, g);
      std::string no = itoa(item.No);
      // The number is centred in the height of this fragment, since H comes from the block passed
      // in.
      if (first)
        pg.add(run{.text = no, .color = p.Ink, .x = x[0] + (x[1] - x[0] - e_.Width(no, false, 8.25)) / 2,
                   .baseline = centeredBlockTop(rowTop, H, 7.5, 1) + 9, .size = 8.25});
      double after = lines(x[1] + 7.5, rowTop + 7.5 + 9, p.Ink);
      drawBullets(pg, row.subs, p.Ink, x[1] + 7.5 + 12, after);
      if (first) {
        cellText(pg, colQty, item.Qty, p.Ink, rowTop, H, 7.5, g);
        cellText(pg, colUoM, item.UoM, p.Ink, rowTop, H, 7.5, g);
        drawPriceCell(pg, colUnitPrice, item.UnitPrice, p.Ink, rowTop, H, g);
        drawPriceCell(pg, colAfterDisc, item.Disc, p.Ink, rowTop, H, g);
        drawPriceCell(pg, colTotal, item.Total, p.Ink, rowTop, H, g);
      }
      return;
    }
    case rowPart: {
      rowGrid(pg, clip, shaded, rowTop, H, g);
      // The part must be set on later fragments too, although only the first one prints its
      // values.
      const Part& part = *row.part;
      if (first) drawSubNumber(pg, part.SubNo, rowTop, H, 4.5, g);
      rail();
      // The rail covers 13.5 to 15 past the column rule, so text at 22.5 stays 7.5 clear of it.
      double tx = x[1] + 0.75 + 22.5;
      double after = lines(tx, rowTop + 4.5 + 9, p.SubInk);
      drawBullets(pg, row.subs, p.SubInk, tx + 22.5, after);
      if (first) {
        cellText(pg, colQty, part.Qty, p.SubInk, rowTop, H, 4.5, g);
        cellText(pg, colUoM, part.UoM, p.SubInk, rowTop, H, 4.5, g);
        drawPriceCell(pg, colUnitPrice, part.UnitPrice, p.SubInk, rowTop, H, g);
        drawPriceCell(pg, colAfterDisc, part.Disc, p.SubInk, rowTop, H, g);
        drawPriceCell(pg, colTotal, part.Total, p.SubInk, rowTop, H, g);
      }
      return;
    }
    case rowPackageHeader:
    case rowMerged: {
      // Both kinds share the merged grid and print no quantity or price, even if the item or part
      // holds them. A header has no rail, and its subs are not drawn.
      bool header = row.kind == rowPackageHeader;
      double inset = header ? 7.5 : 4.5;
      mergedGrid(pg, clip, shaded, rowTop, H, g);
      if (header) {
        std::string no = itoa(item.No);
        if (first)
          pg.add(run{.text = no, .color = p.Ink, .x = x[0] + (x[1] - x[0] - e_.Width(no, false, 8.25)) / 2,
                     .baseline = centeredBlockTop(rowTop, H, inset, 1) + 9, .size = 8.25});
      } else {
        if (first) drawSubNumber(pg, row.part->SubNo, rowTop, H, inset, g);
        rail();
      }
      double tx = x[1] + 0.75 + (header ? 7.5 : 22.5);
      double after = lines(tx, rowTop + inset + 9, header ? p.Ink : p.SubInk);
      if (!header) drawBullets(pg, row.subs, p.SubInk, tx + 22.5, after);
      return;
    }
  }
}

void composer::drawTableRow(page& pg, const clipRegion& clip, bool shaded, double rowTop, const geometry& g,
                            const rowBlock& row) const {
  drawRowBody(pg, clip, shaded, rowTop, g, row, true);
}

// The caller must already have cut the block down to this fragment: drawRowBody draws all the
// lines and subs it is given and takes the height from it.
void composer::drawTableRowCont(page& pg, const clipRegion& clip, bool shaded, double rowTop, const geometry& g,
                                const rowBlock& row) const {
  drawRowBody(pg, clip, shaded, rowTop, g, row, false);
}

}  // namespace kivo::vellum
