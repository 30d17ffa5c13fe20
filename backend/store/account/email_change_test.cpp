/*
 * Exercises the e-mail format rule alone and the change of an account's e-mail against a migrated
 * PostgreSQL database. The fixture makes a staff account that asks and an administrator that
 * decides; the tests follow a request from proposal to decision and also set an e-mail directly.
 * Sign-out is observed by opening sessions beforehand and reading their state afterwards. The race
 * tests run the store functions from several threads and accept any winner.
 */
#include "backend/store/account/email_change.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backend/store/account/sessions.h"
#include "backend/store/account/users.h"
#include "backend/store/db/test_store.h"

namespace kivo::store {
namespace {

// Given as both times of a session, so that only a sign-out can make it unusable during a test.
const Time kFarAway = Time::from_unix_micros(4'102'444'800'000'000);  // 2100-01-01

class EmailChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<testsupport::MigratedStore>("email_change");
    // The two accounts use different domains and spellings, so an error text that quotes an
    // address shows which account it collided with.
    ana_ = CreateUser(store(), {}, "ana@example.com", "Ana Putri", "h", "staff").value().ID;
    budi_ = CreateUser(store(), {}, "budi@x.id", "Budi", "h", "admin").value().ID;
  }
  const Store& store() const { return db_->store(); }
  // ASSERT is possible because the helper returns nothing. It leaves only the helper, so the
  // calling test still runs on after a failure.
  void openSession(std::int64_t user, const char* digest) {
    ASSERT_TRUE(CreateSession(store(), {}, user, digest, kFarAway, kFarAway, false));
  }
  // "live" for a usable session, else the refusal's code.
  std::string sessionState(const char* digest) {
    auto s = GetSession(store(), {}, digest, kivo::now());
    if (s) return "live";
    const SessionError* se = as<SessionError>(s.error());
    // The prefix marks an error that is not a SessionError, so its text cannot be mistaken for a
    // code such as "session_revoked".
    return se ? se->Code : "(plain) " + s.error().text();
  }
  std::string emailOf(std::int64_t id) { return GetUserByID(store(), {}, id).value().Email; }
  // Counts the rows of all accounts in any status, so it also notices a request that should not
  // have been stored.
  std::string requestCount() { return db_->value("SELECT COUNT(*) FROM email_change_requests"); }

  std::unique_ptr<testsupport::MigratedStore> db_;
  std::int64_t ana_ = 0, budi_ = 0;
};

TEST(EmailFormat, OneAtWithTextOnBothSidesAndNoBlank) {
  struct Case {
    const char* email;
    bool valid;
  };
  // Blanks around the address are trimmed first, so the second case passes while a space inside
  // fails. The ideographic and no-break spaces are trimmed too, which leaves an empty text.
  const Case cases[] = {
      {"a@b", true},  // no dot required
      {" a@b.co \t", true},
      {"a@b@c", false},
      {"@b.co", false},
      {"a@", false},
      {"a b@c.co", false},
      {"", false},
      {"   ", false},
      {"\u3000\u00a0", false},
      {"ab.co", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidEmailFormat(c.email), c.valid) << c.email;
}

// Every refusal comes before the insert: no request row is left behind.
TEST_F(EmailChanges, RequestRefusals) {
  struct Case {
    const char* proposal;
    const char* error;
  };
  // The last two cases differ from the stored addresses in letter case and, for the first of them,
  // in blanks. They show that the comparison ignores both and that the message quotes the
  // normalised form.
  const Case cases[] = {
      {"a@b@c.id", "invalid email address"},
      {"@x.id", "invalid email address"},
      {"ana@", "invalid email address"},
      {"ana new@x.id", "invalid email address"},
      {" \t ", "invalid email address"},
      {" ANA@Example.com ", "already using email \"ana@example.com\""},
      {"Budi@X.ID", "email \"budi@x.id\" is already in use"},
  };
  for (const Case& c : cases) {
    auto r = RequestEmailChange(store(), {}, ana_, c.proposal);
    ASSERT_FALSE(r) << c.proposal;
    EXPECT_EQ(r.error().text(), c.error) << c.proposal;
  }
  // Checks the identity of the error as well as its text, since callers can test for it with is().
  EXPECT_TRUE(is(RequestEmailChange(store(), {}, ana_, "x").error(), ErrInvalidEmailAddress));
  // The address is fine here; the request fails while reading the account, before it gets to the
  // insert.
  EXPECT_EQ(RequestEmailChange(store(), {}, 999, "new@x.id").error().text(), "get user: no rows in result set");
  EXPECT_EQ(requestCount(), "0");
  EXPECT_EQ(RequestEmailChange(Store{}, {}, ana_, "new@x.id").error().text(), "Postgres store is not initialized");
}

TEST_F(EmailChanges, APendingRequestIsReturnedUnchanged) {
  auto first = RequestEmailChange(store(), {}, ana_, "  Ana.New@Host ");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->ProposedEmail, "ana.new@host");
  EXPECT_EQ(first->Status, "pending");
  EXPECT_EQ(first->UserID, ana_);
  EXPECT_EQ(first->Email, "ana@example.com");
  EXPECT_EQ(first->DisplayName, "Ana Putri");

  auto second = RequestEmailChange(store(), {}, ana_, "other@host");
  ASSERT_TRUE(second) << second.error().text();
  // Whole-record equality shows that the second proposal, "other@host", was dropped and did not
  // overwrite the first.
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(requestCount(), "1");

  auto pending = ListEmailChangeRequests(store(), {});
  ASSERT_TRUE(pending) << pending.error().text();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0], *first);
  auto mine = ListUserEmailChangeRequests(store(), {}, ana_);
  ASSERT_TRUE(mine) << mine.error().text();
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ((*mine)[0].ProposedEmail, "ana.new@host");
  EXPECT_EQ((*mine)[0].Email, "") << "the account's own list leaves the current e-mail empty";
  EXPECT_TRUE(ListUserEmailChangeRequests(store(), {}, budi_)->empty());
}

// Two requests that race both end with the one pending row.
TEST_F(EmailChanges, ConcurrentRequestsShareOneRow) {
  constexpr int kWriters = 4;
  // Filled with errors, so a slot that no thread wrote would fail below. Every thread has an
  // element of its own, so no lock is needed.
  std::vector<Result<EmailChangeRequest>> results(kWriters, std::unexpected(Error("not run")));
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] { results[i] = RequestEmailChange(store(), {}, ana_, "n" + std::to_string(i) + "@x.id"); });
  for (auto& t : writers) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->ID, results[0]->ID);
    EXPECT_EQ(r->ProposedEmail, results[0]->ProposedEmail);
  }
  EXPECT_EQ(requestCount(), "1");
}

TEST_F(EmailChanges, ApprovalSwitchesTheSignInAndSignsOut) {
  openSession(ana_, "ana-1");
  openSession(ana_, "ana-2");
  // The decider's session is the control: it has to stay live when the requester is signed out.
  openSession(budi_, "budi-1");
  EmailChangeRequest req = RequestEmailChange(store(), {}, ana_, "ana@new.id").value();

  auto decided = DecideEmailChange(store(), {}, req.ID, budi_, true);
  ASSERT_TRUE(decided) << decided.error().text();
  EXPECT_EQ(decided->Status, "approved");
  EXPECT_EQ(decided->ID, req.ID);
  EXPECT_EQ(decided->ProposedEmail, "ana@new.id");
  EXPECT_EQ(decided->RequestedAt, req.RequestedAt);
  EXPECT_EQ(decided->Email, "");

  EXPECT_EQ(emailOf(ana_), "ana@new.id");
  // Looks the account up by address as well, since that is its sign-in identity: the new one must
  // find it and the old one must not.
  EXPECT_EQ(GetUserByEmail(store(), {}, "ana@new.id").value().ID, ana_);
  EXPECT_FALSE(GetUserByEmail(store(), {}, "ana@example.com"));
  EXPECT_EQ(sessionState("ana-1"), "session_revoked");
  EXPECT_EQ(sessionState("ana-2"), "session_revoked");
  EXPECT_EQ(sessionState("budi-1"), "live");
  // One request exists in this test, so the query needs no WHERE. A decider with id 2 gives "2
  // true".
  EXPECT_EQ(db_->value("SELECT decided_by::text || ' ' || (decided_at IS NOT NULL)::text FROM email_change_requests"),
            std::to_string(budi_) + " true");
  EXPECT_TRUE(ListEmailChangeRequests(store(), {})->empty());
}

TEST_F(EmailChanges, DecidedRequestsStayDecided) {
  openSession(ana_, "ana-1");
  EmailChangeRequest req = RequestEmailChange(store(), {}, ana_, "ana@new.id").value();
  auto rejected = DecideEmailChange(store(), {}, req.ID, budi_, false);
  ASSERT_TRUE(rejected) << rejected.error().text();
  EXPECT_EQ(rejected->Status, "rejected");
  EXPECT_EQ(emailOf(ana_), "ana@example.com");
  EXPECT_EQ(sessionState("ana-1"), "live") << "a rejection changes only the request";

  const std::string decided = "email change request " + std::to_string(req.ID) + " already decided";
  // Both choices are refused after the rejection, so neither a late approval nor a repeated
  // rejection can touch the request again.
  for (bool approve : {true, false}) {
    auto again = DecideEmailChange(store(), {}, req.ID, budi_, approve);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), decided);
  }
  EXPECT_EQ(emailOf(ana_), "ana@example.com");
  EXPECT_EQ(DecideEmailChange(store(), {}, 999, budi_, true).error().text(), "email change request 999 not found");

  // After a decision the account may ask again: a new row, listed first.
  auto next = RequestEmailChange(store(), {}, ana_, "ana@second.id");
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_NE(next->ID, req.ID);
  auto mine = ListUserEmailChangeRequests(store(), {}, ana_).value();
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].ID, next->ID);
  EXPECT_EQ(mine[0].Status, "pending");
  EXPECT_EQ(mine[1].Status, "rejected");
}

TEST_F(EmailChanges, AnAddressTakenBeforeApprovalLeavesTheRequestPending) {
  EmailChangeRequest req = RequestEmailChange(store(), {}, ana_, "shared@x.id").value();
  // Takes the proposed address for the other account while the request is open. The capitals show
  // that the collision is found whatever the spelling.
  ASSERT_TRUE(SetUserEmail(store(), {}, budi_, "SHARED@x.id"));

  auto approve = DecideEmailChange(store(), {}, req.ID, budi_, true);
  ASSERT_FALSE(approve);
  EXPECT_EQ(approve.error().text(), "email \"shared@x.id\" is already in use");
  EXPECT_EQ(emailOf(ana_), "ana@example.com");
  // The failed approval must leave the request in the pending list, otherwise it could no longer
  // be decided.
  ASSERT_EQ(ListEmailChangeRequests(store(), {})->size(), 1u);

  // A rejection does not look at the address, so it succeeds although the proposal is still taken.
  auto reject = DecideEmailChange(store(), {}, req.ID, budi_, false);
  ASSERT_TRUE(reject) << reject.error().text();
  EXPECT_EQ(reject->Status, "rejected");
}

// The request row is locked by a decision, so of two decisions at once exactly one applies.
TEST_F(EmailChanges, ConcurrentDecisionsApplyOnce) {
  EmailChangeRequest req = RequestEmailChange(store(), {}, ana_, "ana@new.id").value();
  Pool* pool = store().PoolOrError().value();
  auto holder = pool->begin();
  ASSERT_TRUE(holder);
  // Holds the request row from outside, so both decisions queue for it and neither can finish
  // before the rollback.
  ASSERT_TRUE(holder->query("SELECT id FROM " + store().ConfigSchema() + ".email_change_requests WHERE id = $1 FOR UPDATE",
                            {req.ID}));
  std::atomic<int> ok{0};
  std::vector<std::string> errors(2);
  std::vector<std::thread> deciders;
  for (int i = 0; i < 2; ++i)
    deciders.emplace_back([&, i] {
      // The first thread approves and the second rejects. Which one gets the row first is open, so
      // only the number of successes and the loser's message are checked.
      auto r = DecideEmailChange(store(), {}, req.ID, budi_, i == 0);
      if (r) ++ok;
      else errors[i] = r.error().text();
    });
  // Gives both threads time to reach the locked row; the result is the same if one of them arrives
  // late.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  holder->rollback();
  for (auto& t : deciders) t.join();
  EXPECT_EQ(ok.load(), 1);
  // The successful decision leaves its slot empty, so only the other one's message is compared.
  for (const std::string& e : errors) {
    if (!e.empty()) {
      EXPECT_EQ(e, "email change request " + std::to_string(req.ID) + " already decided");
    }
  }
}

TEST_F(EmailChanges, SetUserEmailDirectly) {
  openSession(ana_, "ana-1");
  // Made before the direct change, to show later that the change neither decides nor alters an
  // open request.
  EmailChangeRequest pending = RequestEmailChange(store(), {}, ana_, "ana@asked.id").value();

  auto changed = SetUserEmail(store(), {}, ana_, "  Ana.Putri@Example.COM\t");
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_EQ(changed->Previous, "ana@example.com");
  EXPECT_EQ(changed->Current, "ana.putri@example.com");
  EXPECT_EQ(emailOf(ana_), "ana.putri@example.com");
  EXPECT_EQ(sessionState("ana-1"), "session_revoked");
  // The list joins the account as it is now, so the entry shows the new e-mail while all the
  // request's own fields stay the same. The expected record is the old one with only that field
  // replaced.
  EXPECT_EQ(ListEmailChangeRequests(store(), {}).value().at(0), [&] {
    EmailChangeRequest r = pending;
    r.Email = "ana.putri@example.com";
    return r;
  }()) << "a pending request is left as it is";

  // The e-mail the account already has: allowed, and it still signs out.
  openSession(ana_, "ana-2");
  auto same = SetUserEmail(store(), {}, ana_, "ANA.PUTRI@example.com");
  ASSERT_TRUE(same) << same.error().text();
  // Equal values show that only the spelling of the input differed. The session opened just before
  // is revoked all the same.
  EXPECT_EQ(same->Previous, same->Current);
  EXPECT_EQ(sessionState("ana-2"), "session_revoked");

  struct Case {
    std::int64_t user;
    const char* email;
    std::string error;
  };
  // The second address is empty and fails the format check. The last one is valid and free, so
  // only the missing account can refuse it.
  const Case cases[] = {
      {ana_, "a@b@c", "invalid email address"},
      {ana_, "", "invalid email address"},
      {ana_, " Budi@X.id", "email \"budi@x.id\" is already in use"},
      {999, "new@x.id", "user 999 not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(SetUserEmail(store(), {}, c.user, c.email).error().text(), c.error) << c.email;
  // None of the refused calls may have changed an address, neither that of the target nor that of
  // the account it collided with.
  EXPECT_EQ(emailOf(ana_), "ana.putri@example.com");
  EXPECT_EQ(emailOf(budi_), "budi@x.id");
}

}  // namespace
}  // namespace kivo::store
