// The pictures a quotation can carry (the company logo, the verification QR code) as the PDF engine
// sees them: PNG, whose pixels the writer decodes and embeds, and JPEG, which a PDF embeds as it is
// and its reader decodes. Anything else cannot be drawn. The store checks an uploaded logo here, and
// Prepare checks the logo in effect, so that no picture can stop an export once it is numbered.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/slot_gate.h"

namespace kivo::image {

enum class Format { PNG, JPEG };

struct Info {
  Format format = Format::PNG;
  std::uint32_t width = 0, height = 0;
  int components = 0;         // JPEG only: 1 grey, 3 RGB (YCbCr), 4 CMYK (or YCCK)
  bool invertedCMYK = false;  // a CMYK JPEG with an Adobe marker stores its inks inverted
};

// A PNG decoded to more pixels than this is refused: its pixels are held in memory several times
// over while the page is written, and no logo printed a few centimetres wide needs them.
inline constexpr std::uint64_t kMaxPNGPixels = 16u << 20;

struct Pixels {
  std::uint32_t width = 0, height = 0;
  std::string rgb;  // width * height * 3 bytes, composited over white
};

// The picture's format and size, from the PNG header or the JPEG markers up to the first scan.
// A JPEG must be baseline, extended or progressive DCT with 8-bit samples and 1, 3 or 4
// components, the kinds a PDF 1.4 reader decodes.
Result<Info> Inspect(std::string_view bytes);
// The whole PNG decoded, with its alpha composited over white.
Result<Pixels> DecodePNG(std::string_view png);
// Whether the engine can draw the bytes: Inspect, and for a PNG the whole decode as well, since a
// PNG with a good header may still fail in its image data.
Result<Info> CheckDrawable(std::string_view bytes);

// Checking a picture someone sent decodes it whole, which costs time and memory with its pixels (a
// 4096 x 4096 logo holds over 100 MB while it is checked), so parallel uploads would multiply that
// without limit. A process-wide number of slots bounds the decodes of sent pictures, as password
// hashing is bounded: one that cannot get a slot within the wait fails ErrDecodingBusy instead of
// queueing.
inline const Error ErrDecodingBusy{"every picture decoding slot is taken"};
// The number of cores (at least 1) and a wait of 3 s, until set otherwise.
void SetDecodingLimit(int slots, std::chrono::milliseconds wait);
int DefaultDecodingSlots();

// One slot of the bound, held until destroyed.
class DecodingSlot {
 public:
  static Result<DecodingSlot> Acquire();

 private:
  explicit DecodingSlot(SlotGate::Slot slot) : slot_(std::move(slot)) {}
  SlotGate::Slot slot_;
};

}  // namespace kivo::image
