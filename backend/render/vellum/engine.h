// The PDF engine: the three Inter faces, their shapers and the colour palette, and the render
// pipeline that turns the engine input into a finished PDF.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/render/vellum/input.h"
#include "backend/render/vellum/page.h"
#include "backend/render/vellum/post_widths.h"
#include "backend/render/vellum/sentinel.h"
#include "backend/render/vellum/shape.h"
#include "backend/render/vellum/subset.h"
#include "backend/render/vellum/truetype.h"
#include "backend/theme/theme.h"
#include "base/embed.h"
#include "base/error.h"

namespace kivo::vellum {

// The characters each face draws in one render.
struct glyphSets {
  runeSet regular, bold, italic;
  runeSet& forStyle(bool bold, bool italic);
};

// The file as the writer left it: gradient boxes and clipped fills still in their sentinel colours,
// and per page the records that the passes use to replace them.
struct drawnDocument {
  std::string pdf;
  sentinels colours;
  std::vector<std::vector<gradient>> gradients;
  std::vector<std::vector<clippedFill>> clips;
};

struct drawnObjects {
  writtenObjects objects;
  sentinels colours;
  std::vector<std::vector<gradient>> gradients;
  std::vector<std::vector<clippedFill>> clips;
};

class Engine {
 public:
  // Faces as read by the writer's TrueType reader; each carries its file bytes (kept for
  // subsetting) and its shaper. The engine shares them between copies and never changes them.
  TrueTypeFace regular, bold, italic;
  std::shared_ptr<const shaper> regularShape, boldShape, italicShape;
  // The exact glyph widths of the three faces for the width pass, made once from the shapers
  // (made per render when absent).
  std::shared_ptr<const widthTables> widths;
  std::shared_ptr<repairedWidths> repaired;  // for widths
  theme::Palette pal;

  // A copy sharing faces and shapers, painting with the theme's palette.
  Engine WithTheme(const theme::Theme& t) const;
  void SetTheme(const theme::Theme& t);

  Result<std::string> Render(Input in) const;
  // The writer's file before the passes over it, with what the passes need to find per page.
  Result<drawnDocument> drawDocument(const Input& in) const;
  // The same, with the writer's objects not yet written out.
  Result<drawnObjects> drawObjects(const Input& in) const;

  // Measurement: regular or bold, and where a text may be italic, italic too.
  const shaper& ShapeFor(bool bold) const;
  double Width(std::string_view text, bool bold, double size) const;
  // The width of letter-spaced text, counting the tracking after the last glyph.
  double WidthTracked(std::string_view text, bool bold, double size, double tracking) const;
  // Greedy lines of at most maxWidth; a word is never broken, an empty text gives one empty line.
  std::vector<std::string> Wrap(std::string_view text, bool bold, double size, double maxWidth) const;
  const shaper& shapeFor(bool bold, bool italic) const;
  double widthFor(std::string_view text, bool bold, bool italic, double size) const;

  // Painting one page through the writer (the gradient boxes it met, in order).
  Result<std::vector<gradient>> drawPage(PdfWriter& w, const page& pg, const sentinels& s) const;
  Result<std::optional<gradient>> drawBox(PdfWriter& w, const box& b, const sentinels& s) const;
  Result<void> drawRun(PdfWriter& w, const run& r) const;

  // The pages of a quotation.
  Result<std::vector<page>> compose(const Input& in) const;
};

// Reads the three faces from fonts (regular, bold, italic, in that order) and builds the engine.
Result<Engine> NewEngine(const EmbeddedFolder& fonts, std::string_view regularName, std::string_view boldName,
                         std::string_view italicName);

Result<void> drawPicture(PdfWriter& w, const picture& p);
std::vector<pathSegment> roundedPath(double x, double y, double w, double h, double tl, double tr, double br,
                                     double bl);
// The clip outline of a region as PDF path text, in PDF page coordinates.
std::string roundedOutline(double x, double y, double w, double h, double tl, double tr, double br, double bl,
                           double pageHeight);
std::vector<clippedFill> collectClips(const page& pg);
glyphSets collectRunes(const std::vector<page>& pages);

}  // namespace kivo::vellum
