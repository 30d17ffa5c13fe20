#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <map>
#include <thread>

#include "backend/apiclient/fake_service.h"
#include "backend/archive/archive.h"
#include "backend/hooks/direct_database.h"
#include "backend/session/service_client.h"
#include "backend/testing/stand_in_service.h"
#include "base/time.h"

namespace kivo::backend {
namespace {

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::connectTo(service.url()); }
  void TearDown() override { testing::signOut(); }
  testing::StandInService service;
  SignInGate gate;
  Archive q{gate};
};

TEST_F(ArchiveTest, ListQuotationsKeepsRowsAsSent) {
  service.on("GET", "/v1/quotations", 200,
             R"({"quotations":[)"
             R"({"quoteNumber":"1507260002","customerName":"PT Dua","subject":"Pompa","currency":"usd ",)"
             R"("createdAt":"2026-03-05T10:00:00Z","displayGrand":"1,234.56","id":12,"grandTotal":123456,"revision":2},)"
             R"({"quoteNumber":"1507260001","customerName":"PT Satu","subject":"Panel","createdAt":"2026-03-01T00:00:00Z",)"
             R"("displayGrand":"873","id":11,"grandTotal":873,"revision":0}]})");
  auto listed = q.ListQuotations();
  ASSERT_TRUE(listed) << listed.error().text();
  auto rows = from_json<std::vector<ArchivedQuotationSummary>>(listed->json);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0), (ArchivedQuotationSummary{"1507260002", "PT Dua", "Pompa", "usd ",
                                                   *timefmt::parse_rfc3339("2026-03-05T10:00:00Z"), "1,234.56", 12,
                                                   123456, 2}));
  EXPECT_EQ(rows->at(1).Currency, "");  // absent, and not normalised in the list
  EXPECT_EQ(service.requests().at(0).target, "/v1/quotations");

  service.on("GET", "/v1/quotations", 200, "{}");
  auto none = q.ListQuotations();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->json, "[]");

  // The service writes creation times in RFC 3339; a list with anything else there is not shown.
  service.on("GET", "/v1/quotations", 200,
             R"({"quotations":[{"quoteNumber":"1507260001","createdAt":"2026-03-01","id":11,"revision":0}]})");
  auto refused = q.ListQuotations();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "read server response: QuotationListResponse.quotations: [0]: ArchivedQuotationSummary.createdAt: "
            "parse time 2026-03-01: not an RFC 3339 time");
}

// The page gets the list as the record codec writes it, keyed by the members' names, through the
// bound method as the window and the bridge call it.
TEST_F(ArchiveTest, ListReachesThePageInItsBindingsKeys) {
  service.on("GET", "/v1/quotations", 200,
             R"({"quotations":[{"quoteNumber":"1507260002","customerName":"PT \"Dua\"","subject":"Pompa",)"
             R"("currency":"usd ","createdAt":"2026-03-05T17:00:00+07:00","displayGrand":"1,234.56","id":12,)"
             R"("grandTotal":123456,"revision":2}]})");
  bind::Dispatcher d;
  bindArchive(d, q);
  auto reply = d.call("Quotation", "ListQuotations", "[]");
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply,
            R"([{"QuoteNumber":"1507260002","CustomerName":"PT \"Dua\"","Subject":"Pompa","Currency":"usd ",)"
            R"("CreatedAt":"2026-03-05T10:00:00Z","DisplayGrand":"1,234.56","ID":12,"GrandTotal":123456,)"
            R"("RevisionNumber":2}])");
  // The bindings still see a list of summaries.
  for (const auto& object : d.objects())
    for (const auto& m : object.methods)
      if (m.name == "ListQuotations") {
        ASSERT_NE(m.signature.result, nullptr);
        EXPECT_EQ(m.signature.result, &codec_of<std::vector<ArchivedQuotationSummary>>());
      }
}

// A list refused as busy (slots held by other lists) is asked for once more before the person is
// told; any other refusal is told at once.
TEST_F(ArchiveTest, ABusyListIsAskedForOnceMore) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    std::size_t asked;
    const char* told;
  };
  const Case cases[] = {
      {"busy", 503, R"({"error":"the service is busy: every archive list slot is taken","code":"busy"})", 2,
       "the service is busy: every archive list slot is taken"},
      {"database away", 503, R"({"error":"the database is not answering","code":"unavailable"})", 1,
       "the database is not answering"},
      {"fault", 500, R"({"error":"internal error","code":"internal"})", 1, "internal error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clear();
    service.on("GET", "/v1/quotations", c.status, c.body);
    auto rows = q.ListQuotations();
    ASSERT_FALSE(rows);
    EXPECT_NE(rows.error().text().find(c.told), std::string::npos) << rows.error().text();
    EXPECT_EQ(service.requests().size(), c.asked);
  }
}

// A list long enough that a reader held after its first 1,000 bytes is part-way through it.
std::string sixtyQuotations() {
  std::string list = R"({"quotations":[)";
  for (int id = 60; id > 0; --id) {
    if (id != 60) list += ",";
    list += R"({"quoteNumber":"15072600)" + std::to_string(10 + id) + R"(","customerName":"PT Satu","subject":"Panel",)"
            R"("createdAt":"2026-03-01T00:00:00Z","displayGrand":"873","id":)" + std::to_string(id) +
            R"(,"grandTotal":873,"revision":0})";
  }
  return list + "]}";
}

// While the page waits for a long list it asks, call after call, how far the list has come: the
// reply's bytes so far, the length its head announced, and whether its head said the list was still
// being made; once the list has come, nothing is read.
TEST_F(ArchiveTest, ThePageSeesHowFarTheListHasCome) {
  const std::string list = sixtyQuotations();
  bind::Dispatcher d;
  bindArchive(d, q);
  const std::string nothing = R"({"Received":0,"Total":0,"Preparing":false,"Rows":0})";
  for (const bool preparing : {false, true}) {
    SCOPED_TRACE(preparing ? "being prepared" : "whole");
    apiclient::testing::FakeService slow;
    apiclient::testing::FakeReply reply{200, list, {}, 0, 1000};
    if (preparing) reply.headers.emplace_back("X-Being-Prepared", "true");
    slow.on("GET", "/v1/quotations", reply);
    testing::connectTo(slow.url());
    EXPECT_EQ(d.call("Quotation", "ListProgress", "[]").value_or("failed"), nothing);

    Result<std::string> rows;
    std::thread listing([&] { rows = d.call("Quotation", "ListQuotations", "[]"); });
    const std::string halfway = R"({"Received":1000,"Total":)" + std::to_string(list.size()) +
                                R"(,"Preparing":)" + (preparing ? "true" : "false") + R"(,"Rows":0})";
    std::string seen;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((seen = d.call("Quotation", "ListProgress", "[]").value_or("failed")) != halfway &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(seen, halfway);
    slow.release();
    listing.join();
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_TRUE(rows->starts_with(R"([{"QuoteNumber":"1507260070")")) << *rows;
    EXPECT_EQ(d.call("Quotation", "ListProgress", "[]").value_or("failed"), nothing);
    testing::connectTo(service.url());  // lets go of the kept-alive connection, so `slow` stops at once
  }
}

// A list read the person's change made stale is stopped at the page's word: its call ends at once
// with the stop named, the link carries none of the rest, and the next read is watched afresh.
TEST_F(ArchiveTest, AStoppedListReadEndsAndMovesNoMore) {
  const std::string list = sixtyQuotations();
  apiclient::testing::FakeService slow;
  slow.on("GET", "/v1/quotations", {200, list, {}, 0, 1000});
  testing::connectTo(slow.url());
  bind::Dispatcher d;
  bindArchive(d, q);

  Result<std::string> rows;
  std::thread listing([&] { rows = d.call("Quotation", "ListQuotations", "[]"); });
  const std::string halfway = R"({"Received":1000,"Total":)" + std::to_string(list.size()) + R"(,"Preparing":false,"Rows":0})";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (d.call("Quotation", "ListProgress", "[]").value_or("failed") != halfway && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(d.call("Quotation", "StopListQuotations", "[]"));
  // The service still holds the rest back: only the stop can end the call.
  listing.join();
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().text().find(apiclient::ErrTransferStopped.text()), std::string::npos) << rows.error().text();
  EXPECT_EQ(d.call("Quotation", "ListProgress", "[]").value_or("failed"), R"({"Received":0,"Total":0,"Preparing":false,"Rows":0})");
  slow.release();
  testing::connectTo(service.url());
}

// A read stopped for the person's change lets go of its connection as its call ends, whether the
// service had sent part of the list or only its head: over a slow link it would otherwise hold the
// connection, and the link, until the service gave up on it.
TEST_F(ArchiveTest, AStoppedListReadLetsGoOfItsConnectionAtOnce) {
  const std::string list = sixtyQuotations();
  for (const std::size_t sent : {std::size_t{0}, std::size_t{1000}}) {
    SCOPED_TRACE(sent == 0 ? "only the head sent" : "part of the list sent");
    apiclient::testing::FakeService slow;
    slow.on("GET", "/v1/quotations", {200, list, {}, 0, sent});
    testing::connectTo(slow.url());
    auto client = api();
    ASSERT_TRUE(client) << client.error().text();
    bind::Dispatcher d;
    bindArchive(d, q);

    Result<std::string> rows;
    std::thread listing([&] { rows = d.call("Quotation", "ReadQuotationList", "[0,3]"); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((slow.requests().empty() || (*client)->OpenConnections() == 0) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ((*client)->OpenConnections(), 1u);
    ASSERT_TRUE(d.call("Quotation", "StopListQuotations", "[]"));
    listing.join();
    ASSERT_FALSE(rows);
    // The service still holds the rest back; only the host can have closed the connection.
    EXPECT_EQ((*client)->OpenConnections(), 0u);
    slow.release();
    testing::connectTo(service.url());
  }
}

// A sign-in check held until the test lets it go, as a slow one would hold a read being set up.
class HeldSignInCheck : public QuotationAuthService {
 public:
  Result<void> CurrentUser() override {
    std::unique_lock lock(mu_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return let_go_; });
    return {};
  }
  Result<void> RequireAdmin() override { return CurrentUser(); }
  void awaitEntered() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void letGo() {
    std::lock_guard lock(mu_);
    let_go_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool entered_ = false, let_go_ = false;
};

// The page stops the reads its change made stale, and a read it asked for just before may still be
// being set up in the host when the stop comes: that read is stopped as well, never left to hold a
// connection, and the link, for a list nobody will show. Counted at the service's end: the stale
// read sends for the list only if it was not stopped, and a reply held part-way keeps a connection
// open only while the host still reads it.
TEST_F(ArchiveTest, AStopReachesAReadStillBeingSetUp) {
  const std::string list = sixtyQuotations();
  apiclient::testing::FakeService slow;
  slow.on("GET", "/v1/quotations", {200, list, {}, 0, 1000});
  testing::connectTo(slow.url());
  auto client = api();
  ASSERT_TRUE(client) << client.error().text();
  auto check = std::make_shared<HeldSignInCheck>();
  gate.attach(check);
  bind::Dispatcher d;
  bindArchive(d, q);

  Result<std::string> rows;
  std::atomic<bool> over = false;
  std::thread listing([&] {
    rows = d.call("Quotation", "ReadQuotationList", "[0,3]");
    over = true;
  });
  check->awaitEntered();
  auto stopped = d.call("Quotation", "StopListQuotations", "[]");
  check->letGo();
  EXPECT_TRUE(stopped) << stopped.error().text();
  // A read that escaped the stop sends for the list and waits on the held reply with its connection
  // open; a stopped one ends.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!over && (slow.requests().empty() || (*client)->OpenConnections() == 0) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ((*client)->OpenConnections(), 0u) << "the stale read holds a connection to the service";
  slow.release();
  listing.join();
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().text().find(apiclient::ErrTransferStopped.text()), std::string::npos) << rows.error().text();
  gate.attach(nullptr);
  testing::connectTo(service.url());
}

// The list read last is named when the list is asked for again (If-None-Match with the ETag it
// came with): a 304 is answered from the rows kept, in one round trip; a new list replaces them; a
// list without a tag, or another session, names nothing, so a 304 then shows no rows at all.
TEST_F(ArchiveTest, TheListReadLastIsNamedAndItsRowsServeA304) {
  const std::string list = sixtyQuotations();
  const std::string one = R"({"quotations":[{"quoteNumber":"1507260099","customerName":"PT Baru","subject":"Baru",)"
                          R"("createdAt":"2026-03-02T00:00:00Z","displayGrand":"9","id":99,"grandTotal":9,"revision":0}]})";
  apiclient::testing::FakeService svc;
  testing::connectTo(svc.url(), "member-a");
  struct Step {
    const char* name;
    apiclient::testing::FakeReply reply;
    const char* named;           // the If-None-Match sent, "" for none
    const char* first_row;       // the first quote number shown; nullptr: the read fails
    const char* token = nullptr;  // signs in anew with this token first
  };
  const Step steps[] = {
      {"first read", {200, list, {{"ETag", R"(W/"7")"}}}, "", "1507260070"},
      {"unchanged", {304, "", {{"ETag", R"(W/"7")"}}}, R"(W/"7")", "1507260070"},
      {"unchanged again", {304, "", {{"ETag", R"(W/"7")"}}}, R"(W/"7")", "1507260070"},
      {"changed", {200, one, {{"ETag", R"(W/"8")"}}}, R"(W/"7")", "1507260099"},
      {"unchanged after the change", {304, "", {{"ETag", R"(W/"8")"}}}, R"(W/"8")", "1507260099"},
      {"another member signs in", {304, "", {{"ETag", R"(W/"8")"}}}, "", nullptr, "member-b"},
      {"their own list", {200, list, {}}, "", "1507260070"},
      {"a list without a tag names nothing", {304, "", {}}, "", nullptr},
  };
  std::size_t asked = 0;
  std::map<std::string, std::string> shown;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.token) testing::connectTo(svc.url(), step.token);
    svc.on("GET", "/v1/quotations", step.reply);
    auto rows = q.ListQuotations();
    const auto requests = svc.requests();
    ASSERT_EQ(requests.size(), ++asked);
    EXPECT_EQ(requests.back().header("If-None-Match"), step.named);
    if (!step.first_row) {
      EXPECT_FALSE(rows) << rows->json.substr(0, 100);
      continue;
    }
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_TRUE(rows->json.starts_with(std::string(R"([{"QuoteNumber":")") + step.first_row)) << rows->json.substr(0, 100);
    // The rows a 304 is answered with are those the list named came with, whole.
    if (step.reply.status == 200) shown[step.first_row] = rows->json;
    else EXPECT_EQ(rows->json, shown[step.first_row]);
  }
  testing::connectTo(service.url());
}

// The page takes the rows that have come whole while the rest crosses the link, each row once: what
// it took and what the read's answer brings are, end to end, the list the read brought, in its
// order. Asked where its rows do not end, or after the read has ended, it is handed none.
TEST_F(ArchiveTest, ThePageTakesTheRowsAsTheyComeAndTheAnswerBringsTheRest) {
  const std::string list = sixtyQuotations();
  apiclient::testing::FakeService slow;
  slow.on("GET", "/v1/quotations", {200, list, {{"ETag", R"(W/"3")"}}, 0, 1000});
  testing::connectTo(slow.url());
  bind::Dispatcher d;
  bindArchive(d, q);

  Result<std::string> rest;
  std::thread listing([&] { rest = d.call("Quotation", "ReadQuotationList", "[0,41]"); });
  // About five rows are whole in the first 1,000 bytes.
  std::string seen;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((seen = d.call("Quotation", "ListProgress", "[]").value_or("failed")).find(R"("Received":1000)") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(seen, R"({"Received":1000,"Total":)" + std::to_string(list.size()) + R"(,"Preparing":false,"Rows":5})");
  EXPECT_EQ(d.call("Quotation", "QuotationListFrom", "[99,0]").value_or("failed"), "[]") << "another read's";
  const std::string first = d.call("Quotation", "QuotationListFrom", "[41,0]").value_or("failed");
  EXPECT_TRUE(first.starts_with(R"([{"QuoteNumber":"1507260070")")) << first;
  EXPECT_EQ(d.call("Quotation", "QuotationListFrom", "[41,0]").value_or("failed"), "[]") << "taken already";
  EXPECT_EQ(d.call("Quotation", "QuotationListFrom", "[41,5]").value_or("failed"), "[]") << "none more yet";
  slow.release();
  listing.join();
  ASSERT_TRUE(rest) << rest.error().text();
  EXPECT_EQ(d.call("Quotation", "QuotationListFrom", "[41,5]").value_or("failed"), "[]") << "the read has ended";

  // The same list read whole by a caller that takes it in one answer.
  slow.on("GET", "/v1/quotations", {200, list});
  auto whole = q.ListQuotations();
  ASSERT_TRUE(whole) << whole.error().text();
  ASSERT_GT(rest->size(), 2u);
  EXPECT_EQ(first.substr(0, first.size() - 1) + "," + rest->substr(1), whole->json);
  testing::connectTo(service.url());
}

// A read names the rows the page holds by the page's mark of the read that brought them. When the
// service says the list is still the one read last, and the page holds it, nothing crosses again
// (null); a page that holds other rows, or none since a restart, gets the rows whole from memory,
// once.
TEST_F(ArchiveTest, AnUnchangedListCrossesToThePageOnlyWhenItDoesNotHoldIt) {
  const std::string list = sixtyQuotations();
  apiclient::testing::FakeService svc;
  testing::connectTo(svc.url(), "member-a");
  struct Step {
    const char* name;
    apiclient::testing::FakeReply reply;
    const char* args;       // held, mark
    const char* named;      // the If-None-Match sent
    bool rows;              // false: the answer is null
  };
  const Step steps[] = {
      {"first read", {200, list, {{"ETag", R"(W/"7")"}}}, "[0,5]", "", true},
      {"unchanged, the page holds that read's rows", {304, "", {{"ETag", R"(W/"7")"}}}, "[5,6]", R"(W/"7")", false},
      {"unchanged, the page holds nothing (a restart)", {304, "", {{"ETag", R"(W/"7")"}}}, "[0,8]", R"(W/"7")", true},
      {"crossed once, not again", {304, "", {{"ETag", R"(W/"7")"}}}, "[8,9]", R"(W/"7")", false},
      {"unchanged, the page holds another read's rows", {304, "", {{"ETag", R"(W/"7")"}}}, "[5,10]", R"(W/"7")", true},
      {"changed", {200, list, {{"ETag", R"(W/"8")"}}}, "[10,11]", R"(W/"7")", true},
      {"unchanged since the change", {304, "", {{"ETag", R"(W/"8")"}}}, "[11,12]", R"(W/"8")", false},
  };
  bind::Dispatcher d;
  bindArchive(d, q);
  std::string whole;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    svc.on("GET", "/v1/quotations", step.reply);
    auto answer = d.call("Quotation", "ReadQuotationList", step.args);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(svc.requests().back().header("If-None-Match"), step.named);
    if (!step.rows) {
      EXPECT_EQ(*answer, "null");
      continue;
    }
    if (whole.empty()) whole = *answer;
    EXPECT_EQ(*answer, whole);
  }
  testing::connectTo(service.url());
}

constexpr const char* kDetail = R"({
  "id": 42, "quoteNumber": "1507260042", "revision": 3, "uuid": "u-1", "taxLabel": "Goods - PPN 11%", "hasPdf": true,
  "customerName": "PT Dua", "customerCode": 7, "customerAddress": "Jl. Dua", "subject": "Pompa", "note": "n",
  "currency": "usd ", "recipientName": "Budi", "recipientAddress": "Lt. 2", "incoterm": "fob",
  "validityDays": 30, "paymentTermDays": 14, "discountPercent": 5,
  "leadTimeYears": 0, "leadTimeMonths": 1, "leadTimeWeeks": 2, "leadTimeDays": 3, "displayLeadTime": "1 Month",
  "taxZone": "NonFTZ", "taxCategory": "", "taxType": "Goods", "serviceCategory": "",
  "originalSubtotal": 731, "originalDiscount": 0, "originalGrand": 731,
  "marginalizedSubtotal": 828, "marginalizedDiscount": 41, "marginalizedGrand": 787,
  "marginalizedGrandAfterTax": 787, "grandTotal": 873, "ppnAmount": 86, "taxAmount": 0,
  "profitAmount": 56, "nettProfit": 56,
  "displayPpn": "86", "displayTax": "0", "displayProfit": "56", "displayNett": "56",
  "displayOriginalSubtotal": "731", "displayOriginalDiscount": "0", "displayOriginalGrand": "731",
  "displayMarginalizedSubtotal": "828", "displayMarginalizedDiscount": "41", "displayMarginalizedGrand": "787",
  "displayMarginalizedAfterTax": "787", "htmlSnapshot": "<html></html>", "availableRevisions": [0, 1, 3],
  "items": [{
    "itemNo": 1, "description": "Panel", "qty": 1, "uom": "Lot", "originalUnitPrice": 131,
    "displayOriginalUnit": "131", "marginEnabled": false, "marginPercent": 0, "discountEnabled": true,
    "discountPercent": 0, "listUnitPrice": 154, "discountAmount": 1, "marginAmount": 22,
    "displayMarginAmount": "22", "originalTotal": 131, "marginalizedUnitPrice": 153, "marginalizedTotal": 153,
    "displayOriginalTotal": "131", "displayMarginalizedUnit": "153", "displayMarginalizedTotal": "153",
    "showSubPrices": true,
    "subs": [{"subNo": 2, "description": "Breaker", "details": ["C16", "3P"], "qty": 1, "uom": "Pc",
              "originalUnitPrice": 31, "originalTotal": 31, "marginEnabled": true, "marginPercent": 10,
              "discountEnabled": true, "discountPercent": 5, "listUnitPrice": 34, "discountAmount": 1,
              "marginAmount": 2, "marginalizedUnitPrice": 33, "marginalizedTotal": 33,
              "displayOriginalUnit": "31", "displayOriginalTotal": "31", "displayMarginalizedUnit": "33",
              "displayMarginalizedTotal": "33", "displayMarginAmount": "2"}]
  }]
})";

TEST_F(ArchiveTest, RevisionDetailIsConverted) {
  service.on("GET", "/v1/quotations/42?revision=3", 200, kDetail);
  auto got = q.GetQuotationRevision(42, 3);
  ASSERT_TRUE(got) << got.error().text();
  const ArchivedQuotation& a = *got;
  EXPECT_EQ(a.ID, 42);
  EXPECT_EQ(a.QuoteNumber, "1507260042");
  EXPECT_EQ(a.RevisionNumber, 3);
  EXPECT_EQ(a.Currency, "USD");
  EXPECT_EQ(a.GrandTotal, 873);
  EXPECT_EQ(a.CustomerGrandTotal, 873);
  EXPECT_EQ(a.DisplayGrand, "787");  // the sell amount's display
  EXPECT_EQ(a.CreatedAt, "");
  EXPECT_EQ(a.TaxRateBps, 0);
  EXPECT_EQ(a.MarginalizedAfterTax, 787);
  EXPECT_EQ(a.CustomerCode, 7);
  EXPECT_EQ(a.Incoterm, "fob");
  EXPECT_EQ(a.LeadTimeWeeks, 2);
  EXPECT_EQ(a.DisplayMarginalizedDiscount, "41");
  EXPECT_EQ(a.HTMLSnapshot, "<html></html>");
  EXPECT_EQ(a.AvailableRevisions, (std::vector<std::int16_t>{0, 1, 3}));
  ASSERT_EQ(a.Items.size(), 1u);
  const ArchivedQuotationItem& it = a.Items[0];
  EXPECT_EQ(it.UnitPrice, 131);  // the cost before margin
  EXPECT_EQ(it.DisplayUnitPrice, "131");
  EXPECT_EQ(it.MarginalizedUnitPrice, 153);
  EXPECT_TRUE(it.ShowSubPrices);
  // Cost 131, sell 153 over the parts: the editor's internal breakdown writes this line so.
  EXPECT_EQ(it.DisplayMarginBlended, "\u224817%");
  ASSERT_EQ(it.Subs.size(), 1u);
  EXPECT_EQ(it.Subs[0].SubNo, 2);
  EXPECT_EQ(it.Subs[0].Details, (std::vector<std::string>{"C16", "3P"}));
  EXPECT_EQ(it.Subs[0].ListUnitPrice, 34);
  EXPECT_EQ(it.Subs[0].DisplayMarginAmount, "2");
}

TEST_F(ArchiveTest, LatestRevisionCurrencyAndErrors) {
  struct Case {
    const char* currency;
    const char* want;
  } cases[] = {{"\"jpy\"", "JPY"}, {"\"XYZ\"", "IDR"}, {"\"\"", "IDR"}, {"null", "IDR"}};
  for (const auto& c : cases) {
    service.on("GET", "/v1/quotations/5", 200, std::string(R"({"id":5,"currency":)") + c.currency + "}");
    auto got = q.GetQuotation(5);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Currency, c.want) << c.currency;
  }

  service.on("GET", "/v1/quotations/6", 404, R"({"error":"quotation not found","code":"not_found"})");
  EXPECT_EQ(q.GetQuotation(6).error().text(), "quotation not found");
  service.on("GET", "/v1/quotations/6?revision=9", 500, "<html>");
  EXPECT_EQ(q.GetQuotationRevision(6, 9).error().text(), "server request failed");
  service.on("GET", "/v1/quotations/7", 200, R"({"id":"seven"})");
  EXPECT_TRUE(q.GetQuotation(7).error().text().starts_with("read server response: "));
}

}  // namespace
}  // namespace kivo::backend
