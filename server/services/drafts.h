// Quotation drafts, each the signed-in account's own.
#pragma once

#include <cstdint>

#include "backend/store/db/store.h"
#include "backend/store/quotations/drafts.h"

namespace kivo::server {

// Writes the content over the owner's draft id, or makes a new draft when id is 0; a new draft
// is written in the company's currency and keeps it.
Result<store::Draft> SaveDraft(const store::Store& store, const store::Context& ctx, std::int64_t id,
                               std::int64_t ownerID, const store::DraftContent& content);

}  // namespace kivo::server
