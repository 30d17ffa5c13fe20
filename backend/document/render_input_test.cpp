/*
 * Runs buildRenderInput with the loaded page template on one sample quotation that has a plain
 * item and a package with a priced part. Each test takes a new copy from data(), so a field
 * changed in one test does not reach another, while page() shares a single template. Together they
 * cover what is copied, what is reformatted or defaulted, and which bad images stop the render.
 */
#include "backend/document/render_input.h"

#include <gtest/gtest.h>

#include "backend/pricing/template.h"
#include "base/base64.h"

namespace kivo::backend {
namespace {

const PageTemplate& page() {
  // Static, so the assets load on the first call and the returned reference stays valid for the
  // later tests.
  static auto assets = LoadDocumentAssets();
  EXPECT_TRUE(assets.has_value());
  return *assets->Page;
}

QuotationData data() {
  QuotationData d;
  d.Currency = "IDR";
  d.CompanyName = "PT Contoh";
  d.Subject = "Pump house";
  // Padded on purpose: the render input must hold "hello" without the spaces.
  d.Note = "  hello  ";
  // Not a real picture. It is enough here because buildRenderInput decodes the logo but does not
  // test whether it can be drawn, which is checkLogo's work.
  d.LogoBase64 = base64::encode("\x89PNG logo");
  d.PaymentTerm = 14;
  d.Incoterm = "FOB";
  d.DisplayPpnAmount = "0";
  QuotationItem plain;
  plain.No = 1;
  plain.UoM = "Pc";
  plain.DisplayListUnitPrice = "250";
  plain.DisplayUnitPrice = "225";
  plain.DisplayTotal = "675";
  plain.DescriptionLines = {{"1.1", "install"}};
  QuotationItem package;
  package.No = 2;
  package.UoM = "Lot";
  package.ShowSubPrices = true;
  QuotationSubItem part;
  part.SubNo = "2.1";
  part.UoM = "Pc";
  part.DisplayListPrice = "60";
  part.DisplayUnitPrice = "57";
  part.DisplayTotal = "114";
  part.SubSubItems = {{"NYY"}, {"Tray"}};
  package.SubItems = {part};
  d.Items = {plain, package};
  return d;
}

TEST(RenderInput, CopiesThePreparedQuotation) {
  auto in = buildRenderInput(data(), {{"Pc", "Piece"}}, page());
  ASSERT_TRUE(in.has_value()) << in.error().text();
  EXPECT_TRUE(in->ShowLineDiscounts);
  EXPECT_EQ(in->DisplayPpn, "");  // PPN 0 prints no VAT line whatever its text says
  EXPECT_EQ(in->Labels.DocTitle, "QUOTATION");  // blank wording takes its default
  ASSERT_EQ(in->Terms.size(), 4u);
  // The default sentence holds {payment}, which PaymentTerm 14 replaces.
  EXPECT_EQ(in->Terms[0], "1. Payment terms agreed for this quotation is 14 days.");
  EXPECT_EQ(in->Note, "hello");
  EXPECT_EQ(in->LogoPNG, "\x89PNG logo");
  // Not exported yet: no number, no code, no QR, and the document shows the pending block.
  EXPECT_EQ(in->QuoteNumber, "");
  EXPECT_EQ(in->VerificationCode, "");
  EXPECT_EQ(in->QRPNG, "");
  EXPECT_NE(in->HTML.find("Verification code is added when you export"), std::string::npos);
  EXPECT_TRUE(in->Fonts.find("assets/inter-italic.ttf").has_value());

  ASSERT_EQ(in->Items.size(), 2u);
  const auto& plain = in->Items[0];
  EXPECT_EQ(plain.UoM, "Piece");
  EXPECT_EQ(plain.UnitPrice, "250");
  EXPECT_EQ(plain.Disc, "225");
  EXPECT_TRUE(plain.SubItems.empty());
  // Stops the test on a null pointer, since the next lines dereference it.
  ASSERT_TRUE(plain.DescriptionLines);
  ASSERT_EQ(plain.DescriptionLines->size(), 1u);
  EXPECT_EQ((*plain.DescriptionLines)[0].No, "1.1");
  const auto& package = in->Items[1];
  EXPECT_TRUE(package.DescriptionLines->empty());
  ASSERT_EQ(package.SubItems.size(), 1u);
  EXPECT_EQ(package.SubItems[0].UoM, "Piece");
  EXPECT_EQ(package.SubItems[0].UnitPrice, "60");
  EXPECT_EQ(package.SubItems[0].Disc, "57");
  EXPECT_EQ(package.SubItems[0].Bullets, (std::vector<std::string>{"NYY", "Tray"}));
  EXPECT_TRUE(package.ShowSubPrices);
}

TEST(RenderInput, LogoAsDataURLOrBareBase64) {
  QuotationData d = data();
  auto bare = buildRenderInput(d, {}, page());
  // With the data URL header in front, the same base64 must decode to the same bytes.
  d.LogoBase64 = "data:image/png;base64," + d.LogoBase64;
  auto url = buildRenderInput(d, {}, page());
  ASSERT_TRUE(bare && url);
  EXPECT_EQ(bare->LogoPNG, url->LogoPNG);
}

TEST(RenderInput, UndecodableImagesStopTheRender) {
  QuotationData d = data();
  d.LogoBase64 = "not base64!";
  auto in = buildRenderInput(d, {}, page());
  ASSERT_FALSE(in.has_value());
  EXPECT_TRUE(in.error().text().starts_with("decode logo: base64: ")) << in.error().text();
  // The wrapped error keeps the decoder's own error as its cause, without the "decode logo"
  // prefix.
  ASSERT_NE(in.error().cause(), nullptr);
  EXPECT_TRUE(in.error().cause()->text().starts_with("base64: "));

  // The good logo has to be restored first: it is decoded before the QR, so its error would come
  // back instead of the one tested here.
  d = data();
  d.VerifyQRBase64 = "%%%";
  in = buildRenderInput(d, {}, page());
  ASSERT_FALSE(in.has_value());
  EXPECT_TRUE(in.error().text().starts_with("decode verification qr: base64: ")) << in.error().text();
}

}  // namespace
}  // namespace kivo::backend
