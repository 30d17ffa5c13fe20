/*
 * Pins the JSON of the export, draft and archive records by pairing filled and default values with
 * the text expected for them. Both ties a value to its JSON in both directions, while Reads covers
 * input that the writer would not produce, such as a missing or null list. The part and item
 * fixtures nest into the full detail, so one case covers three levels of records. Further checks
 * cover the page's form with member names and the refusal of numbers too large or too small for
 * their member. No prices are computed here: the amounts and display texts are fixed data.
 */
#include "backend/apicontract/quotations.h"

#include <gtest/gtest.h>

#include "backend/apicontract/round_trip.h"

namespace kivo::apicontract {
namespace {

using testing::Both;
using testing::Reads;
using testing::RunCases;

// Gives each member of a part a value other than its default, so a member dropped from the field
// list or bound to the wrong key shows up as a difference. It must agree with kFullSubJSON; a new
// member needs a value in both.
ArchivedQuotationSubItem fullSub() {
  ArchivedQuotationSubItem s;
  s.Description = "Impeller";
  s.Details = {"bronze", "machined"};
  s.UoM = "pcs";
  s.DisplayOriginalUnit = "100.00";
  s.DisplayOriginalTotal = "200.00";
  s.DisplayMarginalizedUnit = "120.00";
  s.DisplayMarginalizedTotal = "240.00";
  s.DisplayMarginAmount = "+20.00";
  // The amounts fit together in minor units: cost 10000 with 25% margin lists at 12500, 4% off
  // takes 500 and leaves 12000, and two units make 24000. DiscountAmount covers both units (2 x
  // 500 = 1000), but MarginAmount is per unit (12000 - 10000 = 2000).
  s.OriginalUnitPrice = 10000;
  s.OriginalTotal = 20000;
  s.MarginalizedUnitPrice = 12000;
  s.MarginalizedTotal = 24000;
  s.MarginAmount = 2000;
  s.ListUnitPrice = 12500;
  s.DiscountAmount = 1000;
  s.SubNo = 1;
  s.Qty = 2;
  s.MarginPercent = 25;
  s.DiscountPercent = 4;
  s.MarginEnabled = true;
  s.DiscountEnabled = true;
  return s;
}

// Holds one part from fullSub(), which makes it a package line, and must agree with fullItemJSON()
// member by member.
QuotationItemRow fullItem() {
  QuotationItemRow i;
  i.DisplayOriginalUnit = "1,000.00";
  i.Description = "Pump package";
  i.DisplayMarginAmount = "-5.00";
  i.UoM = "set";
  i.DisplayMarginalizedTotal = "2,990.00";
  i.DisplayMarginalizedUnit = "995.00";
  i.DisplayOriginalTotal = "3,000.00";
  i.Subs = {fullSub()};
  i.OriginalUnitPrice = 100000;
  i.OriginalTotal = 300000;
  i.MarginalizedUnitPrice = 99500;
  i.MarginalizedTotal = 298500;
  // Negative because the price after discount is below cost: 99500 - 100000 = -500 per unit. It
  // shows that the signed amounts keep their sign in JSON, as the "-5.00" text does beside it.
  i.MarginAmount = -500;
  i.ListUnitPrice = 110000;
  // Covers the whole line, not one unit: list price 110000 less 99500 is 10500, times 3 units is
  // 31500.
  i.DiscountAmount = 31500;
  i.ItemNo = 1;
  i.Qty = 3;
  i.MarginPercent = 10;
  i.DiscountPercent = 9;
  i.MarginEnabled = true;
  i.DiscountEnabled = true;
  i.ShowSubPrices = true;
  return i;
}

// Wire form of fullSub(). Note the key "uom": the capitals inside UoM do not start new words,
// unlike "subNo" from SubNo.
const char* kFullSubJSON = R"({
  "description": "Impeller", "details": ["bronze", "machined"], "uom": "pcs",
  "displayOriginalUnit": "100.00", "displayOriginalTotal": "200.00",
  "displayMarginalizedUnit": "120.00", "displayMarginalizedTotal": "240.00", "displayMarginAmount": "+20.00",
  "originalUnitPrice": 10000, "originalTotal": 20000, "marginalizedUnitPrice": 12000,
  "marginalizedTotal": 24000, "marginAmount": 2000, "listUnitPrice": 12500, "discountAmount": 1000,
  "subNo": 1, "qty": 2, "marginPercent": 25, "discountPercent": 4,
  "marginEnabled": true, "discountEnabled": true})";

// Wire form of fullItem(), built by placing kFullSubJSON inside the "subs" array, so a change to
// the part's JSON is made in one place and reaches the item and the full detail.
std::string fullItemJSON() {
  return std::string(R"({
    "displayOriginalUnit": "1,000.00", "description": "Pump package", "displayMarginAmount": "-5.00",
    "uom": "set", "displayMarginalizedTotal": "2,990.00", "displayMarginalizedUnit": "995.00",
    "displayOriginalTotal": "3,000.00", "subs": [)") +
         kFullSubJSON + R"(],
    "originalUnitPrice": 100000, "originalTotal": 300000, "marginalizedUnitPrice": 99500,
    "marginalizedTotal": 298500, "marginAmount": -500, "listUnitPrice": 110000, "discountAmount": 31500,
    "itemNo": 1, "qty": 3, "marginPercent": 10, "discountPercent": 9,
    "marginEnabled": true, "discountEnabled": true, "showSubPrices": true})";
}

// Covers the reply to an export and the archive list, first in the wire form and then, for a
// summary, in the page's form.
TEST(QuotationWire, ExportAndArchiveRecords) {
  // Designated initializers must follow the order in which the struct declares its members, so
  // reordering ExportResponse means reordering these too.
  ExportResponse exportFull{.QuoteNumber = "1507260042",
                            .UUID = "3f2a",
                            .ShortID = "AbCdEfGh12345678",
                            .ID = 41,
                            .GrandTotal = 18446744073709551615ull,
                            .Revision = 3,
                            .SequenceWarn = true,
                            .IssueDate = "2026-12-15"};
  // CreatedAt has half a second, to show that the fraction is kept as ".5" in both forms. The
  // result of the parse is dereferenced unchecked, so the literal has to be a valid time.
  ArchivedQuotationSummary summary{.QuoteNumber = "1507260042",
                              .CustomerName = "PT Maju",
                              .Subject = "Pumps",
                              .Currency = "USD",
                              .CreatedAt = *timefmt::parse_rfc3339("2026-03-01T03:00:00.5Z"),
                              .DisplayGrand = "1,234.50",
                              .ID = 9,
                              .GrandTotal = 123450,
                              .RevisionNumber = 2};
  // RevisionNumber appears as "revision" here, the key set by KIVO_FW, not as "revisionNumber".
  // The same text serves the single summary and the list below.
  const char* summaryJSON = R"({"quoteNumber": "1507260042", "customerName": "PT Maju", "subject": "Pumps",
      "currency": "USD", "createdAt": "2026-03-01T03:00:00.5Z", "displayGrand": "1,234.50",
      "id": 9, "grandTotal": 123450, "revision": 2})";

  // The default values show which keys stay when empty: "grandTotal" and "revision" are sent as 0,
  // and an unset time is sent as year 1 instead of being left out. A list that is missing or null
  // reads as an empty vector, not as an error.
  RunCases({
      Both("export, full", exportFull,
           R"({"quoteNumber": "1507260042", "uuid": "3f2a", "shortId": "AbCdEfGh12345678", "id": 41,
               "grandTotal": 18446744073709551615, "revision": 3, "sequenceWarn": true,
               "issueDate": "2026-12-15"})"),
      // uuid, id and sequenceWarn are left out when empty.
      Both("export, empty", ExportResponse{},
           R"({"quoteNumber": "", "shortId": "", "grandTotal": 0, "revision": 0, "issueDate": ""})"),
      Both("summary, full", summary, summaryJSON),
      // A summary without a currency arrives with an empty one, and an empty one is not sent.
      Both("summary, empty", ArchivedQuotationSummary{},
           R"({"quoteNumber": "", "customerName": "", "subject": "", "createdAt": "0001-01-01T00:00:00Z", "displayGrand": "",
               "id": 0, "grandTotal": 0, "revision": 0})"),
      Both("quotation list", QuotationListResponse{.Quotations = {summary}},
           std::string(R"({"quotations": [)") + summaryJSON + "]}"),
      Reads("quotation list without its list", QuotationListResponse{}, "{}"),
      Reads("quotation list with a null list", QuotationListResponse{}, R"({"quotations": null})"),
  });

  // The page reads the same entry under the members' names, an empty currency included.
  ArchivedQuotationSummary noCurrency = summary;
  // Currency is marked kOmitEmptyOnWire, not kOmitEmpty, so clearing it removes the key from the
  // wire form only; the page still finds "Currency" with an empty text.
  noCurrency.Currency.clear();
  // Compares the exact text, so key order and the lack of spaces count as well: reordering the
  // summary's field list would fail here.
  EXPECT_EQ(to_json(noCurrency),
            R"({"QuoteNumber":"1507260042","CustomerName":"PT Maju","Subject":"Pumps","Currency":"",)"
            R"("CreatedAt":"2026-03-01T03:00:00.5Z","DisplayGrand":"1,234.50","ID":9,"GrandTotal":123450,)"
            R"("RevisionNumber":2})");
}

// Covers drafts in the list and as a whole, mainly how the embedded payload and the optional
// client code travel.
TEST(QuotationWire, DraftRecords) {
  const Time updated = *timefmt::parse_rfc3339("2026-03-02T08:00:00.25Z");
  const Time created = *timefmt::parse_rfc3339("2026-03-01T08:00:00Z");
  // DisplayName is simply set here. The rule that names a draft belongs to the service, and the
  // record only carries the result.
  DraftSummaryDTO summary{.Label = "Site B",
                          .Subject = "Valves",
                          .CustomerName = "PT Maju",
                          .UpdatedAt = updated,
                          .DisplayName = "Site B — Valves",
                          .ID = 12,
                          .ItemCount = 4};
  const char* summaryJSON = R"({"label": "Site B", "subject": "Valves", "customerName": "PT Maju",
      "updatedAt": "2026-03-02T08:00:00.25Z", "displayName": "Site B — Valves", "id": 12, "itemCount": 4})";

  Draft full;
  full.Label = "Site B";
  full.Subject = "Valves";
  full.CustomerName = "PT Maju";
  full.UpdatedAt = updated;
  // RawJSON holds ready JSON text, so its quotes are not escaped again and "payload" comes out as
  // an object.
  full.Payload = RawJSON{R"({"items":[{"qty":"2"}],"note":"x"})"};
  full.CreatedAt = created;
  full.ID = 12;
  full.ItemCount = 1;
  full.CustomerID = 7;
  full.Currency = "USD";
  const std::string fullJSON = R"({"label": "Site B", "subject": "Valves", "customerName": "PT Maju",
      "updatedAt": "2026-03-02T08:00:00.25Z", "payload": {"items": [{"qty": "2"}], "note": "x"},
      "createdAt": "2026-03-01T08:00:00Z", "id": 12, "itemCount": 1, "customerId": 7, "currency": "USD"})";

  // The three drafts differ only in the client: 7, 0 and unset. An optional holding 0 is not
  // empty, so "customerId": 0 must be sent; with a plain integer under kOmitEmpty, client code 0
  // would be lost.
  Draft zeroClient = full;
  zeroClient.CustomerID = 0;
  Draft noClient = full;
  noClient.CustomerID.reset();

  // The last case gives only two keys, both null. It must equal a default Draft, so null leaves
  // the client unset and the payload at its default, and the keys not given keep their defaults.
  RunCases({
      Both("draft summary", summary, summaryJSON),
      Both("draft list", DraftListResponse{.Drafts = {summary}},
           std::string(R"({"drafts": [)") + summaryJSON + "]}"),
      Reads("draft list without its list", DraftListResponse{}, "{}"),
      // The payload travels as JSON itself, not as a string holding JSON; the currency comes last.
      Both("draft", full, fullJSON),
      // Without "customerId" the draft's client stays unset; with 0 it is set to 0.
      Both("draft for client code 0", zeroClient,
           R"({"label": "Site B", "subject": "Valves", "customerName": "PT Maju",
               "updatedAt": "2026-03-02T08:00:00.25Z", "payload": {"items": [{"qty": "2"}], "note": "x"},
               "createdAt": "2026-03-01T08:00:00Z", "id": 12, "itemCount": 1, "customerId": 0,
               "currency": "USD"})"),
      Both("draft without a client", noClient,
           R"({"label": "Site B", "subject": "Valves", "customerName": "PT Maju",
               "updatedAt": "2026-03-02T08:00:00.25Z", "payload": {"items": [{"qty": "2"}], "note": "x"},
               "createdAt": "2026-03-01T08:00:00Z", "id": 12, "itemCount": 1, "currency": "USD"})"),
      Reads("draft with a null client", Draft{}, R"({"customerId": null, "payload": null})"),
  });
}

// Checks the largest record, filled and empty, with an item row and its part nested inside the
// filled one.
TEST(QuotationWire, QuotationDetail) {
  QuotationDetail d;
  d.DisplayMarginalizedSubtotal = "3,000.00";
  d.DisplayMarginalizedDiscount = "30.00";
  d.UUID = "3f2a";
  d.HTMLSnapshot = "<html>q</html>";
  d.DisplayNett = "400.00";
  d.CustomerName = "PT Maju";
  d.Subject = "Pumps";
  d.Note = "**net** 30";
  d.Currency = "USD";
  d.RecipientName = "Budi";
  d.Incoterm = "FOB";
  d.DisplayProfit = "470.00";
  d.TaxZone = "NonFTZ";
  d.TaxCategory = "legacy";
  d.TaxType = "Services";
  d.ServiceCategory = "Construction";
  d.TaxLabel = "PPh22";
  d.DisplayMarginalizedAfterTax = "2,900.00";
  d.DisplayTax = "70.00";
  d.DisplayPpn = "326.70";
  d.DisplayMarginalizedGrand = "2,970.00";
  d.DisplayOriginalGrand = "2,500.00";
  d.QuoteNumber = "1507260042";
  d.DisplayOriginalDiscount = "0.00";
  d.DisplayOriginalSubtotal = "2,500.00";
  d.AvailableRevisions = {1, 2};
  d.Items = {fullItem()};
  // The amounts form one chain: subtotal 300000 less 1% (3000) is 297000. Less TaxAmount 7000 that
  // is 290000, while PpnAmount 32670 is added instead, for a GrandTotal of 329670. Against the
  // original 250000, ProfitAmount is 47000 before the tax and NettProfit 40000 after it.
  d.MarginalizedSubtotal = 300000;
  d.ProfitAmount = 47000;
  d.MarginalizedGrand = 297000;
  d.GrandTotal = 329670;
  d.MarginalizedDiscount = 3000;
  d.TaxAmount = 7000;
  d.ID = 9;
  d.NettProfit = 40000;
  d.OriginalGrand = 250000;
  d.OriginalDiscount = 0;
  d.OriginalSubtotal = 250000;
  d.MarginalizedGrandAfterTax = 290000;
  d.PpnAmount = 32670;
  d.DiscountPercent = 1;
  d.CustomerCode = 7;
  d.CustomerAddress = "Jl. Satu";
  d.RecipientAddress = "Jl. Dua";
  d.ValidityDays = 30;
  d.PaymentTermDays = 45;
  d.LeadTimeYears = 1;
  d.LeadTimeMonths = 2;
  d.LeadTimeWeeks = 3;
  // The largest value an 8-bit unsigned member holds; the width test below shows that 256 is
  // refused.
  d.LeadTimeDays = 255;
  d.DisplayLeadTime = "1 year 2 months";
  d.Revision = 2;
  d.HasPDF = true;
  // Not simply Revision + 1, so a reader must take the number as sent and not work it out from
  // Revision or AvailableRevisions.
  d.NextRevision = 5;  // a restore kept revisions 3 and 4 spent

  // In the empty detail "nextRevision" is the only key left out, because 0 there means not known.
  // The other zeros, empty texts and empty lists are sent, so the page can tell a zero amount from
  // an absent one.
  RunCases({
      Both("detail, full", d,
           R"({"displayMarginalizedSubtotal": "3,000.00", "displayMarginalizedDiscount": "30.00", "uuid": "3f2a",
               "htmlSnapshot": "<html>q</html>", "displayNett": "400.00", "customerName": "PT Maju",
               "subject": "Pumps", "note": "**net** 30", "currency": "USD", "recipientName": "Budi",
               "incoterm": "FOB", "displayProfit": "470.00", "taxZone": "NonFTZ", "taxCategory": "legacy",
               "taxType": "Services", "serviceCategory": "Construction", "taxLabel": "PPh22",
               "displayMarginalizedAfterTax": "2,900.00", "displayTax": "70.00", "displayPpn": "326.70",
               "displayMarginalizedGrand": "2,970.00", "displayOriginalGrand": "2,500.00",
               "quoteNumber": "1507260042", "displayOriginalDiscount": "0.00",
               "displayOriginalSubtotal": "2,500.00", "availableRevisions": [1, 2], "items": [)" +
               fullItemJSON() + R"(],
               "marginalizedSubtotal": 300000, "profitAmount": 47000, "marginalizedGrand": 297000,
               "grandTotal": 329670, "marginalizedDiscount": 3000, "taxAmount": 7000, "id": 9,
               "nettProfit": 40000, "originalGrand": 250000, "originalDiscount": 0, "originalSubtotal": 250000,
               "marginalizedGrandAfterTax": 290000, "ppnAmount": 32670, "discountPercent": 1,
               "customerCode": 7, "customerAddress": "Jl. Satu", "recipientAddress": "Jl. Dua",
               "validityDays": 30, "paymentTermDays": 45, "leadTimeYears": 1, "leadTimeMonths": 2,
               "leadTimeWeeks": 3, "leadTimeDays": 255, "displayLeadTime": "1 year 2 months", "revision": 2,
               "hasPdf": true, "nextRevision": 5})"),
      Both("detail, empty", QuotationDetail{},
           R"({"displayMarginalizedSubtotal": "", "displayMarginalizedDiscount": "", "uuid": "",
               "htmlSnapshot": "", "displayNett": "", "customerName": "", "subject": "", "note": "",
               "currency": "", "recipientName": "", "incoterm": "", "displayProfit": "", "taxZone": "",
               "taxCategory": "", "taxType": "", "serviceCategory": "", "taxLabel": "",
               "displayMarginalizedAfterTax": "", "displayTax": "", "displayPpn": "",
               "displayMarginalizedGrand": "", "displayOriginalGrand": "", "quoteNumber": "",
               "displayOriginalDiscount": "", "displayOriginalSubtotal": "", "availableRevisions": [],
               "items": [], "marginalizedSubtotal": 0, "profitAmount": 0, "marginalizedGrand": 0,
               "grandTotal": 0, "marginalizedDiscount": 0, "taxAmount": 0, "id": 0, "nettProfit": 0,
               "originalGrand": 0, "originalDiscount": 0, "originalSubtotal": 0,
               "marginalizedGrandAfterTax": 0, "ppnAmount": 0, "discountPercent": 0, "customerCode": 0,
               "customerAddress": "", "recipientAddress": "", "validityDays": 0, "paymentTermDays": 0,
               "leadTimeYears": 0, "leadTimeMonths": 0, "leadTimeWeeks": 0, "leadTimeDays": 0,
               "displayLeadTime": "", "revision": 0, "hasPdf": false})"),
      // A plain line: no parts, and a reply that sends null for the lists reads as empty ones.
      Reads("detail with null lists", QuotationDetail{},
            R"({"availableRevisions": null, "items": null})"),
  });
}

// The declared widths are part of the contract: a value that does not fit is refused, not cut.
TEST(QuotationWire, RefusesValuesOutsideTheirWidths) {
  // Each input has one key only. Missing keys are no error, as the "{}" cases above show, so a
  // refusal can come only from the value given.
  struct Case {
    const char* json;
    const char* key;
  } cases[] = {
      {R"({"grandTotal": -1})", "grandTotal"},   // the export total is unsigned
      {R"({"revision": 32768})", "revision"},    // revisions are 16-bit
  };
  for (const auto& c : cases) {
    auto r = from_wire_json<ExportResponse>(c.json);
    // Must come before the error is read, since there is an error only when the parse failed.
    // ASSERT ends the whole test, so later cases do not run after a failure here.
    ASSERT_FALSE(r) << c.json;
    // The message has to name the wire key, so that whoever reads it can find the offending
    // member.
    EXPECT_NE(r.error().text().find(c.key), std::string::npos) << r.error().text();
  }
  // One more than the 255 accepted in the full detail; cut to 8 bits it would become 0 and the
  // lead time would silently vanish.
  auto lead = from_wire_json<QuotationDetail>(R"({"leadTimeDays": 256})");
  ASSERT_FALSE(lead);
  EXPECT_NE(lead.error().text().find("leadTimeDays"), std::string::npos);
  // Below the range of an unsigned member: cut to 8 bits, -1 would read as 255 years.
  EXPECT_FALSE(from_wire_json<QuotationDetail>(R"({"leadTimeYears": -1})"));
}

}  // namespace
}  // namespace kivo::apicontract
