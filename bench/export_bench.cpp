// One export's render, timed the way an export calls it: the prepared quotation's render input
// through the default renderer. Writes each quotation's HTML preview and PDF next to the timings so
// that bench/export_bench.sh can time WeasyPrint and Chromium on the same document.
//   build/bench/export_bench OUTDIR [RUNS]
// prints one line per quotation: "<name> <ms per render> <pdf bytes>".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "backend/quotation/template_samples.h"
#include "backend/document/qr.h"
#include "backend/document/render_input.h"
#include "backend/pricing/pricing.h"
#include "backend/pricing/template.h"
#include "backend/render/render.h"
#include "backend/theme/theme.h"

using namespace kivo;
using namespace kivo::backend;

namespace {

Result<render::quotation::Input> prepared(const QuotationInput& in, const DocumentAssets& assets) {
  QuotationData d;
  d.CompanyName = "PT Talvo Miren Dumara";
  d.CompanyAddress = "Jl. Engku Putri 1, Batam Centre, Batam 29461";
  d.Currency = "IDR";
  d.Labels = labels::DocumentLabels{}.WithDefaults();
  theme::Theme t = theme::DefaultTheme();
  d.ThemeQDeep = t.Deep, d.ThemeQAccent = t.Accent, d.ThemeQSoft = t.Soft, d.ThemeQInk = t.Ink;
  d.Palette = t.Resolve();
  d.Subject = in.Subject;
  d.RecipientName = in.RecipientName;
  d.RecipientCompany = "PT Sample Customer";
  d.RecipientAddress = "Kawasan Industri Batamindo Lot 12";
  d.Incoterm = in.Incoterm;
  d.Date = "March 05, 2026";
  d.ValidUntil = "April 04, 2026";
  d.PaymentTerm = in.PaymentTerm;
  d.Validity = in.Validity;
  d.QuoteNumber = std::string(kSampleQuoteNumber);
  d.LogoBase64 = assets.LogoBase64;
  d.FontRegularBase64 = assets.FontRegularBase64;
  d.FontBoldBase64 = assets.FontBoldBase64;
  d.Items = TRY(buildItems(in.Items, "IDR"));
  PricingTotals p = TRY(buildPricing(d.Items, 0, 1100, 0));
  d.SubTotal = p.SubTotal, d.PpnAmount = p.PpnAmount, d.GrandTotal = p.GrandTotal;
  TotalViews v = buildViews(p.SubTotal, p.DiscountAmount, p.GrandTotal, "IDR");
  d.DisplaySubTotal = v.SubTotal, d.DisplayDiscountAmount = v.Discount, d.DisplayGrandTotal = v.GrandTotal;
  d.VerifyURL = verificationURL("https://verify.talvo.co.id", kSampleShortID);
  d.VerifyShortID = std::string(kSampleShortID);
  d.VerifyQRBase64 = TRY(BuildVerificationQR(d.VerifyURL));
  return buildRenderInput(d, {}, *assets.Page);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: export_bench OUTDIR [RUNS]\n");
    return 2;
  }
  std::string out = argv[1];
  int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  auto assets = loadDocumentAssets();
  if (!assets) {
    std::fprintf(stderr, "%s\n", assets.error().text().c_str());
    return 1;
  }
  QuotationInput sample = templateSampleInput(2);
  QuotationInput long500 = sample;
  long500.Items.clear();
  for (int i = 0; i < 500; ++i) long500.Items.push_back(sample.Items[i % sample.Items.size()]);

  const render::Renderer& renderer = render::Default();
  for (auto [name, in] : {std::pair{"sample15", &sample}, std::pair{"lines500", &long500}}) {
    auto input = prepared(*in, *assets);
    if (!input) {
      std::fprintf(stderr, "%s: %s\n", name, input.error().text().c_str());
      return 1;
    }
    std::string pdf = renderer.Render({}, *input).value_or("");  // builds the engine once
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) pdf = renderer.Render({}, *input).value_or("");
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / runs;
    if (pdf.empty()) {
      std::fprintf(stderr, "%s: render failed\n", name);
      return 1;
    }
    std::ofstream(out + "/" + name + ".html", std::ios::binary) << input->HTML;
    std::ofstream(out + "/" + name + ".pdf", std::ios::binary) << pdf;
    std::printf("%s %.3f %zu\n", name, ms, pdf.size());
  }
  return 0;
}
