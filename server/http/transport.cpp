#include "server/http/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/temp_file.h"
#include "server/http/compression.h"
#include "server/http/framing.h"
#include "server/http/worker_pool.h"

namespace kivo::server::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

// One read of the body at a time; also the piece a drained body is read in.
constexpr std::size_t kBodyPiece = 64 * 1024;
// Read ahead of the parser: a head beyond the header limit fails before this fills.
constexpr std::size_t kReadBuffer = 64 * 1024;
// After a reply that closes the connection, what the client still sends is read and dropped for a
// moment, so that closing with unread bytes does not reset the connection before the client has
// read the reply.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = 256 * 1024;

// At the connection cap, a share of it is kept for addresses that hold few connections, so a flood
// from a handful of addresses cannot shut everyone else out: a quarter of the cap, and "few" is a
// sixteenth of the per-address cap (between 2 and 16).
int reserved_share(const Limits& l) { return l.max_connections / 4; }
int few_connections(const Limits& l) { return std::clamp(l.max_connections_per_address / 16, 2, 16); }

std::string to_string(beast::string_view s) { return std::string(s.data(), s.size()); }

// The status line and fields of a reply, as they go on the wire.
template <class Body>
std::string render_head(const bhttp::response<Body>& res) {
  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(res.result_int());
  head += ' ';
  head.append(res.reason());
  head += "\r\n";
  for (const auto& field : res) {
    head.append(field.name_string());
    head += ": ";
    head.append(field.value());
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

// A reply as it goes out: the head and the body are written together (one gather write), so the
// body, up to tens of megabytes, is never copied behind the head.
struct Wire {
  std::string head;
  std::string body;
  std::size_t size() const { return head.size() + body.size(); }
  // What is left after the first `sent` bytes, as at most two buffers.
  std::array<net::const_buffer, 2> rest(std::size_t sent) const {
    const std::size_t in_head = std::min(sent, head.size());
    const std::size_t in_body = sent - in_head;
    return {net::const_buffer(head.data() + in_head, head.size() - in_head),
            net::const_buffer(body.data() + in_body, body.size() - in_body)};
  }
};

bool plain_token(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':')) return false;
  return true;
}

std::string random_prefix() {
  std::random_device rd;
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", rd());
  return buf;
}

// Seconds for n bytes at the slowest rate a client may keep, on top of a fixed grace.
std::chrono::seconds allowance(std::chrono::seconds grace, std::uint64_t n, std::size_t rate) {
  return grace + std::chrono::seconds(n / std::max<std::size_t>(rate, 1));
}

}  // namespace

class Connection;

// The file of a reply that its producer is still writing: how much of it is ready and whether
// more will come. The I/O side that has sent all that is ready waits for the producer's wake, with
// no write timer running against the client meanwhile. A producer whose file holds its share of
// the temporary folder leaves its next step here and no worker waits: the I/O side, once it has
// sent the whole file, empties it and hands the step to a worker. The share goes back with the
// last holder.
struct Growth {
  std::mutex mu;
  std::uint64_t ready = 0;
  bool finished = false;   // ready is the whole reply
  bool failed = false;     // the producer broke off: the reply cannot be completed
  bool waiting = false;    // the I/O side has sent all that is ready
  bool abandoned = false;  // the connection went: nobody reads what the producer makes
  std::function<void()> resume;  // the parked producer's next step
  std::atomic<std::int64_t>* spool_left = nullptr;
  std::uint64_t share = 0;
  ~Growth() {
    if (spool_left != nullptr) *spool_left += static_cast<std::int64_t>(share);
  }
};

// A reply on its way out of a file: head, file and how far it got. done runs on a worker once
// the reply is over, whichever way.
struct FileReply {
  std::string head;
  std::shared_ptr<const Response::OpenFile> file;
  std::uint64_t length = 0;  // unless the file is growing
  std::shared_ptr<Growth> growth;
  std::uint64_t sent = 0;  // of the body
  bool keep_alive = false;
  std::uint64_t drain_limit = 0;
  std::function<void()> done;
  Transport::Impl* impl = nullptr;
  ~FileReply();
};

struct Transport::Impl {
  Limits limits;
  Application app;
  std::vector<std::pair<std::string, std::string>> io_routes;  // method, path
  std::string id_prefix = random_prefix();
  std::atomic<std::uint64_t> next_id{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> leaving{false};  // stopping after a grace: not ready, connections not kept
  std::atomic<bool> dying{false};  // the I/O context is going: nothing may be posted to it

  // Connection bookkeeping; connections update it from their destructors, so it outlives the
  // I/O context below.
  std::mutex mu;
  int open = 0;
  std::unordered_map<std::string, int> per_address;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  // The temporary folder's room for streamed replies not yet handed out as shares.
  std::atomic<std::int64_t> spool_left{0};

  net::io_context ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> retry_timer;
  std::optional<net::steady_timer> drain_timer;
  std::optional<net::steady_timer> grace_timer;
  // Declared last: joined first, while the I/O context its tasks post to still exists.
  std::unique_ptr<WorkerPool> workers;
  // The same pool, also while `workers` is being reset (its tasks may still post clean-ups).
  WorkerPool* pool = nullptr;

  Impl(Limits l, Application a)
      : limits(l), app(std::move(a)), spool_left(static_cast<std::int64_t>(l.spool_bytes)), ioc(std::max(1, l.io_threads)) {
    workers = std::make_unique<WorkerPool>(limits.workers);
    pool = workers.get();
  }
  ~Impl() {
    workers.reset();
    dying = true;
    grace_timer.reset();
    drain_timer.reset();
    retry_timer.reset();
    acceptor.reset();
  }

  std::string new_id() {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%s-%llx", id_prefix.c_str(),
                  static_cast<unsigned long long>(next_id.fetch_add(1) + 1));
    return buf;
  }

  void accept();
  void admit(tcp::socket socket);
  // Under mu: the kept-alive connection to close for a newcomer at the cap, or nullptr.
  std::shared_ptr<Connection> pick_idle_victim(bool newcomer_is_light, int newcomer_holds);
  void begin_stop();
  void connection_closed(Connection* c, const std::string& address);
  void finish() {
    work.reset();
    ioc.stop();
  }
};

// Clean-up may take a while (removing a large file): a worker does it, unless the transport is
// going and the workers with it.
FileReply::~FileReply() {
  if (growth) {
    std::function<void()> parked;
    {
      std::lock_guard lock(growth->mu);
      growth->abandoned = !growth->finished;
      parked = std::move(growth->resume);
      growth->resume = nullptr;
    }
    // A producer waiting for this reader learns that it left, and ends.
    if (parked && impl != nullptr && !impl->dying.load()) impl->pool->post(std::move(parked));
  }
  if (!done) return;
  if (impl != nullptr && !impl->dying.load()) impl->pool->post(std::move(done));
  else done();
}

// One client connection. Everything that touches the socket runs on the connection's strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Transport::Impl& impl, tcp::socket socket, std::string address)
      : impl_(impl), stream_(std::move(socket)), buffer_(kReadBuffer), address_(std::move(address)) {
    fd_ = stream_.socket().native_handle();
  }
  ~Connection() { impl_.connection_closed(this, address_); }

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->await_request(); });
  }
  // On stop: a connection between requests goes now; one in a request (its head begun) goes after
  // its reply, or at the head deadline.
  void close_if_idle() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      // Bytes already waiting are a request the client sent before the stop: it is served.
      beast::error_code ec;
      const bool waiting = self->buffer_.size() > 0 || self->stream_.socket().available(ec) > 0;
      if (self->state_ == State::kIdle && !waiting) self->close();
    });
  }
  void force_close() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
  }
  // At the cap: closed to admit a newcomer, unless a request arrived meanwhile.
  void evict() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      const bool waiting = self->buffer_.size() > 0 || self->stream_.socket().available(ec) > 0;
      if (self->state_ == State::kIdle && !self->first_ && !waiting) return self->close();
      self->evicting_ = false;
    });
  }
  const std::string& address() const { return address_; }
  // When it began waiting, kept alive, for its next request (steady ticks), or 0 while it is not.
  std::int64_t idle_since() const { return idle_since_.load(std::memory_order_relaxed); }
  std::atomic<bool> evicting_{false};

  // --- called by the exchange (any thread) ---
  template <class F>
  void on_strand(F f) {
    if (impl_.dying.load()) return;
    net::post(stream_.get_executor(), [self = shared_from_this(), f = std::move(f)]() mutable { f(*self); });
  }
  // The same, but at once when the caller is on the strand already (a request answered on the I/O
  // thread): no trip through the queue, which could wake another I/O thread.
  template <class F>
  void on_strand_or_now(F f) {
    if (impl_.dying.load()) return;
    net::dispatch(stream_.get_executor(), [self = shared_from_this(), f = std::move(f)]() mutable { f(*self); });
  }
  bool client_gone() const {
    std::lock_guard lock(fd_mu_);
    if (closed_.load()) return true;
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }
  const Limits& limits() const { return impl_.limits; }
  Transport::Impl& impl() { return impl_; }

  // --- strand only ---
  using Finish = std::function<void(BodyOutcome)>;
  void read_body(std::uint64_t limit, std::function<bool(std::string_view)> sink, Finish finish);
  // A reply whose body is read from a file as the client takes it.
  void send_file(std::shared_ptr<FileReply> reply);
  // More of a growing reply's file is ready (or it ended): goes on sending if that reply waits.
  void resume_growing(const std::shared_ptr<Growth>& growth);
  // The request's HTTP version as 10 or 11; settled before the request reached the worker.
  unsigned version() const { return version_; }
  bool will_keep_alive(std::uint64_t drain_limit) const;
  void close();
  // From the worker: as much of the reply as the socket takes at once, without waiting, so a reply
  // reaches the client without a hop through the I/O threads. The byte count, or kBroken.
  static constexpr std::size_t kBroken = static_cast<std::size_t>(-1);
  std::size_t send_now(const Wire& wire);
  // On the strand: the rest of a reply begun by send_now, then the next request.
  void finish_reply(std::shared_ptr<Wire> wire, std::size_t sent, bool keep_alive, std::uint64_t drain_limit);

  bool has_body() const { return has_body_; }
  std::optional<std::uint64_t> content_length() const { return content_length_; }

 private:
  enum class State { kIdle, kHead, kBusy, kBody, kWriting, kClosing };

  void await_request();
  void read_head();
  void on_head(beast::error_code ec);
  void refuse_head(bhttp::status status, std::string_view code, std::string_view text);
  void read_piece();
  void after_reply(bool keep_alive, std::uint64_t drain_limit);
  void linger();
  void send_file_piece();

  Transport::Impl& impl_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string address_;
  int fd_ = -1;
  std::atomic<bool> closed_{false};
  std::atomic<std::int64_t> idle_since_{0};
  // Held while the descriptor is used off the strand (send_now, client_gone) and while it is
  // closed, so a worker never writes to a descriptor already reused by another connection.
  mutable std::mutex fd_mu_;
  bool socket_closed_ = false;
  State state_ = State::kIdle;
  bool first_ = true;

  // The request in hand.
  std::optional<bhttp::request_parser<bhttp::empty_body>> head_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> body_;
  bool keep_alive_ = false;
  unsigned version_ = 11;
  bool has_body_ = false;
  bool body_done_ = true;
  bool expect_continue_ = false;
  bool continue_sent_ = false;
  bool framing_broken_ = false;  // the body cannot be read on: nothing after it is a request
  std::optional<std::uint64_t> content_length_;
  std::uint64_t received_ = 0;
  SteadyClock::time_point body_started_;

  // The body read in progress.
  std::uint64_t body_limit_ = 0;
  std::function<bool(std::string_view)> sink_;
  Finish finish_;
  std::unique_ptr<char[]> piece_;
  std::shared_ptr<FileReply> file_reply_;
  std::array<char, 4096> linger_buf_{};
  std::size_t lingered_ = 0;
};

class ExchangeImpl final : public Exchange {
 public:
  ExchangeImpl(std::shared_ptr<Connection> c, Request req, std::string id, bool has_body,
               std::optional<std::uint64_t> length)
      : conn_(std::move(c)), req_(std::move(req)), id_(std::move(id)), has_body_(has_body), length_(length) {}
  ~ExchangeImpl() override {
    // An exchange dropped without a reply (a handler path that forgot) must not leave the client
    // hanging.
    if (!answered_) conn_->on_strand([](Connection& c) { c.close(); });
  }

  Request& request() override { return req_; }
  const std::string& id() const override { return id_; }
  bool has_body() const override { return has_body_; }
  std::optional<std::uint64_t> content_length() const override { return length_; }
  std::chrono::steady_clock::time_point received() const override { return received_; }

  void read_body(std::uint64_t limit, std::function<bool(std::string_view)> sink,
                 std::function<void(BodyOutcome)> done) override {
    conn_->on_strand([limit, sink = std::move(sink), done = std::move(done)](Connection& c) mutable {
      c.read_body(limit, std::move(sink), [&c, done = std::move(done)](BodyOutcome o) {
        c.impl().workers->post([done, o] { done(o); });
      });
    });
  }

  void send(Response reply, std::uint64_t drain_limit) override;
  int open_stream() override;
  void abort() override {
    answered_ = true;
    conn_->on_strand([](Connection& c) { c.close(); });
  }
  bool client_gone() const override { return conn_->client_gone(); }

 private:
  // A reply made in steps (StreamedReply).
  void send_stream(Response& reply, std::uint64_t drain_limit);
  void send_file(Response& reply, std::uint64_t drain_limit);

  std::shared_ptr<Connection> conn_;
  Request req_;
  std::string id_;
  bool has_body_;
  std::optional<std::uint64_t> length_;
  std::chrono::steady_clock::time_point received_ = std::chrono::steady_clock::now();
  bool answered_ = false;
  // A streamed reply's file and share, from open_stream.
  std::shared_ptr<const Response::OpenFile> stream_file_;
  std::shared_ptr<Growth> stream_growth_;
};

// --- the connection ---

void Connection::close() {
  if (socket_closed_) return;
  socket_closed_ = true;
  state_ = State::kClosing;
  file_reply_.reset();
  std::lock_guard lock(fd_mu_);
  closed_ = true;
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.socket().close(ec);
}

std::size_t Connection::send_now(const Wire& wire) {
  std::lock_guard lock(fd_mu_);
  if (closed_.load()) return kBroken;
  std::size_t sent = 0;
  while (sent < wire.size()) {
    const auto rest = wire.rest(sent);
    iovec iov[2];
    for (int i = 0; i < 2; ++i) {
      iov[i].iov_base = const_cast<void*>(rest[i].data());
      iov[i].iov_len = rest[i].size();
    }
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

void Connection::finish_reply(std::shared_ptr<Wire> wire, std::size_t sent, bool keep_alive,
                              std::uint64_t drain_limit) {
  if (closed_.load()) return;
  if (sent == kBroken) return close();
  if (sent == wire->size()) return after_reply(keep_alive, drain_limit);
  state_ = State::kWriting;
  stream_.expires_after(allowance(impl_.limits.write_stall, wire->size() - sent, impl_.limits.body_min_rate));
  net::async_write(stream_, wire->rest(sent),
                   [self = shared_from_this(), wire, keep_alive, drain_limit](beast::error_code ec, std::size_t) {
                     if (ec) return self->close();
                     self->after_reply(keep_alive, drain_limit);
                   });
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
  if (impl_.stopping.load()) return close();
  if (buffer_.size() > 0) return read_head();
  // The first request's head is due within the head deadline from the connect; later ones may
  // wait for the idle time first.
  stream_.expires_after(first_ ? impl_.limits.header_time : impl_.limits.idle_time);
  if (!first_) idle_since_ = std::max<std::int64_t>(1, SteadyClock::now().time_since_epoch().count());
  stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->idle_since_ = 0;
    if (ec) return self->close();
    self->buffer_.commit(n);
    self->read_head();
  });
}

void Connection::read_head() {
  state_ = State::kHead;
  stream_.expires_after(impl_.limits.header_time);
  bhttp::async_read_header(stream_, buffer_, *head_,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
}

void Connection::refuse_head(bhttp::status status, std::string_view code, std::string_view text) {
  auto res = std::make_shared<bhttp::response<bhttp::string_body>>(status, 11);
  res->set(bhttp::field::content_type, "application/json");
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
  state_ = State::kBusy;
  stream_.expires_never();
  Request req;
  req.method = to_string(msg.method_string());
  const std::string target = to_string(msg.target());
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
  for (const auto& field : msg) req.headers.emplace_back(to_string(field.name_string()), to_string(field.value()));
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

  std::string id = req.header("X-Request-Id");
  if (!plain_token(id)) id = impl_.new_id();
  bool on_io = false;
  if (!has_body_ && q == std::string::npos)
    for (const auto& [method, path] : impl_.io_routes) on_io = on_io || (req.method == method && req.path == path);
  auto ex = std::make_shared<ExchangeImpl>(shared_from_this(), std::move(req), std::move(id), has_body_,
                                           content_length_);
  if (on_io) return impl_.app(std::move(ex));
  impl_.workers->post([app = &impl_.app, ex]() mutable { (*app)(std::move(ex)); });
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
  if (!keep_alive_ || framing_broken_ || impl_.stopping.load() || impl_.leaving.load() || closed_.load())
    return false;
  if (body_done_) return true;
  // The client waits for a go-ahead that never came: its body may or may not follow.
  if (expect_continue_ && !continue_sent_) return false;
  if (content_length_) return *content_length_ - received_ <= drain_limit;
  return drain_limit > 0;
}

void Connection::send_file(std::shared_ptr<FileReply> reply) {
  if (closed_.load()) return;
  state_ = State::kWriting;
  file_reply_ = std::move(reply);
  if (!piece_) piece_ = std::make_unique<char[]>(kBodyPiece);
  stream_.expires_after(impl_.limits.write_stall);
  net::async_write(stream_, net::buffer(file_reply_->head), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->close();
    self->send_file_piece();
  });
}

void Connection::resume_growing(const std::shared_ptr<Growth>& growth) {
  if (closed_.load() || !file_reply_ || file_reply_->growth != growth) return;
  send_file_piece();
}

void Connection::send_file_piece() {
  FileReply& r = *file_reply_;
  std::uint64_t length = r.length;
  if (r.growth) {
    std::unique_lock lock(r.growth->mu);
    if (r.growth->failed) {
      lock.unlock();
      // The end of the reply will never come: the client must not take it as complete.
      return close();
    }
    length = r.growth->ready;
    if (r.sent == length && !r.growth->finished) {
      if (r.growth->resume) {
        // The producer waits for this reader, which has now read the whole file: it starts over.
        if (::ftruncate(r.file->fd(), 0) != 0) {
          lock.unlock();
          return close();
        }
        r.sent = 0;
        r.growth->ready = 0;
        impl_.pool->post(std::exchange(r.growth->resume, nullptr));
      }
      r.growth->waiting = true;
      return;
    }
  }
  if (r.sent == length) {
    auto done = std::move(file_reply_);
    return after_reply(done->keep_alive, done->drain_limit);
  }
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBodyPiece, length - r.sent));
  ssize_t n;
  do n = ::pread(r.file->fd(), piece_.get(), want, static_cast<off_t>(r.sent));
  while (n < 0 && errno == EINTR);
  // A file cut short under the reply: the announced length cannot be kept.
  if (n <= 0) return close();
  stream_.expires_after(allowance(impl_.limits.write_stall, static_cast<std::uint64_t>(n), impl_.limits.body_min_rate));
  net::async_write(stream_, net::buffer(piece_.get(), static_cast<std::size_t>(n)),
                   [self = shared_from_this()](beast::error_code ec, std::size_t written) {
                     if (ec) return self->close();
                     self->file_reply_->sent += written;
                     self->send_file_piece();
                   });
}

void Connection::after_reply(bool keep_alive, std::uint64_t drain_limit) {
  stream_.expires_never();
  if (!keep_alive) return linger();
  if (body_done_) return await_request();
  // The rest of a body nobody read is read and dropped, so it is never taken for the next request.
  read_body(drain_limit, [](std::string_view) { return true; }, [self = shared_from_this()](BodyOutcome o) {
    if (o == BodyOutcome::kComplete) return self->await_request();
    self->linger();
  });
}

void Connection::linger() {
  if (closed_.load()) return;
  state_ = State::kClosing;
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(kLingerTime);
  stream_.async_read_some(net::buffer(linger_buf_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->lingered_ += n;
    if (ec || self->lingered_ > kLingerBytes) return self->close();
    self->linger();
  });
}

// --- the exchange ---

void ExchangeImpl::send(Response reply, std::uint64_t drain_limit) {
  answered_ = true;
  if (reply.body_file) return send_file(reply, drain_limit);
  // A reply without a body has nothing to make.
  if (reply.status == 204 || reply.status == 304) reply.stream = nullptr;
  if (reply.stream) return send_stream(reply, drain_limit);
  auto res = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(reply.status), 11);
  for (const auto& [k, v] : reply.headers) res->insert(k, v);
  res->set("X-Request-Id", id_);
  if (reply.status == 204 || reply.status == 304) {
    reply.body.clear();
  } else {
    res->set(bhttp::field::content_type, reply.content_type.empty() ? "application/octet-stream" : reply.content_type);
    if (compressible(reply.content_type) && reply.body.size() >= kCompressMinBytes &&
        (*res)[bhttp::field::content_encoding].empty() && accepts_gzip(req_.header("Accept-Encoding")) &&
        shrinks_enough(reply.body)) {
      auto packed = gzip(reply.body, kGzipLevel, [this] { return conn_->client_gone(); });
      if (!packed) {
        if (reply.done) reply.done();
        return abort();
      }
      reply.body = std::move(*packed);
      res->set(bhttp::field::content_encoding, "gzip");
    }
    if (compressible(reply.content_type)) res->set(bhttp::field::vary, "Accept-Encoding");
  }
  res->body() = std::move(reply.body);
  res->prepare_payload();
  if (reply.done) reply.done();
  // The fields the keep-alive decision reads were settled on the strand before this request was
  // handed to the worker; nothing on the strand touches them until the reply is done.
  const bool keep = conn_->will_keep_alive(drain_limit);
  res->keep_alive(keep);
  auto wire = std::make_shared<Wire>();
  wire->head = render_head(*res);
  wire->body = std::move(res->body());
  const std::size_t sent = conn_->send_now(*wire);
  conn_->on_strand_or_now(
      [wire, sent, keep, drain_limit](Connection& c) { c.finish_reply(wire, sent, keep, drain_limit); });
}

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
// grows. Each step runs on a worker and queues the next behind the other requests; a reply whose
// file holds its share of the folder leaves its next step to the I/O side (Growth::resume), so a
// slow reader holds no worker and no more disk than the share.
class StreamedReply final : public ReplyWriter, public std::enable_shared_from_this<StreamedReply> {
 public:
  StreamedReply(std::shared_ptr<Connection> conn, Response reply, std::string id, bool may_gzip,
                std::uint64_t drain_limit, std::shared_ptr<const Response::OpenFile> file, std::shared_ptr<Growth> growth)
      : conn_(std::move(conn)),
        reply_(std::move(reply)),
        id_(std::move(id)),
        drain_limit_(drain_limit),
        file_(std::move(file)),
        growth_(std::move(growth)),
        sized_(reply_.stream_length != Response::kUnknownLength),
        // HTTP/1.0 has no chunked framing: such a client gets a reply of unknown length once it is
        // whole, with its length.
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
    if (started_) publish(false, false);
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
    if (!chunked_ && !sized_ && written_ + bytes.size() > growth_->share)
      return refuse("an HTTP/1.0 reply larger than its share of the temporary folder");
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
    else res.chunked(true);
    // Settled on the strand before the request reached the worker, as for any reply.
    const bool keep = conn_->will_keep_alive(drain_limit_);
    res.keep_alive(keep);
    auto out = std::make_shared<FileReply>();
    out->head = render_head(res);
    out->file = file_;
    out->growth = growth_;
    out->keep_alive = keep;
    out->drain_limit = drain_limit_;
    out->done = std::move(reply_.done);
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

  // The next step goes behind the requests already queued, so a long reply shares the workers. A
  // reply whose file holds its share waits instead for its reader to take all of it.
  void next() {
    auto self = shared_from_this();
    if (started_ && written_ >= growth_->share) {
      std::lock_guard lock(growth_->mu);
      if (!growth_->abandoned) {
        growth_->resume = [self] {
          self->written_ = 0;  // the I/O side emptied the file
          self->step();
        };
        if (std::exchange(growth_->waiting, false))
          conn_->on_strand([growth = growth_](Connection& c) { c.resume_growing(growth); });
        return;
      }
    }
    conn_->impl().pool->post([self] { self->step(); });
  }

  // The producer goes at once (and what it holds: a database reader, a slot); a reply ended short
  // says why, and one that began never looks whole to its client.
  void end(std::string why) {
    reply_.stream = nullptr;
    if (why.empty()) return;
    if (reply_.cut) reply_.cut(why);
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
  const bool sized_;
  const bool chunked_;
  const bool may_gzip_;
  std::optional<GzipStream> gzipped_;
  bool decided_ = false;
  bool started_ = false;
  std::uint64_t written_ = 0;     // the file's bytes since it was last emptied
  std::uint64_t body_bytes_ = 0;  // a sized reply's body so far
  std::string why_;               // why the writer failed
};

int ExchangeImpl::open_stream() {
  if (stream_growth_) return 0;
  Transport::Impl& impl = conn_->impl();
  const auto share = static_cast<std::int64_t>(std::min(impl.limits.spool_share, impl.limits.spool_bytes));
  if (impl.spool_left.fetch_sub(share) < share) {
    impl.spool_left += share;
    return EBUSY;
  }
  auto growth = std::make_shared<Growth>();
  growth->spool_left = &impl.spool_left;
  growth->share = static_cast<std::uint64_t>(share);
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
  if (const int err = open_stream(); err != 0) {
    if (reply.cut) reply.cut(std::string("no room for the reply in the temporary folder: ") + std::strerror(err));
    if (reply.done) reply.done();
    return abort();
  }
  const bool may_gzip = compressible(reply.content_type) && accepts_gzip(req_.header("Accept-Encoding")) &&
                        std::none_of(reply.headers.begin(), reply.headers.end(), [](const auto& h) {
                          return beast::iequals(h.first, "Content-Encoding");
                        });
  auto stream = std::make_shared<StreamedReply>(conn_, std::move(reply), id_, may_gzip, drain_limit,
                                                std::move(stream_file_), std::move(stream_growth_));
  stream->step();
}

void ExchangeImpl::send_file(Response& reply, std::uint64_t drain_limit) {
  bhttp::response<bhttp::empty_body> res(static_cast<bhttp::status>(reply.status), 11);
  for (const auto& [k, v] : reply.headers) res.insert(k, v);
  res.set("X-Request-Id", id_);
  res.set(bhttp::field::content_type, reply.content_type.empty() ? "application/octet-stream" : reply.content_type);
  res.content_length(reply.stream_length);
  // Settled on the strand before the request reached the worker, as for any reply.
  const bool keep = conn_->will_keep_alive(drain_limit);
  res.keep_alive(keep);
  auto out = std::make_shared<FileReply>();
  out->head = render_head(res);
  out->file = std::move(reply.body_file);
  out->length = reply.stream_length;
  out->keep_alive = keep;
  out->drain_limit = drain_limit;
  out->done = std::move(reply.done);
  out->impl = &conn_->impl();
  conn_->on_strand([out](Connection& c) { c.send_file(out); });
}

// --- accepting and stopping ---

void Transport::Impl::accept() {
  acceptor->async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor || !acceptor->is_open() || stopping.load()) return;
    if (ec) {
      // Out of descriptors and the like: wait a moment rather than spin.
      retry_timer.emplace(ioc, std::chrono::milliseconds(100));
      retry_timer->async_wait([this](beast::error_code e) {
        if (!e && acceptor && acceptor->is_open() && !stopping.load()) accept();
      });
      return;
    }
    admit(std::move(socket));
    accept();
  });
}

void Transport::Impl::admit(tcp::socket socket) {
  beast::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) return;
  std::string address = remote.address().to_string();
  std::shared_ptr<Connection> victim;
  {
    std::lock_guard lock(mu);
    int& mine = per_address[address];
    const bool light = mine < few_connections(limits);
    const int ceiling = light ? limits.max_connections : limits.max_connections - reserved_share(limits);
    if (mine < limits.max_connections_per_address && open >= ceiling) victim = pick_idle_victim(light, mine);
    if (mine >= limits.max_connections_per_address || (open >= ceiling && !victim)) {
      if (mine == 0) per_address.erase(address);
      // Over a cap: the connection is closed unread.
      socket.close(ec);
      return;
    }
    ++mine;
    ++open;
  }
  // The newcomer is counted already; the cap is over by one until the victim has gone, or for as
  // long as a request it received meanwhile keeps it.
  if (victim) victim->evict();
  socket.set_option(tcp::no_delay(true), ec);
  auto c = std::make_shared<Connection>(*this, std::move(socket), std::move(address));
  {
    std::lock_guard lock(mu);
    connections.emplace(c.get(), c);
  }
  c->start();
}

// The longest-idle kept-alive connection of the address holding the most. A newcomer from an
// address holding many takes only from an address holding at least as many, never from the
// addresses with few, which is what keeps them served through a flood.
std::shared_ptr<Connection> Transport::Impl::pick_idle_victim(bool newcomer_is_light, int newcomer_holds) {
  const int few = few_connections(limits);
  Connection* best = nullptr;
  int best_holds = 0;
  std::int64_t best_since = 0;
  for (auto& [c, _] : connections) {
    // A connection in its destructor waits on mu for its entry to go, so c is still whole here.
    const std::int64_t since = c->idle_since();
    if (since == 0 || c->evicting_.load()) continue;
    auto it = per_address.find(c->address());
    const int holds = it == per_address.end() ? 0 : it->second;
    if (!newcomer_is_light && (holds < few || holds < newcomer_holds)) continue;
    if (best == nullptr || holds > best_holds || (holds == best_holds && since < best_since)) {
      best = c;
      best_holds = holds;
      best_since = since;
    }
  }
  if (best == nullptr) return nullptr;
  auto victim = connections[best].lock();
  if (victim) victim->evicting_ = true;
  return victim;
}

void Transport::Impl::connection_closed(Connection* c, const std::string& address) {
  bool last = false;
  {
    std::lock_guard lock(mu);
    connections.erase(c);
    if (auto it = per_address.find(address); it != per_address.end() && --it->second <= 0) per_address.erase(it);
    --open;
    last = open == 0;
  }
  if (last && stopping.load() && !dying.load()) net::post(ioc, [this] { finish(); });
}

void Transport::Impl::begin_stop() {
  beast::error_code ec;
  if (acceptor) acceptor->close(ec);
  retry_timer.reset();
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mu);
    if (open == 0) return finish();
    for (auto& [_, w] : connections)
      if (auto c = w.lock()) live.push_back(std::move(c));
  }
  for (auto& c : live) c->close_if_idle();
  live.clear();
  drain_timer.emplace(ioc, limits.drain_time);
  drain_timer->async_wait([this](beast::error_code e) {
    if (e) return;
    std::vector<std::shared_ptr<Connection>> rest;
    {
      std::lock_guard lock(mu);
      for (auto& [_, w] : connections)
        if (auto c = w.lock()) rest.push_back(std::move(c));
    }
    for (auto& c : rest) c->force_close();
    finish();
  });
}

// --- the transport ---

Transport::Transport(Limits limits, Application app) : impl_(std::make_shared<Impl>(limits, std::move(app))) {}

Transport::~Transport() {
  stop();
  impl_.reset();
}

void Transport::answer_on_io_thread(std::string method, std::string path) {
  impl_->io_routes.emplace_back(std::move(method), std::move(path));
}

Result<int> Transport::bind(const std::string& host, int port) {
  beast::error_code ec;
  tcp::resolver resolver(impl_->ioc);
  auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) return fail("listen on " + host + ": " + (ec ? ec.message() : "no address"));
  const tcp::endpoint ep = found.begin()->endpoint();
  tcp::acceptor a(impl_->ioc);
  a.open(ep.protocol(), ec);
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  // The kernel caps the backlog at net.core.somaxconn; a burst of connects waits here rather than
  // being reset.
  if (!ec) a.listen(std::max(1024, static_cast<int>(net::socket_base::max_listen_connections)), ec);
  if (ec) return fail("listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
  const int bound = a.local_endpoint(ec).port();
  impl_->acceptor.emplace(std::move(a));
  return bound;
}

Result<void> Transport::run() {
  Impl& m = *impl_;
  if (m.stopping.load()) return {};
  if (!m.acceptor) return fail("serve: nothing is bound");
  m.work.emplace(net::make_work_guard(m.ioc));
  net::post(m.ioc, [&m] { m.accept(); });
  std::vector<std::thread> threads;
  for (int i = 1; i < std::max(1, m.limits.io_threads); ++i) threads.emplace_back([&m] { m.ioc.run(); });
  m.ioc.run();
  for (auto& t : threads) t.join();
  // Requests whose connection went during the drain may still be running.
  m.workers->wait_idle(SteadyClock::now() + m.limits.drain_time);
  return {};
}

void Transport::stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  net::post(impl_->ioc, [m = impl_.get()] { m->begin_stop(); });
}

void Transport::stop_after(std::chrono::seconds grace) {
  if (!impl_ || impl_->stopping.load() || impl_->leaving.exchange(true)) return;
  if (grace <= std::chrono::seconds(0)) return stop();
  net::post(impl_->ioc, [m = impl_.get(), grace] {
    m->grace_timer.emplace(m->ioc, grace);
    m->grace_timer->async_wait([m](beast::error_code ec) {
      if (!ec && !m->stopping.exchange(true)) m->begin_stop();
    });
  });
}

bool Transport::stopping() const { return impl_->stopping.load() || impl_->leaving.load(); }

}  // namespace kivo::server::http
