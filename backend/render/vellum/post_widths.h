// The width pass: the writer gives glyph widths as whole thousandths of the em, while the shaper
// places text by exact advances. This pass writes the exact widths into the embedded faces' /W
// arrays, so that viewers put every glyph where the layout measured it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/render/vellum/shape.h"
#include "base/error.h"

namespace kivo::vellum {

// Width in thousandths of the em by glyph id; every glyph below the table's size has one.
using widthTable = std::vector<double>;
// By registered face name ("inter", "interb", "interi").
using widthTables = std::map<std::string, widthTable, std::less<>>;

// advance × 1000 ÷ units per em for every glyph with a metric of its own; empty without units.
widthTable advanceTable(const shaper& s);

// Font dictionaries as the width pass left them, by their text as the writer wrote them: the
// same characters give the same dictionary, and quotations of one company keep using the same
// characters. Valid for one set of width tables only, so an engine keeps one beside its tables.
// Safe to share between threads; it keeps the last few.
class repairedWidths {
 public:
  repairedWidths();
  ~repairedWidths();
  repairedWidths(const repairedWidths&) = delete;
  repairedWidths& operator=(const repairedWidths&) = delete;
  // repairWidths(body, tables) for the tables this belongs to, from the kept ones when it can.
  std::pair<std::string, bool> repair(std::string_view body, const widthTables& tables);

 private:
  struct kept;
  std::unique_ptr<kept> kept_;
};

// The file with exact widths; byte for byte the same file when no width changes.
Result<std::string> fixGlyphWidths(std::string_view file, const widthTables& tables);
// (body, changed) for one object: only CID TrueType font dictionaries with a table change.
std::pair<std::string, bool> repairWidths(std::string_view body, const widthTables& tables);
std::pair<std::string, bool> widenWidthsArray(std::string_view body, const widthTable& table);

}  // namespace kivo::vellum
