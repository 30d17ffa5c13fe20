// Test support: a stand-in quotation service on 127.0.0.1 that answers from a table of replies
// and records every request it receives.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo::apiclient::testing {

struct FakeReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;  // answer late (time-out tests)
  // The head and this many bytes of the body go, then nothing more until release(): a reply that
  // stalls, or one a test watches arriving. It goes with its length and uncompressed.
  std::optional<std::size_t> pause_at;
};

struct FakeFile {
  std::string field;
  std::string file_name;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<FakeFile> files;

  bool has_header(const std::string& name) const;
  std::string header(const std::string& name) const;
};

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:<port>", without a trailing "/".
  std::string url() const;
  // Answers method + target (path with its query) with reply; later calls replace earlier ones.
  // Unknown routes get 404 {"error":"no route"}.
  void on(const std::string& method, const std::string& target, FakeReply reply);
  std::vector<RecordedRequest> requests() const;
  void clear_requests();
  // Paused replies go on, and later ones no longer pause.
  void release();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::apiclient::testing
