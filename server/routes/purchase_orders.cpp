// /v1/purchase-orders*: the list, creation, the draft and its saves, corrections, source link and
// repair, history, confirmation numbers and the customer PO PDF. Writes that meet a concurrent save
// answer 409 "po_version_conflict" with the current state, or "po_not_draft" once the order is saved.
#include "backend/apicontract/purchase_orders.h"

#include <charconv>
#include <string>

#include "backend/pdf_structure/pdf_structure.h"
#include "backend/rules/limits.h"
#include "backend/store/purchase_orders/po_corrections.h"
#include "backend/store/purchase_orders/po_create.h"
#include "backend/store/purchase_orders/po_document_store.h"
#include "backend/store/purchase_orders/po_draft_link.h"
#include "backend/store/purchase_orders/po_draft_update.h"
#include "backend/store/purchase_orders/po_finalize.h"
#include "backend/store/purchase_orders/po_history.h"
#include "backend/store/purchase_orders/po_list.h"
#include "backend/store/purchase_orders/po_numbers.h"
#include "backend/store/purchase_orders/po_source_repair.h"
#include "backend/store/purchase_orders/po_write.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "server/reply.h"
#include "server/routes/routes.h"
#include "server/services/purchase_orders.h"

namespace kivo::server {
namespace {

namespace ac = apicontract;

// Turns the store's typed conflict into a 409 whose details tell the client the current state and
// version, and who saved it and when. Any other error gives nullopt, which means this mapper has
// no answer for it.
std::optional<ErrorReply> versionConflict(const Error& err) {
  const auto* c = as<store::PurchaseOrderVersionConflictError>(err);
  if (c == nullptr) return std::nullopt;
  apicontract::PurchaseOrderConflictDetails d{c->CurrentState, c->CurrentVersion, c->UpdatedBy, c->UpdatedByName,
                                              timefmt::rfc3339(c->UpdatedAt)};
  return ErrorReply{409, "po_version_conflict", err.text(), to_wire_json(d), {}};
}

// The server owns these members; a write naming one is refused rather than silently ignored.
Result<void> refuseProtected(std::string_view key) {
  // Callers pass the name that the decoded request reports, and an empty name means that no
  // protected member was sent. They do this before calling the store, so a refused request changes
  // nothing.
  if (key.empty()) return {};
  return fail(bad_request("\"" + std::string(key) + "\" is set by the server and cannot be written"));
}

// The status defaults to 200; the two creation paths pass 201.
Result<Response> orderReply(const store::PurchaseOrder& po, int status = 200) {
  return json_reply(po, status);
}

// A write's expected outcomes become the errors the table answers with their codes.
Result<Response> writeReply(Result<store::PurchaseOrderWriteResult> written) {
  // The order of these checks matters. A failed result holds no value, so it must leave before
  // anything below reads through written.
  if (!written) return fail(written.error());
  // The conflict is an expected outcome inside a successful result. It is turned back into an
  // error here so that versionConflict can answer with the current state.
  if (written->Conflict) return fail(written->Conflict->AsError());
  // A saved record and a result without an order both answer as not a draft. The second test also
  // protects the dereference in the next line.
  if (written->SavedRecord || !written->Order) return fail(store::ErrPurchaseOrderNotDraft);
  return orderReply(*written->Order);
}

// Tells an absent revision from one that was sent: absent is a 400 naming the member, while a sent
// 0 passes through for the store to judge.
Result<std::int16_t> requiredRevision(const std::optional<std::int16_t>& revision, std::string_view member) {
  if (!revision) return fail(bad_request(std::string(member) + " is required"));
  return *revision;
}

// Strips spaces, tabs and line ends from both ends only, so " a b " becomes "a b" and a text of
// nothing but blanks becomes empty. The result is its own copy and may outlive the text behind the
// view.
std::string trimmed(std::string_view s) {
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && white(s.front())) s.remove_prefix(1);
  while (!s.empty() && white(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// ---- list and creation ----

Result<Response> list(RequestContext& ctx, const Request& req) {
  store::PurchaseOrderListQuery q;
  // The search text goes to the store as typed, while the state, the dates and sourceMissing are
  // trimmed first.
  q.Search = req.query_value("search").value_or("");
  q.State = trimmed(req.query_value("state").value_or(""));
  // The parameter may be repeated, and each value adds one customer to the filter in the order
  // given. Duplicates are kept. One bad value fails the whole request instead of being skipped.
  for (const auto& id : req.query_values("customerId")) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), v);
    // from_chars stops at the first character it cannot use, so "12a" would pass as 12 without the
    // end test. The error code catches numbers too large for 64 bits. Leading blanks are not
    // skipped, so " 12" is refused too.
    if (ec != std::errc{} || end != id.data() + id.size() || id.empty())
      return fail(bad_request("customerId must be a whole number"));
    q.CustomerIDs.push_back(v);
  }
  q.ReceivedFrom = TRY(ParseRequestDate(trimmed(req.query_value("receivedFrom").value_or("")), "receivedFrom"));
  q.ReceivedTo = TRY(ParseRequestDate(trimmed(req.query_value("receivedTo").value_or("")), "receivedTo"));
  q.SourceMissing = trimmed(req.query_value("sourceMissing").value_or(""));
  q.Page = TRY(req.query_integer("page", 1));
  // Without a page_size the store receives 0, so the size used in that case is the store's choice
  // and not this handler's.
  q.PageSize = TRY(req.query_integer("page_size", 0));
  return json_reply(TRY(store::ListPurchaseOrders(ctx.store(), ctx.store_ctx(), q)));
}

Result<Response> create(RequestContext& ctx, const Request& req) {
  auto in = TRY(decode_body<ac::PurchaseOrderCreateRequest>(req));
  auto received = TRY(ParseRequestDate(in.ReceivedDate, "receivedDate"));
  // Quotation 0 means that the order starts blank. Only this path uses the tax members of the
  // request, and it needs no revision number.
  if (in.QuotationID == 0) {
    store::PurchaseOrderBlankCreate blank{received,           in.TaxZone,     in.TaxType,
                                          in.ServiceCategory, in.TaxCategory, ctx.user().ID};
    return orderReply(TRY(store::CreatePurchaseOrderBlankDraft(ctx.store(), ctx.store_ctx(), blank)), 201);
  }
  // An order that follows a quotation must name the revision too, or the request ends with a 400
  // before anything is created. Tax values sent along with a quotation are not passed on.
  store::PurchaseOrderCreate from{received, in.QuotationID, TRY(requiredRevision(in.RevisionNumber, "revisionNumber")),
                                  ctx.user().ID};
  return orderReply(TRY(store::CreatePurchaseOrderDraft(ctx.store(), ctx.store_ctx(), from)), 201);
}

// ---- one purchase order ----

Result<Response> get(RequestContext& ctx, const Request& req) {
  return orderReply(TRY(store::GetPurchaseOrder(ctx.store(), ctx.store_ctx(), TRY(req.path_id()))));
}

// Saves a draft. The shared editable block is converted first, and the members that only this
// write accepts are then added on top.
Result<Response> update(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<ac::PurchaseOrderUpdateRequest>(req));
  // This write uses a narrower check than the others because it accepts the currency and tax
  // members itself, a few lines below.
  TRY(refuseProtected(in.NamedExceptSourceBasis()));
  store::PurchaseOrderUpdate u = TRY(PurchaseOrderUpdateOf(in, id, ctx.user().ID));
  u.ConfirmationRequested = in.ConfirmationRequested;
  // An absent member and an empty one look the same from here on: both reach the store as empty
  // text.
  u.Currency = in.Currency.value_or("");
  u.TaxZone = in.TaxZone.value_or("");
  u.TaxType = in.TaxType.value_or("");
  u.ServiceCategory = in.ServiceCategory.value_or("");
  u.TaxCategory = in.TaxCategory.value_or("");
  return orderReply(TRY(store::UpdatePurchaseOrderDraft(ctx.store(), ctx.store_ctx(), std::move(u))));
}

// Changes an order together with a reason. The store's result goes to writeReply unopened, because
// a conflict arrives there as part of a successful result.
Result<Response> correct(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<ac::PurchaseOrderCorrectionRequest>(req));
  TRY(refuseProtected(in.Named()));
  store::PurchaseOrderCorrectionInput c{TRY(PurchaseOrderUpdateOf(in, id, ctx.user().ID)), in.Reason};
  c.Update.ConfirmationRequested = in.ConfirmationRequested;
  return writeReply(store::CorrectPurchaseOrder(ctx.store(), ctx.store_ctx(), c));
}

// Sends the last edits and the review answers to the store in one call, so the client does not
// have to save the draft separately first.
Result<Response> finalize(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<ac::PurchaseOrderFinalizeRequest>(req));
  TRY(refuseProtected(in.Named()));
  store::PurchaseOrderFinalize f;
  f.Update = TRY(PurchaseOrderUpdateOf(in, id, ctx.user().ID));
  f.Decisions = in.Decisions;
  f.AcknowledgedMissing = in.AcknowledgedMissing;
  // The two sides may use different container types, so the elements are copied as a range instead
  // of assigning the container.
  f.AcknowledgedExtra.assign(in.AcknowledgedExtra.begin(), in.AcknowledgedExtra.end());
  f.DocumentConfirmed = in.DocumentConfirmed;
  f.AssignConfirmationNumber = in.AssignConfirmationNumber;
  return writeReply(store::FinalizePurchaseOrder(ctx.store(), ctx.store_ctx(), f));
}

Result<Response> review(RequestContext& ctx, const Request& req) {
  auto r = TRY(store::GetPurchaseOrderReview(ctx.store(), ctx.store_ctx(), TRY(req.path_id())));
  return json_reply(r);
}

Result<Response> history(RequestContext& ctx, const Request& req) {
  ac::PurchaseOrderHistoryResponse out;
  // The entries are wrapped in a response object, so the reply is an object with a History member
  // and not a bare array.
  out.History = TRY(store::GetPurchaseOrderHistory(ctx.store(), ctx.store_ctx(), TRY(req.path_id())));
  return json_reply(out);
}

// Reads no body. The client cannot propose a number; the store gets just the order id and the
// signed-in account.
Result<Response> confirmationNumber(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  return orderReply(TRY(store::AssignPurchaseOrderConfirmationNumber(ctx.store(), ctx.store_ctx(), id, ctx.user().ID)));
}

// ---- source link and repair ----

Result<Response> reviewRepair(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<ac::PurchaseOrderSourceReviewRequest>(req));
  const std::int16_t revision = TRY(requiredRevision(in.TargetRevisionNumber, "targetRevisionNumber"));
  // The review passes neither an expected version nor an account, only the order and the proposed
  // quotation revision.
  auto r = TRY(store::ReviewPurchaseOrderSource(ctx.store(), ctx.store_ctx(), id, in.TargetQuotationID, revision));
  return json_reply(r);
}

// Moves an order to another quotation revision and applies the edited order in the same store
// call. Unlike correct and finalize, it gets an order straight back, so it answers through
// orderReply and not writeReply.
Result<Response> repair(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<ac::PurchaseOrderSourceRepairRequest>(req));
  TRY(refuseProtected(in.Named()));
  store::PurchaseOrderSourceRepairInput r;
  r.Update = TRY(PurchaseOrderUpdateOf(in, id, ctx.user().ID));
  r.Update.ConfirmationRequested = in.ConfirmationRequested;
  r.Reason = in.Reason;
  r.QuotationID = in.TargetQuotationID;
  // Read after the update is built, so a problem in the editable block is answered before a
  // missing revision is.
  r.RevisionNumber = TRY(requiredRevision(in.TargetRevisionNumber, "targetRevisionNumber"));
  r.Decisions = in.Decisions;
  r.AcknowledgedMissing = in.AcknowledgedMissing;
  r.AcknowledgedExtra.assign(in.AcknowledgedExtra.begin(), in.AcknowledgedExtra.end());
  return orderReply(TRY(store::RepairPurchaseOrderSource(ctx.store(), ctx.store_ctx(), r)));
}

// Takes the same target as reviewRepair, a quotation and a required revision, but asks for the
// preview of a draft's link.
Result<Response> reviewLink(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<ac::PurchaseOrderDraftLinkReviewRequest>(req));
  const std::int16_t revision = TRY(requiredRevision(in.TargetRevisionNumber, "targetRevisionNumber"));
  auto r = TRY(store::PreviewPurchaseOrderDraftLink(ctx.store(), ctx.store_ctx(), id, in.TargetQuotationID, revision));
  return json_reply(r);
}

// Ties a draft to a quotation revision. It carries no editable block, so edits to the order's
// texts or lines have to be saved through update.
Result<Response> link(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<ac::PurchaseOrderDraftLinkRequest>(req));
  TRY(refuseProtected(in.Named()));
  store::PurchaseOrderDraftLinkInput l;
  l.ID = id;
  // The version the client last saw travels with the link, and a conflict found by the store comes
  // back through writeReply.
  l.ExpectedVersion = in.ExpectedVersion;
  l.QuotationID = in.TargetQuotationID;
  l.RevisionNumber = TRY(requiredRevision(in.TargetRevisionNumber, "targetRevisionNumber"));
  l.Decisions = in.Decisions;
  l.AcknowledgedMissing = in.AcknowledgedMissing;
  l.AcknowledgedExtra.assign(in.AcknowledgedExtra.begin(), in.AcknowledgedExtra.end());
  l.UpdatedBy = ctx.user().ID;
  // The client's answer to the choice of tax basis is passed on unchanged; this handler does not
  // check whether one was needed.
  l.TaxChoice = in.TaxChoice;
  return writeReply(store::LinkPurchaseOrderDraftSource(ctx.store(), ctx.store_ctx(), std::move(l)));
}

// ---- the customer PO PDF ----

Result<Response> attach(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  // The field name must stay the same as form_field in the upload options at registration.
  const UploadedFile* file = req.file("document");
  if (file == nullptr) return fail(bad_request("choose a PDF to attach"));
  // The file is not inspected here. Size, format and encryption problems come back as errors,
  // which the table answers with 413 or 422.
  store::PurchaseOrderDocumentUpload up{id, Bytes{file->content}, file->filename, ctx.user().ID};
  auto doc = TRY(store::AttachPurchaseOrderDocument(ctx.store(), ctx.store_ctx(), up));
  return json_reply(doc, 201);
}

Result<Response> documentState(RequestContext& ctx, const Request& req) {
  return json_reply(TRY(store::GetPurchaseOrderDocumentState(ctx.store(), ctx.store_ctx(), TRY(req.path_id()))));
}

Result<Response> removeDocument(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  auto in = TRY(decode_body<ac::PurchaseOrderDocumentRemovalRequest>(req));
  // Confirmed is handed to the store with the order and the account; an unconfirmed request is not
  // stopped here.
  auto doc = TRY(store::RemovePurchaseOrderDocument(ctx.store(), ctx.store_ctx(), {id, ctx.user().ID, in.Confirmed}));
  return json_reply(doc);
}

// Shared by the active and the numbered download, so both send the same headers. An empty content
// type falls back to PDF and an empty name to "customer-po.pdf". The hash and version headers let
// a client tell which stored version it received.
Response documentContent(const store::PurchaseOrderDocument& doc) {
  Response out = Response::text(doc.Data.data, doc.ContentType.empty() ? "application/pdf" : doc.ContentType);
  out.headers.emplace_back("Content-Disposition",
                           content_disposition("attachment",
                                               doc.OriginalFilename.empty() ? "customer-po.pdf" : doc.OriginalFilename));
  out.headers.emplace_back("X-Document-SHA256", doc.SHA256);
  out.headers.emplace_back("X-Document-Version", std::to_string(doc.Version));
  return out;
}

Result<Response> activeContent(RequestContext& ctx, const Request& req) {
  return documentContent(TRY(store::GetActivePurchaseOrderDocument(ctx.store(), ctx.store_ctx(), TRY(req.path_id()))));
}

// Both path numbers go to the store together, so the version is looked up within the given order.
Result<Response> versionContent(RequestContext& ctx, const Request& req) {
  const std::int64_t id = TRY(req.path_id());
  const std::int64_t version = TRY(req.path_id("version"));
  return documentContent(TRY(store::GetPurchaseOrderDocumentVersion(ctx.store(), ctx.store_ctx(), id, version)));
}

}  // namespace

// The largest write of a whole purchase order the store can accept: its most lines, each with every
// text at its longest in code points of four bytes (UTF-8 as the host sends it), and a margin for
// the keys, numbers, header texts and review decisions around them.
constexpr std::size_t kCodePointBytes = 4;
constexpr std::size_t kLineFieldsBytes = 2048;  // keys, quotes and numbers of one line
// Adds up the longest texts of one line. With limits of 10 description lines and 500 code points,
// for example, the description lines alone would take 10 * (500 * 4 + 4) = 20,040 bytes. The
// client key is counted once, as bytes, without the factor of four. Raising a store limit raises
// this bound with it.
constexpr std::size_t kPurchaseOrderLineBodyMax =
    store::kPurchaseOrderDescriptionLinesMax * (store::kPurchaseOrderTextMax * kCodePointBytes + 4) +
    store::kPurchaseOrderTextMax * kCodePointBytes + store::kPurchaseOrderGroupKeyMax * kCodePointBytes +
    store::kPurchaseOrderClientKeyMax + kLineFieldsBytes;
// The added margin is 2 MiB, or 2,097,152 bytes, for the whole request and not for each line.
constexpr std::size_t kPurchaseOrderWriteBodyLimit =
    store::kPurchaseOrderLinesMax * kPurchaseOrderLineBodyMax + (std::size_t{2} << 20);

// Sets up the error answers and then the paths. An error that a handler returns from the store
// gets its status and code from the entries below, so a new store error needs its own entry to
// have a code of its own.
Result<void> RegisterPurchaseOrderRoutes(Routes& r) {
  // Two different store errors share "quotation_has_active_po", so a client handles an occupied
  // quotation in one way whichever call found it.
  r.errors.add({
      {store::ErrPurchaseOrderNotFound, 404, "po_not_found"},
      {store::ErrPurchaseOrderNotDraft, 409, "po_not_draft"},
      {store::ErrPurchaseOrderNotSaved, 409, "po_not_saved"},
      {store::ErrPurchaseOrderNumberTaken, 409, "po_number_taken"},
      {store::ErrQuotationHasActivePurchaseOrder, 409, "quotation_has_active_po"},
      {store::ErrSourceQuotationOccupied, 409, "quotation_has_active_po"},
      {store::ErrSourceRepairRequiresAdmin, 403, "admin_required"},
      {pdf_structure::ErrCustomerPOTooLarge, 413, "po_document_too_large"},
      {pdf_structure::ErrCustomerPOInvalidPDF, 422, "po_document_invalid"},
      {pdf_structure::ErrCustomerPOEncryptedPDF, 422, "po_document_encrypted"},
      {store::ErrCustomerPODocumentNotFound, 404, "po_document_not_found"},
      {store::ErrCustomerPOVersionLimit, 409, "po_document_limit"},
  });
  // The conflict needs a mapper because its reply carries details from the error itself, while a
  // table entry holds just a fixed status and code.
  r.errors.add_mapper(versionConflict);

  // A customer PDF may be as large as the store accepts; the multipart envelope comes on top, and a
  // file just over the limit still reaches the store so that its own text answers.
  const RouteOptions upload{.max_body = rules::kMaxCustomerPOBytes + (std::size_t{1} << 20), .form_field = "document"};

  r.router.get("/v1/purchase-orders", list);
  r.router.post("/v1/purchase-orders", create);
  r.router.get("/v1/purchase-orders/{id}", get);
  // These writes carry every line of the order, so they get the computed body limit.
  const RouteOptions wholeOrder{.max_body = kPurchaseOrderWriteBodyLimit};
  r.router.put("/v1/purchase-orders/{id}", update, wholeOrder);
  r.router.post("/v1/purchase-orders/{id}/correction", correct, wholeOrder);
  r.router.post("/v1/purchase-orders/{id}/finalize", finalize, wholeOrder);
  r.router.get("/v1/purchase-orders/{id}/review", review);
  r.router.get("/v1/purchase-orders/{id}/history", history);
  r.router.post("/v1/purchase-orders/{id}/confirmation-number", confirmationNumber);
  r.router.post("/v1/purchase-orders/{id}/source-repair/review", reviewRepair);
  r.router.post("/v1/purchase-orders/{id}/source-repair", repair);
  r.router.post("/v1/purchase-orders/{id}/source-link/review", reviewLink);
  r.router.post("/v1/purchase-orders/{id}/source-link", link);
  r.router.post("/v1/purchase-orders/{id}/document", attach, upload);
  r.router.get("/v1/purchase-orders/{id}/document", documentState);
  r.router.del("/v1/purchase-orders/{id}/document", removeDocument);
  r.router.get("/v1/purchase-orders/{id}/document/content", activeContent);
  // The name in braces must match the one versionContent passes to path_id. The path says
  // "documents" for a numbered version, while "document" above means the active one.
  r.router.get("/v1/purchase-orders/{id}/documents/{version}/content", versionContent);
  return {};
}

}  // namespace kivo::server
