// The archive's and the drafts' store records as the wire rows the host reads, with the amounts
// the server formats in the quotation's currency.
#pragma once

#include <string>
#include <vector>

#include "backend/apicontract/quotations.h"
#include "backend/store/quotations/drafts.h"
#include "backend/store/quotations/quotations.h"

namespace kivo::server {

apicontract::QuotationSummaryRow SummaryRow(const store::QuotationSummary& summary);
// {"quotations": [...]} of the archive list, the same bytes as encoding QuotationListResponse.
std::string QuotationListJSON(const std::vector<store::QuotationSummary>& list);
apicontract::QuotationDetail DetailRow(const store::QuotationRecord& record);
apicontract::DraftSummaryRow DraftSummaryRowOf(const store::DraftSummary& draft);
apicontract::DraftDetailRow DraftRowOf(const store::Draft& draft);

}  // namespace kivo::server
