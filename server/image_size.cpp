/*
 * Checks that a picture's bytes really are the PNG, JPEG, GIF or WebP their type claims, and
 * returns its size and, for PNG and GIF, its frame count. DecodePicture chooses a decoder by MIME
 * type and holds a decoding slot while it runs. Each decoder reads the header first and passes the
 * dimensions through sized() before the costly work. PNG, JPEG and WebP are then decoded in full
 * and the pixels dropped, while a GIF is walked block by block. Failures come back as a wrong-type
 * or a too-large error.
 */
#include "server/image_size.h"

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "backend/render/image/image.h"

namespace kivo::server {

namespace {

// Reads two bytes, high one first; the caller must have checked that i + 1 is inside b. The cast
// to uint8_t comes first because char may be signed, and 0xFF would otherwise widen to a negative
// number.
std::uint32_t be16(std::string_view b, std::size_t i) {
  return (std::uint32_t(std::uint8_t(b[i])) << 8) | std::uint8_t(b[i + 1]);
}
std::uint32_t le16(std::string_view b, std::size_t i) {
  return std::uint8_t(b[i]) | (std::uint32_t(std::uint8_t(b[i + 1])) << 8);
}
std::uint32_t be32(std::string_view b, std::size_t i) { return (be16(b, i) << 16) | be16(b, i + 2); }

// Walks the marker segments to the first start-of-frame.
std::optional<ImageSize> jpeg(std::string_view b) {
  if (b.size() < 4 || std::uint8_t(b[0]) != 0xFF || std::uint8_t(b[1]) != 0xD8) return std::nullopt;
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (std::uint8_t(b[i]) != 0xFF) return std::nullopt;
    const std::uint8_t marker = std::uint8_t(b[i + 1]);
    // Moves one byte only, so that the last 0xFF of a run is still there to introduce the real
    // marker.
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    // These markers stand alone with no length field, so reading one would take the next marker's
    // bytes for a length.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    const std::uint32_t len = be16(b, i + 2);
    // The length counts its own two bytes, so anything smaller is malformed.
    if (len < 2) return std::nullopt;
    // C4, C8 and CC fall inside the start-of-frame range but do not begin a frame: they are
    // Huffman tables, a reserved code and arithmetic coding conditions.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (i + 9 > b.size()) return std::nullopt;
      // After the marker (2 bytes), the length (2) and the sample precision (1), height comes at
      // offset 5 and width at 7.
      return ImageSize{int(be16(b, i + 7)), int(be16(b, i + 5))};
    }
    // The two marker bytes are not part of the length: a segment with length 16 moves i on by 18.
    i += 2 + len;
  }
  return std::nullopt;
}

Error notA(std::string_view kind, std::string_view why) {
  return wrap_text("the picture is not a readable " + std::string(kind) + " image (" + std::string(why) + ")",
                   ErrPictureType);
}

Error tooLarge(std::string text) { return wrap_text(std::move(text), ErrPictureTooLarge); }

// The frame budget, checked as frames are counted (frames of the whole picture's size).
Result<void> withinBudget(std::uint64_t frames, const ImageSize& size, const PictureLimits& limits) {
  // Tested before the product below, which it helps to keep small. 100 frames of 1000 by 1000
  // count as 100,000,000 pixels.
  if (frames > std::uint64_t(limits.max_frames))
    return fail(tooLarge("the animated picture has more than " + std::to_string(limits.max_frames) + " frames"));
  // The message gives the limit in units of 1,048,576 pixels, so 104,857,600 reads as 100
  // megapixels.
  if (frames * std::uint64_t(size.width) * std::uint64_t(size.height) > limits.max_animation_pixels)
    return fail(tooLarge("the animated picture has more than " + std::to_string(limits.max_animation_pixels >> 20) +
                         " megapixels over all its frames"));
  return {};
}

// The frames an animated PNG plays (its animation control chunk's count or its frame control
// chunks, whichever is more); 1 for a still one. libpng reads the first frame only, but the page's
// browser plays them all.
std::uint64_t pngFrames(std::string_view b) {
  std::uint64_t declared = 0, controls = 0;
  bool animated = false;
  // Starts past the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte checksum, so a 13-byte header chunk at 8 leads to the next one at 33.
  for (std::size_t at = 8; at + 8 <= b.size();) {
    const std::uint32_t length = be32(b, at);
    const std::string_view type = b.substr(at + 4, 4);
    if (type == "IEND") break;
    if (type == "acTL" && at + 12 <= b.size()) {
      animated = true;
      declared = be32(b, at + 8);
    } else if (type == "fcTL") {
      ++controls;
    }
    // Written as a subtraction, which cannot wrap because the loop condition guarantees at + 8 is
    // within the data.
    if (length > b.size() - at - 8) break;
    at += 12 + std::size_t(length);
  }
  // Frame control chunks without an animation control chunk do not make the picture animated, so
  // it counts as 1.
  return animated ? std::max<std::uint64_t>({declared, controls, 1}) : 1;
}

Result<ImageSize> sized(std::uint32_t w, std::uint32_t h, int maxSide, std::string_view kind) {
  if (w == 0 || h == 0) return fail(notA(kind, "it has no pixels"));
  // Compared as unsigned before the casts to int below, so a huge width is refused rather than
  // turned negative.
  if (w > std::uint32_t(maxSide) || h > std::uint32_t(maxSide))
    return fail(tooLarge("the picture is larger than " + std::to_string(maxSide) + "px per side"));
  return ImageSize{int(w), int(h)};
}

// Uses libpng's simplified interface: the first call reads the header, the second the pixels. The
// size and frame budget are settled between them, before the pixel buffer is allocated. Every way
// out after the first call frees the image.
Result<ImageSize> decodePNG(std::string_view b, const PictureLimits& limits) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, b.data(), b.size())) {
    Error err = notA("PNG", image.message);
    png_image_free(&image);
    return fail(err);
  }
  auto size = sized(image.width, image.height, limits.max_side, "PNG");
  if (size) {
    const std::uint64_t frames = pngFrames(b);
    // Turns size into the error instead of returning, so that the block below frees the image for
    // both kinds of refusal.
    if (auto budget = withinBudget(frames, *size, limits); !budget) size = std::unexpected(budget.error());
    else size->frames = int(frames);
  }
  if (!size) {
    png_image_free(&image);
    return size;
  }
  // Set before PNG_IMAGE_SIZE, which works from the format: at 4 bytes a pixel, 100 by 50 needs
  // 20,000 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    Error err = notA("PNG", image.message);
    png_image_free(&image);
    return fail(err);
  }
  png_image_free(&image);
  return size;
}

// libjpeg reports errors by calling error_exit, which must not return: it jumps back here. Its
// warnings (corrupt or missing data the decoder would paper over) count as errors too.
struct JPEGErrors {
  // Must stay the first member: the callbacks get a pointer to it from cinfo->err and cast that to
  // the whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

void jpegExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JPEGErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->back, 1);
}

void jpegMessage(j_common_ptr cinfo, int level) {
  // libjpeg passes -1 for a warning and 0 or more for trace messages, which are dropped here.
  if (level < 0) jpegExit(cinfo);
}

// A progressive JPEG may carry any number of scans, each a pass over the whole image.
constexpr int kMaxJPEGScans = 100;

void jpegProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  // libjpeg calls this monitor repeatedly as it works, so scan 101 stops the decode midway instead
  // of after all scans are read.
  if (d->input_scan_number > kMaxJPEGScans) {
    auto* e = reinterpret_cast<JPEGErrors*>(cinfo->err);
    std::snprintf(e->message, sizeof e->message, "more than %d scans", kMaxJPEGScans);
    std::longjmp(e->back, 1);
  }
}

// The size from the frame header (our own reading, before libjpeg allocates anything), then the
// whole decode. No object with a destructor lives across the setjmp.
Result<ImageSize> decodeJPEG(std::string_view b, const PictureLimits& limits) {
  auto header = jpeg(b);
  if (!header) return fail(notA("JPEG", "no frame header"));
  auto size = TRY(sized(std::uint32_t(header->width), std::uint32_t(header->height), limits.max_side, "JPEG"));

  jpeg_decompress_struct cinfo{};
  JPEGErrors errors{};
  jpeg_progress_mgr progress{};
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpegExit;
  errors.mgr.emit_message = jpegMessage;
  // Assigned after setjmp and read after a longjmp, so it must be volatile to keep its value.
  // While it is still null, the free below does nothing.
  JSAMPLE* volatile row = nullptr;
  if (setjmp(errors.back) != 0) {
    jpeg_destroy_decompress(&cinfo);
    std::free(row);
    return fail(notA("JPEG", errors.message));
  }
  jpeg_create_decompress(&cinfo);
  // Attached after the create call, which clears the struct apart from its error manager and
  // client data.
  progress.progress_monitor = jpegProgress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(b.data()), static_cast<unsigned long>(b.size()));
  jpeg_read_header(&cinfo, TRUE);
  // The limits were checked against the header found by jpeg(), so libjpeg must agree on the size
  // before it allocates by its own numbers.
  if (cinfo.image_width != JDIMENSION(size.width) || cinfo.image_height != JDIMENSION(size.height)) {
    std::snprintf(errors.message, sizeof errors.message, "its frame headers disagree");
    std::longjmp(errors.back, 1);
  }
  jpeg_start_decompress(&cinfo);
  // One row is enough, as each scanline overwrites the last; reading them all is what makes
  // libjpeg decode the whole picture.
  row = static_cast<JSAMPLE*>(std::malloc(std::size_t(cinfo.output_width) * cinfo.output_components));
  if (row == nullptr) {
    std::snprintf(errors.message, sizeof errors.message, "out of memory");
    std::longjmp(errors.back, 1);
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::free(row);
  return size;
}

Result<ImageSize> decodeWebP(std::string_view b, const PictureLimits& limits) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(b.data());
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(data, b.size(), &features) != VP8_STATUS_OK) return fail(notA("WebP", "no WebP header"));
  if (features.has_animation) return fail(notA("WebP", "animated pictures are not supported"));
  // The header alone gives the size, so an oversized picture is refused before WebPDecodeRGBA
  // allocates its pixels.
  auto size = TRY(sized(std::uint32_t(features.width), std::uint32_t(features.height), limits.max_side, "WebP"));
  int w = 0, h = 0;
  std::uint8_t* pixels = WebPDecodeRGBA(data, b.size(), &w, &h);
  if (pixels == nullptr) return fail(notA("WebP", "its image data does not decode"));
  WebPFree(pixels);
  return size;
}

// A GIF's header, colour tables and every block, walked to the trailer: each frame must have a
// size, a colour table, a valid LZW code size and image data that ends where its blocks say, and
// the frames must keep within the budget.
Result<ImageSize> decodeGIF(std::string_view b, const PictureLimits& limits) {
  const int maxSide = limits.max_side;
  auto bad = [](std::string_view why) { return fail(notA("GIF", why)); };
  // 13 bytes are the 6-byte signature and the 7-byte screen descriptor, whose width, height and
  // flags are read below.
  if (b.size() < 13 || (b.substr(0, 6) != "GIF87a" && b.substr(0, 6) != "GIF89a")) return bad("no GIF header");
  auto size = TRY(sized(le16(b, 6), le16(b, 8), maxSide, "GIF"));
  std::size_t at = 13;
  const std::uint8_t screen = std::uint8_t(b[10]);
  const bool globalTable = screen & 0x80;
  // The low three bits give the table's size: 7 means 256 colours of 3 bytes, 768 in all, and 0
  // means 2 colours, 6 bytes. A table running past the end is caught by the next bounds check.
  if (globalTable) at += 3u << ((screen & 7) + 1);
  // Sub-blocks: a length byte and that many bytes, until a zero length. Returns the data length.
  auto subBlocks = [&](std::size_t& i) -> std::optional<std::size_t> {
    // Moves the caller's position past the closing zero byte. An empty result means the data ended
    // first, which differs from a total of 0, where the chain closed at once.
    std::size_t total = 0;
    while (i < b.size()) {
      const std::size_t n = std::uint8_t(b[i++]);
      if (n == 0) return total;
      if (i + n > b.size()) return std::nullopt;
      i += n;
      total += n;
    }
    return std::nullopt;
  };
  int frames = 0;
  while (true) {
    if (at >= b.size()) return bad("it ends before its trailer");
    const std::uint8_t block = std::uint8_t(b[at++]);
    // The trailer ends the walk, and bytes after it are not looked at.
    if (block == 0x3B) break;
    if (block == 0x21) {
      if (at >= b.size()) return bad("it ends inside an extension");
      ++at;  // the extension's label
      if (!subBlocks(at)) return bad("it ends inside an extension");
      continue;
    }
    if (block != 0x2C) return bad("an unknown block");
    if (at + 9 > b.size()) return bad("it ends inside a frame header");
    // The frame header begins with its left and top position, 2 bytes each, so width is at 4,
    // height at 6 and the flags at 8.
    const std::uint32_t fw = le16(b, at + 4), fh = le16(b, at + 6);
    const std::uint8_t packed = std::uint8_t(b[at + 8]);
    at += 9;
    if (fw == 0 || fh == 0) return bad("a frame has no pixels");
    if (fw > std::uint32_t(maxSide) || fh > std::uint32_t(maxSide))
      return fail(tooLarge("the picture is larger than " + std::to_string(maxSide) + "px per side"));
    // A frame's own table is skipped like the global one; without it the frame depends on the
    // global table being there.
    if (packed & 0x80) at += 3u << ((packed & 7) + 1);
    else if (!globalTable) return bad("a frame has no colour table");
    if (at >= b.size()) return bad("it ends inside a frame");
    const std::uint8_t codeSize = std::uint8_t(b[at++]);
    if (codeSize < 2 || codeSize > 8) return bad("a frame's LZW code size is out of range");
    auto data = subBlocks(at);
    if (!data) return bad("it ends inside a frame's image data");
    if (*data == 0) return bad("a frame has no image data");
    ++frames;
    // Each frame is charged the full screen size, whatever its own: a 10 by 10 frame on a 500 by
    // 400 screen costs 200,000 pixels. Checking inside the loop ends the walk at the first frame
    // over budget.
    TRY(withinBudget(std::uint64_t(frames), size, limits));
  }
  if (frames == 0) return bad("it has no frame");
  size.frames = frames;
  return size;
}

}  // namespace

Result<ImageSize> DecodePicture(std::string_view mime, std::string_view bytes, const PictureLimits& limits) {
  using Decoder = Result<ImageSize> (*)(std::string_view, const PictureLimits&);
  Decoder decode = mime == "image/png"    ? decodePNG
                   : mime == "image/jpeg" ? decodeJPEG
                   : mime == "image/gif"  ? decodeGIF
                   : mime == "image/webp" ? decodeWebP
                                          : nullptr;
  // An unknown type is refused before a slot is asked for.
  if (decode == nullptr) return fail(ErrPictureType);
  // Bound to a name so that it lives until decode has returned.
  image::DecodingSlot slot = TRY(image::DecodingSlot::Acquire());
  return decode(bytes, limits);
}

}  // namespace kivo::server
