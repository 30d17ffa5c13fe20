/*
 * Builds small PDFs from lists of coloured boxes and reads a page's stream back through the same
 * reader the passes use, so a test can compare what went in with what came out.
 */
#include "backend/render/vellum/post_fixture.h"

#include "backend/render/vellum/pdf_writer.h"
#include "backend/render/vellum/post_gradient.h"

namespace kivo::vellum::testutil {

std::string fillsPDF(const std::vector<std::vector<fillBox>>& pages) {
  PdfWriter w;
  w.SetInfo({.title = "Quotation", .author = "", .subject = "", .creator = "kivo pdfengine", .producer = "kivo pdfengine"});
  for (const auto& fills : pages) {
    (void)w.BeginPage(595.91998, 841.91998);
    // Boxes are drawn in list order, which is what ties the k-th sentinel box to the k-th record.
    for (const fillBox& f : fills)
      (void)w.Rect(rgbOf(f.colour[0], f.colour[1], f.colour[2]), std::nullopt, f.x, f.y, f.w, f.h, 0);
    (void)w.EndPage();
  }
  return w.Close().value();
}

std::string pageContent(const std::string& pdf, std::size_t pageIndex) {
  auto map = parseXrefOffsets(pdf).value();
  int obj = pageContentObject(pdf, map, pageIndex).value();
  return decodeStream(objectBody(pdf, map.at(obj)).value()).value();
}

}  // namespace kivo::vellum::testutil
