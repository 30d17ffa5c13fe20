// Sign-in sessions, found by the digest of their token (the token itself is never stored). A
// session has an idle deadline that renewal moves forward and an absolute cap that it never
// crosses; revocation is kept as a timestamp until the row is purged.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/store/account/users.h"
#include "backend/store/db/restore.h"
#include "backend/store/db/store.h"
#include "base/time.h"

namespace kivo::store {

// Why a session was refused; the error's text is Message alone. Database failures are plain
// errors without this payload.
struct SessionError {
  std::string Code;
  std::string Message;
};

inline constexpr std::string_view kSessionInvalid = "session_invalid";
inline constexpr std::string_view kSessionRevoked = "session_revoked";
inline constexpr std::string_view kSessionExpired = "session_expired";
inline constexpr std::string_view kSessionInactive = "session_inactive";

// The refusal with this code and its fixed message.
Error MakeSessionError(std::string_view code);

struct SessionInfo {
  Time ExpiresAt;          // idle deadline
  Time AbsoluteExpiresAt;  // hard cap
  Time LastSeenAt;         // issue or last renewal
  bool Remembered = false;

  // The cap has not passed and a renewal could still move the idle deadline.
  bool CanRenew(Time now) const { return AbsoluteExpiresAt > now && ExpiresAt < AbsoluteExpiresAt; }
};

struct SessionUser {
  AuthUser User;
  SessionInfo Session;
};

Result<void> CreateSession(const Store& store, const Context& ctx, std::int64_t userId, std::string_view digest,
                           Time expiresAt, Time absoluteExpiresAt, bool remembered);
// The live session's account, or a SessionError: invalid, revoked, expired (a deadline equal to
// now has passed), inactive, tested in that order. Writes nothing. The account's picture is not read
// (it runs for every signed-in request); GetUserAvatar reads it where a reply shows it.
Result<SessionUser> GetSession(const Store& store, const Context& ctx, std::string_view digest, Time now);
// What a signed-in request reads before its handler, in one round trip: the installation's state
// (as ReadInstallationState) and the session (as GetSession). Each part fails as its own read would,
// both when the store cannot be read.
struct InstallationAndSession {
  Result<InstallationState> installation;
  Result<SessionUser> session;
};
InstallationAndSession ReadInstallationAndSession(const Store& store, const Context& ctx, std::string_view digest,
                                                  Time now);
Result<AuthUser> GetSessionUser(const Store& store, const Context& ctx, std::string_view digest, Time now);
// Moves the idle deadline to now + idle, never past the cap. A session revoked or expired while
// this runs reports its state instead of being revived.
Result<SessionInfo> RenewSession(const Store& store, const Context& ctx, std::string_view digest, Time now,
                                 std::chrono::microseconds idle);

// Revocations keep the first instant; revoking nothing is no error.
Result<void> RevokeSession(const Store& store, const Context& ctx, std::string_view digest);
Result<void> RevokeUserSessions(const Store& store, const Context& ctx, std::int64_t userId);
Result<void> RevokeOtherUserSessions(const Store& store, const Context& ctx, std::int64_t userId,
                                     std::string_view keepDigest);
// Deletes sessions revoked, or (when live) idle-expired, before the cut-off; returns how many.
Result<std::int64_t> DeleteStaleSessions(const Store& store, const Context& ctx, Time cutoff);

// The statement that revokes every live session of an account ($1), for transactions of other features.
std::string revokeUserSessionsSQL(const Store& store);

}  // namespace kivo::store
