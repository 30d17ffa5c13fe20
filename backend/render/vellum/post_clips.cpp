#include "backend/render/vellum/post_clips.h"

#include <cstdio>

#include "backend/render/vellum/post_gradient.h"

namespace kivo::vellum {
namespace {

Error notFound(std::string_view detail) { return wrap_detail(errSentinelFillNotFound, detail); }

// Copies content from `from` up to the first clip fill at or after it, then the record's colour
// line and clip in place of the sentinel's colour line; returns where the copy resumes.
Result<std::size_t> patchNextClip(std::string& out, std::string_view content, std::size_t from,
                                  const clippedFill& record, const rgbBytes& sentinel) {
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

  rgbBytes real = parseHex(record.fill);
  out += content.substr(from, lf + 1 - from);
  for (unsigned char c : real) {
    appendFixed(out, c / 255.0, 6);
    out += ' ';
  }
  out += "rg\n";
  out += record.outline;
  out += "W n\n";
  return static_cast<std::size_t>(end);
}

}  // namespace

Result<std::string> swapSentinelForClippedRect(std::string_view content, const clippedFill& record,
                                               const rgbBytes& sentinel) {
  std::string out;
  std::size_t resume = TRY(patchNextClip(out, content, 0, record, sentinel));
  out += content.substr(resume);
  return out;
}

Result<std::string> patchClippedFills(std::string_view content, std::span<const clippedFill> records,
                                      const rgbBytes& sentinel) {
  std::size_t fills = countSentinelFills(content, sentinel);
  if (fills > records.size())
    return fail(wrap_detail(errSentinelCountMismatch, std::to_string(fills) + " clip sentinel fills in content stream, " +
                                                          std::to_string(records.size()) + " records"));

  // One walk through the stream: each search starts where the previous fill ended, so the k-th
  // record meets the k-th clip fill and the pass stays linear in the stream's length.
  std::string out;
  out.reserve(content.size() + records.size() * 256);
  std::size_t from = 0;
  for (const clippedFill& record : records) from = TRY(patchNextClip(out, content, from, record, sentinel));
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
