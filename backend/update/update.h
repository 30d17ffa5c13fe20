// UpdateAPI: the running version, the changelog, and whether a newer or a required release exists.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "backend/apicontract/release.h"
#include "base/error.h"
#include "base/record.h"
#include "bind/dispatch.h"

namespace kivo::backend {

struct UpdateInfo {
  std::string Current;
  std::string Latest;
  std::string NotesURL;
  std::string DownloadURL;  // empty when this platform has no download
  bool UpdateAvailable = false;
  bool Required = false;
  KIVO_RECORD(UpdateInfo);
};

using apicontract::ServerRelease;

// Plain GETs with a time-out over the whole exchange; no token and no header of the program's own.
class UpdateHTTPClient {
 public:
  explicit UpdateHTTPClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::chrono::milliseconds timeout_;
};

// The process-wide update client: 15 seconds, separate from the service client.
const UpdateHTTPClient& defaultUpdateHTTPClient();

// Where this build runs, in the names the release record's download keys are chosen by.
struct Platform {
  std::string os;    // "windows", "darwin", "linux", ...
  std::string arch;  // "amd64", "arm64", ...
};
Platform buildPlatform();

Result<ServerRelease> fetchServerRelease(const UpdateHTTPClient& client, const std::string& address);

// The service's "/v1/app/latest" first, the static manifest when that fails. client may be null
// for the default update client.
Result<UpdateInfo> FetchUpdateInfo(const UpdateHTTPClient* client, std::string_view base_url,
                                   std::string_view manifest_url, std::string_view current, const Platform& platform,
                                   bool allow_prerelease);

// The static manifest's address, fixed at build time.
extern const std::string UpdateManifestURL;

class UpdateAPI {
 public:
  std::string Version() const;
  Result<std::string> GetChangelog() const;
  Result<UpdateInfo> CheckForUpdates() const;
};

void bindUpdateAPI(bind::Dispatcher& d, UpdateAPI& api);

}  // namespace kivo::backend
