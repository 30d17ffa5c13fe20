/*
 * Encodes one-colour pictures in memory for tests. solidPNG hands libpng a full RGB buffer, while
 * solidJPEG works out one pixel in the colour space asked for, repeats it into a single row and
 * feeds that row to libjpeg for each scanline.
 */
#include "backend/render/image/image_fixture.h"

#include <png.h>
#include <stdio.h>
#include <jpeglib.h>

#include <algorithm>
#include <vector>

namespace kivo::image::testing {

std::string solidPNG(unsigned width, unsigned height, Colour c) {
  std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
  for (std::size_t p = 0; p < rgb.size(); p += 3) {
    rgb[p] = c.r;
    rgb[p + 1] = c.g;
    rgb[p + 2] = c.b;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no buffer the call just reports the size needed; the second call writes, and size then
  // holds the bytes really used.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
  out.resize(size);
  return out;
}

std::string solidJPEG(unsigned width, unsigned height, Colour c, JPEGKind kind, bool progressive) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  std::vector<unsigned char> pixel;
  switch (kind) {
    case JPEGKind::Grey:
      cinfo.input_components = 1;
      cinfo.in_color_space = JCS_GRAYSCALE;
      pixel = {static_cast<unsigned char>((c.r * 299 + c.g * 587 + c.b * 114) / 1000)};
      break;
    case JPEGKind::RGB:
      cinfo.input_components = 3;
      cinfo.in_color_space = JCS_RGB;
      pixel = {c.r, c.g, c.b};
      break;
    case JPEGKind::CMYK: {
      cinfo.input_components = 4;
      cinfo.in_color_space = JCS_CMYK;
      // Black is what the brightest channel lacks. Red gives k = 0 and inks 0, 255, 255, stored as
      // 255, 0, 0, 255. For black k is 255, and the test in ink avoids a division by zero.
      unsigned k = 255 - std::max({c.r, c.g, c.b});
      auto ink = [&](unsigned v) { return k == 255 ? 0u : (255 - v - k) * 255 / (255 - k); };
      // Stored inverted, as the Adobe marker that libjpeg writes for CMYK announces.
      pixel = {static_cast<unsigned char>(255 - ink(c.r)), static_cast<unsigned char>(255 - ink(c.g)),
               static_cast<unsigned char>(255 - ink(c.b)), static_cast<unsigned char>(255 - k)};
      break;
    }
  }
  // Depends on in_color_space, so it follows the switch; it also resets quality and scans, so
  // those calls come after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(std::size_t(width) * pixel.size());
  for (std::size_t x = 0; x < width; ++x) std::copy(pixel.begin(), pixel.end(), row.begin() + x * pixel.size());
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // libjpeg allocated the buffer, and its address and size are final only after
  // jpeg_finish_compress, so it is copied here and then freed.
  std::string out(reinterpret_cast<char*>(buffer), size);
  free(buffer);
  return out;
}

}  // namespace kivo::image::testing
