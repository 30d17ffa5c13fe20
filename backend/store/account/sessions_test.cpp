/*
 * Exercises the session store through its public functions, giving them times as offsets from a
 * fixed origin so that deadlines can be probed to the microsecond without waiting. SetUp builds a
 * store with two accounts, ana as staff and budi as admin; tests open sessions under readable
 * digests and compare refusal codes, returned deadlines or values read straight from the table.
 * The purge test uses the real clock instead, because it sets revocation times with the database's
 * NOW().
 */
#include "backend/store/account/sessions.h"

#include <gtest/gtest.h>

#include "backend/store/db/test_store.h"

namespace kivo::store {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;

// A fixed origin works because GetSession compares the deadlines with the now it is given. Only
// revoked_at and the first last_seen_at follow the database's clock.
const Time t0 = Time::from_unix_micros(1'767'225'600'000'000);  // 2026-01-01T00:00:00Z
Time at(microseconds d) { return Time{t0.point + d}; }

// Several tests query the sessions table without a WHERE, so they rely on SetUp leaving them a
// table that holds only their own rows.
class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<testsupport::MigratedStore>("sessions");
    ana_ = CreateUser(store(), {}, "ana@x.id", "Ana", "h", "staff").value().ID;
    budi_ = CreateUser(store(), {}, "budi@x.id", "Budi", "h", "admin").value().ID;
  }
  const Store& store() const { return db_->store(); }
  // ASSERT_TRUE returns from this helper alone: a failed insert marks the test as failed, but the
  // test's body carries on.
  void open(std::int64_t user, const char* digest, Time idle, Time cap, bool remembered = false) {
    auto r = CreateSession(store(), {}, user, digest, idle, cap, remembered);
    ASSERT_TRUE(r) << r.error().text();
  }
  // An error without the payload comes back with its text, so a comparison with an expected code
  // fails and shows the real cause instead of dereferencing null.
  std::string code(const Error& err) {
    const SessionError* se = as<SessionError>(err);
    return se ? se->Code : "(plain) " + err.text();
  }
  std::unique_ptr<testsupport::MigratedStore> db_;
  std::int64_t ana_ = 0, budi_ = 0;
};

// Each deadline is probed one microsecond before, when the session is live, and at the exact
// instant, when it has expired. For "capped" the cap at 2 h must win although the idle deadline is
// 8 h.
TEST_F(Sessions, ValidationAtTheDeadlines) {
  open(ana_, "idle", at(hours(8)), at(days(7)));
  open(ana_, "capped", at(hours(8)), at(hours(2)));  // a cap nearer than the idle deadline

  struct Case {
    const char* digest;
    microseconds when;
    const char* want;  // "" for a live session
  };
  const Case cases[] = {
      {"idle", hours(8) - microseconds(1), ""},
      {"idle", hours(8), "session_expired"},
      {"idle", hours(9), "session_expired"},
      {"capped", hours(2) - microseconds(1), ""},
      {"capped", hours(2), "session_expired"},
      {"nothing", hours(0), "session_invalid"},
  };
  for (const Case& c : cases) {
    auto s = GetSession(store(), {}, c.digest, at(c.when));
    if (*c.want == 0) {
      ASSERT_TRUE(s) << c.digest << ": " << s.error().text();
      EXPECT_EQ(s->User.ID, ana_);
      EXPECT_EQ(s->User.Email, "ana@x.id");
    } else {
      ASSERT_FALSE(s) << c.digest;
      EXPECT_EQ(code(s.error()), c.want) << c.digest << " at " << c.when.count();
    }
  }

  // The two deadlines differ, so reading their columns in the wrong order would show here.
  auto live = GetSession(store(), {}, "idle", t0);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->Session.ExpiresAt, at(hours(8)));
  EXPECT_EQ(live->Session.AbsoluteExpiresAt, at(days(7)));
  EXPECT_FALSE(live->Session.Remembered);
  EXPECT_EQ(GetSessionUser(store(), {}, "idle", t0)->ID, ana_);
  // CreateSession sets last_seen_at with NOW(), which PostgreSQL keeps constant within a
  // transaction, so it equals the created_at of the same insert until something writes it again.
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM sessions WHERE last_seen_at <> created_at"), "0") << "validation writes nothing";
}

// Sessions that fail two tests at once show which is made first. At 2 h, "revoked-and-expired" is
// revoked and past its 1 h deadline, and "expired-inactive" is past its deadline on a deactivated
// account.
TEST_F(Sessions, RefusalsInTheirOrder) {
  open(ana_, "revoked-and-expired", at(hours(1)), at(hours(1)));
  open(budi_, "expired-inactive", at(hours(1)), at(hours(1)));
  open(budi_, "live-inactive", at(hours(8)), at(days(7)));
  ASSERT_TRUE(RevokeSession(store(), {}, "revoked-and-expired"));
  // SetUserActive leaves the sessions alone. ChangeUserActive would revoke them as well, and both
  // of budi's cases would then report session_revoked.
  ASSERT_TRUE(SetUserActive(store(), {}, budi_, false));

  struct Case {
    const char* digest;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"unknown", "session_invalid", "invalid session"},
      {"revoked-and-expired", "session_revoked", "session was signed out"},
      {"expired-inactive", "session_expired", "session expired"},
      {"live-inactive", "session_inactive", "account is inactive"},
  };
  for (const Case& c : cases) {
    auto s = GetSessionUser(store(), {}, c.digest, at(hours(2)));
    ASSERT_FALSE(s) << c.digest;
    const SessionError* se = as<SessionError>(s.error());
    ASSERT_NE(se, nullptr) << s.error().text();
    EXPECT_EQ(se->Code, c.code);
    EXPECT_EQ(se->Message, c.message);
    EXPECT_EQ(s.error().text(), c.message);
  }
  // Re-activation makes the session usable again while its deadlines hold.
  ASSERT_TRUE(SetUserActive(store(), {}, budi_, true));
  EXPECT_TRUE(GetSession(store(), {}, "live-inactive", at(hours(2))));

  // A default Store cannot be read. Its error must carry no SessionError, which is how a caller
  // tells a database failure from a refused session.
  auto plain = GetSession(Store{}, {}, "x", t0);
  EXPECT_EQ(as<SessionError>(plain.error()), nullptr);
}

TEST_F(Sessions, RenewalNeverCrossesTheCap) {
  open(ana_, "s", at(hours(8)), at(days(7)));

  // Renewing at 7 h with 8 h idle gives 15 h, well under the cap of 7 days, so nothing is cut off.
  auto r1 = RenewSession(store(), {}, "s", at(hours(7)), hours(8));
  ASSERT_TRUE(r1) << r1.error().text();
  EXPECT_EQ(r1->ExpiresAt, at(hours(15)));
  EXPECT_EQ(r1->LastSeenAt, at(hours(7)));
  EXPECT_EQ(r1->AbsoluteExpiresAt, at(days(7)));
  EXPECT_TRUE(r1->CanRenew(at(hours(7))));
  // 14 h lies past the original 8 h deadline, so this read succeeds only if the renewal reached
  // the row.
  auto stored = GetSession(store(), {}, "s", at(hours(14)));
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(stored->Session.ExpiresAt, at(hours(15)));
  EXPECT_EQ(stored->Session.LastSeenAt, at(hours(7)));

  // A session in its last hours before the cap.
  open(ana_, "late", at(days(7) - hours(2)), at(days(7)));
  // One hour before the idle deadline and three before the cap: adding 8 h would land 5 h past the
  // cap, so the result is the cap itself.
  const Time nearCap = at(days(7) - hours(3));
  auto capped = RenewSession(store(), {}, "late", nearCap, hours(8));
  ASSERT_TRUE(capped) << capped.error().text();
  EXPECT_EQ(capped->ExpiresAt, at(days(7)));
  EXPECT_FALSE(capped->CanRenew(nearCap));

  // RenewSession does not ask CanRenew, so a session whose deadline already sits on the cap still
  // renews: the deadline stays and LastSeenAt moves.
  auto again = RenewSession(store(), {}, "late", at(days(7) - hours(1)), hours(8));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->ExpiresAt, at(days(7)));
  EXPECT_EQ(again->LastSeenAt, at(days(7) - hours(1)));

  // Both calls come exactly at the stored deadline, 7 days for "late" and the renewed 15 h for
  // "s", and the instant itself is too late.
  EXPECT_EQ(code(RenewSession(store(), {}, "late", at(days(7)), hours(8)).error()), "session_expired");
  EXPECT_EQ(code(RenewSession(store(), {}, "s", at(hours(15)), hours(8)).error()), "session_expired");
}

TEST_F(Sessions, RenewingARefusedSessionChangesNothing) {
  open(ana_, "gone", at(hours(8)), at(days(7)));
  ASSERT_TRUE(RevokeSession(store(), {}, "gone"));
  // The table holds one row, so no WHERE is needed. The joined text covers both columns that a
  // renewal writes.
  const std::string before = db_->value("SELECT expires_at::text || last_seen_at::text FROM sessions");
  EXPECT_EQ(code(RenewSession(store(), {}, "gone", at(hours(1)), hours(8)).error()), "session_revoked");
  EXPECT_EQ(code(RenewSession(store(), {}, "none", at(hours(1)), hours(8)).error()), "session_invalid");
  EXPECT_EQ(db_->value("SELECT expires_at::text || last_seen_at::text FROM sessions"), before);
}

// Tests the predicate without a store. In the last case the idle deadline of 8 h is long past, yet
// the answer is true: CanRenew compares that deadline with the cap, not with now, so it does not
// prove that a session is live.
TEST(SessionInfo, CanRenew) {
  struct Case {
    microseconds idle, cap, now;
    bool want;
  };
  const Case cases[] = {
      {hours(8), days(7), hours(1), true},
      {days(7), days(7), hours(1), false},  // the idle deadline already sits on the cap
      {hours(8), days(7), days(7), false},  // the cap has passed
      {hours(8), days(7), days(7) - microseconds(1), true},
  };
  for (const Case& c : cases) EXPECT_EQ((SessionInfo{at(c.idle), at(c.cap), t0, false}.CanRenew(at(c.now))), c.want);
}

// The session of budi is the control: it must stay live through every revocation aimed at ana.
TEST_F(Sessions, Revocations) {
  for (const char* d : {"keep", "other1", "other2"}) open(ana_, d, at(hours(8)), at(days(7)));
  open(budi_, "budi", at(hours(8)), at(days(7)));

  ASSERT_TRUE(RevokeOtherUserSessions(store(), {}, ana_, "keep"));
  EXPECT_TRUE(GetSession(store(), {}, "keep", t0));
  EXPECT_EQ(code(GetSession(store(), {}, "other1", t0).error()), "session_revoked");
  EXPECT_EQ(code(GetSession(store(), {}, "other2", t0).error()), "session_revoked");
  EXPECT_TRUE(GetSession(store(), {}, "budi", t0));

  // A repeated revocation keeps the first instant; revoking nothing is no error.
  db_->exec("UPDATE sessions SET revoked_at = '2020-01-01T00:00:00Z' WHERE token_hash = 'other1'");
  // "other1" now has a back-dated revocation that this call must not overwrite, while "keep" is
  // still live and must be revoked by it.
  ASSERT_TRUE(RevokeUserSessions(store(), {}, ana_));
  EXPECT_EQ(db_->value("SELECT revoked_at = '2020-01-01T00:00:00Z' FROM sessions WHERE token_hash = 'other1'"), "t");
  EXPECT_EQ(code(GetSession(store(), {}, "keep", t0).error()), "session_revoked");
  EXPECT_TRUE(RevokeSession(store(), {}, "unknown"));
  EXPECT_TRUE(RevokeUserSessions(store(), {}, 999));
  EXPECT_TRUE(GetSession(store(), {}, "budi", t0));
}

// With the present as cut-off two rows go: the one revoked a minute ago, despite three days left,
// and the one idle-expired an hour ago, despite a cap a week away.
TEST_F(Sessions, StaleSessionsArePurged) {
  const Time real = kivo::now();
  auto in = [&](microseconds d) { return Time{real.point + d}; };
  open(ana_, "revoked-minute-ago", in(days(3)), in(days(7)));
  db_->exec("UPDATE sessions SET revoked_at = NOW() - INTERVAL '1 minute' WHERE token_hash = 'revoked-minute-ago'");
  open(ana_, "live", in(hours(1)), in(days(7)));
  open(ana_, "idle-expired", in(-hours(1)), in(days(7)));
  open(budi_, "revoked-later", in(days(3)), in(days(7)));
  // A revocation one minute after the cut-off keeps its row. The minute also absorbs small
  // differences between the test's clock and the database's.
  db_->exec("UPDATE sessions SET revoked_at = NOW() + INTERVAL '1 minute' WHERE token_hash = 'revoked-later'");

  auto n = DeleteStaleSessions(store(), {}, real);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(db_->value("SELECT string_agg(token_hash, ',' ORDER BY token_hash) FROM sessions"), "live,revoked-later");
}

}  // namespace
}  // namespace kivo::store
