// The host binding, free of any toolkit: bound objects expose methods that the page calls by
// object and method name with a JSON array of arguments. The window and kivo-devbridge both
// route calls through a Dispatcher.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/record.h"

namespace kivo::bind {

// Each argument arrives as the JSON text of one array element; the answer is the result's JSON text.
using Invoker = std::function<Result<std::string>(std::span<const std::string> args)>;

// Whether the page's generated bindings offer the method. Host-only methods stay callable through
// the bridge, for probes and tests, but the page gets no function for them.
enum class Listing { kPage, kHostOnly };

// The types a method takes and gives, as the record codec knows them: one codec and one name per
// parameter, and the result's codec (nullptr when the method gives nothing but possibly an error).
// The page's bindings and model classes are generated from these.
struct Signature {
  std::vector<const Codec*> params;
  const Codec* result = nullptr;
  std::vector<std::string> param_names;
  Listing listing = Listing::kPage;
};

class Dispatcher {
 public:
  // Registers object.method taking exactly `arity` arguments. Objects and methods keep their
  // registration order (the page's bindings list them in it).
  void add(std::string object, std::string method, std::size_t arity, Invoker invoke);
  // The same, with the method's types known (arity is the number of parameters).
  void add(std::string object, std::string method, Signature signature, Invoker invoke);

  // Runs one call on the calling thread. args_json must be a JSON array. A wrong argument count
  // or an argument that does not decode rejects the call before the method runs, and an exception
  // out of the method becomes the call's error. The error's text is what the page sees.
  Result<std::string> call(std::string_view object, std::string_view method, std::string_view args_json) const;

  // The page groups its model classes in namespaces; a record is in "backend" unless its binding
  // places it elsewhere.
  void place_record(const RecordSchema& record, std::string page_namespace);
  std::string_view record_namespace(const RecordSchema& record) const;
  // Every record placed outside "backend", in placing order.
  std::vector<const RecordSchema*> placed_records() const;

  // A value the page reads from its generated bindings instead of keeping a copy of its own: a
  // rule the host and the service hold its forms to. value_json is the value as codec writes it;
  // constants keep their registration order.
  struct Constant {
    std::string name;
    const Codec* codec = nullptr;
    std::string value_json;
  };
  void add_constant(std::string name, const Codec& codec, std::string value_json);
  const std::vector<Constant>& constants() const { return constants_; }

  struct MethodInfo {
    std::string name;
    std::size_t arity;
    Signature signature;  // empty when registered by arity alone
  };
  struct ObjectInfo {
    std::string name;
    std::vector<MethodInfo> methods;
  };
  std::vector<ObjectInfo> objects() const;

 private:
  struct Entry {
    std::size_t arity;
    Invoker invoke;
    Signature signature;
  };
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::string>, std::less<>> method_order_;
  std::map<std::string, Entry, std::less<>> entries_;  // key: "Object.Method"
  std::vector<std::pair<const RecordSchema*, std::string>> placed_;
  std::vector<Constant> constants_;
};

// A result already written as the page's JSON of T (member keys, as encode_json writes it): a bound
// method that makes a long list's text in one pass hands it on as it is, and the page's bindings
// still see a T. The text must be one JSON value.
template <class T>
struct Encoded {
  std::string json;
};

namespace detail {
template <class T>
struct is_encoded : std::false_type {};
template <class T>
struct is_encoded<Encoded<T>> : std::true_type {
  using value_type = T;
};

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {
  using value_type = T;
};

template <class T>
Result<T> decode_arg(const std::string& text, std::size_t index) {
  T value{};
  auto r = decode_json_into(text, codec_of<T>(), &value);
  if (!r) return fail(wrap_text("argument " + std::to_string(index + 1) + ": " + r.error().text(), r.error()));
  return value;
}

template <class T>
std::string encode_value(T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (is_encoded<D>::value)
    return std::string(std::forward<T>(v).json);
  else
    return encode_json(codec_of<D>(), &v);
}

template <class R>
const Codec* result_codec() {
  if constexpr (std::is_void_v<R>) {
    return nullptr;
  } else if constexpr (is_result<R>::value) {
    return result_codec<typename is_result<R>::value_type>();
  } else if constexpr (is_encoded<R>::value) {
    return &codec_of<typename is_encoded<R>::value_type>();
  } else {
    return &codec_of<R>();
  }
}

template <class R>
Result<std::string> encode_result(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (is_result<D>::value) {
    if (!r) return std::unexpected(r.error());
    if constexpr (std::is_void_v<typename is_result<D>::value_type>)
      return std::string("null");
    else
      return encode_value(std::move(*r));
  } else {
    return encode_value(std::forward<R>(r));
  }
}

template <class F, class... Args, std::size_t... I>
Result<std::string> invoke_with(F& f, [[maybe_unused]] std::span<const std::string> args, std::index_sequence<I...>) {
  std::tuple<Result<std::decay_t<Args>>...> decoded{decode_arg<std::decay_t<Args>>(args[I], I)...};
  Error* first = nullptr;
  (void)std::initializer_list<int>{(first == nullptr && !std::get<I>(decoded) ? (first = &std::get<I>(decoded).error(), 0) : 0)...};
  if (first) return std::unexpected(*first);
  using R = std::invoke_result_t<F&, Args...>;
  if constexpr (std::is_void_v<R>) {
    f(std::move(*std::get<I>(decoded))...);
    return std::string("null");
  } else {
    return encode_result(f(std::move(*std::get<I>(decoded))...));
  }
}

template <class R, class... Args, class Obj, class Method>
void bind_member(Dispatcher& d, std::string_view object, std::string_view name, Obj& obj, Method method,
                 std::vector<std::string> param_names, Listing listing) {
  Signature signature{{&codec_of<std::decay_t<Args>>()...}, result_codec<std::remove_cvref_t<R>>(),
                      std::move(param_names), listing};
  d.add(std::string(object), std::string(name), std::move(signature), [&obj, method](std::span<const std::string> args) {
    auto f = [&](auto&&... a) -> decltype(auto) { return (obj.*method)(std::forward<decltype(a)>(a)...); };
    return invoke_with<decltype(f), Args...>(f, args, std::index_sequence_for<Args...>{});
  });
}
}  // namespace detail

// bind_method binds obj.method under the object's name, with the names its parameters carry in the
// page's bindings (one per parameter, in order; a method without parameters takes none).
// Parameters and results are records or other types the record codec knows; a Result<T> return
// rejects the page's call with the error's text.
template <class Obj, class R, class... Args, std::size_t N>
void bind_method(Dispatcher& d, std::string_view object, std::string_view name, Obj& obj, R (Obj::*method)(Args...),
                 const char* const (&params)[N], Listing listing = Listing::kPage) {
  static_assert(N == sizeof...(Args), "name each parameter of the bound method, in order");
  detail::bind_member<R, Args...>(d, object, name, obj, method, {std::begin(params), std::end(params)}, listing);
}
template <class Obj, class R, class... Args, std::size_t N>
void bind_method(Dispatcher& d, std::string_view object, std::string_view name, Obj& obj,
                 R (Obj::*method)(Args...) const, const char* const (&params)[N], Listing listing = Listing::kPage) {
  static_assert(N == sizeof...(Args), "name each parameter of the bound method, in order");
  detail::bind_member<R, Args...>(d, object, name, obj, method, {std::begin(params), std::end(params)}, listing);
}
template <class Obj, class R>
void bind_method(Dispatcher& d, std::string_view object, std::string_view name, Obj& obj, R (Obj::*method)(),
                 Listing listing = Listing::kPage) {
  detail::bind_member<R>(d, object, name, obj, method, {}, listing);
}
template <class Obj, class R>
void bind_method(Dispatcher& d, std::string_view object, std::string_view name, Obj& obj, R (Obj::*method)() const,
                 Listing listing = Listing::kPage) {
  detail::bind_member<R>(d, object, name, obj, method, {}, listing);
}

// bind_constant hands the page a value under name, typed as the record codec knows T.
template <class T>
void bind_constant(Dispatcher& d, std::string_view name, const T& value) {
  d.add_constant(std::string(name), codec_of<T>(), detail::encode_value(value));
}

}  // namespace kivo::bind
