/*
 * Runs the recovery store against real files in a throwaway folder under /tmp and checks contents,
 * permission bits, exact error texts and leftovers. The fixture configures the process-wide API
 * client first, because its base URL supplies the hash part of a file name, and then picks a
 * folder that does not exist yet. The last two tests do without the fixture: one checks file names
 * as a pure function, the other changes environment variables and restores them.
 */
#include "backend/recovery/recovery.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "backend/apiclient/client.h"
#include "backend/session/service_client.h"

namespace kivo::backend {
namespace {

namespace fs = std::filesystem;

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process-wide client only lends its base URL here; nothing is sent.
    ConfigureAPI(apiclient::New("https://a.example//", [] { return std::string(); }));
    // mkdtemp overwrites the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/kivo-recovery-test.XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dir_ = root_ + "/nested/recovery";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string file(std::int64_t user) const { return dir_ + "/38612c965a9c4c35-" + std::to_string(user) + ".json"; }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static unsigned mode(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  std::string root_;
  std::string dir_;
};

TEST_F(RecoveryTest, RefusesWhatCannotBeASnapshotAndTouchesNoFile) {
  RecoveryAPI rec(dir_);
  struct Case {
    std::int64_t user;
    std::string snapshot;
    std::string error;
  } cases[] = {
      {0, "{}", "recovery snapshot needs a signed-in user"},
      {-4, "{}", "recovery snapshot needs a signed-in user"},
      {7, "   ", "recovery snapshot is empty"},
      {7, "", "recovery snapshot is empty"},
      {7, std::string(1048577, 'x'), "recovery snapshot is 1048577 bytes; the limit is 1048576"},
  };
  for (const auto& c : cases) {
    auto r = rec.SaveRecovery(c.user, c.snapshot);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
  EXPECT_EQ(rec.LoadRecovery(0).error().text(), "recovery snapshot needs a signed-in user");
  EXPECT_EQ(rec.ClearRecovery(0).error().text(), "recovery snapshot needs a signed-in user");
  // The parent folder is still missing, so the refusals came before any folder was made.
  EXPECT_FALSE(fs::exists(root_ + "/nested"));
}

TEST_F(RecoveryTest, SavesPrivatelyAndReadsBack) {
  RecoveryAPI rec(dir_);
  // Two quotes and 1048574 letters make 1048576 bytes, and the quotes keep the text valid JSON.
  std::string exact = "\"" + std::string(1048574, 'x') + "\"";  // exactly at the limit
  ASSERT_EQ(exact.size(), 1048576u);
  ASSERT_TRUE(rec.SaveRecovery(7, exact));
  EXPECT_EQ(rec.LoadRecovery(7).value(), exact);

  ASSERT_TRUE(rec.SaveRecovery(7, R"({"draft":{"title":"Pump"}})"));
  // The file held 1048576 bytes before, so an exact match also shows that nothing of the longer
  // snapshot remains.
  EXPECT_EQ(read(file(7)), R"({"draft":{"title":"Pump"}})");
  EXPECT_EQ(mode(file(7)), 0600u);
  EXPECT_EQ(mode(dir_), 0700u);
  EXPECT_EQ(mode(root_ + "/nested"), 0700u);
  // Another user of the same service has a file of its own.
  EXPECT_EQ(rec.LoadRecovery(8).value(), "");

  ASSERT_TRUE(rec.ClearRecovery(7));
  EXPECT_FALSE(fs::exists(file(7)));
  EXPECT_TRUE(rec.ClearRecovery(7)) << "clearing twice is no error";
  EXPECT_EQ(rec.LoadRecovery(7).value(), "");
  // Only the snapshots themselves stay behind, never a temporary file.
  for (const auto& e : fs::directory_iterator(dir_)) ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(RecoveryTest, AnUnchangedSnapshotIsNotWrittenAgain) {
  RecoveryAPI rec(dir_);
  ASSERT_TRUE(rec.SaveRecovery(3, "[1,2]"));
  // Backdating the file makes a rewrite visible at once, without waiting for the clock to move on.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file(3).c_str(), old, 0), 0);
  ASSERT_TRUE(rec.SaveRecovery(3, "[1,2]"));
  struct stat st{};
  ASSERT_EQ(::stat(file(3).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  // Changed text must move the time, which proves that the check above can notice a write.
  ASSERT_TRUE(rec.SaveRecovery(3, "[1,2,3]"));
  ASSERT_EQ(::stat(file(3).c_str(), &st), 0);
  EXPECT_NE(st.st_mtim.tv_sec, 1000000000);
}

TEST_F(RecoveryTest, DiscardsWhatCannotBeOfferedBack) {
  RecoveryAPI rec(dir_);
  fs::create_directories(dir_);
  // In turn: malformed JSON, two values in one file, and a valid array of 1048578 bytes, two over
  // the limit. They go straight to the file, past the checks in SaveRecovery.
  for (const std::string& bad : {std::string("{not json"), std::string("{} {}"), "[" + std::string(1048576, ' ') + "]"}) {
    std::ofstream(file(5), std::ios::binary) << bad;
    auto r = rec.LoadRecovery(5);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "");
    EXPECT_FALSE(fs::exists(file(5))) << bad.substr(0, 20);
  }
}

TEST_F(RecoveryTest, AFailedReplaceKeepsNoTemporaryFile) {
  RecoveryAPI rec(dir_);
  fs::create_directories(file(9));  // a folder where the snapshot should go
  auto r = rec.SaveRecovery(9, "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "replace " + file(9) + ": is a directory");
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().string(), file(9)) << "left behind: " << e.path();
}

TEST_F(RecoveryTest, NeedsTheServiceClientToNameTheFile) {
  // This outlasts the test, as the client is process-wide; SetUp configures it again for the next
  // fixture test.
  ConfigureAPI(nullptr);
  RecoveryAPI rec(dir_);
  EXPECT_EQ(rec.SaveRecovery(1, "{}").error().text(), "locate the recovery snapshot: API client is not configured");
  EXPECT_EQ(rec.LoadRecovery(1).error().text(), "locate the recovery snapshot: API client is not configured");
  // Losing the slashes and then the spaces leaves no URL at all.
  ConfigureAPI(apiclient::New("  //", [] { return std::string(); }));
  EXPECT_EQ(rec.ClearRecovery(1).error().text(), "locate the recovery snapshot: the API endpoint is not configured");
  EXPECT_FALSE(fs::exists(root_ + "/nested"));
}

TEST(RecoveryFileName, OneFilePerServiceAndUser) {
  struct Case {
    const char* base;
    std::int64_t user;
    const char* name;
  } cases[] = {
      {"https://a.example", 42, "38612c965a9c4c35-42.json"},
      {"https://a.example///", 42, "38612c965a9c4c35-42.json"},
      {"  https://a.example\t", 42, "38612c965a9c4c35-42.json"},
      {"https://a.example", 43, "38612c965a9c4c35-43.json"},
      {"https://b.example", 42, "35b22c6cbc7988f8-42.json"},
  };
  // The first three spellings reduce to one base URL and so share a hash; the user id changes just
  // the part after the dash.
  for (const auto& c : cases) EXPECT_EQ(recoveryFileName(c.base, c.user), c.name) << c.base;
}

TEST(RecoveryDir, FollowsTheUsersConfigFolder) {
  // Copied into strings, since later setenv and unsetenv calls may invalidate what getenv
  // returned.
  std::string saved_xdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  RecoveryAPI rec;
  ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
  EXPECT_EQ(rec.recoveryDir().value(), "/x/config/kivo/recovery");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(rec.recoveryDir().error().text(), "locate the config directory: path in $XDG_CONFIG_HOME is relative");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/ana", 1);
  EXPECT_EQ(rec.recoveryDir().value(), "/home/ana/.config/kivo/recovery");
  ::unsetenv("HOME");
  EXPECT_EQ(rec.recoveryDir().error().text(),
            "locate the config directory: neither $XDG_CONFIG_HOME nor $HOME are defined");
  // Both variables are unset here, so a folder given to the constructor does not depend on them.
  EXPECT_EQ(RecoveryAPI("/given").recoveryDir().value(), "/given");
  if (!saved_xdg.empty()) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (!saved_home.empty()) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace kivo::backend
