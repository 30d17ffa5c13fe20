// The checks Prepare runs on the editor's form, field by field in a fixed order. The first fault
// wins and its message is the whole error text, which the page shows as it is.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/quotation_input.h"
#include "backend/pricing/tax.h"
#include "base/error.h"

namespace kivo::backend {

inline constexpr std::uint16_t kMaxMarginPercent = 1000;
inline constexpr std::uint16_t kMaxDiscountPercent = 100;
inline constexpr std::size_t kMaxNoteChars = 1000;

// The company's unit list as Prepare sees it: value -> label, and the unit package lines must use.
struct UnitRules {
  std::map<std::string, std::string> Units;
  std::string CanonicalUoM;
};

// At most 12 bytes of ASCII letters, digits, "-", "." and "/" (the unit already trimmed).
bool isUnitToken(std::string_view unit);
// The trimmed unit equals "unit", "pc" or "meter", or one of the company's unit values, without
// regard to case. Labels do not count.
bool UnitIsAccepted(std::string_view unit, const std::map<std::string, std::string>& units);
// Both trimmed, then equal without regard to case.
bool unitMatches(std::string_view a, std::string_view b);

// The package-line rules of line n (from 1): its cleaned parts (texts trimmed), or none for a
// plain line.
Result<std::vector<QuotationSubItemInput>> validateSubItems(std::uint32_t n, const QuotationItemInput& line,
                                                            const UnitRules& rules);

// An input that passed every check.
struct CheckedQuotation {
  // The input as it is kept for the export: note trimmed, an empty zone made "FTZ", each package
  // line with its cleaned parts and the canonical unit; everything else exactly as sent.
  QuotationInput Input;
  TaxBasis Basis;  // the type and category as derived (they go only into the prepared data)
  TaxTreatment Tax;
};

// Every check on the lines and the form, in order, after sign-in, client and identity.
Result<CheckedQuotation> ValidateQuotationInput(QuotationInput input, const UnitRules& rules);

}  // namespace kivo::backend
