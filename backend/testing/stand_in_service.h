// Test support for the bound objects' tests: a quotation service on 127.0.0.1 that answers from a
// table of replies and records what it was sent. Implemented in stand_in_service.cpp, so
// only the test binary carries the HTTP server.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kivo::backend::testing {

struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
  std::string authorization;
};

class StandInService {
 public:
  StandInService();
  ~StandInService();
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  std::string url() const;
  // Answers "METHOD target" (target with its query); unknown routes get 404 {"error":"no route"}.
  void on(const std::string& method, const std::string& target, int status, std::string body);
  std::vector<SeenRequest> requests() const;
  void clear();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::backend::testing

namespace kivo::backend::testing {

// Installs a service client for url and signs in with a memory-only session token.
void connectTo(const std::string& url, const std::string& token = "tok");
// Clears the session token.
void signOut();

}  // namespace kivo::backend::testing
