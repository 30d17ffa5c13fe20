// The update check's release record and the changelog, from the release file the service is
// started with. Without one both answer 404, so the desktop program falls back to its static
// manifest. No sign-in: the update check runs before and without one.
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "backend/apicontract/release.h"
#include "server/reply.h"
#include "server/routes/routes.h"

namespace kivo::server {

namespace {

using apicontract::ReleaseFile;

constexpr std::size_t kReleaseFileLimit = std::size_t{1} << 20;

// Read on every request, so a new release is announced without restarting the service.
Result<ReleaseFile> readRelease(const RequestContext& ctx) {
  const std::string& path = ctx.app().config.release_file;
  if (path.empty()) return fail(wrap_text("no release is published", ErrNotFound));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(server_fault("read release file " + path + ": cannot open it"));
  std::string text(kReleaseFileLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kReleaseFileLimit) return fail(server_fault("read release file " + path + ": larger than 1 MiB"));
  auto release = from_wire_json<ReleaseFile>(text);
  if (!release) return fail(server_fault("read release file " + path + ": " + release.error().text()));
  if (release->Latest.empty()) return fail(server_fault("read release file " + path + ": \"latest\" is missing"));
  return release;
}

Result<Response> latest(RequestContext& ctx, const Request&) {
  ReleaseFile r = TRY(readRelease(ctx));
  return json_reply(static_cast<const apicontract::ServerRelease&>(r));
}

Result<Response> changelog(RequestContext& ctx, const Request&) {
  ReleaseFile r = TRY(readRelease(ctx));
  return json_reply(apicontract::ChangelogReply{r.Changelog});
}

}  // namespace

Result<void> RegisterReleaseRoutes(Routes& r) {
  r.router.get("/v1/app/latest", latest, {.access = Access::kPublic});
  r.router.get("/v1/app/changelog", changelog, {.access = Access::kPublic});
  return {};
}

}  // namespace kivo::server
