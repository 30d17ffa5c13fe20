// The bound export operations of Quotation: the save dialog, the service calls, the verification
// code, the render and the file.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <tuple>
#include <nlohmann/json.hpp>

#include "backend/apiclient/client.h"
#include "backend/apiclient/errors.h"
#include "backend/apicontract/quotations.h"
#include "backend/currency/currency.h"
#include "backend/document/export.h"
#include "backend/document/qr.h"
#include "backend/document/render_input.h"
#include "backend/pricing/pricing.h"
#include "backend/quotation/quotation.h"
#include "backend/session/service_client.h"
#include "base/base64.h"
#include "base/record.h"
#include "base/text.h"
#include "base/time.h"
#include "bind/dialogs.h"

namespace kivo::backend {
namespace {

struct nextSequenceReply {
  RawJSON Number;  // the service may send the number as text or as a JSON number
  KIVO_RECORD(nextSequenceReply);
};
KIVO_RECORD_FIELDS(nextSequenceReply, KIVO_FK(Number, "number"))

std::string numberText(const RawJSON& raw) {
  if (raw.text.empty()) return "";
  auto j = parse_json(raw.text);
  if (!j) return "";
  if (j->is_string()) return j->get<std::string>();
  if (j->is_number_integer()) return j->dump();
  return "";
}

// "YYYY-MM-DD" as the service sends a revision's issue date.
std::optional<std::chrono::year_month_day> issueDay(std::string_view text) {
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  if (text.size() != 10 || std::sscanf(std::string(text).c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3)
    return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!day.ok()) return std::nullopt;
  return day;
}

bool isFolder(const std::string& dir) {
  struct stat st {};
  return !dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

KIVO_RECORD_FIELDS(ExportedQuotation, KIVO_F(QuoteNumber), KIVO_F(Revision), KIVO_F(Path), KIVO_F(Listed))

apicontract::ArchivedQuotationSummary Quotation::listedRow(const apicontract::ExportResponse& reply,
                                                          std::chrono::year_month_day issued) const {
  apicontract::ArchivedQuotationSummary row;
  row.ID = reply.ID;
  row.QuoteNumber = reply.QuoteNumber;
  row.RevisionNumber = reply.Revision;
  // The service stamps the revision as it stores it; the archive shows that instant's company day,
  // which is the issue date it answered. This machine's clock stands in for the instant while it
  // agrees with that day.
  row.CreatedAt = now();
  if (wib_date(row.CreatedAt) != issued)
    row.CreatedAt = Time{std::chrono::sys_days{issued} - kWIBOffset + std::chrono::microseconds{0}};
  std::shared_lock lock(mu_);
  // As the archive lists a revision: the client's name it was issued to, the customer's grand total
  // in the quotation's currency.
  row.CustomerName = data_.RecipientCompany;
  row.Subject = data_.Subject;
  row.Currency = data_.Currency;
  row.GrandTotal = static_cast<std::int64_t>(data_.GrandTotal);
  row.DisplayGrand = currency::FormatSignedAmount(row.Currency, row.GrandTotal);
  return row;
}

std::string Quotation::exportFilename() const {
  std::string quoteNumber, subject;
  std::uint16_t revision = 0;
  std::uint8_t customer = 0;
  {
    std::shared_lock lock(mu_);
    quoteNumber = archiveQuoteNumber_;
    revision = archiveRevision_;
    subject = lastInput_.Subject;
    customer = lastInput_.CustomerID;
  }
  if (!quoteNumber.empty()) return BuildExportFilename(quoteNumber, revision, subject);
  auto client = api();
  if (!client) return "quotation.pdf";
  nextSequenceReply reply;
  if (!(*client)->Get("/v1/quotations/next-sequence?customerId=" + std::to_string(customer), apiclient::into(reply)))
    return "quotation.pdf";
  std::string number = numberText(reply.Number);
  return number.empty() ? "quotation.pdf" : BuildExportFilename(number, 0, subject);
}

Result<ExportedQuotation> Quotation::Export(std::string dir) {
  bind::SaveDialogOptions options;
  options.Title = "Save Quotation";
  options.DefaultFilename = exportFilename();
  options.Filters = {{"PDF Files (*.pdf)", "*.pdf"}};
  std::string folder(text::trim_unicode_space(dir));
  if (isFolder(folder)) options.DefaultDirectory = folder;
  bind::Context ctx;
  {
    std::shared_lock lock(mu_);
    ctx = ctx_;
  }
  auto chosen = TRY_WRAP("open save dialog", ctx.save_file(options));
  if (chosen.empty()) return fail(ErrUserCancelled);
  auto listed = TRY(ExportTo(chosen));
  std::shared_lock lock(mu_);
  return ExportedQuotation{data_.QuoteNumber, data_.RevisionID, chosen, std::move(listed)};
}

Result<std::string> Quotation::PickDirectory() {
  TRY(requireUser());
  bind::Context ctx;
  {
    std::shared_lock lock(mu_);
    ctx = ctx_;
  }
  return ctx.choose_folder("Choose export folder");
}

Result<apicontract::ArchivedQuotationSummary> Quotation::ExportTo(std::string path) {
  TRY(requireUser());
  auto client = TRY(api());
  auto target = TRY_WRAP("validate quotation path", validateSavePath(path));
  // Once the service has answered, the revision is issued and the draft consumed; a folder that
  // cannot take the file must fail before that, not after.
  auto file = TRY_WRAP("write quotation", PendingFile::Open(target, 0644));

  // The logo may have changed since Prepare (an administrator's refresh); it is checked again
  // while nothing is numbered yet.
  std::string logo;
  apicontract::ExportRequest req;
  {
    std::shared_lock lock(mu_);
    logo = data_.LogoBase64;
    req.Input = lastInput_;
    if (!archiveQuoteNumber_.empty()) {
      req.QuoteNumber = archiveQuoteNumber_;
      req.Revision = static_cast<std::int16_t>(archiveRevision_);
    }
    req.DraftID = activeDraftID_ > 0 ? activeDraftID_ : 0;
  }
  TRY(checkLogo(logo));
  apicontract::ExportResponse reply;
  // Busy: a row another export held for longer than this one could wait. Nothing was kept, and
  // the same export sent once more goes through when the other is done.
  TRY(apiclient::OnceMoreIfBusy(
      [&] { return client->Post("/v1/quotations/export", apiclient::body(req), apiclient::into(reply)); }));
  // The service has stored the revision and consumed the draft, whatever happens next.
  {
    std::unique_lock lock(mu_);
    activeDraftID_ = 0;
  }
  if (reply.QuoteNumber.empty()) return fail("export quotation: empty quote number from server");
  // The document is dated by the service, once per revision, so the PDF, the archived copy and the
  // verification page agree whatever this machine's clock and zone say.
  auto issued = issueDay(reply.IssueDate);
  if (!issued) return fail("export quotation: no valid issue date from server");
  {
    std::unique_lock lock(mu_);
    data_.QuoteNumber = reply.QuoteNumber;
    data_.QuoteUUID = reply.UUID;
    data_.RevisionID = static_cast<std::uint16_t>(reply.Revision);
    std::tie(data_.Date, data_.ValidUntil) = BuildDatesFrom(*issued, data_.Validity);
  }
  if (!reply.ShortID.empty()) {
    if (auto r = SetVerifyURL(VerificationURL(client->BaseURL(), reply.ShortID)); !r)
      return fail(wrap("build verification code", r.error()));
  } else {
    // A code left from an earlier export would point the printed QR at another document; without
    // one the document shows its pending verification block instead.
    (void)SetVerifyURL("");
  }

  auto pdf = TRY_WRAP("build quotation", build());
  if (auto r = file.Commit(pdf); !r) return fail(wrap("write quotation", r.error()));

  apicontract::AttachRequest attach{base64::encode(pdf), target};
  std::string document = "/v1/quotations/" + std::to_string(reply.ID) + "/revisions/" + std::to_string(reply.Revision) + "/document";
  TRY_WRAP("attach quotation PDF", client->Put(document, apiclient::body(attach)));
  return listedRow(reply, *issued);
}

Result<void> Quotation::SetVerifyURL(std::string url) {
  std::string trimmed(text::trim_unicode_space(url));
  if (trimmed.empty()) {
    std::unique_lock lock(mu_);
    data_.VerifyURL.clear();
    data_.VerifyQRBase64.clear();
    data_.VerifyShortID.clear();
    return {};
  }
  std::string qr = TRY(BuildVerificationQR(trimmed));
  std::size_t slash = trimmed.rfind('/');
  std::unique_lock lock(mu_);
  data_.VerifyURL = trimmed;
  data_.VerifyQRBase64 = std::move(qr);
  data_.VerifyShortID = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  return {};
}

std::string Quotation::VerifyURL() const {
  std::shared_lock lock(mu_);
  return data_.VerifyURL;
}

Result<RevisionDraft> Quotation::DraftRevision(std::string htmlSnapshot, Bytes pdf, std::string pdfPath) {
  TRY(requirePrepared());
  return revisionDraft(std::move(htmlSnapshot), std::move(pdf.data), std::move(pdfPath));
}

RevisionDraft Quotation::revisionDraft(std::string htmlSnapshot, std::string pdf, std::string pdfPath) const {
  std::shared_lock lock(mu_);
  return RevisionDraftOf(data_, std::move(htmlSnapshot), std::move(pdf), std::move(pdfPath));
}

void Quotation::SetQuoteNumber(std::string quoteNumber, std::uint16_t revision) {
  std::unique_lock lock(mu_);
  data_.QuoteNumber = std::move(quoteNumber);
  data_.RevisionID = revision;
}

}  // namespace kivo::backend
