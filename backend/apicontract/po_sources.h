// Wire records of the purchase-order source picker: the quotations a purchase order can follow, their
// revisions, whether one is already followed, and the validation of a chosen source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace kivo::apicontract {

// Body of POST /v1/po-sources/validate.
struct POSourceValidateRequest {
  std::int64_t QuotationID = 0;
  std::optional<std::int16_t> RevisionNumber;
  bool operator==(const POSourceValidateRequest&) const = default;
  KIVO_RECORD(POSourceValidateRequest);
};

// The purchase order already following a quotation, as the service sends it and the page shows it.
struct POSourceActivePODTO {
  std::int64_t ID = 0;
  std::string State;  // "draft" or "saved"; left out toward the service when empty
  bool operator==(const POSourceActivePODTO&) const = default;
  KIVO_RECORD(POSourceActivePODTO);
};
using POSourceActivePORow = POSourceActivePODTO;

struct POSourceQuotationRow {
  std::optional<POSourceActivePORow> ActivePO;  // null when none
  std::int64_t ID = 0;
  std::string QuoteNumber;
  std::string Subject;
  std::string CustomerName;
  std::int16_t LatestRevision = 0;
  std::int64_t IssuedRevisionCount = 0;
  bool operator==(const POSourceQuotationRow&) const = default;
  KIVO_RECORD(POSourceQuotationRow);
};

// Reply of GET /v1/po-sources?...
struct POSourceListResponse {
  std::vector<POSourceQuotationRow> Quotations;
  int Page = 0;
  int PageSize = 0;
  int Total = 0;
  int TotalPages = 0;
  bool operator==(const POSourceListResponse&) const = default;
  KIVO_RECORD(POSourceListResponse);
};

struct POSourceRevisionRow {
  std::int16_t Revision = 0;
  std::string IssuedAt;
  bool operator==(const POSourceRevisionRow&) const = default;
  KIVO_RECORD(POSourceRevisionRow);
};

// Reply of GET /v1/po-sources/{id}/revisions.
struct POSourceRevisionsResponse {
  std::int64_t QuotationID = 0;
  std::string QuoteNumber;
  std::string Subject;
  std::string CustomerName;
  std::vector<POSourceRevisionRow> Revisions;
  bool operator==(const POSourceRevisionsResponse&) const = default;
  KIVO_RECORD(POSourceRevisionsResponse);
};

// Reply of POST /v1/po-sources/validate.
struct POSourceValidationResponse {
  std::optional<POSourceQuotationRow> Quotation;  // left out when unset
  std::string Reason;                             // left out when empty; why the source is not valid
  std::int64_t QuotationID = 0;
  std::int16_t RevisionNumber = 0;
  bool Valid = false;
  bool operator==(const POSourceValidationResponse&) const = default;
  KIVO_RECORD(POSourceValidationResponse);
};

// Reply of GET /v1/po-sources/{id}/occupancy, the page's as it is.
struct POSourceOccupancyDTO {
  std::optional<POSourceActivePODTO> ActivePO;  // null when none
  std::int64_t QuotationID = 0;
  bool operator==(const POSourceOccupancyDTO&) const = default;
  KIVO_RECORD(POSourceOccupancyDTO);
};
using POSourceOccupancyResponse = POSourceOccupancyDTO;

}  // namespace kivo::apicontract
