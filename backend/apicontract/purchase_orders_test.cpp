/*
 * Pins the JSON form of the purchase order requests and replies, and the rule that names which
 * protected member a request carried. Builder functions fill a value with telling data, and
 * hand-written JSON constants or functions give the text expected for it; the tests pair the two
 * in case tables handed to RunCases. A Both case spells out the whole text of a value, while a
 * Reads case gives a text that leaves members out or sends a null the writer would not. Small
 * texts are nested inside larger ones, so one changed key has to be changed in its builder and its
 * text together, and it then shows in several cases.
 */
#include "backend/apicontract/purchase_orders.h"

#include <gtest/gtest.h>

#include "backend/apicontract/round_trip.h"

namespace kivo::apicontract {
namespace {

using testing::Both;
using testing::Reads;
using testing::RunCases;

// An instant or a calendar day as the wire writes it.
Time at(std::string_view text) { return timefmt::parse_rfc3339(text).value(); }
// Both helpers take the value of the parse result without checking it, so they are meant for
// literals known to parse. Replies hold parsed dates and instants, which is why their builders
// need these; the request builders below assign plain text to their date members instead.
Date day(std::string_view text) { return timefmt::parse_date(text).value(); }

// ---- the protected-field rule ----

TEST(ProtectedFields, TableFollowsTheWireOrder) {
  // The order of the table matters as well as its content, because the lookup tests below expect
  // the first set member in this order. The whole vector is compared, so a protected member that
  // is added, dropped or moved fails here until the list is brought into line.
  std::vector<std::string_view> keys;
  std::vector<std::string_view> basis;
  for (const ProtectedField& f : ProtectedFields()) {
    keys.push_back(f.key());
    // The flagged keys are gathered in the same pass, so the second list keeps the table's order
    // too. These five are the keys NamedExceptSourceBasis passes over.
    if (f.sourceBasis()) basis.push_back(f.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string_view>{
                      "confirmationNumber", "confirmationWarn", "uuid", "customerId", "quotationId",
                      "sourceRevision", "currency", "taxZone", "taxType", "serviceCategory", "taxCategory",
                      "orgId", "state", "savedAt", "savedBy", "pdfAbsentConfirmed", "version", "id",
                      "poNumberKey"}));
  EXPECT_EQ(basis, (std::vector<std::string_view>{"currency", "taxZone", "taxType", "serviceCategory",
                                                  "taxCategory"}));
  // Ties the separate basis list to the flags in the table, by count only: five flagged entries
  // above, five fields here. A sixth basis member therefore needs the flag, the list and this
  // number changed together.
  EXPECT_EQ(SourceBasisFields().size(), 5u);
}

// Each case sets some members and states two answers: the first set key in table order, and the
// first one left once the basis keys are skipped. For example, with taxCategory, orgId and version
// set, Named gives taxCategory, and skipping the basis moves the answer on to orgId, which stands
// before version in the table.
TEST(ProtectedFields, NamedFindsTheFirstSetMember) {
  struct Case {
    const char* name;
    // The setter takes the protected-fields type by reference, so the same one can fill the plain
    // request and the larger requests derived from it. The lambdas can therefore touch protected
    // members only; members such as Reason are set separately in the loop.
    std::function<void(PurchaseOrderProtectedFieldsRequest&)> set;
    // An empty text means that no protected member was set.
    std::string_view named;
    // Empty also when basis members were set but nothing else was, as in the case that sets all
    // five: Named gives currency, and this answer is empty.
    std::string_view namedExceptBasis;
  } cases[] = {
      {"none set", [](auto&) {}, "", ""},
      {"currency and state", [](auto& r) { r.Currency = "IDR"; r.State = "saved"; }, "currency", "state"},
      {"only a tax member", [](auto& r) { r.TaxZone = "FTZ"; }, "taxZone", ""},
      {"every basis member", [](auto& r) {
         r.Currency = "IDR"; r.TaxZone = "FTZ"; r.TaxType = "Goods"; r.ServiceCategory = "x"; r.TaxCategory = "y";
       }, "currency", ""},
      // Set counts, whatever the value.
      {"an empty text", [](auto& r) { r.PONumberKey = ""; }, "poNumberKey", "poNumberKey"},
      {"false", [](auto& r) { r.PdfAbsentConfirmed = false; }, "pdfAbsentConfirmed", "pdfAbsentConfirmed"},
      {"zero", [](auto& r) { r.ID = 0; }, "id", "id"},
      {"table order, not the order set", [](auto& r) { r.ID = 5; r.ConfirmationWarn = true; },
       "confirmationWarn", "confirmationWarn"},
      {"basis member before another", [](auto& r) { r.TaxCategory = "x"; r.OrgID = "org"; r.Version = 3; },
       "taxCategory", "orgId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The requests are built anew for each case. A member left set by an earlier case would
    // otherwise come first in the table and change the answer.
    PurchaseOrderProtectedFieldsRequest base;
    c.set(base);
    EXPECT_EQ(base.Named(), c.named);
    EXPECT_EQ(base.NamedExceptSourceBasis(), c.namedExceptBasis);
    // Every request that carries the protected members answers through them.
    PurchaseOrderCorrectionRequest correction;
    c.set(correction);
    // Reason belongs to the correction and is not a protected member, so filling it must leave
    // both answers as they were. TaxChoice on the link request below serves the same purpose.
    correction.Reason = "typo";
    EXPECT_EQ(correction.Named(), c.named);
    EXPECT_EQ(correction.NamedExceptSourceBasis(), c.namedExceptBasis);
    PurchaseOrderDraftLinkRequest link;
    c.set(link);
    link.TaxChoice = "source";
    EXPECT_EQ(link.Named(), c.named);
    PurchaseOrderFinalizeRequest finalize;
    c.set(finalize);
    EXPECT_EQ(finalize.NamedExceptSourceBasis(), c.namedExceptBasis);
  }
}

// A request decoded from the wire names exactly the protected keys it carried, nulls excepted.
TEST(ProtectedFields, DecodedRequestNamesWhatItCarried) {
  // Two things are decided here. The null savedBy must count as unset: it stands before
  // poNumberKey in the table, so if it counted, the second answer would be savedBy. The empty
  // poNumberKey must count as set, since the key arrived with a value. The ordinary poNumber is a
  // different key and is not reported.
  auto update = from_wire_json<PurchaseOrderUpdateRequest>(
                    R"({"savedBy": null, "taxType": "Goods", "poNumberKey": "", "poNumber": "A-1"})")
                    .value();
  EXPECT_EQ(update.Named(), "taxType");
  EXPECT_EQ(update.NamedExceptSourceBasis(), "poNumberKey");
  // A null protected key next to an ordinary one leaves nothing to name, so a sender may include
  // protected keys as null without the request being taken as setting them.
  auto clean = from_wire_json<PurchaseOrderUpdateRequest>(R"({"savedBy": null, "poNumber": "A-1"})").value();
  EXPECT_EQ(clean.Named(), "");
}

// ---- requests ----

PurchaseOrderItemInput fullItemInput() {
  // The members are given values that differ from their defaults and, among the numbers, from each
  // other, so a key that is dropped or bound to the wrong member changes the result. Designated
  // initializers must follow the declaration order of the struct; moving a member there means
  // moving it here as well, or this stops compiling.
  return PurchaseOrderItemInput{.QuotationItemNo = 2,
                                .QuotationSubNo = 1,
                                .ID = 77,
                                .ClientKey = "k-1",
                                .Description = "Impeller",
                                .QuantityScaled = 25000,
                                .UoM = "pcs",
                                .UnitPriceMinor = 12000,
                                .DiscountEnabled = true,
                                .DiscountPercent = 5,
                                .GroupKey = "g2",
                                .ParentDescription = "Pump package",
                                .DescriptionLines = {"bronze"}};
}
// The text for fullItemInput. It is checked on its own and is also spliced into editableJSON, so a
// mismatch here fails the item case and the filled update, correction, finalize and source repair
// cases together.
const char* kFullItemInputJSON = R"({"quotationItemNo": 2, "quotationSubNo": 1, "id": 77, "clientKey": "k-1",
    "description": "Impeller", "quantityScaled": 25000, "uom": "pcs", "unitPriceMinor": 12000,
    "discountEnabled": true, "discountPercent": 5, "groupKey": "g2", "parentDescription": "Pump package",
    "descriptionLines": ["bronze"]})";

// The editable members, filled, after the protected ones; shared by the write requests below.
template <class R>
void fillEditable(R& r) {
  // A template because the requests that share these members are different types; it needs only
  // the member names to exist. The dates are assigned as text, not as parsed days. The adjustment
  // is negative so that the sign is covered too. A new editable member belongs here, in
  // editableJSON and, unless it is left out when empty, in kEmptyEditableJSON.
  r.PODate = "2026-03-01";
  r.RequestedDeliveryDate = "2026-04-01";
  r.BillingAddress = "Bill St";
  r.DeliveryAddress = "Ship St";
  r.ShipToCode = "S1";
  r.ContactEmail = "po@maju.example";
  r.ContactPhone = "+62 1";
  r.PONumber = "PO-9";
  r.ReceivedDate = "2026-03-02";
  r.Incoterms = "FOB";
  r.AdjustmentReason = "rounding";
  r.Items = {fullItemInput()};
  r.PaymentTerms = "30 days";
  r.DiscountPercent = 3;
  r.AdjustmentMinor = -150;
  r.ExpectedVersion = 4;
  r.Overwrite = true;
}
std::string editableJSON() {
  // Returns the members without the enclosing braces, because callers put protected keys before
  // them and the request's own keys after them. The first literal is wrapped in std::string since
  // two character pointers cannot be joined with a plus sign.
  return std::string(R"("poDate": "2026-03-01", "requestedDeliveryDate": "2026-04-01",
      "billingAddress": "Bill St", "deliveryAddress": "Ship St", "shipToCode": "S1",
      "contactEmail": "po@maju.example", "contactPhone": "+62 1", "poNumber": "PO-9",
      "receivedDate": "2026-03-02", "incoterms": "FOB", "adjustmentReason": "rounding", "items": [)") +
         kFullItemInputJSON + R"(], "paymentTerms": "30 days", "discountPercent": 3,
      "adjustmentMinor": -150, "expectedVersion": 4, "overwrite": true)";
}
// With nothing filled, the three dates are left out and the rest is sent.
const char* kEmptyEditableJSON = R"("billingAddress": "", "deliveryAddress": "", "shipToCode": "",
    "contactEmail": "", "contactPhone": "", "poNumber": "", "incoterms": "", "adjustmentReason": "",
    "items": [], "paymentTerms": "", "discountPercent": 0, "adjustmentMinor": 0, "expectedVersion": 0,
    "overwrite": false)";

// Covers the write requests in their filled and empty forms. The point to watch is how an unset
// member is written: protected members and the three editable dates are left out, the target
// revision is null, lists are empty brackets, and the other members are sent with their empty,
// zero or false value.
TEST(PurchaseOrderWire, WriteRequests) {
  // Sets all nineteen protected members, in table order, so that the expected text shows each key
  // once and in front of the editable ones. Currency is empty and ConfirmationWarn is false on
  // purpose: a writer that tested the value instead of whether it was set would lose both keys.
  PurchaseOrderUpdateRequest allProtected;
  allProtected.ConfirmationNumber = "2307260001";
  allProtected.ConfirmationWarn = false;
  allProtected.UUID = "u";
  allProtected.CustomerID = 7;
  allProtected.QuotationID = 9;
  allProtected.SourceRevision = 2;
  allProtected.Currency = "";
  allProtected.TaxZone = "FTZ";
  allProtected.TaxType = "Goods";
  allProtected.ServiceCategory = "NonConstruction";
  allProtected.TaxCategory = "old";
  allProtected.OrgID = "org-1";
  allProtected.State = "saved";
  allProtected.SavedAt = "2026-03-03T00:00:00Z";
  allProtected.SavedBy = 3;
  allProtected.PdfAbsentConfirmed = true;
  allProtected.Version = 5;
  allProtected.ID = 11;
  allProtected.PONumberKey = "po-9";
  fillEditable(allProtected);
  allProtected.ConfirmationRequested = true;

  // What the host itself sends: the tax basis only, the rest of the protected members unset.
  PurchaseOrderUpdateRequest draftUpdate;
  // Only two of the five basis members are set. The expected text has just these two keys ahead of
  // the editable ones, so the other three must be left out and not sent as null or empty text.
  draftUpdate.Currency = "IDR";
  draftUpdate.TaxZone = "NonFTZ";
  fillEditable(draftUpdate);

  // No protected member is touched, so the expected text begins directly with the editable
  // members. The correction's own two keys follow them: the confirmation flag first, then the
  // reason.
  PurchaseOrderCorrectionRequest correction;
  fillEditable(correction);
  correction.ConfirmationRequested = true;
  correction.Reason = "wrong quantity";

  PurchaseOrderFinalizeRequest finalize;
  fillEditable(finalize);
  // A decision pairs a key with a choice, both text. The two acknowledgement lists differ in type:
  // missing entries are named by text keys, extra ones by numbers, and the expected text keeps the
  // numbers unquoted.
  finalize.Decisions = {{.Key = "item:1", .Choice = "po"}};
  finalize.AcknowledgedMissing = {"item:3"};
  finalize.AcknowledgedExtra = {4, 5};
  finalize.DocumentConfirmed = true;
  finalize.AssignConfirmationNumber = true;

  PurchaseOrderSourceRepairRequest repair;
  // The confirmation flag is left alone here, and the expected text still carries it as false,
  // between the editable members and the decisions. This differs from a protected flag, which
  // disappears when it is not set.
  fillEditable(repair);
  repair.Decisions = {{.Key = "item:2", .Choice = "source"}};
  repair.AcknowledgedMissing = {"item:9"};
  repair.AcknowledgedExtra = {1};
  repair.TargetQuotationID = 21;
  repair.TargetRevisionNumber = 3;
  repair.Reason = "quotation reissued";

  // The link request has protected members but not the editable block, so fillEditable is not
  // applied and it sets an expected version of its own. Its protected members stay unset here,
  // which leaves the decisions as the first key in the text.
  PurchaseOrderDraftLinkRequest link;
  link.Decisions = {{.Key = "item:1", .Choice = "po"}};
  link.AcknowledgedMissing = {"item:3"};
  link.AcknowledgedExtra = {2};
  link.TargetQuotationID = 21;
  link.TargetRevisionNumber = 1;
  link.ExpectedVersion = 6;
  link.TaxChoice = "source";

  // Cases built on kEmptyEditableJSON start from a std::string because that constant is a plain
  // character pointer; editableJSON already returns a string, so a literal can be joined to it
  // directly. The last case shows the base rule by itself: a request with no protected member set
  // is an empty object.
  RunCases({
      // Protected members set to "" or false are still sent.
      Both("update, every member", allProtected,
           R"({"confirmationNumber": "2307260001", "confirmationWarn": false, "uuid": "u", "customerId": 7,
               "quotationId": 9, "sourceRevision": 2, "currency": "", "taxZone": "FTZ", "taxType": "Goods",
               "serviceCategory": "NonConstruction", "taxCategory": "old", "orgId": "org-1", "state": "saved",
               "savedAt": "2026-03-03T00:00:00Z", "savedBy": 3, "pdfAbsentConfirmed": true, "version": 5,
               "id": 11, "poNumberKey": "po-9", )" +
               editableJSON() + R"(, "confirmationRequested": true})"),
      Both("update, tax basis only", draftUpdate,
           R"({"currency": "IDR", "taxZone": "NonFTZ", )" + editableJSON() +
               R"(, "confirmationRequested": false})"),
      Both("update, empty", PurchaseOrderUpdateRequest{},
           std::string("{") + kEmptyEditableJSON + R"(, "confirmationRequested": false})"),
      Both("editable, empty", PurchaseOrderEditableRequest{}, std::string("{") + kEmptyEditableJSON + "}"),
      Both("correction, full", correction,
           "{" + editableJSON() + R"(, "confirmationRequested": true, "reason": "wrong quantity"})"),
      Both("correction, empty", PurchaseOrderCorrectionRequest{},
           std::string("{") + kEmptyEditableJSON + R"(, "confirmationRequested": false, "reason": ""})"),
      Both("finalize, full", finalize,
           "{" + editableJSON() + R"(, "decisions": [{"key": "item:1", "choice": "po"}],
               "acknowledgedMissing": ["item:3"], "acknowledgedExtra": [4, 5], "documentConfirmed": true,
               "assignConfirmationNumber": true})"),
      Both("finalize, empty", PurchaseOrderFinalizeRequest{},
           std::string("{") + kEmptyEditableJSON + R"(, "decisions": [], "acknowledgedMissing": [],
               "acknowledgedExtra": [], "documentConfirmed": false, "assignConfirmationNumber": false})"),
      Both("source repair, full", repair,
           "{" + editableJSON() + R"(, "confirmationRequested": false,
               "decisions": [{"key": "item:2", "choice": "source"}], "acknowledgedMissing": ["item:9"],
               "acknowledgedExtra": [1], "targetQuotationId": 21, "targetRevisionNumber": 3,
               "reason": "quotation reissued"})"),
      // An unset target revision is sent as null.
      Both("source repair, empty", PurchaseOrderSourceRepairRequest{},
           std::string("{") + kEmptyEditableJSON + R"(, "confirmationRequested": false, "decisions": [],
               "acknowledgedMissing": [], "acknowledgedExtra": [], "targetQuotationId": 0,
               "targetRevisionNumber": null, "reason": ""})"),
      Both("draft link, full", link,
           R"({"decisions": [{"key": "item:1", "choice": "po"}], "acknowledgedMissing": ["item:3"],
               "acknowledgedExtra": [2], "targetQuotationId": 21, "targetRevisionNumber": 1,
               "expectedVersion": 6, "taxChoice": "source"})"),
      Both("draft link, empty", PurchaseOrderDraftLinkRequest{},
           R"({"decisions": [], "acknowledgedMissing": [], "acknowledgedExtra": [], "targetQuotationId": 0,
               "targetRevisionNumber": null, "expectedVersion": 0, "taxChoice": ""})"),
      Both("protected, empty", PurchaseOrderProtectedFieldsRequest{}, "{}"),
  });
}

// The small requests do not share one rule for unset members. An item input writes null for its
// source numbers, id and client key. A create request writes null for the revision but leaves out
// the received date and the tax members. Changing one of them to match another would change what
// is sent.
TEST(PurchaseOrderWire, SmallRequests) {
  // An unset revision and revision zero are different values: the source review with
  // TargetRevisionNumber 0 writes 0, and the one without it writes null. A check for zero in place
  // of a check for presence would merge the two cases.
  RunCases({
      Both("item input, full", fullItemInput(), kFullItemInputJSON),
      // A line of its own: the source numbers, id and client key are null, never left out.
      Both("item input, empty", PurchaseOrderItemInput{},
           R"({"quotationItemNo": null, "quotationSubNo": null, "id": null, "clientKey": null,
               "description": "", "quantityScaled": 0, "uom": "", "unitPriceMinor": 0,
               "discountEnabled": false, "discountPercent": 0, "groupKey": "", "parentDescription": "",
               "descriptionLines": []})"),
      Reads("item input, optionals absent", PurchaseOrderItemInput{.Description = "x"},
            R"({"description": "x"})"),
      Both("decision", PurchaseOrderDecisionRequest{.Key = "item:1", .Choice = "po"},
           R"({"key": "item:1", "choice": "po"})"),
      Both("create, full",
           PurchaseOrderCreateRequest{.QuotationID = 9,
                                      .RevisionNumber = 2,
                                      .ReceivedDate = "2026-03-02",
                                      .TaxZone = "FTZ",
                                      .TaxType = "Services",
                                      .ServiceCategory = "Construction",
                                      .TaxCategory = "old"},
           R"({"quotationId": 9, "revisionNumber": 2, "receivedDate": "2026-03-02", "taxZone": "FTZ",
               "taxType": "Services", "serviceCategory": "Construction", "taxCategory": "old"})"),
      // A blank draft: no quotation, no revision, nothing else to say.
      Both("create, empty", PurchaseOrderCreateRequest{}, R"({"quotationId": 0, "revisionNumber": null})"),
      Both("source review", PurchaseOrderSourceReviewRequest{.TargetQuotationID = 4, .TargetRevisionNumber = 0},
           R"({"targetQuotationId": 4, "targetRevisionNumber": 0})"),
      Both("source review, no revision", PurchaseOrderSourceReviewRequest{.TargetQuotationID = 4},
           R"({"targetQuotationId": 4, "targetRevisionNumber": null})"),
      Both("link review", PurchaseOrderDraftLinkReviewRequest{.TargetQuotationID = 4, .TargetRevisionNumber = 2},
           R"({"targetQuotationId": 4, "targetRevisionNumber": 2})"),
      Both("link review, empty", PurchaseOrderDraftLinkReviewRequest{},
           R"({"targetQuotationId": 0, "targetRevisionNumber": null})"),
      Both("document removal", PurchaseOrderDocumentRemovalRequest{.Confirmed = true}, R"({"confirmed": true})"),
      Both("document removal, empty", PurchaseOrderDocumentRemovalRequest{}, R"({"confirmed": false})"),
  });
}

// ---- replies ----


PurchaseOrderItemDTO fullItemRow() {
  // The amounts agree with each other, though nothing here computes them: 25000 stands for 2.5
  // units, 2.5 times 12000 is 30000 gross, 5 percent of that is 1500, and 28500 remains net. Keep
  // them in step when editing, because fullRow uses the net amount as its subtotal.
  return PurchaseOrderItemDTO{.QuotationItemNo = 2,
                              .QuotationSubNo = 1,
                              .ID = 501,
                              .ClientKey = "k-1",
                              .LineNumber = 1,
                              .Description = "Impeller",
                              .QuantityScaled = 25000,
                              .UoM = "pcs",
                              .UnitPriceMinor = 12000,
                              .DiscountEnabled = true,
                              .DiscountPercent = 5,
                              .GrossMinor = 30000,
                              .DiscountMinor = 1500,
                              .NetMinor = 28500,
                              .GroupKey = "g2",
                              .ParentDescription = "Pump package",
                              .DescriptionLines = {"bronze", "machined"}};
}
// The reply row adds the line number and the three computed amounts to what the input has. Its id
// is a plain number, which an empty row writes as 0, whereas the input writes a missing id as
// null.
const char* kFullItemRowJSON = R"({"quotationItemNo": 2, "quotationSubNo": 1, "id": 501, "clientKey": "k-1",
    "lineNumber": 1, "description": "Impeller", "quantityScaled": 25000, "uom": "pcs", "unitPriceMinor": 12000,
    "discountEnabled": true, "discountPercent": 5, "grossMinor": 30000, "discountMinor": 1500, "netMinor": 28500,
    "groupKey": "g2", "parentDescription": "Pump package", "descriptionLines": ["bronze", "machined"]})";

// Fills the order reply, including the members that are null or left out when unset, so that their
// keys are seen with a value at least once. The review replies nest the same row, so a change here
// reaches their expected texts through fullRowJSON.
PurchaseOrderDTO fullRow() {
  PurchaseOrderDTO r;
  r.PODate = day("2026-03-01");
  r.RequestedDeliveryDate = day("2026-04-01");
  r.UUID = "po-uuid";
  r.State = "saved";
  r.QuoteNumber = "1507260042";
  r.CustomerName = "PT Maju";
  r.BillingAddress = "Bill St";
  r.DeliveryAddress = "Ship St";
  r.ShipToCode = "S1";
  r.ContactEmail = "po@maju.example";
  r.ContactPhone = "+62 1";
  r.PONumber = "PO-9";
  // Unset, this date is written as empty text, while PODate and RequestedDeliveryDate are written
  // as null. The empty order below states both forms, so the three dates cannot share one way of
  // writing.
  r.ReceivedDate = day("2026-03-02");
  r.Incoterms = "FOB";
  r.Currency = "IDR";
  r.TaxZone = "NonFTZ";
  r.TaxType = "Goods";
  r.ServiceCategory = "NonConstruction";
  r.TaxCategory = "old";
  r.AdjustmentReason = "rounding";
  r.CreatedAt = at("2026-03-02T01:00:00Z");
  r.UpdatedAt = at("2026-03-03T01:00:00Z");
  r.Items = {fullItemRow()};
  r.ID = 11;
  r.QuotationID = 9;
  // Must not be zero here, since an order leaves out a zero source revision and the key would then
  // be absent from the full text. List rows differ: they write the revision even when it is 0.
  r.SourceRevision = 2;
  r.CustomerID = 7;
  r.PaymentTerms = "30 days";
  r.DiscountPercent = 3;
  r.PpnBps = 1100;
  // The totals follow from the single item: 28500 less 3 percent, 855, leaves 27645; 1100 basis
  // points of that is 3040.95, carried as 3041; with the adjustment of -1 the grand total is
  // 30685. They are plain data to this test, which checks that they travel unchanged.
  r.SubtotalMinor = 28500;
  r.DiscountMinor = 855;
  r.PpnMinor = 3041;
  r.AdjustmentMinor = -1;
  r.GrandTotalMinor = 30685;
  // The printed figures form a set of their own, 28000 less 840 plus 2987 making 30147. Each
  // differs from its computed counterpart, so writing a computed total under a printed key, or the
  // reverse, would be noticed.
  r.PrintedSubtotalMinor = 28000;
  r.PrintedDiscountMinor = 840;
  r.PrintedPpnMinor = 2987;
  r.PrintedGrandTotalMinor = 30147;
  r.SavedAt = at("2026-03-03T01:00:00Z");
  r.SavedBy = 3;
  r.PdfAbsentConfirmed = true;
  r.SourceMissing = false;
  r.SourceState = "live";
  r.PrintedTotalsKnown = true;
  r.ConfirmationNumber = "2307260001";
  // One second later than SavedAt, so that exchanging the two instants would change the text.
  r.ConfirmationAssignedAt = at("2026-03-03T01:00:01Z");
  r.ConfirmationWarn = true;
  r.ConfirmationRequested = true;
  r.Version = 6;
  return r;
}
std::string fullRowJSON() {
  // The item text is spliced into the middle of the list, so the pieces on either side must keep
  // their bracket and comma. The function returns a complete object, braces included, which lets
  // the review cases place it directly after their order key.
  return std::string(R"({"poDate": "2026-03-01", "requestedDeliveryDate": "2026-04-01", "uuid": "po-uuid",
      "state": "saved", "quoteNumber": "1507260042", "customerName": "PT Maju", "billingAddress": "Bill St",
      "deliveryAddress": "Ship St", "shipToCode": "S1", "contactEmail": "po@maju.example",
      "contactPhone": "+62 1", "poNumber": "PO-9", "receivedDate": "2026-03-02", "incoterms": "FOB",
      "currency": "IDR", "taxZone": "NonFTZ", "taxType": "Goods", "serviceCategory": "NonConstruction",
      "taxCategory": "old", "adjustmentReason": "rounding", "createdAt": "2026-03-02T01:00:00Z",
      "updatedAt": "2026-03-03T01:00:00Z", "items": [)") +
         kFullItemRowJSON + R"(], "id": 11, "quotationId": 9, "sourceRevision": 2,
      "customerId": 7, "paymentTerms": "30 days", "discountPercent": 3, "ppnBps": 1100, "subtotalMinor": 28500,
      "discountMinor": 855, "ppnMinor": 3041, "adjustmentMinor": -1, "grandTotalMinor": 30685,
      "printedSubtotalMinor": 28000, "printedDiscountMinor": 840, "printedPpnMinor": 2987,
      "printedGrandTotalMinor": 30147, "savedAt": "2026-03-03T01:00:00Z", "savedBy": 3,
      "pdfAbsentConfirmed": true, "sourceMissing": false, "sourceState": "live", "printedTotalsKnown": true,
      "confirmationNumber": "2307260001", "confirmationAssignedAt": "2026-03-03T01:00:01Z",
      "confirmationWarn": true, "confirmationRequested": true, "version": 6})";
}
// Unset dates and confirmation are null; the tax basis and a zero source revision are left out. A
// stored order always has its two instants; unset, they are the zero time.
const char* kEmptyRowJSON = R"({"poDate": null, "requestedDeliveryDate": null, "uuid": "", "state": "",
    "quoteNumber": "", "customerName": "", "billingAddress": "", "deliveryAddress": "", "shipToCode": "",
    "contactEmail": "", "contactPhone": "", "poNumber": "", "receivedDate": "", "incoterms": "", "currency": "",
    "adjustmentReason": "", "createdAt": "0001-01-01T00:00:00Z", "updatedAt": "0001-01-01T00:00:00Z",
    "items": [], "id": 0, "quotationId": 0,
    "customerId": 0, "paymentTerms": "", "discountPercent": 0, "ppnBps": 0, "subtotalMinor": 0,
    "discountMinor": 0, "ppnMinor": 0, "adjustmentMinor": 0, "grandTotalMinor": 0, "printedSubtotalMinor": 0,
    "printedDiscountMinor": 0, "printedPpnMinor": 0, "printedGrandTotalMinor": 0, "savedAt": null,
    "savedBy": null, "pdfAbsentConfirmed": false, "sourceMissing": false, "sourceState": "",
    "printedTotalsKnown": false, "confirmationNumber": null, "confirmationAssignedAt": null,
    "confirmationWarn": false, "confirmationRequested": false, "version": 0})";

// The source side of a review. Its first line matches the order's item by quotation numbers 2 and
// 1 but has quantity 20000 where the order has 25000, so the two halves of a review cannot be
// mistaken for each other.
PurchaseOrderSourceDTO fullSource() {
  PurchaseOrderSourceDTO s;
  s.QuotationID = 9;
  s.RevisionNumber = 2;
  s.QuoteNumber = "1507260042";
  s.CustomerID = 7;
  s.CustomerName = "PT Maju";
  s.Currency = "IDR";
  s.PaymentTerms = "30 days";
  s.Incoterms = "FOB";
  s.TaxZone = "NonFTZ";
  s.TaxType = "Goods";
  s.ServiceCategory = "NonConstruction";
  s.DiscountPercent = 3;
  // The second line sets only an item number, a label and a description. It has no sub number,
  // which must be written as null, and its remaining members show their defaults inside a list
  // that also holds a filled line.
  s.Lines = {PurchaseOrderSourceLineDTO{.QuotationItemNo = 2,
                                        .QuotationSubNo = 1,
                                        .LineLabel = "2.1",
                                        .Description = "Impeller",
                                        .UoM = "pcs",
                                        .QuantityScaled = 20000,
                                        .UnitPriceMinor = 12000,
                                        .DiscountEnabled = true,
                                        .DiscountPercent = 5,
                                        .ParentDescription = "Pump package",
                                        .DescriptionLines = {"bronze"}},
             PurchaseOrderSourceLineDTO{.QuotationItemNo = 3, .LineLabel = "3", .Description = "Freight"}};
  s.PrintedSubtotalMinor = 28000;
  s.PrintedDiscountMinor = 840;
  s.PrintedPpnMinor = 2987;
  s.PrintedGrandTotalMinor = 30147;
  return s;
}
const char* kFullSourceJSON = R"({"quotationId": 9, "revisionNumber": 2, "quoteNumber": "1507260042",
    "customerId": 7, "customerName": "PT Maju", "currency": "IDR", "paymentTerms": "30 days", "incoterms": "FOB",
    "taxZone": "NonFTZ", "taxType": "Goods", "serviceCategory": "NonConstruction", "discountPercent": 3,
    "lines": [
      {"quotationItemNo": 2, "quotationSubNo": 1, "lineLabel": "2.1", "description": "Impeller", "uom": "pcs",
       "quantityScaled": 20000, "unitPriceMinor": 12000, "discountEnabled": true, "discountPercent": 5,
       "parentDescription": "Pump package", "descriptionLines": ["bronze"]},
      {"quotationItemNo": 3, "quotationSubNo": null, "lineLabel": "3", "description": "Freight", "uom": "",
       "quantityScaled": 0, "unitPriceMinor": 0, "discountEnabled": false, "discountPercent": 0,
       "parentDescription": "", "descriptionLines": []}],
    "printedSubtotalMinor": 28000, "printedDiscountMinor": 840, "printedPpnMinor": 2987,
    "printedGrandTotalMinor": 30147})";
// An empty source writes its tax zone, type and service category as empty text. The order reply
// leaves the same three keys out when they are empty, so the two types need different handling
// although they share member names.
const char* kEmptySourceJSON = R"({"quotationId": 0, "revisionNumber": 0, "quoteNumber": "", "customerId": 0,
    "customerName": "", "currency": "", "paymentTerms": "", "incoterms": "", "taxZone": "", "taxType": "",
    "serviceCategory": "", "discountPercent": 0, "lines": [], "printedSubtotalMinor": 0,
    "printedDiscountMinor": 0, "printedPpnMinor": 0, "printedGrandTotalMinor": 0})";

// Covers the order itself, its items, the list page and the two review replies. The reviews are
// assembled from the same order and source texts that the simpler cases use, so when several fail
// at once, the order and item cases are the place to start.
TEST(PurchaseOrderWire, OrderAndReviewReplies) {
  // Two orders without a source that must stay distinguishable: both have SourceMissing set, and
  // the state text tells a source that once existed from one that was never linked. Only the
  // former one has its printed totals known; the other relies on the default of false.
  PurchaseOrderDTO former;
  former.SourceState = "former";
  former.SourceMissing = true;
  former.PrintedTotalsKnown = true;
  PurchaseOrderDTO never;
  never.SourceState = "never";
  never.SourceMissing = true;

  // The list page case places this single row on page 2 with 26 results at 25 a page: 26 needs two
  // pages, and the second holds the one row left over.
  PurchaseOrderListRowDTO listRow{.UUID = "po-uuid",
                               .State = "draft",
                               .PONumber = "PO-9",
                               .QuoteNumber = "1507260042",
                               .CustomerName = "PT Maju",
                               .ReceivedDate = day("2026-03-02"),
                               .Currency = "IDR",
                               .ID = 11,
                               .CustomerID = 7,
                               .SourceRevision = 2,
                               .SourceMissing = true,
                               .SourceState = "former"};

  // The draft and source tax blocks differ in all five members, so swapping them would show. The
  // draft's empty service category and zero rate are deliberate: inside these blocks such values
  // are written out, not omitted as an order omits its empty tax basis.
  PurchaseOrderDraftLinkReviewDTO linkReview{
      .Order = fullRow(),
      .Source = fullSource(),
      .DocumentState = "absent",
      .DraftTax = {.TaxZone = "FTZ", .TaxType = "Goods", .ServiceCategory = "", .TaxCategory = "a", .PpnBps = 0},
      .SourceTax = {.TaxZone = "NonFTZ", .TaxType = "Services", .ServiceCategory = "Construction",
                    .TaxCategory = "b", .PpnBps = 1100},
      .TaxChoiceRequired = true};

  // The Reads cases give short texts that the writer would not produce, since it writes nulls,
  // zeros and empty text for many of the absent members. They require a reader to fill what is
  // absent with defaults, so a nullable member must not become mandatory on reading.
  RunCases({
      Both("order, full", fullRow(), fullRowJSON()),
      Both("order, empty", PurchaseOrderDTO{}, kEmptyRowJSON),
      // Replies may also leave the nullable members out altogether.
      Reads("order, optionals absent", PurchaseOrderDTO{.State = "draft"}, R"({"state": "draft"})"),
      Reads("order from a deleted source", former,
            R"({"sourceState": "former", "sourceMissing": true, "printedTotalsKnown": true})"),
      Reads("order never linked", never,
            R"({"sourceState": "never", "sourceMissing": true, "printedTotalsKnown": false})"),
      Both("order item, full", fullItemRow(), kFullItemRowJSON),
      Both("order item, empty", PurchaseOrderItemDTO{},
           R"({"quotationItemNo": null, "quotationSubNo": null, "id": 0, "clientKey": null, "lineNumber": 0,
               "description": "", "quantityScaled": 0, "uom": "", "unitPriceMinor": 0, "discountEnabled": false,
               "discountPercent": 0, "grossMinor": 0, "discountMinor": 0, "netMinor": 0, "groupKey": "",
               "parentDescription": "", "descriptionLines": []})"),
      Both("list, full",
           PurchaseOrderListPageDTO{.PurchaseOrders = {listRow},
                                     .Customers = {{.Name = "PT Maju", .ID = 7}},
                                     .Page = 2,
                                     .PageSize = 25,
                                     .Total = 26,
                                     .TotalPages = 2},
           R"({"purchaseOrders": [{"uuid": "po-uuid", "state": "draft", "poNumber": "PO-9",
               "quoteNumber": "1507260042", "customerName": "PT Maju", "receivedDate": "2026-03-02",
               "currency": "IDR", "id": 11, "customerId": 7, "sourceRevision": 2, "sourceMissing": true,
               "sourceState": "former"}],
               "customers": [{"name": "PT Maju", "id": 7}], "page": 2, "pageSize": 25, "total": 26,
               "totalPages": 2})"),
      Both("list, empty", PurchaseOrderListPageDTO{},
           R"({"purchaseOrders": [], "customers": [], "page": 0, "pageSize": 0, "total": 0, "totalPages": 0})"),
      Both("list row, empty", PurchaseOrderListRowDTO{},
           R"({"uuid": "", "state": "", "poNumber": "", "quoteNumber": "", "customerName": "",
               "receivedDate": "", "currency": "", "id": 0, "customerId": 0, "sourceRevision": 0,
               "sourceMissing": false, "sourceState": ""})"),
      Both("review, full",
           PurchaseOrderReviewDTO{.Order = fullRow(), .Source = fullSource(), .DocumentState = "attached"},
           R"({"order": )" + fullRowJSON() + R"(, "source": )" + kFullSourceJSON +
               R"(, "documentState": "attached"})"),
      Both("review, empty", PurchaseOrderReviewDTO{},
           std::string(R"({"order": )") + kEmptyRowJSON + R"(, "source": )" + kEmptySourceJSON +
               R"(, "documentState": ""})"),
      Both("link review, full", linkReview,
           R"({"order": )" + fullRowJSON() + R"(, "source": )" + kFullSourceJSON +
               R"(, "documentState": "absent",
               "draftTax": {"taxZone": "FTZ", "taxType": "Goods", "serviceCategory": "", "taxCategory": "a",
                            "ppnBps": 0},
               "sourceTax": {"taxZone": "NonFTZ", "taxType": "Services", "serviceCategory": "Construction",
                             "taxCategory": "b", "ppnBps": 1100},
               "taxChoiceRequired": true})"),
      Both("link review, empty", PurchaseOrderDraftLinkReviewDTO{},
           std::string(R"({"order": )") + kEmptyRowJSON + R"(, "source": )" + kEmptySourceJSON +
               R"(, "documentState": "",
               "draftTax": {"taxZone": "", "taxType": "", "serviceCategory": "", "taxCategory": "", "ppnBps": 0},
               "sourceTax": {"taxZone": "", "taxType": "", "serviceCategory": "", "taxCategory": "", "ppnBps": 0},
               "taxChoiceRequired": false})"),
  });
}

// Builds a history entry with both of its nested parts. The two behave differently when unset: the
// attachment is written as null and the repair key is left out, so each needs a filled form here
// to show its key and contents.
PurchaseOrderCorrectionDTO fullCorrection() {
  PurchaseOrderCorrectionDTO c;
  c.Attachment = PurchaseOrderCorrectionAttachmentDTO{.SHA256 = "ab12", .Filename = "po.pdf", .Version = 2};
  // Previous and new values differ in each pair, such as quotation 8 against 9 and customer 6
  // against 7, so crossed members are detected. The new values agree with the entry's own
  // quotation, revision and customer set further down.
  c.Repair = PurchaseOrderSourceRepairDTO{.PreviousQuoteNumber = "1507260041",
                                          .PreviousCustomerName = "PT Lama",
                                          .NewQuoteNumber = "1507260042",
                                          .NewCustomerName = "PT Maju",
                                          .Decisions = {{.Key = "item:1", .Choice = "source"}},
                                          .PreviousQuotationID = 8,
                                          .PreviousSourceRevision = 1,
                                          .PreviousCustomerID = 6,
                                          .NewQuotationID = 9,
                                          .NewSourceRevision = 2,
                                          .NewCustomerID = 7};
  c.PODate = day("2026-03-01");
  c.RequestedDeliveryDate = day("2026-04-01");
  c.UUID = "h-uuid";
  c.Kind = "source_repair";
  c.State = "saved";
  c.Reason = "quotation reissued";
  c.SourceMissing = false;
  c.QuoteNumber = "1507260042";
  c.CustomerName = "PT Maju";
  c.Currency = "IDR";
  c.BillingAddress = "Bill St";
  c.DeliveryAddress = "Ship St";
  c.ShipToCode = "S1";
  c.ContactEmail = "po@maju.example";
  c.ContactPhone = "+62 1";
  c.PONumber = "PO-9";
  c.PaymentTerms = "30 days";
  c.Incoterms = "FOB";
  c.TaxZone = "NonFTZ";
  c.TaxCategory = "old";
  c.AdjustmentReason = "rounding";
  c.ActorName = "Sari";
  c.ReceivedDate = day("2026-03-02");
  c.CreatedAt = at("2026-03-04T01:00:00Z");
  // The item of a history entry is a type of its own: its text has the amounts and the quotation
  // numbers of an order row but no id and no client key. The order's item builder can therefore
  // not be reused here.
  c.Items = {PurchaseOrderCorrectionItemDTO{.QuotationItemNo = 2,
                                            .QuotationSubNo = 1,
                                            .LineNumber = 1,
                                            .Description = "Impeller",
                                            .QuantityScaled = 25000,
                                            .UoM = "pcs",
                                            .UnitPriceMinor = 12000,
                                            .DiscountEnabled = true,
                                            .DiscountPercent = 5,
                                            .GrossMinor = 30000,
                                            .DiscountMinor = 1500,
                                            .NetMinor = 28500,
                                            .GroupKey = "g2",
                                            .ParentDescription = "Pump package",
                                            .DescriptionLines = {"bronze"}}};
  c.ID = 31;
  c.QuotationID = 9;
  c.SourceRevision = 2;
  c.CustomerID = 7;
  // The entry records a step from version 5 to version 6. Two different numbers are used so that
  // exchanging the members would be seen.
  c.PreviousVersion = 5;
  c.ResultingVersion = 6;
  c.ActorID = 3;
  c.DiscountPercent = 3;
  c.SubtotalMinor = 28500;
  c.DiscountMinor = 855;
  c.PpnBps = 1100;
  c.PpnMinor = 3041;
  c.AdjustmentMinor = -1;
  c.GrandTotalMinor = 30685;
  return c;
}

PurchaseOrderDocumentDTO fullDocument() {
  // Filled for the sake of its keys: the record is replaced, removed and active all at once, so
  // take no rule about those combinations from it. The size does not fit in 16 bits, which also
  // exercises a wider number. OrgID and Data are left unset here, because the end of the history
  // test sets them on a copy.
  return PurchaseOrderDocumentDTO{.UUID = "d-uuid",
                                  .SHA256 = "ab12",
                                  .ContentType = "application/pdf",
                                  .OriginalFilename = "PO 9.pdf",
                                  .UploadedAt = at("2026-03-02T02:00:00Z"),
                                  .ReplacedAt = at("2026-03-03T02:00:00Z"),
                                  .RemovedAt = at("2026-03-04T02:00:00Z"),
                                  .RemovedBy = 3,
                                  .ID = 41,
                                  .PurchaseOrderID = 11,
                                  .Version = 2,
                                  .SizeBytes = 20971520,
                                  .UploadedBy = 4,
                                  .Active = true};
}
// Used alone, twice within the document state text, and once more as the expected text of a record
// that also has an organization and bytes. A new wire member needs a value in fullDocument and a
// key here.
const char* kFullDocumentJSON = R"({"uuid": "d-uuid", "sha256": "ab12", "contentType": "application/pdf",
    "originalFilename": "PO 9.pdf", "uploadedAt": "2026-03-02T02:00:00Z", "replacedAt": "2026-03-03T02:00:00Z",
    "removedAt": "2026-03-04T02:00:00Z", "removedBy": 3, "id": 41, "purchaseOrderId": 11, "version": 2,
    "sizeBytes": 20971520, "uploadedBy": 4, "active": true})";
// Every stored version has its upload time; an empty record writes the zero time.
const char* kEmptyDocumentJSON = R"({"uuid": "", "sha256": "", "contentType": "", "originalFilename": "",
    "uploadedAt": "0001-01-01T00:00:00Z", "replacedAt": null, "removedAt": null, "removedBy": null, "id": 0, "purchaseOrderId": 0,
    "version": 0, "sizeBytes": 0, "uploadedBy": 0, "active": false})";

TEST(PurchaseOrderWire, HistoryAndDocumentReplies) {
  // Held as a string because it is used twice, once as the text of a single entry and once inside
  // the list of the history response. The nested repair carries its own decisions in the same key
  // and choice form that the requests use.
  const std::string fullCorrectionJSON = R"({
      "attachment": {"sha256": "ab12", "filename": "po.pdf", "version": 2},
      "repair": {"previousQuoteNumber": "1507260041", "previousCustomerName": "PT Lama",
                 "newQuoteNumber": "1507260042", "newCustomerName": "PT Maju",
                 "decisions": [{"key": "item:1", "choice": "source"}], "previousQuotationId": 8,
                 "previousSourceRevision": 1, "previousCustomerId": 6, "newQuotationId": 9,
                 "newSourceRevision": 2, "newCustomerId": 7},
      "poDate": "2026-03-01", "requestedDeliveryDate": "2026-04-01", "uuid": "h-uuid", "kind": "source_repair",
      "state": "saved", "reason": "quotation reissued", "sourceMissing": false, "quoteNumber": "1507260042",
      "customerName": "PT Maju", "currency": "IDR", "billingAddress": "Bill St", "deliveryAddress": "Ship St",
      "shipToCode": "S1", "contactEmail": "po@maju.example", "contactPhone": "+62 1", "poNumber": "PO-9",
      "paymentTerms": "30 days", "incoterms": "FOB", "taxZone": "NonFTZ", "taxCategory": "old",
      "adjustmentReason": "rounding", "actorName": "Sari", "receivedDate": "2026-03-02",
      "createdAt": "2026-03-04T01:00:00Z",
      "items": [{"quotationItemNo": 2, "quotationSubNo": 1, "lineNumber": 1, "description": "Impeller",
                 "quantityScaled": 25000, "uom": "pcs", "unitPriceMinor": 12000, "discountEnabled": true,
                 "discountPercent": 5, "grossMinor": 30000, "discountMinor": 1500, "netMinor": 28500,
                 "groupKey": "g2", "parentDescription": "Pump package", "descriptionLines": ["bronze"]}],
      "id": 31, "quotationId": 9, "sourceRevision": 2, "customerId": 7, "previousVersion": 5,
      "resultingVersion": 6, "actorId": 3, "discountPercent": 3, "subtotalMinor": 28500, "discountMinor": 855,
      "ppnBps": 1100, "ppnMinor": 3041, "adjustmentMinor": -1, "grandTotalMinor": 30685})";
  // No attachment is null; no repair is left out; every entry has the time it was written, so an empty
  // one writes the zero time.
  const std::string emptyCorrectionJSON = R"({"attachment": null, "poDate": null,
      "requestedDeliveryDate": null, "uuid": "", "kind": "", "state": "", "reason": "", "sourceMissing": false,
      "quoteNumber": "", "customerName": "", "currency": "", "billingAddress": "", "deliveryAddress": "",
      "shipToCode": "", "contactEmail": "", "contactPhone": "", "poNumber": "", "paymentTerms": "",
      "incoterms": "", "taxZone": "", "taxCategory": "", "adjustmentReason": "", "actorName": "",
      "receivedDate": "", "createdAt": "0001-01-01T00:00:00Z", "items": [], "id": 0, "quotationId": 0, "sourceRevision": 0,
      "customerId": 0, "previousVersion": 0, "resultingVersion": 0, "actorId": 0, "discountPercent": 0,
      "subtotalMinor": 0, "discountMinor": 0, "ppnBps": 0, "ppnMinor": 0, "adjustmentMinor": 0,
      "grandTotalMinor": 0})";

  // An attachment that is present but empty is not the same as none. The text gives an empty
  // object, which must decode to a held attachment with default members, whereas null must decode
  // to no attachment at all.
  PurchaseOrderCorrectionDTO attachmentOnly;
  attachmentOnly.Kind = "correction";
  attachmentOnly.Attachment = PurchaseOrderCorrectionAttachmentDTO{};

  // The repair may arrive as null even though the writer leaves the key out, and both forms must
  // read as no repair. In the same way a history response without its list reads as an empty list,
  // not as an error.
  RunCases({
      Both("history entry, full", fullCorrection(), fullCorrectionJSON),
      Both("history entry, empty", PurchaseOrderCorrectionDTO{}, emptyCorrectionJSON),
      Reads("history entry, repair null", PurchaseOrderCorrectionDTO{.Kind = "correction"},
            R"({"attachment": null, "repair": null, "kind": "correction"})"),
      Reads("history entry, attachment present", attachmentOnly,
            R"({"attachment": {}, "kind": "correction"})"),
      Both("history", PurchaseOrderHistoryResponse{.History = {fullCorrection()}},
           R"({"history": [)" + fullCorrectionJSON + "]}"),
      Reads("history without its list", PurchaseOrderHistoryResponse{}, "{}"),
      Both("document, full", fullDocument(), kFullDocumentJSON),
      Both("document, empty", PurchaseOrderDocumentDTO{}, kEmptyDocumentJSON),
      Both("document state, full",
           PurchaseOrderDocumentStateDTO{.Document = fullDocument(),
                                         .Versions = {fullDocument(), PurchaseOrderDocumentDTO{}}},
           std::string(R"({"document": )") + kFullDocumentJSON + R"(, "versions": [)" + kFullDocumentJSON +
               ", " + kEmptyDocumentJSON + "]}"),
      // No active document is null.
      Both("document state, empty", PurchaseOrderDocumentStateDTO{}, R"({"document": null, "versions": []})"),
  });

  // The store's record is the one sent: its organization and bytes never reach the wire.
  PurchaseOrderDocumentDTO stored = fullDocument();
  // The copy differs from fullDocument in these two members alone, so any difference in the output
  // below could come only from them.
  stored.OrgID = "org-1";
  stored.Data = Bytes{"%PDF-1.7"};
  // The constant is laid out over several lines for reading, so it goes through Compact before the
  // texts are compared. The next check does the same for to_json, by comparing with a record that
  // lacks the two members; giving either member a key would break both checks.
  EXPECT_EQ(to_wire_json(stored), testing::Compact(kFullDocumentJSON));
  EXPECT_EQ(to_json(stored), to_json(fullDocument()));
}

// Numbers that do not fit their member must be refused, not wrapped or cut. The first value,
// 32768, is one past the largest signed 16-bit number, and 2147483648 is one past the largest
// signed 32-bit number.
TEST(PurchaseOrderWire, RefusesValuesOutsideTheirWidths) {
  EXPECT_FALSE(from_wire_json<PurchaseOrderDTO>(R"({"sourceRevision": 32768})"));
  // 40000 would still fit an unsigned 16-bit member, so this also fails if the rate is made
  // unsigned.
  EXPECT_FALSE(from_wire_json<PurchaseOrderDTO>(R"({"ppnBps": 40000})"));
  EXPECT_FALSE(from_wire_json<PurchaseOrderDocumentDTO>(R"({"version": 2147483648})"));
  // A number in quotes is refused as well; the reader does not convert text to a number.
  EXPECT_FALSE(from_wire_json<PurchaseOrderItemInput>(R"({"quotationItemNo": "2"})"));
  // The wrong value sits three levels down: order, items, then a boolean where the line number
  // belongs. The failure must travel up through the enclosing objects and still name the member at
  // fault.
  auto bad = from_wire_json<PurchaseOrderReviewDTO>(R"({"order": {"items": [{"lineNumber": true}]}})");
  // Stops the test here if decoding succeeded, because the next line reads the error, which only a
  // failed result has.
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("lineNumber"), std::string::npos) << bad.error().text();
}

}  // namespace
}  // namespace kivo::apicontract
