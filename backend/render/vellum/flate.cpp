/*
 * Compresses and inflates zlib streams, with libdeflate for writing and zlib for reading.
 * flateEncode borrows a compressor from a pool shared by the whole process and gives it back, so
 * flateEncodeAll can run it on several threads at once. flateDecode works in chunks and stops at a
 * size limit.
 */
#include "backend/render/vellum/flate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>

namespace kivo::vellum {

namespace {

// Compressors hold a few hundred kilobytes of tables: they are kept for reuse, a few per level,
// rather than made for every stream.
struct compressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using compressor = std::unique_ptr<libdeflate_compressor, compressorFree>;

class compressorPool {
 public:
  compressor take(int level) {
    {
      std::lock_guard lock(mu_);
      auto& idle = idle_[level];
      // The lock covers only the idle list; a new compressor is made after it is released, so
      // other threads don't wait.
      if (!idle.empty()) {
        compressor c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    return compressor(libdeflate_alloc_compressor(level));
  }
  void give(int level, compressor c) {
    std::lock_guard lock(mu_);
    // At most 8 stay idle per level; a further one is freed when c goes out of scope.
    if (auto& idle = idle_[level]; idle.size() < 8) idle.push_back(std::move(c));
  }

 private:
  std::mutex mu_;
  // Indexed by level, 1 to 12. There is no check here: flateEncode refuses other levels first.
  std::array<std::vector<compressor>, 13> idle_;
};

compressorPool& pool() {
  static compressorPool p;
  return p;
}

}  // namespace

Result<std::string> flateEncode(std::string_view data, int level) {
  if (level < 1 || level > 12) return fail("flate: no compression level " + std::to_string(level));
  compressor c = pool().take(level);
  if (!c) return fail("flate: cannot start compressing");
  // The bound is about the input's size: the buffer is not cleared first, the compressor writes it.
  std::string out;
  std::size_t size = 0;
  out.resize_and_overwrite(libdeflate_zlib_compress_bound(c.get(), data.size()), [&](char* buf, std::size_t n) {
    size = libdeflate_zlib_compress(c.get(), data.data(), data.size(), buf, n);
    // The returned count becomes the string's length; 0 means failure and is tested below.
    return size;
  });
  // Given back before the result is tested, so a failed call keeps its compressor too.
  pool().give(level, std::move(c));
  if (size == 0) return fail("flate: compress failed");
  return out;
}


std::vector<Result<std::string>> flateEncodeAll(std::span<const std::string_view> inputs, int level) {
  std::vector<std::optional<Result<std::string>>> done(inputs.size());
  // Each result lands in its input's slot, so the order holds whichever thread finishes first.
  each_on_threads(inputs.size(), [&](std::size_t i) { done[i].emplace(flateEncode(inputs[i], level)); });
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
    // Subtracting can't wrap, as out never exceeds limit. With a limit of 20000, a first full
    // chunk of 16384 leaves room for 3616.
    if (got > limit - out.size()) {
      inflateEnd(&zs);
      return fail("flate: inflated data exceeds " + std::to_string(limit) + " bytes");
    }
    out.append(buf, got);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  std::string msg = zs.msg ? zs.msg : "";
  inflateEnd(&zs);
  // Only a complete stream counts as success; input that ends early fails here.
  if (rc != Z_STREAM_END) return fail("flate: " + (msg.empty() ? std::string("truncated or corrupt data") : msg));
  return out;
}

}  // namespace kivo::vellum
