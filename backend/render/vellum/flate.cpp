#include "backend/render/vellum/flate.h"

#include <zlib.h>

static_assert(kivo::vellum::defaultLevel == Z_DEFAULT_COMPRESSION);

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

namespace kivo::vellum {

Result<std::string> flateEncode(std::string_view data, int level, flateKind kind) {
  z_stream zs{};
  const int strategy = kind == flateKind::contentStream ? Z_FILTERED : Z_DEFAULT_STRATEGY;
  if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) return fail("flate: cannot start compressing");
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return fail("flate: compress failed (zlib " + std::to_string(rc) + ")");
  return out;
}

void eachOnThreads(std::size_t n, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next = 0;
  auto drain = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) work(i);
  };
  std::size_t helpers = n == 0 ? 0 : std::min<std::size_t>({n, std::max(1u, std::thread::hardware_concurrency()), 8}) - 1;
  std::vector<std::jthread> threads;
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the calling thread does the rest
    }
  }
  drain();
}

std::vector<Result<std::string>> flateEncodeAll(std::span<const std::string_view> inputs, int level, flateKind kind) {
  std::vector<std::optional<Result<std::string>>> done(inputs.size());
  eachOnThreads(inputs.size(), [&](std::size_t i) { done[i].emplace(flateEncode(inputs[i], level, kind)); });
  std::vector<Result<std::string>> out;
  out.reserve(inputs.size());
  for (auto& d : done) out.push_back(*std::move(d));
  return out;
}

Result<std::string> flateDecode(std::string_view data, std::size_t limit) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return fail("flate: cannot start inflating");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t got = sizeof buf - zs.avail_out;
    if (got > limit - out.size()) {
      inflateEnd(&zs);
      return fail("flate: inflated data exceeds " + std::to_string(limit) + " bytes");
    }
    out.append(buf, got);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  std::string msg = zs.msg ? zs.msg : "";
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return fail("flate: " + (msg.empty() ? std::string("truncated or corrupt data") : msg));
  return out;
}

}  // namespace kivo::vellum
