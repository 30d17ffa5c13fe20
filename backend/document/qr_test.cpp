/*
 * Checks the verification link and its QR image from the outside: a URL is composed, encoded to a
 * PNG, then decoded again with libpng and, where zbarimg is installed, read back by that scanner.
 * The scanner works on files, so scan writes the PNG to a temporary one and collects what the
 * program prints.
 */
#include "backend/document/qr.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <fstream>

#include "base/base64.h"

namespace kivo::backend {
namespace {

// What zbarimg reads from the PNG, or the empty text.
std::string scan(const std::string& png) {
  char path[] = "/tmp/kivo-qr-XXXXXX.png";
  // The 4 is the length of ".png": mkstemps wants the six X's right before that suffix and
  // rewrites them in place, so path then holds the real file name.
  int fd = mkstemps(path, 4);
  if (fd < 0) return "";
  (void)!write(fd, png.data(), png.size());
  close(fd);
  std::string out;
  if (FILE* p = popen(("zbarimg --raw -q " + std::string(path) + " 2>/dev/null").c_str(), "r")) {
    char buf[512];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  // pclose has waited for zbarimg to exit, so nothing is reading the file any more.
  std::remove(path);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool haveZbar() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

TEST(VerificationQR, TheURLIsTheBaseThenVThenTheShortID) {
  EXPECT_EQ(VerificationURL("https://quotes.example.co.id//", "0a1b2c3d4e5f6a01"),
            "https://quotes.example.co.id/v/0a1b2c3d4e5f6a01");
  EXPECT_EQ(VerificationURL("http://127.0.0.1:8080", "SAMPLE0000000000"), "http://127.0.0.1:8080/v/SAMPLE0000000000");
}

TEST(VerificationQR, ReadsBackAsTheURL) {
  const std::string urls[] = {"https://quotes.example.co.id/v/0a1b2c3d4e5f6a01",
                              "http://127.0.0.1:8080/v/SAMPLE0000000000",
                              "https://verify.example.com/" + std::string(300, 'x') + "/v/0123456789abcdef"};
  for (const std::string& url : urls) {
    auto b64 = BuildVerificationQR(url);
    ASSERT_TRUE(b64) << b64.error().text();
    std::string png = base64::decode(*b64).value();
    ASSERT_EQ(png, verificationQRPNG(url).value());  // the same bytes every time

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    EXPECT_EQ(image.width, 320u);
    EXPECT_EQ(image.height, 320u);
    // Black and white only, at one bit per pixel, and every pixel one or the other.
    EXPECT_EQ(png[24], 1) << "bit depth";
    // A PNG opens with 8 signature bytes, then the header chunk's 4-byte length, 4-byte type,
    // 4-byte width and 4-byte height. That puts the bit depth at byte 24 and the colour type at
    // byte 25, where 0 is greyscale.
    EXPECT_EQ(png[25], 0) << "greyscale";
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](unsigned char p) { return p == 0 || p == 255; }));
    EXPECT_EQ(pixels.front(), 255) << "the quiet zone is white";
    EXPECT_LT(png.size(), 2000u);

    if (!haveZbar()) GTEST_SKIP() << "zbarimg is needed";
    EXPECT_EQ(scan(png), url);
  }
}

TEST(VerificationQR, Failures) {
  EXPECT_EQ(BuildVerificationQR("").error().text(), "verification URL is required");
  // The largest QR symbol at level M holds 2331 bytes, so 5000 cannot be encoded.
  auto tooLong = BuildVerificationQR(std::string(5000, 'a'));
  ASSERT_FALSE(tooLong);
  EXPECT_TRUE(tooLong.error().text().starts_with("encode verification QR: ")) << tooLong.error().text();
}

}  // namespace
}  // namespace kivo::backend
