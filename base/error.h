// Errors as values: a cheap immutable chain of texts with identities and typed payloads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace kivo {

class Error {
 public:
  // A new error of its own identity with the given text.
  explicit Error(std::string text);

  // An error carrying a typed payload (StatusError, PgError, ...) that as<P>() finds in a chain.
  template <class P>
  static Error with_payload(std::string text, P payload, const Error* cause = nullptr) {
    auto p = std::make_shared<const P>(std::move(payload));
    return Error(std::move(text), cause, std::shared_ptr<const void>(p, p.get()), &typeid(P));
  }

  const std::string& text() const;
  // The wrapped cause, or nullptr at the end of the chain.
  const Error* cause() const;
  // True when both values are the same error (copies share their identity).
  bool same(const Error& other) const { return node_ == other.node_; }

  // The payload of this link alone (nullptr when it carries none or another type).
  template <class P>
  const P* payload() const {
    return payload_type() && *payload_type() == typeid(P) ? static_cast<const P*>(payload_ptr()) : nullptr;
  }

 private:
  struct Node;
  Error(std::string text, const Error* cause, std::shared_ptr<const void> payload, const std::type_info* type);
  const void* payload_ptr() const;
  const std::type_info* payload_type() const;
  friend Error wrap(std::string_view prefix, const Error& cause);
  friend Error wrap_detail(const Error& sentinel, std::string_view detail);
  friend Error wrap_text(std::string text, const Error& cause);
  std::shared_ptr<const Node> node_;
};

// A value or the error that stands in its place. Dropping one unread drops its error with it,
// so the compiler warns about every call whose Result is ignored.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
};

// "prefix: <cause text>", keeping cause reachable by is()/as().
Error wrap(std::string_view prefix, const Error& cause);
// "<sentinel text>: detail", identity of the sentinel kept in the chain.
Error wrap_detail(const Error& sentinel, std::string_view detail);
// An error with exactly `text` whose chain continues with cause (for messages the cause sits inside).
Error wrap_text(std::string text, const Error& cause);

// Walks the chain by identity, never by text.
bool is(const Error& err, const Error& target);

// The first payload of type P in the chain, or nullptr.
template <class P>
const P* as(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause())
    if (const P* p = e->payload<P>()) return p;
  return nullptr;
}

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error err) { return std::unexpected(std::move(err)); }

}  // namespace kivo

// Evaluates a Result-returning expression; on error returns it from the enclosing function,
// otherwise yields the value (GNU statement expression).
#define TRY(...)                                                     \
  ({                                                                 \
    auto&& kivo_try_result_ = (__VA_ARGS__);                         \
    if (!kivo_try_result_) return std::unexpected(std::move(kivo_try_result_).error()); \
    std::move(kivo_try_result_).value();                             \
  })

// TRY for a step that names itself: on error returns "prefix: <cause>" (the prefix is built only
// then), otherwise yields the value.
#define TRY_WRAP(prefix, ...)                                                                   \
  ({                                                                                            \
    auto&& kivo_try_result_ = (__VA_ARGS__);                                                    \
    if (!kivo_try_result_) return std::unexpected(::kivo::wrap((prefix), kivo_try_result_.error())); \
    std::move(kivo_try_result_).value();                                                        \
  })
