// Administration through the host's AdminAPI against the real service: each operation once, the
// store's refusals arriving unchanged, administrators only, and the guards the store leaves to
// the service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "backend/account/auth_api.h"
#include "backend/admin/admin.h"
#include "backend/apiclient/errors.h"
#include "backend/quotation/quotation.h"
#include "backend/session/service_client.h"
#include "backend/store/account/users.h"
#include "backend/store/company/clients.h"
#include "server/testing/server_fixture.h"

namespace kivo::server {
namespace {

using testing::kPassword;
using testing::ServerFixture;

// The tests of this suite share one service and one store, so rows pile up from test to test. Each
// test therefore creates accounts under addresses of its own, and reads lists with the others'
// rows in mind.
class AdminRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { f = new ServerFixture("admin_routes"); }
  static void TearDownTestSuite() { delete f; }
  // Several tests sign in as a staff member and may end that way, so each one starts again with
  // the administrator's token.
  void SetUp() override { f->use_token(f->admin_token()); }

  // A raw exchange, for bodies the host never sends.
  static httplib::Result raw(const std::string& method, const std::string& path, const std::string& body,
                             const std::string& token) {
    // The token is passed by hand here, so a raw call does not depend on the one last given to
    // use_token.
    httplib::Client c = testing::TestClient(f->base_url());
    httplib::Headers h{{"Authorization", "Bearer " + token}};
    if (method == "PATCH") return c.Patch(path, h, body, "application/json");
    if (method == "PUT") return c.Put(path, h, body, "application/json");
    if (method == "GET") return c.Get(path, h);
    // Any method not named above is sent as a POST. A GET carries no body, so the body argument is
    // dropped for it.
    return c.Post(path, h, body, "application/json");
  }

  // Has no token argument: it acts as whoever use_token named last, which is how a test changes
  // sides.
  backend::AdminAPI admin;
  // Static because the suite's set-up runs before any test object exists. LastAdminTest points it
  // at a fixture of its own.
  static ServerFixture* f;
};
ServerFixture* AdminRoutesTest::f = nullptr;

// Follows one account from creation to deletion, so each step relies on the one before it.
TEST_F(AdminRoutesTest, TeamOperationsReachTheStore) {
  auto created = admin.CreateUser("member@kivo.test", "Member", "staff");
  ASSERT_TRUE(created) << created.error().text();
  auto users = admin.ListUsers();
  ASSERT_TRUE(users);
  // Relies on the list ending with the account just created.
  EXPECT_EQ(users->back().Email, "member@kivo.test");
  EXPECT_EQ(users->back().LastLoginAt, "");

  ASSERT_TRUE(admin.SetUserRole(created->ID, "admin"));
  // Read from the store directly, so the check does not rest on the service's own reply.
  EXPECT_EQ(store::GetUserByID(f->store(), f->ctx(), created->ID)->Role, "admin");
  ASSERT_TRUE(admin.SetUserRole(created->ID, "staff"));

  auto moved = admin.SetUserEmail(created->ID, "member.two@kivo.test");
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(moved->PreviousEmail, "member@kivo.test");
  EXPECT_EQ(moved->Email, "member.two@kivo.test");

  // Deletion is refused while an account is active, so this step has to come first.
  ASSERT_TRUE(admin.SetUserActive(created->ID, false));
  auto deleted = admin.DeleteUser(created->ID);
  ASSERT_TRUE(deleted) << deleted.error().text();
  // The address returned is the one held at deletion, not the one the account was created with.
  EXPECT_EQ(*deleted, "member.two@kivo.test");
  EXPECT_FALSE(store::GetUserByID(f->store(), f->ctx(), created->ID));
}

// The member files both requests under their own token, then the administrator approves one and
// rejects the other.
TEST_F(AdminRoutesTest, MembersRequestsAreDecided) {
  auto u = f->create_user("asker@kivo.test", "Asker");
  backend::AuthAPI auth;
  // From here the host's objects act as the member; the requests are filed for the signed-in
  // account, which is why no user ID is passed.
  f->use_token(f->login(u.Email));
  ASSERT_TRUE(auth.RequestEmailChange("asker.new@kivo.test"));
  ASSERT_TRUE(auth.RequestDeletion(true));

  f->use_token(f->admin_token());
  auto changes = admin.ListEmailChangeRequests();
  ASSERT_TRUE(changes);
  // Exactly one row is expected, so no other test of this suite may leave an e-mail change request
  // open.
  ASSERT_EQ(changes->size(), 1u);
  // Until the decision the row still shows the current address, not the proposed one.
  EXPECT_EQ((*changes)[0].Email, "asker@kivo.test");
  EXPECT_EQ((*changes)[0].DisplayName, "Asker");
  EXPECT_EQ((*changes)[0].UserID, u.ID);
  // The decision takes the request's ID, not the member's; true approves, and the account's
  // address changes with it.
  ASSERT_TRUE(admin.DecideEmailChange((*changes)[0].ID, true));
  EXPECT_EQ(store::GetUserByID(f->store(), f->ctx(), u.ID)->Email, "asker.new@kivo.test");

  auto deletions = admin.ListDeletionRequests();
  ASSERT_TRUE(deletions);
  ASSERT_EQ(deletions->size(), 1u);
  // Rejecting takes the request off the list and leaves the account active, as the next two checks
  // show.
  ASSERT_TRUE(admin.DecideDeletion((*deletions)[0].ID, false));
  EXPECT_TRUE(admin.ListDeletionRequests()->empty());
  EXPECT_TRUE(store::GetUserByID(f->store(), f->ctx(), u.ID)->IsActive);

  // Neither "approve" nor "reject", so the answer is 404 whether or not a request 1 exists.
  auto unknown = raw("POST", "/v1/admin/deletion-requests/1/maybe", "", f->admin_token());
  EXPECT_EQ(unknown->status, 404);
}

// Writes the company's settings as an administrator, reads them back as staff, and then checks the
// exact members on the wire.
TEST_F(AdminRoutesTest, CompanySettingsAndTheirReaders) {
  auto general = admin.UpdateCompanyGeneral("PT Contoh", "Jl. Satu 1", "+62 21 000", "office@contoh.test",
                                            "01.234.567.8-901.000", "USD");
  // The later steps read these values again, so a failure here ends the test.
  ASSERT_TRUE(general) << general.error().text();
  EXPECT_EQ(general->LegalName, "PT Contoh");
  auto theme = admin.UpdateQuotationTheme("#112233", "#445566", "#778899", "#000000");
  ASSERT_TRUE(theme) << theme.error().text();
  EXPECT_EQ(theme->ThemeQDeep, "#112233");
  EXPECT_EQ(theme->Currency, "USD") << "every company reply is the whole profile";
  // The portal's colours are kept apart from the quotation's: the staff member reads #404040 as
  // the portal's ink below, while the quotation's was set to #000000.
  ASSERT_TRUE(admin.UpdatePortalTheme("#101010", "#202020", "#303030", "#404040"));

  std::vector<backend::CompanyUnit> units{{"pcs", "Pieces"}, {"set", "Set"}};
  // The second argument names the canonical unit by its value, "set", not by its label; the staff
  // member reads it back below.
  auto stored = admin.UpdateCompanyUnits(units, "set");
  ASSERT_TRUE(stored) << stored.error().text();
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[1].Label, "Set");

  auto labels = admin.GetCompanyLabels();
  ASSERT_TRUE(labels);
  ASSERT_FALSE(labels->empty());
  auto changed = *labels;
  // Only the first label is changed in the copied list, so the second shows what a label without
  // an override looks like.
  changed[0].Value = "PENAWARAN";
  auto after = admin.UpdateCompanyLabels(changed);
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ((*after)[0].Value, "PENAWARAN");
  EXPECT_EQ((*after)[1].Value, "") << "a label without an override reads as empty";

  auto logo = admin.GetCompanyLogo();
  ASSERT_TRUE(logo);
  // No logo has been stored in this suite, so the built-in picture is served. For the same reason
  // HasLogo is false in the company profile below.
  EXPECT_TRUE(logo->BuiltIn);
  EXPECT_FALSE(logo->LogoBase64.empty());

  // A staff member's quotation object reads the same company through the service.
  auto staff = f->create_user("reader@kivo.test", "Reader");
  // Switches to the staff member's token, so the read below shows that the company profile needs
  // no administrator.
  f->use_token(f->login(staff.Email));
  backend::AuthAPI auth;
  auto company = auth.GetCompany();
  ASSERT_TRUE(company);
  EXPECT_EQ(company->LegalName, "PT Contoh");
  EXPECT_EQ(company->CanonicalUoM, "set");
  EXPECT_EQ(company->ThemePInk, "#404040");
  EXPECT_FALSE(company->HasLogo);

  // The store's own members (the logo's bytes, type and path; a unit's position) stay off the wire.
  auto keysOf = [](const std::string& body, const char* list) {
    // The ordered variant keeps the members as they stand in the body; the plain json type would
    // sort them by name and the order could not be compared.
    auto j = nlohmann::ordered_json::parse(body);
    // With a list name, the first row of that list is examined instead of the whole body, so the
    // list must not be empty.
    if (list) j = j.at(list).at(0);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    return keys;
  };
  auto profile = raw("GET", "/v1/company", "", f->admin_token());
  ASSERT_TRUE(profile);
  // The comparison is exact and in order: a member added, renamed or moved on the wire fails here,
  // which also catches a store member that slips out.
  EXPECT_EQ(keysOf(profile->body, nullptr),
            (std::vector<std::string>{"legalName", "address", "phone", "email", "taxId", "currency", "canonicalUoM",
                                      "themeQDeep", "themeQAccent", "themeQSoft", "themeQInk", "themePDeep",
                                      "themePAccent", "themePSoft", "themePInk", "hasLogo"}));
  auto unitList = raw("GET", "/v1/company/units", "", f->admin_token());
  ASSERT_TRUE(unitList);
  EXPECT_EQ(keysOf(unitList->body, "units"), (std::vector<std::string>{"value", "label"}));
}

TEST_F(AdminRoutesTest, ClientsAndTheQuotationObjectsDirectory) {
  // Code 0 goes in and a code of at least 1 comes back, so the stored code is not the one sent.
  auto c = admin.CreateClient(0, "PT Pelanggan", "Jl. Dua 2");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_GE(c->Code, 1);
  auto renamed = admin.UpdateClient(c->ID, "PT Pelanggan Baru", "Jl. Tiga 3");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(renamed->PrimaryAddress, "Jl. Tiga 3");

  auto staff = f->create_user("quoter@kivo.test", "Quoter");
  // Quotations are written by staff, so the directory is read with a staff token.
  f->use_token(f->login(staff.Email));
  backend::Quotation q;
  auto directory = q.ListCustomers();
  ASSERT_TRUE(directory) << directory.error().text();
  ASSERT_FALSE(directory->empty());
  EXPECT_EQ(directory->back().Name, "PT Pelanggan Baru");
  // The new name has arrived while the code is still the one given at creation: renaming a client
  // does not renumber it.
  EXPECT_EQ(directory->back().Code, c->Code);

  f->use_token(f->admin_token());
  auto gone = admin.DeleteClient(c->ID);
  ASSERT_TRUE(gone) << gone.error().text();
  EXPECT_EQ(*gone, "PT Pelanggan Baru");
  // A second deletion is not a quiet success: the client is gone, so it is answered with 404.
  auto again = admin.DeleteClient(c->ID);
  ASSERT_FALSE(again);
  EXPECT_EQ(apiclient::StatusOf(again.error()), 404);
}

// Drops the value and keeps the error, so calls that return different types fit the one function
// type of the table below.
template <class T>
Result<void> drop(Result<T> r) {
  if (!r) return fail(r.error());
  return {};
}

// Each refusal is the store's own text, unchanged, with nothing written.
TEST_F(AdminRoutesTest, StoreRefusalsArriveUnchanged) {
  // Created without a role, which makes it staff; the role check at the end of the test depends on
  // that.
  auto active = f->create_user("still.here@kivo.test", "Still Here");
  struct Case {
    std::string name;
    std::function<Result<void>()> call;
    int status;
    // The exact text expected; left empty, it means that only some text must be there, as for the
    // unknown currency.
    std::string text;
  };
  backend::AdminAPI& a = admin;
  // The calls capture the account and the API object by reference and run only in the loop below,
  // so both must outlive the table. SetUserRole and SetUserActive have no value to drop and are
  // returned directly.
  const std::vector<Case> cases{
      {"client without a name", [&] { return drop(a.CreateClient(0, " ", "Jl. 1")); }, 400,
       "client name is required"},
      {"client name of zero-width spaces", [&] { return drop(a.CreateClient(0, "\u200B\u200B", "Jl. 1")); }, 400,
       "client name contains an invisible or direction-changing character (U+200B); remove it"},
      {"company name with a direction override",
       [&] { return drop(a.UpdateCompanyGeneral("PT \u202Eabc", "Jl. 1", "", "", "", "IDR")); }, 400,
       "company legal name contains an invisible or direction-changing character (U+202E); remove it"},
      {"client code 100", [&] { return drop(a.CreateClient(100, "PT Seratus", "Jl. 1")); }, 400,
       "invalid client code 100: want 0-99"},
      {"client code -1", [&] { return drop(a.CreateClient(-1, "PT Minus", "Jl. 1")); }, 400,
       "invalid client code -1: want 0-99"},
      {"unknown role", [&] { return a.SetUserRole(active.ID, "owner"); }, 400, "invalid role \"owner\""},
      {"deleting an active account", [&] { return drop(a.DeleteUser(active.ID)); }, 400,
       "user " + std::to_string(active.ID) + " is still active: deactivate first"},
      {"unknown account", [&] { return a.SetUserActive(999999, false); }, 404, "user 999999 not found"},
      {"unknown currency",
       [&] { return drop(a.UpdateCompanyGeneral("PT X", "Jl. 1", "", "", "", "XXX")); }, 400,
       ""},
      {"invalid e-mail", [&] { return drop(a.CreateUser("nobody", "Nobody", "staff")); }, 400,
       "invalid email address"},
  };
  // Four of the cases try to create a client, so a refusal that wrote its row anyway would raise
  // this count.
  const auto clients_before = store::ListClients(f->store(), f->ctx())->size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.call();
    // The case must fail before its error is read; an accepted call ends the test here.
    ASSERT_FALSE(r);
    EXPECT_EQ(apiclient::StatusOf(r.error()), c.status);
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_FALSE(r.error().text().empty());
  }
  EXPECT_EQ(store::ListClients(f->store(), f->ctx())->size(), clients_before);
  // The "owner" case named this account, so its role must be what it was.
  EXPECT_EQ(store::GetUserByID(f->store(), f->ctx(), active.ID)->Role, "staff");
}

// Sends bodies and paths the host's API can't produce, then reads the account again to see that
// nothing stuck.
TEST_F(AdminRoutesTest, MalformedBodiesWriteNothing) {
  auto u = f->create_user("untouched@kivo.test", "Untouched");
  const std::string id = std::to_string(u.ID);
  struct Case {
    std::string name, method, path, body;
    int status;
  };
  // Most rows fail while the body is decoded. {} decodes well and is refused by the handler's own
  // check, and "abc" fails in the path before the body is looked at. 1e10 is valid JSON but far
  // above 65535, the most that 16 bits hold.
  for (const Case& c : std::vector<Case>{
           {"not JSON", "PATCH", "/v1/admin/users/" + id + "/role", "{role: admin}", 400},
           {"role of the wrong type", "PATCH", "/v1/admin/users/" + id + "/role", R"({"role": 1})", 400},
           {"active as text", "PATCH", "/v1/admin/users/" + id + "/active", R"({"active": "no"})", 400},
           {"active missing", "PATCH", "/v1/admin/users/" + id + "/active", R"({})", 400},
           {"id that is no number", "PATCH", "/v1/admin/users/abc/active", R"({"active": false})", 400},
           {"code beyond 16 bits", "POST", "/v1/admin/clients", R"({"code": 1e10, "name": "A", "address": "B"})",
            400},
           {"two JSON values", "PUT", "/v1/admin/company/theme/portal", R"({"deep":"#000000"} {})", 400},
       }) {
    SCOPED_TRACE(c.name);
    auto r = raw(c.method, c.path, c.body, f->admin_token());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    // A refusal must also carry the service's error member, not just the status.
    EXPECT_NE(r->body.find("\"error\""), std::string::npos);
  }
  // Had a bad role or flag been read as a default, the role or the active flag would differ here.
  auto after = store::GetUserByID(f->store(), f->ctx(), u.ID);
  EXPECT_EQ(after->Role, "staff");
  EXPECT_TRUE(after->IsActive);
}

// Checks the refusal once through the host's API, with its code and text, and then on raw routes
// of several kinds.
TEST_F(AdminRoutesTest, StaffAreRefusedEveryAdministrationRoute) {
  auto s = f->create_user("not.admin@kivo.test", "Not Admin");
  const std::string token = f->login(s.Email);
  f->use_token(token);
  auto users = admin.ListUsers();
  ASSERT_FALSE(users);
  EXPECT_EQ(apiclient::StatusOf(users.error()), 403);
  EXPECT_EQ(apiclient::CodeOf(users.error()), "admin_required");
  EXPECT_EQ(users.error().text(), "admin access required");

  // The first row is the member trying to make themselves an administrator. The others need no
  // valid body or existing request, since the role alone must decide the answer.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"PATCH", "/v1/admin/users/" + std::to_string(s.ID) + "/role"},
           {"POST", "/v1/admin/clients"},
           {"PUT", "/v1/admin/company/general"},
           {"GET", "/v1/admin/backup/latest"},
           {"POST", "/v1/admin/deletion-requests/1/approve"},
       }) {
    SCOPED_TRACE(method + " " + path);
    auto r = raw(method, path, R"({"role":"admin"})", token);
    EXPECT_EQ(r->status, 403);
  }
  // The status alone would not show whether the role had been written before the refusal.
  EXPECT_EQ(store::GetUserByID(f->store(), f->ctx(), s.ID)->Role, "staff");
}

// The last active administrator stays, also when two administrators remove each other at once.
// A suite of its own: it takes the fixture's administrator away and back.
class LastAdminTest : public AdminRoutesTest {
 protected:
  static void SetUpTestSuite() { g = new ServerFixture("last_admin"); }
  static void TearDownTestSuite() { delete g; }
  // Replaces the base set-up, so no token is given to the host's objects; this suite sends raw
  // requests with explicit tokens instead. The base tests' helpers reach this fixture through f.
  void SetUp() override { f = g; }
  // Clears only the borrowed pointer; the fixture belongs to g and is deleted when the suite ends.
  void TearDown() override { f = nullptr; }
  static ServerFixture* g;
};
ServerFixture* LastAdminTest::g = nullptr;

// First tries to remove the only administrator alone, then lets two administrators remove each
// other at the same moment, four times over.
TEST_F(LastAdminTest, SurvivesConcurrentRemovals) {
  for (const auto& [what, body] : std::vector<std::pair<std::string, std::string>>{
           {"role", R"({"role":"staff"})"}, {"active", R"({"active":false})"}}) {
    // The first word of each pair ends the path. The fixture's administrator is the only one at
    // this point, so both demotion and deactivation would leave none and must get 409.
    auto solo = raw("PATCH", "/v1/admin/users/" + std::to_string(f->admin().ID) + "/" + what, body, f->admin_token());
    EXPECT_EQ(solo->status, 409) << what;
    EXPECT_NE(solo->body.find("cannot remove the last active admin"), std::string::npos) << solo->body;
  }

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Exactly two active administrators: the fixture's and a new one.
    // Held in a variable: a range-for over *ListUsers(...) would walk a vector freed with its temporary.
    const auto users = store::ListUsers(f->store(), f->ctx());
    ASSERT_TRUE(users) << users.error().text();
    for (const auto& u : *users) {
      // Switches off whichever extra administrator the last round left. If that one won, the count
      // drops to zero for a moment, so this uses the store's plain setter; the guarded route would
      // answer 409.
      if (u.ID != f->admin().ID && u.Role == "admin" && u.IsActive) {
        ASSERT_TRUE(store::SetUserActive(f->store(), f->ctx(), u.ID, false));
      }
    }
    // Both the flag and the role are restored, because the last round may have taken either:
    // deactivation in rounds 0 and 2, demotion in rounds 1 and 3.
    ASSERT_TRUE(store::SetUserActive(f->store(), f->ctx(), f->admin().ID, true));
    ASSERT_TRUE(store::SetUserRole(f->store(), f->ctx(), f->admin().ID, "admin"));
    auto other = f->create_user("admin" + std::to_string(round) + "@kivo.test", "Admin " + std::to_string(round),
                                "admin");
    // Both sign in afresh each round, so neither request leans on a token from before an account
    // was switched off.
    const std::string mine = f->login(testing::kAdminEmail), theirs = f->login(other.Email);
    // With any other number the race would prove nothing: with three, both removals could rightly
    // succeed.
    ASSERT_EQ(*store::CountActiveAdmins(f->store(), f->ctx()), 2);

    // Round by round the two requests differ: both deactivations, or a demotion against one.
    const std::string second = round % 2 == 0 ? "active" : "role";
    const std::string second_body = round % 2 == 0 ? R"({"active":false})" : R"({"role":"staff"})";
    // Both threads wait on this one signal, so the requests leave as close together as possible
    // instead of in the order the threads were started.
    std::promise<void> go;
    auto start = go.get_future().share();
    // The async policy matters: a deferred call would run only inside get(), one request after the
    // other, and there would be no race.
    auto a = std::async(std::launch::async, [&] {
      start.wait();
      return raw("PATCH", "/v1/admin/users/" + std::to_string(other.ID) + "/active", R"({"active":false})", mine)
          ->status;
    });
    auto b = std::async(std::launch::async, [&] {
      start.wait();
      return raw("PATCH", "/v1/admin/users/" + std::to_string(f->admin().ID) + "/" + second, second_body, theirs)
          ->status;
    });
    go.set_value();
    // Waits for both replies, so the count below is taken after both changes have settled.
    const int sa = a.get(), sb = b.get();
    // Zero would mean that both removals went through, two that neither did.
    EXPECT_EQ(*store::CountActiveAdmins(f->store(), f->ctx()), 1);
    // One change went through; the other was refused by the guard (or, having lost its own
    // administrator status first, by the role check).
    EXPECT_TRUE((sa == 204) != (sb == 204)) << sa << " " << sb;
    // The loser must get a proper refusal; a 500 from two clashing writes would fail here.
    for (int s : {sa, sb}) EXPECT_TRUE(s == 204 || s == 409 || s == 401 || s == 403) << s;
  }
}

}  // namespace
}  // namespace kivo::server
