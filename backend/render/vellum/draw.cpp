/*
 * Turns the primitives of a composed page into calls on the PDF writer. drawPage walks them in
 * list order, which is also the paint order, so later ones cover earlier ones. Boxes with a clip
 * or a gradient are painted in a sentinel colour; the outlines from collectClips and the gradients
 * returned by drawPage describe, in page order, what belongs to them. Layout coordinates run down
 * from the top of the page and go to the writer unchanged, while roundedOutline writes raw PDF
 * operators and so flips the vertical axis itself.
 */
#include <algorithm>
#include <cstdio>

#include "backend/render/vellum/engine.h"
#include "backend/render/vellum/layout.h"
#include "base/text.h"

namespace kivo::vellum {
namespace {

// The control-point factor of a quarter circle, as the documents have always been drawn.
constexpr double kappa = 0.5523;

}  // namespace

clipRegion even(double x, double y, double w, double h, double radius) {
  return {x, y, w, h, radius, radius, radius, radius};
}

std::vector<pathSegment> roundedPath(double x, double y, double w, double h, double tl, double tr, double br,
                                     double bl) {
  // No radius may exceed half the shorter side, or the curves of neighbouring corners would
  // overlap: a 100 by 10 box asked for 7.5 gets 5.
  double limit = std::min(w, h) / 2;
  tl = std::min(tl, limit);
  tr = std::min(tr, limit);
  br = std::min(br, limit);
  bl = std::min(bl, limit);
  using Op = pathSegment::Op;
  std::vector<pathSegment> p;
  // Runs clockwise from the end of the top-left corner, with y growing downwards.
  p.push_back({Op::Move, x + tl, y});
  p.push_back({Op::Line, x + w - tr, y});
  // A zero radius needs no curve, as the line before it already ends in the corner. The control
  // points lie kappa times the radius from the ends of the arc, 4.14 for a radius of 7.5.
  if (tr > 0) p.push_back({Op::Curve, x + w - tr + kappa * tr, y, x + w, y + tr - kappa * tr, x + w, y + tr});
  p.push_back({Op::Line, x + w, y + h - br});
  if (br > 0)
    p.push_back({Op::Curve, x + w, y + h - br + kappa * br, x + w - br + kappa * br, y + h, x + w - br, y + h});
  p.push_back({Op::Line, x + bl, y + h});
  if (bl > 0) p.push_back({Op::Curve, x + bl - kappa * bl, y + h, x, y + h - bl + kappa * bl, x, y + h - bl});
  p.push_back({Op::Line, x, y + tl});
  if (tl > 0) p.push_back({Op::Curve, x, y + tl - kappa * tl, x + tl - kappa * tl, y, x + tl, y});
  p.push_back({Op::Close});
  return p;
}

std::vector<pathSegment> discPath(double cx, double cy, double d) {
  // Four quarter curves starting at the leftmost point. A diameter of 2.25 gives r = 1.125 and m
  // of about 0.62.
  double r = d / 2, m = kappa * r;
  using Op = pathSegment::Op;
  return {{Op::Move, cx - r, cy},
          {Op::Curve, cx - r, cy - m, cx - m, cy - r, cx, cy - r},
          {Op::Curve, cx + m, cy - r, cx + r, cy - m, cx + r, cy},
          {Op::Curve, cx + r, cy + m, cx + m, cy + r, cx, cy + r},
          {Op::Curve, cx - m, cy + r, cx - r, cy + m, cx - r, cy},
          {Op::Close}};
}

std::string roundedOutline(double x, double y, double w, double h, double tl, double tr, double br, double bl,
                           double pageHeight) {
  double limit = std::min(w / 2, h / 2);
  tl = std::min(tl, limit);
  tr = std::min(tr, limit);
  br = std::min(br, limit);
  bl = std::min(bl, limit);
  // PDF measures upwards from the bottom edge: with a page height of 842, a box at y = 100 and 50
  // high has top = 742 and bottom = 692.
  double top = pageHeight - y, right = x + w, bottom = top - h;
  std::string out;
  out.reserve(256);
  auto coord = [&](double v) {
    appendFixed(out, v, 5);
    out += ' ';
  };
  auto pt = [&](const char* op, double a, double b) {
    coord(a);
    coord(b);
    out += op;
    out += '\n';
  };
  auto curve = [&](double a, double b, double c, double d, double e, double f) {
    for (double v : {a, b, c, d, e, f}) coord(v);
    out += "c\n";
  };
  pt("m", x + tl, top);
  pt("l", right - tr, top);
  if (tr > 0) curve(right - tr + kappa * tr, top, right, top - tr + kappa * tr, right, top - tr);
  pt("l", right, bottom + br);
  if (br > 0) curve(right, bottom + br - kappa * br, right - br + kappa * br, bottom, right - br, bottom);
  pt("l", x + bl, bottom);
  if (bl > 0) curve(x + bl - kappa * bl, bottom, x, bottom + bl - kappa * bl, x, bottom + bl);
  pt("l", x, top - tl);
  if (tl > 0) curve(x, top - tl + kappa * tl, x + tl - kappa * tl, top, x + tl, top);
  // h closes the outline and nothing more; no clip or paint operator is added to the string.
  out += "h\n";
  return out;
}

std::vector<clippedFill> collectClips(const page& pg) {
  std::vector<clippedFill> out;
  out.reserve(static_cast<std::size_t>(std::count_if(pg.prims.begin(), pg.prims.end(), [](const primitive& p) {
    const box* b = std::get_if<box>(&p);
    return b && b->clip && !b->fill.empty();
  })));
  // The cells of one frame share its region: its outline is written once and copied.
  const clipRegion* last = nullptr;
  auto same = [](const clipRegion& a, const clipRegion& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.tl == b.tl && a.tr == b.tr && a.br == b.br &&
           a.bl == b.bl;
  };
  for (const primitive& p : pg.prims) {
    const box* b = std::get_if<box>(&p);
    if (!b || !b->clip || b->fill.empty()) continue;
    const clipRegion& c = *b->clip;
    // Only the previous region is compared, so the sequence A, A, B, A builds three outlines. A
    // skipped box in between does not end the sharing.
    if (last && same(*last, c)) out.push_back({out.back().outline, b->fill});
    else out.push_back({roundedOutline(c.x, c.y, c.w, c.h, c.tl, c.tr, c.br, c.bl, pageH), b->fill});
    last = &c;
  }
  return out;
}

Result<std::optional<gradient>> Engine::drawBox(PdfWriter& w, const box& b, const sentinels& s) const {
  std::optional<Rgb> fill = colorOf(b.fill), stroke = colorOf(b.stroke);
  // The sentinel replaces the box's own fill, which collectClips reports instead. With a gradient
  // as well, the gradient's sentinel wins because it is set last.
  if (b.clip) fill = rgbOf(s.clip[0], s.clip[1], s.clip[2]);
  std::optional<gradient> g;
  if (b.gradient) {
    fill = rgbOf(s.gradient[0], s.gradient[1], s.gradient[2]);
    // The gradient spans the box's rectangle even if the shape painted is a path.
    g = gradient{b.gradient->c0, b.gradient->c1, b.x, b.y, b.w, b.h};
  }
  if (!fill && !stroke) return g;
  // An explicit path takes precedence over the radius, and the box's position and size then have
  // no effect on the outline.
  if (b.path || b.radius > 0) {
    std::vector<pathSegment> segs = b.path ? *b.path : roundedPath(b.x, b.y, b.w, b.h, b.radius, b.radius, b.radius, b.radius);
    if (auto r = w.Path(segs, fill, stroke, b.lw); !r) return fail(wrap("rounded box", r.error()));
  } else {
    if (auto r = w.Rect(fill, stroke, b.x, b.y, b.w, b.h, b.lw); !r) return fail(wrap("rect", r.error()));
  }
  return g;
}

Result<void> Engine::drawRun(PdfWriter& w, const run& r) const {
  if (r.text.empty()) return {};
  Rgb colour = r.color.empty() ? Rgb{} : *colorOf(r.color);
  // Italic wins over bold, since there is no face for both.
  const char* face = r.italic ? "interi" : r.bold ? "interb" : "inter";
  // The writer takes the top of the text, one font size above the baseline: baseline 109 at size 9
  // becomes 100.
  if (r.tracking == 0) return w.Text(r.text, r.x, r.baseline - r.size, face, r.size, colour);
  auto glyphs = shapeFor(r.bold, r.italic).Shape(r.text, r.size);
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    // A glyph without text is not drawn but still counts in i, so the spacing after it is kept.
    if (glyphs[i].text.empty()) continue;
    // Tracking adds up over the run: at 3.12 the third glyph is moved by 6.24 beyond its shaped
    // position.
    double x = r.x + glyphs[i].dx + static_cast<double>(i) * r.tracking;
    if (auto res = w.Text(glyphs[i].text, x, r.baseline - r.size, face, r.size, colour); !res)
      return fail(wrap("glyph " + text::quote(glyphs[i].text), res.error()));
  }
  return {};
}

Result<void> drawPicture(PdfWriter& w, const picture& p) {
  if (p.data.empty()) return {};
  return w.Image(p.data, p.x, p.y, p.w, p.h);
}

// Gives one gradient for each gradient box, in paint order. The first primitive that fails ends
// the page with its error.
Result<std::vector<gradient>> Engine::drawPage(PdfWriter& w, const page& pg, const sentinels& s) const {
  std::vector<gradient> out;
  for (const primitive& p : pg.prims) {
    if (const run* r = std::get_if<run>(&p)) {
      TRY(drawRun(w, *r));
    } else if (const picture* pic = std::get_if<picture>(&p)) {
      TRY(drawPicture(w, *pic));
    } else if (const box* b = std::get_if<box>(&p)) {
      if (auto g = TRY(drawBox(w, *b, s))) out.push_back(std::move(*g));
    }
  }
  return out;
}

}  // namespace kivo::vellum
