// A purchase order is born as a draft: from one exact issued quotation revision (a copy of what the
// quotation printed, with its first reconciliation session against that revision), or blank, for a
// customer order that arrives before its quotation exists and is linked to one later.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/store/db/store.h"
#include "backend/store/purchase_orders/po_write.h"
#include "backend/store/purchase_orders/purchase_orders.h"

namespace kivo::store {

inline const Error ErrQuotationHasActivePurchaseOrder{"quotation already has an active purchase order"};

struct PurchaseOrderCreate {
  std::optional<Time> ReceivedDate;  // absent: today in the company zone
  std::int64_t QuotationID = 0;
  std::int16_t RevisionNumber = 0;
  std::int64_t CreatedBy = 0;
};

struct PurchaseOrderBlankCreate {
  std::optional<Time> ReceivedDate;  // absent: today in the company zone
  std::string TaxZone;
  std::string TaxType;
  std::string ServiceCategory;
  std::string TaxCategory;  // the legacy single category
  std::int64_t CreatedBy = 0;
};

Result<PurchaseOrder> CreatePurchaseOrderDraft(const Store& store, const Context& ctx, const PurchaseOrderCreate& in);
Result<PurchaseOrder> CreatePurchaseOrderBlankDraft(const Store& store, const Context& ctx,
                                                    const PurchaseOrderBlankCreate& in);

// The currency and tax basis a blank draft starts with: the company currency, and FTZ goods when
// the user chose nothing.
Result<PurchaseOrderBasis> resolveBlankPurchaseOrderBasis(std::string_view companyCurrency,
                                                          std::string_view taxZone, std::string_view taxType,
                                                          std::string_view serviceCategory,
                                                          std::string_view taxCategory);

}  // namespace kivo::store
