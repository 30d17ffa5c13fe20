// gzip bytes inflated for tests, by zlib rather than by the service's own code, so a test of the
// service's compression does not take its own word for it.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace kivo::server::testing {

// Empty when the bytes are not one whole gzip stream.
inline std::string Gunzip(std::string_view zipped) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zipped.data()));
  z.avail_in = static_cast<uInt>(zipped.size());
  int rc = Z_OK;
  char buf[64 * 1024];
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace kivo::server::testing
