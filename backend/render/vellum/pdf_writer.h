// Our PDF writer: pages of flat-colour rectangles, paths, text in embedded TrueType faces and PNG
// or JPEG images, written as PDF 1.4 with a classic cross-reference table. The engine's later passes read
// and patch the file as text, so its forms are fixed: objects 1..n without gaps (catalogue first),
// one content stream per page, resources inline in each page, every fill in its own "q ... Q"
// block with its colour as "r g b rg" on a line of its own, one Type0 font with a CIDFontType2
// (named by the face's registered name, integer /W runs) per face that some page uses. There is no
// creation date and no /ID: the same drawing gives the same bytes.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/render/vellum/truetype.h"
#include "base/error.h"

namespace kivo::vellum {

// Device RGB, each component 0..1.
struct Rgb {
  double r = 0, g = 0, b = 0;
};

struct pathSegment {
  enum class Op { Move, Line, Curve, Close };
  Op op = Op::Move;
  // Move and Line use (x1, y1); Curve has controls (x1, y1), (x2, y2) and ends at (x3, y3).
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
};

struct DocInfo {
  std::string title, author, subject, creator, producer;
};

// Coordinates are points from the top-left corner of the page, y growing downwards.
class PdfWriter {
 public:
  PdfWriter();
  ~PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  void SetInfo(DocInfo info);
  // Text drawn with this name maps characters through the face's character map; the face's bytes
  // are embedded as they are. Registering a name again replaces the face.
  void RegisterFace(std::string name, TrueTypeFace face);

  // Opens a page of the given size; the drawing operations below paint on it in call order.
  Result<void> BeginPage(double width, double height);
  Result<void> Rect(std::optional<Rgb> fill, std::optional<Rgb> stroke, double x, double y, double w, double h,
                    double lineWidth);
  Result<void> Path(std::span<const pathSegment> segments, std::optional<Rgb> fill, std::optional<Rgb> stroke,
                    double lineWidth);
  // Puts the baseline at top + size and places the glyphs by their plain advances.
  Result<void> Text(std::string_view text, double x, double top, std::string_view face, double size, Rgb colour);
  // Scales a PNG (decoded, alpha composited over white) or a JPEG (embedded as it is) into the
  // rectangle; other bytes fail. The same bytes drawn again reuse one image object.
  Result<void> Image(std::string_view picture, double x, double y, double w, double h);
  Result<void> EndPage();

  // Writes the whole file: pages, fonts, images, information, cross-reference table, trailer.
  Result<std::string> Close();
  // The objects of the file before they are written out (see writtenObjects); Close is Finish
  // followed by writerFile. The writer cannot be used afterwards.
  Result<struct writtenObjects> Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The file's objects as the writer numbered them. The page content streams are kept as plain
// data, so that the passes over the finished file can patch them before anything is compressed.
struct writtenObjects {
  std::vector<std::string> bodies;  // bodies[n] for object n; bodies[0] and the content objects empty
  std::vector<int> pageObjs, contentObjs;
  std::vector<std::string> contents;  // per page, uncompressed
  int infoObj = 0;
};

// The file exactly as Close writes it. Content objects whose bodies are still empty get the
// writer's stream objects of their contents.
Result<std::string> writerFile(writtenObjects& objects);
// The body of a content stream object as the writer writes it, from the data or from the data
// already compressed by flateEncode.
Result<std::string> contentStreamBody(std::string_view data);
std::string contentStreamBodyFrom(std::string_view packed);

// Numbers in content streams: fixed notation rounded to a thousandth of a point (far below any
// device's pixel) and colour components to 1/10000 (apart by far less than one of 255 steps), then
// without trailing zeros. The same bytes on every platform: the digits are those of the exact
// binary value, correctly rounded, and no locale is read.
inline constexpr int coordinateDecimals = 3;
inline constexpr int colourDecimals = 4;
void appendDecimal(std::string& out, double v, int decimals);
void appendNumber(std::string& out, double v);  // coordinateDecimals
std::string pdfNumber(double v);
void appendColour(std::string& out, double v);  // colourDecimals
// v with exactly `decimals` digits after the point, as printf's "%.*f" prints it.
void appendFixed(std::string& out, double v, int decimals);

}  // namespace kivo::vellum
