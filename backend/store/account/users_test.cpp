/*
 * Exercises the account functions against a migrated PostgreSQL store, checking stored values,
 * exact error texts and the database's own error codes. Each test creates the accounts it needs,
 * acts on them and reads the result back through the same public functions, with raw SQL only for
 * rows in other tables. The table-driven tests for roles and profiles are cumulative: a step
 * starts from the state the previous one left, so their order matters.
 */
#include "backend/store/account/users.h"

#include <gtest/gtest.h>

#include <functional>

#include "backend/store/db/test_store.h"

namespace kivo::store {
namespace {

// GoogleTest builds a new fixture object for each test and runs SetUp before it. The counts
// expected below rely on starting with no accounts.
class Users : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<testsupport::MigratedStore>("users"); }
  const Store& store() const { return db_->store(); }
  // The password hash is derived from the e-mail, so it is never blank and passes the check in
  // createUserOn.
  AuthUser create(std::string_view email, std::string_view role = "staff") {
    auto u = CreateUser(store(), {}, email, "Someone", "hash-of-" + std::string(email), role);
    EXPECT_TRUE(u) << u.error().text();
    return *u;
  }
  std::unique_ptr<testsupport::MigratedStore> db_;
};

TEST_F(Users, EmailIsStoredNormalisedAndLookedUpIgnoringCase) {
  // The trailing U+3000 is an ideographic space, which an ASCII-only trim would leave in the
  // stored address. The spaces around the hash must survive.
  auto ana = CreateUser(store(), {}, " \tAna@Example.COM\u3000", "Ana Putri", " $argon2id$x ", "admin");
  ASSERT_TRUE(ana) << ana.error().text();
  EXPECT_EQ(ana->Email, "ana@example.com");
  EXPECT_EQ(ana->DisplayName, "Ana Putri");
  EXPECT_EQ(ana->PasswordHash, " $argon2id$x ") << "the hash is stored as given";
  EXPECT_EQ(ana->Role, "admin");
  EXPECT_TRUE(ana->IsActive);
  EXPECT_FALSE(ana->MustChangePassword);
  EXPECT_TRUE(ana->LastLoginAt.is_zero());
  EXPECT_FALSE(ana->Avatar);

  auto twin = CreateUser(store(), {}, "ANA@example.com", "Other", "h", "staff");
  ASSERT_FALSE(twin);
  EXPECT_TRUE(twin.error().text().starts_with("create user: ")) << twin.error().text();
  EXPECT_TRUE(is_pg_error(twin.error(), "23505", "users_email_unique_idx"));

  auto found = GetUserByEmail(store(), {}, "ANA@EXAMPLE.COM");
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->ID, ana->ID);
  // Differing case is matched but a leading space is not, because the lookup does not trim.
  auto blank = GetUserByEmail(store(), {}, " ana@example.com");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "get user by email: no rows in result set");
  EXPECT_TRUE(is(blank.error(), ErrNoRows));
  // The id one above the only account's is unused, which shows that a lookup by id reports a miss
  // as no rows, not as "user N not found".
  EXPECT_EQ(GetUserByID(store(), {}, ana->ID + 1).error().text(), "get user: no rows in result set");
  EXPECT_EQ(GetUserByID(store(), {}, ana->ID)->Email, "ana@example.com");
}

// A locked account carries its must-change flag from the statement that creates it: there is no
// moment at which the account exists without it.
TEST_F(Users, LockedAccountsAreCreatedWithTheirFlag) {
  auto locked = CreateLockedUser(store(), {}, " Bo@X.id ", "Bo", "locked-hash", "staff");
  ASSERT_TRUE(locked) << locked.error().text();
  EXPECT_TRUE(locked->MustChangePassword);
  EXPECT_EQ(locked->Email, "bo@x.id");
  // A second read shows the flag is in the table and not just in the reply.
  EXPECT_TRUE(GetUserByID(store(), {}, locked->ID)->MustChangePassword);
  EXPECT_EQ(CreateLockedUser(store(), {}, "c@x.id", "C", "h", "Admin").error().text(), "invalid role \"Admin\"");
}

TEST_F(Users, RefusalsComeBeforeAnyStatement) {
  struct Case {
    const char* role;
    const char* hash;
    const char* error;
  };
  // One row per refusal. The roles show that neither case nor surrounding space is forgiven, and
  // the hashes that white space alone counts as missing.
  const Case cases[] = {
      {"Admin", "h", "invalid role \"Admin\""},
      {"admin ", "h", "invalid role \"admin \""},
      {"", "h", "invalid role \"\""},
      {"staff", " \t\n", "password hash is required: email/password is the only login method"},
      {"staff", "", "password hash is required: email/password is the only login method"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CreateUser(store(), {}, "a@x.id", "A", c.hash, c.role).error().text(), c.error) << c.role;
  // None of the refused calls left a row behind.
  EXPECT_EQ(CountUsers(store(), {}).value(), 0);
  // The role is invalid too, yet the store error wins because the pool is fetched first.
  EXPECT_EQ(CreateUser(Store{}, {}, "a@x.id", "A", "h", "Admin").error().text(), "Postgres store is not initialized");

  EXPECT_EQ(SetUserRole(store(), {}, 999, "admin").error().text(), "user 999 not found");
  // Both the id and the role are wrong here; the role is checked before the UPDATE, so its error
  // is the one returned.
  EXPECT_EQ(SetUserRole(store(), {}, 999, "root").error().text(), "invalid role \"root\"");
  EXPECT_EQ(SetUserActive(store(), {}, 999, false).error().text(), "user 999 not found");
  EXPECT_EQ(SetMustChangePassword(store(), {}, 999, true).error().text(), "user 999 not found");
}

// CountActiveAdmins is what a caller's last-administrator guard reads: only active admins count,
// and the role and activation writes themselves do not refuse the last one.
TEST_F(Users, RolesActivationAndTheActiveAdminCount) {
  AuthUser a = create("a@x.id", "admin");
  AuthUser b = create("b@x.id", "admin");
  AuthUser c = create("c@x.id");

  struct Step {
    std::function<Result<void>()> write;
    std::int64_t admins;
  };
  // Each number is the count of active admins after the write. It starts at 2 (a and b); b off
  // gives 1, c promoted 2, a demoted 1, c off 0, b back on 1.
  const Step steps[] = {
      {[&] { return Result<void>{}; }, 2},
      {[&] { return SetUserActive(store(), {}, b.ID, false); }, 1},
      {[&] { return SetUserRole(store(), {}, c.ID, "admin"); }, 2},
      {[&] { return SetUserRole(store(), {}, a.ID, "staff"); }, 1},
      {[&] { return SetUserActive(store(), {}, c.ID, false); }, 0},  // the last one: not refused here
      {[&] { return SetUserActive(store(), {}, b.ID, true); }, 1},
  };
  for (const Step& s : steps) {
    auto r = s.write();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(CountActiveAdmins(store(), {}).value(), s.admins);
  }
  // Deactivated accounts still count as users, so all three remain.
  EXPECT_EQ(CountUsers(store(), {}).value(), 3);

  ASSERT_TRUE(SetMustChangePassword(store(), {}, a.ID, true));
  auto list = ListUsers(store(), {});
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 3u);
  // The list is in ascending id, so the creation order a, b, c gives the indexes.
  EXPECT_EQ((*list)[0].ID, a.ID);
  EXPECT_EQ((*list)[0].Role, "staff");
  EXPECT_TRUE((*list)[0].MustChangePassword);
  EXPECT_EQ((*list)[2].ID, c.ID);
  EXPECT_FALSE((*list)[2].IsActive);
}

TEST_F(Users, DeleteOnlyDeactivatedAccountsNoPurchaseOrderNames) {
  AuthUser a = create("a@x.id");
  AuthUser b = create("b@x.id");
  EXPECT_EQ(DeleteUser(store(), {}, a.ID).error().text(), "user " + std::to_string(a.ID) + " is still active: deactivate first");
  EXPECT_EQ(DeleteUser(store(), {}, 999).error().text(), "user 999 not found");

  // The account's sessions and invites go with it.
  db_->exec("INSERT INTO sessions (user_id, token_hash, expires_at, absolute_expires_at, last_seen_at) VALUES (" +
            std::to_string(a.ID) + ", 'd1', NOW(), NOW(), NOW())");
  db_->exec("INSERT INTO invite_tokens (user_id, token_hash, expires_at) VALUES (" + std::to_string(a.ID) + ", 'i1', NOW())");
  // The account must be inactive before the delete, as the refusal above showed.
  ASSERT_TRUE(SetUserActive(store(), {}, a.ID, false));
  auto deleted = DeleteUser(store(), {}, a.ID);
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(*deleted, "a@x.id");
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM sessions"), "0");
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM invite_tokens"), "0");
  // Deleting again finds no row, so a repeated call gets an error, not a silent success.
  EXPECT_EQ(DeleteUser(store(), {}, a.ID).error().text(), "user " + std::to_string(a.ID) + " not found");

  // A row naming the account as an actor, the way purchase-order tables do, keeps it.
  db_->exec("CREATE TABLE actor_rows (actor BIGINT REFERENCES users (id)); INSERT INTO actor_rows VALUES (" +
            std::to_string(b.ID) + ")");
  // Deactivated first, so that the refusal comes from the foreign key and not from the active
  // check.
  ASSERT_TRUE(SetUserActive(store(), {}, b.ID, false));
  auto refused = DeleteUser(store(), {}, b.ID);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("delete user: ")) << refused.error().text();
  // 23503 is PostgreSQL's foreign_key_violation. The reference in actor_rows has no ON DELETE
  // action, so the database keeps the account.
  EXPECT_TRUE(is_pg_error(refused.error(), "23503"));
  EXPECT_EQ(CountUsers(store(), {}).value(), 1);
}

TEST_F(Users, ProfileUpdates) {
  AuthUser a = create("a@x.id");
  // The length is passed explicitly because the ninth of the ten bytes is zero, and a plain C
  // string would end there. The bytes after it prove that the picture is stored whole.
  const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
  struct Step {
    const char* name;
    std::optional<std::string> avatar;
    const char* mime;
    bool remove;
    // expected afterwards
    const char* wantName;
    std::optional<std::string> wantAvatar;
    const char* wantMime;
  };
  // The rows build on each other: the name "  " set in the third step is still expected in the
  // fourth, where the empty name keeps it.
  const Step steps[] = {
      {"Ana", png, "image/png", false, "Ana", png, "image/png"},
      {"", std::nullopt, "", false, "Ana", png, "image/png"},  // nothing given, nothing changes
      {"  ", std::nullopt, "image/jpeg", false, "  ", png, "image/png"},  // no trimming; absent bytes keep the picture
      {"", std::string(), "image/webp", false, "  ", std::string(), "image/webp"},  // empty bytes count as given
      {"Ana", png, "image/png", true, "Ana", std::nullopt, ""},  // the remove flag wins over new bytes
  };
  for (const Step& s : steps) {
    auto r = SetProfile(store(), {}, a.ID, s.name, s.avatar, s.mime, s.remove);
    ASSERT_TRUE(r) << r.error().text();
    AuthUser u = GetUserByID(store(), {}, a.ID).value();
    EXPECT_EQ(u.DisplayName, s.wantName);
    EXPECT_EQ(u.Avatar, s.wantAvatar) << s.mime;
    EXPECT_EQ(u.AvatarMime, s.wantMime);
  }
  EXPECT_TRUE(SetProfile(store(), {}, 999, "X", png, "image/png", false)) << "an unknown id is no error";
}

TEST_F(Users, TouchLoginKeepsTheInstant) {
  AuthUser a = create("a@x.id");
  // The last six digits are a fraction of 0.123456 seconds, so rounding to milliseconds or seconds
  // anywhere on the way would break the equality below.
  const Time at = Time::from_unix_micros(1'767'225'600'123'456);
  ASSERT_TRUE(TouchLogin(store(), {}, a.ID, at));
  EXPECT_EQ(GetUserByEmail(store(), {}, "a@x.id")->LastLoginAt, at);
  EXPECT_TRUE(TouchLogin(store(), {}, 999, at));
}

}  // namespace
}  // namespace kivo::store
