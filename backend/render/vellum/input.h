// The engine's own input: the render input converted once per render into plain display texts.
// Layout and drawing read only this record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/labels/labels.h"
#include "backend/render/quotation/input.h"

namespace kivo::vellum {

struct DescLine {
  std::string No;
  std::string Text;
};

// One sub-item of a package line.
struct Part {
  std::string SubNo;
  std::string Desc;
  std::string Qty;
  std::string UoM;
  std::string UnitPrice;
  std::string Total;
  std::string Disc;
  std::vector<std::string> Bullets;
};

struct Package {
  std::vector<Part> Parts;
  bool ShowPrices = false;  // each part shows its own quantity and prices
};

struct Item {
  std::string DescMain;  // markup removed
  std::string Qty;
  std::string UoM;
  std::string UnitPrice;
  std::string Total;
  std::string Disc;
  std::vector<DescLine> DescLines;
  std::optional<vellum::Package> Package;  // only for lines with sub-items
  int64_t No = 0;
};

struct Input {
  std::string CompanyName;
  std::vector<std::string> CompanyAddress;  // one entry per non-blank line
  std::string LogoPNG;
  std::string Subject;
  std::string RecipientName;
  std::string RecipientCompany;
  std::string RecipientAddress;
  std::string QuoteNumber;
  std::string Date;
  std::string ValidUntil;
  std::string Revision;  // at least two digits
  std::string Note;      // note markup
  std::vector<std::string> Terms;
  std::vector<Item> Items;
  labels::DocumentLabels Labels;
  std::string DisplaySubTotal;
  std::string DisplayDiscount;
  uint64_t DiscountAmount = 0;  // zero hides the discount line
  uint64_t PpnAmount = 0;       // zero hides the PPN line
  std::string DisplayPpn;
  std::string DisplayGrandTotal;
  std::string DiscountPercent;
  std::string Currency;
  std::string Closing;
  std::string VerificationCode;
  std::string QRPNG;
};

// Both take their argument by value and move the texts out of it: a render's input is its own.
Input engineInput(render::quotation::Input in);
std::vector<Item> engineItems(std::vector<render::quotation::Item> items);
// Removes markup (any <...>, nested), trims, and decodes the six references the HTML escaper
// writes, each exactly once.
std::string stripTags(std::string_view s);
// Non-blank, trimmed lines; CR LF counts as one line end.
std::vector<std::string> splitLines(std::string_view s);

}  // namespace kivo::vellum
