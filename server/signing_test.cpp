/*
 * Exercises signing, evidence checking and the trusted-key lookup against real key files in a
 * temporary folder. Most tests follow one path: a Signer makes or reads a key file, signedWith
 * copies its signature, key id and digest into sample evidence, and EvidenceChecks or
 * TrustedKeys::Checks must then accept that copy and refuse altered ones. The trusted-key tests
 * change the files under a living TrustedKeys object and expect the next call to notice. The
 * canonical form and the list parser are tested on plain text, without files.
 */
#include "server/signing.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/base64.h"

namespace kivo::server {
namespace {

namespace fs = std::filesystem;

class SigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("kivo-signing-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left. The folder is not made
    // here, so a test that writes into it directly must create it or let LoadOrCreate do so first.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// One fixed revision with nested items, detail lines and a line break in the address. The sums
// agree: 2000 + 500 = 2500, and 2500 + 275 = 2775.
store::RevisionEvidence evidence() {
  store::RevisionEvidence e;
  // This is 2026-01-01T00:00:00.123456Z; the fraction matters to the tests that move the time by
  // one microsecond.
  e.CreatedAt = Time::from_unix_micros(1767225600123456LL);
  e.QuoteNumber = "1505260001";
  e.ShortID = "3f2a9c1e7b4d0500";
  e.IssuerName = "PT Issuer";
  e.RecipientCompany = "PT Customer";
  e.RecipientName = "Budi";
  e.RecipientAddress = "Jl. Satu\nBatam";
  e.Subject = "Pump";
  e.Currency = "IDR";
  e.Items = {{"Pump", "Unit", 2, 1000, 2000, 0, {}},
             {"Install", "Lot", 1, 500, 500, 10, {{"Pipe", "m", 5, 100, 500, 0, {"DN50", "Flanges"}}}}};
  e.ItemCount = 2;
  e.Subtotal = 2500;
  e.PpnAmount = 275;
  e.GrandTotal = 2775;
  return e;
}

// Takes the evidence by value, so the caller's copy stays unsigned. Signing comes before the three
// signature fields are filled in.
store::RevisionEvidence signedWith(const Signer& signer, store::RevisionEvidence e) {
  auto sig = signer.Sign(e);
  EXPECT_TRUE(sig) << sig.error().text();
  e.Signature = sig->signature;
  e.SigKeyID = sig->key_id;
  e.CanonicalSHA256 = sig->canonical_sha256;
  return e;
}

TEST_F(SigningTest, CreatesPrivateKeyFileOnceAndReadsItBack) {
  // Neither dir_ nor "keys" exists yet, so LoadOrCreate has to make the folder itself, which is
  // when it owes mode 0700.
  const std::string path = (dir_ / "keys" / "signing.pem").string();
  auto first = Signer::LoadOrCreate(path);
  ASSERT_TRUE(first) << first.error().text();

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second call that made a new key instead of reading the file would show up as a different key
  // id.
  auto again = Signer::LoadOrCreate(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->KeyID(), first->KeyID());
  EXPECT_EQ(again->PublicKey(), first->PublicKey());
  EXPECT_EQ(first->KeyID().rfind("ed25519-", 0), 0u);
  EXPECT_EQ(first->KeyID().size(), 8u + 16u);

}

TEST_F(SigningTest, RefusesKeyFilesThatAreExposedOrNotKeys) {
  fs::create_directories(dir_);
  const std::string path = (dir_ / "signing.pem").string();
  // The file starts as a valid key, so after the chmod only its mode can be the reason for the
  // refusal.
  ASSERT_TRUE(Signer::LoadOrCreate(path));
  ::chmod(path.c_str(), 0644);
  auto exposed = Signer::LoadOrCreate(path);
  ASSERT_FALSE(exposed);
  EXPECT_NE(exposed.error().text().find("other users"), std::string::npos);

  // This file gets mode 0600 so that it passes the check on other users and is refused for its
  // content.
  const std::string junk = (dir_ / "junk.pem").string();
  { std::ofstream(junk) << "not a key"; }
  ::chmod(junk.c_str(), 0600);
  auto bad = Signer::LoadOrCreate(junk);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("not an Ed25519 private key"), std::string::npos);
}

TEST_F(SigningTest, SignedEvidenceChecksAndAnyChangeBreaksIt) {
  auto signer = Signer::LoadOrCreate((dir_ / "k.pem").string());
  ASSERT_TRUE(signer);
  const store::RevisionEvidence good = signedWith(*signer, evidence());
  EXPECT_TRUE(EvidenceChecks(good, signer->PublicKey()));

  // The entries down to the issuer change signed content but keep the stored digest, so the
  // recomputed digest no longer matches. The digest and signature entries pick between two
  // letters, so the character changes whatever it was. Position 2 lies well before the end of the
  // base64 text, where some bits of the last character carry no data.
  const std::vector<std::pair<std::string, std::function<void(store::RevisionEvidence&)>>> tampers = {
      {"grand total", [](auto& e) { e.GrandTotal += 1; }},
      {"line price", [](auto& e) { e.Items[0].UnitPrice = 999; }},
      {"detail line", [](auto& e) { e.Items[1].Subs[0].Details[1] = "Gaskets"; }},
      {"detail removed", [](auto& e) { e.Items[1].Subs[0].Details.pop_back(); }},
      {"subject", [](auto& e) { e.Subject = "Pumps"; }},
      {"issue time", [](auto& e) { e.CreatedAt = Time::from_unix_micros(e.CreatedAt.unix_micros() + 1); }},
      {"issuer", [](auto& e) { e.IssuerName = "PT Other"; }},
      {"stored digest", [](auto& e) { e.CanonicalSHA256[0] = e.CanonicalSHA256[0] == 'a' ? 'b' : 'a'; }},
      {"signature", [](auto& e) { e.Signature[2] = e.Signature[2] == 'A' ? 'B' : 'A'; }},
      {"unsigned", [](auto& e) { e.Signature.clear(); }},
  };
  for (const auto& [name, tamper] : tampers) {
    // Each change starts from a fresh copy; piled up, an earlier change would hide one that goes
    // unnoticed.
    store::RevisionEvidence e = good;
    tamper(e);
    EXPECT_FALSE(EvidenceChecks(e, signer->PublicKey())) << name;
  }
}

TEST_F(SigningTest, RotatedKeyLeavesOldRevisionsCheckingUnderTheirOwnKey) {
  const std::string path = (dir_ / "k.pem").string();
  auto oldKey = Signer::LoadOrCreate(path);
  ASSERT_TRUE(oldKey);
  const store::RevisionEvidence oldRevision = signedWith(*oldKey, evidence());

  // With the file gone, LoadOrCreate makes a new key at the same path, which is how this test
  // rotates.
  fs::remove(path);
  auto newKey = Signer::LoadOrCreate(path);
  ASSERT_TRUE(newKey);
  EXPECT_NE(newKey->KeyID(), oldKey->KeyID());
  EXPECT_EQ(oldRevision.SigKeyID, oldKey->KeyID());
  EXPECT_TRUE(EvidenceChecks(oldRevision, oldKey->PublicKey()));
  // The digest still matches here, so it is the signature check alone that refuses the wrong key.
  EXPECT_FALSE(EvidenceChecks(oldRevision, newKey->PublicKey()));
}

// The trusted-keys list: ids come from the keys themselves, and a line that is not exactly a key
// (with an optional retirement) stops the load with its line number.
TEST(TrustedKeysList, ParsesKeysAndRefusesAnythingElse) {
  const std::string key(32, 'k');
  const std::string b64 = base64::encode(key);
  // Covers a comment, a blank line, a CRLF ending, leading and doubled spaces, and the same key
  // twice, which gives two entries. Midnight at +07:00 is 17:00 UTC the day before.
  auto ok = ParseTrustedKeys("# rotated 2026\n\n" + b64 + "\r\n  " + b64 + "  retired 2026-03-01T00:00:00+07:00\n");
  ASSERT_TRUE(ok) << ok.error().text();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].key_id, KeyIDForPublicKey(key));
  EXPECT_FALSE((*ok)[0].retired_at);
  ASSERT_TRUE((*ok)[1].retired_at);
  EXPECT_EQ(timefmt::rfc3339(*(*ok)[1].retired_at), "2026-02-28T17:00:00Z");

  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"ed25519-0123456789abcdef " + b64, "trusted keys line 1: want the base64 of a 32-byte Ed25519 public key"},
      {"#\n" + base64::encode(std::string(31, 'k')), "trusted keys line 2: want the base64 of a 32-byte Ed25519 public key"},
      {b64 + " retired yesterday", "trusted keys line 1: want \"retired\" and an RFC 3339 instant after the key"},
      {b64 + " " + b64, "trusted keys line 1: want \"retired\" and an RFC 3339 instant after the key"},
  };
  for (const Case& c : cases) {
    auto r = ParseTrustedKeys(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST_F(SigningTest, TrustedKeysFollowTheFilesOnEveryCall) {
  const std::string path = (dir_ / "k.pem").string();
  // Built before any file exists and used for the whole test, so each later answer must come from
  // files that changed after construction.
  const TrustedKeys trusted(path);
  const Time created = evidence().CreatedAt;
  auto none = trusted.Load();
  ASSERT_TRUE(none) << none.error().text();  // neither file yet: nothing trusted, no error
  EXPECT_TRUE(none->empty());

  auto current = Signer::LoadOrCreate(path);
  ASSERT_TRUE(current);
  EXPECT_EQ(trusted.Find(current->KeyID(), created), current->PublicKey());
  auto older = Signer::LoadOrCreate((dir_ / "old.pem").string());
  ASSERT_TRUE(older);
  EXPECT_FALSE(trusted.Find(older->KeyID(), created));
  // The written instant has to keep its microseconds. Cut to whole seconds it would fall 0.123456
  // s before created, and the check one microsecond before created would then fail.
  std::ofstream(TrustedKeysPath(path)) << older->PublicKey() << " retired " << timefmt::rfc3339(created) << "\n";
  EXPECT_FALSE(trusted.Find(older->KeyID(), created));  // retired at the very instant: too late
  EXPECT_EQ(trusted.Find(older->KeyID(), Time{created.point - std::chrono::microseconds(1)}), older->PublicKey());
  std::ofstream(TrustedKeysPath(path)) << "not a key\n";
  EXPECT_FALSE(trusted.Load());
  // A list broken while the service runs adds nothing; the signing key itself still counts.
  EXPECT_FALSE(trusted.Find(older->KeyID(), Time{created.point - std::chrono::microseconds(1)}));
  EXPECT_EQ(trusted.Find(current->KeyID(), created), current->PublicKey());
}

// Once the files have stood still long enough for what was read from them to be kept, every kind of
// change must still be seen by the very next call, including a rewrite in place that keeps the size
// and puts the modification time back.
TEST_F(SigningTest, TrustedKeysSeeEveryChangeAfterKeepingWhatTheyRead) {
  // These two keys live outside the case folders, so they are trusted only where a list names
  // them.
  fs::create_directories(dir_ / "spare");
  auto older = Signer::LoadOrCreate((dir_ / "spare" / "older.pem").string());
  auto other = Signer::LoadOrCreate((dir_ / "spare" / "other.pem").string());
  ASSERT_TRUE(older && other);
  const Time created = evidence().CreatedAt;

  struct Case {
    const char* name;
    bool listed;                                     // the list names `older` before the change
    std::function<void(const std::string&)> change;  // given the signing key's path
    bool olderAfter, otherAfter, ownAfter;            // trusted after the change
  };
  auto writeList = [](const std::string& keyPath, const std::string& publicKey) {
    std::ofstream(TrustedKeysPath(keyPath), std::ios::trunc) << publicKey << "\n";
  };
  // The last case expects nothing to be trusted: a signing key that others may read also takes
  // away the keys its list names, although the list itself is unchanged.
  const Case cases[] = {
      {"list rewritten in place, same size, old time put back", true,
       [&](const std::string& key) {
         struct stat st {};
         ::stat(TrustedKeysPath(key).c_str(), &st);
         // Truncates and rewrites the same file, so the inode stays. The base64 of 32 bytes has 44
         // characters for either key, so the size stays too.
         writeList(key, other->PublicKey());
         // Putting the old times back itself moves the file's change time, which a caller cannot
         // set. That is the one trace left for Find to notice.
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, TrustedKeysPath(key).c_str(), times, 0);
       },
       false, true, true},
      {"list replaced by rename", true,
       [&](const std::string& key) {
         std::ofstream(key + ".new") << other->PublicKey() << "\n";
         fs::rename(key + ".new", TrustedKeysPath(key));
       },
       false, true, true},
      {"list removed", true, [](const std::string& key) { fs::remove(TrustedKeysPath(key)); }, false, false, true},
      {"list added", false, [&](const std::string& key) { writeList(key, older->PublicKey()); }, true, false, true},
      {"signing key replaced by a new one", true,
       [](const std::string& key) {
         fs::remove(key);
         ASSERT_TRUE(Signer::LoadOrCreate(key));
       },
       true, false, false},
      {"signing key made readable by others", true, [](const std::string& key) { ::chmod(key.c_str(), 0644); },
       false, false, false},
  };

  // All folders are prepared before the one sleep, so a single wait serves every case.
  std::vector<std::string> keyPaths;
  std::vector<std::string> ownKeys;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    keyPaths.push_back((dir_ / std::to_string(i) / "k.pem").string());
    auto own = Signer::LoadOrCreate(keyPaths.back());
    ASSERT_TRUE(own);
    // The id is noted before the change, so after a replacement ownAfter asks about the old key,
    // not the new one.
    ownKeys.push_back(own->KeyID());
    if (cases[i].listed) writeList(keyPaths.back(), older->PublicKey());
  }
  // Older than the time a file system may take to tell two writes apart.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const TrustedKeys trusted(keyPaths[i]);
    // The first round reads the files and the second may be answered from what was kept, so the
    // change below meets a lookup that already holds an answer.
    for (int twice = 0; twice < 2; ++twice) {
      EXPECT_EQ(trusted.Find(older->KeyID(), created).has_value(), c.listed) << c.name;
      EXPECT_TRUE(trusted.Find(ownKeys[i], created)) << c.name;
    }
    c.change(keyPaths[i]);
    EXPECT_EQ(trusted.Find(older->KeyID(), created).has_value(), c.olderAfter) << c.name;
    EXPECT_EQ(trusted.Find(other->KeyID(), created).has_value(), c.otherAfter) << c.name;
    EXPECT_EQ(trusted.Find(ownKeys[i], created).has_value(), c.ownAfter) << c.name;
  }
}

// A signature that checked once is remembered, but only for that key over that digest: the
// evidence, the key it names and the key's trust are still looked at on every check.
TEST_F(SigningTest, RememberedChecksStillFollowEvidenceAndTrust) {
  const std::string path = (dir_ / "k.pem").string();
  auto own = Signer::LoadOrCreate(path);
  auto older = Signer::LoadOrCreate((dir_ / "older.pem").string());
  ASSERT_TRUE(own && older);
  std::ofstream(TrustedKeysPath(path)) << older->PublicKey() << "\n";
  const TrustedKeys trusted(path);
  const store::RevisionEvidence byOwn = signedWith(*own, evidence());
  const store::RevisionEvidence byOlder = signedWith(*older, evidence());
  for (int again = 0; again < 2; ++again) {
    EXPECT_TRUE(trusted.Checks(byOwn));
    EXPECT_TRUE(trusted.Checks(byOlder));
  }

  // The copy keeps the stored digest and signature that have just checked, so it is refused only
  // if the digest is computed again from the evidence.
  store::RevisionEvidence changed = byOwn;
  changed.GrandTotal += 1;
  EXPECT_FALSE(trusted.Checks(changed));
  // byOlder signed the same evidence, so this digest has already checked under the older key. A
  // memory of key and digest alone would accept this copy; the signature has to count as well.
  store::RevisionEvidence otherKey = byOwn;
  otherKey.SigKeyID = older->KeyID();  // names a trusted key that did not make this signature
  EXPECT_FALSE(trusted.Checks(otherKey));

  fs::remove(TrustedKeysPath(path));  // the older key is revoked
  EXPECT_FALSE(trusted.Checks(byOlder));
  EXPECT_TRUE(trusted.Checks(byOwn));
}

TEST(CanonicalEvidenceTest, TextsCannotShiftBetweenFields) {
  store::RevisionEvidence a = evidence();
  store::RevisionEvidence b = evidence();
  // Both revisions hold the same characters around the field boundary, but the lengths differ: the
  // subject has 12 bytes in a and 4 in b, the note 0 and 8.
  a.Subject = "Pump\nnote=0:";
  a.Note = "";
  b.Subject = "Pump";
  b.Note = "\nnote=0:";
  EXPECT_NE(CanonicalEvidence(a), CanonicalEvidence(b));

  store::RevisionEvidence c = evidence();
  // Joined without counts or lengths, both lists would read the same. One detail of 11 bytes must
  // differ from two of 4 and 7.
  c.Items[1].Subs[0].Details = {"DN50Flanges"};
  EXPECT_NE(CanonicalEvidence(c), CanonicalEvidence(evidence()));
  // Pins the version line and the first record byte for byte, with 10 as the length of the quote
  // number; rfind from position 0 tests only the start.
  EXPECT_EQ(CanonicalEvidence(evidence()).rfind("kivo-revision-evidence/1\nquoteNumber=10:1505260001\n", 0), 0u);
}

}  // namespace
}  // namespace kivo::server
