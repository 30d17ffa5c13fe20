/*
 * Helpers for preparing the render input: a font size that steps down as the price text grows, and
 * base64 decoding that first drops a data URL's prefix.
 */
#include "backend/render/quotation/input.h"

#include "base/base64.h"

namespace kivo::render::quotation {

double PriceSizePx(std::string_view text) {
  if (text.size() <= 13) return 11;
  if (text.size() == 14) return 10;
  if (text.size() <= 16) return 9;
  return 8;
}

Result<std::string> DecodeDataURL(std::string_view text) {
  if (text.empty()) return std::string();
  // Without a comma nothing is removed, and the decoder gets the text as it is.
  if (text.starts_with("data:"))
    if (auto comma = text.find(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
  auto bytes = base64::decode(text);
  if (!bytes) return fail(wrap("base64", bytes.error()));
  return *std::move(bytes);
}

}  // namespace kivo::render::quotation
