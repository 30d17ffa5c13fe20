#include "server/http/connection.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/write.hpp>
#include <cerrno>

#include "server/http/exchange.h"
#include "server/http/framing.h"

namespace kivo::server::http {

namespace {

// One read of the body at a time; also the piece a drained body is read in.
constexpr std::size_t kBodyPiece = 64 * 1024;
// Read ahead of the parser: a head beyond the header limit fails before this fills.
constexpr std::size_t kReadBuffer = 64 * 1024;
// After a reply that closes the connection, what the client still sends is read and dropped, so
// that closing with unread bytes does not reset the connection before the client has read the
// reply: until the client ends its side, for a moment at most, and no more than a proxy that passes
// a body on as it comes may still have had on its way when the reply came (its buffers and the
// sockets'). A proxy whose write to us fails before it has read our reply (nginx) would tell its
// client the request went unanswered instead; a whole body is never read this way.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = std::size_t{16} << 20;

std::string to_string(beast::string_view s) { return std::string(s.data(), s.size()); }

bool plain_token(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':')) return false;
  return true;
}

// Seconds for n bytes at the slowest rate a client may keep, on top of a fixed grace: for a body a
// client sends. A reply's client is asked only whether it still reads (Limits::reply_hold).
std::chrono::seconds allowance(std::chrono::seconds grace, std::uint64_t n, std::size_t rate) {
  return grace + std::chrono::seconds(n / std::max<std::size_t>(rate, 1));
}

}  // namespace

Connection::Connection(Transport::Impl& impl, tcp::socket socket, std::string address)
    : impl_(impl),
      stream_(std::move(socket)),
      buffer_(kReadBuffer),
      address_(std::move(address)),
      waiting_since_(std::max<std::int64_t>(1, SteadyClock::now().time_since_epoch().count())) {
  fd_ = stream_.socket().native_handle();
}

void Connection::close() {
  if (socket_closed_) return;
  socket_closed_ = true;
  wait_for(Waiting::kNot);
  state_ = State::kClosing;
  // A reply cut after its first byte must never look whole to its client: a body without a length
  // would end at an orderly close as if complete, so the connection is reset instead.
  const bool cut_short = reply_ && reply_->begun && !reply_->whole;
  if (reply_) write_ended();
  // The reply's last holders may be handlers still queued: it ends when they have run.
  reply_.reset();
  std::lock_guard lock(fd_mu_);
  closed_ = true;
  beast::error_code ec;
  if (cut_short) {
    stream_.socket().set_option(net::socket_base::linger(true, 0), ec);
  } else {
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  }
  stream_.socket().close(ec);
}

void Connection::wait_for(Waiting what) {
  waiting_since_ = what == Waiting::kNot ? 0 : std::max<std::int64_t>(1, SteadyClock::now().time_since_epoch().count());
  waiting_ = what;
}

void Connection::await_request() {
  if (closed_.load()) return;
  state_ = State::kIdle;
  head_.emplace();
  head_->header_limit(static_cast<std::uint32_t>(impl_.limits.header_bytes));
  head_->body_limit(boost::none);  // each route's own limit applies when the body is read
  body_.reset();
  received_ = 0;
  continue_sent_ = false;
  framing_broken_ = false;
  if (impl_.stopping.load() || evicted_.load()) return close();
  if (!first_) wait_for(Waiting::kIdle);
  if (buffer_.size() > 0) return read_head();
  // The first request's head is due within the head deadline from the connect; later ones may
  // wait for the idle time first.
  stream_.expires_after(first_ ? impl_.limits.header_time : impl_.limits.idle_time);
  read_head_bytes();
}

void Connection::read_head() {
  state_ = State::kHead;
  if (!first_) wait_for(Waiting::kHead);
  stream_.expires_after(impl_.limits.header_time);
  beast::error_code ec;
  if (parse_buffered(ec)) return on_head(ec);
  read_head_bytes();
}

// One read towards a request head, waiting or begun. Read here rather than by the library's
// composed read, so that a cut for the cap (evict) ends the wait at a point where every byte taken
// from the socket is in the buffer.
void Connection::read_head_bytes() {
  const std::size_t room = std::min(buffer_.max_size() - buffer_.size(),
                                    std::max<std::size_t>(4096, buffer_.capacity() - buffer_.size()));
  if (room == 0) return on_head(bhttp::error::buffer_overflow);
  reading_head_ = true;
  stream_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->reading_head_ = false;
    self->buffer_.commit(n);
    if (self->closed_.load()) return;
    if (self->evicted_.load()) return self->last_look();
    if (ec == net::error::eof && self->head_->got_some()) {
      // A head cut off by the client's end is malformed, as the parser sees it.
      ec = {};
      self->head_->put_eof(ec);
    }
    if (ec) return self->on_head(ec);
    if (self->state_ == State::kIdle) return self->read_head();
    if (self->parse_buffered(ec)) return self->on_head(ec);
    self->read_head_bytes();
  });
}

// Feeds the head parser what the buffer holds. True once the head is whole or refused (ec says
// which), false while more is needed.
bool Connection::parse_buffered(beast::error_code& ec) {
  while (buffer_.size() > 0) {
    const std::size_t used = head_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == bhttp::error::need_more) {
      ec = {};
      return false;
    }
    if (ec || head_->is_header_done()) return true;
    if (used == 0) return false;
  }
  return false;
}

// Chosen to make room while it waited on its client: what the client had sent by then (in the
// buffer, or still in the socket) is all it gets. A whole head there is answered; less is dropped
// with the connection.
void Connection::last_look() {
  // A head deadline that passed meanwhile has closed the socket already, and its descriptor may
  // belong to another connection by now.
  while (stream_.socket().is_open()) {
    const std::size_t room = std::min<std::size_t>(buffer_.max_size() - buffer_.size(), 4096);
    if (room == 0) break;
    const auto space = buffer_.prepare(room);
    const ssize_t n = ::recv(stream_.socket().native_handle(), space.data(), space.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer_.commit(static_cast<std::size_t>(n));
  }
  beast::error_code ec;
  if (state_ == State::kIdle && buffer_.size() > 0) state_ = State::kHead;
  if (state_ == State::kHead && parse_buffered(ec) && !ec) return on_head(ec);
  close();
}

void Connection::refuse_head(bhttp::status status, std::string_view code, std::string_view text) {
  auto res = std::make_shared<bhttp::response<bhttp::string_body>>(status, 11);
  res->set(bhttp::field::content_type, "application/json");
  res->set(bhttp::field::date, http_date_now());
  res->body() = "{\"error\":\"" + std::string(text) + "\",\"code\":\"" + std::string(code) + "\"}";
  res->keep_alive(false);
  res->prepare_payload();
  state_ = State::kWriting;
  stream_.expires_after(impl_.limits.write_stall);
  bhttp::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
    if (ec) return self->close();
    self->linger();
  });
}

void Connection::on_head(beast::error_code ec) {
  wait_for(Waiting::kNot);  // the head is over, one way or another
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
    return refuse_head(bhttp::status::request_header_fields_too_large, "header_too_large",
                       "request header too large");
  if (ec == beast::error::timeout || ec == bhttp::error::end_of_stream || ec == net::error::eof ||
      ec == net::error::operation_aborted || ec == net::error::connection_reset || closed_.load())
    return close();
  if (ec) return refuse_head(bhttp::status::bad_request, "invalid_request", "malformed request");
  first_ = false;

  auto& msg = head_->get();
  {
    HeadFields fields;
    for (const auto& field : msg) fields.emplace_back(field.name_string(), field.value());
    if (auto refusal = check_framing(msg.version(), fields)) {
      const bool unsupported = refusal->status == 501;
      return refuse_head(unsupported ? bhttp::status::not_implemented : bhttp::status::bad_request,
                         unsupported ? "not_implemented" : "invalid_request", refusal->text);
    }
    // The parser must read the body the same way the check did.
    if (msg.count(bhttp::field::transfer_encoding) > 0 && !head_->chunked())
      return refuse_head(bhttp::status::bad_request, "invalid_request", "Transfer-Encoding must end with chunked");
  }
  const std::string as_sent = to_string(msg.target());
  const auto form = read_target(as_sent);
  if (!form) return refuse_head(bhttp::status::bad_request, "invalid_request", form.error().text);
  state_ = State::kBusy;
  stream_.expires_never();
  Request req;
  req.method = to_string(msg.method_string());
  const std::string& target = form->path_and_query;
  const auto q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) {
    std::string_view rest = std::string_view(target).substr(q + 1);
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      std::string_view item = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
      if (item.empty()) continue;
      const auto eq = item.find('=');
      req.query.emplace_back(url_decode(item.substr(0, eq), true),
                             eq == std::string_view::npos ? std::string() : url_decode(item.substr(eq + 1), true));
    }
  }
  for (const auto& field : msg) {
    // A URI in absolute form names the host itself, whatever the Host header says.
    if (form->authority && field.name() == bhttp::field::host) continue;
    req.headers.emplace_back(to_string(field.name_string()), to_string(field.value()));
  }
  if (form->authority) req.headers.emplace_back("Host", std::string(*form->authority));
  beast::error_code aec;
  auto remote = stream_.socket().remote_endpoint(aec);
  req.remote_addr = aec ? address_ : remote.address().to_string();

  keep_alive_ = msg.keep_alive();
  version_ = msg.version();
  has_body_ = !head_->is_done();
  body_done_ = !has_body_;
  if (auto n = head_->content_length()) content_length_ = *n;
  else content_length_.reset();
  expect_continue_ = beast::iequals(msg[bhttp::field::expect], "100-continue");

  // The client's id names its request to the client (and its proxy) but may repeat; the log and
  // the bookkeeping of replies under way need one that never does.
  std::string client_id = req.header("X-Request-Id");
  if (!plain_token(client_id)) client_id.clear();
  bool on_io = false, apart = false;
  if (!has_body_ && q == std::string::npos) {
    // HEAD is answered as GET is, by the same handler.
    const std::string_view as = req.method == "HEAD" ? std::string_view("GET") : std::string_view(req.method);
    for (const auto& [method, path] : impl_.io_routes) on_io = on_io || (as == method && req.path == path);
    for (const auto& [method, path] : impl_.apart_routes) apart = apart || (as == method && req.path == path);
  }
  auto ex = std::make_shared<ExchangeImpl>(shared_from_this(), std::move(req), impl_.new_id(), std::move(client_id),
                                           has_body_, content_length_);
  if (on_io) return impl_.app(std::move(ex));
  (apart ? impl_.apart : impl_.workers)->post([app = &impl_.app, ex]() mutable { (*app)(std::move(ex)); });
}

void Connection::read_body(std::uint64_t limit, std::function<bool(std::string_view)> sink, Finish finish) {
  if (closed_.load()) return finish(BodyOutcome::kBroken);
  if (framing_broken_) return finish(BodyOutcome::kMalformed);
  if (body_done_) return finish(BodyOutcome::kComplete);
  if (content_length_ && *content_length_ - received_ > limit) return finish(BodyOutcome::kTooLarge);
  if (!body_) {
    body_.emplace(std::move(*head_));
    body_->body_limit(boost::none);
    body_started_ = SteadyClock::now();
  }
  state_ = State::kBody;
  body_limit_ = received_ + limit;
  sink_ = std::move(sink);
  finish_ = std::move(finish);
  if (!piece_) piece_ = std::make_unique<char[]>(kBodyPiece);
  if (expect_continue_ && !continue_sent_) {
    continue_sent_ = true;
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(impl_.limits.write_stall);
    net::async_write(stream_, net::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->close();
        return self->finish_(BodyOutcome::kBroken);
      }
      self->read_piece();
    });
    return;
  }
  read_piece();
}

void Connection::read_piece() {
  auto& b = body_->get().body();
  b.data = piece_.get();
  b.size = kBodyPiece;
  b.more = true;
  stream_.expires_at(body_started_ + allowance(impl_.limits.body_grace, received_, impl_.limits.body_min_rate));
  bhttp::async_read(stream_, buffer_, *body_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec == bhttp::error::need_buffer) ec = {};
    auto finish = [&](BodyOutcome o) {
      self->stream_.expires_never();
      self->state_ = State::kBusy;
      auto f = std::move(self->finish_);
      self->sink_ = nullptr;
      f(o);
    };
    // A body that breaks its own framing (a bad chunk size) is answered before the connection
    // closes; a client that left or stalled gets nothing.
    if (ec && ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category() &&
        ec != bhttp::error::partial_message && ec != bhttp::error::end_of_stream) {
      self->framing_broken_ = true;
      return finish(BodyOutcome::kMalformed);
    }
    if (ec) {
      self->close();
      return finish(ec == beast::error::timeout ? BodyOutcome::kTimedOut : BodyOutcome::kBroken);
    }
    const std::size_t got = kBodyPiece - self->body_->get().body().size;
    self->received_ += got;
    if (self->received_ > self->body_limit_) return finish(BodyOutcome::kTooLarge);
    if (got > 0 && !self->sink_(std::string_view(self->piece_.get(), got))) return finish(BodyOutcome::kRefused);
    if (self->body_->is_done()) {
      self->body_done_ = true;
      return finish(BodyOutcome::kComplete);
    }
    self->read_piece();
  });
}

// Whether the connection can carry another request after this reply.
bool Connection::will_keep_alive(std::uint64_t drain_limit) const {
  if (!keep_alive_ || framing_broken_ || evicted_.load() || impl_.stopping.load() || impl_.leaving.load() ||
      closed_.load())
    return false;
  if (body_done_) return true;
  // The client waits for a go-ahead that never came: its body may or may not follow.
  if (expect_continue_ && !continue_sent_) return false;
  if (content_length_) return *content_length_ - received_ <= drain_limit;
  return drain_limit > 0;
}

void Connection::after_reply(bool keep_alive, std::uint64_t drain_limit) {
  stream_.expires_never();
  if (body_done_) return keep_alive ? await_request() : linger();
  // The rest of a body nobody read is read and dropped, so it is never taken for the next request;
  // and also when the connection goes after the reply: a client that sends its whole body before it
  // reads (a refused upload) would otherwise meet a reset, which drops the reply it has not read
  // yet. Up to drain_limit, at the pace a body must keep: a longer rest, a client that waits for
  // 100 Continue, and a connection chosen to make room are not waited for.
  const bool client_sends = !framing_broken_ && !evicted_.load() && !(expect_continue_ && !continue_sent_);
  const bool within = content_length_ ? *content_length_ - received_ <= drain_limit : drain_limit > 0;
  if (!client_sends || !within) return linger();
  read_body(drain_limit, [](std::string_view) { return true; }, [self = shared_from_this(), keep_alive](BodyOutcome o) {
    if (o == BodyOutcome::kComplete && keep_alive) return self->await_request();
    self->linger();
  });
}

void Connection::linger() {
  if (closed_.load()) return;
  state_ = State::kClosing;
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(kLingerTime);
  if (!piece_) piece_ = std::make_unique<char[]>(kBodyPiece);
  drop_rest();
}

void Connection::drop_rest() {
  stream_.async_read_some(net::buffer(piece_.get(), kBodyPiece),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->lingered_ += n;
    if (ec || self->lingered_ > kLingerBytes) return self->close();
    self->drop_rest();
  });
}

}  // namespace kivo::server::http
