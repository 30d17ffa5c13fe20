// Test support: a TCP relay on 127.0.0.1 in front of another loopback port, which a test cuts (every
// relayed connection closed, new ones closed as they arrive) and restores: a database that goes
// away and comes back, seen from its clients, without touching the database or its other users.
// It can also freeze: connections stay open and new ones are accepted, but nothing passes either
// way until it thaws, as with a database whose processes are stopped. And it can be a slow link: a
// rate that paces what it passes, a few bytes at a time, so something always moves.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kivo::testing {

class TcpProxy {
 public:
  // Throws std::runtime_error when it cannot listen.
  explicit TcpProxy(int upstream_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const;
  void cut();
  void restore();
  // Every relayed connection closed, frozen or not; new ones are relayed as before.
  void drop();
  void freeze();
  void thaw();
  // Every connection passes at most bytes_per_second each way from now on; 0: as fast as it can.
  // From the first slow rate on, the relay holds only about a moment's bytes of each connection at
  // that rate, as a slow link does, even once it is fast again.
  void throttle(std::size_t bytes_per_second);
  // Connections accepted so far (frozen or not; not those refused while cut).
  int accepted() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The port of a "scheme://user@host:PORT/..." URL, or -1.
int url_port(const std::string& url);
// The URL with its port replaced.
std::string with_url_port(const std::string& url, int port);

}  // namespace kivo::testing
