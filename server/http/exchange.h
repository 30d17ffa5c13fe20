// The exchange the application answers through, and how a reply's head goes on the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/http/connection.h"
#include "server/http/date.h"

namespace kivo::server::http {

// The status line and fields of a reply, as they go on the wire, with the Date every reply carries.
template <class Body>
std::string render_head(const bhttp::response<Body>& res) {
  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(res.result_int());
  head += ' ';
  head.append(res.reason());
  head += "\r\n";
  for (const auto& field : res) {
    head.append(field.name_string());
    head += ": ";
    head.append(field.value());
    head += "\r\n";
  }
  if (res.count(bhttp::field::date) == 0) {
    head += "Date: ";
    head += http_date_now();
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

class ExchangeImpl final : public Exchange {
 public:
  ExchangeImpl(std::shared_ptr<Connection> c, Request req, std::string id, std::string client_id, bool has_body,
               std::optional<std::uint64_t> length)
      : conn_(std::move(c)),
        req_(std::move(req)),
        id_(std::move(id)),
        client_id_(std::move(client_id)),
        has_body_(has_body),
        length_(length) {}
  ~ExchangeImpl() override {
    // An exchange dropped without a reply (a handler path that forgot) must not leave the client
    // hanging.
    if (!answered_) conn_->on_strand([](Connection& c) { c.close(); });
  }

  Request& request() override { return req_; }
  const std::string& id() const override { return id_; }
  const std::string& client_id() const override { return client_id_; }
  bool has_body() const override { return has_body_; }
  std::optional<std::uint64_t> content_length() const override { return length_; }
  std::chrono::steady_clock::time_point received() const override { return received_; }

  void read_body(std::uint64_t limit, std::function<bool(std::string_view)> sink,
                 std::function<void(BodyOutcome)> done) override {
    conn_->on_strand([limit, sink = std::move(sink), done = std::move(done)](Connection& c) mutable {
      c.read_body(limit, std::move(sink), [&c, done = std::move(done)](BodyOutcome o) {
        c.impl().workers->post([done, o] { done(o); });
      });
    });
  }

  void send(Response reply, std::uint64_t drain_limit) override;
  void abort() override {
    answered_ = true;
    conn_->on_strand([](Connection& c) { c.close(); });
  }
  bool client_gone() const override { return conn_->client_gone(); }
  std::function<void(std::function<void()>)> later() override {
    WorkerPool* pool = conn_->impl().workers.get();
    return [pool, token = pool->expect()](std::function<void()> work) { pool->post(std::move(work)); };
  }

 private:
  // A reply whose body is a copy made once for every reader (Response::shared), or a file.
  void send_shared(Response& reply, std::uint64_t drain_limit);
  // HEAD to a route that sends a file or makes its body in steps: the GET's head, nothing made.
  void send_head_of(Response& reply, std::uint64_t drain_limit);
  // A reply from memory: as much as the socket takes at once from here, the rest on the strand.
  void send_memory(std::shared_ptr<Outgoing> reply);
  bool head_only() const { return req_.method == "HEAD"; }
  // What the reply's X-Request-Id says.
  const std::string& reply_id() const { return client_id_.empty() ? id_ : client_id_; }

  std::shared_ptr<Connection> conn_;
  Request req_;
  std::string id_;
  std::string client_id_;
  bool has_body_;
  std::optional<std::uint64_t> length_;
  std::chrono::steady_clock::time_point received_ = std::chrono::steady_clock::now();
  bool answered_ = false;
};

}  // namespace kivo::server::http
