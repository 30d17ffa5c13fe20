// What the service's backup restore needs of the store: an empty schema and a few counts.
#pragma once

#include <cstdint>
#include <string_view>

#include "backend/store/db/store.h"

namespace kivo::store {

struct RestoreCounts {
  std::int64_t quotations = 0;
  std::int64_t revisions = 0;
};

// Drops the schema with everything in it, schema_migrations included; Migrate rebuilds from 001.
Result<void> ResetSchema(const Store& store, const Context& ctx);
Result<RestoreCounts> RestoreRowCounts(const Store& store, const Context& ctx);
// Ends every sign-in: a restored database brings back the sessions it held when it was dumped.
Result<void> RevokeAllSessions(const Store& store, const Context& ctx);
// Rows of the account audit log with this action.
Result<std::int64_t> AuditCount(const Store& store, const Context& ctx, std::string_view action);

}  // namespace kivo::store
