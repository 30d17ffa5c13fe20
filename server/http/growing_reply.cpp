#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/temp_file.h"
#include "server/http/compression.h"
#include "server/http/exchange.h"

namespace kivo::server::http {

namespace {

bool write_all(int fd, const iovec* parts, int count) {
  std::array<iovec, 3> left{};
  std::copy(parts, parts + count, left.begin());
  int first = 0;
  while (first < count) {
    const ssize_t n = ::writev(fd, left.data() + first, count - first);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto done = static_cast<std::size_t>(n);
    while (first < count && done >= left[first].iov_len) done -= left[first++].iov_len;
    if (first < count) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + done;
      left[first].iov_len -= done;
    }
  }
  return true;
}

// A producer of unknown length run into a temporary file that is sent as it grows. HTTP/1.0 has no
// chunked framing: such a client gets the reply once it is whole, with its length.
class GrowingReply {
 public:
  GrowingReply(Response& reply, std::uint64_t drain_limit, Connection& conn, const std::string& id,
               const Request& req, int fd)
      : reply_(reply),
        drain_limit_(drain_limit),
        conn_(conn),
        id_(id),
        fd_(fd),
        chunked_(conn.version() >= 11),
        empty_status_(reply.status == 204 || reply.status == 304),
        text_(!empty_status_ && compressible(reply.content_type)),
        may_gzip_(text_ && accepts_gzip(req.header("Accept-Encoding")) &&
                  std::none_of(reply.headers.begin(), reply.headers.end(),
                               [](const auto& h) { return beast::iequals(h.first, "Content-Encoding"); })) {}

  // Runs the producer to its end. False when it failed before anything went out: nothing is sent.
  bool run() {
    bool produced = false;
    try {
      produced = empty_status_ || reply_.stream([this](std::string_view piece) { return write(piece); });
    } catch (...) {
      produced = false;
    }
    reply_.stream = nullptr;
    ok_ = ok_ && produced && (!gzipped_ || gzipped_->write({}, true, emitter()));
    if (ok_ && chunked_) {
      if (!started_) start(std::nullopt);
      ok_ = empty_status_ || write_last_chunk();
    }
    if (!ok_ && !started_) return false;
    if (!chunked_) {
      start(written_);
      return true;
    }
    publish(ok_, !ok_);
    return true;
  }

 private:
  // The head goes once the first piece shows whether gzip pays (or at the end, without chunks).
  void start(std::optional<std::uint64_t> length) {
    bhttp::response<bhttp::empty_body> res(static_cast<bhttp::status>(reply_.status), 11);
    for (const auto& [k, v] : reply_.headers) res.insert(k, v);
    res.set("X-Request-Id", id_);
    if (!empty_status_) {
      res.set(bhttp::field::content_type, reply_.content_type.empty() ? "application/octet-stream" : reply_.content_type);
      if (gzipped_) res.set(bhttp::field::content_encoding, "gzip");
      if (text_) res.set(bhttp::field::vary, "Accept-Encoding");
      if (length) res.content_length(*length);
      else res.chunked(true);
    }
    // Settled on the strand before the request reached the worker, as for any reply.
    const bool keep = conn_.will_keep_alive(drain_limit_);
    res.keep_alive(keep);
    auto out = std::make_shared<FileReply>();
    out->head = render_head(res);
    out->file = file_;
    if (length) out->length = *length;
    else out->growth = growth_;
    out->keep_alive = keep;
    out->drain_limit = drain_limit_;
    out->done = std::move(reply_.done);
    out->impl = &conn_.impl();
    started_ = true;
    conn_.on_strand([out](Connection& c) { c.send_file(out); });
  }

  // Tells a waiting I/O side that more is ready.
  void publish(bool finished, bool failed) {
    bool wake = false;
    {
      std::lock_guard lock(growth_->mu);
      growth_->ready = written_;
      growth_->finished = finished;
      growth_->failed = failed;
      wake = growth_->waiting;
      growth_->waiting = false;
    }
    if (wake) conn_.on_strand([growth = growth_](Connection& c) { c.resume_growing(growth); });
  }

  bool abandoned() const {
    std::lock_guard lock(growth_->mu);
    return growth_->abandoned;
  }

  // Bytes of the body as they go on the wire: one chunk each when chunked.
  bool emit(std::string_view bytes) {
    if (bytes.empty()) return true;
    char size[20];
    const int n = chunked_ ? std::snprintf(size, sizeof size, "%zx\r\n", bytes.size()) : 0;
    static const char crlf[] = "\r\n";
    const iovec parts[3] = {{size, static_cast<std::size_t>(n)},
                            {const_cast<char*>(bytes.data()), bytes.size()},
                            {const_cast<char*>(crlf), chunked_ ? std::size_t{2} : 0}};
    if (!write_all(fd_, parts, 3)) return false;
    written_ += static_cast<std::uint64_t>(n) + bytes.size() + (chunked_ ? 2 : 0);
    return true;
  }
  std::function<bool(std::string_view)> emitter() {
    return [this](std::string_view bytes) { return emit(bytes); };
  }

  // One piece of the producer's.
  bool write(std::string_view piece) {
    if (!ok_ || piece.empty()) return ok_;
    if (started_ && abandoned()) return ok_ = false;
    if (!decided_) {
      decided_ = true;
      // As for whole replies, gzip only where a sample shows it pays: here the first piece.
      if (may_gzip_ && shrinks_enough(piece)) gzipped_.emplace(kGzipLevel);
      if (chunked_) start(std::nullopt);
    }
    ok_ = gzipped_ ? gzipped_->write(piece, false, emitter()) : emit(piece);
    if (ok_ && chunked_) publish(false, false);
    return ok_;
  }

  // The empty chunk that ends a chunked body.
  bool write_last_chunk() {
    static const char last[] = "0\r\n\r\n";
    const iovec end{const_cast<char*>(last), 5};
    if (!write_all(fd_, &end, 1)) return false;
    written_ += 5;
    return true;
  }

  Response& reply_;
  const std::uint64_t drain_limit_;
  Connection& conn_;
  const std::string& id_;
  const int fd_;
  const std::shared_ptr<const Response::OpenFile> file_ = std::make_shared<const Response::OpenFile>(fd_);
  const std::shared_ptr<Growth> growth_ = std::make_shared<Growth>();
  const bool chunked_;
  const bool empty_status_;
  const bool text_;
  const bool may_gzip_;
  std::optional<GzipStream> gzipped_;
  std::uint64_t written_ = 0;
  bool started_ = false;
  bool ok_ = true;
  bool decided_ = false;
};

}  // namespace

void ExchangeImpl::send_growing(Response& reply, std::uint64_t drain_limit) {
  const int fd = unnamed_temp_file("kivo-reply");
  if (fd < 0) {
    if (reply.done) reply.done();
    return abort();
  }
  GrowingReply growing(reply, drain_limit, *conn_, id_, req_, fd);
  if (growing.run()) return;
  // Nothing has been sent; the client sees the connection close, as when a stream fails midway.
  if (reply.done) reply.done();
  abort();
}

}  // namespace kivo::server::http
