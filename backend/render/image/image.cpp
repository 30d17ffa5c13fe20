/*
 * Recognises PNG and JPEG by their first bytes, reads size and kind from the headers and decodes
 * PNG pixels. Inspect picks the reader for the format; CheckDrawable goes through Inspect and
 * then, for a PNG, through DecodePNG, which inspects the header once more before it allocates.
 * JPEG image data is not decoded here. The decoding functions take no slot themselves: a caller
 * that wants the process-wide bound acquires a DecodingSlot first and keeps it during the call.
 */
#include "backend/render/image/image.h"

#include <png.h>

#include <algorithm>
#include <vector>

namespace kivo::image {
namespace {

constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";

bool isJPEG(std::string_view b) { return b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF"; }

// The casts matter where char is signed, since a byte of 0x80 or more would turn negative. The
// caller makes sure that at + 1 is inside b.
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
}

Error pngError(const png_image& image) { return Error(std::string("png: ") + image.message); }

SlotGate& slots() {
  static SlotGate gate;
  return gate;
}

Result<Info> inspectPNG(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    Error err = pngError(image);
    png_image_free(&image);
    return fail(err);
  }
  Info info{Format::PNG, image.width, image.height, 0, false};
  png_image_free(&image);
  // Widened first because 65536 x 65536 would wrap to 0 in 32 bits. 4096 x 4096 is exactly the
  // limit and passes.
  if (std::uint64_t(info.width) * info.height > kMaxPNGPixels)
    return fail("png: " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                " pixels is over the limit of " + std::to_string(kMaxPNGPixels >> 20) + " megapixels");
  return info;
}

// Walks the markers up to the first scan; the frame header before it says what the image is.
Result<Info> inspectJPEG(std::string_view b) {
  Info info{Format::JPEG};
  bool frame = false, adobe = false;
  std::size_t at = 2;  // after the start-of-image marker
  while (true) {
    if (at >= b.size() || static_cast<unsigned char>(b[at]) != 0xFF)
      return fail("jpeg: no marker at byte " + std::to_string(at));
    while (at < b.size() && static_cast<unsigned char>(b[at]) == 0xFF) ++at;  // fill bytes
    if (at >= b.size()) return fail("jpeg: data ends inside a marker");
    const unsigned marker = static_cast<unsigned char>(b[at++]);
    // Reading a length after one of these would swallow bytes of the next marker.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // markers without a segment
    if (marker == 0xD9) return fail("jpeg: image ends before its first scan");
    if (at + 2 > b.size()) return fail("jpeg: data ends inside a segment");
    const std::size_t length = be16(b, at);
    // The length counts its own two bytes, so a value under 2 is malformed and would make length -
    // 2 wrap around.
    if (length < 2 || at + length > b.size()) return fail("jpeg: data ends inside a segment");
    const std::string_view segment = b.substr(at + 2, length - 2);
    at += length;

    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      if (frame) continue;
      if (segment.size() < 6) return fail("jpeg: frame header too short");
      // Precision takes one byte, height and width two each, the component count one; three bytes
      // for each component follow, so an RGB header needs 15.
      const unsigned precision = static_cast<unsigned char>(segment[0]);
      info.height = be16(segment, 1);
      info.width = be16(segment, 3);
      info.components = static_cast<unsigned char>(segment[5]);
      if (precision != 8) return fail("jpeg: " + std::to_string(precision) + "-bit samples are not supported");
      if (info.width == 0 || info.height == 0) return fail("jpeg: the frame header gives no image size");
      if (info.components != 1 && info.components != 3 && info.components != 4)
        return fail("jpeg: " + std::to_string(info.components) + " colour components are not supported");
      if (segment.size() < 6 + 3 * std::size_t(info.components)) return fail("jpeg: frame header too short");
      frame = true;
    } else if (marker == 0xC3 || (marker >= 0xC5 && marker <= 0xC7) || (marker >= 0xC9 && marker <= 0xCB) ||
               (marker >= 0xCD && marker <= 0xCF)) {
      // The ranges leave out 0xC4, 0xC8 and 0xCC, which are not frame headers and are skipped like
      // other segments.
      return fail("jpeg: lossless, hierarchical and arithmetic-coded images are not supported");
    } else if (marker == 0xEE) {
      adobe = adobe || segment.starts_with("Adobe");
    } else if (marker == 0xDA) {
      if (!frame) return fail("jpeg: scan before the frame header");
      // Decided at the scan because the Adobe segment may come before or after the frame header.
      info.invertedCMYK = info.components == 4 && adobe;
      return info;
    }
  }
}

}  // namespace

Result<Info> Inspect(std::string_view bytes) {
  if (bytes.starts_with(kPNGSignature)) return inspectPNG(bytes);
  if (isJPEG(bytes)) return inspectJPEG(bytes);
  return fail("image is neither PNG nor JPEG");
}

Result<Pixels> DecodePNG(std::string_view png) {
  // Has to precede the buffers below: at the pixel limit they take 64 MiB for RGBA and 48 MiB for
  // RGB.
  TRY(inspectPNG(png));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    Error err = pngError(image);
    png_image_free(&image);
    return fail(err);
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    Error err = pngError(image);
    png_image_free(&image);
    return fail(err);
  }
  Pixels out{image.width, image.height, {}};
  out.rgb.resize(std::size_t(image.width) * image.height * 3);
  for (std::size_t p = 0, n = std::size_t(image.width) * image.height; p < n; ++p) {
    unsigned a = rgba[4 * p + 3];
    for (int c = 0; c < 3; ++c) {
      unsigned v = rgba[4 * p + c];
      // Blends with white, and the 127 rounds to the nearest value: black at alpha 128 gives (0 +
      // 32385 + 127) / 255 = 127, while alpha 0 gives 255 and alpha 255 leaves v as it is.
      out.rgb[3 * p + c] = static_cast<char>((v * a + 255 * (255 - a) + 127) / 255);
    }
  }
  png_image_free(&image);
  return out;
}

Result<Info> CheckDrawable(std::string_view bytes) {
  Info info = TRY(Inspect(bytes));
  if (info.format == Format::PNG) TRY(DecodePNG(bytes));
  return info;
}

int DefaultDecodingSlots() { return SlotGate::default_count(); }

void SetDecodingLimit(int n, std::chrono::milliseconds wait) { slots().set_limit(n, wait); }

Result<DecodingSlot> DecodingSlot::Acquire() { return DecodingSlot(TRY(slots().take(ErrDecodingBusy))); }

}  // namespace kivo::image
