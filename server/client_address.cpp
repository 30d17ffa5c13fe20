#include "server/client_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <optional>

#include "base/text.h"
#include "server/http.h"

namespace kivo::server {

namespace {

struct Parsed {
  unsigned char bytes[16];
  int len = 0;
};

std::optional<Parsed> parseIP(std::string_view text) {
  const std::string s(text);
  Parsed p{};
  if (inet_pton(AF_INET, s.c_str(), p.bytes) == 1) {
    p.len = 4;
    return p;
  }
  if (inet_pton(AF_INET6, s.c_str(), p.bytes) == 1) {
    p.len = 16;
    // An IPv4 client seen through an IPv6 socket is the same client.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(p.bytes, mapped, 12) == 0) {
      std::memmove(p.bytes, p.bytes + 12, 4);
      p.len = 4;
    }
    return p;
  }
  return std::nullopt;
}

std::string_view stripPort(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    return close == std::string_view::npos ? text : text.substr(1, close - 1);
  }
  // One colon only: an IPv4 address with its port. More colons: an IPv6 address as it is.
  const auto colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos)
    return text.substr(0, colon);
  return text;
}

// The address in canonical text, or nothing when text is not an IP address (a trailing ":port" or
// "[...]:port" is dropped first).
std::optional<std::string> canonicalAddress(std::string_view text) {
  auto p = parseIP(stripPort(text::trim_unicode_space(text)));
  if (!p) return std::nullopt;
  char buf[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(p->len == 4 ? AF_INET : AF_INET6, p->bytes, buf, sizeof buf)) return std::nullopt;
  return std::string(buf);
}

}  // namespace

Result<TrustedProxies> TrustedProxies::Parse(std::string_view list) {
  TrustedProxies out;
  for (std::string_view rest = list; !rest.empty();) {
    const auto comma = rest.find(',');
    std::string_view entry = text::trim_unicode_space(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (entry.empty()) continue;
    const auto slash = entry.find('/');
    auto ip = parseIP(entry.substr(0, slash));
    if (!ip) return fail("trusted proxy " + text::quote(entry) + ": not an address or network");
    Net net{};
    std::memcpy(net.bytes, ip->bytes, 16);
    net.family_len = ip->len;
    net.prefix = ip->len * 8;
    if (slash != std::string_view::npos) {
      const std::string_view bits = entry.substr(slash + 1);
      int prefix = -1;
      auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
      if (ec != std::errc() || end != bits.data() + bits.size() || prefix < 0 || prefix > ip->len * 8)
        return fail("trusted proxy " + text::quote(entry) + ": not an address or network");
      net.prefix = prefix;
    }
    out.nets_.push_back(net);
  }
  return out;
}

bool TrustedProxies::contains(std::string_view address) const {
  auto ip = parseIP(stripPort(address));
  if (!ip) return false;
  for (const Net& n : nets_) {
    if (n.family_len != ip->len) continue;
    const int full = n.prefix / 8, rem = n.prefix % 8;
    if (std::memcmp(n.bytes, ip->bytes, static_cast<std::size_t>(full)) != 0) continue;
    if (rem != 0) {
      const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rem));
      if ((n.bytes[full] & mask) != (ip->bytes[full] & mask)) continue;
    }
    return true;
  }
  return false;
}

std::string ClientAddress(const Request& req, const TrustedProxies& proxies) {
  std::string peer = canonicalAddress(req.remote_addr).value_or(req.remote_addr);
  if (!proxies.contains(peer)) return peer;
  // Every proxy appends the address it received the request from; the right-most entry that is
  // not one of ours is the client. Entries left of it were written by the client and prove nothing.
  std::string chain;
  for (const auto& [name, value] : req.headers)
    if (text::equal_fold(name, "X-Forwarded-For")) chain += (chain.empty() ? "" : ",") + value;
  std::string_view rest = chain;
  while (!rest.empty()) {
    const auto comma = rest.rfind(',');
    const std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(0, comma);
    auto addr = canonicalAddress(entry);
    if (!addr) return peer;  // a malformed hop: nothing further left can be trusted
    if (!proxies.contains(*addr)) return *addr;
  }
  return peer;
}

}  // namespace kivo::server
