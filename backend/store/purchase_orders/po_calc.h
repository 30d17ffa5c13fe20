// Purchase-order figures: line gross, row discount and net, subtotal, PPN and grand total, all in
// exact integer minor units of the order's currency, and the PPN rate an order's tax basis gives.
// Every figure must survive the trip to the page as a JSON number, hence the ±(2^53−1) bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::store {

inline const Error ErrPurchaseOrderDraftInvalid{"purchase order draft is invalid"};

// The largest amount a JSON number carries exactly: 2^53−1.
inline constexpr std::int64_t kPurchaseOrderAmountMax = 9007199254740991;
// Quantities carry four decimal places.
inline constexpr std::int64_t kPurchaseOrderQuantityScale = 10000;
inline constexpr std::int16_t kPurchaseOrderPPNBpsMax = 10000;
inline constexpr std::int16_t kPurchaseOrderGoodsPPNBps = 1100;

struct PurchaseOrderCalcLine {
  std::int64_t QuantityScaled = 0;  // quantity × 10^4
  std::int64_t UnitPriceMinor = 0;
  bool DiscountEnabled = false;
  std::int16_t DiscountPercent = 0;  // whole percent
  // Outputs; ignored on input.
  std::int64_t GrossMinor = 0;
  std::int64_t DiscountMinor = 0;
  std::int64_t NetMinor = 0;
};

struct PurchaseOrderCalculationInput {
  std::vector<PurchaseOrderCalcLine> Lines;
  // The whole-order discount and the adjustment are retired: accepted and ignored.
  std::int16_t DiscountPercent = 0;
  std::int16_t PpnBps = 0;
  std::int64_t AdjustmentMinor = 0;
  std::string AdjustmentReason;
};

struct PurchaseOrderCalculation {
  std::vector<PurchaseOrderCalcLine> Lines;
  std::int64_t SubtotalMinor = 0;
  std::int64_t DiscountMinor = 0;       // always 0
  std::int64_t AfterDiscountMinor = 0;  // always SubtotalMinor
  std::int16_t PpnBps = 0;
  std::int64_t PpnMinor = 0;
  std::int64_t AdjustmentMinor = 0;  // always 0
  std::string AdjustmentReason;      // always empty
  std::int64_t GrandTotalMinor = 0;  // SubtotalMinor + PpnMinor
};

// Gross rounded half away from zero, row discount and PPN truncated; no other rounding.
Result<PurchaseOrderCalculation> CalculatePurchaseOrder(const PurchaseOrderCalculationInput& input);

// The PPN rate in basis points for a tax zone, tax type, service category and legacy tax category,
// compared exactly (case-sensitive, untrimmed). Goods outside the free-trade zone carry 1100.
Result<std::int16_t> PurchaseOrderPPNBps(std::string_view taxZone, std::string_view taxType,
                                         std::string_view serviceCategory, std::string_view taxCategory);

// Exactly a × b / denominator, truncated toward zero or rounded half away from zero, within the amount range.
Result<std::int64_t> poMulDiv(std::int64_t a, std::int64_t b, std::int64_t denominator, bool roundHalfAway);

// The exact value when it lies within ±(2^53−1); figure names the amount in the refusal.
Result<std::int64_t> poCheckedInt64(__int128 exact, std::string_view figure);

}  // namespace kivo::store
