/*
 * Runs account deletion, the last-administrator rule and the audit log against a migrated
 * PostgreSQL database. The fixture gives each test one active administrator and one staff account;
 * a test then drives the public store functions and checks both their results and the rows left
 * behind, the latter partly through raw SQL. Several expectations count whole tables, so they rely
 * on the tables starting empty. The concurrency tests use a separate transaction that holds row
 * locks, so that the calls under test overlap at a chosen point.
 */
#include "backend/store/account/deletion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "backend/store/account/sessions.h"
#include "backend/store/account/user_guards.h"
#include "backend/store/account/users.h"
#include "backend/store/db/restore.h"
#include "backend/store/db/test_store.h"
#include "backend/store/quotations/drafts.h"

namespace kivo::store {
namespace {

// Given as both times of a session, so that no session here runs out by itself and a refusal must
// come from revocation.
const Time kFarAway = Time::from_unix_micros(4'102'444'800'000'000);  // 2100-01-01

class AccountDeletion : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<testsupport::MigratedStore>("account_deletion");
    admin_ = user("admin@x.id", "admin");
    staff_ = user("staff@x.id", "staff");
  }
  const Store& store() const { return db_->store(); }
  std::int64_t user(const char* email, const char* role) {
    return CreateUser(store(), {}, email, std::string("Name of ") + email, "h", role).value().ID;
  }
  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. After a
  // failure the caller gets an empty record and the test goes on, already marked as failed.
  DeletionRequest request(std::int64_t user) {
    auto r = RequestDeletion(store(), {}, user);
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(DeletionRequest{});
  }
  bool active(std::int64_t id) { return GetUserByID(store(), {}, id).value().IsActive; }
  // Reads the stored column with SQL, so a test sees what a refused decision left in the row and
  // not what the store reported.
  std::string status(std::int64_t requestId) {
    return db_->value("SELECT status FROM deletion_requests WHERE id = " + std::to_string(requestId));
  }

  // Must be made first in SetUp, because store() dereferences it and creating the accounts needs
  // the store.
  std::unique_ptr<testsupport::MigratedStore> db_;
  std::int64_t admin_ = 0, staff_ = 0;
};

TEST_F(AccountDeletion, AskingTwiceReturnsThePendingRequest) {
  DeletionRequest first = request(staff_);
  EXPECT_EQ(first.Status, "pending");
  EXPECT_EQ(first.UserID, staff_);
  EXPECT_EQ(first.Email, "staff@x.id");
  EXPECT_EQ(first.DisplayName, "Name of staff@x.id");
  // Compares the whole record, so the second call must also bring back the same id and request
  // time.
  EXPECT_EQ(request(staff_), first);
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM deletion_requests"), "1");

  auto pending = ListDeletionRequests(store(), {});
  ASSERT_TRUE(pending) << pending.error().text();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0], first);

  // A rejection takes the row out of the pending state, so the one-pending rule no longer stands
  // in the way and the next request gets a row of its own.
  ASSERT_TRUE(DecideDeletion(store(), {}, first.ID, admin_, false));
  EXPECT_TRUE(ListDeletionRequests(store(), {})->empty());
  DeletionRequest second = request(staff_);
  EXPECT_NE(second.ID, first.ID);
  EXPECT_EQ(second.Status, "pending");
  auto mine = ListUserDeletionRequests(store(), {}, staff_);
  ASSERT_TRUE(mine) << mine.error().text();
  ASSERT_EQ(mine->size(), 2u);
  EXPECT_EQ((*mine)[0].ID, second.ID);
  EXPECT_EQ((*mine)[1].ID, first.ID);
  EXPECT_EQ((*mine)[1].Status, "rejected");
  EXPECT_EQ((*mine)[1].Email, "") << "the account's own list leaves the e-mail empty";
  EXPECT_TRUE(ListUserDeletionRequests(store(), {}, admin_)->empty());
}

TEST_F(AccountDeletion, ConcurrentRequestsShareOneRow) {
  constexpr int kWriters = 4;
  // Each slot starts as an error, so a call that stored no result would fail the check below. A
  // thread writes only the element of its own index, so the vector needs no lock.
  std::vector<Result<DeletionRequest>> results(kWriters, std::unexpected(Error("not run")));
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) writers.emplace_back([&, i] { results[i] = RequestDeletion(store(), {}, staff_); });
  for (auto& t : writers) t.join();
  // No thread is favoured: whichever insert wins, the other three must return that row's id and
  // none may fail.
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->ID, results[0]->ID);
  }
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM deletion_requests"), "1");
}

TEST_F(AccountDeletion, ApprovalDeactivatesSignsOutAndDropsOnlyTheRequestersDrafts) {
  DraftContent content;
  content.Label = "draft";
  content.Payload = R"({"items":[]})";
  ASSERT_TRUE(CreateDraft(store(), {}, staff_, content, "IDR"));
  ASSERT_TRUE(CreateDraft(store(), {}, staff_, content, "IDR"));
  // The administrator's draft and session are the control: they must outlive the approval, which
  // shows that the clean-up is limited to the requester.
  ASSERT_TRUE(CreateDraft(store(), {}, admin_, content, "IDR"));
  ASSERT_TRUE(CreateSession(store(), {}, staff_, "staff-1", kFarAway, kFarAway, false));
  ASSERT_TRUE(CreateSession(store(), {}, admin_, "admin-1", kFarAway, kFarAway, false));

  DeletionRequest req = request(staff_);
  auto decided = DecideDeletion(store(), {}, req.ID, admin_, true);
  ASSERT_TRUE(decided) << decided.error().text();
  EXPECT_EQ(decided->Status, "approved");
  EXPECT_EQ(decided->ID, req.ID);
  EXPECT_EQ(decided->UserID, staff_);
  EXPECT_EQ(decided->RequestedAt, req.RequestedAt);
  EXPECT_EQ(decided->Email, "");

  EXPECT_FALSE(active(staff_));
  auto session = GetSession(store(), {}, "staff-1", kivo::now());
  ASSERT_FALSE(session);
  // Guards the dereference in the next check: an error of another type would otherwise give a null
  // pointer there.
  ASSERT_NE(as<SessionError>(session.error()), nullptr);
  EXPECT_EQ(as<SessionError>(session.error())->Code, "session_revoked");
  EXPECT_TRUE(GetSession(store(), {}, "admin-1", kivo::now()));
  EXPECT_TRUE(ListDrafts(store(), {}, staff_)->empty());
  EXPECT_EQ(ListDrafts(store(), {}, admin_)->size(), 1u);
  // Joins both columns into one text, so a decider with id 7 gives "7 true". No WHERE is needed,
  // because this test makes a single request.
  EXPECT_EQ(db_->value("SELECT decided_by::text || ' ' || (decided_at IS NOT NULL)::text FROM deletion_requests"),
            std::to_string(admin_) + " true");

  // The soft-deleted account can then be removed for good.
  EXPECT_EQ(DeleteUser(store(), {}, staff_).value(), "staff@x.id");
}

TEST_F(AccountDeletion, DecidedAndUnknownRequests) {
  DeletionRequest req = request(staff_);
  ASSERT_TRUE(DecideDeletion(store(), {}, req.ID, admin_, false));
  EXPECT_TRUE(active(staff_)) << "a rejection changes only the request";

  // Tries both choices after the rejection: approving now must not deactivate the account, and
  // rejecting again must not pass as a repeat of the same answer.
  for (bool approve : {true, false}) {
    auto again = DecideDeletion(store(), {}, req.ID, admin_, approve);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "deletion request " + std::to_string(req.ID) + " already decided");
  }
  EXPECT_TRUE(active(staff_));
  EXPECT_EQ(status(req.ID), "rejected");
  EXPECT_EQ(DecideDeletion(store(), {}, 999, admin_, true).error().text(), "deletion request 999 not found");
  // The request exists, but a default-constructed store has no database to look in and answers
  // with its own error.
  EXPECT_EQ(DecideDeletion(Store{}, {}, req.ID, admin_, true).error().text(), "Postgres store is not initialized");
}

// Only an approval of an active administrator's request is guarded, and only active
// administrators count; the administrator may be deciding their own request.
TEST_F(AccountDeletion, TheLastActiveAdminStays) {
  // An inactive administrator makes the count matter: by role alone there would be two
  // administrators and the approval below would wrongly pass.
  std::int64_t dormant = user("dormant@x.id", "admin");
  ASSERT_TRUE(SetUserActive(store(), {}, dormant, false));

  DeletionRequest own = request(admin_);
  auto refused = DecideDeletion(store(), {}, own.ID, admin_, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "cannot remove the last active admin");
  EXPECT_TRUE(is(refused.error(), ErrLastActiveAdmin));
  // The refusal must undo or precede every change: the account stays active and the request stays
  // pending, which is what allows the rejection that follows.
  EXPECT_TRUE(active(admin_));
  EXPECT_EQ(status(own.ID), "pending");

  ASSERT_TRUE(DecideDeletion(store(), {}, own.ID, admin_, false)) << "rejecting it is fine";

  // An inactive administrator's request is not guarded, nor a staff member's.
  DeletionRequest dormantReq = request(dormant);
  // Passes although admin_ is the only active administrator, because the dormant account was not
  // counted before and the number stays at one.
  EXPECT_TRUE(DecideDeletion(store(), {}, dormantReq.ID, admin_, true));
  DeletionRequest staffReq = request(staff_);
  EXPECT_TRUE(DecideDeletion(store(), {}, staffReq.ID, admin_, true));

  // With a second active administrator the approval that was refused above takes the count from
  // two to one and goes through. That leaves this new account as the last one, so its own request
  // is refused at the end.
  std::int64_t second = user("second@x.id", "admin");
  DeletionRequest again = request(admin_);
  auto approved = DecideDeletion(store(), {}, again.ID, admin_, true);
  ASSERT_TRUE(approved) << approved.error().text();
  EXPECT_FALSE(active(admin_));
  EXPECT_EQ(CountActiveAdmins(store(), {}).value(), 1);

  DeletionRequest lastReq = request(second);
  EXPECT_EQ(DecideDeletion(store(), {}, lastReq.ID, second, true).error().text(), "cannot remove the last active admin");
}

// Two administrators, each approved at the same moment: together they would leave none, so one of
// the two must be refused.
TEST_F(AccountDeletion, ConcurrentApprovalsKeepOneAdmin) {
  std::int64_t other = user("other@x.id", "admin");
  DeletionRequest a = request(admin_);
  DeletionRequest b = request(other);

  Pool* pool = store().PoolOrError().value();
  auto holder = pool->begin();
  ASSERT_TRUE(holder);
  // Locks both administrators' rows from outside. Neither approval can update them before the
  // rollback below, so both are under way together instead of one finishing before the other
  // starts.
  ASSERT_TRUE(holder->query("SELECT id FROM " + store().ConfigSchema() + ".users WHERE role = 'admin' FOR UPDATE"));
  std::atomic<int> ok{0};
  std::vector<std::string> errors(2);
  std::vector<std::thread> deciders;
  const std::int64_t ids[] = {a.ID, b.ID};
  for (int i = 0; i < 2; ++i)
    deciders.emplace_back([&, i] {
      auto r = DecideDeletion(store(), {}, ids[i], admin_, true);
      if (r) ++ok;
      else errors[i] = r.error().text();
    });
  // The pause only gives both threads time to reach the held rows. The expectations hold for
  // either order of the two approvals.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  holder->rollback();
  for (auto& t : deciders) t.join();
  EXPECT_EQ(ok.load(), 1);
  // The winner's slot stays empty, so only the loser's message is compared.
  for (const std::string& e : errors) {
    if (!e.empty()) {
      EXPECT_EQ(e, "cannot remove the last active admin");
    }
  }
  EXPECT_EQ(CountActiveAdmins(store(), {}).value(), 1);
}

// The requester is promoted and the approver deactivated while the approval waits for the request
// row (an outside transaction holds it, widening the window). The approval must judge the
// requester as an administrator by then, the last one, and refuse.
TEST_F(AccountDeletion, ApprovalJudgesTheRequesterUnderTheAdministratorsLocks) {
  // The rounds share one database, so the e-mails carry the round number to stay unique.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::int64_t approver = user(("approver" + std::to_string(round) + "@x.id").c_str(), "admin");
    const std::int64_t requester = user(("requester" + std::to_string(round) + "@x.id").c_str(), "staff");
    // Switches off the fixture's administrator and those left by earlier rounds. In round 1, for
    // example, requester0 is still an active administrator from round 0. Only this round's
    // approver may count.
    db_->exec("UPDATE users SET is_active = FALSE WHERE role = 'admin' AND id <> " + std::to_string(approver));
    ASSERT_EQ(CountActiveAdmins(store(), {}).value(), 1);
    DeletionRequest req = request(requester);

    Pool* pool = store().PoolOrError().value();
    auto holder = pool->begin();
    ASSERT_TRUE(holder);
    // Holds the request row, so the approval stops at its own FOR UPDATE on that row until the
    // rollback.
    ASSERT_TRUE(holder->query("SELECT id FROM " + store().ConfigSchema() + ".deletion_requests WHERE id = $1 FOR UPDATE",
                              {req.ID}));
    Result<DeletionRequest> decided = std::unexpected(Error("not run"));
    std::thread approval([&] { decided = DecideDeletion(store(), {}, req.ID, approver, true); });
    // Wait (bounded) until the approval's statement is queued behind the held row.
    bool waiting = false;
    // At most 500 tries with 20 ms between them, so about ten seconds before the wait is given up.
    for (int i = 0; i < 500 && !waiting; ++i) {
      // A session queued for a lock shows its statement in pg_stat_activity. The probe's own text
      // contains the same pattern, so it is left out by the last condition.
      waiting = db_->value("SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE "
                           "'%deletion_requests%FOR UPDATE%' AND query NOT LIKE '%pg_stat_activity%'") != "0";
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(waiting);

    // The promotion must come first: while the approver is the only active administrator, its
    // deactivation would be refused. Both calls also have to finish while the approval is queued,
    // so the approval may not hold locks on these accounts yet.
    ASSERT_TRUE(ChangeUserRole(store(), {}, requester, "admin"));
    ASSERT_TRUE(ChangeUserActive(store(), {}, approver, false));
    holder->rollback();
    approval.join();

    ASSERT_FALSE(decided);
    EXPECT_TRUE(is(decided.error(), ErrLastActiveAdmin)) << decided.error().text();
    EXPECT_TRUE(active(requester));
    // The approval began when the requester was staff, yet nothing of it may remain: the request
    // is still open and the requester is now the one active administrator.
    EXPECT_EQ(status(req.ID), "pending");
    EXPECT_EQ(CountActiveAdmins(store(), {}).value(), 1);
  }
}

// Demotion and deactivation keep the last active administrator; inactive and staff accounts are
// not counted.
TEST_F(AccountDeletion, RoleAndActivationChangesKeepTheLastAdmin) {
  const std::int64_t dormant = user("dormant@x.id", "admin");
  ASSERT_TRUE(SetUserActive(store(), {}, dormant, false));
  struct Case {
    // Kept as a function so that the change runs inside the loop, on the state left by the cases
    // before it.
    std::function<Result<void>()> change;
    bool refused;
  };
  // The cases build on each other and cannot be reordered. The last is refused only because the
  // one before it deactivated admin_, which leaves staff_ as the single active administrator.
  const Case cases[] = {
      {[&] { return ChangeUserRole(store(), {}, admin_, "staff"); }, true},
      {[&] { return ChangeUserActive(store(), {}, admin_, false); }, true},
      {[&] { return ChangeUserRole(store(), {}, dormant, "staff"); }, false},
      {[&] { return ChangeUserActive(store(), {}, staff_, false); }, false},
      {[&] { return ChangeUserRole(store(), {}, staff_, "admin"); }, false},  // now two: admin_ and a deactivated staff_
      {[&] { return ChangeUserActive(store(), {}, staff_, true); }, false},   // two active administrators
      {[&] { return ChangeUserActive(store(), {}, admin_, false); }, false},
      {[&] { return ChangeUserRole(store(), {}, staff_, "staff"); }, true},
  };
  int i = 0;
  for (const Case& c : cases) {
    auto r = c.change();
    EXPECT_EQ(!r, c.refused) << "case " << i << ": " << (r ? "" : r.error().text());
    if (!r) {
      EXPECT_TRUE(is(r.error(), ErrLastActiveAdmin)) << r.error().text();
    }
    // Checked after each case, refused or not, so a step that breaks the rule is caught where it
    // happens.
    EXPECT_GE(CountActiveAdmins(store(), {}).value(), 1);
    ++i;
  }
  auto unknown = ChangeUserActive(store(), {}, 999, false);
  EXPECT_EQ(unknown.error().text(), "user 999 not found");
}

TEST_F(AccountDeletion, AuditEntries) {
  ASSERT_TRUE(Audit(store(), {}, admin_, "user.role", staff_, "staff -> admin"));
  ASSERT_TRUE(Audit(store(), {}, std::nullopt, "user.role", std::nullopt, ""));
  ASSERT_TRUE(Audit(store(), {}, staff_, "login", std::nullopt, "from desktop"));
  EXPECT_EQ(AuditCount(store(), {}, "user.role").value(), 2);
  EXPECT_EQ(AuditCount(store(), {}, "login").value(), 1);
  EXPECT_EQ(AuditCount(store(), {}, "nothing").value(), 0);
  // COALESCE is needed because joining text with NULL gives NULL, and string_agg would then skip
  // the entry. The second entry, without ids or details, appears as "-/-/".
  EXPECT_EQ(db_->value("SELECT string_agg(COALESCE(actor_id::text, '-') || '/' || COALESCE(target_user_id::text, '-') || "
                       "'/' || details, ',' ORDER BY id) FROM auth_audit"),
            std::to_string(admin_) + "/" + std::to_string(staff_) + "/staff -> admin,-/-/," + std::to_string(staff_) +
                "/-/from desktop");

  // No account has id 999, so the foreign key on the actor refuses the row. The error keeps its
  // PostgreSQL code 23503 (foreign key violation) beneath the added prefix.
  auto unknown = Audit(store(), {}, 999, "x", std::nullopt, "");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().text().starts_with("write audit entry: ")) << unknown.error().text();
  EXPECT_TRUE(is_pg_error(unknown.error(), "23503"));
}

}  // namespace
}  // namespace kivo::store
