/*
 * Tests the sign-in service against a migrated database: first administrator, sign-in, rate
 * limiting, password rehashing, session renewal, sign-out and role checks. The fixture gives each
 * test a store, a limiter and a service whose clock reads now_, so a test moves time by assigning
 * that member instead of waiting. Tests act through the service and then read the tables with
 * plain SQL where the returned value hides something, such as the password hash. The concurrency
 * and failure tests build further services over the same or a damaged database.
 */
#include "backend/auth/service.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "backend/auth/password.h"
#include "backend/auth/quotation_auth.h"
#include "backend/hooks/direct_database.h"
#include "backend/store/db/test_store.h"

namespace kivo::auth {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using store::AuthUser;
using store::SessionError;

const Time t0 = Time::from_unix_micros(1'767'225'600'000'000);  // 2026-01-01T00:00:00Z
// Expected times are written as a distance from t0, so at(hours(15)) reads as fifteen hours after
// the test's clock began.
Time at(microseconds d) { return Time{t0.point + d}; }

// The prefix marks an error that is no SessionError, so a comparison with a session code fails and
// prints the actual message instead of reading a null pointer.
std::string sessionCode(const Error& err) {
  const SessionError* se = as<SessionError>(err);
  return se ? se->Code : "(plain) " + err.text();
}

// The service holds a lambda over this object and asks it for the time, so a new value in now_
// applies from the next call on. Members are destroyed in reverse order, which releases the
// fixture's hold on the service and limiter before the database goes.
class AuthService : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<store::testsupport::MigratedStore>("auth");
    // Three failures within ten minutes use up an address's tries; the rate limit test below
    // depends on both numbers.
    limiter_ = RateLimiter::Make(3, minutes(10), 100).value();
    service_ = std::make_shared<Service>(db_->store(), limiter_, [this] { return now_; });
  }
  // An account whose password hash is made once per suite: hashing is deliberately slow.
  AuthUser account(std::string_view email, std::string_view role = "staff") {
    // Every account made here has the password "right horse". The function-local static is hashed
    // on the first call and reused by the later ones.
    static const std::string hash = HashPassword("right horse").value();
    auto u = store::CreateUser(db_->store(), {}, email, "Someone", hash, role);
    EXPECT_TRUE(u) << u.error().text();
    return *u;
  }
  // Query results come back as text, which is why counts are compared with "0" and booleans with
  // "t" or "f".
  std::string value(const std::string& sql) { return db_->value(sql); }

  std::unique_ptr<store::testsupport::MigratedStore> db_;
  std::shared_ptr<RateLimiter> limiter_;
  std::shared_ptr<Service> service_;
  Time now_ = t0;
};

TEST_F(AuthService, BootstrapCreatesTheFirstAdministratorOnly) {
  struct Case {
    const char* email;
    const char* name;
    const char* password;
  };
  // Blank counts as missing: a no-break space is no display name, and a blank and a tab are no
  // email. The count after the loop shows that no refused call left a row behind.
  const Case missing[] = {{"a@x.id", "", "pw"}, {"a@x.id", " \u00a0", "pw"}, {" \t", "A", "pw"}, {"a@x.id", "A", ""}};
  for (const Case& c : missing) {
    auto r = service_->Bootstrap({}, c.email, c.name, c.password);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "email, display name, and password are required");
  }
  EXPECT_EQ(service_->UserCount({}).value(), 0);

  // The address is typed with blanks and capitals to show that it is trimmed and lower-cased
  // before it is stored.
  auto admin = service_->Bootstrap({}, "  Boss@X.id ", "The Boss", "first password");
  ASSERT_TRUE(admin) << admin.error().text();
  EXPECT_EQ(admin->Email, "boss@x.id");
  EXPECT_EQ(admin->Role, "admin");
  EXPECT_TRUE(admin->PasswordHash.empty()) << "the hash never leaves the service";
  // The returned record has its hash cleared, so the stored one is read from the table to prove
  // that the password was kept.
  EXPECT_TRUE(VerifyPassword(value("SELECT password_hash FROM users"), "first password"));

  // One existing user is enough to close this path, even for a different address and otherwise
  // valid input.
  auto again = service_->Bootstrap({}, "other@x.id", "Other", "pw");
  EXPECT_EQ(again.error().text(), "bootstrap is disabled: users already exist");
  EXPECT_EQ(service_->UserCount({}).value(), 1);
}

TEST_F(AuthService, SignInIssuesASessionUnderTheRememberChoice) {
  AuthUser ana = account("ana@x.id");
  struct Case {
    bool remember;
    microseconds idle, cap;
  };
  // The idle time sets the first expiry and the cap sets the absolute one, both counted from the
  // sign-in at t0: 8 hours and 7 days without the remember choice, 30 and 90 days with it.
  const Case cases[] = {{false, hours(8), days(7)}, {true, days(30), days(90)}};
  for (const Case& c : cases) {
    auto in = service_->Login({}, "  ANA@X.id\t", "right horse", c.remember);
    ASSERT_TRUE(in) << in.error().text();
    EXPECT_EQ(in->Token.size(), 43u);
    EXPECT_EQ(in->User.ID, ana.ID);
    EXPECT_EQ(in->User.LastLoginAt, t0);
    EXPECT_TRUE(in->User.PasswordHash.empty());

    // The row is found by the digest because the first pass leaves its session in the table; a
    // query without it would match two rows on the second pass.
    const std::string digest = HashSessionToken(in->Token);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sessions WHERE token_hash = '" + in->Token + "'"), "0")
        << "only the digest is stored";
    auto s = service_->ValidateSession({}, in->Token);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->User.ID, ana.ID);
    EXPECT_TRUE(s->User.PasswordHash.empty());
    EXPECT_EQ(s->Session.ExpiresAt, at(c.idle));
    EXPECT_EQ(s->Session.AbsoluteExpiresAt, at(c.cap));
    EXPECT_EQ(s->Session.Remembered, c.remember);
    EXPECT_EQ(value("SELECT remembered FROM sessions WHERE token_hash = '" + digest + "'"), c.remember ? "t" : "f");
    EXPECT_EQ(service_->Validate({}, in->Token)->Email, "ana@x.id");
  }
  EXPECT_EQ(store::GetUserByID(db_->store(), {}, ana.ID)->LastLoginAt, t0);

  // A blank token means that nobody tried to present a session, so it gets ErrMissingSession,
  // while an unknown token is refused with a session code. RenewSession treats a blank one
  // differently, as its own test shows.
  auto blank = service_->Validate({}, " \n");
  EXPECT_TRUE(is(blank.error(), ErrMissingSession));
  EXPECT_EQ(as<SessionError>(blank.error()), nullptr) << "a plain error, not a refusal";
  EXPECT_EQ(sessionCode(service_->Validate({}, "no-such-token").error()), "session_invalid");
}

// Wrong password, empty password, unknown address, inactive account and locked account must give
// one and the same error, so that the answer does not tell a caller which addresses exist or what
// state they are in.
TEST_F(AuthService, RefusedSignInsLookAlike) {
  account("ana@x.id");
  AuthUser off = account("off@x.id");
  ASSERT_TRUE(store::SetUserActive(db_->store(), {}, off.ID, false));
  AuthUser locked = account("locked@x.id");
  // The stored text is not a password hash. The last case types exactly this text as the password,
  // which would get in if the two were ever compared as plain strings.
  db_->exec("UPDATE users SET password_hash = 'locked: redeem an invite' WHERE id = " + std::to_string(locked.ID));

  struct Case {
    const char* email;
    const char* password;
  };
  const Case cases[] = {
      {"ana@x.id", "wrong horse"},
      {"ana@x.id", ""},
      {"nobody@x.id", "right horse"},
      {"off@x.id", "right horse"},
      {"locked@x.id", "locked: redeem an invite"},
  };
  for (const Case& c : cases) {
    auto r = service_->Login({}, c.email, c.password, false);
    ASSERT_FALSE(r) << c.email;
    EXPECT_TRUE(is(r.error(), ErrInvalidCredentials)) << c.email;
    EXPECT_EQ(r.error().text(), "invalid email or password");
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM sessions"), "0");
}

TEST_F(AuthService, RateLimitedByTheNormalisedEmail) {
  account("ana@x.id");
  // Three spellings of one address, one failure each. They reach the limit of three only if the
  // limiter's key is the trimmed, lower-cased email.
  for (const char* typed : {"ana@x.id", " ANA@x.id", "Ana@X.ID\t"})
    EXPECT_TRUE(is(service_->Login({}, typed, "wrong", false).error(), ErrInvalidCredentials));

  // Blocked: even the right password is refused, and the refusal is not counted.
  now_ = at(minutes(10) - microseconds(1));
  // One microsecond before the ten minutes are over the block still holds.
  auto blocked = service_->Login({}, "ana@x.id", "right horse", false);
  EXPECT_EQ(blocked.error().text(), "too many failed attempts; try again later");
  EXPECT_TRUE(is(blocked.error(), ErrTooManyAttempts));

  // At exactly ten minutes the failures made at t0 no longer count, so the end of the window is
  // exclusive.
  now_ = at(minutes(10));
  auto in = service_->Login({}, "ana@x.id", "right horse", false);
  ASSERT_TRUE(in) << in.error().text();
  EXPECT_FALSE(limiter_->tracks("ana@x.id")) << "a sign-in clears the count";
  // One failure followed by a success: had the old three failures survived the sign-in, the right
  // password would be refused here.
  EXPECT_TRUE(is(service_->Login({}, "ana@x.id", "wrong", false).error(), ErrInvalidCredentials));
  EXPECT_TRUE(service_->Login({}, "ana@x.id", "right horse", false)) << "counting started again from zero";

  // An address without an account is limited like any other.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(service_->Login({}, "ghost@x.id", "guess", false));
  // The fourth guess is refused just as it would be for a real account; otherwise the limit itself
  // would reveal which addresses have one.
  EXPECT_TRUE(is(service_->Login({}, "ghost@x.id", "guess", false).error(), ErrTooManyAttempts));
}

// A hash of other parameters, written by the reference library.
std::string outdatedHash(const std::string& password) {
  const std::string salt = "fedcba9876543210";
  std::string out(256, '\0');
  // One pass, 1024 KiB of memory, one lane and a 32-byte hash, all given in the encoded text, so
  // the service can see that they differ from its own settings.
  EXPECT_EQ(argon2id_hash_encoded(1, 1024, 1, password.data(), password.size(), salt.data(), salt.size(), 32,
                                  out.data(), out.size()),
            ARGON2_OK);
  // Going through c_str() ends the string at the terminator the library wrote and drops the rest
  // of the 256-byte buffer, which would otherwise end up in the SQL text.
  return out.c_str();
}

// With the database's limiter, services that share one database (instances behind a balancer)
// share the budgets, and a burst of concurrent guesses gets exactly the limit checked, even with the
// right password among them; the member still signs in from another address.
TEST_F(AuthService, DatabaseLimiterHoldsAcrossServicesAndConcurrentGuesses) {
  account("eka@x.id");
  auto limiter = DatabaseLoginLimiter(db_->store());
  // The two services have separate limiter objects, so the only thing they can share is what the
  // limiter keeps in the database.
  Service a(db_->store(), limiter, [this] { return now_; });
  Service b(db_->store(), DatabaseLoginLimiter(db_->store()), [this] { return now_; });
  // This must stay above the default pairMax, or no guess would be refused and the counts below
  // would prove nothing.
  constexpr int kGuesses = 12;
  std::atomic<int> checked{0}, refused{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kGuesses; ++i)
    threads.emplace_back([&, i] {
      // Odd guesses go to one service and even ones to the other, six each, all for the same email
      // and address. Threads only count outcomes; the checks wait until all have been joined.
      Service& s = i % 2 ? a : b;
      auto r = s.Login({}, "Eka@x.id", "wrong " + std::to_string(i), false, "10.0.0.7");
      if (!r && is(r.error(), ErrInvalidCredentials)) ++checked;
      else if (!r && is(r.error(), ErrTooManyAttempts)) ++refused;
      else ++other;
    });
  for (auto& t : threads) t.join();
  // An exact count matters: a higher one would mean that concurrent guesses slipped in between
  // reading the budget and charging it.
  EXPECT_EQ(checked.load(), store::LoginBudgets{}.pairMax);
  EXPECT_EQ(refused.load(), kGuesses - store::LoginBudgets{}.pairMax);
  EXPECT_EQ(other.load(), 0);
  // The budget belongs to the pair of email and address. The right password is refused from the
  // address that guessed, yet accepted from another one two statements later.
  auto blocked = b.Login({}, "eka@x.id", "right horse", false, "10.0.0.7");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(is(blocked.error(), ErrTooManyAttempts));
  EXPECT_TRUE(a.Login({}, "eka@x.id", "right horse", false, "192.0.2.1"));
}

// A database that fails while the account is read is the service's failure: it is returned as
// itself, and nothing is counted against the member.
TEST_F(AuthService, DatabaseFailureCountsNoAttempt) {
  account("fajar@x.id");
  // The accounts are read from a second, damaged database while the limiter keeps using the intact
  // one, so whatever it counted can still be queried afterwards.
  store::testsupport::MigratedStore broken("auth_broken");
  broken.exec("DROP TABLE users CASCADE");
  Service s(broken.store(), DatabaseLoginLimiter(db_->store()), [this] { return now_; });
  // Eight failures in a row must keep returning the database's own error and never turn into a
  // refusal, neither for bad credentials nor for too many attempts.
  for (int i = 0; i < 8; ++i) {
    auto r = s.Login({}, "fajar@x.id", "wrong", false, "10.0.0.8");
    ASSERT_FALSE(r);
    EXPECT_FALSE(is(r.error(), ErrInvalidCredentials)) << r.error().text();
    EXPECT_FALSE(is(r.error(), ErrTooManyAttempts)) << r.error().text();
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM login_limits"), "0");
  Service good(db_->store(), DatabaseLoginLimiter(db_->store()), [this] { return now_; });
  EXPECT_TRUE(good.Login({}, "fajar@x.id", "right horse", false, "10.0.0.8"));
}

TEST_F(AuthService, SignInRehashesAnOutdatedHash) {
  AuthUser ana = account("ana@x.id");
  db_->exec("UPDATE users SET password_hash = '" + outdatedHash("right horse") + "'");
  ASSERT_TRUE(service_->Login({}, "ana@x.id", "right horse", false));
  const std::string stored = value("SELECT password_hash FROM users WHERE id = " + std::to_string(ana.ID));
  // The stored prefix shows the service's current settings. A sign-in is the moment to upgrade,
  // since the plain password is at hand only then, and the same password must still verify
  // afterwards.
  EXPECT_TRUE(stored.starts_with("$argon2id$v=19$m=65536,t=2,p=4$")) << stored;
  EXPECT_TRUE(VerifyPassword(stored, "right horse"));
}

TEST_F(AuthService, ARehashNeverOverwritesAConcurrentPasswordChange) {
  AuthUser ana = account("ana@x.id");
  db_->exec("UPDATE users SET password_hash = '" + outdatedHash("right horse") + "'");

  // Between the sign-in's read of the account and its rehash, the password changes.
  std::atomic<bool> armed{true};
  store::testsupport::MigratedStore* db = db_.get();
  // A second store on the same schema carries a statement hook. When the lookup by email passes
  // through, the hook changes the hash through the fixture's own store; exchange lets this happen
  // only once.
  auto traced = store::Store::Open(store::Config{kivo::testing::database_url(), db_->schema().name(),
                                                 [&](std::string_view sql, const Error*) {
                                                   if (sql.find("LOWER(email) = LOWER($1)") != std::string_view::npos &&
                                                       armed.exchange(false))
                                                     db->exec("UPDATE users SET password_hash = 'changed meanwhile'");
                                                 }});
  ASSERT_TRUE(traced) << traced.error().text();
  Service service(*traced, limiter_, [this] { return now_; });
  // The sign-in succeeds because it verifies the outdated hash it had already read, which also
  // makes it want to store a new one.
  auto in = service.Login({}, "ana@x.id", "right horse", false);
  ASSERT_TRUE(in) << in.error().text();
  EXPECT_FALSE(armed);
  // A rehash that wrote without regard to the hash it had read would put the old password back
  // over the new one.
  EXPECT_EQ(value("SELECT password_hash FROM users WHERE id = " + std::to_string(ana.ID)), "changed meanwhile");
  traced->Close();
}

TEST_F(AuthService, RenewalFollowsTheRememberChoiceUpToTheCap) {
  account("ana@x.id");
  const std::string shortToken = service_->Login({}, "ana@x.id", "right horse", false).value().Token;
  const std::string longToken = service_->Login({}, "ana@x.id", "right horse", true).value().Token;

  // Seven hours in, the eight-hour session is still alive. Renewal counts the idle time from now,
  // 7 + 8 = 15 hours, and leaves the cap at seven days.
  now_ = at(hours(7));
  auto r = service_->RenewSession({}, shortToken);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->ExpiresAt, at(hours(15)));
  EXPECT_EQ(r->AbsoluteExpiresAt, at(days(7)));

  // The remembered session gets its own idle time again: 1 + 30 = 31 days.
  now_ = at(days(1));
  auto l = service_->RenewSession({}, longToken);
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_EQ(l->ExpiresAt, at(days(31)));
  EXPECT_TRUE(l->Remembered);

  // Late in its seventh day the short session renews only up to its cap.
  db_->exec("UPDATE sessions SET expires_at = '2026-01-07T22:00:00Z' WHERE NOT remembered");
  // The expiry was moved by hand because the session would have ended at hour 15. The clock now
  // stands at 6 days 20 hours, and eight more would give 7 days 4 hours, so the cap of 7 days
  // wins. With expiry at the cap there is nothing left to renew.
  now_ = at(days(7) - hours(4));
  auto capped = service_->RenewSession({}, shortToken);
  ASSERT_TRUE(capped) << capped.error().text();
  EXPECT_EQ(capped->ExpiresAt, at(days(7)));
  EXPECT_FALSE(capped->CanRenew(now_));
  // The moment of expiry itself already counts as expired.
  now_ = at(days(7));
  EXPECT_EQ(sessionCode(service_->RenewSession({}, shortToken).error()), "session_expired");

  auto blank = service_->RenewSession({}, "  ");
  EXPECT_EQ(sessionCode(blank.error()), "session_invalid");
  EXPECT_EQ(blank.error().text(), "invalid session");
}

TEST_F(AuthService, LogoutRevokesOnlyThatSession) {
  account("ana@x.id");
  const std::string a = service_->Login({}, "ana@x.id", "right horse", false).value().Token;
  const std::string b = service_->Login({}, "ana@x.id", "right horse", false).value().Token;
  // Signing out without a token succeeds, so a caller need not check first whether it has one.
  EXPECT_TRUE(service_->Logout({}, ""));
  EXPECT_TRUE(service_->Logout({}, " \t"));
  EXPECT_TRUE(service_->Logout({}, a));
  EXPECT_TRUE(service_->Logout({}, a)) << "a second sign-out is no error";
  // A revoked session keeps a code of its own, distinct from an unknown or an expired one, for
  // both validation and renewal.
  EXPECT_EQ(sessionCode(service_->Validate({}, a).error()), "session_revoked");
  EXPECT_EQ(sessionCode(service_->RenewSession({}, a).error()), "session_revoked");
  EXPECT_TRUE(service_->Validate({}, b));
}

TEST_F(AuthService, PinnedIdentityAndAdminChecks) {
  AuthUser staff = account("staff@x.id");
  AuthUser admin = account("admin@x.id", "admin");
  const Error pinned("session expired elsewhere");
  auto quotation = QuotationAuth(service_);

  // Each case pins an identity on the one shared service and replaces what the case before it had
  // pinned.
  struct Case {
    std::function<void()> pin;
    std::string user;   // what RequireUser gives, or its error text
    std::string admin;  // what RequireAdmin gives, or its error text
  };
  const Case cases[] = {
      {[&] { service_->ClearSignedIn(); }, "not signed in", "not signed in"},
      {[&] { service_->SetSignedOut(); }, "not signed in", "not signed in"},
      {[&] { service_->SetSignedInError(pinned); }, "session expired elsewhere", "session expired elsewhere"},
      {[&] { service_->SetSignedInUser(staff); }, "staff@x.id", "admin access required"},
      {[&] { service_->SetSignedInUser(admin); }, "admin@x.id", "admin@x.id"},
  };
  // Both helpers fold success and failure into one string, so a case needs a single expected text
  // per check. The hook returns no user, so its helper is handed the text that stands for success.
  auto text = [](const Result<AuthUser>& r) { return r ? r->Email : r.error().text(); };
  auto hookText = [](const Result<void>& r, const std::string& ok) { return r ? ok : r.error().text(); };
  for (const Case& c : cases) {
    c.pin();
    EXPECT_EQ(text(service_->RequireUser({})), c.user);
    EXPECT_EQ(text(service_->currentUser({})), c.user);
    EXPECT_EQ(text(service_->RequireAdmin({})), c.admin);
    // The Quotation object's hook sees the same answers.
    EXPECT_EQ(hookText(quotation->CurrentUser(), c.user), c.user);
    EXPECT_EQ(hookText(quotation->RequireAdmin(), c.admin), c.admin);
  }
  service_->SetSignedInError(pinned);
  EXPECT_TRUE(quotation->CurrentUser().error().same(pinned)) << "the pinned error passes unchanged";
  service_->SetSignedInUser(admin);
  EXPECT_TRUE(service_->currentUser({})->PasswordHash.empty());

  EXPECT_TRUE(RequireRole("admin", admin));
  EXPECT_TRUE(is(RequireRole("admin", staff).error(), ErrAdminRequired));
  AuthUser shouting = admin;
  // Roles are compared exactly, so a capital letter is enough to lose the admin right.
  shouting.Role = "Admin";
  EXPECT_FALSE(RequireRole("admin", shouting));
}

}  // namespace
}  // namespace kivo::auth
