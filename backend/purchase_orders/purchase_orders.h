// The purchase-order operations of Quotation (purchase_orders.cpp): create, read, edit, review, link,
// correct, repair, save as final and number purchase orders, and keep the customer's PO PDF beside
// them. Every rule is the service's; the host checks the sign-in, the size and encoding of an
// uploaded PDF, and folds the two expected write refusals into PurchaseOrderWriteResult.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "backend/apiclient/client.h"
#include "backend/purchase_orders/po_records.h"
#include "base/error.h"

namespace kivo::backend {

// A customer PO PDF is held whole in memory; these bound what the page may hand over.
inline constexpr std::size_t kCustomerPOMaxBytes = std::size_t{20} << 20;  // 20 MiB
inline constexpr std::size_t kCustomerPOMaxBase64 = (kCustomerPOMaxBytes + 2) / 3 * 4;
inline constexpr std::string_view kCustomerPOTooLarge = "the customer PO PDF is larger than 20 MB";
inline constexpr std::string_view kCustomerPODefaultName = "customer-po.pdf";
inline constexpr std::string_view kCustomerPODefaultType = "application/pdf";

// The page's base64 text as file bytes: surrounding white space trimmed, line breaks inside skipped,
// the size checked before and after decoding. Empty text gives no bytes and no error.
Result<std::string> decodePurchaseOrderPDFBase64(std::string_view text);

// A downloaded customer PO PDF with what its headers say about it.
PurchaseOrderDocumentContentDTO purchaseOrderDocumentContent(const apiclient::BytesReply& reply);

}  // namespace kivo::backend
