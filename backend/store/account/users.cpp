/*
 * Reads and writes rows of the users table with SQL sent to the store's pool, or to a querier the
 * caller supplies when an account is created. Where the pool comes from the store, it is fetched
 * before arguments are checked, so an uninitialised store is reported ahead of a bad role. Full
 * reads share one column list and scanUser, which goes by position; the single-column setters
 * share updateOne. No state is kept between calls, and failed statements come back prefixed with
 * the name of the step.
 */
#include "backend/store/account/users.h"

#include "base/text.h"

namespace kivo::store {

namespace {

// The match is exact and case-sensitive: "Admin", "admin " and the empty string are all refused.
bool validRole(std::string_view role) { return role == kRoleStaff || role == kRoleAdmin; }

std::string invalidRole(std::string_view role) { return "invalid role " + text::quote(role); }

Error userNotFound(std::int64_t id) { return wrap_text("user " + std::to_string(id) + " not found", ErrUserNotFound); }

// The column order here is the one scanUser reads by position, so the two change together. Callers
// append their own WHERE or ORDER BY, starting with a space.
std::string selectUsers(const Store& store) {
  return "SELECT " + std::string(kUserColumns) + " FROM " + store.ConfigSchema() + ".users";
}

// One UPDATE of a single account on the pool; no changed row is "user %d not found".
Result<void> updateOne(const Store& store, std::int64_t id, std::string_view set, const Param& value,
                       std::string_view wrapper) {
  Pool* pool = TRY(store.PoolOrError());
  // The set argument is pasted into the SQL as a column name, so it must be a fixed literal, as
  // its three callers pass. The new value travels separately as $2.
  auto r = TRY_WRAP(
      wrapper, pool->query("UPDATE " + store.ConfigSchema() + ".users SET " + std::string(set) + " = $2 WHERE id = $1",
                           {id, value}));
  // PostgreSQL counts every row the WHERE matches, even when the new value equals the old one.
  // Setting "staff" on a staff account therefore succeeds, and zero means the id does not exist.
  if (r.affected() == 0) return fail(userNotFound(id));
  return {};
}

// The where text is either empty or brings its own leading space. COUNT(*) yields one row even
// over an empty table, so cell (0, 0) is there to read.
Result<std::int64_t> count(const Store& store, std::string_view where, std::string_view wrapper) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows =
      TRY_WRAP(wrapper, pool->query("SELECT COUNT(*) FROM " + store.ConfigSchema() + ".users" + std::string(where)));
  auto n = TRY_WRAP(wrapper, rows.int64(0, 0));
  return n;
}

}  // namespace

std::string NormalizeEmail(std::string_view email) { return text::to_lower(text::trim_unicode_space(email)); }

// Reads ten consecutive columns starting at c, in kUserColumns order, so a query may select other
// columns first: with c = 3 the id is column 3 and avatar_mime column 12. The first failed
// conversion is returned without a prefix; the callers in this file add one.
Result<AuthUser> scanUser(const Rows& rows, int row, int c) {
  AuthUser u;
  u.ID = TRY(rows.int64(row, c + 0));
  u.Email = rows.text(row, c + 1);
  u.DisplayName = rows.text(row, c + 2);
  u.PasswordHash = rows.text(row, c + 3);
  u.Role = rows.text(row, c + 4);
  u.IsActive = TRY(rows.boolean(row, c + 5));
  u.MustChangePassword = TRY(rows.boolean(row, c + 6));
  // A NULL leaves the member at its default. That keeps "no picture" (no value) distinct from a
  // stored picture of zero bytes (an empty string).
  if (!rows.is_null(row, c + 7)) u.LastLoginAt = TRY(rows.time(row, c + 7));
  if (!rows.is_null(row, c + 8)) u.Avatar = TRY(rows.bytes(row, c + 8));
  u.AvatarMime = rows.text(row, c + 9);
  return u;
}

Result<AuthUser> CreateUser(const Store& store, const Context& ctx, std::string_view email,
                            std::string_view displayName, std::string_view passwordHash, std::string_view role) {
  Pool* pool = TRY(store.PoolOrError());
  return createUserOn(*pool, store, ctx, email, displayName, passwordHash, role);
}

Result<AuthUser> CreateLockedUser(const Store& store, const Context& ctx, std::string_view email,
                                  std::string_view displayName, std::string_view passwordHash, std::string_view role) {
  Pool* pool = TRY(store.PoolOrError());
  return createUserOn(*pool, store, ctx, email, displayName, passwordHash, role, true);
}

// Both checks run before any SQL, so a refused role or hash leaves a caller's transaction usable.
// A duplicate e-mail fails inside the INSERT instead, and PostgreSQL then rejects further
// statements in that transaction until it is rolled back.
Result<AuthUser> createUserOn(Querier& q, const Store& store, const Context&, std::string_view email,
                              std::string_view displayName, std::string_view passwordHash, std::string_view role,
                              bool mustChangePassword) {
  if (!validRole(role)) return fail(invalidRole(role));
  // Trimming serves only this blank test; the hash itself is stored exactly as given, outer spaces
  // included.
  if (text::trim_unicode_space(passwordHash).empty())
    return fail("password hash is required: email/password is the only login method");

  // RETURNING hands back the row as stored, with the generated id, the normalised e-mail and the
  // is_active value the database filled in. It lists seven columns, not the ten scanUser expects,
  // so the positions 0 to 6 below follow this list.
  auto rows =
      TRY_WRAP("create user",
               query_row(q,
                         "INSERT INTO " + store.ConfigSchema() +
                             ".users (email, display_name, password_hash, role, must_change_password) "
                             "VALUES ($1, $2, $3, $4, $5) "
                             "RETURNING id, email, display_name, password_hash, role, is_active, must_change_password",
                         {NormalizeEmail(email), displayName, passwordHash, role, mustChangePassword}));
  // LastLoginAt, Avatar and AvatarMime keep their defaults, since the INSERT sets none of them.
  AuthUser u;
  auto id = rows.int64(0, 0);
  auto active = rows.boolean(0, 5);
  auto mustChange = rows.boolean(0, 6);
  if (!id || !active || !mustChange)
    return fail(wrap("create user", !id ? id.error() : !active ? active.error() : mustChange.error()));
  u.ID = *id;
  u.Email = rows.text(0, 1);
  u.DisplayName = rows.text(0, 2);
  u.PasswordHash = rows.text(0, 3);
  u.Role = rows.text(0, 4);
  u.IsActive = *active;
  u.MustChangePassword = *mustChange;
  return u;
}

Result<AuthUser> GetUserByEmail(const Store& store, const Context&, std::string_view email) {
  Pool* pool = TRY(store.PoolOrError());
  // An unknown e-mail is an error, not an empty result: ErrNoRows behind the prefix "get user by
  // email". Callers test for that identity, not for ErrUserNotFound.
  auto rows =
      TRY_WRAP("get user by email", query_row(*pool, selectUsers(store) + " WHERE LOWER(email) = LOWER($1)", {email}));
  auto u = scanUser(rows, 0);
  if (!u) return fail(wrap("get user by email", u.error()));
  return u;
}

Result<AuthUser> GetUserByID(const Store& store, const Context&, std::int64_t id) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows = TRY_WRAP("get user", query_row(*pool, selectUsers(store) + " WHERE id = $1", {id}));
  auto u = scanUser(rows, 0);
  if (!u) return fail(wrap("get user", u.error()));
  return u;
}

Result<std::optional<std::string>> GetUserAvatar(const Store& store, const Context&, std::int64_t id) {
  Pool* pool = TRY(store.PoolOrError());
  // Binary: half a megabyte of picture would otherwise come as a megabyte of hex to decode.
  auto rows = TRY_WRAP("get user avatar",
                       pool->query_binary("SELECT avatar FROM " + store.ConfigSchema() + ".users WHERE id = $1", {id}));
  // A missing account and a NULL picture both give success without a value.
  if (rows.empty() || rows.is_null(0, 0)) return std::optional<std::string>{};
  auto bytes = TRY_WRAP("get user avatar", rows.bytes(0, 0));
  return std::optional<std::string>{std::move(bytes)};
}

// The shared column list includes the avatar, so each entry carries its full picture bytes. One
// unreadable row fails the whole list.
Result<std::vector<AuthUser>> ListUsers(const Store& store, const Context&) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows = TRY_WRAP("list users", pool->query(selectUsers(store) + " ORDER BY id"));
  std::vector<AuthUser> out;
  out.reserve(rows.size());
  for (int i = 0; i < rows.size(); ++i) {
    auto u = TRY_WRAP("scan user", scanUser(rows, i));
    out.push_back(std::move(u));
  }
  return out;
}

Result<std::int64_t> CountUsers(const Store& store, const Context&) { return count(store, "", "count users"); }

// The role is spelled out inside the SQL and has to stay equal to kRoleAdmin.
Result<std::int64_t> CountActiveAdmins(const Store& store, const Context&) {
  return count(store, " WHERE role = 'admin' AND is_active = TRUE", "count active admins");
}

Result<void> SetUserRole(const Store& store, const Context&, std::int64_t id, std::string_view role) {
  // Called only for its error, so that an uninitialised store is reported before an invalid role.
  TRY(store.PoolOrError());
  if (!validRole(role)) return fail(invalidRole(role));
  return updateOne(store, id, "role", role, "set user role");
}

Result<void> SetUserActive(const Store& store, const Context&, std::int64_t id, bool active) {
  return updateOne(store, id, "is_active", active, "set user active");
}

Result<void> SetMustChangePassword(const Store& store, const Context&, std::int64_t id, bool flag) {
  return updateOne(store, id, "must_change_password", flag, "set must-change flag");
}

Result<std::string> DeleteUser(const Store& store, const Context&, std::int64_t id) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  // query_row reports a missing row as ErrNoRows, which is told apart from a real failure here.
  // The e-mail is fetched now because the row is gone once the delete has run.
  auto rows = query_row(*pool, "SELECT email, is_active FROM " + s + ".users WHERE id = $1", {id});
  if (!rows && !is(rows.error(), ErrNoRows)) return fail(wrap("read user " + std::to_string(id), rows.error()));
  if (!rows) return fail(userNotFound(id));
  auto active = rows->boolean(0, 1);
  if (!active) return fail(userNotFound(id));
  if (*active) return fail("user " + std::to_string(id) + " is still active: deactivate first");
  std::string email(rows->text(0, 0));

  // The delete repeats the check, so an account re-activated since the read is not deleted.
  auto deleted =
      TRY_WRAP("delete user", pool->query("DELETE FROM " + s + ".users WHERE id = $1 AND is_active = FALSE", {id}));
  // No row deleted means the account changed after the first read. If another session re-activated
  // it, this read returns "t" and the caller is told to deactivate; if the row has vanished, the
  // answer is not found.
  if (deleted.affected() == 0) {
    auto again = query_row(*pool, "SELECT is_active FROM " + s + ".users WHERE id = $1", {id});
    if (again && again->text(0, 0) == "t") return fail("user " + std::to_string(id) + " is still active: deactivate first");
    return fail(userNotFound(id));
  }
  return email;
}

Result<void> SetProfile(const Store& store, const Context&, std::int64_t id, std::string_view displayName,
                        const std::optional<std::string>& avatar, std::string_view avatarMime, bool removeAvatar) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  // Name and picture are written in one transaction, so both become visible together at the
  // commit. With nothing to change, an empty transaction is committed.
  auto tx = TRY_WRAP("begin profile update", pool->begin());
  if (!displayName.empty()) {
    if (auto r = tx.query("UPDATE " + s + ".users SET display_name = $2 WHERE id = $1", {id, displayName}); !r)
      return fail(wrap("update display name", r.error()));
  }
  // Picture and MIME type change in the same statement, so one is not replaced without the other.
  // A MIME type given without bytes is ignored.
  if (removeAvatar) {
    if (auto r = tx.query("UPDATE " + s + ".users SET avatar = NULL, avatar_mime = '' WHERE id = $1", {id}); !r)
      return fail(wrap("clear avatar", r.error()));
  } else if (avatar) {
    if (auto r = tx.query("UPDATE " + s + ".users SET avatar = $2, avatar_mime = $3 WHERE id = $1",
                          {id, Bytes{*avatar}, avatarMime});
        !r)
      return fail(wrap("update avatar", r.error()));
  }
  if (auto r = tx.commit(); !r) return fail(wrap("commit profile update", r.error()));
  return {};
}

Result<void> TouchLogin(const Store& store, const Context&, std::int64_t id, Time at) {
  Pool* pool = TRY(store.PoolOrError());
  // The number of changed rows is not looked at, so an unknown id succeeds.
  if (auto r = pool->query("UPDATE " + store.ConfigSchema() + ".users SET last_login_at = $2 WHERE id = $1", {id, at});
      !r)
    return fail(wrap("touch login", r.error()));
  return {};
}

}  // namespace kivo::store
