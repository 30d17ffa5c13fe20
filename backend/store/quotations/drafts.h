// Private quotation drafts: editor state a user saved but never exported. The owner's user id is
// the whole access model: every statement filters by it, so nobody reaches another person's draft.
// A draft keeps the currency it was created in, because its amounts are integers of that currency.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/quotations.h"
#include "backend/store/db/store.h"
#include "base/record.h"

namespace kivo::store {

inline const Error ErrDraftNotFound{"draft not found"};
inline const Error ErrClientNotFound{"client not found"};

// A draft and a line of the drafts list are the records the service sends as they are; the
// list's lines never read the payload.
using Draft = apicontract::Draft;
using DraftSummary = apicontract::DraftSummaryDTO;

// What a draft is written with. The payload is stored as the JSON document it is, unvalidated, so
// a quotation that cannot be priced yet can still be saved.
struct DraftContent {
  std::string Label;
  std::string Subject;
  std::string CustomerName;
  std::optional<std::int64_t> CustomerID;
  std::int32_t ItemCount = 0;
  std::string Payload;
};

// Trimmed and upper-cased ("IDR" when blank) when the catalogue knows it; the purchase-order rules
// settle an order's currency with it too.
Result<std::string> checkDraftCurrency(std::string_view code);
// A client with this code exists, else ErrClientNotFound.
Result<void> requireClient(const Store& store, const Context& ctx, std::int64_t code);

Result<Draft> CreateDraft(const Store& store, const Context& ctx, std::int64_t userID, const DraftContent& content,
                          std::string_view currency);
// The currency never changes; an absent customer id clears the stored one.
Result<Draft> UpdateDraft(const Store& store, const Context& ctx, std::int64_t id, std::int64_t userID,
                          const DraftContent& content);
// Newest first (ties by descending id).
Result<std::vector<DraftSummary>> ListDrafts(const Store& store, const Context& ctx, std::int64_t userID);
Result<Draft> GetDraft(const Store& store, const Context& ctx, std::int64_t id, std::int64_t userID);
Result<void> DeleteDraft(const Store& store, const Context& ctx, std::int64_t id, std::int64_t userID);
Result<void> DeleteUserDrafts(const Store& store, const Context& ctx, std::int64_t userID);

}  // namespace kivo::store
