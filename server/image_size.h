// The pixel size of the picture formats accounts may carry (PNG, JPEG, GIF, WebP), read from their
// headers only.
#pragma once

#include <optional>
#include <string_view>

namespace kivo::server {

struct ImageSize {
  int width = 0;
  int height = 0;
};

// The size when the bytes start like an image of this media type ("image/png", "image/jpeg",
// "image/gif", "image/webp"); nothing for other types or bytes that do not match the type.
std::optional<ImageSize> ImageSizeOf(std::string_view mime, std::string_view bytes);

}  // namespace kivo::server
