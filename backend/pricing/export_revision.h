// The revision record the store's revision save takes, built from a prepared quotation without
// any service call: what a direct-database export would hand to the store.
#pragma once

#include <string>

#include "backend/apicontract/revision.h"

namespace kivo::backend {

struct QuotationData;

// The records are the ones the store's revision save takes: a draft needs no conversion on its way.
using RevisionDraft = apicontract::RevisionDraft;
using RevisionItem = apicontract::RevisionItem;
using RevisionSubItem = apicontract::RevisionSubItem;

// The revision record of a prepared quotation with the given document snapshot, PDF and path.
// Units are their codes, not their display labels; sub-items and detail lines are numbered from 1.
// QuotationUUID, IssuerName, CanonicalSHA256, SigKeyID, Signature and DocumentHash are left for the
// store to fill.
RevisionDraft RevisionDraftOf(const QuotationData& data, std::string htmlSnapshot, std::string pdf,
                              std::string pdfPath);

}  // namespace kivo::backend
