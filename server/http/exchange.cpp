#include "server/http/exchange.h"

#include <utility>

#include "server/http/compression.h"

namespace kivo::server::http {

namespace {

// The head of a reply whose body comes from a file or is made in steps, before its framing.
bhttp::response<bhttp::empty_body> head_of(const Response& reply, const std::string& id) {
  bhttp::response<bhttp::empty_body> res(static_cast<bhttp::status>(reply.status), 11);
  for (const auto& [k, v] : reply.headers) res.insert(k, v);
  res.set("X-Request-Id", id);
  res.set(bhttp::field::content_type, reply.content_type.empty() ? "application/octet-stream" : reply.content_type);
  return res;
}

}  // namespace

void ExchangeImpl::send(Response reply, std::uint64_t drain_limit) {
  answered_ = true;
  // A reply without a body has nothing to make.
  if (reply.status == 204 || reply.status == 304) {
    reply.shared.reset();
    reply.body_file.reset();
  }
  // A file is a body already whole: it goes as a copy does, with its length.
  if (reply.body_file) {
    auto room = reply.body_file->room();
    std::string what = reply.body_file->what();
    reply.shared = SharedCopy::Whole(std::move(reply.body_file), reply.stream_length, std::move(room), std::move(what));
  }
  if (!head_only() && reply.shared) return send_shared(reply, drain_limit);
  // Only a copy's head waits for its body: every other reply's status is settled here.
  if (auto headed = std::exchange(reply.headed, nullptr)) headed(reply.status);
  if (head_only() && (reply.shared || reply.unmade != Response::Unmade::kNo)) return send_head_of(reply, drain_limit);
  auto res = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(reply.status), 11);
  for (const auto& [k, v] : reply.headers) res->insert(k, v);
  res->set("X-Request-Id", reply_id());
  if (reply.status == 204 || reply.status == 304) {
    reply.body.clear();
  } else {
    res->set(bhttp::field::content_type, reply.content_type.empty() ? "application/octet-stream" : reply.content_type);
    if (compressible(reply.content_type) && reply.body.size() >= kCompressMinBytes &&
        (*res)[bhttp::field::content_encoding].empty() && accepts_gzip(req_.header("Accept-Encoding")) &&
        shrinks_enough(reply.body)) {
      auto packed = gzip(reply.body, kGzipLevel, [this] { return conn_->client_gone(); });
      if (!packed) {
        if (reply.done) reply.done();
        return abort();
      }
      reply.body = std::move(*packed);
      res->set(bhttp::field::content_encoding, "gzip");
    }
    if (compressible(reply.content_type)) res->set(bhttp::field::vary, "Accept-Encoding");
  }
  res->body() = std::move(reply.body);
  res->prepare_payload();
  // A reply that has no body says no length (RFC 9110 8.6): a 304's would say the list it stands
  // for is empty.
  if (reply.status == 204 || reply.status == 304) res->erase(bhttp::field::content_length);
  if (reply.done) reply.done();
  // The fields the keep-alive decision reads were settled on the strand before this request was
  // handed to the worker; nothing on the strand touches them until the reply is done.
  const bool keep = conn_->will_keep_alive(drain_limit);
  res->keep_alive(keep);
  auto out = std::make_shared<Outgoing>();
  out->head = render_head(*res);
  // HEAD gets the GET's head, its length and coding included, and no body.
  if (!head_only()) out->body = std::move(res->body());
  out->keep_alive = keep;
  out->drain_limit = drain_limit;
  out->impl = &conn_->impl();
  send_memory(std::move(out));
}

void ExchangeImpl::send_memory(std::shared_ptr<Outgoing> reply) {
  const std::size_t sent = conn_->send_now(*reply);
  // Only a reply the socket did not take whole at once can be cut after its head; the many that go
  // whole at once cost no more than this comparison. A client already gone when the reply was
  // written (kBroken: the socket refused it, head first) closes the connection at once, and the
  // status line says all there is.
  if (sent < reply->memory_size() && !reply->body.empty() && conn_->impl().reply_under_way) {
    ReplyEnd end = conn_->impl().reply_under_way(*this);
    if (end.cut) reply->cut = std::make_shared<CutLine>(std::move(end.cut));
    reply->done = std::move(end.done);
  }
  conn_->on_strand_or_now([reply, sent](Connection& c) { c.finish_reply(reply, sent); });
}

// The length is known where the body is (a file, or a reply made whole before it is sent); a body
// made in steps of unknown length would go chunked, and its coding is decided only from the bytes
// it is made of, so that field is left out, as is the length of a file nobody made.
void ExchangeImpl::send_head_of(Response& reply, std::uint64_t drain_limit) {
  auto res = head_of(reply, reply_id());
  const std::optional<std::uint64_t> length = reply.shared ? reply.shared->length() : std::nullopt;
  const bool in_steps = !length && (reply.shared || reply.unmade == Response::Unmade::kInSteps);
  if (length) res.content_length(*length);
  else if (in_steps && conn_->version() >= 11) res.chunked(true);
  if (in_steps && compressible(reply.content_type)) res.set(bhttp::field::vary, "Accept-Encoding");
  const bool keep = conn_->will_keep_alive(drain_limit);
  res.keep_alive(keep);
  reply.shared.reset();
  if (reply.done) reply.done();
  auto out = std::make_shared<Outgoing>();
  out->head = render_head(res);
  out->keep_alive = keep;
  out->drain_limit = drain_limit;
  out->impl = &conn_->impl();
  send_memory(std::move(out));
}

// Every reader of a copy gets the copy's bytes; what it is told about them (gzip or not, a length or
// chunks) is settled on its strand once the copy shows its form. The copy's producer starts here if
// nobody started it yet: its first step on this worker, while the reader already waits for its
// first bytes on its strand, so they go as soon as they are made.
void ExchangeImpl::send_shared(Response& reply, std::uint64_t drain_limit) {
  std::shared_ptr<SharedCopy> copy = std::move(reply.shared);
  auto out = std::make_shared<Outgoing>();
  out->drain_limit = drain_limit;
  out->done = std::move(reply.done);
  out->done_on_worker = true;
  if (reply.cut) out->cut = std::make_shared<CutLine>(std::move(reply.cut));
  out->refused = std::move(reply.refused);
  out->headed = std::move(reply.headed);
  out->impl = &conn_->impl();
  out->shared_head.emplace(head_of(reply, reply_id()));
  if (!copy->length() && compressible(reply.content_type)) out->shared_head->set(bhttp::field::vary, "Accept-Encoding");
  out->admits_gzip = accepts_gzip(req_.header("Accept-Encoding")) &&
                     std::none_of(reply.headers.begin(), reply.headers.end(),
                                  [](const auto& h) { return beast::iequals(h.first, "Content-Encoding"); });
  out->copy = copy;
  out->renew = std::move(reply.renew);
  conn_->on_strand([out](Connection& c) { c.send_shared(out); });
  copy->start(*conn_->impl().pool);
}

}  // namespace kivo::server::http
