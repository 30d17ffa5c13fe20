// Guarded deletion through the host's bound Quotation methods against kivo-server: the preview,
// the letter challenge, a chain that changed in between, the confirmation with its audit, the
// administrators-only rules, and two deletions racing on one chain.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "backend/deletion/deletion.h"
#include "backend/purchase_orders/purchase_orders.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "server/testing/server_fixture.h"

namespace kivo::server {
namespace {

// One server and its database serve the whole suite, while the gate and the bound objects are made
// anew for each test. Tests stay apart by building their own chains under different customer
// codes: 21, 22 and 30 to 33.
class DeletionRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    f = new testing::ServerFixture("deletion_routes");
    f->create_user("staff@kivo.test", "Staff", "staff");
    staff = new std::string(f->login("staff@kivo.test"));
  }
  static void TearDownTestSuite() {
    delete staff;
    delete f;
    f = nullptr;
  }
  // The token in use belongs to the shared fixture, and one test switches it to the staff user, so
  // every test starts by putting the administrator's back.
  void SetUp() override { f->use_token(f->admin_token()); }

  // A quotation (revision 0, saved through the store) followed by a purchase-order draft.
  backend::PurchaseOrderDTO chain(std::int16_t customerCode) {
    auto rev = store::SaveRevision(
        f->store(), f->ctx(),
        store::testsupport::sampleDraft(customerCode, "PT Pelanggan " + std::to_string(customerCode)));
    // Failures throw because gtest's ASSERT macros work only in functions returning void, and this
    // one returns the draft.
    if (!rev) throw std::runtime_error(rev.error().text());
    auto po = orders.CreatePurchaseOrderDraft({"2026-04-01", rev->ID, 0});
    if (!po) throw std::runtime_error(po.error().text());
    return *po;
  }

  // Fills a confirmation from a preview, whose fingerprint stands for the chain as the user saw
  // it. Without c the challenge id and letters stay empty, which is how the test provokes the
  // "required" answer.
  backend::DeletionConfirmInput confirmOf(const backend::DeletionPreviewDTO& p, const std::string& scope,
                                          const backend::DeletionChallengeDTO* c = nullptr) {
    backend::DeletionConfirmInput in{p.TargetType,     p.TargetID,    scope, "entered twice",
                                     p.DocumentNumber, p.Fingerprint, "",    ""};
    if (c) in.ChallengeID = c->ChallengeID, in.ChallengeLetters = c->Letters;
    return in;
  }

  static testing::ServerFixture* f;
  static std::string* staff;
  // Must stay above q and orders: members are built in declaration order, and both take the gate
  // in their constructors.
  backend::SignInGate gate;
  backend::Deletion q{gate};
  backend::PurchaseOrders orders{gate};
};

testing::ServerFixture* DeletionRoutesTest::f = nullptr;
std::string* DeletionRoutesTest::staff = nullptr;

TEST_F(DeletionRoutesTest, PreviewChallengeChangedChainThenDeletionWithItsAudit) {
  const backend::PurchaseOrderDTO po = chain(21);

  auto preview = q.PreviewDeletion({"purchase_order", po.ID});
  ASSERT_TRUE(preview) << preview.error().text();
  EXPECT_EQ(preview->DocumentNumber, po.QuoteNumber);  // no PO number yet: the source's number
  ASSERT_EQ(preview->Scopes.size(), 2u);
  EXPECT_TRUE(preview->Scopes[1].RequiresChallenge);

  auto challenge = q.CreateDeletionChallenge({"purchase_order", po.ID, "chain", preview->Fingerprint});
  ASSERT_TRUE(challenge) << challenge.error().text();
  ASSERT_TRUE(challenge->Challenge);
  EXPECT_EQ(challenge->Challenge->Letters.size(), 10u);

  // Somebody saves the draft in between: the confirmation is refused with what changed.
  backend::PurchaseOrderUpdateInput edit;
  edit.ID = po.ID;
  edit.ReceivedDate = timefmt::date(po.ReceivedDate);
  edit.ContactPhone = "+62 778 000";
  // The version the draft had when created. The save raises it by one, so a draft at version 1 is
  // expected to show up as "2" in the changes below.
  edit.ExpectedVersion = po.Version;
  for (const auto& it : po.Items)
    edit.Items.push_back({it.QuotationItemNo, it.QuotationSubNo, it.ID, it.ClientKey, it.Description, it.QuantityScaled,
                          it.UoM, it.UnitPriceMinor, it.DiscountEnabled, it.DiscountPercent, it.GroupKey,
                          it.ParentDescription, it.DescriptionLines});
  ASSERT_TRUE(orders.UpdatePurchaseOrderDraft(edit));
  // The letters are right but the preview is the old one, so the refusal can only come from the
  // changed chain. It arrives as a successful result with Changed set and no Outcome, not as an
  // error.
  auto stale = q.ConfirmDeletion(confirmOf(*preview, "chain", &*challenge->Challenge));
  ASSERT_TRUE(stale) << stale.error().text();
  ASSERT_TRUE(stale->Changed);
  EXPECT_FALSE(stale->Outcome);
  // Other changes may be listed too, in any order, so one matching entry is enough.
  bool versionChanged = false;
  for (const auto& c : stale->Changed->Changes)
    versionChanged |= c.Field == "purchase_order_version" && c.After == std::to_string(po.Version + 1);
  EXPECT_TRUE(versionChanged);
  // The preview is optional in this reply: the route drops it when the error body would pass 4096
  // bytes. The rest of the test needs it, so a two-document chain has to fit.
  ASSERT_TRUE(stale->Changed->Preview);
  EXPECT_EQ(stale->Changed->Preview->Version, po.Version + 1);

  // The fresh preview, a fresh challenge and the right letters delete the chain.
  const backend::DeletionPreviewDTO fresh = *stale->Changed->Preview;
  auto without = q.ConfirmDeletion(confirmOf(fresh, "chain"));
  ASSERT_TRUE(without) << without.error().text();
  EXPECT_EQ(without->ChallengeProblem, "required");
  auto renewed = q.CreateDeletionChallenge({"purchase_order", po.ID, "chain", fresh.Fingerprint});
  ASSERT_TRUE(renewed && renewed->Challenge);
  // A copy with the real challenge id and ten letters, the right length, so only the letters
  // themselves are wrong.
  auto wrong = *renewed->Challenge;
  wrong.Letters = "AAAAAAAAAA";
  auto refused = q.ConfirmDeletion(confirmOf(fresh, "chain", &wrong));
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_EQ(refused->ChallengeProblem, "invalid");

  // Uses the same challenge that was just refused for its letters, which also proves that one
  // wrong try does not use it up.
  auto done = q.ConfirmDeletion(confirmOf(fresh, "chain", &*renewed->Challenge));
  ASSERT_TRUE(done) << done.error().text();
  ASSERT_TRUE(done->Outcome);
  // Both documents of the chain are removed, and two audit entries are expected with them.
  ASSERT_EQ(done->Outcome->Removed.size(), 2u);
  ASSERT_TRUE(done->Outcome->AuditIDs);
  ASSERT_EQ(done->Outcome->AuditIDs->size(), 2u);
  auto gone = orders.GetPurchaseOrder(po.ID);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "purchase order not found");

  httplib::Client http = testing::TestClient(f->base_url());
  http.set_bearer_token_auth(f->admin_token());
  // "entered twice" is the reason confirmOf puts in every confirmation, so finding it shows the
  // reason reached the audit. The high limit leaves room for entries from other tests in the
  // suite.
  auto audits = http.Get("/v1/deletions/audits?limit=100000");
  ASSERT_TRUE(audits);
  EXPECT_EQ(audits->status, 200);
  EXPECT_NE(audits->body.find("entered twice"), std::string::npos);
}

TEST_F(DeletionRoutesTest, OnlyAdministratorsDeleteOrReadTheAudit) {
  const backend::PurchaseOrderDTO po = chain(22);
  f->use_token(*staff);
  // The preview route has no admin option, so this refusal comes from the deletion code behind it.
  // The audit request below is stopped by its route's own option, hence the bare 403.
  auto preview = q.PreviewDeletion({"purchase_order", po.ID});
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().text(), "permanently deleting a record requires an administrator");

  httplib::Client http = testing::TestClient(f->base_url());
  http.set_bearer_token_auth(*staff);
  auto audits = http.Get("/v1/deletions/audits");
  ASSERT_TRUE(audits);
  EXPECT_EQ(audits->status, 403);
}

// Two administrators delete one chain from its two ends at once: one deletes, the other is told the
// chain changed or is gone; nobody is shown a database deadlock.
TEST_F(DeletionRoutesTest, TwoDeletionsRacingOnOneChain) {
  // Which thread wins varies, so the race is run four times. Each round needs a new chain because
  // the one before was deleted.
  for (int round = 0; round < 4; ++round) {
    const backend::PurchaseOrderDTO po = chain(static_cast<std::int16_t>(30 + round));
    auto fromOrder = q.PreviewDeletion({"purchase_order", po.ID});
    auto fromQuotation = q.PreviewDeletion({"quotation", po.QuotationID});
    ASSERT_TRUE(fromOrder && fromQuotation);
    // Both challenges exist before any thread starts, so the confirmations alone race.
    auto c1 = q.CreateDeletionChallenge({"purchase_order", po.ID, "chain", fromOrder->Fingerprint});
    auto c2 = q.CreateDeletionChallenge({"quotation", po.QuotationID, "chain", fromQuotation->Fingerprint});
    ASSERT_TRUE(c1 && c1->Challenge && c2 && c2->Challenge);
    const backend::DeletionConfirmInput inputs[2] = {confirmOf(*fromOrder, "chain", &*c1->Challenge),
                                                     confirmOf(*fromQuotation, "chain", &*c2->Challenge)};
    // Filled with a failure in advance: a slot no thread wrote would fail the text check below.
    // Each thread writes only its own slot, so no lock is needed.
    std::vector<Result<backend::DeletionConfirmResult>> results(2, fail("not run"));
    std::atomic<int> ready = 0;
    std::vector<std::thread> racers;
    for (int i = 0; i < 2; ++i)
      racers.emplace_back([&, i] {
        backend::Deletion mine{gate};
        // A starting gate: the first thread raises the count to 1 and yields until the second
        // makes it 2, so both confirm at nearly the same moment.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        results[i] = mine.ConfirmDeletion(inputs[i]);
      });
    // Joining comes before the results are read, and before the locals the threads hold by
    // reference go out of scope.
    for (auto& r : racers) r.join();

    int deleted = 0;
    for (const auto& r : results) {
      // The loser may end in three ways, depending on timing: the target is already gone, the
      // chain is reported changed, or its challenge is refused. Any other error text, such as a
      // deadlock message, fails here.
      if (!r) {
        EXPECT_EQ(r.error().text(), "deletion target not found");
        continue;
      }
      if (r->Outcome)
        ++deleted;
      else
        EXPECT_TRUE(r->Changed || !r->ChallengeProblem.empty());
    }
    // Fails both when the two requests each report a deletion and when they block each other and
    // neither does.
    EXPECT_EQ(deleted, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace kivo::server
