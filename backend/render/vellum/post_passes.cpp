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

Result<std::string> finishDocument(writtenObjects objects, std::vector<std::vector<gradient>>& gradients,
                                   const std::vector<std::vector<clippedFill>>& clips, const sentinels& s,
                                   const widthTables& tables) {
  std::vector<std::string>& bodies = objects.bodies;
  const std::size_t pages = objects.contents.size();
  std::vector<bool> patched(pages, false);
  bool rebuilt = false;

  for (std::size_t i = 0; i < clips.size() && i < pages; ++i) {
    if (clips[i].empty()) continue;
    auto next = patchClippedFills(objects.contents[i], clips[i], s.clip);
    if (!next) return fail(wrap("page " + std::to_string(i + 1) + " clips", next.error()));
    objects.contents[i] = *std::move(next);
    patched[i] = rebuilt = true;
  }
  for (std::size_t i = 0; i < gradients.size() && i < pages; ++i) {
    if (gradients[i].empty()) continue;
    auto pageFailure = [&](const Error& e) { return fail(wrap("page " + std::to_string(i + 1) + " gradient", e)); };
    const int firstNew = static_cast<int>(bodies.size());
    auto next = patchGradients(std::move(objects.contents[i]), gradients[i], firstNew, s.gradient);
    if (!next) return pageFailure(next.error());
    objects.contents[i] = *std::move(next);
    // The writer keeps every page's resources inline in the page object.
    const int pageObj = objects.pageObjs[i];
    auto resources = resourcesBodyWithPattern(bodies[pageObj], pageObj, gradients[i]);
    if (!resources) return pageFailure(resources.error());
    bodies[pageObj] = *std::move(resources);
    for (const gradient& g : gradients[i]) bodies.push_back(patternObject(g));
    patched[i] = rebuilt = true;
  }
  for (std::string& body : bodies) {
    if (body.find("/CIDFontType2") == std::string::npos) continue;
    auto [fixed, changed] = repairWidths(body, tables);
    if (!changed) continue;
    body = std::move(fixed);
    rebuilt = true;
  }
  if (!rebuilt) return writerFile(objects);

  // Content streams the passes changed are written as the rebuilder writes them, the others as
  // the writer does.
  for (std::size_t i = 0; i < pages; ++i)
    bodies[objects.contentObjs[i]] =
        patched[i] ? reencodeStream(objects.contents[i]) : TRY(contentStreamBody(objects.contents[i]));
  std::vector<std::optional<std::string_view>> views(bodies.begin(), bodies.end());
  views[0].reset();
  return writePDF(views, "/Info " + std::to_string(objects.infoObj) + " 0 R");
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
