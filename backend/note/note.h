// The quotation note's small markup: paragraphs, "- " bullets, "N. " numbering, **bold**, *italic*
// and _italic_. Parsed into blocks for the PDF engine and written as HTML in which every piece of
// the author's text is escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::note {

struct Span {
  std::string Text;
  bool Bold = false;
  bool Italic = false;  // never set together with Bold
  bool operator==(const Span&) const = default;
};

// One source line.
using Line = std::vector<Span>;

// A paragraph's lines, or one list entry (exactly one line).
struct Item {
  std::vector<Line> Lines;
  bool operator==(const Item&) const = default;
};

enum Kind : int { Paragraph = 0, Bullet = 1, Numbered = 2 };

struct Block {
  note::Kind Kind = Paragraph;
  std::int64_t Start = 1;  // a numbered list's first number; 1 otherwise
  std::vector<Item> Items;
  bool operator==(const Block&) const = default;
};

struct Document {
  std::vector<Block> Blocks;
  std::string HTML() const;
  bool operator==(const Document&) const = default;
};

// Never fails; a blank source gives an empty document.
Document Parse(std::string_view source);
// Parse(source).HTML().
std::string HTML(std::string_view source);

}  // namespace kivo::note
