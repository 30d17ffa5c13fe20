// The source picker's operations (po_sources.cpp): the quotations a purchase order can follow, their
// issued revisions, the validation of a chosen revision and the purchase order already following a
// quotation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/apicontract/po_sources.h"
#include "base/record.h"

namespace kivo::backend {

struct POSourceQuery {
  std::string Search;
  int Page = 0;
  bool HideUsed = false;         // leave out quotations already followed by a purchase order
  std::int64_t ExcludePOID = 0;  // a purchase order whose own source stays offered
  KIVO_RECORD(POSourceQuery);
};

// The purchase order already following a quotation and a quotation's occupancy are the service's
// records as they are. The others stay the page's own: a quotation, a revision and the revisions list
// their members in another order than the service's replies (the page's models and the replies each
// keep theirs), a validation carries no quotation row and a selection always names its revision.
using apicontract::POSourceActivePODTO;
using apicontract::POSourceOccupancyDTO;

struct POSourceQuotationDTO {
  std::optional<POSourceActivePODTO> ActivePO;
  std::string QuoteNumber;
  std::string Subject;
  std::string CustomerName;
  std::int64_t ID = 0;
  std::int16_t LatestRevision = 0;
  std::int64_t IssuedRevisionCount = 0;
  bool operator==(const POSourceQuotationDTO&) const = default;
  KIVO_RECORD(POSourceQuotationDTO);
};

struct POSourcePageDTO {
  std::vector<POSourceQuotationDTO> Quotations;
  int Page = 0;
  int PageSize = 0;
  int Total = 0;
  int TotalPages = 0;
  bool operator==(const POSourcePageDTO&) const = default;
  KIVO_RECORD(POSourcePageDTO);
};

struct POSourceRevisionDTO {
  std::string IssuedAt;
  std::int16_t Revision = 0;
  bool operator==(const POSourceRevisionDTO&) const = default;
  KIVO_RECORD(POSourceRevisionDTO);
};

struct POSourceRevisionsDTO {
  std::string QuoteNumber;
  std::string Subject;
  std::string CustomerName;
  std::vector<POSourceRevisionDTO> Revisions;
  std::int64_t QuotationID = 0;
  bool operator==(const POSourceRevisionsDTO&) const = default;
  KIVO_RECORD(POSourceRevisionsDTO);
};

struct POSourceSelection {
  std::int64_t QuotationID = 0;
  std::int16_t RevisionNumber = 0;
  KIVO_RECORD(POSourceSelection);
};

struct POSourceValidationDTO {
  std::string Reason;  // empty when valid, else "quotation_not_found" or "revision_not_found"
  std::int64_t QuotationID = 0;
  std::int16_t RevisionNumber = 0;
  bool Valid = false;
  bool operator==(const POSourceValidationDTO&) const = default;
  KIVO_RECORD(POSourceValidationDTO);
};


// The query of GET /v1/po-sources for a picker query.
std::string poSourceQuery(const POSourceQuery& query);

}  // namespace kivo::backend
