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
// The same passes applied to the writer's objects before the file is written: the result is the
// file runPasses makes of writerFile(objects), byte for byte, with each content stream
// compressed once and the file written once instead of once per pass and page.
Result<std::string> finishDocument(writtenObjects objects, std::vector<std::vector<gradient>>& gradients,
                                   const std::vector<std::vector<clippedFill>>& clips, const sentinels& s,
                                   const widthTables& tables, repairedWidths* repaired = nullptr);
// The exact width tables of the engine's faces under their registered names.
widthTables engineWidths(const Engine& e);

}  // namespace kivo::vellum
