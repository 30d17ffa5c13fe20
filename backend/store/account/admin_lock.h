// The row locks under which every change that could leave the company without an active
// administrator makes its check. Internal to the account store.
#pragma once

#include <cstdint>

#include "backend/store/db/store.h"

namespace kivo::store {

struct AdminState {
  bool target_is_active_admin = false;
  std::int64_t active_admins = 0;
};

// Locks the active administrators' rows in id order, then the account's own row, and only then
// reads whether the account is an active administrator and how many there are. Every guarded
// change (role, activation, approval of a deletion request) goes through here inside its own
// transaction, so a second change waits on the first one's locks and then counts what it left.
// An unknown account: "user %d not found" (ErrUserNotFound).
Result<AdminState> lockAdminState(Tx& tx, const Store& store, std::int64_t id);

}  // namespace kivo::store
