// The passes over the finished file, in their fixed order: clip paths page by page, then
// gradients page by page, then exact glyph widths.
#pragma once

#include <string>
#include <vector>

#include "backend/render/vellum/engine.h"
#include "backend/render/vellum/post_widths.h"

namespace kivo::vellum {

// gradients and clips hold one list per page, in page order.
Result<std::string> runPasses(std::string doc, std::vector<std::vector<gradient>>& gradients,
                              const std::vector<std::vector<clippedFill>>& clips, const sentinels& s,
                              const widthTables& tables);
// The exact width tables of the engine's faces under their registered names.
widthTables engineWidths(const Engine& e);

}  // namespace kivo::vellum
