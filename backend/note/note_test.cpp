/*
 * Checks the note markup from two sides: as final HTML, which covers block splitting and escaping,
 * and as parsed blocks and spans, which show structure the HTML would hide. The helpers plain,
 * bold and italic build the expected spans, and PrintTo makes a mismatch readable.
 */
#include "backend/note/note.h"

#include <gtest/gtest.h>

namespace kivo::note {
namespace {

Span plain(std::string t) { return Span{std::move(t), false, false}; }
Span bold(std::string t) { return Span{std::move(t), true, false}; }
Span italic(std::string t) { return Span{std::move(t), false, true}; }

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which searches Span's own namespace; that is
// why the unnamed namespace is closed before it and opened again after.
void PrintTo(const Span& s, std::ostream* os) {
  *os << (s.Bold ? "bold" : s.Italic ? "italic" : "plain") << "(\"" << s.Text << "\")";
}

namespace {

// Sources without visible content, such as a lone dash, must give an empty string and not an empty
// list tag. The "not numbered" case joins four near misses in one paragraph: a zero, no blank
// after the dot, a letter, and an indent.
TEST(NoteHTML, Blocks) {
  struct Case {
    const char* name;
    const char* source;
    const char* html;
  } cases[] = {
      {"paragraph lines", "First line\nsecond line", "<p>First line<br>second line</p>"},
      {"paragraph, bullets, numbering", "Intro\n- one\n- two\n3. three",
       "<p>Intro</p><ul><li>one</li><li>two</li></ul><ol start=\"3\"><li>three</li></ol>"},
      {"numbering counts from the first number", "2. a\n7. b", "<ol start=\"2\"><li>a</li><li>b</li></ol>"},
      {"numbering from one", "1. a\n1. b", "<ol><li>a</li><li>b</li></ol>"},
      {"tab after the dot", "4.\tx", "<ol start=\"4\"><li>x</li></ol>"},
      {"blank line splits lists", "- a\n\n- b", "<ul><li>a</li></ul><ul><li>b</li></ul>"},
      {"kind change splits lists", "- a\n1. b\n- c", "<ul><li>a</li></ul><ol><li>b</li></ol><ul><li>c</li></ul>"},
      {"paragraph after list", "- a\ntext", "<ul><li>a</li></ul><p>text</p>"},
      {"blank line splits paragraphs", "a\n \t\nb", "<p>a</p><p>b</p>"},
      {"indented dash is text", "  - indented", "<p>- indented</p>"},
      {"lone dash opens an empty list", "-", ""},
      {"dash with trailing blanks", "- \t", ""},
      {"lone dash then entry", "-\n- a", "<ul><li>a</li></ul>"},
      {"dash and tab is text", "-\tx", "<p>-\tx</p>"},
      {"lone number is text", "1.", "<p>1.</p>"},
      {"number with trailing blank is text", "1. ", "<p>1.</p>"},
      {"not numbered", "0. x\n1.x\na. x\n 1. x", "<p>0. x<br>1.x<br>a. x<br>1. x</p>"},
      {"number beyond 64 bits is text", "99999999999999999999. x", "<p>99999999999999999999. x</p>"},
      {"largest number", "9223372036854775807. x", "<ol start=\"9223372036854775807\"><li>x</li></ol>"},
      {"escaping", "a < b & c", "<p>a &lt; b &amp; c</p>"},
      {"escaping in lists and emphasis", "- \"q\" 'a'\n**<b>**",
       "<ul><li>&#34;q&#34; &#39;a&#39;</li></ul><p><strong>&lt;b&gt;</strong></p>"},
      {"emphasis", "**bold** and *italic* and _also_",
       "<p><strong>bold</strong> and <em>italic</em> and <em>also</em></p>"},
      {"empty", "", ""},
      {"blank", " \n\t\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HTML(c.source), c.html) << c.name;
}

TEST(NoteParse, InlineSpans) {
  struct Case {
    const char* source;
    // Compared exactly, so merging and split points count too. "***x***" shows where the closer is
    // looked for: after the first two stars, the next "**" follows x, which leaves one star inside
    // the bold text and one after it.
    Line spans;
  } cases[] = {
      {"**bold** and *italic* and _also_",
       {bold("bold"), plain(" and "), italic("italic"), plain(" and "), italic("also")}},
      {"snake_case_name", {plain("snake_case_name")}},
      {"2 * 3 * 4", {plain("2 * 3 * 4")}},
      {"2*3*4", {plain("2"), italic("3"), plain("4")}},
      {"** not bold **", {plain("** not bold **")}},
      {"in**side**word", {plain("in"), bold("side"), plain("word")}},
      {"in*side*word", {plain("in"), italic("side"), plain("word")}},
      {"in_side_word", {plain("in_side_word")}},
      {"(_ok_).", {plain("("), italic("ok"), plain(").")}},
      {"caf\u00E9_x_", {plain("caf\u00E9"), italic("x")}},  // only ASCII letters and digits are word bytes
      {"**a** **b**", {bold("a"), plain(" "), bold("b")}},
      {"**a****b**", {bold("ab")}},  // adjacent spans of one style merge
      {"*a**b*", {italic("ab")}},  // a single star closes at the next star
      {"_a*b_", {italic("a*b")}},   // no nesting: markers inside are literal
      {"**x*y**", {bold("x*y")}},
      {"***x***", {bold("*x"), plain("*")}},
      {"unmatched ** and * and _", {plain("unmatched ** and * and _")}},
      {"_a_b_", {plain("_a_b_")}},
  };
  for (const auto& c : cases) {
    Document doc = Parse(c.source);
    // These checks end the test before an index runs past an empty vector.
    ASSERT_EQ(doc.Blocks.size(), 1u) << c.source;
    ASSERT_EQ(doc.Blocks[0].Items.size(), 1u) << c.source;
    ASSERT_EQ(doc.Blocks[0].Items[0].Lines.size(), 1u) << c.source;
    EXPECT_EQ(doc.Blocks[0].Items[0].Lines[0], c.spans) << c.source;
  }
}

TEST(NoteParse, BlockStructure) {
  Document doc = Parse("Intro\nmore\n- one\n5. five\n6. six");
  ASSERT_EQ(doc.Blocks.size(), 3u);
  // The second pair of parentheses keeps the macro from splitting the braces at their commas. A
  // paragraph is one Item with a Line per source line, while the list entries below are an Item
  // apiece.
  EXPECT_EQ(doc.Blocks[0], (Block{Paragraph, 1, {Item{{{plain("Intro")}, {plain("more")}}}}}));
  EXPECT_EQ(doc.Blocks[1], (Block{Bullet, 1, {Item{{{plain("one")}}}}}));
  // Start comes from the first entry; the 6 of the second is not kept anywhere.
  EXPECT_EQ(doc.Blocks[2], (Block{Numbered, 5, {Item{{{plain("five")}}}, Item{{{plain("six")}}}}}));
  EXPECT_TRUE(Parse("").Blocks.empty());
}

TEST(NoteParse, LineEndingsGiveTheSameDocument) {
  Document lf = Parse("a\nb\n\n- c\n- d\n");
  EXPECT_EQ(Parse("a\r\nb\r\n\r\n- c\r\n- d\r\n"), lf);
  EXPECT_EQ(Parse("a\rb\r\r- c\r- d\r"), lf);
  // Mixes the three endings: "b\r\r\n" is a lone CR and then a CRLF, which makes the same blank
  // line as "b\n\n".
  EXPECT_EQ(Parse("a\r\nb\r\r\n- c\n- d\r"), lf);
}

}  // namespace
}  // namespace kivo::note
