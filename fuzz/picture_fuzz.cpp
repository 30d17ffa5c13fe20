// The picture readers take what members and administrators upload: an avatar of any of the four
// types, read by the service's decoders with the avatar's limits, and a logo, read by the PDF
// engine's inspection and full decode. The first byte picks the avatar's declared type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/render/image/image.h"
#include "backend/rules/limits.h"
#include "server/image_size.h"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view mime = rules::kAvatarTypes[data[0] % rules::kAvatarTypes.size()];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const server::PictureLimits limits{rules::kMaxAvatarSide, rules::kMaxAvatarFrames, rules::kMaxAvatarAnimationPixels};
  if (auto avatar = server::DecodePicture(mime, bytes, limits)) {
    // What is accepted keeps to every limit it was read with.
    if (avatar->width < 1 || avatar->height < 1 || avatar->width > limits.max_side ||
        avatar->height > limits.max_side || avatar->frames < 1 || avatar->frames > limits.max_frames ||
        std::uint64_t(avatar->frames) * avatar->width * avatar->height > limits.max_animation_pixels)
      std::abort();
  }
  if (auto logo = image::Inspect(bytes); logo && logo->width <= rules::kMaxLogoSide &&
                                         logo->height <= rules::kMaxLogoSide)
    (void)image::CheckDrawable(bytes);
  return 0;
}
