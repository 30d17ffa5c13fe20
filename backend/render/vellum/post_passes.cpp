#include "backend/render/vellum/post_passes.h"

#include "backend/render/vellum/post_clips.h"
#include "backend/render/vellum/post_gradient.h"

namespace kivo::vellum {

Result<std::string> runPasses(std::string doc, std::vector<std::vector<gradient>>& gradients,
                              const std::vector<std::vector<clippedFill>>& clips, const sentinels& s,
                              const widthTables& tables) {
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (clips[i].empty()) continue;
    auto next = injectClippedFills(doc, clips[i], i, s.clip);
    if (!next) return fail(wrap("page " + std::to_string(i + 1) + " clips", next.error()));
    doc = *std::move(next);
  }
  for (std::size_t i = 0; i < gradients.size(); ++i) {
    if (gradients[i].empty()) continue;
    auto next = injectGradients(doc, gradients[i], i, s.gradient);
    if (!next) return fail(wrap("page " + std::to_string(i + 1) + " gradient", next.error()));
    doc = *std::move(next);
  }
  auto fixed = fixGlyphWidths(doc, tables);
  if (!fixed) return fail(wrap("glyph widths", fixed.error()));
  return *std::move(fixed);
}

widthTables engineWidths(const Engine& e) {
  widthTables tables;
  auto add = [&](const char* name, const std::shared_ptr<const shaper>& sh) {
    if (sh && sh->upem != 0) tables.emplace(name, advanceTable(*sh));
  };
  add("inter", e.regularShape);
  add("interb", e.boldShape);
  add("interi", e.italicShape);
  return tables;
}

}  // namespace kivo::vellum
