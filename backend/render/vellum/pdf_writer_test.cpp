/*
 * Draws small documents through PdfWriter and checks the bytes that Close returns, since later
 * passes find their way in the file by exact text. A document goes through registered faces,
 * BeginPage, drawing calls, EndPage and Close; the helpers then pick objects and streams out of
 * the result by substring or regular expression. Expected strings are therefore sensitive to
 * spacing, line ends and key order. External PDF tools give a second opinion where they are
 * installed. The number tests skip the writer and compare the append functions with the standard
 * library's conversions.
 */
#include "backend/render/vellum/pdf_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "backend/assets/assets.h"
#include "backend/render/image/image_fixture.h"
#include "backend/render/vellum/pdf_test_util.h"
#include "backend/render/vellum/subset.h"

namespace kivo::vellum {
namespace {

using namespace testutil;

constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";

// The name must be that of an embedded asset, because the lookup result is dereferenced unchecked.
// The bytes are copied into a string of their own before parsing.
TrueTypeFace face(const char* name) {
  return parseTrueType(std::string(*embedded::assets().find(name))).value();
}

// An opaque red pixel beside a fully transparent one that is red too. Over white the second must
// come out as FF FF FF; a writer that merely dropped the alpha would give FF 00 00.
const std::string redHalfClear = png(2, 1, {255, 0, 0, 255, 255, 0, 0, 0});

// Two pages: rectangles, a rounded path, text in two of three registered faces, the same image
// on both pages.
std::string sample() {
  // The values here are tied to strings in WritesTheFormsThePassesRead, so change both together.
  // Each call of sample uses a fresh writer, which lets that test compare two independent runs.
  PdfWriter w;
  w.SetInfo({"Quotation", "", "", "kivo pdfengine", "kivo pdfengine"});
  w.RegisterFace("inter", face("assets/inter-medium.ttf"));
  w.RegisterFace("interb", face("assets/inter-bold.ttf"));
  // Registered but not drawn with, so that the font checks can tell a used face from a registered
  // one.
  w.RegisterFace("interi", face("assets/inter-italic.ttf"));
  EXPECT_TRUE(w.BeginPage(595.91998, 841.91998));
  // Line width 0 and no stroke: the expected block has a fill colour and "f", with no "w" line.
  // PDF's y axis points up, so the lower edge is written as 841.91998 - 20 - 40 = 781.91998,
  // rounded to 781.92.
  EXPECT_TRUE(w.Rect(Rgb{254 / 255.0, 253 / 255.0, 252 / 255.0}, std::nullopt, 10, 20, 100, 40, 0));
  EXPECT_TRUE(w.Rect(Rgb{1, 1, 1}, Rgb{0.5, 0.5, 0.5}, 10, 80, 100, 40, 0.75));
  std::vector<pathSegment> tri = {{pathSegment::Op::Move, 10, 10},
                                  {pathSegment::Op::Line, 50, 10},
                                  {pathSegment::Op::Curve, 60, 10, 60, 20, 50, 30},
                                  {pathSegment::Op::Close}};
  EXPECT_TRUE(w.Path(tri, std::nullopt, Rgb{0, 0, 1}, 1));
  EXPECT_TRUE(w.Text("Penawaran Harga — Ünïcode €", 40, 200, "inter", 12, Rgb{}));
  EXPECT_TRUE(w.Text("Grand Total", 40, 230, "interb", 10, Rgb{0.1, 0.2, 0.3}));
  EXPECT_TRUE(w.Image(redHalfClear, 300, 300, 20, 10));
  EXPECT_TRUE(w.EndPage());
  EXPECT_TRUE(w.BeginPage(595.91998, 841.91998));
  EXPECT_TRUE(w.Text("Second page", 40, 100, "inter", 12, Rgb{}));
  EXPECT_TRUE(w.Image(redHalfClear, 300, 300, 20, 10));
  EXPECT_TRUE(w.EndPage());
  return w.Close().value();
}

TEST(PdfWriter, WritesTheFormsThePassesRead) {
  std::string pdf = sample();
  ASSERT_TRUE(pdf.starts_with("%PDF-1.4\n"));
  EXPECT_EQ(pdf, sample());  // no dates, no ids: the same drawing gives the same bytes
  EXPECT_EQ(pdf.find("/CreationDate"), std::string::npos);
  EXPECT_EQ(pdf.find("/ID"), std::string::npos);

  // Classic cross-reference: every object 1..n in use, each entry 20 bytes and pointing at its object.
  auto xref = pdf.rfind("\nxref\n");
  // The leading line feed keeps the search from stopping inside "startxref". It also puts the
  // match one byte before the keyword, hence the + 1 in the offset comparison below.
  ASSERT_NE(xref, std::string::npos);
  std::size_t startxref = std::stoul(pdf.substr(pdf.rfind("startxref\n") + 10));
  EXPECT_EQ(startxref, xref + 1);
  // The match is six bytes long and is followed by the subsection header "0 N", so the number N
  // stands at xref + 8. It counts the free entry of object 0 as well, which makes the highest
  // object number N - 1.
  int count = std::stoi(pdf.substr(xref + 8));
  std::string_view table = std::string_view(pdf).substr(pdf.find('\n', xref + 6) + 1);
  EXPECT_TRUE(table.starts_with("0000000000 65535 f \n"));
  for (int n = 1; n < count; ++n) {
    // An entry is ten offset digits plus the ten bytes of " 00000 n " and its line feed. With that
    // fixed width, entry n starts at 20 * n and needs no search.
    std::string_view entry = table.substr(20 * n, 20);
    ASSERT_TRUE(entry.ends_with(" 00000 n \n")) << entry;
    std::size_t offset = std::stoul(std::string(entry.substr(0, 10)));
    // The 6 is the length of " 0 obj". Comparing the number too catches offsets that point at a
    // wrong but well-formed object.
    EXPECT_EQ(pdf.substr(offset, std::to_string(n).size() + 6), std::to_string(n) + " 0 obj") << n;
  }
  EXPECT_NE(object(pdf, 1).find("/Type /Catalog"), std::string::npos);
  std::smatch info;
  ASSERT_TRUE(std::regex_search(pdf, info, std::regex("trailer\n<< /Size (\\d+) /Root 1 0 R /Info (\\d+) 0 R >>")));
  EXPECT_EQ(std::stoi(info[1]), count);
  std::string infoBody = object(pdf, std::stoi(info[2]));
  EXPECT_NE(infoBody.find("/Title (Quotation)"), std::string::npos);
  EXPECT_NE(infoBody.find("/Author ()"), std::string::npos);
  EXPECT_NE(infoBody.find("/Producer (kivo pdfengine)"), std::string::npos);

  // Pages: "/Type /Page" with one blank, one content reference, inline resources.
  auto pages = objectsWith(pdf, "/Type /Page\n");
  ASSERT_EQ(pages.size(), 2u);
  std::smatch contents;
  ASSERT_TRUE(std::regex_search(pages[0], contents, std::regex("/Contents (\\d+) 0 R\\s")));
  EXPECT_NE(pages[0].find("/Resources << "), std::string::npos);
  std::string content = streamData(object(pdf, std::stoi(contents[1])));
  // 254, 253 and 252 over 255 are 0.99608, 0.99216 and 0.98824, which four decimals turn into
  // 0.9961, 0.9922 and 0.9882.
  EXPECT_NE(content.find("q\n0.9961 0.9922 0.9882 rg\n10 781.92 100 40 re\nf\nQ\n"),
            std::string::npos)
      << content;
  // Fill and stroke together give one "B" operator in one block, with the fill colour ahead of the
  // stroke colour.
  EXPECT_NE(content.find("q\n1 1 1 rg\n0.5 0.5 0.5 RG\n0.75 w\n10 721.92 100 40 re\nB\nQ\n"), std::string::npos);
  EXPECT_NE(content.find("q\n0 0 1 RG\n1 w\n10 831.92 m\n"), std::string::npos);
  EXPECT_NE(content.find("h\nS\nQ\n"), std::string::npos);

  // Fonts: only the two faces drawn with, each a Type0 over a CIDFontType2 with integer widths.
  auto cid = objectsWith(pdf, "/CIDFontType2");
  ASSERT_EQ(cid.size(), 2u);
  EXPECT_EQ(objectsWith(pdf, "/BaseFont /interi").size(), 0u);
  for (const std::string& body : cid) {
    // The line feed right after the optional b makes this an exact name match: "inter" and
    // "interb" pass, a prefixed or longer name does not.
    EXPECT_TRUE(std::regex_search(body, std::regex("/BaseFont /interb?\n")));
    EXPECT_NE(body.find("/CIDToGIDMap /Identity"), std::string::npos);
    EXPECT_TRUE(std::regex_search(body, std::regex("/DW \\d+\n")));
    // A run is a first glyph number and the widths from there on: "3 [280 600] 10 [500]" would
    // give glyphs 3, 4 and 10 their widths. A fractional width fails the match, as the pattern has
    // no place for a point.
    EXPECT_TRUE(std::regex_search(body, std::regex("/W \\[(\\d+ \\[\\d+( \\d+)*\\] ?)+\\]\n"))) << body;
  }
  EXPECT_EQ(objectsWith(pdf, "/Subtype /Type0").size(), 2u);
  EXPECT_EQ(objectsWith(pdf, "/ToUnicode").size(), 2u);

  // One image object for the PNG drawn twice, alpha over white.
  auto images = objectsWith(pdf, "/Subtype /Image");
  ASSERT_EQ(images.size(), 1u);
  // The length is passed because the literal holds zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(streamData(images[0]), std::string("\xFF\x00\x00\xFF\xFF\xFF", 6));
}

TEST(PdfWriter, ToolsAcceptAndReadTheFile) {
  if (!haveTool("qpdf") || !haveTool("pdftotext")) GTEST_SKIP() << "qpdf and pdftotext are needed";
  std::string pdf = sample(), out;
  EXPECT_EQ(qpdfCheck(pdf, &out), 0) << out;
  std::string text = pdftotext(pdf);
  EXPECT_NE(text.find("Penawaran Harga — Ünïcode €"), std::string::npos) << text;
  EXPECT_NE(text.find("Grand Total"), std::string::npos);
  EXPECT_NE(text.find("Second page"), std::string::npos);
}

TEST(PdfWriter, EmbedsSubsetsThatToolsAccept) {
  if (!haveTool("qpdf")) GTEST_SKIP() << "qpdf is needed";
  TrueTypeFace whole = face("assets/inter-medium.ttf");
  PdfWriter w;
  // The set has to hold each character of the text drawn below, the blank included.
  w.RegisterFace("inter", embeddable(whole, {U'S', U'u', U'b', U's', U'e', U't', U' ', U'Å'}));
  ASSERT_TRUE(w.BeginPage(200, 200));
  ASSERT_TRUE(w.Text("Subset Å", 10, 10, "inter", 12, Rgb{}));
  ASSERT_TRUE(w.EndPage());
  std::string pdf = w.Close().value(), out;
  EXPECT_EQ(qpdfCheck(pdf, &out), 0) << out;
  EXPECT_NE(pdftotext(pdf).find("Subset Å"), std::string::npos);
  // The checks above would pass with the whole face embedded as well; the size bound is what
  // speaks for the subset.
  EXPECT_LT(pdf.size(), 20000u);
}

// Numbers are written through a shortcut for page-sized values; the text must be the general
// conversion's (std::to_chars at the fixed precision, trailing zeros cut), or the bytes would
// depend on the path a value took, and values next to a half would round the wrong way.
TEST(PdfWriter, NumbersAreFixedRoundedAndTrimmed) {
  struct tc {
    double v;
    int decimals;
    const char* want;
  };
  // Rounding follows the exact binary value, not the decimal literal. 0.0005 is stored slightly
  // above the half and gives 0.001, while 1.0005 is stored slightly below it and gives 1. A
  // negative value that rounds to zero loses its sign.
  const tc cases[] = {
      {0.5, 3, "0.5"},          {-0.5, 3, "-0.5"},        {595.91998, 3, "595.92"}, {841.91998 - 12.75, 3, "829.17"},
      {100, 3, "100"},          {1e6, 3, "1000000"},      {-0.0, 3, "0"},           {-0.0004, 3, "0"},
      {0.0005, 3, "0.001"},     {0.0015, 3, "0.002"},     {1.0005, 3, "1"},         {254 / 255.0, 4, "0.9961"},
      {1 / 255.0, 4, "0.0039"}, {1.0, 4, "1"},            {0, 4, "0"},              {595.91998, 6, "595.91998"},
  };
  for (const tc& c : cases) {
    std::string out;
    appendDecimal(out, c.v, c.decimals);
    EXPECT_EQ(out, c.want) << c.v << " at " << c.decimals;
  }

  auto reference = [](double v, int decimals) {
    // Room for the longest value below: -1e300 takes a sign, 301 digits, a point and four
    // decimals.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string s(buf, r.ptr);
    // Zeros are cut only behind a point, or 100 written without decimals would shrink to 1. With
    // decimals, 100.000 becomes "100." and then "100".
    if (s.find('.') != std::string::npos) {
      while (s.ends_with('0')) s.pop_back();
      if (s.ends_with('.')) s.pop_back();
    }
    return s == "-0" ? std::string("0") : s;
  };
  std::vector<double> values = {37.5, 1.0 / 64, 999999.999999, 123456.7, 1e-7, 36.41998000000001, 5e-324, 1e300, -1e300};
  for (int k = 0; k <= 255; ++k) values.push_back(k / 255.0);
  // A fixed seed, so that a failing value turns up again on the next run with the same library.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> anywhere(-1e6, 1e6);
  for (int i = 0; i < 20000; ++i) {
    // y runs to 900 in steps of 0.75 and h to 250 in sixteenths, so the difference below spans
    // about -308 to 842 and covers positions off the page.
    double y = std::uniform_int_distribution<int>(0, 1200)(random) * 0.75;
    double h = std::uniform_int_distribution<int>(0, 4000)(random) * 0.0625;
    values.push_back(841.91998 - y - h);  // how the writer turns page positions around
    values.push_back(std::nearbyint(anywhere(random) * 1e4) / 1e4);
    values.push_back((std::nearbyint(anywhere(random) * 1e3) + 0.5) / 1e3);  // next to a half
    values.push_back(anywhere(random));
  }
  for (double v : values)
    for (int decimals : {coordinateDecimals, colourDecimals}) {
      std::string out;
      appendDecimal(out, v, decimals);
      // ASSERT stops at the first mismatch; a broken rounding rule would otherwise report
      // thousands of values.
      ASSERT_EQ(out, reference(v, decimals)) << v << " at " << decimals;
    }

  // The fixed form keeps its zeros and the sign of negative zero, as printf's "%.*f" does.
  values.insert(values.end(), {-0.0, -1e-9, 0.000005, 0.0000049999, 999999999.5, 1e9, 612.3046875});
  // Some of these are exact ties, which go to the even digit: 612.3046875 at six decimals gives
  // 612.304688, and 1.0 / 64 = 0.015625 at five gives 0.01562. Unlike appendDecimal, -1e-9 at five
  // decimals must stay "-0.00000".
  for (double v : values)
    for (int decimals : {0, 5, 6}) {
      char want[512];
      std::snprintf(want, sizeof want, "%.*f", decimals, v);
      std::string out;
      appendFixed(out, v, decimals);
      ASSERT_EQ(out, want) << v << " at " << decimals;
    }
}

// A picture made of squares of equal pixels (a QR code with several pixels per module) goes in
// with one sample per square, drawn back at its size without smoothing; black and white at one
// bit per sample.
TEST(PdfWriter, PicturesGoInAtOneSamplePerSquare) {
  // Squares of side `side` coloured by `pick`(column, row) over `cols` x `rows` squares.
  auto squares = [](unsigned cols, unsigned rows, unsigned side, auto pick) {
    std::vector<unsigned char> rgba;
    for (unsigned y = 0; y < rows * side; ++y)
      for (unsigned x = 0; x < cols * side; ++x) {
        std::array<unsigned char, 3> c = pick(x / side, y / side);
        rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
      }
    return png(cols * side, rows * side, rgba);
  };
  using px = std::array<unsigned char, 3>;
  // The top left square is black. At one bit per sample, with 1 as white, the 3 x 2 checker has
  // the rows 010 and 101; padded to whole bytes these are 0x40 and 0xA0, the samples expected
  // below.
  auto checker = [](unsigned x, unsigned y) { return (x + y) % 2 ? px{255, 255, 255} : px{0, 0, 0}; };
  std::string oddPixel;  // a checker of 4-pixel squares with one pixel off the grid
  {
    std::vector<unsigned char> rgba(12 * 8 * 4, 255);
    for (unsigned y = 0; y < 8; ++y)
      for (unsigned x = 0; x < 12; ++x)
        if (!((x / 4 + y / 4) % 2)) rgba[4 * (y * 12 + x)] = rgba[4 * (y * 12 + x) + 1] = rgba[4 * (y * 12 + x) + 2] = 0;
    // Column 5 of row 1 lies in the second square, which is white. Without its red the pixel is
    // cyan, so the picture can be neither reduced to squares nor stored as grey, and must keep 12
    // x 8 samples in RGB.
    rgba[4 * (1 * 12 + 5)] = 0;  // a red-less pixel inside a white square
    oddPixel = png(12, 8, rgba);
  }
  struct tc {
    const char* name;
    std::string picture;
    std::string keys;
    std::string samples;
  } cases[] = {
      {"checker of 4-pixel squares", squares(3, 2, 4, checker),
       "/Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1 /Interpolate false", std::string("\x40\xA0", 2)},
      {"squares in colour", squares(2, 1, 5, [](unsigned x, unsigned) { return x ? px{10, 20, 30} : px{200, 100, 0}; }),
       "/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Interpolate false",
       std::string("\xC8\x64\x00\x0A\x14\x1E", 6)},
      {"a pixel off the grid", oddPixel, "/Width 12 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8", ""},
  };
  for (const tc& c : cases) {
    PdfWriter w;
    ASSERT_TRUE(w.BeginPage(100, 100));
    ASSERT_TRUE(w.Image(c.picture, 10, 10, 60, 40)) << c.name;
    ASSERT_TRUE(w.EndPage());
    std::string pdf = w.Close().value(), out;
    auto images = objectsWith(pdf, "/Subtype /Image");
    ASSERT_EQ(images.size(), 1u) << c.name;
    EXPECT_NE(images[0].find(c.keys), std::string::npos) << c.name << ": " << images[0].substr(0, 300);
    // Empty samples mean that the case checks the dictionary keys alone.
    if (!c.samples.empty()) {
      EXPECT_EQ(streamData(images[0]), c.samples) << c.name;
    }
    if (haveTool("qpdf")) {
      EXPECT_EQ(qpdfCheck(pdf, &out), 0) << c.name << out;
    }
  }
}

// The centre pixel of the first page, rendered by pdftoppm at 72 dpi.
std::array<int, 3> centrePixel(const std::string& pdf) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/kivo-jpeg-XXXXXX";
  // -1 marks a failed rendering. The comparison then fails by the red component, expected at 82 or
  // 230; against the 20s alone, -1 would lie within the tolerance of 24.
  if (!mkdtemp(dir)) return {-1, -1, -1};
  const std::string base = dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // pdftoppm opens the file.
  std::ofstream(base + "/in.pdf", std::ios::binary) << pdf;
  std::array<int, 3> out{-1, -1, -1};
  if (std::system(("pdftoppm -r 72 -singlefile " + base + "/in.pdf " + base + "/p 2>/dev/null").c_str()) == 0) {
    std::ifstream in(base + "/p.ppm", std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    in >> magic >> width >> height >> maxval;
    // Takes the single whitespace byte between the header and the pixels, which >> leaves behind.
    // Without this, the samples would be shifted by one byte.
    in.get();
    std::string rgb(std::istreambuf_iterator<char>(in), {});
    // Three bytes per pixel, row by row: a 100 x 100 picture gives 3 * (50 * 100 + 50) = 15150.
    std::size_t at = 3 * (std::size_t(height / 2) * width + width / 2);
    if (at + 2 < rgb.size())
      for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>(rgb[at + c]);
  }
  std::filesystem::remove_all(base);
  return out;
}

// A JPEG logo goes into the file as it is and reads back in its own colours, whatever its colour
// space: a CMYK JPEG from Adobe's programs holds its inks inverted.
TEST(PdfWriter, DrawsJPEGsAsTheyAre) {
  using image::testing::JPEGKind;
  const image::testing::Colour red{230, 20, 20};
  // The keys end in " >>" to show that nothing follows them, so a /Decode entry in the grey or RGB
  // cases would fail. For CMYK that array is required, as it turns the inverted inks back. The
  // grey 82 is the luma of the red: 0.299 * 230 + 0.587 * 20 + 0.114 * 20 = 82.8.
  struct tc {
    const char* name;
    std::string jpeg;
    const char* keys;
    std::array<int, 3> colour;
  } cases[] = {
      {"grey", image::testing::solidJPEG(16, 16, red, JPEGKind::Grey), "/ColorSpace /DeviceGray /BitsPerComponent 8 >>",
       {82, 82, 82}},
      {"rgb", image::testing::solidJPEG(16, 16, red, JPEGKind::RGB), "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
       {230, 20, 20}},
      {"progressive rgb", image::testing::solidJPEG(16, 16, red, JPEGKind::RGB, true),
       "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>", {230, 20, 20}},
      {"adobe cmyk", image::testing::solidJPEG(16, 16, red, JPEGKind::CMYK),
       "/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Decode [1 0 1 0 1 0 1 0] >>", {230, 20, 20}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    PdfWriter w;
    ASSERT_TRUE(w.BeginPage(100, 100));
    ASSERT_TRUE(w.Image(c.jpeg, 0, 0, 100, 100));
    ASSERT_TRUE(w.EndPage());
    std::string pdf = w.Close().value();
    auto images = objectsWith(pdf, "/Subtype /Image");
    ASSERT_EQ(images.size(), 1u);
    // 16 x 16 is the size of the JPEG itself, not of the 100 x 100 rectangle it is drawn into.
    EXPECT_NE(images[0].find("/Filter /DCTDecode /Type /XObject /Subtype /Image /Width 16 /Height 16 " +
                             std::string(c.keys)),
              std::string::npos)
        << images[0].substr(0, 200);
    EXPECT_NE(images[0].find("stream\n" + c.jpeg + "\nendstream"), std::string::npos);

    if (!haveTool("qpdf") || !haveTool("pdftoppm")) continue;
    std::string out;
    EXPECT_EQ(qpdfCheck(pdf, &out), 0) << out;
    std::array<int, 3> got = centrePixel(pdf);
    // The tolerance leaves room for JPEG loss and for the renderer's conversion from CMYK.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.colour[k], 24) << "component " << k;
  }
}

TEST(PdfWriter, RefusesWhatItCannotDraw) {
  // One writer serves the whole sequence, and the order matters: the first refusal needs no page
  // open, the later ones need the page that BeginPage opens.
  PdfWriter w;
  w.RegisterFace("inter", face("assets/inter-medium.ttf"));
  EXPECT_EQ(w.Rect(Rgb{}, std::nullopt, 0, 0, 1, 1, 0).error().text(), "pdf: no page is open");
  ASSERT_TRUE(w.BeginPage(100, 100));
  EXPECT_EQ(w.BeginPage(100, 100).error().text(), "pdf: a page is already open");
  EXPECT_EQ(w.Text("x", 0, 0, "nope", 10, Rgb{}).error().text(), "pdf: face \"nope\" is not registered");
  EXPECT_EQ(w.Image("GIF89a", 0, 0, 1, 1).error().text(), "image is neither PNG nor JPEG");
  // The correct signature gets these bytes past the format check that refuses the GIF, so the
  // error has to come from PNG decoding, as its prefix shows.
  auto img = w.Image(std::string(kPNGSignature) + "broken", 0, 0, 1, 1);
  ASSERT_FALSE(img);
  EXPECT_TRUE(img.error().text().starts_with("png: ")) << img.error().text();
  // The page is still open after the refused calls, so Close reports that instead of writing a
  // file.
  EXPECT_EQ(w.Close().error().text(), "pdf: page not ended");
}

}  // namespace
}  // namespace kivo::vellum
