// Sign-in, sessions and the account's own operations, driven through the host's AuthAPI and
// AdminAPI against the real service.
#include <gtest/gtest.h>
#include <httplib.h>
#include <webp/encode.h>

#include <nlohmann/json.hpp>

#include "backend/account/auth_api.h"
#include "backend/admin/admin.h"
#include "backend/apiclient/client.h"
#include "backend/apiclient/errors.h"
#include "backend/apicontract/admin.h"
#include "backend/apicontract/auth.h"
#include "backend/auth/password.h"
#include "backend/render/image/image.h"
#include "backend/render/image/image_fixture.h"
#include "backend/session/session.h"
#include "backend/store/account/sessions.h"
#include "backend/store/account/users.h"
#include "base/base64.h"
#include "server/errors.h"
#include "server/testing/server_fixture.h"

namespace kivo::server {
namespace {

using testing::kPassword;
using testing::ServerFixture;

// Drives the account routes through one server fixture shared by the whole suite, so accounts and
// failed sign-in counts outlive the test that made them. Before each test the host's token is set
// back to the administrator's. A test then creates an account under an address of its own, takes
// that account's token and calls the host APIs, which act as whoever the current token belongs to.
// Several tests swap tokens midway to act as the administrator or to look again at a session that
// has ended. Where status, headers or exact bytes matter, the tests send plain HTTP to the same
// server, and the small builders craft picture bytes at the edge of what is accepted.
class AuthRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { f = new ServerFixture("auth_routes"); }
  static void TearDownTestSuite() { delete f; }
  // Tests leave the host with a staff token, a revoked one or none, so each test starts again from
  // the administrator's.
  void SetUp() override { f->use_token(f->admin_token()); }

  // A fresh staff account (its own e-mail per test) and a session of it as the host's token.
  store::AuthUser staff(const std::string& name) {
    auto u = f->create_user(name + "@kivo.test", name);
    f->use_token(f->login(u.Email));
    return u;
  }
  // The store knows a session by the hash of its token, so tests that reach into the sessions
  // table must hash the token first. It is static so that captureless lambdas can call it.
  static std::string digest(const std::string& token) { return auth::HashSessionToken(token); }

  // Both objects act under the host's one current token, so f->use_token() decides who is calling
  // for the two of them at once. A successful Login also replaces that token.
  backend::AuthAPI auth_api;
  backend::AdminAPI admin_api;
  static ServerFixture* f;
};
ServerFixture* AuthRoutesTest::f = nullptr;

// A minimal PNG header of the given size: enough for the service's checks.
std::string png_of(std::uint32_t w, std::uint32_t h) {
  // The length is given because the literal holds zero bytes that would otherwise end it: 8 bytes
  // of signature, 4 of chunk length and 4 of chunk type make 16.
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // PNG stores its numbers with the high byte first, so a width of 64 becomes 00 00 00 40.
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((v >> shift) & 0xff));
  // Eight bits per channel, RGBA, then zero for compression, filter and interlace. The result
  // stops after 29 bytes with no checksum and no pixel data, so a header check can read it while a
  // full decode cannot.
  b.append("\x08\x06\0\0\0", 5);
  return b;
}

// Each case ends a live session in a different way and expects its own state and code, so the host
// can tell the user why they were signed out.
TEST_F(AuthRoutesTest, CheckSessionTellsEachEndOfASession) {
  struct Case {
    std::string name;
    // A plain function pointer, so the lambdas can capture nothing and get the fixture, the
    // account and the token as arguments. An ASSERT that fails inside one leaves just that lambda,
    // not the test.
    void (*end)(ServerFixture&, const store::AuthUser&, const std::string& token);
    std::string state, code;
  };
  const std::vector<Case> cases{
      {"expired",
       [](ServerFixture& f, const store::AuthUser&, const std::string& token) {
         // Moves the deadline into the past in the database, which spares the test from waiting
         // for a real expiry.
         auto r = f.schema().exec("UPDATE sessions SET expires_at = NOW() - INTERVAL '1 minute' WHERE token_hash = '" +
                                  digest(token) + "'");
         ASSERT_TRUE(r) << r.error().text();
       },
       "expired", "session_expired"},
      {"revoked",
       [](ServerFixture& f, const store::AuthUser&, const std::string& token) {
         ASSERT_TRUE(store::RevokeSession(f.store(), f.ctx(), digest(token)));
       },
       "revoked", "session_revoked"},
      {"deactivated",
       [](ServerFixture& f, const store::AuthUser& u, const std::string&) {
         // Deactivating needs an administrator, so this case leaves the host holding the
         // administrator's token when it returns.
         f.use_token(f.admin_token());
         auto r = backend::AdminAPI().SetUserActive(u.ID, false);
         ASSERT_TRUE(r) << r.error().text();
       },
       "inactive", "session_inactive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = f->create_user("ended-" + c.name + "@kivo.test", "Ended " + c.name);
    const std::string token = f->login(u.Email);
    f->use_token(token);
    // Shows that the token worked before the case ran, so the state seen afterwards comes from the
    // way the session was ended.
    ASSERT_EQ(auth_api.CheckSession().State, "active");
    c.end(*f, u, token);
    // Put back because the deactivating case switched tokens. Without this the check would report
    // on the administrator's live session.
    f->use_token(token);
    auto s = auth_api.CheckSession();
    EXPECT_EQ(s.State, c.state);
    EXPECT_EQ(s.Code, c.code);
    EXPECT_FALSE(s.Message.empty());
    EXPECT_EQ(backend::SessionToken(), "") << "a 401 signs the host out";
  }
}

TEST_F(AuthRoutesTest, ReactivationDoesNotReviveAnOldSession) {
  auto u = staff("revived");
  // Taken before the switch to the administrator, since the host holds one token at a time.
  const std::string old = backend::SessionToken();
  f->use_token(f->admin_token());
  ASSERT_TRUE(admin_api.SetUserActive(u.ID, false));
  ASSERT_TRUE(admin_api.SetUserActive(u.ID, true));
  f->use_token(old);
  // While the account was inactive this token would have answered session_inactive. After
  // reactivation it answers session_revoked, so switching an account off ends its sessions for
  // good rather than pausing them.
  EXPECT_EQ(auth_api.CheckSession().Code, "session_revoked");
  // A new sign-in works.
  EXPECT_TRUE(auth_api.Login(u.Email, std::string(kPassword), false));
}

TEST_F(AuthRoutesTest, RepeatedFailuresLockTheSignInForThatAddress) {
  auto u = f->create_user("guessed@kivo.test", "Guessed");
  // Attempts 0 to 4 are each answered as an ordinary wrong password with 401. The lock shows from
  // the sixth attempt on.
  for (int i = 0; i < 5; ++i) {
    auto r = auth_api.Login(u.Email, "wrong password " + std::to_string(i), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(apiclient::StatusOf(r.error()), 401);
  }
  // The right password is used on purpose: a refusal here can come from the lock alone, and 429
  // tells it apart from a wrong password.
  auto locked = auth_api.Login(u.Email, std::string(kPassword), false);
  ASSERT_FALSE(locked);
  EXPECT_EQ(apiclient::StatusOf(locked.error()), 429);
  EXPECT_EQ(apiclient::CodeOf(locked.error()), "rate_limited");
  EXPECT_EQ(locked.error().text(), "too many failed attempts; try again later");
  // Another address is not held back.
  auto other = f->create_user("unguessed@kivo.test", "Unguessed");
  EXPECT_TRUE(auth_api.Login(other.Email, std::string(kPassword), false));
}

TEST_F(AuthRoutesTest, AnInviteSetsThePasswordOnceAndEndsTheAccountsSessions) {
  // The spaces and capitals check that the address is trimmed and lowercased before it is stored.
  // The later sign-ins use the lowercased form.
  auto created = admin_api.CreateUser("  New.Member@kivo.test ", "New Member", "staff");
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created->Email, "new.member@kivo.test");
  EXPECT_TRUE(created->MustChangePassword);
  // Locked until the invite is redeemed: no password works.
  EXPECT_FALSE(auth_api.Login("new.member@kivo.test", std::string(kPassword), false));

  // The failed sign-in just above leaves the administrator's token in place, which this call
  // depends on.
  auto code = admin_api.IssuePasswordReset(created->ID);
  ASSERT_TRUE(code) << code.error().text();
  // Refusals must not use up the code: this one and the three below are all tried with the code
  // that is redeemed successfully afterwards.
  auto short_password = auth_api.RedeemInvite(*code, "short");
  ASSERT_FALSE(short_password);
  EXPECT_EQ(apiclient::StatusOf(short_password.error()), 400);
  EXPECT_EQ(short_password.error().text(), "the new password must be at least 10 characters");
  // Ten spaces and ten zero-width spaces meet the ten-character minimum, so they get past the
  // length rule and reach the check for blank passwords. The third entry goes far over the upper
  // limit.
  for (const auto& [password, text] : std::vector<std::pair<std::string, std::string>>{
           {std::string(10, ' '), "the new password must not be only spaces or invisible characters"},
           {"\u200B\u200B\u200B\u200B\u200B\u200B\u200B\u200B\u200B\u200B",
            "the new password must not be only spaces or invisible characters"},
           {std::string(100000, 'a'), "the new password must be at most 1,024 characters"},
       }) {
    auto refused = auth_api.RedeemInvite(*code, password);
    ASSERT_FALSE(refused);
    EXPECT_EQ(apiclient::StatusOf(refused.error()), 400);
    EXPECT_EQ(refused.error().text(), text);
  }

  auto email = auth_api.RedeemInvite(*code, "a long new password");
  ASSERT_TRUE(email) << email.error().text();
  EXPECT_EQ(*email, "new.member@kivo.test");
  // The password is acceptable this time, so the refusal comes from the code having been spent.
  auto again = auth_api.RedeemInvite(*code, "another long password");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "invalid or expired invite token");

  auto user = auth_api.Login("new.member@kivo.test", "a long new password", false);
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_FALSE(user->MustChangePassword);

  // An administrator's reset ends the member's sessions at once, and the password with them:
  // whoever knew it is refused as for a locked account until the new code is redeemed.
  const std::string session = backend::SessionToken();
  f->use_token(f->admin_token());
  auto reset = admin_api.IssuePasswordReset(created->ID);
  ASSERT_TRUE(reset) << reset.error().text();
  f->use_token(session);
  EXPECT_EQ(auth_api.CheckSession().Code, "session_revoked");
  auto old_password = auth_api.Login("new.member@kivo.test", "a long new password", false);
  ASSERT_FALSE(old_password);
  EXPECT_EQ(apiclient::StatusOf(old_password.error()), 401);
  EXPECT_EQ(old_password.error().text(), "invalid email or password");
  // Read straight from the store, because the refused sign-in returns no account to look at.
  // Issuing the reset has turned the flag back on after the first redemption cleared it.
  EXPECT_TRUE(store::GetUserByID(f->store(), f->ctx(), created->ID)->MustChangePassword);
  // Redeeming needs the code and no session: the revoked check above has already signed the host
  // out.
  ASSERT_TRUE(auth_api.RedeemInvite(*reset, "the password after the reset"));
  EXPECT_TRUE(auth_api.Login("new.member@kivo.test", "the password after the reset", false));
}

TEST_F(AuthRoutesTest, PasswordChangeKeepsThisSessionAndEndsTheOthers) {
  auto u = staff("changer");
  const std::string here = backend::SessionToken();
  // f->login() returns a token without making it the host's, so the password change below still
  // runs in the first session.
  const std::string elsewhere = f->login(u.Email);

  // A wrong current password is answered with 400, not 401. A 401 would sign the host out, and the
  // next call still needs this session.
  auto wrong = auth_api.ChangePassword("not my password", "a brand new password");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(apiclient::StatusOf(wrong.error()), 400);
  EXPECT_EQ(wrong.error().text(), "the current password is not correct");

  ASSERT_TRUE(auth_api.ChangePassword(std::string(kPassword), "a brand new password"));
  EXPECT_EQ(auth_api.CheckSession().State, "active");
  f->use_token(elsewhere);
  EXPECT_EQ(auth_api.CheckSession().Code, "session_revoked");
  EXPECT_TRUE(auth_api.Login(u.Email, "a brand new password", false));
  EXPECT_FALSE(auth_api.Login(u.Email, std::string(kPassword), false));
  (void)here;
}

TEST_F(AuthRoutesTest, SignOutEndsTheSessionAndSignOutEverywhereEndsThemAll) {
  auto u = staff("leaver");
  // Saved before signing out, so the ended session can be presented again and the server asked
  // about it.
  const std::string first = backend::SessionToken();
  ASSERT_TRUE(auth_api.Logout());
  f->use_token(first);
  EXPECT_EQ(auth_api.CheckSession().Code, "session_revoked");

  // Two fresh sessions, as the first is already over. The call is made from one of them, and the
  // loop expects the caller's own session to end along with the other.
  const std::string a = f->login(u.Email), b = f->login(u.Email);
  f->use_token(a);
  ASSERT_TRUE(auth_api.LogoutEverywhere());
  for (const auto& t : {a, b}) {
    f->use_token(t);
    EXPECT_EQ(auth_api.CheckSession().Code, "session_revoked");
  }
}

TEST_F(AuthRoutesTest, RenewMovesTheIdleDeadline) {
  staff("renewer");
  auto before = auth_api.CheckSession();
  ASSERT_EQ(before.State, "active");
  auto after = auth_api.RenewSession();
  ASSERT_EQ(after.State, "active") << after.Message;
  // Equal deadlines pass, because the two calls run back to back. What must not happen is that
  // renewing brings the deadline forward.
  EXPECT_GE(after.ExpiresAt, before.ExpiresAt);
}

// A picture is decoded whole before it is kept, and its sides are judged from the header first.
TEST_F(AuthRoutesTest, ProfilePictureIsCheckedBeforeItIsStored) {
  staff("pictured");
  using image::testing::JPEGKind;
  using image::testing::solidJPEG;
  using image::testing::solidPNG;
  const std::string jpeg = solidJPEG(32, 32, {200, 10, 10}, JPEGKind::RGB);
  std::string huge_jpeg = jpeg;  // the frame header claims 65535 x 65535
  // Finds the baseline frame marker. After its two bytes come a two-byte length and one byte of
  // precision, so height and width fill offsets 5 to 8. Setting those four bytes to FF claims
  // 65535 on both sides while the rest of the file stays as it was.
  const std::size_t sof = huge_jpeg.find("\xFF\xC0");
  for (std::size_t i = sof + 5; i < sof + 9; ++i) huge_jpeg[i] = '\xFF';
  // The multiplier scatters the bytes but gives the same ones on every run. With the 29-byte
  // header the file is 400,029 bytes, under the 512KB limit, so it is refused for being unreadable
  // and not for its weight.
  std::string noise(400000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  // A complete one-pixel GIF of 43 bytes, counted by hand because of the zero bytes inside. The
  // literal is split before the D since that letter would otherwise be read as part of the hex
  // escape. The last byte is the trailer, which is why a cut at 42 removes exactly that.
  const std::string gif(
      "GIF89a\x01\0\x01\0\x80\0\0\xff\xff\xff\0\0\0!\xf9\x04\x01\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02"
      "D\x01\0;",
      43);
  std::string empty_gif = gif;  // 0 x 0
  // Bytes 6 to 9 hold the width and height of the GIF's screen, two bytes each.
  for (int i = 6; i < 10; ++i) empty_gif[i] = '\0';
  std::string webp;
  {
    const std::string rgba(8 * 8 * 4, '\x80');
    std::uint8_t* out = nullptr;
    // The encoder allocates the output and hands it over, so the bytes are copied into the string
    // before WebPFree releases them. The stride is 8 pixels of 4 bytes.
    const std::size_t n =
        WebPEncodeLosslessRGBA(reinterpret_cast<const std::uint8_t*>(rgba.data()), 8, 8, 8 * 4, &out);
    webp.assign(reinterpret_cast<const char*>(out), n);
    WebPFree(out);
  }
  const std::string unreadable = "the picture is not a readable ";
  struct Case {
    std::string name, bytes, mime, error;  // an error ending in "(" is a prefix: the decoder's words follow
  };
  for (const Case& c : std::vector<Case>{
           {"not base64", "", "image/png", "the picture is not valid base64"},
           {"a type the page cannot show", solidPNG(1, 1, {}), "image/svg+xml", "pictures must be PNG, JPEG, GIF, or WebP"},
           {"not the declared type", gif, "image/png", unreadable + "PNG image ("},
           {"a PNG header and noise", png_of(64, 64) + noise, "image/png", unreadable + "PNG image ("},
           {"a PNG cut short", solidPNG(64, 64, {}).substr(0, 60), "image/png", unreadable + "PNG image ("},
           {"too wide", solidPNG(1025, 10, {}), "image/png", "the picture is larger than 1024px per side"},
           {"a JPEG header claiming 65535 px", huge_jpeg, "image/jpeg", "the picture is larger than 1024px per side"},
           {"a JPEG cut short", jpeg.substr(0, jpeg.size() - 40), "image/jpeg", unreadable + "JPEG image ("},
           {"a GIF of 0 x 0", empty_gif, "image/gif", unreadable + "GIF image (it has no pixels)"},
           {"a GIF without its trailer", gif.substr(0, 42), "image/gif", unreadable + "GIF image (it ends before its trailer)"},
           {"a WebP cut short", webp.substr(0, webp.size() / 2), "image/webp", unreadable + "WebP image ("},
           {"too heavy", png_of(10, 10) + std::string(600000, '\0'), "image/png", "the picture is over 512KB"},
       }) {
    SCOPED_TRACE(c.name);
    // This case is picked out by its name, so the text here and in the table must stay the same.
    // Percent signs are outside the base64 alphabet.
    const std::string b64 = c.name == "not base64" ? "%%%" : base64::encode(c.bytes);
    auto r = auth_api.UpdateProfile("", b64, c.mime, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(apiclient::StatusOf(r.error()), 400);
    if (c.error.ends_with("(")) EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
    else EXPECT_EQ(r.error().text(), c.error);
    // The account has had no picture so far, so anything found here would have been stored by a
    // refused request.
    EXPECT_EQ(auth_api.CurrentUser()->AvatarURL, "");
  }
  // The PNG is exactly 1024 pixels wide, the largest side accepted, against the 1025 refused
  // above. Each picture replaces the one before it.
  for (const auto& [bytes, mime] : std::vector<std::pair<std::string, std::string>>{
           {gif, "image/gif"}, {webp, "image/webp"}, {jpeg, "image/jpeg"}, {solidPNG(1024, 1, {}), "image/png"}}) {
    SCOPED_TRACE(mime);
    auto ok = auth_api.UpdateProfile("Pictured Person", base64::encode(bytes), mime, false);
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->DisplayName, "Pictured Person");
    EXPECT_TRUE(ok->AvatarURL.starts_with("data:" + mime + ";base64,"));
  }
  // Removing the picture must leave the display name set in the loop untouched.
  auto removed = auth_api.UpdateProfile("", "", "", true);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->AvatarURL, "");
  EXPECT_EQ(removed->DisplayName, "Pictured Person");
}

// A GIF of side x side pixels whose frames are each one pixel: 15 bytes per frame.
std::string animatedGIF(std::uint16_t side, int frames) {
  std::string b("GIF89a", 6);
  // GIF stores sides with the low byte first: 1024 is 0x0400 and is written as 00 04.
  for (int i = 0; i < 2; ++i) b += {static_cast<char>(side & 0xff), static_cast<char>(side >> 8)};
  // A colour table of two entries, white and black, shared by the frames. It brings the header to
  // 19 bytes.
  b.append("\x80\0\0\xff\xff\xff\0\0\0", 9);
  // Ten bytes describe a one-pixel frame at the top left corner and five hold its data. With the
  // header and trailer a file takes 20 + 15 x frames bytes, so 23,272 frames come to 349,100
  // bytes, under the 512KB limit.
  for (int i = 0; i < frames; ++i) b.append(",\0\0\0\0\x01\0\x01\0\0\x02\x02" "D\x01\0", 15);
  return b + ";";
}

// A real PNG with an animation control chunk saying it plays `frames` frames (the PNG's own image
// and nothing else: the count alone is what a browser plans for).
std::string animatedPNG(unsigned side, std::uint32_t frames) {
  const std::string png = image::testing::solidPNG(side, side, {});
  // The chunk's type, then the frame count and the number of plays, where 0 means repeat for ever.
  std::string chunk("acTL", 4);
  for (std::uint32_t v : {frames, 0u})
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>((v >> shift) & 0xff));
  // The standard PNG checksum, taken over the chunk's type and data but not its length. The mask
  // in the inner loop is all ones when the low bit is set and zero otherwise, so the polynomial is
  // applied without a branch.
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : chunk) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xffffffffu;
  // The first 33 bytes are the 8-byte signature and the 25-byte IHDR chunk. The animation chunk
  // goes right behind them because it has to come before the image data. Its length field counts
  // the 8 data bytes only.
  std::string out = png.substr(0, 33) + std::string("\0\0\0\x08", 4) + chunk;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((crc >> shift) & 0xff));
  return out + png.substr(33);
}

// An animated picture is played on every member's screen frame after frame, each frame the
// picture's whole size: past 256 frames, or past 16 megapixels over all of them, it is refused with
// a plain reason, however few bytes it takes.
TEST_F(AuthRoutesTest, AnAnimatedPictureKeepsToItsFrameAndPixelBudget) {
  staff("animated");
  const std::string frames = "the animated picture has more than 256 frames";
  const std::string pixels = "the animated picture has more than 16 megapixels over all its frames";
  struct Case {
    std::string name, bytes, mime, error;  // no error: accepted
  };
  // The cases sit on both sides of each limit. 16 x 1024 x 1024 and 64 x 512 x 512 both make
  // 16,777,216 pixels, which is accepted, and one more frame is refused. The GIF frames cover one
  // pixel each but count at the full picture size. At 256 x 256 x 257 both limits are passed, and
  // the frame count is the one reported.
  for (const Case& c : std::vector<Case>{
           {"a GIF of 23272 frames", animatedGIF(1, 23272), "image/gif", frames},
           {"a GIF of 257 frames", animatedGIF(1, 257), "image/gif", frames},
           {"a GIF of 256 frames", animatedGIF(1, 256), "image/gif", ""},
           {"17 frames of 1024 x 1024", animatedGIF(1024, 17), "image/gif", pixels},
           {"16 frames of 1024 x 1024", animatedGIF(1024, 16), "image/gif", ""},
           {"an animated PNG of 257 frames", animatedPNG(4, 257), "image/png", frames},
           {"an animated PNG of 256 x 256 x 257", animatedPNG(256, 257), "image/png", frames},
           {"an animated PNG of 512 x 512 x 65", animatedPNG(512, 65), "image/png", pixels},
           {"an animated PNG of 512 x 512 x 64", animatedPNG(512, 64), "image/png", ""},
       }) {
    SCOPED_TRACE(c.name);
    // Clears what an accepted case left behind, so that the empty picture expected after a refusal
    // proves nothing new was stored.
    ASSERT_TRUE(auth_api.UpdateProfile("", "", "", true));
    auto r = auth_api.UpdateProfile("", base64::encode(c.bytes), c.mime, false);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_TRUE(r->AvatarURL.starts_with("data:" + c.mime + ";base64,"));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(apiclient::StatusOf(r.error()), 400);
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(auth_api.CurrentUser()->AvatarURL, "");
  }
}

// Sent pictures decode under a bounded number of slots: with every slot held, an avatar and a
// logo are turned away busy with a time to try again, rather than queued, and nothing is kept;
// once a slot is free both go through.
TEST_F(AuthRoutesTest, PicturesAnswerBusyWhenNoDecodingSlotFrees) {
  staff("slotless");
  // A second session for the plain HTTP client, which does not use the host's token.
  const std::string token = f->login("slotless@kivo.test");
  // The limit belongs to the whole process, so the slot taken below counts against the server too.
  // A wait of zero makes it answer at once instead of after the usual three seconds.
  image::SetDecodingLimit(1, std::chrono::milliseconds(0));
  // Restores the limit from a destructor, so it also happens when an ASSERT leaves the test early.
  // Otherwise later tests would be left with one slot and no wait.
  struct Reset {
    ~Reset() { image::SetDecodingLimit(image::DefaultDecodingSlots(), std::chrono::milliseconds(3000)); }
  } reset;
  const std::string picture = base64::encode(image::testing::solidPNG(8, 8, {}));
  const std::string avatar = to_json(apicontract::AccountProfileRequest{"", picture, "image/png", false});
  const std::string logo = to_json(apicontract::LogoRequest{picture, "image/png"});
  // Plain clients, because the test needs the raw status and the Retry-After header.
  httplib::Client staff_http = testing::TestClient(f->base_url()), admin_http = testing::TestClient(f->base_url());
  staff_http.set_bearer_token_auth(token);
  admin_http.set_bearer_token_auth(f->admin_token());
  {
    // Held until the closing brace of this block. The requests after the block rely on its being
    // released there.
    auto held = image::DecodingSlot::Acquire();
    ASSERT_TRUE(held);
    std::vector<httplib::Result> busy;
    busy.push_back(staff_http.Patch("/v1/auth/profile", avatar, "application/json"));
    busy.push_back(admin_http.Put("/v1/admin/company/logo", logo, "application/json"));
    for (const auto& r : busy) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 503) << r->body;
      EXPECT_EQ(r->get_header_value("Retry-After"), std::to_string(kBusyRetrySeconds));
      EXPECT_EQ(nlohmann::json::parse(r->body)["code"], "busy");
    }
    // Reading the account back needs no decoding slot, so it can be checked while the slot is
    // still held.
    auto me = staff_http.Get("/v1/auth/me");
    ASSERT_TRUE(me);
    EXPECT_EQ(me->body.find("data:image/png"), std::string::npos);
    auto kept = admin_http.Get("/v1/admin/company/logo");
    ASSERT_TRUE(kept);
    EXPECT_NE(nlohmann::json::parse(kept->body)["logoBase64"], picture);
  }
  auto r = staff_http.Patch("/v1/auth/profile", avatar, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  r = admin_http.Put("/v1/admin/company/logo", logo, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204) << r->body;
  // The logo is the company's and the store is shared, so it is taken away again for the tests
  // that follow.
  r = admin_http.Delete("/v1/admin/company/logo");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204) << r->body;
}

// The session check and the renewal carry the picture whole beside every other member, whatever
// the name holds (the picture is written into the reply apart from the other members).
TEST_F(AuthRoutesTest, SessionRepliesCarryThePictureWholeBesideEveryMember) {
  const store::AuthUser u = staff("portrait");
  const std::string token = f->login(u.Email);
  // A client of its own, tied to this token and independent of the host's current one. Renewing
  // keeps the token valid, so the same client serves all the cases.
  auto client = apiclient::New(f->base_url(), [token] { return token; }, testing::TestClientOptions());
  // 70,001 is 3 x 23,333 + 2, so the encoding ends in a single padding character.
  std::string picture(70001, '\0');  // not a multiple of 3: the base64 ends in padding
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>((i * 2654435761u) >> 11);
  struct Case {
    std::string name, display_name, mime;
    bool pictured;
  };
  for (const Case& c : std::vector<Case>{
           {"no picture", "Plain", "", false},
           {"a picture", "Plain", "image/png", true},
           {"a name with quotes, controls and the marker", "A \"B\" \\ \n é \x01", "image/webp", true},
       }) {
    SCOPED_TRACE(c.name);
    // Written straight to the store, since these bytes are no real picture and the profile route
    // would refuse them.
    ASSERT_TRUE(store::SetProfile(f->store(), f->ctx(), u.ID, c.display_name, c.pictured ? picture : "", c.mime,
                                  !c.pictured));
    const std::string want = c.pictured ? "data:" + c.mime + ";base64," + base64::encode(picture) : "";
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(method);
      apicontract::MeResponse me;
      auto got = std::string(method) == "GET" ? client->Get("/v1/auth/me", apiclient::into(me))
                                              : client->Post("/v1/auth/renew", {}, apiclient::into(me));
      ASSERT_TRUE(got) << got.error().text();
      // Compared inside EXPECT_TRUE so that a failure prints 80 characters and not two strings of
      // over 93,000.
      EXPECT_TRUE(me.AvatarURL == want) << me.AvatarURL.substr(0, 80);
      EXPECT_EQ(me.DisplayName, c.display_name);
      EXPECT_EQ(me.Email, u.Email);
      EXPECT_EQ(me.ID, u.ID);
      EXPECT_TRUE(me.IsActive);
      EXPECT_FALSE(me.ExpiresAt.empty());
      EXPECT_FALSE(me.AbsoluteExpiresAt.empty());
    }
  }
}

// The host's decoder forgives a key spelled in another case, so only the raw body shows whether the
// session replies keep the camelCase keys the page and older hosts read. The pictured reply is
// assembled apart from the encoder's usual path, so each reply is read with and without a picture.
TEST_F(AuthRoutesTest, SessionRepliesKeepTheirWireKeys) {
  const store::AuthUser u = staff("wirekeys");
  const std::string token = f->login(u.Email);
  // 3,001 is 3 x 1,000 + 1, so the encoding ends in two padding characters.
  std::string picture(3001, '\0');  // not a multiple of 3: the base64 ends in padding
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>((i * 2654435761u) >> 9);
  // Listed alphabetically because the JSON library sorts an object's keys when parsing, so the
  // order on the wire plays no part here. The lists must match exactly: an added key fails the
  // test just as a missing one does.
  const std::vector<std::string> want_keys{"absoluteExpiresAt", "avatarUrl",   "canRenew", "displayName",
                                           "email",             "expiresAt",   "id",       "isActive",
                                           "mustChangePassword", "remembered", "role"};
  struct Case {
    std::string name, mime;
    bool pictured;
  };
  for (const Case& c : std::vector<Case>{
           {"no picture", "", false},
           {"a picture", "image/jpeg", true},
       }) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store::SetProfile(f->store(), f->ctx(), u.ID, "Wire Keys", c.pictured ? picture : "", c.mime,
                                  !c.pictured));
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(method);
      httplib::Client http = testing::TestClient(f->base_url());
      const httplib::Headers auth{{"Authorization", "Bearer " + token}};
      auto res = std::string(method) == "GET" ? http.Get("/v1/auth/me", auth)
                                              : http.Post("/v1/auth/renew", auth, "", "application/json");
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      ASSERT_EQ(res->status, 200) << res->body.substr(0, 200);
      // Parsing without exceptions turns a malformed body into a value that is not an object, so
      // the next check can report the start of the reply.
      const auto body = nlohmann::json::parse(res->body, nullptr, false);
      ASSERT_TRUE(body.is_object()) << res->body.substr(0, 200);
      std::vector<std::string> keys;
      for (const auto& [key, value] : body.items()) keys.push_back(key);
      EXPECT_EQ(keys, want_keys);
      EXPECT_EQ(body.value("email", ""), u.Email);
      EXPECT_EQ(body.value("displayName", ""), "Wire Keys");
      EXPECT_EQ(body.value("id", std::int64_t{0}), u.ID);
      EXPECT_EQ(body.value("isActive", false), true);
      // The fallback text tells a missing key from a picture that is present but empty.
      const std::string avatar = body.value("avatarUrl", "<absent>");
      if (!c.pictured) {
        EXPECT_EQ(avatar, "");
        continue;
      }
      const std::string prefix = "data:" + c.mime + ";base64,";
      ASSERT_TRUE(avatar.starts_with(prefix)) << avatar.substr(0, 80);
      // Decoded from just past the prefix and compared byte for byte, so a picture cut short or
      // wrongly padded in the reply would show.
      auto bytes = base64::decode(std::string_view(avatar).substr(prefix.size()));
      ASSERT_TRUE(bytes) << bytes.error().text();
      EXPECT_TRUE(*bytes == picture);
    }
  }
}

// The account in the sign-in reply is the record the page is handed too; the page may reorder its
// view, the wire keeps its keys and their order.
TEST_F(AuthRoutesTest, SignInReplyKeepsItsBytes) {
  const store::AuthUser u = staff("signinbytes");
  httplib::Client http = testing::TestClient(f->base_url());
  const nlohmann::json request{{"email", u.Email}, {"password", kPassword}, {"remember", false}};
  auto res = http.Post("/v1/auth/login", request.dump(), "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  ASSERT_EQ(res->status, 200) << res->body;
  const auto body = nlohmann::json::parse(res->body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << res->body;
  // The token and the sign-in time differ on each run, so they are read from the reply and put
  // into the expected text below. The rest of that text is fixed.
  const std::string token = body.value("token", ""), last = body["user"].value("lastLoginAt", "");
  ASSERT_FALSE(token.empty());
  ASSERT_FALSE(last.empty());
  // Compares the raw body, because parsing would lose the order of the keys. A key that is added,
  // renamed or moved in the sign-in reply has to be changed here too.
  EXPECT_EQ(res->body, R"({"token":")" + token + R"(","user":{"id":)" + std::to_string(u.ID) + R"(,"email":")" +
                           u.Email + R"(","displayName":"signinbytes","role":"staff","avatarUrl":"","lastLoginAt":")" +
                           last + R"(","isActive":true,"mustChangePassword":false}})");
}

TEST_F(AuthRoutesTest, OwnRequestsAreFiledOnceAndListed) {
  staff("requester");
  auto unconfirmed = auth_api.RequestDeletion(false);
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(apiclient::StatusOf(unconfirmed.error()), 400);
  // The unconfirmed request must leave nothing behind. The count of one further down depends on
  // that as well.
  EXPECT_TRUE(auth_api.MyDeletionRequests()->empty());

  auto deletion = auth_api.RequestDeletion(true);
  ASSERT_TRUE(deletion) << deletion.error().text();
  EXPECT_EQ(deletion->Status, "pending");
  auto mine = auth_api.MyDeletionRequests();
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ((*mine)[0].ID, deletion->ID);

  // The refused address must not be filed either: the list below is expected to hold the valid
  // request alone.
  auto bad = auth_api.RequestEmailChange("no-at-sign");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid email address");
  auto change = auth_api.RequestEmailChange("requester.new@kivo.test");
  ASSERT_TRUE(change) << change.error().text();
  EXPECT_EQ(change->Status, "pending");
  auto changes = auth_api.MyEmailChangeRequests();
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->size(), 1u);
  EXPECT_EQ((*changes)[0].ProposedEmail, "requester.new@kivo.test");
  EXPECT_FALSE((*changes)[0].RequestedAt.empty());
}

}  // namespace
}  // namespace kivo::server
