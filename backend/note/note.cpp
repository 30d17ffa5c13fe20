/*
 * Turns a note into blocks of styled spans and writes those blocks as escaped HTML. Parse reduces
 * the line endings to \n and feeds the lines in order to a Parser, which sorts them into paragraph
 * lines and list entries and passes their text to parseInline. A pending paragraph or list reaches
 * the document when a later line or finish() closes it, so finish() must come last. The helpers
 * work on views into the normalized buffer; emit copies the text, so the document outlives that
 * buffer.
 */
#include "backend/note/note.h"

#include <limits>
#include <optional>

#include "base/text.h"

namespace kivo::note {

namespace {

struct NumberedLine {
  std::int64_t number;
  std::string_view text;
};

// Leading blanks stay, because an indented dash or number is plain text. Cutting the right side
// turns "- " into "-" and "1. " into "1.".
std::string_view trimRightBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::string_view> bulletText(std::string_view line) {
  // An empty view, unlike nullopt, still makes the line a bullet: it opens or continues a list but
  // adds no entry.
  if (line == "-") return std::string_view{};
  if (line.starts_with("- ")) return text::trim_unicode_space(line.substr(2));
  return std::nullopt;
}

// Digits too many for a 64-bit number make the line plain text.
std::optional<NumberedLine> numberedText(std::string_view line) {
  std::size_t i = 0;
  std::int64_t number = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    int digit = line[i] - '0';
    // Tested before multiplying, so number cannot overflow: 922337203685477580 followed by 7 still
    // fits, followed by 8 it does not.
    if (number > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
    ++i;
  }
  if (i == 0 || number <= 0) return std::nullopt;
  if (i + 1 >= line.size() || line[i] != '.' || (line[i + 1] != ' ' && line[i + 1] != '\t')) return std::nullopt;
  return NumberedLine{number, text::trim_unicode_space(line.substr(i + 1))};
}

bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool wordBoundaryBefore(std::string_view s, std::size_t i) { return i == 0 || !isWordByte(s[i - 1]); }
bool wordBoundaryAfter(std::string_view s, std::size_t i) { return i + 1 >= s.size() || !isWordByte(s[i + 1]); }

// Text between markers must be non-empty and must not start or end with white space.
bool emphasizable(std::string_view inner) {
  return !inner.empty() && text::trim_unicode_space(inner).size() == inner.size();
}

void emit(Line& spans, std::string_view s, bool bold, bool italic) {
  // Skipping empty text lets neighbours merge: in "**a****b**" nothing lies between the two bold
  // runs, so b is appended to a.
  if (s.empty()) return;
  if (!spans.empty() && spans.back().Bold == bold && spans.back().Italic == italic) {
    spans.back().Text.append(s);
    return;
  }
  spans.push_back(Span{std::string(s), bold, italic});
}

// mark is the start of the plain text not yet emitted; a match flushes that text and moves mark
// and i past the closer. Markers without a valid partner stay in the plain run. Matched inner text
// is not scanned again, so styles do not nest.
Line parseInline(std::string_view s) {
  Line spans;
  std::size_t mark = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "**") == 0) {
      std::size_t close = s.find("**", i + 2);
      if (close != std::string_view::npos && emphasizable(s.substr(i + 2, close - i - 2))) {
        emit(spans, s.substr(mark, i - mark), false, false);
        emit(spans, s.substr(i + 2, close - i - 2), true, false);
        i = mark = close + 2;
        continue;
      }
    }
    if (s[i] == '*' || s[i] == '_') {
      // Just the nearest closer is tried. For "_a_b_" that is the middle underscore, which b
      // follows, so the opener stays literal. A "**" that failed above also ends up here and is
      // turned down for its empty inner text.
      std::size_t close = s.find(s[i], i + 1);
      if (close != std::string_view::npos && emphasizable(s.substr(i + 1, close - i - 1)) &&
          (s[i] == '*' || (wordBoundaryBefore(s, i) && wordBoundaryAfter(s, close)))) {
        emit(spans, s.substr(mark, i - mark), false, false);
        emit(spans, s.substr(i + 1, close - i - 1), false, true);
        i = mark = close + 1;
        continue;
      }
    }
    ++i;
  }
  emit(spans, s.substr(mark), false, false);
  return spans;
}

void appendEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
}

void writeItem(std::string& out, const std::vector<Line>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "<br>";
    for (const Span& span : lines[i]) {
      if (span.Bold) {
        out += "<strong>";
        appendEscaped(out, span.Text);
        out += "</strong>";
      } else if (span.Italic) {
        out += "<em>";
        appendEscaped(out, span.Text);
        out += "</em>";
      } else {
        appendEscaped(out, span.Text);
      }
    }
  }
}

// Collects lines into blocks. At most one of paragraph_ and list_ is pending, since line() closes
// the one before adding to the other; that keeps Blocks in source order.
class Parser {
 public:
  void line(std::string_view raw) {
    std::string_view line = trimRightBlanks(raw);
    if (text::trim_unicode_space(line).empty()) {
      closeParagraph();
      closeList();
    } else if (auto bullet = bulletText(line)) {
      closeParagraph();
      openList(Bullet, 1);
      addEntry(*bullet);
    } else if (auto numbered = numberedText(line)) {
      closeParagraph();
      openList(Numbered, numbered->number);
      addEntry(numbered->text);
    } else {
      closeList();
      paragraph_.push_back(parseInline(text::trim_unicode_space(line)));
    }
  }

  Document finish() {
    closeParagraph();
    closeList();
    return std::move(doc_);
  }

 private:
  void closeParagraph() {
    if (!paragraph_.empty()) doc_.Blocks.push_back(Block{Paragraph, 1, {Item{std::move(paragraph_)}}});
    paragraph_.clear();
  }
  void closeList() {
    if (list_ && !list_->Items.empty()) doc_.Blocks.push_back(std::move(*list_));
    // Moving the block out leaves the optional engaged, so without reset() the next entry of that
    // kind would join the spent block.
    list_.reset();
  }
  // A list of the same kind continues; its later numbers are ignored.
  void openList(Kind kind, std::int64_t start) {
    if (list_ && list_->Kind == kind) return;
    closeList();
    list_ = Block{kind, start, {}};
  }
  // Needs openList first, as list_ is dereferenced unchecked. An entry without text adds no item,
  // and closeList drops a list that has gathered none.
  void addEntry(std::string_view entry) {
    Line spans = parseInline(entry);
    if (!spans.empty()) list_->Items.push_back(Item{{std::move(spans)}});
  }

  Document doc_;
  std::vector<Line> paragraph_;
  std::optional<Block> list_;
};

}  // namespace

Document Parse(std::string_view source) {
  std::string normalized;
  normalized.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\r') {
      normalized += '\n';
      if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
    } else {
      normalized += source[i];
    }
  }
  Parser parser;
  std::string_view rest = normalized;
  while (true) {
    std::size_t end = rest.find('\n');
    // With no newline left, substr takes the rest, so the last line is parsed before the loop
    // ends.
    parser.line(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return parser.finish();
}

std::string Document::HTML() const {
  std::string out;
  for (const Block& block : Blocks) {
    switch (block.Kind) {
      case Paragraph:
        // Parser does not build such a block, but a Document can be filled by hand and front()
        // needs an item.
        if (block.Items.empty()) break;
        out += "<p>";
        writeItem(out, block.Items.front().Lines);
        out += "</p>";
        break;
      case Bullet:
      case Numbered:
        if (block.Kind == Bullet)
          out += "<ul>";
        else if (block.Start == 1)
          out += "<ol>";
        else
          out += "<ol start=\"" + std::to_string(block.Start) + "\">";
        for (const Item& item : block.Items) {
          out += "<li>";
          writeItem(out, item.Lines);
          out += "</li>";
        }
        out += block.Kind == Bullet ? "</ul>" : "</ol>";
        break;
      default:
        break;
    }
  }
  return out;
}

std::string HTML(std::string_view source) { return Parse(source).HTML(); }

}  // namespace kivo::note
