// One-time invite codes that give an account its first password or replace a forgotten one, and
// the direct writes of an account's password hash. Only the code's digest is stored; no operation
// here sees a password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/store/db/store.h"
#include "base/time.h"

namespace kivo::store {

// A redeemed, expired or unknown code alike; the page recognises it by "invalid" or "expired".
inline const Error ErrInvalidInviteToken{"invalid or expired invite token"};
inline const Error ErrPasswordHashRequired{"password hash is required"};

// The code's digest: SHA-256 of its text exactly as given, as 64 lower-case hexadecimal characters.
std::string inviteTokenDigest(std::string_view code);

// A new code for the account (64 lower-case hexadecimal characters), replacing every earlier one.
// The old password keeps working until the code is redeemed. Inactive accounts may receive codes.
Result<std::string> IssueInviteToken(const Store& store, const Context& ctx, std::int64_t userId, Time expiresAt);
// IssueInviteToken on a given querier (a transaction of another feature), so the code commits or
// rolls back with that transaction's other writes.
Result<std::string> IssueInviteTokenOn(Querier& q, const Store& store, std::int64_t userId, Time expiresAt);
// An administrator's reset: in one transaction the account's password hash becomes lockedHash (a
// text no password verifies against), the must-change flag is set, every session ends and a new
// code replaces every earlier one. Whoever knew the old password cannot sign in with it again.
// Unknown account: "user %d not found" (ErrUserNotFound).
Result<std::string> ResetPassword(const Store& store, const Context& ctx, std::int64_t userId,
                                  std::string_view lockedHash, Time expiresAt);
Result<bool> InviteTokenIsLive(const Store& store, const Context& ctx, std::string_view code, Time now);
// Consumes the code, sets the password (clearing the must-change flag) and signs the account out
// everywhere, all in one transaction. Returns the account's id.
Result<std::int64_t> RedeemInviteToken(const Store& store, const Context& ctx, std::string_view code,
                                       std::string_view newHash, Time now);

// A password its owner must replace at the next sign-in.
Result<void> SetPassword(const Store& store, const Context& ctx, std::int64_t userId, std::string_view hash);
// The owner's own new password; clears the must-change demand.
Result<void> UpdatePassword(const Store& store, const Context& ctx, std::int64_t userId, std::string_view hash);
// Replaces the hash only if it is still expectedHash; false (no error) when it was changed meanwhile.
Result<bool> RehashPassword(const Store& store, const Context& ctx, std::int64_t userId, std::string_view expectedHash,
                            std::string_view newHash);

}  // namespace kivo::store
