// The shape rules of a reconciliation session submitted for saving: the review fields, kinds,
// statuses and resolutions, the key each item must carry, and the exact form of its values. Pure
// functions; every refusal wraps ErrPurchaseOrderDraftInvalid except an unknown review field.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/purchase_orders/po_reconciliation.h"
#include "backend/store/purchase_orders/po_review.h"  // ErrPurchaseOrderDifferencesUnresolved
#include "base/record.h"

namespace kivo::store {

// Value objects the store writes itself (the link-time seed and repairs) use these member names.
struct POReconciliationDiscount {
  bool Enabled = false;
  std::int16_t Percent = 0;
  KIVO_RECORD(POReconciliationDiscount);
};
struct POReconciliationTaxBasis {
  std::string TaxZone;
  std::string TaxType;
  std::string ServiceCategory;
  KIVO_RECORD(POReconciliationTaxBasis);
};

Result<void> validateReconciliationSessionInput(const POReconciliationSession& session);
Result<void> validateReconciliationHeaderValue(const POReconciliationItem& item);
Result<void> validateReconciliationLineItemShape(const POReconciliationItem& item);
Result<void> validateReconciliationLineValue(const POReconciliationItem& item);

// The normal form of one value: empty is "null", an integer its plain decimal text (only exact
// integers within ±(2^53−1)), anything else the trimmed text as it stands.
Result<std::string> normalizeReconciliationJSON(std::string_view value);
// An object with exactly the expected members (names compared after ASCII folding), each once; the
// raw member values by folded name. what ("discount", "tax basis") starts every message.
Result<std::map<std::string, std::string>> exactReconciliationObject(std::string_view value, std::string_view what,
                                                                     const std::vector<std::string>& expected);
// The trimmed source reference a JSON text holds.
Result<std::string> reconciliationReferenceValue(std::string_view value);
// "3" (a quotation item) or "3.2" (its sub-item 2), after trimming white space.
bool isReconciliationReference(std::string_view ref);
std::string asciiFoldReconciliationKey(std::string_view s);

}  // namespace kivo::store
