#include "server/client_address.h"

#include <gtest/gtest.h>

#include "server/http.h"

namespace kivo::server {
namespace {

// The client as the sign-in limiter counts it: the forwarded address is believed only from a
// configured proxy, read from the right, past our own proxies; anything the client wrote further
// left, or a header from a connection that is not a proxy, is ignored.
TEST(ClientAddress, ForwardedAddressOnlyFromTrustedProxies) {
  auto proxies = TrustedProxies::Parse(" 10.0.0.5, 192.168.10.0/24 ,::1");
  ASSERT_TRUE(proxies) << proxies.error().text();
  struct Case {
    const char* peer;
    const char* forwarded;  // nullptr: no header
    const char* want;
  };
  const Case cases[] = {
      {"203.0.113.9", "198.51.100.1", "203.0.113.9"},            // not a proxy: header ignored
      {"10.0.0.5", nullptr, "10.0.0.5"},                          // proxy, no header
      {"10.0.0.5", "198.51.100.1", "198.51.100.1"},               // proxy names the client
      {"10.0.0.5", "1.1.1.1, 198.51.100.1", "198.51.100.1"},      // client-written entry left of it
      {"10.0.0.5", "198.51.100.1, 192.168.10.7", "198.51.100.1"}, // through two of our proxies
      {"::1", "2001:DB8::0:1", "2001:db8::1"},                    // canonical text
      {"::ffff:10.0.0.5", "198.51.100.2", "198.51.100.2"},        // IPv4 seen on an IPv6 socket
      {"10.0.0.5", "198.51.100.1, not-an-ip", "10.0.0.5"},        // malformed hop: the proxy itself
      {"10.0.0.6", "198.51.100.1", "10.0.0.6"},
  };
  for (const Case& c : cases) {
    Request req;
    req.remote_addr = c.peer;
    if (c.forwarded) req.headers = {{"x-forwarded-for", c.forwarded}};
    EXPECT_EQ(ClientAddress(req, *proxies), c.want) << c.peer << " / " << (c.forwarded ? c.forwarded : "-");
  }
  for (const char* bad : {"10.0.0.0/33", "example.com", "10.0.0.1/x"}) EXPECT_FALSE(TrustedProxies::Parse(bad)) << bad;
}

}  // namespace
}  // namespace kivo::server
