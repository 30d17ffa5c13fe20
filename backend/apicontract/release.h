// Wire records of the update check: the release record and the changelog, and the release file the
// service answers them from.
#pragma once

#include <map>
#include <string>

#include "base/record.h"

namespace kivo::apicontract {

// The release record, the same on the service's GET /v1/app/latest and in the static manifest.
struct ServerRelease {
  std::map<std::string, std::string> Downloads;  // platform key -> address
  std::string Latest;
  std::string MinSupported;
  std::string NotesURL;
  KIVO_RECORD(ServerRelease);
};

// Reply of GET /v1/app/changelog.
struct ChangelogReply {
  std::string Changelog;
  KIVO_RECORD(ChangelogReply);
};

// The release file kivo-server is started with: the release record plus the changelog, in the
// same keys.
struct ReleaseFile : ServerRelease {
  std::string Changelog;
  KIVO_RECORD(ReleaseFile);
};

}  // namespace kivo::apicontract
