/*
 * Turns a quotation input into PDF bytes. NewEngine loads and parses three faces and prepares
 * shapers, width tables and a palette. For a render, compose first lays out all pages as
 * primitives, then drawObjects embeds the characters they use and paints them page by page with
 * sentinel colours. Render hands the resulting objects to the finishing passes together with the
 * gradient and clip records of each page. Copies of an engine share shapers and width tables but
 * hold their own palette.
 */
#include "backend/render/vellum/engine.h"

#include <algorithm>

#include "backend/render/vellum/layout.h"
#include "backend/render/vellum/post_passes.h"
#include "base/text.h"

namespace kivo::vellum {

// Italic wins over bold: there is no bold italic face, so such a run counts towards the italic
// one.
runeSet& glyphSets::forStyle(bool isBold, bool isItalic) {
  if (isItalic) return italic;
  return isBold ? bold : regular;
}

glyphSets collectRunes(const std::vector<page>& pages) {
  // Every character of every run passes through here: the basic plane is marked in flat tables,
  // the rest goes to the sets directly.
  glyphSets sets;
  std::vector<bool> seen[3];
  std::vector<char32_t> found[3];
  for (auto& s : seen) s.resize(0x10000);
  runeSet* order[3] = {&sets.regular, &sets.bold, &sets.italic};
  for (const page& pg : pages)
    for (const primitive& p : pg.prims)
      if (const run* r = std::get_if<run>(&p)) {
        runeSet& set = sets.forStyle(r->bold, r->italic);
        // The index must follow the order of the order array below: regular, bold, italic.
        const int f = &set == &sets.regular ? 0 : &set == &sets.bold ? 1 : 2;
        for (std::size_t i = 0; i < r->text.size();) {
          char32_t c = nextRune(r->text, i);
          if (c >= 0x10000) set.insert(c);
          else if (!seen[f][c]) {
            seen[f][c] = true;
            found[f].push_back(c);
          }
        }
      }
  for (int f = 0; f < 3; ++f) {
    std::sort(found[f].begin(), found[f].end());
    // The sorted characters go in with a hint at the end, which affects speed only; the set keeps
    // its order either way.
    for (char32_t c : found[f]) order[f]->insert(order[f]->end(), c);
  }
  return sets;
}

Result<Engine> NewEngine(const EmbeddedFolder& fonts, std::string_view regularName, std::string_view boldName,
                         std::string_view italicName) {
  struct face {
    const char* role;
    std::string_view name;
    std::string bytes;
  };
  face faces[] = {{"regular", regularName, {}}, {"bold", boldName, {}}, {"italic", italicName, {}}};
  // All faces are looked up before one is parsed, so a missing file is reported ahead of a damaged
  // one.
  for (face& f : faces) {
    auto bytes = fonts.find(f.name);
    if (!bytes)
      return fail(wrap(std::string("load ") + f.role + " face " + text::quote(f.name),
                       Error("open " + std::string(f.name) + ": file does not exist")));
    f.bytes = std::string(*bytes);
  }
  Engine e;
  TrueTypeFace* slots[] = {&e.regular, &e.bold, &e.italic};
  for (int i = 0; i < 3; ++i) {
    auto parsed = parseTrueType(std::move(faces[i].bytes));
    if (!parsed) return fail(wrap(std::string("parse ") + faces[i].role + " face", parsed.error()));
    *slots[i] = *std::move(parsed);
  }
  e.regularShape = e.regular.shape;
  e.boldShape = e.bold.shape;
  e.italicShape = e.italic.shape;
  // The tables are made from the engine's shapers, so those must be set first.
  e.widths = std::make_shared<const widthTables>(engineWidths(e));
  e.repaired = std::make_shared<repairedWidths>();
  e.pal = theme::DefaultTheme().Resolve();
  return e;
}

Engine Engine::WithTheme(const theme::Theme& t) const {
  Engine copy = *this;
  copy.pal = t.Resolve();
  return copy;
}

void Engine::SetTheme(const theme::Theme& t) { pal = t.Resolve(); }

Result<drawnObjects> Engine::drawObjects(const Input& in) const {
  drawnObjects out;
  // Chosen once per render, because the finishing passes must look for the very colours that
  // drawPage paints.
  out.colours = TRY(chooseSentinels(pal));
  std::vector<page> pages = TRY(compose(in));

  PdfWriter w;
  // Needs the finished pages: each embedded subset is built from these sets, before the first page
  // is drawn.
  glyphSets used = collectRunes(pages);
  w.RegisterFace("inter", embeddable(regular, used.regular));
  w.RegisterFace("interb", embeddable(bold, used.bold));
  w.RegisterFace("interi", embeddable(italic, used.italic));
  w.SetInfo({.title = "Quotation", .author = "", .subject = "", .creator = "kivo pdfengine", .producer = "kivo pdfengine"});

  for (const page& pg : pages) {
    TRY(w.BeginPage(pageW, pageH));
    // Each page adds one entry to both lists, even an empty one, so that the index matches the
    // page.
    out.gradients.push_back(TRY(drawPage(w, pg, out.colours)));
    out.clips.push_back(collectClips(pg));
    TRY(w.EndPage());
  }
  out.objects = TRY(w.Finish());
  return out;
}

Result<drawnDocument> Engine::drawDocument(const Input& in) const {
  drawnObjects d = TRY(drawObjects(in));
  return drawnDocument{TRY(writerFile(d.objects)), d.colours, std::move(d.gradients), std::move(d.clips)};
}

Result<std::string> Engine::Render(Input in) const {
  drawnObjects d = TRY(drawObjects(in));
  // The repaired store goes with the shared width tables, so it is passed only when they are.
  if (widths)
    return finishDocument(std::move(d.objects), d.gradients, d.clips, d.colours, *widths, repaired.get());
  return finishDocument(std::move(d.objects), d.gradients, d.clips, d.colours, engineWidths(*this));
}

Result<std::vector<page>> Engine::compose(const Input& in) const { return composer(*this).compose(in); }

}  // namespace kivo::vellum
