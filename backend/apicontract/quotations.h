// Wire records of the quotation workspace: the export, drafts and the quotation archive.
// Keys are camelCase; members marked "left out when empty" are omitted by the sender when empty,
// zero or false. Amounts are whole minor units; "Display" texts are the same amounts formatted by
// the server; dates and times are texts as the server sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/apicontract/quotation_input.h"
#include "base/record.h"

namespace kivo::apicontract {

// Body of POST /v1/quotations/export: the checked form, which the service prices again.
struct ExportRequest {
  QuotationInput Input;
  std::string QuoteNumber;              // the quotation a new revision is issued for; left out for a new one
  std::optional<std::int16_t> Revision;  // the revision it follows; sent with a quote number only
  std::int64_t DraftID = 0;             // the draft the export consumes; left out when zero
  KIVO_RECORD(ExportRequest);
};

// Reply of POST /v1/quotations/export.
struct ExportResponse {
  std::string QuoteNumber;
  std::string UUID;          // left out when empty
  std::string ShortID;       // the revision's 16-character short ID for the verification address
  std::int64_t ID = 0;       // left out when zero
  std::uint64_t GrandTotal = 0;
  std::int16_t Revision = 0;
  bool SequenceWarn = false;  // left out when false
  // The revision's issue date, "YYYY-MM-DD" in the company's zone: the one date its documents print.
  std::string IssueDate;
  bool operator==(const ExportResponse&) const = default;
  KIVO_RECORD(ExportResponse);
};

// One archive entry, a quotation with its newest revision, as the store reads it, the service sends
// it and the page shows it. The store never fills DisplayGrand: the service formats the grand total
// in the quotation's currency. The wire keys the revision "revision" and leaves an empty currency
// out; the page has both under the members' names, the currency as sent (not normalised).
struct ArchivedQuotationSummary {
  std::string QuoteNumber;
  std::string CustomerName;
  std::string Subject;
  std::string Currency;
  Time CreatedAt;
  std::string DisplayGrand;  // formatted grand total without symbol
  std::int64_t ID = 0;
  std::int64_t GrandTotal = 0;
  std::int16_t RevisionNumber = 0;
  bool operator==(const ArchivedQuotationSummary&) const = default;
  KIVO_RECORD(ArchivedQuotationSummary);
};

// Reply of GET /v1/quotations.
struct QuotationListResponse {
  std::vector<ArchivedQuotationSummary> Quotations;
  bool operator==(const QuotationListResponse&) const = default;
  KIVO_RECORD(QuotationListResponse);
};

// One draft in the drafts list, as the store reads it, the service sends it and the page shows it.
// The store never fills DisplayName: the service does, by its rule for naming a draft.
struct DraftSummaryDTO {
  std::string Label;
  std::string Subject;
  std::string CustomerName;
  Time UpdatedAt;
  std::string DisplayName;
  std::int64_t ID = 0;
  std::int32_t ItemCount = 0;
  bool operator==(const DraftSummaryDTO&) const = default;
  KIVO_RECORD(DraftSummaryDTO);
};

// Reply of GET /v1/drafts.
struct DraftListResponse {
  std::vector<DraftSummaryDTO> Drafts;
  bool operator==(const DraftListResponse&) const = default;
  KIVO_RECORD(DraftListResponse);
};

// One whole draft as the store reads it and GET /v1/drafts/{id} sends it. The payload is the page's
// editor state, kept verbatim; a draft keeps the currency it was created in.
struct Draft {
  std::string Label;
  std::string Subject;
  std::string CustomerName;
  Time UpdatedAt;
  RawJSON Payload;
  Time CreatedAt;
  std::int64_t ID = 0;
  std::int32_t ItemCount = 0;
  std::optional<std::int64_t> CustomerID;  // the client code, not a row id; left out when unset (0 is a value)
  std::string Currency;
  bool operator==(const Draft&) const = default;
  KIVO_RECORD(Draft);
};

// One part of a package line; the page's record as well.
struct ArchivedQuotationSubItem {
  std::string Description;
  std::vector<std::string> Details;
  std::string UoM;
  std::string DisplayOriginalUnit;
  std::string DisplayOriginalTotal;
  std::string DisplayMarginalizedUnit;
  std::string DisplayMarginalizedTotal;
  std::string DisplayMarginAmount;
  std::int64_t OriginalUnitPrice = 0;
  std::int64_t OriginalTotal = 0;
  std::int64_t MarginalizedUnitPrice = 0;
  std::int64_t MarginalizedTotal = 0;
  std::int64_t MarginAmount = 0;
  std::int64_t ListUnitPrice = 0;
  std::int64_t DiscountAmount = 0;
  int SubNo = 0;
  std::int64_t Qty = 0;
  std::int16_t MarginPercent = 0;
  std::int16_t DiscountPercent = 0;
  bool MarginEnabled = false;
  bool DiscountEnabled = false;
  bool operator==(const ArchivedQuotationSubItem&) const = default;
  KIVO_RECORD(ArchivedQuotationSubItem);
};

// One line of an archived quotation revision.
struct QuotationItemRow {
  std::string DisplayOriginalUnit;
  std::string Description;
  std::string DisplayMarginAmount;
  std::string UoM;
  std::string DisplayMarginalizedTotal;
  std::string DisplayMarginalizedUnit;
  std::string DisplayOriginalTotal;
  std::vector<ArchivedQuotationSubItem> Subs;  // empty for a plain line
  std::int64_t OriginalUnitPrice = 0;
  std::int64_t OriginalTotal = 0;
  std::int64_t MarginalizedUnitPrice = 0;
  std::int64_t MarginalizedTotal = 0;
  std::int64_t MarginAmount = 0;
  std::int64_t ListUnitPrice = 0;
  std::int64_t DiscountAmount = 0;
  int ItemNo = 0;
  std::int64_t Qty = 0;
  std::int16_t MarginPercent = 0;
  std::int16_t DiscountPercent = 0;
  bool MarginEnabled = false;
  bool DiscountEnabled = false;
  bool ShowSubPrices = false;
  bool operator==(const QuotationItemRow&) const = default;
  KIVO_RECORD(QuotationItemRow);
};

// One issued revision with everything the archive shows (reply of GET /v1/quotations/{id}).
struct QuotationDetail {
  std::string DisplayMarginalizedSubtotal;
  std::string DisplayMarginalizedDiscount;
  std::string UUID;
  std::string HTMLSnapshot;
  std::string DisplayNett;
  std::string CustomerName;
  std::string Subject;
  std::string Note;
  std::string Currency;
  std::string RecipientName;
  std::string Incoterm;
  std::string DisplayProfit;
  std::string TaxZone;
  std::string TaxCategory;
  std::string TaxType;
  std::string ServiceCategory;
  std::string TaxLabel;
  std::string DisplayMarginalizedAfterTax;
  std::string DisplayTax;
  std::string DisplayPpn;
  std::string DisplayMarginalizedGrand;
  std::string DisplayOriginalGrand;
  std::string QuoteNumber;
  std::string DisplayOriginalDiscount;
  std::string DisplayOriginalSubtotal;
  std::vector<std::int16_t> AvailableRevisions;
  std::vector<QuotationItemRow> Items;
  std::int64_t MarginalizedSubtotal = 0;
  std::int64_t ProfitAmount = 0;
  std::int64_t MarginalizedGrand = 0;
  std::int64_t GrandTotal = 0;
  std::int64_t MarginalizedDiscount = 0;
  std::int64_t TaxAmount = 0;
  std::int64_t ID = 0;
  std::int64_t NettProfit = 0;
  std::int64_t OriginalGrand = 0;
  std::int64_t OriginalDiscount = 0;
  std::int64_t OriginalSubtotal = 0;
  std::int64_t MarginalizedGrandAfterTax = 0;
  std::int64_t PpnAmount = 0;
  std::int16_t DiscountPercent = 0;
  std::int16_t CustomerCode = 0;
  std::string CustomerAddress;
  std::string RecipientAddress;
  std::int16_t ValidityDays = 0;
  std::int16_t PaymentTermDays = 0;
  std::uint8_t LeadTimeYears = 0;
  std::uint8_t LeadTimeMonths = 0;
  std::uint8_t LeadTimeWeeks = 0;
  std::uint8_t LeadTimeDays = 0;
  std::string DisplayLeadTime;
  std::int16_t Revision = 0;
  bool HasPDF = false;
  // The number the quotation's next revision will get; left out (0) when not known.
  std::int16_t NextRevision = 0;
  bool operator==(const QuotationDetail&) const = default;
  KIVO_RECORD(QuotationDetail);
};

// Body of POST /v1/drafts: an id updates that draft, none creates one.
struct SaveDraftRequest {
  std::string Label;
  std::string Subject;
  std::string CustomerName;
  std::int32_t ItemCount = 0;
  RawJSON Payload;                        // the editor's draft, embedded as JSON
  std::optional<std::int64_t> CustomerID;  // left out when unset: no client chosen
  std::int64_t ID = 0;                    // left out when zero
  KIVO_RECORD(SaveDraftRequest);
};

// Reply of POST /v1/drafts.
struct SavedDraftReply {
  std::int64_t ID = 0;
  KIVO_RECORD(SavedDraftReply);
};

// Reply of GET /v1/quotations/next-sequence?customerId=...: the number a new quotation would get, and
// whether its sequence is past the point the page warns at.
struct NextNumberReply {
  std::string Number;
  bool Warn = false;
  KIVO_RECORD(NextNumberReply);
};

// Body of PUT /v1/quotations/{id}/revisions/{n}/document: the revision's PDF and where the host keeps it.
struct AttachRequest {
  std::string PDFBase64;
  std::string PDFPath;
  KIVO_RECORD(AttachRequest);
};

struct AttachReply {
  bool HasPDF = false;
  KIVO_RECORD(AttachReply);
};

}  // namespace kivo::apicontract
