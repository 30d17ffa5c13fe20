// The transport's insides, shared by its files: its state, the connections it holds and what a
// reply carries on its way out. Everything that touches a socket runs on its connection's strand.
#pragma once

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
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <poll.h>
#include <sys/ioctl.h>
#include <linux/sockios.h>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/http/shared_copy.h"
#include "server/http/transport.h"
#include "server/http/worker_pool.h"

namespace kivo::server::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

class Connection;

// Why a reply ended short after its head went out, told once, by whichever side sees it first: its
// producer or the I/O side that sends it.
class CutLine {
 public:
  explicit CutLine(std::function<void(std::string_view)> tell) : tell_(std::move(tell)) {}
  void operator()(std::string_view why) {
    std::function<void(std::string_view)> tell;
    {
      std::lock_guard lock(mu_);
      tell = std::exchange(tell_, nullptr);
    }
    if (tell) tell(why);
  }

 private:
  std::mutex mu_;
  std::function<void(std::string_view)> tell_;
};

// One reply on its way out of a connection and everything it holds until it is over: its head and
// body (from memory, or from a copy in a file, whole or still growing), how far it got, the watch
// on its client's reading and why it ended short. The connection owns the one in flight
// (Connection::reply_); every write's handler and the watch keep it alive and act only while it is
// still the connection's current reply, so a close never frees what a queued handler is about to
// use. Everything but its construction happens on the strand.
struct Outgoing {
  std::string head;
  std::string body;  // a reply from memory
  // Or a body in a file (SharedCopy), made once for every reader or already whole: its head is
  // rendered from `shared_head` once the copy shows its form and whether it is whole, then the body
  // is read from its file as it grows.
  std::shared_ptr<SharedCopy> copy;
  std::optional<bhttp::response<bhttp::empty_body>> shared_head;
  bool admits_gzip = false;
  std::function<std::shared_ptr<SharedCopy>()> renew;  // Response::renew
  std::shared_ptr<ReaderPace> pace;  // how far and how fast it reads its copy, for the folder's owner
  std::shared_ptr<SharedBody> shared;  // the copy's file, once its head is settled
  // A reader that does not admit gzip of a copy kept gzipped: the copy is inflated as it is sent,
  // a piece at a time (what it was given of the file is in `in`, from `read` on).
  std::unique_ptr<GunzipStream> inflate;
  std::string in;
  std::size_t in_at = 0;
  std::uint64_t read = 0;  // the file's bytes read so far
  std::optional<std::uint64_t> plain_length;  // what it announced, when it went with a length
  bool chunked = false;
  bool last_chunk = false;
  std::string frame;            // the bytes being written: a head, a chunk with its framing
  std::size_t frame_sent = 0;
  bool keep_alive = false;
  std::uint64_t drain_limit = 0;
  std::shared_ptr<CutLine> cut;  // told why when it ends short after its head
  // A copy that fails before its first bytes answers with this refusal instead (Response::refused);
  // headed is told the status that went, once (Response::headed).
  std::function<Refusal(const ReplyFailure&)> refused;
  std::function<void(int status)> headed;
  std::function<void()> done;    // runs once it is over, either way
  bool done_on_worker = false;   // done may take a while (removing a file): a worker runs it
  Transport::Impl* impl = nullptr;

  // How far it got.
  bool begun = false;         // some byte of it went
  bool whole = false;         // its last byte went
  bool head_sent = false;     // a copy's head
  std::uint64_t sent = 0;     // a memory reply's bytes, head first; a copy's body bytes as sent
  std::string why;            // what the I/O side saw end it short
  // The watch on its client while a write waits (Connection::watch_write).
  std::optional<net::steady_timer> watch;
  std::uint64_t watch_generation = 0;  // a watch's wake-up acts only if still the current one
  int queued = 0;                      // the socket's bytes not yet taken by the client, when last looked
  SteadyClock::time_point taken_at;    // when the client last took some
  bool idle = false;                   // given up: the client took no byte for the idle time

  std::size_t memory_size() const { return head.size() + body.size(); }
  // What is left of a reply from memory after `sent` bytes, as at most two buffers.
  std::array<net::const_buffer, 2> memory_rest() const {
    const std::size_t in_head = std::min<std::size_t>(sent, head.size());
    const std::size_t in_body = sent - in_head;
    return {net::const_buffer(head.data() + in_head, head.size() - in_head),
            net::const_buffer(body.data() + in_body, body.size() - in_body)};
  }
  ~Outgoing();
};

struct Transport::Impl {
  Limits limits;
  Application app;
  std::vector<std::pair<std::string, std::string>> io_routes;  // method, path
  std::vector<std::pair<std::string, std::string>> apart_routes;  // method, path
  std::string id_prefix;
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

  net::io_context ioc;
  // The acceptor, its timers, the stop and the drain run here, one at a time: they share the
  // acceptor and the work guard, and the I/O threads would otherwise touch them at once.
  net::strand<net::io_context::executor_type> control{net::make_strand(ioc)};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> retry_timer;
  std::optional<net::steady_timer> drain_timer;
  std::optional<SteadyClock::time_point> drain_until;  // set when the drain begins
  std::function<void()> drain_end;  // on_drain_end's
  std::function<ReplyEnd(Exchange&)> reply_under_way;  // on_reply_under_way's
  std::optional<net::steady_timer> grace_timer;
  // Declared last: joined first, while the I/O context its tasks post to still exists.
  std::unique_ptr<WorkerPool> workers;
  // The thread of the routes answered apart from the workers' queue; none without such routes.
  std::unique_ptr<WorkerPool> apart;
  // The same pool, also while `workers` is being reset (its tasks may still post clean-ups).
  WorkerPool* pool = nullptr;

  Impl(Limits l, Application a);
  ~Impl();

  std::string new_id() {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%s-%llx", id_prefix.c_str(),
                  static_cast<unsigned long long>(next_id.fetch_add(1) + 1));
    return buf;
  }

  void accept();
  void admit(tcp::socket socket);
  // Under mu: the connection to close for a newcomer at the cap, or nullptr.
  std::shared_ptr<Connection> pick_victim(bool newcomer_is_light, int newcomer_holds);
  void begin_stop();
  void connection_closed(Connection* c, const std::string& address);
  void finish() {
    work.reset();
    ioc.stop();
  }
};

// One client connection. Everything that touches the socket runs on the connection's strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Transport::Impl& impl, tcp::socket socket, std::string address);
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
  // At the cap: a connection waiting on its client for a request head (its first or a later one,
  // begun or not) is closed to admit a newcomer. Its read is cut short, not its socket: what the
  // client sent before now is looked at once more, and a whole head found there is answered (the
  // connection closes after that reply). One with a request in hand is never closed for a newcomer.
  void evict() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->reading_head_ || self->closed_.load()) {
        self->evicting_ = false;
        return;
      }
      self->evicted_ = true;
      beast::error_code ec;
      self->stream_.socket().cancel(ec);
    });
  }
  const std::string& address() const { return address_; }
  // What the connection waits on its client for, in the order the cap gives such connections up:
  // first those in a request head (the first or a later one), which have yet to give the request
  // they are sending, then those kept alive between requests. kNot while it has a request in hand,
  // writes or closes.
  enum class Waiting : std::uint8_t { kNot, kHead, kIdle };
  Waiting waiting() const { return waiting_.load(std::memory_order_relaxed); }
  // Since when it has waited so (steady ticks): for the first head from the connect, for a later
  // one from its first byte, kept alive from the end of the last reply; 0 while it does not wait.
  std::int64_t waiting_since() const { return waiting_since_.load(std::memory_order_relaxed); }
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
  // A client that shut only its sending side (as `nc -N` and some proxies do after the request)
  // still waits for its reply: gone is a socket that errs or hung up both ways, or one closed.
  bool client_gone() const {
    std::lock_guard lock(fd_mu_);
    if (closed_.load()) return true;
    pollfd p{fd_, 0, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLHUP | POLLERR)) != 0;
  }
  const Limits& limits() const { return impl_.limits; }
  Transport::Impl& impl() { return impl_; }

  // --- strand only ---
  using Finish = std::function<void(BodyOutcome)>;
  void read_body(std::uint64_t limit, std::function<bool(std::string_view)> sink, Finish finish);
  // A reply whose body is a copy in a file, read as the client takes it and followed as it grows
  // (outgoing.cpp).
  void send_shared(std::shared_ptr<Outgoing> reply);
  // The copy `reply` follows has more ready (or ended): goes on sending if it is still in flight.
  void resume_shared(const std::shared_ptr<Outgoing>& reply);
  // The reply in flight, if it is still `reply`, ends short for why (its copy was given up).
  void cut_reply(const std::shared_ptr<Outgoing>& reply, std::string why);
  // The request's HTTP version as 10 or 11; settled before the request reached the worker.
  unsigned version() const { return version_; }
  bool will_keep_alive(std::uint64_t drain_limit) const;
  void close();
  // From the worker: as much of the reply as the socket takes at once, without waiting, so a reply
  // reaches the client without a hop through the I/O threads. The byte count, or kBroken.
  static constexpr std::size_t kBroken = static_cast<std::size_t>(-1);
  std::size_t send_now(const Outgoing& reply);
  // On the strand: the rest of a reply begun by send_now, then the next request.
  void finish_reply(std::shared_ptr<Outgoing> reply, std::size_t sent);

  bool has_body() const { return has_body_; }
  std::optional<std::uint64_t> content_length() const { return content_length_; }

 private:
  enum class State { kIdle, kHead, kBusy, kBody, kWriting, kClosing };

  void await_request();
  void read_head();
  void read_head_bytes();
  bool parse_buffered(beast::error_code& ec);
  void last_look();
  void wait_for(Waiting what);
  void on_head(beast::error_code ec);
  void refuse_head(bhttp::status status, std::string_view code, std::string_view text);
  void read_piece();
  void after_reply(bool keep_alive, std::uint64_t drain_limit);
  // Stops sending and reads what the client still sends until it is done or a limit is reached,
  // then closes.
  void linger();
  void drop_rest();
  // --- the reply in flight (outgoing.cpp) ---
  // Whether a write's handler still belongs to the reply in flight.
  bool current(const std::shared_ptr<Outgoing>& reply) const { return reply_ == reply && !socket_closed_; }
  void write_rest();
  // The next step of a reply that follows a copy: its head, a piece of what is ready, its end, or a
  // wait for the copy's producer.
  void follow_shared();
  void shared_head_frame();
  // The copy failed before the reply's head went: its readers get an error reply of their own.
  void refuse_shared(const ReplyFailure& failure);
  // The reader's copy went before anything was sent: it follows the newest copy instead, if there
  // is one to follow; whether it does.
  bool renew_shared();
  // Registers the reply as a reader of its copy, to be cut wherever it waits when the copy goes.
  void follow_copy();
  void frame_piece(std::uint64_t ready);
  void write_frame();
  bool inflate_into(char* out, std::uint64_t ready, std::size_t& made);
  bool read_shared(char* into, std::size_t want, std::uint64_t offset);
  void wait_shared(const std::shared_ptr<SharedBody>& body, std::uint64_t have);
  void write_failed();
  // The reply in flight went whole: the connection goes on to the next request, or closes.
  void reply_whole();
  // A reply's write waits on its client only while the client takes bytes: watch_write before it,
  // write_ended when it completes.
  void watch_write();
  void arm_write_watch(const std::shared_ptr<Outgoing>& reply, std::uint64_t generation);
  void write_ended();
  // Tells the reply's pace how much of its body the client has taken.
  void mark_taken(const Outgoing& r);
  int queued() const;

  Transport::Impl& impl_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string address_;
  int fd_ = -1;
  std::atomic<bool> closed_{false};
  std::atomic<Waiting> waiting_{Waiting::kHead};
  std::atomic<std::int64_t> waiting_since_;
  // Held while the descriptor is used off the strand (send_now, client_gone) and while it is
  // closed, so a worker never writes to a descriptor already reused by another connection.
  mutable std::mutex fd_mu_;
  bool socket_closed_ = false;
  State state_ = State::kIdle;
  bool first_ = true;
  bool reading_head_ = false;  // a read for a request head is under way
  // Chosen to make room at the cap: it serves no request begun after that, and closes after the
  // reply to one it had whole. Set on the strand before the request reaches a worker.
  std::atomic<bool> evicted_{false};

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
  // The reply in flight: its one owner on this side, until it is whole or the connection closes.
  std::shared_ptr<Outgoing> reply_;
  std::size_t lingered_ = 0;  // what the client sent after a reply that closes the connection
};

}  // namespace kivo::server::http
