/*
 * Checks the update code against a real HTTP server on loopback, and the version rules against
 * tables of cases. ReleaseHost plays both the service and the manifest host; a test sets its
 * public fields, then calls FetchUpdateInfo, fetchServerRelease or UpdateAPI and compares the
 * result or the error text. The error prefixes matter because they show which step of the fetch
 * gave up. Some expectations are tied to the version the build defines.
 */
#include "backend/update/update.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "backend/apiclient/client.h"
#include "backend/session/service_client.h"
#include "backend/update/version.h"

namespace kivo::backend {
namespace {

// A stand-in for the service's update endpoint and the static manifest host, on loopback.
class ReleaseHost {
 public:
  // The handlers capture this and read the fields when a request arrives, so one host can give
  // different replies in turn. They run on the server's threads, so a test sets the fields between
  // its requests, not during one.
  ReleaseHost() {
    server_.Get("/v1/app/latest", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.has_header("Authorization")) saw_authorization_ = true;
      if (delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
      res.status = service_status_;
      res.set_content(service_body_, "application/json");
    });
    // The status and the start of a body, then nothing until the client has given up.
    server_.Get("/stalled", [this](const httplib::Request&, httplib::Response& res) {
      res.status = stalled_status_;
      // The reply announces 64 bytes, but the provider sends only a beginning and then sleeps for
      // 600 ms. A client with a shorter time-out therefore fails after the status and some of the
      // body have arrived.
      res.set_content_provider(64, "application/json", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        sink.write("{\"latest\":", 11);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return false;
      });
    });
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.status = manifest_status_;
      res.set_content(manifest_body_, "application/json");
    });
    // Binding happens before the thread starts, so port_ is settled when base() is first used. The
    // system picks a free port, which avoids clashes between test runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes the listening call return so that join() can finish; destroying a std::thread
  // that is still joinable would end the process.
  ~ReleaseHost() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string manifest() const { return base() + "/latest.json"; }

  int service_status_ = 200;
  std::string service_body_;
  int manifest_status_ = 200;
  std::string manifest_body_;
  int delay_ms_ = 0;
  int stalled_status_ = 200;
  // Atomic because a server thread writes it while the test thread reads it. It is not reset, so
  // one check after a loop covers all the requests before it.
  std::atomic<bool> saw_authorization_ = false;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The "extra" member is not part of the record: the tests that read this text also show that an
// unknown field does not make parsing fail.
constexpr char kRelease[] = R"({
  "downloads": {"windows": "https://dl.example/kivo.exe", "windows-arm64": "https://dl.example/kivo-arm.exe",
                "macos": "https://dl.example/kivo.dmg"},
  "latest": "v0.21.0", "minSupported": "v0.19.0", "notesUrl": "https://kivo.example/notes", "extra": true})";

const Platform kLinux{"linux", "amd64"};
const Platform kWindows{"windows", "amd64"};
const UpdateHTTPClient kQuick(std::chrono::milliseconds(2000));

// One record is read for six platforms. The last two have no download key, so their address stays
// empty while the other fields are filled as usual.
TEST(UpdateCheck, ReadsTheServiceRecordForThisPlatform) {
  ReleaseHost host;
  host.service_body_ = kRelease;
  struct Case {
    Platform platform;
    const char* download;
  } cases[] = {
      {{"windows", "amd64"}, "https://dl.example/kivo.exe"},
      {{"windows", "arm64"}, "https://dl.example/kivo-arm.exe"},
      {{"darwin", "arm64"}, "https://dl.example/kivo.dmg"},
      {{"darwin", "amd64"}, "https://dl.example/kivo.dmg"},
      {{"linux", "amd64"}, ""},
      {{"windows", "386"}, ""},
  };
  for (const auto& c : cases) {
    auto info = FetchUpdateInfo(&kQuick, host.base(), host.manifest(), "v0.20.0", c.platform, false);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->DownloadURL, c.download) << c.platform.os << "/" << c.platform.arch;
    EXPECT_EQ(info->Current, "v0.20.0");
    EXPECT_EQ(info->Latest, "v0.21.0");
    EXPECT_EQ(info->NotesURL, "https://kivo.example/notes");
    EXPECT_TRUE(info->UpdateAvailable);
    EXPECT_FALSE(info->Required);
  }
  EXPECT_FALSE(host.saw_authorization_) << "the update check carries no session token";

  // Windows does have a key, but this record has no entry for it, which reaches the failed lookup
  // rather than the empty key. The manifest address is empty, so no second record can hide the
  // result.
  host.service_body_ = R"({"latest": "v0.21.0", "downloads": {"macos": "x"}})";
  auto missing = FetchUpdateInfo(&kQuick, host.base(), "", "v0.20.0", kWindows, false);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->DownloadURL, "");
}

// The comparison is strict, so a version equal to the minimum is still supported. "soon" and "dev"
// do not parse, and either side failing to parse leaves Required false.
TEST(UpdateCheck, RequiredOnlyBelowAParsedMinimum) {
  ReleaseHost host;
  struct Case {
    const char* current;
    const char* min;
    bool required;
  } cases[] = {
      {"v0.20.0", "v0.21.0", true},
      {"v0.20.0", "v0.20.0", false},
      {"v0.20.0", "", false},
      {"v0.20.0", "soon", false},
      {"dev", "v0.21.0", false},
  };
  for (const auto& c : cases) {
    // The minimum is pasted into the JSON unescaped, so a new case must not contain quotes or
    // backslashes.
    host.service_body_ = std::string(R"({"latest": "v0.22.0", "minSupported": ")") + c.min + "\"}";
    auto info = FetchUpdateInfo(&kQuick, host.base(), "", c.current, kLinux, false);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->Required, c.required) << c.current << " vs " << c.min;
  }
}

// The service's status alone must trigger the fallback here. The notes address ending in "/m"
// occurs only in the manifest, which proves where the record came from.
TEST(UpdateCheck, FallsBackToTheManifest) {
  ReleaseHost host;
  host.manifest_body_ = R"({"latest": "v0.20.1", "notesUrl": "https://kivo.example/m"})";
  for (int status : {404, 500, 503}) {
    host.service_status_ = status;
    auto info = FetchUpdateInfo(&kQuick, host.base(), host.manifest(), "v0.20.0", kLinux, false);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->Latest, "v0.20.1");
    EXPECT_EQ(info->NotesURL, "https://kivo.example/m");
    EXPECT_TRUE(info->UpdateAvailable);
  }
  // A service reply that is not a release record counts as a failure too.
  host.service_status_ = 200;
  // With status 200 the reply passes the status check and fails in the JSON parsing, a different
  // way into the same fallback.
  host.service_body_ = "<html>maintenance</html>";
  auto info = FetchUpdateInfo(&kQuick, host.base(), host.manifest(), "v0.20.0", kLinux, false);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->Latest, "v0.20.1");
}

// The manifest fails once by refusing the connection and once with a 404, yet the expected wording
// is the same: the manifest's own error is not reported. With no manifest address the service's
// error comes back without the added remark.
TEST(UpdateCheck, ReportsTheFirstFailureWhenBothAddressesFail) {
  ReleaseHost host;
  host.service_status_ = 500;
  const std::string unreachable = "http://127.0.0.1:1/latest.json";
  struct Case {
    std::string manifest;
    int manifest_status;
    std::string error;
  } cases[] = {
      {unreachable, 200, "update service returned 500 (the static manifest at " + unreachable + " was unavailable too)"},
      {host.manifest(), 404,
       "update service returned 500 (the static manifest at " + host.manifest() + " was unavailable too)"},
      {"", 200, "update service returned 500"},
  };
  for (const auto& c : cases) {
    host.manifest_status_ = c.manifest_status;
    auto info = FetchUpdateInfo(&kQuick, host.base(), c.manifest, "v0.20.0", kLinux, false);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().text(), c.error);
    if (!c.manifest.empty()) {
      EXPECT_NE(info.error().cause(), nullptr) << "the first failure stays the cause";
    }
  }
}

TEST(UpdateCheck, NamesTheStepThatFailed) {
  ReleaseHost host;
  // A number where the record has a text makes the parsing fail although the JSON itself is well
  // formed.
  host.service_body_ = R"({"latest": 21})";
  auto bad = fetchServerRelease(kQuick, host.base() + "/v1/app/latest");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("read release state: ")) << bad.error().text();

  // The body is valid again, so only time can fail: the reply is held for 700 ms and the client
  // gives up after 150 ms, before any of it has arrived.
  host.service_body_ = kRelease;
  host.delay_ms_ = 700;
  auto slow = fetchServerRelease(UpdateHTTPClient(std::chrono::milliseconds(150)), host.base() + "/v1/app/latest");
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().text().starts_with("reach the update service: ")) << slow.error().text();

  // Once the status has arrived, a failure is no longer one of reaching the service.
  const UpdateHTTPClient impatient(std::chrono::milliseconds(200));
  struct Case {
    int status;
    const char* prefix;
  } stalled[] = {{200, "read release state: "}, {500, "update service returned 500"}};
  // Both rounds time out at the same point in the body, 200 ms into a 600 ms stall. Status 200
  // leads to the read error, while 500 is reported as the status because that check comes before
  // the one for the transfer error.
  for (const auto& c : stalled) {
    host.stalled_status_ = c.status;
    auto r = fetchServerRelease(impatient, host.base() + "/stalled");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.prefix)) << r.error().text();
  }

  // This text has no scheme, so the address parser rejects it and no request is made.
  auto built = fetchServerRelease(kQuick, "not a url");
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().text().starts_with("check for updates: ")) << built.error().text();
}

// ConfigureAPI sets state shared beyond this test, so the test starts from null and puts null back
// at the end. Without a client both calls fail before sending anything.
TEST(UpdateAPI, AsksTheServiceTheClientTalksTo) {
  ReleaseHost host;
  host.service_body_ = kRelease;
  UpdateAPI update;
  ConfigureAPI(nullptr);
  EXPECT_EQ(update.CheckForUpdates().error().text(), "API client is not configured");
  EXPECT_EQ(update.GetChangelog().error().text(), "API client is not configured");

  // The two extra slashes check the trimming in CheckForUpdates: the handler is registered for
  // exactly "/v1/app/latest". The client is given a token so that the last check can show the
  // update request does not carry it.
  ConfigureAPI(apiclient::New(host.base() + "//", [] { return std::string("session-token"); }));
  auto info = update.CheckForUpdates();
  ASSERT_TRUE(info) << info.error().text();
  // Holds only while the build defines the version as v0.20.0, as do the two checks that close the
  // next test. A version bump must change them together, and the latest version in kRelease must
  // stay above it.
  EXPECT_EQ(info->Current, "v0.20.0");
  EXPECT_EQ(info->Latest, "v0.21.0");
  EXPECT_TRUE(info->UpdateAvailable);
  EXPECT_FALSE(host.saw_authorization_) << "the session token stays with the service client";
  ConfigureAPI(nullptr);
}

TEST(Version, ComparesReleasesAndPrereleases) {
  struct Case {
    const char* current;
    const char* latest;
    bool allow_prerelease;
    bool available;
  } cases[] = {
      {"v0.20.0", "0.21.0", false, true},
      {"v0.20.0", "v0.20.0", false, false},
      {"v0.20.0", "v0.19.9", false, false},
      {"v0.20.0", "0.21.0-beta.1", false, false},
      {"v0.20.0", "0.21.0-beta.1", true, true},
      {"v0.20.0-rc.1", "v0.20.0", false, true},
      {"v0.20.0-rc.1", "v0.20.0-rc.2", true, true},
      {"v0.20.0-rc.2", "v0.20.0-rc.10", true, false},  // prereleases compare byte by byte
      {"dev", "v9.0.0", false, false},
      {"v0.20.0", "0.21", false, false},
      {"v0.20.0", "1.2.3+build7", false, false},
      {"garbage", "v1.0.0", false, false},
      {" vV0.20.0 ", "V0.20.1", false, true},
      {"v0.20.0", "v0.20.10", false, true},  // numbers, not texts
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsUpdateAvailable(c.current, c.latest, c.allow_prerelease), c.available)
        << c.current << " -> " << c.latest;
  EXPECT_EQ(AppVersion, "v0.20.0");
  EXPECT_EQ(UpdateAPI().Version(), "v0.20.0");
}

// "1.-2.3" fails on the number of parts, not on an empty one: the text is cut at the dash first,
// leaving "1." with two parts. The message quotes the text as passed in, so the spaces and the tab
// of the last case reappear although parsing trims them.
TEST(Version, ExplainsWhyAVersionDoesNotParse) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"0.21", R"(version "0.21" is not MAJOR.MINOR.PATCH)"},
      {"1.2.3.4", R"(version "1.2.3.4" is not MAJOR.MINOR.PATCH)"},
      {"1..3", R"(version "1..3" has an empty component)"},
      {"1.2.3+b", R"(version "1.2.3+b" has a non-numeric component)"},
      {"1.-2.3", R"(version "1.-2.3" is not MAJOR.MINOR.PATCH)"},
      {" 1.2.x\t", R"(version " 1.2.x\t" has a non-numeric component)"},
  };
  for (const auto& c : cases) {
    auto v = ParseSemver(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().text(), c.error);
  }
  // Twenty nines pass the digit check but exceed the 64-bit maximum of 9223372036854775807. Only
  // the start of the message is compared.
  auto big = ParseSemver("1.2.99999999999999999999");
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().text().starts_with(R"(version "1.2.99999999999999999999" is not numeric: )"));
  // The cut is at the first dash, so the second one and the dot after "rc" stay in the prerelease.
  auto ok = ParseSemver("v1.2.3-rc.1-x");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Prerelease, "rc.1-x");
  EXPECT_EQ(ok->Patch, 3);
}

}  // namespace
}  // namespace kivo::backend
