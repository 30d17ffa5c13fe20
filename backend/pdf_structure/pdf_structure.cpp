#include "backend/pdf_structure/pdf_structure.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo::pdf_structure {
namespace {

// A value parsed deeper than this fails; it also bounds the parser's recursion.
constexpr int kMaxPDFDepth = 32;
constexpr std::int64_t kObjStmMaxN = 1000000;
constexpr std::int64_t kObjStmMaxFirst = 1048576;

// One allowance for the whole check. Without it a file of the accepted size made of many tiny
// object streams, each inflating to a megabyte, or of millions of one-byte tokens, costs minutes
// of a core and hundreds of megabytes, and a few uploads at once stall the service. Real purchase
// orders, even long scanned ones, use a small fraction of each figure: their page content is
// stream data, which is jumped over, never read token by token.
constexpr std::int64_t kPDFTokenBudget = 4000000;     // token reads, re-reads included
constexpr std::int64_t kPDFObjectBudget = 200000;     // objects recorded over both passes
constexpr std::int64_t kPDFInflateBudget = 8388608;   // bytes decompressed from object streams

struct pdfBudget {
  std::int64_t tokens = kPDFTokenBudget;
  std::int64_t objects = kPDFObjectBudget;
  std::int64_t inflated = kPDFInflateBudget;
  bool exhausted = false;

  bool spend(std::int64_t& left, std::int64_t amount) {
    if (exhausted || left < amount) {
      exhausted = true;
      return false;
    }
    left -= amount;
    return true;
  }
};

// The dictionary keys the check reads. Other keys are parsed for their syntax and then dropped, so
// a hostile file of huge dictionaries costs parsing time but no memory.
bool pdfKeyIsRead(std::string_view key) {
  return key == "Type" || key == "Length" || key == "N" || key == "First" || key == "Filter" ||
         key == "Root" || key == "Encrypt";
}

bool pdfIsWhite(unsigned char c) { return c == 0 || (c >= 9 && c <= 13) || c == ' '; }

bool pdfIsDelimiter(unsigned char c) {
  switch (c) {
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default:
      return pdfIsWhite(c);
  }
}

int hexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error malformed(std::string_view detail) { return wrap_detail(ErrMalformedPDFStructure, detail); }

// Only the text of the cause survives; the result is identified as an invalid PDF.
Error pdfInvalid(const Error& cause) { return wrap_detail(ErrCustomerPOInvalidPDF, cause.text()); }
Error pdfInvalid(std::string_view detail) { return wrap_detail(ErrCustomerPOInvalidPDF, detail); }
Error pdfTooComplex() { return pdfInvalid("its structure is too complex to check"); }

// ---- lexer ----

enum class pdfTokenKind : std::uint8_t {
  end,
  number,
  name,
  keyword,
  literalString,
  hexString,
  dictionaryOpen,
  dictionaryClose,
  arrayOpen,
  arrayClose,
};

struct pdfToken {
  pdfTokenKind kind = pdfTokenKind::end;
  std::string_view raw;  // the token's bytes in the buffer (keywords and numbers are read from it)
  std::string name;      // names: decoded, without the "/"
  std::size_t start = 0;
  std::size_t end = 0;
  std::int64_t value = 0;  // integers
  bool notInteger = false;

  bool isInteger() const { return kind == pdfTokenKind::number && !notInteger; }
  bool isKeyword(std::string_view word) const { return kind == pdfTokenKind::keyword && raw == word; }
};

std::string pdfDecodeName(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '#' && i + 2 < raw.size()) {
      int hi = hexDigit(static_cast<unsigned char>(raw[i + 1]));
      int lo = hexDigit(static_cast<unsigned char>(raw[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(raw[i]);
  }
  return out;
}

// An optional sign and decimal digits within the signed 64-bit range.
std::optional<std::int64_t> pdfParseInteger(std::string_view s) {
  bool negative = false;
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(s[i] - '0');
    if (v > (limit - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(v);
  return v == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(v);
}

// Several lexers may run over one buffer; a parser saves `offset` and sets it back to re-read.
struct pdfLexer {
  std::string_view data;
  std::size_t offset = 0;
  // Once the budget is spent every read is the end token, which ends every loop over tokens; the
  // check then reports the spent budget instead of whatever the cut-off produced.
  pdfBudget* budget = nullptr;

  std::size_t runEnd(std::size_t i) const {
    while (i < data.size() && !pdfIsDelimiter(static_cast<unsigned char>(data[i]))) ++i;
    return i;
  }

  pdfToken finish(pdfToken tok, pdfTokenKind kind, std::size_t start, std::size_t end) {
    tok.kind = kind;
    tok.start = start;
    tok.end = end;
    tok.raw = data.substr(start, end - start);
    offset = end;
    return tok;
  }

  pdfToken number(std::size_t start) {
    std::size_t end = runEnd(start);
    pdfToken tok;
    auto v = pdfParseInteger(data.substr(start, end - start));
    tok.notInteger = !v;
    tok.value = v.value_or(0);
    return finish(std::move(tok), pdfTokenKind::number, start, end);
  }

  pdfToken next() {
    const std::size_t n = data.size();
    if (budget && !budget->spend(budget->tokens, 1)) return finish({}, pdfTokenKind::end, n, n);
    std::size_t i = std::min(offset, n);
    for (;;) {
      while (i < n && pdfIsWhite(static_cast<unsigned char>(data[i]))) ++i;
      if (i < n && data[i] == '%') {
        while (i < n && data[i] != '\r' && data[i] != '\n') ++i;
        continue;
      }
      break;
    }
    if (i >= n) return finish({}, pdfTokenKind::end, n, n);
    const unsigned char c = static_cast<unsigned char>(data[i]);
    const bool doubled = i + 1 < n && data[i + 1] == static_cast<char>(c);
    if (c == '<' && doubled) return finish({}, pdfTokenKind::dictionaryOpen, i, i + 2);
    if (c == '>' && doubled) return finish({}, pdfTokenKind::dictionaryClose, i, i + 2);
    if (c == '[') return finish({}, pdfTokenKind::arrayOpen, i, i + 1);
    if (c == ']') return finish({}, pdfTokenKind::arrayClose, i, i + 1);
    if (c == '(') {
      int depth = 1;
      std::size_t j = i + 1;
      while (j < n) {
        const char b = data[j];
        if (b == '\\') {
          j += 2;
          continue;
        }
        ++j;
        if (b == '(') {
          ++depth;
        } else if (b == ')') {
          if (depth == 1) break;
          --depth;
        }
      }
      return finish({}, pdfTokenKind::literalString, i, std::min(j, n));  // unterminated: runs to the end
    }
    if (c == '<') {
      std::size_t close = data.find('>', i + 1);
      if (close == std::string_view::npos) return finish({}, pdfTokenKind::end, n, n);
      return finish({}, pdfTokenKind::hexString, i, close + 1);
    }
    if (c == '/') {
      std::size_t end = runEnd(i + 1);
      pdfToken tok;
      tok.name = pdfDecodeName(data.substr(i + 1, end - i - 1));
      return finish(std::move(tok), pdfTokenKind::name, i, end);
    }
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return number(i);
    // ")", ">", "{" and "}" stand alone as one-byte keywords.
    std::size_t end = pdfIsDelimiter(c) ? i + 1 : runEnd(i);
    return finish({}, pdfTokenKind::keyword, i, end);
  }
};

// ---- values ----

enum class pdfValueKind : std::uint8_t { number, name, string, keyword, array, dictionary, reference };

struct pdfValue {
  pdfValueKind kind = pdfValueKind::number;
  bool isInteger = false;
  std::int64_t value = 0;  // integers
  std::int64_t number = 0;  // references
  std::int64_t generation = 0;
  std::string name;     // names
  std::string keyword;  // keywords
  // Dictionaries: the entries the check reads (pdfKeyIsRead); a repeated key keeps the later value.
  std::map<std::string, pdfValue, std::less<>> entries;
  // Arrays: whether every element is a name, and where the array lies in the buffer ("[" up to
  // after "]"). The names are read again from there when needed, so a long array costs no memory.
  bool allNames = true;
  std::size_t start = 0;
  std::size_t end = 0;

  const pdfValue* entry(std::string_view key) const {
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
  }
  bool isName(std::string_view want) const { return kind == pdfValueKind::name && name == want; }
};

Result<pdfValue> parsePDFValue(pdfLexer& lx, const pdfToken& tok, int depth) {
  if (depth > kMaxPDFDepth) return fail(malformed("nesting is too deep"));
  pdfValue v;
  switch (tok.kind) {
    case pdfTokenKind::end:
      return fail(malformed("a value is missing"));
    case pdfTokenKind::number: {
      if (tok.notInteger) return v;
      const std::size_t after = lx.offset;
      pdfToken generation = lx.next();
      if (generation.isInteger() && lx.next().isKeyword("R")) {
        v.kind = pdfValueKind::reference;
        v.number = tok.value;
        v.generation = generation.value;
        return v;
      }
      lx.offset = after;
      v.isInteger = true;
      v.value = tok.value;
      return v;
    }
    case pdfTokenKind::name:
      v.kind = pdfValueKind::name;
      v.name = tok.name;
      return v;
    case pdfTokenKind::keyword:
      v.kind = pdfValueKind::keyword;
      v.keyword = std::string(tok.raw);
      return v;
    case pdfTokenKind::literalString:
    case pdfTokenKind::hexString:
      v.kind = pdfValueKind::string;
      return v;
    case pdfTokenKind::dictionaryOpen:
      v.kind = pdfValueKind::dictionary;
      for (;;) {
        pdfToken key = lx.next();
        if (key.kind == pdfTokenKind::dictionaryClose) return v;
        if (key.kind == pdfTokenKind::end) return fail(malformed("a dictionary is unterminated"));
        if (key.kind != pdfTokenKind::name) return fail(malformed("a dictionary key is not a name"));
        pdfValue item = TRY(parsePDFValue(lx, lx.next(), depth + 1));
        if (pdfKeyIsRead(key.name)) v.entries.insert_or_assign(std::move(key.name), std::move(item));
      }
    case pdfTokenKind::arrayOpen:
      v.kind = pdfValueKind::array;
      v.start = tok.start;
      for (;;) {
        pdfToken t = lx.next();
        if (t.kind == pdfTokenKind::arrayClose) {
          v.end = t.end;
          return v;
        }
        pdfValue item = TRY(parsePDFValue(lx, t, depth + 1));
        if (item.kind != pdfValueKind::name) v.allNames = false;
      }
    case pdfTokenKind::dictionaryClose:
    case pdfTokenKind::arrayClose:
      break;
  }
  return fail(malformed("unexpected token"));
}

// ---- objects ----

struct pdfObjectKey {
  std::int64_t number = 0;
  std::int64_t generation = 0;
  auto operator<=>(const pdfObjectKey&) const = default;
};

enum class pdfObjectType : std::uint8_t { other, catalog, objectStream };

// What the check keeps of one "N G obj ... endobj": enough to judge a catalog, never the value
// itself. An object stream's dictionary is parsed again from valueStart when it is examined, so a
// file of many objects costs a few words per object.
struct pdfObject {
  pdfObjectKey key;
  std::int64_t value = 0;  // when isInteger
  std::size_t valueStart = 0;
  std::size_t streamStart = 0;
  std::size_t streamEnd = 0;  // offset of the "endstream" keyword
  bool isInteger = false;
  bool isDictionary = false;
  bool hasStream = false;
  pdfObjectType type = pdfObjectType::other;
};

// Objects by key; a later object with the same key replaces an earlier one.
class pdfObjectTable {
 public:
  void add(pdfObject obj) { list_.push_back(std::move(obj)); }
  void seal() {
    std::stable_sort(list_.begin(), list_.end(), [](const pdfObject& a, const pdfObject& b) { return a.key < b.key; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list_.size(); ++i)
      if (i + 1 == list_.size() || list_[i + 1].key != list_[i].key) list_[kept++] = list_[i];
    list_.resize(kept);
    list_.shrink_to_fit();
  }
  const pdfObject* find(pdfObjectKey key) const {
    auto it = std::lower_bound(list_.begin(), list_.end(), key,
                               [](const pdfObject& o, const pdfObjectKey& k) { return o.key < k; });
    return it != list_.end() && it->key == key ? &*it : nullptr;
  }
  bool empty() const { return list_.empty(); }
  const std::vector<pdfObject>& all() const { return list_; }

 private:
  std::vector<pdfObject> list_;
};

// Objects whose value is a bare integer, by key (sorted).
using pdfIntegerObjects = std::vector<std::pair<pdfObjectKey, std::int64_t>>;

std::optional<std::int64_t> lookupInteger(const pdfIntegerObjects& ints, pdfObjectKey key) {
  auto it = std::lower_bound(ints.begin(), ints.end(), key,
                             [](const auto& e, const pdfObjectKey& k) { return e.first < k; });
  if (it != ints.end() && it->first == key) return it->second;
  return std::nullopt;
}

std::optional<std::size_t> pdfStreamDataEnd(std::string_view data, std::size_t start, const pdfValue* dict,
                                            const pdfIntegerObjects& ints) {
  std::optional<std::int64_t> length;
  if (const pdfValue* l = dict ? dict->entry("Length") : nullptr) {
    if (l->kind == pdfValueKind::number && l->isInteger)
      length = l->value;
    else if (l->kind == pdfValueKind::reference)
      length = lookupInteger(ints, {l->number, l->generation});
  }
  if (length && *length >= 0 && static_cast<std::uint64_t>(*length) <= data.size() - start) {
    std::size_t p = start + static_cast<std::size_t>(*length);
    while (p < data.size() && pdfIsWhite(static_cast<unsigned char>(data[p]))) ++p;
    if (data.size() - p >= 9 && data.substr(p, 9) == "endstream") return p;
  }
  std::size_t found = data.find("endstream", start);
  if (found == std::string_view::npos) return std::nullopt;
  return found;
}

Result<pdfObject> parsePDFObject(pdfLexer& lx, pdfObjectKey key, const pdfIntegerObjects& ints) {
  pdfToken first = lx.next();
  pdfObject obj;
  obj.key = key;
  obj.valueStart = first.start;
  pdfValue value = TRY(parsePDFValue(lx, first, 0));
  if (value.kind == pdfValueKind::number && value.isInteger) {
    obj.isInteger = true;
    obj.value = value.value;
  }
  const pdfValue* dict = nullptr;
  if (value.kind == pdfValueKind::dictionary) {
    dict = &value;
    obj.isDictionary = true;
    if (const pdfValue* type = value.entry("Type")) {
      if (type->isName("Catalog")) obj.type = pdfObjectType::catalog;
      if (type->isName("ObjStm")) obj.type = pdfObjectType::objectStream;
    }
  }

  std::size_t before = lx.offset;
  pdfToken tok = lx.next();
  if (tok.isKeyword("stream")) {
    std::size_t start = tok.end;
    if (start < lx.data.size() && lx.data[start] == '\r') ++start;
    if (start < lx.data.size() && lx.data[start] == '\n') ++start;
    auto end = pdfStreamDataEnd(lx.data, start, dict, ints);
    if (!end) return fail(malformed("a stream has no endstream marker"));
    lx.offset = *end;
    if (!lx.next().isKeyword("endstream")) return fail(malformed("a stream has no endstream marker"));
    obj.hasStream = true;
    obj.streamStart = start;
    obj.streamEnd = *end;
    before = lx.offset;
    tok = lx.next();
  }
  if (!tok.isKeyword("endobj")) lx.offset = before;
  return obj;
}

struct pdfScan {
  pdfObjectTable objects;
  std::int64_t pointer = -1;
  bool pointerSeen = false;
};

// Finds objects by reading the file from start to end; cross-reference offsets are not used for it.
// Every step consumes at least one token or jumps forward over stream data, so the scan ends.
Result<void> scanPDFObjects(std::string_view data, const pdfIntegerObjects& ints, pdfBudget& budget,
                            pdfScan& out) {
  pdfLexer lx{data, 0, &budget};
  for (;;) {
    pdfToken tok = lx.next();
    if (tok.kind == pdfTokenKind::end) break;
    if (tok.isKeyword("startxref")) {
      // The last "startxref" in the file decides.
      pdfToken at = lx.next();
      out.pointer = at.isInteger() && at.value >= 0 && static_cast<std::uint64_t>(at.value) < data.size() ? at.value : -1;
      out.pointerSeen = true;
      continue;
    }
    if (!tok.isInteger()) continue;
    const std::size_t after = lx.offset;
    pdfToken generation = lx.next();
    if (!generation.isInteger() || !lx.next().isKeyword("obj")) {
      lx.offset = after;
      continue;
    }
    auto obj = parsePDFObject(lx, {tok.value, generation.value}, ints);
    if (!obj || !budget.spend(budget.objects, 1)) {
      out.objects.seal();
      return obj ? fail(pdfTooComplex()) : fail(obj.error());
    }
    out.objects.add(std::move(*obj));
  }
  out.objects.seal();
  return {};
}

// A first pass without known lengths, so that an indirect /Length can be resolved in the second.
// A failing pass still yields the integer objects found before the failure.
pdfIntegerObjects harvestPDFIntegerObjects(std::string_view data, pdfBudget& budget) {
  pdfScan scan;
  (void)scanPDFObjects(data, {}, budget, scan);
  pdfIntegerObjects ints;
  for (const pdfObject& o : scan.objects.all())
    if (o.isInteger && !o.hasStream) ints.emplace_back(o.key, o.value);
  return ints;  // already in key order
}

// ---- object streams ----

// data is the buffer the dictionary was parsed from.
Result<std::vector<std::string>> pdfStreamFilters(const pdfValue& dict, std::string_view data) {
  const pdfValue* filter = dict.entry("Filter");
  std::vector<std::string> names;
  if (!filter) return names;
  if (filter->kind == pdfValueKind::name) {
    names.push_back(filter->name);
  } else if (filter->kind == pdfValueKind::array) {
    if (!filter->allNames) return fail("its object stream /Filter array is not a list of names");
    // Already parsed once: between "[" and "]" there are names only.
    pdfLexer lx{data.substr(0, filter->end), filter->start + 1};
    for (pdfToken t = lx.next(); t.kind == pdfTokenKind::name; t = lx.next()) names.push_back(std::move(t.name));
  } else {
    return fail("its object stream /Filter is neither a name nor a list of names");
  }
  for (std::string& n : names)
    if (n == "Fl") n = "FlateDecode";
  return names;
}

// The first `first` bytes of a zlib stream. Output never exceeds `first` (at most 1 MiB).
Result<std::string> pdfInflatePrefix(std::string_view stream, std::size_t first, pdfBudget& budget) {
  const auto cannot = [] { return fail("its /FlateDecode object stream cannot be decompressed"); };
  // The two header bytes are checked even when nothing is to be read: deflate method, a window of
  // at most 32 KiB, the check bits, and no preset dictionary (none can be supplied).
  if (stream.size() < 2) return cannot();
  const unsigned cmf = static_cast<unsigned char>(stream[0]);
  const unsigned flg = static_cast<unsigned char>(stream[1]);
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0) return cannot();
  if (!budget.spend(budget.inflated, static_cast<std::int64_t>(first))) return fail(pdfTooComplex());
  std::string out(first, '\0');
  if (first == 0) return out;

  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return cannot();
  struct Closer {
    z_stream* zs;
    ~Closer() { inflateEnd(zs); }
  } closer{&zs};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());  // at most 20 MiB
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(first);
  // zlib reports Z_BUF_ERROR when it can make no progress, so the loop cannot spin.
  while (zs.avail_out > 0) {
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK) break;
  }
  // Enough bytes is success, whatever lies after them.
  if (zs.avail_out != 0) return cannot();
  return out;
}

Result<std::string> pdfObjectStreamHeader(const pdfValue& dict, std::string_view data, std::string_view stream,
                                          std::size_t first, pdfBudget& budget) {
  std::vector<std::string> filters = TRY(pdfStreamFilters(dict, data));
  if (filters.empty()) {
    if (stream.size() < first) return fail("its object stream is shorter than its /First header");
    return std::string(stream.substr(0, first));
  }
  if (filters.size() == 1 && filters[0] == "FlateDecode") return pdfInflatePrefix(stream, first, budget);
  std::string joined;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (i > 0) joined += " + ";
    joined += filters[i];
  }
  return fail("its object stream uses an unsupported filter (" + joined + "); only /FlateDecode is supported");
}

// An integer, or a reference to a found object whose value is an integer.
std::optional<std::int64_t> pdfResolveInteger(const pdfValue* v, const pdfObjectTable& objects) {
  if (!v) return std::nullopt;
  if (v->kind == pdfValueKind::number && v->isInteger) return v->value;
  if (v->kind == pdfValueKind::reference) {
    const pdfObject* o = objects.find({v->number, v->generation});
    if (o && o->isInteger) return o->value;
  }
  return std::nullopt;
}

// The first `count` integer tokens of data, other tokens skipped (fewer when data has fewer).
std::vector<std::int64_t> pdfIntegerTokens(std::string_view data, std::int64_t count, pdfBudget& budget) {
  std::vector<std::int64_t> ints;
  pdfLexer lx{data, 0, &budget};
  while (static_cast<std::int64_t>(ints.size()) < count) {
    pdfToken tok = lx.next();
    if (tok.kind == pdfTokenKind::end) break;
    if (tok.isInteger()) ints.push_back(tok.value);
  }
  return ints;
}

// (listed, error): whether an object stream lists the object; when none does, the first error met.
Result<bool> pdfObjectStreamLists(const pdfObjectTable& objects, std::int64_t number, std::string_view data,
                                  pdfBudget& budget) {
  std::optional<Error> remembered;
  for (const pdfObject& o : objects.all()) {
    if (!o.hasStream || o.type != pdfObjectType::objectStream) continue;
    // The same bytes parsed the same way: this cannot fail where the scan succeeded.
    pdfLexer lx{data, o.valueStart, &budget};
    auto dict = parsePDFValue(lx, lx.next(), 0);
    if (budget.exhausted) return fail(pdfTooComplex());
    if (!dict) continue;
    auto n = pdfResolveInteger(dict->entry("N"), objects);
    auto first = pdfResolveInteger(dict->entry("First"), objects);
    if (!n || *n < 1 || *n > kObjStmMaxN || !first || *first < 0 || *first > kObjStmMaxFirst) continue;
    auto header = pdfObjectStreamHeader(*dict, data, data.substr(o.streamStart, o.streamEnd - o.streamStart),
                                        static_cast<std::size_t>(*first), budget);
    if (budget.exhausted) return fail(pdfTooComplex());
    if (!header) {
      if (!remembered) remembered = header.error();
      continue;
    }
    // (object number, offset) pairs; a last unpaired integer is not examined.
    const std::vector<std::int64_t> ints = pdfIntegerTokens(*header, 2 * *n, budget);
    if (budget.exhausted) return fail(pdfTooComplex());
    for (std::size_t i = 0; i + 1 < ints.size(); i += 2)
      if (ints[i] == number) return true;
  }
  if (remembered) return fail(*remembered);
  return false;
}

// ---- cross-reference, trailer, catalog ----

Result<void> requirePDFCatalogObject(const pdfObjectTable& objects, std::int64_t number, std::int64_t generation,
                                     std::string_view data, pdfBudget& budget) {
  if (const pdfObject* o = objects.find({number, generation})) {
    if (!o->isDictionary) return fail("its catalog object is not a dictionary");
    if (o->type != pdfObjectType::catalog) return fail("its catalog object is not a /Type /Catalog dictionary");
    return {};
  }
  // A catalog inside an object stream counts as present once the stream's header lists it.
  if (generation == 0 && TRY(pdfObjectStreamLists(objects, number, data, budget))) return {};
  return fail("its catalog object is missing");
}

// The encrypted flag, or an error.
Result<bool> inspectPDFTrailer(const pdfValue& trailer, const pdfObjectTable& objects, std::string_view data,
                               pdfBudget& budget) {
  if (trailer.entry("Encrypt")) return true;
  const pdfValue* root = trailer.entry("Root");
  if (!root || root->kind != pdfValueKind::reference) return fail(pdfInvalid("its trailer has no /Root document catalog"));
  auto catalog = requirePDFCatalogObject(objects, root->number, root->generation, data, budget);
  if (budget.exhausted) return fail(pdfTooComplex());
  if (!catalog) return fail(pdfInvalid(catalog.error()));
  return false;
}

bool scanClassicXrefTable(pdfLexer& lx, std::size_t fileLength) {
  for (;;) {
    pdfToken tok = lx.next();
    if (tok.isKeyword("trailer")) return true;
    if (!tok.isInteger()) return false;
    pdfToken count = lx.next();
    if (!count.isInteger() || count.value < 0 || static_cast<std::uint64_t>(count.value) > fileLength) return false;
    for (std::int64_t i = 0; i < count.value; ++i) {
      if (!lx.next().isInteger() || !lx.next().isInteger()) return false;
      pdfToken kind = lx.next();
      if (!kind.isKeyword("n") && !kind.isKeyword("f")) return false;
    }
  }
}

Result<pdfValue> pdfDictionaryObjectAt(std::string_view data, std::int64_t offset, pdfBudget& budget) {
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= data.size())
    return fail("its cross-reference offset is outside the file");
  pdfLexer lx{data, static_cast<std::size_t>(offset), &budget};
  if (!lx.next().isInteger() || !lx.next().isInteger() || !lx.next().isKeyword("obj"))
    return fail("its cross-reference offset is not an object");
  pdfValue v = TRY(parsePDFValue(lx, lx.next(), 0));
  if (v.kind != pdfValueKind::dictionary) return fail("its cross-reference object is not a dictionary");
  return v;
}

Result<bool> inspectPDFCrossReference(std::string_view data, std::int64_t offset, const pdfObjectTable& objects,
                                      pdfBudget& budget) {
  pdfLexer lx{data, static_cast<std::size_t>(offset), &budget};
  pdfValue trailer;
  if (lx.next().isKeyword("xref")) {
    const bool table = scanClassicXrefTable(lx, data.size());
    if (budget.exhausted) return fail(pdfTooComplex());
    if (!table) return fail(pdfInvalid("its xref table is malformed"));
    auto parsed = parsePDFValue(lx, lx.next(), 0);
    if (budget.exhausted) return fail(pdfTooComplex());
    if (!parsed || parsed->kind != pdfValueKind::dictionary) return fail(pdfInvalid("its trailer is not a dictionary"));
    trailer = std::move(*parsed);
  } else {
    auto dict = pdfDictionaryObjectAt(data, offset, budget);
    if (budget.exhausted) return fail(pdfTooComplex());
    if (!dict) return fail(pdfInvalid(dict.error()));
    const pdfValue* type = dict->entry("Type");
    if (!type || !type->isName("XRef"))
      return fail(pdfInvalid("its startxref does not point at an xref table or a /Type /XRef object"));
    trailer = std::move(*dict);
  }
  return inspectPDFTrailer(trailer, objects, data, budget);
}

// The encrypted flag, or an error.
Result<bool> inspectPDFStructure(std::string_view data) {
  pdfBudget budget;
  const pdfIntegerObjects ints = harvestPDFIntegerObjects(data, budget);
  if (budget.exhausted) return fail(pdfTooComplex());
  pdfScan scan;
  auto scanned = scanPDFObjects(data, ints, budget, scan);
  if (budget.exhausted) return fail(pdfTooComplex());
  if (!scanned) return fail(pdfInvalid(scanned.error()));
  if (!scan.pointerSeen) return fail(pdfInvalid("it has no cross-reference pointer"));
  if (scan.pointer < 0) return fail(pdfInvalid("its cross-reference pointer is not an integer offset inside the file"));
  if (scan.objects.empty()) return fail(pdfInvalid("it contains no PDF objects"));
  return inspectPDFCrossReference(data, scan.pointer, scan.objects, budget);
}

bool pdfEndsWithEOF(std::string_view data) {
  std::size_t end = data.size();
  while (end > 0) {
    const char c = data[end - 1];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v' && c != '\0') break;
    --end;
  }
  return end >= 5 && data.substr(end - 5, 5) == "%%EOF";
}

bool pdfHasHeader(std::string_view data) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return data.size() >= 8 && data.substr(0, 5) == "%PDF-" && digit(data[5]) && data[6] == '.' && digit(data[7]);
}

}  // namespace

Result<void> ValidatePurchaseOrderPDF(std::string_view data) {
  if (data.size() > kCustomerPOMaxBytes) return fail(ErrCustomerPOTooLarge);
  if (data.empty()) return fail(pdfInvalid("the file is empty"));
  if (!pdfHasHeader(data)) return fail(pdfInvalid("it does not start with a PDF header"));
  if (!pdfEndsWithEOF(data)) return fail(pdfInvalid("it has no end-of-file marker"));
  if (TRY(inspectPDFStructure(data))) return fail(ErrCustomerPOEncryptedPDF);
  return {};
}

}  // namespace kivo::pdf_structure
