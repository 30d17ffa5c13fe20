// The quotation's document templates: the page template that prints the customer document as HTML
// and the stylesheet template that turns the company colours and the Inter faces into its CSS.
// Both are executed on a view model computed here, in which every condition is a precomputed flag;
// only CustomCSS, an item's DisplayDesc and NoteHTML (markup this program built from escaped text)
// are inserted as they are, every other value is escaped.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::theme {
struct Palette;
}

namespace kivo::backend {

struct QuotationData;

// Parsed templates. Executing one never changes it, so concurrent calls may share one.
class PageTemplate;
class StyleTemplate;

// Embedded names of what the start-up load reads.
inline constexpr std::string_view kStyleTemplatePath = "template/css/template-fixed.css";
inline constexpr std::string_view kPageTemplatePath = "template/html/template-fixed.html";
inline constexpr std::string_view kBuiltinLogoPath = "assets/talvo-logo.png";
inline constexpr std::string_view kRegularFontPath = "assets/inter-medium.ttf";
inline constexpr std::string_view kBoldFontPath = "assets/inter-bold.ttf";

// What the start-up load hands to the Quotation object.
struct DocumentAssets {
  std::shared_ptr<const PageTemplate> Page;
  std::shared_ptr<const StyleTemplate> Style;
  std::string LogoBase64;
  std::string FontRegularBase64;  // the medium face, used as the regular weight
  std::string FontBoldBase64;
};

// Reads and parses the embedded templates, logo and faces, stopping at the first failure
// ("load css template: ...", "parse quotation template: ...", ...).
Result<DocumentAssets> LoadDocumentAssets();

Result<std::shared_ptr<const PageTemplate>> parsePageTemplate(std::string_view source);
Result<std::shared_ptr<const StyleTemplate>> parseStyleTemplate(std::string_view source);

// The customer document for data (in practice the display copy). The error is the engine's own.
Result<std::string> ExecutePageTemplate(const PageTemplate& page, const QuotationData& data);
// The stylesheet for the palette and data's two faces. The error is the engine's own.
Result<std::string> ExecuteStyleTemplate(const StyleTemplate& style, const theme::Palette& palette,
                                         const QuotationData& data);

// A stored customer document with the two faces its stylesheet leaves empty (the service does not
// store them with each revision) filled in from the program's own copies, so it renders in the
// faces it was made with. The regular slot comes first in the stylesheet, the bold one second; a
// document whose slots are already filled is returned unchanged.
std::string WithDocumentFaces(std::string html);

}  // namespace kivo::backend
