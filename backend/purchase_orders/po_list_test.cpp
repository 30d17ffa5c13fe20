// The purchase-order list and the source picker: the queries as sent and the replies as copied.
#include <gtest/gtest.h>

#include "backend/apiclient/fake_service.h"
#include "backend/purchase_orders/purchase_orders.h"
#include "backend/session/service_client.h"
#include "backend/testing/stand_in_service.h"

namespace kivo::backend {
namespace {

using apiclient::testing::FakeService;

// Each case gives the whole query, so it checks which keys are present as well as their order and
// encoding. Sorting is by key: customerId comes ahead of page although page is added first. In the
// encoded text a space becomes "+", "&" becomes %26, and "Ä" becomes its two UTF-8 bytes, %C3%84.
TEST(PurchaseOrderListQueryTest, FiltersAreTrimmedSortedAndEncoded) {
  struct Case {
    const char* name;
    PurchaseOrderListQuery query;
    const char* want;
  } cases[] = {
      {"nothing set", {}, "page=1"},
      {"negative page", {.Page = -2}, "page=1"},
      {"search keeps its spaces", {.Search = " pump A&B ", .Page = 3}, "page=3&search=+pump+A%26B+"},
      {"search of spaces only", {.Search = "   "}, "page=1"},
      {"filters trimmed",
       {.State = " saved ", .ReceivedFrom = "2026-01-01 ", .ReceivedTo = " 2026-01-31", .PageSize = 25},
       "page=1&page_size=25&receivedFrom=2026-01-01&receivedTo=2026-01-31&state=saved"},
      {"negative page size goes as is", {.PageSize = -1}, "page=1&page_size=-1"},
      {"source missing any is no filter", {.SourceMissing = " any "}, "page=1"},
      {"source missing only", {.SourceMissing = "only"}, "page=1&sourceMissing=only"},
      {"customers in order, ahead of page", {.CustomerIDs = {5, 3}}, "customerId=5&customerId=3&page=1"},
      {"non-ASCII is percent-encoded", {.Search = "PT Ä/1"}, "page=1&search=PT+%C3%84%2F1"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(purchaseOrderListQuery(c.query), c.want) << c.name;
}

// The source picker's query has its own rules: a page of 0 goes as 1, the search keeps its spaces,
// and an excluded order is sent for a positive id but not for 0 or -4.
TEST(POSourceQueryTest, OnlyWhatIsSetIsSent) {
  struct Case {
    POSourceQuery query;
    const char* want;
  } cases[] = {
      {{}, "page=1"},
      {{.Search = " 1507 ", .Page = 2}, "page=2&search=+1507+"},  // not trimmed here
      {{.Page = 0, .HideUsed = true, .ExcludePOID = 12}, "excludePOId=12&hideUsed=true&page=1"},
      {{.ExcludePOID = 0}, "page=1"},
      {{.ExcludePOID = -4}, "page=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(poSourceQuery(c.query), c.want) << c.want;
}

// Gives each test a fake service of its own. The calls pass the gate's user check first, so the
// connection has to be set up before any of them can reach a registered reply.
class POListTest : public ::testing::Test {
 protected:
  // The members are built before SetUp runs, so the service already has its address here.
  void SetUp() override { testing::connectTo(service.url()); }
  void TearDown() override {
    testing::signOut();
    ConfigureAPI(nullptr);  // closes the kept-alive connection before the service stops
  }
  FakeService service;
  // Declared ahead of q, which is constructed from it.
  SignInGate gate;
  PurchaseOrders q{gate};
};

TEST_F(POListTest, ListRowsAreCopiedAsSent) {
  // The reply is registered under the full path with its sorted query, so the request has to be
  // encoded the same way to get it.
  service.on("GET", "/v1/purchase-orders?customerId=5&page=2&state=draft",
             {200, R"({"purchaseOrders":[{"uuid":"u","state":"draft","poNumber":"PO-1","id":7,"customerId":5,)"
                   R"("sourceRevision":1,"sourceMissing":true,"sourceState":"Live"}],"customers":[{"name":"PT A","id":5}],)"
                   R"("page":2,"pageSize":15,"total":16,"totalPages":2})"});
  auto page = q.ListPurchaseOrders({.State = "draft", .CustomerIDs = {5}, .Page = 2});
  ASSERT_TRUE(page) << page.error().text();
  // Stops the test here on a wrong count, before the first row is indexed.
  ASSERT_EQ(page->PurchaseOrders.size(), 1u);
  // The list is not normalised: the service's state and flag go through as they are.
  EXPECT_EQ(page->PurchaseOrders[0].SourceState, "Live");
  EXPECT_TRUE(page->PurchaseOrders[0].SourceMissing);
  EXPECT_EQ(page->Customers, (std::vector<PurchaseOrderListCustomerDTO>{{"PT A", 5}}));
  EXPECT_EQ(page->TotalPages, 2);

  // A reply with nothing but the page number leaves the other fields at their defaults. The page
  // then gets empty arrays and zeros, not nulls or missing keys.
  service.on("GET", "/v1/purchase-orders?page=1", {200, R"({"page":1})"});
  auto empty = q.ListPurchaseOrders({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(to_json(*empty), R"({"PurchaseOrders":[],"Customers":[],"Page":1,"PageSize":0,"Total":0,"TotalPages":0})");

  // Registered again for the same route, this reply takes over from the one above. Its body is not
  // JSON, and the caller gets a fixed message instead of the HTML.
  service.on("GET", "/v1/purchase-orders?page=1", {500, "<html>"});
  EXPECT_EQ(q.ListPurchaseOrders({}).error().text(), "server request failed");
}

TEST_F(POListTest, SourcePickerRepliesAreCopied) {
  // The second quotation carries just activePO and id, so the decode also has to accept rows with
  // missing keys.
  service.on("GET", "/v1/po-sources?hideUsed=true&page=1",
             {200, R"({"quotations":[{"activePO":{"id":9,"state":"saved"},"id":42,"quoteNumber":"1507260042",)"
                   R"("subject":"Pompa","customerName":"PT A","latestRevision":2,"issuedRevisionCount":3},)"
                   R"({"activePO":null,"id":43}],"page":1,"pageSize":20,"total":2,"totalPages":1})"});
  auto page = q.ListPOSourceQuotations({.HideUsed = true});
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->Quotations.size(), 2u);
  // The DTO is filled in its declaration order, not the reply's: the last three numbers are the id
  // 42, the latest revision 2 and the issued count 3.
  EXPECT_EQ(page->Quotations[0], (POSourceQuotationDTO{POSourceActivePODTO{9, "saved"}, "1507260042", "Pompa", "PT A",
                                                       42, 2, 3}));
  // A JSON null becomes an empty optional, which is how a quotation without an active order is
  // told apart.
  EXPECT_FALSE(page->Quotations[1].ActivePO);

  service.on("GET", "/v1/po-sources/42/revisions",
             {200, R"({"quotationId":42,"quoteNumber":"1507260042","revisions":[{"revision":2,"issuedAt":"b"},)"
                   R"({"revision":0,"issuedAt":"a"}]})"});
  auto revisions = q.ListPOSourceRevisions(42);
  ASSERT_TRUE(revisions) << revisions.error().text();
  // Revisions stay in the order sent, 2 before 0, and 0 is a revision like any other.
  EXPECT_EQ(revisions->Revisions, (std::vector<POSourceRevisionDTO>{{"b", 2}, {"a", 0}}));
  EXPECT_EQ(revisions->QuotationID, 42);

  service.on("GET", "/v1/po-sources/43/occupancy", {200, R"({"quotationId":43,"activePO":null})"});
  auto free = q.GetPOSourceOccupancy(43);
  ASSERT_TRUE(free);
  EXPECT_EQ(*free, (POSourceOccupancyDTO{std::nullopt, 43}));
  // An active order sent without its state still decodes, with the state left empty.
  service.on("GET", "/v1/po-sources/42/occupancy", {200, R"({"quotationId":42,"activePO":{"id":9}})"});
  EXPECT_EQ(q.GetPOSourceOccupancy(42).value(), (POSourceOccupancyDTO{POSourceActivePODTO{9, ""}, 42}));
}

// A source that fails validation comes back as a successful result with Valid false and a reason;
// the error side is for calls that fail.
TEST_F(POListTest, AnInvalidSourceIsAnAnswer) {
  service.on("POST", "/v1/po-sources/validate",
             {200, R"({"quotation":{"id":42},"reason":"revision_not_found","quotationId":42,"revisionNumber":0,"valid":false})"});
  auto v = q.ValidatePOSource({42, 0});
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, (POSourceValidationDTO{"revision_not_found", 42, 0, false}));
  auto sent = service.requests();
  // Exactly one request means that the body checked next is the validation's own. Revision 0 has
  // to appear in it and not be dropped as a default.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"quotationId":42,"revisionNumber":0})");
  // The quotation row is the service's business, not the page's.
  EXPECT_EQ(to_json(*v), R"({"Reason":"revision_not_found","QuotationID":42,"RevisionNumber":0,"Valid":false})");
}

}  // namespace
}  // namespace kivo::backend
