// The multipart reader takes upload bodies as the network delivers them. Besides never faulting,
// it must read a body the same however the bytes were cut: the input is read whole and again in
// pieces whose sizes the input itself gives, and the two readings must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/multipart.h"

using kivo::server::http::MultipartReader;
using kivo::server::http::PartHead;

namespace {

struct Reading {
  bool fed = true, finished = false;
  std::vector<std::string> heads, contents;
  bool operator==(const Reading&) const = default;
};

// pieces(i) is the size of the i-th piece; 0 reads the body whole.
template <class Pieces>
Reading read(std::string_view body, Pieces pieces) {
  Reading out;
  MultipartReader r(
      "XyZ",
      [&](const PartHead& h) {
        out.heads.push_back(h.name + '\0' + h.filename + '\0' + h.content_type);
        out.contents.emplace_back();
        return true;
      },
      [&](std::string_view d) {
        out.contents.back().append(d);
        return true;
      });
  for (std::size_t at = 0, i = 0; at < body.size() && out.fed; ++i) {
    std::size_t n = pieces(i);
    if (n == 0 || n > body.size() - at) n = body.size() - at;
    out.fed = r.feed(body.substr(at, n));
    at += n;
  }
  out.finished = r.finished();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first bytes choose the cuts, the rest is the body.
  if (size < 4) return 0;
  const std::vector<std::uint8_t> cuts(data, data + 4);
  const std::string_view body(reinterpret_cast<const char*>(data) + 4, size - 4);
  const Reading whole = read(body, [](std::size_t) { return std::size_t{0}; });
  const Reading single = read(body, [](std::size_t) { return std::size_t{1}; });
  const Reading cut = read(body, [&](std::size_t i) { return std::size_t{cuts[i % cuts.size()]} + 1; });
  if (!(whole == single) || !(whole == cut)) std::abort();
  return 0;
}
