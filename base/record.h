// Records that cross a boundary (page records, wire records, store records) declare their field
// table once; one codec driven by the table reads and writes their JSON.
//
//   struct AuthUserDTO {
//     std::int64_t ID = 0;
//     std::string Email;
//     std::string OrgID;
//     KIVO_RECORD(AuthUserDTO);
//   };
//   // in the .cpp:
//   KIVO_RECORD_FIELDS(AuthUserDTO, KIVO_F(ID), KIVO_FK(Email, "email", kivo::kOmitEmpty),
//                      KIVO_F(OrgID, kivo::kStoredOnly))
//
// The caller picks the keys, so one table serves the page and the service alike: KeyStyle::member
// (to_json, from_json) keys a KIVO_F field by its member's name, as the page's bindings do;
// KeyStyle::wire (to_wire_json, from_wire_json) by the name in camelCase (see wire_key), as the
// service's wire does. A key spelled out with KIVO_FK is that key in both styles; one spelled out
// with KIVO_FW is the wire's alone, the page keeping the member's name. The style holds for
// every record nested inside the one coded, except below a member marked kMemberKeys. A stored-only
// member stays out of every JSON text.
//
// Decoding: exact key first, then a match without regard to case; unknown keys ignored; null leaves
// a field as it was (an optional becomes empty); a wrong type or an integer outside its width or
// sign fails the whole decode; one JSON value per text.
// Encoding: keys in declaration order; Bytes as standard base64; Time as RFC 3339 in UTC; Date as
// YYYY-MM-DD; invalid UTF-8 replaced; an empty optional is null; a vector is always a list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace kivo {

using Json = nlohmann::ordered_json;

// Raw bytes, carried in JSON as standard base64.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// A JSON value kept verbatim (for payloads the host passes through). Empty text means absent (null).
struct RawJSON {
  std::string text;
  bool operator==(const RawJSON&) const = default;
};

enum FieldFlags : unsigned {
  kNoFlags = 0,
  kOmitEmpty = 1,  // left out of the output when empty (false, 0, "", empty list or map, empty optional)
  kKeyGiven = 2,   // the key is spelled out in the table, never derived from the member's name
  // Held by the store only (an organization id, an internal counter): never written to nor read
  // from JSON, and absent from the page's bindings.
  kStoredOnly = 4,
  // The member's value keeps its members' names as keys whatever the caller's style: a page record
  // the service carries as the page wrote it.
  kMemberKeys = 8,
  // Left out when empty toward the service only: a record the page shares with the wire keeps the
  // wire's short form there while the page, which reads every member unguarded, still gets it.
  kOmitEmptyOnWire = 16,
};

// How a KIVO_F field's key follows from its member's name; chosen by the caller of the codec.
enum class KeyStyle {
  member,  // the name itself: "QuantityScaled" (toward the page)
  wire,    // camelCase, see wire_key (toward the service)
};

// A member's name in camelCase as the service writes its keys. An acronym counts as one word, all
// lower case at the start and capitalised after ("ID" -> "id", "CustomerID" -> "customerId",
// "HTMLSnapshot" -> "htmlSnapshot", "AuditIDs" -> "auditIds", "SHA256" -> "sha256"); the few names the
// service has always written otherwise ("UoM" -> "uom", "ActivePO" -> "activePO") are kept in a list.
std::string wire_key(std::string_view member);

class RecordSchema;

class Codec {
 public:
  virtual ~Codec() = default;
  virtual std::string_view type_name() const = 0;
  virtual Result<void> decode(const Json& in, void* value, KeyStyle style) const = 0;
  virtual void encode(Json& out, const void* value, KeyStyle style) const = 0;
  virtual bool empty(const void* value) const = 0;
  // Whether JSON null should reset the value rather than leave it (optionals).
  virtual void reset(void*) const {}

  // The shape of the type, for tools that walk the types (the page's bindings are generated
  // from the field tables). element() is the codec of a list's, an optional's or a map's
  // values; schema() a record's field table; both nullptr otherwise.
  enum class Kind { value, record, list, optional, map };
  virtual Kind kind() const { return Kind::value; }
  virtual const Codec* element() const { return nullptr; }
  virtual const RecordSchema* schema() const { return nullptr; }
};

template <class T>
struct CodecOf;  // specialised below for every supported type
template <class T>
const Codec& codec_of() {
  return CodecOf<T>::get();
}

struct FieldDef {
  std::string_view name;  // the member's name, or the key spelled out for it (kKeyGiven)
  const Codec* codec;
  void* (*access)(void* record);
  unsigned flags;
  std::string_view wire_name;  // the key in KeyStyle::wire; the schema fills it in unless given

  std::string_view key(KeyStyle style) const { return style == KeyStyle::wire ? wire_name : name; }
  bool coded() const { return !(flags & kStoredOnly); }
};

class RecordSchema {
 public:
  RecordSchema(std::string_view name, std::vector<FieldDef> fields);
  // The fields' keys may point into the schema itself.
  RecordSchema(const RecordSchema&) = delete;
  RecordSchema& operator=(const RecordSchema&) = delete;
  std::string_view name() const { return name_; }
  const std::vector<FieldDef>& fields() const { return fields_; }

 private:
  std::string_view name_;
  std::vector<FieldDef> fields_;
  std::unique_ptr<std::string[]> derived_keys_;
};

inline FieldDef with_wire_key(FieldDef f, std::string_view key) {
  f.wire_name = key;
  return f;
}

template <class>
struct member_traits;
template <class C, class M>
struct member_traits<M C::*> {
  using record = C;
  using type = M;
};

template <auto Member>
FieldDef field(std::string_view key, unsigned flags = kNoFlags) {
  using Traits = member_traits<decltype(Member)>;
  return FieldDef{key, &codec_of<typename Traits::type>(),
                  [](void* r) -> void* { return &(static_cast<typename Traits::record*>(r)->*Member); }, flags};
}

// The same with the record named: needed when the member is inherited, so the member is reached
// through the record actually being coded, not through a cast of it to the base class.
template <class R, auto Member>
FieldDef field(std::string_view key, unsigned flags = kNoFlags) {
  using Type = typename member_traits<decltype(Member)>::type;
  return FieldDef{key, &codec_of<Type>(), [](void* r) -> void* { return &(static_cast<R*>(r)->*Member); }, flags};
}

template <class T>
concept Record = requires {
  { T::schema() } -> std::same_as<const RecordSchema&>;
};

// ---- the non-template core (record.cpp) ----
Result<void> decode_json_into(std::string_view text, const Codec& codec, void* value,
                              KeyStyle style = KeyStyle::member);
std::string encode_json(const Codec& codec, const void* value, KeyStyle style = KeyStyle::member);
// Arrays and objects nested deeper than this fail to decode (before any tree is built).
inline constexpr int kMaxJsonDepth = 64;
// For callers that already hold parsed JSON (the host binding decodes argument arrays). Every JSON
// text the codec reads goes through here.
Result<Json> parse_json(std::string_view text);
std::string dump_json(const Json& j);

const Codec& record_codec(const RecordSchema& (*schema)());

struct ListOps {
  std::size_t (*size)(const void* list);
  void (*resize)(void* list, std::size_t n);
  void* (*at)(void* list, std::size_t i);
};
const Codec& list_codec(const Codec& element, const ListOps& ops, std::string_view name);

struct OptionalOps {
  bool (*has)(const void* opt);
  void* (*emplace)(void* opt);  // makes a default value and returns it
  void* (*get)(void* opt);
  void (*reset)(void* opt);
};
const Codec& optional_codec(const Codec& element, const OptionalOps& ops, std::string_view name);

struct MapOps {
  std::size_t (*size)(const void* map);
  void (*clear)(void* map);
  void* (*slot)(void* map, const std::string& key);  // inserts a default value when missing
  // Calls visit(ctx, key, value) in key order.
  void (*each)(const void* map, void* ctx, void (*visit)(void* ctx, const std::string& key, const void* value));
};
const Codec& map_codec(const Codec& element, const MapOps& ops, std::string_view name);

// ---- supported types ----
#define KIVO_DECLARE_CODEC(T)            \
  template <>                            \
  struct CodecOf<T> {                    \
    static const Codec& get();           \
  };
KIVO_DECLARE_CODEC(bool)
KIVO_DECLARE_CODEC(std::int8_t)
KIVO_DECLARE_CODEC(std::int16_t)
KIVO_DECLARE_CODEC(std::int32_t)
KIVO_DECLARE_CODEC(std::int64_t)
KIVO_DECLARE_CODEC(std::uint8_t)
KIVO_DECLARE_CODEC(std::uint16_t)
KIVO_DECLARE_CODEC(std::uint32_t)
KIVO_DECLARE_CODEC(std::uint64_t)
KIVO_DECLARE_CODEC(double)
KIVO_DECLARE_CODEC(std::string)
KIVO_DECLARE_CODEC(Bytes)
KIVO_DECLARE_CODEC(Time)
KIVO_DECLARE_CODEC(Date)
KIVO_DECLARE_CODEC(RawJSON)
#undef KIVO_DECLARE_CODEC

template <Record T>
struct CodecOf<T> {
  static const Codec& get() { return record_codec(&T::schema); }
};

template <class E>
struct CodecOf<std::vector<E>> {
  static const Codec& get() {
    static const ListOps ops{
        [](const void* l) { return static_cast<const std::vector<E>*>(l)->size(); },
        [](void* l, std::size_t n) { static_cast<std::vector<E>*>(l)->assign(n, E{}); },
        [](void* l, std::size_t i) -> void* { return &(*static_cast<std::vector<E>*>(l))[i]; },
    };
    static const Codec& c = list_codec(codec_of<E>(), ops, "list");
    return c;
  }
};

template <class E>
struct CodecOf<std::optional<E>> {
  static const Codec& get() {
    static const OptionalOps ops{
        [](const void* o) { return static_cast<const std::optional<E>*>(o)->has_value(); },
        [](void* o) -> void* { return &static_cast<std::optional<E>*>(o)->emplace(); },
        [](void* o) -> void* { return &**static_cast<std::optional<E>*>(o); },
        [](void* o) { static_cast<std::optional<E>*>(o)->reset(); },
    };
    static const Codec& c = optional_codec(codec_of<E>(), ops, "optional");
    return c;
  }
};

template <class E>
struct CodecOf<std::map<std::string, E>> {
  using M = std::map<std::string, E>;
  static const Codec& get() {
    static const MapOps ops{
        [](const void* m) { return static_cast<const M*>(m)->size(); },
        [](void* m) { static_cast<M*>(m)->clear(); },
        [](void* m, const std::string& k) -> void* { return &(*static_cast<M*>(m))[k]; },
        [](const void* m, void* ctx, void (*visit)(void*, const std::string&, const void*)) {
          for (const auto& [k, v] : *static_cast<const M*>(m)) visit(ctx, k, &v);
        },
    };
    static const Codec& c = map_codec(codec_of<E>(), ops, "map");
    return c;
  }
};

// ---- the everyday calls ----
// Keys as the page sees them (KeyStyle::member).
template <class T>
Result<void> from_json_into(std::string_view text, T& value) {
  return decode_json_into(text, codec_of<T>(), &value);
}
template <class T>
Result<T> from_json(std::string_view text) {
  T value{};
  TRY(decode_json_into(text, codec_of<T>(), &value));
  return value;
}
template <class T>
std::string to_json(const T& value) {
  return encode_json(codec_of<T>(), &value);
}
// Keys as the service's wire has them (KeyStyle::wire).
template <class T>
Result<void> from_wire_json_into(std::string_view text, T& value) {
  return decode_json_into(text, codec_of<T>(), &value, KeyStyle::wire);
}
template <class T>
Result<T> from_wire_json(std::string_view text) {
  T value{};
  TRY(decode_json_into(text, codec_of<T>(), &value, KeyStyle::wire));
  return value;
}
template <class T>
std::string to_wire_json(const T& value) {
  return encode_json(codec_of<T>(), &value, KeyStyle::wire);
}

}  // namespace kivo

// Inside a record's body: declares its field table.
#define KIVO_RECORD(Type) static const ::kivo::RecordSchema& schema()
// In one .cpp: defines the field table, in declaration order.
#define KIVO_RECORD_FIELDS(Type, ...)                                     \
  const ::kivo::RecordSchema& Type::schema() {                            \
    using Self = Type;                                                    \
    static const ::kivo::RecordSchema s(#Type, {__VA_ARGS__});            \
    return s;                                                             \
  }
// A field keyed by its member's name, in the caller's key style.
#define KIVO_F(member, ...) ::kivo::field<Self, &Self::member>(#member __VA_OPT__(, ) __VA_ARGS__)
// A field with its own key, the same in both styles.
#define KIVO_FK(member, key, ...) \
  ::kivo::field<Self, &Self::member>(key, ::kivo::kKeyGiven __VA_OPT__(|) __VA_ARGS__)
// A field keyed by its member's name toward the page and by its own key toward the service.
#define KIVO_FW(member, key, ...) \
  ::kivo::with_wire_key(::kivo::field<Self, &Self::member>(#member __VA_OPT__(, ) __VA_ARGS__), key)
