#include "backend/store/account/admin_lock.h"

#include <string>

#include "backend/store/account/users.h"

namespace kivo::store {

Result<AdminState> lockAdminState(Tx& tx, const Store& store, std::int64_t id) {
  const std::string s = store.ConfigSchema();
  TRY_WRAP("lock active admins",
           tx.query("SELECT id FROM " + s + ".users WHERE role = 'admin' AND is_active = TRUE ORDER BY id FOR UPDATE"));
  auto target = TRY_WRAP(
      "lock user", tx.query("SELECT role = 'admin' AND is_active FROM " + s + ".users WHERE id = $1 FOR UPDATE", {id}));
  if (target.empty()) return fail(wrap_text("user " + std::to_string(id) + " not found", ErrUserNotFound));
  AdminState st;
  st.target_is_active_admin = TRY(target.boolean(0, 0));
  // The first statement's rows may include accounts changed while it waited, and miss accounts
  // promoted meanwhile; a fresh statement counts what holds now.
  auto n = TRY_WRAP("count active admins",
                    query_row(tx, "SELECT COUNT(*) FROM " + s + ".users WHERE role = 'admin' AND is_active = TRUE"));
  st.active_admins = TRY(n.int64(0, 0));
  return st;
}

}  // namespace kivo::store
