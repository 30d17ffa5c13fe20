// The clip pass: every box that must show only what lies inside a rounded outline was painted in
// the clip sentinel; this pass puts the box's real colour back and clips the box's own path to
// the outline.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "backend/render/vellum/page.h"
#include "backend/render/vellum/sentinel.h"
#include "base/error.h"

namespace kivo::vellum {

// Patches the page's clip fills, the k-th record onto the k-th clip fill of the content stream.
// No records: the file comes back unchanged.
Result<std::string> injectClippedFills(std::string_view file, std::span<const clippedFill> records,
                                       std::size_t pageIndex, const rgbBytes& sentinel);
// The content stream with the k-th record applied to the k-th clip fill; more clip fills than
// records is an error, so that a record can never land on another box's fill.
Result<std::string> patchClippedFills(std::string_view content, std::span<const clippedFill> records,
                                      const rgbBytes& sentinel);
// The first clip fill of the content replaced by the record's colour and clip.
Result<std::string> swapSentinelForClippedRect(std::string_view content, const clippedFill& record,
                                               const rgbBytes& sentinel);

}  // namespace kivo::vellum
