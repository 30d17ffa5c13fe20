// The prepared quotation copied into the render input the PDF engine reads: display texts as the
// workspace formatted them, the wording with its defaults, the document as HTML, logo and QR bytes.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "backend/pricing/pricing.h"
#include "backend/render/quotation/input.h"
#include "base/error.h"

namespace kivo::backend {

class PageTemplate;

// The render input of data, whose units print as the company's labels. A failure leaves nothing
// half-built: "execute quotation template: ...", "template executed but produced empty output",
// "decode logo: ..." or "decode verification qr: ...".
Result<render::quotation::Input> buildRenderInput(const QuotationData& data,
                                                  const std::map<std::string, std::string>& units,
                                                  const PageTemplate& page);

// Whether the PDF engine can draw the logo (base64, or a base64 data URL): "company logo cannot be
// printed: ...". Checked before a quotation can be numbered, since every export prints the logo.
Result<void> checkLogo(std::string_view logoBase64);

}  // namespace kivo::backend
