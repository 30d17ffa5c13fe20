// The export of a quotation: the input the host prepared, priced again here by the very code the
// host's Prepare runs, into the revision the store saves and signs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "backend/apicontract/quotations.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/verification.h"

namespace kivo::server {

// The revision the export saves: priced lines and totals and the issuing company's name, and the
// customer document made once the store has numbered the revision (render), so that the archived
// copy carries the number, the revision, the verification code and the issue date the customer's
// PDF prints.
struct PricedExport {
  store::RevisionDraft draft;  // without its snapshot
  store::RevisionRenderer render;
};
// Refusals are the host's own texts (an unknown client, a line that fails its checks). verifyBase
// is the address the verification page is reached at.
Result<PricedExport> PricedRevision(const store::Store& store, const store::Context& ctx,
                                    const apicontract::ExportRequest& request, std::string verifyBase);

// A revision's issue date: the company's calendar date at the moment the store saved it. Every
// document of the revision (the PDF, the archived snapshot, the verification page) prints this one.
std::chrono::year_month_day RevisionIssueDate(Time createdAt);

}  // namespace kivo::server
