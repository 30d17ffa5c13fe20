// The address a request came from: the trusted proxies setting, the connection's address and the
// X-Forwarded-For headers a client (or a proxy) wrote. Lines of the input: the proxies, the
// connection's address, then one header value per line. Whatever the chain says, the address it
// yields is never one of the trusted proxies unless the connection's own is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/client_address.h"
#include "server/http.h"

using namespace kivo::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto line = [&in]() {
    const std::size_t nl = in.find('\n');
    std::string_view l = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
    return std::string(l);
  };
  auto proxies = TrustedProxies::Parse(line());
  if (!proxies) return 0;
  Request req;
  req.remote_addr = line();
  const std::string peer = ClientAddress(req, *proxies);
  while (!in.empty()) req.headers.emplace_back("X-Forwarded-For", line());
  const std::string client = ClientAddress(req, *proxies);
  if (client != peer && proxies->contains(client)) std::abort();
  return 0;
}
