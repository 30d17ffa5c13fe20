// /v1/quotations*: the archive, one revision, the next number, the export (priced, saved and signed
// in one transaction) and the revision's PDF.
#include <algorithm>
#include <charconv>
#include <memory>

#include "backend/apicontract/numbers.h"
#include "backend/apicontract/quotations.h"
#include "backend/pdf_structure/pdf_structure.h"
#include "backend/store/organizations/sequences.h"
#include "backend/store/quotations/quotation_archive.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/verification.h"
#include "base/base64.h"
#include "base/text.h"
#include "base/time.h"
#include "server/archive_copies.h"
#include "server/quotation_rows.h"
#include "server/reply.h"
#include "server/routes/routes.h"
#include "server/services/quotation_export.h"
#include "server/services/quotations.h"
#include "server/signing.h"
#include "server/temp_room.h"

namespace kivo::server {

namespace {

inline const Error ErrSigningUnavailable{"quotation signing key is not configured"};
inline const Error ErrNoDocument{"this revision has no PDF document"};

// A PDF at the customer PO limit, in base64, inside its JSON body.
constexpr std::size_t kDocumentBodyLimit = std::size_t{28} << 20;

Result<std::int16_t> revisionParam(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < 0 || value > 32767)
    return fail(bad_request("invalid revision"));
  return static_cast<std::int16_t>(value);
}

// A new quotation's sequence is what follows "15", the client code and the year.
bool sequenceWarns(const std::string& quoteNumber) {
  if (quoteNumber.size() <= 6) return false;
  std::int64_t sequence = 0;
  const std::string_view digits = std::string_view(quoteNumber).substr(6);
  std::from_chars(digits.data(), digits.data() + digits.size(), sequence);
  return sequence >= store::kQuoteSequenceWarnFrom;
}

// The structure check speaks of customer POs; a quotation's refusal names its own document and
// keeps the check's reason.
std::string quotationPDFRefusal(const Error& err) {
  if (is(err, pdf_structure::ErrCustomerPOTooLarge)) return "the quotation PDF is larger than 20 MB";
  if (is(err, pdf_structure::ErrCustomerPOEncryptedPDF)) return "the quotation PDF is password-protected";
  std::string text = err.text();
  const std::string_view prefix = pdf_structure::ErrCustomerPOInvalidPDF.text();
  if (text.starts_with(prefix)) text = text.substr(prefix.size());
  return "the quotation PDF is not a valid PDF" + text;
}

}  // namespace

Result<void> RegisterQuotationRoutes(Routes& r) {
  r.errors.add({{ErrSigningUnavailable, 503, "signing_unavailable"},
                {ErrNoDocument, 404, "not_found"},
                {store::ErrUnknownQuoteNumber, 400, "unknown_quote_number"},
                {store::ErrDocumentAlreadyAttached, 409, "document_already_attached"},
                {store::ErrNotTheIssuer, 403, "not_the_issuer"},
                {store::ErrArchiveReplaced, 503, "conflict"}});

  // The key is read (or made) once at start; the verification page trusts its public half from
  // the same file, with the older keys listed beside it. The public half is also registered in the
  // database as a record, never as a source of trust. Without a configured key the service runs
  // but does not export.
  std::shared_ptr<const Signer> signer;
  if (!r.app.config.signing_key_file.empty()) {
    Signer loaded = TRY(Signer::LoadOrCreate(r.app.config.signing_key_file));
    TRY(TrustedKeys(r.app.config.signing_key_file).Load());
    TRY(store::RegisterSigningKey(r.app.store, {}, loaded.KeyID(), loaded.PublicKey()));
    signer = std::make_shared<const Signer>(std::move(loaded));
  }

  // Reads of the list from the database at once, each of a different state of the archive (readers
  // of one state share one read): each holds a pool connection from its first batch to its last,
  // at the database's pace, so together they take at most a quarter of the pool (at least one). A
  // read that finds them all taken waits for its turn without a thread, and every request that
  // asks meanwhile shares it.
  auto copies = ArchiveListCopies::Make(static_cast<std::uint64_t>(std::max(1, r.app.config.pool_size / 4)));
  r.router.get("/v1/quotations", [copies](RequestContext& ctx, const Request& req) -> Result<Response> {
    // One state is one list: a client that names the state the archive is in holds the list
    // already, and is told so in a few bytes, with no copy made and no room taken for one.
    const std::int64_t seen = TRY(store::ReadArchiveState(ctx.store(), ctx.store_ctx()));
    const std::string tag = ArchiveListCopies::Validator(seen);
    if (req.none_match(tag)) {
      Response unchanged;
      unchanged.status = 304;
      unchanged.headers = {{"ETag", tag}, {"Vary", "Accept-Encoding"}};
      return unchanged;
    }
    // The rest of the list's head says nothing a read would change: HEAD reads no list.
    if (req.method == "HEAD") {
      Response head = Response::head_of_unmade(Response::Unmade::kInSteps, "application/json");
      head.headers.emplace_back("ETag", tag);
      return head;
    }
    // The list goes out a batch of rows at a time as the database sends them, compressed once for
    // every reader, so the client reads the first rows while the last are still being read. A
    // read that is refused or fails before its first bytes answers every reader with that error;
    // one that fails later cuts every reply of that copy short, which their clients see as broken.
    // Its ETag is that of the state its copy was read at (no older than the one seen here).
    Response reply = Response::json("");
    reply.shared = TRY(copies->Current(ctx.store(), ctx.store_ctx(), seen));
    reply.renew = [copies, seen] { return copies->Serving(seen); };
    return reply;
  });

  r.router.get("/v1/quotations/next-sequence", [](RequestContext& ctx, const Request& req) -> Result<Response> {
    const std::string text = req.query_value("customerId").value_or("");
    std::int64_t code = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
      return fail(bad_request("invalid customer code " + text::quote(text) + ": want 1-99"));
    const int year = store::CurrentYY();
    store::QuoteSequence next = TRY(store::PeekQuoteSequence(ctx.store(), ctx.store_ctx(), code, year));
    return json_reply(apicontract::NextNumberReply{apicontract::FormatQuoteNumber(code, year, next.sequence), next.warn});
  });

  r.router.get("/v1/quotations/{id}", [](RequestContext& ctx, const Request& req) -> Result<Response> {
    const std::int64_t id = TRY(req.path_id("id"));
    std::optional<std::int16_t> revision;
    if (auto text = req.query_value("revision")) revision = TRY(revisionParam(*text));
    store::QuotationRecord record = TRY(store::GetQuotation(ctx.store(), ctx.store_ctx(), id, revision));
    return json_reply(DetailRow(record));
  });

  r.router.post("/v1/quotations/export", [signer](RequestContext& ctx, const Request& req) -> Result<Response> {
    const auto in = TRY(decode_body<apicontract::ExportRequest>(req));
    if (!signer) return fail(ErrSigningUnavailable);
    const ExportedRevision exported = TRY(ExportRevision(ctx.store(), ctx.store_ctx(), *signer, in,
                                                         ctx.app().config.BaseURL(), ctx.user().ID));
    const store::QuotationRecord& saved = exported.saved;

    apicontract::ExportResponse reply;
    reply.QuoteNumber = saved.QuoteNumber;
    reply.UUID = saved.UUID;
    reply.ShortID = saved.ShortID;
    reply.ID = saved.ID;
    reply.GrandTotal = static_cast<std::uint64_t>(exported.grandTotal);
    reply.Revision = saved.RevisionNumber;
    reply.SequenceWarn = exported.newQuotation && sequenceWarns(saved.QuoteNumber);
    reply.IssueDate = format_date(RevisionIssueDate(saved.CreatedAt));
    return json_reply(reply);
  });

  r.router.put(
      "/v1/quotations/{id}/revisions/{revision}/document",
      [](RequestContext& ctx, const Request& req) -> Result<Response> {
        const std::int64_t id = TRY(req.path_id("id"));
        const std::int16_t revision = TRY(revisionParam(req.capture("revision")));
        const auto in = TRY(decode_body<apicontract::AttachRequest>(req));
        auto pdf = base64::decode(in.PDFBase64);
        if (!pdf) return fail(bad_request("pdfBase64 is not valid base64"));
        // The archive keeps the document the customer received, so it must be one: the bytes pass
        // the same structure check as a customer's own PDF.
        if (pdf->empty()) return fail(bad_request("the quotation PDF is required"));
        if (auto checked = pdf_structure::ValidatePurchaseOrderPDF(*pdf); !checked)
          return fail(bad_request(quotationPDFRefusal(checked.error())));
        TRY(store::AttachDocument(ctx.store(), ctx.store_ctx(), id, revision, *pdf, in.PDFPath, ctx.user().ID));
        return json_reply(apicontract::AttachReply{!pdf->empty()});
      },
      {.max_body = kDocumentBodyLimit});

  r.router.get("/v1/quotations/{id}/revisions/{revision}/document",
               [](RequestContext& ctx, const Request& req) -> Result<Response> {
                 const std::int64_t id = TRY(req.path_id("id"));
                 const std::int16_t revision = TRY(revisionParam(req.capture("revision")));
                 store::QuotationRecord record = TRY(store::GetQuotation(ctx.store(), ctx.store_ctx(), id, revision));
                 if (record.PDFData.data.empty()) return fail(ErrNoDocument);
                 Response resp = Response::text(std::move(record.PDFData.data), "application/pdf");
                 resp.headers.emplace_back(
                     "Content-Disposition",
                     content_disposition("inline", record.QuoteNumber + "_Rev" +
                                                       std::to_string(record.RevisionNumber) + ".pdf"));
                 return resp;
               });
  return {};
}

}  // namespace kivo::server
