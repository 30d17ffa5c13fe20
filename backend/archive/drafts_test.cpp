#include <gtest/gtest.h>

#include "backend/archive/drafts.h"
#include "backend/testing/stand_in_service.h"
#include "base/record.h"

namespace kivo::backend {
namespace {

class DraftsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::connectTo(service.url()); }
  void TearDown() override { testing::signOut(); }
  testing::StandInService service;
  // Declared before q, which keeps a reference to it.
  SignInGate gate;
  Drafts q{gate};
};

TEST_F(DraftsTest, ListAndGet) {
  service.on("GET", "/v1/drafts", 200,
             R"({"drafts":[{"label":"Pompa v2","subject":"Pompa","customerName":"PT Dua","updatedAt":"2026-03-05T01:02:03Z",)"
             R"("displayName":"Pompa v2 - PT Dua","id":3,"itemCount":4}]})");
  auto list = q.ListDrafts();
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  // The list's time is compared parsed; a single draft's, below, stays the text the service sent.
  EXPECT_EQ(list->at(0), (DraftSummaryDTO{.Label = "Pompa v2",
                                          .Subject = "Pompa",
                                          .CustomerName = "PT Dua",
                                          .UpdatedAt = *timefmt::parse_rfc3339("2026-03-05T01:02:03Z"),
                                          .DisplayName = "Pompa v2 - PT Dua",
                                          .ID = 3,
                                          .ItemCount = 4}));

  // A null list is read as an empty one, not as a failure.
  service.on("GET", "/v1/drafts", 200, R"({"drafts":null})");
  auto none = q.ListDrafts();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  service.on("GET", "/v1/drafts/3", 200,
             R"({"label":"L","subject":"S","customerName":"C","updatedAt":"2026-03-05T01:02:03.5Z",)"
             R"("payload":{"v":1,"items":[]},"createdAt":"2026-03-04T00:00:00Z","id":3,"itemCount":2,"customerId":7,"currency":"usd"})");
  auto d = q.GetDraft(3);
  ASSERT_TRUE(d) << d.error().text();
  // Filled by position, so the values follow the order of DraftDTO's fields. The reply's createdAt
  // has no field there and is passed over.
  EXPECT_EQ(*d, (DraftDTO{R"({"v":1,"items":[]})", "S", "C", "2026-03-05T01:02:03.5Z", "L", "usd", 3, 2, 7}));

  // Fields missing from the reply keep their defaults rather than failing the read.
  service.on("GET", "/v1/drafts/4", 200, R"({"id":4,"label":"bare"})");
  auto bare = q.GetDraft(4);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Payload, "");
  EXPECT_EQ(bare->CustomerID, 0);
  EXPECT_EQ(bare->UpdatedAt, "");

  service.on("GET", "/v1/drafts/5", 404, R"({"error":"draft not found"})");
  EXPECT_EQ(q.GetDraft(5).error().text(), "draft not found");
}

TEST_F(DraftsTest, SaveDraftChecksThePayloadThenSendsIt) {
  // Only an empty payload counts as nothing to save; blanks, a cut-off object and two values in a
  // row are refused as invalid.
  struct Refusal {
    const char* payload;
    const char* want;
  } refusals[] = {
      {"", "there is nothing to save yet"},
      {"   ", "the quotation state could not be saved: it is not valid data"},
      {"{\"v\":1", "the quotation state could not be saved: it is not valid data"},
      {"{} {}", "the quotation state could not be saved: it is not valid data"},
  };
  for (const auto& r : refusals) {
    SavedDraft d;
    d.Payload = r.payload;
    auto got = q.SaveDraft(d);
    ASSERT_FALSE(got) << r.payload;
    EXPECT_EQ(got.error().text(), r.want);
  }
  // All four were refused before a request was made.
  EXPECT_TRUE(service.requests().empty());

  service.on("POST", "/v1/drafts", 200, R"({"id":31})");
  // A client code or ID of 0 is left out of the body, and the payload loses its spaces. Bodies are
  // compared as text, so key order counts.
  struct Case {
    std::int64_t id, customer;
    const char* body;
  } cases[] = {
      {0, 0, R"({"label":"L","subject":"S","customerName":"C","itemCount":2,"payload":{"v":1}})"},
      {9, 7, R"({"label":"L","subject":"S","customerName":"C","itemCount":2,"payload":{"v":1},"customerId":7,"id":9})"},
  };
  for (const auto& c : cases) {
    service.clear();
    SavedDraft d{R"({ "v" : 1 })", "S", "C", "L", c.id, 2, c.customer};
    auto got = q.SaveDraft(d);
    ASSERT_TRUE(got) << got.error().text();
    // The ID returned is the reply's, even where the draft was sent with ID 9.
    EXPECT_EQ(*got, 31);
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1/drafts");
    EXPECT_EQ(seen[0].body, c.body);
  }

  service.on("POST", "/v1/drafts", 409, R"({"error":"draft was changed elsewhere"})");
  SavedDraft d{"{}", "", "", "", 9, 0, 0};
  EXPECT_EQ(q.SaveDraft(d).error().text(), "draft was changed elsewhere");
}

TEST_F(DraftsTest, DeleteDraft) {
  // An empty 204 reply is success.
  service.on("DELETE", "/v1/drafts/9", 204, "");
  ASSERT_TRUE(q.DeleteDraft(9));
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].target, "/v1/drafts/9");
  EXPECT_EQ(seen[0].body, "");

  service.on("DELETE", "/v1/drafts/10", 403, R"({"error":"not your draft"})");
  EXPECT_EQ(q.DeleteDraft(10).error().text(), "not your draft");
}

}  // namespace
}  // namespace kivo::backend
