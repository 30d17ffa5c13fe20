// Display helpers shared by the previews and the render input.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "backend/pricing/pricing.h"

namespace kivo::backend {

// The copy of the prepared data made for output: the note trimmed and its HTML rendered anew, and
// every item's and part's unit replaced by the company's label for it (exact match on the value;
// kept when the company has no such value). The copy owns its item, part and line lists.
QuotationData DisplayData(const QuotationData& data, const std::map<std::string, std::string>& units);

// The four terms sentences (payment, validity, lead time, incoterm) from the prepared data's
// wording, blank wordings taking their defaults.
std::vector<std::string> TermsLines(const QuotationData& data);

}  // namespace kivo::backend
