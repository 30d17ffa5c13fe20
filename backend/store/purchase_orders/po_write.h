// Optimistic concurrency for purchase-order writes: a writer opens a transaction, locks the order's
// row with lockPurchaseOrderWrite (which compares the version the user loaded with the stored one
// and checks the state), does its work and commits. The database trigger moves the version on with
// every UPDATE of the row; nothing here ever sets it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/purchase_orders.h"

namespace kivo::store {

inline const Error ErrPurchaseOrderNotReady{"purchase order is not ready to be saved"};
inline const Error ErrPurchaseOrderVersionRequired{"purchase order version is required"};
inline const Error ErrPurchaseOrderVersionConflict{"purchase order was saved since it was loaded"};
inline const Error ErrPurchaseOrderNotSaved{"purchase order is not saved"};
inline const Error ErrPurchaseOrderNotDraft{"purchase order is not a draft"};
inline const Error ErrPurchaseOrderNumberTaken{"this customer already has a purchase order with that number"};
inline const Error ErrPurchaseOrderNoLiveSource{
    "purchase order has no live source quotation; link a quotation before this action"};

// Longest payment terms, parent description and description line, in code points.
inline constexpr std::size_t kPurchaseOrderTextMax = 500;
inline constexpr std::size_t kPurchaseOrderGroupKeyMax = 120;
inline constexpr std::size_t kPurchaseOrderDescriptionLinesMax = 50;
// Most lines one purchase order holds; with the text limits above it bounds a write's size.
inline constexpr std::size_t kPurchaseOrderLinesMax = 500;
inline constexpr std::size_t kPurchaseOrderClientKeyMax = 120;

// The payload of a stale-version refusal: who saved which version when. The error carrying it
// wraps ErrPurchaseOrderVersionConflict, so is() recognises it through any wrapping and
// as<PurchaseOrderVersionConflictError>() reads the fields.
struct PurchaseOrderVersionConflictError {
  Time UpdatedAt;
  std::string CurrentState;   // "draft" or "saved"
  std::string UpdatedByName;  // display name, else e-mail
  std::int64_t CurrentVersion = 0;
  std::int64_t UpdatedBy = 0;

  // "purchase order was saved since it was loaded: <writer> saved version <n> at <RFC 3339>".
  std::string Text() const;
  // The error value: Text() with this payload, wrapping ErrPurchaseOrderVersionConflict.
  Error AsError() const;
};

// What a write that can meet a concurrent save answers. A version conflict, or a draft write that
// found the order already saved, is an expected outcome and comes back here rather than as an error.
struct PurchaseOrderWriteResult {
  std::optional<PurchaseOrder> Order;                         // set when the write committed
  std::optional<PurchaseOrderVersionConflictError> Conflict;  // set for a stale version
  bool SavedRecord = false;                                   // the order is no longer a draft
};

// The result for err: a version conflict or a not-a-draft refusal becomes the result; any other
// error stays an error.
Result<PurchaseOrderWriteResult> purchaseOrderWriteOutcome(const Error& err);

// What the lock read about the row.
struct purchaseOrderWriteLock {
  Time UpdatedAt;
  Time ReceivedDate;
  std::string State;
  std::string CustomerName;
  std::string Currency;
  std::string TaxZone;
  std::string TaxType;
  std::string ServiceCategory;
  std::string TaxCategory;
  std::int64_t Version = 0;
  std::int64_t QuotationID = 0;  // live id, else the former id, else 0
  std::int64_t CustomerID = 0;
  std::int16_t SourceRevision = 0;
  std::int16_t PpnBps = 0;
  std::int64_t UpdatedBy = 0;
  std::string SourceState;  // "live", "former" or "never"
  bool SourceMissing = false;
};

// The input of every write that replaces an order's header and lines.
struct PurchaseOrderUpdate {
  std::int64_t ID = 0;
  std::string BillingAddress;
  std::string DeliveryAddress;
  std::string ShipToCode;
  std::string ContactEmail;
  std::string ContactPhone;
  std::string PONumber;
  std::string Incoterms;
  std::string AdjustmentReason;
  bool ConfirmationRequested = false;
  std::int64_t UpdatedBy = 0;
  std::string PaymentTerms;  // commercial wording, not a day count
  std::optional<Time> PODate;
  std::optional<Time> ReceivedDate;
  std::optional<Time> RequestedDeliveryDate;
  std::vector<PurchaseOrderItem> Items;
  std::int16_t DiscountPercent = 0;  // retired; never stored
  std::int64_t AdjustmentMinor = 0;  // retired; never stored
  std::string Currency;
  std::string TaxZone;
  std::string TaxType;
  std::string ServiceCategory;
  std::string TaxCategory;
  std::int64_t ExpectedVersion = 0;
  bool Overwrite = false;
};

// The currency and tax basis an order is written with: a blank draft's first one, or what an editable
// update stores.
struct PurchaseOrderBasis {
  std::string Currency;
  std::string TaxZone;
  std::string TaxType;
  std::string ServiceCategory;
  std::string TaxCategory;
  std::int16_t PpnBps = 0;
};

// Locks the order's row FOR UPDATE inside the caller's transaction. An expected version below 1
// fails before any statement; a stale version (either direction) gives the conflict error before
// the state is compared; then a state other than wantState gives ErrPurchaseOrderNotSaved or
// ErrPurchaseOrderNotDraft.
Result<purchaseOrderWriteLock> lockPurchaseOrderWrite(const Context& ctx, Tx& tx, const std::string& schema,
                                                      const std::string& orgID, std::int64_t id,
                                                      std::int64_t expectedVersion, std::string_view wantState);

// Line and header checks shared by every header-and-lines write; failures wrap
// ErrPurchaseOrderDraftInvalid.
Result<void> validatePurchaseOrderUpdateInput(const PurchaseOrderUpdate& in);
// The above, then a saved order's needs (PO number as passed, at least one line), wrapping
// ErrPurchaseOrderNotReady.
Result<void> validateSavedPurchaseOrderUpdateInput(const PurchaseOrderUpdate& in);

// One UPDATE of the editable header, the calculated totals and the basis. An absent received date
// or confirmation flag keeps the stored value; the PO number key goes in as given (NULL when absent).
Result<void> updatePurchaseOrderEditable(const Context& ctx, Querier& q, const std::string& schema,
                                         const std::string& orgID, std::optional<bool> confirmationRequested,
                                         const PurchaseOrderUpdate& in, const PurchaseOrderCalculation& calc,
                                         const PurchaseOrderBasis& basis,
                                         const std::optional<std::string>& poNumberKey);

}  // namespace kivo::store
