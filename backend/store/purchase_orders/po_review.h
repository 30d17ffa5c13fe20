// The review of a purchase order against its source revision: what differs, and whether the
// caller's decisions and acknowledgements answer every difference. Pure functions over records in
// memory; the final save, the source repair and the draft link run both before they write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/apicontract/purchase_orders.h"
#include "backend/store/purchase_orders/po_sources.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "base/record.h"

namespace kivo::store {

inline const Error ErrPurchaseOrderDifferencesUnresolved{"purchase order differences are unresolved"};

inline constexpr std::string_view kReviewKeyPaymentTerms = "header:paymentTerms";
inline constexpr std::string_view kReviewKeyIncoterms = "header:incoterms";

struct PurchaseOrderDifference {
  std::string Key;  // a review key: "header:paymentTerms", "line:3:unitPrice", ...
  std::string Label;
  std::string POValue;      // display form
  std::string SourceValue;  // display form
  bool operator==(const PurchaseOrderDifference&) const = default;
  KIVO_RECORD(PurchaseOrderDifference);
};

// A choice on one difference, as the write's request brought it.
using PurchaseOrderDecision = apicontract::PurchaseOrderDecisionInput;

struct PurchaseOrderComparison {
  std::vector<PurchaseOrderSourceLine> MissingLines;  // matched by no purchase-order line, in source order
  std::vector<std::int64_t> ExtraLines;               // line numbers matching no source line, ascending
  std::vector<std::int64_t> DuplicateLines;           // line numbers whose source line was already taken
  std::vector<PurchaseOrderDifference> Differences;   // in comparison order
  std::vector<std::string> ComparedKeys;              // every key compared, differing or not
  bool operator==(const PurchaseOrderComparison&) const = default;
  KIVO_RECORD(PurchaseOrderComparison);

  // Both record the key; texts are compared trimmed and case-sensitively, values exactly.
  void addTextDifference(std::string key, std::string label, std::string_view poText, std::string_view sourceText);
  void addValueDifference(std::string key, std::string label, std::string poValue, std::string sourceValue);
};

// The order against its source revision: each line is matched to the source line of its quotation
// reference, then the header's texts and every matched line are compared. The order's lines must
// carry their final LineNumbers (1..n in submitted order). The whole-order discount percent is
// retired: accepted and not compared.
PurchaseOrderComparison ComparePurchaseOrder(std::string_view paymentTerms, std::string_view incoterms,
                                             std::int16_t discountPercent,
                                             const std::vector<PurchaseOrderItem>& lines,
                                             const PurchaseOrderSource& source);

// Succeeds when every difference is decided "po", every missing line and every extra line is
// acknowledged, and no two lines claim one source line; every refusal wraps
// ErrPurchaseOrderDifferencesUnresolved.
Result<void> ValidatePurchaseOrderDecisions(const std::vector<PurchaseOrderDecision>& decisions,
                                            const std::vector<std::string>& acknowledgedMissing,
                                            const std::vector<std::int64_t>& acknowledgedExtra,
                                            const PurchaseOrderComparison& comparison);

// The revision's tax basis in canonical form: zone, type and service category.
std::tuple<std::string, std::string, std::string> semanticTaxTriple(const PurchaseOrderSource& source);

// A quantity × 10^4 as the review shows it: "1.5", "0.0005", "3"; "0" for none or less.
std::string formatReviewQuantity(std::int64_t quantityScaled);
// "2, 5".
std::string joinInts(const std::vector<std::int64_t>& values);

}  // namespace kivo::store
