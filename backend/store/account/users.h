// User accounts: one table for the whole company (not scoped to an organization). An account
// signs in with its e-mail and a password, has the role "staff" or "admin", can be deactivated
// instead of deleted and carries a display name and an optional avatar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/db/store.h"
#include "base/time.h"

namespace kivo::store {

// One account as the store returns it. PasswordHash is the stored Argon2id string: it leaves the
// store only for the authentication service to verify.
struct AuthUser {
  Time LastLoginAt;  // zero until the first sign-in
  std::string Email;
  std::string DisplayName;
  std::string PasswordHash;
  std::string Role;  // "staff" or "admin"
  std::string AvatarMime;
  std::optional<std::string> Avatar;
  std::int64_t ID = 0;
  bool IsActive = false;
  bool MustChangePassword = false;
};

// Behind "user %d not found" (the text names the id).
inline const Error ErrUserNotFound{"user not found"};

inline constexpr std::string_view kRoleStaff = "staff";
inline constexpr std::string_view kRoleAdmin = "admin";

// The e-mail as every writer stores it: Unicode white space trimmed, then lower-cased.
std::string NormalizeEmail(std::string_view email);

// The e-mail's format is not checked here; a second account differing only in case is refused by
// the unique index ("create user: %w").
Result<AuthUser> CreateUser(const Store& store, const Context& ctx, std::string_view email,
                            std::string_view displayName, std::string_view passwordHash, std::string_view role);
// CreateUser for an account whose owner must choose a password (through an invite code) before
// it can be used: the must-change flag is written by the same statement, never after it.
Result<AuthUser> CreateLockedUser(const Store& store, const Context& ctx, std::string_view email,
                                  std::string_view displayName, std::string_view passwordHash, std::string_view role);
// CreateUser on a given querier (a transaction of another feature).
Result<AuthUser> createUserOn(Querier& q, const Store& store, const Context& ctx, std::string_view email,
                              std::string_view displayName, std::string_view passwordHash, std::string_view role,
                              bool mustChangePassword = false);
// Compares LOWER(email) with LOWER(argument); the argument is not trimmed.
Result<AuthUser> GetUserByEmail(const Store& store, const Context& ctx, std::string_view email);
Result<AuthUser> GetUserByID(const Store& store, const Context& ctx, std::int64_t id);
// The account's picture alone (none when it has none or the account is gone).
Result<std::optional<std::string>> GetUserAvatar(const Store& store, const Context& ctx, std::int64_t id);
// Ascending id.
Result<std::vector<AuthUser>> ListUsers(const Store& store, const Context& ctx);
Result<std::int64_t> CountUsers(const Store& store, const Context& ctx);
// What a caller guarding the last active administrator needs.
Result<std::int64_t> CountActiveAdmins(const Store& store, const Context& ctx);

// These three fail with "user %d not found" when no row changed. Neither guards the last
// administrator, and deactivation keeps the sessions (validation refuses them instead).
Result<void> SetUserRole(const Store& store, const Context& ctx, std::int64_t id, std::string_view role);
Result<void> SetUserActive(const Store& store, const Context& ctx, std::int64_t id, bool active);
Result<void> SetMustChangePassword(const Store& store, const Context& ctx, std::int64_t id, bool flag);

// Deletes a deactivated account and returns its e-mail. Its sessions, invites, requests and
// drafts go with it; an account that purchase-order rows name is refused by the database.
Result<std::string> DeleteUser(const Store& store, const Context& ctx, std::int64_t id);

// An empty display name keeps the current one; removeAvatar wins over supplied bytes; absent
// bytes keep the picture. An unknown id changes nothing and is no error.
Result<void> SetProfile(const Store& store, const Context& ctx, std::int64_t id, std::string_view displayName,
                        const std::optional<std::string>& avatar, std::string_view avatarMime, bool removeAvatar);

Result<void> TouchLogin(const Store& store, const Context& ctx, std::int64_t id, Time at);

// For the session store: the account columns in their fixed order, and their reader.
inline constexpr std::string_view kUserColumns =
    "id, email, display_name, password_hash, role, is_active, must_change_password, last_login_at, avatar, avatar_mime";
Result<AuthUser> scanUser(const Rows& rows, int row, int firstColumn = 0);

}  // namespace kivo::store
