// Reconciliation sessions between the service and the page: the id check, times in their own offset,
// stored JSON values as plain values and back, and what a save leaves to the service.
#include "backend/purchase_orders/po_reconciliation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/apiclient/fake_service.h"
#include "backend/apicontract/purchase_orders.h"
#include "backend/session/service_client.h"
#include "backend/testing/stand_in_service.h"

namespace kivo::backend {
namespace {

using apiclient::testing::FakeService;

// One full session reply shared by the load, list and save tests. Its times take four forms: a
// fraction with +07:00, a plain Z, a fraction with -05:30, and +00:00. The stored values vary too:
// a number, an object with b before a, a null and a string.
constexpr const char* kSession = R"({
  "ID": 3, "PurchaseOrderID": 42, "SourceQuotationID": 9, "SourceRevision": 1, "POVersion": 5,
  "Active": true, "ReadOnly": false, "CreatedBy": 2,
  "CreatedAt": "2026-03-05T10:11:12.123456+07:00", "UpdatedAt": "2026-03-05T03:11:12Z",
  "LineIdentities": [{"Key": "id:70", "ID": 70, "Removed": false}, {"Key": "client:a", "ID": null, "Removed": true}],
  "Items": [{
    "Key": "line:1:qty", "Field": "quantity", "Kind": "line_value", "LineKey": "id:70", "SourceLineRef": null,
    "Label": "Quantity", "POValue": 12345, "SourceValue": {"b": 1, "a": [true, "x"]}, "Status": "open",
    "Resolution": null, "ActorID": 2, "UpdatedAt": "2026-03-05T10:11:12.5-05:30",
    "History": [{"Kind": "seed", "SourceLineRef": "1.2", "POValue": null, "SourceValue": "7", "Status": "open",
                 "Resolution": "kept_po", "ActorID": 2, "At": "2026-03-05T03:11:12+00:00"}],
    "HistoryCount": 31, "EverAcknowledged": true
  }]
})";

// gate must stay declared above q, which is constructed from it. GoogleTest builds a new fixture
// for each test, so registered replies and recorded requests don't carry over from one test to the
// next.
class POReconciliationTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::connectTo(service.url()); }
  // The save test has already signed out and cleared the API itself by the time this runs, so both
  // calls have to bear being repeated.
  void TearDown() override {
    testing::signOut();
    ConfigureAPI(nullptr);  // closes the kept-alive connection before the service stops
  }
  FakeService service;
  SignInGate gate;
  Reconciliation q{gate};
};

TEST(POReconciliationIDTest, OnlyAPositiveDecimalNamesAnOrder) {
  // Surrounding whitespace and one leading plus are accepted, and the range runs up to the largest
  // int64, 9223372036854775807.
  for (auto [text, want] : std::initializer_list<std::pair<const char*, std::int64_t>>{
           {"42", 42}, {" 42\n", 42}, {"+42", 42}, {"9223372036854775807", INT64_MAX}}) {
    auto id = parsePOReconciliationID(text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(*id, want) << text;
  }
  // The entries cover trailing text, zero, a negative, nothing left after trimming, two signs, a
  // hex prefix, an inner space, one past the int64 maximum, and a sign without digits. All of them
  // give the same error.
  for (const char* bad : {"42a", "0", "-3", "", "  ", "+-4", "0x2a", "4 2", "9223372036854775808", "+"}) {
    auto id = parsePOReconciliationID(bad);
    ASSERT_FALSE(id) << bad;
    EXPECT_TRUE(is(id.error(), apicontract::ErrPurchaseOrderNotFound)) << bad;
  }
}

// The two directions aren't mirror images: text that isn't JSON reaches the page as a quoted
// string, yet broken JSON coming back from the page is stored as null.
TEST(POReconciliationValueTest, StoredValuesAndPageValues) {
  struct ToPage {
    const char* raw;
    const char* page;  // "" is null
  } toPage[] = {
      {"", ""}, {"null", ""}, {"  ", ""}, {" null ", ""}, {"12345", "12345"},
      {R"({"b":1,"a":2})", R"({"b":1,"a":2})"}, {"not json", R"("not json")"}, {R"("text")", R"("text")"},
  };
  // Null is empty text on the page side, whether the stored text was empty, blank or a padded
  // null. An object passes through with its key order kept, b before a.
  for (const auto& c : toPage) EXPECT_EQ(rawToAny(RawJSON{c.raw}).text, c.page) << c.raw;

  struct ToStore {
    const char* page;
    const char* raw;
  } toStore[] = {
      {"", "null"}, {"null", "null"}, {"12345", "12345"}, {R"({"b":1,"a":{"d":0,"c":1}})", R"({"a":{"c":1,"d":0},"b":1})"},
      {"{broken", "null"},
  };
  // Storing writes the keys sorted, nested ones included: b, then a holding d and c, comes out as
  // a holding c and d, then b. The page's key order therefore doesn't affect the stored text.
  for (const auto& c : toStore) EXPECT_EQ(anyToRaw(RawJSON{c.page}).text, c.raw) << c.page;
}

TEST_F(POReconciliationTest, LoadGivesThePageTextTimesAndPlainValues) {
  service.on("GET", "/v1/purchase-orders/42/reconciliation", {200, kSession});
  // The padded id has to be trimmed before the path is built, or the request would miss the reply
  // registered for 42.
  auto s = q.LoadPOReconciliation(" 42 ");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(service.requests().at(0).target, "/v1/purchase-orders/42/reconciliation");
  // The fraction is cut and the written offset stays, so 10:11:12.123456+07:00 gives
  // 10:11:12+07:00 rather than a UTC time.
  EXPECT_EQ(s->CreatedAt, "2026-03-05T10:11:12+07:00");
  EXPECT_EQ(s->UpdatedAt, "2026-03-05T03:11:12Z");
  ASSERT_EQ(s->LineIdentities.size(), 2u);
  EXPECT_EQ(s->LineIdentities[1], (POReconciliationLineIdentity{"client:a", std::nullopt, true}));
  ASSERT_EQ(s->Items.size(), 1u);
  const POReconciliationItem& item = s->Items[0];
  // The half second is dropped, not rounded up to 13.
  EXPECT_EQ(item.UpdatedAt, "2026-03-05T10:11:12-05:30");
  EXPECT_EQ(item.LineKey, "id:70");
  EXPECT_EQ(item.SourceLineRef, std::nullopt);
  ASSERT_EQ(item.History.size(), 1u);
  // A zero offset is written as Z, so +00:00 changes form here.
  EXPECT_EQ(item.History[0].At, "2026-03-05T03:11:12Z");
  EXPECT_EQ(item.History[0].Resolution, "kept_po");
  // What the service knows of the events the reply left out reaches the page.
  EXPECT_EQ(item.HistoryCount, 31);
  EXPECT_EQ(item.EverAcknowledged, true);

  // Parsing the page's JSON again makes types count: 12345 must be a number, while "7" has to stay
  // a string. Comparing parsed objects ignores key order.
  auto page = nlohmann::json::parse(to_json(*s));
  EXPECT_EQ(page["Items"][0]["POValue"], 12345);
  EXPECT_EQ(page["Items"][0]["SourceValue"], nlohmann::json::parse(R"({"b":1,"a":[true,"x"]})"));
  EXPECT_TRUE(page["Items"][0]["History"][0]["POValue"].is_null());
  EXPECT_EQ(page["Items"][0]["History"][0]["SourceValue"], "7");
  EXPECT_EQ(page["Items"][0]["HistoryCount"], 31);
  EXPECT_EQ(page["Items"][0]["EverAcknowledged"], true);

  // The service's refusal is the page's text; a bad time in a reply is a reply that does not read.
  service.on("GET", "/v1/purchase-orders/43/reconciliation", {404, R"({"error":"no reconciliation recorded"})"});
  EXPECT_EQ(q.LoadPOReconciliation("43").error().text(), "no reconciliation recorded");
  // The HTTP status is 200 here, so the error comes from reading the body; the prefix tells it
  // apart from a refusal, whose text is passed on bare.
  service.on("GET", "/v1/purchase-orders/44/reconciliation", {200, R"({"CreatedAt":"yesterday"})"});
  EXPECT_TRUE(q.LoadPOReconciliation("44").error().text().starts_with("read server response: "));

  // A session without lists still gives the page lists, and the zero time for absent times.
  service.on("GET", "/v1/purchase-orders/45/reconciliation", {200, R"({"ID":1})"});
  auto bare = q.LoadPOReconciliation("45");
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(bare->CreatedAt, "0001-01-01T00:00:00Z");
  // Searches the raw text, since an empty list has to be written as [] and not as null.
  EXPECT_NE(to_json(*bare).find(R"("LineIdentities":[],"Items":[])"), std::string::npos);
}

TEST_F(POReconciliationTest, ListKeepsEveryGenerationInOrder) {
  // kSession is embedded whole in the newer generation, so time conversion is checked inside a
  // nested session too. The older one holds only an ID.
  service.on("GET", "/v1/purchase-orders/42/reconciliation-sessions",
             {200, std::string(R"({"PurchaseOrderID":42,"POVersion":6,"Sessions":[{"Generation":2,"SourceAvailable":true,)"
                               R"("RepairCorrectionID":17,"Session":)") +
                       kSession + R"(},{"Generation":1,"SourceAvailable":false,"RepairCorrectionID":null,"Session":{"ID":1}}]})"});
  auto all = q.ListPOReconciliationSessions("42");
  ASSERT_TRUE(all) << all.error().text();
  // The list carries its own version, 6, while the embedded session says 5, so mixing them up
  // would show.
  EXPECT_EQ(all->POVersion, 6);
  ASSERT_EQ(all->Sessions.size(), 2u);
  EXPECT_EQ(all->Sessions[0].Generation, 2);
  EXPECT_EQ(all->Sessions[0].RepairCorrectionID, 17);
  EXPECT_EQ(all->Sessions[0].Session.CreatedAt, "2026-03-05T10:11:12+07:00");
  EXPECT_EQ(all->Sessions[1].RepairCorrectionID, std::nullopt);
  EXPECT_FALSE(all->Sessions[1].SourceAvailable);
}

TEST_F(POReconciliationTest, SaveSendsThePathsOrderAndLeavesTimesActorAndHistoryToTheService) {
  service.on("PUT", "/v1/purchase-orders/9/reconciliation", {200, kSession});
  // Fields the save must replace get values that would be visible in the body: order 7, actor 99,
  // real times and a history entry. CreatedBy isn't among them and is sent as 2.
  POReconciliationSession page;
  page.ID = 3;
  page.PurchaseOrderID = 7;  // the path wins
  page.POVersion = 5;
  page.Active = true;
  page.CreatedBy = 2;
  page.CreatedAt = "2026-03-05T10:11:12+07:00";
  page.LineIdentities = {{"id:70", 70, false}};
  POReconciliationItem item;
  item.Key = "k";
  item.Field = "quantity";
  item.Kind = "line_value";
  item.LineKey = "id:70";
  item.Label = "Quantity";
  item.POValue = RawJSON{"12345"};
  item.SourceValue = RawJSON{R"({"z":1,"a":2})"};
  item.Status = "resolved";
  item.Resolution = "kept_po";
  item.ActorID = 99;
  item.UpdatedAt = "2026-03-05T10:11:12Z";
  // The entry's "t" is no readable time, yet the save succeeds, because history isn't sent.
  item.History = {{"seed", std::nullopt, RawJSON{"1"}, RawJSON{"2"}, "open", std::nullopt, 99, "t"}};
  page.Items = {item};

  auto saved = q.SavePOReconciliation("9", page);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->ID, 3);

  auto sent = service.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  // Compares the exact text, so field order counts as well. SourceValue has its keys sorted, a
  // before z, and HistoryCount and EverAcknowledged don't appear at all.
  EXPECT_EQ(sent[0].body,
            R"({"ID":3,"PurchaseOrderID":9,"SourceQuotationID":0,"SourceRevision":0,"POVersion":5,"Active":true,)"
            R"("ReadOnly":false,"CreatedBy":2,"CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z",)"
            R"("LineIdentities":[{"Key":"id:70","ID":70,"Removed":false}],"Items":[{"Key":"k","Field":"quantity",)"
            R"("Kind":"line_value","LineKey":"id:70","SourceLineRef":null,"Label":"Quantity","POValue":12345,)"
            R"("SourceValue":{"a":2,"z":1},"Status":"resolved","Resolution":"kept_po","ActorID":0,)"
            R"("UpdatedAt":"0001-01-01T00:00:00Z","History":null}]})");

  // An id that names no order is refused after the sign-in and before anything is sent.
  service.clear_requests();
  for (const char* bad : {"0", "-3", "x"}) EXPECT_EQ(q.SavePOReconciliation(bad, page).error().text(), "purchase order not found");
  // With no API configured the bad id still gets the not-found text, so the id is checked before
  // the client is needed.
  ConfigureAPI(nullptr);
  EXPECT_EQ(q.LoadPOReconciliation("x").error().text(), "purchase order not found");
  // Signed out, the same bad id gives the sign-in error instead, which fixes the order: sign-in,
  // then id, then client.
  testing::signOut();
  EXPECT_EQ(q.LoadPOReconciliation("x").error().text(), "not signed in");
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace kivo::backend
