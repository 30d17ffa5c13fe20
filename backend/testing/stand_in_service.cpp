/*
 * Runs a small HTTP server on the loopback address in its own thread, so tests can talk to a
 * service they control. Tests register replies with on(), the handler logs each request it gets
 * and looks up a reply, and requests() hands the log back. One mutex guards the reply table and
 * the log, which the server and test threads share. The free functions at the end point the
 * process client at such a server and set or clear the session token.
 */
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "backend/testing/stand_in_service.h"

namespace kivo::backend::testing {

struct StandInService::Impl {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  mutable std::mutex mu;
  std::map<std::string, std::pair<int, std::string>> routes;
  std::vector<SeenRequest> seen;

  void handle(const httplib::Request& req, httplib::Response& res) {
    SeenRequest r{req.method, req.target.empty() ? req.path : req.target, req.body,
                  req.get_header_value("Authorization")};
    // This reply stands unless a route matches method and target exactly, query string included.
    std::pair<int, std::string> reply{404, R"({"error":"no route"})"};
    {
      // The reply is copied out under the lock, so the response can be filled in after releasing
      // it.
      std::lock_guard lock(mu);
      seen.push_back(r);
      if (auto it = routes.find(r.method + " " + r.target); it != routes.end()) reply = it->second;
    }
    res.status = reply.first;
    res.set_content(reply.second, "application/json");
  }
};

StandInService::StandInService() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Delete(".*", handler);
  // One request per connection, so stopping never waits out a kept-alive client.
  impl_->server.set_keep_alive_max_count(1);
  // Binding happens before the thread starts, so the system-chosen port is known by the time url()
  // can be called.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StandInService::~StandInService() {
  // The order matters: stop() makes the listen call return, and without that join() would wait
  // forever.
  impl_->server.stop();
  impl_->thread.join();
}

std::string StandInService::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void StandInService::on(const std::string& method, const std::string& target, int status, std::string body) {
  std::lock_guard lock(impl_->mu);
  // Registering the same method and target again replaces the earlier reply.
  impl_->routes[method + " " + target] = {status, std::move(body)};
}

std::vector<SeenRequest> StandInService::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

void StandInService::clear() {
  std::lock_guard lock(impl_->mu);
  // Just the log is emptied; registered replies stay in place.
  impl_->seen.clear();
}

}  // namespace kivo::backend::testing

#include <cstdlib>

#include "backend/apiclient/client.h"
#include "backend/session/service_client.h"
#include "backend/session/session.h"

namespace kivo::backend::testing {

void connectTo(const std::string& url, const std::string& token) {
  ::setenv("KIVO_NO_KEYRING", "1", 1);  // keep the token in memory only
  // SessionToken is passed as a function, not a value, so the client can be installed before the
  // token is set.
  ConfigureAPI(apiclient::New(url, SessionToken));
  (void)SetSessionToken(token);
}

void signOut() { (void)ClearSessionToken(); }

}  // namespace kivo::backend::testing
