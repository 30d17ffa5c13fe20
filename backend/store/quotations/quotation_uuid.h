// A quotation's second identity: a random UUID, from which each revision's short verification ID is cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/store/db/store.h"

namespace kivo::store {

// A version 4 UUID in lower-case text form.
Result<std::string> NewQuotationUUID();

// The first 14 hex digits of the UUID (dashes removed, lower case) and the revision as "%02x";
// empty when fewer than 14 characters remain or the revision is outside 0..255.
std::string ShortIDForRevision(std::string_view uuid, std::int64_t revision);

// The UUID of the first quotation with this number, of any client.
Result<std::string> GetQuotationUUIDByNumber(const Store& store, const Context& ctx, std::string_view quote_number);

}  // namespace kivo::store
