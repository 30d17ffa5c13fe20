// Subsetting and writing: what one render costs, and how much of the whole face a subset keeps.
#include <benchmark/benchmark.h>

#include <chrono>

#include "backend/assets/assets.h"
#include "backend/render/vellum/engine.h"
#include "backend/render/vellum/subset.h"
#include "backend/render/vellum/vellum.h"

namespace kivo::vellum {
namespace {

const std::string_view medium = *embedded::assets().find("assets/inter-medium.ttf");

runeSet latin() {
  runeSet set;
  for (char32_t c = 0x20; c < 0x7F; ++c) set.insert(c);
  return set;
}

// ratio: subset size / whole face size.
void BM_SubsetLatin(benchmark::State& state) {
  shaper sh = parseShaper(medium);
  runeSet used = latin();
  std::size_t size = 0;
  for (auto _ : state) {
    auto sub = subsetFace(medium, sh.cmap, used);
    size = sub->size();
    benchmark::DoNotOptimize(sub);
  }
  state.counters["ratio"] = double(size) / double(medium.size());
}
BENCHMARK(BM_SubsetLatin);

// ratio: time of a subset / time of reading the face into a shaper (the per-process cost).
void BM_SubsetVersusParse(benchmark::State& state) {
  runeSet used = latin();
  double subsetNs = 0, parseNs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    shaper sh = parseShaper(medium);
    auto t1 = std::chrono::steady_clock::now();
    auto sub = subsetFace(medium, sh.cmap, used);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sub);
    parseNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    subsetNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["ratio"] = subsetNs / parseNs;
}
BENCHMARK(BM_SubsetVersusParse);

render::quotation::Input quotation(int items) {
  render::quotation::Input in;
  in.Fonts = embedded::assets();
  in.CompanyName = "PT Kivo Teknik Batam";
  in.Subject = "Pompa air dan instalasi";
  in.Labels = labels::DocumentLabels{}.WithDefaults();
  in.DisplayGrandTotal = "13.875.000";
  for (int i = 1; i <= items; ++i)
    in.Items.push_back({.DisplayDesc = "Pompa sentrifugal nomor " + std::to_string(i), .UoM = "unit",
                        .UnitPrice = "6.250.000", .Total = "12.500.000", .Disc = "6.250.000", .SubItems = {},
                        .DescriptionLines = nullptr, .No = i, .Qty = 2, .ShowSubPrices = false});
  return in;
}

// A whole render; ratio: output bytes / the three faces' bytes (how much subsetting saves).
void BM_Render(benchmark::State& state) {
  auto renderer = New();
  auto in = quotation(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto pdf = renderer->Render({}, in);
    size = pdf->size();
    benchmark::DoNotOptimize(pdf);
  }
  double faces = 0;
  for (const char* f : {"assets/inter-medium.ttf", "assets/inter-bold.ttf"}) faces += embedded::assets().find(f)->size();
  state.counters["ratio"] = double(size) / faces;
}
BENCHMARK(BM_Render)->Arg(5)->Arg(60);

}  // namespace
}  // namespace kivo::vellum
