#include "backend/render/vellum/post_widths.h"

#include <charconv>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>

#include "backend/render/vellum/pdf_writer.h"
#include "backend/render/vellum/post_gradient.h"

namespace kivo::vellum {

widthTable advanceTable(const shaper& s) {
  widthTable t;
  if (s.upem == 0) return t;
  t.reserve(s.hmtx.size());
  for (uint16_t advance : s.hmtx) t.push_back(advance * 1000.0 / s.upem);
  return t;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The face name of the first "/BaseFont /" that is followed by a letter or digit: its letters and
// digits.
std::string_view baseFont(std::string_view body) {
  constexpr std::string_view key = "/BaseFont /";
  for (std::size_t at = body.find(key); at != std::string_view::npos; at = body.find(key, at + 1)) {
    std::size_t start = at + key.size(), end = start;
    while (end < body.size() && isAlnum(body[end])) ++end;
    if (end > start) return body.substr(start, end - start);
  }
  return {};
}

// A number of the array: digits, with the decimals this pass itself writes, so that a repaired
// array reads back as what it says.
std::string_view numberAt(std::string_view s, std::size_t i) {
  std::size_t end = i;
  while (end < s.size() && (isDigit(s[end]) || s[end] == '.')) ++end;
  return s.substr(i, end - i);
}

std::optional<double> valueOf(std::string_view word) {
  double v = 0;
  auto r = std::from_chars(word.data(), word.data() + word.size(), v);
  if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return std::nullopt;
  return v;
}

// Glyph ids are 16-bit; a first id past them names no glyph of any table. Judged on the number as
// read, before it becomes an integer: a file may write any number of digits there.
constexpr double kGlyphIdLimit = 65536;

}  // namespace

std::pair<std::string, bool> widenWidthsArray(std::string_view body, const widthTable& table) {
  std::size_t key = body.find("/W [");
  if (key == std::string_view::npos) return {std::string(body), false};
  std::size_t open = key + 3;
  std::size_t close = std::string_view::npos;
  int depth = 0;
  for (std::size_t i = open; i < body.size(); ++i) {
    if (body[i] == '[') ++depth;
    else if (body[i] == ']' && depth-- == 1) {
      close = i;
      break;
    }
  }
  if (close == std::string_view::npos) return {std::string(body), false};

  std::string out = "/W [ ";
  bool changed = false;
  long long first = 0;
  for (std::size_t i = open + 1; i < close;) {
    if (isDigit(body[i])) {
      std::string_view word = numberAt(body, i);
      // A first id that does not read as one leaves the array as the file wrote it.
      std::optional<double> id = valueOf(word);
      if (!id || !(*id < kGlyphIdLimit)) return {std::string(body), false};
      first = static_cast<long long>(*id);
      out += std::to_string(first) + " ";
      i += word.size();
    } else if (body[i] == '[') {
      out += "[ ";
      long long k = 0;
      int inner = 1;
      for (++i; i < close && inner > 0;) {
        char c = body[i];
        if (c == '[') {
          ++inner;
          ++i;
        } else if (c == ']') {
          if (--inner == 0) out += "] ";
          ++i;
        } else if (isDigit(c) && inner == 1) {
          std::string_view word = numberAt(body, i);
          i += word.size();
          long long gid = first + k++;
          double written = valueOf(word).value_or(0);
          if (gid >= 0 && static_cast<std::size_t>(gid) < table.size() && table[gid] != written) {
            std::size_t at = out.size();
            appendFixed(out, table[gid], 5);
            changed = changed || word != std::string_view(out).substr(at);
          } else {
            out += word;
          }
          out += ' ';
        } else {
          ++i;
        }
      }
    } else {
      ++i;
    }
  }
  out += "]";
  return {std::string(body.substr(0, key)) + out + std::string(body.substr(close + 1)), changed};
}

std::pair<std::string, bool> repairWidths(std::string_view body, const widthTables& tables) {
  if (body.find("/CIDFontType2") == std::string_view::npos) return {std::string(body), false};
  auto table = tables.find(baseFont(body));
  if (table == tables.end() || baseFont(body).empty()) return {std::string(body), false};
  auto [repaired, changed] = widenWidthsArray(body, table->second);
  if (!changed) return {std::string(body), false};
  return {std::move(repaired), true};
}

struct repairedWidths::kept {
  std::mutex mu;
  struct entry {
    std::string body, fixed;
    bool changed = false;
  };
  std::deque<entry> entries;  // oldest first
};

repairedWidths::repairedWidths() : kept_(std::make_unique<kept>()) {}
repairedWidths::~repairedWidths() = default;

std::pair<std::string, bool> repairedWidths::repair(std::string_view body, const widthTables& tables) {
  {
    std::lock_guard lock(kept_->mu);
    for (const kept::entry& e : kept_->entries)
      if (e.body == body) return {e.fixed, e.changed};
  }
  auto [fixed, changed] = repairWidths(body, tables);
  std::lock_guard lock(kept_->mu);
  kept_->entries.push_back({std::string(body), fixed, changed});
  if (kept_->entries.size() > 24) kept_->entries.pop_front();
  return {std::move(fixed), changed};
}

Result<std::string> fixGlyphWidths(std::string_view file, const widthTables& tables) {
  xrefMap map = TRY(parseXrefOffsets(file));
  int n = map.empty() ? 0 : map.rbegin()->first;
  std::vector<std::optional<std::string_view>> bodies(n + 1);
  std::deque<std::string> repaired;  // views into it stay valid as it grows
  objectReader objects(file, map);
  for (int i = 1; i <= n; ++i) {
    auto body = objects.body(i);
    if (!body) continue;  // dropped, and listed as free
    bodies[i] = *body;
    if (body->find("/CIDFontType2") == std::string_view::npos) continue;
    auto [fixed, changed] = repairWidths(*body, tables);
    if (changed) bodies[i] = repaired.emplace_back(std::move(fixed));
  }
  if (repaired.empty()) return std::string(file);
  return writePDF(bodies, trailerInfo(file));
}

}  // namespace kivo::vellum
