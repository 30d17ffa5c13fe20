// The running version and the MAJOR.MINOR.PATCH rule the update check compares versions by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::backend {

// Fixed at build time.
extern const std::string AppVersion;

struct Semver {
  std::string Prerelease;  // empty for a release
  std::int64_t Major = 0;
  std::int64_t Minor = 0;
  std::int64_t Patch = 0;
};

// Accepts an optional leading "v", then "V"; everything after the first "-" is the prerelease.
Result<Semver> ParseSemver(std::string_view version);
// -1, 0 or +1; a release is above its own prereleases.
int CompareSemver(const Semver& a, const Semver& b);
// A "dev" build, a version that does not parse, or a prerelease when prereleases do not count
// never offers an update.
bool IsUpdateAvailable(std::string_view current, std::string_view latest, bool allow_prerelease);

}  // namespace kivo::backend
