// Linking a purchase-order draft that has no live source (never linked, or its quotation was
// deleted) to one exact quotation revision. The draft keeps what the user entered; the link takes
// from the revision only its identity, customer and printed totals, recalculates the totals under
// the chosen tax basis and opens a fresh reconciliation generation for the new source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/po_finalize.h"  // PurchaseOrderReview, ErrPurchaseOrderCurrencyMismatch
#include "backend/store/purchase_orders/po_review.h"
#include "backend/store/purchase_orders/po_source_repair.h"  // ErrSourceQuotationOccupied
#include "backend/store/purchase_orders/po_sources.h"
#include "backend/store/purchase_orders/po_write.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "base/record.h"

namespace kivo::store {

inline const Error ErrDraftLinkHasSource{"only a draft without a live source can be linked"};
inline const Error ErrDraftLinkTaxChoiceRequired{
    "choose whether to keep the draft tax basis or use the source revision's"};

inline constexpr std::string_view kDraftLinkTaxChoiceKeep = "keep";
inline constexpr std::string_view kDraftLinkTaxChoiceSource = "source";

// A tax basis as stored, with its rate, and the review before a link: the records the service sends.
using PurchaseOrderDraftTaxBasis = apicontract::PurchaseOrderDraftTaxBasisDTO;
using PurchaseOrderDraftLinkReview = apicontract::PurchaseOrderDraftLinkReviewDTO;

struct PurchaseOrderDraftLinkInput {
  std::int64_t ID = 0;  // the draft
  std::int64_t ExpectedVersion = 0;
  std::int64_t QuotationID = 0;  // the target quotation
  std::int16_t RevisionNumber = 0;  // 0 is a real revision
  std::vector<PurchaseOrderDecision> Decisions;
  std::vector<std::string> AcknowledgedMissing;  // quotation line labels
  std::vector<std::int64_t> AcknowledgedExtra;   // purchase-order line numbers
  std::int64_t UpdatedBy = 0;                    // the acting user
  std::string TaxChoice;                         // "keep", "source" or empty
  bool operator==(const PurchaseOrderDraftLinkInput&) const = default;
  KIVO_RECORD(PurchaseOrderDraftLinkInput);
};

// Reads only, on the pool and without locks: the answer may be stale by the time the link runs,
// which checks everything again under the row lock.
Result<PurchaseOrderDraftLinkReview> PreviewPurchaseOrderDraftLink(const Store& store, const Context& ctx,
                                                                   std::int64_t purchaseOrderID,
                                                                   std::int64_t quotationID, std::int16_t revision);

// One transaction under the draft's row lock. A stale ExpectedVersion comes back in the result's
// Conflict and an order that is no longer a draft as SavedRecord; every other refusal is an error
// and changes nothing.
Result<PurchaseOrderWriteResult> LinkPurchaseOrderDraftSource(const Store& store, const Context& ctx,
                                                              PurchaseOrderDraftLinkInput in);

// The revision's basis as stored with the rate it gives; a basis the tax rule refuses gives an
// empty basis and that refusal.
Result<PurchaseOrderDraftTaxBasis> taxBasisFromSource(const PurchaseOrderSource& source);

// The four texts compared trimmed and case-sensitively; the rates are not compared, so a legacy
// category and its equivalent tax type differ.
bool taxBasisDiffers(const PurchaseOrderDraftTaxBasis& a, const PurchaseOrderDraftTaxBasis& b);

// Any other order of the organization, draft or saved, live-linked to the quotation occupies it.
Result<void> checkDraftLinkTargetAvailable(const Context& ctx, Querier& q, const std::string& schema,
                                           const std::string& orgID, std::int64_t purchaseOrderID,
                                           std::int64_t quotationID);

}  // namespace kivo::store
