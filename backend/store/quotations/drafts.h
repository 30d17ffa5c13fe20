// Private quotation drafts: editor state a user saved but never exported. The owner's user id is
// the whole access model: every statement filters by it, so nobody reaches another person's draft.
// A draft keeps the currency it was created in, because its amounts are integers of that currency.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/db/store.h"
#include "base/record.h"

namespace kivo::store {

inline const Error ErrDraftNotFound{"draft not found"};
inline const Error ErrClientNotFound{"client not found"};

struct Draft {
  Time UpdatedAt;
  Time CreatedAt;
  kivo::RawJSON Payload;
  std::string Label;
  std::string Subject;
  std::string CustomerName;
  std::string Currency;
  std::int64_t ID = 0;
  std::optional<std::int64_t> CustomerID;  // a client code, not a row id
  std::int64_t ItemCount = 0;
  bool operator==(const Draft&) const = default;
  KIVO_RECORD(Draft);
};

// One line of the drafts list; the payload is never read for it.
struct DraftSummary {
  Time UpdatedAt;
  std::string Label;
  std::string Subject;
  std::string CustomerName;
  std::int64_t ID = 0;
  std::int64_t ItemCount = 0;
  bool operator==(const DraftSummary&) const = default;
  KIVO_RECORD(DraftSummary);
};

// What a draft is written with. The payload is stored as the JSON document it is, unvalidated, so
// a quotation that cannot be priced yet can still be saved.
struct DraftContent {
  std::string Label;
  std::string Subject;
  std::string CustomerName;
  std::optional<std::int64_t> CustomerID;
  std::int64_t ItemCount = 0;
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
