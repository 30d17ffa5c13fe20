/*
 * Keeps one-time codes in invite_tokens and password hashes in users. Issuing and resetting both
 * end in replaceInvite, which swaps the account's row for one holding the new code's digest;
 * checking and redeeming hash the presented text and look that digest up. The plain code exists
 * just as a return value, so it cannot be read back later. Operations with several statements
 * share one transaction, and an early return on failure leaves their commit unreached. The direct
 * hash writes are single UPDATEs on the pool.
 */
#include "backend/store/account/invites.h"

#include "backend/store/account/sessions.h"
#include "backend/store/account/users.h"
#include "base/crypto.h"
#include "base/text.h"

namespace kivo::store {

namespace {

// ResetPassword pairs this text with ErrUserNotFound so callers can match the kind; the other
// users return the text alone.
std::string userNotFound(std::int64_t id) { return "user " + std::to_string(id) + " not found"; }

// Hash and flag change in one UPDATE, so no reader sees the new hash with the old flag. The
// wrapper names the calling operation in database errors.
Result<void> writePassword(const Store& store, std::int64_t userId, std::string_view hash, bool mustChange,
                           std::string_view wrapper) {
  Pool* pool = TRY(store.PoolOrError());
  auto r = TRY_WRAP(wrapper, pool->query("UPDATE " + store.ConfigSchema() +
                                             ".users SET password_hash = $2, must_change_password = $3 WHERE id = $1",
                                         {userId, hash, mustChange}));
  // PostgreSQL counts a matched row even when its values stay the same, so zero means the id does
  // not exist.
  if (r.affected() == 0) return fail(userNotFound(userId));
  return {};
}

// A fresh code: 32 random bytes in lower-case hexadecimal.
Result<std::string> newInviteCode() {
  auto raw = TRY_WRAP("generate invite token", crypto::random_bytes(32));
  return crypto::hex(raw);
}

// The account's one invite row becomes this code's.
Result<void> replaceInvite(Querier& q, const std::string& s, std::int64_t userId, std::string_view code,
                           Time expiresAt);

}  // namespace

// The digest is unsalted because rows are found by equality on token_hash; the same text must give
// the same digest each time.
std::string inviteTokenDigest(std::string_view code) { return crypto::sha256_hex(code); }

// Neither begins nor commits: q's owner does. After an error that owner must roll back, since the
// old row may already be deleted. The store supplies just the schema name.
Result<std::string> IssueInviteTokenOn(Querier& q, const Store& store, std::int64_t userId, Time expiresAt) {
  const std::string s = store.ConfigSchema();
  auto exists =
      TRY_WRAP("check user", q.query("SELECT EXISTS (SELECT 1 FROM " + s + ".users WHERE id = $1)", {userId}));
  // EXISTS yields exactly one row, so reading cell (0, 0) needs no emptiness check; PostgreSQL
  // writes true as "t".
  if (exists.text(0, 0) != "t") return fail(userNotFound(userId));

  std::string code = TRY(newInviteCode());
  TRY(replaceInvite(q, s, userId, code, expiresAt));
  return code;
}

Result<std::string> IssueInviteToken(const Store& store, const Context&, std::int64_t userId, Time expiresAt) {
  Pool* pool = TRY(store.PoolOrError());
  auto tx = TRY_WRAP("begin invite transaction", pool->begin());
  std::string code = TRY(IssueInviteTokenOn(tx, store, userId, expiresAt));
  // The code is returned after the commit, so nobody receives one whose row was rolled back.
  TRY_WRAP("commit invite token", tx.commit());
  return code;
}

namespace {

// Needs a transaction on q: if the INSERT failed after a DELETE that stood alone, the account
// would be left with no code. Used and expired rows are deleted too.
Result<void> replaceInvite(Querier& q, const std::string& s, std::int64_t userId, std::string_view code,
                           Time expiresAt) {
  if (auto r = q.query("DELETE FROM " + s + ".invite_tokens WHERE user_id = $1", {userId}); !r)
    return fail(wrap("clear old invite tokens", r.error()));
  if (auto r = q.query("INSERT INTO " + s + ".invite_tokens (user_id, token_hash, expires_at) VALUES ($1, $2, $3)",
                        {userId, inviteTokenDigest(code), expiresAt});
      !r)
    return fail(wrap("insert invite token", r.error()));
  return {};
}

}  // namespace

Result<std::string> ResetPassword(const Store& store, const Context&, std::int64_t userId,
                                  std::string_view lockedHash, Time expiresAt) {
  Pool* pool = TRY(store.PoolOrError());
  if (text::trim_unicode_space(lockedHash).empty()) return fail(ErrPasswordHashRequired);
  const std::string s = store.ConfigSchema();
  // Drawn before the transaction begins, so a failure here has nothing to undo.
  std::string code = TRY(newInviteCode());

  auto tx = TRY_WRAP("begin password reset", pool->begin());
  // This UPDATE doubles as the existence check, so no separate SELECT is needed.
  auto locked = TRY_WRAP("lock password", tx.query("UPDATE " + s +
                                                       ".users SET password_hash = $2, must_change_password = TRUE "
                                                       "WHERE id = $1",
                                                   {userId, lockedHash}));
  if (locked.affected() == 0) return fail(wrap_text(userNotFound(userId), ErrUserNotFound));
  TRY_WRAP("revoke sessions", tx.query(revokeUserSessionsSQL(store), {userId}));
  TRY(replaceInvite(tx, s, userId, code, expiresAt));
  TRY_WRAP("commit password reset", tx.commit());
  return code;
}

// Reads without consuming. The answer can be outdated by the time of redemption, so
// RedeemInviteToken tests the same conditions again in its own UPDATE.
Result<bool> InviteTokenIsLive(const Store& store, const Context&, std::string_view code, Time now) {
  Pool* pool = TRY(store.PoolOrError());
  auto r = TRY_WRAP("check invite token",
                    pool->query("SELECT EXISTS (SELECT 1 FROM " + store.ConfigSchema() +
                                    ".invite_tokens WHERE token_hash = $1 AND used_at IS NULL AND expires_at > $2)",
                                {inviteTokenDigest(code), now}));
  return r.text(0, 0) == "t";
}

Result<std::int64_t> RedeemInviteToken(const Store& store, const Context&, std::string_view code,
                                       std::string_view newHash, Time now) {
  Pool* pool = TRY(store.PoolOrError());
  // Checked before the code is touched, so a blank hash does not cost the user the code.
  if (text::trim_unicode_space(newHash).empty()) return fail(ErrPasswordHashRequired);
  const std::string s = store.ConfigSchema();

  auto tx = TRY_WRAP("begin redeem transaction", pool->begin());
  // Consuming the code and setting the password commit together, so a code works exactly once.
  auto used = tx.query("UPDATE " + s + ".invite_tokens SET used_at = $1 WHERE token_hash = $2 AND used_at IS NULL " +
                           "AND expires_at > $1 RETURNING user_id",
                       {now, inviteTokenDigest(code)});
  if (!used) return fail(wrap("redeem invite token", used.error()));
  // Unknown, used and expired codes all match no row. Of two simultaneous redemptions, the second
  // waits on the row lock and, under PostgreSQL's default isolation, then finds used_at set and
  // ends here.
  if (used->empty()) return fail(ErrInvalidInviteToken);
  auto userId = used->int64(0, 0);
  if (!userId) return fail(ErrInvalidInviteToken);

  if (auto r = tx.query("UPDATE " + s + ".users SET password_hash = $2, must_change_password = FALSE WHERE id = $1",
                        {*userId, newHash});
      !r)
    return fail(wrap("set redeemed password", r.error()));
  if (auto r = tx.query(revokeUserSessionsSQL(store), {*userId}); !r)
    return fail(wrap("revoke sessions on redeem", r.error()));
  if (auto r = tx.commit(); !r) return fail(wrap("commit invite redeem", r.error()));
  return *userId;
}

Result<void> SetPassword(const Store& store, const Context&, std::int64_t userId, std::string_view hash) {
  // Called for its error alone, so an absent store is reported ahead of a blank hash;
  // writePassword fetches the pool itself.
  TRY(store.PoolOrError());
  if (text::trim_unicode_space(hash).empty()) return fail(ErrPasswordHashRequired);
  return writePassword(store, userId, hash, true, "set password");
}

Result<void> UpdatePassword(const Store& store, const Context&, std::int64_t userId, std::string_view hash) {
  TRY(store.PoolOrError());
  if (hash.empty()) return fail(ErrPasswordHashRequired);
  return writePassword(store, userId, hash, false, "update password");
}

// Comparing and writing in one statement keeps a password changed since the caller's read from
// being overwritten by a rehash of the old one. The must-change flag is left as it was.
Result<bool> RehashPassword(const Store& store, const Context&, std::int64_t userId, std::string_view expectedHash,
                            std::string_view newHash) {
  Pool* pool = TRY(store.PoolOrError());
  if (text::trim_unicode_space(newHash).empty()) return fail(ErrPasswordHashRequired);
  auto r =
      TRY_WRAP("rehash password", pool->query("UPDATE " + store.ConfigSchema() +
                                                  ".users SET password_hash = $3 WHERE id = $1 AND password_hash = $2",
                                              {userId, expectedHash, newHash}));
  // An unknown account also gives false, not an error.
  return r.affected() > 0;
}

}  // namespace kivo::store
