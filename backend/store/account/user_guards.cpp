/*
 * Makes account changes that are allowed only in a certain state of the accounts, with the check
 * and the write in one transaction. A refusal returns before the commit, so nothing it guards is
 * stored. First-account work also takes an advisory lock before looking at the table; the
 * functions ending in On do this in the caller's transaction and leave the commit to the caller.
 * SessionAccountInactive is a single read outside this scheme.
 */
#include "backend/store/account/user_guards.h"

#include <string>

#include "backend/store/account/admin_lock.h"
#include "backend/store/account/sessions.h"

namespace kivo::store {

namespace {

Result<void> commit(Tx& tx, std::string_view what) {
  TRY_WRAP(what, tx.commit());
  return {};
}

// One lock per schema: a first run's reading of the accounts and its writing then run for one
// caller at a time. Taken again in the same transaction, it is the same lock.
Result<void> lockFirstUser(Tx& tx, const Store& store) {
  // hashtextextended turns the text into the 64-bit key the lock takes, and the schema in it keeps
  // installations in one database from waiting for each other. PostgreSQL releases this kind of
  // lock when the transaction ends, so there is no unlock call.
  TRY_WRAP("lock first user", tx.query("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))",
                                       {"kivo-first-user:" + store.config().Schema}));
  return {};
}

}  // namespace

Result<void> ChangeUserRole(const Store& store, const Context&, std::int64_t id, std::string_view role) {
  Pool* pool = TRY(store.PoolOrError());
  if (role != kRoleStaff && role != kRoleAdmin) return fail("invalid role \"" + std::string(role) + "\"");
  auto tx = TRY_WRAP("begin set user role", pool->begin());
  AdminState st = TRY(lockAdminState(tx, store, id));
  // Refuses only the step from one active administrator to none. With two, either may be demoted,
  // and an inactive administrator may be demoted even when the count is 1.
  if (role != kRoleAdmin && st.target_is_active_admin && st.active_admins <= 1) return fail(ErrLastActiveAdmin);
  TRY_WRAP("set user role",
           tx.query("UPDATE " + store.ConfigSchema() + ".users SET role = $2 WHERE id = $1", {id, role}));
  return commit(tx, "commit set user role");
}

Result<void> ChangeUserActive(const Store& store, const Context&, std::int64_t id, bool active) {
  Pool* pool = TRY(store.PoolOrError());
  auto tx = TRY_WRAP("begin set user active", pool->begin());
  AdminState st = TRY(lockAdminState(tx, store, id));
  if (!active && st.target_is_active_admin && st.active_admins <= 1) return fail(ErrLastActiveAdmin);
  TRY_WRAP("set user active",
           tx.query("UPDATE " + store.ConfigSchema() + ".users SET is_active = $2 WHERE id = $1", {id, active}));
  // Runs on tx because RevokeUserSessions uses the pool: its update would stand even if the
  // deactivation were never committed.
  if (!active) {
    TRY_WRAP("revoke user sessions", tx.query(revokeUserSessionsSQL(store), {id}));
  }
  return commit(tx, "commit set user active");
}

// The query leaves revoked_at out, since deactivation through ChangeUserActive has already revoked
// the session and GetSession would only report it as revoked.
Result<bool> SessionAccountInactive(const Store& store, const Context&, std::string_view digest) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  auto rows =
      TRY_WRAP("read session account", pool->query("SELECT NOT u.is_active FROM " + s + ".sessions t JOIN " + s +
                                                       ".users u ON u.id = t.user_id WHERE t.token_hash = $1",
                                                   {digest}));
  if (rows.empty()) return false;
  return rows.boolean(0, 0);
}

Result<AuthUser> CreateFirstUserOn(Tx& tx, const Store& store, const Context& ctx, std::string_view email,
                                   std::string_view displayName, std::string_view passwordHash, std::string_view role,
                                   bool mustChangePassword) {
  // The lock must come before the count. Counting first would let two concurrent callers both read
  // 0 and both create an account.
  TRY(lockFirstUser(tx, store));
  auto n = TRY_WRAP("count users", query_row(tx, "SELECT COUNT(*) FROM " + store.ConfigSchema() + ".users"));
  if (TRY(n.int64(0, 0)) > 0) return fail(ErrUsersExist);
  return createUserOn(tx, store, ctx, email, displayName, passwordHash, role, mustChangePassword);
}

Result<std::optional<AuthUser>> WaitingFirstAdministratorOn(Tx& tx, const Store& store, const Context&) {
  TRY(lockFirstUser(tx, store));
  // Two rows are enough to tell none, one and several apart, however large the table is.
  auto rows = TRY_WRAP("read first accounts", tx.query("SELECT " + std::string(kUserColumns) + " FROM " +
                                                           store.ConfigSchema() + ".users ORDER BY id LIMIT 2"));
  if (rows.empty()) return std::nullopt;
  if (rows.size() > 1) return fail(ErrUsersExist);
  AuthUser user = TRY(scanUser(rows, 0));
  const bool waiting = user.Role == kRoleAdmin && user.IsActive && user.MustChangePassword && user.LastLoginAt.is_zero();
  if (!waiting) return fail(ErrUsersExist);
  return user;
}

Result<AuthUser> CreateFirstUser(const Store& store, const Context& ctx, std::string_view email,
                                 std::string_view displayName, std::string_view passwordHash, std::string_view role,
                                 bool mustChangePassword) {
  Pool* pool = TRY(store.PoolOrError());
  auto tx = TRY_WRAP("begin create first user", pool->begin());
  AuthUser user =
      TRY(CreateFirstUserOn(tx, store, ctx, email, displayName, passwordHash, role, mustChangePassword));
  // The account is returned only once the commit has succeeded, so a caller is never handed one
  // that was not stored.
  TRY(commit(tx, "commit create first user"));
  return user;
}

}  // namespace kivo::store
