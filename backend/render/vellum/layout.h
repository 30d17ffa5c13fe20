// The quotation's page layout: the geometry of the HTML template on fixed pages (every size is the
// template's CSS pixels times 0.75), the table's row model, row splitting and page breaking, and
// the block painters the layout calls while it fills pages. Painters only append primitives.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "backend/note/note.h"
#include "backend/render/vellum/input.h"
#include "backend/render/vellum/page.h"
#include "base/error.h"

namespace kivo::vellum {

class Engine;

// Column roles, as indexes into geometry::colX.
enum colRole : int { colNo = 0, colDesc, colQty, colUoM, colUnitPrice, colAfterDisc, colTotal, colEnd };

// All values in points, y growing downwards from the top of the page.
struct geometry {
  double cardX = 37.5;
  double cardTop = 36.75;
  double cardW = 522;
  double contentX = 0, contentW = 0;
  std::array<double, 8> colX{};
  std::array<int, 8> colIdx{};
  double tableX = 0, tableW = 0;
  double eyebrowTop = 0;
  double infoTop = 0;
  double subjectTop = 0, subjectH = 0;
  double tableTop = 0;
  double noteH = 0;
  double bodyBottom = 805.5;  // the lowest y of table rows on any page
  double recipientW = 0, metaW = 0;
  double infoH = 0;
  double termsW = 0, totalsW = 0;
  double footerH = 0;
  double totalsH = 0;
  double decorH = 0;
  double tailH = 0;
  double closingH = 0;
  double verifyH = 0;
};

// The input (labels completed with defaults) and the geometry derived from it.
struct layout {
  Input in;
  geometry g;
};

enum rowKind : int { rowMain = 0, rowPackageHeader = 1, rowMerged = 2, rowPart = 3 };

struct subLine {
  std::string text;
  bool first = false;  // the first wrapped line of a bullet: it gets the disc
  bool operator==(const subLine&) const = default;
};

// One table row, or one fragment of a row split across pages.
struct rowBlock {
  const Item* item = nullptr;
  std::optional<Part> part;
  std::vector<std::string> lines;
  std::vector<subLine> subs;
  double height = 0;
  rowKind kind = rowMain;
};

struct noteLine {
  std::vector<note::Span> spans;
  std::string marker;  // a numbered item's number, on its first line only
  bool bullet = false;  // on the first line of a bullet item
  double gap = 0;       // extra space before the next block; only on separator lines
  bool shows() const { return !spans.empty() || !marker.empty() || bullet; }
};

struct totalRow {
  std::string label, value;
  std::string colour;  // empty: Emphasis
  bool grand = false;
};

struct fragmentPlan {
  std::size_t lines = 0, subs = 0;
  double height = 0;
};

// Heights of table rows: padding + 0.75 * floor(max(minimum, text height in px)) + 1.5.
double rowHeightWithMin(std::size_t lines, const std::vector<subLine>& subs, double padding, double minimum);
double rowHeight(std::size_t lines, const std::vector<subLine>& subs, double padding);
std::size_t countItems(const std::vector<subLine>& subs);
// (padding, minimum) of a first or later fragment of a row.
std::pair<double, double> fragPadMin(rowKind kind, bool first);
// The seven column head texts; the price columns carry the currency's catalogue code.
std::array<std::string, 7> HeadLabels(std::string_view currency, const labels::DocumentLabels& l);
std::vector<note::Line> noteWords(const note::Line& spans);
double centeredBlockTop(double top, double height, double inset, std::size_t lines);
std::string itoa(int64_t v);

// The layout, and the measures it needs, over one engine's faces and palette.
class composer {
 public:
  explicit composer(const Engine& e) : e_(e) {}

  Result<std::vector<page>> compose(const Input& in) const;
  layout derive(layout l) const;
  std::vector<rowBlock> measureRows(const layout& l) const;
  Result<fragmentPlan> planFragment(const std::vector<std::string>& lines, const std::vector<subLine>& subs,
                                    rowKind kind, bool first, double available) const;

  double infoHeight(const layout& l) const;
  double metaHeight(const layout& l) const;
  double subjectHeight(const layout& l) const;
  double noteHeight(const layout& l) const;
  double tncHeight(double termsW, const layout& l) const;
  double totalsHeight(const std::vector<totalRow>& rows) const;
  std::vector<totalRow> totalsRows(const Input& in) const;

  std::vector<noteLine> noteLines(const layout& l) const;
  std::vector<note::Line> wrapNoteSpans(const note::Line& spans, double width) const;
  double noteWordWidth(const note::Line& word) const;

  // Head-block texts that a long address, name or subject is cut to so that the first page's head
  // always leaves the table head on that page.
  std::vector<std::string> companyNameLines(const layout& l) const;
  std::vector<std::string> companyAddressLines(const layout& l) const;
  std::vector<std::string> recipientAddressLines(const layout& l) const;
  // A recipient name or company wider than the recipient card wraps inside it; every extra line
  // moves the address down by 12 and makes the card that much taller.
  std::vector<std::string> recipientNameLines(const layout& l) const;
  std::vector<std::string> recipientCompanyLines(const layout& l) const;
  double recipientExtra(const layout& l) const;
  std::vector<std::string> subjectLines(const layout& l) const;

  // Painters.
  void cardFor(page& pg, double bottom, const geometry& g) const;
  void drawPageChrome(page& pg, const layout& l) const;
  void drawBrand(page& pg, const layout& l) const;
  void drawEyebrow(page& pg, const layout& l) const;
  void drawInfoRow(page& pg, const layout& l) const;
  void drawSubject(page& pg, const layout& l) const;
  double eyebrowLabelWidth(std::string_view label) const;

  void drawTableHead(page& pg, const clipRegion& clip, double top, const layout& l) const;
  void drawTableRow(page& pg, const clipRegion& clip, bool shaded, double rowTop, const geometry& g,
                    const rowBlock& row) const;
  void drawTableRowCont(page& pg, const clipRegion& clip, bool shaded, double rowTop, const geometry& g,
                        const rowBlock& row) const;

  // A note card showing the given lines; the heading only on the note's first card.
  void drawNote(page& pg, double top, const layout& l, const std::vector<noteLine>& lines, double height,
                bool heading) const;
  void drawFooterCards(page& pg, double top, const layout& l) const;
  void drawClosing(page& pg, double top, const layout& l) const;
  void drawVerify(page& pg, double top, const layout& l) const;

 private:
  void rowGrid(page& pg, const clipRegion& clip, bool shaded, double rowTop, double H, const geometry& g) const;
  void mergedGrid(page& pg, const clipRegion& clip, bool shaded, double rowTop, double H, const geometry& g) const;
  void tableSides(page& pg, const clipRegion& clip, double y, double h, const std::string& colour,
                  const geometry& g) const;
  void cellText(page& pg, int col, const std::string& text, const std::string& colour, double rowTop, double H,
                double inset, const geometry& g) const;
  void drawPriceCell(page& pg, int col, const std::string& text, const std::string& colour, double rowTop, double H,
                     const geometry& g) const;
  void drawSubNumber(page& pg, const std::string& text, double rowTop, double H, double inset,
                     const geometry& g) const;
  void drawBullets(page& pg, const std::vector<subLine>& subs, const std::string& colour, double x, double y) const;
  void drawRowBody(page& pg, const clipRegion& clip, bool shaded, double rowTop, const geometry& g,
                   const rowBlock& row, bool first) const;

  const Engine& e_;
};

std::vector<pathSegment> discPath(double cx, double cy, double d);

}  // namespace kivo::vellum
