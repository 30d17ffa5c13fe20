// The reply in flight on a connection, from its first byte to its last: from memory (begun by the
// worker that made it, finished on the strand), from a file, or from a file its producer still
// writes. Its one owner is the connection's reply_; each write's handler and the watch on its
// client hold it too, and act only while it is still the connection's current reply.
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/write.hpp>
#include <cerrno>

#include "server/http/connection.h"

namespace kivo::server::http {

namespace {

// One read of a file at a time.
constexpr std::size_t kFilePiece = 64 * 1024;
// The disk behind a file's sent bytes goes back in steps of this much, not for every piece.
constexpr std::uint64_t kFreeStep = std::uint64_t{1} << 20;

}  // namespace

std::string yield_reason(const Limits& limits) {
  return "its client read it slower than " + std::to_string(limits.reply_floor_rate / 1024) + " KiB/s for over " +
         std::to_string(limits.reply_hold.count()) + " s while a member needed its room in the temporary folder";
}

// Clean-up may take a while (removing a large file): a worker does it, unless the transport is
// going and the workers with it.
Outgoing::~Outgoing() {
  if (!whole && cut) (*cut)(why.empty() ? "the connection closed before the reply was whole" : why);
  if (growth) {
    // A producer still writing learns that nobody reads what it makes, and ends.
    std::lock_guard lock(growth->mu);
    growth->abandoned = !growth->finished;
  }
  if (!done) return;
  if (done_on_worker && impl != nullptr && !impl->dying.load()) impl->pool->post(std::move(done));
  else done();
}

std::size_t Connection::send_now(const Outgoing& reply) {
  std::lock_guard lock(fd_mu_);
  if (closed_.load()) return kBroken;
  std::size_t sent = 0;
  while (sent < reply.memory_size()) {
    const std::size_t in_head = std::min(sent, reply.head.size());
    const std::size_t in_body = sent - in_head;
    iovec iov[2] = {{const_cast<char*>(reply.head.data() + in_head), reply.head.size() - in_head},
                    {const_cast<char*>(reply.body.data() + in_body), reply.body.size() - in_body}};
    msghdr msg{};
    msg.msg_iov = iov[0].iov_len == 0 ? iov + 1 : iov;
    msg.msg_iovlen = iov[0].iov_len == 0 ? 1 : 2;
    const ssize_t n = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return kBroken;
    }
  }
  return sent;
}

void Connection::finish_reply(std::shared_ptr<Outgoing> reply, std::size_t sent) {
  if (closed_.load()) return;
  if (sent == kBroken) return close();
  reply->sent = sent;
  reply->begun = sent > 0;
  state_ = State::kWriting;
  reply_ = std::move(reply);
  write_rest();
}

// A reply's client is cut when it takes no byte for the idle time, as nginx's send_timeout cuts
// one, never for how slowly it reads: each write waits that long at most for the socket to take
// some of what is left.
void Connection::write_rest() {
  Outgoing& r = *reply_;
  if (r.sent == r.memory_size()) return reply_whole();
  watch_write();
  stream_.async_write_some(r.memory_rest(), [self = shared_from_this(), out = reply_](beast::error_code ec, std::size_t n) {
    if (!self->current(out)) return;
    self->write_ended();
    if (ec) return self->write_failed();
    out->sent += n;
    out->begun = true;
    self->write_rest();
  });
}

void Connection::send_file(std::shared_ptr<Outgoing> reply) {
  if (closed_.load()) return;
  state_ = State::kWriting;
  reply_ = std::move(reply);
  if (!piece_) piece_ = std::make_unique<char[]>(kFilePiece);
  Outgoing& r = *reply_;
  if (r.room) {
    // Room held at a reader's pace yields to a member who needs it: the reply is cut there.
    std::weak_ptr<Connection> conn = weak_from_this();
    std::weak_ptr<Outgoing> out = reply_;
    impl_.spool.begin(*r.room, [conn, out, cut = r.cut, why = yield_reason(impl_.limits)] {
      if (cut) (*cut)(why);
      if (auto c = conn.lock())
        c->on_strand([out, why](Connection& c) {
          if (auto o = out.lock()) c.cut_reply(o, why);
        });
    });
  }
  r.begun = true;
  watch_write();
  net::async_write(stream_, net::buffer(r.head), [self = shared_from_this(), out = reply_](beast::error_code ec, std::size_t) {
    if (!self->current(out)) return;
    self->write_ended();
    if (ec) return self->write_failed();
    out->head_sent = true;
    self->send_file_piece();
  });
}

void Connection::resume_growing(const std::shared_ptr<Growth>& growth) {
  if (socket_closed_ || !reply_ || reply_->growth != growth) return;
  send_file_piece();
}

void Connection::cut_reply(const std::shared_ptr<Outgoing>& reply, std::string why) {
  if (!current(reply)) return;
  if (reply->why.empty()) reply->why = std::move(why);
  close();
}

void Connection::send_file_piece() {
  Outgoing& r = *reply_;
  std::uint64_t length = r.length;
  if (r.growth) {
    std::unique_lock lock(r.growth->mu);
    // The end of the reply will never come: the client must not take it as complete.
    if (r.growth->failed) {
      lock.unlock();
      return close();
    }
    length = r.growth->ready;
    if (r.sent == length && !r.growth->finished) {
      r.growth->waiting = true;
      return;
    }
  }
  if (r.sent == length) return reply_whole();
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kFilePiece, length - r.sent));
  ssize_t n;
  do n = ::pread(r.file->fd(), piece_.get(), want, static_cast<off_t>(r.sent));
  while (n < 0 && errno == EINTR);
  // A file cut short under the reply: the announced length cannot be kept.
  if (n <= 0) {
    r.why = "the reply's file was cut short";
    return close();
  }
  // What a write leaves of the piece is read again for the next.
  watch_write();
  stream_.async_write_some(net::buffer(piece_.get(), static_cast<std::size_t>(n)),
                           [self = shared_from_this(), out = reply_](beast::error_code ec, std::size_t written) {
                             if (!self->current(out)) return;
                             self->write_ended();
                             if (ec) return self->write_failed();
                             out->sent += written;
                             self->tell_room();
                             self->send_file_piece();
                           });
}

// A file in the folder's room gives back the disk behind what went to the socket (its file is the
// service's own, unnamed) and tells the room how far its client got: the room follows that, and
// weighs the reader by it.
void Connection::tell_room() {
  Outgoing& r = *reply_;
  if (!r.room) return;
  const std::uint64_t upto = r.sent / kFreeStep * kFreeStep;
  if (upto > r.freed &&
      ::fallocate(r.file->fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(r.freed),
                  static_cast<off_t>(upto - r.freed)) == 0)
    r.freed = upto;
  const std::uint64_t on_wire = r.on_wire();
  const std::uint64_t taken = on_wire - std::min<std::uint64_t>(on_wire, std::max(0, queued()));
  const std::uint64_t head = r.head_sent ? r.head.size() : 0;
  impl_.spool.progress(*r.room, taken - std::min(taken, head), taken);
}

void Connection::write_failed() {
  Outgoing& r = *reply_;
  if (r.why.empty())
    r.why = r.idle ? "its client took no byte of it for " + std::to_string(impl_.limits.reply_hold.count()) + " s"
                   : "the client left";
  close();
}

void Connection::reply_whole() {
  std::shared_ptr<Outgoing> done = std::move(reply_);
  done->whole = true;
  after_reply(done->keep_alive, done->drain_limit);
}

// The socket takes more of a reply only once a good part of its buffer (a third, up to some
// megabytes) has room again, which a slow client may take minutes to read: so while a write waits,
// what the client takes is read from the socket's queue of bytes it has not acknowledged, looked at
// a few times an idle time, and only a queue that did not move for the idle time gives the write up.
// A peer that opens its window a segment at a time (over loopback, 64 KiB: a proxy on the same
// machine) moves that queue only once per segment it reads.
void Connection::watch_write() {
  Outgoing& r = *reply_;
  stream_.expires_never();
  r.idle = false;
  r.queued = queued();
  r.taken_at = SteadyClock::now();
  if (!r.watch) r.watch.emplace(stream_.get_executor());
  arm_write_watch(reply_, ++r.watch_generation);
}

void Connection::arm_write_watch(const std::shared_ptr<Outgoing>& reply, std::uint64_t generation) {
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(impl_.limits.reply_hold);
  reply->watch->expires_after(std::clamp(idle / 8, std::chrono::milliseconds(100), std::chrono::milliseconds(1000)));
  reply->watch->async_wait([self = shared_from_this(), out = reply, generation, idle](beast::error_code ec) {
    // A write that ended, or a reply that is no longer the connection's, has nothing to watch.
    if (ec || !self->current(out) || out->watch_generation != generation) return;
    if (const int now = self->queued(); now != out->queued) {
      out->queued = now;
      out->taken_at = SteadyClock::now();
      self->tell_room();
    }
    if (SteadyClock::now() - out->taken_at < idle) return self->arm_write_watch(out, generation);
    out->idle = true;
    beast::error_code ignored;
    self->stream_.socket().cancel(ignored);
  });
}

void Connection::write_ended() {
  if (!reply_) return;
  ++reply_->watch_generation;
  if (reply_->watch) reply_->watch->cancel();
}

int Connection::queued() const {
  int n = 0;
  return ::ioctl(fd_, SIOCOUTQ, &n) == 0 ? n : -1;
}

}  // namespace kivo::server::http
