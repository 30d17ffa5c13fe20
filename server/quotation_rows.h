// The archive's store records as the wire rows the host reads, with the amounts the server formats
// in the quotation's currency, and the name the drafts list gives a draft.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/quotations.h"
#include "backend/store/quotations/drafts.h"
#include "backend/store/quotations/quotations.h"

namespace kivo::server {

// The store's summary with its grand total formatted in the quotation's currency.
apicontract::ArchivedQuotationSummary SummaryRow(const store::QuotationSummary& summary);
// {"quotations": [...]} of the archive list, the same bytes as encoding QuotationListResponse.
std::string QuotationListJSON(const std::vector<store::QuotationSummary>& list);
apicontract::QuotationDetail DetailRow(const store::QuotationRecord& record);
// What the drafts list names a draft by: its label, else its subject, else "Untitled draft".
std::string DraftDisplayName(std::string_view label, std::string_view subject);

}  // namespace kivo::server
