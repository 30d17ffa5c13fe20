/*
 * Fetches a release record over HTTP with libcurl and turns it into the update answer for one
 * platform and one running version. CheckForUpdates takes the base address from the configured
 * service client, and FetchUpdateInfo tries that service, then the static manifest. Both attempts
 * go through fetchServerRelease, which does one transfer and words its error by the step that
 * failed. The changelog goes through the service client itself instead.
 */
#include "backend/update/update.h"

#include <curl/curl.h>

#include <memory>

#include "backend/session/service_client.h"
#include "backend/update/version.h"

#ifndef KIVO_UPDATE_MANIFEST_URL
#error "KIVO_UPDATE_MANIFEST_URL must be defined by the build"
#endif

namespace kivo::backend {

KIVO_RECORD_FIELDS(UpdateInfo, KIVO_F(Current), KIVO_F(Latest), KIVO_F(NotesURL), KIVO_F(DownloadURL),
                   KIVO_F(UpdateAvailable), KIVO_F(Required))
const std::string UpdateManifestURL = KIVO_UPDATE_MANIFEST_URL;

namespace {

// A release record is a few hundred bytes; anything near this is not one.
constexpr std::size_t kReleaseReadLimit = 1 << 20;

// Filled in two stages: collect writes the body and the flags while the transfer runs, and
// fetchServerRelease reads the status once it has ended. libcurl holds a pointer to it, so it must
// outlive curl_easy_perform.
struct Reply {
  long status = 0;
  std::string body;
  bool too_large = false;
  bool body_started = false;  // the final reply's status and headers had all arrived
};

// libcurl may call this many times for one body. Returning less than it was given makes the
// transfer fail, so too_large records that the cause was the limit. body_started is set before the
// limit check, so an oversized reply is not taken for an unreachable service. A body of exactly
// 1,048,576 bytes still passes.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  auto* reply = static_cast<Reply*>(out);
  std::size_t n = size * count;
  reply->body_started = true;
  if (reply->body.size() + n > kReleaseReadLimit) {
    reply->too_large = true;
    return 0;  // ends the transfer
  }
  reply->body.append(data, n);
  return n;
}

// An empty result means there is no download for the platform, as for linux/amd64 or windows/386.
// Both Mac architectures share one key.
std::string downloadKey(const Platform& p) {
  if (p.os == "windows" && p.arch == "amd64") return "windows";
  if (p.os == "windows" && p.arch == "arm64") return "windows-arm64";
  if (p.os == "darwin" && (p.arch == "amd64" || p.arch == "arm64")) return "macos";
  return "";
}

}  // namespace

const UpdateHTTPClient& defaultUpdateHTTPClient() {
  static const UpdateHTTPClient client(std::chrono::seconds(15));
  return client;
}

// Decided by the compiler's target, not by the machine: an amd64 build running under emulation on
// an ARM computer still reports "amd64".
Platform buildPlatform() {
  Platform p;
#if defined(_WIN32)
  p.os = "windows";
#elif defined(__APPLE__)
  p.os = "darwin";
#elif defined(__linux__)
  p.os = "linux";
#else
  p.os = "other";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  p.arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  p.arch = "arm64";
#else
  p.arch = "other";
#endif
  return p;
}

Result<ServerRelease> fetchServerRelease(const UpdateHTTPClient& client, const std::string& address) {
  // Declared before the easy handle, so it is destroyed after it: CURLOPT_CURLU makes the transfer
  // use this handle, which must stay valid meanwhile.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return fail("check for updates: out of memory");
  // Parsing the address here, with no flag to guess a scheme, makes a malformed one fail under its
  // own prefix before any transfer starts.
  if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0); uc != CURLUE_OK)
    return fail(std::string("check for updates: ") + curl_url_strerror(uc));

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail("check for updates: out of memory");
  Reply reply;
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_CURLU, url.get());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects have their own protocol list, so a reply cannot lead the transfer on to another
  // scheme.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  // Covers redirects and the body too. libcurl takes 0 as no limit, so a client with a zero
  // time-out would wait indefinitely.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(client.timeout().count()));
  // Keeps libcurl from using signals for its time-outs, which is unsuitable in a program with
  // several threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, detail);
  CURLcode rc = curl_easy_perform(curl.get());
  // Read even after a failed transfer, because the checks below let a status that did arrive
  // outrank the transfer error.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);

  // The error buffer is zeroed at the start, so a first byte of 0 means libcurl left no detail and
  // the general text for the code is used.
  std::string why = rc == CURLE_OK ? "" : detail[0] ? detail : curl_easy_strerror(rc);
  // A failure after the reply's status arrived is not one of reaching the service: the status
  // decides first, and for a 200 the body could not be read.
  if (rc != CURLE_OK && !reply.body_started) return fail("reach the update service: " + why);
  if (reply.status != 200) return fail("update service returned " + std::to_string(reply.status));
  // Going over the limit also leaves rc as an error, so that case is passed on to the next check,
  // which names the limit.
  if (rc != CURLE_OK && !reply.too_large) return fail("read release state: " + why);
  if (reply.too_large)
    return fail("read release state: the reply is larger than " + std::to_string(kReleaseReadLimit) + " bytes");
  auto release = from_wire_json<ServerRelease>(reply.body);
  if (!release) return fail(wrap("read release state", release.error()));
  return release;
}

Result<UpdateInfo> FetchUpdateInfo(const UpdateHTTPClient* client, std::string_view base_url,
                                   std::string_view manifest_url, std::string_view current, const Platform& platform,
                                   bool allow_prerelease) {
  const UpdateHTTPClient& http = client ? *client : defaultUpdateHTTPClient();
  auto release = fetchServerRelease(http, std::string(base_url) + "/v1/app/latest");
  if (!release) {
    // An empty manifest address turns the fallback off, and the service's error is returned
    // unchanged.
    if (manifest_url.empty()) return std::unexpected(release.error());
    auto manifest = fetchServerRelease(http, std::string(manifest_url));
    if (!manifest)
      return fail(wrap_text(release.error().text() + " (the static manifest at " + std::string(manifest_url) +
                                " was unavailable too)",
                            release.error()));
    release = std::move(manifest);
  }

  UpdateInfo info;
  info.Current = std::string(current);
  info.Latest = release->Latest;
  info.NotesURL = release->NotesURL;
  if (std::string key = downloadKey(platform); !key.empty()) {
    if (auto it = release->Downloads.find(key); it != release->Downloads.end()) info.DownloadURL = it->second;
  }
  info.UpdateAvailable = IsUpdateAvailable(current, release->Latest, allow_prerelease);
  // Required needs both versions to parse, so an unreadable minimum or a "dev" build does not
  // force an update. With current v0.20.0, a minimum of v0.21.0 compares as -1 and sets it; a
  // minimum of v0.20.0 compares as 0 and does not.
  if (!release->MinSupported.empty()) {
    auto cur = ParseSemver(current);
    auto min = ParseSemver(release->MinSupported);
    if (cur && min) info.Required = CompareSemver(*cur, *min) < 0;
  }
  return info;
}

std::string UpdateAPI::Version() const { return AppVersion; }

Result<std::string> UpdateAPI::GetChangelog() const {
  auto client = TRY(api());
  apicontract::ChangelogReply reply;
  TRY(client->Get("/v1/app/changelog", apiclient::into(reply)));
  return reply.Changelog;
}

Result<UpdateInfo> UpdateAPI::CheckForUpdates() const {
  auto client = TRY(api());
  std::string_view base = client->BaseURL();
  while (base.ends_with('/')) base.remove_suffix(1);
  // The null client selects the default update client, which keeps the session token out of this
  // request. The final false means a prerelease is not offered, even to a running prerelease.
  return FetchUpdateInfo(nullptr, base, UpdateManifestURL, AppVersion, buildPlatform(), false);
}

void bindUpdateAPI(bind::Dispatcher& d, UpdateAPI& api) {
  bind::bind_method(d, "UpdateAPI", "Version", api, &UpdateAPI::Version);
  bind::bind_method(d, "UpdateAPI", "GetChangelog", api, &UpdateAPI::GetChangelog);
  bind::bind_method(d, "UpdateAPI", "CheckForUpdates", api, &UpdateAPI::CheckForUpdates);
}

}  // namespace kivo::backend
