// The export as the page drives it, against a local stand-in of the quotation service: the save
// dialog, the export call, the verification code, the written file and the attached document.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "backend/apiclient/fake_service.h"
#include "backend/currency/currency.h"
#include "backend/document/export.h"
#include "backend/document/qr.h"
#include "backend/pricing/pricing.h"
#include "backend/quotation/quotation.h"
#include "backend/render/image/image_fixture.h"
#include "backend/session/service_client.h"
#include "backend/testing/stand_in_service.h"
#include "base/base64.h"
#include "base/time.h"
#include "bind/dialogs.h"
#include "bind/dispatch.h"

namespace kivo::backend {
namespace {

namespace fs = std::filesystem;
using apiclient::testing::FakeReply;
using apiclient::testing::FakeService;
using apiclient::testing::RecordedRequest;

// The id 42 and revision 3 here must match the path in kDocument, because ExportTo builds the
// attach address from this reply. The grandTotal of 999 is deliberately unlike the total Prepare
// computes, so a test can tell which of the two ended up in the archive row.
constexpr const char* kExported =
    R"({"quoteNumber":"1507260042","uuid":"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d","shortId":"0a1b2c3d4e5f6a03",)"
    R"("id":42,"revision":3,"grandTotal":999,"sequenceWarn":false,"issueDate":"2026-12-15"})";
constexpr const char* kDocument = "/v1/quotations/42/revisions/3/document";

// Output (with its errors unless told otherwise) and exit status of a shell command.
std::pair<std::string, int> run(const std::string& command, bool withErrors = true) {
  // Collects everything the command prints before its status is known, since pclose gives the
  // status after the pipe has been read to its end.
  std::string out;
  FILE* p = popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!p) return {"", -1};
  char buf[4096];
  // fread puts no terminating zero in the buffer, so exactly n bytes are appended; a count of 0,
  // at the end of the output or on an error, ends the loop.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  // A command ended by a signal has no exit code and is reported as -1, so it cannot pass for a
  // success.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

bool haveTools() {
  // The && chain gives status 0 when all three tools are found. Tests ask this after their other
  // assertions, so a machine without the tools still runs those.
  return run("command -v qpdf && command -v pdftoppm && command -v zbarimg").second == 0;
}

// Every QR code zbarimg finds on the pages of the PDF at path, one per line.
std::string scanQR(const std::string& pdfPath) {
  // The page images are written next to the PDF, and pdftoppm adds the page number and .png to
  // this prefix, which is why the later steps use a wildcard.
  std::string prefix = pdfPath + ".page";
  run("pdftoppm -r 200 -png " + pdfPath + " " + prefix);
  // Error output is dropped here so that the result holds nothing but decoded text. The status is
  // not checked: finding no code is a valid outcome, and the caller sees it as an empty string.
  auto [out, status] = run("zbarimg --raw -q " + prefix + "*.png", false);
  // The images lie in the folder the tests list, so leaving them would add names to what folder()
  // returns.
  run("rm -f " + prefix + "*.png");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string slurp(const std::string& path) {
  // Binary mode keeps the bytes as they are, which the comparisons with the attached document
  // depend on. A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A quotation with one plain item and one item built from sub-items. CustomerID 7 has to equal the
// code of the client served in SetUp, because the tests expect that client's name and address in
// the results.
QuotationInput sampleInput() {
  QuotationInput in;
  in.Incoterm = "DAP";
  // The outer spaces and the characters : / ? are there on purpose: the file name must lose them
  // while the request body must keep them.
  in.Subject = "  Pump: repair / overhaul?  ";
  in.RecipientName = "Ayu";
  in.TaxZone = "NonFTZ";
  in.TaxType = "Goods";
  in.Validity = 30;
  in.PaymentTerm = 14;
  in.CustomerID = 7;
  QuotationItemInput pump;
  pump.Description = "Centrifugal pump";
  pump.UoM = "Pc";
  pump.UnitPrice = 1500000;
  pump.Qty = 2;
  pump.MarginPercent = 20;
  pump.MarginEnabled = true;
  QuotationItemInput panel;
  panel.Description = "Panel works";
  panel.UoM = "Lot";
  panel.Qty = 1;
  // These are positional initialisers, so they depend on the field order of the sub-item record.
  // Cable has two lines nested below it; Breaker has none and carries a 5 percent discount that is
  // switched on.
  panel.SubItems = {{"Cable", "Pc", 50000, 2, 10, 0, false, true, {{"NYY 4x16"}, {"Trays"}}},
                    {"Breaker", "Pc", 31000, 1, 0, 5, true, false, {}}};
  in.Items = {pump, panel};
  return in;
}

// A folder choice that records its title.
class FolderHost final : public bind::Dialogs {
 public:
  std::string title;
  Result<std::string> save_file(const bind::SaveDialogOptions&) override { return fail("not here"); }
  Result<std::string> open_file(const bind::OpenDialogOptions&) override { return fail("not here"); }
  Result<std::string> choose_folder(std::string_view t) override {
    title = t;
    return std::string("/srv/exports");
  }
};

class ExportTest : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/kivo-export-q-XXXXXX";
    dir = mkdtemp(tmpl);
    // The service connection comes first, then the replies, then ReadTemplate and Prepare, since
    // those two read the company, its units, labels and clients through it.
    testing::connectTo(service.url());
    service.on("GET", "/v1/company", {200, R"({"legalName":"PT Contoh","address":"Jl. Satu","currency":"IDR","hasLogo":false})"});
    service.on("GET", "/v1/company/units", {200, R"({"units":[{"value":"Lot","label":"Lot"},{"value":"Pc","label":"Piece"}]})"});
    service.on("GET", "/v1/company/labels", {200, R"({"labels":[]})"});
    service.on("GET", "/v1/clients", {200, R"({"clients":[{"name":"PT Pelanggan","primaryAddress":"Jl. Dua 2","code":7}]})"});
    service.on("POST", "/v1/quotations/export", {200, kExported});
    service.on("PUT", kDocument, {200, R"({"hasPdf":true})"});
    auto loaded = ReadTemplate(q);
    ASSERT_TRUE(loaded) << loaded.error().text();
    auto prepared = q.Prepare(sampleInput());
    ASSERT_TRUE(prepared) << prepared.error().text();
    // Forgets the requests made by the preparation, so that each test sees just those its own
    // calls cause.
    service.clear_requests();

    q.SetContext(bind::Context(&window));
    // By default the user picks out.pdf in the test's folder. A test replaces this function to
    // cancel the dialog or make it fail.
    dialogAnswer = [this]() -> Result<std::string> { return dir + "/out.pdf"; };
  }
  void TearDown() override {
    // The session and the API client are set through free functions and not held by the fixture,
    // so they are reset here to keep one test's sign-in from reaching the next.
    testing::signOut();
    ConfigureAPI(nullptr);
    fs::remove_all(dir);
  }

  // Method and target of each recorded request, in the order received, so one comparison checks
  // both which calls were made and their sequence.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : service.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  // Names in the folder: the exported file and nothing half-written beside it.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // A directory iterator promises no order, so the names are sorted to make comparisons with a
    // fixed list stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  FakeService service;
  Quotation q;
  std::string dir;
  // The window's save dialog, answered by the test.
  struct Window final : bind::Dialogs {
    explicit Window(ExportTest& test) : t(test) {}
    Result<std::string> save_file(const bind::SaveDialogOptions& o) override {
      // The options are stored before the answer is given, so a test can inspect what was offered
      // even if its answer is a cancel or an error.
      t.dialogSeen = o;
      return t.dialogAnswer();
    }
    Result<std::string> open_file(const bind::OpenDialogOptions&) override { return fail("not asked for here"); }
    Result<std::string> choose_folder(std::string_view) override { return fail("not asked for here"); }
    ExportTest& t;
  };
  // The window just keeps a reference to the fixture here. dialogSeen and dialogAnswer are
  // declared below it and do not exist yet at this point, so its constructor must not touch them.
  Window window{*this};
  bind::SaveDialogOptions dialogSeen;
  std::function<Result<std::string>()> dialogAnswer;
};

TEST_F(ExportTest, IssuesTheRevisionWritesTheFileAndAttachesIt) {
  // With a number and revision in place, exportFilename builds the name without asking the service
  // for the next sequence, and ExportTo sends both in the request.
  ASSERT_TRUE(q.SetRevisionContext("1507260042", 3));
  ASSERT_TRUE(q.SetDraftContext(12));
  bind::Dispatcher d;
  bindQuotation(d, q);
  // The folder is passed with spaces around it to show that Export trims it before testing whether
  // it exists and offering it to the dialog.
  auto r = d.call("Quotation", "Export", "[\"  " + dir + "  \"]");
  ASSERT_TRUE(r) << r.error().text();

  EXPECT_EQ(dialogSeen.Title, "Save Quotation");
  // The subject is trimmed and each of : / ? becomes an underscore, while the inner spaces stay.
  // The Rev.3 part comes from the revision context.
  EXPECT_EQ(dialogSeen.DefaultFilename, "Talvo_Quotation_1507260042_Rev.3_Pump_ repair _ overhaul_.pdf");
  EXPECT_EQ(dialogSeen.DefaultDirectory, dir);
  ASSERT_EQ(dialogSeen.Filters.size(), 1u);
  EXPECT_EQ(dialogSeen.Filters[0].DisplayName, "PDF Files (*.pdf)");
  EXPECT_EQ(dialogSeen.Filters[0].Pattern, "*.pdf");

  // In a revision context the name needs no service call: the export, then the document.
  auto seen = service.requests();
  ASSERT_EQ(targets(), (std::vector<std::string>{"POST /v1/quotations/export", std::string("PUT ") + kDocument}));
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  Json body = parse_json(seen[0].body).value();
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // Compares the order of the keys as well as their presence, so moving a field in the request
  // record makes this fail.
  EXPECT_EQ(keys, (std::vector<std::string>{"input", "quoteNumber", "revision", "draftId"}));
  EXPECT_EQ(body["quoteNumber"], "1507260042");
  EXPECT_EQ(body["revision"], 3);
  EXPECT_EQ(body["draftId"], 12);
  // The service gets the subject exactly as it was entered; the cleaning applies to the file name
  // alone.
  EXPECT_EQ(body["input"]["Subject"], "  Pump: repair / overhaul?  ");
  EXPECT_EQ(body["input"]["CustomerID"], 7);
  EXPECT_EQ(body["input"]["Items"].size(), 2u);
  EXPECT_EQ(body["input"]["Items"][1]["SubItems"][0]["SubSubItems"][1]["Description"], "Trays");

  // The file is whole, and the document sent is the file.
  const std::string path = dir + "/out.pdf";
  std::string pdf = slurp(path);
  EXPECT_TRUE(pdf.starts_with("%PDF-1.4"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must be the 0644 that
  // ExportTo passes when it opens the pending file.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  Json attach = parse_json(seen[1].body).value();
  EXPECT_EQ(attach.size(), 2u);
  EXPECT_EQ(attach["pdfPath"], path);
  // The attachment is decoded and compared with the bytes on disk, which proves that one render
  // served both the file and the archived copy.
  EXPECT_EQ(base64::decode(attach["pdfBase64"].get<std::string>()).value(), pdf);
  EXPECT_EQ(folder(), std::vector<std::string>{"out.pdf"});

  // The page names what was issued and where it went from the answer alone.
  Json answer = parse_json(*r).value();
  EXPECT_EQ(answer["QuoteNumber"], "1507260042");
  EXPECT_EQ(answer["Revision"], 3);
  EXPECT_EQ(answer["Path"], path);

  // The reply's number and verification code are the document's; the draft is consumed, the
  // revision context stays for the page to clear.
  QuotationData data = q.data();
  EXPECT_EQ(data.QuoteNumber, "1507260042");
  EXPECT_EQ(data.QuoteUUID, "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
  EXPECT_EQ(data.RevisionID, 3);
  // The address is made from the client's base URL and the reply's shortId, and the short ID is
  // then cut out again as the text after the last slash.
  EXPECT_EQ(data.VerifyURL, service.url() + "/v/0a1b2c3d4e5f6a03");
  EXPECT_EQ(data.VerifyShortID, "0a1b2c3d4e5f6a03");
  // The service's issue date, whatever this machine's clock says; validity counts from it.
  EXPECT_EQ(data.Date, "December 15, 2026");
  // The expected day is computed from the issue date: 15 December 2026 plus the sample's 30 days
  // of validity is 14 January 2027.
  EXPECT_EQ(data.ValidUntil, LongDate(std::chrono::year_month_day{std::chrono::sys_days{
                                 std::chrono::year{2026} / 12 / 15} + std::chrono::days{data.Validity}}));
  EXPECT_EQ(q.activeDraftID(), 0);
  EXPECT_EQ(q.revisionContext(), (std::pair<std::string, std::uint16_t>{"1507260042", 3}));
  // The dispatcher answers in JSON, hence the quotes around the address.
  EXPECT_EQ(d.call("Quotation", "VerifyURL", "[]").value(), "\"" + service.url() + "/v/0a1b2c3d4e5f6a03\"");

  // Everything above has been checked by now; a skip here leaves out just the PDF structure check
  // and the reading of the printed code.
  if (!haveTools()) GTEST_SKIP() << "qpdf, pdftoppm and zbarimg are needed";
  auto [report, status] = run("qpdf --check " + path);
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(scanQR(path), service.url() + "/v/0a1b2c3d4e5f6a03");
}

// The page writes the export's row into the archive it holds before any read of the archive comes:
// the row must be the one the archive lists, its grand total the customer's (not the marginalized
// one the service's reply carries) and its day the issue date whatever this machine's clock says.
TEST_F(ExportTest, TheAnswerCarriesTheArchiveRowTheExportLeft) {
  // Copied before the first export. An export changes the number, the dates and the verification
  // fields but not the totals or the subject, so this copy serves for every case in the loop.
  const QuotationData prepared = q.data();
  struct Case {
    const char* name;
    const char* clock;    // this machine's time at the export
    const char* created;  // the row's instant
  };
  // WIB is seven hours ahead of UTC. 16:30Z on the 15th is 23:30 that day in WIB, so the clock's
  // time is kept. 09:00Z on the 14th is still the 14th, and 17:00Z on the 15th is already midnight
  // of the 16th; both disagree with the issue date, so the row takes the start of 15 December in
  // WIB, which is 17:00Z on the 14th.
  for (const Case& c : {Case{"clock on the issue day (WIB)", "2026-12-15T16:30:00Z", "2026-12-15T16:30:00Z"},
                        Case{"clock a day behind", "2026-12-14T09:00:00Z", "2026-12-14T17:00:00Z"},
                        Case{"clock past the day in WIB", "2026-12-15T17:00:00Z", "2026-12-14T17:00:00Z"}}) {
    SCOPED_TRACE(c.name);
    const Time at = timefmt::parse_rfc3339(c.clock).value();
    // Replaces the program's clock until the end of this iteration, so the row's instant can be
    // compared exactly.
    ScopedClock clock([at] { return at; });
    bind::Dispatcher d;
    bindQuotation(d, q);
    auto r = d.call("Quotation", "Export", "[\"\"]");
    ASSERT_TRUE(r) << r.error().text();
    Json listed = parse_json(*r).value()["Listed"];
    EXPECT_EQ(listed["ID"], 42);
    EXPECT_EQ(listed["QuoteNumber"], "1507260042");
    EXPECT_EQ(listed["RevisionNumber"], 3);
    EXPECT_EQ(listed["CustomerName"], "PT Pelanggan");
    EXPECT_EQ(listed["Subject"], prepared.Subject);
    EXPECT_EQ(listed["Currency"], "IDR");
    // Guards the next check: if the prepared total happened to be 999 too, the test could no
    // longer tell it from the total in the service's reply.
    ASSERT_NE(prepared.GrandTotal, 999u);
    EXPECT_EQ(listed["GrandTotal"], prepared.GrandTotal);
    EXPECT_EQ(listed["DisplayGrand"], currency::FormatSignedAmount("IDR", static_cast<std::int64_t>(prepared.GrandTotal)));
    EXPECT_EQ(listed["CreatedAt"], c.created);
  }
}

TEST_F(ExportTest, FirstExportSendsOnlyTheInputAndNamesTheFileFromTheNextNumber) {
  // The fake matches the whole target including the query, so this reply also proves that the
  // customer's code is sent.
  service.on("GET", "/v1/quotations/next-sequence?customerId=7", {200, R"({"number":"1507260001"})"});
  // The folder does not exist, so isFolder rejects it and the dialog gets no starting directory;
  // the export itself goes on.
  ASSERT_TRUE(q.Export(dir + "/not-a-folder"));
  EXPECT_EQ(dialogSeen.DefaultFilename, "Talvo_Quotation_1507260001_Pump_ repair _ overhaul_.pdf");
  EXPECT_EQ(dialogSeen.DefaultDirectory, "");
  auto seen = service.requests();
  // The three are the lookup of the next number for the file name, the export and the attached
  // document. The number looked up is a suggestion for the name; the one issued comes from the
  // export's reply.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/v1/quotations/next-sequence?customerId=7");
  Json body = parse_json(seen[1].body).value();
  // Without a revision context or a draft, the quote number, revision and draft ID are left out of
  // the body altogether, not sent as empty or zero values.
  EXPECT_EQ(body.size(), 1u);
  EXPECT_TRUE(body.contains("input"));
}

TEST_F(ExportTest, DefaultFileNameFallsBackToQuotationPDF) {
  const std::string next = "/v1/quotations/next-sequence?customerId=7";
  struct tc {
    const char* name;
    int status;
    const char* body;
    std::string want;
  } cases[] = {
      {"number as text", 200, R"({"number":"1507260001"})", "Talvo_Quotation_1507260001_Pump_ repair _ overhaul_.pdf"},
      {"number as a JSON number", 200, R"({"number":1507260002})", "Talvo_Quotation_1507260002_Pump_ repair _ overhaul_.pdf"},
      {"empty number", 200, R"({"number":""})", "quotation.pdf"},
      {"no number", 200, R"({})", "quotation.pdf"},
      {"service failure", 500, R"({"error":"peek quote sequence: down"})", "quotation.pdf"},
  };
  // exportFilename returns a plain string and has no way to report an error, so a failed call, a
  // missing number and an empty one all end in the generic name. A number may arrive as text or as
  // a JSON integer.
  for (const tc& c : cases) {
    service.on("GET", next, {c.status, c.body});
    EXPECT_EQ(q.exportFilename(), c.want) << c.name;
  }
  // Without a client no request can be made, and the dialog still has to be given some name.
  ConfigureAPI(nullptr);
  EXPECT_EQ(q.exportFilename(), "quotation.pdf") << "no service client";
}

TEST_F(ExportTest, EachStepFailsWithItsPrefix) {
  struct tc {
    const char* name;
    std::function<void(ExportTest&)> setup;
    std::string path;  // relative to the folder
    std::string want;  // the error's text, or its beginning when it ends in "…"
    // Shows how far the export got: an empty list means that it stopped before anything was asked
    // of the service.
    std::vector<std::string> requests;
    // Stays 12 while the export has not been accepted. It is 0 as soon as the POST succeeds, even
    // if a later step fails, because the service has consumed the draft by then.
    std::int64_t draftAfter;
    // Empty except for the attach case, since the file is committed after the render and before
    // the PUT.
    std::vector<std::string> filesAfter;
  };
  const std::string post = "POST /v1/quotations/export", put = std::string("PUT ") + kDocument;
  const tc cases[] = {
      {"signed out", [](ExportTest&) { testing::signOut(); }, "q.pdf", "not signed in", {}, 12, {}},
      {"no service client", [](ExportTest&) { ConfigureAPI(nullptr); }, "q.pdf", "API client is not configured", {}, 12, {}},
      {"not a PDF name", nullptr, "q.pdf.txt", "validate quotation path: file must use .pdf extension", {}, 12, {}},
      {"no such folder", nullptr, "missing/q.pdf", "validate quotation path: invalid destination directory: …", {}, 12, {}},
      {"service refuses",
       [](ExportTest& t) {
         // A refusal with another code than busy is final, so a single POST is expected here,
         // against two in the busy case below.
         t.service.on("POST", "/v1/quotations/export", {409, R"({"error":"quote sequence exhausted","code":"sequence_exhausted"})"});
       },
       "q.pdf", "quote sequence exhausted", {post}, 12, {}},
      // Busy (a row another export held): sent once more, and only then told.
      {"service busy",
       [](ExportTest& t) {
         t.service.on("POST", "/v1/quotations/export",
                      {503, R"({"error":"the service is busy; try again shortly","code":"busy"})", {{"Retry-After", "2"}}});
       },
       "q.pdf", "the service is busy; try again shortly", {post, post}, 12, {}},
      {"service unreachable", [](ExportTest&) { testing::connectTo("http://127.0.0.1:1"); }, "q.pdf",
       "reach the quotation server: …", {}, 12, {}},
      {"empty quote number",
       [](ExportTest& t) { t.service.on("POST", "/v1/quotations/export", {200, R"({"quoteNumber":"","id":42,"revision":3})"}); },
       "q.pdf", "export quotation: empty quote number from server", {post}, 0, {}},
      // The document is dated by the service alone: no date, or no calendar date, prints nothing.
      {"no issue date",
       [](ExportTest& t) { t.service.on("POST", "/v1/quotations/export", {200, R"({"quoteNumber":"1507260042","id":42,"revision":3})"}); },
       "q.pdf", "export quotation: no valid issue date from server", {post}, 0, {}},
      {"no calendar date",
       [](ExportTest& t) {
         // 30 February has the right shape and length and its numbers are read without trouble;
         // the calendar check in issueDay is what turns it down.
         t.service.on("POST", "/v1/quotations/export",
                      {200, R"({"quoteNumber":"1507260042","id":42,"revision":3,"issueDate":"2026-02-30"})"});
       },
       "q.pdf", "export quotation: no valid issue date from server", {post}, 0, {}},
      {"verification code",
       [](ExportTest& t) {
         // A QR code holds at most 2953 bytes, so an address with 3000 lower-case letters cannot
         // be encoded. The number has been issued by then, which is why the draft is gone although
         // no file was written.
         t.service.on("POST", "/v1/quotations/export",
                      {200, R"({"quoteNumber":"1507260042","shortId":")" + std::string(3000, 'a') + R"(","id":42,"revision":3,"issueDate":"2026-12-15"})"});
       },
       "q.pdf", "build verification code: encode verification QR: …", {post}, 0, {}},
      // The logo changed after Prepare into one the engine cannot draw: found before numbering.
      {"logo", [](ExportTest& t) { t.q.setBuiltinLogo("not base64 at all!"); }, "q.pdf",
       "company logo cannot be printed: decode logo: base64: …", {}, 12, {}},
      // A folder no one may create files in, root included (tests run as root, who may write
      // into a read-only folder): nothing may be numbered for a file that cannot be written.
      {"unwritable folder", nullptr, "/proc/kivo-export-test.pdf", "write quotation: create temporary file for …", {},
       12, {}},
      {"attach",
       [](ExportTest& t) { t.service.on("PUT", kDocument, {500, R"({"error":"document storage unavailable"})"}); },
       "q.pdf", "attach quotation PDF: document storage unavailable", {post, put}, 0, {"q.pdf"}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    // Signs in and connects again for each case, because earlier ones sign out, remove the client
    // or point it at a port where nothing listens.
    testing::connectTo(service.url());
    ASSERT_TRUE(q.SetDraftContext(12));
    service.clear_requests();
    // Runs after the requests are cleared and the draft is set, so that a case can override any of
    // the common state. Cases that pass nullptr have an empty function and skip it.
    if (c.setup) c.setup(*this);
    // A leading slash marks an absolute path, as in the case under /proc; the others are placed in
    // the test's folder.
    std::string path = c.path.starts_with("/") ? c.path : dir + "/" + c.path;
    auto r = q.ExportTo(path);
    ASSERT_FALSE(r);
    if (c.want.ends_with("…")) {
      // The ellipsis takes more than one byte in UTF-8, so its length is taken from the string and
      // not assumed to be 1.
      std::string head = c.want.substr(0, c.want.size() - std::string("…").size());
      EXPECT_TRUE(r.error().text().starts_with(head)) << r.error().text();
      // The error must say something after the fixed beginning, so a prefix with no cause behind
      // it fails.
      EXPECT_GT(r.error().text().size(), head.size());
    } else {
      EXPECT_EQ(r.error().text(), c.want);
    }
    EXPECT_EQ(targets(), c.requests);
    EXPECT_EQ(q.activeDraftID(), c.draftAfter);
    EXPECT_EQ(folder(), c.filesAfter);
    if (!c.filesAfter.empty()) {
      EXPECT_TRUE(slurp(dir + "/" + c.filesAfter[0]).starts_with("%PDF-1.4"));
      // Removes the file so that the next case starts from an empty folder and its own list of
      // names holds.
      fs::remove(dir + "/" + c.filesAfter[0]);
    }
    // Put back what the case changed.
    service.on("POST", "/v1/quotations/export", {200, kExported});
    service.on("PUT", kDocument, {200, R"({"hasPdf":true})"});
    // Loads the company data again, which replaces the unusable logo set by the logo case; without
    // this the later attach case would stop at the logo check and send nothing.
    ASSERT_TRUE(ReadTemplate(q));
  }
  // A failed POST leaves the document as it was: the number of the last export is still the
  // one it had before that call.
  EXPECT_EQ(q.data().QuoteNumber, "1507260042");
}

// Every export prints the company's logo: a JPEG logo is drawn, and a logo the engine cannot draw
// stops Prepare and the export while nothing is numbered yet.
TEST_F(ExportTest, CompanyLogosAreCheckedBeforeAnythingIsNumbered) {
  const std::string jpeg = image::testing::solidJPEG(24, 24, {10, 90, 200}, image::testing::JPEGKind::RGB);
  // Both replies have to be in place before the refresh, because it is the refresh that brings the
  // new logo into the quotation.
  auto useLogo = [&](const std::string& bytes, const char* mime) {
    service.on("GET", "/v1/company",
               {200, R"({"legalName":"PT Contoh","address":"Jl. Satu","currency":"IDR","hasLogo":true})"});
    service.on("GET", "/v1/admin/company/logo",
               {200, R"({"logoBase64":")" + base64::encode(bytes) + R"(","logoMime":")" + mime + R"("})"});
    ASSERT_TRUE(q.RefreshCompanyIdentity());
  };

  useLogo(jpeg, "image/jpeg");
  ASSERT_TRUE(q.Prepare(sampleInput()));
  ASSERT_TRUE(q.ExportTo(dir + "/jpeg.pdf"));
  std::string pdf = slurp(dir + "/jpeg.pdf");
  // DCTDecode is the PDF filter for JPEG data. Together with the search for the original bytes
  // below, it shows that the logo is embedded as it is and not encoded again.
  EXPECT_NE(pdf.find("/Filter /DCTDecode"), std::string::npos);
  EXPECT_NE(pdf.find(jpeg), std::string::npos);

  // A GIF uploaded before uploads were checked: Prepare refuses, and an export of the quotation
  // prepared before the logo changed sends nothing.
  ASSERT_TRUE(q.SetDraftContext(12));
  // Cleared before the logo is swapped, so the requests of the refresh stay in the list; that is
  // why the loop below rules out POST alone and does not expect an empty list.
  service.clear_requests();
  useLogo("GIF89a\x01\x00\x01\x00\x80\x00\x00", "image/gif");
  EXPECT_EQ(q.Prepare(sampleInput()).error().text(), "company logo cannot be printed: image is neither PNG nor JPEG");
  EXPECT_EQ(q.ExportTo(dir + "/gif.pdf").error().text(), "company logo cannot be printed: image is neither PNG nor JPEG");
  for (const std::string& t : targets()) EXPECT_FALSE(t.starts_with("POST")) << t;
  EXPECT_EQ(q.activeDraftID(), 12);
  // ExportTo opens its pending file for gif.pdf before it checks the logo, so this also shows that
  // an uncommitted file leaves nothing behind.
  EXPECT_EQ(folder(), std::vector<std::string>{"jpeg.pdf"});

  if (!haveTools()) GTEST_SKIP() << "qpdf is needed";
  auto [report, status] = run("qpdf --check " + dir + "/jpeg.pdf");
  EXPECT_EQ(status, 0) << report;
}

TEST_F(ExportTest, DialogCancelledOrFailing) {
  // Gives the file name a known number. Without it exportFilename would ask for the next sequence,
  // and the check below that no request was made would fail.
  ASSERT_TRUE(q.SetRevisionContext("1507260042", 3));
  ASSERT_TRUE(q.SetDraftContext(12));
  // An empty path with no error is how the dialog reports that the user closed it.
  dialogAnswer = []() -> Result<std::string> { return std::string(); };
  auto r = q.Export("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "user cancelled");
  // Checks the error's identity as well as its text, so callers can tell a cancelled dialog from a
  // real failure without comparing messages.
  EXPECT_TRUE(is(r.error(), ErrUserCancelled));

  dialogAnswer = []() -> Result<std::string> { return fail("no display"); };
  EXPECT_EQ(q.Export("").error().text(), "open save dialog: no display");

  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(q.activeDraftID(), 12);
  EXPECT_TRUE(folder().empty());
}

TEST_F(ExportTest, AReplyWithoutShortIDLeavesNoEarlierCodeOnTheDocument) {
  // Plants a code as an earlier export would have left it, so that the empty fields below show it
  // was removed and not merely absent.
  ASSERT_TRUE(q.SetVerifyURL("https://verify.example.com/v/ffffffffffffff01"));
  service.on("POST", "/v1/quotations/export",
             {200, R"({"quoteNumber":"1507260042","id":42,"revision":3,"issueDate":"2026-12-15"})"});
  ASSERT_TRUE(q.ExportTo(dir + "/q.pdf"));
  QuotationData data = q.data();
  EXPECT_EQ(data.VerifyURL, "");
  EXPECT_EQ(data.VerifyQRBase64, "");
  EXPECT_EQ(data.VerifyShortID, "");
  if (!haveTools()) GTEST_SKIP() << "pdftoppm and zbarimg are needed";
  // Reads the printed pages too, since a code could still be drawn while the fields are empty.
  EXPECT_EQ(scanQR(dir + "/q.pdf"), "");
}

// The next quotation prepared after an export must not print that export's QR code and short ID:
// they would point a reader of the new document at another one.
TEST_F(ExportTest, ANewPrepareStartsWithoutTheLastExportsVerification) {
  ASSERT_TRUE(q.ExportTo(dir + "/first.pdf"));
  ASSERT_EQ(q.data().VerifyShortID, "0a1b2c3d4e5f6a03");

  QuotationInput next = sampleInput();
  next.Subject = "Second job";
  ASSERT_TRUE(q.Prepare(next));
  QuotationData data = q.data();
  // The joined text is empty only when all four fields are, so one comparison covers them.
  EXPECT_EQ(data.QuoteUUID + data.VerifyURL + data.VerifyQRBase64 + data.VerifyShortID, "");
  std::string html = q.GetQuotationPreviewHTML().value();
  EXPECT_NE(html.find("Verification code is added when you export"), std::string::npos);
  EXPECT_EQ(html.find("0a1b2c3d4e5f6a03"), std::string::npos);
  // Looks at the input of the PDF render as well, because the HTML preview above says nothing
  // about what the exported document would print.
  auto input = q.renderInput();
  ASSERT_TRUE(input) << input.error().text();
  EXPECT_EQ(input->VerificationCode, "");
  EXPECT_TRUE(input->QRPNG.empty());

  // Its own export brings its own code.
  service.on("POST", "/v1/quotations/export",
             {200, R"({"quoteNumber":"1507260043","uuid":"u-2","shortId":"0a1b2c3d4e5f6a04","id":43,"revision":0,)"
                   R"("issueDate":"2026-12-16"})"});
  // The new reply has id 43 and revision 0, so the document goes to another path than kDocument
  // and needs a reply of its own.
  service.on("PUT", "/v1/quotations/43/revisions/0/document", {200, R"({"hasPdf":true})"});
  ASSERT_TRUE(q.ExportTo(dir + "/second.pdf"));
  EXPECT_EQ(q.data().VerifyShortID, "0a1b2c3d4e5f6a04");
  if (!haveTools()) GTEST_SKIP() << "pdftoppm and zbarimg are needed";
  EXPECT_EQ(scanQR(dir + "/second.pdf"), service.url() + "/v/0a1b2c3d4e5f6a04");
}

TEST_F(ExportTest, VerificationSettersAndFolderChoice) {
  bind::Dispatcher d;
  bindQuotation(d, q);
  // The \n is a JSON escape inside a raw string, so the setter receives a real line break and has
  // to trim it together with the spaces.
  ASSERT_TRUE(d.call("Quotation", "SetVerifyURL", R"(["  https://verify.example.com/v/0a1b2c3d4e5f6a03 \n"])"));
  QuotationData data = q.data();
  EXPECT_EQ(data.VerifyURL, "https://verify.example.com/v/0a1b2c3d4e5f6a03");
  EXPECT_EQ(data.VerifyShortID, "0a1b2c3d4e5f6a03");
  EXPECT_EQ(data.VerifyQRBase64, BuildVerificationQR(data.VerifyURL).value());
  ASSERT_TRUE(d.call("Quotation", "SetVerifyURL", R"(["no-slash"])"));
  // With no slash in the text, the whole of it becomes the short ID.
  EXPECT_EQ(q.data().VerifyShortID, "no-slash");
  // Spaces alone count as empty and take the branch that clears the address, the image and the
  // short ID together.
  ASSERT_TRUE(d.call("Quotation", "SetVerifyURL", R"(["   "])"));
  data = q.data();
  EXPECT_EQ(data.VerifyURL + data.VerifyQRBase64 + data.VerifyShortID, "");

  ASSERT_TRUE(d.call("Quotation", "SetQuoteNumber", R"(["1507260099", 4])"));
  EXPECT_EQ(q.data().QuoteNumber, "1507260099");
  EXPECT_EQ(q.data().RevisionID, 4);

  FolderHost host;
  q.SetContext(bind::Context(&host));
  EXPECT_EQ(d.call("Quotation", "PickDirectory", "[]").value(), "\"/srv/exports\"");
  EXPECT_EQ(host.title, "Choose export folder");
  testing::signOut();
  // The signed-in user is required before the dialog is opened, so the error is this one and not a
  // folder.
  EXPECT_EQ(d.call("Quotation", "PickDirectory", "[]").error().text(), "not signed in");
}

TEST_F(ExportTest, DraftRevisionIsTheStoresRecordOfThePreparedQuotation) {
  // A quotation that has not been through Prepare has no data to record and must be refused.
  Quotation fresh;
  EXPECT_EQ(fresh.DraftRevision("<html>", Bytes{"%PDF"}, "/x.pdf").error().text(),
            "no prepared quotation: call Prepare first");

  q.SetQuoteNumber("1507260042", 2);
  bind::Dispatcher d;
  bindQuotation(d, q);
  // The PDF bytes travel as base64 in JSON; the text given here comes back as the plain bytes
  // checked below.
  auto json = d.call("Quotation", "DraftRevision", R"(["<html>doc</html>", "JVBERi0xLjQ=", "/srv/q.pdf"])");
  ASSERT_TRUE(json) << json.error().text();
  RevisionDraft r;
  ASSERT_TRUE(decode_json_into(*json, codec_of<RevisionDraft>(), &r));
  QuotationData data = q.data();

  EXPECT_EQ(r.QuoteNumber, "1507260042");
  EXPECT_EQ(r.RevisionNumber, 2);
  EXPECT_EQ(r.CustomerCode, 7);
  EXPECT_EQ(r.CustomerName, "PT Pelanggan");
  EXPECT_EQ(r.CustomerAddress, "Jl. Dua 2");
  EXPECT_EQ(r.RecipientAddress, "Jl. Dua 2");
  EXPECT_EQ(r.RecipientName, "Ayu");
  EXPECT_EQ(r.ValidityDays, 30);
  EXPECT_EQ(r.PaymentTermDays, 14);
  EXPECT_EQ(r.TaxRateBps, data.TaxRateBps);
  EXPECT_EQ(r.HTMLSnapshot, "<html>doc</html>");
  EXPECT_EQ(r.PDFData.data, "%PDF-1.4");
  EXPECT_EQ(r.PDFPath, "/srv/q.pdf");
  // These fields are not filled from the prepared quotation and must be empty in the draft;
  // joining them checks all six at once.
  EXPECT_EQ(r.QuotationUUID + r.IssuerName + r.CanonicalSHA256 + r.SigKeyID + r.Signature + r.DocumentHash, "");

  // The prepared totals are cast to the signed type of the record before comparing, as the two
  // sides differ in signedness.
  EXPECT_EQ(r.Totals.OriginalSubtotal, static_cast<std::int64_t>(data.OriginalSubTotal));
  EXPECT_EQ(r.Totals.MarginalizedSubtotal, static_cast<std::int64_t>(data.SubTotal));
  EXPECT_EQ(r.Totals.MarginalizedGrand, static_cast<std::int64_t>(data.SellGrandTotal));
  EXPECT_EQ(r.Totals.CustomerGrandTotal, static_cast<std::int64_t>(data.GrandTotal));
  EXPECT_EQ(r.Totals.PpnAmount, static_cast<std::int64_t>(data.PpnAmount));
  EXPECT_EQ(r.Totals.NettProfit, data.NettProfit);

  ASSERT_EQ(r.Items.size(), 2u);
  const RevisionItem& pump = r.Items[0];
  EXPECT_EQ(pump.ItemNo, 1);
  EXPECT_EQ(pump.UoM, "Pc");  // the unit code, not the company's label "Piece"
  EXPECT_EQ(pump.UnitPrice, 1500000);
  // The record keeps both prices: UnitPrice is the 1500000 that was entered, and this one is the
  // prepared price with the 20 percent margin in it.
  EXPECT_EQ(pump.MarginalizedUnitPrice, static_cast<std::int64_t>(data.Items[0].UnitPrice));
  EXPECT_GT(pump.MarginalizedUnitPrice, pump.UnitPrice);
  EXPECT_EQ(pump.MarginPercent, 20);
  EXPECT_EQ(pump.DiscountAmount, 0);
  const RevisionItem& panel = r.Items[1];
  ASSERT_EQ(panel.SubItems.size(), 2u);
  // Sub-items are numbered from 1 within their item, and the lines below them from 1 within their
  // sub-item, following the order of the input.
  EXPECT_EQ(panel.SubItems[0].SubNo, 1);
  EXPECT_EQ(panel.SubItems[1].SubNo, 2);
  EXPECT_EQ(panel.SubItems[0].UnitCost, 50000);
  EXPECT_EQ(panel.SubItems[1].DiscountPercent, 5);
  EXPECT_TRUE(panel.SubItems[1].DiscountEnabled);
  ASSERT_EQ(panel.SubItems[0].SubSubItems.size(), 2u);
  EXPECT_EQ(panel.SubItems[0].SubSubItems[1].SubSubNo, 2);
  EXPECT_EQ(panel.SubItems[0].SubSubItems[1].Description, "Trays");
}

}  // namespace
}  // namespace kivo::backend
