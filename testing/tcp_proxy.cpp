#include "testing/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kivo::testing {

namespace {

// A slow link takes from its sender only what crosses it: the relay's receive buffers hold about a
// moment's bytes at its rate, so the rest waits, unacknowledged, in the sender's own send queue, as
// it would behind a real slow link, rather than in a buffer of the relay's that acknowledges it at
// once. Set before the connection is made, so that the window it opens with is as small.
void narrow_receive_buffer(int fd, std::size_t bytes_per_second) {
  if (bytes_per_second == 0) return;
  const int bytes = static_cast<int>(std::clamp<std::size_t>(bytes_per_second / 8, 1024, 1 << 20));
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int connect_loopback(int port, std::size_t bytes_per_second) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  narrow_receive_buffer(fd, bytes_per_second);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A throttled relay passes a slice of its rate each tick, so bytes keep moving as on a slow link
// rather than in bursts with pauses between them.
constexpr auto kTick = std::chrono::milliseconds(10);
constexpr std::size_t kTicksPerSecond = 100;

// Copies both ways until either side ends; the fds are closed by the caller. While frozen it reads
// nothing, so both sides' bytes wait in the kernel as they would for a stopped process.
void relay(int a, int b, const std::atomic<bool>& frozen, const std::atomic<std::size_t>& rate) {
  char buf[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (frozen) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (::poll(fds, 2, 100) < 0) return;
    const std::size_t per_second = rate;
    const std::size_t room =
        per_second == 0 ? sizeof buf : std::clamp<std::size_t>(per_second / kTicksPerSecond, 1, sizeof buf);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::recv(fds[i].fd, buf, room, 0);
      if (n <= 0) return;
      for (ssize_t off = 0; off < n;) {
        ssize_t w = ::send(fds[1 - i].fd, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
        if (w <= 0) return;
        off += w;
      }
    }
    if (per_second != 0) std::this_thread::sleep_for(kTick);
  }
}

}  // namespace

struct TcpProxy::Impl {
  int upstream = 0;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> frozen{false};
  std::atomic<std::size_t> rate{0};
  std::atomic<int> accepted{0};
  std::mutex mu;
  bool cut = false;
  std::vector<int> live;  // both ends of every relayed connection
  std::vector<std::thread> relays;
  std::thread acceptor;

  void shut_all() {
    for (int fd : live) ::shutdown(fd, SHUT_RDWR);
  }

  void accept_loop() {
    while (!stopping) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard lock(mu);
      int server = cut ? -1 : connect_loopback(upstream, rate);
      if (server < 0) {
        ::close(client);
        continue;
      }
      ++accepted;
      live.push_back(client);
      live.push_back(server);
      relays.emplace_back([this, client, server] {
        relay(client, server, frozen, rate);
        std::lock_guard lock(mu);
        std::erase(live, client);
        std::erase(live, server);
        ::close(client);
        ::close(server);
      });
    }
  }
};

TcpProxy::TcpProxy(int upstream_port) : impl_(std::make_unique<Impl>()) {
  impl_->upstream = upstream_port;
  impl_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (impl_->listener < 0 || ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(impl_->listener, 64) != 0 || ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("tcp proxy: cannot listen on 127.0.0.1");
  impl_->port = ntohs(a.sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

TcpProxy::~TcpProxy() {
  impl_->stopping = true;
  impl_->frozen = false;
  impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mu);
    impl_->shut_all();
  }
  for (auto& t : impl_->relays) t.join();
  ::close(impl_->listener);
}

int TcpProxy::port() const { return impl_->port; }

void TcpProxy::cut() {
  std::lock_guard lock(impl_->mu);
  impl_->cut = true;
  impl_->shut_all();
}

void TcpProxy::restore() {
  std::lock_guard lock(impl_->mu);
  impl_->cut = false;
}

void TcpProxy::drop() {
  std::lock_guard lock(impl_->mu);
  impl_->shut_all();
}

void TcpProxy::freeze() { impl_->frozen = true; }

void TcpProxy::thaw() { impl_->frozen = false; }

void TcpProxy::throttle(std::size_t bytes_per_second) {
  impl_->rate = bytes_per_second;
  // Accepted connections take the listener's buffer size.
  narrow_receive_buffer(impl_->listener, bytes_per_second);
}

int TcpProxy::accepted() const { return impl_->accepted.load(); }

int url_port(const std::string& url) {
  auto scheme = url.find("://");
  auto host_start = url.find('@', scheme == std::string::npos ? 0 : scheme + 3);
  host_start = host_start == std::string::npos ? (scheme == std::string::npos ? 0 : scheme + 3) : host_start + 1;
  auto colon = url.find(':', host_start);
  auto end = url.find_first_of("/?", host_start);
  if (colon == std::string::npos || (end != std::string::npos && colon > end)) return -1;
  try {
    return std::stoi(url.substr(colon + 1, end - colon - 1));
  } catch (...) {
    return -1;
  }
}

std::string with_url_port(const std::string& url, int port) {
  int old = url_port(url);
  if (old < 0) return url;
  const std::string needle = ":" + std::to_string(old);
  auto at = url.find(needle, url.find('@') == std::string::npos ? 0 : url.find('@'));
  return url.substr(0, at) + ":" + std::to_string(port) + url.substr(at + needle.size());
}

}  // namespace kivo::testing
