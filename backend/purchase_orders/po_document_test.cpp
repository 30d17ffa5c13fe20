// The customer PO PDF operations: what the host refuses before sending, the upload as the service
// receives it, the document state, downloads with their headers, and removal.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "backend/apiclient/fake_service.h"
#include "backend/purchase_orders/purchase_orders.h"
#include "backend/session/service_client.h"
#include "backend/testing/stand_in_service.h"
#include "base/base64.h"

namespace kivo::backend {
namespace {

using apiclient::testing::FakeService;

// The adjacent literals join into one JSON object. Tests read back its id 11, version 2, null
// replacedAt and hash, so changing a value here means changing them too.
constexpr const char* kDocument =
    R"({"uuid":"d-u","sha256":"ab12","contentType":"application/pdf","originalFilename":"po.pdf",)"
    R"("uploadedAt":"2026-03-01T02:00:00Z","replacedAt":null,"id":11,"purchaseOrderId":7,"version":2,)"
    R"("sizeBytes":9,"uploadedBy":3,"active":true})";
const std::string kPDF = "%PDF-1.7\n%%EOF\n";

// Gives each test its own service, gate and operations object, already connected, with a reply
// ready for an upload to order 7.
class PurchaseOrderDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::connectTo(service.url());
    service.on("POST", "/v1/purchase-orders/7/document", {200, kDocument});
  }
  void TearDown() override {
    testing::signOut();
    ConfigureAPI(nullptr);  // closes the kept-alive connection before the service stops
  }

  // Members are destroyed in reverse order, so q goes before the gate it was built on, and the
  // service goes last.
  FakeService service;
  SignInGate gate;
  PurchaseOrders q{gate};
};

TEST_F(PurchaseOrderDocumentTest, AttachUploadsTheDecodedFileUnderDocument) {
  // Names that come to nothing, such as blanks, a lone dot or a slash, are sent under the default
  // name; others are only trimmed.
  struct Case {
    const char* name;
    const char* sentAs;
  } cases[] = {
      {"", "customer-po.pdf"},     {" . ", "customer-po.pdf"}, {"/", "customer-po.pdf"},
      {"  po 12.pdf ", "po 12.pdf"}, {"scans/po.pdf", "scans/po.pdf"},  // the service cleans folder parts
  };
  // Line breaks inside the text and white space around it are not part of the data.
  std::string encoded = base64::encode(kPDF);
  // Breaks the text after 8 characters with "\r\n" and puts blanks and "\n" around it, so both
  // kinds of line break are covered.
  std::string wrapped = "\n  " + encoded.substr(0, 8) + "\r\n" + encoded.substr(8) + " \n";
  for (const Case& c : cases) {
    // Without this the count of one request below would fail from the second case on.
    service.clear_requests();
    auto doc = q.AttachPurchaseOrderDocument({7, wrapped, c.name});
    ASSERT_TRUE(doc) << c.name << ": " << doc.error().text();
    EXPECT_EQ(doc->ID, 11);
    EXPECT_EQ(doc->Version, 2);
    EXPECT_EQ(doc->ReplacedAt, std::nullopt);
    EXPECT_TRUE(doc->Active);
    auto sent = service.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/v1/purchase-orders/7/document");
    ASSERT_EQ(sent[0].files.size(), 1u);
    EXPECT_EQ(sent[0].files[0].field, "document");
    EXPECT_EQ(sent[0].files[0].file_name, c.sentAs) << c.name;
    // The service gets the decoded bytes, not the base64 text the page handed over.
    EXPECT_EQ(sent[0].files[0].content, kPDF);
  }
}

// While the page waits for a PDF to be attached or fetched, it asks how far the file has moved:
// an attached file gone whole while the service has yet to answer, a fetched one part of the way.
// Before and after the call nothing is under way.
TEST_F(PurchaseOrderDocumentTest, ThePageSeesHowFarTheFileHasMoved) {
  // 50016 bytes in all, well over the 1000 at which the download is held, so the halfway point
  // differs clearly from the end.
  const std::string pdf = "%PDF-1.7\n" + std::string(50000, 'x') + "\n%%EOF\n";
  const auto size = static_cast<std::int64_t>(pdf.size());
  using Progress = TransferProgress;
  // The call runs on a second thread while halfway is asked again and again about the progress
  // seen from this one.
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    apiclient::testing::FakeReply reply;  // held after its head and pause_at bytes until released
    std::function<Result<void>()> call;
    std::function<bool(const Progress&)> halfway;
  };
  const std::vector<Case> cases = {
      {"attach", "POST", "/v1/purchase-orders/7/document", {200, kDocument, {}, 0, 0},
       [&]() -> Result<void> {
         // The document is dropped and only failure is passed on, so that both operations fit one
         // function type.
         TRY(q.AttachPurchaseOrderDocument({7, base64::encode(pdf), "po.pdf"}));
         return {};
       },
       // The file and the form's few lines around it, and nothing of the reply yet.
       [&](const Progress& p) {
         // The total must exceed the file by less than 1024 bytes: for 50016 bytes, from 50017 to
         // 51039. Received stays 0 because the reply is held before its first body byte.
         return p.Sent == p.SendTotal && p.SendTotal > size && p.SendTotal < size + 1024 && p.Received == 0;
       }},
      {"view", "GET", "/v1/purchase-orders/7/document/content", {200, pdf, {}, 0, 1000},
       [&]() -> Result<void> {
         TRY(q.GetActivePurchaseOrderDocumentContent(7));
         return {};
       },
       [&](const Progress& p) { return p.Received == 1000 && p.Total == size && p.SendTotal == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A service per case, because its reply is held until release() and must not stall the shared
    // one.
    FakeService slow;
    slow.on(c.method, c.target, c.reply);
    testing::connectTo(slow.url());
    auto none = q.PurchaseOrderDocumentProgress();
    EXPECT_EQ(std::tuple(none.Received, none.Total, none.Sent, none.SendTotal), std::tuple(0, 0, 0, 0));

    // Written by the other thread and read only after join(), so it needs no lock.
    Result<void> done;
    std::thread transfer([&] { done = c.call(); });
    // A limit on the wait turns progress that never arrives into a failed expectation instead of
    // an endless loop.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Progress seen;
    // Keeps the sample it judged, so the expectation and its message below speak of that same
    // reading and not of a later one.
    while (!c.halfway(seen = q.PurchaseOrderDocumentProgress()) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Must not be an assertion: returning here would destroy a thread that has not been joined,
    // which ends the whole program.
    EXPECT_TRUE(c.halfway(seen)) << seen.Received << " of " << seen.Total << ", " << seen.Sent << " of " << seen.SendTotal;
    // Comes before join(), since the transfer cannot finish while the reply is held.
    slow.release();
    transfer.join();
    ASSERT_TRUE(done) << done.error().text();
    none = q.PurchaseOrderDocumentProgress();
    EXPECT_EQ(std::tuple(none.Received, none.Total, none.Sent, none.SendTotal), std::tuple(0, 0, 0, 0));
    testing::connectTo(service.url());  // lets go of the kept-alive connection, so `slow` stops at once
  }
}

TEST_F(PurchaseOrderDocumentTest, AttachRefusesBeforeSending) {
  // 20 MiB is 20971520 bytes, which takes 6990507 groups of 4 characters, or 27962028. The same
  // length without padding decodes to 20971521 bytes, so the length of the text alone cannot
  // decide and the decoded size has to be checked too.
  const std::size_t limitText = 27962028;  // the padded base64 length of 20 MiB
  // The byte in a base64 error counts from 0 in the text as given, line breaks included: in
  // "JV\nB*" the star is byte 4. For a short last group it is where that group starts, so
  // "JVBERi0" also gives 4.
  struct Case {
    const char* name;
    std::string data;
    std::string error;
  } cases[] = {
      {"white space only", " \n\t ", "choose a PDF to attach"},
      {"text over the limit", std::string(limitText + 1, 'A'), "the customer PO PDF is larger than 20 MB"},
      {"text at the limit, one byte too many once decoded", std::string(limitText, 'A'),
       "the customer PO PDF is larger than 20 MB"},
      {"a bad character", "JVB*RGF0YQ==",
       "the customer PO PDF content is not valid base64: illegal base64 data at input byte 3"},
      {"a bad character after a line break", "JV\nB*",
       "the customer PO PDF content is not valid base64: illegal base64 data at input byte 4"},
      {"a short last group", "JVBERi0",
       "the customer PO PDF content is not valid base64: illegal base64 data at input byte 4"},
      {"data after the padding", "JQ==JQ==",
       "the customer PO PDF content is not valid base64: illegal base64 data at input byte 4"},
  };
  for (const Case& c : cases) {
    auto r = q.AttachPurchaseOrderDocument({7, c.data, "po.pdf"});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
  // Checked once after the loop, so it covers all the cases: none of them may reach the service.
  EXPECT_TRUE(service.requests().empty());

  // Exactly 20 MiB is accepted.
  auto atLimit = decodePurchaseOrderPDFBase64(std::string(limitText - 1, 'A') + "=");
  // The single "=" makes the last group yield 2 bytes: 6990506 * 3 + 2 = 20971520, exactly the
  // limit.
  ASSERT_TRUE(atLimit) << atLimit.error().text();
  EXPECT_EQ(atLimit->size(), std::size_t{20} << 20);
}

TEST_F(PurchaseOrderDocumentTest, TheServicesRefusalReachesThePage) {
  // Takes the place of the successful reply set up for this route.
  service.on("POST", "/v1/purchase-orders/7/document",
             {422, R"({"error":"the customer PO PDF is password-protected; an unlocked copy is required"})"});
  auto r = q.AttachPurchaseOrderDocument({7, base64::encode(kPDF), "po.pdf"});
  ASSERT_FALSE(r);
  // The page gets the text of the "error" field alone, with no status code or prefix.
  EXPECT_EQ(r.error().text(), "the customer PO PDF is password-protected; an unlocked copy is required");
}

TEST_F(PurchaseOrderDocumentTest, StateKeepsTheActiveVersionAndEveryVersion) {
  // The active document appears twice, by itself and among the versions. The older version has
  // just three fields, which shows that absent ones do not make the reply fail.
  service.on("GET", "/v1/purchase-orders/7/document",
             {200, std::string(R"({"document":)") + kDocument + R"(,"versions":[)" + kDocument +
                       R"(,{"version":1,"active":false,"replacedAt":"2026-03-01T02:00:00Z"}]})"});
  auto state = q.GetPurchaseOrderDocumentState(7);
  ASSERT_TRUE(state) << state.error().text();
  ASSERT_TRUE(state->Document);
  EXPECT_EQ(state->Document->SHA256, "ab12");
  ASSERT_EQ(state->Versions.size(), 2u);
  EXPECT_EQ(state->Versions[1].Version, 1);
  ASSERT_TRUE(state->Versions[1].ReplacedAt);
  EXPECT_EQ(timefmt::rfc3339(*state->Versions[1].ReplacedAt), "2026-03-01T02:00:00Z");

  // A null document with an empty list and a reply without either key must give the same empty
  // state.
  for (const char* none : {R"({"document":null,"versions":[]})", "{}"}) {
    service.on("GET", "/v1/purchase-orders/8/document", {200, none});
    auto empty = q.GetPurchaseOrderDocumentState(8);
    ASSERT_TRUE(empty) << none;
    // Both keys are still written, as null and an empty list, so the page need not handle missing
    // ones.
    EXPECT_EQ(to_json(*empty), R"({"Document":null,"Versions":[]})") << none;
  }
}

TEST_F(PurchaseOrderDocumentTest, DownloadsCarryTheirHeaders) {
  // The quoted file name holds escaped backslashes; once unescaped it is a Windows path, and only
  // its last part, "po.pdf", is kept.
  service.on("GET", "/v1/purchase-orders/7/document/content",
             {200, kPDF,
              {{"Content-Type", "application/x-pdf"},
               {"Content-Disposition", R"(attachment; filename="C:\\scans\\po.pdf")"},
               {"X-Document-SHA256", "ab12"},
               {"X-Document-Version", "3"}}});
  auto active = q.GetActivePurchaseOrderDocumentContent(7);
  ASSERT_TRUE(active) << active.error().text();
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*active, (PurchaseOrderDocumentContentDTO{base64::encode(kPDF), "application/x-pdf", "po.pdf", "ab12", 3}));

  // "v3" is not a number, so the version becomes 0 and the download still succeeds; with no
  // disposition header the default file name is used.
  service.on("GET", "/v1/purchase-orders/7/documents/2/content", {200, kPDF, {{"X-Document-Version", "v3"}}});
  auto version = q.GetPurchaseOrderDocumentVersionContent(7, 2);
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_EQ(version->Version, 0);
  EXPECT_EQ(version->Filename, "customer-po.pdf");

  service.on("GET", "/v1/purchase-orders/7/documents/4/content", {404, R"({"error":"customer PO document not found"})"});
  EXPECT_EQ(q.GetPurchaseOrderDocumentVersionContent(7, 4).error().text(), "customer PO document not found");

  // Without headers: the defaults.
  auto bare = purchaseOrderDocumentContent({"x", {}});
  EXPECT_EQ(bare, (PurchaseOrderDocumentContentDTO{"eA==", "application/pdf", "customer-po.pdf", "", 0}));
  // The member pointer names the field to compare. The rows cover a percent-encoded UTF-8 name, a
  // header with no name, and "a/b/", where the trailing slash is passed over and "b" remains.
  struct Header {
    const char* name;
    const char* value;
    std::string PurchaseOrderDocumentContentDTO::*field;
    const char* want;
  } headers[] = {
      {"Content-Disposition", "attachment; filename*=UTF-8''pesanan%20%C3%A9.pdf", &PurchaseOrderDocumentContentDTO::Filename,
       "pesanan \xC3\xA9.pdf"},
      {"Content-Disposition", "attachment", &PurchaseOrderDocumentContentDTO::Filename, "customer-po.pdf"},
      {"Content-Disposition", "attachment; filename=\"a/b/\"", &PurchaseOrderDocumentContentDTO::Filename, "b"},
  };
  for (const Header& h : headers) {
    auto got = purchaseOrderDocumentContent({"", {{{h.name, h.value}}}});
    EXPECT_EQ(got.*h.field, h.want) << h.value;
  }
  // The whole value must be one number with at most one sign. 2147483648 is one more than a 32-bit
  // int holds and gives 0 instead of wrapping round; a leading blank also gives 0.
  for (auto [value, want] : std::initializer_list<std::pair<const char*, int>>{
           {"+7", 7}, {"-2", -2}, {"2147483648", 0}, {" 3", 0}, {"", 0}, {"+-3", 0}, {"-+3", 0}, {"+", 0}}) {
    EXPECT_EQ(purchaseOrderDocumentContent({"", {{{"X-Document-Version", value}}}}).Version, want) << value;
  }

  // A version that cannot exist is refused first, even signed out.
  testing::signOut();
  // Forgets the downloads above, so that the empty list at the end speaks only of the refused
  // calls.
  service.clear_requests();
  for (int v : {0, -1}) EXPECT_EQ(q.GetPurchaseOrderDocumentVersionContent(7, v).error().text(), "document version must be positive");
  // Version 1 passes the version check and then meets the sign-in check, which shows the order of
  // the two.
  EXPECT_EQ(q.GetPurchaseOrderDocumentVersionContent(7, 1).error().text(), "not signed in");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(PurchaseOrderDocumentTest, RemoveSendsTheConfirmationAsGiven) {
  service.on("DELETE", "/v1/purchase-orders/7/document", {200, kDocument});
  // An unconfirmed removal is sent as well: false travels in the body for the service to judge,
  // and is not refused or dropped on this side.
  for (bool confirmed : {true, false}) {
    service.clear_requests();
    auto removed = q.RemovePurchaseOrderDocument(7, confirmed);
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_EQ(removed->UUID, "d-u");
    auto sent = service.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].body, confirmed ? R"({"confirmed":true})" : R"({"confirmed":false})");
  }
}

}  // namespace
}  // namespace kivo::backend
