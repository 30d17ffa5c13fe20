// The source picker: the read-only queries behind choosing the quotation revision a purchase order
// follows. Quotation tables carry no organization; only the purchase orders joined to them do, so
// only the operations that look at purchase orders resolve the caller's organization.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/po_sources.h"
#include "backend/store/store.h"
#include "base/record.h"

namespace kivo::store {

inline const Error ErrPOSourceQueryInvalid{"purchase order source query is invalid"};
inline const Error ErrPOSourceQuotationNotFound{"purchase order source quotation not found"};

// Quotations per page of the candidate list.
inline constexpr std::int64_t kPOSourcePageSize = 15;
// The largest number of skipped pages whose row offset still fits a signed 64-bit integer.
inline constexpr std::int64_t kPOSourceMaxSkippedPages = 614891469123651720;

// The picker's rows are the service's wire records: the service answers with them as they are.
using POSourceActivePO = apicontract::POSourceActivePORow;  // State "draft" or "saved"
using POSourceQuotation = apicontract::POSourceQuotationRow;  // Subject of the newest revision

struct POSourceRevision {
  Time IssuedAt;
  std::int16_t Revision = 0;
  bool operator==(const POSourceRevision&) const = default;
  KIVO_RECORD(POSourceRevision);
};

struct POSourceQuotationDetail {
  std::string QuoteNumber;
  std::string Subject;  // of the newest revision
  std::string CustomerName;
  std::int64_t ID = 0;
  std::vector<POSourceRevision> Revisions;  // highest revision number first
  bool operator==(const POSourceQuotationDetail&) const = default;
  KIVO_RECORD(POSourceQuotationDetail);
};

struct POSourceValidation {
  POSourceQuotation Quotation;  // ActivePO is never filled here
  std::string Reason;           // "", "quotation_not_found" or "revision_not_found"
  std::int16_t RevisionNumber = 0;
  bool Valid = false;
  bool operator==(const POSourceValidation&) const = default;
  KIVO_RECORD(POSourceValidation);
};

using POSourceOccupancy = apicontract::POSourceOccupancyResponse;

struct POSourcePage {
  std::vector<POSourceQuotation> Quotations;  // at most kPOSourcePageSize
  std::int64_t Total = 0;                     // every match, over all pages
};

// One page of candidate quotations, newest first. A page below 1 is the first page. With hideUsed,
// quotations followed by a purchase order of the caller's organization are left out, except when
// that purchase order is excludePOID (the one whose source is being changed; 0 for none).
Result<POSourcePage> ListPOSourceQuotations(const Store& store, const Context& ctx, std::int64_t page,
                                            std::string_view search, bool hideUsed, std::int64_t excludePOID);
// A quotation's header and all its revisions.
Result<POSourceQuotationDetail> ListPOSourceRevisions(const Store& store, const Context& ctx,
                                                      std::int64_t quotationID);
// Whether the quotation and its revision exist; a missing one is a reason, not an error.
Result<POSourceValidation> ValidatePOSource(const Store& store, const Context& ctx, std::int64_t quotationID,
                                            std::int16_t revision);
// The purchase order of the caller's organization that follows the quotation, if any.
Result<POSourceOccupancy> GetPOSourceOccupancy(const Store& store, const Context& ctx, std::int64_t quotationID);

// s for use inside "%" ... "%" with ILIKE ... ESCAPE '\': backslash, "%" and "_" match themselves.
std::string escapeLike(std::string_view s);

}  // namespace kivo::store
