// The export of a quotation: the input the host prepared, priced again here by the very code the
// host's Prepare runs, into the revision the store saves and signs.
#pragma once

#include <cstdint>
#include <string>

#include "backend/pricing/quotation_input.h"
#include "backend/store/quotations/quotations.h"
#include "base/record.h"

namespace kivo::server {

// Body of POST /v1/quotations/export.
struct ExportRequest {
  backend::QuotationInput Input;
  std::string QuoteNumber;  // the quotation a new revision is issued for; empty for a new quotation
  std::int16_t Revision = 0;
  std::int64_t DraftID = 0;  // the draft the export consumes
  KIVO_RECORD(ExportRequest);
};

// The revision the export saves: priced lines and totals, the customer document, the issuing
// company's name. Refusals are the host's own texts (an unknown client, a line that fails its checks).
Result<store::RevisionDraft> PricedRevision(const store::Store& store, const store::Context& ctx,
                                            const ExportRequest& request);

}  // namespace kivo::server
