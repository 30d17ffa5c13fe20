/*
 * Reads a finished PDF through its cross-reference table, swaps the sentinel-coloured fills of one
 * page for gradient patterns, and writes the file anew. injectGradients drives the pass: the
 * reader finds and inflates the page's stream, patchGradients edits it, and rebuildPDF copies the
 * other objects and adds the patterns. The records carry state between the steps: patchGradients
 * gives each its object number, and rebuildPDF relies on those numbers for the pattern objects and
 * their resource names, so it must run second. Object bodies are views into the file, which has to
 * outlive them.
 */
#include "backend/render/vellum/post_gradient.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <deque>
#include <limits>

#include "backend/render/vellum/flate.h"
#include "base/text.h"

namespace kivo::vellum {
namespace {

// These are the six white-space characters of PDF, the null byte included.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The next white-space separated word at or after i; i moves past it.
std::string_view nextWord(std::string_view s, std::size_t& i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  std::size_t start = i;
  while (i < s.size() && !isSpace(s[i])) ++i;
  return s.substr(start, i - start);
}

// The whole word must be the number: "12x" and an empty word fail, as does a value too large for
// T. from_chars takes no leading plus, so it is removed first; leading zeros are fine, so
// "0000000015" reads as 15.
template <class T>
bool readInt(std::string_view word, T& out) {
  if (word.starts_with('+')) word.remove_prefix(1);
  auto r = std::from_chars(word.data(), word.data() + word.size(), out);
  return r.ec == std::errc() && r.ptr == word.data() + word.size() && !word.empty();
}

// The first two integers of a line of the cross-reference table.
Result<std::pair<long long, long long>> twoInts(std::string_view line) {
  std::size_t i = 0;
  // Words after the second are ignored, so the table entry "0000000015 00000 n" gives 15 and 0 and
  // its letter is not looked at.
  std::string_view a = nextWord(line, i), b = nextWord(line, i);
  long long x = 0, y = 0;
  if (!readInt(a, x) || !readInt(b, y)) return fail("expected integer");
  return std::pair{x, y};
}

// Where the cross-reference table starts: at the offset the last "startxref" names when "xref"
// stands there (content streams may hold the bytes "xref" anywhere), else the first "xref".
std::size_t xrefStart(std::string_view file) {
  if (std::size_t at = file.rfind("startxref"); at != std::string_view::npos) {
    std::size_t i = at + 9;
    std::size_t offset = 0;
    // The bound is tested before substr, which throws when its start lies past the end.
    if (readInt(nextWord(file, i), offset) && offset < file.size() && file.substr(offset).starts_with("xref"))
      return offset;
  }
  return file.find("xref");
}

// Position of the ">>" that closes the dictionary whose "<<" starts at open, or npos.
std::size_t dictEnd(std::string_view body, std::size_t open) {
  // Counts nesting from the dictionary's own "<<". Both bytes of a delimiter are stepped over
  // together, so ">>>>" closes two levels; moving one byte at a time would find a third pair in
  // the middle.
  int depth = 1;
  for (std::size_t i = open + 2; i + 1 < body.size();) {
    if (body[i] == '<' && body[i + 1] == '<') {
      ++depth;
      i += 2;
    } else if (body[i] == '>' && body[i + 1] == '>') {
      if (depth == 1) return i;
      --depth;
      i += 2;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// A name ends at white space or one of these delimiters. patternKey needs this to tell "/Pattern"
// from a longer name such as "/PatternType".
bool isNameChar(char c) {
  return !isSpace(c) && c != '/' && c != '<' && c != '>' && c != '[' && c != ']' && c != '(' && c != ')';
}

// The "/Pattern" key directly inside the dictionary [open, close), or npos.
std::size_t patternKey(std::string_view body, std::size_t open, std::size_t close) {
  // A key counts at depth 1 only, so a "/Pattern" inside a nested dictionary, such as one under
  // "/Font", is passed over.
  int depth = 1;
  for (std::size_t i = open + 2; i < close;) {
    if (body.substr(i).starts_with("<<")) {
      ++depth;
      i += 2;
    } else if (body.substr(i).starts_with(">>")) {
      --depth;
      i += 2;
    } else if (depth == 1 && body.substr(i).starts_with("/Pattern") &&
               (i + 8 >= body.size() || !isNameChar(body[i + 8]))) {
      return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

std::string fmt(const char* format, double a, double b, double c) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, a, b, c);
  return buf;
}

}  // namespace

// ---- the reader ----

long long maxObjectNumber(std::string_view file) {
  // Capped well inside int, so that numbering new objects after the highest cannot overflow.
  constexpr long long cap = std::numeric_limits<int>::max() / 2;
  // A file of 2000 bytes gives 200.
  return std::min(static_cast<long long>(file.size() / 10), cap);
}

Result<xrefMap> parseXrefOffsets(std::string_view file) {
  const long long highest = maxObjectNumber(file);
  std::size_t start = xrefStart(file);
  if (start == std::string_view::npos) return fail(errNoXrefTable);
  xrefMap map;
  // Reading starts right after the four bytes of "xref".
  std::size_t pos = start + 4;
  // Gives the next line that is not blank, without the carriage return or padding around it. pos
  // can end one past the file's size, which the loop condition takes as the end.
  auto nextLine = [&]() -> std::optional<std::string_view> {
    while (pos < file.size()) {
      std::size_t end = file.find('\n', pos);
      if (end == std::string_view::npos) end = file.size();
      std::string_view line = trim(file.substr(pos, end - pos));
      pos = end + 1;
      if (!line.empty()) return line;
    }
    return std::nullopt;
  };
  // Each round reads one subsection: a header "first count", then count entries. "0 3" is followed
  // by the entries of objects 0, 1 and 2.
  while (auto line = nextLine()) {
    if (line->starts_with("trailer")) break;
    auto head = TRY_WRAP("gradient: xref header " + text::quote(*line), twoInts(*line));
    auto [first, count] = head;
    // The passes allocate and walk every number up to the highest, so a number the file cannot
    // hold would cost memory and time out of all proportion to the file.
    if (first < 0 || count < 0 || first > highest || count > highest - first + 1)
      return fail(wrap_detail(errXrefOutOfRange, "subsection " + text::quote(*line) + " in a file of " +
                                                     std::to_string(file.size()) + " bytes"));
    // The check above compares count with highest - first + 1 instead of adding first and count,
    // so huge header values cannot overflow. With highest 200, "198 3" passes and "198 4" fails,
    // and first + k stays within int.
    for (long long k = 0; k < count; ++k) {
      auto entryLine = nextLine();
      if (!entryLine || entryLine->starts_with("trailer")) return fail(errXrefTableEndsEarly);
      auto entry = twoInts(*entryLine);
      if (!entry) return fail(wrap("gradient: xref entry " + text::quote(*entryLine), entry.error()));
      // Entries with another generation are left out, among them the free entries writePDF lists
      // with 65535. A number given twice keeps its later offset. Offsets are not checked here but
      // when a body is read; a negative one becomes a huge value there and fails the range test.
      if (entry->second == 0) map[static_cast<int>(first + k)] = static_cast<std::size_t>(entry->first);
    }
  }
  return map;
}

// Takes the first "obj" at or after the offset and the first "endobj" behind it. Offset 0 is
// refused because offsetOf returns it for an object the table lacks. The body keeps the line
// breaks next to both words, and writePDF deals with those.
Result<std::string_view> objectBody(std::string_view file, std::size_t offset) {
  if (offset == 0 || offset >= file.size())
    return fail(wrap_detail(errMalformedObject, "offset " + std::to_string(offset) + " out of range"));
  std::size_t obj = file.find("obj", offset);
  if (obj == std::string_view::npos) return fail(errMalformedObject);
  std::size_t end = file.find("endobj", obj + 3);
  if (end == std::string_view::npos) return fail(errMalformedObject);
  return file.substr(obj + 3, end - obj - 3);
}

// One scan from left to right leaves both lists in ascending order, which the binary searches in
// body depend on. The map is held by reference and must outlive the reader.
objectReader::objectReader(std::string_view file, const xrefMap& map) : file_(file), map_(map) {
  for (std::size_t at = file.find("obj"); at != std::string_view::npos; at = file.find("obj", at + 1)) {
    objs_.push_back(at);
    // An "endobj" at 100 shows up as an "obj" at 103, and 100 is what is stored.
    if (at >= 3 && file.substr(at - 3, 3) == "end") ends_.push_back(at - 3);
  }
}

Result<std::string_view> objectReader::body(int n) {
  auto it = map_.find(n);
  const std::size_t offset = it == map_.end() ? 0 : it->second;
  if (offset == 0 || offset >= file_.size())
    return fail(wrap_detail(errMalformedObject, "offset " + std::to_string(offset) + " out of range"));
  // The two searches give the positions objectBody would find by scanning: the first "obj" from
  // the offset on, then the first "endobj" after it.
  auto obj = std::lower_bound(objs_.begin(), objs_.end(), offset);
  if (obj == objs_.end()) return fail(errMalformedObject);
  auto end = std::lower_bound(ends_.begin(), ends_.end(), *obj + 3);
  if (end == ends_.end()) return fail(errMalformedObject);
  // emplace leaves an existing owner in place, so the first object to claim an "endobj" keeps it.
  // Reading that same object again succeeds, while another object ending there fails.
  auto [owner, first] = owner_.emplace(*end, n);
  if (!first && owner->second != n)
    return fail(wrap_detail(errMalformedObject, "object " + std::to_string(n) + " ends where object " +
                                                    std::to_string(owner->second) + " does"));
  return file_.substr(*obj + 3, *end - *obj - 3);
}

namespace {

// Returns 0 for a missing object, which objectBody reports as out of range.
std::size_t offsetOf(const xrefMap& map, int n) {
  auto it = map.find(n);
  return it == map.end() ? 0 : it->second;
}

// "/Type /Page" is also the start of "/Type /Pages", so nodes of the page tree have to be ruled
// out separately. The match needs exactly one space between the two names.
bool isPage(std::string_view body) {
  return body.find("/Type /Page") != std::string_view::npos && body.find("/Type /Pages") == std::string_view::npos;
}

}  // namespace

// Pages are ranked by object number, not by walking the page tree, so index k means the page
// object with the k-th lowest number. Objects whose body cannot be read are passed over without an
// error.
std::vector<int> pageObjectNumbers(std::string_view file, const xrefMap& map) {
  std::vector<int> pages;
  objectReader objects(file, map);
  for (const auto& [n, offset] : map)  // ascending
    if (auto body = objects.body(n); body && isPage(*body)) pages.push_back(n);
  return pages;
}

namespace {

std::string pageIndexDetail(std::size_t index, std::size_t count) {
  return "page index " + std::to_string(index) + " of " + std::to_string(count);
}

// The page object number and its body.
Result<std::pair<int, std::string_view>> pageAt(std::string_view file, const xrefMap& map, std::size_t index,
                                                const Error& outOfRange) {
  std::vector<int> pages = pageObjectNumbers(file, map);
  // The caller chooses the error, so the same bad index reads as a missing page for the contents
  // and as missing resources for the dictionary. With three pages, index 3 is the first to fail.
  if (index >= pages.size()) return fail(wrap_detail(outOfRange, pageIndexDetail(index, pages.size())));
  std::string_view body = TRY(objectReader(file, map).body(pages[index]));
  return std::pair{pages[index], body};
}

// "n g R" starting at i; the object number.
std::optional<int> reference(std::string_view body, std::size_t i) {
  // The initialisers run from left to right, each moving i past its word. "R" must stand as a word
  // of its own, with white space or the end of the body after it.
  std::string_view num = nextWord(body, i), gen = nextWord(body, i), r = nextWord(body, i);
  int n = 0, g = 0;
  if (r != "R" || !readInt(num, n) || !readInt(gen, g)) return std::nullopt;
  return n;
}

}  // namespace

Result<int> pageContentObject(std::string_view file, const xrefMap& map, std::size_t pageIndex) {
  auto [pageObj, body] = TRY(pageAt(file, map, pageIndex, errNoPageObject));
  std::size_t at = body.find("/Contents");
  if (at == std::string_view::npos) return fail(errNoPageObject);
  // An array such as "[5 0 R]" is refused, because "[5" is not an integer; one stream per page is
  // expected.
  auto n = reference(body, at + 9);
  if (!n) return fail(errNoPageObject);
  return *n;
}

Result<int> resourceObject(std::string_view file, const xrefMap& map, std::size_t pageIndex) {
  auto [pageObj, body] = TRY(pageAt(file, map, pageIndex, errNoInlineResources));
  std::size_t at = body.find("/Resources");
  if (at == std::string_view::npos) return fail(errNoInlineResources);
  std::size_t i = at + 10;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
  // An inline dictionary is part of the page's body, so the page is the object to rewrite. For
  // "/Resources 9 0 R" the answer is 9.
  if (body.substr(i).starts_with("<<")) return pageObj;
  if (auto n = reference(body, i)) return *n;
  return fail(wrap_detail(errNoInlineResources, "page " + std::to_string(pageObj) + " has /Resources " +
                                                    text::quote(body.substr(i))));
}

Result<std::string> decodeStream(std::string_view body) {
  std::size_t at = body.find("stream");
  std::size_t end = body.rfind("endstream");
  // The last comparison also catches a body with "endstream" alone: the first "stream" is then the
  // one inside that word, three bytes after end.
  if (at == std::string_view::npos || end == std::string_view::npos || end < at + 6) return fail(errObjectHasNoStream);
  // Skipping line ends cannot eat into zlib data, whose first byte has 8 as its low half, unlike a
  // carriage return or a line feed.
  std::size_t start = at + 6;
  while (start < end && (body[start] == '\r' || body[start] == '\n')) ++start;
  // "/Length" is not used; the data runs up to the last "endstream", including a line break in
  // front of it.
  std::string_view data = body.substr(start, end - start);
  // The filter is looked for before the stream only, so bytes of the data cannot pass for its
  // name.
  if (body.substr(0, at).find("/FlateDecode") == std::string_view::npos) return std::string(data);
  // A zlib header has 8, for deflate, in the low half of its first byte, and its two bytes read as
  // one number are a multiple of 31: 0x78 0x9C is 30876 = 31 * 996.
  bool header = data.size() >= 2 && (static_cast<unsigned char>(data[0]) & 0x0F) == 8 &&
                ((static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1])) % 31 == 0;
  if (!header) return fail(wrap("gradient: inflate content stream", Error("zlib: invalid header")));
  auto inflated = flateDecode(data, maxContentStream);
  if (!inflated) return fail(wrap("gradient: read content stream", inflated.error()));
  return *std::move(inflated);
}

std::string trailerInfo(std::string_view file) {
  std::size_t at = file.rfind("trailer");
  if (at == std::string_view::npos) return "";
  // Starting at the last trailer keeps an "/Info" inside an object from being taken for the
  // trailer's entry.
  std::size_t info = file.find("/Info", at);
  if (info == std::string_view::npos) return "";
  std::size_t i = info + 5;
  std::string_view num = nextWord(file, i), gen = nextWord(file, i), r = nextWord(file, i);
  int n = 0, g = 0;
  if (r != "R" || !readInt(num, n) || !readInt(gen, g)) return "";
  return "/Info " + std::to_string(n) + " " + std::to_string(g) + " R";
}

// ---- the rebuilder ----

std::string num(double v) {
  // Trailing zeros go first and then a bare point, so 12.50 becomes 12.5 and 100.00 becomes 100.
  // The stripping stops at the point, which keeps the zeros of 100 itself.
  std::string s;
  appendFixed(s, v, 2);
  while (s.ends_with('0')) s.pop_back();
  if (s.ends_with('.')) s.pop_back();
  // A small negative value such as -0.001 can round to -0.00, which has been cut to "-0" by now.
  if (s == "-0") s = "0";
  return s;
}

std::string f4(double v) {
  std::string s;
  appendFixed(s, v, 4);
  return s;
}

std::string reencodeStream(std::string_view data) { return reencodedStream(data, flateEncode(data, contentLevel)); }

// When packing failed, the data is stored as it is and no filter is named, so the stream stays
// readable. "/Length" counts the data alone, without the line feed before "endstream".
std::string reencodedStream(std::string_view data, const Result<std::string>& packed) {
  if (packed)
    return "<<\n/Filter/FlateDecode/Length " + std::to_string(packed->size()) + "\n>>\nstream\n" + *packed +
           "\nendstream";
  return "<<\n/Length " + std::to_string(data.size()) + "\n>>\nstream\n" + std::string(data) + "\nendstream";
}

Result<std::string> resourcesWithPattern(std::string_view file, std::size_t offset, std::span<const gradient> records) {
  std::string_view body = TRY(objectBody(file, offset));
  // The number serves the error text only and stays 0 when none stands at the offset.
  int objNum = 0;
  std::size_t h = offset;
  readInt(nextWord(file, h), objNum);
  return resourcesBodyWithPattern(body, objNum, records);
}

Result<std::string> resourcesBodyWithPattern(std::string_view body, int objNum, std::span<const gradient> records) {
  std::size_t open;
  // Two kinds of body arrive here, as resourceObject chooses: a page with its dictionary inline
  // behind "/Resources", or an object that is itself the resource dictionary, where the first "<<"
  // opens it.
  if (std::size_t at = body.find("/Resources"); at != std::string_view::npos) {
    std::size_t i = at + 10;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
    if (!body.substr(i).starts_with("<<")) {
      std::size_t cut = std::min(body.size(), i + 9);
      return fail(wrap_detail(errNoInlineResources, "object " + std::to_string(objNum) + " has /Resources " +
                                                        text::quote(body.substr(at, cut - at))));
    }
    open = i;
  } else {
    open = body.find("<<");
    if (open == std::string_view::npos) return fail(errNoInlineResources);
  }
  std::size_t close = dictEnd(body, open);
  if (close == std::string_view::npos) return fail(errNoInlineResources);

  std::string names;
  // The name must match what patchGradients writes into the stream: object 13 is "/Pg13" in both
  // places. The space at the end separates an entry from whatever follows it.
  for (const gradient& g : records) names += "/Pg" + std::to_string(g.objNum) + " " + std::to_string(g.objNum) + " 0 R ";
  // A dictionary that already names patterns gets the new ones in the same /Pattern entry: a
  // second key would leave one of the two unread.
  if (std::size_t key = patternKey(body, open, close); key != std::string_view::npos) {
    std::size_t inner = body.find("<<", key);
    // A "<<" beyond the end of the resource dictionary belongs to something else and is not used.
    std::size_t innerClose = inner == std::string_view::npos || inner > close ? std::string_view::npos : dictEnd(body, inner);
    if (innerClose == std::string_view::npos) return fail(wrap_detail(errNoInlineResources, "unreadable /Pattern entry"));
    return std::string(body.substr(0, innerClose)) + names + std::string(body.substr(innerClose));
  }
  return std::string(body.substr(0, close)) + "\n/Pattern << " + names + ">>" + std::string(body.substr(close));
}

std::string patternObject(const gradient& g) {
  rgbBytes a = parseHex(g.c0), b = parseHex(g.c1);
  auto comps = [](const rgbBytes& c) { return f4(c[0] / 255.0) + " " + f4(c[1] / 255.0) + " " + f4(c[2] / 255.0); };
  // Records measure y from the top of the page and PDF from the bottom: y0 = 100 on a page 841.92
  // high gives 741.92. Both ends of the axis share this y, so the colour runs from left to right,
  // from c0 at x0 to c1 at x0 + w.
  double y = g.pageH - g.y0;
  return "<<\n/Type /Pattern\n/PatternType 2\n/Matrix [1 0 0 1 0 0]\n/Shading <<\n/ColorSpace /DeviceRGB\n/Coords [" +
         num(g.x0) + " " + num(y) + " " + num(g.x0 + g.w) + " " + num(y) + "]\n/Function <<\n/C0 [" + comps(a) +
         "]\n/C1 [" + comps(b) + "]\n/Domain [0 1]\n/FunctionType 2\n/N 1\n>>\n/Extend [true true]\n/ShadingType 2\n>>\n>>";
}

std::string writePDF(std::span<const std::optional<std::string_view>> bodies, std::string_view info) {
  std::size_t n = bodies.empty() ? 0 : bodies.size() - 1;
  // This is an estimate to avoid regrowth, with 20 bytes for each table entry; a wrong guess would
  // cost time, not correctness.
  std::size_t total = 64 + 20 * (n + 1);
  for (const auto& b : bodies) total += b ? b->size() + 32 : 0;
  std::string out;
  out.reserve(total);
  out += "%PDF-1.4\n";
  std::vector<std::size_t> offsets(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    if (!bodies[i]) continue;
    // A body read from a file keeps the line breaks its writer put after "obj" and before
    // "endobj"; they are not written twice, so that a file passed through several passes does not
    // grow by a blank line around every object per pass.
    std::string_view body = *bodies[i];
    if (body.starts_with('\n')) body.remove_prefix(1);
    if (body.ends_with('\n')) body.remove_suffix(1);
    // Taken before the header is written, because the table has to point at the object's number.
    offsets[i] = out.size();
    out += std::to_string(i);
    out += " 0 obj\n";
    out += body;
    out += "\nendobj\n";
  }
  // Taken before "xref" is appended, since "startxref" must name the first byte of that word.
  std::size_t table = out.size();
  out += "xref\n0 " + std::to_string(n + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (std::size_t i = 1; i <= n; ++i) {
    // The format demands entries of exactly 20 bytes: ten digits, a space, five digits, a space,
    // the letter, and two bytes of line end, here a space and a line feed.
    if (bodies[i]) std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[i]);
    else std::snprintf(entry, sizeof entry, "0000000000 65535 f \n");
    out += entry;
  }
  // "/Size" counts object 0 as well, hence n + 1. The root is fixed, so bodies[1] must be the
  // document catalog.
  out += "trailer\n<< /Size " + std::to_string(n + 1) + " /Root 1 0 R";
  if (!info.empty()) out += " " + std::string(info);
  out += " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  return out;
}

Result<std::string> rebuildPDF(std::string_view file, const xrefMap& map, std::size_t pageIndex, int contentObj,
                               std::string_view newContent, int firstNew, std::span<const gradient> records) {
  // Without records no resources change, and -1 matches no object number in the loop below.
  int resObj = -1;
  if (!records.empty()) resObj = TRY(resourceObject(file, map, pageIndex));
  long long highest = std::max(map.empty() ? 0 : map.rbegin()->first, contentObj);
  if (!records.empty()) highest = std::max(highest, firstNew + static_cast<long long>(records.size()) - 1);
  // Only numbers the reader could have found, and the new objects after them.
  if (highest > maxObjectNumber(file) + static_cast<long long>(records.size()) + 1)
    return fail(wrap_detail(errXrefOutOfRange, "object " + std::to_string(highest) + " in a file of " +
                                                   std::to_string(file.size()) + " bytes"));
  // For a file of 2000 bytes and two records the limit just checked is 200 + 2 + 1 = 203.
  const int n = static_cast<int>(highest);

  std::deque<std::string> owned;  // bodies made here; views into it stay valid as it grows
  std::vector<std::optional<std::string_view>> bodies(n + 1);
  objectReader objects(file, map);
  for (int i = 1; i <= n; ++i) {
    // Record i - firstNew has object number i, as patchGradients assigned it, so the body lands
    // under the number its name refers to.
    if (!records.empty() && i >= firstNew && i - firstNew < static_cast<int>(records.size())) {
      bodies[i] = owned.emplace_back(patternObject(records[i - firstNew]));
    } else if (i == contentObj) {
      bodies[i] = owned.emplace_back(reencodeStream(newContent));
    } else if (i == resObj) {
      bodies[i] = owned.emplace_back(TRY(resourcesWithPattern(file, offsetOf(map, i), records)));
    } else {
      // The other objects are copied unchanged. A number the table does not give has no offset and
      // fails here, so the file's objects must run from 1 without a gap.
      bodies[i] = TRY(objects.body(i));
    }
  }
  return writePDF(bodies, trailerInfo(file));
}

// ---- the pass ----

std::size_t countSentinelFills(std::string_view content, const rgbBytes& c, std::size_t from) {
  Rgb f = rgbOf(c[0], c[1], c[2]);
  std::size_t count = 0;
  // Each search starts where the previous fill's colour ended, and a negative result ends the
  // count.
  for (long at = static_cast<long>(from); (at = sentinelFillEnd(content, static_cast<std::size_t>(at), f.r, f.g, f.b)) >= 0;)
    ++count;
  return count;
}

Result<std::string> swapSentinelForPattern(std::string_view content, std::size_t start, gradient& rec,
                                           const rgbBytes& sentinel) {
  Rgb f = rgbOf(sentinel[0], sentinel[1], sentinel[2]);
  long end = sentinelFillEnd(content, start, f.r, f.g, f.b);
  if (end < 0)
    return fail(wrap_detail(errSentinelFillNotFound,
                            fmt("no sentinel fill %.6f %.6f %.6f in content stream", f.r, f.g, f.b)));
  // The pattern takes the place of the sentinel's colour line, so that no sentinel colour is left
  // in the finished file for a viewer to show.
  std::size_t op = content.rfind(" rg", static_cast<std::size_t>(end) - 1);
  // op is the operator of the colour just found and lf the line feed before its line. An op of 0
  // is caught first, since op - 1 would wrap around.
  std::size_t lf = op == std::string_view::npos || op == 0 ? std::string_view::npos : content.rfind('\n', op - 1);
  // In "q", a line feed and the colour line, lf is 1 and the cut starts at 2. If the line has no
  // start at or after the given position, nothing is removed and the pattern is selected right
  // after the colour.
  std::size_t line = lf == std::string_view::npos || lf + 1 < start ? static_cast<std::size_t>(end) : lf + 1;
  std::string insert = "/Pattern cs\n/Pg" + std::to_string(rec.objNum) + " scn\n";
  std::string out;
  out.reserve(content.size() + insert.size());
  out += content.substr(0, line);
  out += insert;
  out += content.substr(end);
  // Counted in the new stream, so that the next swap can pass it as its start: a cut at 2 and the
  // 21 bytes inserted for "/Pg7" give 23.
  rec.from = line + insert.size();
  return out;
}

Result<std::string> injectGradients(std::string_view file, std::span<gradient> records, std::size_t pageIndex,
                                    const rgbBytes& sentinel) {
  if (records.empty()) return std::string(file);
  xrefMap map = TRY(parseXrefOffsets(file));
  int contentObj = TRY(pageContentObject(file, map, pageIndex));
  std::string_view body = TRY(objectBody(file, offsetOf(map, contentObj)));
  std::string content = TRY(decodeStream(body));
  // If the highest object is 12, three records become objects 13, 14 and 15.
  int firstNew = (map.empty() ? 0 : map.rbegin()->first) + 1;
  content = TRY(patchGradients(std::move(content), records, firstNew, sentinel));
  return rebuildPDF(file, map, pageIndex, contentObj, content, firstNew, records);
}

Result<std::string> patchGradients(std::string content, std::span<gradient> records, int firstNew,
                                   const rgbBytes& sentinel) {
  // One walk finds the fills (each search starting where the previous fill ended, as the swaps
  // one by one would), then the stream is copied once with every pattern in place: the same text
  // as swapSentinelForPattern applied record after record, without a copy of the stream per record.
  const Rgb f = rgbOf(sentinel[0], sentinel[1], sentinel[2]);
  std::vector<std::size_t> ends;
  ends.reserve(records.size() + 1);
  // The walk stops at one fill more than there are records, which is enough to prove a mismatch.
  for (long at = 0; ends.size() <= records.size() && (at = sentinelFillEnd(content, static_cast<std::size_t>(at), f.r, f.g, f.b)) >= 0;)
    ends.push_back(static_cast<std::size_t>(at));
  if (ends.size() > records.size()) {
    // The rest is counted for the message alone: with one record and three fills, ends holds two
    // and the count adds the third.
    std::size_t fills = ends.size() + countSentinelFills(content, sentinel, ends.back());
    return fail(wrap_detail(errSentinelCountMismatch, std::to_string(fills) + " gradient sentinel fills in content stream, " +
                                                          std::to_string(records.size()) + " records"));
  }
  // The numbers are set before the check for a missing fill, so after an error the records may
  // already be changed.
  for (std::size_t k = 0; k < records.size(); ++k) records[k].objNum = firstNew + static_cast<int>(k);

  std::string out;
  out.reserve(content.size() + records.size() * 24);
  std::size_t copied = 0;  // content before this is in out
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (k == ends.size())
      return fail(wrap_detail(errSentinelFillNotFound,
                              fmt("no sentinel fill %.6f %.6f %.6f in content stream", f.r, f.g, f.b)));
    const std::size_t end = ends[k];
    // The colour line the pattern replaces; after an earlier record the stream, as a swap sees it,
    // has a line start where that record's insertion ended.
    std::size_t op = content.rfind(" rg", end - 1);
    std::size_t lf = op == std::string::npos || op == 0 ? std::string::npos : content.rfind('\n', op - 1);
    std::size_t line;
    if (k == 0) line = lf == std::string::npos ? end : lf + 1;
    else line = lf == std::string::npos || lf + 1 < copied ? copied : lf + 1;
    out.append(content, copied, line - copied);
    out += "/Pattern cs\n/Pg";
    out += std::to_string(records[k].objNum);
    out += " scn\n";
    // The position just behind the insertion, measured in the new stream, as
    // swapSentinelForPattern would report it.
    records[k].from = out.size();
    copied = end;
  }
  // Adds what follows the last fill; without records that is the whole stream.
  out.append(content, copied);
  return out;
}

}  // namespace kivo::vellum
