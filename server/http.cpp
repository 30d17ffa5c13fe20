/*
 * Turns a method and path into a registered handler with its captured values, reads checked values
 * out of a parsed request, and builds the reply values that handlers return. Patterns are split
 * when they are added and the request path when it is matched, both by the same function, so the
 * two sides agree on what a segment is. Lookups for a single value scan the pairs from the front,
 * so the first of a repeated name wins. A file reply carries an open descriptor with a shared
 * holder, and no reply is sent from here.
 */
#include "server/http.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "server/errors.h"
#include "server/reply.h"
#include "server/temp_room.h"

namespace kivo::server {

namespace {

// The characters are taken as unsigned because tolower is undefined for a negative char, which a
// header byte above 127 could otherwise become.
bool iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// One leading slash is dropped and empty segments are kept: "/a/b" gives "a" and "b", "/a/" gives
// "a" and "", and both "/" and "" give a single "". A trailing slash therefore makes a different
// path.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') i = 1;
  // The bound includes path.size() so that the empty segment after a final slash is still
  // produced.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The order an Allow field lists methods in.
constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};

// "{}" has no name inside and counts as literal text.
bool is_capture(std::string_view seg) { return seg.size() > 2 && seg.front() == '{' && seg.back() == '}'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A '%' without two hex digits after it is kept as it stands rather than refused: "%41" becomes
// "A", while "%4" and "%zz" come out unchanged.
std::string url_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

std::string Request::capture(std::string_view name) const {
  for (const auto& [k, v] : captures)
    if (k == name) return v;
  return {};
}

// from_chars takes no leading space or plus sign and reports overflow, and the end pointer must
// reach the end of the text, so "12x", "+5", "0" and "-3" are all refused.
Result<std::int64_t> Request::path_id(std::string_view name) const {
  std::string s = capture(name);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v <= 0) return fail(ErrInvalidID);
  return v;
}

std::optional<std::string> Request::query_value(std::string_view key) const {
  for (const auto& [k, v] : query)
    if (k == key) return v;
  return std::nullopt;
}

Result<std::int64_t> Request::query_integer(std::string_view key, std::int64_t absent) const {
  auto text = query_value(key);
  if (!text || text->empty()) return absent;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc{} || end != text->data() + text->size())
    return fail(bad_request(std::string(key) + " must be a whole number"));
  return v;
}

std::vector<std::string> Request::query_values(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query)
    if (k == key) out.push_back(v);
  return out;
}

std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return {};
}

namespace {

// The opaque part of an entity tag (its quoted text, quotes included) without a weak prefix.
std::string_view opaque_tag(std::string_view etag) { return etag.starts_with("W/") ? etag.substr(2) : etag; }

}  // namespace

// With the field W/"a,b", "c" and the tag "c", the first pass drops W/, compares "a,b" with its
// quotes and moves past it; the second skips the comma and space and matches. A break ends only
// the current field, so a further If-None-Match field is still read.
bool Request::none_match(std::string_view etag) const {
  const std::string_view want = opaque_tag(etag);
  for (const auto& [k, v] : headers) {
    if (!iequal(k, "If-None-Match")) continue;
    std::string_view rest = v;
    for (;;) {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == ',')) rest.remove_prefix(1);
      if (rest.empty()) break;
      if (rest.front() == '*') return true;
      if (rest.starts_with("W/")) rest.remove_prefix(2);
      // A quoted tag may hold a comma; it ends at its closing quote.
      if (rest.empty() || rest.front() != '"') break;
      const std::size_t close = rest.find('"', 1);
      if (close == std::string_view::npos) break;
      if (rest.substr(0, close + 1) == want) return true;
      rest.remove_prefix(close + 1);
    }
  }
  return false;
}

const UploadedFile* Request::file(std::string_view field) const {
  for (const auto& f : files)
    if (f.field == field) return &f;
  return nullptr;
}

Response Response::json(std::string body, int status) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = std::move(body);
  return r;
}

Response Response::text(std::string body, std::string content_type, int status) {
  Response r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

Response Response::head_of_unmade(Unmade body, std::string content_type) {
  Response r;
  r.content_type = std::move(content_type);
  r.stream_length = kUnknownLength;
  r.unmade = body;
  return r;
}

Response Response::no_content() {
  Response r;
  r.status = 204;
  return r;
}

Response::OpenFile::~OpenFile() {
  // The folder's owner hears before the disk has the room back, so that it never counts this file as
  // one to cut for room the disk already has.
  if (room_) room_->leaving();
  if (fd_ >= 0) ::close(fd_);
}

Result<Response> Response::file(const std::string& path, std::string content_type, bool remove_after) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open " + path + " for reading");
  // The holder takes the descriptor before the checks below, so a failed return closes it too.
  auto file = std::make_shared<const OpenFile>(fd);
  struct stat st {};
  // Opening a directory for reading succeeds, so the type is checked here. The size comes from the
  // descriptor and not the path, so it belongs to the very file that will be sent.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("open " + path + " for reading: not a file");
  Response r;
  r.content_type = std::move(content_type);
  r.stream_length = static_cast<std::uint64_t>(st.st_size);
  r.body_file = std::move(file);
  if (remove_after) r.done = [path] { std::remove(path.c_str()); };
  return r;
}

// The length is taken as given and not checked against the file.
Response Response::file_from(std::shared_ptr<const OpenFile> file, std::uint64_t length, std::string content_type) {
  Response r;
  r.content_type = std::move(content_type);
  r.stream_length = length;
  r.body_file = std::move(file);
  return r;
}

void Router::add(std::string method, std::string pattern, Handler handler, RouteOptions options) {
  // The pattern is copied, not moved, because split_path reads it again in the same list.
  Route route{std::move(method), pattern, split_path(pattern), std::move(handler), options};
  routes_.push_back(std::move(route));
}

// The matching route with the most literal segments wins: for "/users/me", the pattern "/users/me"
// scores 2 and "/users/{id}" scores 1. On a tie the one added first stays. The returned pointer
// refers into routes_, so adding a route later may leave it dangling.
Router::Match Router::match(std::string_view method, std::string_view path) const {
  const std::vector<std::string> segs = split_path(path);
  Match best;
  // Starts below zero so that a route made only of captures, with no literals, can still win.
  int best_literals = -1;
  bool path_known = false;
  const std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  bool has[std::size(kMethods)] = {};
  for (const Route& r : routes_) {
    if (r.segments.size() != segs.size()) continue;
    Pairs captures;
    int literals = 0;
    bool ok = true;
    for (std::size_t i = 0; i < segs.size() && ok; ++i) {
      const std::string& p = r.segments[i];
      if (is_capture(p)) {
        // Segments are decoded after the split, so "%2F" in a capture becomes a slash without
        // making a new segment. Literal segments are compared undecoded.
        if (segs[i].empty()) ok = false;
        else captures.emplace_back(p.substr(1, p.size() - 2), url_decode(segs[i], false));
      } else if (p == segs[i]) {
        ++literals;
      } else {
        ok = false;
      }
    }
    if (!ok) continue;
    // Noted before the method is compared, so that a path known only under other methods can be
    // told from an unknown one.
    path_known = true;
    for (std::size_t i = 0; i < std::size(kMethods); ++i)
      has[i] = has[i] || r.method == kMethods[i] || (r.method == "GET" && kMethods[i] == "HEAD");
    if (r.method != wanted) continue;
    if (literals > best_literals) {
      best_literals = literals;
      best.route = &r;
      best.captures = std::move(captures);
    }
  }
  // A path with GET and DELETE routes, asked with POST, gives "GET, HEAD, DELETE".
  best.other_method = best.route == nullptr && path_known;
  for (std::size_t i = 0; best.other_method && i < std::size(kMethods); ++i)
    if (has[i]) best.allowed += (best.allowed.empty() ? "" : ", ") + std::string(kMethods[i]);
  return best;
}

std::size_t Router::largest_body() const {
  // The default limit is the floor, even with no routes or only smaller ones.
  std::size_t n = kJsonBodyLimit;
  for (const Route& r : routes_) n = std::max(n, r.options.max_body);
  return n;
}

}  // namespace kivo::server
