/*
 * Holds the process-wide renderer in a function-local static, so that concurrent first callers
 * still construct it once.
 */
#include "backend/render/render.h"

#include "backend/render/vellum/vellum.h"

namespace kivo::render {

const Renderer& Default() {
  static const NamedRenderer renderer(vellum::New());
  return renderer;
}

}  // namespace kivo::render
