// The passes over the finished file read it back through a small PDF reader. They read our own
// writer's output, but nothing a file says may cost more than the file's size, nor fault.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "backend/render/vellum/post_clips.h"
#include "backend/render/vellum/post_gradient.h"
#include "backend/render/vellum/post_widths.h"

using namespace kivo::vellum;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  static const widthTables tables = {{"inter", widthTable{500, 612.5, 250.25, 0, 1000}}};
  constexpr rgbBytes gradientSentinel{0xFE, 0xFD, 0xFC}, clipSentinel{0x01, 0x02, 0x03};

  if (auto map = parseXrefOffsets(file)) {
    for (const auto& [n, offset] : *map)
      if (auto body = objectBody(file, offset)) (void)decodeStream(*body);
    (void)pageObjectNumbers(file, *map);
    (void)resourceObject(file, *map, 0);
  }
  (void)fixGlyphWidths(file, tables);
  std::vector<gradient> gradients = {
      gradient{.c0 = "#1A237E", .c1 = "#284AF3", .x0 = 10, .y0 = 20, .w = 200, .h = 7.5}};
  (void)injectGradients(file, gradients, 0, gradientSentinel);
  std::vector<clippedFill> clips = {{"10 10 m 20 20 l h", "#D6E4FF"}};
  (void)injectClippedFills(file, clips, 0, clipSentinel);
  return 0;
}
