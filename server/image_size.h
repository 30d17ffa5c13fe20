// The pixel size of the picture formats accounts may carry (PNG, JPEG, GIF, WebP), read from their
// headers only.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"

namespace kivo::server {

struct ImageSize {
  int width = 0;
  int height = 0;
};

// The size when the bytes start like an image of this media type ("image/png", "image/jpeg",
// "image/gif", "image/webp"); nothing for other types or bytes that do not match the type.
std::optional<ImageSize> ImageSizeOf(std::string_view mime, std::string_view bytes);

// Decodes the whole picture (PNG with libpng, JPEG with libjpeg, WebP with libwebp; for a GIF its
// header and the structure of every frame) and gives its size. A picture wider or taller than
// maxSide is refused from its header, before any pixel is decoded. Errors: ErrPictureType for a
// type outside the four or bytes that are not a picture of the type (with the decoder's reason as
// detail); ErrPictureTooLarge for a side over the limit.
inline const Error ErrPictureType{"pictures must be PNG, JPEG, GIF, or WebP"};
inline const Error ErrPictureTooLarge{"the picture is too large"};
Result<ImageSize> DecodePicture(std::string_view mime, std::string_view bytes, int maxSide);

}  // namespace kivo::server
