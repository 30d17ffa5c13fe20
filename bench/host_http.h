// A benchmark's keep-alive HTTP connection set up as the host's service client sets it up: libcurl
// offering every encoding it decodes (CURLOPT_ACCEPT_ENCODING ""), so replies come compressed
// wherever the service compresses them for the host, and are decoded here as the host decodes them.
#pragma once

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
  const std::string& body() const { return body_; }

 private:
  void* curl_ = nullptr;
  void* headers_ = nullptr;
  std::string body_;
};

// Once per process, before any connection is made, and once after the last one is gone.
void HostHttpStart();
void HostHttpStop();

}  // namespace kivo::bench
