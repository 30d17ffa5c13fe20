/*
 * Parses version texts, orders them and decides whether a newer one is offered. IsUpdateAvailable
 * sends both texts through ParseSemver and the results to CompareSemver; a parse error becomes a
 * plain false there, while direct callers of ParseSemver get the reason.
 */
#include "backend/update/version.h"

#include <charconv>
#include <system_error>
#include <vector>

#include "base/text.h"

#ifndef KIVO_APP_VERSION
#error "KIVO_APP_VERSION must be defined by the build"
#endif

namespace kivo::backend {

const std::string AppVersion = KIVO_APP_VERSION;

Result<Semver> ParseSemver(std::string_view version) {
  std::string_view v = text::trim_unicode_space(version);
  if (v.starts_with('v')) v.remove_prefix(1);
  if (v.starts_with('V')) v.remove_prefix(1);
  Semver out;
  // Cut before splitting at the dots, so those in "rc.1" are not counted. A trailing dash, as in
  // "1.2.3-", leaves the prerelease empty and so counts as a release.
  if (std::size_t dash = v.find('-'); dash != std::string_view::npos) {
    out.Prerelease = std::string(v.substr(dash + 1));
    v = v.substr(0, dash);
  }
  std::vector<std::string_view> parts;
  // Empty parts are kept: "1..3" gives three parts and fails below on the empty one.
  for (std::size_t start = 0;;) {
    std::size_t dot = v.find('.', start);
    parts.push_back(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string quoted = text::quote(version);
  if (parts.size() != 3) return fail("version " + quoted + " is not MAJOR.MINOR.PATCH");
  std::int64_t* fields[] = {&out.Major, &out.Minor, &out.Patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::string_view part = parts[i];
    if (part.empty()) return fail("version " + quoted + " has an empty component");
    for (char c : part)
      if (c < '0' || c > '9') return fail("version " + quoted + " has a non-numeric component");
    // The part holds digits only by now, so overflow is what can still fail here, as the message
    // says.
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *fields[i]);
    if (ec != std::errc() || end != part.data() + part.size())
      return fail("version " + quoted + " is not numeric: " + text::quote(part) + " does not fit in 64 bits");
  }
  return out;
}

int CompareSemver(const Semver& a, const Semver& b) {
  auto order = [](std::int64_t x, std::int64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = order(a.Major, b.Major)) return c;
  if (int c = order(a.Minor, b.Minor)) return c;
  if (int c = order(a.Patch, b.Patch)) return c;
  if (a.Prerelease == b.Prerelease) return 0;
  if (a.Prerelease.empty()) return 1;
  if (b.Prerelease.empty()) return -1;
  // Equal texts returned above, so c is not 0 here.
  int c = a.Prerelease.compare(b.Prerelease);  // byte by byte
  return c < 0 ? -1 : 1;
}

bool IsUpdateAvailable(std::string_view current, std::string_view latest, bool allow_prerelease) {
  if (current == "dev") return false;
  auto cur = ParseSemver(current);
  auto lat = ParseSemver(latest);
  if (!cur || !lat) return false;
  // Looks at the latest version only: a running v0.20.0-rc.1 is still offered v0.20.0.
  if (!lat->Prerelease.empty() && !allow_prerelease) return false;
  return CompareSemver(*cur, *lat) < 0;
}

}  // namespace kivo::backend
