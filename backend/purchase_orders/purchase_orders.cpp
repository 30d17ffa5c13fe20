/*
 * Carries the purchase-order operations from the page to the service and brings back orders,
 * reviews and PDF documents. An operation checks the sign-in, takes the API client, copies its
 * input into a request and sends it. Orders then pass through readOrder, which leaves failures as
 * errors, or through writeOrder, which turns expected refusals into results. PDFs travel as base64
 * on the page's side and as bytes on the service's side. Uploads and downloads share
 * document_transfer_, the one piece of state changed here, and bindPurchaseOrders makes the
 * operations callable by name.
 */
#include "backend/purchase_orders/purchase_orders.h"

#include <charconv>
#include <cstdint>

#include "backend/apicontract/purchase_orders.h"
#include "backend/session/service_client.h"
#include "base/base64.h"
#include "base/text.h"
#include "bind/dispatch.h"

namespace kivo::backend {
namespace {

namespace wire = apicontract;

// The suffix brings its own slash: 7 with "/review" gives "/v1/purchase-orders/7/review", and no
// suffix gives the order itself.
std::string orderPath(std::int64_t id, std::string_view suffix = {}) {
  std::string path = "/v1/purchase-orders/" + std::to_string(id);
  path += suffix;
  return path;
}

// The editable block shared by the update, correction, final save and source repair bodies.
template <class Input>
void fillEditable(wire::PurchaseOrderEditableRequest& req, const Input& in) {
  // Works for each input type that has these members, and writes into the part the request types
  // inherit. Overwrite and ConfirmationRequested are not copied here because the callers treat
  // them differently, so a new caller has to set them itself.
  req.PODate = in.PODate;
  req.RequestedDeliveryDate = in.RequestedDeliveryDate;
  req.BillingAddress = in.BillingAddress;
  req.DeliveryAddress = in.DeliveryAddress;
  req.ShipToCode = in.ShipToCode;
  req.ContactEmail = in.ContactEmail;
  req.ContactPhone = in.ContactPhone;
  req.PONumber = in.PONumber;
  req.ReceivedDate = in.ReceivedDate;
  req.Incoterms = in.Incoterms;
  req.AdjustmentReason = in.AdjustmentReason;
  req.Items = in.Items;
  req.PaymentTerms = in.PaymentTerms;
  req.DiscountPercent = in.DiscountPercent;
  req.AdjustmentMinor = in.AdjustmentMinor;
  // The version the page loaded travels with the edit, which lets the service notice that the
  // order was saved in the meantime and answer with a conflict.
  req.ExpectedVersion = in.ExpectedVersion;
}

// Turns an empty text into an absent member, so the update request leaves the key out instead of
// sending an empty value for it.
std::optional<std::string> unlessEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// One write that carries an expected version: the saved order, or the refusal as a result.
Result<PurchaseOrderWriteResult> writeOrder(const apiclient::Client& client, std::string_view method,
                                            const std::string& path, apiclient::JsonBody body) {
  // The order is read into a local first and moved into the result only on success, so a refused
  // write leaves Order unset.
  PurchaseOrderDTO order;
  auto sent = client.Do(method, path, body, apiclient::into(order));
  // A version conflict and an order that is no longer a draft come back as a successful Result
  // with Conflict or SavedRecord set. Other failures, such as an order not ready to be saved or a
  // lost sign-in, stay errors.
  if (!sent) return purchaseOrderWriteFailure(sent.error());
  NormalizeSourceState(order);
  PurchaseOrderWriteResult result;
  result.Order = std::move(order);
  return result;
}

// For reads, and for the writes that carry no expected version. Here a refusal stays an error even
// when its code is one that writeOrder would fold. The default body is empty, so a GET goes out
// without body or Content-Type.
Result<PurchaseOrderDTO> readOrder(const apiclient::Client& client, std::string_view method, const std::string& path,
                                   apiclient::JsonBody body = {}) {
  PurchaseOrderDTO order;
  TRY(client.Do(method, path, body, apiclient::into(order)));
  NormalizeSourceState(order);
  return order;
}

// Gives the six-bit value of a base64 character, or -1 for anything outside the alphabet. Padding
// and line breaks give -1 too, and the decoder tells those apart afterwards.
int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error base64Error(std::size_t at) {
  return Error("illegal base64 data at input byte " + std::to_string(at));
}

// Only these two count as breaks; a space or tab inside the text is an error.
bool lineBreak(char c) { return c == '\r' || c == '\n'; }

// Standard base64 with "=" padding; line breaks anywhere are skipped. A failure names the position
// of the offending byte in the text as given.
Result<std::string> decodeBase64SkippingLineBreaks(std::string_view s) {
  // Each turn of the outer loop gathers four characters of six bits and writes up to three bytes.
  // "TWFu" gives 19, 22, 5 and 46, joined to 0x4D616E, which is "Man".
  std::string out;
  out.reserve(s.size() / 4 * 3);
  std::size_t i = 0;
  while (true) {
    std::uint32_t quantum[4] = {0, 0, 0, 0};
    int j = 0;
    int length = 4;
    bool finished = false;
    while (j < 4) {
      // The text may end only between quanta. "TWFuTW" ends with i at 6 and j at 2, so the error
      // names byte 4, where the unfinished quantum starts.
      if (i == s.size()) {
        if (j == 0) return out;
        return fail(base64Error(i - j));  // an incomplete last quantum
      }
      char c = s[i++];
      int v = base64Value(static_cast<unsigned char>(c));
      if (v >= 0) {
        quantum[j++] = static_cast<std::uint32_t>(v);
        continue;
      }
      // A break advances i but not j, so a quantum may run across two lines.
      if (lineBreak(c)) continue;
      // Padding can only follow two or three characters, since a single one holds six bits and no
      // whole byte. i has already moved past the character, hence the minus one.
      if (c != '=' || j < 2) return fail(base64Error(i - 1));
      // After two characters the padding is two signs long, possibly with line breaks between
      // them. After three characters the sign just read is enough and this block is passed over.
      if (j == 2) {  // "==" is needed: the first is read
        while (i < s.size() && lineBreak(s[i])) ++i;
        if (i == s.size()) return fail(base64Error(s.size()));
        if (s[i] != '=') return fail(base64Error(i - 1));
        ++i;
      }
      while (i < s.size() && lineBreak(s[i])) ++i;
      // Line breaks may follow the padding, nothing else: "TQ==A" fails at byte 4.
      if (i < s.size()) return fail(base64Error(i));  // data after the padding
      // The count of characters read decides the bytes written below: two give one byte, three
      // give two.
      length = j;
      finished = true;
      break;
    }
    // Places not filled stay zero from the start of the turn. "TQ==" gives 19 and 16, joined to
    // 0x4D0000, and with length 2 only the "M" is written.
    std::uint32_t v = quantum[0] << 18 | quantum[1] << 12 | quantum[2] << 6 | quantum[3];
    out += static_cast<char>(v >> 16 & 0xFF);
    if (length >= 3) out += static_cast<char>(v >> 8 & 0xFF);
    if (length == 4) out += static_cast<char>(v & 0xFF);
    if (finished) return out;
  }
}

// A decimal signed 32-bit number with at most one leading sign, else 0.
std::int32_t parseVersion(std::string_view text) {
  // Traced: "+12" gives 12, "-3" gives -3, and "+-3", "12a" and an empty text give 0. The sign is
  // taken off a copy, so that text still holds a minus for from_chars.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // from_chars takes a "-" but no "+", so a "+" is dropped by hand; a second sign is not a number.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
  // front() is allowed here because digits is a part of text and was just found not empty.
  if (text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number outside 32 bits, such as 2147483648, sets ec, and text left over after the digits
  // leaves end short of the finish; both give 0.
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

Result<std::string> decodePurchaseOrderPDFBase64(std::string_view text) {
  // Trimming comes before the size check, so white space around the text does not count towards
  // the limit. Line breaks inside it do count.
  std::string_view trimmed = text::trim_unicode_space(text);
  if (trimmed.empty()) return std::string{};
  // Refused before decoding, so an oversized paste costs no work.
  if (trimmed.size() > kCustomerPOMaxBase64) return fail(std::string(kCustomerPOTooLarge));
  // The byte position in a decoding error counts from the start of the trimmed text, not from what
  // the page sent.
  auto bytes = TRY_WRAP("the customer PO PDF content is not valid base64", decodeBase64SkippingLineBreaks(trimmed));
  // The text limit is rounded up to whole quanta, so it can let one or two bytes too many through.
  // A limit of 10 bytes would allow 16 characters, and those can hold 12 bytes.
  if (bytes.size() > rules::kMaxCustomerPOBytes) return fail(std::string(kCustomerPOTooLarge));
  return bytes;
}

// The body becomes base64 for the page and the headers fill the rest. An empty content type or
// file name falls back to the PDF defaults, while the hash is passed on as the service states it.
PurchaseOrderDocumentContentDTO purchaseOrderDocumentContent(const apiclient::BytesReply& reply) {
  PurchaseOrderDocumentContentDTO out;
  out.DataBase64 = base64::encode(reply.bytes);
  out.ContentType = reply.headers.Get("Content-Type");
  if (out.ContentType.empty()) out.ContentType = kCustomerPODefaultType;
  out.SHA256 = reply.headers.Get("X-Document-SHA256");
  // An empty or malformed version header gives 0, a number GetPurchaseOrderDocumentVersionContent
  // refuses.
  out.Version = parseVersion(reply.headers.Get("X-Document-Version"));
  // Only the last element of the offered name is kept: a server-chosen folder never reaches the page.
  out.Filename = apiclient::FileNameFromDisposition(reply.headers.Get("Content-Disposition"), kCustomerPODefaultName);
  return out;
}

// ---- orders ----

Result<PurchaseOrderDTO> PurchaseOrders::CreatePurchaseOrderDraft(PurchaseOrderCreateInput input) {
  // The sign-in comes before the client here and in the operations below, so a signed-out user is
  // told to sign in even when no client is configured.
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::PurchaseOrderCreateRequest req;
  req.QuotationID = input.QuotationID;
  // Revision 0 is a real revision and is sent as 0; only a blank draft sends null.
  req.RevisionNumber = input.RevisionNumber;
  req.ReceivedDate = input.ReceivedDate;
  return readOrder(*client, "POST", "/v1/purchase-orders", apiclient::body(req));
}

Result<PurchaseOrderDTO> PurchaseOrders::CreatePurchaseOrderBlankDraft(PurchaseOrderBlankCreateInput input) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::PurchaseOrderCreateRequest req;  // quotation 0 and no revision ask for a blank draft
  req.ReceivedDate = input.ReceivedDate;
  // A tax zone, tax type or service category left empty is not sent, so a blank draft can be made
  // with nothing chosen yet.
  req.TaxZone = input.TaxZone;
  req.TaxType = input.TaxType;
  req.ServiceCategory = input.ServiceCategory;
  return readOrder(*client, "POST", "/v1/purchase-orders", apiclient::body(req));
}

Result<PurchaseOrderDTO> PurchaseOrders::GetPurchaseOrder(std::int64_t id) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  return readOrder(*client, "GET", orderPath(id));
}

Result<PurchaseOrderWriteResult> PurchaseOrders::UpdatePurchaseOrderDraft(PurchaseOrderUpdateInput input) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::PurchaseOrderUpdateRequest req;
  // The only protected members the host ever sends: the source basis of a draft without source.
  req.Currency = unlessEmpty(input.Currency);
  req.TaxZone = unlessEmpty(input.TaxZone);
  req.TaxType = unlessEmpty(input.TaxType);
  req.ServiceCategory = unlessEmpty(input.ServiceCategory);
  // The order's ID is not part of the body; it goes into the path.
  fillEditable(req, input);
  req.Overwrite = input.Overwrite;
  req.ConfirmationRequested = input.ConfirmationRequested;
  return writeOrder(*client, "PUT", orderPath(input.ID), apiclient::body(req));
}

Result<PurchaseOrderWriteResult> PurchaseOrders::CorrectPurchaseOrder(PurchaseOrderCorrectionInput input) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::PurchaseOrderCorrectionRequest req;
  fillEditable(req, input);
  req.Overwrite = input.Overwrite;
  // Fixed here, so a correction cannot ask for a confirmation number. Overwrite, by contrast, is
  // the page's choice.
  req.ConfirmationRequested = false;
  // Reason explains the correction as a whole; the AdjustmentReason copied by fillEditable is a
  // separate member of the order.
  req.Reason = input.Reason;
  return writeOrder(*client, "POST", orderPath(input.ID, "/correction"), apiclient::body(req));
}

Result<PurchaseOrderReviewDTO> PurchaseOrders::ReviewPurchaseOrderSource(PurchaseOrderSourceReviewInput input) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::PurchaseOrderSourceReviewRequest req{input.QuotationID, input.RevisionNumber};
  PurchaseOrderReviewDTO review;
  TRY(client->Post(orderPath(input.ID, "/source-repair/review"), apiclient::body(req), apiclient::into(review)));
  // The order inside a review does not come through readOrder, so it is normalised here to look
  // the same to the page.
  NormalizeSourceState(review.Order);
  return review;
}

Result<PurchaseOrderWriteResult> PurchaseOrders::RepairPurchaseOrderSource(PurchaseOrderSourceRepairInput input) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::PurchaseOrderSourceRepairRequest req;
  fillEditable(req, input);
  // Both flags are fixed whatever the page holds. A repair therefore cannot ask to replace a newer
  // save: a stale version comes back as a conflict.
  req.Overwrite = false;
  req.ConfirmationRequested = false;
  req.Decisions = input.Decisions;
  req.AcknowledgedMissing = input.AcknowledgedMissing;
  req.AcknowledgedExtra = input.AcknowledgedExtra;
  req.TargetQuotationID = input.TargetQuotationID;
  req.TargetRevisionNumber = input.TargetRevisionNumber;
  req.Reason = input.Reason;
  return writeOrder(*client, "POST", orderPath(input.ID, "/source-repair"), apiclient::body(req));
}

Result<PurchaseOrderDraftLinkReviewDTO> PurchaseOrders::PreviewPurchaseOrderDraftLink(std::int64_t id,
                                                                                      std::int64_t quotationID,
                                                                                      std::int16_t revision) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::PurchaseOrderDraftLinkReviewRequest req{quotationID, revision};
  PurchaseOrderDraftLinkReviewDTO review;
  TRY(client->Post(orderPath(id, "/source-link/review"), apiclient::body(req), apiclient::into(review)));
  NormalizeSourceState(review.Order);
  return review;
}

Result<PurchaseOrderWriteResult> PurchaseOrders::LinkPurchaseOrderDraftSource(PurchaseOrderDraftLinkInput input) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::PurchaseOrderDraftLinkRequest req;
  // fillEditable is not used: linking sends the decisions, the acknowledgements, the target and
  // the tax choice, but none of the order's editable fields. Edits the page has not saved yet do
  // not travel with it.
  req.Decisions = input.Decisions;
  req.AcknowledgedMissing = input.AcknowledgedMissing;
  req.AcknowledgedExtra = input.AcknowledgedExtra;
  req.TargetQuotationID = input.TargetQuotationID;
  req.TargetRevisionNumber = input.TargetRevisionNumber;
  req.ExpectedVersion = input.ExpectedVersion;
  req.TaxChoice = input.TaxChoice;
  return writeOrder(*client, "POST", orderPath(input.ID, "/source-link"), apiclient::body(req));
}

Result<std::vector<PurchaseOrderCorrectionDTO>> PurchaseOrders::GetPurchaseOrderHistory(std::int64_t id) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::PurchaseOrderHistoryResponse reply;
  TRY(client->Get(orderPath(id, "/history"), apiclient::into(reply)));
  // The list is a member of a local, which a plain return would copy, so it is moved out. A reply
  // without the history key gives an empty list.
  return std::move(reply.History);
}

Result<PurchaseOrderReviewDTO> PurchaseOrders::GetPurchaseOrderReview(std::int64_t id) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  PurchaseOrderReviewDTO review;
  TRY(client->Get(orderPath(id, "/review"), apiclient::into(review)));
  NormalizeSourceState(review.Order);
  return review;
}

Result<PurchaseOrderWriteResult> PurchaseOrders::FinalizePurchaseOrder(PurchaseOrderFinalizeInput input) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  wire::PurchaseOrderFinalizeRequest req;
  fillEditable(req, input);
  // This request has no ConfirmationRequested to set; a final save asks for its number through
  // AssignConfirmationNumber below.
  req.Overwrite = input.Overwrite;
  req.Decisions = input.Decisions;
  req.AcknowledgedMissing = input.AcknowledgedMissing;
  req.AcknowledgedExtra = input.AcknowledgedExtra;
  req.DocumentConfirmed = input.DocumentConfirmed;
  req.AssignConfirmationNumber = input.AssignConfirmationNumber;
  return writeOrder(*client, "POST", orderPath(input.ID, "/finalize"), apiclient::body(req));
}

// The confirmation-number call has nothing to say but still posts a JSON object, so the body is
// "{}" and not empty.
const RawJSON kEmptyObject{"{}"};

Result<PurchaseOrderDTO> PurchaseOrders::AssignPurchaseOrderConfirmationNumber(std::int64_t id) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  return readOrder(*client, "POST", orderPath(id, "/confirmation-number"), apiclient::body(kEmptyObject));
}

// ---- customer PO documents ----

Result<PurchaseOrderDocumentDTO> PurchaseOrders::AttachPurchaseOrderDocument(PurchaseOrderDocumentUploadInput input) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  // Decoding comes after the sign-in check and before the transfer starts, so a bad or oversized
  // PDF fails without showing any progress.
  std::string bytes = TRY(decodePurchaseOrderPDFBase64(input.DataBase64));
  std::string name(text::trim_unicode_space(input.Filename));
  // Empty text decodes without an error, so a missing file is refused here.
  if (bytes.empty()) return fail("choose a PDF to attach");
  // Any other name goes as given; the service cleans it.
  if (name.empty() || name == "." || name == "/") name = kCustomerPODefaultName;
  PurchaseOrderDocumentDTO row;
  // Lives until the function returns and so covers the whole upload. PurchaseOrderDocumentProgress
  // reads the same document_transfer_ meanwhile.
  auto watched = document_transfer_.start();
  apiclient::JsonOut out = apiclient::into(row);
  // The progress has to be attached before out is handed to Upload.
  out.progress = watched.progress();
  TRY(client->Upload(orderPath(input.PurchaseOrderID, "/document"), "document", name, out, bytes));
  return row;
}

// Needs neither sign-in nor client, since it only reads how far the transfer has come and sends
// nothing.
TransferProgress PurchaseOrders::PurchaseOrderDocumentProgress() const { return TransferProgressOf(document_transfer_); }

Result<PurchaseOrderDocumentStateDTO> PurchaseOrders::GetPurchaseOrderDocumentState(std::int64_t id) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  PurchaseOrderDocumentStateDTO reply;
  TRY(client->Get(orderPath(id, "/document"), apiclient::into(reply)));
  return reply;
}

// Shared by the active and the numbered download, which differ only in their path. The sign-in is
// checked here, so those two do not check it themselves.
Result<PurchaseOrderDocumentContentDTO> PurchaseOrders::getPurchaseOrderDocumentContent(const std::string& path) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  auto watched = document_transfer_.start();
  auto reply = TRY(client->GetBytes(path, watched.progress()));
  return purchaseOrderDocumentContent(reply);
}

Result<PurchaseOrderDocumentContentDTO> PurchaseOrders::GetActivePurchaseOrderDocumentContent(std::int64_t id) {
  return getPurchaseOrderDocumentContent(orderPath(id, "/document/content"));
}

Result<PurchaseOrderDocumentContentDTO> PurchaseOrders::GetPurchaseOrderDocumentVersionContent(std::int64_t id,
                                                                                               std::int32_t version) {
  // Runs before the sign-in check, so a version of 0 or below gives this error even to a
  // signed-out user.
  if (version <= 0) return fail("document version must be positive");
  return getPurchaseOrderDocumentContent(orderPath(id, "/documents/" + std::to_string(version) + "/content"));
}

Result<PurchaseOrderDocumentDTO> PurchaseOrders::RemovePurchaseOrderDocument(std::int64_t id, bool confirmed) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  // The page's confirmation is passed on as given; false is sent too, and the answer is the
  // service's.
  wire::PurchaseOrderDocumentRemovalRequest req{confirmed};
  PurchaseOrderDocumentDTO row;
  TRY(client->DeleteWithBody(orderPath(id, "/document"), apiclient::body(req), apiclient::into(row)));
  return row;
}

void bindPurchaseOrders(bind::Dispatcher& d, PurchaseOrders& o) {
  // Reconciliation and deletion methods are called under this same object name, so method names
  // have to differ across all three. The names in braces follow the order of each method's
  // parameters.
  constexpr std::string_view kName = "Quotation";
  using bind::bind_method;
  bind_method(d, kName, "CreatePurchaseOrderDraft", o, &PurchaseOrders::CreatePurchaseOrderDraft, {"input"});
  bind_method(d, kName, "CreatePurchaseOrderBlankDraft", o, &PurchaseOrders::CreatePurchaseOrderBlankDraft, {"input"});
  bind_method(d, kName, "GetPurchaseOrder", o, &PurchaseOrders::GetPurchaseOrder, {"id"});
  bind_method(d, kName, "UpdatePurchaseOrderDraft", o, &PurchaseOrders::UpdatePurchaseOrderDraft, {"input"});
  bind_method(d, kName, "CorrectPurchaseOrder", o, &PurchaseOrders::CorrectPurchaseOrder, {"input"});
  bind_method(d, kName, "ReviewPurchaseOrderSource", o, &PurchaseOrders::ReviewPurchaseOrderSource, {"input"});
  bind_method(d, kName, "RepairPurchaseOrderSource", o, &PurchaseOrders::RepairPurchaseOrderSource, {"input"});
  bind_method(d, kName, "PreviewPurchaseOrderDraftLink", o, &PurchaseOrders::PreviewPurchaseOrderDraftLink, {"id", "quotationID", "revision"});
  bind_method(d, kName, "LinkPurchaseOrderDraftSource", o, &PurchaseOrders::LinkPurchaseOrderDraftSource, {"input"});
  bind_method(d, kName, "GetPurchaseOrderHistory", o, &PurchaseOrders::GetPurchaseOrderHistory, {"id"});
  bind_method(d, kName, "GetPurchaseOrderReview", o, &PurchaseOrders::GetPurchaseOrderReview, {"id"});
  bind_method(d, kName, "FinalizePurchaseOrder", o, &PurchaseOrders::FinalizePurchaseOrder, {"input"});
  bind_method(d, kName, "AssignPurchaseOrderConfirmationNumber", o, &PurchaseOrders::AssignPurchaseOrderConfirmationNumber, {"id"});
  bind_method(d, kName, "AttachPurchaseOrderDocument", o, &PurchaseOrders::AttachPurchaseOrderDocument, {"input"});
  bind_method(d, kName, "PurchaseOrderDocumentProgress", o, &PurchaseOrders::PurchaseOrderDocumentProgress);
  bind_method(d, kName, "GetPurchaseOrderDocumentState", o, &PurchaseOrders::GetPurchaseOrderDocumentState, {"id"});
  bind_method(d, kName, "GetActivePurchaseOrderDocumentContent", o, &PurchaseOrders::GetActivePurchaseOrderDocumentContent, {"id"});
  bind_method(d, kName, "GetPurchaseOrderDocumentVersionContent", o, &PurchaseOrders::GetPurchaseOrderDocumentVersionContent, {"id", "version"}, bind::Listing::kHostOnly);
  bind_method(d, kName, "RemovePurchaseOrderDocument", o, &PurchaseOrders::RemovePurchaseOrderDocument, {"id", "confirmed"});
  bind_method(d, kName, "ListPurchaseOrders", o, &PurchaseOrders::ListPurchaseOrders, {"query"});
  bind_method(d, kName, "ListPOSourceQuotations", o, &PurchaseOrders::ListPOSourceQuotations, {"query"});
  bind_method(d, kName, "ListPOSourceRevisions", o, &PurchaseOrders::ListPOSourceRevisions, {"quotationID"});
  bind_method(d, kName, "ValidatePOSource", o, &PurchaseOrders::ValidatePOSource, {"selection"});
  bind_method(d, kName, "GetPOSourceOccupancy", o, &PurchaseOrders::GetPOSourceOccupancy, {"quotationID"});
}

}  // namespace kivo::backend
