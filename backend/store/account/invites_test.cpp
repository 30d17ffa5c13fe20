/*
 * Exercises the invite and password operations against a migrated PostgreSQL store. Each test
 * builds its own store with one account, whose hash starts as "old-hash", and passes times as
 * offsets from t0, so expiry is tested without waiting. Effects are read back through GetUserByID,
 * GetSession or plain SQL. Steps within a test build on the state left by earlier ones, so their
 * order matters.
 */
#include "backend/store/account/invites.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "backend/store/account/sessions.h"
#include "backend/store/account/users.h"
#include "backend/store/db/test_store.h"
#include "base/text.h"

namespace kivo::store {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;

// This is 2026-01-01T00:00:00Z. The redemption test spells that date out in SQL, so the two must
// change together.
const Time t0 = Time::from_unix_micros(1'767'225'600'000'000);
// Microseconds let a test stop one step short of an expiry; hours and minutes convert implicitly.
Time at(microseconds d) { return Time{t0.point + d}; }

class Invites : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<testsupport::MigratedStore>("invites");
    ana_ = CreateUser(store(), {}, "ana@x.id", "Ana", "old-hash", "staff").value().ID;
  }
  const Store& store() const { return db_->store(); }
  // Uses EXPECT because gtest's fatal ASSERT macros work only in functions returning void; a
  // failed issue is recorded and the test goes on.
  std::string issue(Time expiry) {
    auto code = IssueInviteToken(store(), {}, ana_, expiry);
    EXPECT_TRUE(code) << code.error().text();
    return code.value_or("");
  }
  bool live(const std::string& code, Time now) { return InviteTokenIsLive(store(), {}, code, now).value(); }
  // Reads the account afresh on each call, so assertions see the latest write.
  AuthUser ana() { return GetUserByID(store(), {}, ana_).value(); }
  std::unique_ptr<testsupport::MigratedStore> db_;
  std::int64_t ana_ = 0;
};

TEST_F(Invites, CodeFormAndOnlyTheLatestCodeCounts) {
  const std::string first = issue(at(hours(1)));
  const std::string second = issue(at(hours(1)));
  EXPECT_EQ(second.size(), 64u);
  EXPECT_EQ(second.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A count of one shows that the first code's row was deleted, not merely outdated.
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM invite_tokens"), "1");
  EXPECT_EQ(db_->value("SELECT token_hash FROM invite_tokens"), inviteTokenDigest(second));
  // The well-known SHA-256 test vector for "abc" pins algorithm and letter case; changing either
  // would orphan the digests already stored.
  EXPECT_EQ(inviteTokenDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ana().PasswordHash, "old-hash") << "issuing a code leaves the password alone";

  // Its hour has not passed at t0, so replacement alone explains the refusal.
  EXPECT_FALSE(live(first, t0));
  EXPECT_TRUE(is(RedeemInviteToken(store(), {}, first, "new-hash", t0).error(), ErrInvalidInviteToken));
  auto id = RedeemInviteToken(store(), {}, second, "new-hash", t0);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, ana_);

  // The fixture creates a single account, and 999 stands for an id that does not exist.
  EXPECT_EQ(IssueInviteToken(store(), {}, 999, at(hours(1))).error().text(), "user 999 not found");
  ASSERT_TRUE(SetUserActive(store(), {}, ana_, false));
  EXPECT_TRUE(IssueInviteToken(store(), {}, ana_, at(hours(1)))) << "inactive accounts may receive codes";
}

TEST_F(Invites, RedemptionIsSingleUseAndSignsOutEverywhere) {
  // Raised first so that its clearing by the redemption can be observed.
  ASSERT_TRUE(SetMustChangePassword(store(), {}, ana_, true));
  // The sessions' times lie hours after t0, so the errors below come from revocation and not from
  // expiry.
  ASSERT_TRUE(CreateSession(store(), {}, ana_, "s1", at(hours(8)), at(hours(100)), false));
  ASSERT_TRUE(CreateSession(store(), {}, ana_, "s2", at(hours(8)), at(hours(100)), true));
  const std::string code = issue(at(hours(1)));

  // A blank hash is refused before the code is consumed.
  EXPECT_EQ(RedeemInviteToken(store(), {}, code, " \t", t0).error().text(), "password hash is required");
  EXPECT_TRUE(live(code, t0));

  ASSERT_TRUE(RedeemInviteToken(store(), {}, code, "new-hash", at(minutes(5))));
  EXPECT_EQ(ana().PasswordHash, "new-hash");
  EXPECT_FALSE(ana().MustChangePassword);
  for (const char* d : {"s1", "s2"})
    EXPECT_EQ(as<SessionError>(GetSession(store(), {}, d, t0).error())->Code, "session_revoked");
  // used_at holds the time passed by the caller, t0 plus five minutes, and not the database's
  // clock.
  EXPECT_EQ(db_->value("SELECT used_at = '2026-01-01T00:05:00Z' FROM invite_tokens"), "t");

  // Six minutes is well inside the code's hour, so it is refused for having been used.
  EXPECT_FALSE(live(code, at(minutes(6))));
  auto again = RedeemInviteToken(store(), {}, code, "third-hash", at(minutes(6)));
  EXPECT_EQ(again.error().text(), "invalid or expired invite token");
  EXPECT_EQ(ana().PasswordHash, "new-hash");
}

TEST_F(Invites, ResetLocksThePasswordEndsSessionsAndReplacesTheCodeTogether) {
  ASSERT_TRUE(CreateSession(store(), {}, ana_, "s1", at(hours(8)), at(hours(100)), false));
  const std::string earlier = issue(at(hours(1)));

  // A failure at the last step (the new code's row) leaves everything as it was.
  db_->exec(
      "CREATE FUNCTION refuse_invite() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'no invites'; END $$;"
      "CREATE TRIGGER refuse_invite BEFORE INSERT ON invite_tokens FOR EACH ROW EXECUTE FUNCTION refuse_invite()");
  // The trigger fires on the INSERT, after the password update, the session revocation and the
  // DELETE have run, so the checks below prove that all three are rolled back.
  auto failed = ResetPassword(store(), {}, ana_, "locked-hash", at(hours(1)));
  ASSERT_FALSE(failed);
  // Only the prefix is compared, as the rest is the database's own wording.
  EXPECT_TRUE(failed.error().text().starts_with("insert invite token: ")) << failed.error().text();
  EXPECT_EQ(ana().PasswordHash, "old-hash");
  EXPECT_FALSE(ana().MustChangePassword);
  EXPECT_TRUE(GetSession(store(), {}, "s1", t0));
  EXPECT_TRUE(live(earlier, t0));
  // Without this the second reset would fail in the same way.
  db_->exec("DROP TRIGGER refuse_invite ON invite_tokens");

  auto code = ResetPassword(store(), {}, ana_, "locked-hash", at(hours(1)));
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(ana().PasswordHash, "locked-hash");
  EXPECT_TRUE(ana().MustChangePassword);
  EXPECT_EQ(as<SessionError>(GetSession(store(), {}, "s1", t0).error())->Code, "session_revoked");
  EXPECT_FALSE(live(earlier, t0));
  EXPECT_TRUE(live(*code, t0));
  ASSERT_TRUE(RedeemInviteToken(store(), {}, *code, "chosen-hash", t0));
  EXPECT_EQ(ana().PasswordHash, "chosen-hash");
  EXPECT_FALSE(ana().MustChangePassword);

  // The error must carry both the readable text and the kind that is() matches.
  auto unknown = ResetPassword(store(), {}, 999, "locked-hash", at(hours(1)));
  EXPECT_EQ(unknown.error().text(), "user 999 not found");
  EXPECT_TRUE(is(unknown.error(), ErrUserNotFound));
  EXPECT_EQ(ResetPassword(store(), {}, ana_, " ", at(hours(1))).error().text(), "password hash is required");
}

TEST_F(Invites, ExpiryAndExactText) {
  const std::string code = issue(at(hours(1)));
  std::string upper = code;
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string code;
    microseconds when;
    bool live;
  };
  // With expiry at one hour, the condition expires_at > now holds at one hour less a microsecond
  // and fails at exactly one hour. The altered texts are tried at t0, where only their spelling
  // can cause the refusal.
  const Case cases[] = {
      {code, hours(1) - microseconds(1), true},
      {code, hours(1), false},  // at its expiry instant the code is gone
      {upper, hours(0), false},
      {code + " ", hours(0), false},
      {" " + code, hours(0), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(live(c.code, at(c.when)), c.live) << c.code << " at " << c.when.count();
    // The live case is not redeemed here: that would consume the code, and the expiry case after
    // it would be refused for the wrong reason.
    if (!c.live) {
      EXPECT_TRUE(is(RedeemInviteToken(store(), {}, c.code, "h", at(c.when)).error(), ErrInvalidInviteToken));
    }
  }
  EXPECT_EQ(ana().PasswordHash, "old-hash");
  // Comes last because it uses up the code; it shows redemption honours the same final microsecond
  // as the live check.
  EXPECT_TRUE(RedeemInviteToken(store(), {}, code, "h", at(hours(1) - microseconds(1))));
}

TEST_F(Invites, DirectPasswordWrites) {
  // mustChange is the flag expected after the write, not an input. The id stays a parameter so
  // that each write can also be aimed at an unknown account.
  struct Case {
    std::function<Result<void>(std::int64_t, std::string_view)> write;
    std::string_view hash;
    std::string error;  // "" when it succeeds
    bool mustChange;
  };
  // The rows share one account and run in order: the first raises the flag, the second clears it,
  // and the two refused writes must leave it cleared.
  const Case cases[] = {
      {[&](auto id, auto h) { return SetPassword(store(), {}, id, h); }, "set-hash", "", true},
      {[&](auto id, auto h) { return UpdatePassword(store(), {}, id, h); }, "own-hash", "", false},
      {[&](auto id, auto h) { return SetPassword(store(), {}, id, h); }, " \n", "password hash is required", false},
      {[&](auto id, auto h) { return UpdatePassword(store(), {}, id, h); }, "", "password hash is required", false},
  };
  for (const Case& c : cases) {
    auto r = c.write(ana_, c.hash);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(ana().PasswordHash, c.hash);
    } else {
      EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(ana().MustChangePassword, c.mustChange) << c.hash;
    // "x" passes the blank check, so the call reaches the UPDATE and fails on the missing row.
    EXPECT_EQ(c.write(999, "x").error().text(), "user 999 not found");
  }

  // The rehash is a compare-and-swap against the hash the caller read.
  EXPECT_FALSE(RehashPassword(store(), {}, ana_, "stale-hash", "fresh-hash").value());
  EXPECT_EQ(ana().PasswordHash, "own-hash");
  // "own-hash" is what the table's second row left behind, so this comparison matches.
  EXPECT_TRUE(RehashPassword(store(), {}, ana_, "own-hash", "fresh-hash").value());
  EXPECT_EQ(ana().PasswordHash, "fresh-hash");
  // The expected hash is the fixture account's current one, yet the id must match as well.
  EXPECT_FALSE(RehashPassword(store(), {}, 999, "fresh-hash", "x").value());
  EXPECT_EQ(RehashPassword(store(), {}, ana_, "fresh-hash", "  ").error().text(), "password hash is required");
}

}  // namespace
}  // namespace kivo::store
