// The renderer the program installs as its default: the PDF engine, built on first use.
#pragma once

#include <memory>

#include "backend/render/quotation/input.h"

namespace kivo::vellum {

// A new, unbuilt renderer named "vellum". Its first render builds the engine from that input's
// fonts; the engine, or the build's error, stays for the life of the renderer.
std::unique_ptr<render::quotation::Named> New();

}  // namespace kivo::vellum
