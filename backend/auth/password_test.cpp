/*
 * Checks the password and session token code from both sides: hashes made here must pass the
 * argon2 reference library, and hashes made by that library must pass here. Malformed strings are
 * tried one defect at a time, with the exact error expected. The hashing limit set by
 * SetHashingLimit is shared by the whole process, so the test that narrows it puts the usual
 * values back at its end.
 */
#include "backend/auth/password.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "base/base64.h"

namespace kivo::auth {
namespace {

// A hash written by the reference library's own encoder, so decoding is checked against a writer
// that is not ours. Small memory keeps the test fast.
std::string referenceHash(const std::string& password, std::uint32_t t, std::uint32_t m, std::uint32_t p) {
  const std::string salt = "0123456789abcdef";
  std::string out(256, '\0');
  int rc = argon2id_hash_encoded(t, m, p, password.data(), password.size(), salt.data(), salt.size(), 32, out.data(),
                                 out.size());
  EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
  // Going through c_str ends the string at the encoder's terminator; returning out itself would
  // keep the rest of the 256 bytes as trailing zeros.
  return out.c_str();
}

TEST(Password, HashAndVerify) {
  auto a = HashPassword("correct horse");
  auto b = HashPassword("correct horse");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b) << "every hash has a new salt";
  for (const std::string& h : {*a, *b}) {
    // 31 characters of header with its last $, 22 for the 16-byte salt, one $ and 43 for the
    // 32-byte key, both unpadded base64: 31 + 22 + 1 + 43 = 97.
    EXPECT_EQ(h.size(), 97u);
    EXPECT_EQ(h.substr(0, 31), "$argon2id$v=19$m=65536,t=2,p=4$");
    EXPECT_TRUE(VerifyPassword(h, "correct horse"));
    EXPECT_FALSE(NeedsRehash(h));
    // Our string is one the reference library accepts too.
    EXPECT_EQ(argon2id_verify(h.c_str(), "correct horse", 13), ARGON2_OK);
  }
  // The extra blank at the end must count: passwords are compared as typed, without trimming.
  auto wrong = VerifyPassword(*a, "correct horse ");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(is(wrong.error(), ErrInvalidCredentials));
  EXPECT_EQ(wrong.error().text(), "invalid email or password");
  EXPECT_FALSE(VerifyPassword(*a, ""));
}

TEST(Password, OtherParametersVerifyAndAskForRehash) {
  const std::string t3 = referenceHash("s3cret", 3, 4096, 4);
  ASSERT_EQ(t3.substr(0, 30), "$argon2id$v=19$m=4096,t=3,p=4$");
  EXPECT_TRUE(VerifyPassword(t3, "s3cret"));
  EXPECT_TRUE(is(VerifyPassword(t3, "S3cret").error(), ErrInvalidCredentials));
  EXPECT_TRUE(NeedsRehash(t3));

  // Only the lane count differs from the current 65536, 2 and 4, so one changed parameter must be
  // enough to ask for a rehash.
  const std::string p1 = referenceHash("s3cret", 2, 65536, 1);
  EXPECT_TRUE(VerifyPassword(p1, "s3cret"));
  EXPECT_TRUE(NeedsRehash(p1));
  EXPECT_TRUE(NeedsRehash("not a hash"));
  EXPECT_TRUE(NeedsRehash(""));
}

TEST(Password, DecodeRefusals) {
  const std::string salt = "MDEyMzQ1Njc4OWFiY2RlZg";  // 16 bytes
  const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  // Adds a well-formed salt and key, so that only the head can be the reason for a refusal.
  auto with = [&](const std::string& head) { return head + "$" + salt + "$" + key; };
  struct Case {
    std::string encoded;
    std::string error;
  };
  // Numbers must be in plain decimal and in the order m, t, p. 256 and 4294967296 are one past
  // what 8 and 32 bits hold and count as invalid parameters; 17 passes or lanes parse well but
  // exceed the accepted cost, which gives the unsupported format error instead.
  const Case cases[] = {
      {with("$argon2i$v=19$m=65536,t=2,p=4"), "unsupported password hash format"},
      {with("$argon2id$v=16$m=65536,t=2,p=4"), "unsupported password hash format"},
      {with("$argon2id$v=019$m=65536,t=2,p=4"), "unsupported password hash format"},
      {"$argon2id$v=19$m=65536,t=2,p=4$" + salt, "unsupported password hash format"},
      {"x" + with("$argon2id$v=19$m=65536,t=2,p=4"), "unsupported password hash format"},
      {with("$argon2id$v=19$m=065536,t=2,p=4"), "invalid password hash parameters"},
      {with("$argon2id$v=19$m=65536,t=2,p=4,x=1"), "invalid password hash parameters"},
      {with("$argon2id$v=19$m=65536,t=0,p=4"), "invalid password hash parameters"},
      {with("$argon2id$v=19$m=65536,t=2,p=256"), "invalid password hash parameters"},
      {with("$argon2id$v=19$m=4294967296,t=2,p=4"), "invalid password hash parameters"},
      {with("$argon2id$v=19$m=+65536,t=2,p=4"), "invalid password hash parameters"},
      {with("$argon2id$v=19$m=65536, t=2,p=4"), "invalid password hash parameters"},
      {with("$argon2id$v=19$t=2,m=65536,p=4"), "invalid password hash parameters"},
      {with("$argon2id$v=19$m=2097152,t=2,p=4"), "unsupported password hash format"},
      {with("$argon2id$v=19$m=65536,t=17,p=4"), "unsupported password hash format"},
      {with("$argon2id$v=19$m=65536,t=2,p=17"), "unsupported password hash format"},
      {"$argon2id$v=19$m=65536,t=2,p=4$$" + key, "invalid password hash encoding"},
      {"$argon2id$v=19$m=65536,t=2,p=4$" + salt + "$", "invalid password hash encoding"},
      {"$argon2id$v=19$m=65536,t=2,p=4$MDEy*zQ1$" + key, "decode password salt: "},
      {"$argon2id$v=19$m=65536,t=2,p=4$MDEyMzQ1Njc4OWFiY2RlZg==$" + key, "decode password salt: "},
      {"$argon2id$v=19$m=65536,t=2,p=4$" + salt + "$AAEC-wQF", "decode password hash: "},
  };
  for (const Case& c : cases) {
    auto d = decodeHash(c.encoded);
    ASSERT_FALSE(d) << c.encoded;
    // Only the start is compared, because the base64 cases go on with the decoder's own message
    // after the colon.
    EXPECT_TRUE(d.error().text().starts_with(c.error)) << c.encoded << " gave " << d.error().text();
    EXPECT_EQ(VerifyPassword(c.encoded, "x").error().text(), d.error().text()) << "verify reports the decoding error";
    EXPECT_TRUE(NeedsRehash(c.encoded));
  }
  EXPECT_TRUE(is(decodeHash(with("$argon2id$v=19$m=2097152,t=2,p=4")).error(), ErrUnsupportedHashFormat));

  // The upper edge: 16 passes and 16 lanes are accepted where 17 was refused above, and half the
  // memory refused just before.
  auto ok = decodeHash(with("$argon2id$v=19$m=1048576,t=16,p=16"));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->memory, 1048576u);
  EXPECT_EQ(ok->passes, 16u);
  EXPECT_EQ(ok->parallelism, 16);
  EXPECT_EQ(ok->salt, "0123456789abcdef");
  EXPECT_EQ(ok->key.size(), 32u);
}

TEST(Password, StringsThatCanNeverVerify) {
  // Decodable, but outside what RFC 9106 allows: a 4-byte salt, and less than 8 KiB per lane.
  EXPECT_FALSE(VerifyPassword("$argon2id$v=19$m=65536,t=2,p=4$c2FsdA$AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "x"));
  // Four lanes need at least 4 * 8 = 32 KiB; m=16 leaves each only 4.
  EXPECT_FALSE(VerifyPassword("$argon2id$v=19$m=16,t=2,p=4$MDEyMzQ1Njc4OWFiY2RlZg$AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "x"));
}

TEST(Password, HashingWaitsForASlotAndGivesUpWhenNoneFrees) {
  SetHashingLimit(1, std::chrono::milliseconds(0));
  // Made before the only slot is taken, since hashing needs a slot itself. The zero wait then
  // makes the calls below fail at once.
  const std::string hash = HashPassword("one at a time").value();
  {
    auto held = HashingSlot::Acquire();
    ASSERT_TRUE(held);
    auto busy = HashPassword("one at a time");
    ASSERT_FALSE(busy);
    EXPECT_TRUE(is(busy.error(), ErrHashingBusy));
    // Busy must stay distinct from wrong credentials, as the password was never checked.
    auto unchecked = VerifyPassword(hash, "one at a time");
    ASSERT_FALSE(unchecked);
    EXPECT_TRUE(is(unchecked.error(), ErrHashingBusy));
  }
  // A slot given back is taken by a waiter within its wait.
  SetHashingLimit(1, std::chrono::seconds(60));
  // Held by pointer so that the other thread can give the slot back at a chosen moment by
  // destroying it.
  auto held = std::make_unique<HashingSlot>(HashingSlot::Acquire().value());
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.reset();
  });
  // Not an ASSERT: returning early would destroy a thread not yet joined, which ends the process.
  EXPECT_TRUE(VerifyPassword(hash, "one at a time"));
  release.join();
  SetHashingLimit(DefaultHashingSlots(), std::chrono::seconds(3));
}

TEST(SessionToken, FormsAndDigest) {
  auto t = NewSessionToken();
  ASSERT_TRUE(t);
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(t->token.size(), 43u);
  EXPECT_EQ(t->digest.size(), 43u);
  EXPECT_EQ(t->token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_TRUE(base64::decode(t->token, base64::Alphabet::Url, false));
  EXPECT_EQ(t->digest, HashSessionToken(t->token));
  EXPECT_NE(t->token, NewSessionToken()->token);

  // SHA-256("abc"), URL-safe and unpadded.
  EXPECT_EQ(HashSessionToken("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  // The token is hashed exactly as given, so stray whitespace leads to another digest and finds no
  // session.
  EXPECT_NE(HashSessionToken(t->token + "\n"), t->digest);
  EXPECT_NE(HashSessionToken(" " + t->token), t->digest);
}

TEST(ConstantTimeEqual, LengthAndBytes) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("abc", "ab"));
  // The explicit lengths keep the zero byte inside the strings; a comparison that stopped there
  // would call them equal.
  EXPECT_FALSE(constantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace kivo::auth
