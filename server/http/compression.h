// Reply compression: gzip at a fast level, only where it pays (text of some size that shrinks well),
// never on bytes that are compressed already.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::server::http {

// Replies below this size go as they are: the header and the work cost more than the bytes saved.
inline constexpr std::size_t kCompressMinBytes = 4 * 1024;
// Level 1: on a 1 Gbit/s link the time saved on the wire outweighs the time compressing
// (bench/server_bench measures it); higher levels gain a few percent of size for several times
// the work.
inline constexpr int kGzipLevel = 1;

// Whether the Accept-Encoding value admits gzip (a q of 0 refuses it).
bool accepts_gzip(std::string_view accept_encoding);
// Whether a reply of this content type is worth compressing: text, JSON, JavaScript, XML and SVG
// (PDF, images, archives and dumps are compressed already).
bool compressible(std::string_view content_type);

// Whether gzip pays on this body: a few slices spread over it are compressed, and the body is worth
// it when they shrink to at most half. Text that barely shrinks (base64 of a photo inside JSON
// gains about a quarter) costs more to compress and inflate than its saved bytes take on the wire.
bool shrinks_enough(std::string_view body);

// The gzip form of body, or nothing when gone() says the client has left or the compressor fails.
// gone() is asked before starting and, on bodies too large to compress in one go, between slices,
// so the work stops soon after the client leaves.
std::optional<std::string> gzip(std::string_view body, int level, const std::function<bool()>& gone);

// gzip made piece by piece, for a reply whose body is not all there yet. Bytes written without a
// flush may wait inside the compressor; a sync flush puts out everything so far whole, so the client
// can decode all it has received while the rest is still being made.
class GzipStream {
 public:
  enum class Flush { kNone, kSync, kEnd };
  explicit GzipStream(int level);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Compresses piece, then flushes as asked (kEnd ends the stream), handing the output to out in
  // slices of at most 64 KiB. False when the compressor fails or out does (then the stream is
  // spoiled), or once the stream has ended.
  bool write(std::string_view piece, Flush flush, const std::function<bool(std::string_view)>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// gzip inflated piece by piece, for a reader that does not admit gzip of a body kept gzipped: it
// holds its window and what it was given, never the body.
class GunzipStream {
 public:
  GunzipStream();
  ~GunzipStream();
  GunzipStream(const GunzipStream&) = delete;
  GunzipStream& operator=(const GunzipStream&) = delete;

  struct Took {
    std::size_t used = 0;  // bytes of in taken
    std::size_t made = 0;  // bytes put in out
  };
  // Inflates from in into out (at most out_size bytes); fails on bytes that are not gzip.
  std::optional<Took> inflate(std::string_view in, char* out, std::size_t out_size);
  // The gzip stream ended whole.
  bool ended() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kivo::server::http
