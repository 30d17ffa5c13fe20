/*
 * Runs AuthAPI against a fake service and a fake credential store, checking the requests sent, the
 * results returned and the token left behind. The fixture supplies the service, the store and
 * helpers such as remember, restart and stored. A test registers replies with service.on, makes
 * its calls and then reads service.requests(). Table-driven tests clear the recorded requests
 * before each case, so that index 0 is that case's own request. Expected JSON is compared as exact
 * text, so key order matters as well as values.
 */
#include "backend/account/auth_api.h"

#include "backend/testing/session_fixture.h"
#include "bind/dispatch.h"

namespace kivo::backend {
namespace {

using apiclient::testing::FakeReply;
using apiclient::testing::FakeService;

// A complete session reply shared by several tests. It also holds absoluteExpiresAt and
// remembered, which SessionStatus has no field for and which must not disturb the decoding.
const std::string kMe =
    R"({"id":7,"email":"ani@example.com","displayName":"Ani","role":"admin","avatarUrl":"/a/7.png",)"
    R"("mustChangePassword":true,"expiresAt":"2025-06-01T00:00:00Z","absoluteExpiresAt":"2025-07-01T00:00:00Z",)"
    R"("canRenew":true,"remembered":true})";

class AuthAPITest : public testing::SessionFixture {
 protected:
  // Holds no state of its own, so one object can serve all the cases of a test; what must be reset
  // between cases is the token, the store and the client.
  AuthAPI auth;
};

// Pins the mapping from service answers to states, for the check and the renewal alike.
TEST_F(AuthAPITest, SessionCheckClassifiesEveryOutcome) {
  struct Case {
    std::string name;
    FakeReply reply;
    std::string state;
    std::string code;
    std::string message;  // expected prefix
    // Whether the token must be gone afterwards, both from memory and from the store.
    bool cleared;
  };
  // Each row drives one way through checkSession or classifySessionError. The row "other code"
  // sends a 401 with account_locked and expects the state "invalid" with the code kept. The row
  // "no code" has an empty body, so both its code and its message are made on this side.
  const std::vector<Case> cases = {
      {"active", {200, kMe}, "active", "session_active", "", false},
      {"id 0", {200, R"({"id":0,"email":"a@b.c"})"}, "incompatible", "session_incompatible",
       "the server's session response was not understood", false},
      {"blank e-mail", {200, R"({"id":3,"email":"  \t "})"}, "incompatible", "session_incompatible",
       "the server's session response was not understood", false},
      {"not JSON", {200, "<html>"}, "incompatible", "session_incompatible", "read server response: ", false},
      {"expired", {401, R"({"error":"Your session has expired.","code":"session_expired"})"}, "expired",
       "session_expired", "Your session has expired.", true},
      {"revoked", {401, R"({"error":"Signed out elsewhere.","code":"session_revoked"})"}, "revoked",
       "session_revoked", "Signed out elsewhere.", true},
      {"inactive", {401, R"({"error":"Account disabled.","code":"session_inactive"})"}, "inactive",
       "session_inactive", "Account disabled.", true},
      {"other code", {401, R"({"error":"Locked.","code":"account_locked"})"}, "invalid", "account_locked", "Locked.",
       true},
      {"no code", {401, ""}, "invalid", "session_invalid", "signed out; sign in again", true},
      {"rate limited", {429, R"({"error":"Slow down."})"}, "rate_limited", "rate_limited", "Slow down.", false},
      {"not found", {404, ""}, "incompatible", "session_incompatible", "server request failed", false},
      {"forbidden", {403, R"({"error":"No."})"}, "server_error", "session_check_failed", "No.", false},
      {"unavailable", {503, ""}, "server_error", "session_check_failed", "server request failed", false},
      {"time-out", {200, kMe, {}, 4000}, "unreachable", "session_unreachable", "reach the quotation server: ", false},
  };
  // The member pointer lets both methods run through the same table: 14 cases for each of 2 calls
  // give 28 runs.
  struct Call {
    std::string method;
    std::string path;
    SessionStatus (AuthAPI::*run)();
  };
  for (const Call& call : {Call{"GET", "/v1/auth/me", &AuthAPI::CheckSession},
                           Call{"POST", "/v1/auth/renew", &AuthAPI::RenewSession}}) {
    for (const auto& tc : cases) {
      SCOPED_TRACE(call.path + " " + tc.name);
      // Only the time-out case may run into the client's limit; the others get one no loaded machine reaches.
      const bool timesOut = tc.name == std::string_view("time-out");
      apiclient::ClientOptions options;
      options.stall_timeout = std::chrono::seconds(timesOut ? 1 : 30);
      // The options are fixed when a client is made, so each case gets its own. The client is
      // given the SessionToken function and not a value, which is why the token set on the next
      // line is still sent.
      ConfigureAPI(apiclient::New(service.url(), SessionToken, options));
      // Set again for each case, because a 401 in the case before has cleared it.
      ASSERT_TRUE(SetSessionToken("tok"));
      service.on(call.method, call.path, tc.reply);
      // Drops the earlier cases' requests, so that the first one recorded below belongs to this
      // case.
      service.clear_requests();
      SessionStatus s = (auth.*call.run)();
      EXPECT_EQ(s.State, tc.state);
      EXPECT_EQ(s.Code, tc.code);
      // Only the beginning is compared, since read and transport errors go on with details that
      // vary. An empty prefix matches anything, so the active case checks for an empty message
      // separately.
      EXPECT_TRUE(s.Message.starts_with(tc.message)) << s.Message;
      // An assertion that stops the test, because the next line indexes the first request.
      ASSERT_FALSE(service.requests().empty());
      EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer tok");
      if (tc.state == "active") {
        EXPECT_EQ(s.Message, "");
        EXPECT_EQ(s.User.ID, 7);
        EXPECT_EQ(s.User.Email, "ani@example.com");
        EXPECT_EQ(s.User.DisplayName, "Ani");
        EXPECT_EQ(s.User.Role, "admin");
        EXPECT_EQ(s.User.AvatarURL, "/a/7.png");
        EXPECT_TRUE(s.User.IsActive);
        EXPECT_TRUE(s.User.MustChangePassword);
        // The session reply has no last login time, and userFrom leaves the field empty.
        EXPECT_EQ(s.User.LastLoginAt, "");
        EXPECT_EQ(s.ExpiresAt, "2025-06-01T00:00:00Z");
        EXPECT_TRUE(s.CanRenew);
      } else {
        // A failed check must not show any account data, not even from a reply that was partly
        // readable, such as the one with id 3 and a blank address.
        EXPECT_EQ(s.User.ID, 0);
        EXPECT_EQ(s.User.Email, "");
        EXPECT_EQ(s.ExpiresAt, "");
        EXPECT_FALSE(s.CanRenew);
      }
      // A 401 signs out locally, in memory and in the credential store; nothing else does.
      EXPECT_EQ(stored().has_value(), !tc.cleared);
      // Only the five 401 rows expect an empty token; after an unreadable reply, a 503 or a
      // time-out the user stays signed in.
      EXPECT_EQ(SessionToken(), tc.cleared ? "" : "tok");
    }
  }
}

// Covers the two early returns of checkSession, which are reached before any request is made.
TEST_F(AuthAPITest, SessionCheckWithoutTokenOrClient) {
  SessionStatus s = auth.CheckSession();
  EXPECT_EQ(s.State, "invalid");
  EXPECT_EQ(s.Code, "session_missing");
  EXPECT_EQ(s.Message, "no saved session");
  // A missing token must be noticed locally, without asking the service.
  EXPECT_TRUE(service.requests().empty());
  auto restored = auth.RestoreSession();
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text(), "no saved session");

  // With a token in place the first early return is passed, so the missing client below is what
  // decides the outcome.
  setSessionTokenMemory("tok");
  ConfigureAPI(nullptr);
  s = auth.RenewSession();
  EXPECT_EQ(s.State, "incompatible");
  EXPECT_EQ(s.Code, "session_check_unavailable");
  EXPECT_EQ(s.Message, "API client is not configured");
  // Login reports the missing client as an error, whereas the session check above reports it as a
  // state.
  auto login = auth.Login("a@b.c", "pw", true);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().text(), "API client is not configured");
  // Signing out still works locally.
  EXPECT_TRUE(auth.Logout());
  // Logout skips the request when there is no client but still clears the token.
  EXPECT_EQ(SessionToken(), "");
}

TEST_F(AuthAPITest, RestoreSessionAfterRestart) {
  // Puts a token in the store as an earlier run would have left it; nothing in this test sets one
  // in memory.
  remember("from-last-run");
  service.on("GET", "/v1/auth/me", {200, kMe});
  auto user = auth.RestoreSession();
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(user->ID, 7);
  // Restoring costs exactly one request: the check itself delivers the user.
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer from-last-run");

  // The same endpoint now refuses the token, so the second restore must fail and also remove the
  // stored entry.
  service.on("GET", "/v1/auth/me", {401, ""});
  auto gone = auth.RestoreSession();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "signed out; sign in again");
  EXPECT_FALSE(stored().has_value());
}

// Checks where the new token ends up for both values of remember, with the credential store in use
// and switched off.
TEST_F(AuthAPITest, LoginRememberChoices) {
  service.on("POST", "/v1/auth/login",
             {200, R"({"token":"new-tok","user":{"id":9,"email":"budi@example.com","displayName":"Budi",)"
                   R"("role":"staff","avatarUrl":"","mustChangePassword":false}})"});
  struct Case {
    std::string name;
    bool remember;
    // Whether KIVO_NO_KEYRING is set while signing in.
    bool switch_off;
    // What the store must hold after the sign-in; nullopt means that the older entry has been
    // removed.
    std::optional<std::string> stored_after;
    std::string body;
  };
  // The password begins and ends with a blank and contains a quote. It must reach the service
  // untrimmed, with only the quote escaped for JSON.
  const std::vector<Case> cases = {
      {"remember", true, false, "new-tok",
       R"({"email":"budi@example.com","password":" p\"w ","remember":true})"},
      {"do not remember", false, false, std::nullopt,
       R"({"email":"budi@example.com","password":" p\"w ","remember":false})"},
      {"switched off, remember", true, true, "older", R"({"email":"budi@example.com","password":" p\"w ","remember":true})"},
      {"switched off, do not remember", false, true, "older",
       R"({"email":"budi@example.com","password":" p\"w ","remember":false})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The case before left "new-tok" in memory. Without the restart that token would go with the
    // sign-in, instead of the "older" entry stored on the next line.
    restart();
    remember("older");
    // Set only after the older entry has been stored, so that there is something the sign-in must
    // leave alone.
    if (tc.switch_off) setenv("KIVO_NO_KEYRING", "1", 1);
    service.clear_requests();
    // With the switch on, the older entry must not even be read: no token goes with the sign-in.
    auto user = auth.Login("budi@example.com", " p\"w ", tc.remember);
    // Comes before the first ASSERT, which would leave the test on failure and let the variable
    // leak into later tests.
    unsetenv("KIVO_NO_KEYRING");
    ASSERT_TRUE(user) << user.error().text();
    EXPECT_EQ(user->ID, 9);
    EXPECT_EQ(user->Email, "budi@example.com");
    EXPECT_TRUE(user->IsActive);
    auto req = service.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.body, tc.body);
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    if (tc.switch_off) {
      EXPECT_FALSE(req.has_header("Authorization"));
    } else {
      EXPECT_EQ(req.header("Authorization"), "Bearer older");  // a held token goes with every request
    }
    // Without the switch the store ends with the new token or with nothing. With it the older
    // entry is untouched, whichever choice the user made.
    EXPECT_EQ(stored(), tc.stored_after);
    // The new token is in use at once in all four cases; the cases differ only in what is kept for
    // the next start.
    EXPECT_EQ(SessionToken(), "new-tok");
  }
}

TEST_F(AuthAPITest, LoginFailures) {
  service.on("POST", "/v1/auth/login", {401, R"({"error":"Invalid email or password.","code":"invalid_credentials"})"});
  auto wrong = auth.Login("a@b.c", "bad", true);
  ASSERT_FALSE(wrong);
  // The service's own wording reaches the user unchanged.
  EXPECT_EQ(wrong.error().text(), "Invalid email or password.");
  EXPECT_FALSE(service.requests()[0].has_header("Authorization"));

  // A 200 with an empty token is no sign-in, even though the reply names a user.
  service.on("POST", "/v1/auth/login", {200, R"({"token":"","user":{"id":1,"email":"a@b.c"}})"});
  auto empty = auth.Login("a@b.c", "pw", true);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "sign in failed");
  EXPECT_EQ(SessionToken(), "");

  service.on("POST", "/v1/auth/login", {200, R"({"token":"t2","user":{"id":1,"email":"a@b.c"}})"});
  // Makes the store refuse the write after the service has accepted the sign-in; the caller must
  // get the storage error with its prefix.
  store.fail_with(Error("keyring is locked"));
  auto refused = auth.Login("a@b.c", "pw", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "save session token: keyring is locked");
}

// Contrasts the two methods: Logout clears the token whatever the service does, LogoutEverywhere
// only once the service has agreed.
TEST_F(AuthAPITest, LogoutAndLogoutEverywhere) {
  service.on("POST", "/v1/auth/logout", {204, ""});
  ASSERT_TRUE(SetSessionToken("tok"));
  ASSERT_TRUE(auth.Logout());
  auto req = service.requests().at(0);
  EXPECT_EQ(req.target, "/v1/auth/logout");
  EXPECT_EQ(req.body, "");
  // Shows that the request is sent while the token is still held, before it is cleared.
  EXPECT_EQ(req.header("Authorization"), "Bearer tok");
  EXPECT_EQ(SessionToken(), "");
  EXPECT_FALSE(stored().has_value());

  // The server unreachable: signing out still succeeds locally.
  {
    // The fake service ends with this block, but the client keeps its address, so the logout below
    // calls a server that is no longer there.
    FakeService gone;
    ConfigureAPI(apiclient::New(gone.url(), SessionToken));
  }
  ASSERT_TRUE(SetSessionToken("tok"));
  EXPECT_TRUE(auth.Logout());
  EXPECT_EQ(SessionToken(), "");
  EXPECT_FALSE(stored().has_value());

  // Points the client back at the live service, since what follows needs real answers.
  ConfigureAPI(apiclient::New(service.url(), SessionToken));
  ASSERT_TRUE(SetSessionToken("tok"));
  service.on("POST", "/v1/auth/logout-everywhere", {500, R"({"error":"Try again later."})"});
  auto failed = auth.LogoutEverywhere();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Try again later.");
  // After the 500 the token must remain both in memory and in the store, so that the user can try
  // again.
  EXPECT_EQ(SessionToken(), "tok");
  EXPECT_EQ(stored(), "tok");
  service.on("POST", "/v1/auth/logout-everywhere", {200, R"({"status":"ok"})"});
  ASSERT_TRUE(auth.LogoutEverywhere());
  EXPECT_EQ(SessionToken(), "");
  EXPECT_FALSE(stored().has_value());
}

TEST_F(AuthAPITest, RedeemInvite) {
  struct Case {
    std::string reply;
    std::string want;  // e-mail, or the error text
    bool ok;
  };
  // Every reply comes with status 200, so only the status text in the body separates success from
  // refusal, and its case counts.
  for (const auto& tc : std::vector<Case>{{R"({"status":"ok","email":"new@example.com"})", "new@example.com", true},
                                          {R"({"status":"OK","email":"new@example.com"})",
                                           "invite code was not accepted", false},
                                          {R"({"email":"new@example.com"})", "invite code was not accepted", false}}) {
    SCOPED_TRACE(tc.reply);
    service.on("POST", "/v1/auth/redeem", {200, tc.reply});
    service.clear_requests();
    auto r = auth.RedeemInvite("INV-123", "s3cret");
    // The invite code travels under the key "token".
    EXPECT_EQ(service.requests().at(0).body, R"({"token":"INV-123","newPassword":"s3cret"})");
    if (tc.ok) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, tc.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), tc.want);
    }
  }
  // Not even the accepted invite may sign the user in.
  EXPECT_EQ(SessionToken(), "");
}

// Makes one call of each kind, checks the decoded results, and at the end compares all requests in
// the order in which they were sent.
TEST_F(AuthAPITest, AccountRequestsAndReplies) {
  setSessionTokenMemory("tok");
  service.on("PATCH", "/v1/auth/password", {204, ""});
  service.on("POST", "/v1/auth/deletion-request", {201, R"({"status":"pending","id":31})"});
  service.on("GET", "/v1/auth/deletion-requests/mine", {200, R"([{"status":"pending","id":31},{"status":"denied","id":4}])"});
  // The reply includes a time on purpose: RequestEmailChange must blank it, while the list below
  // keeps its own.
  service.on("POST", "/v1/auth/email-change-request",
             {201, R"({"proposedEmail":"new@example.com","status":"pending","id":5,"requestedAt":"2025-01-01"})"});
  service.on("GET", "/v1/auth/email-change-requests/mine",
             {200, R"({"requests":[{"id":5,"proposedEmail":"new@example.com","status":"pending","requestedAt":"2025-01-01"}]})"});
  service.on("GET", "/v1/company",
             {200, R"({"legalName":"PT Kivo","taxId":"01.234","currency":"IDR","themeQDeep":"#112233","hasLogo":true})"});
  service.on("PATCH", "/v1/auth/profile", {200, R"({"displayName":"Ani B","avatarUrl":"/a/7b.png"})"});
  service.on("GET", "/v1/auth/me", {200, kMe});

  ASSERT_TRUE(auth.ChangePassword("old pw", "new pw"));
  auto deletion = auth.RequestDeletion(true);
  ASSERT_TRUE(deletion);
  EXPECT_EQ(deletion->Status, "pending");
  EXPECT_EQ(deletion->ID, 31);
  // The reply names no user, and RequestDeletion copies only the status and the id.
  EXPECT_EQ(deletion->UserID, 0);
  auto mine = auth.MyDeletionRequests();
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 2u);
  EXPECT_EQ((*mine)[1].Status, "denied");
  EXPECT_EQ((*mine)[1].ID, 4);
  auto change = auth.RequestEmailChange("new@example.com");
  ASSERT_TRUE(change);
  EXPECT_EQ(change->ProposedEmail, "new@example.com");
  EXPECT_EQ(change->ID, 5);
  EXPECT_EQ(change->RequestedAt, "");
  auto changes = auth.MyEmailChangeRequests();
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->size(), 1u);
  EXPECT_EQ((*changes)[0].RequestedAt, "2025-01-01");
  auto company = auth.GetCompany();
  ASSERT_TRUE(company);
  EXPECT_EQ(company->LegalName, "PT Kivo");
  EXPECT_EQ(company->TaxID, "01.234");
  EXPECT_EQ(company->ThemeQDeep, "#112233");
  EXPECT_TRUE(company->HasLogo);
  auto profile = auth.UpdateProfile("Ani B", "aGk=", "image/png", false);
  ASSERT_TRUE(profile);
  // The profile reply holds no id, so the 7 can only come from the session reply fetched
  // afterwards.
  EXPECT_EQ(profile->ID, 7);
  auto current = auth.CurrentUser();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->Email, "ani@example.com");

  struct Want {
    std::string method;
    std::string target;
    std::string body;
  };
  // Eight calls make nine requests, because UpdateProfile also fetches the user. That is why the
  // last two rows are the same.
  const std::vector<Want> want = {
      {"PATCH", "/v1/auth/password", R"({"currentPassword":"old pw","newPassword":"new pw"})"},
      {"POST", "/v1/auth/deletion-request", R"({"confirm":true})"},
      {"GET", "/v1/auth/deletion-requests/mine", ""},
      {"POST", "/v1/auth/email-change-request", R"({"proposedEmail":"new@example.com"})"},
      {"GET", "/v1/auth/email-change-requests/mine", ""},
      {"GET", "/v1/company", ""},
      {"PATCH", "/v1/auth/profile",
       R"({"displayName":"Ani B","avatarBase64":"aGk=","avatarMime":"image/png","removeAvatar":false})"},
      {"GET", "/v1/auth/me", ""},
      {"GET", "/v1/auth/me", ""},
  };
  auto got = service.requests();
  // Stops here when the counts differ, because the loop below indexes both lists together.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].target);
    EXPECT_EQ(got[i].method, want[i].method);
    EXPECT_EQ(got[i].target, want[i].target);
    EXPECT_EQ(got[i].body, want[i].body);
    EXPECT_EQ(got[i].header("Authorization"), "Bearer tok");
  }
}

TEST_F(AuthAPITest, EmptyAndMissingLists) {
  setSessionTokenMemory("tok");
  // A missing key, a null and an empty array must all give an empty list and not an error.
  for (std::string reply : {R"({})", R"({"requests":null})", R"({"requests":[]})"}) {
    SCOPED_TRACE(reply);
    service.on("GET", "/v1/auth/email-change-requests/mine", {200, reply});
    auto r = auth.MyEmailChangeRequests();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
  }
  // This endpoint answers with a bare array, unlike the e-mail list, which is wrapped in an
  // object.
  service.on("GET", "/v1/auth/deletion-requests/mine", {200, "[]"});
  auto mine = auth.MyDeletionRequests();
  ASSERT_TRUE(mine);
  EXPECT_TRUE(mine->empty());

  // A failure after the profile changed is still the caller's to see.
  service.on("PATCH", "/v1/auth/profile", {200, R"({"displayName":"x","avatarUrl":""})"});
  service.on("GET", "/v1/auth/me", {500, R"({"error":"Database unavailable."})"});
  auto profile = auth.UpdateProfile("x", "", "", true);
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().text(), "Database unavailable.");
}

// Goes through the dispatcher as the page does, with arguments as a JSON array and results as JSON
// text.
TEST_F(AuthAPITest, BoundUnderAuthAPI) {
  bind::Dispatcher d;
  bindAuthAPI(d, auth);
  auto objects = d.objects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].name, "AuthAPI");
  // Every public method of AuthAPI is counted, CurrentUser with its kHostOnly listing included. A
  // method added to the binding changes this number.
  EXPECT_EQ(objects[0].methods.size(), 16u);

  // The page names the service it cannot reach by this address.
  auto address = d.call("AuthAPI", "ServiceAddress", "[]");
  ASSERT_TRUE(address) << address.error().text();
  // The result is JSON, so the address comes back in quotes.
  EXPECT_EQ(*address, "\"" + service.url() + "\"");

  service.on("POST", "/v1/auth/login", {200, R"({"token":"t","user":{"id":9,"email":"budi@example.com"}})"});
  auto login = d.call("AuthAPI", "Login", R"(["budi@example.com","pw",false])");
  ASSERT_TRUE(login) << login.error().text();
  // The whole text is compared: fields missing from the reply still appear, empty or false, and
  // IsActive is true although the service did not send it.
  EXPECT_EQ(*login,
            R"({"ID":9,"Email":"budi@example.com","DisplayName":"","Role":"","AvatarURL":"","LastLoginAt":"",)"
            R"("IsActive":true,"MustChangePassword":false})");

  service.on("GET", "/v1/auth/me", {401, ""});
  auto check = d.call("AuthAPI", "CheckSession", "[]");
  // A failed check is still a successful call; the failure is found in the State field.
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->starts_with(R"({"State":"invalid","User":{"ID":0,"Email":"")")) << *check;

  service.on("PATCH", "/v1/auth/password", {400, R"({"error":"Password too short."})"});
  // The 401 above cleared the token, so one is put back before the next request.
  setSessionTokenMemory("t");
  auto change = d.call("AuthAPI", "ChangePassword", R"(["a","b"])");
  // A method that returns a failed Result makes the call itself fail, with the same text.
  ASSERT_FALSE(change);
  EXPECT_EQ(change.error().text(), "Password too short.");
}

}  // namespace
}  // namespace kivo::backend
