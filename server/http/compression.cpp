#include "server/http/compression.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <limits>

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

struct GzipStream::State {
  z_stream z{};
  bool begun = false;  // the compressor holds memory until deflateEnd, however the stream ends
  bool ok = false;
  bool ended = false;
  char out[64 * 1024];
};

GzipStream::GzipStream(int level) : state_(std::make_unique<State>()) {
  // 16 + window bits: the gzip wrapper, header and trailer written by zlib.
  state_->begun = deflateInit2(&state_->z, std::clamp(level, 1, 9), Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  state_->ok = state_->begun;
}

GzipStream::~GzipStream() {
  if (state_->begun) deflateEnd(&state_->z);
}

bool GzipStream::write(std::string_view piece, Flush flush, const std::function<bool(std::string_view)>& sink) {
  State& s = *state_;
  if (!s.ok || s.ended) return false;
  const int mode = flush == Flush::kEnd ? Z_FINISH : flush == Flush::kSync ? Z_SYNC_FLUSH : Z_NO_FLUSH;
  // zlib counts in 32 bits: more than that goes in several calls.
  while (true) {
    const std::size_t n = std::min<std::size_t>(piece.size(), 1u << 30);
    const bool rest = n < piece.size();
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    s.z.avail_in = static_cast<uInt>(n);
    const int now = rest ? Z_NO_FLUSH : mode;
    int rc;
    do {
      s.z.next_out = reinterpret_cast<Bytef*>(s.out);
      s.z.avail_out = sizeof s.out;
      rc = deflate(&s.z, now);
      if (rc == Z_STREAM_ERROR) return s.ok = false;
      const std::size_t made = sizeof s.out - s.z.avail_out;
      if (made > 0 && !sink(std::string_view(s.out, made))) return s.ok = false;
      // A full output buffer may hold back more; otherwise the flush is complete.
    } while (s.z.avail_out == 0 || (now == Z_FINISH && rc != Z_STREAM_END));
    piece.remove_prefix(n);
    if (!rest) break;
  }
  s.ended = flush == Flush::kEnd;
  return true;
}

struct GunzipStream::State {
  z_stream z{};
  bool ok = false;
  bool ended = false;
};

GunzipStream::GunzipStream() : state_(std::make_unique<State>()) {
  // 16 + MAX_WBITS: a gzip header and trailer around the deflate stream.
  state_->ok = inflateInit2(&state_->z, 16 + MAX_WBITS) == Z_OK;
}

GunzipStream::~GunzipStream() {
  if (state_->ok) inflateEnd(&state_->z);
}

std::optional<GunzipStream::Took> GunzipStream::inflate(std::string_view in, char* out, std::size_t out_size) {
  if (!state_->ok) return std::nullopt;
  if (state_->ended || out_size == 0) return Took{};
  z_stream& z = state_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), std::numeric_limits<uInt>::max()));
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(std::min<std::size_t>(out_size, std::numeric_limits<uInt>::max()));
  const uInt had_in = z.avail_in, had_out = z.avail_out;
  const int rc = ::inflate(&z, Z_NO_FLUSH);
  if (rc == Z_STREAM_END) state_->ended = true;
  else if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
  return Took{had_in - z.avail_in, had_out - z.avail_out};
}

bool GunzipStream::ended() const { return state_->ended; }

}  // namespace kivo::server::http
