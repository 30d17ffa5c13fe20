// One export's render, timed the way an export calls it: the prepared quotation's render input
// (with the stylesheet the application gives its HTML preview) through the default renderer, warm,
// for the fifteen-line template sample and quotations of 100, 500 and 2000 lines. Writes each
// quotation's HTML preview and PDF to OUTDIR so that bench/export_bench.sh can render the same
// documents with WeasyPrint.
//   build/bench/export_bench OUTDIR [RUNS] [NAME]   (NAME: only that quotation, e.g. for a profiler)
// prints one line per quotation:
//   "<name> <median ms> <min ms> <pdf bytes> <font bytes> <content bytes> <image bytes> <cpu ms>"
// where fonts, content and images split the file by the objects they take (the rest is structure),
// and cpu is the median CPU time of one render over all the process's threads (the engine compresses
// on helper threads): unlike the wall times, it hardly moves with the machine's other load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/document/qr.h"
#include "backend/document/render_input.h"
#include "backend/pricing/pricing.h"
#include "backend/pricing/template.h"
#include "backend/quotation/template_samples.h"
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
  d.CustomCSS = TRY(ExecuteStyleTemplate(*assets.Style, d.Palette, d));
  d.Items = TRY(BuildItems(in.Items, "IDR"));
  PricingTotals p = TRY(BuildPricing(d.Items, 0, 1100, 0));
  d.SubTotal = p.SubTotal, d.PpnAmount = p.PpnAmount, d.GrandTotal = p.GrandTotal;
  TotalViews v = BuildViews(p.SubTotal, p.DiscountAmount, p.GrandTotal, "IDR");
  d.DisplaySubTotal = v.SubTotal, d.DisplayDiscountAmount = v.Discount, d.DisplayGrandTotal = v.GrandTotal;
  d.VerifyURL = VerificationURL("https://verify.talvo.co.id", kSampleShortID);
  d.VerifyShortID = std::string(kSampleShortID);
  d.VerifyQRBase64 = TRY(BuildVerificationQR(d.VerifyURL));
  return buildRenderInput(d, {}, *assets.Page);
}

// The bytes of the file's objects by what they hold: fonts (font dictionaries, descriptors, font
// files, character maps), page content streams and images.
struct breakdown {
  std::size_t fonts = 0, content = 0, images = 0;
};

double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

breakdown sizes(std::string_view pdf) {
  auto refs = [&](std::string_view key) {
    std::set<long> out;
    for (std::size_t at = pdf.find(key); at != std::string_view::npos; at = pdf.find(key, at + 1))
      out.insert(std::strtol(pdf.data() + at + key.size(), nullptr, 10));
    return out;
  };
  std::set<long> contents = refs("/Contents "), fontStreams = refs("/FontFile2 ");
  for (long n : refs("/ToUnicode ")) fontStreams.insert(n);
  breakdown b;
  for (std::size_t at = pdf.find(" 0 obj"); at != std::string_view::npos; at = pdf.find(" 0 obj", at + 1)) {
    std::size_t start = pdf.rfind('\n', at) + 1;
    std::size_t end = pdf.find("endobj", at);
    if (end == std::string_view::npos) break;
    long n = std::strtol(pdf.data() + start, nullptr, 10);
    std::string_view body = pdf.substr(at, end - at);
    std::size_t bytes = end + 7 - start;
    if (contents.contains(n)) b.content += bytes;
    else if (fontStreams.contains(n) || body.find("/Type /Font") != std::string_view::npos) b.fonts += bytes;
    else if (body.find("/Subtype /Image") != std::string_view::npos) b.images += bytes;
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: export_bench OUTDIR [RUNS]\n");
    return 2;
  }
  std::string out = argv[1];
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  auto assets = LoadDocumentAssets();
  if (!assets) {
    std::fprintf(stderr, "%s\n", assets.error().text().c_str());
    return 1;
  }
  QuotationInput sample = templateSampleInput(2);
  auto lines = [&](std::size_t n) {
    QuotationInput q = sample;
    q.Items.clear();
    for (std::size_t i = 0; i < n; ++i) q.Items.push_back(sample.Items[i % sample.Items.size()]);
    return q;
  };
  struct doc {
    std::string name;
    QuotationInput in;
  };
  std::vector<doc> docs = {{"lines15", sample}, {"lines100", lines(100)}, {"lines500", lines(500)}, {"lines2000", lines(2000)}};

  const render::Renderer& renderer = render::Default();
  for (const doc& d : docs) {
    if (argc > 3 && d.name != argv[3]) continue;
    auto input = prepared(d.in, *assets);
    if (!input) {
      std::fprintf(stderr, "%s: %s\n", d.name.c_str(), input.error().text().c_str());
      return 1;
    }
    std::string pdf = renderer.Render({}, *input).value_or("");  // builds the engine once, warms the caches
    // Long documents take longer per render: fewer runs, still about the same time in all.
    const int n = std::max(3, static_cast<int>(runs * 15 / std::max<std::size_t>(15, d.in.Items.size())));
    std::vector<double> ms, cpu;
    for (int i = 0; i < n; ++i) {
      render::quotation::Input copy = *input;  // an export hands its input over: not timed
      const double c0 = cpuMs();
      auto t0 = std::chrono::steady_clock::now();
      pdf = renderer.Render({}, std::move(copy)).value_or("");
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      cpu.push_back(cpuMs() - c0);
    }
    if (pdf.empty()) {
      std::fprintf(stderr, "%s: render failed\n", d.name.c_str());
      return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::ofstream(out + "/" + d.name + ".html", std::ios::binary) << input->HTML;
    std::ofstream(out + "/" + d.name + ".pdf", std::ios::binary) << pdf;
    breakdown b = sizes(pdf);
    std::printf("%s %.3f %.3f %zu %zu %zu %zu %.3f\n", d.name.c_str(), ms[ms.size() / 2], ms.front(), pdf.size(),
                b.fonts, b.content, b.images, cpu[cpu.size() / 2]);
    std::fflush(stdout);
  }
  return 0;
}
