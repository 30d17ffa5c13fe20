/*
 * Offers two routes to the same finished PDF. runPasses hands the whole file from one pass to the
 * next, while finishDocument works on the separate objects: it numbers the patterns, patches and
 * compresses the pages on threads, then adds resources, patterns and widths in order and writes
 * the file once. Both must agree in bytes, numbering and error text, so a change to one route
 * needs its counterpart in the other.
 */
#include "backend/render/vellum/post_passes.h"

#include "backend/render/vellum/flate.h"
#include "backend/render/vellum/post_clips.h"
#include "backend/render/vellum/post_gradient.h"

namespace kivo::vellum {

Result<std::string> runPasses(std::string doc, std::vector<std::vector<gradient>>& gradients,
                              const std::vector<std::vector<clippedFill>>& clips, const sentinels& s,
                              const widthTables& tables) {
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (clips[i].empty()) continue;
    auto next = injectClippedFills(doc, clips[i], i, s.clip);
    // i counts from zero, while messages count pages from 1.
    if (!next) return fail(wrap("page " + std::to_string(i + 1) + " clips", next.error()));
    doc = *std::move(next);
  }
  for (std::size_t i = 0; i < gradients.size(); ++i) {
    if (gradients[i].empty()) continue;
    auto next = injectGradients(doc, gradients[i], i, s.gradient);
    if (!next) return fail(wrap("page " + std::to_string(i + 1) + " gradient", next.error()));
    // The next page works on this result, so its patterns are numbered after the ones just added.
    doc = *std::move(next);
  }
  auto fixed = fixGlyphWidths(doc, tables);
  if (!fixed) return fail(wrap("glyph widths", fixed.error()));
  return *std::move(fixed);
}

Result<std::string> finishDocument(writtenObjects objects, std::vector<std::vector<gradient>>& gradients,
                                   const std::vector<std::vector<clippedFill>>& clips, const sentinels& s,
                                   const widthTables& tables, repairedWidths* repaired) {
  std::vector<std::string>& bodies = objects.bodies;
  const std::size_t pages = objects.contents.size();

  // Pattern objects are numbered after the writer's objects, page by page, as the gradient pass
  // numbers them page after page; so every page's streams can be patched and compressed on its
  // own, side by side.
  std::vector<int> firstNew(pages, 0);
  // Slot 0 stands for object 0, so the size is the next free number. With 9 bodies and two
  // gradients on the first page, those get 9 and 10 and the second page starts at 11.
  int nextNumber = static_cast<int>(bodies.size());
  for (std::size_t i = 0; i < pages && i < gradients.size(); ++i) {
    firstNew[i] = nextNumber;
    nextNumber += static_cast<int>(gradients[i].size());
  }
  struct pageResult {
    std::optional<Error> clipError, gradientError;
    bool patched = false;
    std::optional<Result<std::string>> packed;
  };
  std::vector<pageResult> results(pages);
  // Each task writes only to the results, content and gradients of its own page, and the vectors
  // keep their size while the threads run.
  each_on_threads(pages, [&](std::size_t i) {
    pageResult& r = results[i];
    std::string& content = objects.contents[i];
    if (i < clips.size() && !clips[i].empty()) {
      auto next = patchClippedFills(content, clips[i], s.clip);
      if (!next) {
        // packed stays empty on this path; it is read further down only once both error loops have
        // found nothing.
        r.clipError = next.error();
        return;
      }
      content = *std::move(next);
      r.patched = true;
    }
    if (i < gradients.size() && !gradients[i].empty()) {
      auto next = patchGradients(std::move(content), gradients[i], firstNew[i], s.gradient);
      if (!next) {
        r.gradientError = next.error();
        return;
      }
      content = *std::move(next);
      r.patched = true;
    }
    r.packed.emplace(flateEncode(content, contentLevel));
  });
  // The failure the passes meet first: every page's clips come before any page's gradients.
  for (std::size_t i = 0; i < pages; ++i)
    if (results[i].clipError) return fail(wrap("page " + std::to_string(i + 1) + " clips", *results[i].clipError));
  for (std::size_t i = 0; i < pages; ++i)
    if (results[i].gradientError)
      return fail(wrap("page " + std::to_string(i + 1) + " gradient", *results[i].gradientError));

  bool rebuilt = false;
  for (std::size_t i = 0; i < pages; ++i) {
    rebuilt = rebuilt || results[i].patched;
    if (i >= gradients.size() || gradients[i].empty()) continue;
    // The writer keeps every page's resources inline in the page object.
    const int pageObj = objects.pageObjs[i];
    auto resources = resourcesBodyWithPattern(bodies[pageObj], pageObj, gradients[i]);
    if (!resources) return fail(wrap("page " + std::to_string(i + 1) + " gradient", resources.error()));
    bodies[pageObj] = *std::move(resources);
    // Appending page by page, in record order, puts each pattern at the index firstNew reserved
    // for it.
    for (const gradient& g : gradients[i]) bodies.push_back(patternObject(g));
  }
  for (std::string& body : bodies) {
    if (body.find("/CIDFontType2") == std::string::npos) continue;
    // With a repairedWidths object the repair goes through it; with null the free function does
    // the work.
    auto [fixed, changed] = repaired ? repaired->repair(body, tables) : repairWidths(body, tables);
    if (!changed) continue;
    body = std::move(fixed);
    rebuilt = true;
  }

  // Content streams the passes changed are written as the rebuilder writes them, the others as
  // the writer does.
  for (std::size_t i = 0; i < pages; ++i) {
    const Result<std::string>& packed = *results[i].packed;
    std::string& body = bodies[objects.contentObjs[i]];
    // A patched page passes the Result on, failed or not, to reencodedStream; for an untouched
    // page a compression error ends the render.
    if (results[i].patched) body = reencodedStream(objects.contents[i], packed);
    else if (packed) body = contentStreamBodyFrom(*packed);
    else return fail(packed.error());
  }
  // Nothing changed, so the writer's own layout is kept, just as the passes return their input.
  if (!rebuilt) return writerFile(objects);
  std::vector<std::optional<std::string_view>> views(bodies.begin(), bodies.end());
  // The views point into bodies, which must not change from here on. Object 0 has no body to
  // write.
  views[0].reset();
  return writePDF(views, "/Info " + std::to_string(objects.infoObj) + " 0 R");
}

widthTables engineWidths(const Engine& e) {
  widthTables tables;
  auto add = [&](const char* name, const std::shared_ptr<const shaper>& sh) {
    // A face that is absent or has an upem of 0 gets no table, so the result may hold fewer than
    // three names.
    if (sh && sh->upem != 0) tables.emplace(name, advanceTable(*sh));
  };
  add("inter", e.regularShape);
  add("interb", e.boldShape);
  add("interi", e.italicShape);
  return tables;
}

}  // namespace kivo::vellum
