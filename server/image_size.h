// The pixel size of the picture formats accounts may carry (PNG, JPEG, GIF, WebP), known only once
// the whole picture has decoded.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace kivo::server {

struct ImageSize {
  int width = 0;
  int height = 0;
  int frames = 1;  // an animated GIF's or PNG's
};

struct PictureLimits {
  int max_side = 0;
  // An animation is played frame after frame by every screen that shows it, each frame composed at
  // the whole picture's size: its frames, and its pixels over all of them, are bounded too.
  int max_frames = 1;
  std::uint64_t max_animation_pixels = 0;
};

// Decodes the whole picture (PNG with libpng, JPEG with libjpeg, WebP with libwebp; for a GIF its
// header and the structure of every frame) and gives its size. A picture wider or taller than
// max_side is refused from its header, before any pixel is decoded; an animation over its frame
// or pixel budget as its frames are counted. The decode runs under a slot of the picture decoding
// bound (image::DecodingSlot). Errors: ErrPictureType for a type outside the four or bytes that
// are not a picture of the type (with the decoder's reason as detail); ErrPictureTooLarge for a
// side or an animation over the limits; image::ErrDecodingBusy when no slot freed in time.
inline const Error ErrPictureType{"pictures must be PNG, JPEG, GIF, or WebP"};
inline const Error ErrPictureTooLarge{"the picture is too large"};
Result<ImageSize> DecodePicture(std::string_view mime, std::string_view bytes, const PictureLimits& limits);

}  // namespace kivo::server
