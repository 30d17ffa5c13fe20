#include "server/http/compression.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "base/threads.h"

namespace kivo::server::http {

namespace {

constexpr std::size_t kSlice = 256 * 1024;
// Up to this size a body is compressed in one call of libdeflate (about twice zlib's speed at level
// 1), a few milliseconds at most, so a client leaving meanwhile wastes little; larger bodies go
// through zlib in slices.
constexpr std::size_t kWholeBytes = 4 * 1024 * 1024;
constexpr std::size_t kSampleBytes = 4 * 1024;
constexpr std::size_t kSamples = 3;

// One compressor per level and worker thread: making one allocates several hundred KiB.
libdeflate_compressor* compressor(int level) {
  struct Compressors {
    libdeflate_compressor* at[13] = {};
    ~Compressors() {
      for (auto* c : at)
        if (c) libdeflate_free_compressor(c);
    }
  };
  thread_local Compressors mine;
  level = std::clamp(level, 1, 12);
  if (!mine.at[level]) mine.at[level] = libdeflate_alloc_compressor(level);
  return mine.at[level];
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
  const std::string value = lower(accept_encoding);
  std::string_view rest = value;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    std::size_t semi = item.find(';');
    std::string_view coding = trim(item.substr(0, semi));
    if (coding != "gzip" && coding != "x-gzip" && coding != "*") continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = trim(item.substr(semi + 1));
    if (!params.starts_with("q=")) return true;
    std::string_view q = trim(params.substr(2));
    // q=0, q=0.0, q=0.000 refuse; anything else admits.
    return !(q.starts_with("0") && q.find_first_not_of("0.", 0) == std::string_view::npos);
  }
  return false;
}

bool compressible(std::string_view content_type) {
  const std::string t = lower(trim(content_type.substr(0, content_type.find(';'))));
  return t.starts_with("text/") || t == "application/json" || t == "application/javascript" ||
         t == "application/xml" || t == "image/svg+xml" || t.ends_with("+json") || t.ends_with("+xml");
}

bool shrinks_enough(std::string_view body) {
  libdeflate_compressor* c = compressor(kGzipLevel);
  if (!c || body.empty()) return false;
  // The slices go through the compressor as one piece: each call costs a fixed setup about as
  // large as compressing a slice. A slice shrinks a little less than within the whole body (less
  // earlier text to refer to), which errs toward sending as is.
  thread_local std::string sample, packed;
  std::string_view in = body;
  if (body.size() > kSamples * kSampleBytes) {
    sample.clear();
    const std::size_t step = (body.size() - kSampleBytes) / (kSamples - 1);
    for (std::size_t i = 0; i < kSamples; ++i) sample.append(body.substr(i * step, kSampleBytes));
    in = sample;
  }
  packed.resize(libdeflate_deflate_compress_bound(c, in.size()));
  const std::size_t out = libdeflate_deflate_compress(c, in.data(), in.size(), packed.data(), packed.size());
  return out != 0 && out * 2 <= in.size();
}

std::optional<std::string> gzip(std::string_view body, int level, const std::function<bool()>& gone) {
  if (gone && gone()) return std::nullopt;
  if (body.size() <= kWholeBytes) {
    libdeflate_compressor* c = compressor(level);
    if (!c) return std::nullopt;
    std::string out;
    out.resize(libdeflate_gzip_compress_bound(c, body.size()));
    const std::size_t n = libdeflate_gzip_compress(c, body.data(), body.size(), out.data(), out.size());
    if (n == 0) return std::nullopt;
    out.resize(n);
    return out;
  }
  // Too large for one go: zlib, which takes the body slice by slice and lets the work stop between.
  z_stream z{};
  // 16 + window bits: the gzip wrapper rather than raw zlib.
  if (deflateInit2(&z, std::clamp(level, 1, 9), Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  std::string out;
  out.resize(deflateBound(&z, static_cast<uLong>(body.size())));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t offset = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (offset > 0 && gone && gone()) {
      deflateEnd(&z);
      return std::nullopt;
    }
    const std::size_t n = std::min(kSlice, body.size() - offset);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + offset));
    z.avail_in = static_cast<uInt>(n);
    offset += n;
    const bool last = offset == body.size();
    rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    if (last && rc == Z_OK) rc = Z_BUF_ERROR;  // deflateBound is enough for Z_FINISH in one go
    if (!last && z.avail_in != 0) rc = Z_BUF_ERROR;
  }
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(z.total_out);
  return out;
}

namespace {

constexpr std::size_t kWindow = 32 * 1024;  // deflate's window: what a slice compressed apart must see before it
// A piece this large is compressed in slices at once on several threads; below it one thread is
// quicker than handing slices out.
constexpr std::size_t kApartMin = std::size_t{1} << 20;
constexpr std::size_t kApartSlice = 256 * 1024;
constexpr std::size_t kApartSlices = 4;

struct Slice {
  std::string_view in;
  std::string out;
  uLong crc = 0;
  bool ok = false;
};

// One slice as raw deflate that continues the stream before it: primed with the window of input
// before the slice and ended with a sync flush (on a byte boundary, no final block), so its output
// joins the output before it as one stream.
void deflate_apart(Slice& slice, std::string_view window, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  bool ok = deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(window.data()), static_cast<uInt>(window.size())) == Z_OK;
  // Room for the whole slice at once, and more if the flush marker needs it.
  slice.out.resize(deflateBound(&z, static_cast<uLong>(slice.in.size())) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.in.data()));
  z.avail_in = static_cast<uInt>(slice.in.size());
  while (ok) {
    z.next_out = reinterpret_cast<Bytef*>(slice.out.data() + z.total_out);
    z.avail_out = static_cast<uInt>(slice.out.size() - z.total_out);
    ok = deflate(&z, Z_SYNC_FLUSH) != Z_STREAM_ERROR;
    if (z.avail_in == 0 && z.avail_out != 0) break;
    slice.out.resize(slice.out.size() * 2);
  }
  slice.out.resize(z.total_out);
  deflateEnd(&z);
  slice.crc = crc32_z(0, reinterpret_cast<const Bytef*>(slice.in.data()), slice.in.size());
  slice.ok = ok;
}

}  // namespace

// Raw deflate with a gzip header and trailer of our own: the running CRC and length are ours, so
// slices compressed apart (see deflate_apart) can join the stream.
struct GzipStream::State {
  z_stream z{};
  int level = 1;
  bool begun = false;  // the compressor holds memory until deflateEnd, however the stream ends
  bool ok = false;
  bool ended = false;
  bool headed = false;  // the gzip header went out
  uLong crc = 0;
  std::uint64_t length = 0;
  char out[64 * 1024];

  bool head(const std::function<bool(std::string_view)>& sink) {
    if (headed) return true;
    headed = true;
    // As zlib writes it: no name, no time, "fastest" for level 1, made on Unix.
    const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, static_cast<char>(level == 9 ? 2 : level < 2 ? 4 : 0), 3};
    return sink(std::string_view(header, sizeof header));
  }

  // Deflates in on the stream itself, handing the output on in slices of at most out's size.
  bool deflate_here(std::string_view in, int flush, const std::function<bool(std::string_view)>& sink) {
    // Not for nothing: given no bytes (a null pointer), crc32_z answers its starting value.
    if (!in.empty()) crc = crc32_z(crc, reinterpret_cast<const Bytef*>(in.data()), in.size());
    length += in.size();
    // zlib counts in 32 bits: more than that goes in several calls.
    while (true) {
      const std::size_t n = std::min<std::size_t>(in.size(), 1u << 30);
      const bool rest = n < in.size();
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z.avail_in = static_cast<uInt>(n);
      const int now = rest ? Z_NO_FLUSH : flush;
      int rc;
      do {
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        rc = deflate(&z, now);
        if (rc == Z_STREAM_ERROR) return false;
        const std::size_t made = sizeof out - z.avail_out;
        if (made > 0 && !sink(std::string_view(out, made))) return false;
        // A full output buffer may hold back more; otherwise the flush is complete.
      } while (z.avail_out == 0 || (now == Z_FINISH && rc != Z_STREAM_END));
      in.remove_prefix(n);
      if (!rest) return true;
    }
  }

  // A large piece: its first slice on the stream itself while the others are compressed at once,
  // each primed with the input before it; then the stream's own window is set to the piece's end,
  // as if it had compressed the whole piece itself.
  bool deflate_sliced(std::string_view piece, const std::function<bool(std::string_view)>& sink) {
    const std::size_t count = std::min<std::size_t>(kApartSlices, piece.size() / kApartSlice);
    const std::size_t each = piece.size() / count;
    std::vector<Slice> slices(count);
    for (std::size_t i = 0; i < count; ++i)
      slices[i].in = piece.substr(i * each, i + 1 == count ? std::string_view::npos : each);
    each_on_threads(count, [&](std::size_t i) {
      if (i > 0) return deflate_apart(slices[i], piece.substr(i * each - kWindow, kWindow), level);
      slices[0].ok = deflate_here(slices[0].in, Z_SYNC_FLUSH, [&](std::string_view made) {
        slices[0].out.append(made);
        return true;
      });
    });
    bool fine = true;
    for (std::size_t i = 0; i < count && fine; ++i) {
      fine = slices[i].ok;
      if (i > 0) {
        crc = crc32_combine(crc, slices[i].crc, static_cast<z_off_t>(slices[i].in.size()));
        length += slices[i].in.size();
      }
      for (std::string_view rest = slices[i].out; fine && !rest.empty(); rest.remove_prefix(std::min(rest.size(), sizeof out)))
        fine = sink(rest.substr(0, sizeof out));
    }
    const std::string_view window = piece.substr(piece.size() - kWindow);
    return fine && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(window.data()), static_cast<uInt>(window.size())) == Z_OK;
  }
};

GzipStream::GzipStream(int level) : state_(std::make_unique<State>()) {
  state_->level = std::clamp(level, 1, 9);
  state_->begun = deflateInit2(&state_->z, state_->level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  state_->ok = state_->begun;
  state_->crc = crc32(0, nullptr, 0);
}

GzipStream::~GzipStream() {
  if (state_->begun) deflateEnd(&state_->z);
}

bool GzipStream::write(std::string_view piece, bool last, const std::function<bool(std::string_view)>& out) {
  State& s = *state_;
  if (!s.ok || s.ended) return false;
  if (!s.head(out)) return s.ok = false;
  if (piece.size() >= kApartMin) {
    if (!s.deflate_sliced(piece, out)) return s.ok = false;
    piece = {};
  }
  if (!piece.empty() || last)
    if (!s.deflate_here(piece, last ? Z_FINISH : Z_SYNC_FLUSH, out)) return s.ok = false;
  if (last) {
    char trailer[8];
    for (int i = 0; i < 4; ++i) {
      trailer[i] = static_cast<char>((s.crc >> (8 * i)) & 0xff);
      trailer[4 + i] = static_cast<char>((s.length >> (8 * i)) & 0xff);
    }
    if (!out(std::string_view(trailer, sizeof trailer))) return s.ok = false;
    s.ended = true;
  }
  return true;
}

}  // namespace kivo::server::http
