#include "backend/render/vellum/engine.h"
#include "base/text.h"

namespace kivo::vellum {

const shaper& Engine::ShapeFor(bool isBold) const { return isBold ? *boldShape : *regularShape; }

const shaper& Engine::shapeFor(bool isBold, bool isItalic) const {
  if (isItalic) return *italicShape;
  return ShapeFor(isBold);
}

double Engine::Width(std::string_view s, bool isBold, double size) const { return ShapeFor(isBold).ShapeWidth(s, size); }

double Engine::widthFor(std::string_view s, bool isBold, bool isItalic, double size) const {
  return shapeFor(isBold, isItalic).ShapeWidth(s, size);
}

double Engine::WidthTracked(std::string_view s, bool isBold, double size, double tracking) const {
  auto runs = ShapeFor(isBold).Shape(s, size);
  if (runs.empty()) return 0;
  return runs.back().dx + runs.back().advance + tracking * static_cast<double>(runs.size());
}

std::vector<std::string> Engine::Wrap(std::string_view s, bool isBold, double size, double maxWidth) const {
  if (s.empty()) return {""};
  // A word is a run of characters between spaces, so it is a piece of the text itself.
  std::vector<std::string_view> words;
  std::size_t wordStart = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    if (isSpaceRune(nextRune(s, i))) {
      if (start > wordStart) words.push_back(s.substr(wordStart, start - wordStart));
      wordStart = i;
    }
  }
  if (s.size() > wordStart) words.push_back(s.substr(wordStart));

  const shaper& sh = ShapeFor(isBold);
  std::vector<std::string> lines;
  std::string line;
  if (sh.plain() && sh.upem != 0) {
    // Widths are sums of advances: the candidate's width comes from the line's and the word's
    // font units, exactly as measuring the joined text gives it, without measuring the line again
    // for every word.
    const double space = sh.advance(sh.glyph(U' '));
    double lineUnits = 0;  // the whole line's pen advance in font units
    for (std::string_view w : words) {
      shaper::penUnits word = sh.plainUnits(w);
      double wordUnits = word.beforeLast + word.lastAdvance;
      shaper::penUnits candidate = word;
      if (!line.empty()) candidate.beforeLast = lineUnits + space + word.beforeLast;
      if (!line.empty() && sh.width(candidate, size) > maxWidth) {
        lines.push_back(std::move(line));
        line = w;
        lineUnits = wordUnits;
      } else {
        if (!line.empty()) {
          line += ' ';
          lineUnits += space;
        }
        line += w;
        lineUnits += wordUnits;
      }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    if (lines.empty()) lines.push_back("");
    return lines;
  }
  for (std::string_view w : words) {
    std::string candidate = line.empty() ? std::string(w) : line + " " + std::string(w);
    if (!line.empty() && sh.ShapeWidth(candidate, size) > maxWidth) {
      lines.push_back(std::move(line));
      line = w;
    } else {
      line = std::move(candidate);
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  if (lines.empty()) lines.push_back("");
  return lines;
}

}  // namespace kivo::vellum
