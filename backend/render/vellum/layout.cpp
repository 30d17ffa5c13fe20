/*
 * Measures a quotation and cuts it into pages. derive works out the geometry from top to bottom,
 * with text wrapped by the engine; measureRows turns the items into table rows of known height;
 * compose then walks down the page, placing rows, note, footer cards, closing and verification
 * block, and closes a page when the next piece does not fit. A row taller than an empty page is
 * split by planFragment. compose positions blocks by these heights alone, so they must agree with
 * what the drawing methods draw.
 */
#include "backend/render/vellum/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "backend/currency/currency.h"
#include "backend/render/vellum/engine.h"
#include "base/text.h"

namespace kivo::vellum {
namespace {

constexpr double textSize = 8.25;
constexpr double lineStep = 8.25 * 1.45;

// The first page's head is one block that must leave the table head on that page. Ordinary
// documents stay far below these caps; a longer name, address or subject is cut with an ellipsis.
constexpr std::size_t maxNameLines = 3;
constexpr std::size_t maxCompanyAddressLines = 6;
constexpr std::size_t maxRecipientAddressLines = 20;
constexpr std::size_t maxSubjectLines = 6;
constexpr std::size_t maxRecipientNameLines = 2;
constexpr std::size_t maxRecipientCompanyLines = 2;
// The brand block reserves room for every address entry, drawn or not. With the other caps at
// their limits, up to 11 entries still leave the table head and a one-line row on the first page.
constexpr std::size_t maxReservedAddressEntries = 10;

// Room above and below the lines of a note card that continues from an earlier page (it has no
// heading): the 9.75 the first card keeps under its last line, also above the first.
constexpr double noteContPad = 0.75 + 9;

}  // namespace

std::size_t countItems(const std::vector<subLine>& subs) {
  return static_cast<std::size_t>(std::count_if(subs.begin(), subs.end(), [](const subLine& s) { return s.first; }));
}

// The content sum is rounded down before it is scaled by 0.75. One line with padding 15 and
// minimum 15.95: 15.95 floors to 15, giving 11.25 + 15 + 1.5 = 27.75. Two lines floor 30.8 to 30
// and give 39.
double rowHeightWithMin(std::size_t lines, const std::vector<subLine>& subs, double padding, double minimum) {
  double h = 15.4 * static_cast<double>(lines);
  // Summed as planFragment sums a fragment, so a whole row and its one-fragment plan agree.
  if (!subs.empty()) h += 6 + 3 * static_cast<double>(countItems(subs)) + 15.4 * static_cast<double>(subs.size());
  return padding + 0.75 * std::floor(std::max(minimum, h)) + 1.5;
}

double rowHeight(std::size_t lines, const std::vector<subLine>& subs, double padding) {
  return rowHeightWithMin(lines, subs, padding, 0);
}

// Padding and minimum by row kind. measureRows passes the same numbers as literals, so change both
// together, or split and whole rows would differ in height. Continuations have no minimum.
std::pair<double, double> fragPadMin(rowKind kind, bool first) {
  switch (kind) {
    case rowMain: return {15, first ? 15.95 : 0};
    case rowPackageHeader: return {15, 0};
    case rowMerged: return {9, 0};
    case rowPart: return {9, first ? 15.95 : 0};
  }
  return {15, 0};
}

std::array<std::string, 7> HeadLabels(std::string_view currency, const labels::DocumentLabels& l) {
  std::string code = currency::Normalize(currency);
  return {l.ColumnNo, l.ColumnDescription, l.ColumnQty, l.ColumnUoM,
          l.ColumnUnitPrice + " " + code, l.ColumnAfterDisc + " " + code, l.ColumnTotal + " " + code};
}

std::string itoa(int64_t v) { return std::to_string(v); }

// With top 0, height 40, inset 5 and two lines, (30 - 23.25) / 2 puts the block at 8.375. Lines
// too tall for the space start at the inset instead of rising above it.
double centeredBlockTop(double top, double height, double inset, std::size_t lines) {
  return top + inset + std::max(0.0, (height - 2 * inset - 11.625 * static_cast<double>(lines)) / 2);
}

// Cuts wrapped lines to at most max, ending the last one kept with an ellipsis that still fits.
static std::vector<std::string> clampLines(const Engine& e, std::vector<std::string> lines, std::size_t max,
                                           bool bold, double size, double width) {
  // max must be at least 1, because the code below takes the last kept line.
  if (lines.size() <= max) return lines;
  lines.resize(max);
  std::string& last = lines.back();
  // Drops whole words from the end until the ellipsis fits. A line down to one word keeps it even
  // if it is too wide, since there is no space left to cut at.
  while (e.Width(last + "\u2026", bold, size) > width) {
    auto space = last.rfind(' ');
    if (space == std::string::npos) break;
    last.resize(space);
  }
  last += "\u2026";
  return lines;
}

std::vector<std::string> composer::companyNameLines(const layout& l) const {
  double width = l.g.contentW - 64.5 - 12;
  return clampLines(e_, e_.Wrap(l.in.CompanyName, false, 22.5, width), maxNameLines, true, 22.5, width);
}

// The entries are joined into one paragraph, so a line may hold parts of two entries.
std::vector<std::string> composer::companyAddressLines(const layout& l) const {
  std::string joined;
  for (const std::string& entry : l.in.CompanyAddress) joined += (joined.empty() ? "" : " ") + entry;
  return clampLines(e_, e_.Wrap(joined, false, 9, 285), maxCompanyAddressLines, false, 9, 285);
}

std::vector<std::string> composer::recipientAddressLines(const layout& l) const {
  double width = l.g.recipientW - 1.5 - 21;
  return clampLines(e_, e_.Wrap(l.in.RecipientAddress, false, textSize, width), maxRecipientAddressLines, false,
                    textSize, width);
}

std::vector<std::string> composer::recipientNameLines(const layout& l) const {
  double width = l.g.recipientW - 1.5 - 21;
  return clampLines(e_, e_.Wrap(l.in.RecipientName, true, 9.75, width), maxRecipientNameLines, true, 9.75, width);
}

std::vector<std::string> composer::recipientCompanyLines(const layout& l) const {
  double width = l.g.recipientW - 1.5 - 21;
  return clampLines(e_, e_.Wrap(l.in.RecipientCompany, true, textSize, width), maxRecipientCompanyLines, true,
                    textSize, width);
}

// Height beyond the single name and company line that infoHeight already counts: two name lines
// and one company line add 12. The subtraction is unsigned, so the two lists must hold at least
// two lines between them.
double composer::recipientExtra(const layout& l) const {
  return 12 * static_cast<double>(recipientNameLines(l).size() - 1 + recipientCompanyLines(l).size() - 1);
}

std::vector<std::string> composer::subjectLines(const layout& l) const {
  double width = l.g.contentW - 82.5 - 1.5 - 21;
  return clampLines(e_, e_.Wrap(l.in.Subject, true, textSize, width), maxSubjectLines, true, textSize, width);
}

// The four values share the width left beside the longest label, judged by byte count, so a long
// label makes them wrap earlier. With one line each the result is 48 + 40.5 = 88.5.
double composer::metaHeight(const layout& l) const {
  const labels::DocumentLabels& lb = l.in.Labels;
  const std::pair<const std::string*, const std::string*> rows[] = {{&lb.MetaQuotationNo, &l.in.QuoteNumber},
                                                                    {&lb.MetaIssueDate, &l.in.Date},
                                                                    {&lb.MetaValidUntil, &l.in.ValidUntil},
                                                                    {&lb.MetaRevision, &l.in.Revision}};
  const std::string* longest = rows[0].first;
  for (const auto& r : rows)
    if (r.first->size() > longest->size()) longest = r.first;
  double L = e_.Width(*longest, true, textSize);
  double lines = 0;
  for (const auto& r : rows)
    lines += static_cast<double>(e_.Wrap(*r.second, false, textSize, l.g.metaW - 0.75 - 12 - 0.75 - 12 - L).size());
  return 12 * lines + 22.5 + 18;
}

// The two blocks stand side by side and the taller one decides: three address lines without extra
// give 3.75 + 36 + 77.25 = 117, against 99 for four meta lines. recipientW and metaW must be set
// first.
double composer::infoHeight(const layout& l) const {
  double a = l.in.RecipientAddress.empty() ? 18 : 12 * static_cast<double>(recipientAddressLines(l).size());
  return std::max(3.75 + a + recipientExtra(l) + 77.25, 9 + metaHeight(l) + 1.5);
}

double composer::subjectHeight(const layout& l) const {
  std::size_t k = std::max(subjectLines(l).size(), e_.Wrap(l.in.Labels.Subject, false, textSize, 64.5).size());
  return 12 * static_cast<double>(std::max<std::size_t>(k, 1)) + 18 + 1.5;
}

// Zero tells compose to leave the note out. The 35.55 is the same fixed part compose gives a card
// with a heading; entries that do not show add only their gap.
double composer::noteHeight(const layout& l) const {
  std::vector<noteLine> lines = noteLines(l);
  if (lines.empty()) return 0;
  double gaps = 0, shown = 0;
  for (const noteLine& n : lines) {
    gaps += n.gap;
    if (n.shows()) shown += 1;
  }
  return gaps + 35.55 + 8.25 * 1.45 * shown;
}

double composer::tncHeight(double termsW, const layout& l) const {
  double lines = 0;
  for (const std::string& t : l.in.Terms)
    lines += static_cast<double>(e_.Wrap(t, false, textSize, termsW - 1.5 - 21).size());
  double m = static_cast<double>(l.in.Terms.size());
  return 8.25 * 1.45 * lines + 3 * std::max(m - 1, 0.0) + 19.049999999999997 + 22.5;
}

double composer::totalsHeight(const std::vector<totalRow>& rows) const {
  double h = 22.5;
  for (std::size_t j = 0; j < rows.size(); ++j) {
    if (j > 0) h += 6;
    h += rows[j].grand ? 20.549999999999997 : 8.25 * 1.45;
  }
  return h;
}

// The amounts arrive formatted and only get the currency's affixes. derive sizes the totals from
// this list, so a row left out takes no height.
std::vector<totalRow> composer::totalsRows(const Input& in) const {
  auto [prefix, suffix] = currency::Affixes(in.Currency);
  auto money = [&](const std::string& amount) { return prefix + amount + suffix; };
  std::vector<totalRow> rows;
  rows.push_back({in.Labels.TotalSubTotal, money(in.DisplaySubTotal), "", false});
  if (in.DiscountAmount != 0)
    rows.push_back({in.Labels.TotalDiscount + " (" + in.DiscountPercent + "%)", money(in.DisplayDiscount),
                    e_.pal.Green, false});
  if (in.PpnAmount != 0) rows.push_back({in.Labels.TotalPpn, money(in.DisplayPpn), "", false});
  rows.push_back({in.Labels.TotalGrandTotal, money(in.DisplayGrandTotal), "", true});
  return rows;
}

// The order matters: labels get their defaults before anything is measured, and widths are set
// before the heights that wrap text in them.
layout composer::derive(layout l) const {
  l.in.Labels = l.in.Labels.WithDefaults();
  geometry& g = l.g;
  g = geometry{};
  g.contentX = g.cardX + 0.75 + 18;
  g.contentW = g.cardW - 1.5 - 36;
  static constexpr double edges[8] = {0, 45, 245, 294, 346, 446, 546, 646};
  for (int i = 0; i < 8; ++i) {
    g.colX[i] = g.contentX + 0.75 * edges[i];
    g.colIdx[i] = i;
  }
  // The last edge is taken from the content width, so the table ends exactly where the content
  // does.
  g.colX[7] = g.contentX + g.contentW;
  g.tableX = g.contentX;
  g.tableW = g.contentW;

  // The eyebrow sits below the brand block as the address entries size it. A brand block drawn
  // taller than that (a wrapping name or address) pushes it down instead of running into it.
  double brandTop = g.cardTop + 0.75 + 7.5 + 12;
  // Two entries stay within the 64.5 minimum (39.75 + 12.75 + 3 = 55.5); three give 68.25, and
  // from ten on the height stays at 157.5.
  double n = static_cast<double>(std::min(l.in.CompanyAddress.size(), maxReservedAddressEntries));
  double reserved = std::max(brandTop + 64.5, brandTop + 39.75 + 12.75 * std::max(n - 1, 0.0) + 3);
  double nameLines = static_cast<double>(companyNameLines(l).size());
  double addressLines = static_cast<double>(companyAddressLines(l).size());
  double drawn = std::max(brandTop + 64.5, brandTop + 39.75 + 22.5 * 1.05 * std::max(nameLines - 1, 0.0) +
                                               12.75 * std::max(addressLines - 1, 0.0) + 3);
  g.eyebrowTop = std::max(reserved, drawn) + 10.5 + 0.75 + 10.5;
  g.infoTop = g.eyebrowTop + 14.25 + 10.5;

  g.metaW = std::max(0.9 * (g.contentW - 10.5) / 2.4, 180.0);
  g.recipientW = g.contentW - 10.5 - g.metaW;
  g.infoH = infoHeight(l);
  g.subjectTop = g.infoTop + g.infoH + 13.5;
  g.subjectH = subjectHeight(l);
  g.tableTop = g.subjectTop + g.subjectH + 13.5;
  g.noteH = noteHeight(l);

  g.termsW = 1.2 * (g.contentW - 10.5) * 0.5;
  g.totalsW = 0.8 * (g.contentW - 10.5) * 0.5;
  g.totalsH = totalsHeight(totalsRows(l.in));
  g.footerH = std::max(tncHeight(g.termsW, l), 9 + g.totalsH + 1.5);
  // What the taller footer height leaves after the totals and a gap of 9: 1.5 when the totals
  // decide the height, more when the terms do.
  g.decorH = g.footerH - g.totalsH - 9;
  g.closingH = static_cast<double>(e_.Wrap(l.in.Closing, false, textSize, g.contentW).size()) * 8.25 * 1.45;
  g.verifyH = l.in.QRPNG.empty() ? 27.75 : 82.5;
  // These are the gaps compose leaves when the whole tail stays on one page: 16.5 before the
  // closing and 27 before the verification block.
  g.tailH = g.verifyH + g.footerH + 13.5 + 3 + g.closingH + 13.5 + 13.5;
  return l;
}

// The rows point at the items inside l, so l must outlive them. A plain item gives a main row and
// a merged row per description line; a package gives a header with part rows if it shows prices,
// otherwise a main row with merged rows.
std::vector<rowBlock> composer::measureRows(const layout& l) const {
  const auto& x = l.g.colX;
  double descW = x[2] - x[1] - 0.75 - 15;
  double wideW = x[7] - x[1] - 0.75 - 15;
  double mergedW = x[7] - x[1] - 0.75 - 22.5 - 7.5;
  double partW = x[2] - x[1] - 0.75 - 22.5 - 7.5;

  // Flattens the bullets into lines. first marks where a bullet starts, so the height formula adds
  // its 3 units per bullet and not per line.
  auto bullets = [&](const std::vector<std::string>& list, double width) {
    std::vector<subLine> subs;
    for (const std::string& b : list) {
      bool first = true;
      for (std::string& line : e_.Wrap(b, false, textSize, width)) {
        subs.push_back({std::move(line), first});
        first = false;
      }
    }
    return subs;
  };
  auto mainRow = [&](const Item& item) {
    rowBlock r{.item = &item, .part = std::nullopt, .lines = e_.Wrap(item.DescMain, false, textSize, descW),
               .subs = {}, .height = 0, .kind = rowMain};
    r.height = rowHeightWithMin(r.lines.size(), {}, 15, 15.95);
    return r;
  };

  std::vector<rowBlock> rows;
  for (const Item& item : l.in.Items) {
    if (!item.Package) {
      rows.push_back(mainRow(item));
      for (const DescLine& d : item.DescLines) {
        rowBlock r{.item = &item, .part = Part{.SubNo = d.No, .Desc = d.Text}, .lines = e_.Wrap(d.Text, false, textSize, mergedW),
                   .subs = {}, .height = 0, .kind = rowMerged};
        r.height = rowHeight(r.lines.size(), {}, 9);
        rows.push_back(std::move(r));
      }
    } else if (item.Package->ShowPrices) {
      rowBlock head{.item = &item, .part = std::nullopt, .lines = e_.Wrap(item.DescMain, false, textSize, wideW),
                    .subs = {}, .height = 0, .kind = rowPackageHeader};
      head.height = rowHeight(head.lines.size(), {}, 15);
      rows.push_back(std::move(head));
      for (const Part& p : item.Package->Parts) {
        rowBlock r{.item = &item, .part = p, .lines = e_.Wrap(p.Desc, false, textSize, partW),
                   .subs = bullets(p.Bullets, partW - 22.5), .height = 0, .kind = rowPart};
        r.height = rowHeightWithMin(r.lines.size(), r.subs, 9, 15.95);
        rows.push_back(std::move(r));
      }
    } else {
      rows.push_back(mainRow(item));
      for (const Part& p : item.Package->Parts) {
        rowBlock r{.item = &item, .part = p, .lines = e_.Wrap(p.Desc, false, textSize, mergedW),
                   .subs = bullets(p.Bullets, mergedW - 22.5), .height = 0, .kind = rowMerged};
        r.height = rowHeight(r.lines.size(), r.subs, 9);
        rows.push_back(std::move(r));
      }
    }
  }
  return rows;
}

// Finds the largest leading piece of a row that fits in height x. Bullets join only once the text
// lines are all in, so their order holds across pages. A plan takes at least one line or bullet,
// which keeps compose's loop moving. For a first main fragment with four lines and x = 50, two
// lines need 39 and three need 51, so the plan is two lines at 39.
Result<fragmentPlan> composer::planFragment(const std::vector<std::string>& lines, const std::vector<subLine>& subs,
                                            rowKind kind, bool first, double x) const {
  auto [p, m] = fragPadMin(kind, first);
  auto H = [&](std::size_t nl, std::size_t ns) {
    double subsH = 0;
    if (ns > 0) {
      auto items = std::count_if(subs.begin(), subs.begin() + static_cast<std::ptrdiff_t>(ns),
                                 [](const subLine& s) { return s.first; });
      subsH = 6 + 3 * static_cast<double>(items) + 15.4 * static_cast<double>(ns);
    }
    return p + 0.75 * std::floor(std::max(m, 15.4 * static_cast<double>(nl) + subsH)) + 1.5;
  };
  auto noFit = [&] {
    char buf[96];
    std::snprintf(buf, sizeof buf, "vellum: no description line fits in %.2fpt", x);
    return fail(buf);
  };
  if (lines.empty() && subs.empty()) return noFit();
  if (!lines.empty() && H(lines.size(), 0) <= x) {
    std::size_t ns = 0;
    while (ns < subs.size() && H(lines.size(), ns + 1) <= x) ++ns;
    return fragmentPlan{lines.size(), ns, H(lines.size(), ns)};
  }
  if (!lines.empty()) {
    std::size_t nl = 0;
    while (nl < lines.size() && H(nl + 1, 0) <= x) ++nl;
    if (nl == 0) return noFit();
    return fragmentPlan{nl, 0, H(nl, 0)};
  }
  std::size_t ns = 0;
  while (ns < subs.size() && H(0, ns + 1) <= x) ++ns;
  if (ns == 0) return noFit();
  return fragmentPlan{0, ns, H(0, ns)};
}

Result<std::vector<page>> composer::compose(const Input& input) const {
  const layout l = derive(layout{input, {}});  // derive puts in the default labels
  const geometry& g = l.g;
  std::vector<rowBlock> rows = measureRows(l);

  std::vector<page> pages;
  // A page of the table draws a few hundred primitives: room for them up front.
  constexpr std::size_t primsPerPage = 256;
  page pg;
  pg.prims.reserve(primsPerPage);
  // The card's bottom is known only when the page closes, so the card is drawn last but put before
  // the other primitives to lie beneath them. pg is replaced because it has been moved from.
  auto closePage = [&](double bottom) {
    pg.bottom = bottom;
    page card;
    cardFor(card, bottom, g);
    pg.prims.insert(pg.prims.begin(), std::make_move_iterator(card.prims.begin()),
                    std::make_move_iterator(card.prims.end()));
    pages.push_back(std::move(pg));
    pg = page{};
    pg.prims.reserve(primsPerPage);
  };

  drawPageChrome(pg, l);
  // Height for rows on a page after the first, where the table starts at the card's top. Below, a
  // is the table's height on the current page and u the part already used.
  const double fresh = g.bodyBottom - (g.cardTop + 0.75);
  double sectionTop = g.tableTop;
  double a = g.bodyBottom - sectionTop;
  auto tableClip = [&](bool firstPage) {
    double r = firstPage ? 7.5 : 0;
    return clipRegion{g.tableX, sectionTop, g.tableW, g.bodyBottom - sectionTop, r, r, 0, 0};
  };
  clipRegion clip = tableClip(true);
  drawTableHead(pg, clip, sectionTop, l);
  // The table head takes the first 36. Later pages start at 0 because the head is not repeated
  // there.
  double u = 36;
  auto newTablePage = [&] {
    closePage(g.bodyBottom);
    sectionTop = g.cardTop + 0.75;
    a = fresh;
    u = 0;
    clip = tableClip(false);
  };

  for (std::size_t r = 0; r < rows.size(); ++r) {
    rowBlock cur = std::move(rows[r]);  // each row is laid out once
    bool remainder = false;
    // Shading follows the item number, not the row, so the rows of one item share it across pages:
    // item 2 is shaded, item 1 is not.
    bool shaded = (cur.item->No - 1) % 2 == 1;
    // Each pass places the row if it fits here, moves it whole if an empty page would hold it, and
    // splits it only if it is taller than that. What a split leaves over goes through the same
    // choices.
    for (;;) {
      double y = sectionTop + u;
      if (a >= u + cur.height) {
        if (remainder) drawTableRowCont(pg, clip, shaded, y, g, cur);
        else drawTableRow(pg, clip, shaded, y, g, cur);
        u += cur.height;
        break;
      }
      if (fresh >= cur.height) {
        newTablePage();
        continue;
      }
      auto plan = planFragment(cur.lines, cur.subs, cur.kind, !remainder, a - u);
      // Nothing fits in the space left. A partly used page is closed and the row tried again; on
      // an empty page another would change nothing, so that is an error instead of an endless
      // loop.
      if (!plan) {
        if (a - u < fresh - 0.000000001) {
          newTablePage();
          continue;
        }
        return fail("layout: row " + std::to_string(r + 1) + " cannot fit on an empty page");
      }
      rowBlock frag = cur;
      frag.lines.resize(plan->lines);
      frag.subs.resize(plan->subs);
      frag.height = plan->height;
      if (remainder) drawTableRowCont(pg, clip, shaded, y, g, frag);
      else drawTableRow(pg, clip, shaded, y, g, frag);
      u += frag.height;

      cur.lines.erase(cur.lines.begin(), cur.lines.begin() + static_cast<std::ptrdiff_t>(plan->lines));
      cur.subs.erase(cur.subs.begin(), cur.subs.begin() + static_cast<std::ptrdiff_t>(plan->subs));
      if (cur.lines.empty() && cur.subs.empty()) break;
      // The rest is measured as a continuation, without the minimum, just as planFragment judges
      // it once remainder is set.
      auto [p, m] = fragPadMin(cur.kind, false);
      cur.height = rowHeightWithMin(cur.lines.size(), cur.subs, p, m);
      remainder = true;
    }
  }

  double y = sectionTop + u;
  // Blocks after the table may reach 1.5 lower than its rows. When one of them moves on, the page
  // closes at the end of the content before it, not at bodyBottom.
  const double limit = g.bodyBottom + 1.5;
  const double T = g.cardTop + 0.75;

  if (g.noteH > 0) {
    double top = y + 13.5;
    if (g.noteH <= limit - T) {
      if (top + g.noteH > limit) {
        closePage(y);
        top = T;
      }
      drawNote(pg, top, l, noteLines(l), g.noteH, true);
      y = top + g.noteH;
    } else {
      // A note taller than a page continues on the next pages, each part in a card of its own,
      // cut between lines; only the first card has the heading.
      std::vector<noteLine> lines = noteLines(l);
      // next is the first entry not yet drawn. heading stays true until a card is drawn, so a
      // first card that has to move to a new page keeps its heading.
      std::size_t next = 0;
      bool heading = true;
      while (next < lines.size()) {
        double pad = heading ? 35.55 : noteContPad * 2;
        // A card ends with its last shown line: spacing before a block that moves on stays out.
        double h = pad, used = pad;
        // A first card with one line and no gap is 35.55 + 11.9625 = 47.5125 high, a continued one
        // 19.5 + 11.9625 = 31.4625.
        std::size_t end = next, shown = 0;
        for (std::size_t i = next; i < lines.size(); ++i) {
          used += lines[i].gap;
          if (!lines[i].shows()) continue;
          if (top + used + lineStep > limit) break;
          used += lineStep;
          h = used;
          end = i + 1;
          ++shown;
        }
        if (shown == 0) {  // not even one line here: start on a fresh page
          if (top == T) break;  // cannot happen: one line always fits a fresh page
          closePage(y);
          top = T;
          continue;
        }
        drawNote(pg, top, l, {lines.begin() + static_cast<std::ptrdiff_t>(next), lines.begin() + static_cast<std::ptrdiff_t>(end)},
                 h, heading);
        y = top + h;
        next = end;
        while (next < lines.size() && !lines[next].shows()) ++next;  // no spacing at a card's top
        if (next < lines.size()) {
          closePage(y);
          top = T;
          heading = false;
        }
      }
    }
  }

  // From here on each block moves whole to a new page if it does not fit. The 13.5 that separates
  // it from the block before then falls away; the closing keeps its extra 3 and the verification
  // block its second 13.5.
  double footerTop = y + 13.5;
  if (footerTop + g.footerH > limit) {
    closePage(y);
    footerTop = T;
  }
  drawFooterCards(pg, footerTop, l);

  double closingTop = footerTop + g.footerH + 13.5 + 3;
  if (closingTop + g.closingH > limit) {
    closePage(footerTop + g.footerH);
    closingTop = T + 3;
  }
  drawClosing(pg, closingTop, l);

  double verifyTop = closingTop + g.closingH + 13.5 + 13.5;
  if (verifyTop + g.verifyH > limit) {
    closePage(closingTop + g.closingH);
    verifyTop = T + 13.5;
  }
  drawVerify(pg, verifyTop, l);
  y = verifyTop + g.verifyH;
  // The last page is closed here whatever came before, so a successful result has at least one
  // page.
  closePage(y + 19.5);
  return pages;
}

// ---- note lines

std::vector<note::Line> noteWords(const note::Line& spans) {
  // Splits styled spans at spaces. A word can hold several styles: bold "foo" followed by plain
  // "bar baz" gives "foobar" in two spans, then "baz". Runs of spaces make no empty words.
  std::vector<note::Line> words;
  note::Line word;
  auto append = [&](std::string_view piece, const note::Span& style) {
    if (!word.empty() && word.back().Bold == style.Bold && word.back().Italic == style.Italic)
      word.back().Text += piece;
    else
      word.push_back({std::string(piece), style.Bold, style.Italic});
  };
  for (const note::Span& s : spans) {
    std::string_view rest = s.Text;
    for (bool firstPiece = true;; firstPiece = false) {
      if (!firstPiece && !word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
      auto space = rest.find(' ');
      std::string_view piece = rest.substr(0, space);
      if (!piece.empty()) append(piece, s);
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Spans are measured one by one in their own style, as a word may mix several.
double composer::noteWordWidth(const note::Line& word) const {
  double w = 0;
  for (const note::Span& s : word) w += e_.widthFor(s.Text, s.Bold, s.Italic, textSize);
  return w;
}

std::vector<note::Line> composer::wrapNoteSpans(const note::Line& spans, double width) const {
  std::vector<note::Line> words = noteWords(spans);
  // A source line without words comes back as one empty line instead of vanishing.
  if (words.empty()) return {note::Line{}};
  // The space is measured in the regular style, so after bold or italic text it goes into a
  // regular span of its own; in another style it could differ from the width counted here.
  const double S = e_.regularShape->ShapeWidth(" ", textSize);
  std::vector<note::Line> lines;
  note::Line line;
  double w = 0;
  auto appendSpan = [&](const note::Span& s) {
    if (!line.empty() && line.back().Bold == s.Bold && line.back().Italic == s.Italic) line.back().Text += s.Text;
    else line.push_back(s);
  };
  for (const note::Line& word : words) {
    double ww = noteWordWidth(word);
    // The first word is taken whatever its width: words are not broken, so one wider than the line
    // stands alone on it.
    if (line.empty()) {
      for (const note::Span& s : word) appendSpan(s);
      w = ww;
    } else if (width >= w + S + ww) {
      if (line.back().Bold || line.back().Italic) line.push_back({" ", false, false});
      else line.back().Text += " ";
      for (const note::Span& s : word) appendSpan(s);
      w += S + ww;
    } else {
      lines.push_back(std::move(line));
      line.clear();
      for (const note::Span& s : word) appendSpan(s);
      w = ww;
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

// Flattens the note's blocks into lines in reading order. noteHeight and compose both call it, so
// the reserved height and the page cuts rest on the same lines.
std::vector<noteLine> composer::noteLines(const layout& l) const {
  note::Document doc = note::Parse(text::trim_unicode_space(l.in.Note));
  const double W = l.g.contentW - 2.25 - 0.75 - 21;

  std::vector<noteLine> out;
  for (std::size_t b = 0; b < doc.Blocks.size(); ++b) {
    const note::Block& block = doc.Blocks[b];
    if (b > 0) {
      // A list right after a paragraph sits closer, 3.3 against 4.5375 elsewhere. The gap is an
      // entry of its own, so a cut between blocks can leave it out.
      bool paragraphToList = doc.Blocks[b - 1].Kind == note::Paragraph && block.Kind != note::Paragraph;
      out.push_back(noteLine{.spans = {}, .marker = {}, .bullet = false,
                             .gap = paragraphToList ? 0.75 * (4 * 1.1) : 0.75 * (5.5 * 1.1)});
    }
    if (block.Kind == note::Paragraph) {
      if (block.Items.empty()) continue;
      for (const note::Line& source : block.Items.front().Lines)
        for (note::Line& wrapped : wrapNoteSpans(source, W)) out.push_back(noteLine{.spans = std::move(wrapped)});
      continue;
    }
    for (std::size_t j = 0; j < block.Items.size(); ++j) {
      bool firstLine = true;
      for (const note::Line& source : block.Items[j].Lines) {
        for (note::Line& wrapped : wrapNoteSpans(source, W - 9)) {
          noteLine nl{.spans = std::move(wrapped)};
          // Only an item's first line gets the marker; its wrapped and further source lines go
          // without. Numbers count from the block's Start: with Start 3 the second item is "4.".
          if (firstLine) {
            if (block.Kind == note::Bullet) nl.bullet = true;
            else nl.marker = std::to_string(static_cast<int64_t>(j) + block.Start) + ".";
          }
          firstLine = false;
          out.push_back(std::move(nl));
        }
      }
    }
  }
  return out;
}

}  // namespace kivo::vellum
