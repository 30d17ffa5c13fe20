// Account changes that must leave the company an active administrator, and the first account of an
// empty database. The plain setters of users.h guard nothing; these are what a service calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "backend/store/account/deletion.h"
#include "backend/store/account/users.h"
#include "backend/store/db/store.h"

namespace kivo::store {

inline const Error ErrUsersExist{"users already exist"};

// Sets the role; demoting the last active administrator gives ErrLastActiveAdmin. Unknown id:
// "user %d not found"; a role other than "staff" or "admin": "invalid role %q".
Result<void> ChangeUserRole(const Store& store, const Context& ctx, std::int64_t id, std::string_view role);
// Activates or deactivates; deactivating the last active administrator gives ErrLastActiveAdmin.
// Deactivation revokes every session of the account in the same transaction, so a later
// reactivation starts from a signed-out account.
Result<void> ChangeUserActive(const Store& store, const Context& ctx, std::int64_t id, bool active);
// Whether the session with this token digest belongs to a deactivated account (false when there is
// no such session). Deactivation revokes sessions; this tells their owner why.
Result<bool> SessionAccountInactive(const Store& store, const Context& ctx, std::string_view digest);
// Creates the account only while the database has none (ErrUsersExist otherwise). Concurrent
// calls are serialised, so exactly one of them creates an account. mustChangePassword is written
// with the account (see CreateLockedUser).
Result<AuthUser> CreateFirstUser(const Store& store, const Context& ctx, std::string_view email,
                                 std::string_view displayName, std::string_view passwordHash, std::string_view role,
                                 bool mustChangePassword = false);
// CreateFirstUser inside the caller's transaction: the lock it takes is held until that
// transaction ends, so whatever else the caller writes with the account (its invite code) commits
// with it or not at all, and a concurrent first run sees either nothing or both.
Result<AuthUser> CreateFirstUserOn(Tx& tx, const Store& store, const Context& ctx, std::string_view email,
                                   std::string_view displayName, std::string_view passwordHash, std::string_view role,
                                   bool mustChangePassword = false);

// A first run's look at the accounts, under the lock CreateFirstUserOn takes (held until tx ends):
// nothing when the database has no account; its one account while that is still the first
// administrator waiting for its owner (active, never chosen a password, never signed in), whose
// invite code may then be issued again; ErrUsersExist otherwise, since from the moment any
// administrator has signed in the installation's accounts are theirs to manage.
Result<std::optional<AuthUser>> WaitingFirstAdministratorOn(Tx& tx, const Store& store, const Context& ctx);

}  // namespace kivo::store
