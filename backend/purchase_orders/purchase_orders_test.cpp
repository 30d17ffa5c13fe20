// The purchase-order operations against a stand-in service: each request as sent, the replies as the
// page gets them, and the two write refusals that come back as results.
#include <gtest/gtest.h>

#include <functional>

#include "backend/apiclient/fake_service.h"
#include "backend/deletion/deletion.h"
#include "backend/purchase_orders/po_reconciliation.h"
#include "backend/purchase_orders/purchase_orders.h"
#include "backend/session/service_client.h"
#include "backend/testing/stand_in_service.h"
#include "bind/dispatch.h"

namespace kivo::backend {
namespace {

using apiclient::testing::FakeReply;
using apiclient::testing::FakeService;

// The reply to every order read and write set up below. The nulls in its line check that a null
// number is read as no value, and version 3 and net 300 are looked for again in the mapped order.
constexpr const char* kRow =
    R"({"id":7,"uuid":"po-u","state":"draft","quotationId":42,"sourceRevision":1,"sourceState":"live","version":3,)"
    R"("items":[{"id":70,"lineNumber":1,"description":"Pump","quantityScaled":20000,"uom":"Pc","unitPriceMinor":150,)"
    R"("quotationItemNo":1,"quotationSubNo":null,"clientKey":null,"netMinor":300,"descriptionLines":["a","b"]}]})";
// A source with one line whose label "1.2" goes with item 1 and sub-item 2, so a mix-up of the two
// numbers would show.
constexpr const char* kSource =
    R"({"quotationId":42,"revisionNumber":1,"quoteNumber":"1507260042","lines":[{"quotationItemNo":1,)"
    R"("quotationSubNo":2,"lineLabel":"1.2","description":"Cable","uom":"m","quantityScaled":10000}]})";

// Puts the order and the source above into one review reply. The plain review and the source
// repair review both answer with it.
std::string review() { return std::string(R"({"order":)") + kRow + R"(,"source":)" + kSource + R"(,"documentState":"attached"})"; }

// The line that item() should turn into when sent. Bodies are compared as text, so the order of
// the keys counts as well as their values.
constexpr const char* kItemJSON =
    R"({"quotationItemNo":1,"quotationSubNo":null,"id":null,"clientKey":"client:a","description":"Pump",)"
    R"("quantityScaled":20000,"uom":"Pc","unitPriceMinor":150,"discountEnabled":true,"discountPercent":5,)"
    R"("groupKey":"g1","parentDescription":"","descriptionLines":["IP55"]})";

// Leaves the sub-item number, the ID and the parent description unset. The expected text shows
// what becomes of them: null for the two numbers, and an empty string for the description.
PurchaseOrderItemInput item() {
  PurchaseOrderItemInput i;
  i.QuotationItemNo = 1;
  i.ClientKey = "client:a";
  i.Description = "Pump";
  i.QuantityScaled = 20000;
  i.UoM = "Pc";
  i.UnitPriceMinor = 150;
  i.DiscountEnabled = true;
  i.DiscountPercent = 5;
  i.GroupKey = "g1";
  i.DescriptionLines = {"IP55"};
  return i;
}

class PurchaseOrdersTest : public ::testing::Test {
 protected:
  // Connecting also signs in, so each test starts with a user and a client. A test that wants
  // another answer sets it again for the same method and target.
  void SetUp() override {
    testing::connectTo(service.url());
    for (const char* target : {"/v1/purchase-orders", "/v1/purchase-orders/7/correction",
                               "/v1/purchase-orders/7/source-repair", "/v1/purchase-orders/7/source-link",
                               "/v1/purchase-orders/7/finalize", "/v1/purchase-orders/7/confirmation-number"})
      service.on("POST", target, {200, kRow});
    service.on("GET", "/v1/purchase-orders/7", {200, kRow});
    service.on("PUT", "/v1/purchase-orders/7", {200, kRow});
    service.on("GET", "/v1/purchase-orders/7/review", {200, review()});
    service.on("POST", "/v1/purchase-orders/7/source-repair/review", {200, review()});
    // The draft's tax basis names only the zone and the rate, so the mapping test can check that
    // absent texts are read as empty.
    service.on("POST", "/v1/purchase-orders/7/source-link/review",
               {200, std::string(R"({"order":)") + kRow + R"(,"source":)" + kSource +
                         R"(,"documentState":"none","draftTax":{"taxZone":"FTZ","ppnBps":0},)"
                         R"("sourceTax":{"taxZone":"NonFTZ","taxType":"Goods","ppnBps":1100},"taxChoiceRequired":true})"});
    service.on("GET", "/v1/purchase-orders/7/history", {200, R"({"history":[]})"});
    // Order 8 exists only for this reply, a history answer without its key.
    service.on("GET", "/v1/purchase-orders/8/history", {200, "{}"});
  }
  void TearDown() override {
    testing::signOut();
    ConfigureAPI(nullptr);  // closes the kept-alive connection before the service stops
  }

  // Members are destroyed in reverse order, so the service outlives the operations that talk to
  // it. The gate likewise stands before the three objects built on it.
  FakeService service;
  SignInGate gate;
  PurchaseOrders q{gate};
  Reconciliation reconciliation{gate};
  Deletion deletion{gate};
};

TEST_F(PurchaseOrdersTest, EachOperationSendsItsRequest) {
  struct Case {
    const char* name;
    // Says only whether the operation succeeded. What it returned is checked in the next test.
    std::function<bool(PurchaseOrders&)> call;
    const char* method;
    const char* target;
    std::string body;  // empty: no body and no Content-Type
  };
  auto ok = [](const auto& r) { return r.has_value(); };
  // A std::string is needed because the correction's expected body is joined with +, which two
  // character literals do not allow.
  const std::string itemJSON = kItemJSON;
  Case cases[] = {
      {"create from revision 0 without received date",
       [&](PurchaseOrders& q) { return ok(q.CreatePurchaseOrderDraft({"", 42, 0})); }, "POST", "/v1/purchase-orders",
       R"({"quotationId":42,"revisionNumber":0})"},
      {"create from revision with received date",
       [&](PurchaseOrders& q) { return ok(q.CreatePurchaseOrderDraft({"2026-03-02", 42, 2})); }, "POST",
       "/v1/purchase-orders", R"({"quotationId":42,"revisionNumber":2,"receivedDate":"2026-03-02"})"},
      {"blank draft with nothing set", [&](PurchaseOrders& q) { return ok(q.CreatePurchaseOrderBlankDraft({})); },
       "POST", "/v1/purchase-orders", R"({"quotationId":0,"revisionNumber":null})"},
      {"blank draft with its basis",
       [&](PurchaseOrders& q) {
         // Filled by position: received date, tax zone, tax type, service category.
         return ok(q.CreatePurchaseOrderBlankDraft({"2026-03-02", "FTZ", "Services", "Construction"}));
       },
       "POST", "/v1/purchase-orders",
       R"({"quotationId":0,"revisionNumber":null,"receivedDate":"2026-03-02","taxZone":"FTZ","taxType":"Services",)"
       R"("serviceCategory":"Construction"})"},
      {"get", [&](PurchaseOrders& q) { return ok(q.GetPurchaseOrder(7)); }, "GET", "/v1/purchase-orders/7", ""},
      {"draft update: only the non-empty basis, no lines",
       [&](PurchaseOrders& q) {
         // Of the source basis only the tax zone is set, so currency, tax type and service
         // category must be missing from the body. The empty addresses and contacts are still
         // sent, and no lines become an empty list.
         PurchaseOrderUpdateInput in;
         in.ID = 7;
         in.PONumber = "PO-1";
         in.TaxZone = "NonFTZ";
         in.ExpectedVersion = 3;
         in.Overwrite = true;
         in.ConfirmationRequested = true;
         return ok(q.UpdatePurchaseOrderDraft(in));
       },
       "PUT", "/v1/purchase-orders/7",
       R"({"taxZone":"NonFTZ","billingAddress":"","deliveryAddress":"","shipToCode":"","contactEmail":"",)"
       R"("contactPhone":"","poNumber":"PO-1","incoterms":"","adjustmentReason":"","items":[],"paymentTerms":"",)"
       R"("discountPercent":0,"adjustmentMinor":0,"expectedVersion":3,"overwrite":true,"confirmationRequested":true})"},
      {"correction never asks for a confirmation number",
       [&](PurchaseOrders& q) {
         // Overwrite is set and must arrive as true, while the confirmation request must arrive as
         // false without the input having a say. The adjustment of -5 shows that a negative amount
         // passes through.
         PurchaseOrderCorrectionInput in;
         in.ID = 7;
         in.PODate = "2026-03-01";
         in.BillingAddress = "Jl. 1";
         in.PONumber = "PO-1";
         in.Incoterms = "FOB";
         in.PaymentTerms = "30 days";
         in.AdjustmentReason = "r";
         in.Reason = "typo";
         in.Items = {item()};
         in.DiscountPercent = 2;
         in.AdjustmentMinor = -5;
         in.ExpectedVersion = 4;
         in.Overwrite = true;
         return ok(q.CorrectPurchaseOrder(in));
       },
       "POST", "/v1/purchase-orders/7/correction",
       R"({"poDate":"2026-03-01","billingAddress":"Jl. 1","deliveryAddress":"","shipToCode":"","contactEmail":"",)"
       R"("contactPhone":"","poNumber":"PO-1","incoterms":"FOB","adjustmentReason":"r","items":[)" + itemJSON +
           R"(],"paymentTerms":"30 days","discountPercent":2,"adjustmentMinor":-5,"expectedVersion":4,)"
           R"("overwrite":true,"confirmationRequested":false,"reason":"typo"})"},
      {"source review", [&](PurchaseOrders& q) { return ok(q.ReviewPurchaseOrderSource({7, 42, 0})); }, "POST",
       "/v1/purchase-orders/7/source-repair/review", R"({"targetQuotationId":42,"targetRevisionNumber":0})"},
      {"source repair never overwrites",
       [&](PurchaseOrders& q) {
         // The order date is left empty and its key must be missing, while the requested delivery
         // date appears. Both acknowledgement lists are filled because their types differ: texts
         // such as "1.2" for missing lines, numbers such as 3 for extra ones.
         PurchaseOrderSourceRepairInput in;
         in.ID = 7;
         in.TargetQuotationID = 43;
         in.TargetRevisionNumber = 1;
         in.RequestedDeliveryDate = "2026-04-01";
         in.Reason = "moved";
         in.Decisions = {{"header:paymentTerms", "po"}};
         in.AcknowledgedMissing = {"1.2"};
         in.AcknowledgedExtra = {3};
         in.ExpectedVersion = 5;
         return ok(q.RepairPurchaseOrderSource(in));
       },
       "POST", "/v1/purchase-orders/7/source-repair",
       R"({"requestedDeliveryDate":"2026-04-01","billingAddress":"","deliveryAddress":"","shipToCode":"",)"
       R"("contactEmail":"","contactPhone":"","poNumber":"","incoterms":"","adjustmentReason":"","items":[],)"
       R"("paymentTerms":"","discountPercent":0,"adjustmentMinor":0,"expectedVersion":5,"overwrite":false,)"
       R"("confirmationRequested":false,"decisions":[{"key":"header:paymentTerms","choice":"po"}],)"
       R"("acknowledgedMissing":["1.2"],"acknowledgedExtra":[3],"targetQuotationId":43,"targetRevisionNumber":1,)"
       R"("reason":"moved"})"},
      {"draft link review", [&](PurchaseOrders& q) { return ok(q.PreviewPurchaseOrderDraftLink(7, 42, 0)); }, "POST",
       "/v1/purchase-orders/7/source-link/review", R"({"targetQuotationId":42,"targetRevisionNumber":0})"},
      {"draft link",
       [&](PurchaseOrders& q) {
         // The expected body has none of the editable fields, only the link's own members. The two
         // acknowledgement lists and the decisions are sent as empty lists when nothing was set.
         PurchaseOrderDraftLinkInput in;
         in.ID = 7;
         in.ExpectedVersion = 2;
         in.TargetQuotationID = 42;
         in.TargetRevisionNumber = 1;
         in.TaxChoice = "keep";
         return ok(q.LinkPurchaseOrderDraftSource(in));
       },
       "POST", "/v1/purchase-orders/7/source-link",
       R"({"decisions":[],"acknowledgedMissing":[],"acknowledgedExtra":[],"targetQuotationId":42,)"
       R"("targetRevisionNumber":1,"expectedVersion":2,"taxChoice":"keep"})"},
      {"history", [&](PurchaseOrders& q) { return ok(q.GetPurchaseOrderHistory(7)); }, "GET",
       "/v1/purchase-orders/7/history", ""},
      {"review", [&](PurchaseOrders& q) { return ok(q.GetPurchaseOrderReview(7)); }, "GET",
       "/v1/purchase-orders/7/review", ""},
      {"final save has no confirmation request key",
       [&](PurchaseOrders& q) {
         // The received date is set here and absent from the other edits, so this case shows its
         // place between the PO number and the Incoterms.
         PurchaseOrderFinalizeInput in;
         in.ID = 7;
         in.ReceivedDate = "2026-03-02";
         in.ExpectedVersion = 6;
         in.DocumentConfirmed = true;
         in.AssignConfirmationNumber = true;
         return ok(q.FinalizePurchaseOrder(in));
       },
       "POST", "/v1/purchase-orders/7/finalize",
       R"({"billingAddress":"","deliveryAddress":"","shipToCode":"","contactEmail":"","contactPhone":"",)"
       R"("poNumber":"","receivedDate":"2026-03-02","incoterms":"","adjustmentReason":"","items":[],)"
       R"("paymentTerms":"","discountPercent":0,"adjustmentMinor":0,"expectedVersion":6,"overwrite":false,)"
       R"("decisions":[],"acknowledgedMissing":[],"acknowledgedExtra":[],"documentConfirmed":true,)"
       R"("assignConfirmationNumber":true})"},
      {"confirmation number", [&](PurchaseOrders& q) { return ok(q.AssignPurchaseOrderConfirmationNumber(7)); },
       "POST", "/v1/purchase-orders/7/confirmation-number", "{}"},
  };
  for (const Case& c : cases) {
    // Clearing first makes the count below belong to this case alone.
    service.clear_requests();
    EXPECT_TRUE(c.call(q)) << c.name;
    auto sent = service.requests();
    // Stops the test when nothing was sent, since the lines below read the first request.
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].method, c.method) << c.name;
    EXPECT_EQ(sent[0].target, c.target) << c.name;
    EXPECT_EQ(sent[0].body, c.body) << c.name;
    // A request has a Content-Type exactly when it has a body, so the reads must go out without
    // one.
    EXPECT_EQ(sent[0].has_header("Content-Type"), !c.body.empty()) << c.name;
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok") << c.name;
  }
}

TEST_F(PurchaseOrdersTest, RepliesReachThePageMapped) {
  // Follows single values from the JSON above into the page's records. The checks that use ASSERT
  // guard a value or a list element that the next lines read.
  auto order = q.GetPurchaseOrder(7);
  ASSERT_TRUE(order) << order.error().text();
  EXPECT_EQ(order->ID, 7);
  EXPECT_EQ(order->Version, 3);
  EXPECT_EQ(order->SourceState, "live");
  ASSERT_EQ(order->Items.size(), 1u);
  EXPECT_EQ(order->Items[0].QuotationItemNo, 1);
  // The JSON null must arrive as no value and not as 0, which would look like a real sub-item
  // number.
  EXPECT_EQ(order->Items[0].QuotationSubNo, std::nullopt);
  EXPECT_EQ(order->Items[0].NetMinor, 300);
  EXPECT_EQ(order->Items[0].DescriptionLines, (std::vector<std::string>{"a", "b"}));

  // The review's order is nested, so this also checks that it is read from under its own key.
  auto rev = q.GetPurchaseOrderReview(7);
  ASSERT_TRUE(rev) << rev.error().text();
  EXPECT_EQ(rev->Order.ID, 7);
  EXPECT_EQ(rev->DocumentState, "attached");
  ASSERT_EQ(rev->Source.Lines.size(), 1u);
  EXPECT_EQ(rev->Source.Lines[0].LineLabel, "1.2");
  EXPECT_EQ(rev->Source.Lines[0].QuotationSubNo, 2);

  auto link = q.PreviewPurchaseOrderDraftLink(7, 42, 1);
  ASSERT_TRUE(link) << link.error().text();
  // The three texts the reply leaves out are empty here and the rate is 0. The source basis below
  // has its type and a rate of 1100, so swapping the two would fail.
  EXPECT_EQ(link->DraftTax, (PurchaseOrderDraftTaxBasisDTO{"FTZ", "", "", "", 0}));
  EXPECT_EQ(link->SourceTax, (PurchaseOrderDraftTaxBasisDTO{"NonFTZ", "Goods", "", "", 1100}));
  EXPECT_TRUE(link->TaxChoiceRequired);
  EXPECT_EQ(link->Source.QuoteNumber, "1507260042");

  auto history = q.GetPurchaseOrderHistory(7);
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->empty());
  // Compared as JSON because the page must receive an empty list and not null.
  EXPECT_EQ(to_json(q.GetPurchaseOrderHistory(8).value()), "[]");  // a reply without the key

  // A successful write carries the order alone.
  auto written = q.UpdatePurchaseOrderDraft({.ID = 7});
  ASSERT_TRUE(written) << written.error().text();
  ASSERT_TRUE(written->Order);
  EXPECT_EQ(written->Order->ID, 7);
  // Neither refusal mark may be set beside a saved order, since the page tells the three outcomes
  // apart by these members.
  EXPECT_FALSE(written->Conflict);
  EXPECT_FALSE(written->SavedRecord);
}

TEST_F(PurchaseOrdersTest, WriteRefusalsBecomeResultsOthersStayErrors) {
  // The full set of details a version conflict carries. The number 9 and the user 4 differ so that
  // a swap would be noticed.
  const std::string conflict =
      R"({"error":"purchase order was saved since it was loaded","code":"po_version_conflict","currentState":"saved",)"
      R"("updatedByName":"Sari","updatedAt":"2026-03-05T10:00:00Z","currentVersion":9,"updatedBy":4})";
  // The five operations that go through writeOrder. They must treat refusals alike, so each runs
  // through the same replies below.
  struct Write {
    const char* name;
    const char* method;
    const char* target;
    std::function<Result<PurchaseOrderWriteResult>(PurchaseOrders&)> call;
  } writes[] = {
      {"update", "PUT", "/v1/purchase-orders/7", [](PurchaseOrders& q) { return q.UpdatePurchaseOrderDraft({.ID = 7}); }},
      {"correct", "POST", "/v1/purchase-orders/7/correction",
       [](PurchaseOrders& q) { return q.CorrectPurchaseOrder({.ID = 7}); }},
      {"repair", "POST", "/v1/purchase-orders/7/source-repair",
       [](PurchaseOrders& q) { return q.RepairPurchaseOrderSource({.ID = 7}); }},
      {"link", "POST", "/v1/purchase-orders/7/source-link",
       [](PurchaseOrders& q) { return q.LinkPurchaseOrderDraftSource({.ID = 7}); }},
      {"finalize", "POST", "/v1/purchase-orders/7/finalize",
       [](PurchaseOrders& q) { return q.FinalizePurchaseOrder({.ID = 7}); }},
  };
  // For each write the target's reply is replaced step by step: first a conflict, then an order no
  // longer a draft, then three failures that must stay errors.
  for (const Write& w : writes) {
    service.on(w.method, w.target, {409, conflict});
    auto r = w.call(q);
    ASSERT_TRUE(r) << w.name << ": " << r.error().text();
    // Filled by position: state, name, time, version, user. The refusal arrives as a value, which
    // is why the result itself must be a success.
    EXPECT_EQ(r->Conflict, (PurchaseOrderConflictDTO{"saved", "Sari", "2026-03-05T10:00:00Z", 9, 4})) << w.name;
    EXPECT_FALSE(r->Order) << w.name;
    EXPECT_FALSE(r->SavedRecord) << w.name;

    service.on(w.method, w.target, {409, R"({"error":"purchase order is not a draft","code":"po_not_draft"})"});
    r = w.call(q);
    ASSERT_TRUE(r) << w.name << ": " << r.error().text();
    // The last member is SavedRecord, set alone: no order and no conflict details come with this
    // refusal.
    EXPECT_EQ(*r, (PurchaseOrderWriteResult{std::nullopt, std::nullopt, true})) << w.name;

    // Pairs a reply with the message the page should show. The 401 has an empty body, so its text
    // comes from the host and not from the service.
    struct Failure {
      FakeReply reply;
      const char* text;
    } failures[] = {
        {{422, R"({"error":"purchase order is not ready to be saved","code":"po_not_ready"})"},
         "purchase order is not ready to be saved"},
        {{401, ""}, "signed out; sign in again"},
        // A conflict whose details do not read is no conflict: the message stands.
        {{409, R"({"error":"stale","code":"po_version_conflict","currentVersion":"9"})"}, "stale"},
    };
    // Runs three failures for each of five writes, 15 calls in all.
    for (const Failure& f : failures) {
      service.on(w.method, w.target, f.reply);
      r = w.call(q);
      ASSERT_FALSE(r) << w.name;
      EXPECT_EQ(r.error().text(), f.text) << w.name;
    }
  }

  // Reads do not fold: the same code is an error there.
  service.on("GET", "/v1/purchase-orders/7", {409, R"({"error":"purchase order is not a draft","code":"po_not_draft"})"});
  // Before this the same status and code gave a write a successful result with SavedRecord set;
  // GetPurchaseOrder goes through readOrder and keeps the error.
  EXPECT_EQ(q.GetPurchaseOrder(7).error().text(), "purchase order is not a draft");

  // A service that cannot be reached.
  testing::connectTo("http://127.0.0.1:1");
  // Only the start of the message is compared, because the rest describes the connection failure
  // and can differ between systems.
  auto unreachable = q.FinalizePurchaseOrder({.ID = 7});
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().text().starts_with("reach the quotation server: ")) << unreachable.error().text();
}

// Every purchase-order, reconciliation and deletion method checks the sign-in, then the client, and
// sends nothing when either is missing.
TEST_F(PurchaseOrdersTest, SignInAndClientGateEveryMethod) {
  // Calls go through the dispatcher by name, so a method that was never bound, or one whose
  // arguments do not parse, fails here as well.
  bind::Dispatcher d;
  bindPurchaseOrders(d, q);
  bindReconciliation(d, reconciliation);
  bindDeletion(d, deletion);
  // The arguments are good enough to get past the checks made before the sign-in: version 2, for
  // example, because a version of 0 would be refused with another message.
  // PurchaseOrderDocumentProgress is not listed, as it has no gate.
  struct Case {
    const char* method;
    const char* args;
  } cases[] = {
      {"CreatePurchaseOrderDraft", "[{}]"},
      {"CreatePurchaseOrderBlankDraft", "[{}]"},
      {"GetPurchaseOrder", "[7]"},
      {"UpdatePurchaseOrderDraft", "[{}]"},
      {"CorrectPurchaseOrder", "[{}]"},
      {"ReviewPurchaseOrderSource", "[{}]"},
      {"RepairPurchaseOrderSource", "[{}]"},
      {"PreviewPurchaseOrderDraftLink", "[7, 42, 1]"},
      {"LinkPurchaseOrderDraftSource", "[{}]"},
      {"GetPurchaseOrderHistory", "[7]"},
      {"GetPurchaseOrderReview", "[7]"},
      {"FinalizePurchaseOrder", "[{}]"},
      {"AssignPurchaseOrderConfirmationNumber", "[7]"},
      {"AttachPurchaseOrderDocument", R"([{"PurchaseOrderID":7,"DataBase64":"JVBERg==","Filename":"a.pdf"}])"},
      {"GetPurchaseOrderDocumentState", "[7]"},
      {"GetActivePurchaseOrderDocumentContent", "[7]"},
      {"GetPurchaseOrderDocumentVersionContent", "[7, 2]"},
      {"RemovePurchaseOrderDocument", "[7, true]"},
      {"ListPurchaseOrders", "[{}]"},
      {"ListPOSourceQuotations", "[{}]"},
      {"ListPOSourceRevisions", "[42]"},
      {"ValidatePOSource", "[{}]"},
      {"GetPOSourceOccupancy", "[42]"},
      {"LoadPOReconciliation", R"(["7"])"},
      {"ListPOReconciliationSessions", R"(["7"])"},
      {"SavePOReconciliation", R"(["7", {}])"},
      {"PreviewDeletion", "[{}]"},
      {"CreateDeletionChallenge", "[{}]"},
      {"ConfirmDeletion", "[{}]"},
  };
  // First round: the client is still configured and only the user is missing, so the sign-in
  // message must come from every method.
  testing::signOut();
  for (const Case& c : cases) {
    auto r = d.call("Quotation", c.method, c.args);
    ASSERT_FALSE(r) << c.method;
    EXPECT_EQ(r.error().text(), "not signed in") << c.method;
  }
  // Second round: connecting signs in again but also sets a client, so the client has to be taken
  // away afterwards. In the other order the calls would reach the service.
  testing::connectTo(service.url());
  ConfigureAPI(nullptr);
  for (const Case& c : cases) {
    auto r = d.call("Quotation", c.method, c.args);
    ASSERT_FALSE(r) << c.method;
    EXPECT_EQ(r.error().text(), "API client is not configured") << c.method;
  }
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace kivo::backend
