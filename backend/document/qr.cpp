#include "backend/document/qr.h"

#include <qrencode.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

void appendU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

void appendChunk(std::string& out, const char* type, std::string_view data) {
  appendU32(out, static_cast<uint32_t>(data.size()));
  std::size_t start = out.size();
  out += type;
  out += data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  appendU32(out, static_cast<uint32_t>(crc));
}

// The symbol drawn into a kSize-square one-bit greyscale PNG: a QR code has two colours, and a row
// of modules repeats `scale` times, so each repeat is written as "same as the row above" (filter
// Up, all zero bytes) and the whole image compresses to about 600 bytes in a tenth of a
// millisecond (zlib's default level: its strongest costs three times as long for 20 bytes).
Result<std::string> encodePNG(const unsigned char* modules, int width, int scale, int offset) {
  constexpr int rowBytes = (kSize + 7) / 8;
  std::string raw;
  raw.reserve(std::size_t(kSize) * (rowBytes + 1));
  std::string row(rowBytes, '\0'), previous;
  for (int y = 0; y < kSize; ++y) {
    std::fill(row.begin(), row.end(), '\xFF');  // white
    int my = (y - offset) / scale;
    if (y >= offset && my < width)
      for (int mx = 0; mx < width; ++mx) {
        if (!(modules[my * width + mx] & 1)) continue;
        for (int x = offset + mx * scale; x < offset + (mx + 1) * scale; ++x)
          row[x / 8] = static_cast<char>(row[x / 8] & ~(0x80 >> (x % 8)));
      }
    if (row == previous) {
      raw += '\2';
      raw.append(rowBytes, '\0');
    } else {
      raw += '\0';
      raw += row;
      previous = row;
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return fail(wrap("encode verification QR", Error("png: compression failed")));
  packed.resize(packedSize);

  std::string ihdr;
  appendU32(ihdr, kSize);
  appendU32(ihdr, kSize);
  ihdr += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, greyscale, deflate, no filter set, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  appendChunk(png, "IHDR", ihdr);
  appendChunk(png, "IDAT", packed);
  appendChunk(png, "IEND", "");
  return png;
}

}  // namespace

std::string VerificationURL(std::string_view baseURL, std::string_view shortID) {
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

  return encodePNG(code->data, code->width, scale, offset);
}

Result<std::string> BuildVerificationQR(std::string_view url) {
  std::string png = TRY(verificationQRPNG(url));
  return base64::encode(png);
}

}  // namespace kivo::backend
