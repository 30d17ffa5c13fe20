// The HTTP layer as a hostile or unlucky network meets it: framing after a refusal, slow and
// oversized heads, bursts of connects, probes, compression and the drain on SIGTERM. Raw sockets
// on loopback; every wait is bounded and generous.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "backend/apiclient/client.h"
#include "base/base64.h"
#include "server/http/compression.h"
#include "server/http/date.h"
#include "server/http/framing.h"
#include "server/http/multipart.h"
#include "server/http/shared_copy.h"
#include "server/http/transport.h"
#include "server/http/worker_pool.h"
#include "server/testing/broken_resources.h"
#include "server/testing/gzip.h"
#include "server/testing/server_fixture.h"
#include "testing/held_lock.h"

namespace kivo::server {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// --- the worker pool ---

// A latch the test opens; tasks wait on it without a time limit of their own.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int arrived = 0;
  void wait() {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void wait_arrivals(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return arrived >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// Long work (the later steps of streamed replies) never takes the request workers, and requests
// never wait behind it: with the one worker held, long tasks run; with the long thread held,
// requests run; the pool is idle only once both kinds are done.
TEST(WorkerPoolTest, LongTasksAndRequestsNeverWaitForEachOther) {
  http::WorkerPool pool(1, 1);
  Gate worker, longThread, done;
  pool.post([&] { worker.wait(); });
  worker.wait_arrivals(1);
  pool.post_long([&] { done.wait(); });  // runs although the only worker is held
  done.wait_arrivals(1);
  pool.post_long([&] { longThread.wait(); });  // queued behind the running long task
  EXPECT_EQ(pool.pending(), 3u);
  worker.release();
  Gate request;
  pool.post([&] { request.wait(); });  // runs although the long thread is held
  request.wait_arrivals(1);
  request.release();
  EXPECT_FALSE(pool.wait_idle(SteadyClock::now())) << "long tasks are still queued or running";
  done.release();
  longThread.wait_arrivals(1);
  longThread.release();
  EXPECT_TRUE(pool.wait_idle(SteadyClock::now() + testing::kSuiteWait));
}

// A pool that stops runs what is queued, also the long work a request's task queues while the pool
// is stopping (a reply's later steps): the long threads wait for it rather than leave first.
TEST(WorkerPoolTest, StoppingRunsTheLongWorkThatRequestsStillQueue) {
  auto pool = std::make_unique<http::WorkerPool>(1, 1);
  http::WorkerPool* const stopping_pool = pool.get();  // still alive while its destructor joins
  Gate request;
  std::atomic<bool> ran{false};
  pool->post([&] {
    request.wait();
    stopping_pool->post_long([&] { ran = true; });
  });
  request.wait_arrivals(1);
  std::thread stopping([&] { pool.reset(); });
  // Gives the stop a head start; the verdict holds in either order.
  std::this_thread::sleep_for(50ms);
  request.release();
  stopping.join();
  EXPECT_TRUE(ran);
}

// The pool tells a stall from a long task: one held thread while another is free stalls nothing,
// but work queued behind every held thread of its kind has stalled, for the workers and for the
// long work alike, without touching the other kind; once the threads move, the stall is over.
TEST(WorkerPoolTest, WorkWaitingBehindEveryHeldThreadOfItsKindHasStalled) {
  const struct {
    const char* name;
    int workers, held;
    bool long_work, stalls;
  } cases[] = {{"one of two workers held", 2, 1, false, false},
               {"every worker held", 2, 2, false, true},
               {"the long thread held", 1, 1, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::WorkerPool pool(c.workers, 1);
    Gate gate;
    auto post = [&](std::function<void()> task) { c.long_work ? pool.post_long(std::move(task)) : pool.post(std::move(task)); };
    auto lane = [&](bool long_work) { auto p = pool.progress(); return long_work ? p.long_work : p.requests; };
    for (int i = 0; i < c.held; ++i) post([&] { gate.wait(); });
    gate.wait_arrivals(c.held);
    std::atomic<bool> ran{false};
    post([&] { ran = true; });
    const auto until = SteadyClock::now() + testing::kSuiteWait;
    while (!(c.stalls ? lane(c.long_work).stalled > SteadyClock::duration{} : ran.load()) && SteadyClock::now() < until)
      std::this_thread::sleep_for(10ms);
    const http::WorkerPool::Lane seen = lane(c.long_work);
    EXPECT_EQ(seen.running, static_cast<std::size_t>(c.held));
    EXPECT_EQ(seen.queued, c.stalls ? 1u : 0u);
    EXPECT_EQ(seen.stalled > SteadyClock::duration{}, c.stalls);
    EXPECT_GT(seen.oldest_running, SteadyClock::duration{});
    EXPECT_EQ(lane(!c.long_work).stalled, SteadyClock::duration{}) << "the other kind of thread stalled too";
    gate.release();
    ASSERT_TRUE(pool.wait_idle(SteadyClock::now() + testing::kSuiteWait));
    EXPECT_TRUE(ran);
    const http::WorkerPool::Lane after = lane(c.long_work);
    EXPECT_EQ(after.stalled, SteadyClock::duration{});
    EXPECT_EQ(after.running, 0u);
  }
}

// --- a copy's room ---

// A copy's room as its producer claims it, with no reader: its first batches' room taken where the
// disk has it free, its whole body claimed, then its bytes written. A claim the room held already
// covers promises the copy as one granted does (its readers' heads go with its first bytes), and a
// body asks the folder only for what it has still to write: what is left of its claim, or what it
// writes past it, never a step ahead of a body whose end its producer said.
TEST(SharedCopyRoomTest, ACopyAsksForWhatItHasStillToWriteAndIsPromisedOnceItHoldsItsClaim) {
  constexpr std::uint64_t kFirst = 64 * 1024;
  struct Case {
    const char* name;
    std::uint64_t claim;
    std::size_t body;
    std::uint64_t held;  // the room it holds once its body is written, before it ends
  };
  const Case cases[] = {
      {"a short body, its claim within its first room", 10 * 1024, 8 * 1024, kFirst},
      {"a body within a claim past its first room", 100 * 1024, 50 * 1024, 100 * 1024},
      {"a body that outgrew its claim", 100 * 1024, 150 * 1024, 150 * 1024},
  };
  http::WorkerPool pool(1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::optional<bool> promised;
    std::optional<std::uint64_t> held;
    auto made = http::SharedCopy::Make(
        [&, step = 0](ReplyWriter& out) mutable -> Result<bool> {
          auto& copy = static_cast<http::SharedCopy&>(out);
          switch (step++) {
            case 0:
              if (!copy.reserve_first(kFirst)) return fail("no room for the first bytes");
              copy.claim(c.claim);
              return true;
            case 1: {
              {
                std::lock_guard lock(mu);
                promised = copy.promised();
              }
              const std::string bytes(c.body, 'k');
              return out.write(bytes) && out.flush();
            }
            default: {
              std::lock_guard lock(mu);
              held = copy.room()->bytes();
              return false;
            }
          }
        },
        false, std::nullopt, TempRoom::Folder().share());
    ASSERT_TRUE(made);
    std::shared_ptr<http::SharedCopy> copy = *made;
    copy->start(pool);
    auto ended = [&] {
      const http::SharedBody::Seen seen = copy->body()->look();
      return seen.finished || seen.failed;
    };
    for (const auto until = SteadyClock::now() + testing::kSuiteWait; !ended() && SteadyClock::now() < until;)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(ended());
    std::lock_guard lock(mu);
    EXPECT_EQ(copy->life(), http::SharedCopy::Life::kWhole) << copy->failure().why;
    EXPECT_EQ(promised, std::optional(true)) << "its readers' heads would wait for it whole";
    EXPECT_EQ(held, std::optional(c.held)) << "it asked for room it had not to write";
  }
}

// A copy promised on its claim whose body outgrows it while a writer at work holds the rest of the
// folder: the owner cannot know when that writer gives its room back, so an ordinary ask would be
// refused busy at once, and the readers whose heads went on the claim cut. What it writes past its
// claim is owed to them: it waits in line for the writer, and the copy ends whole.
TEST(SharedCopyRoomTest, ACopyThatOutgrowsItsClaimWaitsForTheRestRatherThanCutItsReaders) {
  constexpr std::uint64_t kKiB = 1024, kCapacity = 1024 * kKiB, kClaim = 256 * kKiB, kBody = 512 * kKiB;
  // A disk of kCapacity whose used room is the copy's file and what the writer wrote (nothing). It
  // hears when the owner decides that an asker waits: an ask of room free now (a step taken ahead)
  // joins the line too, for the moment its own call decides it, so the line alone does not say
  // that the copy waits.
  struct Disk final : TempRoom::World {
    std::atomic<int>* fd;
    std::atomic<bool>* waits;
    Disk(std::atomic<int>* f, std::atomic<bool>* w) : fd(f), waits(w) {}
    std::optional<std::uint64_t> free_bytes() override {
      struct stat st {};
      const int f = fd->load();
      const std::uint64_t used = f >= 0 && ::fstat(f, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      return kCapacity - used;
    }
    RoomClock::Clock::time_point now() override { return RoomClock::now(); }
    void reached(const char* branch) override {
      if (std::string_view(branch).starts_with("waits:")) *waits = true;
    }
  };
  std::atomic<int> fd{-1};
  std::atomic<bool> waits{false};
  TempRoom room(std::make_unique<Disk>(&fd, &waits));
  http::WorkerPool pool(1, 1);
  auto writer = room.share();
  ASSERT_TRUE(writer->take(kCapacity / 2));
  std::atomic<bool> promised{false};
  auto made = http::SharedCopy::Make(
      [&, step = 0](ReplyWriter& out) mutable -> Result<bool> {
        auto& copy = static_cast<http::SharedCopy&>(out);
        switch (step++) {
          case 0: copy.claim(kClaim); return true;
          case 1: {
            promised = copy.promised();
            const std::string bytes(kBody, 'k');
            return out.write(bytes) && out.flush();
          }
          default: return false;
        }
      },
      // A wait no loaded machine outlasts: the copy must be served because the writer gave back,
      // not refused because the test's thread came late.
      false, std::nullopt, room.share(), testing::kSuiteWait);
  ASSERT_TRUE(made);
  std::shared_ptr<http::SharedCopy> copy = *made;
  fd = copy->body()->fd();
  copy->start(pool);
  auto until = SteadyClock::now() + testing::kSuiteWait;
  while (!waits && !copy->body()->look().failed && SteadyClock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(copy->body()->look().failed) << copy->failure().why;
  ASSERT_TRUE(waits) << "the owner never had the copy wait";
  ASSERT_EQ(room.books().waiting.size(), 1u) << "the copy never asked for what it wrote past its claim";
  EXPECT_TRUE(promised) << "its readers' heads would not have gone on its claim";
  writer->give_back_all();
  auto ended = [&] {
    const http::SharedBody::Seen seen = copy->body()->look();
    return seen.finished || seen.failed;
  };
  // This owner has no thread of its own, and the asker in line may still be in its own call (which
  // the owner's look leaves to it) when the writer gives back: the test looks as the owner's thread
  // would, again and again, until the copy ends.
  for (until = SteadyClock::now() + testing::kSuiteWait; !ended() && SteadyClock::now() < until;) {
    room.look();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(copy->life(), http::SharedCopy::Life::kWhole) << copy->failure().why;
  ASSERT_TRUE(pool.wait_idle(SteadyClock::now() + testing::kSuiteWait));
}

// --- a raw client ---

class RawConn {
 public:
  // A receive buffer of rcvbuf bytes (0: the system's) makes a reader that the server fills at once.
  RawConn(int port, const char* from = "127.0.0.1", int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool connected() const { return ok_; }
  bool send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Bytes within the time, or "" at the end of the stream / the time-out.
  std::string recv_some(std::chrono::milliseconds within) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return {};
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      reset_ = reset_ || (n < 0 && errno == ECONNRESET);
      eof_ = true;
      return {};
    }
    return std::string(buf, static_cast<std::size_t>(n));
  }
  // Whether the connection ended in a reset rather than an orderly close.
  bool was_reset() const { return reset_; }
  // Shuts the sending side after the request, as `nc -N` and some proxies do.
  bool half_close() { return ::shutdown(fd_, SHUT_WR) == 0; }
  // Reads as a slow client does: at most `piece` bytes each `pause`, for `how_long` (kept for
  // read_reply). The bytes read, with whether the connection ended meanwhile in ended.
  std::size_t trickle(std::size_t piece, std::chrono::milliseconds pause, std::chrono::milliseconds how_long,
                      bool* ended = nullptr) {
    const auto until = SteadyClock::now() + how_long;
    return trickle_while(piece, pause, [&] { return SteadyClock::now() < until; }, ended);
  }
  // The same, for as long as `more` says.
  template <class More>
  std::size_t trickle_while(std::size_t piece, std::chrono::milliseconds pause, More more, bool* ended = nullptr) {
    std::size_t got = 0;
    std::vector<char> buf(piece);
    while (!eof_ && more()) {
      std::this_thread::sleep_for(pause);
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) {
        reset_ = reset_ || (n < 0 && errno == ECONNRESET);
        eof_ = true;
        break;
      }
      pending_.append(buf.data(), static_cast<std::size_t>(n));
      got += static_cast<std::size_t>(n);
    }
    if (ended != nullptr) *ended = eof_;
    return got;
  }
  // Whether the server closed the connection within the time.
  bool closed_within(std::chrono::milliseconds within) {
    const auto until = SteadyClock::now() + within;
    while (!eof_ && SteadyClock::now() < until) {
      recv_some(std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()) + 1ms);
    }
    return eof_;
  }

  struct Reply {
    int status = 0;
    std::string head;
    std::string body;
    std::string header(std::string_view name) const {
      std::string lower_head = head;
      for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string key = "\r\n" + std::string(name) + ":";
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto at = lower_head.find(key);
      if (at == std::string::npos) return {};
      auto start = at + key.size();
      auto end = head.find("\r\n", start);
      std::string v = head.substr(start, end - start);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      return v;
    }
  };
  // Whether the first bytes of a reply came within the time (they are kept for read_reply).
  bool reply_begun(std::chrono::milliseconds within) {
    if (pending_.empty()) pending_ += recv_some(within);
    return !pending_.empty();
  }
  // One reply framed by Content-Length or chunked (what this server sends), or by the connection's
  // end when it has neither (an HTTP/1.0 reply of unknown length); nothing within the time or when
  // the connection ends before the reply does. A reply to HEAD is its head alone.
  std::optional<Reply> read_reply(std::chrono::milliseconds within = testing::kSuiteWait, bool to_head = false) {
    const auto until = SteadyClock::now() + within;
    auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()); };
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (left() <= 0ms || eof_) return std::nullopt;
      pending_ += recv_some(left());
    }
    Reply r;
    r.head = pending_.substr(0, end + 2);
    pending_.erase(0, end + 4);
    r.status = std::atoi(r.head.c_str() + 9);
    if (to_head) return r;
    if (r.header("Transfer-Encoding") == "chunked") {
      // size CRLF data CRLF ..., then "0" CRLF CRLF (this server sends no trailers).
      for (;;) {
        std::size_t line;
        while ((line = pending_.find("\r\n")) == std::string::npos) {
          if (left() <= 0ms || eof_) return std::nullopt;
          pending_ += recv_some(left());
        }
        const std::size_t size = std::strtoull(pending_.c_str(), nullptr, 16);
        while (pending_.size() < line + 2 + size + 2) {
          if (left() <= 0ms || eof_) return std::nullopt;
          pending_ += recv_some(left());
        }
        if (pending_.compare(line + 2 + size, 2, "\r\n") != 0) return std::nullopt;
        r.body.append(pending_, line + 2, size);
        pending_.erase(0, line + 2 + size + 2);
        if (size == 0) return r;
      }
    }
    if (r.header("Content-Length").empty() && r.status != 204 && r.status != 304) {
      while (!eof_) {
        if (left() <= 0ms) return std::nullopt;
        pending_ += recv_some(left());
      }
      // Only an orderly close ends such a reply: a reset cut it.
      if (reset_) return std::nullopt;
      r.body = std::move(pending_);
      pending_.clear();
      return r;
    }
    const std::size_t length = std::strtoull(r.header("Content-Length").c_str(), nullptr, 10);
    while (pending_.size() < length) {
      if (left() <= 0ms || eof_) return std::nullopt;
      pending_ += recv_some(left());
    }
    r.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return r;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  bool eof_ = false;
  bool reset_ = false;
  std::string pending_;
};

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

int port_of(const std::string& base_url) { return std::atoi(base_url.substr(base_url.rfind(':') + 1).c_str()); }


// One request on a connection of its own, and its reply (to HEAD, the head alone). A second
// request follows in the same write, and must be answered in step: nothing of the first reply is
// left over to be taken for the second's.
std::optional<RawConn::Reply> ask(int port, const std::string& method, const std::string& target,
                                  const std::string& fields = "", const std::string& body = "") {
  RawConn c(port);
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + fields;
  if (!body.empty()) request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body + "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  if (!c.connected() || !c.send(request)) return std::nullopt;
  auto reply = c.read_reply(testing::kSuiteWait, method == "HEAD");
  auto next = c.read_reply();
  if (!next || next->status != 200 || next->body != R"({"status":"ok"})") {
    ADD_FAILURE() << method << " " << target << ": the request after it was not answered in step";
    return std::nullopt;
  }
  return reply;
}

// IMF-fixdate, the one form of Date a server may send.
bool imf_fixdate(const std::string& value) {
  static const std::regex form(
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} )"
      R"([0-9]{2}:[0-9]{2}:[0-9]{2} GMT)");
  return std::regex_match(value, form);
}

// --- pieces without a server ---

TEST(MultipartReaderTest, ReadsPartsFedInAnyPiecesAndRefusesMalformedBodies) {
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n{\"a\":1}\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"document\"; filename=\"p \\\"o\\\".pdf\"\r\n"
      "Content-Type: application/pdf\r\n\r\n%PDF-1.4\r\n--XY\r\n-\r\n--XyZ--\r\nepilogue";
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, body.size()}) {
    SCOPED_TRACE(piece);
    std::vector<http::PartHead> heads;
    std::vector<std::string> contents;
    http::MultipartReader r(
        "XyZ", [&](const http::PartHead& h) { return heads.push_back(h), contents.emplace_back(), true; },
        [&](std::string_view d) { return contents.back().append(d), true; });
    for (std::size_t i = 0; i < body.size(); i += piece) ASSERT_TRUE(r.feed(std::string_view(body).substr(i, piece)));
    ASSERT_TRUE(r.finished());
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].name, "meta");
    EXPECT_EQ(contents[0], "{\"a\":1}");
    EXPECT_EQ(heads[1].filename, "p \"o\".pdf");
    EXPECT_EQ(heads[1].content_type, "application/pdf");
    EXPECT_EQ(contents[1], "%PDF-1.4\r\n--XY\r\n-");
  }

  struct Bad {
    std::string name, body;
    bool finished;
  };
  for (const Bad& b : std::vector<Bad>{
           {"no closing boundary", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc", false},
           {"part without disposition", "--B\r\nContent-Type: text/plain\r\n\r\nabc\r\n--B--", false},
           {"garbage after boundary", "--Bxx\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\r\n--B--", false},
           {"endless part head", "--B\r\nX: " + std::string(20000, 'a'), false},
       }) {
    SCOPED_TRACE(b.name);
    http::MultipartReader r("B", [](const http::PartHead&) { return true; }, [](std::string_view) { return true; });
    r.feed(b.body);
    EXPECT_EQ(r.finished(), b.finished);
  }
  EXPECT_EQ(http::multipart_boundary("multipart/form-data; boundary=\"a b\"").value_or(""), "a b");
  EXPECT_FALSE(http::multipart_boundary("multipart/form-data"));
  EXPECT_FALSE(http::multipart_boundary("application/json; boundary=x"));
}

// A JSON array of small rows, about `size` bytes.
std::string json_rows(std::size_t size) {
  std::string text = "[";
  for (int i = 0; text.size() < size; ++i) text += "{\"id\":" + std::to_string(i) + ",\"name\":\"client\"},";
  text.back() = ']';
  return text;
}

// Base64 of random bytes (a photo's, as the avatar travels), about `size` characters.
std::string noise_base64(std::size_t size) {
  std::mt19937 rng(7);
  std::string bytes(size * 3 / 4, '\0');
  for (char& b : bytes) b = static_cast<char>(rng());
  return base64::encode(bytes);
}

TEST(CompressionTest, AdmitsGzipOnlyWhereOfferedAndWorthIt) {
  for (auto [value, want] : std::vector<std::pair<std::string, bool>>{{"gzip, deflate, br, zstd", true},
                                                                      {"deflate, gzip;q=0", false},
                                                                      {"GZIP;q=0.5", true},
                                                                      {"*", true},
                                                                      {"br", false},
                                                                      {"", false},
                                                                      {"identity, gzip;q=0.000", false}})
    EXPECT_EQ(http::accepts_gzip(value), want) << value;
  for (auto [type, want] : std::vector<std::pair<std::string, bool>>{{"application/json", true},
                                                                    {"text/html; charset=utf-8", true},
                                                                    {"application/pdf", false},
                                                                    {"image/png", false},
                                                                    {"application/octet-stream", false},
                                                                    {"application/gzip", false}})
    EXPECT_EQ(http::compressible(type), want) << type;

  // Bodies compressed in one go and bodies too large for it, which go slice by slice.
  for (std::size_t size : {std::size_t{5000}, std::size_t{6} << 20}) {
    SCOPED_TRACE(size);
    const std::string text = json_rows(size);
    auto packed = http::gzip(text, http::kGzipLevel, [] { return false; });
    ASSERT_TRUE(packed);
    EXPECT_LT(packed->size(), text.size() / 4);
    EXPECT_EQ(testing::Gunzip(*packed), text);
    // A client that left before the work began, or while the slices go.
    EXPECT_FALSE(http::gzip(text, http::kGzipLevel, [] { return true; }));
  }
  int asked = 0;
  EXPECT_FALSE(http::gzip(json_rows(std::size_t{6} << 20), http::kGzipLevel, [&] { return ++asked > 2; }));
  EXPECT_EQ(asked, 3);
}

// A flush puts out everything written before it whole: what the stream has put out after a flushed
// piece decodes to everything fed so far, pieces written without a flush included, also for pieces
// whose output fills several slices; the end makes it a whole gzip body. The piece after a large
// one repeats that one's end, so it decodes right only if the stream went on from there.
TEST(CompressionTest, StreamedGzipDecodesToEverythingFlushedAsSoonAsItIsFlushed) {
  using Flush = http::GzipStream::Flush;
  const std::string large = json_rows(std::size_t{3} << 20);
  struct Piece {
    std::string bytes;
    Flush flush;
  };
  const std::vector<Piece> pieces = {{json_rows(1000), Flush::kSync},
                                     {"", Flush::kSync},
                                     {"x", Flush::kSync},
                                     {noise_base64(300000), Flush::kNone},
                                     {json_rows(200000), Flush::kSync},
                                     {large, Flush::kNone},
                                     {large.substr(large.size() - 4096), Flush::kNone},
                                     {"", Flush::kSync},
                                     {noise_base64(std::size_t{1} << 20) + json_rows(std::size_t{1} << 20), Flush::kSync},
                                     {json_rows(5000), Flush::kSync}};
  http::GzipStream stream(http::kGzipLevel);
  std::string packed, fed;
  std::size_t largest_slice = 0;
  auto out = [&](std::string_view slice) {
    largest_slice = std::max(largest_slice, slice.size());
    packed.append(slice);
    return true;
  };
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
  std::string decoded;
  std::size_t inflated_to = 0;
  for (const Piece& piece : pieces) {
    ASSERT_TRUE(stream.write(piece.bytes, piece.flush, out));
    fed += piece.bytes;
    if (piece.flush == Flush::kNone) continue;
    // Inflate what came out since the last flush, with nothing more from the compressor.
    z.next_in = reinterpret_cast<Bytef*>(packed.data() + inflated_to);
    z.avail_in = static_cast<uInt>(packed.size() - inflated_to);
    inflated_to = packed.size();
    char buf[65536];
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      const int rc = inflate(&z, Z_SYNC_FLUSH);
      ASSERT_TRUE(rc == Z_OK || rc == Z_BUF_ERROR) << rc;
      decoded.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    EXPECT_TRUE(decoded == fed);
  }
  inflateEnd(&z);
  // Ended by an empty piece, as the transport ends a reply.
  ASSERT_TRUE(stream.write({}, Flush::kEnd, out));
  EXPECT_LE(largest_slice, std::size_t{64} << 10);
  EXPECT_TRUE(testing::Gunzip(packed) == fed);
  // An ended stream takes nothing more; a sink that fails spoils it.
  EXPECT_FALSE(stream.write("more", Flush::kSync, out));
  http::GzipStream refused(http::kGzipLevel);
  EXPECT_FALSE(refused.write(json_rows(1000), Flush::kSync, [](std::string_view) { return false; }));
  EXPECT_FALSE(refused.write("x", Flush::kEnd, out));
  // A sink that fails in the middle of a large piece: the stream takes nothing more.
  http::GzipStream cut(http::kGzipLevel);
  std::size_t taken = 0;
  auto cutting = [&](std::string_view slice) { return (taken += slice.size()) < 100000; };
  EXPECT_FALSE(cut.write(large, Flush::kSync, cutting));
  EXPECT_FALSE(cut.write("x", Flush::kEnd, out));
}

TEST(CompressionTest, CompressesOnlyWhatShrinksEnoughToPay) {
  struct Case {
    std::string name, body;
    bool worth;
  };
  for (const Case& c : std::vector<Case>{
           {"a JSON list", json_rows(200000), true},
           {"a JSON list shorter than the samples", json_rows(5000), true},
           {"a photo's base64 inside JSON", "{\"email\":\"a@b.c\",\"avatarUrl\":\"data:image/png;base64," + noise_base64(700000) + "\"}", false},
           {"a short photo's base64", "{\"avatarUrl\":\"" + noise_base64(6000) + "\"}", false},
           // Text first and the picture after it: a sample from the start alone would be fooled.
           {"a list, then a photo", json_rows(4000) + noise_base64(400000), false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::shrinks_enough(c.body), c.worth);
  }
}

TEST(HttpDateTest, WritesTheFixedFormInGmt) {
  struct Case {
    std::int64_t unix_seconds;
    const char* want;
  };
  for (const Case& c : {Case{784111777, "Sun, 06 Nov 1994 08:49:37 GMT"}, Case{0, "Thu, 01 Jan 1970 00:00:00 GMT"},
                        Case{951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
                        Case{1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"}})
    EXPECT_EQ(http::http_date(std::chrono::system_clock::time_point(std::chrono::seconds(c.unix_seconds))), c.want);
}

// Heads the parser passes but whose framing or Host another reader could take differently.
TEST(FramingTest, RefusesHeadsWhoseFramingOrHostIsInDoubt) {
  struct Case {
    std::string name;
    unsigned version;
    http::HeadFields fields;
    int status;  // 0: served
  };
  for (const Case& c : std::vector<Case>{
           {"plain", 11, {{"Host", "quotes.example.com"}}, 0},
           {"host with port", 11, {{"host", "127.0.0.1:8717"}}, 0},
           {"IPv6 literal", 11, {{"Host", "[::1]:8717"}}, 0},
           {"empty host", 11, {{"Host", ""}}, 0},
           {"HTTP/1.0 without Host", 10, {}, 0},
           {"chunked", 11, {{"Host", "x"}, {"Transfer-Encoding", "Chunked"}}, 0},
           {"chunked after empty list items", 11, {{"Host", "x"}, {"Transfer-Encoding", " , chunked"}}, 0},
           {"no Host", 11, {}, 400},
           {"two Hosts", 11, {{"Host", "a"}, {"Host", "a"}}, 400},
           {"two Hosts in HTTP/1.0", 10, {{"Host", "a"}, {"Host", "b"}}, 400},
           {"Host with a path", 11, {{"Host", "x/y"}}, 400},
           {"Host with a space", 11, {{"Host", "a b"}}, 400},
           {"Host with an unclosed literal", 11, {{"Host", "[::1"}}, 400},
           {"Host with a bad port", 11, {{"Host", "x:80a"}}, 400},
           {"gzip alone", 11, {{"Host", "x"}, {"Transfer-Encoding", "gzip"}}, 400},
           {"xchunked", 11, {{"Host", "x"}, {"Transfer-Encoding", "xchunked"}}, 400},
           {"chunked with a parameter", 11, {{"Host", "x"}, {"Transfer-Encoding", "chunked;q=1"}}, 400},
           {"chunked, then gzip", 11, {{"Host", "x"}, {"Transfer-Encoding", "chunked, gzip"}}, 400},
           {"chunked twice", 11, {{"Host", "x"}, {"Transfer-Encoding", "chunked, chunked"}}, 400},
           {"chunked over two fields, twice", 11, {{"Host", "x"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, 400},
           {"empty coding list", 11, {{"Host", "x"}, {"Transfer-Encoding", ""}}, 400},
           {"coding with a bad character", 11, {{"Host", "x"}, {"Transfer-Encoding", "gz(ip), chunked"}}, 400},
           {"with a Content-Length", 11, {{"Host", "x"}, {"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, 400},
           {"in HTTP/1.0", 10, {{"Transfer-Encoding", "chunked"}}, 400},
           {"gzip under chunked", 11, {{"Host", "x"}, {"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}, 501},
       }) {
    SCOPED_TRACE(c.name);
    const auto refusal = http::check_framing(c.version, c.fields);
    EXPECT_EQ(refusal ? refusal->status : 0, c.status);
  }
}

// A target in absolute form is read as its path and query, under the host it names; one that is
// not a sound http or https URI is refused. Any other target goes on as it came.
TEST(FramingTest, ReadsTheAbsoluteFormOfATarget) {
  struct Case {
    std::string name, target;
    bool refused;
    std::string path;  // as the routes see it
    std::optional<std::string> host;
  };
  for (const Case& c : std::vector<Case>{
           {"origin form", "/v1/quotations?x=1", false, "/v1/quotations?x=1", std::nullopt},
           {"no form of the URI's", "healthz", false, "healthz", std::nullopt},
           {"a name and a colon", "a:b", false, "a:b", std::nullopt},
           {"http", "http://quotes.example.com/v1/quotations", false, "/v1/quotations", "quotes.example.com"},
           {"https with a port and a query", "https://q.example:8443/v1/quotations?a=1&b", false,
            "/v1/quotations?a=1&b", "q.example:8443"},
           {"scheme in capitals", "HTTP://X/healthz", false, "/healthz", "X"},
           {"IPv6 literal", "http://[::1]:8717/healthz", false, "/healthz", "[::1]:8717"},
           {"empty path", "http://x", false, "/", "x"},
           {"empty path with a query", "http://x?a=1", false, "/?a=1", "x"},
           {"empty port", "http://x:/healthz", false, "/healthz", "x:"},
           {"no authority", "http:/healthz", true, "", std::nullopt},
           {"nothing after the scheme", "http:", true, "", std::nullopt},
           {"empty authority", "http:///healthz", true, "", std::nullopt},
           {"port without a host", "http://:80/healthz", true, "", std::nullopt},
           {"user information", "http://user:pass@x/healthz", true, "", std::nullopt},
           {"bad port", "http://x:80a/healthz", true, "", std::nullopt},
           {"bad character in the host", "http://x\\y/healthz", true, "", std::nullopt},
           {"unclosed literal", "http://[::1/healthz", true, "", std::nullopt},
           {"another scheme", "ftp://x/healthz", true, "", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    const auto read = http::read_target(c.target);
    ASSERT_EQ(!read, c.refused);
    if (!read) {
      EXPECT_EQ(read.error().status, 400);
      continue;
    }
    EXPECT_EQ(read->path_and_query, c.path);
    EXPECT_EQ(read->authority ? std::optional<std::string>(*read->authority) : std::nullopt, c.host);
  }
}

// --- against the service ---

class TransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    f = new testing::ServerFixture("transport");
    Router& r = f->server().router();
    r.get("/v1/test/big", [](RequestContext&, const Request& req) -> Result<Response> {
      const std::size_t n = std::stoul(req.query_value("n").value_or("0"));
      std::string body = req.query_value("picture") ? "[\"" + noise_base64(n) + "\"]" : json_rows(n);
      return Response::text(body, req.query_value("type").value_or("application/json"));
    }, {.access = Access::kPublic});
    // The same rows produced in pieces of a length not known up front; fail=1 breaks off halfway,
    // and with hold=1 only once the test lets it (held_breaks), so that the break comes after what
    // the test waits for, whatever the machine's pace.
    r.get("/v1/test/rows", [](RequestContext&, const Request& req) -> Result<Response> {
      const std::size_t n = std::stoul(req.query_value("n").value_or("0"));
      const bool breaks = req.query_value("fail").has_value();
      const bool held = req.query_value("hold").has_value();
      Response reply = Response::json("");
      reply.stream_length = Response::kUnknownLength;
      auto body = std::make_shared<const std::string>(json_rows(n));
      reply.stream = [body, breaks, held, at = std::size_t{0}](ReplyWriter& out) mutable -> Result<bool> {
        if (breaks && at >= body->size() / 2) {
          if (held) held_breaks.try_acquire_for(testing::kSuiteWait);
          return fail("the rows' source broke off");
        }
        out.write(std::string_view(*body).substr(at, 50000));
        at += 50000;
        if (!out.flush()) return false;
        return at < body->size();
      };
      return reply;
    }, {.access = Access::kPublic});
    // The Host the request names, as the routes see it.
    r.get("/v1/test/host", [](RequestContext&, const Request& req) -> Result<Response> {
      return Response::text(req.header("Host"), "text/plain");
    }, {.access = Access::kPublic});
  }
  static void TearDownTestSuite() { delete f; }
  static int port() { return port_of(f->base_url()); }
  static testing::ServerFixture* f;
  // One release lets one held producer break off.
  static inline std::counting_semaphore<16> held_breaks{0};
};
testing::ServerFixture* TransportTest::f = nullptr;

// A request refused before its body is read must not leave the body to be taken for the next
// request, whether the body comes with the head or in a later segment, and even when the body is
// itself a request.
TEST_F(TransportTest, RefusedRequestWithBodyLeavesTheConnectionInStep) {
  const std::string smuggled = "GET /v1/auth/me HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string name, path, token;
    int status;
    bool later_segment;
    bool keeps_connection;
  };
  f->create_user("framing@kivo.test", "Framing");
  const std::string staff = f->login("framing@kivo.test");
  for (const Case& c : std::vector<Case>{
           {"401 before the body, body later", "/v1/admin/users", "", 401, true, true},
           {"401 with the body in the same segment", "/v1/admin/users", "", 401, false, true},
           {"404, body later", "/v1/nowhere", f->admin_token(), 404, true, true},
           {"403 for a staff member", "/v1/admin/users", staff, 403, false, true},
           {"413 by the announced length", "/v1/auth/login", "", 413, true, false},
       }) {
    SCOPED_TRACE(c.name);
    RawConn conn(port());
    ASSERT_TRUE(conn.connected());
    const std::string body = c.status == 413 ? std::string(2 << 20, 'x') : smuggled;
    std::string head = "POST " + c.path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    if (!c.token.empty()) head += "Authorization: Bearer " + c.token + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (c.later_segment) {
      ASSERT_TRUE(conn.send(head));
      auto first = conn.read_reply();
      ASSERT_TRUE(first);
      EXPECT_EQ(first->status, c.status);
      conn.send(body);
    } else {
      ASSERT_TRUE(conn.send(head + body));
      auto first = conn.read_reply();
      ASSERT_TRUE(first);
      EXPECT_EQ(first->status, c.status);
    }
    if (!c.keeps_connection) {
      EXPECT_TRUE(conn.closed_within(testing::kSuiteWait));
      continue;
    }
    ASSERT_TRUE(conn.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto second = conn.read_reply();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(second->body, R"({"status":"ok"})");
  }
}

// A head whose body framing or Host is in doubt is refused and its connection closed, so what
// follows it is never served as a request of its own; a chunked body that breaks its framing is
// answered before the close.
TEST_F(TransportTest, DoubtfulFramingIsRefusedAndNothingAfterItIsServed) {
  const std::string smuggled = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string name, head;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"gzip", "GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
           {"xchunked", "GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n", 400},
           {"chunked twice", "GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 400},
           {"gzip, then a length", "GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n", 400},
           {"gzip under chunked", "GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
           {"no Host", "GET /healthz HTTP/1.1\r\n\r\n", 400},
           {"two Hosts", "GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
           {"an absolute target without a host", "GET http:///healthz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
           {"an absolute target with user information", "GET http://u@x/healthz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
           {"an absolute target of another scheme", "GET ftp://x/healthz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
           {"an absolute target but no Host", "GET http://x/healthz HTTP/1.1\r\n\r\n", 400},
           {"a bad chunk size", "POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", 400},
       }) {
    SCOPED_TRACE(c.name);
    RawConn conn(port());
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.send(c.head + smuggled));
    auto reply = conn.read_reply();
    ASSERT_TRUE(reply) << "no reply before the close";
    EXPECT_EQ(reply->status, c.status) << reply->body;
    EXPECT_EQ(reply->header("Connection"), "close");
    EXPECT_FALSE(conn.read_reply(3s)) << "the bytes after the refused head were served";
    EXPECT_TRUE(conn.closed_within(testing::kSuiteWait));
  }
  // Sound framing still carries the next request.
  RawConn conn(port());
  ASSERT_TRUE(conn.send("GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled));
  for (int i = 0; i < 2; ++i) {
    auto reply = conn.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
}

// A request whose target is the whole URI, as a proxy may send it, is served as its path and
// query, under the host the URI names rather than the Host header's; the connection goes on.
TEST_F(TransportTest, AbsoluteFormTargetsAreServedUnderTheirOwnHost) {
  struct Case {
    std::string name, request;
    int status;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{
           {"a probe", "GET http://x/healthz HTTP/1.1\r\nHost: x\r\n\r\n", 200, R"({"status":"ok"})"},
           {"the URI's host over the header's", "GET http://quotes.example.com:8443/v1/test/host HTTP/1.1\r\nHost: other\r\n\r\n",
            200, "quotes.example.com:8443"},
           {"https, in capitals, with a query", "GET HTTPS://[::1]/v1/test/host?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200, "[::1]"},
           {"HTTP/1.0 without a Host header", "GET http://old.example/v1/test/host HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
            200, "old.example"},
           {"HEAD", "HEAD http://x/healthz HTTP/1.1\r\nHost: x\r\n\r\n", 200, ""},
           {"an empty path is the root", "GET http://x HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
       }) {
    SCOPED_TRACE(c.name);
    RawConn conn(port());
    ASSERT_TRUE(conn.send(c.request + "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto reply = conn.read_reply(testing::kSuiteWait, c.request.starts_with("HEAD"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << reply->body;
    if (c.status == 200) {
      EXPECT_EQ(reply->body, c.body);
    }
    auto next = conn.read_reply();
    ASSERT_TRUE(next) << "the connection did not carry the next request";
    EXPECT_EQ(next->status, 200);
  }
}

// 200 connections trickling a head one byte every two seconds hold no worker: a legitimate client
// is answered at once, and the trickling ones are cut at the head deadline.
TEST_F(TransportTest, SlowHeadsHoldNoWorkerAndAreCutAtTheDeadline) {
  std::vector<std::unique_ptr<RawConn>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawConn>(port()));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("G");
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int round = 0; round < 15 && !stop; ++round) {
      for (auto& c : slow) c->send("E");
      for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  auto client = apiclient::New(f->base_url(), [] { return f->admin_token(); }, testing::TestClientOptions());
  for (int i = 0; i < 4; ++i) {
    auto me = client->GetBody("/v1/auth/me");
    EXPECT_TRUE(me) << (me ? "" : me.error().text());
  }
  // Answered while every trickling head still held its connection, not once the deadline freed them.
  int cut_before = 0;
  for (auto& c : slow) cut_before += c->reply_begun(1ms) || c->closed_within(1ms) ? 1 : 0;
  EXPECT_EQ(cut_before, 0);
  // The head deadline (10 s from the connect) closes every one of them.
  int closed = 0;
  for (auto& c : slow) closed += c->closed_within(testing::kSuiteWait) ? 1 : 0;
  stop = true;
  trickle.join();
  EXPECT_EQ(closed, 200);
}

TEST_F(TransportTest, HugeHeaderLineIsRefusedWithMemoryBounded) {
  const long before = rss_kib();
  RawConn conn(port());
  ASSERT_TRUE(conn.connected());
  conn.send("GET /healthz HTTP/1.1\r\nHost: x\r\nX-Long: ");
  const std::string mib(1 << 20, 'a');
  std::size_t sent = 0;
  for (int i = 0; i < 64 && conn.send(mib); ++i) sent += mib.size();
  auto reply = conn.read_reply(10s);
  if (reply) {
    EXPECT_EQ(reply->status, 431);
  }
  EXPECT_TRUE(conn.closed_within(testing::kSuiteWait));
  EXPECT_LT(sent, std::size_t{64} << 20) << "the server read the whole line";
  EXPECT_LT(rss_kib() - before, 32 * 1024) << "RSS grew by more than 32 MiB";
  // The service goes on.
  RawConn next(port());
  next.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  auto ok = next.read_reply();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(TransportTest, BurstOfConnectsIsEveryOneAnswered) {
  constexpr int kConns = 200;
  std::vector<std::unique_ptr<RawConn>> conns(kConns);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < kConns; i += 8) conns[i] = std::make_unique<RawConn>(port());
    });
  for (auto& t : threads) t.join();
  int answered = 0;
  for (auto& c : conns) {
    if (!c->connected() || !c->send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")) continue;
    auto r = c->read_reply();
    answered += r && r->status == 200;
  }
  EXPECT_EQ(answered, kConns);
}

TEST_F(TransportTest, ProbesAnswerCheaplyAndReadinessFollowsTheMigrations) {
  RawConn conn(port());
  auto ask = [&](const std::string& path) {
    conn.send("GET " + path + " HTTP/1.1\r\nHost: x\r\nX-Request-Id: probe-42\r\n\r\n");
    return conn.read_reply();
  };
  auto health = ask("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->header("X-Request-Id"), "probe-42");
  auto ready = ask("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200) << ready->body;

  // A database that lacks the newest migration is not ready.
  auto pool = *f->store().PoolOrError();
  const std::string table = store::QuoteIdentifier(f->schema().name()) + ".schema_migrations";
  auto newest = pool->query("SELECT version, name FROM " + table + " ORDER BY version DESC LIMIT 1");
  ASSERT_TRUE(newest);
  const auto version = *newest->int64(0, 0);
  const std::string name(newest->text(0, 1));
  ASSERT_TRUE(pool->query("DELETE FROM " + table + " WHERE version = $1", {version}));
  auto behind = ask("/readyz");
  ASSERT_TRUE(pool->query("INSERT INTO " + table + " (version, name) VALUES ($1, $2)", {version, name}));
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->status, 503);
  EXPECT_NE(behind->body.find("migrations"), std::string::npos);

  for (const auto& line : f->log_lines()) {
    EXPECT_EQ(line.find("/healthz"), std::string::npos) << line;
    EXPECT_EQ(line.find("/readyz"), std::string::npos) << line;
  }
}

// A held lock or a runaway statement fails after the configured time instead of holding a worker.
TEST_F(TransportTest, PooledConnectionsCarryTheConfiguredTimeouts) {
  auto pool = *f->store().PoolOrError();
  auto rows = pool->query("SELECT current_setting('statement_timeout'), current_setting('lock_timeout')");
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(rows->text(0, 0), "25s");
  EXPECT_EQ(rows->text(0, 1), "5s");
}

TEST_F(TransportTest, RepliesCarryTheirRequestIdWhichTheLogNames) {
  RawConn conn(port());
  conn.send("GET /v1/auth/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + f->admin_token() + "\r\n\r\n");
  auto r = conn.read_reply();
  ASSERT_TRUE(r);
  const std::string id = r->header("X-Request-Id");
  ASSERT_FALSE(id.empty());
  bool logged = false;
  for (const auto& line : f->log_lines()) logged |= line.find("GET /v1/auth/me 200 ") == 0 && line.find(" rid=" + id) != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(TransportTest, CompressesOnlyTextOfSomeSizeForClientsThatAdmitGzip) {
  struct Case {
    std::string name, query, accept;
    bool gzipped;
  };
  for (const Case& c : std::vector<Case>{
           {"large JSON", "n=65536", "gzip, deflate, br", true},
           {"small JSON", "n=512", "gzip", false},
           {"large JSON, gzip refused", "n=65536", "gzip;q=0, br", false},
           {"large JSON, no Accept-Encoding", "n=65536", "", false},
           {"a PDF", "n=65536&type=application/pdf", "gzip", false},
           {"JSON carrying a photo's base64", "n=65536&picture=1", "gzip, deflate, br", false},
       }) {
    SCOPED_TRACE(c.name);
    RawConn conn(port());
    std::string head = "GET /v1/test/big?" + c.query + " HTTP/1.1\r\nHost: x\r\n";
    if (!c.accept.empty()) head += "Accept-Encoding: " + c.accept + "\r\n";
    conn.send(head + "\r\n");
    auto r = conn.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("Content-Encoding") == "gzip", c.gzipped);
    const std::string plain = c.gzipped ? testing::Gunzip(r->body) : r->body;
    EXPECT_GE(plain.size(), 512u);
    EXPECT_EQ(plain.back(), ']');
  }
  // The host's own client (libcurl offering every coding it decodes) reads the compressed reply.
  auto client = apiclient::New(f->base_url(), [] { return std::string(); }, testing::TestClientOptions());
  auto body = client->GetBody("/v1/test/big?n=200000");
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_GE(body->size(), 200000u);
  EXPECT_EQ(nlohmann::json::parse(*body, nullptr, false).size(), nlohmann::json::parse(*body).size());
}

// A reply produced in pieces goes out chunked as they come, each compressed on the way for a client
// that admits gzip; HTTP/1.0 has no chunks and gets the reply whole with its length. Whatever the
// framing, the decoded body is the produced bytes. A producer that breaks off once the reply's head
// went leaves a reply that never completes rather than one that looks whole; one that breaks off
// before it is answered with its error, whole, as a producer that fails before its first bytes is.
TEST_F(TransportTest, StreamOfUnknownLengthGoesChunkedAndCompressedAsItIsMade) {
  const std::size_t size = 600000;
  struct Case {
    std::string name, version, accept;
    bool chunked, gzipped;
  };
  for (const Case& c : std::vector<Case>{
           {"gzip admitted", "1.1", "gzip, deflate", true, true},
           {"no Accept-Encoding", "1.1", "", true, false},
           {"gzip refused", "1.1", "gzip;q=0", true, false},
           {"HTTP/1.0 with gzip", "1.0", "gzip", false, true},
           {"HTTP/1.0 plain", "1.0", "", false, false},
       }) {
    SCOPED_TRACE(c.name);
    RawConn conn(port());
    std::string head = "GET /v1/test/rows?n=" + std::to_string(size) + " HTTP/" + c.version + "\r\nHost: x\r\n";
    if (c.version == "1.0") head += "Connection: keep-alive\r\n";
    if (!c.accept.empty()) head += "Accept-Encoding: " + c.accept + "\r\n";
    ASSERT_TRUE(conn.send(head + "\r\n"));
    auto r = conn.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Chunked while it is made; with its length where it was whole before its head went (a loaded
    // machine may make it all first), and always so for HTTP/1.0, which has no chunks.
    const bool chunked = r->header("Transfer-Encoding") == "chunked";
    EXPECT_TRUE(c.chunked || !chunked);
    EXPECT_NE(r->header("Content-Length").empty(), !chunked);
    EXPECT_EQ(r->header("Content-Encoding") == "gzip", c.gzipped);
    EXPECT_EQ(r->header("Vary"), "Accept-Encoding");
    if (c.gzipped) {
      EXPECT_LT(r->body.size(), size / 4);
    }
    EXPECT_TRUE((c.gzipped ? testing::Gunzip(r->body) : r->body) == json_rows(size));
    // The connection carries the next request.
    ASSERT_TRUE(conn.send("GET /v1/test/big?n=100 HTTP/" + c.version + "\r\nHost: x\r\n\r\n"));
    auto next = conn.read_reply();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, json_rows(100));
  }
  // The producer breaks off only once its client has the reply's first bytes: its head went, so
  // only a reply that never completes tells the client it was cut.
  for (const char* accept : {"gzip", ""}) {
    SCOPED_TRACE(std::string("broken producer after the head, Accept-Encoding: ") + accept);
    RawConn conn(port());
    ASSERT_TRUE(conn.send("GET /v1/test/rows?fail=1&hold=1&n=" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n" +
                          (*accept ? "Accept-Encoding: gzip\r\n" : "") + "\r\n"));
    const bool begun = conn.reply_begun(testing::kSuiteWait);
    held_breaks.release();
    ASSERT_TRUE(begun);
    EXPECT_FALSE(conn.read_reply(60s));
    EXPECT_TRUE(conn.closed_within(testing::kSuiteWait));
  }
  // Broken off before the head went: an HTTP/1.0 head waits for the body whole, as an HTTP/1.1 one
  // does when the producer runs ahead of the connection (a loaded machine). Nothing of the body
  // went, so the client is told the failure plainly, with its length, and the connection goes on.
  {
    SCOPED_TRACE("broken producer before the head");
    RawConn conn(port());
    ASSERT_TRUE(conn.send("GET /v1/test/rows?fail=1&n=" + std::to_string(size) +
                          " HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"));
    auto r = conn.read_reply(testing::kSuiteWait);
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400);
    EXPECT_FALSE(r->header("Content-Length").empty());
    EXPECT_NE(r->body.find("the rows' source broke off"), std::string::npos) << r->body;
    ASSERT_TRUE(conn.send("GET /v1/test/big?n=100 HTTP/1.0\r\nHost: x\r\n\r\n"));
    auto next = conn.read_reply();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, json_rows(100));
  }
  // Each cut reply has a log line of its own that says why, beside the line of its status; it is
  // written once the reply is let go of, which may trail its connection's close by a moment. The
  // one answered with its error has none: its answer is whole.
  auto cuts = [] {
    const auto lines = f->log_lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("cut GET /v1/test/rows rid=") && l.ends_with(": the rows' source broke off");
    });
  };
  for (const auto until = SteadyClock::now() + testing::kSuiteWait; cuts() < 2 && SteadyClock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(cuts(), 2);
  // The host's own client reads the chunked, compressed reply.
  auto client = apiclient::New(f->base_url(), [] { return std::string(); }, testing::TestClientOptions());
  auto body = client->GetBody("/v1/test/rows?n=" + std::to_string(size));
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_TRUE(*body == json_rows(size));
}

// A reply larger than the socket takes at once goes on from where the first write stopped, whole and
// in order, and the connection then carries the next request.
TEST_F(TransportTest, LargeReplyReachesASlowReaderWholeAndTheConnectionGoesOn) {
  RawConn conn(port());
  const std::size_t size = std::size_t{8} << 20;
  ASSERT_TRUE(conn.send("GET /v1/test/big?n=" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(200ms);  // the socket fills; the rest waits for the reader
  auto r = conn.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body == json_rows(size));
  ASSERT_TRUE(conn.send("GET /v1/test/big?n=100 HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto next = conn.read_reply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, json_rows(100));
}

// --- what every reply carries ---

// Every reply says when it was made, whichever way it goes out: answered on the I/O thread, whole,
// compressed, made in steps, as an error, or refused by the transport before any route saw it.
TEST_F(TransportTest, EveryReplyCarriesItsDate) {
  struct Case {
    const char* target;
    const char* fields;
    int status;
  };
  for (const Case& c : {Case{"/healthz", "", 200}, Case{"/v1/test/big?n=20000", "", 200},
                        Case{"/v1/test/big?n=20000", "Accept-Encoding: gzip\r\n", 200},
                        Case{"/v1/test/rows?n=200000", "Accept-Encoding: gzip\r\n", 200},
                        Case{"/v1/no-such-route", "", 404}}) {
    SCOPED_TRACE(std::string(c.target) + " " + c.fields);
    auto reply = ask(port(), "GET", c.target, c.fields);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_TRUE(imf_fixdate(reply->header("Date"))) << reply->head;
  }
  RawConn refused(port());
  ASSERT_TRUE(refused.send("GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"));
  auto reply = refused.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_TRUE(imf_fixdate(reply->header("Date"))) << reply->head;
}

// HEAD is answered as GET is, with the same status and fields (the length of the GET's body, its
// coding) and no body, on every kind of route: one answered on the I/O thread, a whole reply with
// and without compression, one made in steps, a refusal, and the public verification page. A reply
// made in steps is framed by how far it got when its head went: a HEAD, which makes nothing, says
// chunked, and the GET either went chunked too or was whole by then (a loaded machine) and went
// with its length.
TEST_F(TransportTest, HeadIsAnsweredWithTheHeadOfTheGetAndNoBody) {
  struct Case {
    const char* target;
    const char* fields;
    bool in_steps;
  };
  for (const Case& c : {Case{"/healthz", "", false}, Case{"/v1/test/big?n=20000", "", false},
                        Case{"/v1/test/big?n=20000", "Accept-Encoding: gzip\r\n", false},
                        Case{"/v1/test/rows?n=200000", "", true}, Case{"/v1/auth/me", "", false},
                        Case{"/v/AAAAAAAAAAAA", "", false}}) {
    SCOPED_TRACE(std::string(c.target) + " " + c.fields);
    auto get = ask(port(), "GET", c.target, c.fields);
    auto head = ask(port(), "HEAD", c.target, c.fields);
    ASSERT_TRUE(get && head);
    EXPECT_EQ(head->status, get->status);
    for (const char* field : {"Content-Type", "Content-Encoding", "Vary", "WWW-Authenticate", "Content-Security-Policy"})
      EXPECT_EQ(head->header(field), get->header(field)) << field;
    if (c.in_steps) {
      EXPECT_EQ(head->header("Transfer-Encoding"), "chunked");
      EXPECT_EQ(head->header("Content-Length"), "");
      if (get->header("Transfer-Encoding").empty())
        EXPECT_EQ(get->header("Content-Length"), std::to_string(get->body.size()));
      else
        EXPECT_EQ(get->header("Transfer-Encoding"), "chunked");
    } else {
      for (const char* field : {"Content-Length", "Transfer-Encoding"})
        EXPECT_EQ(head->header(field), get->header(field)) << field;
    }
    EXPECT_TRUE(imf_fixdate(head->header("Date"))) << head->head;
  }
}

// A 401 challenges for a bearer token, and says the token is invalid only when one came and was
// refused.
TEST_F(TransportTest, UnauthorizedRepliesChallengeForABearerToken) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    std::string fields;
    std::string body;
    const char* challenge;
  };
  const std::string wrong_password = R"({"Email":"admin@kivo.test","Password":"not the password"})";
  for (const Case& c : {Case{"no token", "GET", "/v1/auth/me", "", "", "Bearer"},
                        Case{"another scheme", "GET", "/v1/auth/me", "Authorization: Basic YTpi\r\n", "", "Bearer"},
                        Case{"refused token", "GET", "/v1/auth/me", "Authorization: Bearer no-such-session\r\n", "",
                             R"(Bearer error="invalid_token")"},
                        Case{"wrong password", "POST", "/v1/auth/login", "", wrong_password, "Bearer"}}) {
    SCOPED_TRACE(c.name);
    auto reply = ask(port(), c.method, c.target, c.fields, c.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
    EXPECT_EQ(reply->header("WWW-Authenticate"), c.challenge);
  }
}

// A 405 lists the methods its path has; HEAD is one wherever GET is.
TEST_F(TransportTest, MethodNotAllowedListsThePathsMethods) {
  struct Case {
    const char* method;
    const char* target;
    const char* allow;
  };
  for (const Case& c : {Case{"POST", "/healthz", "GET, HEAD"}, Case{"DELETE", "/v1/auth/login", "POST"},
                        Case{"HEAD", "/v1/auth/login", "POST"}, Case{"PUT", "/v1/drafts/7", "GET, HEAD, DELETE"},
                        Case{"PATCH", "/v1/drafts", "GET, HEAD, POST"}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto reply = ask(port(), c.method, c.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 405);
    EXPECT_EQ(reply->header("Allow"), c.allow);
  }
}

// --- at the connection cap (8 in all, 4 from one address) ---

class ConnectionCapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config config;
    config.max_connections = 8;
    config.max_connections_per_address = 4;
    f = std::make_unique<testing::ServerFixture>("conncap", config);
  }
  int port() const { return port_of(f->base_url()); }
  // A connection from `from` that has carried one request and now waits, kept alive.
  std::unique_ptr<RawConn> kept_alive(const char* from) {
    auto c = std::make_unique<RawConn>(port(), from);
    if (!c->connected() || !c->send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")) return nullptr;
    auto r = c->read_reply();
    if (!r || r->status != 200) return nullptr;
    return c;
  }
  static bool answers(RawConn& c) {
    if (!c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")) return false;
    auto r = c.read_reply();
    return r && r->status == 200;
  }
  // How many of the connections the service has closed, waiting (boundedly) until at least `want`.
  static int closed_of(std::vector<std::unique_ptr<RawConn>>& conns, int want) {
    const auto until = SteadyClock::now() + testing::kSuiteWait;
    int closed = 0;
    do {
      closed = 0;
      for (auto& c : conns) closed += c->closed_within(10ms) ? 1 : 0;
    } while (closed < want && SteadyClock::now() < until);
    return closed;
  }
  std::unique_ptr<testing::ServerFixture> f;
};

// Kept-alive connections from two addresses fill the cap and go on arriving: each newcomer closes
// the longest-idle connection of the address holding the most, so another client is still
// admitted and answered, and a client's own idle connection is never the one closed.
TEST_F(ConnectionCapTest, IdleFloodMakesRoomAndSparesAddressesWithFewConnections) {
  auto own = kept_alive("127.0.0.9");
  ASSERT_TRUE(own);
  std::vector<std::unique_ptr<RawConn>> flood;
  for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.3"}) {
    flood.push_back(kept_alive(from));
    ASSERT_TRUE(flood.back());
  }
  // The cap is full; the flood goes on from one of them and from more addresses.
  int flood_answered = 0;
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.4"}) {
    auto c = kept_alive(from);
    flood_answered += c ? 1 : 0;
    if (c) flood.push_back(std::move(c));
  }
  EXPECT_EQ(flood_answered, 6);
  auto newcomer = kept_alive("127.0.0.10");
  ASSERT_TRUE(newcomer) << "a client with no connection was shut out";
  EXPECT_TRUE(answers(*own)) << "the client's own idle connection was closed for the flood";
  EXPECT_TRUE(answers(*newcomer));
  // The cap held: 13 flood connections and the two clients' make 15, so at least 7 went.
  EXPECT_GE(closed_of(flood, 7), 7);
}

// Connections that have not finished their first request head (a trickle from many addresses)
// fill the cap: each newcomer displaces the oldest of them, and a client's kept-alive connection is
// kept while any is left.
TEST_F(ConnectionCapTest, UnfinishedFirstHeadsMakeRoomBeforeKeptAliveConnections) {
  auto own = kept_alive("127.0.0.9");
  ASSERT_TRUE(own);
  std::vector<std::unique_ptr<RawConn>> slow;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8"}) {
    slow.push_back(std::make_unique<RawConn>(port(), from));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send("GET /healthz HTTP/1.1\r\n"));  // a head that never ends
  }
  const auto youngest_began = SteadyClock::now();
  std::vector<std::unique_ptr<RawConn>> newcomers;
  for (const char* from : {"127.0.0.10", "127.0.0.11", "127.0.0.12"}) {
    newcomers.push_back(kept_alive(from));
    ASSERT_TRUE(newcomers.back()) << from << " was shut out";
  }
  EXPECT_TRUE(answers(*own)) << "the client's kept-alive connection was closed for a head that never ended";
  for (auto& c : newcomers) EXPECT_TRUE(answers(*c));
  // The three oldest went; the youngest still stands unless its own head deadline came first.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(slow[i]->closed_within(testing::kSuiteWait)) << i;
  if (SteadyClock::now() - youngest_began < http::Limits{}.header_time - 1s) {
    EXPECT_FALSE(slow.back()->closed_within(0ms));
  }
}

// Connections busy in a request cannot be closed to make room, so addresses holding many may fill
// the cap only up to its last quarter: the rest stays for addresses that hold few.
TEST_F(ConnectionCapTest, BusyFloodLeavesAShareForAddressesWithFewConnections) {
  std::vector<std::unique_ptr<RawConn>> flood;
  for (const char* from : {"127.0.0.2", "127.0.0.3"})
    for (int i = 0; i < 4; ++i) {
      flood.push_back(std::make_unique<RawConn>(port(), from));
      ASSERT_TRUE(flood.back()->connected());
      flood.back()->send("GET /healthz HTTP/1.1\r\n");  // a head that never ends
    }
  for (const char* from : {"127.0.0.9", "127.0.0.10"}) {
    SCOPED_TRACE(from);
    RawConn c(port(), from);
    ASSERT_TRUE(c.connected());
    EXPECT_TRUE(answers(c));
  }
  // The last two of the flood found the cap's rest held for others.
  EXPECT_TRUE(flood[6]->closed_within(testing::kSuiteWait));
  EXPECT_TRUE(flood[7]->closed_within(testing::kSuiteWait));
}

// --- eviction at a small cap, the transport alone ---

// The transport at a cap of its own, with one I/O thread, so that it meets the network's events in
// the order they happened, and with head and idle deadlines far beyond any test's length, so that
// only eviction makes room. GET /ok answers on that thread; GET /hold holds it until the gate opens.
struct CappedTransport {
  Gate gate;
  std::unique_ptr<http::Transport> transport;
  std::thread runner;
  int port = 0;

  explicit CappedTransport(int cap) {
    http::Limits limits;
    limits.max_connections = cap;
    limits.max_connections_per_address = 4;
    limits.io_threads = 1;
    limits.workers = 2;
    limits.header_time = std::chrono::seconds(3600);
    limits.idle_time = std::chrono::seconds(3600);
    limits.drain_time = std::chrono::seconds(1);
    transport = std::make_unique<http::Transport>(limits, [this](std::shared_ptr<http::Exchange> ex) {
      if (ex->request().path == "/hold") gate.wait();
      ex->send(Response::json(R"({"status":"ok"})"), 0);
    });
    transport->answer_on_io_thread("GET", "/ok");
    transport->answer_on_io_thread("GET", "/hold");
    port = transport->bind("127.0.0.1", 0).value_or(0);
    runner = std::thread([this] { (void)transport->run(); });
  }
  ~CappedTransport() {
    gate.release();
    transport->stop();
    runner.join();
  }
};

constexpr std::string_view kOk = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";

bool answered(RawConn& c) {
  auto r = c.read_reply();
  return r && r->status == 200;
}

// A connection whose next head has begun and trickles (sent with the request before it, or after
// its reply) is given up before a connection that waits kept alive between requests, and before a
// connection younger than it whose first head has yet to come: those that have waited longest in
// a head go first, so a member's kept-alive connection stays, and its new ones and other newcomers
// get in.
TEST(EvictionTest, ConnectionsTricklingALaterHeadMakeRoomBeforeKeptAliveOrYoungerOnes) {
  const std::string partial = "GET /ok HTTP/1.1\r\nHo";
  for (const bool pipelined : {true, false}) {
    SCOPED_TRACE(pipelined ? "the next head sent with the request" : "the next head begun after the reply");
    CappedTransport t(8);
    ASSERT_GT(t.port, 0);
    RawConn member(t.port, "127.0.0.9");
    ASSERT_TRUE(member.send(kOk) && answered(member));
    std::vector<std::unique_ptr<RawConn>> trickling;
    for (int i = 0; i < 7; ++i) {
      const std::string from = "127.0.1." + std::to_string(i + 1);
      auto c = std::make_unique<RawConn>(t.port, from.c_str());
      ASSERT_TRUE(c->send(pipelined ? std::string(kOk) + partial : std::string(kOk)) && answered(*c));
      if (!pipelined) {
        ASSERT_TRUE(c->send(partial));
      }
      trickling.push_back(std::move(c));
    }
    // The cap is full. The member's request comes after every trickle has begun; then it opens a
    // connection whose request is yet to come while others arrive.
    ASSERT_TRUE(member.send(kOk) && answered(member));
    RawConn member_new(t.port, "127.0.0.9");
    std::vector<std::unique_ptr<RawConn>> newcomers;
    for (int i = 0; i < 3; ++i) {
      const std::string from = "127.0.2." + std::to_string(i + 1);
      newcomers.push_back(std::make_unique<RawConn>(t.port, from.c_str()));
      EXPECT_TRUE(newcomers.back()->send(kOk) && answered(*newcomers.back())) << from << " was shut out";
    }
    ASSERT_TRUE(member_new.send(kOk) && answered(member_new)) << "the member's new connection was given up";
    ASSERT_TRUE(member.send(kOk) && answered(member)) << "the member's kept-alive connection was given up";
    for (auto& c : newcomers) EXPECT_TRUE(c->send(kOk) && answered(*c));
    // The four that had trickled longest went.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(trickling[i]->closed_within(testing::kSuiteWait)) << i;
  }
}

// A connection chosen to make room while its whole first request had already arrived, though not
// yet read, is answered, and closes after the reply. The one I/O thread is held while a newcomer
// connects and then the request comes, so the newcomer is admitted first.
TEST(EvictionTest, ARequestThatArrivedBeforeItsConnectionWasChosenIsAnswered) {
  CappedTransport t(2);
  ASSERT_GT(t.port, 0);
  RawConn chosen(t.port, "127.0.0.2");
  RawConn holder(t.port, "127.0.0.3");
  ASSERT_TRUE(holder.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  t.gate.wait_arrivals(1);
  RawConn newcomer(t.port, "127.0.0.4");
  ASSERT_TRUE(newcomer.connected());
  ASSERT_TRUE(chosen.send(kOk));
  t.gate.release();
  auto reply = chosen.read_reply();
  ASSERT_TRUE(reply) << "the request was dropped with its connection";
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_TRUE(chosen.closed_within(testing::kSuiteWait));
  EXPECT_TRUE(newcomer.send(kOk) && answered(newcomer));
  EXPECT_TRUE(answered(holder));
}

// --- with one worker ---

// n bytes of a repeating pattern.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// GET /v1/test/stream?n=N[&unsized=1]: N bytes of the pattern, made in steps.
void routeStream(Router& r) {
  r.get("/v1/test/stream", [](RequestContext&, const Request& req) -> Result<Response> {
    const std::size_t n = std::stoul(req.query_value("n").value_or("0"));
    Response reply;
    reply.content_type = "application/octet-stream";
    reply.stream_length = req.query_value("unsized") ? Response::kUnknownLength : n;
    auto bytes = std::make_shared<const std::string>(pattern(n));
    reply.stream = [bytes, at = std::size_t{0}](ReplyWriter& out) mutable -> Result<bool> {
      // Ten writes a step, each flushed: the reply goes out in many pieces.
      for (int i = 0; i < 10 && at < bytes->size(); ++i, at += 10000)
        if (!out.write(std::string_view(*bytes).substr(at, 10000)) || !out.flush()) return false;
      return at < bytes->size();
    };
    return reply;
  }, {.access = Access::kPublic});
}

// GET /v1/test/kept?n=N[&break=1]: N bytes of the pattern kept as the archive list's copies are: made
// once by a maker that claims its room first (so heads go with the first bytes), kept gzipped, and
// inflated for a reader that does not admit gzip. With break=1 (and break_off given), its producer
// breaks off once break_off is set, after its N bytes.
void routeKept(Router& r, const std::atomic<bool>* break_off = nullptr) {
  r.get("/v1/test/kept", [break_off](RequestContext&, const Request& req) -> Result<Response> {
    const std::size_t n = std::stoul(req.query_value("n").value_or("0"));
    const bool breaks = break_off != nullptr && req.query_value("break");
    auto bytes = std::make_shared<const std::string>(pattern(n));
    auto made = http::SharedCopy::Make(
        [bytes, breaks, break_off, at = std::size_t{0}, claimed = false](ReplyWriter& out) mutable -> Result<bool> {
          if (!std::exchange(claimed, true)) {
            static_cast<http::SharedCopy&>(out).claim(bytes->size() / 4 + 65536);
            return true;
          }
          if (at == bytes->size()) {
            if (!breaks) return false;
            if (!break_off->load()) {
              std::this_thread::sleep_for(5ms);
              return true;
            }
            return fail("the producer broke off");
          }
          const std::size_t piece = std::min<std::size_t>(bytes->size() - at, 65536);
          if (!out.write(std::string_view(*bytes).substr(at, piece)) || !out.flush()) return false;
          at += piece;
          return true;
        },
        true, std::nullopt, TempRoom::Folder().share());
    if (!made) return fail("temporary file");
    Response reply;
    reply.content_type = "application/json";
    reply.shared = *made;
    return reply;
  }, {.access = Access::kPublic});
}

// GET /v1/test/file?n=N: N bytes of the pattern, sent from a file as the backup download is.
void routeFile(Router& r) {
  r.get("/v1/test/file", [](RequestContext&, const Request& req) -> Result<Response> {
    const std::size_t n = std::stoul(req.query_value("n").value_or("0"));
    char path[] = "/tmp/kivo-test-reply-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return fail("temporary file");
    const std::string bytes = pattern(n);
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written) return fail("temporary file");
    return Response::file(path, "application/octet-stream", true);
  }, {.access = Access::kPublic});
}

// GET /v1/test/memory?n=N: N bytes of the pattern, made whole in memory before they are sent, as
// most replies are.
void routeMemory(Router& r) {
  r.get("/v1/test/memory", [](RequestContext&, const Request& req) -> Result<Response> {
    Response reply;
    reply.content_type = "application/octet-stream";
    reply.body = pattern(std::stoul(req.query_value("n").value_or("0")));
    return reply;
  }, {.access = Access::kPublic});
}

// GET /v1/test/renewed: a copy whose producer is held back, so that nothing of it is ever sent
// until the test gives it up; its readers renew to a copy already whole, of other bytes.
struct RenewedCopies {
  static inline std::mutex mu;
  static inline std::shared_ptr<http::SharedCopy> held;
  static inline const std::string kNewest = "the newest copy's bytes";
};

void routeRenewed(Router& r) {
  r.get("/v1/test/renewed", [](RequestContext&, const Request&) -> Result<Response> {
    auto made = http::SharedCopy::Make([](ReplyWriter& out) -> Result<bool> { return out.write("the held copy's bytes"), false; },
                                       false);
    if (!made) return fail("temporary file");
    (*made)->hold();
    {
      std::lock_guard lock(RenewedCopies::mu);
      RenewedCopies::held = *made;
    }
    Response reply;
    reply.content_type = "application/octet-stream";
    reply.shared = *made;
    reply.renew = [] {
      char path[] = "/tmp/kivo-test-renewed-XXXXXX";
      const int fd = ::mkstemp(path);
      if (fd < 0) return std::shared_ptr<http::SharedCopy>();
      ::unlink(path);
      const std::string& bytes = RenewedCopies::kNewest;
      if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return std::shared_ptr<http::SharedCopy>();
      return http::SharedCopy::Whole(std::make_shared<const Response::OpenFile>(fd), bytes.size());
    };
    return reply;
  }, {.access = Access::kPublic});
}

class OneWorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Config config;
    config.workers = 1;
    config.reply_hold_seconds = 3600;  // a stalled reader is cut by the transport's stall time-out alone
    f = new testing::ServerFixture("oneworker", config);
    Router& r = f->server().router();
    // A reply sent from a file, as the backup download is, and one a handler produces in pieces.
    routeFile(r);
    // Holds its worker until the test lets it go.
    r.get("/v1/test/hold", [](RequestContext&, const Request&) -> Result<Response> {
      std::unique_lock lock(hold_mu);
      held = true;
      hold_cv.notify_all();
      hold_cv.wait(lock, [] { return !holding; });
      held = false;
      return Response::json("{}");
    }, {.access = Access::kPublic});
    routeStream(r);
    routeRenewed(r);
  }
  static void TearDownTestSuite() { delete f; }
  static int port() { return port_of(f->base_url()); }
  static testing::ServerFixture* f;
  static inline std::mutex hold_mu;
  static inline std::condition_variable hold_cv;
  static inline bool holding = true, held = false;
};
testing::ServerFixture* OneWorkerTest::f = nullptr;

// The probes need no worker: each answers while the only one is busy, readiness with the database
// asked.
TEST_F(OneWorkerTest, ProbesAnswerWhileEveryWorkerIsBusy) {
  {
    std::lock_guard lock(hold_mu);
    holding = true;
  }
  RawConn busy(port());
  ASSERT_TRUE(busy.send("GET /v1/test/hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  {
    std::unique_lock lock(hold_mu);
    ASSERT_TRUE(hold_cv.wait_for(lock, testing::kSuiteWait, [] { return held; }));
  }
  struct Probe {
    const char* path;
    const char* body;
  };
  const Probe probes[] = {{"/healthz", R"({"status":"ok"})"}, {"/readyz", R"({"status":"ready"})"}};
  std::vector<std::optional<RawConn::Reply>> answers;
  for (const Probe& p : probes) {
    RawConn probe(port());
    EXPECT_TRUE(probe.send("GET " + std::string(p.path) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    answers.push_back(probe.read_reply());
  }
  {
    std::lock_guard lock(hold_mu);
    holding = false;
  }
  hold_cv.notify_all();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(probes[i].path);
    EXPECT_TRUE(answers[i]) << "the probe waited for the busy worker";
    if (!answers[i]) continue;
    EXPECT_EQ(answers[i]->status, 200);
    EXPECT_EQ(answers[i]->body, probes[i].body);
  }
  auto released = busy.read_reply();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->status, 200);
}

// An instance whose workers make no progress says so: with the only worker held and a request
// waiting behind it past the stall limit, /readyz answers 503 saying why (and the log says it once)
// while /healthz still answers 200; once the worker moves, /readyz is back to 200.
TEST_F(OneWorkerTest, ReadinessSaysNoWhileRequestsWaitBehindAHeldWorker) {
  {
    std::lock_guard lock(hold_mu);
    holding = true;
  }
  auto release = [] {
    {
      std::lock_guard lock(hold_mu);
      holding = false;
    }
    hold_cv.notify_all();
  };
  struct Released {
    std::function<void()> release;
    ~Released() { release(); }
  } released{release};
  auto probe = [](const char* path) {
    RawConn c(port());
    EXPECT_TRUE(c.send("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    return c.read_reply();
  };
  // Readiness until it answers `status`, asked every moment.
  auto readiness_turns = [&](int status) {
    std::optional<RawConn::Reply> r;
    for (const auto until = SteadyClock::now() + testing::kSuiteWait; SteadyClock::now() < until;) {
      r = probe("/readyz");
      if (!r || r->status == status) break;
      std::this_thread::sleep_for(200ms);
    }
    return r;
  };
  auto logged = [](std::string_view start) {
    const auto lines = f->log_lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
  };

  const auto not_ready_before = logged("not ready: "), ready_again_before = logged("ready again: ");
  RawConn busy(port());
  ASSERT_TRUE(busy.send("GET /v1/test/hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  {
    std::unique_lock lock(hold_mu);
    ASSERT_TRUE(hold_cv.wait_for(lock, testing::kSuiteWait, [] { return held; }));
  }
  RawConn waiting(port());
  ASSERT_TRUE(waiting.send("GET /v1/test/nothing-here HTTP/1.1\r\nHost: x\r\n\r\n"));

  auto stuck = readiness_turns(503);
  ASSERT_TRUE(stuck);
  EXPECT_EQ(stuck->status, 503) << stuck->body;
  const auto body = nlohmann::json::parse(stuck->body, nullptr, false);
  EXPECT_EQ(body.value("reason", ""), "workers") << stuck->body;
  const std::string detail = body.value("detail", "");
  EXPECT_TRUE(detail.starts_with("no request worker has started or finished a request for ")) << detail;
  EXPECT_TRUE(detail.ends_with(" (1 of 1 busy) while 1 request waits")) << detail;
  auto health = probe("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // Asked again, still stalled: the log said it once.
  ASSERT_TRUE(probe("/readyz"));
  EXPECT_EQ(logged("not ready: no request worker has started or finished a request"), not_ready_before + 1);

  release();
  auto answered = busy.read_reply();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
  auto queued = waiting.read_reply();
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->status, 404);
  auto ready = readiness_turns(200);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200) << ready->body;
  EXPECT_EQ(logged("ready again: "), ready_again_before + 1);
}

// A client that stops reading a large streamed reply holds no worker: with a single one, another
// request is answered while that reply waits, and the reader then gets it whole.
TEST_F(OneWorkerTest, StalledReaderOfAStreamedReplyHoldsNoWorker) {
  // Far beyond what the sockets' buffers hold.
  const std::size_t size = std::size_t{12} << 20;
  for (const char* path : {"/v1/test/file?", "/v1/test/stream?", "/v1/test/stream?unsized=1&"}) {
    SCOPED_TRACE(path);
    RawConn stalled(port(), "127.0.0.1", 4096);
    ASSERT_TRUE(stalled.connected());
    ASSERT_TRUE(stalled.send(std::string("GET ") + path + "n=" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The reply is under way once its first bytes arrive; the reader then stops.
    ASSERT_TRUE(stalled.reply_begun(testing::kSuiteWait));
    RawConn other(port());
    ASSERT_TRUE(other.send("GET /v1/nowhere HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto answered = other.read_reply();
    ASSERT_TRUE(answered) << "the one worker is held by the stalled reader";
    EXPECT_EQ(answered->status, 404);
    auto whole = stalled.read_reply();
    ASSERT_TRUE(whole) << "the stalled reader's reply was cut";
    EXPECT_EQ(whole->status, 200);
    EXPECT_TRUE(whole->body == pattern(size));
    // The connection carries the next request.
    ASSERT_TRUE(stalled.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto next = stalled.read_reply();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
  }
}

// HEAD to a reply sent from a file, or made whole into one before it goes, gives its length and
// date, and no body.
TEST_F(OneWorkerTest, HeadOfAReplyFromAFileGivesItsLengthAndNoBody) {
  for (const char* target : {"/v1/test/file?n=70000", "/v1/test/stream?n=70000"}) {
    SCOPED_TRACE(target);
    auto head = ask(port(), "HEAD", target);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Length"), "70000");
    EXPECT_TRUE(imf_fixdate(head->header("Date"))) << head->head;
  }
}

// A reply made in steps holds its one copy in the temporary folder and nothing else: a reader that
// stops leaves the body there (and no worker), other replies are answered meanwhile, whatever the
// folder already holds, and the reader that goes on gets its reply whole. A reader that leaves in
// the middle ends its reply with a line that says so.
TEST_F(OneWorkerTest, AStalledReaderHoldsItsCopyAndNothingElse) {
  const std::size_t size = std::size_t{12} << 20;  // far beyond the sockets' buffers
  RawConn stalled(port(), "127.0.0.1", 4096);
  ASSERT_TRUE(stalled.send("GET /v1/test/stream?unsized=1&n=" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(stalled.reply_begun(testing::kSuiteWait));
  for (int i = 0; i < 3; ++i) {
    RawConn other(port());
    ASSERT_TRUE(other.send("GET /v1/test/stream?unsized=1&n=" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto answered = other.read_reply();
    ASSERT_TRUE(answered) << "a reply was refused while another's reader stalled";
    EXPECT_EQ(answered->status, 200);
    EXPECT_TRUE(answered->body == pattern(size));
  }
  // The stalled reply's copy, and the others' as they go, at most.
  EXPECT_LE(testing::UnnamedTempBytes(), 2 * size);

  auto whole = stalled.read_reply();
  ASSERT_TRUE(whole) << "the stalled reader's reply was cut";
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body == pattern(size));

  {
    RawConn leaving(port(), "127.0.0.1", 4096);
    ASSERT_TRUE(leaving.send("GET /v1/test/stream?unsized=1&n=" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(leaving.reply_begun(testing::kSuiteWait));
  }
  auto left = [] {
    for (const std::string& l : f->log_lines())
      if (l.starts_with("cut GET /v1/test/stream rid=") && l.ends_with(": the client left")) return true;
    return false;
  };
  for (const auto until = SteadyClock::now() + testing::kSuiteWait; !left() && SteadyClock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(left());
}

// A reader that was sent nothing yet when its copy is given up for room loses nothing by it: it is
// served from the newest copy, over HTTP/1.1 and HTTP/1.0 (which waits for a copy whole) alike.
TEST_F(OneWorkerTest, AReaderSentNothingWhenItsCopyGoesIsServedFromTheNewest) {
  for (const char* version : {"HTTP/1.1", "HTTP/1.0"}) {
    SCOPED_TRACE(version);
    RawConn conn(port());
    ASSERT_TRUE(conn.send(std::string("GET /v1/test/renewed ") + version + "\r\nHost: x\r\n\r\n"));
    // Given up before or after its reader follows it, the copy had sent that reader nothing.
    std::shared_ptr<http::SharedCopy> held;
    for (const auto until = SteadyClock::now() + testing::kSuiteWait; !held && SteadyClock::now() < until;) {
      {
        std::lock_guard lock(RenewedCopies::mu);
        held = std::exchange(RenewedCopies::held, nullptr);
      }
      if (!held) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(held) << "the route never made its copy";
    held->retire({"given up for the room a newer state's list needed", std::nullopt, ENOSPC});
    auto r = conn.read_reply();
    ASSERT_TRUE(r) << "the reader was cut";
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->body, RenewedCopies::kNewest);
  }
}

// A streamed reply whose temporary folder fails it is answered before its head with what failed:
// 507 naming the folder only for a full disk; a folder that is missing, not a folder or read-only,
// or no descriptor left, is the server's own trouble for a while: 503 "unavailable" with
// Retry-After. Either way the cause is in the log and no path of the server's in the reply.
TEST_F(OneWorkerTest, StreamedReplyRefusedByItsFolderSaysWhy) {
  // The connection is made before anything fails, and kept: one closing would free a descriptor.
  RawConn conn(port());
  ASSERT_TRUE(conn.send("GET /v1/nowhere HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.read_reply());
  for (const testing::TempFolderCase& c : testing::kTempFolderCases) {
    SCOPED_TRACE(c.name);
    auto broken = testing::Break(c);
    if (!broken) continue;
    std::optional<RawConn::Reply> r;
    for (const auto until = SteadyClock::now() + testing::kSuiteWait; SteadyClock::now() < until;) {
      ASSERT_TRUE(conn.send("GET /v1/test/stream?unsized=1&n=1000 HTTP/1.1\r\nHost: x\r\n\r\n"));
      r = conn.read_reply();
      // A descriptor a reply before let go of may have come free after the rest were taken.
      const bool stray = r && r->status == 200 && c.cause == testing::BrokenTempFolder::Cause::kNoDescriptors;
      if (!stray && (!r || r->body.find("\"code\":\"busy\"") == std::string::npos)) break;
      std::this_thread::sleep_for(10ms);
      broken->again();
    }
    broken->end();
    ASSERT_TRUE(r) << "the connection was dropped instead";
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_NE(r->body.find(std::string("\"code\":\"") + c.code + "\""), std::string::npos) << r->body;
    EXPECT_EQ(r->body.find(broken->folder()), std::string::npos) << r->body;
    EXPECT_EQ(r->header("Retry-After").empty(), c.status != 503);
    const std::string rid = r->header("X-Request-Id");
    EXPECT_TRUE(testing::LoggedCause(f->log_lines(), "error GET /v1/test/stream rid=" + rid + " from=127.0.0.1: ", c.err)) << rid;
  }
}

// A reply still going out when the shutdown drain's time is up is cut there, made in steps or made
// whole in memory, and has its one cut line as every other cut reply does.
TEST(DrainTest, AReplyCutAtTheDrainsEndHasItsCutLine) {
  const struct {
    const char* path;
    const char* target;
    bool reading;  // the client reads on while the drain cuts it, so its writes are completing
  } cases[] = {
      {"/v1/test/endless", "/v1/test/endless", false},
      {"/v1/test/memory", "/v1/test/memory?n=33554432", false},  // beyond what the sockets take at once
      {"/v1/test/endless", "/v1/test/endless", true},
      {"/v1/test/memory", "/v1/test/memory?n=33554432", true},
      // A copy kept gzipped, inflated for this reader as its writes complete.
      {"/v1/test/kept", "/v1/test/kept?n=67108864", false},
      {"/v1/test/kept", "/v1/test/kept?n=67108864", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Config config;
    config.drain_seconds = 1;
    testing::ServerFixture f("drain", config);
    // Far more bytes than the sockets take, to a reader that takes none of them; its producer is
    // done long before the drain (it never waits for its reader), and the reply is still going.
    f.server().router().get("/v1/test/endless", [](RequestContext&, const Request&) -> Result<Response> {
      Response reply;
      reply.content_type = "application/octet-stream";
      reply.stream_length = Response::kUnknownLength;
      reply.stream = [left = 64 << 20](ReplyWriter& out) mutable -> Result<bool> {
        left -= 65536;
        return out.write(std::string(65536, 'x')) && out.flush() && left > 0;
      };
      return reply;
    }, {.access = Access::kPublic});
    routeMemory(f.server().router());
    routeKept(f.server().router());
    RawConn stalled(port_of(f.base_url()), "127.0.0.1", 4096);
    ASSERT_TRUE(stalled.send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(stalled.reply_begun(testing::kSuiteWait));
    // Some 3 MiB/s at most: far from the whole reply when the drain's second is up.
    std::thread reader;
    if (c.reading) reader = std::thread([&] { stalled.trickle(32 * 1024, 10ms, 4s); });
    f.server().Stop();
    auto cuts = [&] {
      int n = 0;
      for (const std::string& l : f.log_lines())
        if (l.starts_with(std::string("cut GET ") + c.path + " rid=")) {
          EXPECT_TRUE(l.ends_with(": the shutdown drain's time ran out before the reply was whole")) << l;
          ++n;
        }
      return n;
    };
    for (const auto until = SteadyClock::now() + testing::kSuiteWait; cuts() == 0 && SteadyClock::now() < until;)
      std::this_thread::sleep_for(10ms);
    if (reader.joinable()) reader.join();
    EXPECT_TRUE(stalled.closed_within(testing::kSuiteWait));
    EXPECT_TRUE(stalled.was_reset()) << "the cut reply ended as if whole";
    EXPECT_EQ(cuts(), 1);
  }
}

// The value of a log line's field ("rid" in "... rid=X ..."), or "".
std::string logField(const std::string& line, const std::string& name) {
  const auto at = line.find(" " + name + "=");
  if (at == std::string::npos) return {};
  const auto from = at + name.size() + 2;
  return line.substr(from, line.find_first_of(" :", from) - from);
}

// Each request's log lines carry an id of the service's own beside the client's, which may repeat:
// two streamed replies under one client id, one whole and one cut by the shutdown drain, leave two
// status lines told apart, and the cut one its cut line.
TEST(DrainTest, RepliesUnderOneClientIdAreToldApartAndTheCutOneHasItsLine) {
  Config config;
  config.drain_seconds = 1;
  testing::ServerFixture f("drainids", config);
  // n=N bytes, else far more than the sockets take.
  f.server().router().get("/v1/test/endless", [](RequestContext&, const Request& req) -> Result<Response> {
    Response reply;
    reply.content_type = "application/octet-stream";
    reply.stream_length = Response::kUnknownLength;
    const auto n = req.query_value("n");
    reply.stream = [left = n ? std::stoull(*n) : 64ull << 20](ReplyWriter& out) mutable -> Result<bool> {
      const auto piece = std::min<unsigned long long>(left, 65536);
      left -= piece;
      return out.write(std::string(piece, 'x')) && out.flush() && left > 0;
    };
    return reply;
  }, {.access = Access::kPublic});
  const std::string fields = " HTTP/1.1\r\nHost: x\r\nX-Request-Id: twice-sent\r\n\r\n";
  RawConn stalled(port_of(f.base_url()), "127.0.0.1", 4096);
  ASSERT_TRUE(stalled.send("GET /v1/test/endless" + fields));
  ASSERT_TRUE(stalled.reply_begun(testing::kSuiteWait));
  RawConn whole(port_of(f.base_url()), "127.0.0.2");
  ASSERT_TRUE(whole.send("GET /v1/test/endless?n=1000" + fields));
  auto reply = whole.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.size(), 1000u);
  EXPECT_EQ(reply->header("X-Request-Id"), "twice-sent");

  f.server().Stop();
  const std::string drained = ": the shutdown drain's time ran out before the reply was whole";
  auto cutLine = [&]() -> std::optional<std::string> {
    for (const std::string& l : f.log_lines())
      if (l.starts_with("cut GET /v1/test/endless ") && l.ends_with(drained)) return l;
    return std::nullopt;
  };
  for (const auto until = SteadyClock::now() + testing::kSuiteWait; !cutLine() && SteadyClock::now() < until;)
    std::this_thread::sleep_for(10ms);
  const auto cut = cutLine();
  ASSERT_TRUE(cut) << "no cut line for the reply the drain cut";
  EXPECT_EQ(logField(*cut, "client_rid"), "twice-sent") << *cut;
  std::vector<std::string> rids;
  for (const std::string& l : f.log_lines()) {
    if (!l.starts_with("GET /v1/test/endless 200 ")) continue;
    EXPECT_EQ(logField(l, "client_rid"), "twice-sent") << l;
    rids.push_back(logField(l, "rid"));
  }
  ASSERT_EQ(rids.size(), 2u);
  EXPECT_NE(rids[0], rids[1]);
  EXPECT_NE(std::find(rids.begin(), rids.end(), logField(*cut, "rid")), rids.end()) << *cut;
}

// A short idle time: a reply's client is cut when it takes no byte for two seconds, never for how
// slowly it reads.
class ReaderPaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Config config;
    config.reply_hold_seconds = 2;
    f = new testing::ServerFixture("readerpace", config);
    routeFile(f->server().router());
    routeStream(f->server().router());
    routeMemory(f->server().router());
    routeKept(f->server().router(), &breakOff);
    // n=N bytes, and then its producer breaks off.
    f->server().router().get("/v1/test/broken", [](RequestContext&, const Request& req) -> Result<Response> {
      Response reply;
      reply.content_type = "application/octet-stream";
      // sized=1: it announces a length it never reaches.
      reply.stream_length = req.query_value("sized") ? std::stoul(req.query_value("n").value_or("0")) + 1
                                                     : Response::kUnknownLength;
      reply.stream = [left = std::stoul(req.query_value("n").value_or("0"))](ReplyWriter& out) mutable -> Result<bool> {
        // Once its head has reached the client, so that the break comes after it.
        if (left == 0 && !breakOff.load()) {
          std::this_thread::sleep_for(5ms);
          return true;
        }
        if (left == 0) return fail("the producer broke off");
        const std::size_t piece = std::min<std::size_t>(left, 65536);
        left -= piece;
        if (!out.write(std::string(piece, 'x')) || !out.flush()) return false;
        return true;
      };
      return reply;
    }, {.access = Access::kPublic});
  }
  static void TearDownTestSuite() { delete f; }
  static int port() { return port_of(f->base_url()); }
  static inline std::atomic<bool> breakOff{false};
  // How many cut lines the reply under this id has, that say why.
  static int cut_logged(const std::string& path, const std::string& rid, std::string_view why = "") {
    int n = 0;
    for (const std::string& l : f->log_lines())
      if (l.starts_with("cut GET " + path + " ") && l.find(rid) != std::string::npos &&
          l.find(why) != std::string::npos)
        ++n;
    return n;
  }
  static testing::ServerFixture* f;
};
testing::ServerFixture* ReaderPaceTest::f = nullptr;

const struct PaceCase {
  const char* path;
  const char* target;  // before n=
} kPaceCases[] = {
    {"/v1/test/file", "/v1/test/file?"},
    {"/v1/test/stream", "/v1/test/stream?"},
    {"/v1/test/stream", "/v1/test/stream?unsized=1&"},
    {"/v1/test/memory", "/v1/test/memory?"},
    // Kept gzipped, inflated for these readers, which admit no gzip.
    {"/v1/test/kept", "/v1/test/kept?"},
};

// A slow reader, with a small window so the service's writes move at its pace, that goes on reading
// for three idle times gets the whole reply, from a file, made in steps or from memory, and no cut
// line.
TEST_F(ReaderPaceTest, AReaderThatKeepsReadingIsServedToTheEnd) {
  const std::size_t size = std::size_t{12} << 20;  // beyond the sockets' buffers and the account's part
  for (const PaceCase& c : kPaceCases) {
    SCOPED_TRACE(c.target);
    RawConn slow(port(), "127.0.0.1", 4096);
    ASSERT_TRUE(slow.send(std::string("GET ") + c.target + "n=" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    bool ended = false;
    const std::size_t slowly = slow.trickle(1024, 50ms, 6s, &ended);
    EXPECT_FALSE(ended) << "cut while it read, after " << slowly << " bytes";
    EXPECT_LT(slowly, std::size_t{1} << 20) << "the reader was not slow";
    auto whole = slow.read_reply();
    ASSERT_TRUE(whole) << "the slow reader's reply was cut";
    EXPECT_EQ(whole->status, 200);
    EXPECT_TRUE(whole->body == pattern(size)) << whole->body.size() << " bytes";
    EXPECT_FALSE(cut_logged(c.path, whole->header("X-Request-Id")));
  }
}

// A reader that stops is cut once it has taken no byte for the idle time, whether its reply comes
// from a file, is still being made or was made whole in memory, and the cut leaves its one line.
TEST_F(ReaderPaceTest, AReaderThatStopsIsCutAfterTheIdleTimeWithItsLine) {
  const std::size_t size = std::size_t{12} << 20;
  for (const PaceCase& c : {kPaceCases[0], kPaceCases[2], kPaceCases[3], kPaceCases[4]}) {
    SCOPED_TRACE(c.target);
    RawConn stalled(port(), "127.0.0.1", 4096);
    ASSERT_TRUE(stalled.send(std::string("GET ") + c.target + "n=" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto head = stalled.read_reply(testing::kSuiteWait, true);
    ASSERT_TRUE(head);
    ASSERT_EQ(head->status, 200);
    const std::string rid = head->header("X-Request-Id");
    ASSERT_FALSE(rid.empty());
    for (const auto until = SteadyClock::now() + testing::kSuiteWait;
         !cut_logged(c.path, rid, "took no byte") && SteadyClock::now() < until;)
      std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(stalled.closed_within(testing::kSuiteWait));
    EXPECT_EQ(cut_logged(c.path, rid, "took no byte"), 1) << rid;
    EXPECT_EQ(cut_logged(c.path, rid), 1) << rid;
  }
}

// An HTTP/1.0 client has no chunked framing: a reply made in steps reaches it once it is whole, with
// its length, never as an empty 200 nor one ended by a close.
TEST_F(ReaderPaceTest, AnHttp10ClientGetsTheWholeReplyWithItsLength) {
  for (const std::size_t size : {std::size_t{1000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    RawConn conn(port());
    ASSERT_TRUE(conn.send("GET /v1/test/stream?unsized=1&n=" + std::to_string(size) + " HTTP/1.0\r\nHost: x\r\n\r\n"));
    auto r = conn.read_reply();
    ASSERT_TRUE(r) << "no whole reply";
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->header("Transfer-Encoding").empty()) << r->head;
    EXPECT_EQ(r->header("Content-Length"), std::to_string(size)) << r->head;
    EXPECT_TRUE(r->body == pattern(size)) << r->body.size() << " bytes";
    EXPECT_TRUE(conn.closed_within(testing::kSuiteWait));
  }
}

// A streamed reply's producer (and what it holds: a database read) never waits for its reader: a
// reply far beyond what the sockets take is made whole while its reader reads nothing, then read
// whole.
TEST(ProducerPaceTest, AStreamedReplysProducerNeverWaitsForItsReader) {
  Config config;
  config.reply_hold_seconds = 3600;  // a reader is never cut for idling here
  testing::ServerFixture f("producerpace", config);
  static std::weak_ptr<int> producing;
  f.server().router().get("/v1/test/held", [](RequestContext&, const Request& req) -> Result<Response> {
    const std::size_t n = std::stoul(req.query_value("n").value_or("0"));
    auto token = std::make_shared<int>(0);
    producing = token;
    Response reply;
    reply.content_type = "application/octet-stream";
    reply.stream_length = Response::kUnknownLength;
    reply.stream = [token, bytes = std::make_shared<const std::string>(pattern(n)), at = std::size_t{0}](
                       ReplyWriter& out) mutable -> Result<bool> {
      const std::size_t piece = std::min<std::size_t>(1 << 20, bytes->size() - at);
      if (!out.write(std::string_view(*bytes).substr(at, piece)) || !out.flush()) return false;
      at += piece;
      return at < bytes->size();
    };
    return reply;
  }, {.access = Access::kPublic});
  const std::size_t size = std::size_t{80} << 20;
  RawConn stalled(port_of(f.base_url()), "127.0.0.1", 4096);
  ASSERT_TRUE(stalled.send("GET /v1/test/held?n=" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(stalled.reply_begun(testing::kSuiteWait));
  for (const auto until = SteadyClock::now() + testing::kSuiteWait; !producing.expired() && SteadyClock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(producing.expired()) << "the producer waited for its reader";
  auto reply = stalled.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->body == pattern(size));
}

// A client that shuts its sending side after the request still wants the reply: streamed, from a
// file, or from memory, over HTTP/1.1 or 1.0, it gets it whole.
TEST_F(ReaderPaceTest, AHalfClosedClientGetsItsReply) {
  const std::size_t size = 300 * 1024;
  const char* targets[] = {"/v1/test/stream?unsized=1&", "/v1/test/stream?", "/v1/test/file?", "/v1/test/memory?",
                           "/v1/test/kept?"};
  for (const char* version : {"HTTP/1.1", "HTTP/1.0"})
    for (const char* target : targets) {
      SCOPED_TRACE(std::string(target) + " " + version);
      RawConn conn(port());
      ASSERT_TRUE(conn.send(std::string("GET ") + target + "n=" + std::to_string(size) + " " + version +
                            "\r\nHost: x\r\nConnection: close\r\n\r\n"));
      ASSERT_TRUE(conn.half_close());
      auto r = conn.read_reply();
      ASSERT_TRUE(r) << "no whole reply";
      EXPECT_EQ(r->status, 200);
      EXPECT_TRUE(r->body == pattern(size)) << r->body.size() << " bytes";
      EXPECT_FALSE(conn.was_reset());
    }
}

// A reply cut after its head never looks whole: whether it announced its length (as an HTTP/1.0
// client always gets it) or goes chunked, it ends in a reset rather than an orderly close.
TEST_F(ReaderPaceTest, AReplyCutAfterItsHeadNeverLooksWhole) {
  const struct {
    const char* version;
    bool sized;
    const char* target;
  } cases[] = {{"HTTP/1.0", true, "/v1/test/broken?sized=1&"},
               {"HTTP/1.1", true, "/v1/test/broken?sized=1&"},
               {"HTTP/1.1", false, "/v1/test/broken?"},
               // Kept gzipped and inflated as it goes: chunked, cut in the middle of its inflating.
               {"HTTP/1.1", false, "/v1/test/kept?break=1&"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.version);
    RawConn conn(port());
    ASSERT_TRUE(conn.send(std::string("GET ") + c.target + "n=" + std::to_string(1 << 20) + " " + c.version +
                          "\r\nHost: x\r\n\r\n"));
    breakOff = false;
    auto head = conn.read_reply(testing::kSuiteWait, true);
    breakOff = true;
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Length").empty(), !c.sized) << head->head;
    // A head that goes before its body is whole tells its client the length is not known yet.
    EXPECT_EQ(head->header(kBeingPrepared), c.sized ? "" : "true") << head->head;
    EXPECT_FALSE(conn.read_reply()) << "the cut reply was taken as whole";
    EXPECT_TRUE(conn.closed_within(testing::kSuiteWait));
    EXPECT_TRUE(conn.was_reset()) << "ended by an orderly close";
  }
}

// --- the real binary ---

class ServerProcess {
 public:
  // Starts kivo-server on a free port over a fresh schema; port() is 0 when it did not come up.
  // log_pipe_bytes: the capacity of the pipe its standard error goes to (0: the system's).
  explicit ServerProcess(std::vector<std::string> flags, int log_pipe_bytes = 0) : schema_("sigterm") {
    int err_pipe[2];
    if (::pipe(err_pipe) != 0) return;
    if (log_pipe_bytes > 0) ::fcntl(err_pipe[0], F_SETPIPE_SZ, log_pipe_bytes);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err_pipe[1], 2);
      ::close(err_pipe[0]);
      std::vector<std::string> args = {"kivo-server", "--database", kivo::testing::database_url(), "--schema",
                                       schema_.name(), "--listen", "127.0.0.1:0", "--state-dir", "/tmp"};
      args.insert(args.end(), flags.begin(), flags.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(KIVO_SERVER_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(err_pipe[1]);
    err_ = err_pipe[0];
    // "kivo-server: listening on 127.0.0.1:PORT"
    const auto until = SteadyClock::now() + testing::kSuiteWait;
    while (port_ == 0 && SteadyClock::now() < until) {
      pollfd p{err_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(err_, buf, sizeof buf);
      if (n <= 0) break;
      out_.append(buf, static_cast<std::size_t>(n));
      if (auto at = out_.find("listening on 127.0.0.1:"); at != std::string::npos && out_.find('\n', at) != std::string::npos)
        port_ = std::atoi(out_.c_str() + at + 23);
    }
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }
  int port() const { return port_; }
  const std::string& output() const { return out_; }
  const kivo::testing::SuiteSchema& schema() const { return schema_; }
  // Whether its standard error's pipe, which the test stopped reading once the port was known, can
  // take no more than a short line: the service's next log line waits.
  bool log_pipe_full() const {
    int queued = 0;
    const int capacity = ::fcntl(err_, F_GETPIPE_SZ);
    return ::ioctl(err_, FIONREAD, &queued) == 0 && capacity > 0 && capacity - queued < 128;
  }
  // Everything it wrote to standard error, read to the end: once it has exited.
  const std::string& whole_output() {
    char buf[4096];
    for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) out_.append(buf, static_cast<std::size_t>(n));
    return out_;
  }
  bool signal(int sig) { return ::kill(pid_, sig) == 0; }
  // The exit status within the time, or -1 (then the process is killed).
  int wait_exit(std::chrono::seconds within) {
    int status = -1;
    const auto until = SteadyClock::now() + within;
    while (SteadyClock::now() < until) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return status;
      }
      std::this_thread::sleep_for(100ms);
    }
    return -1;
  }
  // Whether a new connection is refused within the time (the listener has closed).
  bool refuses_within(std::chrono::seconds within) const {
    const auto until = SteadyClock::now() + within;
    while (SteadyClock::now() < until) {
      RawConn late(port_);
      if (!late.connected()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  kivo::testing::SuiteSchema schema_;
  pid_t pid_ = -1;
  int err_ = -1;
  int port_ = 0;
  bool exited_ = false;
  std::string out_;
};

// SIGTERM, once the grace is over, stops accepting, lets the request in flight finish, then exits 0.
TEST(ServerProcessTest, SigtermDrainsTheRequestInFlightAndExitsZero) {
  ServerProcess server({"--stop-grace-seconds", "1"});
  ASSERT_GT(server.port(), 0) << server.output();

  // In flight: the head and half the body of a sign-in are in.
  const std::string body = R"({"email":"nobody@kivo.test","password":"not a password","remember":false})";
  RawConn conn(server.port());
  ASSERT_TRUE(conn.send("POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));
  std::this_thread::sleep_for(300ms);  // lets the head reach the service; the outcome does not depend on it
  ASSERT_TRUE(server.signal(SIGTERM));
  EXPECT_TRUE(server.refuses_within(testing::kSuiteWait));
  ASSERT_TRUE(conn.send(body.substr(10)));
  auto reply = conn.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->header("Connection"), "close");

  const int status = server.wait_exit(testing::kSuiteWait);
  ASSERT_NE(status, -1) << "the service did not exit after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Within the grace after SIGTERM, readiness says no while requests, on new connections and on kept
// ones, are still served (each reply closing its connection); a second signal ends the grace.
TEST(ServerProcessTest, SigtermFirstTurnsReadinessAwayWhileStillServing) {
  ServerProcess server({"--stop-grace-seconds", "600"});
  ASSERT_GT(server.port(), 0) << server.output();
  const std::string health = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  RawConn kept(server.port());
  ASSERT_TRUE(kept.send(health));
  ASSERT_TRUE(kept.read_reply());

  ASSERT_TRUE(server.signal(SIGTERM));
  std::optional<RawConn::Reply> ready;
  for (const auto until = SteadyClock::now() + testing::kSuiteWait; SteadyClock::now() < until;) {
    RawConn probe(server.port());
    ASSERT_TRUE(probe.connected()) << "the listener closed at once";
    ASSERT_TRUE(probe.send("GET /readyz HTTP/1.1\r\nHost: x\r\n\r\n"));
    ready = probe.read_reply();
    ASSERT_TRUE(ready);
    if (ready->status == 503) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(ready->status, 503);
  EXPECT_NE(ready->body.find("stopping"), std::string::npos) << ready->body;

  for (RawConn* c : {&kept, static_cast<RawConn*>(nullptr)}) {
    std::optional<RawConn> fresh;
    if (c == nullptr) c = &fresh.emplace(server.port());
    ASSERT_TRUE(c->send(health));
    auto r = c->read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("Connection"), "close");
  }

  ASSERT_TRUE(server.signal(SIGTERM));
  EXPECT_TRUE(server.refuses_within(testing::kSuiteWait));
  const int status = server.wait_exit(testing::kSuiteWait);
  ASSERT_NE(status, -1) << "the service did not exit after the second signal";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// SIGTERM ends the process within its grace and drain however its workers hang, with requests
// queued behind them: on a table the test keeps locked (the process then says what it left), or on
// a log nobody reads any more (a full pipe), which nothing of the stop may wait on.
TEST(ServerProcessTest, SigtermEndsAProcessWhoseWorkersHang) {
  for (const bool on_lock : {true, false}) {
    SCOPED_TRACE(on_lock ? "waiting on a lock" : "writing to a full log");
    std::vector<std::string> flags = {"--workers", "2", "--stop-grace-seconds", "1", "--drain-seconds", "1"};
    if (on_lock)
      flags.insert(flags.end(), {"--database-wait-ms", "3600000", "--lock-timeout", "0", "--statement-timeout", "0"});
    ServerProcess server(flags, on_lock ? 0 : 4096);
    ASSERT_GT(server.port(), 0) << server.output();
    std::optional<kivo::testing::HeldLock> lock;
    std::vector<std::unique_ptr<RawConn>> conns;
    if (on_lock) {
      // Every request reads the organization first.
      lock.emplace(kivo::testing::database_url(),
                   "LOCK TABLE " + server.schema().name() + ".organizations IN ACCESS EXCLUSIVE MODE");
      for (int i = 0; i < 4; ++i) {
        conns.push_back(std::make_unique<RawConn>(server.port()));
        ASSERT_TRUE(conns.back()->send("GET /v1/auth/me HTTP/1.1\r\nHost: x\r\n\r\n"));
      }
      bool both_wait = false;
      for (const auto until = SteadyClock::now() + testing::kSuiteWait; !both_wait && SteadyClock::now() < until;) {
        auto waiting = server.schema().query_value(
            "SELECT COUNT(*) FROM pg_locks WHERE NOT granted AND relation = 'organizations'::regclass");
        both_wait = waiting && *waiting == "2";
        if (!both_wait) std::this_thread::sleep_for(50ms);
      }
      ASSERT_TRUE(both_wait) << "the workers never waited on the lock";
    } else {
      // Each request leaves a log line: a few hundred fill the pipe, and the workers wait to write.
      const std::string request = "GET /v1/test/nothing-here HTTP/1.1\r\nHost: x\r\n\r\n";
      std::string pipelined;
      for (int i = 0; i < 60; ++i) pipelined += request;
      for (int i = 0; i < 8; ++i) {
        conns.push_back(std::make_unique<RawConn>(server.port()));
        ASSERT_TRUE(conns.back()->send(pipelined));
      }
      const auto until = SteadyClock::now() + testing::kSuiteWait;
      while (!server.log_pipe_full() && SteadyClock::now() < until) std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(server.log_pipe_full()) << "the log never filled its pipe";
    }

    ASSERT_TRUE(server.signal(SIGTERM));
    const int status = server.wait_exit(300s);
    ASSERT_NE(status, -1) << "the service did not exit after SIGTERM";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (on_lock) {
      const std::string& out = server.whole_output();
      EXPECT_NE(out.find("kivo-server: stopped; left unfinished: 2 requests running"), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace kivo::server
