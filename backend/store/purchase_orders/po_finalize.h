// From entry to record: the review read the editor shows before a final save, and the final save
// itself, which re-checks everything the review showed, freezes the order's reconciliation session
// and writes the saved header and lines (and, when asked, the confirmation number) in one
// transaction. A saved order never goes back to draft.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/po_review.h"
#include "backend/store/purchase_orders/po_sources.h"
#include "backend/store/purchase_orders/po_write.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "base/record.h"

namespace kivo::store {

inline const Error ErrPurchaseOrderCurrencyMismatch{"purchase order currency does not match its source revision"};
inline const Error ErrPurchaseOrderSourceMismatch{"purchase order source does not match the record"};
inline const Error ErrPurchaseOrderMissingPDFUnconfirmed{"confirm saving the purchase order without its customer PDF"};

inline constexpr std::string_view kDocumentAttached = "attached";
inline constexpr std::string_view kDocumentNone = "none";

// The order beside its source revision, as the review sends it.
using PurchaseOrderReview = apicontract::PurchaseOrderReviewDTO;

// The final-save request. Of the update, the currency, tax basis, adjustment and confirmation
// request are not used: the basis is the stored one and AssignConfirmationNumber replaces the
// request flag. DiscountPercent is stored as sent and never part of the figures.
struct PurchaseOrderFinalize {
  PurchaseOrderUpdate Update;
  std::vector<PurchaseOrderDecision> Decisions;
  std::vector<std::string> AcknowledgedMissing;  // labels of quotation lines acknowledged as missing
  std::vector<std::int64_t> AcknowledgedExtra;   // line numbers acknowledged as having no quotation match
  bool DocumentConfirmed = false;                // saving without a customer PDF is confirmed
  bool AssignConfirmationNumber = false;
};

// The order, its live source revision with all lines, and whether a customer PDF is attached. A
// draft or a saved record; refused without a live source or when currency or customer no longer
// match the source.
Result<PurchaseOrderReview> GetPurchaseOrderReview(const Store& store, const Context& ctx, std::int64_t purchaseOrderID);

// Saves a draft as final. A stale ExpectedVersion comes back in the result's Conflict and an order
// that is already saved as SavedRecord; every other refusal is an error and leaves the draft, its
// lines and its session as they were.
Result<PurchaseOrderWriteResult> FinalizePurchaseOrder(const Store& store, const Context& ctx,
                                                       const PurchaseOrderFinalize& request);

// "attached" when the order has an active customer PDF, else "none". The caller has already scoped
// the order to its organization.
Result<std::string> purchaseOrderDocumentState(const Context& ctx, Querier& q, const std::string& schema,
                                               std::int64_t purchaseOrderID);

// Currency and customer of the record against its source revision.
Result<void> checkPurchaseOrderSourceMatches(const PurchaseOrderReview& review);

// The form under which a customer PO number is unique per customer among saved records: trimmed of
// surrounding white space and lower-cased, so "AB-12" and " ab-12 " collide.
std::string PurchaseOrderNumberKey(std::string_view poNumber);

// A unique violation of the saved-number index: this customer already has a saved order so numbered.
bool isSavedPurchaseOrderNumberConflict(const Error& err);

}  // namespace kivo::store
