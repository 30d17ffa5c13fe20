#include "backend/archive/kept_list_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "backend/account/auth_api.h"
#include "backend/archive/archive.h"
#include "backend/session/account.h"
#include "backend/testing/session_fixture.h"

namespace kivo::backend {
namespace {

namespace fs = std::filesystem;
using apiclient::testing::FakeReply;

const Account kAni{"http://kivo.example:8080", 7, "ani@example.com"};
const Account kBudi{"http://kivo.example:8080", 9, "budi@example.com"};

// The page's JSON for n rows, shaped as the archive list gives it.
std::string pageRows(int n) {
  std::string rows = "[";
  for (int id = n; id > 0; --id) {
    if (id != n) rows += ",";
    rows += R"({"QuoteNumber":"15072600)" + std::to_string(10 + id) +
            R"(","CustomerName":"PT Satu Jaya","Subject":"Panel ÷ Pompa","Currency":"",)"
            R"("CreatedAt":"2026-03-01T00:00:00Z","DisplayGrand":"873","ID":)" + std::to_string(id) +
            R"(,"GrandTotal":873,"RevisionNumber":0})";
  }
  return rows + "]";
}

// The service's reply for the same n rows.
std::string wireRows(int n, std::string_view customer = "PT Satu Jaya") {
  std::string list = R"({"quotations":[)";
  for (int id = n; id > 0; --id) {
    if (id != n) list += ",";
    list += R"({"quoteNumber":"15072600)" + std::to_string(10 + id) + R"(","customerName":")" + std::string(customer) +
            R"(","subject":"Panel","createdAt":"2026-03-01T00:00:00Z","displayGrand":"873","id":)" +
            std::to_string(id) + R"(,"grandTotal":873,"revision":0})";
  }
  return list + "]}";
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class KeptListTest : public testing::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    char tmpl[] = "/tmp/kivo-kept-XXXXXX";
    root = ::mkdtemp(tmpl);
    dir = root + "/cache/kivo/archive";
    NoteSignedOut();  // what an earlier test noted is nobody's here
  }
  void TearDown() override {
    NoteSignedOut();
    fs::remove_all(root);
    SessionFixture::TearDown();
  }
  // A sign-in the service answered, without the round trip.
  void signIn(const std::string& token, const Account& who) {
    setSessionTokenMemory(token);
    NoteSignedIn(token, who);
  }
  std::string root, dir;
};

TEST_F(KeptListTest, AListKeptComesBackWholeInAPrivateFile) {
  signIn("tok-ani", kAni);
  // The folders made are private whatever the umask lets through; the cache folder they are made
  // in is the person's and stays as it was.
  fs::create_directories(root + "/cache");
  ::chmod((root + "/cache").c_str(), 0755);
  const mode_t before = ::umask(0);
  KeptListStore store(dir, "v1.2.3");
  const std::string rows = pageRows(3000);
  auto saved = store.save(kAni, R"(W/"7")", rows);
  ::umask(before);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(modeOf(store.path()), 0600u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(root + "/cache/kivo"), 0700u);
  EXPECT_EQ(modeOf(root + "/cache"), 0755u);
  // Stored compactly: the rows repeat themselves and deflate well.
  EXPECT_LT(fs::file_size(store.path()), rows.size() / 8);

  auto kept = store.load(kAni);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->validator, R"(W/"7")");
  EXPECT_EQ(kept->rows, rows);

  // A newer list replaces it whole, and nothing of the write is left beside it; its folder, opened
  // up meanwhile, is made private again.
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(store.save(kAni, R"(W/"8")", "[]"));
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(store.path()), 0600u);
  kept = store.load(kAni);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->validator, R"(W/"8")");
  EXPECT_EQ(kept->rows, "[]");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"list"});

  // The same account however its address and e-mail are written.
  const Account same{"http://kivo.example:8080/", 7, "Ani@Example.com "};
  EXPECT_TRUE(store.load(same));
}

// What cannot be shown as it was kept is deleted and never handed back: the list is read again.
TEST_F(KeptListTest, AKeptListThatCannotBeShownIsDropped) {
  const std::string rows = pageRows(200);
  const auto replace = [](std::string from, std::string to) {
    return [=](std::string& f) {
      const auto at = f.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      f.replace(at, from.size(), to);
    };
  };
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::string reader_version = "v1.2.3";
    Account reader = kAni;
  };
  const Case cases[] = {
      {"cut in its head", [](std::string& f) { f.resize(30); }},
      {"cut in its rows", [](std::string& f) { f.resize(f.size() - 10); }},
      {"empty", [](std::string& f) { f.clear(); }},
      {"a byte of the rows changed", [](std::string& f) { f[f.size() - 40] ^= 0x20; }},
      {"its tag changed", replace(R"(tag W/"7")", R"(tag W/"9")")},
      {"its length changed", replace("rows " + std::to_string(rows.size()), "rows " + std::to_string(rows.size() - 1))},
      {"another format", replace("format 1", "format 2")},
      {"not a kept list", [](std::string& f) { f = "{\"quotations\":[]}"; }},
      {"kept by another version", nullptr, "v1.2.4"},
      {"another account", nullptr, "v1.2.3", kBudi},
      {"the same id on another service", nullptr, "v1.2.3", Account{"http://other.example", 7, "ani@example.com"}},
      {"the same id with another e-mail", nullptr, "v1.2.3", Account{kAni.service, 7, "ana@example.com"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signIn("tok-ani", kAni);
    KeptListStore writer(dir, "v1.2.3");
    ASSERT_TRUE(writer.save(kAni, R"(W/"7")", rows));
    if (c.damage) {
      std::string file = slurp(writer.path());
      c.damage(file);
      spill(writer.path(), file);
    }
    KeptListStore reader(dir, c.reader_version);
    EXPECT_FALSE(reader.load(c.reader));
    EXPECT_FALSE(fs::exists(writer.path()));
  }
}

// A read that ends after its account signed out, or after someone else signed in, keeps nothing.
TEST_F(KeptListTest, NothingIsKeptForAnAccountNoLongerSignedIn) {
  KeptListStore store(dir, "v1.2.3");
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
  };
  const Case cases[] = {
      {"signed out", [] { NoteSignedOut(); }},
      {"another signed in", [&] { signIn("tok-budi", kBudi); }},
      {"the session ended", [] { setSessionTokenMemory(""); }},
      {"a token nobody confirmed", [] { setSessionTokenMemory("tok-unknown"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signIn("tok-ani", kAni);
    c.meanwhile();
    ASSERT_TRUE(store.save(kAni, R"(W/"7")", "[]"));
    EXPECT_FALSE(fs::exists(store.path()));
  }
}

TEST_F(KeptListTest, AFailedWriteIsAnErrorAndLeavesNothing) {
  signIn("tok-ani", kAni);
  spill(root + "/cache", "a file where the folder would go");
  KeptListStore store(dir, "v1.2.3");
  auto saved = store.save(kAni, R"(W/"7")", "[]");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().text().starts_with("keep the archive list: ")) << saved.error().text();
  // A tag that cannot be written in the file's head is refused before anything is written.
  KeptListStore elsewhere(root + "/other", "v1.2.3");
  EXPECT_FALSE(elsewhere.save(kAni, "W/\"7\"\nowner x", "[]"));
  EXPECT_FALSE(fs::exists(root + "/other"));
}

// The archive's list across a start of the program, through the sign-in and the reads the page
// makes, against a stand-in service that answers as told and records what it was asked.
class KeptArchiveListTest : public KeptListTest {
 protected:
  void SetUp() override {
    KeptListTest::SetUp();
    store = std::make_shared<const KeptListStore>(dir, "v1.2.3");
  }
  void login(int id, const std::string& email) {
    service.on("POST", "/v1/auth/login",
               {200, R"({"token":"tok-)" + std::to_string(id) + R"(","user":{"id":)" + std::to_string(id) +
                         R"(,"email":")" + email + R"("}})"});
    ASSERT_TRUE(auth.Login(email, "pw", true));
  }
  // The saved token confirmed by the service, as the page does first after a start.
  void checkSession(int id, const std::string& email) {
    service.on("GET", "/v1/auth/me", {200, R"({"id":)" + std::to_string(id) + R"(,"email":")" + email + R"("})"});
    ASSERT_EQ(auth.CheckSession().State, "active");
  }
  // One read by a program started anew: nothing in memory but the saved token.
  Result<bind::Encoded<std::vector<ArchivedQuotationSummary>>> readAfterAStart(FakeReply reply) {
    service.on("GET", "/v1/quotations", std::move(reply));
    Archive archive(gate, store);
    return archive.ListQuotations();
  }
  std::string namedLast() const { return service.requests().back().header("If-None-Match"); }

  SignInGate gate;
  AuthAPI auth;
  std::shared_ptr<const KeptListStore> store;
};

TEST_F(KeptArchiveListTest, TheFirstReadAfterAStartNamesTheKeptListAndShowsItsRows) {
  login(7, "ani@example.com");
  auto first = readAfterAStart({200, wireRows(60), {{"ETag", R"(W/"7")"}}});
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(namedLast(), "");
  EXPECT_TRUE(first->json.starts_with(R"([{"QuoteNumber":"1507260070")"));
  EXPECT_EQ(modeOf(store->path()), 0600u);
  EXPECT_EQ(modeOf(dir), 0700u);

  restart();
  checkSession(7, "ani@example.com");
  auto unchanged = readAfterAStart({304, "", {{"ETag", R"(W/"7")"}}});
  ASSERT_TRUE(unchanged) << unchanged.error().text();
  EXPECT_EQ(namedLast(), R"(W/"7")");
  EXPECT_EQ(unchanged->json, first->json);

  // A changed archive replaces what is kept, and the start after names the new list.
  restart();
  checkSession(7, "ani@example.com");
  auto changed = readAfterAStart({200, wireRows(2, "PT Baru"), {{"ETag", R"(W/"8")"}}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(namedLast(), R"(W/"7")");
  restart();
  checkSession(7, "ani@example.com");
  auto again = readAfterAStart({304, "", {{"ETag", R"(W/"8")"}}});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(namedLast(), R"(W/"8")");
  EXPECT_EQ(again->json, changed->json);
}

// Signing out, or another account signing in, deletes the list kept at once; a session that merely
// lapsed keeps it for the same person's next sign-in.
TEST_F(KeptArchiveListTest, TheKeptListGoesWithItsAccount) {
  struct Case {
    const char* name;
    std::function<void()> then;
    bool kept;
  };
  const Case cases[] = {
      {"signed out", [this] { ASSERT_TRUE(auth.Logout()); }, false},
      {"signed out everywhere",
       [this] {
         service.on("POST", "/v1/auth/logout-everywhere", {204, ""});
         ASSERT_TRUE(auth.LogoutEverywhere());
       },
       false},
      {"another signs in", [this] { login(9, "budi@example.com"); }, false},
      {"another's saved session after a start",
       [this] {
         restart();
         remember("tok-9");
         checkSession(9, "budi@example.com");
       },
       false},
      {"the session lapsed, then the same person signs in",
       [this] {
         service.on("GET", "/v1/auth/me", {401, R"({"error":"expired","code":"session_expired"})"});
         EXPECT_EQ(auth.CheckSession().State, "expired");
         login(7, "ani@example.com");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoteSignedOut();
    login(7, "ani@example.com");
    // The read under way when the person leaves holds the archive object alive.
    Archive archive(gate, store);
    service.on("GET", "/v1/quotations", {200, wireRows(5), {{"ETag", R"(W/"7")"}}});
    ASSERT_TRUE(archive.ListQuotations());
    ASSERT_TRUE(fs::exists(store->path()));

    c.then();
    EXPECT_EQ(fs::exists(store->path()), c.kept);
    if (SessionToken().empty()) login(7, "ani@example.com");
    // Whoever reads next after a start is asked nothing of the list that went, and shown only what
    // the service sends.
    auto next = readAfterAStart({200, wireRows(1, "PT Lain"), {{"ETag", R"(W/"9")"}}});
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(namedLast(), c.kept ? R"(W/"7")" : "");
    EXPECT_NE(next->json.find("PT Lain"), std::string::npos);
  }
}

TEST_F(KeptArchiveListTest, AKeptListThatCannotBeShownIsReadAgain) {
  login(7, "ani@example.com");
  ASSERT_TRUE(readAfterAStart({200, wireRows(60), {{"ETag", R"(W/"7")"}}}));
  std::string file = slurp(store->path());
  file.resize(file.size() / 2);
  spill(store->path(), file);

  restart();
  checkSession(7, "ani@example.com");
  auto reread = readAfterAStart({200, wireRows(60), {{"ETag", R"(W/"7")"}}});
  ASSERT_TRUE(reread) << reread.error().text();
  EXPECT_EQ(namedLast(), "");
  EXPECT_TRUE(reread->json.starts_with(R"([{"QuoteNumber":"1507260070")"));
  // Kept again, whole.
  auto kept = store->load(Account{service.url(), 7, "ani@example.com"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->rows, reread->json);
}

// The person gets the rows they asked for though nothing can be kept on disk, and the list kept in
// memory still answers the next read.
TEST_F(KeptArchiveListTest, AListThatCannotBeKeptIsStillShown) {
  spill(root + "/cache", "a file where the folder would go");
  login(7, "ani@example.com");
  Archive archive(gate, store);
  service.on("GET", "/v1/quotations", {200, wireRows(60), {{"ETag", R"(W/"7")"}}});
  auto read = archive.ListQuotations();
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_TRUE(read->json.starts_with(R"([{"QuoteNumber":"1507260070")"));
  service.on("GET", "/v1/quotations", {304, "", {{"ETag", R"(W/"7")"}}});
  auto again = archive.ListQuotations();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(namedLast(), R"(W/"7")");
  EXPECT_EQ(again->json, read->json);
}

}  // namespace
}  // namespace kivo::backend
