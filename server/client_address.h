// The address a request came from, as the sign-in limiter counts it. Behind a reverse proxy every
// connection comes from the proxy, so the client's own address is taken from X-Forwarded-For, but
// only when the connection comes from a proxy the settings name: anyone else could write any
// address into that header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::server {

struct Request;

// A comma-separated list of trusted proxies, each an address or a network ("10.0.0.0/8",
// "::1"). Fails on an entry that is neither.
class TrustedProxies {
 public:
  static Result<TrustedProxies> Parse(std::string_view list);
  bool contains(std::string_view address) const;

 private:
  struct Net {
    unsigned char bytes[16];
    int family_len = 0;  // 4 or 16 bytes
    int prefix = 0;      // bits
  };
  std::vector<Net> nets_;
};

// The connection's address; when that is a trusted proxy, the nearest address in X-Forwarded-For
// (read from the right) that is not itself a trusted proxy.
std::string ClientAddress(const Request& req, const TrustedProxies& proxies);

}  // namespace kivo::server
