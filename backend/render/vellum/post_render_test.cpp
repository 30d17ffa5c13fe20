// The passes inside the render pipeline: what a finished file holds after them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "backend/assets/assets.h"
#include "backend/render/vellum/engine.h"
#include "backend/render/vellum/pdf_test_util.h"
#include "backend/render/vellum/post_fixture.h"
#include "backend/render/vellum/post_gradient.h"
#include "backend/render/vellum/post_passes.h"
#include "backend/render/vellum/vellum.h"

namespace kivo::vellum {
namespace {

using namespace testutil;

// Pixels are stored row by row from the top left, three bytes each. at() takes points, also from
// the top left: at 72 dpi a point is a pixel, at 50 dpi x = 72 falls on column 50. It does not
// check the range, so the point must lie on the page.
struct raster {
  int width = 0, height = 0;
  std::string rgb;
  std::array<int, 3> at(double xPt, double yPt, double dpi) const {
    int x = static_cast<int>(xPt * dpi / 72), y = static_cast<int>(yPt * dpi / 72);
    // The bytes are read as unsigned because plain char may be signed, which would turn 0xFF into
    // -1. The cast of y makes the index arithmetic run in size_t.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (std::size_t(y) * width + x);
    return {p[0], p[1], p[2]};
  }
};

// Every page of the file as pixels, through pdftoppm.
std::vector<raster> rasterize(const std::string& pdf, int dpi) {
  // mkdtemp writes the chosen name over the X characters, so this has to be an array that can be
  // modified.
  char dir[] = "/tmp/kivo-raster-XXXXXX";
  // A failure here or in pdftoppm shows only as an empty list, so a caller that relies on the
  // pages should check their number.
  if (!mkdtemp(dir)) return {};
  std::string base = dir;
  // The temporary stream closes at the end of this statement, so the file is complete before
  // pdftoppm opens it.
  std::ofstream(base + "/in.pdf", std::ios::binary) << pdf;
  std::string cmd = "pdftoppm -r " + std::to_string(dpi) + " " + base + "/in.pdf " + base + "/p 2>/dev/null";
  std::vector<raster> pages;
  if (std::system(cmd.c_str()) == 0) {
    for (int n = 1;; ++n) {
      std::string path;
      // pdftoppm pads the page number to the width of the last one: page 1 is p-1.ppm in a file of
      // nine pages and p-01.ppm in a file of ten. Each width is tried, and the first number
      // without a file ends the loop.
      for (const char* fmt : {"%s/p-%d.ppm", "%s/p-%02d.ppm", "%s/p-%03d.ppm"}) {
        char buf[512];
        std::snprintf(buf, sizeof buf, fmt, base.c_str(), n);
        if (access(buf, R_OK) == 0) path = buf;
      }
      if (path.empty()) break;
      std::ifstream in(path, std::ios::binary);
      std::string magic;
      int maxval = 0;
      raster r;
      in >> magic >> r.width >> r.height >> maxval;
      // Drops the single whitespace byte after the header. Left in, it would shift every colour
      // channel by one.
      in.get();
      r.rgb.assign(std::istreambuf_iterator<char>(in), {});
      pages.push_back(std::move(r));
      // Images are deleted as they are read, since rmdir below removes only an empty directory.
      std::remove(path.c_str());
    }
  }
  std::remove((base + "/in.pdf").c_str());
  rmdir(dir);
  return pages;
}

std::size_t pixelsOf(const raster& r, rgbBytes c) {
  std::size_t n = 0;
  // The bound leaves out an incomplete pixel at the end of the data.
  for (std::size_t i = 0; i + 2 < r.rgb.size(); i += 3)
    n += static_cast<unsigned char>(r.rgb[i]) == c[0] && static_cast<unsigned char>(r.rgb[i + 1]) == c[1] &&
         static_cast<unsigned char>(r.rgb[i + 2]) == c[2];
  return n;
}

// Sentinel fills left in any content stream of the file.
std::size_t sentinelLines(const std::string& pdf, const sentinels& s) {
  std::size_t n = 0;
  for (const std::string& body : objectsWith(pdf, "stream")) {
    // Font programs and images are binary data, not drawing operators, so their bytes are not
    // searched for fills.
    if (body.find("/FontFile2") != std::string::npos || body.find("/Subtype /Image") != std::string::npos) continue;
    std::string data = streamData(body);
    n += countSentinelFills(data, s.gradient) + countSentinelFills(data, s.clip);
  }
  return n;
}

// Built on first use and shared by all tests here, so the fonts are loaded once. It is handed out
// as const; a test that needs another theme makes its own engine through WithTheme.
const Engine& engine() {
  static Engine e =
      NewEngine(embedded::assets(), "assets/inter-medium.ttf", "assets/inter-bold.ttf", "assets/inter-italic.ttf").value();
  return e;
}

// Two pages of boxes: gradients (one stroked and rounded, like the info-row decoration) and
// clipped cells, drawn through the engine and finished by the passes.
Result<std::string> boxesDocument(const sentinels& s, std::vector<std::vector<clippedFill>>* clipsOut = nullptr) {
  std::vector<page> pages(2);
  pages[0].add(box{.gradient = ramp{"#1A237E", "#284AF3"}, .x = 20, .y = 20, .w = 400, .h = 30});
  // The two cells share one clip region 60 high and fill half of it each, from 100 to 130 and from
  // 130 to 160. Each cell therefore touches only two of the rounded corners.
  pages[0].add(box{.clip = clipRegion{40, 100, 300, 60, 12, 12, 12, 12}, .fill = "#D6E4FF", .x = 40, .y = 100, .w = 300, .h = 30});
  pages[0].add(box{.clip = clipRegion{40, 100, 300, 60, 12, 12, 12, 12}, .fill = "#F4F7FF", .x = 40, .y = 130, .w = 300, .h = 30});
  pages[0].add(run{.text = "Grand Total", .x = 40, .baseline = 250, .size = 12, .bold = true});
  pages[1].add(box{.gradient = ramp{"#DCE8FF", "#CBDAFE"}, .stroke = "#C9D8FE", .x = 50, .y = 300, .w = 200, .h = 80,
                   .lw = 0.75, .radius = 7.5});
  pages[1].add(box{.clip = clipRegion{50, 400, 200, 40, 0, 0, 10, 10}, .fill = "#FFFFFF", .stroke = "#D3E2FF", .x = 50,
                   .y = 400, .w = 200, .h = 40, .lw = 0.75});
  PdfWriter w;
  w.SetInfo({"Quotation", "", "", "kivo pdfengine", "kivo pdfengine"});
  w.RegisterFace("inter", engine().regular);
  w.RegisterFace("interb", engine().bold);
  std::vector<std::vector<gradient>> gradients;
  std::vector<std::vector<clippedFill>> clips;
  // Each page adds one entry to both lists, even an empty one, because the passes match lists to
  // pages by index.
  for (const page& pg : pages) {
    TRY(w.BeginPage(pageW, pageH));
    // The records come back in the order the fills were drawn, which is the order the gradient
    // pass pairs them in.
    gradients.push_back(TRY(engine().drawPage(w, pg, s)));
    clips.push_back(collectClips(pg));
    TRY(w.EndPage());
  }
  // Copied while the lists are still as collected, before the passes run.
  if (clipsOut) *clipsOut = clips;
  return runPasses(TRY(w.Close()), gradients, clips, s, engineWidths(engine()));
}

TEST(PostRender, NoSentinelColourIsLeft) {
  sentinels s = chooseSentinels(engine().pal).value();
  auto pdf = boxesDocument(s);
  ASSERT_TRUE(pdf) << pdf.error().text();
  EXPECT_EQ(sentinelLines(*pdf, s), 0u);
  // Two boxes carry a gradient, one on each page, and each needs a shading of its own.
  EXPECT_EQ(objectsWith(*pdf, "/ShadingType 2").size(), 2u);
  EXPECT_EQ(objectsWith(*pdf, "/Pattern <<").size(), 2u);  // one entry on each page

  if (!haveTool("pdftoppm") || !haveTool("qpdf")) GTEST_SKIP() << "pdftoppm and qpdf are needed";
  std::string check;
  EXPECT_EQ(qpdfCheck(*pdf, &check), 0) << check;
  // At 72 dpi the coordinates below are the same numbers as in the boxes above.
  auto pages = rasterize(*pdf, 72);
  ASSERT_EQ(pages.size(), 2u);
  for (const raster& r : pages) {
    // A sentinel pixel would mean that a fill was painted in its placeholder colour.
    EXPECT_EQ(pixelsOf(r, s.gradient), 0u);
    EXPECT_EQ(pixelsOf(r, s.clip), 0u);
  }
  // The clipped cells show their own colours; the gradient runs from deep to accent.
  EXPECT_EQ(pages[0].at(190, 115, 72), (std::array<int, 3>{0xD6, 0xE4, 0xFF}));
  // The middle of the lower cell, which spans 130 to 160.
  EXPECT_EQ(pages[0].at(190, 145, 72), (std::array<int, 3>{0xF4, 0xF7, 0xFF}));
  // The corner's arc has its centre at (52, 112) and radius 12. This point is 11 away in both
  // directions, about 15.6 in all, so it lies beyond the arc.
  EXPECT_EQ(pages[0].at(41, 101, 72), (std::array<int, 3>{255, 255, 255}));  // outside the rounded corner
  // The box runs from x 20 to 420, so both points lie just inside its ends. Blue rises by 117 over
  // 400 points, about 0.3 per point, which the tolerance of 6 easily covers.
  auto left = pages[0].at(21, 35, 72), right = pages[0].at(418, 35, 72);
  EXPECT_NEAR(left[2], 0x7E, 6);
  EXPECT_NEAR(right[2], 0xF3, 6);
  // 150 is halfway between 50 and 250, so red should be near the mean of 220 and 203, which is 211
  // in whole numbers.
  EXPECT_NEAR(pages[1].at(150, 340, 72)[0], (0xDC + 0xCB) / 2, 6);
}

// Declared ahead because the tests use it before its definition. The default for lines stands here
// and may not be repeated there.
render::quotation::Input quotation(render::quotation::Theme theme, int lines = 30);

TEST(PostRender, OneRebuildWritesWhatThePassesWrite) {
  // The render patches the writer's objects before they are written; that must give the file the
  // passes make of the writer's bytes, for documents with and without anything to patch.
  struct tc {
    const char* name;
    render::quotation::Input in;
  } cases[] = {
      {"one page", quotation({}, 2)},
      {"many pages", quotation({.Deep = "#123456", .Accent = "#ABCDEF", .Soft = "", .Ink = ""}, 120)},
  };
  for (tc& c : cases) {
    // The engine gets the same theme as the input, so both routes draw with the same colours.
    Engine e = engine().WithTheme({.Deep = c.in.Theme.Deep, .Accent = c.in.Theme.Accent, .Soft = "", .Ink = ""});
    Input in = engineInput(c.in);
    auto drawn = e.drawDocument(in);
    ASSERT_TRUE(drawn) << c.name << ": " << drawn.error().text();
    // drawDocument returns the file as the writer made it together with the records the passes
    // need. The passes number the gradients in place, so drawn is changed by this call.
    auto passes = runPasses(drawn->pdf, drawn->gradients, drawn->clips, drawn->colours, engineWidths(e));
    ASSERT_TRUE(passes) << c.name << ": " << passes.error().text();
    // Render draws the document anew, so equality also requires the drawing to be repeatable. A
    // failed render becomes an empty string and shows as a mismatch.
    EXPECT_EQ(e.Render(in).value_or(""), *passes) << c.name;
  }
  // Nothing to patch and exact widths already: the writer's own file.
  PdfWriter w;
  w.SetInfo({"Quotation", "", "", "kivo pdfengine", "kivo pdfengine"});
  ASSERT_TRUE(w.BeginPage(pageW, pageH));
  ASSERT_TRUE(w.Rect(rgbOf(1, 2, 3), std::nullopt, 0, 0, 10, 10, 0));
  ASSERT_TRUE(w.EndPage());
  // Finish hands out the separate objects where Close gives the file; both routes below start from
  // this one set.
  writtenObjects objects = w.Finish().value();
  // One empty list for the single page: the page is present but has nothing to patch.
  std::vector<std::vector<gradient>> none(1);
  std::vector<std::vector<clippedFill>> noClips(1);
  std::string plain = writerFile(objects).value();
  // finishDocument takes the objects by value, so this call gets a copy of them.
  EXPECT_EQ(finishDocument(objects, none, noClips, chooseSentinels(engine().pal).value(), {}).value(), plain);
  EXPECT_EQ(runPasses(plain, none, noClips, chooseSentinels(engine().pal).value(), {}).value(), plain);
}

TEST(PostRender, PassFailuresNameThePage) {
  sentinels s = chooseSentinels(engine().pal).value();
  PdfWriter w;
  ASSERT_TRUE(w.BeginPage(pageW, pageH));
  // A plain fill only, so each clip or gradient record below lacks its partner.
  ASSERT_TRUE(w.Rect(rgbOf(1, 2, 3), std::nullopt, 0, 0, 10, 10, 0));
  ASSERT_TRUE(w.EndPage());
  std::string doc = w.Close().value();
  std::vector<std::vector<gradient>> none(1), one = {{gradient{.c0 = "#000000", .c1 = "#FFFFFF"}}};
  std::vector<std::vector<clippedFill>> noClips(1), twoClips = {{{"0 0 m\nh\n", "#FFFFFF"}, {"0 0 m\nh\n", "#FFFFFF"}}};

  auto clips = runPasses(doc, none, twoClips, s, {});
  ASSERT_FALSE(clips);
  EXPECT_TRUE(clips.error().text().starts_with("page 1 clips: gradient: sentinel fill not found: ")) << clips.error().text();
  // The word appears twice in the message: "page 1 gradient: " is put in front by runPasses, and
  // the second "gradient: " belongs to the error itself.
  auto grad = runPasses(doc, one, noClips, s, {});
  ASSERT_FALSE(grad);
  EXPECT_TRUE(grad.error().text().starts_with("page 1 gradient: gradient: sentinel fills do not match") ||
              grad.error().text().starts_with("page 1 gradient: gradient: sentinel fill not found"))
      << grad.error().text();
  // Both record lists are empty for the page, so the first two passes are skipped and the width
  // pass is the first to read this file.
  auto widths = runPasses("%PDF-1.4\n", none, noClips, s, {});
  EXPECT_EQ(widths.error().text(), "glyph widths: gradient: no xref table");

  // The render's single rebuild names the page and the cause the same way.
  auto objects = [] {
    PdfWriter w;
    (void)w.BeginPage(pageW, pageH);
    (void)w.Rect(rgbOf(1, 2, 3), std::nullopt, 0, 0, 10, 10, 0);
    (void)w.EndPage();
    return w.Finish().value();
  };
  // Compared with the text of the other route, so the two cannot drift apart in wording.
  EXPECT_EQ(finishDocument(objects(), none, twoClips, s, {}).error().text(), clips.error().text());
  EXPECT_EQ(finishDocument(objects(), one, noClips, s, {}).error().text(), grad.error().text());

  // Pages are patched side by side, yet the failure reported is the one the passes meet first:
  // every page's clips before any page's gradient.
  PdfWriter two;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(two.BeginPage(pageW, pageH));
    ASSERT_TRUE(two.Rect(rgbOf(1, 2, 3), std::nullopt, 0, 0, 10, 10, 0));
    ASSERT_TRUE(two.EndPage());
  }
  writtenObjects twoPages = two.Finish().value();
  // The same set of objects feeds both routes: this copy becomes the file, the original goes to
  // finishDocument.
  writtenObjects written = twoPages;
  std::string twoFile = writerFile(written).value();
  // Page 1 fails on its gradient and page 2 on its clips. Reporting the first failing page would
  // name page 1; the order of the passes names page 2.
  std::vector<std::vector<gradient>> firstFails = {{gradient{.c0 = "#000000", .c1 = "#FFFFFF"}}, {}};
  std::vector<std::vector<clippedFill>> secondFails = {{}, twoClips[0]};
  auto sequential = runPasses(twoFile, firstFails, secondFails, s, {});
  ASSERT_FALSE(sequential);
  EXPECT_TRUE(sequential.error().text().starts_with("page 2 clips: ")) << sequential.error().text();
  EXPECT_EQ(finishDocument(twoPages, firstFails, secondFails, s, {}).error().text(), sequential.error().text());
}

render::quotation::Input quotation(render::quotation::Theme theme, int lines) {
  render::quotation::Input in;
  in.Fonts = embedded::assets();
  in.Theme = std::move(theme);
  in.CompanyName = "PT Kivo Teknik Batam";
  in.CompanyAddress = "Jl. Engku Putri 1\nBatam Centre";
  in.Subject = "Pompa air dan instalasi";
  in.RecipientName = "Ibu Sari";
  in.RecipientCompany = "PT Pelanggan Setia";
  in.RecipientAddress = "Kawasan Industri Batamindo";
  in.QuoteNumber = "15012500042";
  in.Date = "14 December 2025";
  in.ValidUntil = "13 January 2026";
  in.Labels = labels::DocumentLabels{}.WithDefaults();
  in.Terms = {"1. Payment terms agreed for this quotation is 30 days."};
  in.Currency = "IDR";
  // The amounts are fixed text that agrees with itself, 12.500.000 plus 1.375.000 being
  // 13.875.000. They do not follow the number of lines.
  in.DisplaySubTotal = "12.500.000";
  in.DisplayGrandTotal = "13.875.000";
  in.DisplayPpn = "1.375.000";
  in.PpnAmount = 137500000;
  // The number of items decides how many pages the quotation fills. Each description holds markup
  // and an escaped ampersand, so the text handling is exercised as well.
  for (int i = 1; i <= lines; ++i)
    in.Items.push_back({.DisplayDesc = "<div class=\"desc-main\">Pompa sentrifugal &amp; panel " + std::to_string(i) + "</div>",
                        .UoM = "unit", .UnitPrice = "6.250.000", .Total = "12.500.000", .Disc = "6.250.000",
                        .SubItems = {}, .DescriptionLines = nullptr, .No = i, .Qty = 2, .ShowSubPrices = false});
  return in;
}

TEST(PostRender, AFinishedQuotation) {
  auto renderer = New();
  auto in = quotation({.Deep = "#123456", .Accent = "#ABCDEF", .Soft = "", .Ink = ""});
  auto pdf = renderer->Render({}, in);
  ASSERT_TRUE(pdf) << pdf.error().text();
  // The sentinels are chosen against the palette, so they must be worked out from the same theme
  // the document was rendered with.
  sentinels s = chooseSentinels(engine().WithTheme({.Deep = "#123456", .Accent = "#ABCDEF", .Soft = "", .Ink = ""}).pal).value();
  EXPECT_EQ(sentinelLines(*pdf, s), 0u);

  // Page 1 carries the ribbon: an axial shading from deep to accent, named by page 1's resources.
  auto map = parseXrefOffsets(*pdf).value();
  std::vector<int> pages = pageObjectNumbers(*pdf, map);
  ASSERT_FALSE(pages.empty());
  std::string first = object(*pdf, pages[0]);
  std::size_t pg = first.find("/Pattern << /Pg");
  // The position is used for substr below, so the test has to stop here if there is no match.
  ASSERT_NE(pg, std::string::npos) << "page 1 has no gradient";
  // "/Pattern << /Pg" is 15 characters long, and stoi stops at the first character that is no
  // digit. From "/Pg12 12 0 R" it reads 12, which is also the object's number.
  int patternObj = std::stoi(first.substr(pg + 15));
  std::string ribbon = object(*pdf, patternObj);
  EXPECT_NE(ribbon.find("/ShadingType 2"), std::string::npos);
  // 0x12 is 18, and 18 / 255 gives 0.0706; 0xAB is 171, which gives 0.6706.
  EXPECT_NE(ribbon.find("/C0 [0.0706 0.2039 0.3373]\n/C1 [0.6706 0.8039 0.9373]"), std::string::npos) << ribbon;

  // Exact widths in the font dictionaries.
  for (const std::string& font : objectsWith(*pdf, "/CIDFontType2"))
    EXPECT_NE(font.find("/W [ "), std::string::npos);

  // Same input, same bytes, also when rendered side by side.
  std::vector<std::string> outs(4);
  {
    // The threads join when this block ends, so outs is complete before it is compared.
    std::vector<std::jthread> threads;
    // outs has its full size already and i is captured by value, so each thread writes to its own
    // element. A failed render leaves "failed", which cannot equal the PDF.
    for (std::size_t i = 0; i < outs.size(); ++i)
      threads.emplace_back([&, i] { outs[i] = renderer->Render({}, in).value_or("failed"); });
  }
  for (const std::string& o : outs) EXPECT_EQ(o, *pdf);

  if (!haveTool("pdftoppm") || !haveTool("qpdf")) GTEST_SKIP() << "pdftoppm and qpdf are needed";
  std::string check;
  EXPECT_EQ(qpdfCheck(*pdf, &check), 0) << check;
  for (const raster& r : rasterize(*pdf, 50)) {
    EXPECT_EQ(pixelsOf(r, s.gradient), 0u);
    EXPECT_EQ(pixelsOf(r, s.clip), 0u);
  }
}

}  // namespace
}  // namespace kivo::vellum
