// The reply in flight on a connection, from its first byte to its last: from memory (begun by the
// worker that made it, finished on the strand), or from a file: a copy made once for every reader,
// which its producer may still be writing, or one already whole. Its one owner is the connection's
// reply_; each write's handler and the watch on its client hold it too, and act only while it is
// still the connection's current reply.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

#include "server/http/exchange.h"

namespace kivo::server::http {

namespace {

// One read of a copy's file at a time.
constexpr std::size_t kFilePiece = 64 * 1024;

}  // namespace

// Clean-up may take a while (removing a large file): a worker does it, unless the transport is
// going and the workers with it.
Outgoing::~Outgoing() {
  // A reply whose client left before its head went is logged with the status it would have had.
  if (headed) headed(shared_head ? shared_head->result_int() : 200);
  if (!whole && cut) (*cut)(why.empty() ? "the connection closed before the reply was whole" : why);
  // A copy made for this reply alone stops being made once its reader has gone. The last reader of
  // a copy frees its files, some tens of MiB, which takes a while: a worker does it, not the I/O
  // thread that other connections wait on.
  if (copy) {
    copy->reader_gone();
    if (impl != nullptr && !impl->dying.load()) impl->pool->post([last = std::move(copy)] {});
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

void Connection::send_shared(std::shared_ptr<Outgoing> reply) {
  if (closed_.load()) return;
  state_ = State::kWriting;
  reply_ = std::move(reply);
  follow_copy();
  follow_shared();
}

// A reader waiting on its client when its copy is given up is cut there, not at its next write;
// one that moved to another copy meanwhile (it was sent nothing) is not.
void Connection::follow_copy() {
  std::weak_ptr<Connection> conn = weak_from_this();
  std::weak_ptr<Outgoing> out = reply_;
  const SharedCopy* copy = reply_->copy.get();
  // A reader that moved to another copy begins there from nothing, and is watched anew.
  reply_->pace = std::make_shared<ReaderPace>();
  reply_->copy->follow(
      out,
      [conn, out, copy](const std::string& why) {
        if (auto c = conn.lock())
          c->on_strand([out, why, copy](Connection& c) {
            if (auto o = out.lock(); o && o->copy.get() == copy) c.cut_reply(o, why);
          });
      },
      reply_->pace);
}

void Connection::resume_shared(const std::shared_ptr<Outgoing>& reply) {
  if (!current(reply)) return;
  follow_shared();
}

void Connection::cut_reply(const std::shared_ptr<Outgoing>& reply, std::string why) {
  if (!current(reply)) return;
  if (reply->why.empty()) reply->why = std::move(why);
  close();
}

void Connection::follow_shared() {
  Outgoing& r = *reply_;
  if (r.frame_sent < r.frame.size()) return write_frame();
  if (!r.head_sent) return shared_head_frame();
  const SharedBody::Seen seen = r.shared->look();
  // The end of the reply will never come (its producer broke off, or the copy was given up): the
  // client must not take it as complete.
  if (seen.failed) {
    if (r.why.empty()) r.why = seen.why;
    return close();
  }
  if (seen.finished && r.pace) r.pace->set_total(seen.ready);
  // How far into the file it got: what it sent, or for a reader it is inflated for, what it read.
  const std::uint64_t at = r.inflate ? r.read : r.sent;
  const bool more = r.inflate ? !r.inflate->ended() && (r.in_at < r.in.size() || at < seen.ready) : at < seen.ready;
  if (more) return frame_piece(seen.ready);
  if (!seen.finished) return wait_shared(r.shared, at);
  // A body that ended before its gzip stream did, or inflated to other than it announced, was not
  // the body: the client must not take it as one.
  if (r.inflate && (!r.inflate->ended() || (r.plain_length && *r.plain_length != r.sent))) {
    if (r.why.empty()) r.why = "the reply's compressed copy did not inflate whole";
    return close();
  }
  if (r.chunked && !r.last_chunk) {
    r.last_chunk = true;
    r.frame = "0\r\n\r\n";
    return write_frame();
  }
  reply_whole();
}

// The head waits for the copy's form to settle (its first bytes), then, for a copy that holds its
// room, for its first bytes, else for it whole: so a 200 goes only for a body that has its room. A
// body whole by then goes with its length, as a file does; one still growing goes chunked, and to
// an HTTP/1.0 client, which has no chunks, once it is whole, so every reply it gets has its length.
// A reader that does not admit gzip of a copy kept gzipped is sent it inflated, with the length it
// has as it is.
void Connection::shared_head_frame() {
  Outgoing& r = *reply_;
  if (!r.shared) r.shared = r.copy->body();
  const SharedBody::Seen seen = r.shared->look();
  if (seen.failed) {
    if (renew_shared()) return follow_shared();
    const ReplyFailure copy = r.copy->failure();
    return refuse_shared(copy.why.empty() ? ReplyFailure{seen.why, std::nullopt, seen.folder_errno} : copy);
  }
  // Not before its first bytes: a failure before them is still answered with its status.
  if (seen.ready == 0 && !seen.finished) return wait_shared(r.shared, 0);
  const bool gzipped = r.copy->gzipped();
  const bool inflating = gzipped && !r.admits_gzip;
  std::optional<std::uint64_t> length = r.copy->length();
  if (seen.finished) length = inflating ? r.copy->plain_length() : std::optional(seen.ready);
  if (!length && (version_ < 11 || !r.copy->promised())) return wait_shared(r.shared, seen.ready);
  auto& res = *r.shared_head;
  if (inflating) {
    r.inflate = std::make_unique<GunzipStream>();
    r.plain_length = length;
  } else if (gzipped) {
    res.set(bhttp::field::content_encoding, "gzip");
  }
  if (length) {
    res.content_length(*length);
  } else {
    res.chunked(true);
    r.chunked = true;
    // Its client cannot know how much is coming: it is told the body is still being made, rather
    // than left to think its length was withheld.
    res.set(kBeingPrepared, "true");
  }
  if (std::string tag = r.copy->validator(); !tag.empty()) res.set(bhttp::field::etag, tag);
  r.keep_alive = will_keep_alive(r.drain_limit);
  res.keep_alive(r.keep_alive);
  r.frame = render_head(res);
  r.head_sent = true;
  if (r.pace) {
    // The pace is of the file: what the reader holds of the folder.
    if (seen.finished) r.pace->set_total(seen.ready);
    else if (length) r.pace->set_total(*length);
    r.pace->headed();
  }
  if (auto headed = std::exchange(r.headed, nullptr)) headed(res.result_int());
  write_frame();
}

// Nothing was sent, so the reader loses nothing by following the newest copy instead of the one
// that went; its producer was started by whoever asked for it first, or is started now on a worker.
bool Connection::renew_shared() {
  Outgoing& r = *reply_;
  if (!r.renew || r.head_sent) return false;
  std::shared_ptr<SharedCopy> next = r.renew();
  if (!next || next == r.copy || next->given_up()) return false;
  r.copy = std::move(next);
  r.shared.reset();
  follow_copy();
  impl_.pool->post([copy = r.copy, pool = impl_.pool] { copy->start(*pool); });
  return true;
}

// Nothing of the body went, so the client can be told plainly what went wrong (507 for a full
// disk, 503 with Retry-After for the database), as a request refused at once would be, and the
// connection goes on.
void Connection::refuse_shared(const ReplyFailure& failure) {
  Outgoing& r = *reply_;
  Refusal refusal = r.refused ? r.refused(failure) : Refusal{503, "application/json", R"({"error":"unavailable"})", {}};
  bhttp::response<bhttp::empty_body> res(static_cast<bhttp::status>(refusal.status), 11);
  for (const auto& [k, v] : refusal.headers) res.insert(k, v);
  if (const auto id = r.shared_head->find("X-Request-Id"); id != r.shared_head->end()) res.set("X-Request-Id", id->value());
  res.set(bhttp::field::content_type, refusal.content_type.empty() ? "application/json" : refusal.content_type);
  res.content_length(refusal.body.size());
  r.keep_alive = will_keep_alive(r.drain_limit);
  res.keep_alive(r.keep_alive);
  r.head = render_head(res);
  r.body = std::move(refusal.body);
  r.sent = 0;
  r.head_sent = true;
  // Its answer is whole: no cut line follows the status line.
  r.cut.reset();
  if (auto headed = std::exchange(r.headed, nullptr)) headed(refusal.status);
  write_rest();
}

// The next piece of what is ready (inflated, for a reader that does not admit gzip of a copy kept
// gzipped), framed as a chunk when the reply goes chunked. The piece is made after room for its
// chunk's size line, which goes just before it, so nothing is moved.
void Connection::frame_piece(std::uint64_t ready) {
  Outgoing& r = *reply_;
  constexpr std::size_t kHead = 16;
  r.frame.resize(kHead + kFilePiece);
  std::size_t made = 0;
  if (!r.inflate) {
    made = static_cast<std::size_t>(std::min<std::uint64_t>(kFilePiece, ready - r.sent));
    if (!read_shared(r.frame.data() + kHead, made, r.sent)) return;
  } else if (!inflate_into(r.frame.data() + kHead, ready, made)) {
    return;
  }
  if (made == 0) {
    // Nothing more to make of what is ready: the end of its gzip stream, or more to wait for.
    r.frame.clear();
    return follow_shared();
  }
  std::size_t from = kHead;
  if (r.chunked) {
    char size[kHead];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", made);
    from -= static_cast<std::size_t>(n);
    std::memcpy(r.frame.data() + from, size, static_cast<std::size_t>(n));
  }
  r.frame.resize(kHead + made);
  if (r.chunked) r.frame += "\r\n";
  r.frame_sent = from;
  r.sent += made;
  if (r.plain_length && r.sent > *r.plain_length) {
    r.why = "the reply's compressed copy inflated past its length";
    return close();
  }
  write_frame();
}

// Reads bytes of the copy's file at offset; false when the file was cut short under the reply,
// which is then closed: what is ready cannot be sent.
bool Connection::read_shared(char* into, std::size_t want, std::uint64_t offset) {
  Outgoing& r = *reply_;
  std::size_t got = 0;
  while (got < want) {
    const ssize_t k = ::pread(r.shared->fd(), into + got, want - got, static_cast<off_t>(offset + got));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      // A copy given up empties its file: its readers were told why, and that is what ended it.
      const SharedBody::Seen seen = r.shared->look();
      r.why = seen.failed ? seen.why : "the reply's file was cut short";
      close();
      return false;
    }
    got += static_cast<std::size_t>(k);
  }
  return true;
}

// Up to a piece of the copy inflated into out: no more of the file is read than a piece of it takes,
// and no more is made than a piece, so a reader holds a piece of each whatever the body's size and
// pace. False when the reply was closed (its file cut short, or not gzip).
bool Connection::inflate_into(char* out, std::uint64_t ready, std::size_t& made) {
  Outgoing& r = *reply_;
  constexpr std::size_t kInPiece = 16 * 1024;
  while (made < kFilePiece && !r.inflate->ended()) {
    if (r.in_at == r.in.size()) {
      if (r.read >= ready) break;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kInPiece, ready - r.read));
      r.in.resize(want);
      r.in_at = 0;
      if (!read_shared(r.in.data(), want, r.read)) return false;
      r.read += want;
    }
    const auto took = r.inflate->inflate(std::string_view(r.in).substr(r.in_at), out + made, kFilePiece - made);
    if (!took) {
      r.why = "the reply's compressed copy could not be inflated";
      close();
      return false;
    }
    r.in_at += took->used;
    made += took->made;
    if (took->used == 0 && took->made == 0) break;
  }
  return true;
}

// What a write leaves of the frame goes in the next one.
void Connection::write_frame() {
  Outgoing& r = *reply_;
  r.begun = true;
  watch_write();
  stream_.async_write_some(net::buffer(r.frame.data() + r.frame_sent, r.frame.size() - r.frame_sent),
                           [self = shared_from_this(), out = reply_](beast::error_code ec, std::size_t n) {
                             if (!self->current(out)) return;
                             self->write_ended();
                             if (ec) return self->write_failed();
                             out->frame_sent += n;
                             if (out->frame_sent == out->frame.size()) {
                               out->frame.clear();
                               out->frame_sent = 0;
                               self->mark_taken(*out);
                             }
                             self->follow_shared();
                           });
}

// Nothing is ready beyond what went: the reply waits for its copy's producer, with no watch on its
// client meanwhile (the client has taken all there is), and goes on when the producer publishes.
// No write is pending then, so the wait itself keeps the connection: the producer always publishes
// again or ends, and lets go of it then.
void Connection::wait_shared(const std::shared_ptr<SharedBody>& body, std::uint64_t have) {
  std::weak_ptr<Outgoing> out = reply_;
  const bool waits = body->await(have, [self = shared_from_this(), out] {
    self->on_strand([out](Connection& c) {
      if (auto o = out.lock()) c.resume_shared(o);
    });
  });
  if (!waits) follow_shared();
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
      self->mark_taken(*out);
    }
    if (SteadyClock::now() - out->taken_at < idle) return self->arm_write_watch(out, generation);
    out->idle = true;
    beast::error_code ignored;
    self->stream_.socket().cancel(ignored);
  });
}

// What the client took is what went into the socket less what its queue still holds unacknowledged:
// a buffer filled at once is not a client reading fast.
void Connection::mark_taken(const Outgoing& r) {
  if (!r.pace) return;
  const int waiting = queued();
  const auto unacked = static_cast<std::uint64_t>(std::max(waiting, 0));
  const std::uint64_t taken = r.sent > unacked ? r.sent - unacked : 0;
  if (!r.inflate || r.sent == 0) return r.pace->took(taken);
  // An inflating reader holds the file as far as what its client took came from: its part of the
  // file read and inflated, in the proportion its client took of what was made.
  const std::uint64_t used = r.read - (r.in.size() - r.in_at);
  r.pace->took(static_cast<std::uint64_t>(static_cast<double>(used) * static_cast<double>(taken) / static_cast<double>(r.sent)));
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
