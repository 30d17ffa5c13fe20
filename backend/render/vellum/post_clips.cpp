#include "backend/render/vellum/post_clips.h"

#include <cstdio>

#include "backend/render/vellum/post_gradient.h"

namespace kivo::vellum {
namespace {

Error notFound(std::string_view detail) { return wrap_detail(errSentinelFillNotFound, detail); }

// Copies content from `from` up to the first clip fill at or after it, then the record's colour
// line and clip in place of the sentinel's colour line; returns where the copy resumes.
// The real colour line of a fill, "r g b rg\n"; a page has a few fills over hundreds of cells.
struct colourLines {
  std::string fill, line;
  const std::string& of(const std::string& wanted) {
    if (line.empty() || wanted != fill) {
      fill = wanted;
      line.clear();
      for (unsigned char c : parseHex(wanted)) {
        appendFixed(line, c / 255.0, 6);
        line += ' ';
      }
      line += "rg\n";
    }
    return line;
  }
};

Result<std::size_t> patchNextClip(std::string& out, std::string_view content, std::size_t from,
                                  const clippedFill& record, const rgbBytes& sentinel, colourLines& colours) {
  Rgb s = rgbOf(sentinel[0], sentinel[1], sentinel[2]);
  long end = sentinelFillEnd(content, from, s.r, s.g, s.b);
  if (end < 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "no clip sentinel fill %.6f %.6f %.6f in content stream", s.r, s.g, s.b);
    return fail(notFound(buf));
  }
  std::size_t op = content.rfind(" rg", static_cast<std::size_t>(end) - 1);
  if (op == std::string_view::npos || op < from) return fail(notFound("colour operator for clip sentinel not found"));
  std::size_t lf = op == 0 ? std::string_view::npos : content.rfind('\n', op - 1);
  // The line feed that ends the previous match belongs to it; a colour line starting there would
  // have no line of its own.
  if (lf == std::string_view::npos || lf + 1 < from)
    return fail(notFound("colour operator for clip sentinel has no line start"));

  out += content.substr(from, lf + 1 - from);
  out += colours.of(record.fill);
  out += record.outline;
  out += "W n\n";
  return static_cast<std::size_t>(end);
}

}  // namespace

Result<std::string> swapSentinelForClippedRect(std::string_view content, const clippedFill& record,
                                               const rgbBytes& sentinel) {
  std::string out;
  colourLines colours;
  std::size_t resume = TRY(patchNextClip(out, content, 0, record, sentinel, colours));
  out += content.substr(resume);
  return out;
}

Result<std::string> patchClippedFills(std::string_view content, std::span<const clippedFill> records,
                                      const rgbBytes& sentinel) {
  // One walk through the stream: each search starts where the previous fill ended, so the k-th
  // record meets the k-th clip fill and the pass stays linear in the stream's length. Fills are
  // taken in order, so a fill that no record took can only lie after the last one taken; and
  // with more fills than records every record finds one, so counting them after the walk
  // reports the same as counting first.
  std::string out;
  out.reserve(content.size() + records.size() * 256);
  colourLines colours;
  std::size_t from = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    auto next = patchNextClip(out, content, from, records[k], sentinel, colours);
    if (!next) {
      if (countSentinelFills(content, sentinel) > records.size()) break;  // reported below
      return fail(next.error());
    }
    from = *next;
  }
  if (countSentinelFills(content, sentinel, from) > 0) {
    std::size_t fills = countSentinelFills(content, sentinel);
    return fail(wrap_detail(errSentinelCountMismatch, std::to_string(fills) + " clip sentinel fills in content stream, " +
                                                          std::to_string(records.size()) + " records"));
  }
  out += content.substr(from);
  return out;
}

Result<std::string> injectClippedFills(std::string_view file, std::span<const clippedFill> records,
                                       std::size_t pageIndex, const rgbBytes& sentinel) {
  if (records.empty()) return std::string(file);
  xrefMap map = TRY(parseXrefOffsets(file));
  int contentObj = TRY(pageContentObject(file, map, pageIndex));
  auto it = map.find(contentObj);
  std::string_view body = TRY(objectBody(file, it == map.end() ? 0 : it->second));
  std::string content = TRY(decodeStream(body));
  std::string out = TRY(patchClippedFills(content, records, sentinel));
  int highest = map.empty() ? 0 : map.rbegin()->first;
  return rebuildPDF(file, map, pageIndex, contentObj, out, highest + 1, {});
}

}  // namespace kivo::vellum
