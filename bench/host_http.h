// A benchmark's keep-alive HTTP connection set up as the host's service client sets it up: libcurl
// offering every encoding it decodes (CURLOPT_ACCEPT_ENCODING ""), so replies come compressed
// wherever the service compresses them for the host, and are decoded here as the host decodes them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo::bench {

class HostHttp {
 public:
  // token: a session token sent as the bearer; empty sends none.
  explicit HostHttp(const std::string& token = "");
  ~HostHttp();
  HostHttp(const HostHttp&) = delete;
  HostHttp& operator=(const HostHttp&) = delete;

  // The reply's status, 0 when no reply came; the decoded body is in body().
  long get(const std::string& url);
  // The same for a POST of a JSON body on the same connection.
  long post(const std::string& url, const std::string& json);
  const std::string& body() const { return body_; }

  // Of the last get: seconds from the request to the reply's first byte, the body's bytes as they
  // came over the wire (gzipped when the reply was), and seconds from the request until the decoded
  // body held mark bytes (0 when it never did): how soon the first rows of a list are in hand.
  double firstByteSeconds() const;
  std::uint64_t receivedBytes() const;
  void setMark(std::size_t bytes) { mark_ = bytes; }
  double markSeconds() const { return marked_; }

 private:
  static std::size_t append(char* data, std::size_t, std::size_t n, void* self);
  long perform(const std::string& url);

  void* curl_ = nullptr;
  void* headers_ = nullptr;
  void* post_headers_ = nullptr;
  std::string body_;
  std::size_t mark_ = 0;
  std::chrono::steady_clock::time_point began_;
  double marked_ = 0;
};

// Once per process, before any connection is made, and once after the last one is gone.
void HostHttpStart();
void HostHttpStop();

}  // namespace kivo::bench
