/*
 * Moves values between C++ memory and JSON through codecs that see a value only as a void pointer.
 * Reading goes from parse_json to a Json tree, which decode_json_into hands to a codec; records,
 * lists, optionals and maps pass their parts on to inner codecs until a scalar is reached. Writing
 * takes the same path back and ends in dump_json. A record finds its members through its
 * RecordSchema, whose constructor settles the wire name of every field with the help of wire_key.
 */
#include "base/record.h"

#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/text.h"

namespace kivo {
namespace {

std::string kind_of(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
  }
}

std::unexpected<Error> mismatch(const Json& j, std::string_view want) {
  std::string got = kind_of(j);
  // Only numbers show their value, so 300 for an int8 reads "cannot decode number 300 into int8".
  // Dumping a number also cannot fail on bad UTF-8, as dumping a string could.
  if (j.is_number()) got += " " + j.dump();
  return fail("cannot decode " + got + " into " + std::string(want));
}

// As in all the codecs here, v must point at a live object of exactly the codec's type; the cast
// cannot check that. false counts as empty, so an omit flag drops it.
class BoolCodec final : public Codec {
 public:
  std::string_view type_name() const override { return "bool"; }
  Result<void> decode(const Json& in, void* v, KeyStyle) const override {
    if (!in.is_boolean()) return mismatch(in, "bool");
    *static_cast<bool*>(v) = in.get<bool>();
    return {};
  }
  void encode(Json& out, const void* v, KeyStyle) const override { out = *static_cast<const bool*>(v); }
  bool empty(const void* v) const override { return !*static_cast<const bool*>(v); }
};

// Checks the range before narrowing and writes the target only at the end, so a refused number
// leaves the old value in place. A number the parser stored as floating point is refused, even
// 1.0.
template <class I>
class IntCodec final : public Codec {
 public:
  explicit IntCodec(std::string_view name) : name_(name) {}
  std::string_view type_name() const override { return name_; }
  Result<void> decode(const Json& in, void* v, KeyStyle) const override {
    I out;
    // is_number_integer is true for unsigned numbers too, so this test comes first; otherwise
    // values from 2^63 up would be read as int64_t and turn negative.
    if (in.is_number_unsigned()) {
      auto u = in.get<std::uint64_t>();
      // For int8_t the maximum is 127, so 200 stops here instead of becoming -56.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return mismatch(in, name_);
      out = static_cast<I>(u);
    } else if (in.is_number_integer()) {
      auto s = in.get<std::int64_t>();
      // The two cases need different comparisons: the maximum of uint64_t cast to int64_t would be
      // -1, so for unsigned types negatives are ruled out first and the rest is compared as
      // unsigned.
      if constexpr (std::is_signed_v<I>) {
        if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
            s > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
          return mismatch(in, name_);
      } else {
        if (s < 0 || static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
          return mismatch(in, name_);
      }
      out = static_cast<I>(s);
    } else {
      return mismatch(in, name_);
    }
    *static_cast<I*>(v) = out;
    return {};
  }
  void encode(Json& out, const void* v, KeyStyle) const override { out = *static_cast<const I*>(v); }
  bool empty(const void* v) const override { return *static_cast<const I*>(v) == 0; }

 private:
  // A view, so the name must outlive the codec; the string literals passed at the end of the file
  // do.
  std::string_view name_;
};

// Accepts integers as well as fractions; integers beyond 2^53 may lose their last digits in a
// double.
class DoubleCodec final : public Codec {
 public:
  std::string_view type_name() const override { return "float64"; }
  Result<void> decode(const Json& in, void* v, KeyStyle) const override {
    if (!in.is_number()) return mismatch(in, "float64");
    *static_cast<double*>(v) = in.get<double>();
    return {};
  }
  void encode(Json& out, const void* v, KeyStyle) const override { out = *static_cast<const double*>(v); }
  bool empty(const void* v) const override { return *static_cast<const double*>(v) == 0; }
};

class StringCodec final : public Codec {
 public:
  std::string_view type_name() const override { return "string"; }
  Result<void> decode(const Json& in, void* v, KeyStyle) const override {
    if (!in.is_string()) return mismatch(in, "string");
    *static_cast<std::string*>(v) = in.get<std::string>();
    return {};
  }
  void encode(Json& out, const void* v, KeyStyle) const override { out = *static_cast<const std::string*>(v); }
  bool empty(const void* v) const override { return static_cast<const std::string*>(v)->empty(); }
};

class BytesCodec final : public Codec {
 public:
  std::string_view type_name() const override { return "bytes"; }
  Result<void> decode(const Json& in, void* v, KeyStyle) const override {
    if (!in.is_string()) return mismatch(in, "bytes");
    // Uses the defaults of base64::decode, the standard alphabet with padding. The target is
    // assigned only after the whole text has decoded.
    auto decoded = TRY_WRAP("decode bytes", base64::decode(in.get_ref<const std::string&>()));
    static_cast<Bytes*>(v)->data = std::move(decoded);
    return {};
  }
  void encode(Json& out, const void* v, KeyStyle) const override { out = base64::encode(static_cast<const Bytes*>(v)->data); }
  bool empty(const void* v) const override { return static_cast<const Bytes*>(v)->data.empty(); }
};

class TimeCodec final : public Codec {
 public:
  std::string_view type_name() const override { return "time"; }
  Result<void> decode(const Json& in, void* v, KeyStyle) const override {
    if (!in.is_string()) return mismatch(in, "time");
    *static_cast<Time*>(v) = TRY(timefmt::parse_rfc3339(in.get_ref<const std::string&>()));
    return {};
  }
  void encode(Json& out, const void* v, KeyStyle) const override { out = timefmt::rfc3339(*static_cast<const Time*>(v)); }
  // A time does not count as empty, so an omit flag has no effect on such a field.
  bool empty(const void*) const override { return false; }
};

class DateCodec final : public Codec {
 public:
  std::string_view type_name() const override { return "date"; }
  Result<void> decode(const Json& in, void* v, KeyStyle) const override {
    if (!in.is_string()) return mismatch(in, "date");
    *static_cast<Date*>(v) = TRY(timefmt::parse_date(in.get_ref<const std::string&>()));
    return {};
  }
  void encode(Json& out, const void* v, KeyStyle) const override { out = timefmt::date(*static_cast<const Date*>(v)); }
  bool empty(const void* v) const override { return static_cast<const Date*>(v)->empty(); }
};

// Takes JSON of any kind and keeps it as text. The text is dumped again from the tree, so white
// space and the spelling of numbers or escapes may differ from the input.
class RawCodec final : public Codec {
 public:
  std::string_view type_name() const override { return "json"; }
  Result<void> decode(const Json& in, void* v, KeyStyle) const override {
    static_cast<RawJSON*>(v)->text = dump_json(in);
    return {};
  }
  void encode(Json& out, const void* v, KeyStyle) const override {
    const auto& text = static_cast<const RawJSON*>(v)->text;
    // Empty text stands for "no value" and is written as null, since it would not parse as JSON.
    if (text.empty()) {
      out = nullptr;
      return;
    }
    auto parsed = parse_json(text);
    // A raw value that is not JSON cannot be written as JSON; it travels as a string instead.
    out = parsed ? std::move(*parsed) : Json(text);
  }
  bool empty(const void* v) const override { return static_cast<const RawJSON*>(v)->text.empty(); }
};

// Walks the fields of the schema, not the members of the input, so JSON members the schema does
// not know are ignored. Fields decoded before a failure keep their new values; a caller that needs
// all or nothing must decode into a fresh object.
class RecordCodec final : public Codec {
 public:
  // Keeps the function instead of calling it: record_codec constructs this object while holding
  // its mutex, and a schema that asks for another record codec would lock that mutex a second
  // time.
  explicit RecordCodec(const RecordSchema& (*schema)()) : schema_(schema) {}
  std::string_view type_name() const override { return schema_().name(); }
  Result<void> decode(const Json& in, void* v, KeyStyle style) const override {
    const RecordSchema& s = schema_();
    if (!in.is_object()) return mismatch(in, s.name());
    for (const FieldDef& f : s.fields()) {
      if (!f.coded()) continue;
      const std::string_view key = f.key(style);
      const Json* found = nullptr;
      // The exact key wins; the scan that ignores case runs only without one and takes the first
      // match, so "UOM" is accepted for "uom" unless "uom" is there too.
      auto exact = in.find(std::string(key));
      if (exact != in.end()) {
        found = &*exact;
      } else {
        for (auto it = in.begin(); it != in.end(); ++it)
          if (text::equal_fold(it.key(), key)) {
            found = &*it;
            break;
          }
      }
      // A missing member leaves the field as it was, while a null resets it.
      if (found == nullptr) continue;
      void* member = f.access(v);
      if (found->is_null()) {
        f.codec->reset(member);
        continue;
      }
      // kMemberKeys switches everything below this field to member keys, whatever style the caller
      // asked for.
      auto r = f.codec->decode(*found, member, (f.flags & kMemberKeys) ? KeyStyle::member : style);
      if (!r) {
        // Each level puts its own place in front while the error travels out, which builds a path
        // such as "Order.lines: [0]: Line.qty: cannot decode string into int32".
        std::string where = std::string(s.name()) + "." + std::string(key);
        return fail(wrap_text(where + ": " + r.error().text(), r.error()));
      }
    }
    return {};
  }
  void encode(Json& out, const void* v, KeyStyle style) const override {
    out = Json::object();
    // Room for every member first: a member already in place would be copied whole (its key is
    // const) each time the object grew, and one of them may hold a whole list.
    out.get_ref<Json::object_t&>().reserve(schema_().fields().size());
    for (const FieldDef& f : schema_().fields()) {
      if (!f.coded()) continue;
      // access takes a plain void pointer for reading and writing alike; encode only reads through
      // it, so dropping const changes nothing.
      const void* member = f.access(const_cast<void*>(v));
      // kOmitEmpty holds for both key styles, kOmitEmptyOnWire for the wire style alone.
      const bool omittable = (f.flags & kOmitEmpty) || (style == KeyStyle::wire && (f.flags & kOmitEmptyOnWire));
      if (omittable && f.codec->empty(member)) continue;
      Json value;
      f.codec->encode(value, member, (f.flags & kMemberKeys) ? KeyStyle::member : style);
      out[std::string(f.key(style))] = std::move(value);
    }
  }
  bool empty(const void*) const override { return false; }
  Kind kind() const override { return Kind::record; }
  const RecordSchema* schema() const override { return &schema_(); }

 private:
  const RecordSchema& (*schema_)();
};

// Works on a list of unknown type through ListOps. The element codec is held by reference and the
// name as a view, so both must outlive this object.
class ListCodec final : public Codec {
 public:
  ListCodec(const Codec& element, const ListOps& ops, std::string_view name) : elem_(element), ops_(ops), name_(name) {}
  std::string_view type_name() const override { return name_; }
  Result<void> decode(const Json& in, void* v, KeyStyle style) const override {
    if (!in.is_array()) return mismatch(in, "list of " + std::string(elem_.type_name()));
    // Sized before the loop so that every index has a slot to decode into. If an element fails,
    // the list keeps the new size and the elements decoded so far.
    ops_.resize(v, in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      // A null element keeps its slot, so the elements after it stay at their own index.
      if (in[i].is_null()) continue;
      auto r = elem_.decode(in[i], ops_.at(v, i), style);
      if (!r) return fail(wrap_text("[" + std::to_string(i) + "]: " + r.error().text(), r.error()));
    }
    return {};
  }
  void encode(Json& out, const void* v, KeyStyle style) const override {
    out = Json::array();
    std::size_t n = ops_.size(v);
    out.get_ref<Json::array_t&>().reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      Json e;
      elem_.encode(e, ops_.at(const_cast<void*>(v), i), style);
      out.push_back(std::move(e));
    }
  }
  bool empty(const void* v) const override { return ops_.size(v) == 0; }
  void reset(void* v) const override { ops_.resize(v, 0); }
  Kind kind() const override { return Kind::list; }
  const Codec* element() const override { return &elem_; }

 private:
  const Codec& elem_;
  ListOps ops_;
  std::string_view name_;
};

class OptionalCodec final : public Codec {
 public:
  OptionalCodec(const Codec& element, const OptionalOps& ops) : elem_(element), ops_(ops) {}
  std::string_view type_name() const override { return elem_.type_name(); }
  Result<void> decode(const Json& in, void* v, KeyStyle style) const override {
    // A value already present is decoded into, not replaced, so a record inside keeps the fields
    // the input leaves out.
    void* target = ops_.has(v) ? ops_.get(v) : ops_.emplace(v);
    auto r = elem_.decode(in, target, style);
    // After a failure the optional is empty, even if it held a value before, so no half-decoded
    // value stays behind.
    if (!r) ops_.reset(v);
    return r;
  }
  void encode(Json& out, const void* v, KeyStyle style) const override {
    if (!ops_.has(v)) {
      out = nullptr;
      return;
    }
    elem_.encode(out, ops_.get(const_cast<void*>(v)), style);
  }
  bool empty(const void* v) const override { return !ops_.has(v); }
  void reset(void* v) const override { ops_.reset(v); }
  Kind kind() const override { return Kind::optional; }
  const Codec* element() const override { return &elem_; }

 private:
  const Codec& elem_;
  OptionalOps ops_;
};

// Decoding merges: entries already in the map stay unless the input names their key. A caller that
// wants only the new entries has to reset the map first.
class MapCodec final : public Codec {
 public:
  MapCodec(const Codec& element, const MapOps& ops) : elem_(element), ops_(ops) {}
  std::string_view type_name() const override { return "map"; }
  Result<void> decode(const Json& in, void* v, KeyStyle style) const override {
    if (!in.is_object()) return mismatch(in, "map");
    for (auto it = in.begin(); it != in.end(); ++it) {
      // Skipped before slot is called, so a null neither adds its key nor changes an entry that is
      // there.
      if (it->is_null()) continue;
      auto r = elem_.decode(*it, ops_.slot(v, it.key()), style);
      if (!r) return fail(wrap_text(text::quote(it.key()) + ": " + r.error().text(), r.error()));
    }
    return {};
  }
  void encode(Json& out, const void* v, KeyStyle style) const override {
    out = Json::object();
    // The callback captures nothing and gets its context through the void pointer. ctx lives in
    // this stack frame, so each has to finish its calls before it returns.
    struct Ctx {
      Json* out;
      const Codec* elem;
      KeyStyle style;
    } ctx{&out, &elem_, style};
    ops_.each(v, &ctx, [](void* c, const std::string& key, const void* value) {
      auto* x = static_cast<Ctx*>(c);
      Json e;
      x->elem->encode(e, value, x->style);
      (*x->out)[key] = std::move(e);
    });
  }
  bool empty(const void* v) const override { return ops_.size(v) == 0; }
  void reset(void* v) const override { ops_.clear(v); }
  Kind kind() const override { return Kind::map; }
  const Codec* element() const override { return &elem_; }

 private:
  const Codec& elem_;
  MapOps ops_;
};

}  // namespace

// Turns a C++ member name into its JSON key, with acronyms treated as words: "OrderID" becomes
// "orderId", "HTMLSnapshot" becomes "htmlSnapshot" and "AuditIDs" becomes "auditIds". Changing the
// rule renames keys for every field without a given one.
std::string wire_key(std::string_view member) {
  // Names the rule below would spell differently, as "uoM" and "activePo".
  static constexpr std::pair<std::string_view, std::string_view> kExceptions[] = {
      {"UoM", "uom"},
      {"ActivePO", "activePO"},
  };
  for (const auto& [name, key] : kExceptions)
    if (member == name) return std::string(key);

  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto to_lower = [](char c) { return static_cast<char>(c - 'A' + 'a'); };
  std::string out;
  out.reserve(member.size());
  std::size_t i = 0;
  while (i < member.size()) {
    if (!upper(member[i])) {
      out += member[i++];
      continue;
    }
    // A run of capitals is an acronym, less its last letter when that one starts a word ("HTMLSnapshot");
    // a plural "s" right after one belongs to it ("AuditIDs").
    std::size_t end = i;
    while (end < member.size() && upper(member[end])) ++end;
    if (end - i > 1 && end < member.size() && lower(member[end])) {
      // An 's' is a plural only when no lower-case letter follows. In "AuditIDs" it ends the name,
      // so the run stays "ID"; in "HTMLSnapshot" the run "HTMLS" is followed by 'n' and gives its
      // 'S' back to the next word.
      const bool plural = member[end] == 's' && (end + 1 == member.size() || !lower(member[end + 1]));
      if (!plural) --end;
    }
    if (end == i) end = i + 1;
    // The first letter of a run stays a capital unless it opens the key; the others become lower
    // case.
    for (std::size_t k = i; k < end; ++k)
      out += (k == i && !out.empty()) ? member[k] : (upper(member[k]) ? to_lower(member[k]) : member[k]);
    i = end;
  }
  return out;
}

RecordSchema::RecordSchema(std::string_view name, std::vector<FieldDef> fields)
    : name_(name), fields_(std::move(fields)) {
  // One slot per field at its final size, so a key does not move once a wire_name has been taken
  // from it. Slots of fields with a given name stay empty.
  derived_keys_ = std::make_unique<std::string[]>(fields_.size());
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    FieldDef& f = fields_[i];
    // Three cases: kKeyGiven uses the name itself as the key, a wire_name that is already set is
    // kept, and otherwise the key is derived from the name.
    if (f.flags & kKeyGiven) {
      f.wire_name = f.name;
      continue;
    }
    if (!f.wire_name.empty()) continue;  // given for the wire alone
    derived_keys_[i] = wire_key(f.name);
    f.wire_name = derived_keys_[i];
  }
}

namespace {

// Refuses nesting beyond kMaxJsonDepth in one pass that keeps only a counter, before the parser
// builds a tree whose copies and destruction would recurse once per level. Brackets inside strings
// do not count; input that is malformed before the limit is reached is left for the parser to name.
Result<void> check_json_depth(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so \" does not end the string and a bracket after it is not
      // counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Counts this bracket first, so exactly kMaxJsonDepth open levels still pass. Both kinds
      // share one counter; whether they match is for the parser to decide.
      if (++depth > kMaxJsonDepth)
        return fail("invalid JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    } else if (c == ']' || c == '}') {
      // More closed than opened: the text is malformed, and returning success lets the parser
      // report it.
      if (--depth < 0) return {};
    }
  }
  return {};
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  // The parser takes a NUL byte for the end of its input and would read "1\0anything" as 1; no JSON
  // text holds one (inside a string it must be escaped), so a body with one is not one JSON value.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return fail("invalid JSON: a NUL byte at byte " + std::to_string(nul));
  TRY(check_json_depth(text));
  // The parser reports errors by throwing; they are turned into an Error here so that callers
  // handle a Result alone.
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what());
  }
}

// Compact output with non-ASCII text left as it is. Invalid UTF-8 is written as the replacement
// character, where the default handler would throw.
std::string dump_json(const Json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Decodes in place, with the merging of the codecs: fields missing from the text keep their
// values, and a failure may leave earlier ones changed.
Result<void> decode_json_into(std::string_view text, const Codec& codec, void* value, KeyStyle style) {
  Json j = TRY(parse_json(text));
  // Handled before decode, because scalar codecs refuse a null as a mismatch.
  if (j.is_null()) {
    codec.reset(value);
    return {};
  }
  return codec.decode(j, value, style);
}

std::string encode_json(const Codec& codec, const void* value, KeyStyle style) {
  Json j;
  codec.encode(j, value, style);
  return dump_json(j);
}

const Codec& record_codec(const RecordSchema& (*schema)()) {
  // One codec per schema function; the map only grows while types are first used.
  static std::mutex mu;
  static std::map<const void*, const Codec*> codecs;
  std::lock_guard lock(mu);
  // Keyed by the address of the schema function, so repeated calls with the same function get the
  // same codec.
  auto& slot = codecs[reinterpret_cast<const void*>(schema)];
  // Not freed, so the returned reference stays valid until the program ends.
  if (!slot) slot = new RecordCodec(schema);
  return *slot;
}

// Makes a new codec on each call and does not free it, so a caller should ask once per type and
// keep the reference.
const Codec& list_codec(const Codec& element, const ListOps& ops, std::string_view name) {
  return *new ListCodec(element, ops, name);
}
// The name is not used: an optional reports the type name of its element, so mismatch texts name
// the inner type.
const Codec& optional_codec(const Codec& element, const OptionalOps& ops, std::string_view) {
  return *new OptionalCodec(element, ops);
}
const Codec& map_codec(const Codec& element, const MapOps& ops, std::string_view) {
  return *new MapCodec(element, ops);
}

// Each codec is built on first use, so static objects in other source files can ask for one in any
// order. auto keeps the concrete class; storing it as a Codec would slice it.
#define KIVO_DEFINE_CODEC(T, expr)   \
  const Codec& CodecOf<T>::get() {   \
    static const auto c = expr;      \
    return c;                        \
  }
KIVO_DEFINE_CODEC(bool, BoolCodec())
KIVO_DEFINE_CODEC(std::int8_t, IntCodec<std::int8_t>("int8"))
KIVO_DEFINE_CODEC(std::int16_t, IntCodec<std::int16_t>("int16"))
KIVO_DEFINE_CODEC(std::int32_t, IntCodec<std::int32_t>("int32"))
KIVO_DEFINE_CODEC(std::int64_t, IntCodec<std::int64_t>("int64"))
KIVO_DEFINE_CODEC(std::uint8_t, IntCodec<std::uint8_t>("uint8"))
KIVO_DEFINE_CODEC(std::uint16_t, IntCodec<std::uint16_t>("uint16"))
KIVO_DEFINE_CODEC(std::uint32_t, IntCodec<std::uint32_t>("uint32"))
KIVO_DEFINE_CODEC(std::uint64_t, IntCodec<std::uint64_t>("uint64"))
KIVO_DEFINE_CODEC(double, DoubleCodec())
KIVO_DEFINE_CODEC(std::string, StringCodec())
KIVO_DEFINE_CODEC(Bytes, BytesCodec())
KIVO_DEFINE_CODEC(Time, TimeCodec())
KIVO_DEFINE_CODEC(Date, DateCodec())
KIVO_DEFINE_CODEC(RawJSON, RawCodec())
#undef KIVO_DEFINE_CODEC

}  // namespace kivo
