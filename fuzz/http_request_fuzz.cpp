// The request head and the body framing as the service reads them off a connection. One transport
// with the service's limits listens on a loopback port; each input is what a client sends on a new
// connection (one request or several, pipelined), after which the client closes its sending side
// and reads the reply to the end. The application reads every body as the service does: a form
// through the multipart reader, anything else into memory, both within a route's limit (small
// here, so that bodies over it are common). Whatever the input, what comes back is HTTP replies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "server/http.h"
#include "server/http/multipart.h"
#include "server/http/transport.h"

using namespace kivo::server;

namespace {

constexpr std::size_t kRouteLimit = 4096;
constexpr std::size_t kMultipartSlack = 1024;

struct Body {
  std::string text;
  std::optional<http::MultipartReader> form;
  std::uint64_t total = 0;
  bool over = false;
};

Response plain(int status) { return Response::text("done\n", "text/plain", status); }

void serve(const std::shared_ptr<http::Exchange>& ex) {
  const Request& req = ex->request();
  if (!ex->has_body()) return ex->send(plain(200), kRouteLimit);
  auto boundary = http::multipart_boundary(req.header("Content-Type"));
  if (auto announced = ex->content_length(); announced && *announced > kRouteLimit + (boundary ? kMultipartSlack : 0))
    return ex->send(plain(413), kRouteLimit + kMultipartSlack);
  auto body = std::make_shared<Body>();
  Body* b = body.get();
  auto count = [b](std::string_view d) {
    b->total += d.size();
    return !(b->over = b->total > kRouteLimit);
  };
  std::function<bool(std::string_view)> sink;
  if (boundary) {
    b->form.emplace(*boundary, [](const http::PartHead&) { return true; }, count);
    sink = [b](std::string_view d) { return b->form->feed(d); };
  } else {
    sink = [b, count](std::string_view d) { return count(d) && (b->text.append(d), true); };
  }
  ex->read_body(kRouteLimit + (boundary ? kMultipartSlack : 0), std::move(sink), [ex, body](http::BodyOutcome o) {
    using O = http::BodyOutcome;
    if (o == O::kTimedOut || o == O::kBroken) return ex->abort();
    if (o == O::kTooLarge || body->over) return ex->send(plain(413), kRouteLimit + kMultipartSlack);
    if (o == O::kRefused || (body->form && !body->form->finished())) return ex->send(plain(400), kRouteLimit);
    ex->send(plain(200), kRouteLimit);
  });
}

struct Service {
  std::unique_ptr<http::Transport> transport;
  std::thread runner;
  int port = 0;

  Service() {
    http::Limits limits;  // the service's own, but for the number of threads
    limits.io_threads = 2;
    limits.workers = 4;
    transport = std::make_unique<http::Transport>(limits, serve);
    auto bound = transport->bind("127.0.0.1", 0);
    if (!bound) {
      std::fprintf(stderr, "http_request_fuzz: %s\n", bound.error().text().c_str());
      std::abort();
    }
    port = *bound;
    runner = std::thread([this] { (void)transport->run(); });
  }
  ~Service() {
    transport->stop();
    runner.join();
  }
};

// Sends the input and reads until the service closes; both at once, so that neither side can
// block the other.
std::string exchange(int port, std::string_view out) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Far past every deadline of the service: a connection still open then is a fault.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // libFuzzer's own timeout alarm interrupts a blocking call now and then: a signal, not the
  // service, so the wait resumes.
  auto wait = [&](short events, const char* what) -> short {
    for (;;) {
      pollfd p{fd, events, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        std::perror("http_request_fuzz: poll");
        std::abort();
      }
      if (ready == 0) {
        std::fprintf(stderr, "http_request_fuzz: %s\n", what);
        std::abort();
      }
      return p.revents;
    }
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Interrupted, the connect goes on by itself; its outcome is the socket's error once writable.
    int error = errno;
    if (error == EINTR) {
      wait(POLLOUT, "the service never took the connection");
      socklen_t len = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    }
    if (error != 0) {
      std::fprintf(stderr, "http_request_fuzz: connect: %s\n", std::strerror(error));
      std::abort();
    }
  }
  std::string in;
  bool writing = true;
  if (out.empty()) ::shutdown(fd, SHUT_WR), writing = false;
  for (;;) {
    const short revents = wait(static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), "the service kept the connection open");
    if (writing && (revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) out.remove_prefix(static_cast<std::size_t>(n));
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || out.empty()) {
        ::shutdown(fd, SHUT_WR);
        writing = false;
      }
    }
    if (revents & (POLLIN | POLLERR | POLLHUP)) {
      char buf[16384];
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) in.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
  }
  ::close(fd);
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Service service;
  const std::string reply = exchange(service.port, std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reply.empty() && !reply.starts_with("HTTP/1.1 ")) {
    std::fprintf(stderr, "http_request_fuzz: the service wrote %.80s\n", reply.c_str());
    std::abort();
  }
  return 0;
}
