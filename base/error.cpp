/*
 * Implements the error chain as shared nodes: each wrap makes a new node whose cause is a copy of
 * the wrapped Error. A copy shares its node, so is() can still recognise the original by pointer
 * however often it was wrapped.
 */
#include "base/error.h"

namespace kivo {

struct Error::Node {
  std::string text;
  std::shared_ptr<const Error> cause;
  std::shared_ptr<const void> payload;
  const std::type_info* payload_type = nullptr;
};

Error::Error(std::string text) : node_(std::make_shared<Node>(Node{std::move(text), nullptr, nullptr, nullptr})) {}

// cause may point at a local or temporary Error, since it is copied here and not kept as a
// pointer.
Error::Error(std::string text, const Error* cause, std::shared_ptr<const void> payload, const std::type_info* type)
    : node_(std::make_shared<Node>(Node{std::move(text), cause ? std::make_shared<const Error>(*cause) : nullptr,
                                       std::move(payload), type})) {}

const std::string& Error::text() const { return node_->text; }
const Error* Error::cause() const { return node_->cause.get(); }
const void* Error::payload_ptr() const { return node_->payload.get(); }
const std::type_info* Error::payload_type() const { return node_->payload_type; }

Error wrap_text(std::string text, const Error& cause) { return Error(std::move(text), &cause, nullptr, nullptr); }

Error wrap(std::string_view prefix, const Error& cause) {
  std::string text;
  text.reserve(prefix.size() + 2 + cause.text().size());
  text.append(prefix).append(": ").append(cause.text());
  return wrap_text(std::move(text), cause);
}

// The sentinel becomes the cause, so the result has its own identity but still matches the
// sentinel through is().
Error wrap_detail(const Error& sentinel, std::string_view detail) {
  std::string text = sentinel.text();
  text.append(": ").append(detail);
  return wrap_text(std::move(text), sentinel);
}

bool is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->cause())
    if (e->same(target)) return true;
  return false;
}

}  // namespace kivo
