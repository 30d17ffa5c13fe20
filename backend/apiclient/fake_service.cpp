/*
 * Serves canned replies from an HTTP server running on its own thread. Every supported method goes
 * to Impl::handle, which records the request, looks up "METHOD target" and sends the reply, late
 * or in two parts if asked. Tests change routes and read recordings from their own thread, so both
 * sides share that state under one mutex. Destruction first releases paused replies, then stops
 * the server and joins its thread.
 */
#include "backend/apiclient/fake_service.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <thread>

#include "base/text.h"

namespace kivo::apiclient::testing {

struct FakeService::Impl {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  // Guards routes, requests and released; port is set before the server thread starts.
  mutable std::mutex mu;
  std::map<std::string, FakeReply> routes;  // "METHOD target"
  std::vector<RecordedRequest> requests;
  std::condition_variable released_cv;
  bool released = false;

  // The flag is never reset, so after one release() this returns at once.
  void wait_for_release() {
    std::unique_lock lock(mu);
    released_cv.wait(lock, [this] { return released; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target.empty() ? req.path : req.target;
    rec.body = req.body;
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    for (const auto& [field, f] : req.files) rec.files.push_back({field, f.filename, f.content_type, f.content});
    FakeReply reply{404, R"({"error":"no route"})", {}, 0};
    {
      // Held only to record and look up. The reply is copied out, so the delay and the pause below
      // run without the lock and on() or requests() can proceed meanwhile.
      std::lock_guard lock(mu);
      requests.push_back(rec);
      if (auto it = routes.find(rec.method + " " + rec.target); it != routes.end()) reply = it->second;
    }
    if (reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
    res.status = reply.status;
    std::string content_type = "application/json";
    for (const auto& [k, v] : reply.headers) {
      // Kept apart because the content calls below take the type as their own argument.
      if (text::equal_fold(k, "Content-Type"))
        content_type = v;
      else
        res.set_header(k, v);
    }
    if (!reply.pause_at) {
      res.set_content(reply.body, content_type);
      return;
    }
    // The provider runs after this function has returned, so the body needs shared ownership to
    // outlive it.
    auto body = std::make_shared<const std::string>(std::move(reply.body));
    const std::size_t pause_at = std::min(*reply.pause_at, body->size());
    res.set_content_provider(body->size(), content_type,
                             [this, body, pause_at](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // With 10 bytes and pause_at 4, the first call writes bytes 0 to 3
                               // and stops there; the next starts at offset 4, waits for
                               // release(), then sends the rest.
                               if (offset == pause_at) wait_for_release();
                               const std::size_t end = offset < pause_at ? std::min(offset + length, pause_at)
                                                                         : std::min(offset + length, body->size());
                               return sink.write(body->data() + offset, end - offset);
                             });
  }
};

bool RecordedRequest::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (text::equal_fold(k, name)) return true;
  return false;
}

// The first match wins, ignoring case. A missing header and an empty one both give ""; has_header
// tells them apart.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (text::equal_fold(k, name)) return v;
  return {};
}

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.Delete(".*", handler);
  // Binding before the thread starts means the port is known to url() and connections have
  // somewhere to go.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() before the accept loop runs would be lost and leave the loop running forever.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
  // A handler still waiting in wait_for_release would otherwise keep its worker, and so the join
  // below, from finishing.
  release();
  impl_->server.stop();
  impl_->thread.join();
}

std::string FakeService::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeService::on(const std::string& method, const std::string& target, FakeReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[method + " " + target] = std::move(reply);
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

void FakeService::release() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the notification between its
    // check and its sleep.
    std::lock_guard lock(impl_->mu);
    impl_->released = true;
  }
  impl_->released_cv.notify_all();
}

}  // namespace kivo::apiclient::testing
