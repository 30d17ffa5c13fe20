// The editor's form as the page sends it to Prepare; the checked form is also what the export
// sends to the service as its "input", priced there again. The records travel under their field
// names, to the page and to the service alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/record.h"

namespace kivo::apicontract {

struct QuotationSubSubItemInput {
  std::string Description;
  bool operator==(const QuotationSubSubItemInput&) const = default;
  KIVO_RECORD(QuotationSubSubItemInput);
};

// One part of a package line.
struct QuotationSubItemInput {
  std::string Description;
  std::string UoM;
  std::uint64_t UnitCost = 0;  // minor units per unit
  std::uint32_t Qty = 0;
  std::uint16_t MarginPercent = 0;
  std::uint16_t DiscountPercent = 0;
  bool DiscountEnabled = false;
  bool MarginEnabled = false;
  std::vector<QuotationSubSubItemInput> SubSubItems;
  bool operator==(const QuotationSubItemInput&) const = default;
  KIVO_RECORD(QuotationSubItemInput);
};

// One line; a non-empty SubItems makes it a package line.
struct QuotationItemInput {
  std::string Description;
  std::string UoM;
  std::vector<QuotationSubItemInput> SubItems;
  std::uint64_t UnitPrice = 0;  // cost per unit of a plain line, minor units
  std::uint32_t Qty = 0;
  std::uint16_t MarginPercent = 0;
  std::uint16_t DiscountPercent = 0;
  bool DiscountEnabled = false;
  bool MarginEnabled = false;
  bool ShowSubPrices = false;
  bool operator==(const QuotationItemInput&) const = default;
  KIVO_RECORD(QuotationItemInput);
};

struct QuotationInput {
  std::string Incoterm;
  std::string Subject;
  std::string RecipientName;
  std::string Note;
  std::string TaxZone;          // "FTZ" or "NonFTZ"; empty means "FTZ"
  std::string TaxCategory;      // the older single category, read only when TaxType is empty
  std::string TaxType;          // "Goods" or "Services"; empty means derive it
  std::string ServiceCategory;  // "Construction" or "NonConstruction" for services
  std::vector<QuotationItemInput> Items;
  std::uint8_t DiscountPercent = 0;
  std::uint8_t PaymentTerm = 0;
  std::uint8_t LeadTimeYears = 0;
  std::uint8_t LeadTimeMonths = 0;
  std::uint8_t LeadTimeWeeks = 0;
  std::uint8_t LeadTimeDays = 0;
  std::uint8_t CustomerID = 0;  // the client code
  std::uint8_t Validity = 0;
  bool operator==(const QuotationInput&) const = default;
  KIVO_RECORD(QuotationInput);
};

}  // namespace kivo::apicontract

// The host's editor and pricing take the form as their own.
namespace kivo::backend {
using apicontract::QuotationInput;
using apicontract::QuotationItemInput;
using apicontract::QuotationSubItemInput;
using apicontract::QuotationSubSubItemInput;
}  // namespace kivo::backend
