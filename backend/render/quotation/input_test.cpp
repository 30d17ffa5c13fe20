/*
 * Pins how the price font size steps down as a figure grows longer, and how base64 image data is
 * decoded with a data URL prefix, without one, and when it is malformed.
 */
#include "backend/render/quotation/input.h"

#include <gtest/gtest.h>

namespace kivo::render::quotation {
namespace {

TEST(RenderInput, PriceSizeShrinksLongFigures) {
  struct tc {
    std::size_t length;
    // Expected size: 11 up to 13 characters, 10 at 14, 9 at 15 and 16, and 8 from 17 on.
    double px;
  } cases[] = {{0, 11}, {13, 11}, {14, 10}, {15, 9}, {16, 9}, {17, 8}, {40, 8}};
  for (const tc& c : cases) EXPECT_EQ(PriceSizePx(std::string(c.length, '9')), c.px) << c.length;
}

TEST(RenderInput, DecodesDataURLs) {
  EXPECT_EQ(DecodeDataURL("").value(), "");
  EXPECT_EQ(DecodeDataURL("aGk=").value(), "hi");
  EXPECT_EQ(DecodeDataURL("data:image/png;base64,aGk=").value(), "hi");
  EXPECT_EQ(DecodeDataURL("data:whatever,aGk=").value(), "hi");  // the media type is not examined
  auto bad = DecodeDataURL("data:image/png;base64,***");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("base64: "));
  EXPECT_NE(bad.error().cause(), nullptr);
}

}  // namespace
}  // namespace kivo::render::quotation
