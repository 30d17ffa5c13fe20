/*
 * Pins the JSON form of the source picker's records, from the validation request to the occupancy
 * reply. Both cases pair a record with its exact JSON; Reads cases accept JSON that the record
 * would write differently. The filled and the empty quotation are defined once, each as JSON text,
 * and nested in the list and validation cases, so a change to the quotation row shows up in all of
 * them.
 */
#include "backend/apicontract/po_sources.h"

#include <gtest/gtest.h>

#include "backend/apicontract/round_trip.h"

namespace kivo::apicontract {
namespace {

using testing::Both;
using testing::Reads;
using testing::RunCases;

// Fills every member, the nested purchase order included, so that each key of the row is
// exercised. Keep it in step with kFullQuotationJSON, which spells out the same values.
POSourceQuotationRow fullQuotation() {
  return POSourceQuotationRow{.ActivePO = POSourceActivePORow{.ID = 11, .State = "draft"},
                              .ID = 9,
                              .QuoteNumber = "1507260042",
                              .Subject = "Pumps",
                              .CustomerName = "PT Maju",
                              .LatestRevision = 3,
                              .IssuedRevisionCount = 3};
}
const char* kFullQuotationJSON = R"({"activePO": {"id": 11, "state": "draft"}, "id": 9,
    "quoteNumber": "1507260042", "subject": "Pumps", "customerName": "PT Maju", "latestRevision": 3,
    "issuedRevisionCount": 3})";
// What a default row must write: each of the seven keys is present, with null, 0 or "". Nothing is
// left out, unlike in the validation reply.
const char* kEmptyQuotationJSON = R"({"activePO": null, "id": 0, "quoteNumber": "", "subject": "",
    "customerName": "", "latestRevision": 0, "issuedRevisionCount": 0})";

// The two Reads cases cover the looser input. A validation reply with null for quotation and
// reason reads as unset and "", and its missing "revisionNumber" and "valid" stay 0 and false;
// written back, it would drop the first two keys and add the last two, so it cannot be a Both
// case. Likewise an occupancy reply without "activePO" reads the same as one with null, though
// writing always puts the null there. The list case mixes a filled and an empty row to show null
// and object side by side in one array.
TEST(POSourceWire, PickerRecords) {
  RunCases({
      Both("validate request", POSourceValidateRequest{.QuotationID = 9, .RevisionNumber = 2},
           R"({"quotationId": 9, "revisionNumber": 2})"),
      Both("validate request, empty", POSourceValidateRequest{}, R"({"quotationId": 0, "revisionNumber": null})"),
      Both("quotation, full", fullQuotation(), kFullQuotationJSON),
      // No purchase order follows it yet: null.
      Both("quotation, empty", POSourceQuotationRow{}, kEmptyQuotationJSON),
      // An active purchase order without a state leaves the state out.
      Both("active purchase order, no state", POSourceActivePORow{.ID = 11}, R"({"id": 11})"),
      Both("list, full",
           POSourceListResponse{.Quotations = {fullQuotation(), POSourceQuotationRow{}},
                                .Page = 1,
                                .PageSize = 20,
                                .Total = 2,
                                .TotalPages = 1},
           std::string(R"({"quotations": [)") + kFullQuotationJSON + ", " + kEmptyQuotationJSON +
               R"(], "page": 1, "pageSize": 20, "total": 2, "totalPages": 1})"),
      Both("list, empty", POSourceListResponse{},
           R"({"quotations": [], "page": 0, "pageSize": 0, "total": 0, "totalPages": 0})"),
      Both("revisions, full",
           POSourceRevisionsResponse{.QuotationID = 9,
                                     .QuoteNumber = "1507260042",
                                     .Subject = "Pumps",
                                     .CustomerName = "PT Maju",
                                     .Revisions = {{.Revision = 2, .IssuedAt = "2026-03-02T01:00:00Z"},
                                                   {.Revision = 1, .IssuedAt = "2026-03-01T01:00:00Z"}}},
           R"({"quotationId": 9, "quoteNumber": "1507260042", "subject": "Pumps", "customerName": "PT Maju",
               "revisions": [{"revision": 2, "issuedAt": "2026-03-02T01:00:00Z"},
                             {"revision": 1, "issuedAt": "2026-03-01T01:00:00Z"}]})"),
      Both("revisions, empty", POSourceRevisionsResponse{},
           R"({"quotationId": 0, "quoteNumber": "", "subject": "", "customerName": "", "revisions": []})"),
      Both("validation, valid",
           POSourceValidationResponse{.Quotation = fullQuotation(), .QuotationID = 9, .RevisionNumber = 2,
                                      .Valid = true},
           std::string(R"({"quotation": )") + kFullQuotationJSON +
               R"(, "quotationId": 9, "revisionNumber": 2, "valid": true})"),
      // Not valid: no source row (left out), and the reason.
      Both("validation, refused",
           POSourceValidationResponse{.Reason = "revision not issued", .QuotationID = 9, .RevisionNumber = 4},
           R"({"reason": "revision not issued", "quotationId": 9, "revisionNumber": 4, "valid": false})"),
      Both("validation, empty", POSourceValidationResponse{},
           R"({"quotationId": 0, "revisionNumber": 0, "valid": false})"),
      Reads("validation, quotation null", POSourceValidationResponse{.QuotationID = 9},
            R"({"quotation": null, "reason": null, "quotationId": 9})"),
      Both("occupancy, taken",
           POSourceOccupancyResponse{.ActivePO = POSourceActivePORow{.ID = 11, .State = "saved"},
                                     .QuotationID = 9},
           R"({"activePO": {"id": 11, "state": "saved"}, "quotationId": 9})"),
      Both("occupancy, free", POSourceOccupancyResponse{.QuotationID = 9},
           R"({"activePO": null, "quotationId": 9})"),
      Reads("occupancy, activePO left out", POSourceOccupancyResponse{.QuotationID = 9},
            R"({"quotationId": 9})"),
  });
}

}  // namespace
}  // namespace kivo::apicontract
