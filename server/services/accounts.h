// Accounts: the team's members as administrators manage them (new members, password resets) and an
// account's own password change. A member who has no password of their own yet holds a locked one
// and gets in through an invite code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/auth/service.h"
#include "backend/store/account/sessions.h"
#include "backend/store/account/users.h"
#include "backend/store/db/store.h"
#include "base/time.h"

namespace kivo::server {

// A new member with a locked password and the must-change flag, written together. The e-mail and
// name are trimmed; a malformed e-mail is store::ErrInvalidEmailAddress.
Result<store::AuthUser> CreateMember(const store::Store& store, const store::Context& ctx, std::string_view email,
                                     std::string_view displayName, std::string_view role);

// An invite code redeemed with the password its owner chose (held to the password rule): the
// account it was issued for, now with that password.
Result<store::AuthUser> RedeemInvite(const store::Store& store, const store::Context& ctx, std::string_view token,
                                     std::string_view newPassword, Time now);

// The signed-in account's own change. The current password guards it unless the account must set
// one anyway, and guesses at it count against the sign-in limiter under the account's e-mail and
// the caller's address. Every other session of the account ends; the one holding sessionToken
// stays signed in.
struct PasswordChange {
  std::int64_t userID = 0;
  std::string currentPassword;
  std::string newPassword;
  std::string address;       // the caller's, as the limiter counts it
  std::string sessionToken;  // the caller's own session
};
Result<void> ChangeOwnPassword(const store::Store& store, const store::Context& ctx, auth::LoginLimiter& limiter,
                               const PasswordChange& change, Time now);

// A first run for another e-mail than that of the first administrator still waiting for its owner.
inline const Error ErrOtherFirstAdministrator{"another first administrator is waiting to sign in"};

// The first administrator of an empty database: CreateMember's account with the administrator's
// role, and the invite code (valid until expiresAt) its owner redeems to choose a password,
// committed in one transaction. Run again while that account is the only one and its owner has
// never got in (a code lost or expired), it issues a fresh code for the same account, which voids
// the earlier one, and changes nothing else; for another e-mail it is ErrOtherFirstAdministrator.
// Once an administrator has got in it is store::ErrUsersExist.
Result<std::string> CreateFirstAdministrator(const store::Store& store, const store::Context& ctx,
                                             std::string_view email, std::string_view displayName, Time expiresAt);

// The signed-in account's own name and picture. A new picture (decoded bytes, or none to keep the
// current one) is held to the account page's limits and decoded whole before it is kept, since
// every member's screen shows it; removeAvatar clears it. Answers the account as it now is.
struct ProfileChange {
  std::int64_t userID = 0;
  std::string displayName;
  std::optional<std::string> avatar;
  std::string avatarMime;
  bool removeAvatar = false;
};
Result<store::AuthUser> UpdateOwnProfile(const store::Store& store, const store::Context& ctx,
                                         const ProfileChange& change);

// The caller's session renewed (auth::Service's refusals as they are), with the account user as its
// own page shows it: the picture included, which the session check of every request leaves out.
struct RenewedSession {
  store::SessionInfo session;
  store::AuthUser user;
};
Result<RenewedSession> RenewOwnSession(auth::Service& auth, const store::Store& store, const store::Context& ctx,
                                       std::string_view token, store::AuthUser user);

// An administrator's reset: the member's password is locked, every session ends and a new invite
// code (returned, valid until expiresAt) replaces every earlier one, all in one transaction.
Result<std::string> ResetMemberPassword(const store::Store& store, const store::Context& ctx, std::int64_t id,
                                        Time expiresAt);

}  // namespace kivo::server
