#include "backend/document/qr.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/base64.h"

namespace kivo::backend {
namespace {

constexpr int kSize = 320;      // pixels per side
constexpr int kQuietZone = 4;   // modules of white around the symbol, as scanners expect

struct qrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};

}  // namespace

std::string verificationURL(std::string_view baseURL, std::string_view shortID) {
  while (baseURL.ends_with('/')) baseURL.remove_suffix(1);
  return std::string(baseURL) + "/v/" + std::string(shortID);
}

Result<std::string> verificationQRPNG(std::string_view url) {
  if (url.empty()) return fail("verification URL is required");
  std::string text(url);
  if (text.find('\0') != std::string::npos)
    return fail(wrap("encode verification QR", Error("the URL contains a NUL byte")));
  errno = 0;
  std::unique_ptr<QRcode, qrFree> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M));
  if (!code) {
    std::string why = errno == ERANGE ? "data too long for a QR code" : errno ? std::strerror(errno) : "encoder failed";
    return fail(wrap("encode verification QR", Error(why)));
  }
  const int modules = code->width + 2 * kQuietZone;
  if (modules > kSize) return fail(wrap("encode verification QR", Error("data too long for a 320-pixel image")));
  // Whole pixels per module, centred: every module the same size keeps the code easy to scan.
  const int scale = kSize / modules;
  const int offset = (kSize - scale * code->width) / 2;

  std::vector<unsigned char> gray(kSize * kSize, 0xFF);
  for (int my = 0; my < code->width; ++my)
    for (int mx = 0; mx < code->width; ++mx) {
      if (!(code->data[my * code->width + mx] & 1)) continue;
      for (int y = 0; y < scale; ++y)
        std::memset(&gray[(offset + my * scale + y) * kSize + offset + mx * scale], 0x00, scale);
    }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSize;
  image.height = kSize;
  image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, gray.data(), 0, nullptr))
    return fail(wrap("encode verification QR", Error(std::string("png: ") + image.message)));
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, gray.data(), 0, nullptr))
    return fail(wrap("encode verification QR", Error(std::string("png: ") + image.message)));
  png.resize(size);
  return png;
}

Result<std::string> BuildVerificationQR(std::string_view url) {
  std::string png = TRY(verificationQRPNG(url));
  return base64::encode(png);
}

}  // namespace kivo::backend
