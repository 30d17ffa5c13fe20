// The event-driven HTTP/1.1 transport under kivo-server: a few threads move bytes for every
// connection (reading heads and bodies within their limits and deadlines, writing replies), and a
// bounded pool of workers runs the application's code, so a slow or idle connection holds no
// worker. The Boost.Beast machinery stays inside the transport's own files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "server/http.h"

namespace kivo::server::http {

struct Limits {
  std::size_t header_bytes = 16 * 1024;                 // request line and headers together
  std::chrono::seconds header_time{10};                 // the whole head, from its first byte
  std::chrono::seconds idle_time{30};                   // a kept-alive connection waiting for a request
  std::chrono::seconds body_grace{30};                  // a body may take this long, plus...
  std::size_t body_min_rate = 16 * 1024;                // ...one second per this many bytes received
  std::chrono::seconds write_stall{30};                 // a refusal or a 100 Continue that does not go is dropped
  int max_connections = 4096;                           // open at once, all clients together
  int max_connections_per_address = 256;                // open at once from one client address
  int io_threads = 2;
  int workers = 16;
  std::chrono::seconds drain_time{20};                  // Stop waits this long for requests in flight
  // The idle time of a reply's client: one that takes no byte of a reply for this long is cut,
  // however slowly it reads otherwise.
  std::chrono::seconds reply_hold{30};
  // Queued work that has waited this long while the threads meant for it started and finished
  // nothing is stalled: the instance is no longer ready (stalled()).
  std::chrono::milliseconds stall_limit{15000};
};

enum class BodyOutcome {
  kComplete,
  kTooLarge,     // over the limit given to read_body
  kRefused,      // the sink said stop
  kTimedOut,     // the body deadline passed
  kBroken,       // the client left
  kMalformed,    // the body's framing is broken (a bad chunk): answer, then the connection closes
};

// One request on one connection. Every method may be called from a worker thread; send (or
// send_stream) is called exactly once.
class Exchange {
 public:
  virtual ~Exchange() = default;

  // Method, path (still percent-encoded), query, headers and remote address; the application fills
  // in the rest (pattern, captures, body, files).
  virtual Request& request() = 0;
  // The service's own id of this request, unique in the process.
  virtual const std::string& id() const = 0;
  // The client's (proxy's) X-Request-Id when it is a plain token, else empty. It is what the reply's
  // X-Request-Id carries back (ours when the client sent none); two requests may share it.
  virtual const std::string& client_id() const = 0;
  // Whether a body follows the head (a Content-Length above 0 or chunked framing).
  virtual bool has_body() const = 0;
  // The announced Content-Length, when there is one.
  virtual std::optional<std::uint64_t> content_length() const = 0;
  // When its head had been read: the time since is time the request spent queued for a worker.
  virtual std::chrono::steady_clock::time_point received() const = 0;

  // Reads the body, at most limit bytes of it, handing each piece to sink on an I/O thread (keep it
  // cheap); done then runs on a worker.
  virtual void read_body(std::uint64_t limit, std::function<bool(std::string_view)> sink,
                         std::function<void(BodyOutcome)> done) = 0;

  // Sends the reply. When the body was not read (or not to its end), a rest of at most drain_limit
  // bytes is read and dropped so the connection stays usable; a longer one closes the connection.
  // Text replies are gzipped where that pays and the client admits it.
  virtual void send(Response reply, std::uint64_t drain_limit) = 0;
  // Drops the connection without a reply (a body that timed out or broke).
  virtual void abort() = 0;
  // Whether the client has closed its side.
  virtual bool client_gone() const = 0;
  // What goes on after a wait that holds no thread, from whichever thread ends the wait: the
  // function returned runs work on a worker, and the workers stay until it has been called or
  // dropped.
  virtual std::function<void(std::function<void()>)> later() = 0;
};

// What the transport calls for every request, on a worker thread.
using Application = std::function<void(std::shared_ptr<Exchange>)>;

// How a reply sent from memory is followed once the socket did not take it whole at once: cut says
// why, once, when it ends short; done runs when it is over, either way. Both run on an I/O thread.
struct ReplyEnd {
  std::function<void(std::string_view why)> cut;
  std::function<void()> done;
};

class Transport {
 public:
  Transport(Limits limits, Application app);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Requests for this method and path (no query, no body) go to the application on the I/O thread
  // that read them rather than through a worker, saving two thread hand-offs: only for routes whose
  // handler never blocks and answers at once. Call before run().
  void answer_on_io_thread(std::string method, std::string path);
  // Requests for this method and path (no query, no body) go to a thread of their own rather than
  // to the workers' queue: for a probe that must answer while every worker is held, and may wait
  // on the database within its own short deadline meanwhile. Call before run().
  void answer_apart(std::string method, std::string path);
  // Runs on an I/O thread when the drain's time is up, before the connections still open are
  // closed: whatever is still under way on them is being cut. Call before run().
  void on_drain_end(std::function<void()> cut);
  // Asked, on the thread that sends it, for a reply from memory with a body that the socket did not
  // take whole at once: only such a reply can still be cut after its head, and most replies are
  // small enough never to ask. Call before run().
  void on_reply_under_way(std::function<ReplyEnd(Exchange&)> follow);
  // Binds host:port (port 0 picks a free one) with a backlog of at least 1024; returns the port.
  Result<int> bind(const std::string& host, int port);
  // Serves until stop(); returns once the connections are drained (or the drain time is up) and the
  // workers are idle. Returns at once when stop() came first.
  Result<void> run();
  // Stops accepting and drains: idle connections close, requests in flight finish and their
  // connections close after the reply. Safe from any thread, also before run.
  void stop();
  // Goes on serving for the grace, with readiness saying "no" and every reply closing its
  // connection, so that a proxy's health check takes the instance out before it stops accepting;
  // then stop(). A stop() meanwhile cuts the grace short.
  void stop_after(std::chrono::seconds grace);
  // Whether stop() or stop_after() was called (readiness answers "no" from then on).
  bool stopping() const;
  // Why the workers, or the threads of the long work, make no progress, in plain words: work waits
  // and every thread has been held past the stall limit with none started or finished. Empty while
  // they move.
  std::string stalled() const;
  // What still runs or waits on the workers, in plain words (empty when nothing does): what a stop
  // leaves unfinished.
  std::string still_running() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kivo::server::http
