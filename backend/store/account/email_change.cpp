/*
 * Changes an account's sign-in e-mail, either at once or through a request that is decided later.
 * Each path normalises the address, checks its form and makes sure that no other account uses it.
 * The direct change and the approval then update the account and revoke its sessions in one
 * transaction, so an early return before the commit leaves nothing changed. Asking needs no
 * transaction, because the partial unique index on pending rows settles races. The collision check
 * is repeated on approval, since the address may have been taken in the meantime.
 */
#include "backend/store/account/email_change.h"

#include "backend/store/account/sessions.h"
#include "backend/store/account/users.h"
#include "base/text.h"

namespace kivo::store {

namespace {

// The order is a contract with scanRequest, which reads by position. ListEmailChangeRequests
// writes out the same order with its table prefix, so a new column has to be added in all three
// places.
constexpr std::string_view kRequestColumns = "id, user_id, proposed_email, status, requested_at";

std::string emailInUse(std::string_view email) { return "email " + text::quote(email) + " is already in use"; }

// Whether an account other than userId signs in with this e-mail, in any letter case.
Result<bool> emailTaken(Querier& q, const Store& store, std::string_view email, std::int64_t userId) {
  // The account's own row is left out, so changing only the letter case of its e-mail is no
  // collision. EXISTS gives one row in either case, so a missing row is an error here and not a
  // "no".
  auto rows = TRY_WRAP("check email collision", query_row(q,
                                                          "SELECT EXISTS (SELECT 1 FROM " + store.ConfigSchema() +
                                                              ".users WHERE LOWER(email) = LOWER($1) AND id <> $2)",
                                                          {email, userId}));
  auto taken = TRY_WRAP("check email collision", rows.boolean(0, 0));
  return taken;
}

// Reads the columns of kRequestColumns starting at column c; the joined e-mail and display name,
// when the statement has them, come first.
Result<EmailChangeRequest> scanRequest(const Rows& rows, int row, int c) {
  EmailChangeRequest r;
  // With c = 2, as in the joined list, the id is read from column 2 and the request time from
  // column 6.
  r.ID = TRY(rows.int64(row, c + 0));
  r.UserID = TRY(rows.int64(row, c + 1));
  r.ProposedEmail = rows.text(row, c + 2);
  r.Status = rows.text(row, c + 3);
  r.RequestedAt = TRY(rows.time(row, c + 4));
  return r;
}

// The index allows one pending row for an account, so a single row is enough. The error goes back
// unwrapped, and RequestEmailChange tests it for ErrNoRows.
Result<EmailChangeRequest> pendingRequest(Pool& pool, const Store& store, std::int64_t userId) {
  auto rows = query_row(pool,
                        "SELECT " + std::string(kRequestColumns) + " FROM " + store.ConfigSchema() +
                            ".email_change_requests WHERE user_id = $1 AND status = 'pending'",
                        {userId});
  if (!rows) return fail(rows.error());
  return scanRequest(*rows, 0, 0);
}

}  // namespace

bool ValidEmailFormat(std::string_view email) {
  email = text::trim_unicode_space(email);
  if (email.empty() || email.find(' ') != std::string_view::npos) return false;
  const std::size_t at = email.find('@');
  // Refuses an empty side: in "a@" the sign is at 1 and 1 + 1 equals the size 2. The search below
  // starts after the first sign, so "a@b@c" is refused for its second one at 3.
  if (at == std::string_view::npos || at == 0 || at + 1 == email.size()) return false;
  return email.find('@', at + 1) == std::string_view::npos;
}

Result<EmailChange> SetUserEmail(const Store& store, const Context&, std::int64_t userId, std::string_view email) {
  Pool* pool = TRY(store.PoolOrError());
  // Normalised before all checks, so the text that is validated, compared, stored and returned is
  // the same.
  const std::string next = NormalizeEmail(email);
  if (!ValidEmailFormat(next)) return fail(ErrInvalidEmailAddress);
  const std::string s = store.ConfigSchema();

  auto tx = TRY_WRAP("begin email change", pool->begin());
  // The row lock keeps two changes of one account from interleaving their sign-outs.
  auto current = query_row(tx, "SELECT email FROM " + s + ".users WHERE id = $1 FOR UPDATE", {userId});
  // A database failure and a missing account are told apart here. Only ErrNoRows may reach the
  // "not found" message on the next line.
  if (!current && !is(current.error(), ErrNoRows)) return fail(wrap("lock user " + std::to_string(userId), current.error()));
  if (!current) return fail("user " + std::to_string(userId) + " not found");
  // Read under the row lock, so Previous is exactly the value that the update below replaces.
  EmailChange change{std::string(current->text(0, 0)), next};

  if (TRY(emailTaken(tx, store, next, userId))) return fail(emailInUse(next));
  if (auto r = tx.query("UPDATE " + s + ".users SET email = $2 WHERE id = $1", {userId, next}); !r)
    return fail(wrap("set user email", r.error()));
  // Part of the same transaction as the update, so the new e-mail never takes effect while the old
  // sessions stay usable.
  if (auto r = tx.query(revokeUserSessionsSQL(store), {userId}); !r) return fail(wrap("revoke sessions", r.error()));
  TRY_WRAP("commit email change", tx.commit());
  return change;
}

Result<EmailChangeRequest> RequestEmailChange(const Store& store, const Context& ctx, std::int64_t userId,
                                              std::string_view proposedEmail) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string proposal = NormalizeEmail(proposedEmail);
  if (!ValidEmailFormat(proposal)) return fail(ErrInvalidEmailAddress);
  // Needed for the comparison below and for the two account fields of the result. An unknown id
  // ends here, before anything is inserted.
  AuthUser user = TRY(GetUserByID(store, ctx, userId));
  // Has to be tested separately, because emailTaken skips the account's own row and would let its
  // present address through.
  if (text::equal_fold(user.Email, proposal)) return fail("already using email " + text::quote(proposal));
  if (TRY(emailTaken(*pool, store, proposal, userId))) return fail(emailInUse(proposal));

  // The partial unique index settles concurrent requests: one insert wins, the rest read its row.
  auto inserted = query_row(*pool,
                            "INSERT INTO " + store.ConfigSchema() +
                                ".email_change_requests (user_id, proposed_email) VALUES ($1, $2) "
                                "ON CONFLICT (user_id) WHERE status = 'pending' DO NOTHING RETURNING " +
                                std::string(kRequestColumns),
                            {userId, proposal});
  // On a conflict DO NOTHING returns no row, which query_row reports as an error. An existing
  // pending request therefore arrives here as a failed insert and is looked up next.
  Result<EmailChangeRequest> request =
      inserted ? scanRequest(*inserted, 0, 0) : Result<EmailChangeRequest>(std::unexpected(inserted.error()));
  if (!request) {
    auto pending = pendingRequest(*pool, store, userId);
    if (!pending) {
      // Without a pending row there was no conflict to explain the failure, so the insert's own
      // error is the one to report. If the lookup itself failed, its error is reported instead.
      const Error& cause = is(pending.error(), ErrNoRows) ? request.error() : pending.error();
      return fail(wrap("request email change", cause));
    }
    request = std::move(pending);
  }
  // Runs for a new row and for one found pending, since neither statement joins the account.
  request->Email = user.Email;
  request->DisplayName = user.DisplayName;
  return request;
}

// The id breaks ties between equal request times, so the order is the same on every call.
Result<std::vector<EmailChangeRequest>> ListUserEmailChangeRequests(const Store& store, const Context&,
                                                                    std::int64_t userId) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows = TRY_WRAP("list user email change requests",
                       pool->query("SELECT " + std::string(kRequestColumns) + " FROM " + store.ConfigSchema() +
                                       ".email_change_requests WHERE user_id = $1 ORDER BY requested_at DESC, id DESC",
                                   {userId}));
  std::vector<EmailChangeRequest> out;
  out.reserve(rows.size());
  for (int i = 0; i < rows.size(); ++i) {
    auto r = TRY_WRAP("scan user email change request", scanRequest(rows, i, 0));
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::vector<EmailChangeRequest>> ListEmailChangeRequests(const Store& store, const Context&) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  auto rows = TRY_WRAP(
      "list email change requests",
      pool->query("SELECT u.email, u.display_name, r.id, r.user_id, r.proposed_email, r.status, r.requested_at FROM " +
                  s + ".email_change_requests r JOIN " + s +
                  ".users u ON u.id = r.user_id WHERE r.status = 'pending' ORDER BY r.requested_at DESC, r.id DESC"));
  std::vector<EmailChangeRequest> out;
  out.reserve(rows.size());
  for (int i = 0; i < rows.size(); ++i) {
    // Columns 0 and 1 hold the account's e-mail and display name, so the request starts at 2.
    auto r = TRY_WRAP("scan email change request", scanRequest(rows, i, 2));
    r.Email = rows.text(i, 0);
    r.DisplayName = rows.text(i, 1);
    out.push_back(std::move(r));
  }
  return out;
}

// Locks and reads the request, applies the change if approved, then records the decision. All of
// it is one transaction, so a request is never marked approved without the e-mail having changed.
Result<EmailChangeRequest> DecideEmailChange(const Store& store, const Context&, std::int64_t requestId,
                                             std::int64_t deciderId, bool approve) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  auto tx = TRY_WRAP("begin email change decision", pool->begin());

  // Locking the request serialises two decisions of it: the second sees the first one's status.
  auto rows = query_row(
      tx, "SELECT " + std::string(kRequestColumns) + " FROM " + s + ".email_change_requests WHERE id = $1 FOR UPDATE",
      {requestId});
  const std::string notFound = "email change request " + std::to_string(requestId) + " not found";
  if (!rows) return fail(notFound);
  auto request = scanRequest(*rows, 0, 0);
  if (!request) return fail(notFound);
  if (request->Status != "pending")
    return fail("email change request " + std::to_string(requestId) + " already decided");

  if (approve) {
    request->ProposedEmail = NormalizeEmail(request->ProposedEmail);
    // The address was free when it was asked for but may since have gone to another account.
    // Returning before the commit keeps the request pending.
    if (TRY(emailTaken(tx, store, request->ProposedEmail, request->UserID)))
      return fail(emailInUse(request->ProposedEmail));
    if (auto r =
            tx.query("UPDATE " + s + ".users SET email = $2 WHERE id = $1", {request->UserID, request->ProposedEmail});
        !r)
      return fail(wrap("flip user email", r.error()));
    if (auto r = tx.query(revokeUserSessionsSQL(store), {request->UserID}); !r)
      return fail(wrap("revoke sessions", r.error()));
  }

  const std::string status = approve ? "approved" : "rejected";
  // Reached by both choices; for a rejection it is the only write, so the account and its sessions
  // are untouched.
  if (auto r = tx.query(
          "UPDATE " + s + ".email_change_requests SET status = $2, decided_at = NOW(), decided_by = $3 WHERE id = $1",
          {requestId, status, deciderId});
      !r)
    return fail(wrap("decide email change", r.error()));
  TRY_WRAP("commit email change decision", tx.commit());
  // The record was read before the update and still says "pending", so the new status is set by
  // hand.
  request->Status = status;
  return request;
}

}  // namespace kivo::store
