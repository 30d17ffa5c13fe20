// Page records of the purchase-order workspace: the orders, their lines, reviews, history entries and
// customer PO documents as the page sees them, the page's inputs for every write, and the result of
// a write that carries an expected version. Keys are the field names. Records the page shares with
// the service are named here by alias; the page's own logic on them is the source state
// (NormalizeSourceState) and the two refusals folded into a write result (purchaseOrderWriteFailure).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/apicontract/purchase_orders.h"
#include "base/error.h"
#include "base/record.h"

namespace kivo::backend {

// The order and its lines, the source revision it follows and the reviews beside it are the service's
// own records (backend/apicontract/purchase_orders.h).
using PurchaseOrderItemDTO = apicontract::PurchaseOrderItemDTO;
using PurchaseOrderDTO = apicontract::PurchaseOrderDTO;
using PurchaseOrderSourceLineDTO = apicontract::PurchaseOrderSourceLineDTO;
using PurchaseOrderSourceDTO = apicontract::PurchaseOrderSourceDTO;
using PurchaseOrderReviewDTO = apicontract::PurchaseOrderReviewDTO;
using PurchaseOrderDraftTaxBasisDTO = apicontract::PurchaseOrderDraftTaxBasisDTO;
using PurchaseOrderDraftLinkReviewDTO = apicontract::PurchaseOrderDraftLinkReviewDTO;

// A history entry, its lines, its attachment and a repair with its choices are the service's records
// as they are.
using PurchaseOrderCorrectionItemDTO = apicontract::PurchaseOrderCorrectionItemDTO;
using PurchaseOrderCorrectionAttachmentDTO = apicontract::PurchaseOrderCorrectionAttachmentDTO;
using PurchaseOrderSourceRepairDecisionDTO = apicontract::PurchaseOrderSourceRepairDecisionDTO;
using PurchaseOrderSourceRepairDTO = apicontract::PurchaseOrderSourceRepairDTO;
using PurchaseOrderCorrectionDTO = apicontract::PurchaseOrderCorrectionDTO;

// Who saved the purchase order since the writer loaded it.
struct PurchaseOrderConflictDTO {
  std::string CurrentState;
  std::string UpdatedByName;
  std::string UpdatedAt;
  std::int64_t CurrentVersion = 0;
  std::int64_t UpdatedBy = 0;
  bool operator==(const PurchaseOrderConflictDTO&) const = default;
  KIVO_RECORD(PurchaseOrderConflictDTO);
};

// The outcome of a write that carries an expected version: exactly one of the three is set when the
// call returns no error.
struct PurchaseOrderWriteResult {
  std::optional<PurchaseOrderDTO> Order;
  std::optional<PurchaseOrderConflictDTO> Conflict;
  bool SavedRecord = false;  // refused: the purchase order is no longer a draft
  bool operator==(const PurchaseOrderWriteResult&) const = default;
  KIVO_RECORD(PurchaseOrderWriteResult);
};

// ---- inputs ----

// A line as the page edits it goes to the service as it is.
using PurchaseOrderItemInput = apicontract::PurchaseOrderItemInput;

// A choice on one difference goes to the service as the page made it.
using PurchaseOrderDecisionInput = apicontract::PurchaseOrderDecisionInput;

struct PurchaseOrderCreateInput {
  std::string ReceivedDate;
  std::int64_t QuotationID = 0;
  std::int16_t RevisionNumber = 0;
  KIVO_RECORD(PurchaseOrderCreateInput);
};

struct PurchaseOrderBlankCreateInput {
  std::string ReceivedDate;
  std::string TaxZone;
  std::string TaxType;
  std::string ServiceCategory;
  KIVO_RECORD(PurchaseOrderBlankCreateInput);
};

struct PurchaseOrderSourceReviewInput {
  std::int64_t ID = 0;
  std::int64_t QuotationID = 0;
  std::int16_t RevisionNumber = 0;
  KIVO_RECORD(PurchaseOrderSourceReviewInput);
};

// The editable header, the same twelve texts in this order in every input that has it; an empty
// date means none.
#define KIVO_PO_EDITABLE_HEADER    \
  std::string BillingAddress;      \
  std::string DeliveryAddress;     \
  std::string ShipToCode;          \
  std::string ContactEmail;        \
  std::string ContactPhone;        \
  std::string PONumber;            \
  std::string PODate;              \
  std::string ReceivedDate;        \
  std::string RequestedDeliveryDate; \
  std::string Incoterms;           \
  std::string PaymentTerms;        \
  std::string AdjustmentReason;

struct PurchaseOrderUpdateInput {
  std::int64_t ID = 0;
  KIVO_PO_EDITABLE_HEADER
  bool ConfirmationRequested = false;
  std::vector<PurchaseOrderItemInput> Items;
  std::int16_t DiscountPercent = 0;
  std::int64_t AdjustmentMinor = 0;
  // The source basis of a draft without source.
  std::string Currency;
  std::string TaxZone;
  std::string TaxType;
  std::string ServiceCategory;
  std::int64_t ExpectedVersion = 0;
  bool Overwrite = false;  // save over a concurrent save
  KIVO_RECORD(PurchaseOrderUpdateInput);
};

struct PurchaseOrderCorrectionInput {
  std::int64_t ID = 0;
  KIVO_PO_EDITABLE_HEADER
  std::string Reason;
  std::vector<PurchaseOrderItemInput> Items;
  std::int16_t DiscountPercent = 0;
  std::int64_t AdjustmentMinor = 0;
  std::int64_t ExpectedVersion = 0;
  bool Overwrite = false;
  KIVO_RECORD(PurchaseOrderCorrectionInput);
};

struct PurchaseOrderFinalizeInput {
  std::int64_t ID = 0;
  KIVO_PO_EDITABLE_HEADER
  std::vector<PurchaseOrderItemInput> Items;
  std::vector<PurchaseOrderDecisionInput> Decisions;
  std::vector<std::string> AcknowledgedMissing;  // labels of quotation lines knowingly left out
  std::vector<int> AcknowledgedExtra;            // purchase-order line numbers knowingly kept
  std::int16_t DiscountPercent = 0;
  std::int64_t AdjustmentMinor = 0;
  std::int64_t ExpectedVersion = 0;
  bool Overwrite = false;
  bool DocumentConfirmed = false;  // save without a customer PO PDF
  bool AssignConfirmationNumber = false;
  KIVO_RECORD(PurchaseOrderFinalizeInput);
};

struct PurchaseOrderSourceRepairInput {
  std::int64_t ID = 0;
  std::int64_t TargetQuotationID = 0;
  std::int16_t TargetRevisionNumber = 0;
  KIVO_PO_EDITABLE_HEADER
  std::string Reason;
  std::vector<PurchaseOrderItemInput> Items;
  std::vector<PurchaseOrderDecisionInput> Decisions;
  std::vector<std::string> AcknowledgedMissing;
  std::vector<int> AcknowledgedExtra;
  std::int16_t DiscountPercent = 0;
  std::int64_t AdjustmentMinor = 0;
  std::int64_t ExpectedVersion = 0;
  KIVO_RECORD(PurchaseOrderSourceRepairInput);
};

#undef KIVO_PO_EDITABLE_HEADER

struct PurchaseOrderDraftLinkInput {
  std::int64_t ID = 0;
  std::int64_t ExpectedVersion = 0;
  std::int64_t TargetQuotationID = 0;
  std::int16_t TargetRevisionNumber = 0;
  std::vector<PurchaseOrderDecisionInput> Decisions;
  std::vector<std::string> AcknowledgedMissing;
  std::vector<int> AcknowledgedExtra;
  std::string TaxChoice;  // "keep" or "source"
  KIVO_RECORD(PurchaseOrderDraftLinkInput);
};

// ---- customer PO documents ----

// A stored version and the order's versions are the service's records as they are.
using PurchaseOrderDocumentDTO = apicontract::PurchaseOrderDocumentDTO;
using PurchaseOrderDocumentStateDTO = apicontract::PurchaseOrderDocumentStateDTO;

struct PurchaseOrderDocumentContentDTO {
  std::string DataBase64;  // standard base64 with padding
  std::string ContentType;
  std::string Filename;
  std::string SHA256;
  std::int32_t Version = 0;
  bool operator==(const PurchaseOrderDocumentContentDTO&) const = default;
  KIVO_RECORD(PurchaseOrderDocumentContentDTO);
};

struct PurchaseOrderDocumentUploadInput {
  std::int64_t PurchaseOrderID = 0;
  std::string DataBase64;
  std::string Filename;
  KIVO_RECORD(PurchaseOrderDocumentUploadInput);
};

// ---- mapping ----

// The source state as the page reads it: a reply from a service that predates the state derives it
// from the older members, and the two flags follow from the state alone whatever the reply said.
void NormalizeSourceState(PurchaseOrderDTO& order);


// A version conflict becomes a result with Conflict, the service code "po_not_draft" a result with
// SavedRecord; every other failure is handed back unchanged.
Result<PurchaseOrderWriteResult> purchaseOrderWriteFailure(const Error& err);

}  // namespace kivo::backend
