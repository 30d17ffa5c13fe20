// The note markup is typed by users and written as HTML: the author's text must never come out as
// markup of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/note/note.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  kivo::note::Document doc = kivo::note::Parse(source);
  std::string html = doc.HTML();
  if (html != kivo::note::HTML(source)) std::abort();
  // Every tag the writer emits is one of its own; a "<" from the text would be escaped.
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    std::string_view tag = std::string_view(html).substr(at + 1);
    if (tag.starts_with('/')) tag.remove_prefix(1);
    if (!(tag.starts_with("p>") || tag.starts_with("ul>") || tag.starts_with("ol") || tag.starts_with("li>") ||
          tag.starts_with("strong>") || tag.starts_with("em>") || tag.starts_with("br>")))
      std::abort();
  }
  return 0;
}
