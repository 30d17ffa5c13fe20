/*
 * Checks the template samples from the fixed data up to the saved PDF. The plain tests cover
 * pricing, the colour rule and the service base address; the SampleTest fixture runs the rest on a
 * real Quotation, with a FakeService for the replies and a save dialog answered by the test. The
 * API client is shared state, so tests that configure it set it back to null when they finish.
 * Several checks are about what must not happen: no change to the caller's quotation, no dialog
 * after a failed render, no file after a cancel.
 */
#include "backend/quotation/template_samples.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "backend/apiclient/fake_service.h"
#include "backend/document/export.h"
#include "backend/document/qr.h"
#include "backend/pricing/pricing.h"
#include "backend/quotation/quotation.h"
#include "backend/session/service_client.h"
#include "backend/testing/stand_in_service.h"
#include "backend/theme/theme.h"
#include "bind/dialogs.h"
#include "bind/dispatch.h"

namespace kivo::backend {
namespace {

// Pins the positions and sizes that other tests rely on, then runs the data through BuildItems, so
// an edit to the sample that pricing refuses shows up here without a service or a document.
TEST(TemplateSample, TheFixedQuotationPrices) {
  QuotationInput in = templateSampleInput(7);
  EXPECT_EQ(in.CustomerID, 7);
  ASSERT_EQ(in.Items.size(), 15u);
  EXPECT_EQ(in.Items[4].SubItems.size(), 3u);
  EXPECT_FALSE(in.Items[4].ShowSubPrices);
  EXPECT_EQ(in.Items[4].SubItems[0].SubSubItems.size(), 2u);
  EXPECT_EQ(in.Items[12].SubItems.size(), 4u);
  EXPECT_TRUE(in.Items[12].ShowSubPrices);
  // An item of the sample uses a margin or a discount, not both at once.
  for (const QuotationItemInput& item : in.Items) EXPECT_FALSE(item.MarginEnabled && item.DiscountEnabled);
  auto items = BuildItems(in.Items, "IDR");
  ASSERT_TRUE(items) << items.error().text();
  EXPECT_EQ(items->size(), 15u);
  EXPECT_TRUE(items->at(1).DiscountEnabled);
}

TEST(TemplateSample, ColoursAndVerifyBase) {
  struct tc {
    const char* role;
    const char* value;
    const char* want;  // empty: accepted
  } cases[] = {
      {"deep", "#123456", ""},
      {"accent", "", ""},
      {"soft", "  ", ""},
      {"ink", " #abcdef ", ""},
      {"accent", "#12345G", "template sample: accent colour \"#12345G\" is not a #RRGGBB colour"},
      {"soft", "#FFF", "template sample: soft colour \"#FFF\" is not a #RRGGBB colour"},
  };
  // An accepted colour is turned into an empty string, so one comparison covers both outcomes. The
  // cases with spaces show that trimming comes first and that a value of spaces alone counts as
  // empty.
  for (const tc& c : cases) {
    auto r = checkSampleColour(c.role, c.value);
    EXPECT_EQ(r ? std::string() : r.error().text(), c.want) << c.value;
  }
  ConfigureAPI(nullptr);
  EXPECT_TRUE(sampleVerifyBase().starts_with("https://"));
  // Two trailing slashes, to show that all of them are removed and not just the last; the "/base"
  // part of the path must stay.
  ConfigureAPI(apiclient::New("http://127.0.0.1:9/base//", [] { return std::string(); }));
  EXPECT_EQ(sampleVerifyBase(), "http://127.0.0.1:9/base");
  ConfigureAPI(nullptr);
}

namespace fs = std::filesystem;
using apiclient::testing::FakeService;

// What zbarimg reads from every page of the PDF, one code per line; empty without the tools.
std::string scanPDF(const std::string& pdf, const std::string& dir) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before pdftoppm opens it.
  std::ofstream(dir + "/scan.pdf", std::ios::binary) << pdf;
  std::string out;
  // pdftoppm writes one picture per page with the page number in its name, hence the wildcard.
  // With "&&", zbarimg runs only when the pages were rendered.
  std::string cmd = "pdftoppm -r 200 -png " + dir + "/scan.pdf " + dir + "/scan && zbarimg --raw -q " + dir +
                    "/scan*.png 2>/dev/null";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The commands are joined with "&&", so one missing tool makes the whole group fail; its output is
// thrown away.
bool haveTools() { return std::system("{ command -v qpdf && command -v pdftoppm && command -v zbarimg; } >/dev/null 2>&1") == 0; }

// A user who is signed in but is no administrator: CurrentUser succeeds and RequireAdmin refuses,
// which separates this case from "not signed in".
class DeniedAdmin final : public QuotationAuthService {
 public:
  Result<void> CurrentUser() override { return {}; }
  Result<void> RequireAdmin() override { return fail("admin access required"); }
};

// Gives each test its own service, editor, temporary folder and dialog. A test changes the setting
// by registering another reply with service.on or by assigning dialogAnswer.
class SampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the name must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/kivo-sample-XXXXXX";
    dir = mkdtemp(tmpl);
    testing::connectTo(service.url());
    service.on("GET", "/v1/company",
               {200, R"({"legalName":"PT Contoh","address":"Jl. Satu","currency":"IDR","themeQDeep":"#0f0f0f","hasLogo":false})"});
    service.on("GET", "/v1/company/units", {200, R"({"units":[]})"});
    // A saved wording the samples must not show: the draft list is the whole wording.
    service.on("GET", "/v1/company/labels", {200, R"({"labels":[{"key":"docTitle","value":"PENAWARAN"}]})"});
    // Code 2 stands second on purpose: a sample made for "PT Dua" proves that it is preferred over
    // the first client.
    service.on("GET", "/v1/clients", {200, R"({"clients":[{"name":"PT Lima","code":5},{"name":"PT Dua","code":2}]})"});
    // The scratch copies its templates from q, so q has to have them before a sample is asked for.
    ASSERT_TRUE(ReadTemplate(q));
    q.SetContext(bind::Context(&window));
  }
  void TearDown() override {
    testing::signOut();
    ConfigureAPI(nullptr);
    fs::remove_all(dir);
  }

  FakeService service;
  Quotation q;
  TemplateSamples samples{q};
  std::string dir;
  // The window's save dialog, answered by the test.
  struct Window final : bind::Dialogs {
    explicit Window(SampleTest& test) : t(test) {}
    // Counts the call and keeps the options, so a test can check both whether the dialog opened
    // and what it was asked to show.
    Result<std::string> save_file(const bind::SaveDialogOptions& o) override {
      ++t.dialogs;
      t.dialogSeen = o;
      return t.dialogAnswer;
    }
    Result<std::string> open_file(const bind::OpenDialogOptions&) override { return fail("not asked for here"); }
    Result<std::string> choose_folder(std::string_view) override { return fail("not asked for here"); }
    SampleTest& t;
  };
  Window window{*this};
  bind::SaveDialogOptions dialogSeen;
  // The default answer is an empty path, which the download treats as a cancel.
  Result<std::string> dialogAnswer = std::string();
  int dialogs = 0;
};

TEST_F(SampleTest, ScratchCarriesTheDraftAndLeavesTheCallerAlone) {
  // Taken before the call, so the editor's stylesheet can be compared with its state afterwards.
  const QuotationData before = q.data();
  // The second entry has a key of spaces alone and must be skipped without an error.
  std::vector<CompanyLabelEntry> labels = {{"docTitle", "SAMPLE TITLE", "QUOTATION", 24, false},
                                           {"  ", "ignored", "", 0, false}};
  auto scratch = q.templateSampleScratch(labels, " #123456 ", "", "  ", "#abcdef");
  ASSERT_TRUE(scratch) << scratch.error().text();
  QuotationData s = (*scratch)->data();
  EXPECT_EQ(s.CustomerID, 2);
  EXPECT_EQ(s.RecipientCompany, "PT Dua");
  EXPECT_EQ(s.Items.size(), 15u);
  EXPECT_EQ(s.QuoteNumber, "1599260001");
  EXPECT_EQ(s.RevisionID, 0);
  EXPECT_EQ(s.VerifyURL, service.url() + "/v/SAMPLE0000000000");
  // The scratch is given only the address; the short ID is expected to be there without a setter
  // call of its own.
  EXPECT_EQ(s.VerifyShortID, "SAMPLE0000000000");
  EXPECT_EQ(s.Labels.DocTitle, "SAMPLE TITLE");
  EXPECT_EQ(s.Labels.Subject, "Subject");  // unnamed wordings keep their defaults
  EXPECT_EQ(s.ThemeQDeep, "#123456");
  EXPECT_EQ(s.ThemeQAccent, "");
  EXPECT_EQ(s.ThemeQInk, "#abcdef");
  // The accent and soft colours are blank in the draft, so the expected palette comes from the
  // theme's own Resolve and not from fixed values.
  theme::Palette want = theme::Theme{"#123456", "", "", "#abcdef"}.Resolve();
  EXPECT_EQ(s.Palette, want);
  EXPECT_NE(s.CustomCSS.find(want.Deep), std::string::npos);
  EXPECT_NE(s.CustomCSS, before.CustomCSS);

  // The caller: not prepared, same stylesheet and document, no export state, nothing sent.
  EXPECT_FALSE(q.prepared());
  QuotationData after = q.data();
  EXPECT_EQ(after.CustomCSS, before.CustomCSS);
  EXPECT_EQ(after.QuoteNumber, "");
  EXPECT_EQ(after.VerifyURL, "");
  // Reading the client list and company data is allowed; any other method would mean that making a
  // sample changed something on the service.
  for (const auto& r : service.requests()) EXPECT_EQ(r.method, "GET") << r.target;

  // The deep colour is good here, so the check has to go on to the accent colour to find the
  // error.
  EXPECT_EQ(q.templateSampleScratch({}, "#123456", "#12345G", "", "").error().text(),
            "template sample: accent colour \"#12345G\" is not a #RRGGBB colour");
}

TEST_F(SampleTest, HTMLShowsTheDraftWordingAndTheSampleVerification) {
  bind::Dispatcher d;
  bindTemplateSamples(d, samples);
  // Goes through the dispatcher with JSON arguments, as a page's call would. The label object has
  // just Key and Value, which shows that the other fields may be left out.
  auto json = d.call("Quotation", "PreviewTemplateHTML",
                     R"([[{"Key":"docTitle","Value":"SAMPLE TITLE"}], "#123456", "", "", ""])");
  ASSERT_TRUE(json) << json.error().text();
  std::string html = parse_json(*json).value().get<std::string>();
  EXPECT_NE(html.find("SAMPLE TITLE"), std::string::npos);
  EXPECT_NE(html.find("SAMPLE0000000000"), std::string::npos);
  // The QR code is built here from the expected address and must appear in the page in exactly
  // that form.
  EXPECT_NE(html.find(BuildVerificationQR(service.url() + "/v/SAMPLE0000000000").value()), std::string::npos);
  EXPECT_NE(html.find("1599260001"), std::string::npos);
  EXPECT_NE(html.find("Disposal of the removed motor"), std::string::npos);
  EXPECT_NE(html.find("Fire damper at kitchen wall penetration"), std::string::npos);

  // No draft wordings: the defaults, never the company's saved ones.
  html = samples.PreviewTemplateHTML({}, "", "", "", "").value();
  EXPECT_NE(html.find("QUOTATION"), std::string::npos);
  EXPECT_EQ(html.find("PENAWARAN"), std::string::npos);
}

// The fixed sample names eleven units with "Lot" as the package unit; a company with a unit list
// of its own must still get a sample, in its own units.
TEST_F(SampleTest, TheSampleUsesTheCompanysOwnUnits) {
  struct tc {
    const char* name;
    const char* units;
    const char* canonical;
    std::vector<std::string> want;  // the units of items 1 to 4, then of item 5's first part
  } cases[] = {
      {"only pcs and kg", R"([{"value":"pcs","label":"Pieces"},{"value":"kg","label":"Kilogram"}])", "pcs",
       {"pcs", "pcs", "pcs", "pcs", "pcs"}},
      {"some of the sample's units", R"([{"value":"Month","label":"Month"},{"value":"set","label":"Set"},)"
       R"({"value":"Job","label":"Job"}])", "Job", {"Job", "Month", "set", "Job", "Job"}},
  };
  // In the second case items 1 to 4 start as Lot, Month, set and m2. Month and set are in the
  // company's list and stay; Lot and m2 become Job, as does EA on the first part.
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    service.on("GET", "/v1/company",
               {200, std::string(R"({"legalName":"PT Contoh","currency":"IDR","canonicalUoM":")") + c.canonical +
                         R"(","hasLogo":false})"});
    service.on("GET", "/v1/company/units", {200, std::string(R"({"units":)") + c.units + "}"});
    // The editor already has the company's earlier identity; the refresh makes it take up the
    // replies registered just above.
    ASSERT_TRUE(q.RefreshCompanyIdentity());
    auto scratch = q.templateSampleScratch({}, "", "", "", "");
    ASSERT_TRUE(scratch) << scratch.error().text();
    QuotationData s = (*scratch)->data();
    ASSERT_EQ(s.Items.size(), 15u);
    std::vector<std::string> got = {s.Items[0].UoM, s.Items[1].UoM, s.Items[2].UoM, s.Items[3].UoM,
                                    s.Items[4].SubItems[0].UoM};
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(s.Items[4].UoM, c.canonical);
    EXPECT_EQ(s.Items[12].UoM, c.canonical);
    EXPECT_TRUE(samples.PreviewTemplateHTML({}, "", "", "", ""));
    EXPECT_TRUE(samples.PreviewTemplateDocument({}, "", "", "", ""));
  }
}

TEST_F(SampleTest, SampleCustomer) {
  struct tc {
    const char* name;
    int status;
    const char* clients;
    std::string want;  // the code, or the error
  } cases[] = {
      {"code 2 wins", 200, R"({"clients":[{"code":5},{"code":2}]})", "2"},
      {"else the first client", 200, R"({"clients":[{"code":7},{"code":9}]})", "7"},
      {"a first client without a code", 200, R"({"clients":[{"code":0},{"code":9}]})",
       "no clients available for template sample"},
      {"no clients", 200, R"({"clients":[]})", "no clients available for template sample"},
      {"list fails", 500, R"({"error":"database unavailable"})",
       "load client directory for template sample: database unavailable"},
  };
  for (const tc& c : cases) {
    // A new Quotation for each case has no cached directory, so the reply registered for that case
    // is really asked for.
    Quotation fresh;
    service.on("GET", "/v1/clients", {c.status, c.clients});
    auto r = fresh.resolveSampleCustomer();
    EXPECT_EQ(r ? std::to_string(*r) : r.error().text(), c.want) << c.name;
  }
  // A cached directory is used as it is: no request.
  service.on("GET", "/v1/clients", {200, R"({"clients":[{"code":7}]})"});
  // Fills the editor's cache; the requests are then cleared so that the check below sees only what
  // resolveSampleCustomer sends.
  ASSERT_TRUE(q.ListCustomers());
  service.clear_requests();
  EXPECT_EQ(q.resolveSampleCustomer().value(), 7);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SampleTest, DocumentAndDownload) {
  // Kept until the end of the test, where the downloaded file, made from the same draft, is
  // compared with it.
  auto pdf = samples.PreviewTemplateDocument({}, "#123456", "", "", "");
  ASSERT_TRUE(pdf) << pdf.error().text();
  EXPECT_TRUE(pdf->data.starts_with("%PDF-1.4"));

  // Rendered first, then the dialog; a cancel writes nothing.
  auto r = samples.DownloadTemplateSample({}, "", "", "", "");
  EXPECT_EQ(r.error().text(), "user cancelled");
  EXPECT_EQ(dialogSeen.Title, "Save Template Sample");
  EXPECT_EQ(dialogSeen.DefaultFilename, "template-sample.pdf");
  EXPECT_EQ(dialogSeen.DefaultDirectory, "");
  ASSERT_EQ(dialogSeen.Filters.size(), 1u);
  EXPECT_EQ(dialogSeen.Filters[0].DisplayName, "PDF Files (*.pdf)");
  EXPECT_EQ(dialogSeen.Filters[0].Pattern, "*.pdf");
  EXPECT_TRUE(fs::is_empty(dir));

  // The count is reset so that zero below proves the bad colour stopped the download before the
  // dialog.
  dialogs = 0;
  EXPECT_EQ(samples.DownloadTemplateSample({}, "#12345", "", "", "").error().text(),
            "template sample: deep colour \"#12345\" is not a #RRGGBB colour");
  EXPECT_EQ(dialogs, 0);

  dialogAnswer = fail("no display");
  EXPECT_EQ(samples.DownloadTemplateSample({}, "", "", "", "").error().text(), "open save dialog: no display");
  dialogAnswer = dir + "/sample.txt";
  EXPECT_EQ(samples.DownloadTemplateSample({}, "", "", "", "").error().text(),
            "validate sample path: file must use .pdf extension");
  // No ordinary file can be created under /proc, even by root, so the path passes validation and
  // the write itself fails.
  dialogAnswer = std::string("/proc/kivo-sample.pdf");
  EXPECT_TRUE(samples.DownloadTemplateSample({}, "", "", "", "").error().text().starts_with("write template sample: "));
  EXPECT_TRUE(fs::is_empty(dir));

  // The extra "/./" shows that the returned path is the cleaned one and not the text from the
  // dialog.
  dialogAnswer = dir + "/./sample.pdf";
  auto path = samples.DownloadTemplateSample({}, "#123456", "", "", "");
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, dir + "/sample.pdf");
  std::ifstream in(*path, std::ios::binary);
  std::string written(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(written, pdf->data);  // the same input renders the same bytes
  struct stat st {};
  ASSERT_EQ(stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The skip comes after the checks that need no outside tools, so those have run on every
  // machine.
  if (!haveTools()) GTEST_SKIP() << "qpdf, pdftoppm and zbarimg are needed";
  EXPECT_EQ(std::system(("qpdf --check " + *path + " >/dev/null").c_str()), 0);
  // The scan gives one line per code, so equality also means that a single code was read from the
  // whole document.
  EXPECT_EQ(scanPDF(written, dir), service.url() + "/v/SAMPLE0000000000");
}

TEST_F(SampleTest, AdministratorsOnly) {
  bind::Dispatcher d;
  bindTemplateSamples(d, samples);
  const char* args = R"([[], "", "", "", ""])";
  for (const char* method : {"PreviewTemplateHTML", "PreviewTemplateDocument", "DownloadTemplateSample"}) {
    // Each method is tried signed out and then as a user without administrator rights. The loop
    // signs out again because the second half connects.
    testing::signOut();
    EXPECT_EQ(d.call("Quotation", method, args).error().text(), "not signed in") << method;
    testing::connectTo(service.url());
    q.SetAuthService(std::make_shared<DeniedAdmin>());
    EXPECT_EQ(d.call("Quotation", method, args).error().text(), "admin access required") << method;
    q.SetAuthService(nullptr);
  }
  // Both refusals must come before any work: no request reaches the service and no dialog opens.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(dialogs, 0);
}

}  // namespace
}  // namespace kivo::backend
