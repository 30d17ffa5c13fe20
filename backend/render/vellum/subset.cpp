/*
 * Cuts a TrueType font down to the glyphs that a set of characters needs and keeps recent results
 * in memory. subsetFace marks those glyphs and the components they are built from, rebuilds glyf,
 * loca and cmap around them, and has the file assembled before its checksum is set, since that
 * covers the finished bytes. Glyph ids stay as they were: a dropped glyph becomes an empty entry,
 * so composites and metrics need no renumbering. embeddable puts a locked cache in front and falls
 * back to the whole face when a subset cannot be built or read back.
 */
#include "backend/render/vellum/subset.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <deque>
#include <mutex>

#include "backend/render/vellum/flate.h"
#include "base/text.h"

namespace kivo::vellum {
namespace {

// Reads without a bounds check: the caller must know that both bytes exist.
uint16_t u16(std::string_view d, std::size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(d[at]) << 8) | static_cast<unsigned char>(d[at + 1]));
}
uint32_t u32(std::string_view d, std::size_t at) { return (uint32_t(u16(d, at)) << 16) | u16(d, at + 2); }

// Overwrites bytes that must already be there; appendU16 is the one that grows the string.
void putU16(std::string& s, std::size_t at, uint16_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}
void putU32(std::string& s, std::size_t at, uint32_t v) {
  putU16(s, at, static_cast<uint16_t>(v >> 16));
  putU16(s, at + 2, static_cast<uint16_t>(v));
}

// Exact for powers of two. Zero would give 32, but the callers pass the pow2Floor of a count that
// is at least 1.
uint16_t log2u(uint32_t pow2) { return static_cast<uint16_t>(std::countr_zero(pow2)); }

std::string runeText(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

}  // namespace

void appendU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void appendU32(std::string& out, uint32_t v) {
  appendU16(out, static_cast<uint16_t>(v >> 16));
  appendU16(out, static_cast<uint16_t>(v));
}

// Adds up big-endian 32-bit words modulo 2^32. A short tail is filled with zeros on the right, so
// the bytes 01 02 count as 0x01020000 and padding a table with zeros leaves its sum unchanged.
uint32_t tableChecksum(std::string_view data) {
  uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) sum += u32(data, i);
  if (i < data.size()) {
    uint32_t last = 0;
    for (std::size_t k = 0; k < 4; ++k)
      last = (last << 8) | (i + k < data.size() ? static_cast<unsigned char>(data[i + k]) : 0u);
    sum += last;
  }
  return sum;
}

uint32_t pow2Floor(uint32_t n) { return n == 0 ? 0 : std::bit_floor(n); }

// One table that runs past the end fails the whole read. Code that gets the directory can
// therefore read inside a table after checking its length alone.
Result<std::map<std::string, sfntTable>> readTableDir(std::string_view font) {
  if (font.size() < 12) return fail("subset: font too short");
  std::map<std::string, sfntTable> dir;
  uint16_t count = u16(font, 4);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t rec = 12 + 16 * i;
    if (rec + 16 > font.size()) return fail("subset: truncated table directory");
    sfntTable t{std::string(font.substr(rec, 4)), u32(font, rec + 8), u32(font, rec + 12)};
    // Added in 64 bits, since two large 32-bit values could wrap and look small.
    if (uint64_t(t.offset) + t.length > font.size())
      return fail("subset: table " + text::quote(t.tag) + " runs past the end of the font");
    dir[t.tag] = t;
  }
  return dir;
}

Result<std::vector<uint32_t>> readLoca(std::string_view font, const sfntTable& loca, int16_t indexToLocFormat,
                                       uint16_t numGlyphs) {
  bool isLong = indexToLocFormat == 1;
  std::size_t entry = isLong ? 4 : 2;
  // One entry more than there are glyphs: glyph g spans offsets[g] to offsets[g + 1], and the last
  // entry closes the last glyph.
  std::size_t count = std::size_t(numGlyphs) + 1;
  if (loca.length < count * entry) return fail("subset: loca table is too short for maxp.numGlyphs");
  std::vector<uint32_t> offsets(count);
  for (std::size_t i = 0; i < count; ++i)
    offsets[i] = isLong ? u32(font, loca.offset + 4 * i) : uint32_t(u16(font, loca.offset + 2 * i)) * 2;
  return offsets;
}

// Gives the direct components of the glyph at the given font offsets; subsetFace follows nested
// ones through its work list. A simple glyph, or one too short for its 10-byte header, gives an
// empty list.
std::vector<uint16_t> compositeComponents(std::string_view font, std::size_t start, std::size_t end) {
  std::vector<uint16_t> out;
  if (end < start || end - start < 10 || end > font.size()) return out;
  // A negative contour count marks a composite glyph.
  if (static_cast<int16_t>(u16(font, start)) >= 0) return out;
  std::size_t p = start + 10;
  while (end - p >= 4) {
    uint16_t flags = u16(font, p), glyph = u16(font, p + 2);
    out.push_back(glyph);
    // Flags and glyph id take 4 bytes, then come two arguments as words or as bytes, then an
    // optional scale of one, two or four 2-byte values. Flags 0x0029 mean 4 + 4 + 2 = 10 bytes,
    // with another component after them.
    std::size_t step = 4 + ((flags & 0x0001) ? 4 : 2);
    if (flags & 0x0008) step += 2;
    else if (flags & 0x0040) step += 4;
    else if (flags & 0x0080) step += 8;
    if (!(flags & 0x0020)) break;
    p += step;
    // Keeps end - p in the loop condition from wrapping round when a record claims more bytes than
    // are left.
    if (p > end) break;
  }
  return out;
}

compactedGlyf compactGlyf(std::string_view font, std::size_t glyfOffset, const std::vector<uint32_t>& loca,
                          const std::vector<bool>& kept) {
  compactedGlyf out;
  std::size_t numGlyphs = loca.size() - 1;
  std::vector<uint32_t> offsets(numGlyphs + 1);
  for (std::size_t g = 0; g < numGlyphs; ++g) {
    // Recorded before anything is appended, so a dropped glyph starts where the next one does and
    // reads as empty.
    offsets[g] = static_cast<uint32_t>(out.glyf.size());
    uint32_t start = loca[g], end = loca[g + 1];
    if (kept[g] && start < end && glyfOffset + end <= font.size()) {
      out.glyf.append(font.substr(glyfOffset + start, end - start));
      // The short loca form stores halved offsets, so each glyph has to start at an even one.
      if (out.glyf.size() % 2) out.glyf.push_back('\0');
    }
  }
  offsets[numGlyphs] = static_cast<uint32_t>(out.glyf.size());
  uint32_t m = *std::max_element(offsets.begin(), offsets.end());
  // The short form reaches 65535 * 2 = 131070. The next even offset, 131072, needs the long form,
  // and headTable must be told which one was used.
  out.longLoca = (m % 2) != 0 || m > 0x1FFFF;
  for (uint32_t off : offsets) {
    if (out.longLoca) appendU32(out.loca, off);
    else appendU16(out.loca, static_cast<uint16_t>(off / 2));
  }
  return out;
}

Result<std::string> buildCmap(const std::unordered_map<char32_t, uint16_t>& cmap, const runeSet& used,
                              const std::vector<bool>& kept) {
  // Format 4 holds 16-bit codes, so a character above them is an error. A character the face does
  // not map is just left out below.
  for (char32_t c : used)
    if (c > 0xFFFF) return fail("subset: rune " + runeText(c) + " is outside the basic multilingual plane");
  struct pair {
    uint16_t cp, gid;
  };
  std::vector<pair> pairs;
  for (char32_t c : used) {  // the set is ordered, so the pairs come out sorted by code
    auto it = cmap.find(c);
    if (it != cmap.end() && it->second < kept.size() && kept[it->second])
      pairs.push_back({static_cast<uint16_t>(c), it->second});
  }
  struct seg {
    uint16_t first, last, delta;
  };
  std::vector<seg> segs;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const pair& p = pairs[i];
    // One delta serves a segment as long as code and glyph both rise by one. Codes 65, 66, 67 with
    // glyphs 36, 37, 50 give 65 to 66 with delta -29 and 67 alone with -17, both stored modulo
    // 65536.
    if (!segs.empty() && p.cp == segs.back().last + 1 && p.gid == pairs[i - 1].gid + 1) {
      segs.back().last = p.cp;
    } else {
      segs.push_back({p.cp, p.cp, static_cast<uint16_t>(p.gid - p.cp)});
    }
  }
  // The format requires a last segment that ends at 0xFFFF. Delta 1 wraps that code to glyph 0.
  segs.push_back({0xFFFF, 0xFFFF, 1});

  uint16_t segCount = static_cast<uint16_t>(segs.size());
  // The search fields follow from the segment count: 3 segments give a range of 4, a selector of 1
  // and a shift of 2.
  uint16_t searchRange = static_cast<uint16_t>(2 * pow2Floor(segCount));
  std::string sub;
  appendU16(sub, 4);
  // 14 header bytes, 2 reserved ones after the end codes, and four 2-byte values per segment.
  appendU16(sub, static_cast<uint16_t>(16 + 8 * segCount));
  appendU16(sub, 0);
  appendU16(sub, static_cast<uint16_t>(2 * segCount));
  appendU16(sub, searchRange);
  appendU16(sub, log2u(pow2Floor(segCount)));
  appendU16(sub, static_cast<uint16_t>(2 * segCount - searchRange));
  for (const seg& s : segs) appendU16(sub, s.last);
  appendU16(sub, 0);
  for (const seg& s : segs) appendU16(sub, s.first);
  for (const seg& s : segs) appendU16(sub, s.delta);
  // Zero range offsets mean that the glyph comes from the delta alone, so no glyph array follows.
  for (std::size_t i = 0; i < segs.size(); ++i) appendU16(sub, 0);

  std::string table;
  appendU16(table, 0);
  appendU16(table, 1);
  // A single record for platform 3, encoding 1, the Windows Unicode BMP map. Its subtable starts
  // at 12, after the 4-byte header and this 8-byte record.
  appendU16(table, 3);
  appendU16(table, 1);
  appendU32(table, 12);
  return table + sub;
}

// Needs at least 52 bytes, which subsetFace checks. The checksum adjustment is cleared because the
// directory's checksum for head is defined with that field at zero.
std::string headTable(std::string_view head, bool longLoca) {
  std::string out(head);
  putU16(out, 50, longLoca ? 1 : 0);
  putU32(out, 8, 0);
  return out;
}

// Version 3 of post says that the font carries no glyph names; its 32-byte header is the whole
// table.
std::string postV3() {
  std::string out;
  appendU32(out, 0x00030000);
  out.append(28, '\0');
  return out;
}

Result<std::string> encodeSfnt(std::vector<sfntOut> tables) {
  if (tables.empty()) return fail("subset: no tables to write");
  // The directory has to be in tag order, because readers may search it by halves.
  std::sort(tables.begin(), tables.end(), [](const sfntOut& a, const sfntOut& b) { return a.tag < b.tag; });
  uint16_t n = static_cast<uint16_t>(tables.size());
  uint32_t p2 = pow2Floor(n);
  std::string head;
  appendU32(head, 0x00010000);
  appendU16(head, n);
  // Worked out as in the cmap: 10 tables give 16 * 8 = 128, then 3, then 16 * 2 = 32.
  appendU16(head, static_cast<uint16_t>(16 * p2));
  appendU16(head, log2u(p2));
  appendU16(head, static_cast<uint16_t>(16 * (n - p2)));
  std::string dir, data;
  std::size_t dataStart = 12 + 16 * std::size_t(n);
  for (const sfntOut& t : tables) {
    while (data.size() % 4) data.push_back('\0');
    std::string tag = t.tag;
    tag.resize(4, ' ');
    dir += tag;
    appendU32(dir, tableChecksum(t.data));
    appendU32(dir, static_cast<uint32_t>(dataStart + data.size()));
    // The length leaves out the padding, while the offset before it counts the padding of earlier
    // tables.
    appendU32(dir, static_cast<uint32_t>(t.data.size()));
    data += t.data;
  }
  while (data.size() % 4) data.push_back('\0');
  return head + dir + data;
}

// Must be the last change to the font, because the value depends on every byte. It makes the
// checksum of the complete file come out as 0xB1B0AFBA.
Result<void> applyCheckSumAdjustment(std::string& font) {
  if (font.size() < 12) return fail("subset: built font without a head table");
  uint16_t n = u16(font, 4);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t rec = 12 + 16 * i;
    if (rec + 16 > font.size() || font.compare(rec, 4, "head") != 0) continue;
    uint32_t off = u32(font, rec + 8);
    if (std::size_t(off) + 12 > font.size()) return fail("subset: head table offset is out of range");
    // The sum has to be taken with the field at zero, so a value left from before must not count.
    putU32(font, off + 8, 0);
    putU32(font, off + 8, 0xB1B0AFBAu - tableChecksum(font));
    return {};
  }
  return fail("subset: built font without a head table");
}

namespace {

// The name table without the names from 256 on: those name the layout features and variation
// axes of tables the subset does not carry. The face's own names, copyright and licence stay.
// A table in another format, or one that does not read, is kept whole.
std::string namesOfSubset(std::string_view name) {
  if (name.size() < 6 || u16(name, 0) != 0) return std::string(name);
  const uint16_t count = u16(name, 2), storage = u16(name, 4);
  if (6 + 12 * std::size_t(count) > name.size() || storage > name.size()) return std::string(name);
  std::string records, strings;
  uint16_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t rec = 6 + 12 * i;
    if (u16(name, rec + 6) >= 256) continue;
    const uint16_t length = u16(name, rec + 8), offset = u16(name, rec + 10);
    if (std::size_t(storage) + offset + length > name.size()) return std::string(name);
    // Platform, encoding, language and name id are copied. Length and offset are written anew,
    // because the strings are packed again without the dropped ones.
    records += name.substr(rec, 8);
    appendU16(records, length);
    appendU16(records, static_cast<uint16_t>(strings.size()));
    strings += name.substr(std::size_t(storage) + offset, length);
    ++kept;
  }
  // Offsets are 16 bits wide and would have been cut short above, so the rebuilt table is given up
  // for the original.
  if (strings.size() > 0xFFFF) return std::string(name);
  std::string out;
  appendU16(out, 0);
  appendU16(out, kept);
  appendU16(out, static_cast<uint16_t>(6 + records.size()));
  return out + records + strings;
}

// Zeroes the metrics of dropped glyphs in place. The table keeps its length, because entries are
// found by glyph id.
void keepUsedMetrics(std::string& hmtx, uint16_t numberOfHMetrics, const std::vector<bool>& kept) {
  for (std::size_t gid = 0; gid < kept.size(); ++gid) {
    if (kept[gid]) continue;
    // The last full metric also gives the advance of every glyph after it.
    if (gid + 1 == numberOfHMetrics) continue;
    // Full metrics take 4 bytes; the glyphs after them have a 2-byte side bearing each. With 3
    // full metrics, glyph 5 is at 4 * 3 + 2 * 2 = 16.
    std::size_t at = gid < numberOfHMetrics ? 4 * gid : 4 * std::size_t(numberOfHMetrics) + 2 * (gid - numberOfHMetrics);
    std::size_t len = gid < numberOfHMetrics ? 4 : 2;
    if (at + len <= hmtx.size()) std::fill_n(hmtx.begin() + static_cast<std::ptrdiff_t>(at), len, '\0');
  }
}

}  // namespace

Result<std::string> subsetFace(std::string_view font, const std::unordered_map<char32_t, uint16_t>& cmap,
                               const runeSet& used) {
  auto dir = TRY(readTableDir(font));
  for (const char* tag : {"head", "maxp", "glyf", "loca"})
    if (!dir.contains(tag)) return fail(std::string("subset: font has no ") + tag + " table");
  const sfntTable &head = dir["head"], &maxp = dir["maxp"], &glyf = dir["glyf"];
  if (head.length < 52) return fail("subset: head table is too short");
  if (maxp.length < 6) return fail("subset: maxp table is too short");
  uint16_t numGlyphs = u16(font, maxp.offset + 4);
  if (numGlyphs == 0) return fail("subset: font has no glyphs");
  int16_t indexToLocFormat = static_cast<int16_t>(u16(font, head.offset + 50));
  auto loca = TRY(readLoca(font, dir["loca"], indexToLocFormat, numGlyphs));

  std::vector<bool> kept(numGlyphs, false);
  // Glyphs marked but not yet searched for components. mark adds each one once at most, so
  // composites that refer to each other cannot keep the loop going.
  std::vector<uint16_t> work;
  auto mark = [&](uint16_t gid) {
    if (gid < numGlyphs && !kept[gid]) {
      kept[gid] = true;
      work.push_back(gid);
    }
  };
  // Glyph 0 stands in for characters the font lacks, so it stays whatever the text uses.
  mark(0);
  for (char32_t c : used)
    if (auto it = cmap.find(c); it != cmap.end()) mark(it->second);
  while (!work.empty()) {
    uint16_t gid = work.back();
    work.pop_back();
    std::size_t start = std::size_t(glyf.offset) + loca[gid], end = std::size_t(glyf.offset) + loca[gid + 1];
    if (loca[gid] >= loca[gid + 1] || end > font.size()) continue;
    for (uint16_t component : compositeComponents(font, start, end)) mark(component);
  }

  // Has to run before head is written, since the size of the new glyf decides the loca form that
  // head declares.
  compactedGlyf compact = compactGlyf(font, glyf.offset, loca, kept);
  std::string newCmap = TRY(buildCmap(cmap, used, kept));

  std::vector<sfntOut> tables;
  tables.push_back({"cmap", std::move(newCmap)});
  tables.push_back({"glyf", std::move(compact.glyf)});
  tables.push_back({"head", headTable(font.substr(head.offset, head.length), compact.longLoca)});
  tables.push_back({"loca", std::move(compact.loca)});
  tables.push_back({"maxp", std::string(font.substr(maxp.offset, maxp.length))});
  tables.push_back({"post", postV3()});
  for (const char* tag : {"hhea", "OS/2"})
    if (auto it = dir.find(tag); it != dir.end())
      tables.push_back({tag, std::string(font.substr(it->second.offset, it->second.length))});
  if (auto it = dir.find("name"); it != dir.end())
    tables.push_back({"name", namesOfSubset(font.substr(it->second.offset, it->second.length))});
  if (auto it = dir.find("hmtx"); it != dir.end()) {
    std::string hmtx(font.substr(it->second.offset, it->second.length));
    // The number of full metrics is at byte 34 of hhea. Without it the layout of hmtx is unknown,
    // and the table is copied unchanged.
    if (auto hhea = dir.find("hhea"); hhea != dir.end() && hhea->second.length >= 36)
      keepUsedMetrics(hmtx, u16(font, hhea->second.offset + 34), kept);
    tables.push_back({"hmtx", std::move(hmtx)});
  }

  std::string out = TRY(encodeSfnt(std::move(tables)));
  TRY(applyCheckSumAdjustment(out));
  return out;
}

namespace {

TrueTypeFace buildEmbeddable(const TrueTypeFace& whole, const runeSet& used) {
  auto subset = subsetFace(*whole.bytes, whole.shape->cmap, used);
  // A failure here is not an error for the caller: the whole face is embedded instead, which is
  // larger but has every glyph.
  if (!subset) return whole;
  auto parsed = parseTrueType(std::move(*subset));
  if (!parsed) return whole;
  // Compressed here, once, at the strongest level: the cache below keeps the result, so every
  // later document with the same characters embeds these very bytes.
  if (auto packed = flateEncode(*parsed->bytes, bestLevel))
    parsed->packed = std::make_shared<const std::string>(*std::move(packed));
  return *std::move(parsed);
}

}  // namespace

TrueTypeFace embeddable(const TrueTypeFace& whole, const runeSet& used) {
  if (used.empty()) return whole;
  // Quotations of one company use much the same characters, and building a subset (cut, read
  // back, compressed) costs more than the rest of a short document's render: the last few are
  // kept for the process, keyed by the face and the exact character set.
  struct entry {
    std::shared_ptr<const std::string> face;  // held, so that its address names it alone
    runeSet used;
    TrueTypeFace subset;
  };
  static std::mutex mu;
  static std::deque<entry> kept;  // oldest first
  constexpr std::size_t keep = 24;
  {
    // The lock covers the lookup and later the insertion, not the slow build between them. Two
    // threads that miss together may both build and store the same subset, which costs a slot but
    // does not change the result.
    std::lock_guard lock(mu);
    for (const entry& e : kept)
      if (e.face == whole.bytes && e.used == used) return e.subset;
  }
  TrueTypeFace subset = buildEmbeddable(whole, used);
  std::lock_guard lock(mu);
  // A fallback to the whole face is stored too, so a face that cannot be cut is not tried again
  // while its entry lasts.
  kept.push_back({whole.bytes, used, subset});
  // Entries leave in the order they were added; a hit does not make one stay longer.
  if (kept.size() > keep) kept.pop_front();
  return subset;
}

}  // namespace kivo::vellum
