// Prepare's last step as a pure function: the checked input, the client and the issuing company
// priced into the fields of the prepared quotation that Prepare owns.
#pragma once

#include <string_view>

#include "backend/pricing/company_identity.h"
#include "backend/pricing/pricing.h"
#include "backend/pricing/validate.h"
#include "base/error.h"

namespace kivo::backend {

// Every field Prepare sets; the document assets, the quote number, revision and verification
// fields are left at their defaults for the caller to carry over.
Result<QuotationData> PreparedData(const CheckedQuotation& checked, const CompanyIdentity& identity,
                                   std::string_view clientName, std::string_view clientAddress);

}  // namespace kivo::backend
