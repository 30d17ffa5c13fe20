// An issued quotation revision as the source of a purchase order: its header, printed totals and
// the lines a purchase order can carry (one per sub-item when the item shows its sub-prices).
// Quotation tables carry no organization; the caller answers for the purchase order's side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/store/purchase_orders.h"
#include "backend/store/store.h"
#include "base/record.h"

namespace kivo::store {

inline const Error ErrPurchaseOrderSourceNotFound{"purchase order source quotation or revision not found"};
inline const Error ErrPurchaseOrderSourceIncomplete{"purchase order source revision is incomplete"};
inline const Error ErrPurchaseOrderSourceAmountRange{"purchase order source amount is outside the supported amount range"};

// One line of the revision that a purchase order can carry.
struct PurchaseOrderSourceLine {
  int QuotationItemNo = 0;             // item numbers are INTEGER columns
  std::optional<int> QuotationSubNo;  // set for a sub-item line
  std::string Description;  // plain line: the title of the item's description; sub-item: as stored
  std::string UoM;
  std::int64_t QuantityScaled = 0;
  std::int64_t UnitPriceMinor = 0;  // the list price before the row's discount
  bool DiscountEnabled = false;
  std::int16_t DiscountPercent = 0;
  std::string ParentDescription;  // sub-item line: its item's title
  std::string GroupKey;           // sub-item line: "q:<item no>"
  std::vector<std::string> DescriptionLines;  // plain: the item's bullets; sub-item: its detail lines
  bool operator==(const PurchaseOrderSourceLine&) const = default;
  KIVO_RECORD(PurchaseOrderSourceLine);

  // The unsaved purchase-order line that takes this source line over.
  store::PurchaseOrderItem PurchaseOrderItem() const;
  // The line's reference, "3" or "2.1": what a purchase-order line names to match it (po_review.cpp).
  std::string Label() const;
};

struct PurchaseOrderSource {
  std::string QuoteNumber;
  std::string CustomerName;
  std::string Currency;
  std::string PaymentTerms;  // "1 day", "30 days"; empty for no day count
  std::string Incoterms;
  std::string BillingAddress;
  std::string TaxZone;
  std::string TaxCategory;
  std::string TaxType;
  std::string ServiceCategory;
  std::int64_t PrintedSubtotalMinor = 0;
  std::int64_t PrintedDiscountMinor = 0;
  std::int64_t PrintedPpnMinor = 0;
  std::int64_t PrintedGrandTotalMinor = 0;
  std::vector<PurchaseOrderSourceLine> Lines;  // filled by loadPurchaseOrderSourceDetail only
  std::int64_t CustomerID = 0;
  std::int64_t QuotationID = 0;
  std::int64_t RevisionID = 0;
  std::int16_t RevisionNumber = 0;
  std::int16_t DiscountPercent = 0;
  bool operator==(const PurchaseOrderSource&) const = default;
  KIVO_RECORD(PurchaseOrderSource);

  // The revision's tax basis in canonical form: zone, type and service category (po_review.cpp).
  std::tuple<std::string, std::string, std::string> SemanticTaxTriple() const;
};

// The revision's header and printed totals, without lines. No such quotation or revision gives
// ErrPurchaseOrderSourceNotFound; no totals row ErrPurchaseOrderSourceIncomplete; a printed total
// outside 0..2^53−1 ErrPurchaseOrderSourceAmountRange.
Result<PurchaseOrderSource> loadPurchaseOrderSource(const Context& ctx, Querier& q, const std::string& schema,
                                                    std::int64_t quotationID, std::int16_t revision);
// The revision's lines in item and sub-item order. Every price is range-checked before any
// quantity is scaled.
Result<std::vector<PurchaseOrderSourceLine>> loadPurchaseOrderSourceLines(const Context& ctx, Querier& q,
                                                                          const std::string& schema,
                                                                          std::int64_t revisionID);
// Both of the above.
Result<PurchaseOrderSource> loadPurchaseOrderSourceDetail(const Context& ctx, Querier& q, const std::string& schema,
                                                          std::int64_t quotationID, std::int16_t revision);

// An item description as a title (its non-bullet pieces joined by one space) and its "- " bullets.
struct SplitDescription {
  std::string Title;
  std::vector<std::string> Bullets;
};
SplitDescription splitPurchaseOrderDescription(std::string_view description);

// A whole source quantity × 10^4, positive and within 2^53−1.
Result<std::int64_t> scaledQuantity(std::int64_t quantity);
// A source unit price within 0..2^53−1.
Result<void> checkSourceUnitPrice(std::int64_t unitPrice);

}  // namespace kivo::store
