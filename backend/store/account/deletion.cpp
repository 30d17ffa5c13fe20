/*
 * Takes an account's deletion request from asking to decision, and writes audit entries. A request
 * starts as pending, and a decision moves it to approved or rejected once. Approval also
 * deactivates the account, revokes its sessions and deletes its drafts in the same transaction,
 * while the user's row stays. Audit runs as a statement of its own, and no other function here
 * calls it.
 */
#include "backend/store/account/deletion.h"

#include "backend/store/account/admin_lock.h"
#include "backend/store/account/sessions.h"
#include "backend/store/account/users.h"

namespace kivo::store {

namespace {

// scanRequest reads these by position, so a change of order or number here must be made there and
// in the column list of ListDeletionRequests too.
constexpr std::string_view kRequestColumns = "id, user_id, status, requested_at";

Param optionalID(std::optional<std::int64_t> id) { return id ? Param(*id) : Param(nullptr); }

// Reads the columns of kRequestColumns starting at column c.
Result<DeletionRequest> scanRequest(const Rows& rows, int row, int c) {
  // Email and DisplayName are not among the request's columns; callers that need them fill them in
  // afterwards.
  DeletionRequest r;
  r.ID = TRY(rows.int64(row, c + 0));
  r.UserID = TRY(rows.int64(row, c + 1));
  r.Status = rows.text(row, c + 2);
  r.RequestedAt = timefmt::rfc3339(TRY(rows.time(row, c + 3)));
  return r;
}

}  // namespace

// Either id may be absent and is then passed as a null parameter. The entry goes through the pool,
// outside any transaction the caller has open.
Result<void> Audit(const Store& store, const Context&, std::optional<std::int64_t> actorId, std::string_view action,
                   std::optional<std::int64_t> targetUserId, std::string_view details) {
  Pool* pool = TRY(store.PoolOrError());
  TRY_WRAP("write audit entry",
           pool->query("INSERT INTO " + store.ConfigSchema() +
                           ".auth_audit (actor_id, action, target_user_id, details) VALUES ($1, $2, $3, $4)",
                       {optionalID(actorId), action, optionalID(targetUserId), details}));
  return {};
}

// Asking again while a request is pending is not an error: the second call inserts nothing and
// returns the first request, with its original id and time.
Result<DeletionRequest> RequestDeletion(const Store& store, const Context& ctx, std::int64_t userId) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();

  // The partial unique index settles concurrent requests: one insert wins, the rest read its row.
  auto inserted = query_row(*pool,
                            "INSERT INTO " + s +
                                ".deletion_requests (user_id) VALUES ($1) "
                                "ON CONFLICT (user_id) WHERE status = 'pending' DO NOTHING RETURNING " +
                                std::string(kRequestColumns),
                            {userId});
  Result<DeletionRequest> request =
      inserted ? scanRequest(*inserted, 0, 0) : Result<DeletionRequest>(std::unexpected(inserted.error()));
  // DO NOTHING returns no row on a conflict, so an existing pending request arrives here as an
  // error, just like a failed insert. The lookup below tells the two apart.
  if (!request) {
    auto pending = query_row(*pool,
                             "SELECT " + std::string(kRequestColumns) + " FROM " + s +
                                 ".deletion_requests WHERE user_id = $1 AND status = 'pending'",
                             {userId});
    if (!pending) {
      // If there is no pending row either, the lookup's "no rows" would hide the reason, so the
      // insert's error is reported. Any other lookup failure is reported as itself.
      const Error& cause = is(pending.error(), ErrNoRows) ? request.error() : pending.error();
      return fail(wrap("request deletion", cause));
    }
    request = scanRequest(*pending, 0, 0);
    if (!request) return fail(wrap("request deletion", request.error()));
  }

  // The request is already stored by now. If this lookup fails the caller gets an error, but a
  // repeated call finds the pending row.
  AuthUser user = TRY(GetUserByID(store, ctx, userId));
  request->Email = user.Email;
  request->DisplayName = user.DisplayName;
  return request;
}

// Returns requests of every status, newest first, with the higher id first when times are equal.
// Email and DisplayName stay empty, as the caller already named the user.
Result<std::vector<DeletionRequest>> ListUserDeletionRequests(const Store& store, const Context&, std::int64_t userId) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows = TRY_WRAP("list user deletion requests",
                       pool->query("SELECT " + std::string(kRequestColumns) + " FROM " + store.ConfigSchema() +
                                       ".deletion_requests WHERE user_id = $1 ORDER BY requested_at DESC, id DESC",
                                   {userId}));
  std::vector<DeletionRequest> out;
  out.reserve(rows.size());
  for (int i = 0; i < rows.size(); ++i) {
    auto r = TRY_WRAP("scan user deletion request", scanRequest(rows, i, 0));
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::vector<DeletionRequest>> ListDeletionRequests(const Store& store, const Context&) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  auto rows = TRY_WRAP(
      "list deletion requests",
      pool->query("SELECT u.email, u.display_name, r.id, r.user_id, r.status, r.requested_at FROM " + s +
                  ".deletion_requests r JOIN " + s +
                  ".users u ON u.id = r.user_id WHERE r.status = 'pending' ORDER BY r.requested_at DESC, r.id DESC"));
  std::vector<DeletionRequest> out;
  out.reserve(rows.size());
  for (int i = 0; i < rows.size(); ++i) {
    // The user's email and name take columns 0 and 1, so the request starts at column 2, in the
    // order of kRequestColumns.
    auto r = TRY_WRAP("scan deletion request", scanRequest(rows, i, 2));
    r.Email = rows.text(i, 0);
    r.DisplayName = rows.text(i, 1);
    out.push_back(std::move(r));
  }
  return out;
}

// Locks are taken in a fixed order: the request's row first, then, for an approval, the rows
// lockAdminState locks. They are held until the transaction ends, so the checks still hold when
// the updates run.
Result<DeletionRequest> DecideDeletion(const Store& store, const Context&, std::int64_t requestId,
                                       std::int64_t deciderId, bool approve) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  auto tx = TRY_WRAP("begin deletion decision", pool->begin());

  // Locking the request serialises two decisions of it: the second sees the first one's status.
  const std::string notFound = "deletion request " + std::to_string(requestId) + " not found";
  auto rows = query_row(tx, "SELECT " + std::string(kRequestColumns) + " FROM " + s +
                                ".deletion_requests WHERE id = $1 FOR UPDATE",
                        {requestId});
  if (!rows) return fail(notFound);
  auto request = scanRequest(*rows, 0, 0);
  if (!request) return fail(notFound);
  // Without this check a second decision could overwrite the first, for example rejecting a
  // request whose account is already deactivated.
  if (request->Status != "pending") return fail("deletion request " + std::to_string(requestId) + " already decided");

  // The requester's role and state are read only under the administrators' row locks: read with
  // the request, they could be stale by the time the lock on the request is granted.
  if (approve) {
    AdminState st = TRY(lockAdminState(tx, store, request->UserID));
    // The count includes the requester. With two active administrators the approval leaves one and
    // goes ahead; with one it is refused. For anyone else the count does not matter, and a
    // rejection needs no check because it changes no account.
    if (st.target_is_active_admin && st.active_admins <= 1) return fail(ErrLastActiveAdmin);
  }

  const std::string status = approve ? "approved" : "rejected";
  if (auto r = tx.query(
          "UPDATE " + s + ".deletion_requests SET status = $2, decided_at = NOW(), decided_by = $3 WHERE id = $1",
          {requestId, status, deciderId});
      !r)
    return fail(wrap("decide deletion", r.error()));

  // These steps share the transaction with the status change, so a request is not left approved
  // with its account still active or its sessions still valid. A failure in one of them returns
  // before the commit.
  if (approve) {
    if (auto r = tx.query("UPDATE " + s + ".users SET is_active = FALSE WHERE id = $1", {request->UserID}); !r)
      return fail(wrap("deactivate user", r.error()));
    if (auto r = tx.query(revokeUserSessionsSQL(store), {request->UserID}); !r)
      return fail(wrap("revoke sessions", r.error()));
    if (auto r = tx.query("DELETE FROM " + s + ".quotation_drafts WHERE user_id = $1", {request->UserID}); !r)
      return fail(wrap("delete drafts", r.error()));
  }

  TRY_WRAP("commit deletion decision", tx.commit());
  // The request was read before the update and still says "pending", so the new status is set by
  // hand, once the commit has succeeded.
  request->Status = status;
  return request;
}

}  // namespace kivo::store
