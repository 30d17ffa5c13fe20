// The service's own view of an HTTP exchange: light request and reply values that route files use
// without seeing the HTTP library, and the route table that maps "METHOD /path/{capture}" onto
// handlers. The transport (server/http/) stays out of sight of the routes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "server/reply_writer.h"

namespace kivo::server {

namespace http {
class SharedCopy;
}
class RequestContext;
class RoomShare;

// Bodies a route reads into memory unless it says otherwise.
inline constexpr std::size_t kJsonBodyLimit = std::size_t{1} << 20;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Why a body made in steps (a shared copy) will never be whole: the producer's error, or the
// temporary folder's refusal (its errno), with the text a cut line gives.
struct ReplyFailure {
  std::string why;
  std::optional<Error> error;
  int folder_errno = 0;
};

// An error reply, as a copy that failed before its first bytes answers its readers instead.
struct Refusal {
  int status = 503;
  std::string content_type;
  std::string body;
  Pairs headers;
};

struct UploadedFile {
  std::string field;  // the form field it came under ("document", "dump", "logo", ...)
  std::string filename;
  std::string content_type;
  std::string content;  // the bytes, unless the route spools uploads
  // Set instead of content on spooling routes: a file with no name in the temporary folder, open
  // for reading and writing until the handler returns, its offset where the writes left it (read
  // it by position, or hand it to a tool as kToolInputPath does). Nothing of it outlives the
  // process however it ends.
  int spooled_fd = -1;
  std::uint64_t size = 0;
};

struct Request {
  std::string method;
  std::string path;
  std::string pattern;  // the route that matched, e.g. "/v1/admin/users/{id}"; what the log names
  Pairs captures;       // {name} segments of the pattern, unescaped
  Pairs query;          // every key=value in order; a key may repeat
  Pairs headers;
  std::string body;
  std::vector<UploadedFile> files;
  std::string remote_addr;

  std::string capture(std::string_view name) const;
  // The capture as a positive 64-bit id; anything else is a 400 ("invalid id").
  Result<std::int64_t> path_id(std::string_view name = "id") const;
  // The first value of the key, or nothing when absent.
  std::optional<std::string> query_value(std::string_view key) const;
  std::vector<std::string> query_values(std::string_view key) const;
  // The first value as a whole number, absent when the key is missing or empty; anything else is a
  // 400 naming the key.
  Result<std::int64_t> query_integer(std::string_view key, std::int64_t absent) const;
  // The first value of the header (names compare without regard to case), or "".
  std::string header(std::string_view name) const;
  // Whether If-None-Match names etag (an entity tag as the reply would carry it, quotes and all),
  // compared weakly as RFC 9110 compares for that field, or is "*". A malformed list names nothing
  // past its fault.
  bool none_match(std::string_view etag) const;
  // The first uploaded file under this form field, or nullptr.
  const UploadedFile* file(std::string_view field) const;
};

// Said in the head of a reply that goes before its body is whole (chunked, its length unknown to
// anyone yet): a list still being made, whose client shows that rather than a bare count of bytes.
inline constexpr std::string_view kBeingPrepared = "X-Being-Prepared";

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  Pairs headers;

  // A reply made in steps: stream is called again and again, each call writing the next part of
  // the body through the writer (a batch of rows, say) and answering whether more follows. It is
  // made into a copy of its own (below) with this one reader: its first step runs on the request's
  // worker, the rest on the threads of long work, and it stops once its reader has gone. With
  // stream_length kUnknownLength the reply goes out chunked as it is made, gzipped where the type
  // and the client admit it; otherwise the body is stream_length bytes. A failure (or a writer
  // that failed) ends the reply there, cut short; done runs when the exchange ends either way.
  std::function<Result<bool>(ReplyWriter& out)> stream;
  static constexpr std::uint64_t kUnknownLength = ~std::uint64_t{0};
  std::uint64_t stream_length = 0;
  // Or a body made once for every reader who asks for the same bytes (the archive list at one state
  // of the archive): the reply follows the copy from its first byte as it grows, at its client's
  // pace, holding nothing but its connection and its place in the copy.
  std::shared_ptr<http::SharedCopy> shared;
  // A reader of such a copy that was sent nothing yet when its copy went (given up for room) is
  // served from the copy this gives instead (the newest one), rather than refused.
  std::function<std::shared_ptr<http::SharedCopy>()> renew;
  // Told why, once, when a streamed reply or a file ends short after its head went out: the
  // producer's error, the client leaving or taking no byte for the idle time, the temporary
  // folder. The server logs it.
  std::function<void(std::string_view why)> cut;
  std::function<void()> done;
  // A shared copy's head waits for its first bytes: a copy that fails before them answers with the
  // refusal made of its failure instead of its status, and headed is told the status that went,
  // once (also when the client left before any did: the status it would have had).
  std::function<Refusal(const ReplyFailure&)> refused;
  std::function<void(int status)> headed;

  // An open file whose first stream_length bytes are the reply's body (Response::file): the
  // transport sends it as the client reads, without a worker. The descriptor closes with the last
  // holder.
  class OpenFile {
   public:
    // room: the file's share of the temporary folder, when it is one of its files; what it says in
    // a refusal of room while it is being downloaded ("backups").
    explicit OpenFile(int fd, std::shared_ptr<RoomShare> room = {}, std::string what = {})
        : fd_(fd), room_(std::move(room)), what_(std::move(what)) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }
    const std::shared_ptr<RoomShare>& room() const { return room_; }
    const std::string& what() const { return what_; }

   private:
    int fd_;
    std::shared_ptr<RoomShare> room_;
    std::string what_;
  };
  std::shared_ptr<const OpenFile> body_file;
  // Only for HEAD, which makes no body: what the GET's body would have been, had it been made. A
  // route whose GET makes its body at a cost (a dump, a database read, a slot or a share) answers
  // HEAD with head_of_unmade instead, and the transport sends the head that GET would begin with:
  // chunked for a body made in steps (kInSteps), and for a file (kFile) without Content-Length,
  // which only the made file would know.
  enum class Unmade : std::uint8_t { kNo, kInSteps, kFile };
  Unmade unmade = Unmade::kNo;

  static Response head_of_unmade(Unmade body, std::string content_type);
  static Response json(std::string body, int status = 200);
  static Response text(std::string body, std::string content_type, int status = 200);
  static Response no_content();
  // Sends the file at path as it is now (opened here); with remove_after it is deleted once the
  // exchange ends. Fails when the file cannot be opened.
  static Result<Response> file(const std::string& path, std::string content_type, bool remove_after);
  // Sends the first length bytes of a file already open (one that may have no name at all).
  static Response file_from(std::shared_ptr<const OpenFile> file, std::uint64_t length, std::string content_type);
};

using Handler = std::function<Result<Response>(RequestContext& ctx, const Request& req)>;

enum class Access {
  kPublic,  // no session needed (sign-in, invite redemption, release routes, verification page)
  kUser,    // any signed-in, active account
  kAdmin,   // an active administrator
};

struct RouteOptions {
  Access access = Access::kUser;
  // The largest body the route accepts (JSON and multipart alike); more is a 413 and the
  // handler never runs.
  std::size_t max_body = kJsonBodyLimit;
  // For a route that reads nothing but a multipart/form-data body with its file in this field (an
  // upload): any other body, or a form without its boundary, is refused by its head (400) before a
  // byte of it is read, and the connection closes after the answer rather than read the rest.
  std::string_view form_field;
  // Multipart files go to files with no name in the temporary folder instead of memory (large
  // uploads such as backups), within room asked of the folder's owner before they are written:
  // the announced length before the body is read, in steps for a body without one. One such upload
  // at a time per account: a second while the first runs is refused at once (409).
  bool spool_uploads = false;
  // A health probe, asked many times a minute and while the database is away: no log line per
  // call, nothing read from the store before its handler, a wait on the database of its own, and a
  // thread of its own rather than a place in the workers' queue (unless io_thread).
  bool probe = false;
  // Answered on the I/O thread that read the request, without a worker: only for a literal path
  // whose handler reads no body, never blocks and answers at once.
  bool io_thread = false;
};

struct Route {
  std::string method;
  std::string pattern;
  std::vector<std::string> segments;  // pattern split at "/"; "{name}" segments capture
  Handler handler;
  RouteOptions options;
};

// The route table. Patterns are literal paths whose "{name}" segments match one non-empty
// segment each; literal routes win over captures regardless of registration order.
class Router {
 public:
  void add(std::string method, std::string pattern, Handler handler, RouteOptions options = {});
  void get(std::string pattern, Handler h, RouteOptions o = {}) { add("GET", std::move(pattern), std::move(h), o); }
  void post(std::string pattern, Handler h, RouteOptions o = {}) { add("POST", std::move(pattern), std::move(h), o); }
  void put(std::string pattern, Handler h, RouteOptions o = {}) { add("PUT", std::move(pattern), std::move(h), o); }
  void patch(std::string pattern, Handler h, RouteOptions o = {}) { add("PATCH", std::move(pattern), std::move(h), o); }
  void del(std::string pattern, Handler h, RouteOptions o = {}) { add("DELETE", std::move(pattern), std::move(h), o); }

  struct Match {
    const Route* route = nullptr;  // nullptr: no route for this method and path
    Pairs captures;
    bool other_method = false;  // the path exists under another method (405 rather than 404)
    std::string allowed;        // with other_method: the path's methods, as an Allow field lists them
  };
  // HEAD is answered by the GET route of the path, as GET is, without the body.
  Match match(std::string_view method, std::string_view path) const;
  // The largest body any route of this method accepts (the library's own hard limit).
  std::size_t largest_body() const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Percent-decoding of one path segment or query component ('+' is a space only in queries).
std::string url_decode(std::string_view s, bool plus_is_space);

}  // namespace kivo::server
