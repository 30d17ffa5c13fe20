// Quotations as the service issues them: the export prices the host's input again, saves and signs
// the revision in one transaction and consumes the draft it came from.
#pragma once

#include <cstdint>
#include <string>

#include "backend/store/db/store.h"
#include "backend/store/quotations/quotations.h"
#include "server/services/quotation_export.h"
#include "server/signing.h"

namespace kivo::server {

struct ExportedRevision {
  store::QuotationRecord saved;
  std::int64_t grandTotal = 0;  // the customer's grand total the revision was priced at
  bool newQuotation = false;    // the export numbered a new quotation rather than revising one
};

// Prices, saves and signs the revision as the account userID; verifyBase is the address the
// verification page is reached at. The draft named by the request is deleted afterwards, and the
// revision stands whether or not that works.
Result<ExportedRevision> ExportRevision(const store::Store& store, const store::Context& ctx, const Signer& signer,
                                        const apicontract::ExportRequest& request, std::string verifyBase,
                                        std::int64_t userID);

}  // namespace kivo::server
