// The guarded deletion's three steps against a stand-in service: the requests, the preview as the
// dialog reads it, and the changed chain and challenge problems that come back as results.
#include "backend/deletion/deletion.h"

#include <gtest/gtest.h>

#include "backend/apiclient/fake_service.h"
#include "backend/session/service_client.h"
#include "backend/testing/stand_in_service.h"

namespace kivo::backend {
namespace {

using apiclient::testing::FakeService;

// Two scopes with opposite answers: "record" is blocked by purchase order 7, which it would
// preserve, and "chain" is available but needs a challenge. Keys are left out on purpose-built
// records, such as revisions on the purchase order, so that the tests can also check what a
// missing key turns into.
constexpr const char* kPreview =
    R"({"targetType":"quotation","targetId":42,"targetUuid":"q-u","documentNumber":"1507260042",)"
    R"("documentNumberLabel":"Quote number","quoteNumber":"1507260042","customerName":"PT A","state":"issued",)"
    R"("sourceMissing":false,"version":3,"fingerprint":"fp1","scopes":[)"
    R"({"scope":"record","available":false,"unavailableReason":"a purchase order follows it","requiresChallenge":false,)"
    R"("removes":[],"preserves":[{"type":"purchase_order","id":7,"uuid":"p-u","documentNumber":"PO-1","label":"PO",)"
    R"("state":"saved","version":4,"documentVersions":2,"historyEntries":1}]},)"
    R"({"scope":"chain","available":true,"requiresChallenge":true,"removes":[{"type":"quotation","id":42,)"
    R"("documentNumber":"1507260042","label":"Quotation","revisions":[0,1]}],"preserves":[]}]})";

// Member order matters: q keeps a reference to gate, so gate is declared before it and outlives
// it. The API client lies outside the fixture, which is why TearDown has to reset it for the next
// test.
class DeletionTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::connectTo(service.url()); }
  void TearDown() override {
    testing::signOut();
    ConfigureAPI(nullptr);  // closes the kept-alive connection before the service stops
  }
  FakeService service;
  SignInGate gate;
  Deletion q{gate};
};

// Reads both scopes of kPreview field by field, then checks how the same call reports a conflict.
TEST_F(DeletionTest, PreviewIsMappedScopeByScope) {
  service.on("POST", "/v1/deletions/preview", {200, kPreview});
  auto p = q.PreviewDeletion({"quotation", 42});
  ASSERT_TRUE(p) << p.error().text();
  // The whole body is compared, so a field added to what the input encodes, even an empty one,
  // fails here.
  EXPECT_EQ(service.requests().at(0).body, R"({"targetType":"quotation","targetId":42})");
  EXPECT_EQ(p->Fingerprint, "fp1");
  // kPreview has no purchase order number; the missing key must read as an empty string and not
  // fail the parse.
  EXPECT_EQ(p->PONumber, "");
  EXPECT_EQ(p->Version, 3);
  ASSERT_EQ(p->Scopes.size(), 2u);
  EXPECT_FALSE(p->Scopes[0].Available);
  EXPECT_EQ(p->Scopes[0].UnavailableReason, "a purchase order follows it");
  ASSERT_EQ(p->Scopes[0].Preserves.size(), 1u);
  EXPECT_EQ(p->Scopes[0].Preserves[0], (DeletionRecordDTO{.Type = "purchase_order",
                                                                  .ID = 7,
                                                                  .UUID = "p-u",
                                                                  .DocumentNumber = "PO-1",
                                                                  .Label = "PO",
                                                                  .State = "saved",
                                                                  .Version = 4,
                                                                  .DocumentVersions = 2,
                                                                  .HistoryEntries = 1}));
  // The chain scope is the second entry, as the service's order is kept.
  EXPECT_TRUE(p->Scopes[1].RequiresChallenge);
  EXPECT_EQ(p->Scopes[1].Removes.at(0).Revisions, (std::vector<std::int16_t>{0, 1}));
  // A record without revisions still has a list.
  EXPECT_NE(to_json(p->Scopes[0].Preserves[0]).find(R"("Revisions":[])"), std::string::npos);

  // The preview has no result form: a changed chain is an error there.
  service.on("POST", "/v1/deletions/preview",
             {409, R"({"error":"deletion chain changed","code":"deletion_chain_changed","changes":[]})"});
  EXPECT_EQ(q.PreviewDeletion({"quotation", 42}).error().text(), "deletion chain changed");
}

// Covers the three ways a challenge request can end: a challenge, a changed chain as a result, and
// any other refusal as an error.
TEST_F(DeletionTest, ChallengeOrChangedChain) {
  service.on("POST", "/v1/deletions/challenge",
             {200, R"({"challengeId":"c1","letters":"ABCDEFGHJK","expiresAt":"2026-03-05T10:00:00Z","fingerprint":"fp1"})"});
  auto r = q.CreateDeletionChallenge({"quotation", 42, "chain", "fp1"});
  ASSERT_TRUE(r) << r.error().text();
  // The page's fingerprint goes out as expectedFingerprint, which lets the service compare the
  // chain with the one that was previewed.
  EXPECT_EQ(service.requests().at(0).body,
            R"({"targetType":"quotation","targetId":42,"scope":"chain","expectedFingerprint":"fp1"})");
  EXPECT_EQ(r->Challenge, (DeletionChallengeDTO{"c1", "ABCDEFGHJK", "2026-03-05T10:00:00Z", "fp1"}));
  EXPECT_FALSE(r->Changed);

  // A fragment without a comma at either end: it follows the comma after the code, and each case's
  // preview text brings its own leading comma or is empty.
  const std::string changes = R"("changes":[{"field":"poCount","label":"Purchase orders","before":"0","after":"1"}])";
  struct Case {
    const char* name;
    std::string preview;
    bool previewKept;
  } cases[] = {
      {"with the current preview", std::string(R"(,"preview":)") + kPreview, true},
      {"without a preview", "", false},
      {"with a preview that is not one", R"(,"preview":"oops")", false},
  };
  // Every round registers a new reply for the same method and path, so the test relies on the
  // latest registration being the one served.
  for (const Case& c : cases) {
    service.on("POST", "/v1/deletions/challenge",
               {409, R"({"error":"the record changed","code":"deletion_chain_changed",)" + changes + c.preview + "}"});
    r = q.CreateDeletionChallenge({"quotation", 42, "chain", "fp1"});
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    // r held a challenge from the first request, so this also shows that a changed chain replaces
    // the whole result and does not merely add to it.
    EXPECT_FALSE(r->Challenge) << c.name;
    ASSERT_TRUE(r->Changed) << c.name;
    // The changes must survive in all three cases, also when the preview beside them is missing or
    // is the string "oops".
    EXPECT_EQ(r->Changed->Changes, (std::vector<DeletionChangeDTO>{{"poCount", "Purchase orders", "0", "1"}})) << c.name;
    EXPECT_EQ(r->Changed->Preview.has_value(), c.previewKept) << c.name;
    if (c.previewKept) {
      EXPECT_EQ(r->Changed->Preview->Scopes.size(), 2u) << c.name;
    }
  }

  // A raw preview that is not JSON at all (it cannot arrive through a reply that parses).
  apiclient::DeletionConflictInfo details{{{"f", "l", "b", "a"}}, RawJSON{"{not json"}};
  DeletionChangedDTO changed = deletionChangedFrom(details);
  EXPECT_FALSE(changed.Preview);
  EXPECT_EQ(changed.Changes.size(), 1u);

  // A challenge problem is no result for the challenge request itself.
  service.on("POST", "/v1/deletions/challenge",
             {403, R"({"error":"permanently deleting a record requires an administrator","code":"deletion_challenge_expired"})"});
  EXPECT_EQ(q.CreateDeletionChallenge({}).error().text(), "permanently deleting a record requires an administrator");
}

// Follows one confirmation through success, with and without a challenge, then through each kind
// of refusal, and ends with a success reply that cannot be read.
TEST_F(DeletionTest, ConfirmOutcomesAndChallengeProblems) {
  service.on("POST", "/v1/deletions",
             {200, R"({"removed":[{"type":"quotation","id":42,"documentNumber":"1507260042","label":"Quotation"}],)"
                   R"("auditIds":[5,6]})"});
  auto r = q.ConfirmDeletion({"quotation", 42, "record", "duplicate", "1507260042", "fp1", "", ""});
  ASSERT_TRUE(r) << r.error().text();
  // The last two input values, the challenge's id and letters, are empty and must be absent from
  // the body. The chain request below fills them, and there both keys appear.
  EXPECT_EQ(service.requests().at(0).body,
            R"({"targetType":"quotation","targetId":42,"scope":"record","reason":"duplicate",)"
            R"("typedNumber":"1507260042","expectedFingerprint":"fp1"})");
  ASSERT_TRUE(r->Outcome);
  EXPECT_EQ(r->Outcome->Removed.at(0).ID, 42);
  EXPECT_EQ(r->Outcome->AuditIDs, (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(r->ChallengeProblem, "");

  // Without this, at(0) below would still find the record request from above and not the chain
  // request.
  service.clear_requests();
  service.on("POST", "/v1/deletions", {200, R"({"removed":[]})"});
  r = q.ConfirmDeletion({"quotation", 42, "chain", "x", "1507260042", "fp1", "c1", "ABCDEFGHJK"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(service.requests().at(0).body,
            R"({"targetType":"quotation","targetId":42,"scope":"chain","reason":"x","typedNumber":"1507260042",)"
            R"("expectedFingerprint":"fp1","challengeId":"c1","challengeLetters":"ABCDEFGHJK"})");
  EXPECT_EQ(to_json(*r->Outcome), R"({"Removed":[],"AuditIDs":null})");  // as received: none
  service.on("POST", "/v1/deletions", {200, R"({"removed":[],"auditIds":[]})"});
  // An auditIds list that is present but empty stays an empty list, unlike the null of the reply
  // above that has no such key.
  EXPECT_EQ(q.ConfirmDeletion({}).value().Outcome->AuditIDs, std::vector<std::int64_t>{});

  // Each service code is paired with the short word the dialog receives. The three pairs match the
  // branches in ConfirmDeletion, so a new code needs an entry in both places.
  struct Problem {
    const char* code;
    const char* want;
  } problems[] = {
      {"deletion_challenge_expired", "expired"},
      {"deletion_challenge_invalid", "invalid"},
      {"deletion_challenge_required", "required"},
  };
  for (const Problem& p : problems) {
    service.on("POST", "/v1/deletions", {409, std::string(R"({"error":"challenge","code":")") + p.code + "\"}"});
    r = q.ConfirmDeletion({});
    ASSERT_TRUE(r) << p.code << ": " << r.error().text();
    EXPECT_EQ(r->ChallengeProblem, p.want);
    // A challenge problem stands alone: neither an outcome nor a changed chain may be set beside
    // it, so the dialog can tell the cases apart by which member is filled.
    EXPECT_FALSE(r->Outcome);
    EXPECT_FALSE(r->Changed);
  }

  // The least a conflict can carry, no changes and a null preview, must still arrive as Changed.
  // Otherwise the caller would see an error and not learn that the chain had moved on.
  service.on("POST", "/v1/deletions",
             {409, R"({"error":"changed","code":"deletion_chain_changed","changes":[],"preview":null})"});
  r = q.ConfirmDeletion({});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->Changed);
  EXPECT_FALSE(r->Changed->Preview);
  EXPECT_EQ(r->ChallengeProblem, "");

  // One refusal has a code that ConfirmDeletion does not map and the other has no code at all.
  // Both must remain errors with the service's wording.
  for (auto [reply, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"({"error":"the typed document number does not match the selected record","code":"deletion_number_mismatch"})",
            "the typed document number does not match the selected record"},
           {R"({"error":"a permanent deletion needs a reason"})", "a permanent deletion needs a reason"},
       }) {
    service.on("POST", "/v1/deletions", {422, reply});
    EXPECT_EQ(q.ConfirmDeletion({}).error().text(), text);
  }
  // The reply is valid JSON with status 200, but removed is a string where a list belongs. Only
  // the prefix is compared, since the rest is the parser's wording.
  service.on("POST", "/v1/deletions", {200, R"({"removed":"none"})"});
  EXPECT_TRUE(q.ConfirmDeletion({}).error().text().starts_with("read server response: "));
}

}  // namespace
}  // namespace kivo::backend
