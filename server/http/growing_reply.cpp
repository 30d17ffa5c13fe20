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
// work; a reply whose file holds its account's part of the folder leaves its next step to the I/O
// side (Growth::resume), so a slow reader holds no thread, and no more disk than that part until it
// has waited for its reader for the hold.
class GrowingReply final : public ReplyWriter, public std::enable_shared_from_this<GrowingReply> {
 public:
  GrowingReply(std::shared_ptr<Connection> conn, Response reply, std::string id, bool may_gzip,
                std::uint64_t drain_limit, std::shared_ptr<const Response::OpenFile> file, std::shared_ptr<Growth> growth)
      : conn_(std::move(conn)),
        reply_(std::move(reply)),
        id_(std::move(id)),
        drain_limit_(drain_limit),
        file_(std::move(file)),
        growth_(std::move(growth)),
        cut_(std::make_shared<CutLine>(std::move(reply_.cut))),
        sized_(reply_.stream_length != Response::kUnknownLength),
        // HTTP/1.0 has no chunked framing: such a client gets a reply of unknown length with its
        // length when it is whole within its first share, else without one, ended by the close.
        chunked_(!sized_ && conn_->version() >= 11),
        may_gzip_(!sized_ && may_gzip) {}

  // Runs the producer's next step, then queues the one after, parks, or ends the reply.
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
    if (*more) return next();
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
    if (!chunked_ && !sized_ && !started_ && written_ + bytes.size() > growth_->share) start(std::nullopt);
    char size[20];
    const int n = chunked_ ? std::snprintf(size, sizeof size, "%zx\r\n", bytes.size()) : 0;
    static const char crlf[] = "\r\n";
    const iovec parts[3] = {{size, static_cast<std::size_t>(n)},
                            {const_cast<char*>(bytes.data()), bytes.size()},
                            {const_cast<char*>(crlf), chunked_ ? std::size_t{2} : 0}};
    if (!write_all_at(file_->fd(), parts, 3, written_))
      return refuse(std::string("the temporary folder refused the reply: ") + std::strerror(errno));
    written_ += static_cast<std::uint64_t>(n) + bytes.size() + (chunked_ ? 2 : 0);
    return true;
  }

  bool finish() {
    if (!decided_) decide({});
    if (gzipped_ && !gzipped_->write({}, GzipStream::Flush::kEnd, [this](std::string_view b) { return emit(b); }))
      return refuse("the reply's compressor failed");
    if (sized_ && body_bytes_ != reply_.stream_length) return refuse("the reply's producer wrote less than its length");
    if (chunked_) {
      static const char last[] = "0\r\n\r\n";
      const iovec end{const_cast<char*>(last), 5};
      if (!write_all_at(file_->fd(), &end, 1, written_))
        return refuse(std::string("the temporary folder refused the reply: ") + std::strerror(errno));
      written_ += 5;
    }
    publish(true, false);
    if (!started_) start(written_);
    return true;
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
    auto out = std::make_shared<FileReply>();
    out->head = render_head(res);
    out->file = file_;
    out->growth = growth_;
    out->keep_alive = keep;
    out->drain_limit = drain_limit_;
    out->done = std::move(reply_.done);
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

  // The next step goes to the threads of long work, behind the other long replies' steps, so a long
  // reply holds no worker between its first step and its last. A reply whose file holds its share
  // takes one more while its account's part allows, so its producer goes on at its own pace, not its
  // reader's; with none to take it waits for its reader to take all of the file, but at most the
  // hold, and then takes what it needs beyond its account's part.
  void next() {
    auto self = shared_from_this();
    if (started_ && written_ >= growth_->share && !take_another_share()) {
      std::lock_guard lock(growth_->mu);
      if (!growth_->abandoned) {
        growth_->resume = [self] {
          self->written_ = 0;  // the I/O side emptied the file
          self->step();
        };
        hold_at_most(++growth_->parks);
        if (std::exchange(growth_->waiting, false))
          conn_->on_strand([growth = growth_](Connection& c) { c.resume_growing(growth); });
        return;
      }
    }
    conn_->impl().pool->post_long([self] { self->step(); });
  }

  bool take_another_share() {
    const std::uint64_t more = std::min(conn_->limits().spool_share, conn_->limits().spool_bytes);
    if (growth_->spool == nullptr ||
        growth_->spool->Take(growth_->holder, more, beyond_part_.load()) != FairShare::Taken::kYes)
      return false;
    std::lock_guard lock(growth_->mu);
    growth_->share += more;
    return true;
  }

  // What a producer waiting for its reader holds (a database read and its connection, a slot) is
  // let go within a time that does not depend on the reader: still parked for the same wait once
  // the hold is over, the reply takes the room it needs beyond its account's part (never the room
  // kept for members who hold none) and goes on at the database's pace. A folder with no such room
  // left cuts it there. Its reader is cut only for taking no byte (Connection's idle time).
  void hold_at_most(std::uint64_t park) {
    Transport::Impl& impl = conn_->impl();
    if (impl.dying.load()) return;
    auto timer = std::make_shared<net::steady_timer>(impl.ioc, impl.limits.reply_hold);
    timer->async_wait([timer, park, hold = impl.limits.reply_hold, self = weak_from_this(),
                       growth = std::weak_ptr<Growth>(growth_)](beast::error_code ec) {
      auto reply = self.lock();
      auto g = growth.lock();
      if (ec || !reply || !g) return;
      {
        std::lock_guard lock(g->mu);
        if (g->parks != park || !g->resume) return;
      }
      reply->beyond_part_ = true;
      const bool more = reply->take_another_share();
      {
        std::lock_guard lock(g->mu);
        // The reader may have emptied the file meanwhile and set the producer going itself.
        if (g->parks != park || !g->resume) return;
        g->resume = nullptr;
      }
      if (more) return reply->conn_->impl().pool->post_long([reply] { reply->step(); });
      // Told before the connection closes, which would tell only that it closed.
      const std::string why = "the temporary folder had no room left for the rest of the reply after it waited " +
                              std::to_string(hold.count()) + " s for its client";
      (*reply->cut_)(why);
      reply->conn_->on_strand([](Connection& c) { c.close(); });
      reply->conn_->impl().pool->post_long([reply, why] { reply->end(why); });
    });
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
  std::shared_ptr<Growth> growth_;
  std::shared_ptr<CutLine> cut_;
  const bool sized_;
  const bool chunked_;
  const bool may_gzip_;
  std::optional<GzipStream> gzipped_;
  bool decided_ = false;
  bool started_ = false;
  std::atomic<bool> beyond_part_{false};  // it waited its hold: it may take more than its account's part
  std::uint64_t written_ = 0;     // the file's bytes since it was last emptied
  std::uint64_t body_bytes_ = 0;  // a sized reply's body so far
  std::string why_;               // why the writer failed
};

int ExchangeImpl::open_stream(const std::string& holder) {
  if (stream_growth_) return 0;
  Transport::Impl& impl = conn_->impl();
  const std::uint64_t share = std::min(impl.limits.spool_share, impl.limits.spool_bytes);
  if (const auto taken = impl.spool.Take(holder, share); taken != FairShare::Taken::kYes)
    return taken == FairShare::Taken::kPartTaken ? kHolderAtItsPart
           : taken == FairShare::Taken::kKept    ? kKeptForOthers
                                                 : EBUSY;
  auto growth = std::make_shared<Growth>();
  growth->spool = &impl.spool;
  growth->holder = holder;
  growth->share = share;
  const int fd = unnamed_temp_file("kivo-reply");
  if (fd < 0) return errno;
  auto file = std::make_shared<const Response::OpenFile>(fd);
  // A full folder refuses here, before the head, rather than once the reply has begun.
  if (const int err = ::posix_fallocate(fd, 0, kSpoolProbe); err != 0) return err;
  if (::ftruncate(fd, 0) != 0) return errno;
  stream_file_ = std::move(file);
  stream_growth_ = std::move(growth);
  return 0;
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
                                                std::move(stream_file_), std::move(stream_growth_));
  stream->step();
}

}  // namespace kivo::server::http
