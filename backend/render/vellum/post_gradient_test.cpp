/*
 * Builds small PDFs in memory, some whole and some damaged, and checks what the gradient code
 * makes of them. A record and a sentinel-coloured fill belong together by order: the pass replaces
 * the fill's colour with a pattern name, gives the record an object number after the highest in
 * the file, and adds that name to the page's resources. The records carry results back, since the
 * pass writes objNum and from into them. Other tests hand the xref and object readers hostile
 * tables, endless objects and oversized streams, and pin both the kind of error and its text.
 */
#include "backend/render/vellum/post_gradient.h"

#include <gtest/gtest.h>

#include "backend/render/vellum/flate.h"
#include "backend/render/vellum/pdf_test_util.h"
#include "backend/render/vellum/post_clips.h"
#include "backend/render/vellum/post_fixture.h"
#include "backend/render/vellum/post_widths.h"

namespace kivo::vellum {
namespace {

using namespace testutil;

// The height is fixed at 7.5, so a record's box need not be as high as the fill it is paired with.
gradient ramp(std::string c0, std::string c1, double x, double y, double w) {
  return gradient{.c0 = std::move(c0), .c1 = std::move(c1), .x0 = x, .y0 = y, .w = w, .h = 7.5};
}

// Turns a Result of whatever type into a string, so one table can hold cases from several readers.
// A case that succeeds by mistake yields "no error" and shows up as an ordinary mismatch.
template <class T>
std::string errText(const Result<T>& r) {
  return r ? "no error" : r.error().text();
}

// The map is ordered by object number, so its last key is the highest one in the file.
int highestObject(const std::string& pdf) { return parseXrefOffsets(pdf).value().rbegin()->first; }

// The comparison is byte for byte: without records the file must not even be rebuilt.
TEST(PostGradient, NoRecordsLeaveTheFileAlone) {
  std::string pdf = fillsPDF({{{plainBlue}}});
  EXPECT_EQ(injectGradients(pdf, {}, 0, gradientSentinel).value(), pdf);
}

TEST(PostGradient, TwoGradientsOnOnePage) {
  // The gradients sit on the second page, with a plain fill between them. That shows the page
  // index counts from zero and that a fill of another colour does not use up a record.
  std::string pdf = fillsPDF({{{plainBlue}}, {{gradientSentinel, 10, 20, 200, 7.5}, {plainBlue}, {gradientSentinel, 30, 100, 50, 20}}});
  int highest = highestObject(pdf);
  std::vector<gradient> recs = {ramp("#1A237E", "#284AF3", 10, 20, 200), ramp("#DCE8FF", "#CBDAFE", 30, 100, 50)};
  auto out = injectGradients(pdf, recs, 1, gradientSentinel);
  ASSERT_TRUE(out) << out.error().text();

  // New objects are numbered on from the highest existing one in record order: if that is 9, the
  // two records get 10 and 11.
  EXPECT_EQ(recs[0].objNum, highest + 1);
  EXPECT_EQ(recs[1].objNum, highest + 2);
  std::string content = pageContent(*out, 1);
  std::string p1 = "/Pattern cs\n/Pg" + std::to_string(highest + 1) + " scn\n";
  std::string p2 = "/Pattern cs\n/Pg" + std::to_string(highest + 2) + " scn\n";
  ASSERT_NE(content.find(p1), std::string::npos) << content;
  EXPECT_LT(content.find(p1), content.find(p2));
  // from ends up just past the inserted text, which is where the search for the next fill has to
  // begin.
  EXPECT_EQ(content.find(p1), recs[0].from - p1.size());
  // The pattern stands where the sentinel's colour was; the box's own path follows.
  EXPECT_EQ(content.substr(recs[0].from, 19), "10 814.42 200 7.5 r");
  EXPECT_EQ(countSentinelFills(content, gradientSentinel), 0u);
  EXPECT_EQ(countSentinelFills(content, plainBlue), 1u);
  // The page that was not named keeps its content unchanged.
  EXPECT_EQ(pageContent(*out, 0), pageContent(pdf, 0));

  // One /Pattern entry naming both, in the page's own resources.
  auto pages = objectsWith(*out, "/Type /Page\n");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].find("/Pattern"), std::string::npos);
  // With a highest object of 9 this reads "/Pattern << /Pg10 10 0 R /Pg11 11 0 R >>>>". The last
  // two brackets close the resources dictionary, so the entry must lie inside it, at its end.
  std::string names = "/Pattern << /Pg" + std::to_string(highest + 1) + " " + std::to_string(highest + 1) + " 0 R /Pg" +
                      std::to_string(highest + 2) + " " + std::to_string(highest + 2) + " 0 R >>>>";
  EXPECT_NE(pages[1].find(names), std::string::npos) << pages[1];

  std::string pattern = object(*out, highest + 1);
  // The axis is horizontal, from x 10 to 10 + 200 = 210. PDF counts y from the bottom, so the box
  // top at 20 becomes 841.92 - 20 = 821.92.
  EXPECT_NE(pattern.find("/Coords [10 821.92 210 821.92]"), std::string::npos) << pattern;
  // Each channel is divided by 255 and written with four decimals: 0x1A is 26, and 26 / 255 gives
  // 0.1020.
  EXPECT_NE(pattern.find("/C0 [0.1020 0.1373 0.4941]\n/C1 [0.1569 0.2902 0.9529]"), std::string::npos) << pattern;

  // The rebuilt file: its own header, 20-byte entries, startxref at the table, /Info kept.
  EXPECT_TRUE(out->starts_with("%PDF-1.4\n1 0 obj\n"));
  // The newline before the word keeps "startxref" from matching; adding 1 steps over it to the
  // offset that startxref has to name.
  std::size_t xref = out->rfind("\nxref\n") + 1;
  EXPECT_NE(out->find("startxref\n" + std::to_string(xref) + "\n%%EOF\n"), std::string::npos);
  std::size_t entries = out->find("0000000000 65535 f \n", xref);
  // The entries are the free one for object 0, the original objects and the two patterns, which
  // makes highest + 3.
  EXPECT_EQ(out->find("trailer", xref) - entries, 20u * (highest + 3));
  EXPECT_EQ(trailerInfo(*out), trailerInfo(pdf));
  // Keeps the comparison above from passing on two empty strings.
  EXPECT_FALSE(trailerInfo(pdf).empty());

  // Skipping comes last, so the checks above still run on a machine without qpdf.
  if (!haveTool("qpdf")) GTEST_SKIP() << "qpdf is needed";
  std::string check;
  EXPECT_EQ(qpdfCheck(*out, &check), 0) << check;
}

// Counts that differ must be an error. Pairing as many as possible would paint a fill with another
// record's colours.
TEST(PostGradient, RecordsNeverDriftToAnotherFill) {
  struct tc {
    const char* name;
    std::vector<fillBox> fills;
    std::size_t records;
    const Error& want;
    std::string text;
  } cases[] = {
      {"a record without a fill", {{plainBlue}}, 1, errSentinelFillNotFound,
       "gradient: sentinel fill not found: no sentinel fill 0.996078 0.992157 0.988235 in content stream"},
      {"a fill without a record", {{gradientSentinel}, {gradientSentinel}}, 1, errSentinelCountMismatch,
       "gradient: sentinel fills do not match the records: 2 gradient sentinel fills in content stream, 1 records"},
  };
  for (const tc& c : cases) {
    // The records are all alike because only their number matters here.
    std::vector<gradient> recs(c.records, ramp("#000000", "#FFFFFF", 0, 0, 10));
    auto r = injectGradients(fillsPDF({c.fills}), recs, 0, gradientSentinel);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(is(r.error(), c.want)) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }

  // The search for the next fill starts after the previous one.
  std::string content = "q\n0.996078431372549 0.9921568627450981 0.9882352941176471 rg\n0 0 1 1 re\nf\nQ\n";
  gradient g = ramp("#000000", "#FFFFFF", 0, 0, 10);
  // The start lies on the "rg" operator, past the operands of the only sentinel fill, so the
  // search must fail and not turn back to it.
  auto r = swapSentinelForPattern(content, content.find(" rg") + 1, g, gradientSentinel);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), errSentinelFillNotFound));
}

// Patching a page's fills in one go gives what swapping them one after the other gives, wherever
// the fills stand in the stream.
TEST(PostGradient, PatchingAllFillsEqualsSwappingThemInTurn) {
  const std::string s = "0.996078 0.992157 0.988235 rg";
  const std::string contents[] = {
      "q\n" + s + "\n0 0 1 1 re\nf\nQ\nq\n0.5 0.5 0.5 rg\n1 1 1 1 re\nf\nQ\nq\n" + s + "\n2 2 1 1 re\nf\nQ\n",
      s + "\n0 0 1 1 re\nf\nQ\nq\n" + s + "\n2 2 1 1 re\nf\nQ\n",  // the first fill opens the stream
      "q\n" + s + "\n0 0 1 1 re\nf\n" + s + " 2 2 1 1 re\nf\nQ\n",  // the second shares a line
      "q\n" + s + " " + s + "\n0 0 1 1 re\nf\nQ\n",                       // two on one line
      "q " + s + " 0 0 1 1 re\n" + s + "\n" + s,                        // and the last ends it
  };
  for (const std::string& content : contents) {
    const std::size_t fills = countSentinelFills(content, gradientSentinel);
    // got is copied before any number is set, so both lists start out equal and each route fills
    // in its own.
    std::vector<gradient> want(fills, ramp("#000000", "#FFFFFF", 0, 0, 10)), got = want;
    std::string swapped = content;
    std::size_t from = 0;
    for (std::size_t k = 0; k < fills; ++k) {
      // Numbers run up from 40, the same first number patchGradients is given below.
      want[k].objNum = 40 + static_cast<int>(k);
      swapped = swapSentinelForPattern(swapped, from, want[k], gradientSentinel).value();
      // A swap changes the length of the text, so the next search has to start from the offset the
      // record reports in the new text.
      from = want[k].from;
    }
    EXPECT_EQ(patchGradients(content, got, 40, gradientSentinel).value(), swapped) << content;
    for (std::size_t k = 0; k < fills; ++k) {
      EXPECT_EQ(got[k].objNum, want[k].objNum);
      // Offsets refer to the finished content. A later swap lies behind an earlier one and does
      // not move it, so both routes must report the same values.
      EXPECT_EQ(got[k].from, want[k].from) << content;
    }
  }
}

TEST(PostGradient, ReaderErrors) {
  std::string pdf = fillsPDF({{{plainBlue}}, {{plainBlue}}});
  std::string noXref = pdf;
  // Replaces the word inside "startxref" too, so neither way of finding the table is left. The new
  // word has the same length and every offset stays as it was.
  for (std::size_t at; (at = noXref.find("xref")) != std::string::npos;) noXref.replace(at, 4, "XREF");
  std::string shortTable = pdf;
  // Position of the first number in the subsection header, which reads "0 8" in this file.
  std::size_t count = shortTable.find("\n0 ", shortTable.rfind("\nxref\n")) + 1;
  // Two characters become three, which turns "0 8" into "0 18".
  shortTable.replace(count, 2, "0 1");  // ten more entries than the table holds
  std::string badHeader = pdf;
  badHeader.replace(badHeader.find("\n0 ", badHeader.rfind("\nxref\n")) + 1, 1, "x");

  struct tc {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"no xref", errText(parseXrefOffsets(noXref)), "gradient: no xref table"},
      {"table ends early", errText(parseXrefOffsets(shortTable)),
       "gradient: xref table ends early"},
      {"bad header", errText(parseXrefOffsets(badHeader)),
       "gradient: xref header \"x 8\": expected integer"},
      {"page index past the end", errText(pageContentObject(pdf, parseXrefOffsets(pdf).value(), 2)),
       "gradient: no page object: page index 2 of 2"},
      {"resources past the end", errText(resourceObject(pdf, parseXrefOffsets(pdf).value(), 5)),
       "gradient: no inline /Resources dictionary: page index 5 of 2"},
      {"offset out of range", errText(objectBody(pdf, pdf.size())),
       "gradient: malformed object: offset " + std::to_string(pdf.size()) + " out of range"},
      {"no stream", errText(decodeStream("<< /Type /Page >>")), "gradient: object has no stream"},
      {"not zlib", errText(decodeStream("<< /Filter /FlateDecode >>\nstream\nabc\nendstream")),
       "gradient: inflate content stream: zlib: invalid header"},
  };
  for (const tc& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // An array of contents is not a page our writer makes.
  std::size_t at = pdf.find("/Contents ");
  // "/Contents " is ten characters, so the reference itself stays and only gains a bracket in
  // front of it.
  std::string arr = pdf.substr(0, at) + "/Contents [" + pdf.substr(at + 10);
  auto r = pageContentObject(arr, parseXrefOffsets(arr).value(), 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), errNoPageObject));
}

// One catalog object, found through a table with the given subsection header and one entry.
std::string oneObjectFile(const std::string& subsection) {
  // The header line is nine bytes long, so object 1 starts at offset 9, the value written into the
  // table entry below. The length of this text is the offset of the table itself.
  std::string head = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  return head + "xref\n" + subsection + "\n0000000009 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n" +
         std::to_string(head.size()) + "\n%%EOF\n";
}

TEST(PostGradient, TheReaderBelievesOnlyWhatTheFileCanHold) {
  // The plain case first: one entry starting at object 1 is accepted, so the failures below come
  // from the subsection header alone.
  ASSERT_EQ(parseXrefOffsets(oneObjectFile("1 1")).value(), (xrefMap{{1, 9}}));
  // Each of these once made a pass allocate gigabytes, run for minutes or overflow an int.
  const char* subsections[] = {
      "1385447457 1", "49873465 1", "2147483647 1", "1 9223372036854775807", "-3 1", "1 -1",
  };
  // An empty list would give the file back unchanged, so each pass that takes records gets one.
  std::vector<gradient> gradients = {ramp("#000000", "#FFFFFF", 0, 0, 1)};
  std::vector<clippedFill> clips = {{"0 0 m 1 1 l h", "#FFFFFF"}};
  for (const char* subsection : subsections) {
    std::string file = oneObjectFile(subsection);
    auto map = parseXrefOffsets(file);
    ASSERT_FALSE(map) << subsection;
    EXPECT_EQ(map.error().text(), "gradient: xref names more objects than the file can hold: subsection \"" +
                                      std::string(subsection) + "\" in a file of " + std::to_string(file.size()) +
                                      " bytes");
    // The passes must hand the reader's error on with its kind intact, even the width pass when it
    // has no tables to apply.
    EXPECT_TRUE(is(fixGlyphWidths(file, {}).error(), errXrefOutOfRange)) << subsection;
    EXPECT_TRUE(is(injectGradients(file, gradients, 0, gradientSentinel).error(), errXrefOutOfRange)) << subsection;
    EXPECT_TRUE(is(injectClippedFills(file, clips, 0, clipSentinel).error(), errXrefOutOfRange)) << subsection;
  }
}

// A file of many objects that never end: each table entry points at a header with no "endobj"
// of its own. Reading them must cost the file once, not once per entry, and no body may be
// handed to two objects.
std::string unendingObjects(int count, bool oneEnd) {
  std::string file = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (int n = 1; n <= count; ++n) {
    offsets.push_back(file.size());
    file += std::to_string(n) + " 0 obj\n<< /Type /Page\n/Contents 1 0 R >>\n";
  }
  // With this single end behind the last object, a search for "endobj" from any header arrives at
  // the same place.
  if (oneEnd) file += "endobj\n";
  std::size_t table = file.size();
  file += "xref\n0 " + std::to_string(count + 1) + "\n0000000000 65535 f \n";
  // An entry is exactly 20 characters, so 32 leaves room for the terminating null.
  char entry[32];
  for (std::size_t at : offsets) {
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
    file += entry;
  }
  return file + "trailer\n<< /Size " + std::to_string(count + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(table) + "\n%%EOF\n";
}

TEST(PostGradient, ObjectsThatNeverEndCostTheFileOnce) {
  // The tables and records are not empty, so no pass can finish early for lack of work.
  const widthTables tables = {{"inter", widthTable{500, 612.5}}};
  std::vector<gradient> gradients = {ramp("#000000", "#FFFFFF", 0, 0, 1)};
  std::vector<clippedFill> clips = {{"0 0 m 1 1 l h", "#FFFFFF"}};
  // About 2 MB each: read once per entry, these took minutes.
  for (bool oneEnd : {false, true}) {
    // Scanning on to the end for each of the 40000 headers would read tens of gigabytes out of a
    // file of about 2 MB.
    std::string file = unendingObjects(40000, oneEnd);
    auto map = parseXrefOffsets(file);
    ASSERT_TRUE(map) << map.error().text();
    // The table has 40001 entries; the free one for object 0 is left out of the map.
    ASSERT_EQ(map->size(), 40000u);
    objectReader objects(file, *map);
    // The order of these two calls matters. The object asked for first claims the shared end, so
    // 40000 gets its body and 1 is then refused.
    auto last = objects.body(40000);
    auto first = objects.body(1);
    if (oneEnd) {
      // The last header's body ends at the one "endobj"; every other header's would end there too.
      ASSERT_TRUE(last) << last.error().text();
      ASSERT_FALSE(first);
      EXPECT_EQ(first.error().text(), "gradient: malformed object: object 1 ends where object 40000 does");
      // This call starts afresh and reads from object 1 upwards, so here object 1 claims the end
      // and the others are refused.
      EXPECT_EQ(pageObjectNumbers(file, *map), std::vector<int>{1});
    } else {
      EXPECT_TRUE(is(last.error(), errMalformedObject));
      EXPECT_TRUE(is(first.error(), errMalformedObject));
      EXPECT_TRUE(pageObjectNumbers(file, *map).empty());
    }
    EXPECT_EQ(fixGlyphWidths(file, tables).value(), file);
    // Where a page is found at all, its /Contents names the page object itself, which has no
    // stream to patch.
    EXPECT_FALSE(injectGradients(file, gradients, 0, gradientSentinel));
    EXPECT_FALSE(injectClippedFills(file, clips, 0, clipSentinel));
  }
}

TEST(PostGradient, InflatingStopsAtWhatThePassCanUse) {
  // 17 KB that inflate to 17 MiB, past the largest content stream a page can have.
  std::string bomb = flateEncode(std::string(maxContentStream + 1, ' ')).value();
  // The compressed data is small, so the limit has to act on the bytes produced, not on those
  // read.
  ASSERT_LT(bomb.size(), 64u << 10);
  std::string body = "<< /Filter /FlateDecode /Length " + std::to_string(bomb.size()) + " >>\nstream\n" + bomb + "\nendstream";
  EXPECT_EQ(errText(decodeStream(body)),
            "gradient: read content stream: flate: inflated data exceeds " + std::to_string(maxContentStream) + " bytes");

  std::string catalog = "<< /Type /Catalog\n/Pages 2 0 R\n>>";
  std::string pages = "<< /Type /Pages\n/Kids [3 0 R]\n/Count 1\n>>";
  std::string page = "<< /Type /Page\n/Parent 2 0 R\n/MediaBox [0 0 10 10]\n/Contents 4 0 R\n/Resources << >>\n>>";
  // The index is the object number. Slot 0 stays empty because object 0 is the free entry, and the
  // views need the strings above to outlive the writePDF call.
  std::vector<std::optional<std::string_view>> bodies = {std::nullopt, catalog, pages, page, body};
  std::string pdf = writePDF(bodies, "");
  std::vector<gradient> gradients = {ramp("#000000", "#FFFFFF", 0, 0, 1)};
  auto r = injectGradients(pdf, gradients, 0, gradientSentinel);
  ASSERT_FALSE(r);
  // Looks for a part of the text only, as the pass may add its own context around the cause.
  EXPECT_NE(r.error().text().find("inflated data exceeds"), std::string::npos) << r.error().text();

  // The limit is exact: what fits comes back whole.
  std::string data(1000, 'x');
  std::string packed = flateEncode(data).value();
  // A limit equal to the data's length passes; one byte less fails and gives no shortened result.
  EXPECT_EQ(flateDecode(packed, 1000).value(), data);
  EXPECT_FALSE(flateDecode(packed, 999));
}

TEST(PostGradient, TheTableIsFoundThroughStartxref) {
  // An uncompressed content stream that holds the bytes of a table: the first "xref" of the file
  // is not the table.
  std::string decoy = "BT ET\nxref\n0 2\nnot an entry\n";
  std::string content = "<< /Length " + std::to_string(decoy.size()) + " >>\nstream\n" + decoy + "\nendstream";
  std::string catalog = "<< /Type /Catalog\n/Pages 2 0 R\n>>";
  std::string pages = "<< /Type /Pages\n/Kids [3 0 R]\n/Count 1\n>>";
  std::string page = "<< /Type /Page\n/Parent 2 0 R\n/MediaBox [0 0 10 10]\n/Contents 4 0 R\n/Resources << >>\n>>";
  std::vector<std::optional<std::string_view>> bodies = {std::nullopt, catalog, pages, page, content};
  std::string pdf = writePDF(bodies, "");
  // Confirms the premise: the decoy's "xref" comes before the real table.
  ASSERT_LT(pdf.find("xref"), pdf.rfind("\nxref\n"));

  auto map = parseXrefOffsets(pdf);
  ASSERT_TRUE(map) << map.error().text();
  EXPECT_EQ(map->size(), 4u);
  EXPECT_EQ(pageContentObject(pdf, *map, 0).value(), 4);
  // /Length does not count the newline before "endstream", yet it comes back with the data: the
  // stream is taken up to that word.
  EXPECT_EQ(decodeStream(objectBody(pdf, map->at(4)).value()).value(), decoy + "\n");

  // Without a usable startxref the first "xref" is taken.
  std::string broken = pdf.substr(0, pdf.rfind("startxref"));
  // The search now lands in the decoy, whose header promises two entries while the text after it
  // is none.
  EXPECT_FALSE(parseXrefOffsets(broken));
}

TEST(PostGradient, PatternsJoinAnExistingPatternEntry) {
  std::string page = "<< /Type /Page\n/Resources << /Font << /inter 9 0 R >> /Pattern << /Pg7 7 0 R >> >>\n>>";
  std::string file = "%PDF-1.4\n3 0 obj\n" + page + "\nendobj\n";
  std::vector<gradient> recs = {ramp("#000000", "#FFFFFF", 0, 0, 1)};
  // The name and the reference are both made from objNum, so it has to be set before the resources
  // are written.
  recs[0].objNum = 12;
  // 9 is the offset of "3 0 obj", right after the header line.
  auto body = resourcesWithPattern(file, 9, recs);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_NE(body->find("/Pattern << /Pg7 7 0 R /Pg12 12 0 R >>"), std::string::npos) << *body;
  // The first and the last match coincide, so the dictionary has a single /Pattern key.
  EXPECT_EQ(body->find("/Pattern"), body->rfind("/Pattern"));

  std::string fresh = "%PDF-1.4\n3 0 obj\n<< /Type /Page\n/Resources << /Font << /inter 9 0 R >> >>\n>>\nendobj\n";
  EXPECT_NE(resourcesWithPattern(fresh, 9, recs)->find("/inter 9 0 R >> \n/Pattern << /Pg12 12 0 R >>>>"),
            std::string::npos);

  std::string referenced = "%PDF-1.4\n3 0 obj\n<< /Type /Page\n/Resources 5 0 R\n>>\nendobj\n";
  // Resources held in another object are refused, and the message quotes what was found instead.
  EXPECT_EQ(resourcesWithPattern(referenced, 9, recs).error().text(),
            "gradient: no inline /Resources dictionary: object 3 has /Resources \"/Resources 5 0 R\\n>>\\n\"");
}

// num drops trailing zeros and writes a tiny negative value as "0", not "-0"; f4 keeps all four
// decimals, so 0.10196 becomes "0.1020".
TEST(PostGradient, Numbers) {
  struct tc {
    double v;
    const char* num;
  } cases[] = {{37.5, "37.5"}, {100, "100"}, {0, "0"}, {595.91998, "595.92"}, {0.5, "0.5"}, {-0.001, "0"}};
  for (const tc& c : cases) EXPECT_EQ(num(c.v), c.num) << c.v;
  EXPECT_EQ(f4(26 / 255.0), "0.1020");
}

}  // namespace
}  // namespace kivo::vellum
