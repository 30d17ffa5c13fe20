// Test support: small pictures of one colour, made with the real encoders, for the tests of the
// engine, the store's logo check and the export.
#pragma once

#include <cstdint>
#include <string>

namespace kivo::image::testing {

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
};

std::string solidPNG(unsigned width, unsigned height, Colour c);

enum class JPEGKind { Grey, RGB, CMYK };
// A baseline JPEG (progressive when asked) of one colour. CMYK is written as Adobe's programs
// write it, with an Adobe marker and the inks inverted.
std::string solidJPEG(unsigned width, unsigned height, Colour c, JPEGKind kind, bool progressive = false);

}  // namespace kivo::image::testing
