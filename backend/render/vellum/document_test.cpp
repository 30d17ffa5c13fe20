// Whole quotations through the layout and the writer: every block's text can be read back, and
// long quotations become complete multi-page files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "backend/assets/assets.h"
#include "backend/render/vellum/engine.h"
#include "backend/render/vellum/pdf_test_util.h"
#include "backend/render/vellum/subset.h"
#include "backend/render/vellum/vellum.h"

namespace kivo::vellum {
namespace {

using namespace testutil;
namespace rq = render::quotation;

// Fills the optional blocks as well, so that each has text to look for in the PDF. The count
// matters: item 1 alone has a scope line and item 2 alone has a sub-item with prices, so three
// lines are needed to cover both and a plain row.
rq::Input quotation(int lines) {
  rq::Input in;
  in.Fonts = embedded::assets();
  in.CompanyName = "PT Kivo Teknik Batam";
  in.CompanyAddress = "Jl. Engku Putri 1\nBatam Centre";
  in.Subject = "Pompa air dan instalasi gedung";
  in.RecipientName = "Ibu Sari";
  in.RecipientCompany = "PT Pelanggan Setia";
  in.RecipientAddress = "Kawasan Industri Batamindo, Muka Kuning";
  in.QuoteNumber = "15012500042";
  in.Date = "14 December 2025";
  in.ValidUntil = "13 January 2026";
  // Expected back as "03" in the meta card.
  in.RevisionID = 3;
  in.Labels = labels::DefaultLabels();
  in.Terms = {"Payment within 30 days of invoice.", "Delivery FOB Batam."};
  // Holds bold and italic marks and two list items; the test looks for the words with the marks
  // gone.
  in.Note = "Prices are **firm** for this order.\n- Installation on *weekdays*\n- Scaffolding by the customer";
  in.Currency = "IDR";
  in.DisplaySubTotal = "98.765.000";
  // The numeric amounts do not add up with the figures around them. The tests read back the
  // Display strings, and the percentage as "Discount (10%)".
  in.DiscountAmount = 1;
  in.DiscountPercent = 10;
  in.DisplayDiscount = "9.876.500";
  in.PpnAmount = 1;
  in.DisplayPpn = "9.779.000";
  in.DisplayGrandTotal = "98.667.500";
  in.VerificationCode = "0a1b2c3d4e5f6a03";
  // Sixteen bytes are four for each of the 2 x 2 pixels. A non-empty image also makes drawVerify
  // lay out the full block instead of the pending pill.
  in.QRPNG = png(2, 2, std::vector<unsigned char>(16, 0));
  auto scope = std::make_shared<const std::vector<rq::DescriptionLine>>(
      std::vector<rq::DescriptionLine>{{"1.1", "Scope line of the first item"}});
  for (int i = 1; i <= lines; ++i) {
    rq::Item item{.DisplayDesc = "<div>Pompa sentrifugal nomor " + std::to_string(i) + "</div>", .UoM = "unit",
                  .UnitPrice = "6.250.000", .Total = "12.500.000", .Disc = "6.250.000", .SubItems = {},
                  .DescriptionLines = nullptr, .No = i, .Qty = 2, .ShowSubPrices = false};
    if (i == 1) item.DescriptionLines = scope;
    if (i == 2) {
      item.ShowSubPrices = true;
      item.SubItems = {{.SubNo = "2.1", .Description = "Pipa galvanis", .UoM = "m", .UnitPrice = "150.000",
                        .Total = "1.500.000", .Disc = "150.000", .Bullets = {"Diameter two inches"}, .Qty = 10}};
    }
    in.Items.push_back(std::move(item));
  }
  return in;
}

// Built on first use and shared by the tests that call drawDocument and compose directly, below
// the public renderer.
const Engine& engine() {
  static const Engine e =
      *NewEngine(embedded::assets(), "assets/inter-medium.ttf", "assets/inter-bold.ttf", "assets/inter-italic.ttf");
  return e;
}

// pdftotext ends each page with a form feed, so counting them counts the pages.
std::size_t pagesOf(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\f')); }

TEST(Document, EveryBlockCanBeRead) {
  if (!haveTool("qpdf") || !haveTool("pdftotext")) GTEST_SKIP() << "qpdf and pdftotext are needed";
  auto drawn = engine().drawDocument(engineInput(quotation(3)));
  ASSERT_TRUE(drawn) << drawn.error().text();
  std::string out;
  EXPECT_EQ(qpdfCheck(drawn->pdf, &out), 0) << out;
  std::string text = pdftotext(drawn->pdf);
  // The company address has a line break in the input but is looked for with a space in its place.
  for (const char* want : {
           "PT Kivo Teknik Batam", "Jl. Engku Putri 1 Batam Centre",                      // brand
           "Quotation to", "Ibu Sari", "PT Pelanggan Setia", "Kawasan Industri Batamindo",       // recipient
           "15012500042", "14 December 2025", "13 January 2026", "03",                     // meta
           "Pompa air dan instalasi gedung",                                               // subject
           "Unit Price IDR", "Total IDR",                                                  // table head
           "Pompa sentrifugal nomor 1", "Scope line of the first item", "1.1",            // rows
           "Pipa galvanis", "Diameter two inches", "2.1", "1.500.000",
           "Prices are firm for this order.", "Installation on weekdays",                 // note
           "Payment within 30 days of invoice.", "Delivery FOB Batam.",                    // terms
           "Discount (10%)", "9.876.500", "98.667.500",                                    // totals
           "0a1b2c3d4e5f6a03"}) {                                                          // verification
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
  const labels::DocumentLabels l = labels::DefaultLabels();
  // The closing sentence is wrapped to the content width, so only its first 40 bytes are compared.
  for (const std::string& want : {l.Note, l.TermsHeading, l.TotalGrandTotal, l.Closing.substr(0, 40), l.VerifyScan,
                                  l.ColumnDescription})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;

  rq::Input pending = quotation(1);
  // An empty image sends drawVerify down its early-return branch, which draws the pending text and
  // no code.
  pending.QRPNG.clear();
  auto withoutCode = engine().drawDocument(engineInput(pending));
  ASSERT_TRUE(withoutCode) << withoutCode.error().text();
  EXPECT_NE(pdftotext(withoutCode->pdf).find("Verification code is added when you export"), std::string::npos);
}

TEST(Document, LongQuotationsRenderCompletely) {
  if (!haveTool("qpdf") || !haveTool("pdftotext")) GTEST_SKIP() << "qpdf and pdftotext are needed";
  auto renderer = New();
  for (int lines : {15, 200}) {
    // The empty braces give a stop token without a stop source, so no stop is ever requested.
    auto pdf = renderer->Render({}, quotation(lines));
    ASSERT_TRUE(pdf) << lines << ": " << pdf.error().text();
    std::string out;
    EXPECT_EQ(qpdfCheck(*pdf, &out), 0) << out;
    std::string text = pdftotext(*pdf);
    // Composing the same input separately gives the page count to compare with, which shows that
    // no page is lost or added between the layout and the finished file.
    std::size_t want = engine().compose(engineInput(quotation(lines)))->size();
    EXPECT_EQ(pagesOf(text), want) << lines;
    // A fixed lower bound is needed too: if the layout itself dropped pages, both counts above
    // would still agree.
    EXPECT_GE(want, lines == 15 ? 2u : 8u) << lines;
    // The last row, the totals and the closing blocks all arrive.
    for (const std::string& s : {"Pompa sentrifugal nomor " + std::to_string(lines), std::string("98.667.500"),
                                 labels::DefaultLabels().Closing.substr(0, 40), std::string("0a1b2c3d4e5f6a03")})
      EXPECT_NE(text.find(s), std::string::npos) << lines << ": " << s;
  }
}

// Each embedded face carries widths for the glyphs the pages draw and no others: in its /W array,
// and in the metrics of its font file (the advances of every other glyph are zero there).
TEST(Document, FacesCarryTheWidthsOfTheGlyphsDrawnOnly) {
  auto pdf = New()->Render({}, quotation(3));
  ASSERT_TRUE(pdf) << pdf.error().text();
  std::map<std::string, std::set<int>> drawn;  // face -> glyph ids in the content streams
  // The newline in the pattern keeps the page tree's "/Type /Pages" object from matching.
  for (const std::string& page : objectsWith(*pdf, "/Type /Page\n")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, std::regex("/Contents (\\d+) 0 R")));
    std::string content = streamData(object(*pdf, std::stoi(m[1]))), face;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
      // Tf selects a font that stays in force until the next Tf, so the glyphs that follow are
      // booked to the latest face.
      if (std::regex_match(line, m, std::regex("/(\\w+) \\S+ Tf"))) face = m[1];
      // Each glyph id is four hex digits: <00240037> gives the ids 36 and 55.
      if (std::regex_match(line, m, std::regex("<([0-9A-F]*)> Tj")))
        for (std::size_t at = 0; at + 4 <= m[1].str().size(); at += 4)
          drawn[face].insert(std::stoi(m[1].str().substr(at, 4), nullptr, 16));
    }
  }
  auto fonts = objectsWith(*pdf, "/CIDFontType2");
  // One font object for each face that drew text: a face embedded without being used would break
  // the match.
  ASSERT_EQ(fonts.size(), drawn.size());
  for (const std::string& font : fonts) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(font, m, std::regex("/BaseFont /(\\w+)")));
    // Relies on the resource name in Tf being the BaseFont name as well. A name that drew nothing
    // gets a new empty set here, which the next check rejects.
    const std::set<int>& used = drawn[m[1]];
    ASSERT_FALSE(used.empty()) << m[1];
    // /W [ first [ w ... ] ... ]: the ids it gives widths for.
    std::set<int> widths;
    // Cuts the array out of the object up to the end of its line, so that numbers in later entries
    // are not taken for widths.
    std::string w = font.substr(font.find("/W ["));
    w = w.substr(0, w.find("\n"));
    // A run is a first id and the widths of consecutive glyphs: "36 [500 600] 55 [480]" yields the
    // ids 36, 37 and 55.
    const std::regex run("(\\d+) \\[([^\\]]*)\\]");
    for (std::sregex_iterator it(w.begin(), w.end(), run), end; it != end; ++it) {
      std::istringstream list((*it)[2].str());
      int id = std::stoi((*it)[1]);
      for (std::string v; list >> v;) widths.insert(id++);
    }
    EXPECT_EQ(widths, used) << m[1];

    ASSERT_TRUE(std::regex_search(font, m, std::regex("/FontDescriptor (\\d+) 0 R")));
    // The match results point into the searched string, so the descriptor needs a variable that
    // lives until m[1] has been read.
    std::string descriptor = object(*pdf, std::stoi(m[1]));
    ASSERT_TRUE(std::regex_search(descriptor, m, std::regex("/FontFile2 (\\d+) 0 R")));
    std::string file = streamData(object(*pdf, std::stoi(m[1])));
    auto dir = readTableDir(file).value();
    // The number of full metrics is the big-endian 16-bit field at byte 34 of hhea: the bytes 01
    // 2C mean 300.
    const uint16_t full = static_cast<uint16_t>((uint8_t(file[dir["hhea"].offset + 34]) << 8) | uint8_t(file[dir["hhea"].offset + 35]));
    std::size_t advances = 0;
    for (uint16_t g = 0; g < full; ++g) {
      // A full metric is four bytes, the advance and then the left side bearing. Only the two
      // advance bytes are tested, since a bearing may be nonzero on its own.
      std::size_t at = dir["hmtx"].offset + 4 * std::size_t(g);
      advances += file[at] != 0 || file[at + 1] != 0;
    }
    // The drawn glyphs, glyph 0, the last full metric and the components of accented letters.
    EXPECT_LE(advances, used.size() + 8) << "of " << full;
    // Leaves room for one drawn glyph that has no nonzero advance among the full metrics.
    EXPECT_GE(advances, used.size() - 1);
  }
}

}  // namespace
}  // namespace kivo::vellum
