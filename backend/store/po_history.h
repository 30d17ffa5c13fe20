// The history of a purchase order: every version that a correction, an explicit draft overwrite or
// a source repair replaced, newest first, each with its lines, the customer PO PDF version that was
// active, who wrote it, when and why, and for a repair the link it moved and the per-difference
// choices. Read only; snapshots never change once committed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/store/po_corrections.h"
#include "backend/store/po_review.h"
#include "backend/store/store.h"
#include "base/record.h"

namespace kivo::store {

// One line of a snapshot.
struct PurchaseOrderCorrectionItem {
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
  bool operator==(const PurchaseOrderCorrectionItem&) const = default;
  KIVO_RECORD(PurchaseOrderCorrectionItem);
};

// The source link a repair moved, with the administrator's choices sorted by key.
struct PurchaseOrderSourceRepair {
  std::string PreviousQuoteNumber;
  std::string PreviousCustomerName;
  std::string NewQuoteNumber;
  std::string NewCustomerName;
  std::vector<PurchaseOrderDecision> Decisions;
  std::int64_t PreviousQuotationID = 0;
  std::int16_t PreviousSourceRevision = 0;
  std::int64_t PreviousCustomerID = 0;
  std::int64_t NewQuotationID = 0;
  std::int16_t NewSourceRevision = 0;
  std::int64_t NewCustomerID = 0;
  bool operator==(const PurchaseOrderSourceRepair&) const = default;
  KIVO_RECORD(PurchaseOrderSourceRepair);
};

// One history entry: the record as it stood before the write that replaced it.
struct PurchaseOrderCorrection {
  std::optional<PurchaseOrderCorrectionAttachment> Attachment;
  std::optional<PurchaseOrderSourceRepair> Repair;
  Time CreatedAt;
  std::string UUID;
  std::string Kind;   // "correction", "draft_overwrite" or "source_repair"
  std::string State;  // "draft" or "saved"
  std::string Reason;
  bool SourceMissing = false;  // the snapshot names no quotation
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
  std::vector<PurchaseOrderCorrectionItem> Items;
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
  std::optional<Time> PODate;
  std::optional<Time> RequestedDeliveryDate;
  Time ReceivedDate;
  bool operator==(const PurchaseOrderCorrection&) const = default;
  KIVO_RECORD(PurchaseOrderCorrection);
};

// The order's snapshots, newest replaced version first; empty (never absent) without any.
Result<std::vector<PurchaseOrderCorrection>> GetPurchaseOrderHistory(const Store& store, const Context& ctx,
                                                                     std::int64_t purchaseOrderID);

}  // namespace kivo::store
