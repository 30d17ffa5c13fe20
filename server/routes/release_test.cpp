// The release routes, read through the host's own update check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backend/apiclient/errors.h"
#include "backend/update/update.h"
#include "server/testing/server_fixture.h"

namespace kivo::server {
namespace {

TEST(ReleaseRoutesTest, TheReleaseFileFeedsTheUpdateCheckAndItsAbsenceIsA404) {
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's file.
  const auto path = std::filesystem::temp_directory_path() / ("kivo-release-" + std::to_string(::getpid()) + ".json");
  {
    // The inner scope closes the stream, so the whole text is on disk before a request reads it.
    std::ofstream out(path);
    out << R"({"latest":"v0.21.0","minSupported":"v0.19.0","notesUrl":"https://example.test/notes",
               "downloads":{"linux-amd64":"https://example.test/kivo.deb"},
               "changelog":"## 0.21.0\n- Faster exports"})";
  }
  Config config;
  config.release_file = path.string();
  testing::ServerFixture f("release_routes", config);

  backend::UpdateAPI update;
  auto notes = update.GetChangelog();
  ASSERT_TRUE(notes) << notes.error().text();
  EXPECT_EQ(*notes, "## 0.21.0\n- Faster exports");

  // v0.18.0 is older than latest v0.21.0, so an update is available, and older than minSupported
  // v0.19.0, so it is required.
  auto info = backend::FetchUpdateInfo(nullptr, f.base_url(), "", "v0.18.0", backend::Platform{"linux", "amd64"}, false);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->Latest, "v0.21.0");
  EXPECT_TRUE(info->UpdateAvailable);
  EXPECT_TRUE(info->Required);
  EXPECT_EQ(info->NotesURL, "https://example.test/notes");

  // A broken file is the service's fault, not the caller's.
  { std::ofstream(path) << "{not json"; }
  // The same server sees the overwritten text because readRelease opens the file on every request;
  // the failed parse becomes a server fault.
  auto broken = update.GetChangelog();
  ASSERT_FALSE(broken);
  EXPECT_EQ(apiclient::StatusOf(broken.error()), 500);

  // The path stays configured, so readRelease passes its empty-path check and fails at opening:
  // 500, not 404.
  std::filesystem::remove(path);
  auto missing = update.GetChangelog();
  ASSERT_FALSE(missing);
  EXPECT_EQ(apiclient::StatusOf(missing.error()), 500) << "configured but unreadable";
}

// With no release_file configured, readRelease fails with ErrNotFound before touching the disk.
TEST(ReleaseRoutesTest, WithoutAReleaseFileBothRoutesAnswer404) {
  testing::ServerFixture f("no_release");
  backend::UpdateAPI update;
  auto notes = update.GetChangelog();
  ASSERT_FALSE(notes);
  EXPECT_EQ(apiclient::StatusOf(notes.error()), 404);
  auto info = backend::FetchUpdateInfo(nullptr, f.base_url(), "", "v0.18.0", backend::Platform{"linux", "amd64"}, false);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().text(), "update service returned 404");
}

}  // namespace
}  // namespace kivo::server
