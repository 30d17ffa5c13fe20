// Files compiled into the program (fonts, templates, the page). CMake's kivo_embed() defines
// kivo::embedded::<name>() for each group; declare it where it is used with KIVO_DECLARE_EMBED(name).
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kivo {

struct EmbeddedFile {
  const char* path;
  const unsigned char* begin;
  const unsigned char* end;
  std::string_view bytes() const {
    return std::string_view(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  }
};

struct EmbeddedFolder {
  std::span<const EmbeddedFile> files;
  std::optional<std::string_view> find(std::string_view path) const {
    for (const EmbeddedFile& f : files)
      if (path == f.path) return f.bytes();
    return std::nullopt;
  }
};

}  // namespace kivo

#define KIVO_DECLARE_EMBED(name) \
  namespace kivo::embedded {     \
  EmbeddedFolder name();         \
  }
