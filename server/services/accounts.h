// The team's accounts as administrators manage them: new members and password resets. A member
// who has no password of their own yet holds a locked one and gets in through an invite code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/store/account/users.h"
#include "backend/store/db/store.h"
#include "base/time.h"

namespace kivo::server {

// A password hash nobody can sign in with: the hash of random bytes that are never shown or kept.
// It has the form of every other hash, so a locked account fails sign-in exactly like a wrong
// password, at the same cost.
Result<std::string> LockedPasswordHash();

// A new member with a locked password and the must-change flag, written together. The e-mail and
// name are trimmed; a malformed e-mail is store::ErrInvalidEmailAddress.
Result<store::AuthUser> CreateMember(const store::Store& store, const store::Context& ctx, std::string_view email,
                                     std::string_view displayName, std::string_view role);

// An administrator's reset: the member's password is locked, every session ends and a new invite
// code (returned, valid until expiresAt) replaces every earlier one, all in one transaction.
Result<std::string> ResetMemberPassword(const store::Store& store, const store::Context& ctx, std::int64_t id,
                                        Time expiresAt);

}  // namespace kivo::server
