#include "server/image_size.h"

#include <cstdint>

namespace kivo::server {

namespace {

std::uint32_t be16(std::string_view b, std::size_t i) {
  return (std::uint32_t(std::uint8_t(b[i])) << 8) | std::uint8_t(b[i + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t i) { return (be16(b, i) << 16) | be16(b, i + 2); }
std::uint32_t le16(std::string_view b, std::size_t i) {
  return std::uint8_t(b[i]) | (std::uint32_t(std::uint8_t(b[i + 1])) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t i) { return le16(b, i) | (std::uint32_t(std::uint8_t(b[i + 2])) << 16); }

std::optional<ImageSize> png(std::string_view b) {
  if (b.size() < 24 || b.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) || b.substr(12, 4) != "IHDR")
    return std::nullopt;
  const std::uint32_t w = be32(b, 16), h = be32(b, 20);
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
  return ImageSize{int(w), int(h)};
}

std::optional<ImageSize> gif(std::string_view b) {
  if (b.size() < 10 || (b.substr(0, 6) != "GIF87a" && b.substr(0, 6) != "GIF89a")) return std::nullopt;
  return ImageSize{int(le16(b, 6)), int(le16(b, 8))};
}

// Walks the marker segments to the first start-of-frame.
std::optional<ImageSize> jpeg(std::string_view b) {
  if (b.size() < 4 || std::uint8_t(b[0]) != 0xFF || std::uint8_t(b[1]) != 0xD8) return std::nullopt;
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (std::uint8_t(b[i]) != 0xFF) return std::nullopt;
    const std::uint8_t marker = std::uint8_t(b[i + 1]);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    const std::uint32_t len = be16(b, i + 2);
    if (len < 2) return std::nullopt;
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (i + 9 > b.size()) return std::nullopt;
      return ImageSize{int(be16(b, i + 7)), int(be16(b, i + 5))};
    }
    i += 2 + len;
  }
  return std::nullopt;
}

std::optional<ImageSize> webp(std::string_view b) {
  if (b.size() < 30 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP") return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 ") {
    if (std::uint8_t(b[23]) != 0x9d || std::uint8_t(b[24]) != 0x01 || std::uint8_t(b[25]) != 0x2a) return std::nullopt;
    return ImageSize{int(le16(b, 26) & 0x3fff), int(le16(b, 28) & 0x3fff)};
  }
  if (chunk == "VP8L") {
    if (std::uint8_t(b[20]) != 0x2f) return std::nullopt;
    const std::uint32_t bits = std::uint8_t(b[21]) | (std::uint32_t(std::uint8_t(b[22])) << 8) |
                               (std::uint32_t(std::uint8_t(b[23])) << 16) | (std::uint32_t(std::uint8_t(b[24])) << 24);
    return ImageSize{int((bits & 0x3fff) + 1), int(((bits >> 14) & 0x3fff) + 1)};
  }
  if (chunk == "VP8X") return ImageSize{int(le24(b, 24) + 1), int(le24(b, 27) + 1)};
  return std::nullopt;
}

}  // namespace

std::optional<ImageSize> ImageSizeOf(std::string_view mime, std::string_view bytes) {
  if (mime == "image/png") return png(bytes);
  if (mime == "image/jpeg") return jpeg(bytes);
  if (mime == "image/gif") return gif(bytes);
  if (mime == "image/webp") return webp(bytes);
  return std::nullopt;
}

}  // namespace kivo::server
