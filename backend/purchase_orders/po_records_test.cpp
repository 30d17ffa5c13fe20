// The wire rows as the page sees them: the source state and its two derived flags, optional members,
// lists that are never absent, and the page's keys.
#include "backend/purchase_orders/po_records.h"

#include <gtest/gtest.h>

#include "backend/apiclient/errors.h"

namespace kivo::backend {
namespace {

PurchaseOrderDTO order(const std::string& json) {
  auto r = from_wire_json<PurchaseOrderDTO>(json);
  EXPECT_TRUE(r) << r.error().text();
  PurchaseOrderDTO o = r.value_or(PurchaseOrderDTO{});
  NormalizeSourceState(o);
  return o;
}

TEST(PurchaseOrderMappingTest, SourceStateIsNormalisedAndFlagsFollowIt) {
  struct Case {
    const char* row;
    const char* state;
    bool missing;
    bool printedKnown;
  } cases[] = {
      {R"({"sourceState":"former","sourceMissing":false,"quotationId":7})", "former", true, true},
      {R"({"sourceState":"","sourceMissing":true,"quotationId":7})", "former", true, true},
      {R"({"sourceMissing":false,"quotationId":0})", "never", true, false},
      {R"({"sourceMissing":false,"quotationId":-1})", "never", true, false},
      {R"({"sourceMissing":false,"quotationId":7})", "live", false, true},
      // Another letter case is not one of the three states.
      {R"({"sourceState":"Live","sourceMissing":false,"quotationId":0})", "never", true, false},
      // The row's own flags do not override its state.
      {R"({"sourceState":"never","sourceMissing":false,"printedTotalsKnown":true,"quotationId":7})", "never", true,
       false},
      {R"({"sourceState":"live","sourceMissing":true,"printedTotalsKnown":false,"quotationId":7})", "live", false,
       true},
  };
  for (const Case& c : cases) {
    PurchaseOrderDTO o = order(c.row);
    EXPECT_EQ(o.SourceState, c.state) << c.row;
    EXPECT_EQ(o.SourceMissing, c.missing) << c.row;
    EXPECT_EQ(o.PrintedTotalsKnown, c.printedKnown) << c.row;
  }
}

TEST(PurchaseOrderMappingTest, TheServicesOrderReachesThePageUnderItsNames) {
  PurchaseOrderDTO o = order(
      R"({"poDate":"2026-03-01","requestedDeliveryDate":null,"uuid":"u","state":"saved","quoteNumber":"1507260042",)"
      R"("poNumber":"PO-9","currency":"IDR","taxZone":"NonFTZ","id":7,"quotationId":42,"sourceRevision":2,)"
      R"("customerId":5,"ppnBps":1100,"grandTotalMinor":1110,"printedGrandTotalMinor":1100,"savedAt":"2026-03-02T01:00:00Z",)"
      R"("savedBy":3,"confirmationNumber":"2307260001","confirmationWarn":true,"version":4,"sourceState":"live","orgId":"intruder","createdBy":9})");
  EXPECT_EQ(o.PODate, timefmt::parse_date("2026-03-01").value());
  EXPECT_EQ(o.RequestedDeliveryDate, std::nullopt);
  EXPECT_EQ(o.PONumber, "PO-9");
  EXPECT_EQ(o.SourceRevision, 2);
  EXPECT_EQ(o.PpnBps, 1100);
  EXPECT_EQ(o.SavedBy, 3);
  EXPECT_EQ(o.ConfirmationNumber, "2307260001");
  EXPECT_EQ(o.ConfirmationAssignedAt, std::nullopt);
  EXPECT_TRUE(o.ConfirmationWarn);
  EXPECT_TRUE(o.Items.empty());

  // The page reads the field names, in the record's order; absent optionals are null, lists are lists;
  // the store's own members are neither read from the service nor shown.
  EXPECT_EQ(o.OrgID, "");
  EXPECT_EQ(o.CreatedBy, 0);
  std::string json = to_json(o);
  EXPECT_EQ(json.find("OrgID"), std::string::npos) << json;
  EXPECT_EQ(json.find("CreatedBy"), std::string::npos) << json;
  EXPECT_TRUE(json.starts_with(R"({"PODate":"2026-03-01","RequestedDeliveryDate":null,"UUID":"u","State":"saved",)"))
      << json;
  EXPECT_NE(json.find(R"("Items":[],"ID":7,"QuotationID":42,"SourceRevision":2,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("SourceMissing":false,"SourceState":"live","PrintedTotalsKnown":true,)"), std::string::npos);
  EXPECT_TRUE(json.ends_with(R"("ConfirmationWarn":true,"ConfirmationRequested":false,"Version":4})")) << json;

  // The service leaves an empty tax basis and revision 0 out; the page still gets them, since it
  // shows revision 0 as a real revision.
  json = to_json(order(R"({"sourceState":"live","quotationId":42})"));
  EXPECT_NE(json.find(R"("TaxZone":"","TaxType":"","ServiceCategory":"","TaxCategory":"",)"), std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("SourceRevision":0,)"), std::string::npos) << json;
}

// The service's history entry reaches the page as it came: no mapping stands between them.
TEST(PurchaseOrderMappingTest, HistoryEntriesKeepAttachmentAndRepairOnlyWhenSent) {
  auto c = from_wire_json<PurchaseOrderCorrectionDTO>(
      R"({"uuid":"h1","kind":"correction","receivedDate":"2026-03-05","poDate":null,)"
      R"("items":[{"lineNumber":1,"quotationItemNo":2,"description":"Pump"}]})");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_FALSE(c->Attachment);
  EXPECT_FALSE(c->Repair);
  ASSERT_EQ(c->Items.size(), 1u);
  EXPECT_EQ(c->Items[0].QuotationItemNo, 2);
  // The wire leaves out a missing repair; the page still gets it as null.
  const std::string page = to_json(*c);
  EXPECT_TRUE(page.starts_with(R"({"Attachment":null,"Repair":null,"PODate":null,"RequestedDeliveryDate":null,)"))
      << page;
  EXPECT_NE(page.find(R"("ReceivedDate":"2026-03-05",)"), std::string::npos) << page;

  c = from_wire_json<PurchaseOrderCorrectionDTO>(
      R"({"kind":"source_repair","attachment":{"sha256":"ab","filename":"po.pdf","version":2},)"
      R"("repair":{"previousQuoteNumber":"1507260001","newQuoteNumber":"1507260002","previousSourceRevision":1,)"
      R"("newQuotationId":43,"decisions":[{"key":"header:incoterms","choice":"quotation"},{"key":"k2","choice":"po"}]}})");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Attachment, (PurchaseOrderCorrectionAttachmentDTO{"ab", "po.pdf", 2}));
  ASSERT_TRUE(c->Repair);
  EXPECT_EQ(c->Repair->NewQuotationID, 43);
  EXPECT_EQ(c->Repair->PreviousSourceRevision, 1);
  EXPECT_EQ(c->Repair->Decisions, (std::vector<PurchaseOrderSourceRepairDecisionDTO>{
                                      {"header:incoterms", "quotation"}, {"k2", "po"}}));
  EXPECT_TRUE(c->Items.empty());
}

TEST(PurchaseOrderMappingTest, WriteFailureFoldsOnlyTheTwoRefusals) {
  apiclient::StatusError conflict{apiclient::ConflictInfo{"po_version_conflict", "draft", "Budi", "t", 5, 2},
                                  std::nullopt, 409, "po_version_conflict", "purchase order was saved since it was loaded"};
  // Found through a wrapping cause as well.
  auto r = purchaseOrderWriteFailure(wrap("save", apiclient::makeStatusError(conflict)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Conflict, (PurchaseOrderConflictDTO{"draft", "Budi", "t", 5, 2}));

  r = purchaseOrderWriteFailure(apiclient::makeStatusError({std::nullopt, std::nullopt, 409, "po_not_draft", "x"}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->SavedRecord);
  EXPECT_FALSE(r->Order);

  for (const Error& other : {apiclient::makeStatusError({std::nullopt, std::nullopt, 409, "PO_NOT_DRAFT", "loud"}),
                             apiclient::makeStatusError({std::nullopt, std::nullopt, 401, "", "signed out; sign in again"}),
                             apiclient::makeTransportError(Error("connection refused")), Error("local")}) {
    auto passed = purchaseOrderWriteFailure(other);
    ASSERT_FALSE(passed) << other.text();
    EXPECT_TRUE(passed.error().same(other)) << other.text();
  }
}

}  // namespace
}  // namespace kivo::backend
