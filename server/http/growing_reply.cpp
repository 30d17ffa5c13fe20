#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/temp_file.h"
#include "server/http/compression.h"
#include "server/http/exchange.h"

namespace kivo::server::http {

namespace {

// Writes every byte of parts into fd at offset; false, with errno set, when the file refuses.
bool write_all_at(int fd, const iovec* parts, int count, std::uint64_t offset) {
  std::array<iovec, 3> left{};
  std::copy(parts, parts + count, left.begin());
  int first = 0;
  while (first < count) {
    const ssize_t n = ::pwritev(fd, left.data() + first, count - first, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    auto done = static_cast<std::size_t>(n);
    offset += done;
    while (first < count && done >= left[first].iov_len) done -= left[first++].iov_len;
    if (first < count) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + done;
      left[first].iov_len -= done;
    }
  }
  return true;
}

// What a streamed reply's file must have room for before its head goes: a full folder refuses here.
constexpr off_t kSpoolProbe = 64 * 1024;

}  // namespace

// A reply made in steps (Response::stream) into a temporary file that the I/O side sends as it
// grows. The first step runs on the request's worker, the later ones on the pool's threads of long
// work, one after another at the producer's own pace: it never waits for its reader, so what it
// holds (a database read and its connection, a list slot) goes when it is done. What the reader has
// not taken waits in the file, which holds room in the temporary folder for its unread bytes
// (SpoolRoom); with no room left the reply is cut.
class GrowingReply final : public ReplyWriter, public std::enable_shared_from_this<GrowingReply> {
 public:
  GrowingReply(std::shared_ptr<Connection> conn, Response reply, std::string id, bool may_gzip,
               std::uint64_t drain_limit, std::shared_ptr<const Response::OpenFile> file,
               std::shared_ptr<SpoolRoom::Hold> room)
      : conn_(std::move(conn)),
        reply_(std::move(reply)),
        id_(std::move(id)),
        drain_limit_(drain_limit),
        file_(std::move(file)),
        room_(std::move(room)),
        growth_(std::make_shared<Growth>()),
        cut_(std::make_shared<CutLine>(std::move(reply_.cut))),
        sized_(reply_.stream_length != Response::kUnknownLength),
        // HTTP/1.0 has no chunked framing: such a client gets a reply of unknown length with its
        // length when it is whole within its first share, else without one, ended by the close.
        chunked_(!sized_ && conn_->version() >= 11),
        may_gzip_(!sized_ && may_gzip) {}

  // Runs the producer's next step, then queues the one after or ends the reply.
  void step() {
    if (abandoned() || (!started_ && conn_->client_gone())) return end("the client left");
    Result<bool> more = false;
    try {
      more = reply_.stream(*this);
    } catch (const std::exception& e) {
      more = fail(std::string("the reply's producer threw: ") + e.what());
    } catch (...) {
      more = fail("the reply's producer threw");
    }
    if (!why_.empty()) return end(why_);
    if (!more) return end(more.error().text());
    // The next step goes to the threads of long work, behind the other long replies' steps, so a
    // long reply holds no worker between its first step and its last.
    if (*more) return conn_->impl().pool->post_long([self = shared_from_this()] { self->step(); });
    if (!flush() || !finish()) return end(why_.empty() ? "the reply could not be ended" : why_);
    end({});
  }

 private:
  bool drain(std::string_view bytes, bool flush) override {
    if (!decided_) decide(bytes);
    if (started_ && abandoned()) return refuse("the client left");
    const bool ok = gzipped_ ? gzipped_->write(bytes, flush ? GzipStream::Flush::kSync : GzipStream::Flush::kNone,
                                               [this](std::string_view b) { return emit(b); })
                             : emit(bytes);
    if (!ok) return refuse("the reply's compressor failed");
    // The I/O side is woken once per flush, not for every buffer the producer fills: each wake-up
    // is a switch of threads on both sides.
    if (started_ && flush) publish(false, false);
    return true;
  }

  // The first bytes show whether gzip pays (as for whole replies, a sample decides); the head goes
  // with them, unless the client gets the reply whole at its end.
  void decide(std::string_view first) {
    decided_ = true;
    if (may_gzip_ && shrinks_enough(first)) gzipped_.emplace(kGzipLevel);
    if (sized_) start(reply_.stream_length);
    else if (chunked_) start(std::nullopt);
  }

  // Bytes of the body as they go on the wire: one chunk each when chunked.
  bool emit(std::string_view bytes) {
    if (bytes.empty()) return true;
    if (sized_ && (body_bytes_ += bytes.size()) > reply_.stream_length)
      return refuse("the reply's producer wrote more than its length");
    if (!chunked_ && !sized_ && !started_ && written_ + bytes.size() > conn_->limits().spool_share) start(std::nullopt);
    char size[20];
    const int n = chunked_ ? std::snprintf(size, sizeof size, "%zx\r\n", bytes.size()) : 0;
    static const char crlf[] = "\r\n";
    const iovec parts[3] = {{size, static_cast<std::size_t>(n)},
                            {const_cast<char*>(bytes.data()), bytes.size()},
                            {const_cast<char*>(crlf), chunked_ ? std::size_t{2} : 0}};
    const std::uint64_t framed = static_cast<std::uint64_t>(n) + bytes.size() + (chunked_ ? 2 : 0);
    if (!cover(written_ + framed)) return false;
    if (!write_all_at(file_->fd(), parts, 3, written_))
      return refuse(std::string("the temporary folder refused the reply: ") + std::strerror(errno));
    written_ += framed;
    return true;
  }

  bool finish() {
    if (!decided_) decide({});
    if (gzipped_ && !gzipped_->write({}, GzipStream::Flush::kEnd, [this](std::string_view b) { return emit(b); }))
      return why_.empty() ? refuse("the reply's compressor failed") : false;
    if (sized_ && body_bytes_ != reply_.stream_length) return refuse("the reply's producer wrote less than its length");
    if (chunked_) {
      static const char last[] = "0\r\n\r\n";
      const iovec end{const_cast<char*>(last), 5};
      if (!cover(written_ + 5)) return false;
      if (!write_all_at(file_->fd(), &end, 1, written_))
        return refuse(std::string("the temporary folder refused the reply: ") + std::strerror(errno));
      written_ += 5;
    }
    publish(true, false);
    if (!started_) start(written_);
    return true;
  }

  // Room in the folder for the file to hold `upto` bytes, what its reader has taken given back.
  bool cover(std::uint64_t upto) {
    if (conn_->impl().spool.cover(*room_, upto)) return true;
    if (conn_->impl().spool.yielded(*room_)) return refuse(yield_reason(conn_->limits()));
    return refuse("the temporary folder had no room left for the rest of the reply");
  }

  bool refuse(std::string why) {
    if (why_.empty()) why_ = std::move(why);
    return false;
  }

  void start(std::optional<std::uint64_t> length) {
    bhttp::response<bhttp::empty_body> res(static_cast<bhttp::status>(reply_.status), 11);
    for (const auto& [k, v] : reply_.headers) res.insert(k, v);
    res.set("X-Request-Id", id_);
    res.set(bhttp::field::content_type, reply_.content_type.empty() ? "application/octet-stream" : reply_.content_type);
    if (gzipped_) res.set(bhttp::field::content_encoding, "gzip");
    if (!sized_ && compressible(reply_.content_type)) res.set(bhttp::field::vary, "Accept-Encoding");
    if (length) res.content_length(*length);
    else if (chunked_) res.chunked(true);
    // Settled on the strand before the request reached the worker, as for any reply; a body
    // without a length ends with the connection.
    const bool keep = (length || chunked_) && conn_->will_keep_alive(drain_limit_);
    res.keep_alive(keep);
    auto out = std::make_shared<Outgoing>();
    out->head = render_head(res);
    out->file = file_;
    out->growth = growth_;
    out->room = room_;
    out->keep_alive = keep;
    out->drain_limit = drain_limit_;
    out->done = std::move(reply_.done);
    out->done_on_worker = true;
    out->cut = cut_;
    out->impl = &conn_->impl();
    started_ = true;
    conn_->on_strand([out](Connection& c) { c.send_file(out); });
  }

  // Tells a waiting I/O side that more is ready.
  void publish(bool finished, bool failed) {
    bool wake = false;
    {
      std::lock_guard lock(growth_->mu);
      growth_->ready = written_;
      growth_->finished = finished;
      growth_->failed = failed;
      wake = std::exchange(growth_->waiting, false);
    }
    if (wake) conn_->on_strand([growth = growth_](Connection& c) { c.resume_growing(growth); });
  }

  bool abandoned() {
    std::lock_guard lock(growth_->mu);
    return growth_->abandoned;
  }

  // The producer goes at once (and what it holds: a database reader, a slot); a reply ended short
  // says why, and one that began never looks whole to its client.
  void end(std::string why) {
    reply_.stream = nullptr;
    if (why.empty()) return;
    (*cut_)(why);
    if (started_) return publish(false, true);
    if (reply_.done) reply_.done();
    conn_->on_strand([](Connection& c) { c.close(); });
  }

  std::shared_ptr<Connection> conn_;
  Response reply_;
  std::string id_;
  std::uint64_t drain_limit_;
  std::shared_ptr<const Response::OpenFile> file_;
  std::shared_ptr<SpoolRoom::Hold> room_;
  std::shared_ptr<Growth> growth_;
  std::shared_ptr<CutLine> cut_;
  const bool sized_;
  const bool chunked_;
  const bool may_gzip_;
  std::optional<GzipStream> gzipped_;
  bool decided_ = false;
  bool started_ = false;
  std::uint64_t written_ = 0;     // the file's bytes
  std::uint64_t body_bytes_ = 0;  // a sized reply's body so far
  std::string why_;               // why the writer failed
};

namespace {

// What a refusal of the folder's room is, as open_stream answers it.
int refusal_code(SpoolRoom::Refusal why) {
  switch (why) {
    case SpoolRoom::Refusal::kPartTaken: return Exchange::kHolderAtItsPart;
    case SpoolRoom::Refusal::kKept: return Exchange::kKeptForOthers;
    default: return EBUSY;
  }
}

}  // namespace

int ExchangeImpl::open_stream(const std::string& holder) {
  if (stream_room_) return 0;
  Transport::Impl& impl = conn_->impl();
  SpoolRoom::Refusal why{};
  auto room = impl.spool.open(holder, 0, &why);
  if (!room) return refusal_code(why);
  const int fd = unnamed_temp_file("kivo-reply");
  if (fd < 0) return errno;
  auto file = std::make_shared<const Response::OpenFile>(fd);
  // A full folder refuses here, before the head, rather than once the reply has begun.
  if (const int err = ::posix_fallocate(fd, 0, kSpoolProbe); err != 0) return err;
  if (::ftruncate(fd, 0) != 0) return errno;
  stream_file_ = std::move(file);
  stream_room_ = std::move(room);
  return 0;
}

int ExchangeImpl::open_file_room(const std::string& holder, std::uint64_t bytes) {
  if (file_room_) return 0;
  SpoolRoom::Refusal why{};
  file_room_ = conn_->impl().spool.open(holder, bytes, &why);
  return file_room_ ? 0 : refusal_code(why);
}

void ExchangeImpl::send_stream(Response& reply, std::uint64_t drain_limit) {
  if (const int err = open_stream(req_.remote_addr); err != 0) {
    if (reply.cut)
      reply.cut(std::string("no room for the reply in the temporary folder: ") +
                (err == kHolderAtItsPart  ? "its client holds all it may of it"
                 : err == kKeptForOthers ? "what is left is kept for clients that hold none of it"
                                         : std::strerror(err)));
    if (reply.done) reply.done();
    return abort();
  }
  const bool may_gzip = compressible(reply.content_type) && accepts_gzip(req_.header("Accept-Encoding")) &&
                        std::none_of(reply.headers.begin(), reply.headers.end(), [](const auto& h) {
                          return beast::iequals(h.first, "Content-Encoding");
                        });
  auto stream = std::make_shared<GrowingReply>(conn_, std::move(reply), reply_id(), may_gzip, drain_limit,
                                               std::move(stream_file_), std::move(stream_room_));
  stream->step();
}

}  // namespace kivo::server::http
