/*
 * Drives a Quotation from the start-up load through Prepare to the three previews, the render
 * input and the PDF, with an in-memory store and sign-in standing behind it. The fixture runs
 * ReadTemplate first, because the HTML preview and the render input need the page template it
 * installs. Prepare then takes the customer, profile and units from the store and saves the
 * computed data that the previews read. One test goes through the dispatcher with JSON text, and
 * the last calls the validation and PreparedData directly, without a Quotation.
 */
#include "backend/pricing/prepared_data.h"

#include <gtest/gtest.h>

#include <memory>

#include "backend/labels/labels.h"
#include "backend/pricing/preview.h"
#include "backend/pricing/template.h"
#include "backend/quotation/quotation.h"
#include "base/base64.h"
#include "base/record.h"
#include "bind/dispatch.h"

namespace kivo::backend {
namespace {

// Tests flip signedIn through their own shared pointer after the Quotation already holds the
// object. RequireAdmin answers as CurrentUser does, so a signed-in user also passes as admin.
class FakeAuth : public QuotationAuthService {
 public:
  bool signedIn = true;
  Result<void> CurrentUser() override {
    if (!signedIn) return fail("not signed in");
    return {};
  }
  Result<void> RequireAdmin() override { return CurrentUser(); }
};

// Knows a single customer, code 7, so a different code takes the failure path. Roll and Pc have
// labels that differ from their values, which lets a test tell the stored unit from the printed
// one.
class FakeStore : public QuotationStore {
 public:
  apicontract::CompanyProfile profile{.LegalName = "PT Contoh", .Address = "Jl. Satu 1", .Currency = "usd"};
  Result<CustomerRef> GetCustomerByCode(int code) override {
    if (code != 7) return fail("customer code " + std::to_string(code) + " not found");
    return CustomerRef{"PT Pelanggan", "Jl. Dua 2"};
  }
  Result<apicontract::CompanyProfile> GetCompanyProfile() override { return profile; }
  Result<std::vector<apicontract::CompanyUnit>> GetCompanyUnits() override {
    return std::vector<apicontract::CompanyUnit>{{"Lot", "Lot", 1}, {"Roll", "Gulung", 2}, {"Pc", "Piece", 3}};
  }
  Result<labels::DocumentLabels> GetCompanyLabels() override { return labels::DefaultLabels(); }
};

// One item carries its own price, the other is priced through its sub-items. The costs are 200 x 3
// = 600, 50 x 2 = 100 and 31 x 1 = 31, together 731, and the profit check depends on that sum. The
// markup in the subject, the blanks around the note and the lower-case "lot" give escaping,
// trimming and unit matching something to act on.
QuotationInput realInput() {
  QuotationInput in;
  in.Incoterm = "fob";
  in.Subject = "<script>alert(1)</script>";
  in.RecipientName = "Ayu";
  in.Note = "  Bring **ID**  ";
  in.TaxZone = "NonFTZ";
  in.TaxCategory = "SupplyOnly";
  in.DiscountPercent = 5;
  in.Validity = 30;
  in.PaymentTerm = 14;
  in.LeadTimeWeeks = 2;
  in.CustomerID = 7;
  QuotationItemInput plain;
  plain.Description = "Pump\n- install\n- test";
  plain.UoM = "Pc";
  plain.UnitPrice = 200;
  plain.Qty = 3;
  plain.MarginPercent = 25;
  plain.MarginEnabled = true;
  plain.DiscountPercent = 10;
  plain.DiscountEnabled = true;
  QuotationItemInput package;
  package.Description = "Panel works";
  package.UoM = "lot";
  package.Qty = 1;
  package.SubItems = {{"Cable", "Roll", 50, 2, 20, 0, false, true, {{"NYY 4x16"}}},
                      {"Breaker", "Pc", 31, 1, 10, 5, true, true, {}}};
  in.Items = {plain, package};
  return in;
}

struct PrepareFixture : ::testing::Test {
  Quotation q;
  std::shared_ptr<FakeAuth> auth = std::make_shared<FakeAuth>();
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  void SetUp() override {
    q.SetAuthService(auth);
    q.SetStore(store);
    // A fatal assertion in SetUp keeps the test body from running, so a failed load is reported
    // here and not as a string of missing-template errors.
    auto loaded = ReadTemplate(q);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  }
};

TEST_F(PrepareFixture, StartupLoadFillsTheDocumentAssets) {
  QuotationData d = q.data();
  auto logo = base64::decode(d.LogoBase64);
  ASSERT_TRUE(logo.has_value());
  // The hex escape ends at P, which is not a hex digit, so the literal is one byte followed by
  // PNG.
  EXPECT_TRUE(logo->starts_with("\x89PNG"));
  EXPECT_FALSE(d.FontRegularBase64.empty());
  EXPECT_FALSE(d.Palette.Deep.empty());
  // installDocumentAssets resolves the palette before it runs the style template, so the CSS has
  // to carry the same colour as the data.
  EXPECT_NE(d.CustomCSS.find("--deep-blue: " + d.Palette.Deep + ";"), std::string::npos);
}

TEST_F(PrepareFixture, GatesComeFirst) {
  // The unary plus turns each lambda into a plain function pointer. Without it the three closures
  // have different types and the braced list could not be looped over.
  for (auto call : {+[](Quotation& q) { return q.GetCustomerPreview().error().text(); },
                    +[](Quotation& q) { return q.GetInternalBreakdown().error().text(); },
                    +[](Quotation& q) { return q.GetQuotationPreviewHTML().error().text(); }}) {
    auth->signedIn = false;
    EXPECT_EQ(call(q), "not signed in");
    auth->signedIn = true;
    // With sign-in restored the same call gets one step further, which fixes the order:
    // requireUser first, then requirePrepared.
    EXPECT_EQ(call(q), "no prepared quotation: call Prepare first");
  }
  auth->signedIn = false;
  EXPECT_EQ(q.Prepare(realInput()).error().text(), "not signed in");
  auth->signedIn = true;
  QuotationInput unknown = realInput();
  unknown.CustomerID = 9;
  // The store's own "customer code 9 not found" does not come through; resolveCustomer puts its
  // own message in its place.
  EXPECT_EQ(q.Prepare(unknown).error().text(), "invalid customer ID: 9");
  EXPECT_FALSE(q.prepared());
}

TEST_F(PrepareFixture, PreparedQuotationAnswersAllThreePreviews) {
  auto ok = q.Prepare(realInput());
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  ASSERT_TRUE(q.prepared());

  QuotationData d = q.data();
  EXPECT_EQ(d.Currency, "USD");
  EXPECT_EQ(d.RecipientCompany, "PT Pelanggan");
  EXPECT_EQ(d.CompanyName, "PT Contoh");
  EXPECT_EQ(d.TaxType, "Goods");
  // This rate gives the tax: 11% of 787 is 86.57, and the amount kept is 86.
  EXPECT_EQ(d.TaxLabel, "Goods - PPN 11%");
  EXPECT_EQ(d.GrandTotal, 873u);  // the worked example: sell 787 + PPN 86
  EXPECT_EQ(d.Items[1].UoM, "Lot");  // the canonical unit, not the "lot" sent
  EXPECT_EQ(d.Terms.size(), 4u);
  EXPECT_EQ(d.Terms[3], "4. Incoterms: fob");
  EXPECT_EQ(d.NoteHTML, "<p>Bring <strong>ID</strong></p>");
  EXPECT_FALSE(d.LogoBase64.empty());  // the start-up assets survive a prepare

  auto customer = q.GetCustomerPreview();
  ASSERT_TRUE(customer.has_value());
  // The customer preview keeps the unit value Pc. The label Piece comes in only with displayData,
  // which the HTML below is built from.
  EXPECT_EQ(customer->Items[0].UoM, "Pc");
  EXPECT_EQ(customer->GrandTotal, 873u);

  auto internal = q.GetInternalBreakdown();
  ASSERT_TRUE(internal.has_value());
  EXPECT_EQ(internal->Items[1].DisplayMarginBlended, "\u224817%");
  // Sell 787 less cost 731 leaves 56.
  EXPECT_EQ(internal->DisplayProfit, "0.56");  // 56 cents

  auto html = q.GetQuotationPreviewHTML();
  ASSERT_TRUE(html.has_value()) << html.error().text();
  EXPECT_EQ(html->find("<script>"), std::string::npos);
  EXPECT_NE(html->find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html->find(">Piece</td>"), std::string::npos);  // the company's label in the document
  for (std::string_view field : {"PT Contoh", "PT Pelanggan", "Jl. Dua 2", "Ayu", "NYY 4x16", "2.1", "1.2"})
    EXPECT_NE(html->find(field), std::string::npos) << field;
  // The opening 40 characters are enough to show that the page embeds the style sheet held in the
  // data.
  EXPECT_NE(html->find(d.CustomCSS.substr(0, 40)), std::string::npos);

  // A later failed prepare leaves the earlier quotation in place; only the units were refreshed.
  QuotationInput bad = realInput();
  // The changed subject would show in the preview if the refused input had replaced any of the
  // stored data.
  bad.Subject = "Other";
  bad.Validity = 0;
  EXPECT_EQ(q.Prepare(bad).error().text(), "validity must be greater than zero");
  EXPECT_EQ(q.GetCustomerPreview()->Subject, "<script>alert(1)</script>");
}

TEST_F(PrepareFixture, RendersThePreparedQuotationAsPDF) {
  ASSERT_TRUE(q.Prepare(realInput()).has_value());
  auto input = q.renderInput();
  ASSERT_TRUE(input.has_value()) << input.error().text();
  // The render input carries the subject as typed; the HTML escaping belongs to the preview page
  // alone.
  EXPECT_EQ(input->Subject, "<script>alert(1)</script>");
  EXPECT_EQ(input->Items[0].UoM, "Piece");
  auto pdf = q.RenderPDF();
  ASSERT_TRUE(pdf.has_value()) << pdf.error().text();
  EXPECT_TRUE(pdf->data.starts_with("%PDF-")) << pdf->data.substr(0, 16);
}

TEST_F(PrepareFixture, PageCallsThroughTheBinding) {
  bind::Dispatcher d;
  bindQuotation(d, q);
  // The dispatcher takes the arguments as a JSON array, so the single record is wrapped in
  // brackets.
  std::string args = "[" + to_json(realInput()) + "]";
  auto prepared = d.call("Quotation", "Prepare", args);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
  auto customer = d.call("Quotation", "GetCustomerPreview", "[]");
  ASSERT_TRUE(customer.has_value());
  EXPECT_NE(customer->find("\"GrandTotal\":873"), std::string::npos);
  auto internal = d.call("Quotation", "GetInternalBreakdown", "[]");
  ASSERT_TRUE(internal.has_value());
  EXPECT_NE(internal->find("\"DisplayMarginBlended\":\"\u224817%\""), std::string::npos);
  // The pump has no sub-items, and they must reach the page as an empty array.
  EXPECT_NE(internal->find("\"SubItems\":[]"), std::string::npos);
  auto html = d.call("Quotation", "GetQuotationPreviewHTML", "[]");
  ASSERT_TRUE(html.has_value());
  EXPECT_NE(html->find("&lt;script&gt;"), std::string::npos);
  // A page record that does not fit its field is refused before Prepare runs.
  EXPECT_FALSE(d.call("Quotation", "Prepare", R"([{"Validity": 256}])").has_value());
}

TEST(PreparedData, FillsTheQuotationFromTheCheckedInput) {
  QuotationInput in = realInput();
  in.TaxZone = "";
  in.TaxCategory = "";
  in.DiscountPercent = 0;
  // The map goes from unit value to label, and the second member is the canonical unit.
  UnitRules rules{{{"Lot", "Lot"}, {"Roll", "Gulung"}, {"Pc", "Piece"}}, "Lot"};
  auto checked = ValidateQuotationInput(in, rules);
  ASSERT_TRUE(checked.has_value()) << checked.error().text();
  CompanyIdentity identity;
  identity.Name = "PT Contoh";
  // The unknown code is not an error: the data falls back to IDR.
  identity.Currency = "XYZ";  // not in the catalogue
  auto d = PreparedData(*checked, identity, "PT Pelanggan", "Jl. Dua 2");
  ASSERT_TRUE(d.has_value()) << d.error().text();
  EXPECT_EQ(d->Currency, "IDR");
  // The blank zone and category were filled with defaults, and the resulting zero rate leaves no
  // tax to add.
  EXPECT_EQ(d->TaxZone, "FTZ");
  EXPECT_EQ(d->TaxType, "Goods");
  EXPECT_EQ(d->TaxRateBps, 0);
  EXPECT_EQ(d->PpnAmount, 0u);
  EXPECT_EQ(d->DiscountAmount, 0u);
  EXPECT_EQ(d->LeadTime, "2 Weeks");
  // Blank wording stays blank in the data; the terms fill it with the defaults.
  EXPECT_EQ(d->Labels.DocTitle, "");
  EXPECT_EQ(d->Terms[0], "1. Payment terms agreed for this quotation is 14 days.");
  EXPECT_EQ(d->Items[0].DescriptionLines.size(), 2u);
  // No date is given in the input or the identity; PreparedData supplies it.
  EXPECT_FALSE(d->Date.empty());
}

}  // namespace
}  // namespace kivo::backend
