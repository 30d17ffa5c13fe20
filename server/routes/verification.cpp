// GET /v/<short id>: the public page a quotation's QR code opens, with no sign-in; and the admins'
// preview of it for typed colours and one verdict at a time.
#include <memory>

#include "base/text.h"
#include "server/reply.h"
#include "server/routes/routes.h"
#include "server/services/verification.h"
#include "server/verification_page.h"

namespace kivo::server {

namespace {

Response outcomeReply(const VerificationOutcome& out) {
  RenderedPage page = RenderVerificationPage(
      {out.verdict, out.evidence ? &*out.evidence : nullptr, out.latest_revision, out.colours, &out.layout});
  Response resp = Response::text(std::move(page.html), "text/html; charset=utf-8", VerdictStatus(out.verdict));
  resp.headers = {{"Content-Security-Policy", page.content_security_policy},
                  {"X-Content-Type-Options", "nosniff"},
                  {"Referrer-Policy", "no-referrer"},
                  {"X-Frame-Options", "DENY"},
                  {"Cache-Control", "no-store"}};
  return resp;
}

}  // namespace

Result<void> RegisterVerificationRoutes(Routes& r) {
  // The trusted keys come from the key files, looked at on every check (TrustedKeys::Find).
  auto keys = std::make_shared<const TrustedKeys>(r.app.config.signing_key_file);

  r.router.get(
      "/v/{shortId}",
      [keys](RequestContext& ctx, const Request& req) -> Result<Response> {
        return outcomeReply(CheckRevision(ctx.store(), ctx.store_ctx(), req.capture("shortId"), *keys));
      },
      {.access = Access::kPublic});

  r.router.get(
      "/v1/admin/company/portal-preview",
      [](RequestContext& ctx, const Request& req) -> Result<Response> {
        const std::string verdictID = req.query_value("verdict").value_or("");
        const std::optional<Verdict> verdict = ParseVerdict(verdictID);
        if (!verdict) return fail(bad_request("unknown verdict " + text::quote(verdictID)));
        PortalColours colours{req.query_value("deep").value_or(""), req.query_value("accent").value_or(""),
                              req.query_value("soft").value_or(""), req.query_value("ink").value_or("")};
        const VerificationOutcome out = PreviewVerification(ctx.store(), ctx.store_ctx(), *verdict, std::move(colours));
        Response resp = outcomeReply(out);
        // The preview answers the request that asked for it, whatever verdict it pictures.
        resp.status = 200;
        return resp;
      },
      {.access = Access::kAdmin});
  return {};
}

}  // namespace kivo::server
