#include "server/http/framing.h"

#include <cctype>

namespace kivo::server::http {

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool tchar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && ows(s.back())) s.remove_suffix(1);
  return s;
}

// Appends the codings of one Transfer-Encoding field; false when the list is not one this service
// reads the same way as any other reader would. A coding with parameters is kept whole, so it never
// passes for plain "chunked".
bool add_codings(std::string_view value, std::vector<std::string_view>& codings) {
  while (true) {
    const auto comma = value.find(',');
    std::string_view item = trim(value.substr(0, comma));
    if (!item.empty()) {
      const std::string_view name = trim(item.substr(0, item.find(';')));
      if (name.empty()) return false;
      for (unsigned char c : name)
        if (!tchar(c)) return false;
      codings.push_back(item);
    }
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

bool unreserved_or_sub_delim(unsigned char c) {
  return std::isalnum(c) || std::string_view("-._~!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// uri-host [ ":" port ]; an empty value is allowed (a target without an authority).
bool valid_host(std::string_view v) {
  std::string_view host = v;
  std::string_view port;
  if (!v.empty() && v.front() == '[') {
    const auto close = v.find(']');
    if (close == std::string_view::npos) return false;
    for (unsigned char c : v.substr(1, close - 1))
      if (!(unreserved_or_sub_delim(c) || c == ':')) return false;
    if (close == 1) return false;
    host = v.substr(0, close + 1);
    std::string_view rest = v.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else {
    const auto colon = v.find(':');
    if (colon != std::string_view::npos) {
      host = v.substr(0, colon);
      port = v.substr(colon + 1);
    }
    for (std::size_t i = 0; i < host.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(host[i]);
      if (c == '%') {
        if (i + 2 >= host.size() || !std::isxdigit(static_cast<unsigned char>(host[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(host[i + 2])))
          return false;
        i += 2;
        continue;
      }
      if (!unreserved_or_sub_delim(c)) return false;
    }
  }
  for (unsigned char c : port)
    if (!std::isdigit(c)) return false;
  return true;
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), before the first ":"; empty when the target
// does not begin with one.
std::string_view scheme_of(std::string_view target) {
  if (target.empty() || !std::isalpha(static_cast<unsigned char>(target.front()))) return {};
  for (std::size_t i = 1; i < target.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(target[i]);
    if (c == ':') return target.substr(0, i);
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return {};
  }
  return {};
}

}  // namespace

std::expected<Target, FramingRefusal> read_target(std::string_view target) {
  const std::string_view scheme = scheme_of(target);
  if (scheme.empty()) return Target{std::string(target), std::nullopt};
  std::string_view rest = target.substr(scheme.size() + 1);
  if (!iequal(scheme, "http") && !iequal(scheme, "https")) {
    // Something else that happens to hold a colon ("name:value") is left to the routes; a URI of
    // another scheme is one this service cannot serve.
    if (!rest.starts_with("//")) return Target{std::string(target), std::nullopt};
    return std::unexpected(FramingRefusal{400, "the request target's scheme must be http or https"});
  }
  if (!rest.starts_with("//")) return std::unexpected(FramingRefusal{400, "the request target has no authority"});
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  const std::string_view path = rest.substr(authority.size());
  if (authority.find('@') != std::string_view::npos)
    return std::unexpected(FramingRefusal{400, "user information in the request target"});
  // An http URI with an empty host is invalid whatever follows it.
  if (authority.empty() || authority.front() == ':' || !valid_host(authority))
    return std::unexpected(FramingRefusal{400, "invalid host in the request target"});
  // An empty path is the root.
  return Target{path.starts_with('/') ? std::string(path) : "/" + std::string(path), authority};
}

std::optional<FramingRefusal> check_framing(unsigned version, const HeadFields& fields) {
  int hosts = 0;
  bool host_valid = true;
  bool has_length = false;
  bool has_coding_field = false;
  bool codings_readable = true;
  std::vector<std::string_view> codings;
  for (const auto& [name, value] : fields) {
    if (iequal(name, "host")) {
      ++hosts;
      host_valid = host_valid && valid_host(value);
    } else if (iequal(name, "content-length")) {
      has_length = true;
    } else if (iequal(name, "transfer-encoding")) {
      has_coding_field = true;
      codings_readable = add_codings(value, codings) && codings_readable;
    }
  }
  if (hosts > 1) return FramingRefusal{400, "more than one Host header"};
  if (hosts == 0 && version >= 11) return FramingRefusal{400, "no Host header"};
  if (!host_valid) return FramingRefusal{400, "invalid Host header"};
  if (!has_coding_field) return std::nullopt;
  // Transfer-Encoding decides where the body ends; any doubt about it leaves the next request's
  // start in doubt too.
  if (version < 11) return FramingRefusal{400, "Transfer-Encoding in an HTTP/1.0 request"};
  if (has_length) return FramingRefusal{400, "both Transfer-Encoding and Content-Length"};
  if (!codings_readable || codings.empty() || !iequal(codings.back(), "chunked"))
    return FramingRefusal{400, "Transfer-Encoding must end with chunked"};
  for (std::size_t i = 0; i + 1 < codings.size(); ++i)
    if (iequal(codings[i], "chunked")) return FramingRefusal{400, "chunked applied more than once"};
  if (codings.size() > 1) return FramingRefusal{501, "transfer codings other than chunked are not supported"};
  return std::nullopt;
}

}  // namespace kivo::server::http
