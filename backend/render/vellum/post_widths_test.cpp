#include "backend/render/vellum/post_widths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "backend/assets/assets.h"
#include "backend/render/vellum/pdf_test_util.h"
#include "backend/render/vellum/pdf_writer.h"
#include "backend/render/vellum/post_fixture.h"
#include "backend/render/vellum/post_gradient.h"

namespace kivo::vellum {
namespace {

using namespace testutil;

TrueTypeFace face(const char* name) { return parseTrueType(std::string(*embedded::assets().find(name))).value(); }

// Text in the regular and bold faces, and a gradient fill.
std::string textPDF(const TrueTypeFace& regular, const TrueTypeFace& bold) {
  PdfWriter w;
  w.SetInfo({"Quotation", "", "", "kivo pdfengine", "kivo pdfengine"});
  w.RegisterFace("inter", regular);
  w.RegisterFace("interb", bold);
  EXPECT_TRUE(w.BeginPage(pageW, pageH));
  EXPECT_TRUE(w.Rect(rgbOf(0xFE, 0xFD, 0xFC), std::nullopt, 10, 10, 100, 8, 0));
  EXPECT_TRUE(w.Text("Penawaran Harga, AV To 1234567890", 40, 200, "inter", 12, Rgb{}));
  EXPECT_TRUE(w.Text("Grand Total", 40, 230, "interb", 10, Rgb{}));
  EXPECT_TRUE(w.EndPage());
  return w.Close().value();
}

// The /W array of a CID font dictionary as (glyph id -> width text).
std::map<int, std::string> widths(const std::string& body) {
  std::map<int, std::string> out;
  std::size_t at = body.find("/W [");
  std::size_t end = body.find("]\n", at);
  std::string arr = body.substr(at + 4, end - at - 4);
  int first = 0, k = 0;
  bool inner = false;
  for (std::size_t i = 0; i < arr.size();) {
    char c = arr[i];
    if (c == '[') inner = true, k = 0, ++i;
    else if (c == ']') inner = false, ++i;
    else if (std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t j = i;
      while (j < arr.size() && (std::isdigit(static_cast<unsigned char>(arr[j])) || arr[j] == '.')) ++j;
      if (inner) out[first + k++] = arr.substr(i, j - i);
      else first = std::stoi(arr.substr(i, j - i));
      i = j;
    } else ++i;
  }
  return out;
}

TEST(PostWidths, WidenTheArrayToExactWidths) {
  widthTable t(5, 0);
  t[3] = 1254 * 1000.0 / 2048;  // 612.3046875
  t[4] = 600;
  auto [body, changed] = widenWidthsArray("<< /DW 500\n/W [3 [612 600]]\n/CIDToGIDMap /Identity\n>>", t);
  EXPECT_TRUE(changed);
  EXPECT_EQ(body, "<< /DW 500\n/W [ 3 [ 612.30469 600 ] ]\n/CIDToGIDMap /Identity\n>>");
  // Read back, the repaired array is already exact.
  EXPECT_FALSE(widenWidthsArray(body, t).second);
  // A glyph past the table keeps its width; so does an array without exact differences.
  EXPECT_FALSE(widenWidthsArray("/W [4 [600] 9 [250]]", t).second);

  widthTables tables = {{"inter", t}};
  EXPECT_FALSE(repairWidths("<< /Subtype /Type0 /BaseFont /inter /W [3 [612]] >>", tables).second);
  EXPECT_FALSE(repairWidths("<< /Subtype /CIDFontType2 /BaseFont /interb /W [3 [612]] >>", tables).second);
  EXPECT_TRUE(repairWidths("<< /Subtype /CIDFontType2 /BaseFont /inter+X /W [3 [612]] >>", tables).second);
  EXPECT_FALSE(repairWidths("<< /Subtype /CIDFontType2 /BaseFont /ABCDEF+inter /W [3 [612]] >>", tables).second);
  // The name is the first one that has letters or digits, wherever it stands.
  EXPECT_TRUE(repairWidths("<< /Subtype /CIDFontType2 /BaseFont /+x /BaseFont /inter /W [3 [612]] >>", tables).second);
}

// A first glyph id no table can reach, however many digits it has, leaves the array as the file
// wrote it: the number is judged before it becomes an integer.
TEST(PostWidths, AFirstIdPastEveryGlyphLeavesTheArrayAlone) {
  widthTable t(5, 0);
  t[3] = 1254 * 1000.0 / 2048;
  for (const std::string& first : {std::string("65536"), std::string("9223372036854775807"),
                                   std::string("18446744073709551616"), std::string(400, '9'), std::string("1.2.3")}) {
    const std::string body = "<< /W [" + first + " [612 600] 3 [612]] >>";
    EXPECT_EQ(widenWidthsArray(body, t), std::make_pair(body, false)) << first.substr(0, 24);
  }
  // The largest id still reads, and an array after it is repaired as before.
  EXPECT_EQ(widenWidthsArray("/W [65535 [612] 3 [612]]", t).second, true);
}

// The kept dictionaries answer as the pass itself would, each for its own text.
TEST(PostWidths, KeptRepairsAnswerForTheirOwnDictionary) {
  widthTable t(5, 0);
  t[3] = 1254 * 1000.0 / 2048;
  widthTables tables = {{"inter", t}};
  const std::string bodies[] = {"<< /Subtype /CIDFontType2 /BaseFont /inter /W [3 [612]] >>",
                                "<< /Subtype /CIDFontType2 /BaseFont /inter /W [3 [612 600]] >>",
                                "<< /Subtype /CIDFontType2 /BaseFont /interb /W [3 [612]] >>"};
  repairedWidths kept;
  for (int round = 0; round < 2; ++round)
    for (const std::string& body : bodies) EXPECT_EQ(kept.repair(body, tables), repairWidths(body, tables)) << body;
}

TEST(PostWidths, WritesTheShapersExactAdvances) {
  TrueTypeFace regular = face("assets/inter-medium.ttf"), bold = face("assets/inter-bold.ttf");
  ASSERT_EQ(regular.upem, 2048);
  std::string pdf = textPDF(regular, bold);
  widthTables tables = {{"inter", advanceTable(*regular.shape)}, {"interb", advanceTable(*bold.shape)}};

  auto out = fixGlyphWidths(pdf, tables);
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_NE(*out, pdf);
  EXPECT_TRUE(out->starts_with("%PDF-1.4\n1 0 obj\n"));
  EXPECT_EQ(trailerInfo(*out), trailerInfo(pdf));

  // Only the CID font dictionaries change; everything else is copied as it was.
  int n = parseXrefOffsets(pdf)->rbegin()->first;
  ASSERT_EQ(parseXrefOffsets(*out)->rbegin()->first, n);
  int changedFonts = 0;
  for (int i = 1; i <= n; ++i) {
    std::string before = object(pdf, i), after = object(*out, i);
    if (before.find("/CIDFontType2") == std::string::npos) {
      EXPECT_EQ(after, before) << "object " << i;
      continue;
    }
    ++changedFonts;
    const TrueTypeFace& f = before.find("/BaseFont /interb") != std::string::npos ? bold : regular;
    auto got = widths(after);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.size(), widths(before).size());
    for (const auto& [gid, text] : got) {
      double exact = f.shape->advance(gid) * 1000.0 / 2048;
      char want[64];
      if (exact == static_cast<int>(exact)) std::snprintf(want, sizeof want, "%d", static_cast<int>(exact));
      else std::snprintf(want, sizeof want, "%.5f", exact);
      EXPECT_EQ(text, want) << "glyph " << gid;
    }
  }
  EXPECT_EQ(changedFonts, 2);

  // A second run finds nothing to change; a file without tables comes back byte for byte.
  EXPECT_EQ(fixGlyphWidths(*out, tables).value(), *out);
  EXPECT_EQ(fixGlyphWidths(pdf, {}).value(), pdf);

  // After a gradient pass the width pass reads the rebuilt file the same way.
  std::vector<gradient> g = {{.c0 = "#1A237E", .c1 = "#284AF3", .x0 = 10, .y0 = 10, .w = 100, .h = 8}};
  std::string shaded = injectGradients(pdf, g, 0, gradientSentinel).value();
  auto both = fixGlyphWidths(shaded, tables);
  ASSERT_TRUE(both) << both.error().text();
  EXPECT_EQ(objectsWith(*both, "/CIDFontType2"), objectsWith(*out, "/CIDFontType2"));

  if (!haveTool("qpdf") || !haveTool("pdftotext")) GTEST_SKIP() << "qpdf and pdftotext are needed";
  std::string check;
  EXPECT_EQ(qpdfCheck(*both, &check), 0) << check;
  EXPECT_NE(pdftotext(*both).find("Penawaran Harga, AV To 1234567890"), std::string::npos);
}

TEST(PostWidths, UnreadableObjectsAreListedFree) {
  TrueTypeFace regular = face("assets/inter-medium.ttf"), bold = face("assets/inter-bold.ttf");
  std::string pdf = textPDF(regular, bold);
  // Point the table entry of object 2 past the end of the file.
  auto map = parseXrefOffsets(pdf).value();
  std::size_t xref = pdf.rfind("\nxref\n") + 1;
  std::size_t entry = pdf.find("0000000000 65535 f \n", xref) + 20 * 2;
  char bad[16];
  std::snprintf(bad, sizeof bad, "%010zu", pdf.size() + 10);
  pdf.replace(entry, 10, bad);
  auto out = fixGlyphWidths(pdf, {{"inter", advanceTable(*regular.shape)}});
  ASSERT_TRUE(out) << out.error().text();
  std::size_t outXref = out->rfind("\nxref\n") + 1;
  EXPECT_EQ(out->substr(out->find("0000000000 65535 f \n", outXref) + 20 * 2, 20), "0000000000 65535 f \n");
  EXPECT_EQ(parseXrefOffsets(*out)->size(), map.size() - 1);
}

TEST(PostWidths, XrefErrorsComeThrough) {
  EXPECT_TRUE(is(fixGlyphWidths("%PDF-1.4\nno table\n", {}).error(), errNoXrefTable));
}

}  // namespace
}  // namespace kivo::vellum
