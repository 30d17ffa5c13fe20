#include "backend/render/vellum/pdf_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <numeric>
#include <cstring>
#include <set>
#include <vector>

#include "backend/render/image/image.h"
#include "backend/render/vellum/flate.h"
#include "base/text.h"

namespace kivo::vellum {

namespace {

constexpr double powersOfTen[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};

// The digits of m before `at`, backwards; a page's numbers fit 32 bits, whose divisions are cheaper.
template <class U>
char* writeScaled(char* at, U m, int decimals) {
  int p = decimals;
  while (p > 0 && m % 10 == 0) {
    m /= 10;
    --p;
  }
  for (int k = 0; k < p; ++k, m /= 10) *--at = static_cast<char>('0' + m % 10);
  if (p > 0) *--at = '.';
  do {
    *--at = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m > 0);
  return at;
}

// Writes m / 10^decimals with the zeros that end the fraction (and a bare point) left out.
void appendScaled(std::string& out, bool negative, unsigned long long m, int decimals) {
  char buf[40];
  char* end = buf + sizeof buf;
  char* at = m <= 0xFFFFFFFFu ? writeScaled(end, static_cast<uint32_t>(m), decimals) : writeScaled(end, m, decimals);
  if (negative) *--at = '-';
  out.append(at, end);
}

// The nearest integer of a non-negative x below 1e9, as nearbyint gives it except within 1e-5 of a
// half (where callers take the general conversion anyway), without a call into the library.
double nearestWhole(double x) { return static_cast<double>(static_cast<uint32_t>(x + 0.5)); }

// appendDecimal's text of v written backwards before `end` (room for 16 characters), or null
// when the general conversion has to decide.
// The page's numbers are small: below 1e9 the product v * 10^decimals is within half a unit in
// its last place (under 1e-7) of the exact one, so its nearest integer is the correctly rounded
// one unless the product lies right next to a half, where the general conversion decides.
char* decimalBefore(char* end, double v, int decimals) {
  double scaled = decimals >= 0 && decimals <= 6 ? std::fabs(v) * powersOfTen[decimals] : 1e300;
  if (!(scaled < 1e9)) return nullptr;
  double m = nearestWhole(scaled);
  if (!(std::fabs(std::fabs(scaled - m) - 0.5) > 1e-5)) return nullptr;
  const auto digits = static_cast<uint32_t>(m);
  char* at = writeScaled(end, digits, decimals);
  if (v < 0 && digits != 0) *--at = '-';
  return at;
}

}  // namespace

void appendDecimal(std::string& out, double v, int decimals) {
  char fast[24];
  if (char* at = decimalBefore(fast + sizeof fast, v, decimals)) {
    out.append(at, fast + sizeof fast);
    return;
  }
  char buf[512];  // room for the longest fixed form of a double
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  if (s.find('.') != std::string_view::npos) {
    while (s.ends_with('0')) s.remove_suffix(1);
    if (s.ends_with('.')) s.remove_suffix(1);
  }
  if (s == "-0") s = "0";
  out += s;
}

void appendNumber(std::string& out, double v) { appendDecimal(out, v, coordinateDecimals); }

namespace {

// v in whole thousandths, rounded as appendNumber writes it; none for values far off any page.
std::optional<long long> inThousandths(double v) {
  if (!(std::fabs(v) < 1e9)) return std::nullopt;
  std::string text;
  double scaled = std::fabs(v) * 1e3;
  double m = scaled < 1e9 ? nearestWhole(scaled) : std::nearbyint(scaled);
  if (std::fabs(std::fabs(scaled - m) - 0.5) > 1e-5) return v < 0 ? -static_cast<long long>(m) : static_cast<long long>(m);
  appendDecimal(text, v, coordinateDecimals);
  long long whole = 0, frac = 0;
  std::size_t dot = text.find('.');
  bool negative = text.starts_with('-');
  std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
  std::size_t cut = dot == std::string::npos ? digits.size() : dot - (negative ? 1 : 0);
  std::from_chars(digits.data(), digits.data() + cut, whole);
  if (cut < digits.size()) {
    std::string f(digits.substr(cut + 1));
    f.resize(3, '0');
    std::from_chars(f.data(), f.data() + 3, frac);
  }
  long long t = whole * 1000 + frac;
  return negative ? -t : t;
}

}  // namespace

std::string pdfNumber(double v) {
  std::string out;
  appendNumber(out, v);
  return out;
}

void appendColour(std::string& out, double v) { appendDecimal(out, v, colourDecimals); }

void appendFixed(std::string& out, double v, int decimals) {
  // As in appendDecimal: away from a half, the nearest integer of the product is the correctly
  // rounded one. Negative values, zero's sign included, are left to the general conversion.
  double scaled = decimals >= 0 && decimals <= 6 && !std::signbit(v) ? v * powersOfTen[decimals] : 1e300;
  if (scaled < 1e9) {
    double m = nearestWhole(scaled);
    if (std::fabs(std::fabs(scaled - m) - 0.5) > 1e-5) {
      auto digits = static_cast<uint32_t>(m);
      char buf[40];
      char* end = buf + sizeof buf;
      char* at = end;
      for (int k = 0; k < decimals; ++k, digits /= 10) *--at = static_cast<char>('0' + digits % 10);
      if (decimals > 0) *--at = '.';
      do {
        *--at = static_cast<char>('0' + digits % 10);
        digits /= 10;
      } while (digits > 0);
      out.append(at, end);
      return;
    }
  }
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, r.ptr);
}

namespace {

Result<std::string> streamObject(std::string_view data, std::string extraKeys = "", int level = defaultLevel);

// A PDF text string: literal when printable ASCII, UTF-16BE with a byte order mark otherwise.
std::string pdfString(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c >= 0x20 && c < 0x7F;
  if (ascii) {
    std::string out = "(";
    for (char c : s) {
      if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out + ")";
  }
  std::string out = "<FEFF";
  char buf[16];
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = text::next_code_point(s, i);
    auto unit = [&](unsigned u) {
      std::snprintf(buf, sizeof buf, "%04X", u);
      out += buf;
    };
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out + ">";
}

std::string utf16Hex(std::string_view s) {
  std::string out;
  char buf[16];
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = text::next_code_point(s, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      std::snprintf(buf, sizeof buf, "%04X%04X", unsigned(0xD800 + (cp >> 10)), unsigned(0xDC00 + (cp & 0x3FF)));
    } else {
      std::snprintf(buf, sizeof buf, "%04X", unsigned(cp));
    }
    out += buf;
  }
  return out;
}

// Colours are few and repeat on every line of a table: the last ones written are kept per thread.
void appendRgbLine(std::string& out, const Rgb& c, const char* op) {
  struct written {
    Rgb colour;
    std::string text;  // "r g b " without the operator
  };
  thread_local std::array<written, 8> recent;
  thread_local std::size_t nextSlot = 0;
  for (const written& w : recent)
    if (!w.text.empty() && w.colour.r == c.r && w.colour.g == c.g && w.colour.b == c.b) {
      out += w.text;
      out += op;
      out += '\n';
      return;
    }
  written& slot = recent[nextSlot++ % recent.size()];
  slot.colour = c;
  slot.text.clear();
  for (double v : {c.r, c.g, c.b}) {
    appendColour(slot.text, v);
    slot.text += ' ';
  }
  out += slot.text;
  out += op;
  out += '\n';
}

// x and y, each followed by a blank: the page's most written text, appended in one piece.
void appendPoint(std::string& out, double x, double y) {
  char buf[56];
  char* end = buf + sizeof buf;
  *(end - 1) = ' ';
  if (char* yAt = decimalBefore(end - 1, y, coordinateDecimals)) {
    *(yAt - 1) = ' ';
    if (char* xAt = decimalBefore(yAt - 1, x, coordinateDecimals)) {
      out.append(xAt, end);
      return;
    }
  }
  appendNumber(out, x);
  out += ' ';
  appendNumber(out, y);
  out += ' ';
}

int thousandths(int v, uint16_t upem) { return static_cast<int>(static_cast<long>(v) * 1000 / upem); }

struct face {
  std::string name;
  TrueTypeFace tt;
  // Glyph -> the text it first stood for: in the order met while drawing, by glyph from Finish on.
  std::vector<std::pair<uint16_t, std::string>> used;
  std::vector<bool> seen;  // the glyphs in used, by id
};

struct page {
  double width = 0, height = 0;
  std::string content;
  std::set<std::size_t> faces;   // indexes into faces
  std::set<std::size_t> images;  // indexes into images
  // Consecutive texts share one text object, which states the face, size and colour only when
  // they change and moves from line to line: a tracked title is a text per letter. Every
  // painted shape has its own "q ... Q", so between texts the state is the last text's.
  bool inText = false;
  std::optional<std::size_t> face;
  double size = 0;
  std::optional<Rgb> colour;
  long long lineX = 0, lineY = 0;  // the text line's start in thousandths of a point
};

// Ends the open text object before a shape or image (neither may stand inside one).
void endText(page& p) {
  if (!p.inText) return;
  p.content += "ET\n";
  p.inText = false;
}

// A JPEG goes into the file as it is, for the reader to decode: a CMYK one that carries an Adobe
// marker holds its inks inverted, as Adobe's programs write them, and is read back through an
// inverted decode array.
std::string jpegObjectBody(std::string_view jpeg, const image::Info& info) {
  const char* space = info.components == 1 ? "/DeviceGray" : info.components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
  std::string out = "<< /Length " + std::to_string(jpeg.size()) + " /Filter /DCTDecode /Type /XObject /Subtype /Image" +
                    " /Width " + std::to_string(info.width) + " /Height " + std::to_string(info.height) +
                    " /ColorSpace " + space + " /BitsPerComponent 8";
  if (info.invertedCMYK) out += " /Decode [1 0 1 0 1 0 1 0]";
  out += " >>\nstream\n";
  out += jpeg;
  out += "\nendstream";
  return out;
}

// The side of the largest squares of equal pixels, aligned to the top-left corner, that the image
// is made of: a QR code drawn with several pixels per module is made of such squares. Every
// position where some row changes colour, and every row that differs from the one above, must
// fall on a multiple of it.
uint32_t blockSide(const image::Pixels& img) {
  uint32_t side = std::gcd(img.width, img.height);
  const std::size_t stride = 3 * std::size_t(img.width);
  const char* px = img.rgb.data();
  for (uint32_t y = 0; y < img.height && side > 1; ++y) {
    const char* row = px + y * stride;
    if (y > 0 && std::memcmp(row, row - stride, stride) != 0) side = std::gcd(side, y);
    for (uint32_t x = 1; x < img.width && side > 1; ++x)
      if (std::memcmp(row + 3 * x, row + 3 * (x - 1), 3) != 0) side = std::gcd(side, x);
  }
  return std::max<uint32_t>(side, 1);
}

// A decoded PNG as an image object with one sample per block of equal pixels, scaled back up by
// the drawing's image matrix without smoothing; black and white only (a QR code) at one bit per
// sample, anything else in RGB.
Result<std::string> pngObjectBody(const image::Pixels& img) {
  const uint32_t side = blockSide(img);
  const uint32_t w = img.width / side, h = img.height / side;
  const std::size_t stride = 3 * std::size_t(img.width);
  auto at = [&](uint32_t x, uint32_t y) { return img.rgb.data() + std::size_t(y) * side * stride + 3 * std::size_t(x) * side; };
  bool bilevel = true;
  for (uint32_t y = 0; y < h && bilevel; ++y)
    for (uint32_t x = 0; x < w && bilevel; ++x) {
      const char* p = at(x, y);
      bilevel = p[0] == p[1] && p[1] == p[2] && (p[0] == '\0' || p[0] == '\xFF');
    }
  std::string samples;
  std::string keys = " /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h);
  if (bilevel) {
    const std::size_t rowBytes = (w + 7) / 8;
    samples.assign(rowBytes * h, '\0');
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        if (*at(x, y) != '\0') samples[y * rowBytes + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    keys += " /ColorSpace /DeviceGray /BitsPerComponent 1";
  } else {
    samples.reserve(std::size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) samples.append(at(x, y), 3);
    keys += " /ColorSpace /DeviceRGB /BitsPerComponent 8";
  }
  keys += " /Interpolate false";
  return streamObject(samples, std::move(keys), bestLevel);  // kept for the process: see below
}

// The image object of a picture: a PNG's pixels composited over white and compressed, or a JPEG
// as it is. Every export draws the company's logo, so the objects of the last few distinct
// pictures are kept for the process; an object depends on nothing but the picture's bytes, so a
// kept one is the same object rebuilt.
Result<std::shared_ptr<const std::string>> imageObjectBody(std::string_view picture) {
  static std::mutex mu;
  static std::deque<std::pair<std::string, std::shared_ptr<const std::string>>> kept;  // oldest first
  constexpr std::size_t keep = 8;
  {
    std::lock_guard lock(mu);
    for (const auto& [bytes, body] : kept)
      if (bytes == picture) return body;
  }
  const image::Info info = TRY(image::Inspect(picture));
  std::shared_ptr<const std::string> body;
  if (info.format == image::Format::JPEG) {
    body = std::make_shared<const std::string>(jpegObjectBody(picture, info));
  } else {
    body = std::make_shared<const std::string>(TRY(pngObjectBody(TRY(image::DecodePNG(picture)))));
  }
  std::lock_guard lock(mu);
  kept.emplace_back(std::string(picture), body);
  if (kept.size() > keep) kept.pop_front();
  return body;
}

}  // namespace

struct PdfWriter::Impl {
  DocInfo info;
  std::vector<face> faces;
  std::vector<std::shared_ptr<const std::string>> images;  // image object bodies
  std::map<std::string, std::size_t, std::less<>> imageByBytes;
  std::vector<page> pages;
  bool open = false;

  Result<page*> current() {
    if (!open) return fail("pdf: no page is open");
    return &pages.back();
  }
};

PdfWriter::PdfWriter() : impl_(std::make_unique<Impl>()) {}
PdfWriter::~PdfWriter() = default;

void PdfWriter::SetInfo(DocInfo info) { impl_->info = std::move(info); }

void PdfWriter::RegisterFace(std::string name, TrueTypeFace tt) {
  for (face& f : impl_->faces)
    if (f.name == name) {
      f.tt = std::move(tt);
      f.used.clear();
      f.seen.clear();
      return;
    }
  impl_->faces.push_back({std::move(name), std::move(tt), {}, {}});
}

Result<void> PdfWriter::BeginPage(double width, double height) {
  if (impl_->open) return fail("pdf: a page is already open");
  impl_->pages.push_back({width, height, {}, {}, {}});
  // A quotation page draws some tens of kilobytes: room for them up front, rather than the text
  // copied again every time it outgrows its buffer.
  impl_->pages.back().content.reserve(48 << 10);
  impl_->open = true;
  return {};
}

namespace {

// Opens the block of one painted shape: "q", the colours and the line width; the caller writes
// the path and closes the block with paintEnd.
void paintBegin(std::string& out, const std::optional<Rgb>& fill, const std::optional<Rgb>& stroke, double lw) {
  out += "q\n";
  if (fill) appendRgbLine(out, *fill, "rg");
  if (stroke) {
    appendRgbLine(out, *stroke, "RG");
    appendNumber(out, lw);
    out += " w\n";
  }
}

void paintEnd(std::string& out, const std::optional<Rgb>& fill, const std::optional<Rgb>& stroke) {
  out += fill && stroke ? "B\n" : fill ? "f\n" : "S\n";
  out += "Q\n";
}

}  // namespace

Result<void> PdfWriter::Rect(std::optional<Rgb> fill, std::optional<Rgb> stroke, double x, double y, double w,
                             double h, double lineWidth) {
  page* p = TRY(impl_->current());
  if (!fill && !stroke) return {};
  endText(*p);
  std::string& out = p->content;
  paintBegin(out, fill, stroke, lineWidth);
  appendPoint(out, x, p->height - y - h);
  appendPoint(out, w, h);
  out += "re\n";
  paintEnd(out, fill, stroke);
  return {};
}

Result<void> PdfWriter::Path(std::span<const pathSegment> segments, std::optional<Rgb> fill,
                             std::optional<Rgb> stroke, double lineWidth) {
  page* p = TRY(impl_->current());
  if (segments.empty()) return fail("pdf: empty path");
  if (!fill && !stroke) return {};
  endText(*p);
  std::string& out = p->content;
  const double height = p->height;
  paintBegin(out, fill, stroke, lineWidth);
  for (const pathSegment& s : segments) {
    switch (s.op) {
      case pathSegment::Op::Move:
        appendPoint(out, s.x1, height - s.y1);
        out += "m\n";
        break;
      case pathSegment::Op::Line:
        appendPoint(out, s.x1, height - s.y1);
        out += "l\n";
        break;
      case pathSegment::Op::Curve:
        appendPoint(out, s.x1, height - s.y1);
        appendPoint(out, s.x2, height - s.y2);
        appendPoint(out, s.x3, height - s.y3);
        out += "c\n";
        break;
      case pathSegment::Op::Close: out += "h\n"; break;
    }
  }
  paintEnd(out, fill, stroke);
  return {};
}

Result<void> PdfWriter::Text(std::string_view str, double x, double top, std::string_view faceName, double size,
                             Rgb colour) {
  page* p = TRY(impl_->current());
  std::size_t index = impl_->faces.size();
  for (std::size_t i = 0; i < impl_->faces.size(); ++i)
    if (impl_->faces[i].name == faceName) index = i;
  if (index == impl_->faces.size()) return fail("pdf: face " + text::quote(faceName) + " is not registered");
  if (str.empty()) return {};
  face& f = impl_->faces[index];
  if (p->face != index) p->faces.insert(index);  // the page's current face is in its set already
  std::string& out = p->content;
  const std::optional<long long> lineX = inThousandths(x), lineY = inThousandths(p->height - (top + size));
  if (p->inText && !(lineX && lineY)) endText(*p);  // far off the page: placed on its own
  const bool first = !p->inText;
  if (first) out += "BT\n";
  p->inText = true;
  if (p->face != index || p->size != size) {
    out += '/';
    out += f.name;
    out += ' ';
    appendNumber(out, size);
    out += " Tf\n";
    p->face = index;
    p->size = size;
  }
  if (!p->colour || p->colour->r != colour.r || p->colour->g != colour.g || p->colour->b != colour.b) {
    appendRgbLine(out, colour, "rg");
    p->colour = colour;
  }
  if (first || !(lineX && lineY)) {
    appendPoint(out, x, p->height - (top + size));
  } else {
    // A move from the last line's start, in whole thousandths: the start lands exactly where
    // the absolute numbers would put it.
    appendScaled(out, *lineX < p->lineX, static_cast<unsigned long long>(std::llabs(*lineX - p->lineX)), 3);
    out += ' ';
    appendScaled(out, *lineY < p->lineY, static_cast<unsigned long long>(std::llabs(*lineY - p->lineY)), 3);
    out += ' ';
  }
  p->lineX = lineX.value_or(0);
  p->lineY = lineY.value_or(0);
  out += "Td\n<";
  // Four hex digits per glyph, written in place: no character is shorter than one byte.
  static constexpr char digits[] = "0123456789ABCDEF";
  const shaper& sh = *f.tt.shape;
  std::size_t length = out.size();
  out.resize(length + 4 * str.size());
  for (std::size_t i = 0; i < str.size();) {
    std::size_t start = i;
    char32_t cp = nextRune(str, i);
    uint16_t gid = sh.glyph(cp);
    if (gid >= f.seen.size() || !f.seen[gid]) {
      if (gid >= f.seen.size()) f.seen.resize(std::size_t(gid) + 1);
      f.seen[gid] = true;
      f.used.emplace_back(gid, str.substr(start, i - start));
    }
    char* hex = out.data() + length;
    hex[0] = digits[(gid >> 12) & 0xF];
    hex[1] = digits[(gid >> 8) & 0xF];
    hex[2] = digits[(gid >> 4) & 0xF];
    hex[3] = digits[gid & 0xF];
    length += 4;
  }
  out.resize(length);
  out += "> Tj\n";
  return {};
}

Result<void> PdfWriter::Image(std::string_view picture, double x, double y, double w, double h) {
  page* p = TRY(impl_->current());
  std::size_t index;
  if (auto it = impl_->imageByBytes.find(picture); it != impl_->imageByBytes.end()) {
    index = it->second;
  } else {
    index = impl_->images.size();
    impl_->images.push_back(TRY(imageObjectBody(picture)));
    impl_->imageByBytes.emplace(std::string(picture), index);
  }
  p->images.insert(index);
  endText(*p);
  std::string& out = p->content;
  out += "q\n";
  appendNumber(out, w);
  out += " 0 0 ";
  appendPoint(out, h, x);
  appendNumber(out, p->height - y - h);
  out += " cm\n/Im" + std::to_string(index + 1) + " Do\nQ\n";
  return {};
}

Result<void> PdfWriter::EndPage() {
  endText(*TRY(impl_->current()));
  impl_->open = false;
  return {};
}

namespace {

std::string widthsArray(const face& f) {
  std::string out = "/W [";
  const shaper& sh = *f.tt.shape;
  bool first = true;
  uint16_t previous = 0;
  for (const auto& [gid, _] : f.used) {
    if (first || gid != previous + 1) {
      out += first ? "" : "] ";
      out += std::to_string(gid) + " [";
    } else {
      out += " ";
    }
    out += std::to_string(thousandths(sh.advance(gid), f.tt.upem));
    previous = gid;
    first = false;
  }
  if (!first) out += "]";
  return out + "]";
}

std::string toUnicodeCMap(const face& f) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  const std::vector<std::pair<uint16_t, std::string>>& entries = f.used;
  char buf[16];
  for (std::size_t at = 0; at < entries.size(); at += 100) {
    std::size_t n = std::min<std::size_t>(100, entries.size() - at);
    out += std::to_string(n) + " beginbfchar\n";
    for (std::size_t k = at; k < at + n; ++k) {
      std::snprintf(buf, sizeof buf, "%04X", unsigned(entries[k].first));
      out += std::string("<") + buf + "> <" + utf16Hex(entries[k].second) + ">\n";
    }
    out += "endbfchar\n";
  }
  return out + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// What a face's character map is made of, its glyphs and the texts they stand for, packed into
// one string: the key of the kept maps, cheaper to make and compare than the map's text.
std::string cmapKey(const face& f) {
  std::string key;
  for (const auto& [gid, text] : f.used) {
    key += static_cast<char>(gid >> 8);
    key += static_cast<char>(gid & 0xFF);
    key += static_cast<char>(text.size());
    key += text;
  }
  return key;
}

// The compressed character maps of the last few documents: the same characters give the same
// map, and quotations of one company keep using the same characters.
struct cmapCache {
  std::mutex mu;
  std::deque<std::pair<std::string, std::shared_ptr<const std::string>>> kept;  // oldest first
};
cmapCache& cmaps() {
  static cmapCache c;
  return c;
}

std::shared_ptr<const std::string> keptCMap(const std::string& key) {
  cmapCache& c = cmaps();
  std::lock_guard lock(c.mu);
  for (const auto& [kept, packed] : c.kept)
    if (kept == key) return packed;
  return nullptr;
}

void keepCMap(std::string key, std::shared_ptr<const std::string> packed) {
  cmapCache& c = cmaps();
  std::lock_guard lock(c.mu);
  c.kept.emplace_back(std::move(key), std::move(packed));
  if (c.kept.size() > 24) c.kept.pop_front();
}

// The stream object of data that is already compressed.
std::string packedStreamObject(std::string_view packed, std::string_view extraKeys = "") {
  std::string out = "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode";
  out += extraKeys;
  out += " >>\nstream\n";
  out.reserve(out.size() + packed.size() + 10);
  out += packed;
  out += "\nendstream";
  return out;
}

Result<std::string> streamObject(std::string_view data, std::string extraKeys, int level) {
  std::string packed = TRY(flateEncode(data, level));
  return packedStreamObject(packed, extraKeys);
}

// The writer's content stream objects of the pages, compressed side by side.
Result<std::vector<std::string>> contentBodies(std::span<const std::string> contents) {
  std::vector<std::string_view> views(contents.begin(), contents.end());
  std::vector<std::string> out;
  for (Result<std::string>& packed : flateEncodeAll(views, contentLevel)) {
    if (!packed) return fail(packed.error());
    out.push_back(packedStreamObject(*packed));
  }
  return out;
}

}  // namespace

Result<std::string> contentStreamBody(std::string_view data) {
  return packedStreamObject(TRY(flateEncode(data, contentLevel)));
}

std::string contentStreamBodyFrom(std::string_view packed) { return packedStreamObject(packed); }

namespace {

// The page size as given: a thousandth of a point less could round the page to one pixel less.
std::string boxNumber(double v) {
  std::string out;
  appendDecimal(out, v, 6);
  return out;
}

}  // namespace

Result<writtenObjects> PdfWriter::Finish() {
  Impl& w = *impl_;
  if (w.open) return fail("pdf: page not ended");

  // Number every object first: catalogue, page tree, pages with their content, the faces some page
  // uses, images, information.
  writtenObjects out;
  int next = 3;
  for (std::size_t i = 0; i < w.pages.size(); ++i) {
    out.pageObjs.push_back(next++);
    out.contentObjs.push_back(next++);
  }
  for (face& f : w.faces)
    std::sort(f.used.begin(), f.used.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::set<std::size_t> usedFaces;
  for (const page& p : w.pages) usedFaces.insert(p.faces.begin(), p.faces.end());
  std::map<std::size_t, int> faceObj;  // first of five: Type0, CIDFont, descriptor, file, ToUnicode
  for (std::size_t f = 0; f < w.faces.size(); ++f)
    if (usedFaces.contains(f)) {
      faceObj[f] = next;
      next += 5;
    }
  int imageBase = next;
  next += static_cast<int>(w.images.size());
  out.infoObj = next++;

  std::vector<std::string>& bodies = out.bodies;
  bodies.resize(next);
  bodies[1] = "<< /Type /Catalog\n/Pages 2 0 R\n>>";
  std::string kids;
  for (std::size_t i = 0; i < out.pageObjs.size(); ++i)
    kids += (i ? " " : "") + std::to_string(out.pageObjs[i]) + " 0 R";
  bodies[2] = "<< /Type /Pages\n/Kids [" + kids + "]\n/Count " + std::to_string(w.pages.size()) + "\n>>";

  for (std::size_t i = 0; i < w.pages.size(); ++i) {
    page& p = w.pages[i];
    std::string resources = "<<";
    if (!p.faces.empty()) {
      resources += " /Font <<";
      for (std::size_t f : p.faces) resources += " /" + w.faces[f].name + " " + std::to_string(faceObj[f]) + " 0 R";
      resources += " >>";
    }
    if (!p.images.empty()) {
      resources += " /XObject <<";
      for (std::size_t m : p.images)
        resources += " /Im" + std::to_string(m + 1) + " " + std::to_string(imageBase + int(m)) + " 0 R";
      resources += " >>";
    }
    resources += " >>";
    bodies[out.pageObjs[i]] = "<< /Type /Page\n/Parent 2 0 R\n/MediaBox [0 0 " + boxNumber(p.width) + " " +
                              boxNumber(p.height) + "]\n/Contents " + std::to_string(out.contentObjs[i]) +
                              " 0 R\n/Resources " + resources + "\n>>";
    out.contents.push_back(std::move(p.content));
  }

  // The font files and their character maps, compressed side by side.
  std::vector<std::string> cmapKeys, cmaps(faceObj.size());
  for (const auto& [index, first] : faceObj) cmapKeys.push_back(cmapKey(w.faces[index]));
  // A face that comes compressed already is not compressed again, nor a character map that an
  // earlier document had too; the rest is compressed side by side.
  std::vector<std::shared_ptr<const std::string>> packed;  // font file, character map, per face
  std::vector<std::string_view> streams;
  std::vector<std::size_t> slots;  // packed[slots[k]] is streams[k] compressed
  std::vector<std::size_t> cmapSlots;  // the faces whose character maps are among the streams, in order
  {
    std::size_t k = 0;
    for (const auto& [index, first] : faceObj) {
      const TrueTypeFace& tt = w.faces[index].tt;
      packed.push_back(tt.packed);
      if (!tt.packed) {
        slots.push_back(packed.size() - 1);
        streams.push_back(*tt.bytes);
      }
      packed.push_back(keptCMap(cmapKeys[k]));
      if (!packed.back()) {
        cmaps[k] = toUnicodeCMap(w.faces[index]);
        slots.push_back(packed.size() - 1);
        streams.push_back(cmaps[k]);
        cmapSlots.push_back(k);
      }
      ++k;
    }
  }
  std::vector<Result<std::string>> packedStreams = flateEncodeAll(streams);
  for (std::size_t k = 0, m = 0; k < streams.size(); ++k) {
    if (!packedStreams[k]) return fail(packedStreams[k].error());
    packed[slots[k]] = std::make_shared<const std::string>(*std::move(packedStreams[k]));
    if (slots[k] % 2 == 1) keepCMap(std::move(cmapKeys[cmapSlots[m++]]), packed[slots[k]]);
  }

  std::size_t stream = 0;
  for (const auto& [index, first] : faceObj) {
    const face& f = w.faces[index];
    const TrueTypeFace& tt = f.tt;
    auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
    auto scaled = [&](int v) { return std::to_string(thousandths(v, tt.upem)); };
    uint16_t space = tt.shape->glyph(U' ');
    int dw = space != 0 ? thousandths(tt.shape->advance(space), tt.upem) : 1000;
    bodies[first] = "<< /Type /Font\n/Subtype /Type0\n/BaseFont /" + f.name + "\n/Encoding /Identity-H\n/DescendantFonts [" +
                    ref(first + 1) + "]\n/ToUnicode " + ref(first + 4) + "\n>>";
    bodies[first + 1] = "<< /Type /Font\n/Subtype /CIDFontType2\n/BaseFont /" + f.name +
                        "\n/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>\n/FontDescriptor " +
                        ref(first + 2) + "\n/DW " + std::to_string(dw) + "\n" + widthsArray(f) +
                        "\n/CIDToGIDMap /Identity\n>>";
    bodies[first + 2] = "<< /Type /FontDescriptor\n/FontName /" + f.name + "\n/Flags " +
                        std::to_string(tt.italic ? 4 + 64 : 4) + "\n/FontBBox [" + scaled(tt.xMin) + " " +
                        scaled(tt.yMin) + " " + scaled(tt.xMax) + " " + scaled(tt.yMax) + "]\n/ItalicAngle " +
                        pdfNumber(tt.italicAngle) + "\n/Ascent " + scaled(tt.ascent) + "\n/Descent " +
                        scaled(tt.descent) + "\n/CapHeight " + scaled(tt.capHeight) + "\n/StemV 80\n/FontFile2 " +
                        ref(first + 3) + "\n>>";
    bodies[first + 3] = packedStreamObject(*packed[stream++], " /Length1 " + std::to_string(tt.bytes->size()));
    bodies[first + 4] = packedStreamObject(*packed[stream++]);
  }

  for (std::size_t m = 0; m < w.images.size(); ++m) bodies[imageBase + m] = *w.images[m];

  bodies[out.infoObj] = "<< /Title " + pdfString(w.info.title) + "\n/Author " + pdfString(w.info.author) +
                        "\n/Subject " + pdfString(w.info.subject) + "\n/Creator " + pdfString(w.info.creator) +
                        "\n/Producer " + pdfString(w.info.producer) + "\n>>";
  return out;
}

Result<std::string> writerFile(writtenObjects& objects) {
  std::vector<std::string>& bodies = objects.bodies;
  // Content objects a caller has not filled in yet get the writer's own stream objects.
  std::vector<std::string> missing;
  std::vector<std::size_t> pagesMissing;
  for (std::size_t i = 0; i < objects.contentObjs.size(); ++i)
    if (bodies[objects.contentObjs[i]].empty()) {
      missing.push_back(objects.contents[i]);
      pagesMissing.push_back(i);
    }
  std::vector<std::string> contents = TRY(contentBodies(missing));
  for (std::size_t k = 0; k < pagesMissing.size(); ++k)
    bodies[objects.contentObjs[pagesMissing[k]]] = std::move(contents[k]);
  const int next = static_cast<int>(bodies.size());
  std::size_t total = 64 + 20 * std::size_t(next);
  for (const std::string& b : bodies) total += b.size() + 32;
  std::string out;
  out.reserve(total);
  out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets(next, 0);
  for (int n = 1; n < next; ++n) {
    offsets[n] = out.size();
    out += std::to_string(n);
    out += " 0 obj\n";
    out += bodies[n];
    out += "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(next) + "\n0000000000 65535 f \n";
  char entry[32];
  for (int n = 1; n < next; ++n) {
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[n]);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(next) + " /Root 1 0 R /Info " + std::to_string(objects.infoObj) +
         " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

Result<std::string> PdfWriter::Close() {
  writtenObjects objects = TRY(Finish());
  return writerFile(objects);
}

}  // namespace kivo::vellum
