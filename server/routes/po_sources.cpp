// /v1/po-sources*: the quotations a purchase order can follow, their issued revisions, the check of
// a chosen revision and the purchase order that already follows a quotation.
#include "backend/apicontract/po_sources.h"

#include <algorithm>
#include <limits>

#include "backend/store/purchase_orders/po_picker.h"
#include "server/reply.h"
#include "server/routes/routes.h"

namespace kivo::server {
namespace {

namespace ac = apicontract;

// Brings a 64-bit count into the range of the reply's int fields instead of letting the cast wrap.
// With a 32-bit int, 3,000,000,000 becomes 2,147,483,647, and -5 becomes 0.
int clampInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<int>::max()));
}

Result<Response> list(RequestContext& ctx, const Request& req) {
  // A page below 1 is read as the first page, so page=0 and page=-3 both ask the store for page 1.
  const std::int64_t page = std::max<std::int64_t>(TRY(req.query_integer("page", 1)), 1);
  const std::int64_t exclude = TRY(req.query_integer("excludePOId", 0));
  // Only the exact text "true" turns the filter on; "1", "True" or an absent value leaves it off.
  const bool hideUsed = req.query_value("hideUsed").value_or("") == "true";
  auto found = TRY(store::ListPOSourceQuotations(ctx.store(), ctx.store_ctx(), page,
                                                 req.query_value("search").value_or(""), hideUsed, exclude));
  ac::POSourceListResponse out;
  out.Quotations = std::move(found.Quotations);
  out.Page = clampInt(page);
  out.PageSize = static_cast<int>(store::kPOSourcePageSize);
  out.Total = clampInt(found.Total);
  // Rounds up, so a part-filled last page counts: with 20 rows to a page, 41 rows give (41 + 19) /
  // 20 = 3. No rows still give one page, so a pager has a page 1 to show.
  out.TotalPages =
      clampInt(std::max<std::int64_t>(1, (found.Total + store::kPOSourcePageSize - 1) / store::kPOSourcePageSize));
  return json_reply(out);
}

Result<Response> revisions(RequestContext& ctx, const Request& req) {
  auto d = TRY(store::ListPOSourceRevisions(ctx.store(), ctx.store_ctx(), TRY(req.path_id())));
  ac::POSourceRevisionsResponse out{d.ID, d.QuoteNumber, d.Subject, d.CustomerName, {}};
  for (const auto& r : d.Revisions) out.Revisions.push_back({r.Revision, timefmt::rfc3339(r.IssuedAt)});
  return json_reply(out);
}

Result<Response> validate(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<ac::POSourceValidateRequest>(req));
  // Only an absent revision is refused here; a 0 that was sent goes on to the store's check.
  if (!in.RevisionNumber) return fail(bad_request("revisionNumber is required"));
  auto v = TRY(store::ValidatePOSource(ctx.store(), ctx.store_ctx(), in.QuotationID, *in.RevisionNumber));
  ac::POSourceValidationResponse out;
  // A source that fails the check is still a normal reply, with Valid false and the store's
  // Reason. Quotation is then left as it was built.
  if (v.Valid) out.Quotation = v.Quotation;
  out.Reason = v.Reason;
  out.QuotationID = in.QuotationID;
  out.RevisionNumber = *in.RevisionNumber;
  out.Valid = v.Valid;
  return json_reply(out);
}

Result<Response> occupancy(RequestContext& ctx, const Request& req) {
  return json_reply(TRY(store::GetPOSourceOccupancy(ctx.store(), ctx.store_ctx(), TRY(req.path_id()))));
}

}  // namespace

Result<void> RegisterPOSourceRoutes(Routes& r) {
  r.errors.add({{store::ErrPOSourceQuotationNotFound, 404, "not_found"}});
  r.router.get("/v1/po-sources", list);
  r.router.post("/v1/po-sources/validate", validate);
  r.router.get("/v1/po-sources/{id}/revisions", revisions);
  r.router.get("/v1/po-sources/{id}/occupancy", occupancy);
  return {};
}

}  // namespace kivo::server
