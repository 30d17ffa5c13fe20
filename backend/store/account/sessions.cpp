/*
 * Stores sign-in sessions as rows found by token digest, and turns a row into either an account
 * with its deadlines or a typed refusal. GetSession and the combined read with the installation
 * state select the same columns and hand their rows to sessionOf, so both judge a session alike.
 * Renewal reads first, then updates under conditions that must still hold, while the three
 * revocations share one helper. Liveness is judged against the caller's now, but revocation times
 * come from the database's clock.
 */
#include "backend/store/account/sessions.h"

namespace kivo::store {

namespace {

// The where text is pasted into the statement, so values belong in params, numbered from $1. A
// condition with a top-level OR would need parentheses, because AND binds tighter and rows already
// revoked would match.
Result<void> revoke(const Store& store, std::string_view where, const Params& params, std::string_view wrapper) {
  Pool* pool = TRY(store.PoolOrError());
  TRY_WRAP(wrapper, pool->query("UPDATE " + store.ConfigSchema() + ".sessions SET revoked_at = NOW() WHERE " +
                                    std::string(where) + " AND revoked_at IS NULL",
                                params));
  return {};
}

}  // namespace

// An unrecognised code stays in the payload as given but gets the message of an invalid session,
// which is also how kSessionInvalid gets its own.
Error MakeSessionError(std::string_view code) {
  std::string message = code == kSessionRevoked    ? "session was signed out"
                        : code == kSessionExpired  ? "session expired"
                        : code == kSessionInactive ? "account is inactive"
                                                   : "invalid session";
  return Error::with_payload(message, SessionError{std::string(code), message});
}

// Builds the same update as RevokeUserSessions, as text that can run on a transaction;
// ChangeUserActive uses it so. A change to the condition has to be made here and in revoke.
std::string revokeUserSessionsSQL(const Store& store) {
  return "UPDATE " + store.ConfigSchema() + ".sessions SET revoked_at = NOW() WHERE user_id = $1 AND revoked_at IS NULL";
}

// Stores the deadlines as given, without checking their order. A cap nearer than the idle deadline
// just ends the session sooner, since sessionOf tests both.
Result<void> CreateSession(const Store& store, const Context&, std::int64_t userId, std::string_view digest,
                           Time expiresAt, Time absoluteExpiresAt, bool remembered) {
  Pool* pool = TRY(store.PoolOrError());
  TRY_WRAP("create session",
           pool->query("INSERT INTO " + store.ConfigSchema() +
                           ".sessions (user_id, token_hash, expires_at, absolute_expires_at, last_seen_at, remembered) "
                           "VALUES ($1, $2, $3, $4, NOW(), $5)",
                       {userId, digest, expiresAt, absoluteExpiresAt, remembered}));
  return {};
}

namespace {

// The session's account (no picture: this runs for every signed-in request) and its deadlines,
// fifteen columns that sessionOf reads; the statement names the sessions s and the users u.
constexpr std::string_view kSessionColumns =
    "u.id, u.email, u.display_name, u.password_hash, u.role, u.is_active, u.must_change_password, "
    "u.last_login_at, NULL::bytea, u.avatar_mime, s.revoked_at, s.expires_at, s.absolute_expires_at, "
    "s.last_seen_at, s.remembered";

// An unknown digest arrives in two shapes: no row from GetSession's inner join, or a row with a
// null u.id from the left join in ReadInstallationAndSession. Columns are read by position, the
// account in 0 to 9 and the session in 10 to 14, so any change to kSessionColumns must be mirrored
// here.
Result<SessionUser> sessionOf(const Rows& rows, Time now) {
  if (rows.empty() || rows.is_null(0, 0)) return fail(MakeSessionError(kSessionInvalid));
  // The lambda catches the TRY exits, so a column that cannot be read leaves through the single
  // wrap below and not as a refusal.
  auto read = [&]() -> Result<SessionUser> {
    SessionUser su;
    su.User = TRY(scanUser(rows, 0));
    su.Session.ExpiresAt = TRY(rows.time(0, 11));
    su.Session.AbsoluteExpiresAt = TRY(rows.time(0, 12));
    su.Session.LastSeenAt = TRY(rows.time(0, 13));
    su.Session.Remembered = TRY(rows.boolean(0, 14));
    return su;
  };
  auto su = read();
  if (!su) return fail(wrap("get session user", su.error()));

  // Column 10 is revoked_at. Only null counts as not revoked, so even a time later than now
  // refuses the session.
  if (!rows.is_null(0, 10)) return fail(MakeSessionError(kSessionRevoked));
  // The nearer deadline decides: idle at 8 h with a cap at 2 h expires at 2 h.
  if (!(su->Session.ExpiresAt > now && su->Session.AbsoluteExpiresAt > now)) return fail(MakeSessionError(kSessionExpired));
  if (!su->User.IsActive) return fail(MakeSessionError(kSessionInactive));
  return su;
}

}  // namespace

// The query does not filter out revoked, expired or inactive sessions. Doing so would leave no
// row, and each would be reported as invalid.
Result<SessionUser> GetSession(const Store& store, const Context&, std::string_view digest, Time now) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  auto rows = TRY_WRAP("get session user",
                       pool->query("SELECT " + std::string(kSessionColumns) + " FROM " + s + ".sessions s JOIN " + s +
                                       ".users u ON u.id = s.user_id WHERE s.token_hash = $1",
                                   {digest}));
  return sessionOf(rows, now);
}

InstallationAndSession ReadInstallationAndSession(const Store& store, const Context&, std::string_view digest,
                                                  Time now) {
  // TRY cannot be used here, because the function returns a pair of results and each exit has to
  // fill both.
  auto pool = store.PoolOrError();
  // A store that cannot be read fails both, each as its own read would have.
  if (!pool) return {fail(pool.error()), fail(pool.error())};
  const std::string s = store.ConfigSchema();
  // The one row stands whether or not the organization or the session exists, so each is judged
  // on its own as the two separate reads judge it.
  auto rows = (*pool)->query("SELECT " + std::string(kSessionColumns) + ", o.* FROM (SELECT 1) one LEFT JOIN (" +
                                 installationStateSQL(store, 2) + ") o ON TRUE LEFT JOIN (" + s + ".sessions s JOIN " +
                                 s + ".users u ON u.id = s.user_id) ON s.token_hash = $1",
                             {digest, store.config().Schema});
  if (!rows) return {fail(wrap("read the organization", rows.error())), fail(wrap("get session user", rows.error()))};
  // The session columns come first, so sessionOf keeps its positions and the installation's
  // columns start at 15. A column added to kSessionColumns moves that offset.
  return {scanInstallationState(*rows, 0, 15), sessionOf(*rows, now)};
}

Result<AuthUser> GetSessionUser(const Store& store, const Context& ctx, std::string_view digest, Time now) {
  SessionUser su = TRY(GetSession(store, ctx, digest, now));
  return std::move(su.User);
}

// The first read gives the precise refusal and the cap. The new deadline depends on now, idle and
// the cap, not on the previous one: at 7 h with 8 h idle it becomes 15 h.
Result<SessionInfo> RenewSession(const Store& store, const Context& ctx, std::string_view digest, Time now,
                                 std::chrono::microseconds idle) {
  SessionUser su = TRY(GetSession(store, ctx, digest, now));
  Time deadline{now.point + idle};
  if (deadline > su.Session.AbsoluteExpiresAt) deadline = su.Session.AbsoluteExpiresAt;

  Pool* pool = TRY(store.PoolOrError());
  // The update repeats the liveness conditions: a revocation or expiry since the read wins.
  auto r = TRY_WRAP(
      "renew session",
      pool->query("UPDATE " + store.ConfigSchema() +
                      ".sessions SET expires_at = $2, last_seen_at = $3 WHERE token_hash = $1 AND revoked_at IS "
                      "NULL AND expires_at > $3 AND absolute_expires_at > $3",
                  {digest, deadline, now}));
  // No row matched, so the session changed after the first read. Reading again names the reason,
  // such as revoked, or invalid if the row was purged; if it still looks live, the answer is
  // expired.
  if (r.affected() == 0) {
    TRY(GetSession(store, ctx, digest, now));
    return fail(MakeSessionError(kSessionExpired));
  }
  SessionInfo info = su.Session;
  info.ExpiresAt = deadline;
  info.LastSeenAt = now;
  return info;
}

Result<void> RevokeSession(const Store& store, const Context&, std::string_view digest) {
  return revoke(store, "token_hash = $1", {digest}, "revoke session");
}

Result<void> RevokeUserSessions(const Store& store, const Context&, std::int64_t userId) {
  return revoke(store, "user_id = $1", {userId}, "revoke user sessions");
}

// A keepDigest that matches none of the account's sessions spares nothing, so all of them are
// revoked.
Result<void> RevokeOtherUserSessions(const Store& store, const Context&, std::int64_t userId,
                                     std::string_view keepDigest) {
  return revoke(store, "user_id = $1 AND token_hash <> $2", {userId, keepDigest}, "revoke other user sessions");
}

// COALESCE judges a revoked row by its revocation alone, even with days left on its deadline. The
// comparison is strict, so a row exactly at the cut-off stays.
Result<std::int64_t> DeleteStaleSessions(const Store& store, const Context&, Time cutoff) {
  Pool* pool = TRY(store.PoolOrError());
  auto r = TRY_WRAP("delete stale sessions", pool->query("DELETE FROM " + store.ConfigSchema() +
                                                             ".sessions WHERE COALESCE(revoked_at, expires_at) < $1",
                                                         {cutoff}));
  return r.affected();
}

}  // namespace kivo::store
