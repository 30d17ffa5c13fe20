// Wire records of the purchase-order workspace. Keys are camelCase. A member "left out when empty" is
// omitted by the sender when empty, zero or false; for a std::optional that means only when unset (a
// set empty text is sent as ""). A std::optional that is not left out is sent as null when unset.
// Amounts ending in Minor are minor units, Bps are basis points, Scaled quantities are times 10,000;
// a Date is written YYYY-MM-DD and a Time as RFC 3339 in UTC (members declared as text carry the same
// texts).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"

namespace kivo::apicontract {

// A purchase order the organization does not hold, one of another organization included. The store
// answers with it and the service maps it to its status; the host answers an id that names no order
// with the same error.
inline const Error ErrPurchaseOrderNotFound{"purchase order not found"};

// ---- requests ----

// The server-owned members a purchase-order write request may carry. All are optional and left out
// when unset; the server uses Named() and NamedExceptSourceBasis() to find one that a request names.
// A member counts as named when it is set, whatever its value (an empty text or false counts).
struct PurchaseOrderProtectedFieldsRequest {
  std::optional<std::string> ConfirmationNumber;
  std::optional<bool> ConfirmationWarn;
  std::optional<std::string> UUID;
  std::optional<std::int64_t> CustomerID;
  std::optional<std::int64_t> QuotationID;
  std::optional<std::int16_t> SourceRevision;
  std::optional<std::string> Currency;
  std::optional<std::string> TaxZone;
  std::optional<std::string> TaxType;
  std::optional<std::string> ServiceCategory;
  std::optional<std::string> TaxCategory;
  std::optional<std::string> OrgID;
  std::optional<std::string> State;
  std::optional<std::string> SavedAt;
  std::optional<std::int64_t> SavedBy;
  std::optional<bool> PdfAbsentConfirmed;
  std::optional<std::int64_t> Version;
  std::optional<std::int64_t> ID;
  std::optional<std::string> PONumberKey;

  // The key of the first protected member that is set, in table order; empty when none is.
  std::string_view Named() const;
  // The same, passing over the source-basis members (currency and tax basis).
  std::string_view NamedExceptSourceBasis() const;

  bool operator==(const PurchaseOrderProtectedFieldsRequest&) const = default;
  KIVO_RECORD(PurchaseOrderProtectedFieldsRequest);
};

// One entry of the protected-field table.
class ProtectedField {
 public:
  ProtectedField(std::string_view key, bool sourceBasis, const FieldDef& def)
      : key_(key), sourceBasis_(sourceBasis), def_(&def) {}
  std::string_view key() const { return key_; }
  bool sourceBasis() const { return sourceBasis_; }
  bool isSet(const PurchaseOrderProtectedFieldsRequest& request) const;

 private:
  std::string_view key_;
  bool sourceBasis_;
  const FieldDef* def_;
};

// The 19 protected keys in the order Named() walks them, built once from the record's field table.
const std::vector<ProtectedField>& ProtectedFields();
// "currency", "taxZone", "taxType", "serviceCategory", "taxCategory".
const std::set<std::string_view>& SourceBasisFields();

// A line of a write request, as the page edits it and the service reads it.
struct PurchaseOrderItemInput {
  std::optional<int> QuotationItemNo;
  std::optional<int> QuotationSubNo;
  std::optional<std::int64_t> ID;
  std::optional<std::string> ClientKey;
  std::string Description;
  std::int64_t QuantityScaled = 0;
  std::string UoM;
  std::int64_t UnitPriceMinor = 0;
  bool DiscountEnabled = false;
  std::int16_t DiscountPercent = 0;
  std::string GroupKey;
  std::string ParentDescription;
  std::vector<std::string> DescriptionLines;
  bool operator==(const PurchaseOrderItemInput&) const = default;
  KIVO_RECORD(PurchaseOrderItemInput);
};

struct PurchaseOrderEditableRequest : PurchaseOrderProtectedFieldsRequest {
  std::string PODate;                 // left out when empty
  std::string RequestedDeliveryDate;  // left out when empty
  std::string BillingAddress;
  std::string DeliveryAddress;
  std::string ShipToCode;
  std::string ContactEmail;
  std::string ContactPhone;
  std::string PONumber;
  std::string ReceivedDate;  // left out when empty
  std::string Incoterms;
  std::string AdjustmentReason;
  std::vector<PurchaseOrderItemInput> Items;
  std::string PaymentTerms;
  std::int16_t DiscountPercent = 0;
  std::int64_t AdjustmentMinor = 0;
  std::int64_t ExpectedVersion = 0;
  bool Overwrite = false;
  bool operator==(const PurchaseOrderEditableRequest&) const = default;
  KIVO_RECORD(PurchaseOrderEditableRequest);
};

// Body of PUT /v1/purchase-orders/{id}.
struct PurchaseOrderUpdateRequest : PurchaseOrderEditableRequest {
  bool ConfirmationRequested = false;
  bool operator==(const PurchaseOrderUpdateRequest&) const = default;
  KIVO_RECORD(PurchaseOrderUpdateRequest);
};

// Body of POST .../correction.
struct PurchaseOrderCorrectionRequest : PurchaseOrderUpdateRequest {
  std::string Reason;
  bool operator==(const PurchaseOrderCorrectionRequest&) const = default;
  KIVO_RECORD(PurchaseOrderCorrectionRequest);
};

// A choice on one difference against the source, as a write that settles differences carries it
// from the page through the service to the store.
struct PurchaseOrderDecisionInput {
  std::string Key;
  std::string Choice;  // "po" keeps the purchase order's value; "quotation" claims the quotation's was taken
  bool operator==(const PurchaseOrderDecisionInput&) const = default;
  KIVO_RECORD(PurchaseOrderDecisionInput);
};
using PurchaseOrderDecisionRequest = PurchaseOrderDecisionInput;

// Body of POST .../finalize.
struct PurchaseOrderFinalizeRequest : PurchaseOrderEditableRequest {
  std::vector<PurchaseOrderDecisionRequest> Decisions;
  std::vector<std::string> AcknowledgedMissing;
  std::vector<int> AcknowledgedExtra;
  bool DocumentConfirmed = false;
  bool AssignConfirmationNumber = false;
  bool operator==(const PurchaseOrderFinalizeRequest&) const = default;
  KIVO_RECORD(PurchaseOrderFinalizeRequest);
};

// Body of POST .../source-repair.
struct PurchaseOrderSourceRepairRequest : PurchaseOrderUpdateRequest {
  std::vector<PurchaseOrderDecisionRequest> Decisions;
  std::vector<std::string> AcknowledgedMissing;
  std::vector<int> AcknowledgedExtra;
  std::int64_t TargetQuotationID = 0;
  std::optional<std::int16_t> TargetRevisionNumber;
  std::string Reason;
  bool operator==(const PurchaseOrderSourceRepairRequest&) const = default;
  KIVO_RECORD(PurchaseOrderSourceRepairRequest);
};

// Body of POST .../source-link.
struct PurchaseOrderDraftLinkRequest : PurchaseOrderProtectedFieldsRequest {
  std::vector<PurchaseOrderDecisionRequest> Decisions;
  std::vector<std::string> AcknowledgedMissing;
  std::vector<int> AcknowledgedExtra;
  std::int64_t TargetQuotationID = 0;
  std::optional<std::int16_t> TargetRevisionNumber;
  std::int64_t ExpectedVersion = 0;
  std::string TaxChoice;
  bool operator==(const PurchaseOrderDraftLinkRequest&) const = default;
  KIVO_RECORD(PurchaseOrderDraftLinkRequest);
};

// Body of POST /v1/purchase-orders (a quotation id of 0 asks for a blank draft).
struct PurchaseOrderCreateRequest {
  std::int64_t QuotationID = 0;
  std::optional<std::int16_t> RevisionNumber;
  std::string ReceivedDate;     // left out when empty
  std::string TaxZone;          // left out when empty
  std::string TaxType;          // left out when empty
  std::string ServiceCategory;  // left out when empty
  std::string TaxCategory;      // left out when empty
  bool operator==(const PurchaseOrderCreateRequest&) const = default;
  KIVO_RECORD(PurchaseOrderCreateRequest);
};

// Body of POST .../source-repair/review.
struct PurchaseOrderSourceReviewRequest {
  std::int64_t TargetQuotationID = 0;
  std::optional<std::int16_t> TargetRevisionNumber;
  bool operator==(const PurchaseOrderSourceReviewRequest&) const = default;
  KIVO_RECORD(PurchaseOrderSourceReviewRequest);
};

// Body of POST .../source-link/review.
struct PurchaseOrderDraftLinkReviewRequest {
  std::int64_t TargetQuotationID = 0;
  std::optional<std::int16_t> TargetRevisionNumber;
  bool operator==(const PurchaseOrderDraftLinkReviewRequest&) const = default;
  KIVO_RECORD(PurchaseOrderDraftLinkReviewRequest);
};

// Body of DELETE .../document.
struct PurchaseOrderDocumentRemovalRequest {
  bool Confirmed = false;
  bool operator==(const PurchaseOrderDocumentRemovalRequest&) const = default;
  KIVO_RECORD(PurchaseOrderDocumentRemovalRequest);
};

// ---- replies ----

// One line of a purchase order, as stored and as sent. A split line has no row of its own: it is the
// rows sharing a non-empty GroupKey.
struct PurchaseOrderItemDTO {
  // The line numbers are INTEGER columns, so they are int here as on the wire.
  std::optional<int> QuotationItemNo;  // absent for a line the quotation does not have
  std::optional<int> QuotationSubNo;   // only with QuotationItemNo
  std::int64_t ID = 0;                 // 0 before the line's first save
  std::optional<std::string> ClientKey;  // "client:<id>", the editor's alias; never set empty
  int LineNumber = 0;
  std::string Description;
  std::int64_t QuantityScaled = 0;  // quantity × 10^4
  std::string UoM;
  std::int64_t UnitPriceMinor = 0;
  bool DiscountEnabled = false;  // kept apart from a percent of 0
  std::int16_t DiscountPercent = 0;
  std::int64_t GrossMinor = 0;
  std::int64_t DiscountMinor = 0;
  std::int64_t NetMinor = 0;
  std::string GroupKey;  // "q:<item no>" for a group from the source, "g:<uuid>" for one the user added
  std::string ParentDescription;
  std::vector<std::string> DescriptionLines;
  bool operator==(const PurchaseOrderItemDTO&) const = default;
  KIVO_RECORD(PurchaseOrderItemDTO);
};

// One purchase order, draft or saved record: what the store reads, every write and
// GET /v1/purchase-orders/{id} answer with, and what the page shows. The members at the end are the
// store's alone. The tax basis and the source revision are left out of the wire when empty.
struct PurchaseOrderDTO {
  std::optional<Date> PODate;
  std::optional<Date> RequestedDeliveryDate;
  std::string UUID;
  std::string State;        // "draft" or "saved"
  std::string QuoteNumber;  // live: the quotation's; former: the former one; never: empty
  std::string CustomerName;
  std::string BillingAddress;
  std::string DeliveryAddress;
  std::string ShipToCode;
  std::string ContactEmail;
  std::string ContactPhone;
  std::string PONumber;  // empty when none is stored
  Date ReceivedDate;
  std::string Incoterms;
  std::string Currency;
  std::string TaxZone;
  std::string TaxType;
  std::string ServiceCategory;
  std::string TaxCategory;  // the legacy single category
  std::string AdjustmentReason;
  Time CreatedAt;
  Time UpdatedAt;
  std::vector<PurchaseOrderItemDTO> Items;  // by line number; empty, never absent
  std::int64_t ID = 0;
  std::int64_t QuotationID = 0;     // live id, else the former id, else 0
  std::int16_t SourceRevision = 0;  // 0 when none is stored (and a real revision 0)
  std::int64_t CustomerID = 0;      // 0 when none is stored
  std::string PaymentTerms;
  std::int16_t DiscountPercent = 0;
  std::int16_t PpnBps = 0;
  std::int64_t SubtotalMinor = 0;
  std::int64_t DiscountMinor = 0;
  std::int64_t PpnMinor = 0;
  std::int64_t AdjustmentMinor = 0;
  std::int64_t GrandTotalMinor = 0;
  std::int64_t PrintedSubtotalMinor = 0;
  std::int64_t PrintedDiscountMinor = 0;
  std::int64_t PrintedPpnMinor = 0;
  std::int64_t PrintedGrandTotalMinor = 0;
  std::optional<Time> SavedAt;
  std::optional<std::int64_t> SavedBy;
  bool PdfAbsentConfirmed = false;
  bool SourceMissing = false;       // SourceState is not "live"
  std::string SourceState;          // "live", "former" or "never"
  bool PrintedTotalsKnown = false;  // SourceState is not "never"
  std::optional<std::string> ConfirmationNumber;
  std::optional<Time> ConfirmationAssignedAt;
  bool ConfirmationWarn = false;  // the client-year counter is nearing its end
  bool ConfirmationRequested = false;
  std::int64_t Version = 0;

  std::string OrgID;
  std::int64_t CreatedBy = 0;
  std::int64_t UpdatedBy = 0;
  std::optional<std::int64_t> ConfirmationSequence;
  std::optional<std::int16_t> ConfirmationYear;
  std::optional<std::int16_t> ConfirmationCustomerCode;
  std::optional<std::int64_t> ConfirmationAssignedBy;

  bool operator==(const PurchaseOrderDTO&) const = default;
  KIVO_RECORD(PurchaseOrderDTO);
};

// One purchase order of the list, as the store reads it, the service sends it and the page shows it.
struct PurchaseOrderListRowDTO {
  std::string UUID;
  std::string State;
  std::string PONumber;     // empty when none
  std::string QuoteNumber;  // live, else former, else empty
  std::string CustomerName;
  Date ReceivedDate;
  std::string Currency;
  std::int64_t ID = 0;
  std::int64_t CustomerID = 0;      // 0 when none
  std::int16_t SourceRevision = 0;  // 0 when none
  bool SourceMissing = false;       // no live source quotation
  std::string SourceState;          // "live", "former" or "never"
  bool operator==(const PurchaseOrderListRowDTO&) const = default;
  KIVO_RECORD(PurchaseOrderListRowDTO);
};

// A customer the list can be filtered by.
struct PurchaseOrderListCustomerDTO {
  std::string Name;
  std::int64_t ID = 0;
  bool operator==(const PurchaseOrderListCustomerDTO&) const = default;
  KIVO_RECORD(PurchaseOrderListCustomerDTO);
};

// One page of the list as the store reads it, the service sends it (GET /v1/purchase-orders?...)
// and the page reads it. The total is a count of rows, 64-bit like the page number it pages by.
struct PurchaseOrderListPageDTO {
  std::vector<PurchaseOrderListRowDTO> PurchaseOrders;
  std::vector<PurchaseOrderListCustomerDTO> Customers;  // the customers that have purchase orders
  std::int64_t Page = 0;
  std::int64_t PageSize = 0;
  std::int64_t Total = 0;
  std::int64_t TotalPages = 0;
  bool operator==(const PurchaseOrderListPageDTO&) const = default;
  KIVO_RECORD(PurchaseOrderListPageDTO);
};

// One line of a quotation revision that a purchase order can carry (one per sub-item when the item
// shows its sub-prices), as the store loads it and the review sends it.
struct PurchaseOrderSourceLineDTO {
  int QuotationItemNo = 0;             // item numbers are INTEGER columns
  std::optional<int> QuotationSubNo;  // set for a sub-item line
  std::string LineLabel;              // Label(), filled when the line is loaded
  std::string Description;  // plain line: the title of the item's description; sub-item: as stored
  std::string UoM;
  std::int64_t QuantityScaled = 0;
  std::int64_t UnitPriceMinor = 0;  // the list price before the row's discount
  bool DiscountEnabled = false;
  std::int16_t DiscountPercent = 0;
  std::string ParentDescription;              // sub-item line: its item's title
  std::vector<std::string> DescriptionLines;  // plain: the item's bullets; sub-item: its detail lines
  std::string GroupKey;                       // stored only; sub-item line: "q:<item no>"
  bool operator==(const PurchaseOrderSourceLineDTO&) const = default;
  KIVO_RECORD(PurchaseOrderSourceLineDTO);

  // The line's reference, "3" or "2.1": what a purchase-order line names to match it.
  std::string Label() const;
};

// The quotation revision a purchase order follows: its header, printed totals and lines. The members
// at the end are the store's alone.
struct PurchaseOrderSourceDTO {
  std::int64_t QuotationID = 0;
  std::int16_t RevisionNumber = 0;
  std::string QuoteNumber;
  std::int64_t CustomerID = 0;
  std::string CustomerName;
  std::string Currency;
  std::string PaymentTerms;  // "1 day", "30 days"; empty for no day count
  std::string Incoterms;
  std::string TaxZone;
  std::string TaxType;
  std::string ServiceCategory;
  std::int16_t DiscountPercent = 0;
  std::vector<PurchaseOrderSourceLineDTO> Lines;  // filled by the detail load only
  std::int64_t PrintedSubtotalMinor = 0;
  std::int64_t PrintedDiscountMinor = 0;
  std::int64_t PrintedPpnMinor = 0;
  std::int64_t PrintedGrandTotalMinor = 0;

  std::string BillingAddress;
  std::string TaxCategory;  // the legacy single category
  std::int64_t RevisionID = 0;

  bool operator==(const PurchaseOrderSourceDTO&) const = default;
  KIVO_RECORD(PurchaseOrderSourceDTO);
};

// The order beside the revision it is compared with: the reply of GET .../review and
// POST .../source-repair/review.
struct PurchaseOrderReviewDTO {
  PurchaseOrderDTO Order;
  PurchaseOrderSourceDTO Source;
  std::string DocumentState;  // "attached" or "none"
  bool operator==(const PurchaseOrderReviewDTO&) const = default;
  KIVO_RECORD(PurchaseOrderReviewDTO);
};

// A tax basis as stored, with the rate that goes with it.
struct PurchaseOrderDraftTaxBasisDTO {
  std::string TaxZone;
  std::string TaxType;
  std::string ServiceCategory;
  std::string TaxCategory;  // the legacy single category
  std::int16_t PpnBps = 0;
  bool operator==(const PurchaseOrderDraftTaxBasisDTO&) const = default;
  KIVO_RECORD(PurchaseOrderDraftTaxBasisDTO);
};

// What the page shows before a draft is linked (the reply of POST .../source-link/review): the review
// of the draft against the target revision and whether the two tax bases differ, in which case the
// link needs the user's tax choice.
struct PurchaseOrderDraftLinkReviewDTO {
  PurchaseOrderDTO Order;
  PurchaseOrderSourceDTO Source;
  std::string DocumentState;
  PurchaseOrderDraftTaxBasisDTO DraftTax;
  PurchaseOrderDraftTaxBasisDTO SourceTax;
  bool TaxChoiceRequired = false;
  bool operator==(const PurchaseOrderDraftLinkReviewDTO&) const = default;
  KIVO_RECORD(PurchaseOrderDraftLinkReviewDTO);
};

// The history of a purchase order as the store reads it, the service sends it and the page reads it:
// every version a correction, an explicit draft overwrite or a source repair replaced.

// One line of a replaced version.
struct PurchaseOrderCorrectionItemDTO {
  std::optional<int> QuotationItemNo;
  std::optional<int> QuotationSubNo;
  int LineNumber = 0;
  std::string Description;
  std::int64_t QuantityScaled = 0;
  std::string UoM;
  std::int64_t UnitPriceMinor = 0;
  bool DiscountEnabled = false;
  std::int16_t DiscountPercent = 0;
  std::int64_t GrossMinor = 0;
  std::int64_t DiscountMinor = 0;
  std::int64_t NetMinor = 0;
  std::string GroupKey;
  std::string ParentDescription;
  std::vector<std::string> DescriptionLines;
  bool operator==(const PurchaseOrderCorrectionItemDTO&) const = default;
  KIVO_RECORD(PurchaseOrderCorrectionItemDTO);
};

// The customer PO PDF version that was active when the version was replaced.
struct PurchaseOrderCorrectionAttachmentDTO {
  std::string SHA256;
  std::string Filename;
  std::int32_t Version = 0;
  bool operator==(const PurchaseOrderCorrectionAttachmentDTO&) const = default;
  KIVO_RECORD(PurchaseOrderCorrectionAttachmentDTO);
};

// A choice a repair recorded. The same shape as the choice a write carries (PurchaseOrderDecisionInput),
// but the page knows the two under their own names.
struct PurchaseOrderSourceRepairDecisionDTO {
  std::string Key;
  std::string Choice;
  bool operator==(const PurchaseOrderSourceRepairDecisionDTO&) const = default;
  KIVO_RECORD(PurchaseOrderSourceRepairDecisionDTO);
};

// The source link a repair moved, with the administrator's choices sorted by key.
struct PurchaseOrderSourceRepairDTO {
  std::string PreviousQuoteNumber;
  std::string PreviousCustomerName;
  std::string NewQuoteNumber;
  std::string NewCustomerName;
  std::vector<PurchaseOrderSourceRepairDecisionDTO> Decisions;
  std::int64_t PreviousQuotationID = 0;
  std::int16_t PreviousSourceRevision = 0;
  std::int64_t PreviousCustomerID = 0;
  std::int64_t NewQuotationID = 0;
  std::int16_t NewSourceRevision = 0;
  std::int64_t NewCustomerID = 0;
  bool operator==(const PurchaseOrderSourceRepairDTO&) const = default;
  KIVO_RECORD(PurchaseOrderSourceRepairDTO);
};

// One history entry: the record as it stood before the write that replaced it.
struct PurchaseOrderCorrectionDTO {
  std::optional<PurchaseOrderCorrectionAttachmentDTO> Attachment;
  std::optional<PurchaseOrderSourceRepairDTO> Repair;  // left out on the wire when unset; null for the page
  std::optional<Date> PODate;
  std::optional<Date> RequestedDeliveryDate;
  std::string UUID;
  std::string Kind;   // "correction", "draft_overwrite" or "source_repair"
  std::string State;  // "draft" or "saved"
  std::string Reason;
  bool SourceMissing = false;  // the replaced version named no quotation
  std::string QuoteNumber;
  std::string CustomerName;
  std::string Currency;
  std::string BillingAddress;
  std::string DeliveryAddress;
  std::string ShipToCode;
  std::string ContactEmail;
  std::string ContactPhone;
  std::string PONumber;
  std::string PaymentTerms;
  std::string Incoterms;
  std::string TaxZone;
  std::string TaxCategory;
  std::string AdjustmentReason;
  std::string ActorName;  // display name, else e-mail
  Date ReceivedDate;
  Time CreatedAt;
  std::vector<PurchaseOrderCorrectionItemDTO> Items;
  std::int64_t ID = 0;
  std::int64_t QuotationID = 0;
  std::int16_t SourceRevision = 0;
  std::int64_t CustomerID = 0;
  std::int64_t PreviousVersion = 0;
  std::int64_t ResultingVersion = 0;
  std::int64_t ActorID = 0;
  std::int16_t DiscountPercent = 0;
  std::int64_t SubtotalMinor = 0;
  std::int64_t DiscountMinor = 0;
  std::int16_t PpnBps = 0;
  std::int64_t PpnMinor = 0;
  std::int64_t AdjustmentMinor = 0;
  std::int64_t GrandTotalMinor = 0;
  bool operator==(const PurchaseOrderCorrectionDTO&) const = default;
  KIVO_RECORD(PurchaseOrderCorrectionDTO);
};

// Reply of GET .../history.
struct PurchaseOrderHistoryResponse {
  std::vector<PurchaseOrderCorrectionDTO> History;
  bool operator==(const PurchaseOrderHistoryResponse&) const = default;
  KIVO_RECORD(PurchaseOrderHistoryResponse);
};

// One version of a customer PO PDF, as the store keeps it, the service sends it and the page reads
// it. The organization and the bytes stay in the store: the bytes travel only as the content reply.
struct PurchaseOrderDocumentDTO {
  std::string UUID;
  std::string SHA256;
  std::string ContentType;
  std::string OriginalFilename;  // display name only, never a path
  Time UploadedAt;
  std::optional<Time> ReplacedAt;
  std::optional<Time> RemovedAt;
  std::optional<std::int64_t> RemovedBy;
  std::int64_t ID = 0;
  std::int64_t PurchaseOrderID = 0;
  std::int32_t Version = 0;
  std::int64_t SizeBytes = 0;
  std::int64_t UploadedBy = 0;
  bool Active = false;
  std::string OrgID;  // stored only
  Bytes Data;         // stored only; filled by the content reads and the attach
  bool operator==(const PurchaseOrderDocumentDTO&) const = default;
  KIVO_RECORD(PurchaseOrderDocumentDTO);
};

// Reply of GET .../document: the active version (null when none) and every stored version, newest
// first.
struct PurchaseOrderDocumentStateDTO {
  std::optional<PurchaseOrderDocumentDTO> Document;
  std::vector<PurchaseOrderDocumentDTO> Versions;
  bool operator==(const PurchaseOrderDocumentStateDTO&) const = default;
  KIVO_RECORD(PurchaseOrderDocumentStateDTO);
};

// The details of a "po_version_conflict" error reply: the order as another user left it.
struct PurchaseOrderConflictDetails {
  std::string CurrentState;
  std::int64_t CurrentVersion = 0;
  std::int64_t UpdatedBy = 0;
  std::string UpdatedByName;
  std::string UpdatedAt;
  bool operator==(const PurchaseOrderConflictDetails&) const = default;
  KIVO_RECORD(PurchaseOrderConflictDetails);
};

}  // namespace kivo::apicontract
