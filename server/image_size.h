// The pixel size of the picture formats accounts may carry (PNG, JPEG, GIF, WebP), known only once
// the whole picture has decoded.
#pragma once

#include <string_view>

#include "base/error.h"

namespace kivo::server {

struct ImageSize {
  int width = 0;
  int height = 0;
};

// Decodes the whole picture (PNG with libpng, JPEG with libjpeg, WebP with libwebp; for a GIF its
// header and the structure of every frame) and gives its size. A picture wider or taller than
// maxSide is refused from its header, before any pixel is decoded. Errors: ErrPictureType for a
// type outside the four or bytes that are not a picture of the type (with the decoder's reason as
// detail); ErrPictureTooLarge for a side over the limit.
inline const Error ErrPictureType{"pictures must be PNG, JPEG, GIF, or WebP"};
inline const Error ErrPictureTooLarge{"the picture is too large"};
Result<ImageSize> DecodePicture(std::string_view mime, std::string_view bytes, int maxSide);

}  // namespace kivo::server
