/*
 * Checks which pictures CheckDrawable accepts and with which text it refuses the rest. Good
 * pictures come from the fixture's encoders; bad ones are literal bytes, cut or patched copies of
 * good ones, or a PNG header built by hand, each aimed at one particular refusal.
 */
#include "backend/render/image/image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "backend/render/image/image_fixture.h"

namespace kivo::image {
namespace {

using testing::Colour;
using testing::JPEGKind;
using testing::solidJPEG;
using testing::solidPNG;

using namespace std::string_literals;

constexpr Colour kRed{255, 0, 0};

// A PNG signature and header for an RGB image of that size, and the start of its image data.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string typed = type + data;
    // The length counts the data alone, while the checksum covers type and data; libpng refuses a
    // header whose checksum is wrong.
    return be32(data.size()) + typed + be32(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size()));
  };
  // The five bytes after the size mean 8 bits a sample, RGB, the standard compression and filter
  // methods and no interlacing. The s suffix keeps their zero bytes, at which a plain C string
  // would end.
  return "\x89PNG\r\n\x1a\n"s + chunk("IHDR", be32(width) + be32(height) + "\x08\x02\x00\x00\x00"s) +
         chunk("IDAT", "");
}

// The JPEG with the byte at the frame header's offset `at` (0: the marker's second byte) replaced.
std::string withFrameByte(std::string jpeg, std::size_t at, char value) {
  std::size_t sof = jpeg.find("\xFF\xC0");
  if (sof == std::string::npos) sof = jpeg.find("\xFF\xC2");
  // Counted from the marker's second byte, offsets 1 and 2 are the length, 3 the precision, 4 and
  // 5 the height, 6 and 7 the width, and 8 the component count.
  jpeg[sof + 1 + at] = value;
  return jpeg;
}

TEST(Image, WhatTheEngineCanDraw) {
  struct tc {
    const char* name;
    std::string bytes;
    Format format;
    unsigned width, height;
    int components;
    bool inverted;
  } cases[] = {
      {"png", solidPNG(3, 2, kRed), Format::PNG, 3, 2, 0, false},
      {"grey jpeg", solidJPEG(5, 4, kRed, JPEGKind::Grey), Format::JPEG, 5, 4, 1, false},
      {"rgb jpeg", solidJPEG(17, 9, kRed, JPEGKind::RGB), Format::JPEG, 17, 9, 3, false},
      {"adobe cmyk jpeg", solidJPEG(8, 8, kRed, JPEGKind::CMYK), Format::JPEG, 8, 8, 4, true},
      {"progressive jpeg", solidJPEG(16, 16, kRed, JPEGKind::RGB, true), Format::JPEG, 16, 16, 3, false},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = CheckDrawable(c.bytes);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
    EXPECT_EQ(info->components, c.components);
    EXPECT_EQ(info->invertedCMYK, c.inverted);
  }
}

TEST(Image, WhatItCannotDrawIsRefusedWithTheReason) {
  // The closing IEND chunk takes 12 bytes, so the cut of 30 below also removes 18 bytes from the
  // end of the image data chunk.
  const std::string png = solidPNG(40, 40, kRed);
  const std::string jpeg = solidJPEG(8, 8, kRed, JPEGKind::RGB);
  std::string twoComponents = withFrameByte(jpeg, 8, 2);
  struct tc {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"gif", "GIF89a\x01\x00\x01\x00"s, "image is neither PNG nor JPEG"},
      {"empty", "", "image is neither PNG nor JPEG"},
      // The header reads, the image data does not: only the whole decode finds it.
      {"png cut short", png.substr(0, png.size() - 30), "png: "},
      {"12-bit jpeg", withFrameByte(jpeg, 3, 12), "jpeg: 12-bit samples are not supported"},
      {"arithmetic-coded jpeg", withFrameByte(jpeg, 0, '\xC9'),
       "jpeg: lossless, hierarchical and arithmetic-coded images are not supported"},
      {"two components", twoComponents, "jpeg: 2 colour components are not supported"},
      {"no width", withFrameByte(withFrameByte(jpeg, 6, 0), 7, 0), "jpeg: the frame header gives no image size"},
      {"jpeg cut before its frame", jpeg.substr(0, 30), "jpeg: data ends inside a segment"},
      {"jpeg without a scan", jpeg.substr(0, 2) + "\xFF\xD9", "jpeg: image ends before its first scan"},
      {"junk after the start", "\xFF\xD8\xFF\xE0\x00\x02junk"s, "jpeg: no marker at byte 6"},
      {"too many pixels", pngHeader(4097, 4096), "png: 4097 x 4096 pixels is over the limit of 16 megapixels"},
  };
  // 4097 x 4096 is 4096 pixels over the limit of 16777216. In the junk case an empty segment ends
  // at byte 6, where the next marker should start.
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = CheckDrawable(c.bytes);
    ASSERT_FALSE(info);
    // An entry ending in a colon and a space is compared as a prefix, because the rest is libpng's
    // own wording.
    if (c.error.ends_with(": ")) EXPECT_TRUE(info.error().text().starts_with(c.error)) << info.error().text();
    else EXPECT_EQ(info.error().text(), c.error);
  }
  // A PNG cut in its image data still inspects; the writer decodes it whole and would fail.
  EXPECT_TRUE(Inspect(png.substr(0, png.size() - 30)));
}

}  // namespace
}  // namespace kivo::image
