// Whether a request head frames its message soundly, beyond what the HTTP parser itself refuses.
// The parser takes a Transfer-Encoding whose last coding is not "chunked" as "no body" and lets any
// number of Host fields through; a proxy in front that reads the same head differently would then
// see the rest of the bytes as another request than this service does. Pure, so that a fuzz target
// can drive it with the parser's output.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::server::http {

struct FramingRefusal {
  int status;             // 400, or 501 for a coding this service cannot undo
  std::string_view text;  // what the reply body says
};

using HeadFields = std::vector<std::pair<std::string_view, std::string_view>>;

// The head's fields in the order they came, and its version (11 for HTTP/1.1). Nothing when the
// request may be served; otherwise the refusal, after which the connection must close: its framing
// cannot be trusted.
std::optional<FramingRefusal> check_framing(unsigned version, const HeadFields& fields);

// The request target as the routes read it. A proxy may send the whole URI ("http://host:port/path?q",
// the absolute form); its authority then stands for the Host header, whose own value the request
// no longer counts, and its path and query are the target. An origin-form target ("/path?q"), or
// one in no form of the URI's, is passed on as it came, for the routes to answer.
struct Target {
  std::string path_and_query;
  std::optional<std::string_view> authority;  // in the absolute form: the Host the request names
};
// A refusal (400) when the target claims to be an absolute URI and is not a sound one of http or
// https: no authority, an empty host, user information, a malformed host or port, another scheme.
std::expected<Target, FramingRefusal> read_target(std::string_view target);

}  // namespace kivo::server::http
