/*
 * Checks the quotation layout from two sides: the measures and fragment plans a composer returns,
 * and the runs, boxes and pictures found on the composed pages. The page tests vary one sample
 * input, derive its geometry, compose the same input and compare where texts and fills landed with
 * sums built on that geometry. Many expected figures are multiples of 0.75, which doubles hold
 * exactly, so they are compared with plain equality. One engine is shared throughout, since a
 * composer only keeps a reference to it.
 */
#include "backend/render/vellum/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "backend/assets/assets.h"
#include "backend/render/vellum/engine.h"
#include "backend/render/vellum/pdf_test_util.h"

namespace kivo::vellum {
namespace {

using namespace testutil;

// Built on the first call and kept until the program ends, so the reference inside each temporary
// composer stays valid and the fonts are loaded once.
const Engine& engine() {
  static const Engine e =
      *NewEngine(embedded::assets(), "assets/inter-medium.ttf", "assets/inter-bold.ttf", "assets/inter-italic.ttf");
  return e;
}

// Quantity and prices are the same for each item, and the quantity is "2" so that a lone item 1
// has the only run reading "1".
Item line(int64_t no, std::string desc) {
  return Item{.DescMain = std::move(desc), .Qty = "2", .UoM = "unit", .UnitPrice = "6.250.000", .Total = "12.500.000",
              .Disc = "6.250.000", .DescLines = {}, .Package = std::nullopt, .No = no};
}

// The head of the documented example: two address entries, a recipient address of two lines,
// one-line meta values and subject, four one-line terms, a sub-total and the grand total.
Input example() {
  Input in;
  in.CompanyName = "PT Kivo Teknik Batam";
  in.CompanyAddress = {"Jl. Engku Putri 1", "Batam Centre"};
  in.Subject = "Pompa air dan instalasi";
  in.RecipientName = "Ibu Sari";
  in.RecipientCompany = "PT Pelanggan Setia";
  in.RecipientAddress = "Kawasan Industri Batamindo Blok A nomor 12, Jalan Rasamala, Muka Kuning, Batam";
  in.QuoteNumber = "15012500042";
  in.Date = "14 December 2025";
  in.ValidUntil = "13 January 2026";
  in.Revision = "02";
  in.Terms = {"Payment 30 days.", "Valid 30 days.", "Lead time 2 weeks.", "Delivery FOB."};
  in.Currency = "IDR";
  in.DisplaySubTotal = "25.000.000";
  in.DisplayGrandTotal = "25.000.000";
  in.Closing = "Thank you for your trust.";
  return in;
}

// Geometry goes in with its defaults and comes back filled. The composer is a temporary, which is
// fine because the layout is returned by value.
layout derived(const Input& in) { return composer(engine()).derive(layout{in, {}}); }

// Runs of a page whose text is exactly s.
std::vector<run> runsOf(const page& pg, std::string_view s) {
  std::vector<run> out;
  // The whole text must match, so a search for "2" does not hit "12.500.000". Matches are copied
  // out and stay usable after the page is gone.
  for (const primitive& p : pg.prims)
    if (const run* r = std::get_if<run>(&p); r && r->text == s) out.push_back(*r);
  return out;
}

// (page index, run) of the only run with this text.
std::pair<std::size_t, run> findRun(const std::vector<page>& pages, std::string_view s) {
  std::vector<std::pair<std::size_t, run>> hits;
  for (std::size_t i = 0; i < pages.size(); ++i)
    for (const run& r : runsOf(pages[i], s)) hits.push_back({i, r});
  // A fatal assertion cannot be used in a function that returns a value, so a miss is recorded
  // here and the caller gets page index 99, which fails its page check as well.
  EXPECT_EQ(hits.size(), 1u) << s;
  return hits.empty() ? std::pair<std::size_t, run>{99, {}} : hits.front();
}

TEST(Layout, GeometryFigures) {
  composer c(engine());
  Input in = example();
  layout l = derived(in);
  // The expected infoH of 105 counts two address lines of 12 points each, so a font change that
  // wraps the address differently stops the test here.
  ASSERT_EQ(c.recipientAddressLines(l).size(), 2u);
  // The figures build on each other: infoTop 168 + infoH 105 + 13.5 gives subjectTop 286.5, and
  // 286.5 + subjectH 31.5 + 13.5 gives tableTop 331.5. Below the 36 point table head, 805.5 -
  // 331.5 - 36 = 438 points are left for rows.
  const geometry& g = l.g;

  Input three = example();
  three.CompanyAddress = {"Jl. Engku Putri 1", "Batam", "Centre"};  // drawn on one wrapped line
  Input eight = example();
  // The head's height follows the number of entries, not the wrapped lines they are drawn on: five
  // entries more than the three above move eyebrowTop by 5 * 12.75, from 147 to 210.75.
  eight.CompanyAddress = {"Jl. Engku Putri 1", "Batam", "Riau", "Tel 1", "Fax 2", "a@b.id", "www", "NPWP 3"};
  Input noAddress = example();
  // Without address lines the recipient's parts add up to only 3.75 + 77.25 = 81, yet infoH stays
  // at 99, which is metaHeight's 88.5 plus 10.5.
  noAddress.RecipientAddress = "";
  Input withQR = example();
  withQR.QRPNG = png(1, 1, {0, 0, 0, 255});

  // Figures given to the last bit are compared exactly, rounded ones to 1e-9.
  struct tc {
    const char* name;
    double got, want;
    bool rounded = false;
  } cases[] = {
      {"contentX", g.contentX, 56.25},
      {"contentW", g.contentW, 484.5},
      {"colX[1]", g.colX[1], 90},
      {"colX[2]", g.colX[2], 240},
      {"colX[7]", g.colX[7], 540.75},
      {"eyebrowTop", g.eyebrowTop, 143.25},
      {"infoTop", g.infoTop, 168},
      {"metaW", g.metaW, 180},
      {"recipientW", g.recipientW, 294},
      {"metaHeight", c.metaHeight(l), 88.5},
      {"infoH", g.infoH, 105},
      {"subjectTop", g.subjectTop, 286.5},
      {"subjectH", g.subjectH, 31.5},
      {"tableTop", g.tableTop, 331.5},
      {"room below the table head", g.bodyBottom - g.tableTop - 36, 438},
      {"termsW", g.termsW, 284.4},
      {"totalsW", g.totalsW, 189.6, true},
      {"tncHeight", c.tncHeight(g.termsW, l), 98.4},
      {"totalsH", g.totalsH, 61.012499999999996},
      {"footerH", g.footerH, 98.4},
      {"decorH", g.decorH, 28.3875, true},
      {"noteH without a note", g.noteH, 0},
      {"closingH", g.closingH, 11.9625},
      {"verifyH without a code", g.verifyH, 27.75},
      {"verifyH with a code", derived(withQR).g.verifyH, 82.5},
      {"eyebrowTop, three entries", derived(three).g.eyebrowTop, 147},
      {"eyebrowTop, eight entries on one line", derived(eight).g.eyebrowTop, 210.75},
      {"infoH, empty recipient address", derived(noAddress).g.infoH, 99},
      {"one-line main row", rowHeightWithMin(1, {}, 15, 15.95), 27.75},
      {"two-line main row", rowHeightWithMin(2, {}, 15, 15.95), 39},
      {"eyebrow rule keeps the default title", c.eyebrowLabelWidth("QUOTATION"), 85.5},
  };
  // Row heights round down in whole pixels before scaling: one line gives 15 + 0.75 * floor(15.95)
  // + 1.5 = 27.75, two lines give 15 + 0.75 * floor(30.8) + 1.5 = 39.
  for (const tc& t : cases) {
    if (t.rounded) EXPECT_NEAR(t.got, t.want, 1e-9) << t.name;
    else EXPECT_EQ(t.got, t.want) << t.name;
  }
}

TEST(Layout, NoteLinesAndGaps) {
  composer c(engine());
  Input in = example();
  in.Note = "Prices are **firm**.\n- first point\n- second point\n\nClosing *remark*.\n3. third\n4. fourth";
  layout l = derived(in);
  std::vector<noteLine> lines = c.noteLines(l);
  // Separators are entries of the list too: paragraph, gap, two bullets, gap, paragraph, gap, two
  // numbered items. The blank line in the source adds no entry of its own, because the change from
  // list to paragraph already has its separator.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1].gap, 3.3000000000000003);  // paragraph, then a list
  EXPECT_TRUE(lines[2].bullet);
  EXPECT_EQ(lines[4].gap, 4.5375000000000005);  // list, then a paragraph
  EXPECT_EQ(lines[6].gap, 3.3000000000000003);
  EXPECT_EQ(lines[7].marker, "3.");  // numbering keeps its first number
  EXPECT_EQ(lines[8].marker, "4.");
  // The asterisks are gone, and the space before the bold word stays with the plain span in front
  // of it.
  EXPECT_EQ(lines[0].spans, (note::Line{{"Prices are ", false, false}, {"firm", true, false}, {".", false, false}}));
  // Six shown lines and three gaps.
  EXPECT_DOUBLE_EQ(l.g.noteH, 3.3000000000000003 + 4.5375000000000005 + 3.3000000000000003 + 35.55 + 6 * 11.9625);

  // Differently styled pieces that touch form one word; a bold span after a plain one joins with
  // a plain space.
  EXPECT_EQ(noteWords({{"ab", false, false}, {"cd ef", true, false}}),
            (std::vector<note::Line>{{{"ab", false, false}, {"cd", true, false}}, {{"ef", true, false}}}));
  // At 400 points both words fit on one line. The space between them is carried by the plain span,
  // not the bold one.
  EXPECT_EQ(c.wrapNoteSpans({{"x", true, false}, {" y", false, false}}, 400),
            (std::vector<note::Line>{{{"x", true, false}, {" y", false, false}}}));
}

// A fragment may fill its room exactly. Two lines need 15 + 0.75 * 30 + 1.5 = 39 of the 39 points
// given, while a third would need 15 + 0.75 * floor(46.2) + 1.5 = 51.
TEST(Layout, FragmentPlans) {
  composer c(engine());
  std::vector<std::string> three = {"a", "b", "c"};
  // Two bullets in three wrapped lines. The 3 pixel spacing is counted per bullet, and a cut may
  // fall inside a bullet: with 50 points, two sub-lines take 42, and the third, a continuation,
  // would raise that to 54.
  std::vector<subLine> bullets = {{"one", true}, {"two", true}, {"two more", false}};
  struct tc {
    const char* name;
    std::vector<std::string> lines;
    std::vector<subLine> subs;
    rowKind kind;
    bool first;
    // In the rowPart case the description and one bullet take 9 + 0.75 * floor(39.8) + 1.5 = 39.75
    // of 45 points. The next bullet would bring that to 54, so it is left for a later fragment.
    double room;
    std::size_t wantLines, wantSubs;
    double wantHeight;
  } cases[] = {
      // 15 + 0.75 * floor(30.8) + 1.5
      {"two of three lines", three, {}, rowMain, true, 39, 2, 0, 39},
      {"later fragment has no minimum", {"a"}, {}, rowMain, false, 30, 1, 0, 27.75},
      {"all lines, bullets until one does not fit", {"a"}, bullets, rowPart, true, 45, 1, 1, 9 + 0.75 * std::floor(15.4 + 6 + 3 + 15.4) + 1.5},
      {"only bullets left", {}, bullets, rowMerged, false, 50, 0, 2, 9 + 0.75 * std::floor(6 + 3 * 2 + 15.4 * 2) + 1.5},
  };
  for (const tc& t : cases) {
    auto plan = c.planFragment(t.lines, t.subs, t.kind, t.first, t.room);
    ASSERT_TRUE(plan) << t.name << ": " << plan.error().text();
    EXPECT_EQ(plan->lines, t.wantLines) << t.name;
    EXPECT_EQ(plan->subs, t.wantSubs) << t.name;
    EXPECT_EQ(plan->height, t.wantHeight) << t.name;
  }
  // Even one line needs 27.75 points, so 20 is an error and not an empty plan.
  EXPECT_EQ(c.planFragment(three, {}, rowMain, true, 20).error().text(), "vellum: no description line fits in 20.00pt");
  // A row with nothing left to place is an error as well, however much room there is.
  EXPECT_FALSE(c.planFragment({}, {}, rowMerged, true, 500));
}

TEST(Layout, OneShortItemMakesOnePage) {
  Input in = example();
  in.Items = {line(1, "Pompa sentrifugal")};
  layout l = derived(in);
  auto pages = *engine().compose(in);
  ASSERT_EQ(pages.size(), 1u);
  const page& pg = pages[0];
  // The card lies underneath everything else, and ends 19.5 below the verification block.
  const box* card = std::get_if<box>(&pg.prims[0]);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->fill, engine().pal.Paper);
  // With the sample head the blocks stack as follows: row at 367.5, footer cards at 408.75,
  // closing at 523.65, verification at 562.6125, and the card ends at 609.8625. That is well above
  // bodyBottom, hence the single page.
  double rowTop = l.g.tableTop + 36;
  double footerTop = rowTop + 27.75 + 13.5;
  double closingTop = footerTop + l.g.footerH + 13.5 + 3;
  double verifyTop = closingTop + l.g.closingH + 13.5 + 13.5;
  EXPECT_EQ(pg.bottom, verifyTop + 27.75 + 19.5);
  EXPECT_EQ(card->h, pg.bottom - 36.75);
  // Text in a one-line row sits 16.5 below the row's top, 7.5 of it padding and 9 down to the
  // baseline. The number cell has its own offset, 0.1875 lower.
  EXPECT_EQ(findRun(pages, "Pompa sentrifugal").second.baseline, rowTop + 16.5);
  EXPECT_EQ(findRun(pages, "1").second.baseline, rowTop + 16.6875);
  EXPECT_EQ(findRun(pages, in.Closing).second.baseline, closingTop + 9);
}

// The head of example() with a recipient address of twenty lines leaves exactly 222 points below
// the table head: eight one-line rows.
TEST(Layout, RowsFillTheFirstPageExactly) {
  composer c(engine());
  Input in = example();
  in.RecipientAddress.clear();
  // Each word is too wide to share a line with the next, so twenty words give twenty lines.
  for (int i = 0; i < 20; ++i) in.RecipientAddress += "Kompleks-Pergudangan-Batamindo-Blok ";
  layout l = derived(in);
  ASSERT_EQ(c.recipientAddressLines(l).size(), 20u);
  // Eighteen address lines more than in example() push the table down by 18 * 12 = 216, which
  // leaves 438 - 216 = 222 points. If this drifts, the checks on rows 8 and 9 no longer test the
  // exact boundary.
  ASSERT_EQ(l.g.bodyBottom - l.g.tableTop - 36, 8 * 27.75);

  // Items are added after the geometry was derived, since they do not move the table's top. The
  // ninth is the first that cannot fit.
  for (int n = 1; n <= 9; ++n) in.Items.push_back(line(n, "Row " + std::to_string(n)));
  auto pages = *engine().compose(in);
  ASSERT_GE(pages.size(), 2u);
  auto [p8, r8] = findRun(pages, "Row 8");
  EXPECT_EQ(p8, 0u);
  EXPECT_EQ(r8.baseline, l.g.bodyBottom - 27.75 + 16.5);  // its bottom is the body's bottom
  // The card closes flush with the last row when the table runs on to another page.
  EXPECT_EQ(pages[0].bottom, l.g.bodyBottom);
  auto [p9, r9] = findRun(pages, "Row 9");
  EXPECT_EQ(p9, 1u);
  // Rows on a later page start at 37.5 straight away, because the table head is not repeated.
  EXPECT_EQ(r9.baseline, 37.5 + 16.5);
  // Later pages have no table head.
  EXPECT_TRUE(runsOf(pages[1], "Description").empty());
  EXPECT_EQ(runsOf(pages[0], "Description").size(), 1u);
}

TEST(Layout, ALongRowIsSplitLineByLine) {
  Input in = example();
  std::string desc;
  // Each word carries its own number from 101 to 180 and fills a line by itself, so a run's text
  // tells which line of the description it is.
  for (int i = 1; i <= 80; ++i) desc += "Pipa-galvanis-ukuran-" + std::to_string(100 + i) + " ";
  in.Items = {line(1, "Pompa"), line(2, desc)};
  layout l = derived(in);
  auto rows = composer(engine()).measureRows(l);
  ASSERT_EQ(rows[1].lines.size(), 80u);
  auto pages = *engine().compose(in);
  ASSERT_GE(pages.size(), 2u);

  // Page 1: item 1 and as many lines of item 2 as fit; the rest opens page 2 at 37.5.
  double top2 = l.g.tableTop + 36 + 27.75;
  double room = l.g.bodyBottom - top2;
  // Repeats the row height formula to find the cut. The room is 805.5 - 395.25 = 410.25 points: 34
  // lines take 408.75, a 35th would take 420.75, so the line ending in 134 is the last on page 1
  // and 135 opens page 2.
  std::size_t firstLines = 0;
  while (15 + 0.75 * std::floor(15.4 * static_cast<double>(firstLines + 1)) + 1.5 <= room) ++firstLines;
  auto [pa, ra] = findRun(pages, "Pipa-galvanis-ukuran-101");
  EXPECT_EQ(pa, 0u);
  EXPECT_EQ(ra.baseline, top2 + 16.5);
  auto [pb, rb] = findRun(pages, "Pipa-galvanis-ukuran-" + std::to_string(100 + firstLines));
  EXPECT_EQ(pb, 0u);
  auto [pc, rc] = findRun(pages, "Pipa-galvanis-ukuran-" + std::to_string(101 + firstLines));
  EXPECT_EQ(pc, 1u);
  // A later fragment keeps the full top padding, so its first baseline is again 16.5 below its
  // top.
  EXPECT_EQ(rc.baseline, 37.5 + 7.5 + 9);

  // Number, quantity and prices only on the first fragment.
  for (const char* figure : {"2", "unit", "6.250.000", "12.500.000"}) {
    EXPECT_FALSE(runsOf(pages[0], figure).empty()) << figure;
    EXPECT_TRUE(runsOf(pages[1], figure).empty()) << figure;
  }
  // Item 2 is shaded on both pages.
  auto shadedAt = [&](const page& pg, double y) {
    // Row shading is a clipped Surface fill, while a note card has the same colour but no clip.
    // The exact comparison of y picks the fill that starts at the given row.
    for (const primitive& p : pg.prims)
      if (const box* b = std::get_if<box>(&p); b && b->clip && b->fill == engine().pal.Surface && b->y == y) return true;
    return false;
  };
  EXPECT_TRUE(shadedAt(pages[0], top2));
  EXPECT_TRUE(shadedAt(pages[1], 37.5));
}

TEST(Layout, EverySecondItemIsShaded) {
  Input in = example();
  Item pkg = line(2, "Paket instalasi");
  pkg.Package = Package{.Parts = {Part{.SubNo = "2.1", .Desc = "Pipa", .Qty = "1", .UoM = "set", .UnitPrice = "1",
                                       .Total = "1", .Disc = "1", .Bullets = {"galvanis"}},
                                  Part{.SubNo = "2.2", .Desc = "Kabel", .Qty = "1", .UoM = "set", .UnitPrice = "1",
                                       .Total = "1", .Disc = "1", .Bullets = {}}},
                        .ShowPrices = true};
  // The package in the middle becomes three rows, a header and two parts, which makes five rows
  // out of three items.
  in.Items = {line(1, "Pompa"), pkg, line(3, "Panel")};
  layout l = derived(in);
  auto rows = composer(engine()).measureRows(l);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1].kind, rowPackageHeader);
  EXPECT_EQ(rows[2].kind, rowPart);
  auto pages = *engine().compose(in);
  ASSERT_EQ(pages.size(), 1u);

  double y = l.g.tableTop + 36;
  // Shading goes by item and not by row: the package's header and both parts share the shade of
  // item 2, and item 3 is plain again.
  const bool want[] = {false, true, true, true, false};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    int surfaces = 0;
    for (const primitive& p : pages[0].prims)
      if (const box* b = std::get_if<box>(&p); b && b->clip && b->fill == engine().pal.Surface && b->y == y) ++surfaces;
    EXPECT_EQ(surfaces > 0, want[i]) << "row " << i + 1;
    // Rows touch, so adding up the measured heights gives each row's top.
    y += rows[i].height;
  }
}

TEST(Layout, ATallNoteContinuesOnTheNextPagesInsideTheCards) {
  Input in = example();
  in.Items = {line(1, "Pompa")};
  std::string note;
  // Stops at the first length of 990 or more, which gives 158 one-line bullets with distinct
  // texts. At 11.9625 points each they need about 1890 points.
  for (int i = 0; note.size() < 990; ++i) note += "- n" + std::to_string(i) + "\n";
  in.Note = note;
  composer c(engine());
  layout l = derived(in);
  // 768 is a later page's whole body, from 37.5 to 805.5, so the note cannot fit on one page
  // wherever it starts.
  ASSERT_GT(l.g.noteH, 768);
  auto pages = *engine().compose(in);
  ASSERT_GE(pages.size(), 3u);
  for (const page& pg : pages) {
    EXPECT_LE(pg.bottom, 807 + 19.5);
    for (const primitive& p : pg.prims) {
      if (const run* r = std::get_if<run>(&p)) {
        EXPECT_LE(r->baseline, pg.bottom) << r->text;
      }
      if (const box* b = std::get_if<box>(&p)) {
        EXPECT_LE(b->y + b->h, pg.bottom + 0.0001);
      }
    }
  }
  // Every note line is drawn once, the heading once.
  std::vector<noteLine> lines = c.noteLines(l);
  // The result is dropped on purpose: findRun itself fails unless the text occurs exactly once, so
  // both a lost line and one drawn twice are caught.
  for (const noteLine& nl : lines)
    if (!nl.spans.empty()) findRun(pages, nl.spans.front().Text);
  findRun(pages, "Note");
}

// Each card of a cut note ends 9.75 below its last line, as a whole note does, also where the cut
// falls next to the spacing between two blocks.
TEST(Layout, EveryCardOfACutNoteEndsUnderItsLastLine) {
  // Each extra item moves the note down by one row of 27.75 points, so the page break meets the
  // repeating pattern of paragraph, gap, bullet and gap at a different place.
  for (int shift = 0; shift < 6; ++shift) {
    Input in = example();
    in.Items = {line(1, "Pompa")};
    for (int i = 0; i < shift; ++i) in.Items.push_back(line(2 + i, "Panel"));
    std::string note;
    for (int i = 0; i < 40; ++i) note += "Paragraph " + std::to_string(i) + "\n- bullet " + std::to_string(i) + "\n\n";
    in.Note = note;
    layout l = derived(in);
    ASSERT_GT(l.g.noteH, 768);
    auto pages = *engine().compose(in);
    int cards = 0;
    for (const page& pg : pages)
      for (const primitive& p : pg.prims) {
        const box* card = std::get_if<box>(&p);
        // Picks out the note's cards among the boxes: Surface fill, full content width, no
        // outline, and no clip, which rules out shaded table rows.
        if (!card || card->clip || !card->stroke.empty() || card->fill != engine().pal.Surface ||
            card->x != l.g.contentX || card->w != l.g.contentW)
          continue;
        ++cards;
        double last = 0;
        // Takes the lowest baseline inside the card, so the last shown line is found without
        // knowing which one the break left there.
        for (const primitive& q : pg.prims)
          if (const run* r = std::get_if<run>(&q); r && r->baseline > card->y && r->baseline < card->y + card->h)
            last = std::max(last, r->baseline);
        // A baseline lies 9 below its line's top, which leaves 11.9625 - 9 = 2.9625 of the line.
        // With 9 of padding and 0.75 more, the card ends 12.7125 below the last baseline.
        EXPECT_NEAR(card->y + card->h - last, 0.75 + 9 + 11.9625 - 9, 1e-9) << "shift " << shift << ", card " << cards;
      }
    // One card would mean that the note was not cut, and the distance check above would prove
    // nothing about breaks.
    EXPECT_GE(cards, 2) << shift;
  }
}

TEST(Layout, AHeadTallerThanThePageIsCut) {
  composer c(engine());
  Input in = example();
  in.RecipientAddress.clear();
  in.Subject.clear();
  // Each head text is made far longer than its limit, so that all the limits apply together and
  // their sum is what must still fit.
  for (int i = 0; i < 400; ++i) {
    in.RecipientAddress += "Gudang-Kawasan-Industri-Batamindo ";
    in.Subject += "Pekerjaan ";
    in.CompanyAddress.push_back("Jalan nomor " + std::to_string(i));
  }
  in.CompanyName = std::string(40, 'W') + " " + std::string(40, 'W') + " " + std::string(40, 'W') + " " + std::string(40, 'W');
  for (int i = 0; i < 30; ++i) {
    in.RecipientName += "Prawiranegara ";
    in.RecipientCompany += "Kepulauan ";
  }
  in.Items = {line(1, "Pompa")};
  layout l = derived(in);
  // Table head and one one-line row must fit, so tableTop may be at most 805.5 - 27.75 - 36 =
  // 741.75.
  EXPECT_LE(l.g.tableTop + 36 + 27.75, l.g.bodyBottom);
  std::vector<std::string> address = c.recipientAddressLines(l);
  ASSERT_EQ(address.size(), 20u);
  // Text that was cut ends in an ellipsis on the last line kept.
  EXPECT_TRUE(address.back().ends_with("\u2026"));
  EXPECT_EQ(c.companyNameLines(l).size(), 3u);

  auto pages = *engine().compose(in);
  // The brand's rule stays above the eyebrow, the first row stays on the first page.
  for (const primitive& p : pages[0].prims)
    if (const box* b = std::get_if<box>(&p); b && b->fill == engine().pal.Rule && b->w == 522 - 1.5) {
      // The loop's filter finds the rule by its width of 520.5, the card's 522 less 0.75 on either
      // side.
      EXPECT_LT(b->y, l.g.eyebrowTop);
    }
  EXPECT_EQ(findRun(pages, "Pompa").first, 0u);
}

// A recipient name or company wider than the card wraps inside it and moves the address down,
// instead of running under the meta card.
TEST(Layout, LongRecipientNamesWrapInsideTheCard) {
  composer c(engine());
  Input in = example();
  in.RecipientName = "Bapak Ir. Haji Muhammad Ridwan Kamil Setiawan Prawiranegara";
  in.RecipientCompany = "PT Perusahaan Listrik Negara (Persero) Unit Induk Wilayah Riau dan Kepulauan Riau";
  layout l = derived(in);
  ASSERT_EQ(c.recipientNameLines(l).size(), 2u);
  ASSERT_EQ(c.recipientCompanyLines(l).size(), 2u);
  // Painters only append to the page they are given, so one block can be drawn on an empty page
  // without composing a document.
  page pg;
  c.drawInfoRow(pg, l);
  // One extra name line and one extra company line shift what follows by 12 each. The company
  // therefore starts at 63, right after the second name line at 51, while the address, coming
  // after both, moves by the full 24.
  const double Y = l.g.infoTop;
  struct tc {
    const char* name;
    double got, want;
  } cases[] = {
      {"infoH", l.g.infoH, 3.75 + 24 + 24 + 77.25},
      {"second name line", runsOf(pg, c.recipientNameLines(l)[1]).at(0).baseline, Y + 51},
      {"first company line", runsOf(pg, c.recipientCompanyLines(l)[0]).at(0).baseline, Y + 63},
      {"Address:", runsOf(pg, "Address:").at(0).baseline, Y + 67.5 + 24},
      {"first address line", runsOf(pg, c.recipientAddressLines(l)[0]).at(0).baseline, Y + 79.5 + 24},
      {"ordinary infoH", derived(example()).g.infoH, 105},
  };
  for (const tc& t : cases) EXPECT_EQ(t.got, t.want) << t.name;
  for (const std::string& s : c.recipientCompanyLines(l)) {
    const run r = runsOf(pg, s).at(0);  // a copy: the list is a temporary
    // The right edge of the text must keep 10.5 points clear of the recipient card's edge,
    // measured with the bold face at 8.25.
    EXPECT_LE(r.x + engine().Width(s, true, 8.25), l.g.contentX + l.g.recipientW - 10.5) << s;
  }
}

// Every primitive but the pictures, with its geometry, so two pages can be compared.
std::string sketchWithoutPictures(const page& pg) {
  // Numbers are printed with the stream's default six significant digits, so differences smaller
  // than that do not count as a move.
  std::ostringstream out;
  for (const primitive& p : pg.prims) {
    if (const run* r = std::get_if<run>(&p)) out << "run " << r->text << " " << r->x << " " << r->baseline << "\n";
    if (const box* b = std::get_if<box>(&p))
      out << "box " << b->fill << " " << b->x << " " << b->y << " " << b->w << " " << b->h << "\n";
  }
  return out.str();
}

// A logo keeps its shape inside the 64.5 point square, against the square's right and top edges;
// nothing else on the page moves.
TEST(Layout, TheLogoFitsItsBoxWithItsShapeKept) {
  struct Case {
    const char* name;
    // The longer side is scaled to 64.5 and the other follows: 300 by 20 pixels gives a height of
    // 64.5 * 20 / 300 = 4.3.
    unsigned width, height;
    double w, h;
  };
  const Case cases[] = {
      {"square", 64, 64, 64.5, 64.5},
      {"wide", 240, 120, 64.5, 32.25},
      {"tall", 120, 240, 32.25, 64.5},
      {"banner", 300, 20, 64.5, 4.3},
  };
  Input in = example();
  in.Items = {line(1, "Pompa sentrifugal")};
  // Right is 540.75, the table's right edge, and top is 57. A narrower logo keeps its right edge
  // there and moves its x instead.
  const double right = 37.5 + 0.75 + 18 + 484.5, top = 36.75 + 0.75 + 7.5 + 12;
  std::string square;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four bytes for each pixel. Comparing the data afterwards separates the logo from any other
    // picture on the page.
    in.LogoPNG = png(c.width, c.height, std::vector<unsigned char>(std::size_t{4} * c.width * c.height, 90));
    auto pages = engine().compose(in);
    ASSERT_TRUE(pages) << pages.error().text();
    std::vector<picture> pictures;
    for (const primitive& p : (*pages)[0].prims)
      if (const picture* pic = std::get_if<picture>(&p); pic && pic->data == in.LogoPNG) pictures.push_back(*pic);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_DOUBLE_EQ(pictures[0].w, c.w);
    EXPECT_DOUBLE_EQ(pictures[0].h, c.h);
    EXPECT_DOUBLE_EQ(pictures[0].x + pictures[0].w, right);
    EXPECT_EQ(pictures[0].y, top);
    const std::string rest = sketchWithoutPictures((*pages)[0]);
    // The first case supplies the reference, and the later shapes must leave the same runs and
    // boxes behind.
    if (square.empty()) square = rest;
    EXPECT_EQ(rest, square);
  }
}

TEST(Layout, TotalsRows) {
  composer c(engine());
  Input in = example();
  // Labels are set by hand because totalsRows is called on the plain input, without derive
  // completing them.
  in.Labels = labels::DefaultLabels();
  EXPECT_EQ(c.totalsRows(in).size(), 2u);
  in.DiscountAmount = 5;
  in.DiscountPercent = "10";
  in.DisplayDiscount = "1.250.000";
  in.PpnAmount = 7;
  auto rows = c.totalsRows(in);
  // Discount and PPN rows appear once their amounts are not zero. They go between the sub-total
  // and the grand total, which stays last.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].label, "Discount (10%)");
  EXPECT_EQ(rows[1].colour, engine().pal.Green);
  EXPECT_TRUE(rows[3].grand);
  // A currency code the catalogue does not know falls back to IDR in the price heads.
  EXPECT_EQ(HeadLabels("XYZ", in.Labels)[6], in.Labels.ColumnTotal + " IDR");
}

}  // namespace
}  // namespace kivo::vellum
