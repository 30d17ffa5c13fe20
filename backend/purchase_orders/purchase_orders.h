// The purchase-order operations (purchase_orders.cpp): create, read, edit, review, link,
// correct, repair, save as final and number purchase orders, and keep the customer's PO PDF beside
// them. Every rule is the service's; the host checks the sign-in, the size and encoding of an
// uploaded PDF, and folds the two expected write refusals into PurchaseOrderWriteResult.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "backend/apiclient/client.h"
#include "backend/purchase_orders/po_list.h"
#include "backend/purchase_orders/po_records.h"
#include "backend/purchase_orders/po_sources.h"
#include "backend/rules/limits.h"
#include "backend/session/sign_in_gate.h"
#include "backend/session/transfer_progress.h"
#include "base/error.h"

namespace kivo::bind {
class Dispatcher;
}

namespace kivo::backend {

// A customer PO PDF is held whole in memory; these bound what the page may hand over.
inline constexpr std::size_t kCustomerPOMaxBase64 = (rules::kMaxCustomerPOBytes + 2) / 3 * 4;
inline constexpr std::string_view kCustomerPOTooLarge = "the customer PO PDF is larger than 20 MB";
inline constexpr std::string_view kCustomerPODefaultName = "customer-po.pdf";
inline constexpr std::string_view kCustomerPODefaultType = "application/pdf";

// The page's base64 text as file bytes: surrounding white space trimmed, line breaks inside skipped,
// the size checked before and after decoding. Empty text gives no bytes and no error.
Result<std::string> decodePurchaseOrderPDFBase64(std::string_view text);

// A downloaded customer PO PDF with what its headers say about it.
PurchaseOrderDocumentContentDTO purchaseOrderDocumentContent(const apiclient::BytesReply& reply);

// The purchase-order workspace's bound operations: the orders and their customer PO documents
// (purchase_orders.cpp), the list (po_list.cpp) and the source picker (po_sources.cpp).
class PurchaseOrders {
 public:
  explicit PurchaseOrders(const SignInGate& gate) : gate_(gate) {}

  Result<PurchaseOrderDTO> CreatePurchaseOrderDraft(PurchaseOrderCreateInput input);
  Result<PurchaseOrderDTO> CreatePurchaseOrderBlankDraft(PurchaseOrderBlankCreateInput input);
  Result<PurchaseOrderDTO> GetPurchaseOrder(std::int64_t id);
  Result<PurchaseOrderWriteResult> UpdatePurchaseOrderDraft(PurchaseOrderUpdateInput input);
  Result<PurchaseOrderWriteResult> CorrectPurchaseOrder(PurchaseOrderCorrectionInput input);
  Result<PurchaseOrderReviewDTO> ReviewPurchaseOrderSource(PurchaseOrderSourceReviewInput input);
  Result<PurchaseOrderWriteResult> RepairPurchaseOrderSource(PurchaseOrderSourceRepairInput input);
  Result<PurchaseOrderDraftLinkReviewDTO> PreviewPurchaseOrderDraftLink(std::int64_t id, std::int64_t quotationID,
                                                                        std::int16_t revision);
  Result<PurchaseOrderWriteResult> LinkPurchaseOrderDraftSource(PurchaseOrderDraftLinkInput input);
  Result<std::vector<PurchaseOrderCorrectionDTO>> GetPurchaseOrderHistory(std::int64_t id);
  Result<PurchaseOrderReviewDTO> GetPurchaseOrderReview(std::int64_t id);
  Result<PurchaseOrderWriteResult> FinalizePurchaseOrder(PurchaseOrderFinalizeInput input);
  Result<PurchaseOrderDTO> AssignPurchaseOrderConfirmationNumber(std::int64_t id);
  Result<PurchaseOrderDocumentDTO> AttachPurchaseOrderDocument(PurchaseOrderDocumentUploadInput input);
  // The customer PO PDF being attached or fetched, as far as it has moved; zeros when none is. The
  // page asks while its call is pending (each call runs on a thread of its own). An attached file
  // is sent whole while the service has yet to answer; a fetched one is received.
  TransferProgress PurchaseOrderDocumentProgress() const;
  Result<PurchaseOrderDocumentStateDTO> GetPurchaseOrderDocumentState(std::int64_t id);
  Result<PurchaseOrderDocumentContentDTO> GetActivePurchaseOrderDocumentContent(std::int64_t id);
  Result<PurchaseOrderDocumentContentDTO> GetPurchaseOrderDocumentVersionContent(std::int64_t id,
                                                                                 std::int32_t version);
  Result<PurchaseOrderDocumentDTO> RemovePurchaseOrderDocument(std::int64_t id, bool confirmed);

  Result<PurchaseOrderListPageDTO> ListPurchaseOrders(PurchaseOrderListQuery query);
  Result<POSourcePageDTO> ListPOSourceQuotations(POSourceQuery query);
  Result<POSourceRevisionsDTO> ListPOSourceRevisions(std::int64_t quotationID);
  Result<POSourceValidationDTO> ValidatePOSource(POSourceSelection selection);
  Result<POSourceOccupancyDTO> GetPOSourceOccupancy(std::int64_t quotationID);

 private:
  // A customer PO PDF download with what its headers say (purchase_orders.cpp).
  Result<PurchaseOrderDocumentContentDTO> getPurchaseOrderDocumentContent(const std::string& path);
  const SignInGate& gate_;
  apiclient::WatchedTransfer document_transfer_;
};

// Registers the methods of o under the page's object name "Quotation".
void bindPurchaseOrders(bind::Dispatcher& d, PurchaseOrders& o);

}  // namespace kivo::backend
