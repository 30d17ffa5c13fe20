// The render input: one prepared quotation as a self-contained record, everything the PDF engine
// needs, with money already formatted as display texts.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backend/labels/labels.h"
#include "backend/theme/theme.h"
#include "base/embed.h"
#include "base/error.h"

namespace kivo::render::quotation {

// The company's four quotation colours as stored; the engine resolves blank or malformed values to
// the defaults.
using Theme = theme::Theme;

// One numbered scope line of a plain quotation line.
struct DescriptionLine {
  std::string No;  // as printed, "X.Y"
  std::string Text;
};

// One part of a package line.
struct SubItem {
  std::string SubNo;  // as printed, "X.Y"
  std::string Description;
  std::string UoM;
  std::string UnitPrice;  // list unit price
  std::string Total;
  std::string Disc;  // unit price after the part's discount
  std::vector<std::string> Bullets;
  uint32_t Qty = 0;
};

// One numbered line of the quotation.
struct Item {
  std::string DisplayDesc;  // escaped HTML: the main description inside one division
  std::string UoM;
  std::string UnitPrice;  // list unit price before the line discount
  std::string Total;
  std::string Disc;  // unit price after the line discount
  std::vector<SubItem> SubItems;
  // Shared with the workspace's item, never written through.
  std::shared_ptr<const std::vector<DescriptionLine>> DescriptionLines;
  int No = 0;
  uint32_t Qty = 0;
  bool ShowSubPrices = false;
};

struct Input {
  // Where the engine finds its faces ("assets/inter-medium.ttf", "assets/inter-bold.ttf",
  // "assets/inter-italic.ttf"), read once on the first render.
  EmbeddedFolder Fonts;
  render::quotation::Theme Theme;
  std::string Date;
  std::string DisplayPpn;
  std::string DisplayLeadTime;
  labels::DocumentLabels Labels;
  std::vector<std::string> Terms;
  uint64_t PpnAmount = 0;
  std::string VerificationCode;
  std::string CompanyName;
  std::string CompanyAddress;
  std::string Currency;
  std::string Subject;
  std::string Note;
  std::string RecipientName;
  std::string RecipientCompany;
  std::string RecipientAddress;
  std::string QuoteNumber;
  std::string HTML;
  std::string ValidUntil;
  std::string DisplayGrandTotal;
  std::string DisplayDiscount;
  std::string DisplaySubTotal;
  bool ShowLineDiscounts = true;
  uint64_t DiscountAmount = 0;
  std::string ServiceCategory;
  std::string Incoterm;
  std::vector<Item> Items;
  std::string LogoPNG;
  std::string QRPNG;
  uint16_t RevisionID = 0;
  uint8_t PaymentTerm = 0;
  uint8_t Validity = 0;
  uint8_t DiscountPercent = 0;
};

// A renderer by name; the PDF engine's constructor hands itself out as one.
class Named {
 public:
  virtual ~Named() = default;
  virtual std::string Name() const = 0;
  // The stop token is the caller's cancellation; a renderer may ignore it.
  virtual Result<std::string> Render(std::stop_token stop, Input input) const = 0;
};

// The font size in pixels for a price cell showing text: long figures shrink.
double PriceSizePx(std::string_view text);

// The bytes a base64 text or a base64 data URL carries ("base64: ..." when it does not decode).
Result<std::string> DecodeDataURL(std::string_view text);

}  // namespace kivo::render::quotation
