/*
 * Checks the clip pass on small files built in memory. Most cases draw boxes with fillsPDF, run
 * injectClippedFills, and read the stream back with pageContent to compare its operators; the
 * outline builder and the single swaps are tested directly on strings. Records and fills pair up
 * by order alone, so a test lists its records in the order the boxes are drawn.
 */
#include "backend/render/vellum/post_clips.h"

#include <gtest/gtest.h>

#include "backend/render/vellum/engine.h"
#include "backend/render/vellum/pdf_test_util.h"
#include "backend/render/vellum/post_fixture.h"
#include "backend/render/vellum/post_gradient.h"

namespace kivo::vellum {
namespace {

using namespace testutil;

// A final line feed adds no empty entry, so an outline ending in "h" and a line feed has "h" as
// its last line.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t at = 0, end; at < s.size(); at = end + 1) {
    end = s.find('\n', at);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(at, end - at));
  }
  return out;
}

TEST(PostClips, RoundedOutlines) {
  // The y axis is flipped: a top of 20 on a page 841.91998 high becomes 821.91998. The path starts
  // past the corner at 10 + 8 = 18, and its ten lines are one move, four edges, four corner curves
  // and the close.
  auto round = lines(roundedOutline(10, 20, 100, 40, 8, 8, 8, 8, 841.91998));
  ASSERT_EQ(round.size(), 10u);
  EXPECT_EQ(round[0], "18.00000 821.91998 m");
  EXPECT_EQ(round[1], "102.00000 821.91998 l");
  EXPECT_EQ(round[2], "106.41840 821.91998 110.00000 818.33838 110.00000 813.91998 c");
  EXPECT_EQ(round.back(), "h");

  // Radii beyond half the shorter side are cut to it.
  EXPECT_EQ(lines(roundedOutline(0, 0, 100, 40, 30, 30, 30, 30, 841.91998))[0], "20.00000 841.91998 m");

  // A radius of zero leaves out its curve, so six lines remain.
  auto square = lines(roundedOutline(10, 20, 100, 40, 0, 0, 0, 0, 841.91998));
  EXPECT_EQ(square, (std::vector<std::string>{"10.00000 821.91998 m", "110.00000 821.91998 l", "110.00000 781.91998 l",
                                              "10.00000 781.91998 l", "10.00000 821.91998 l", "h"}));
}

TEST(PostClips, RecordsMeetTheClipFillsInOrder) {
  // Page 0 has no sentinel and the records go to page 1, so ignoring the index would fail. The
  // blue box between the two sentinel boxes must not use up a record.
  std::string pdf = fillsPDF({{{plainBlue}}, {{clipSentinel, 10, 10}, {plainBlue}, {clipSentinel, 10, 60}}});
  std::vector<clippedFill> recs = {{roundedOutline(10, 10, 100, 40, 6, 6, 0, 0, pageH), "#D6E4FF"},
                                   {roundedOutline(10, 60, 100, 40, 0, 0, 6, 6, pageH), "#F8FAFF"}};
  auto out = injectClippedFills(pdf, recs, 1, clipSentinel);
  ASSERT_TRUE(out) << out.error().text();

  std::string content = pageContent(*out, 1);
  // D6 is 214 / 255 = 0.839216, and the box's bottom edge is 841.91998 - 10 - 40, written as
  // 791.92. The clip has to be set before the rectangle it limits is filled.
  std::string first = "q\n0.839216 0.894118 1.000000 rg\n" + recs[0].outline + "W n\n10 791.92 100 40 re\nf\nQ\n";
  std::string second = "q\n0.972549 0.980392 1.000000 rg\n" + recs[1].outline + "W n\n10 741.92 100 40 re\nf\nQ\n";
  EXPECT_NE(content.find(first), std::string::npos) << content;
  EXPECT_GT(content.find(second), content.find(first)) << content;
  EXPECT_EQ(countSentinelFills(content, clipSentinel), 0u);
  EXPECT_EQ(countSentinelFills(content, plainBlue), 1u);
  // The pass rewrites an existing stream and adds no object, so the table keeps its size.
  EXPECT_EQ(parseXrefOffsets(*out)->size(), parseXrefOffsets(pdf)->size());
  EXPECT_EQ(trailerInfo(*out), trailerInfo(pdf));
  EXPECT_EQ(injectClippedFills(pdf, {}, 1, clipSentinel).value(), pdf);

  if (!haveTool("qpdf")) GTEST_SKIP() << "qpdf is needed";
  std::string check;
  EXPECT_EQ(qpdfCheck(*out, &check), 0) << check;
}

TEST(PostClips, MismatchedFillsFail) {
  struct tc {
    const char* name;
    std::vector<fillBox> fills;
    std::size_t records;
    const Error& want;
    std::string text;
  } cases[] = {
      {"no clip fill", {{plainBlue}}, 1, errSentinelFillNotFound,
       "gradient: sentinel fill not found: no clip sentinel fill 0.003922 0.007843 0.011765 in content stream"},
      {"more records than fills", {{clipSentinel}}, 2, errSentinelFillNotFound,
       "gradient: sentinel fill not found: no clip sentinel fill 0.003922 0.007843 0.011765 in content stream"},
      {"a fill without a record", {{clipSentinel}, {clipSentinel}}, 1, errSentinelCountMismatch,
       "gradient: sentinel fills do not match the records: 2 clip sentinel fills in content stream, 1 records"},
  };
  for (const tc& c : cases) {
    std::vector<clippedFill> recs(c.records, clippedFill{roundedOutline(0, 0, 10, 10, 2, 2, 2, 2, pageH), "#FFFFFF"});
    auto r = injectClippedFills(fillsPDF({c.fills}), recs, 0, clipSentinel);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(is(r.error(), c.want)) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
}

TEST(PostClips, AStreamEndingAtTheColourLineIsPatched) {
  // Both passes cut the stream at the end of the sentinel's colour line; without a line end after
  // it that position is the stream's end.
  std::string clip = "q\n0.00392156862745098 0.00784313725490196 0.011764705882352941 rg";
  // The sentinel has far more digits here than the six the pass prints, and must still be
  // recognised.
  std::string grad = "q\n0.996078431372549 0.9921568627450981 0.9882352941176471 rg";
  auto clipped = swapSentinelForClippedRect(clip, {"0 0 m\nh\n", "#FFFFFF"}, clipSentinel);
  ASSERT_TRUE(clipped) << clipped.error().text();
  EXPECT_EQ(*clipped, "q\n1.000000 1.000000 1.000000 rg\n0 0 m\nh\nW n\n");
  gradient rec{.objNum = 7};
  auto patterned = swapSentinelForPattern(grad, 0, rec, gradientSentinel);
  ASSERT_TRUE(patterned) << patterned.error().text();
  EXPECT_EQ(*patterned, "q\n/Pattern cs\n/Pg7 scn\n");
  // The search for a next fill would start at from; nothing follows the insertion, so it equals
  // the length.
  EXPECT_EQ(rec.from, patterned->size());
}

TEST(PostClips, ManyFillsOnOnePage) {
  // A long table page: every row cell clipped. The walk through the stream is single.
  std::vector<fillBox> fills;
  std::vector<clippedFill> recs;
  for (int i = 0; i < 3000; ++i) {
    // The last box ends at 10 + 3000 * 0.25 = 760, still inside the page height.
    fills.push_back({clipSentinel, 10, 10.0 + i * 0.25, 100, 0.25});
    recs.push_back({roundedOutline(10, 10, 100, 800, 6, 6, 6, 6, pageH), i % 2 ? "#F4F7FF" : "#FFFFFF"});
  }
  auto out = injectClippedFills(fillsPDF({fills}), recs, 0, clipSentinel);
  ASSERT_TRUE(out) << out.error().text();
  std::string content = pageContent(*out, 0);
  EXPECT_EQ(countSentinelFills(content, clipSentinel), 0u);
  std::size_t clips = 0;
  for (std::size_t at = 0; (at = content.find("W n\n", at)) != std::string::npos; ++at) ++clips;
  EXPECT_EQ(clips, 3000u);
}

}  // namespace
}  // namespace kivo::vellum
