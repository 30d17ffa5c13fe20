/*
 * Tests the renderer and its engine from the outside, on a small one-item quotation drawn with the
 * embedded fonts. Whole renders are checked by searching the PDF bytes and, where the tools are
 * installed, by qpdf and pdftotext. Other tests build engines directly to pin down error texts,
 * theme copies and the sorting of characters by face. Failures are provoked by leaving a font out,
 * spoiling its bytes or giving a logo that is no picture.
 */
#include "backend/render/vellum/engine.h"

#include <gtest/gtest.h>

#include <thread>

#include "backend/assets/assets.h"
#include "backend/render/render.h"
#include "backend/render/vellum/pdf_test_util.h"
#include "backend/render/vellum/vellum.h"

namespace kivo::vellum {
namespace {

using namespace testutil;

// The embedded faces under their names, minus the ones left out.
struct fontFolder {
  std::vector<EmbeddedFile> files;
  // Files are left out by their full path, as in "assets/inter-bold.ttf"; with no argument all of
  // them stay.
  explicit fontFolder(std::vector<std::string> without = {}) {
    for (const EmbeddedFile& f : embedded::assets().files)
      if (std::find(without.begin(), without.end(), f.path) == without.end()) files.push_back(f);
  }
  EmbeddedFolder folder() const { return EmbeddedFolder{files}; }
};

render::quotation::Input smallQuotation() {
  render::quotation::Input in;
  in.Fonts = embedded::assets();
  in.CompanyName = "PT Kivo Teknik Batam";
  // The line break is a carriage return plus newline, so a render also meets that form.
  in.CompanyAddress = "Jl. Engku Putri 1\r\nBatam Centre";
  in.Subject = "Pompa air dan instalasi";
  in.RecipientName = "Ibu Sari";
  in.RecipientCompany = "PT Pelanggan Setia";
  in.RecipientAddress = "Kawasan Industri Batamindo";
  in.QuoteNumber = "15012500042";
  in.Date = "14 December 2025";
  in.ValidUntil = "13 January 2026";
  in.RevisionID = 2;
  in.Labels = labels::DocumentLabels{}.WithDefaults();
  in.Terms = {"1. Payment terms agreed for this quotation is 30 days."};
  in.Currency = "IDR";
  in.DisplaySubTotal = "12.500.000";
  in.DisplayGrandTotal = "13.875.000";
  // The amount is in hundredths of the displayed figure: 1.375.000 times 100. The sums agree as
  // well, with 2 times 6.250.000 giving the subtotal and the tax bringing it to 13.875.000.
  in.PpnAmount = 137500000;
  in.DisplayPpn = "1.375.000";
  in.Items.push_back({.DisplayDesc = "<div class=\"desc-main\">Pompa sentrifugal &amp; panel</div>", .UoM = "unit",
                      .UnitPrice = "6.250.000", .Total = "12.500.000", .Disc = "6.250.000", .SubItems = {},
                      .DescriptionLines = nullptr, .No = 1, .Qty = 2, .ShowSubPrices = false});
  // Four channels per pixel: 2 by 2 pixels need 16 bytes.
  in.LogoPNG = png(2, 2, std::vector<unsigned char>(16, 200));
  return in;
}

TEST(Vellum, RendersAQuotationThatToolsRead) {
  auto renderer = New();
  EXPECT_EQ(renderer->Name(), "vellum");
  auto pdf = renderer->Render({}, smallQuotation());
  ASSERT_TRUE(pdf) << pdf.error().text();
  EXPECT_EQ(*renderer->Render({}, smallQuotation()), *pdf);  // same input, same bytes

  EXPECT_NE(pdf->find("/Title (Quotation)"), std::string::npos);
  EXPECT_NE(pdf->find("/Creator (kivo pdfengine)"), std::string::npos);
  EXPECT_NE(pdf->find("/Subject ()"), std::string::npos);
  // Nothing is italic, so the italic face is not written; the others are subsets.
  EXPECT_EQ(objectsWith(*pdf, "/BaseFont /interi").size(), 0u);
  // One descendant font each for the regular and the bold face.
  EXPECT_EQ(objectsWith(*pdf, "/CIDFontType2").size(), 2u);
  EXPECT_LT(pdf->size(), 60000u);

  // The checks above have already run by now; a machine without the tools skips only the rest.
  if (!haveTool("qpdf") || !haveTool("pdftotext")) GTEST_SKIP() << "qpdf and pdftotext are needed";
  std::string out;
  EXPECT_EQ(qpdfCheck(*pdf, &out), 0) << out;
  std::string text = pdftotext(*pdf);
  // The item's description holds "&amp;amp;" in its markup, so finding a plain "&" shows that the
  // entity was decoded.
  for (const char* want : {"PT Kivo Teknik Batam", "Pompa air dan instalasi", "Pompa sentrifugal & panel",
                           "13.875.000", "15012500042", "QUOTATION"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

TEST(Vellum, ABrokenLogoFailsTheRender) {
  auto in = smallQuotation();
  in.LogoPNG = "not a picture";
  auto r = New()->Render({}, in);
  ASSERT_FALSE(r);
  // A bad logo stops the whole render instead of being left out, and its message arrives without a
  // prefix.
  EXPECT_EQ(r.error().text(), "image is neither PNG nor JPEG");
}

// The image matrices ("w 0 0 h x y cm" before "/ImN Do") of every content stream.
std::vector<std::string> imageMatrices(const std::string& pdf) {
  std::vector<std::string> out;
  // Objects are read from number 1 up to the first that is empty, so this relies on numbering
  // without gaps.
  for (int n = 1; !object(pdf, n).empty(); ++n) {
    const std::string body = object(pdf, n);
    if (body.find("stream") == std::string::npos) continue;
    const std::string data = streamData(body);
    for (std::size_t at = data.find(" cm\n/Im"); at != std::string::npos; at = data.find(" cm\n/Im", at + 1)) {
      // Steps back to the start of the matrix line. If there is no newline before it, npos + 1
      // wraps to 0, the start of the stream. The copy runs to at + 3 to keep " cm".
      const std::size_t start = data.rfind('\n', at) + 1;
      out.push_back(data.substr(start, at + 3 - start));
    }
  }
  return out;
}

// A wide logo is drawn at its own proportions against the top right of the logo square (which
// ends 540.75 across and 57 down, 784.92 up from the page's foot), and the file stays well formed.
TEST(Vellum, AWideLogoKeepsItsShapeInTheFile) {
  auto in = smallQuotation();
  in.LogoPNG = png(240, 120, std::vector<unsigned char>(240 * 120 * 4, 120));
  auto pdf = New()->Render({}, in);
  ASSERT_TRUE(pdf) << pdf.error().text();
  // The 2:1 logo fills the width of 64.5 at half the height. 476.25 + 64.5 gives the right edge
  // 540.75, and 752.67 + 32.25 gives the top 784.92.
  EXPECT_EQ(imageMatrices(*pdf), std::vector<std::string>{"64.5 0 0 32.25 476.25 752.67 cm"});
  in.LogoPNG = png(120, 120, std::vector<unsigned char>(120 * 120 * 4, 120));
  // A square logo fills the whole square and keeps the same top: 720.42 + 64.5 is 784.92.
  EXPECT_EQ(imageMatrices(*New()->Render({}, in)), std::vector<std::string>{"64.5 0 0 64.5 476.25 720.42 cm"});

  if (!haveTool("qpdf")) GTEST_SKIP() << "qpdf is needed";
  std::string out;
  EXPECT_EQ(qpdfCheck(*pdf, &out), 0) << out;
}

TEST(Vellum, TheFirstBuildIsKeptEvenWhenItFailed) {
  auto renderer = New();
  fontFolder noBold({"assets/inter-bold.ttf"});
  auto in = smallQuotation();
  in.Fonts = noBold.folder();
  // Each layer puts its own words in front: the renderer, then NewEngine with the face's role,
  // then the failed open.
  const std::string want =
      "load render engine: load bold face \"assets/inter-bold.ttf\": open assets/inter-bold.ttf: file does not exist";
  EXPECT_EQ(renderer->Render({}, in).error().text(), want);
  EXPECT_EQ(renderer->Render({}, smallQuotation()).error().text(), want);  // complete fonts come too late

  // Concurrent first calls wait for the one build and all see its outcome.
  auto fresh = New();
  std::vector<std::string> outcomes(6);
  {
    // The threads join when this block ends, so all outcomes are written before they are compared.
    // Each thread writes its own slot, which needs no lock.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < outcomes.size(); ++i)
      threads.emplace_back([&, i] {
        auto input = smallQuotation();
        // Odd calls lack the bold face. Whichever call builds first decides for all, so the test
        // can't know the outcome, only that the six agree.
        if (i % 2) input.Fonts = noBold.folder();
        auto r = fresh->Render({}, input);
        outcomes[i] = r ? "ok" : r.error().text();
      });
  }
  for (const std::string& o : outcomes) EXPECT_EQ(o, outcomes[0]);
}

TEST(Vellum, EngineBuildErrorsNameTheFace) {
  fontFolder all;
  std::string garbage = "definitely not a font";
  std::vector<EmbeddedFile> files = all.files;
  for (EmbeddedFile& f : files)
    if (std::string_view(f.path) == "assets/inter-italic.ttf") {
      // The entry points into garbage, which must therefore outlive the NewEngine call.
      f.begin = reinterpret_cast<const unsigned char*>(garbage.data());
      f.end = f.begin + garbage.size();
    }
  auto r = NewEngine(EmbeddedFolder{files}, "assets/inter-medium.ttf", "assets/inter-bold.ttf", "assets/inter-italic.ttf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "parse italic face: truetype: not a TrueType font file");
  // Two names are unknown here; the regular one is reported because it is looked up first.
  EXPECT_EQ(NewEngine(all.folder(), "x.ttf", "assets/inter-bold.ttf", "y.ttf").error().text(),
            "load regular face \"x.ttf\": open x.ttf: file does not exist");
}

TEST(Vellum, ThemesApplyToACopy) {
  Engine e = *NewEngine(embedded::assets(), "assets/inter-medium.ttf", "assets/inter-bold.ttf", "assets/inter-italic.ttf");
  EXPECT_EQ(e.pal, theme::DefaultTheme().Resolve());
  Engine red = e.WithTheme({.Deep = "#AA0000", .Accent = "", .Soft = "", .Ink = ""});
  EXPECT_EQ(red.pal.Deep, "#AA0000");
  // The engine that was copied keeps its default colour.
  EXPECT_EQ(e.pal.Deep, "#1A237E");
  EXPECT_EQ(red.regularShape, e.regularShape);  // shared, not copied
}

TEST(Vellum, RunsCountTowardsTheirFace) {
  page pg;
  // Bold and italic at once: its characters must turn up in the italic set only.
  pg.add(run{.text = "ab", .bold = true, .italic = true});
  pg.add(run{.text = "c", .bold = true});
  pg.add(run{.text = "d"});
  glyphSets sets = collectRunes({pg});
  EXPECT_EQ(sets.italic, (runeSet{U'a', U'b'}));
  EXPECT_EQ(sets.bold, (runeSet{U'c'}));
  EXPECT_EQ(sets.regular, (runeSet{U'd'}));
}

TEST(Vellum, DefaultIsTheLazyEngine) { EXPECT_EQ(render::Default().Name(), "vellum"); }

}  // namespace
}  // namespace kivo::vellum
