// The quotation routes driven through the host's own Quotation object against the real server:
// export, the printed QR code and the verification page it opens, the archive and drafts.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "backend/admin/admin.h"
#include "backend/apicontract/numbers.h"
#include "backend/apiclient/errors.h"
#include "backend/hooks/direct_database.h"
#include "backend/quotation/quotation.h"
#include "backend/archive/archive.h"
#include "backend/archive/drafts.h"
#include "backend/store/company/clients.h"
#include "backend/store/company/company.h"
#include "backend/store/company/labels.h"
#include "backend/store/company/units.h"
#include "backend/store/organizations/sequences.h"
#include "backend/store/quotations/test_quotations.h"
#include "backend/store/quotations/verification.h"
#include "base/base64.h"
#include "base/time.h"
#include "server/archive_copies.h"
#include "server/quotation_rows.h"
#include "server/reply.h"
#include "server/signing.h"
#include "server/testing/quotation_support.h"
#include "server/testing/server_fixture.h"
#include "testing/held_lock.h"

namespace kivo::server {
namespace {

namespace fs = std::filesystem;

// The archive's rows as the page reads them from the bound method's reply.
Result<std::vector<backend::ArchivedQuotationSummary>> archiveRows(backend::Archive& archive) {
  auto listed = TRY(archive.ListQuotations());
  return from_json<std::vector<backend::ArchivedQuotationSummary>>(listed.json);
}
using backend::Quotation;
using backend::QuotationInput;
using backend::QuotationItemInput;
using testing::ServerFixture;

// The suite's own client, whatever codes the migrations already hold.
std::int16_t clientCode = 0;

std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return {"", -1};
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The first QR code on the PDF's first page, as zbarimg reads it from a 200 dpi rendering.
std::string scanQR(const std::string& pdf) {
  const std::string png = pdf + ".page";
  run("pdftoppm -r 200 -png -f 1 -l 1 -singlefile '" + pdf + "' '" + png + "'");
  auto [out, status] = run("zbarimg --raw -q '" + png + ".png'");
  fs::remove(png + ".png");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

QuotationInput sampleInput(std::string subject = "Pump overhaul") {
  QuotationInput in;
  in.Incoterm = "DAP";
  in.Subject = std::move(subject);
  in.RecipientName = "Ayu";
  in.TaxZone = "NonFTZ";
  in.TaxType = "Goods";
  in.Validity = 30;
  in.PaymentTerm = 14;
  in.CustomerID = clientCode;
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
  panel.SubItems = {{"Cable", "Pc", 50000, 2, 10, 0, false, true, {{"NYY 4x16"}, {"Trays"}}},
                    {"Breaker", "Pc", 31000, 1, 0, 5, true, false, {}}};
  in.Items = {pump, panel};
  return in;
}

struct Page {
  int status = 0;
  std::string body;
  std::string csp;
  std::string verdict() const {
    const auto at = body.find("data-verdict=\"");
    if (at == std::string::npos) return "";
    return body.substr(at + 14, body.find('"', at + 14) - at - 14);
  }
};

class QuotationRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("kivo-quotation-routes-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Config config;
    config.signing_key_file = (dir / "keys" / "signing.pem").string();
    f = new ServerFixture("quotation_routes", config);
    auto client = store::CreateClient(f->store(), f->ctx(), {0, "PT Pelanggan Uji", "Jl. Dua 2, Batam"});
    ASSERT_TRUE(client) << client.error().text();
    clientCode = client->Code;
  }
  static void TearDownTestSuite() {
    delete f;
    fs::remove_all(dir);
  }
  void SetUp() override {
    f->use_token(f->admin_token());
    attach(q);
  }
  static void attach(Quotation& quotation) {
    ASSERT_TRUE(backend::ReadTemplate(quotation));
    quotation.SetStore(std::make_shared<testing::DirectStore>(f->store(), f->ctx()));
  }

  // Prepares the input and exports it to a fresh file; the file's path.
  std::string exportQuotation(Quotation& quotation, const QuotationInput& input) {
    auto prepared = quotation.Prepare(input);
    EXPECT_TRUE(prepared) << prepared.error().text();
    const std::string path = (dir / ("q" + std::to_string(++files) + ".pdf")).string();
    auto exported = quotation.ExportTo(path);
    EXPECT_TRUE(exported) << exported.error().text();
    return path;
  }

  static Page get(const std::string& url) {
    httplib::Client http = testing::TestClient(f->base_url());
    const std::string path = url.starts_with(f->base_url()) ? url.substr(f->base_url().size()) : url;
    auto res = http.Get(path);
    if (!res) return {};
    return {res->status, res->body, res->get_header_value("Content-Security-Policy")};
  }

  static backend::ArchivedQuotationSummary newest(backend::Archive& archive) {
    auto list = archiveRows(archive);
    EXPECT_TRUE(list && !list->empty());
    return list && !list->empty() ? list->front() : backend::ArchivedQuotationSummary{};
  }

  Quotation q;
  backend::SignInGate gate;
  backend::Archive archive{gate};
  backend::Drafts drafts{gate};
  static inline int files = 0;
  static inline fs::path dir;
  static ServerFixture* f;
};
ServerFixture* QuotationRoutesTest::f = nullptr;

TEST_F(QuotationRoutesTest, PrintedCodeVerifiesUntilANewerRevisionSupersedesIt) {
  if (run("command -v pdftoppm && command -v zbarimg").second != 0) GTEST_SKIP() << "pdftoppm or zbarimg missing";
  const std::string first = exportQuotation(q, sampleInput());
  const std::string url = scanQR(first);
  ASSERT_TRUE(url.starts_with(f->base_url() + "/v/")) << url;
  EXPECT_EQ(url, q.VerifyURL());

  const backend::ArchivedQuotationSummary issued = newest(archive);
  Page page = get(url);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.verdict(), "valid");
  EXPECT_NE(page.body.find(issued.QuoteNumber), std::string::npos);
  EXPECT_NE(page.body.find(issued.DisplayGrand), std::string::npos) << issued.DisplayGrand;
  EXPECT_NE(page.body.find("NYY 4x16"), std::string::npos);
  EXPECT_NE(page.csp.find("default-src 'none'"), std::string::npos);

  // The document the host attached is the file it wrote.
  httplib::Client http = testing::TestClient(f->base_url());
  auto pdf = http.Get("/v1/quotations/" + std::to_string(issued.ID) + "/revisions/0/document",
                      {{"Authorization", "Bearer " + f->admin_token()}});
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->status, 200);
  EXPECT_EQ(pdf->body, slurp(first));

  ASSERT_TRUE(q.SetRevisionContext(issued.QuoteNumber, 1));
  const std::string second = exportQuotation(q, sampleInput("Pump overhaul, revised"));
  const std::string secondURL = scanQR(second);
  EXPECT_NE(secondURL, url);
  EXPECT_EQ(get(secondURL).verdict(), "valid");
  page = get(url);
  EXPECT_EQ(page.verdict(), "superseded");
  EXPECT_NE(page.body.find("Newest revision: 01"), std::string::npos);
}

TEST_F(QuotationRoutesTest, ChangedStoredRecordsAnswerMismatch) {
  // Each change is made straight in the database, as someone bypassing the service would.
  const std::vector<std::string> changes = {
      "UPDATE quotation_revision_totals SET customer_grand_total = customer_grand_total - 1 WHERE revision_id = "
      "(SELECT id FROM quotation_revisions WHERE short_id = '%s')",
      "UPDATE quotation_revision_items SET description = 'Centrifugal pumps' WHERE revision_id = "
      "(SELECT id FROM quotation_revisions WHERE short_id = '%s') AND item_no = 1",
      "UPDATE quotation_revisions SET sig_key_id = 'ed25519-0000000000000000' WHERE short_id = '%s'",
  };
  for (const std::string& change : changes) {
    exportQuotation(q, sampleInput());
    const std::string url = q.VerifyURL();
    const std::string shortID = url.substr(url.rfind('/') + 1);
    ASSERT_EQ(get(url).verdict(), "valid");
    std::string sql = change;
    sql.replace(sql.find("%s"), 2, shortID);
    ASSERT_TRUE(f->schema().exec(sql)) << sql;
    const Page page = get(url);
    EXPECT_EQ(page.status, 200) << sql;
    EXPECT_EQ(page.verdict(), "mismatch") << sql;
    EXPECT_EQ(page.body.find("Centrifugal"), std::string::npos) << sql;  // what failed the check is not shown
  }
}

// Trust comes from the key files beside the service, read on every check: a key added to the
// database with a re-signed revision verifies nothing, a key listed in "<key>.trusted" verifies at
// once (no restart), a retired one only what was created before its retirement, and a key taken
// out of the files (revoked) verifies nothing any more.
TEST_F(QuotationRoutesTest, KeysAreTrustedFromTheKeyFilesAlone) {
  exportQuotation(q, sampleInput());
  const std::string url = q.VerifyURL();
  const std::string shortID = url.substr(url.rfind('/') + 1);
  ASSERT_EQ(get(url).verdict(), "valid");

  // Someone with write access to the database lowers the total, re-signs with a key of their own
  // and registers that key.
  ASSERT_TRUE(f->schema().exec("UPDATE quotation_revision_totals SET customer_grand_total = 1 WHERE revision_id = "
                               "(SELECT id FROM quotation_revisions WHERE short_id = '" + shortID + "')"));
  auto evidence = store::GetRevisionEvidenceByShortID(f->store(), f->ctx(), shortID);
  ASSERT_TRUE(evidence) << evidence.error().text();
  auto forger = Signer::LoadOrCreate((dir / "forger" / "key.pem").string());
  ASSERT_TRUE(forger) << forger.error().text();
  auto forged = forger->Sign(*evidence);
  ASSERT_TRUE(forged);
  ASSERT_TRUE(f->schema().exec("UPDATE quotation_revisions SET signature = '" + forged->signature + "', sig_key_id = '" +
                               forged->key_id + "', canonical_sha256 = '" + forged->canonical_sha256 +
                               "' WHERE short_id = '" + shortID + "'"));
  ASSERT_TRUE(store::RegisterSigningKey(f->store(), f->ctx(), forger->KeyID(), forger->PublicKey()));
  EXPECT_EQ(get(url).verdict(), "mismatch");

  const fs::path keyFile = dir / "keys" / "signing.pem";
  const fs::path list = TrustedKeysPath(keyFile.string());
  const std::string created = timefmt::rfc3339(evidence->CreatedAt);
  auto listKey = [&](const std::string& line) { std::ofstream(list, std::ios::trunc) << "# older keys\n" << line << "\n"; };
  struct Case {
    std::string line;
    const char* verdict;
  };
  const Case cases[] = {
      {forger->PublicKey(), "valid"},
      {forger->PublicKey() + " retired " + timefmt::rfc3339(Time{evidence->CreatedAt.point - std::chrono::seconds(1)}),
       "mismatch"},
      {forger->PublicKey() + " retired " + timefmt::rfc3339(Time{evidence->CreatedAt.point + std::chrono::seconds(1)}),
       "valid"},
      {"", "mismatch"},
  };
  for (const Case& c : cases) {
    listKey(c.line);
    EXPECT_EQ(get(url).verdict(), c.verdict) << c.line << " created " << created;
  }
  fs::remove(list);

  // Revoking the service's own key: its revisions read "mismatch" while it is out of the files.
  exportQuotation(q, sampleInput());
  const std::string own = q.VerifyURL();
  ASSERT_EQ(get(own).verdict(), "valid");
  fs::rename(keyFile, dir / "keys" / "revoked.pem");
  EXPECT_EQ(get(own).verdict(), "mismatch");
  fs::rename(dir / "keys" / "revoked.pem", keyFile);
  EXPECT_EQ(get(own).verdict(), "valid");
}

TEST_F(QuotationRoutesTest, UnknownOrMalformedCodesAnswerNotFound) {
  for (const char* path : {"/v/0000000000000000", "/v/123", "/v/0123456789abcdef0", "/v/%3Cscript%3E%00"}) {
    const Page page = get(path);
    EXPECT_EQ(page.status, 404) << path;
    EXPECT_EQ(page.verdict(), "notfound") << path;
  }
}

TEST_F(QuotationRoutesTest, StoredMarkupShowsAsText) {
  exportQuotation(q, sampleInput("<script>alert(1)</script>"));
  const Page page = get(q.VerifyURL());
  EXPECT_EQ(page.verdict(), "valid");
  EXPECT_EQ(page.body.find("<script"), std::string::npos);
  EXPECT_NE(page.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
}

TEST_F(QuotationRoutesTest, ArchiveListsTheQuotationAndReadsItsRevision) {
  exportQuotation(q, sampleInput("Archive check"));
  const backend::ArchivedQuotationSummary summary = newest(archive);
  EXPECT_EQ(summary.Subject, "Archive check");
  EXPECT_EQ(summary.CustomerName, "PT Pelanggan Uji");
  EXPECT_EQ(summary.RevisionNumber, 0);

  auto preview = q.GetCustomerPreview();
  ASSERT_TRUE(preview);
  auto revision = archive.GetQuotationRevision(summary.ID, 0);
  ASSERT_TRUE(revision) << revision.error().text();
  EXPECT_EQ(revision->QuoteNumber, summary.QuoteNumber);
  EXPECT_EQ(revision->GrandTotal, summary.GrandTotal);
  ASSERT_EQ(revision->Items.size(), 2u);
  EXPECT_EQ(revision->Items[1].Subs.size(), 2u);
  EXPECT_EQ(revision->Items[1].Subs[0].Details, (std::vector<std::string>{"NYY 4x16", "Trays"}));
  EXPECT_NE(revision->HTMLSnapshot.find("Archive check"), std::string::npos);

  auto missing = archive.GetQuotationRevision(summary.ID, 9);
  ASSERT_FALSE(missing);
}

// A client that names the list it holds (If-None-Match with the ETag it was sent) is answered 304
// with no body while the archive stays as it was, in either coding, and neither HEAD nor the 304
// makes a copy; once the archive changes it gets the new list with a new tag.
TEST_F(QuotationRoutesTest, AListAskedForAgainUnchangedIsAnsweredNotModified) {
  // A state no copy was made of yet.
  ASSERT_TRUE(f->schema().exec("UPDATE archive_state SET state = state + 1"));
  httplib::Client http = testing::TestClient(f->base_url());
  http.set_decompress(false);
  const auto ask = [&](const char* method, httplib::Headers headers) {
    headers.emplace("Authorization", "Bearer " + f->admin_token());
    httplib::Request req;
    req.method = method;
    req.path = "/v1/quotations";
    req.headers = std::move(headers);
    auto res = http.send(req);
    EXPECT_TRUE(res);
    return res ? *res : httplib::Response{};
  };
  const std::uint64_t reads = ArchiveListCopies::ReadsForTesting();
  const httplib::Response head = ask("HEAD", {});
  EXPECT_EQ(head.status, 200);
  const std::string tag = head.get_header_value("ETag");
  ASSERT_TRUE(tag.starts_with("W/\"") && tag.ends_with("\"")) << tag;

  const struct {
    const char* name;
    const char* method;
    std::string condition;
    const char* coding;
  } unchanged[] = {
      {"plain", "GET", tag, "identity"},
      {"gzip", "GET", tag, "gzip"},
      {"head", "HEAD", tag, "gzip"},
      {"among others", "GET", "\"a,b\", W/\"0\", " + tag, "gzip"},
      {"strong form of the tag", "GET", tag.substr(2), "identity"},
      {"any", "GET", "*", "identity"},
  };
  for (const auto& c : unchanged) {
    SCOPED_TRACE(c.name);
    const httplib::Response r = ask(c.method, {{"If-None-Match", c.condition}, {"Accept-Encoding", c.coding}});
    EXPECT_EQ(r.status, 304);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.get_header_value("ETag"), tag);
    EXPECT_EQ(r.get_header_value("Vary"), "Accept-Encoding");
    EXPECT_FALSE(r.has_header("Content-Encoding"));
    // A length would be the list's, and the list is not sent.
    EXPECT_FALSE(r.has_header("Content-Length"));
  }
  EXPECT_EQ(ArchiveListCopies::ReadsForTesting() - reads, 0u) << "a list was read for a client that holds it";

  // Without the condition, or naming another state, the list itself, with the same tag in either
  // coding.
  const httplib::Response plain = ask("GET", {{"Accept-Encoding", "identity"}});
  EXPECT_EQ(plain.status, 200);
  EXPECT_TRUE(plain.body.starts_with(R"({"quotations":)")) << plain.body.substr(0, 100);
  EXPECT_EQ(plain.get_header_value("ETag"), tag);
  EXPECT_FALSE(plain.has_header("Content-Encoding"));
  const httplib::Response packed = ask("GET", {{"If-None-Match", "W/\"0\""}, {"Accept-Encoding", "gzip"}});
  EXPECT_EQ(packed.status, 200);
  EXPECT_EQ(packed.get_header_value("ETag"), tag);
  EXPECT_EQ(packed.get_header_value("Vary"), "Accept-Encoding");
  EXPECT_FALSE(packed.body.empty());
  EXPECT_EQ(ArchiveListCopies::ReadsForTesting() - reads, 1u);

  // A change of the archive: the client that names the list before it gets the list after it.
  exportQuotation(q, sampleInput("Asked for again"));
  const httplib::Response changed = ask("GET", {{"If-None-Match", tag}, {"Accept-Encoding", "identity"}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(changed.body.find("Asked for again"), std::string::npos);
  const std::string next = changed.get_header_value("ETag");
  EXPECT_NE(next, tag);
  EXPECT_FALSE(next.empty());
  EXPECT_EQ(ask("GET", {{"If-None-Match", next}}).status, 304);
}

TEST_F(QuotationRoutesTest, DraftsAreSavedListedOpenedDeletedAndConsumedByExport) {
  backend::SavedDraft draft;
  draft.Payload = R"({"items":[{"description":"Pump"}]})";
  draft.Subject = "Draft subject";
  draft.Label = "Draft subject";
  draft.CustomerName = "PT Pelanggan Uji";
  draft.ItemCount = 1;
  draft.CustomerID = clientCode;
  auto id = drafts.SaveDraft(draft);
  ASSERT_TRUE(id) << id.error().text();

  auto list = drafts.ListDrafts();
  ASSERT_TRUE(list);
  ASSERT_FALSE(list->empty());
  EXPECT_EQ(list->front().ID, *id);
  EXPECT_EQ(list->front().DisplayName, "Draft subject");

  auto opened = drafts.GetDraft(*id);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->CustomerID, clientCode);
  EXPECT_EQ(opened->Currency, "IDR");
  EXPECT_NE(opened->Payload.find("\"Pump\""), std::string::npos);

  // Another user sees none of it.
  f->create_user("other@kivo.test", "Other");
  f->use_token(f->login("other@kivo.test"));
  auto foreign = drafts.GetDraft(*id);
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.error().text().find("draft not found"), std::string::npos);
  EXPECT_TRUE(drafts.ListDrafts()->empty());
  f->use_token(f->admin_token());

  ASSERT_TRUE(drafts.DeleteDraft(*id));
  EXPECT_FALSE(drafts.GetDraft(*id));

  // The count's column holds 32 bits: a larger count is refused as it arrives, and nothing is saved.
  httplib::Client http = testing::TestClient(f->base_url());
  auto tooMany = http.Post("/v1/drafts", {{"Authorization", "Bearer " + f->admin_token()}},
                           R"({"label":"x","itemCount":2147483648,"payload":{}})", "application/json");
  ASSERT_TRUE(tooMany);
  EXPECT_EQ(tooMany->status, 400);
  EXPECT_TRUE(drafts.ListDrafts()->empty());

  draft.ID = 0;
  auto exportedDraft = drafts.SaveDraft(draft);
  ASSERT_TRUE(exportedDraft);
  ASSERT_TRUE(q.SetDraftContext(*exportedDraft));
  exportQuotation(q, sampleInput());
  EXPECT_FALSE(drafts.GetDraft(*exportedDraft));
}

TEST_F(QuotationRoutesTest, ConcurrentExportsForOneClientGetConsecutiveNumbers) {
  Quotation a, b;
  attach(a);
  attach(b);
  ASSERT_TRUE(a.Prepare(sampleInput("Parallel A")));
  ASSERT_TRUE(b.Prepare(sampleInput("Parallel B")));
  Result<apicontract::ArchivedQuotationSummary> ra, rb;
  std::thread ta([&] { ra = a.ExportTo((dir / "parallel-a.pdf").string()); });
  std::thread tb([&] { rb = b.ExportTo((dir / "parallel-b.pdf").string()); });
  ta.join();
  tb.join();
  ASSERT_TRUE(ra) << ra.error().text();
  ASSERT_TRUE(rb) << rb.error().text();

  auto list = archiveRows(archive);
  ASSERT_TRUE(list);
  std::vector<long> sequences;
  for (const auto& s : *list)
    if (s.Subject.starts_with("Parallel")) sequences.push_back(std::stol(s.QuoteNumber.substr(6)));
  ASSERT_EQ(sequences.size(), 2u);
  EXPECT_EQ(std::labs(sequences[0] - sequences[1]), 1);
}

TEST_F(QuotationRoutesTest, NextNumberNamesTheFileAndTheExportKeepsIt) {
  ASSERT_TRUE(q.Prepare(sampleInput("Next number")));
  const int year = store::CurrentYY();
  auto next = store::PeekQuoteSequence(f->store(), f->ctx(), clientCode, year);
  ASSERT_TRUE(next);
  const std::string number = apicontract::FormatQuoteNumber(clientCode, year, next->sequence);
  EXPECT_EQ(q.exportFilename(), "Talvo_Quotation_" + number + "_Next number.pdf");
  ASSERT_TRUE(q.ExportTo((dir / "next.pdf").string()));
  EXPECT_EQ(newest(archive).QuoteNumber, number);
}

TEST_F(QuotationRoutesTest, RefusedExportsReachTheHostUnchangedAndWriteNothing) {
  exportQuotation(q, sampleInput("Refusals"));
  const std::string number = newest(archive).QuoteNumber;
  const std::size_t before = archiveRows(archive)->size();
  struct Case {
    std::string quoteNumber;
    std::uint16_t revision;
    std::string want;
  };
  const Case cases[] = {
      {number, 5, "revision 5 is not the next revision; want 1"},
      {"1599990001", 1, "no quotation has this number"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(q.SetRevisionContext(c.quoteNumber, c.revision));
    ASSERT_TRUE(q.Prepare(sampleInput("Refused")));
    const std::string path = (dir / "refused.pdf").string();
    auto exported = q.ExportTo(path);
    ASSERT_FALSE(exported) << c.want;
    EXPECT_NE(exported.error().text().find(c.want), std::string::npos) << exported.error().text();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(archiveRows(archive)->size(), before);
  }
  q.ClearRevisionContext();

  // A client whose year has given every number: the export answers as the next-number route does.
  char key[64];
  std::snprintf(key, sizeof key, "quotation:default:%02d:%02d", clientCode, store::CurrentYY());
  const std::string where = " WHERE name = '" + std::string(key) + "'";
  auto was = f->schema().query_value("SELECT next_value FROM sequence_counters" + where);
  ASSERT_TRUE(was);
  ASSERT_TRUE(f->schema().exec("UPDATE sequence_counters SET next_value = 100000" + where));
  ASSERT_TRUE(q.Prepare(sampleInput("Exhausted")));
  auto exhausted = q.ExportTo((dir / "exhausted.pdf").string());
  ASSERT_TRUE(f->schema().exec("UPDATE sequence_counters SET next_value = " + *was + where));
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(apiclient::StatusOf(exhausted.error()), 400) << exhausted.error().text();
  EXPECT_NE(exhausted.error().text().find(store::ErrQuoteSequenceExhausted.text()), std::string::npos)
      << exhausted.error().text();
  EXPECT_EQ(archiveRows(archive)->size(), before);

  httplib::Client http = testing::TestClient(f->base_url());
  auto res = http.Post("/v1/quotations/export", {{"Authorization", "Bearer " + f->admin_token()}}, "{\"input\":",
                       "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find("invalid_request"), std::string::npos);
  EXPECT_EQ(archiveRows(archive)->size(), before);
}

TEST_F(QuotationRoutesTest, PortalPreviewRendersTheAskedVerdictForAdminsOnly) {
  backend::AdminAPI admin;
  auto html = admin.GetPortalPreviewHTML("mismatch", "#004D40", "#00897B", "#B2DFDB", "#102027");
  ASSERT_TRUE(html) << html.error().text();
  EXPECT_NE(html->find("data-verdict=\"mismatch\""), std::string::npos);
  EXPECT_NE(html->find("header{background:#004D40;"), std::string::npos);
  // The made-up evidence is issued in the company's own name, and a superseded one names a newer
  // revision than its own.
  auto superseded = admin.GetPortalPreviewHTML("superseded", "", "", "", "");
  ASSERT_TRUE(superseded) << superseded.error().text();
  EXPECT_NE(superseded->find("Issued by <span>PT Talvo Miren Dumara</span>"), std::string::npos);
  EXPECT_NE(superseded->find("Newest revision: 02"), std::string::npos);

  EXPECT_FALSE(admin.GetPortalPreviewHTML("maybe", "", "", "", ""));
  f->create_user("staff@kivo.test", "Staff");
  f->use_token(f->login("staff@kivo.test"));
  EXPECT_FALSE(admin.GetPortalPreviewHTML("valid", "", "", "", ""));
}

TEST(VerificationStoreDownTest, StoppedStoreAnswersUnavailable) {
  ServerFixture fixture("verification_down");
  store::Store shared = fixture.store();
  shared.Close();  // copies share the pool: the server's store is closed too
  httplib::Client http = testing::TestClient(fixture.base_url());
  auto res = http.Get("/v/0123456789abcdef");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_NE(res->body.find("data-verdict=\"unavailable\""), std::string::npos);
}

}  // namespace
}  // namespace kivo::server

namespace kivo::server {
namespace {

// What a stored row says, read straight from the database.
std::string stored(ServerFixture& f, const std::string& sql) { return f.schema().query_value(sql).value_or("?"); }

std::string pdfText(const std::string& pdf) { return run("pdftotext -layout '" + pdf + "' -").first; }

// The archive's customer copy of a new quotation is the document the customer received: its number,
// the verification code and QR, the issue date, and faces that render (supplied when it is shown,
// not stored with every revision).
TEST_F(QuotationRoutesTest, TheArchivedCopyIsTheIssuedDocument) {
  exportQuotation(q, sampleInput("Customer copy check"));
  const backend::ArchivedQuotationSummary summary = newest(archive);
  const std::string shortID = q.VerifyURL().substr(q.VerifyURL().rfind('/') + 1);
  ASSERT_EQ(shortID.size(), 16u);
  auto revision = archive.GetQuotationRevision(summary.ID, 0);
  ASSERT_TRUE(revision) << revision.error().text();
  const std::string& html = revision->HTMLSnapshot;
  EXPECT_NE(html.find(summary.QuoteNumber), std::string::npos);
  EXPECT_NE(html.find(shortID), std::string::npos);
  EXPECT_NE(html.find("alt=\"Verification QR code\""), std::string::npos);
  EXPECT_EQ(html.find("Verification code is added when you export"), std::string::npos);
  auto preview = q.GetCustomerPreview();
  ASSERT_TRUE(preview);
  EXPECT_NE(html.find(preview->Date), std::string::npos) << preview->Date;
  EXPECT_EQ(html.find("url(\"data:font/ttf;base64,\")"), std::string::npos);

  const std::string raw = stored(*f, "SELECT d.html_snapshot FROM quotation_documents d JOIN quotation_revisions r ON "
                                     "r.id = d.revision_id WHERE r.short_id = '" + shortID + "'");
  EXPECT_NE(raw.find("url(\"data:font/ttf;base64,\")"), std::string::npos) << "the faces are not stored";
  EXPECT_GT(html.size(), raw.size() + 100000);
}

// The desktop's clock says another day: the PDF, the archived copy and the verification page all
// print the issue date the service gave the revision, in the same words.
TEST_F(QuotationRoutesTest, EveryCopyPrintsTheServicesIssueDate) {
  if (run("command -v pdftotext").second != 0) GTEST_SKIP() << "pdftotext missing";
  {
    const Time threeDaysAgo = Time::from_unix_micros(now().unix_micros() - 3LL * 86400 * 1000000);
    ScopedClock elsewhere([threeDaysAgo] { return threeDaysAgo; });
    ASSERT_TRUE(q.Prepare(sampleInput("Dated by the service")));
  }
  const std::string desktopDay = q.GetCustomerPreview()->Date;
  const std::string path = (dir / ("q" + std::to_string(++files) + ".pdf")).string();
  ASSERT_TRUE(q.ExportTo(path));
  const std::string shortID = q.VerifyURL().substr(q.VerifyURL().rfind('/') + 1);

  // The company date of the revision's creation, worked out by the database itself.
  const std::string issued = stored(*f, "SELECT to_char((created_at AT TIME ZONE 'Asia/Jakarta')::date, "
                                        "'FMMonth DD, YYYY') FROM quotation_revisions WHERE short_id = '" + shortID + "'");
  ASSERT_NE(issued, desktopDay);
  EXPECT_EQ(q.GetCustomerPreview()->Date, issued);
  const std::string text = pdfText(path);
  EXPECT_NE(text.find(issued), std::string::npos) << text;
  EXPECT_EQ(text.find(desktopDay), std::string::npos);

  const Page page = get(q.VerifyURL());
  EXPECT_EQ(page.verdict(), "valid");
  EXPECT_NE(page.body.find(issued), std::string::npos);
  auto revision = archive.GetQuotationRevision(newest(archive).ID, 0);
  ASSERT_TRUE(revision);
  EXPECT_NE(revision->HTMLSnapshot.find(issued), std::string::npos);
}

// The verification page lists what the customer's PDF lists: a package's parts carry prices on
// the page only when the PDF printed them, a discounted line shows its price before and after the
// discount as the PDF's two columns do, and the revision and validity date read as printed.
TEST_F(QuotationRoutesTest, TheVerificationPageShowsWhatThePDFShows) {
  if (run("command -v pdftotext").second != 0) GTEST_SKIP() << "pdftotext missing";
  // The pump: 1.500.000 cost, 20 % margin, 10 % off: 1.800.000 before, 1.620.000 after. The panel's
  // cable: 2 at 55.000 (110.000); its breaker: 31.000, 5 % off, 29.450.
  QuotationInput input = sampleInput("Shown as printed");
  input.Items[0].DiscountEnabled = true;
  input.Items[0].DiscountPercent = 10;
  for (bool partPrices : {false, true}) {
    SCOPED_TRACE(partPrices ? "part prices shown" : "part prices hidden");
    input.Items[1].ShowSubPrices = partPrices;
    const std::string pdf = pdfText(exportQuotation(q, input));
    const Page page = get(q.VerifyURL());
    ASSERT_EQ(page.verdict(), "valid");
    for (const char* part : {"110.000", "29.450"}) {
      EXPECT_EQ(pdf.find(part) != std::string::npos, partPrices) << part << "\n" << pdf;
      EXPECT_EQ(page.body.find(std::string("Rp") + part) != std::string::npos, partPrices) << part;
    }
    EXPECT_NE(pdf.find("1.800.000"), std::string::npos);
    EXPECT_NE(pdf.find("1.620.000"), std::string::npos);
    EXPECT_NE(page.body.find("2 Pc &middot; unit price Rp1.800.000 &middot; after discount Rp1.620.000"),
              std::string::npos);
    EXPECT_NE(page.body.find("<dt>Revision</dt><dd>00</dd>"), std::string::npos);
    const std::string validUntil = q.GetCustomerPreview()->ValidUntil;
    EXPECT_NE(pdf.find(validUntil), std::string::npos) << validUntil;
    EXPECT_NE(page.body.find("<dt>Valid until</dt><dd>" + validUntil + "</dd>"), std::string::npos) << validUntil;
  }
}

// A new quotation never takes a number its client proposes: a revision of an unknown number is
// refused, writes nothing, and the sequence hands out its own numbers afterwards.
TEST_F(QuotationRoutesTest, AProposedNumberForANewQuotationIsRefused) {
  const int yy = store::CurrentYY();
  auto peek = store::PeekQuoteSequence(f->store(), f->ctx(), clientCode, yy);
  ASSERT_TRUE(peek);
  const std::string squatted = apicontract::FormatQuoteNumber(clientCode, yy, peek->sequence);
  const std::string before = stored(*f, "SELECT COUNT(*) FROM quotations");
  ASSERT_TRUE(q.Prepare(sampleInput("Squatting")));
  for (std::uint16_t revision : {0, 1}) {
    ASSERT_TRUE(q.SetRevisionContext(squatted, revision));
    auto refused = q.ExportTo((dir / "squat.pdf").string());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("no quotation has this number"), std::string::npos) << refused.error().text();
  }
  EXPECT_FALSE(fs::exists(dir / "squat.pdf"));
  EXPECT_EQ(stored(*f, "SELECT COUNT(*) FROM quotations"), before);

  q.ClearRevisionContext();
  exportQuotation(q, sampleInput("Numbered by the service"));
  EXPECT_EQ(newest(archive).QuoteNumber, squatted);
}

// The archived PDF is attached once, by the user who exported the revision, and only a document
// that passes the customer PDF structure check is taken.
TEST_F(QuotationRoutesTest, TheArchivedPDFIsAttachedOnceByItsIssuer) {
  const std::string path = exportQuotation(q, sampleInput("Attach once"));
  const backend::ArchivedQuotationSummary summary = newest(archive);
  const std::string document = "/v1/quotations/" + std::to_string(summary.ID) + "/revisions/0/document";
  httplib::Client http = testing::TestClient(f->base_url());
  auto put = [&](const std::string& token, const std::string& pdf) {
    const std::string body = "{\"pdfBase64\":\"" + base64::encode(pdf) + "\",\"pdfPath\":\"/tmp/x.pdf\"}";
    return http.Put(document, {{"Authorization", "Bearer " + token}}, body, "application/json");
  };
  const std::string original = slurp(path);

  auto again = put(f->admin_token(), original);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
  EXPECT_NE(again->body.find("already archived"), std::string::npos) << again->body;

  f->create_user("attacher@kivo.test", "Attacher");
  auto foreign = put(f->login("attacher@kivo.test"), original);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 409) << foreign->body;

  // A revision still without its PDF: not a PDF, or another user, is refused; its issuer attaches it once.
  ASSERT_TRUE(stored(*f, "UPDATE quotation_documents d SET pdf_data = NULL, pdf_path = NULL FROM quotation_revisions r "
                         "WHERE r.id = d.revision_id AND r.quotation_id = " + std::to_string(summary.ID) +
                         " RETURNING d.id") != "?");
  for (const std::string& bogus : {std::string("%PDF-1.7 nothing else"), std::string("<html></html>")}) {
    auto refused = put(f->admin_token(), bogus);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(refused->body.find("the quotation PDF is not a valid PDF"), std::string::npos) << refused->body;
  }
  auto notIssuer = put(f->login("attacher@kivo.test"), original);
  ASSERT_TRUE(notIssuer);
  EXPECT_EQ(notIssuer->status, 403) << notIssuer->body;
  auto first = put(f->admin_token(), original);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(put(f->admin_token(), original)->status, 409);
}

// Whatever a file name holds, the header keeps one quoted name and the exact name in filename*.
TEST(ContentDisposition, TheNameCannotAddAParameter) {
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"1505260001_Rev0.pdf", "inline; filename=\"1505260001_Rev0.pdf\"; filename*=UTF-8''1505260001_Rev0.pdf"},
      {"x\"; filename=\"evil.html_Rev0.pdf",
       "inline; filename=\"x_; filename=_evil.html_Rev0.pdf\"; "
       "filename*=UTF-8''x%22%3B%20filename%3D%22evil.html_Rev0.pdf"},
      {"a\\\"\r\nSet-Cookie: x=1", "inline; filename=\"a____Set-Cookie: x=1\"; filename*=UTF-8''a%5C%22%0D%0ASet-Cookie%3A%20x%3D1"},
      {"Penawaran é.pdf", "inline; filename=\"Penawaran __.pdf\"; filename*=UTF-8''Penawaran%20%C3%A9.pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_disposition("inline", c.name), c.want) << c.name;
}

// The archive list the service sends is, byte for byte, the codec's reply over what the stored
// revisions say in one plain statement: texts that need escaping, several revisions, a revision of
// an older quotation and other currencies included.
TEST_F(QuotationRoutesTest, TheArchiveListIsWhatTheStoredRevisionsSay) {
  // Tests before this one tamper with stored totals behind the store's back; the list is set from
  // the revisions as a restore sets it, before the saves this test makes.
  ASSERT_TRUE(f->schema().exec("SELECT list_newest_revisions()"));
  store::RevisionDraft d = store::testsupport::sampleDraft(clientCode, "PT Pelanggan Uji");
  std::string older;
  for (const char* subject : {"Pompa \"besar\" \\ 2\nbaris", "Ünïcødé — ok", "ctl\x01\x1f"}) {
    d.QuoteNumber.clear();
    d.RevisionNumber = 0;
    d.Subject = subject;
    d.Currency = older.empty() ? "usd" : "IDR";
    auto saved = store::SaveRevision(f->store(), f->ctx(), d);
    ASSERT_TRUE(saved) << saved.error().text();
    if (older.empty()) older = saved->QuoteNumber;
  }
  d.QuoteNumber = older;
  d.RevisionNumber = 1;
  d.Subject = "Revisi satu";
  ASSERT_TRUE(store::SaveRevision(f->store(), f->ctx(), d));

  auto stored = store::testsupport::listFromRevisions(f->store());
  ASSERT_TRUE(stored) << stored.error().text();
  apicontract::QuotationListResponse want;
  for (const store::QuotationSummary& row : *stored) want.Quotations.push_back(SummaryRow(row));
  httplib::Client http = testing::TestClient(f->base_url());
  auto res = http.Get("/v1/quotations", {{"Authorization", "Bearer " + f->admin_token()}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, to_wire_json(want));
  EXPECT_GE(want.Quotations.size(), 3u);
}

// Members who ask for the list while its read waits on the database (a lock someone holds) wait
// for that one read within their request's budget rather than start reads of their own: one
// statement waits on the lock, and once it is let go every member gets the same list from it.
class ListReadWaitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Config config;
    // Fewer workers than lists waiting: a wait that held one would leave none for the others.
    config.workers = 2;
    // The read waits for the test's lock as long as it is held: no time-out of the request's or
    // the database's ends it first.
    config.database_wait_ms = config.lock_timeout_ms = config.statement_timeout_ms = 15 * 60 * 1000;
    f = new ServerFixture("list_read_wait", config);
  }
  static void TearDownTestSuite() { delete f; }
  static ServerFixture* f;
};
ServerFixture* ListReadWaitTest::f = nullptr;

TEST_F(ListReadWaitTest, MembersAskingWhileTheListIsReadShareThatRead) {
  constexpr int kMembers = 5;
  std::vector<std::string> tokens = {f->admin_token()};
  for (int i = 1; i < kMembers; ++i) {
    const std::string email = "list-wait-" + std::to_string(i) + "@kivo.test";
    f->create_user(email, "Reader " + std::to_string(i));
    tokens.push_back(f->login(email));
  }
  auto eventually = [](const std::function<bool()>& pred) {
    for (const auto until = std::chrono::steady_clock::now() + testing::kSuiteWait;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
      if (pred()) return true;
    return pred();
  };
  const std::string quotations = store::QuoteIdentifier(f->schema().name()) + ".quotations";
  const std::uint64_t reads = ArchiveListCopies::ReadsForTesting();
  kivo::testing::HeldLock held(kivo::testing::database_url(), "LOCK TABLE " + quotations + " IN ACCESS EXCLUSIVE MODE");
  auto readsWaiting = [&] {
    return f->schema()
        .query_value("SELECT COUNT(*) FROM pg_locks WHERE NOT granted AND relation = '" + quotations + "'::regclass")
        .value_or("?");
  };
  std::vector<std::pair<int, std::string>> replies(tokens.size());
  std::vector<std::thread> asking;
  auto ask = [&](std::size_t who) {
    asking.emplace_back([&, who] {
      httplib::Client http = testing::TestClient(f->base_url());
      if (auto r = http.Get("/v1/quotations", {{"Authorization", "Bearer " + tokens[who]}}))
        replies[who] = {r->status, r->body};
    });
  };
  ask(0);
  EXPECT_TRUE(eventually([&] { return readsWaiting() == "1"; })) << "the list's read does not wait on the lock";
  for (std::size_t who = 1; who < tokens.size(); ++who) ask(who);
  // Time for the others to reach the service; the read they share is the same either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(readsWaiting(), "1") << "another read of the same state began";
  EXPECT_TRUE(held.held()) << "the lock's end let the list through before the members asked";
  held.release();
  for (auto& t : asking) t.join();
  for (std::size_t who = 0; who < replies.size(); ++who) {
    SCOPED_TRACE(who);
    EXPECT_EQ(replies[who].first, 200) << replies[who].second.substr(0, 200);
    EXPECT_EQ(replies[who].second, replies[0].second);
  }
  EXPECT_EQ(ArchiveListCopies::ReadsForTesting() - reads, 1u);
}

// Lists waiting for their read hold no request worker: with two workers and eight members' lists
// waiting on a locked quotations table, another member's requests are answered while the lock
// still holds, and the lists come once it is let go.
TEST_F(ListReadWaitTest, ListsWaitingForTheirReadLeaveTheWorkersFree) {
  constexpr int kLists = 8;
  std::vector<std::string> tokens;
  for (int i = 0; i < kLists; ++i) {
    const std::string email = "waiting-" + std::to_string(i) + "@kivo.test";
    f->create_user(email, "Waiting " + std::to_string(i));
    tokens.push_back(f->login(email));
  }
  // A new state, so the lists need a read rather than a copy kept.
  ASSERT_TRUE(f->schema().exec("UPDATE archive_state SET state = state + 1"));
  const std::string quotations = store::QuoteIdentifier(f->schema().name()) + ".quotations";
  kivo::testing::HeldLock held(kivo::testing::database_url(), "LOCK TABLE " + quotations + " IN ACCESS EXCLUSIVE MODE");
  std::vector<int> statuses(tokens.size());
  std::vector<std::thread> asking;
  for (std::size_t who = 0; who < tokens.size(); ++who)
    asking.emplace_back([&, who] {
      httplib::Client http = testing::TestClient(f->base_url());
      if (auto r = http.Get("/v1/quotations", {{"Authorization", "Bearer " + tokens[who]}})) statuses[who] = r->status;
    });
  // Every list has reached the service (its state read) before the other member asks.
  const std::string waitingReads =
      "SELECT COUNT(*) FROM pg_locks WHERE NOT granted AND relation = '" + quotations + "'::regclass";
  for (const auto until = std::chrono::steady_clock::now() + testing::kSuiteWait;
       f->schema().query_value(waitingReads).value_or("") != "1" && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  httplib::Client other = testing::TestClient(f->base_url());
  for (int i = 0; i < 4; ++i) {
    auto me = other.Get("/v1/auth/me", {{"Authorization", "Bearer " + f->admin_token()}});
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
  }
  EXPECT_TRUE(held.held()) << "the lock's end answered the other member, not a free worker";
  held.release();
  for (auto& t : asking) t.join();
  for (int status : statuses) EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace kivo::server
