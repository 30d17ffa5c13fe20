/*
 * Turns a JSON reply holding one list of records into the page's JSON list, working on the text
 * without building the records. The reply's schema is checked first and gives one column for each
 * coded field of a row. The rewriter then moves a single position through the text, gathers a
 * row's members and writes them in column order. Malformed JSON stops it at once, while a value of
 * the wrong type is only remembered and the rest is still checked, so a later syntax error is the
 * one reported.
 */
#include "base/wire_list.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/text.h"
#include "base/time.h"

namespace kivo {
namespace {

// What a row's member holds, and so how its value is read and written.
enum class Leaf { kText, kBool, kInteger, kTime };

// What one coded field needs while rows are written, worked out once before the text is read.
struct Column {
  std::string_view wire_key;
  std::string key;      // the page's key with its quotes and colon: "\"Subject\":"
  std::string absent;   // the member's default as the codec writes it
  std::string_view type;  // the codec's name for the type, for its error texts
  Leaf leaf = Leaf::kText;
  bool omit_empty = false;
  // The range is filled in for integer columns only.
  std::int64_t min = 0;
  std::uint64_t max = 0;
};

// An integer type's limits under the codec's name for it. The maximum is unsigned because that of
// uint64, 18446744073709551615, does not fit in an int64.
struct IntegerRange {
  std::string_view type;
  std::int64_t min;
  std::uint64_t max;
};

// Neither cast loses anything: an unsigned type's minimum is 0 and no maximum is negative. For
// int8 this gives -128 and 127.
template <class I>
constexpr IntegerRange range_of(std::string_view type) {
  return {type, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
          static_cast<std::uint64_t>(std::numeric_limits<I>::max())};
}

constexpr IntegerRange kIntegers[] = {
    range_of<std::int8_t>("int8"),     range_of<std::int16_t>("int16"),   range_of<std::int32_t>("int32"),
    range_of<std::int64_t>("int64"),   range_of<std::uint8_t>("uint8"),   range_of<std::uint16_t>("uint16"),
    range_of<std::uint32_t>("uint32"), range_of<std::uint64_t>("uint64"),
};

// Builds the columns in schema order, which is also the order of the keys in each written row. The
// first coded field of a type not handled here fails the whole call, before any text is read.
Result<std::vector<Column>> columns_of(const RecordSchema& row) {
  std::vector<Column> out;
  for (const FieldDef& f : row.fields()) {
    if (!f.coded()) continue;
    Column c;
    c.wire_key = f.key(KeyStyle::wire);
    c.key = "\"" + std::string(f.key(KeyStyle::member)) + "\":";
    c.type = f.codec->type_name();
    c.omit_empty = f.flags & kOmitEmpty;
    // The type name alone is not enough: the codec must also be of the value kind.
    bool known = f.codec->kind() == Codec::Kind::value;
    if (known && c.type == "string") {
      c.leaf = Leaf::kText;
      c.absent = "\"\"";
    } else if (known && c.type == "bool") {
      c.leaf = Leaf::kBool;
      c.absent = "false";
    } else if (known && c.type == "time") {
      c.leaf = Leaf::kTime;
      c.absent = "\"" + timefmt::rfc3339(Time{}) + "\"";
    } else {
      // Starts again from unknown, so that only a match in the integer table makes the column
      // usable.
      known = false;
      for (const IntegerRange& r : kIntegers)
        if (f.codec->kind() == Codec::Kind::value && c.type == r.type) {
          c.leaf = Leaf::kInteger;
          c.absent = "0";
          c.min = r.min;
          c.max = r.max;
          known = true;
        }
    }
    if (!known)
      return fail("cannot rewrite " + std::string(row.name()) + "." + std::string(f.name) + " (" +
                  std::string(c.type) + ") without decoding it");
    out.push_back(std::move(c));
  }
  return out;
}

// The text between a JSON text's quotes, as read.
struct RawText {
  // A view into the reply's text, valid only as long as that text is.
  std::string_view raw;
  bool escaped = false;  // holds a backslash escape
  bool high = false;     // holds a byte above ASCII, which may be invalid UTF-8
};

// One member of a row as found in the text; its value is checked JSON, read once it is chosen.
struct Member {
  // Holds this member's key only when key_decoded is false; otherwise it may still be the key of
  // an earlier row.
  std::string_view raw_key;
  std::string decoded_key;  // when the key had escapes or bytes above ASCII
  bool key_decoded = false;
  char kind = 0;            // the value's first byte
  std::string_view value;   // the value's text (a text's without its quotes)
  bool value_escaped = false;
  bool value_high = false;
  bool integral = false;  // a number without fraction or exponent

  // Read through here: the members are reused and moved as the list of them grows.
  std::string_view key() const { return key_decoded ? std::string_view(decoded_key) : raw_key; }
};

// Copies runs of plain bytes in one go and escapes quotes, backslashes and control bytes. Bytes
// above ASCII pass through unchanged, so the caller must hand over valid UTF-8.
void put_text(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(plain, i - plain));
    // The next plain run starts after the byte that is escaped here.
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Only control bytes below 0x20 get this far, so two hex digits are enough: 0x1F ends in
        // 1f.
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(s.substr(plain));
  out += '"';
}

// Gives -1 for anything but a hex digit, which is how a malformed escape is noticed while a text
// is scanned.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs four digits that the scan has already checked, since a -1 would spoil the sum. The digits
// 00E9 give 233.
char32_t hex4(std::string_view s, std::size_t at) {
  char32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<char32_t>(hex_digit(s[at + k]));
  return v;
}

// The text a checked raw text stands for: escapes undone, a surrogate without its pair and invalid
// UTF-8 replaced.
std::string unescape(const RawText& t) {
  if (!t.escaped) return t.high ? text::to_valid_utf8(t.raw) : std::string(t.raw);
  std::string out;
  out.reserve(t.raw.size());
  const std::string_view s = t.raw;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      std::size_t next = s.find('\\', i);
      if (next == std::string_view::npos) next = s.size();
      out.append(s.substr(i, next - i));
      i = next;
      continue;
    }
    // There is a byte after the backslash, because the scan refuses a text that ends within an
    // escape.
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        char32_t cp = hex4(s, i);
        i += 4;
        // A high surrogate joins only with an escape directly after it. D83D and DE00 give 0x10000
        // + 0xF400 + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
          const char32_t low = hex4(s, i + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        // What is still in the surrogate range found no partner. A following escape that was not a
        // low surrogate has not been consumed and is read in the next round.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        text::append_utf8(out, cp);
        break;
      }
      default: out += e;  // '"', '\\', '/'
    }
  }
  // Done last, as the stretches copied between escapes may hold invalid UTF-8.
  return t.high ? text::to_valid_utf8(out) : out;
}

// The first byte of a checked value settles its type; a value that begins with none of these bytes
// is a number.
std::string_view kind_name(char kind) {
  switch (kind) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

// The codec's text for a value of the wrong type; a number is named as the codec's parser reads it.
std::string mismatch(char kind, std::string_view value, std::string_view want) {
  std::string got(kind_name(kind));
  if (got == "number") {
    try {
      got += " " + Json::parse(value).dump();
    } catch (const nlohmann::json::exception&) {
      // The library throws on a number beyond the range of a double, such as 1e999, which is then
      // quoted as it was sent.
      got += " " + std::string(value);
    }
  }
  return "cannot decode " + got + " into " + std::string(want);
}

// The scanning methods share one contract: they start on the first byte of a value, leave pos_
// just past it, and return false with the problem recorded when the JSON is malformed. A value of
// the wrong type is not a scanning failure and travels in a separate error. The text, the columns
// and the row name are referred to, not copied, so they must outlive the object.
class Rewriter {
 public:
  Rewriter(std::string_view text, const std::vector<Column>& columns, std::string_view row_name)
      : s_(text), columns_(columns), row_name_(row_name) {}

  // The whole reply: the page's list, or the first error.
  Result<std::string> run(std::string_view reply_name, std::string_view list_key) {
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // a byte order mark, as the codec's parser allows
    ws();
    if (pos_ >= s_.size()) return syntax("no JSON value");
    // Also the answer for a null reply and for an object without the list.
    std::string chosen = "[]";
    std::optional<std::string> chosen_error;
    const char first = s_[pos_];
    if (first == 'n') {
      if (!literal("null")) return syntax_error();
    } else if (first != '{') {
      std::string_view ignored;
      const std::size_t begin = pos_;
      // Checked to its end although the type is already wrong, so that malformed JSON is reported
      // as such.
      if (!value(0)) return syntax_error();
      ignored = s_.substr(begin, pos_ - begin);
      chosen_error = mismatch(first, ignored, reply_name);
    } else {
      ++pos_;
      // The codec takes the member keyed exactly, else the first keyed so without regard to case;
      // of keys given twice, the last value.
      bool have = false, have_exact = false;
      std::string have_key;
      std::string list;
      ws();
      if (peek() == '}') {
        ++pos_;
      } else {
        while (true) {
          ws();
          RawText key;
          if (peek() != '"' || !text(key)) return syntax_error("a member's key");
          ws();
          if (peek() != ':') return syntax("expected ':'");
          ++pos_;
          ws();
          const std::string k = unescape(key);
          const bool exact = k == list_key;
          // With the list key Items, the keys items and ITEMS settle on items, the first. A second
          // items replaces its value, and once an exact Items appears no other spelling is taken.
          const bool take = exact || (!have_exact && text::equal_fold(k, list_key) && (!have || have_key == k));
          if (take) {
            list.clear();
            std::optional<std::string> error;
            if (!list_value(list, error)) return syntax_error();
            have = true;
            have_exact = exact;
            have_key = k;
            // The list and its error change together, so a later good value clears the error of an
            // earlier one.
            chosen.swap(list);
            chosen_error = std::move(error);
            if (chosen_error) *chosen_error = std::string(reply_name) + "." + std::string(list_key) + ": " + *chosen_error;
          } else if (!value(1)) {
            return syntax_error();
          }
          ws();
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          if (peek() == '}') {
            ++pos_;
            break;
          }
          return syntax("expected ',' or '}'");
        }
      }
    }
    ws();
    if (pos_ != s_.size()) return syntax("unexpected text after the value");
    // Held back until the whole text has proved to be well formed.
    if (chosen_error) return fail(*chosen_error);
    return chosen;
  }

 private:
  // The NUL given at the end matches none of the bytes the callers look for, so they need no
  // bounds check of their own.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  void ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
  }

  // Keeps the first problem and ignores later ones. The false result lets a scanning method record
  // and fail in one statement.
  bool bad(std::string what) {
    if (!problem_) problem_ = std::move(what);
    return false;
  }
  std::unexpected<Error> syntax(std::string what) {
    bad(std::move(what));
    return syntax_error();
  }
  // The recorded problem wins; the expected text is used when nothing was recorded, as when a key
  // does not start with a quote. The byte offset is where scanning stopped.
  std::unexpected<Error> syntax_error(std::string_view expected = {}) {
    std::string what = problem_ ? *problem_ : "expected " + std::string(expected.empty() ? "a value" : expected);
    return fail("invalid JSON: " + what + " at byte " + std::to_string(pos_));
  }

  // Does not look at what follows the word: in truex the caller meets the x where it wants a
  // separator or an end, and fails there.
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return bad("invalid literal");
    pos_ += word.size();
    return true;
  }

  // A text at pos_ (on its opening quote), checked: escapes well formed, no raw control character.
  bool text(RawText& out) {
    // Steps over the opening quote, so the view taken at the end holds neither quote.
    const std::size_t begin = ++pos_;
    const std::size_t n = s_.size();
    while (true) {
      // The common bytes in one tight loop.
      while (pos_ < n) {
        const auto c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      if (pos_ >= n) return bad("unterminated text");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') break;
      if (c >= 0x80) {
        // Only noted here; whether the bytes are valid UTF-8 is settled when the text is used.
        out.high = true;
        ++pos_;
        continue;
      }
      if (c < 0x20) return bad("control character in a text");
      out.escaped = true;
      if (pos_ + 1 >= n) return bad("unterminated text");
      const char e = s_[pos_ + 1];
      if (e == 'u') {
        // The backslash, the u and four digits make six bytes, which must all lie in the text
        // before the digits are read.
        if (pos_ + 6 > n) return bad("unterminated text");
        for (std::size_t k = 2; k < 6; ++k)
          if (hex_digit(s_[pos_ + k]) < 0) return bad("invalid \\u escape");
        pos_ += 6;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        pos_ += 2;
      } else {
        return bad("invalid escape");
      }
    }
    out.raw = s_.substr(begin, pos_ - begin);
    ++pos_;
    return true;
  }

  // Reports whether at least one digit was passed, which is what refuses 1. and 1e as numbers.
  bool digits() {
    const std::size_t begin = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > begin;
  }

  bool number(bool& integral) {
    integral = true;
    if (peek() == '-') ++pos_;
    // A leading zero ends the whole part. In 012 the caller then finds the 1 where a separator
    // belongs and fails.
    if (peek() == '0') {
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      digits();
    } else {
      return bad("invalid number");
    }
    if (peek() == '.') {
      ++pos_;
      // Goes by the spelling and not the value: 1.0 and 1e3 are whole numbers but do not count as
      // integral, so an integer column refuses them.
      integral = false;
      if (!digits()) return bad("invalid number");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      integral = false;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digits()) return bad("invalid number");
    }
    return true;
  }

  // Any value at pos_, checked and passed over; depth is the nesting it sits in.
  bool value(int depth) {
    switch (peek()) {
      case '"': {
        RawText t;
        return text(t);
      }
      case '{':
      case '[': {
        // A container inside depth others is itself level depth + 1. The limit also bounds this
        // method's recursion.
        if (depth + 1 > kMaxJsonDepth)
          return bad("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        // Objects and arrays share the loop below; the closing byte tells whether keys are
        // expected.
        const char close = peek() == '{' ? '}' : ']';
        ++pos_;
        ws();
        if (peek() == close) {
          ++pos_;
          return true;
        }
        while (true) {
          ws();
          if (close == '}') {
            RawText key;
            if (peek() != '"') return bad("expected a member's key");
            if (!text(key)) return false;
            ws();
            if (peek() != ':') return bad("expected ':'");
            ++pos_;
            ws();
          }
          if (!value(depth + 1)) return false;
          ws();
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          if (peek() == close) {
            ++pos_;
            return true;
          }
          return bad(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
        }
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: {
        if (peek() != '-' && (peek() < '0' || peek() > '9')) return bad("expected a value");
        bool integral;
        return number(integral);
      }
    }
  }

  // The list member's value at pos_ (depth 1), written to out. A value of the wrong type leaves
  // its text in error and the rest is still checked; false only for malformed JSON.
  bool list_value(std::string& out, std::optional<std::string>& error) {
    const char first = peek();
    if (first == 'n') {
      // A null list is written as an empty one.
      out = "[]";
      return literal("null");
    }
    if (first != '[') {
      const std::size_t begin = pos_;
      if (!value(1)) return false;
      error = mismatch(first, s_.substr(begin, pos_ - begin), "list of " + std::string(row_name_));
      return true;
    }
    ++pos_;
    // An estimate that allows for the rest of the reply and an eighth more; a longer result still
    // fits, as the string grows.
    out.reserve(s_.size() - pos_ + (s_.size() - pos_) / 8);
    out += '[';
    ws();
    if (peek() == ']') {
      ++pos_;
      out += ']';
      return true;
    }
    for (std::size_t index = 0;; ++index) {
      ws();
      // After an error nothing more is added, since this list will not be used and only its syntax
      // still matters.
      if (index > 0 && !error) out += ',';
      if (!row(out, error, index)) return false;
      ws();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        break;
      }
      return bad("expected ',' or ']'");
    }
    out += ']';
    return true;
  }

  // One row at pos_ (depth 2).
  bool row(std::string& out, std::optional<std::string>& error, std::size_t index) {
    const char first = peek();
    const std::size_t begin = pos_;
    if (first != '{') {
      if (!value(2)) return false;
      if (first == 'n') {
        // With no members to find, each column is written with its default or left out.
        if (!error) write_row(out, 0, error, index);  // a default row
      } else if (!error) {
        error = "[" + std::to_string(index) + "]: " +
                mismatch(first, s_.substr(begin, pos_ - begin), row_name_);
      }
      return true;
    }
    // Rows do not pass through value(), so the limit is tested here: the reply, the list and the
    // row make three levels.
    if (kMaxJsonDepth < 3) return bad("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    ++pos_;
    std::size_t count = 0;
    ws();
    if (peek() == '}') {
      ++pos_;
    } else {
      while (true) {
        ws();
        // Slots left by earlier rows are used again, so count, not the vector's size, says how
        // many members this row has.
        if (count == members_.size()) members_.emplace_back();
        Member& m = members_[count++];
        RawText key;
        if (peek() != '"') return bad("expected a member's key");
        if (!text(key)) return false;
        // A plain key stays a view into the text; only one with escapes or high bytes needs a
        // copy.
        m.key_decoded = key.escaped || key.high;
        if (m.key_decoded)
          m.decoded_key = unescape(key);
        else
          m.raw_key = key.raw;
        ws();
        if (peek() != ':') return bad("expected ':'");
        ++pos_;
        ws();
        m.kind = peek();
        // The slot may carry flags from an earlier row, and the branches below do not set all of
        // them.
        m.value_escaped = m.value_high = m.integral = false;
        if (m.kind == '"') {
          RawText t;
          if (!text(t)) return false;
          m.value = t.raw;
          m.value_escaped = t.escaped;
          m.value_high = t.high;
        } else {
          const std::size_t at = pos_;
          if (m.kind == '-' || (m.kind >= '0' && m.kind <= '9')) {
            if (!number(m.integral)) return false;
          } else if (!value(3)) {
            return false;
          }
          // Nested values are kept as whole text too; a column that reads one reports a mismatch.
          m.value = s_.substr(at, pos_ - at);
        }
        ws();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() == '}') {
          ++pos_;
          break;
        }
        return bad("expected ',' or '}'");
      }
    }
    // Writing waits for the row's end, because a later member can replace an earlier one and the
    // output follows column order.
    if (!error) write_row(out, count, error, index);
    return true;
  }

  // The member a column reads, as the codec finds it among the row's first n members: the last
  // keyed exactly, else the first keyed so without regard to case (with that key's last value).
  const Member* find(const Column& c, std::size_t n) const {
    const Member* exact = nullptr;
    for (std::size_t i = 0; i < n; ++i)
      if (members_[i].key() == c.wire_key) exact = &members_[i];
    // An exact key wins wherever it stands, even after keys that differ only in case.
    if (exact) return exact;
    // For the wire key id, the members ID=1, Id=2 and ID=3 settle on the key ID and give 3.
    for (std::size_t i = 0; i < n; ++i) {
      if (!text::equal_fold(members_[i].key(), c.wire_key)) continue;
      const Member* last = &members_[i];
      for (std::size_t j = i + 1; j < n; ++j)
        if (members_[j].key() == members_[i].key()) last = &members_[j];
      return last;
    }
    return nullptr;
  }

  // Appends one object in column order. When a value does not fit, it cuts out back to where the
  // row began and leaves an error naming the row's index and the member.
  void write_row(std::string& out, std::size_t n, std::optional<std::string>& error, std::size_t index) {
    const std::size_t begin = out.size();
    out += '{';
    bool first = true;
    for (const Column& c : columns_) {
      const Member* m = find(c, n);
      if (m && m->kind == 'n') m = nullptr;  // null leaves the member as it was
      if (!m && c.omit_empty && c.leaf != Leaf::kTime) continue;  // a time is never empty
      // Taken before the comma, so that cutting back to it removes the separator and the key along
      // with an empty value.
      const std::size_t before = out.size();
      if (!first) out += ',';
      out += c.key;
      if (!m) {
        out += c.absent;
      } else if (auto failed = write_value(out, c, *m)) {
        error = "[" + std::to_string(index) + "]: " + std::string(row_name_) + "." + std::string(c.wire_key) + ": " +
                *failed;
        out.resize(begin);
        return;
      } else if (c.omit_empty && empty_value(out, before)) {
        out.resize(before);
        continue;
      }
      // Reached only when a member was kept, so a dropped one leaves no stray comma before the
      // next.
      first = false;
    }
    out += '}';
  }

  // Whether the value just written after the key is its type's empty value.
  bool empty_value(const std::string& out, std::size_t before) const {
    // The colon keeps 10 from passing for 0. A text cannot pass for an empty one either, as a
    // quote inside it is written with a backslash before it.
    const std::string_view written = std::string_view(out).substr(before);
    return written.ends_with(":\"\"") || written.ends_with(":0") || written.ends_with(":false");
  }

  // Writes m's value as column c's type; the codec's error text when it does not fit.
  std::optional<std::string> write_value(std::string& out, const Column& c, const Member& m) {
    switch (c.leaf) {
      case Leaf::kText: {
        if (m.kind != '"') return mismatch(m.kind, m.value, c.type);
        const RawText t{m.value, m.value_escaped, m.value_high};
        // Such a text is already in the form put_text would give, so its bytes are copied as they
        // stand.
        if (!t.escaped && (!t.high || text::valid_utf8(t.raw))) {
          out += '"';
          out += t.raw;
          out += '"';
        } else {
          // Escapes come out in one form: an escaped slash becomes a plain one, and a control
          // character gets its short escape where it has one.
          put_text(out, unescape(t));
        }
        return std::nullopt;
      }
      case Leaf::kBool:
        if (m.kind != 't' && m.kind != 'f') return mismatch(m.kind, m.value, c.type);
        out += m.value;
        return std::nullopt;
      case Leaf::kInteger: return write_integer(out, c, m);
      case Leaf::kTime: {
        if (m.kind != '"') return mismatch(m.kind, m.value, c.type);
        const RawText t{m.value, m.value_escaped, m.value_high};
        auto parsed = (t.escaped || t.high) ? timefmt::parse_rfc3339(unescape(t)) : timefmt::parse_rfc3339(t.raw);
        if (!parsed) return parsed.error().text();
        out += '"';
        // Written anew and not copied, which brings offsets to UTC: 2026-01-01T07:00:00+07:00
        // becomes 2026-01-01T00:00:00Z.
        out += timefmt::rfc3339(*parsed);
        out += '"';
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Handles the sign and the magnitude separately, so the ranges of int64 and uint64 are both
  // covered with one unsigned number.
  std::optional<std::string> write_integer(std::string& out, const Column& c, const Member& m) {
    if (m.kind != '-' && (m.kind < '0' || m.kind > '9')) return mismatch(m.kind, m.value, c.type);
    if (!m.integral) return mismatch(m.kind, m.value, c.type);
    const bool negative = m.kind == '-';
    std::uint64_t magnitude = 0;
    const std::string_view digits = m.value.substr(negative ? 1 : 0);
    // The scan has left nothing but digits here, so the only way to fail is a number past 64 bits.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    (void)end;
    // Past 64 bits the codec's parser holds a floating-point number, which no integer member takes.
    if (ec != std::errc()) return mismatch(m.kind, m.value, c.type);
    if (negative) {
      // For int8 the minimum -128 gives 127 + 1 = 128, so -128 fits and -129 does not. For an
      // unsigned type the sum wraps round to 0, and only -0 gets through.
      const std::uint64_t floor = static_cast<std::uint64_t>(-(c.min + 1)) + 1;  // |min| without overflow
      if (magnitude > std::uint64_t{1} << 63) return mismatch(m.kind, m.value, c.type);
      if (magnitude > floor) return mismatch(m.kind, m.value, c.type);
    } else if (magnitude > c.max) {
      return mismatch(m.kind, m.value, c.type);
    }
    // A zero magnitude takes no sign, so -0 is written as 0.
    if (negative && magnitude != 0) out += '-';
    // The largest 64-bit magnitude has twenty digits, so the conversion cannot run out of room.
    char buf[24];
    auto [p, ec2] = std::to_chars(buf, buf + sizeof buf, magnitude);
    (void)ec2;
    out.append(buf, p);
    return std::nullopt;
  }

  std::string_view s_;
  // The next byte to read; it only moves forward.
  std::size_t pos_ = 0;
  std::optional<std::string> problem_;
  const std::vector<Column>& columns_;
  std::string_view row_name_;
  // Grows to the longest row met and does not shrink, so later rows reuse the slots and their
  // strings.
  std::vector<Member> members_;
};

}  // namespace

// Works only for a reply whose one coded field is the list, because the result is the bare list
// and has no place for other fields. The schema is checked before the text is looked at.
Result<std::string> page_list_from_wire(std::string_view wire_json, const RecordSchema& reply,
                                        std::string_view member) {
  const FieldDef* list = nullptr;
  for (const FieldDef& f : reply.fields()) {
    if (!f.coded()) continue;
    // Refuses a coded field of another name, and also a second one of the same name.
    if (f.name != member || list) {
      return fail("cannot rewrite " + std::string(reply.name()) + ": only a reply made of the list " +
                  std::string(member) + " can be");
    }
    list = &f;
  }
  if (!list || list->codec->kind() != Codec::Kind::list || !list->codec->element() ||
      !list->codec->element()->schema())
    return fail("cannot rewrite " + std::string(reply.name()) + "." + std::string(member) + ": not a list of records");
  const RecordSchema& row = *list->codec->element()->schema();
  // Has to live until the run is over, as the rewriter keeps a reference to it.
  auto columns = TRY(columns_of(row));
  Rewriter rewriter(wire_json, columns, row.name());
  return rewriter.run(reply.name(), list->key(KeyStyle::wire));
}

}  // namespace kivo
