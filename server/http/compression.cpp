#include "server/http/compression.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

namespace kivo::server::http {

namespace {

constexpr std::size_t kSlice = 256 * 1024;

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

std::optional<std::string> gzip(std::string_view body, int level, const std::function<bool()>& gone) {
  z_stream z{};
  // 16 + window bits: the gzip wrapper rather than raw zlib.
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out;
  out.resize(deflateBound(&z, static_cast<uLong>(body.size())));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t offset = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (gone && gone()) {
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

}  // namespace kivo::server::http
