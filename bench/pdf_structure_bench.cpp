// The customer PO PDF check against the most expensive files of the accepted size we know how to
// build. Prints, per file, the best of three runs, the throughput, the ratio to a well-formed file of
// a 100-page scan that the check accepts (what customers send) and the growth of the peak
// resident size while checking, so that a regression in the check's work budget shows as a ratio,
// whatever the machine.
//   build/bench/pdf_structure_bench
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backend/pdf_structure/classic_pdf.h"
#include "backend/pdf_structure/pdf_structure.h"

namespace {

using kivo::pdf_structure::kCustomerPOMaxBytes;
using kivo::pdf_structure::ValidatePurchaseOrderPDF;

std::string deflate(const std::string& plain) {
  uLongf size = compressBound(plain.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()), plain.size(),
            Z_BEST_COMPRESSION);
  out.resize(size);
  return out;
}

// head, then unit as often as fits, then tail: a file at the size limit.
std::string fill(const std::string& head, const std::string& unit, const std::string& tail) {
  std::string out = "%PDF-1.7\n" + head;
  while (out.size() + unit.size() + tail.size() + 8 <= kCustomerPOMaxBytes) out += unit;
  return out + tail;
}

// As many object streams as fit, numbered from 10 so that none replaces another.
std::string objectStreams(const std::string& head, const std::string& keys, const std::string& data) {
  std::string out = "%PDF-1.7\n" + head;
  for (int n = 10; out.size() + data.size() + 300 < kCustomerPOMaxBytes; ++n)
    out += std::to_string(n) + " 0 obj<</Type/ObjStm" + keys + "/Length " + std::to_string(data.size()) +
           ">>stream\n" + data + "\nendstream\nendobj\n";
  return out;
}

// A trailer whose catalog no object stream lists, so that every stream is searched.
std::string unlistedCatalog(std::string body) {
  const std::size_t xref = body.size();
  return body + "xref\n0 0\ntrailer\n<< /Root 999999 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// A scanned order as customers send them, at the size limit: a catalog, a page tree of 100 pages,
// each page with its content stream and one image that fills its share of the file, with exact
// offsets and lengths, so that the check accepts it.
std::string acceptedScanFile() {
  constexpr int kPages = 100;
  std::vector<std::string> bodies;  // object n is bodies[n - 1]
  std::string kids;
  for (int p = 0; p < kPages; ++p) kids += std::to_string(3 + p * 3) + " 0 R ";
  bodies.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  bodies.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  const std::size_t image = (kCustomerPOMaxBytes - 64 * 1024) / kPages;
  const std::string draw = "q 595 0 0 842 0 0 cm /Im0 Do Q";
  for (int p = 0; p < kPages; ++p) {
    const int page = 3 + p * 3;
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(page + 1) +
                     " 0 R /Resources << /XObject << /Im0 " + std::to_string(page + 2) + " 0 R >> >> >>");
    bodies.push_back("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream");
    bodies.push_back("<< /Type /XObject /Subtype /Image /Width 1240 /Height 1754 /ColorSpace /DeviceGray "
                     "/BitsPerComponent 8 /Filter /DCTDecode /Length " +
                     std::to_string(image) + " >>\nstream\n" + std::string(image, 'x') + "\nendstream");
  }
  return kivo::pdf_structure::ClassicPdf(bodies, "<< /Root 1 0 R /Size " + std::to_string(bodies.size() + 1) + " >>");
}

// The peak resident size is reset (clear_refs) before a check and read afterwards, so that each
// file's figure is the check's own.
long statusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Sample {
  std::string label;
  std::function<std::string()> build;
};

// Best of three runs, in milliseconds; outcome gets the check's answer.
double timeCheck(const std::string& pdf, std::string& outcome) {
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto got = ValidatePurchaseOrderPDF(pdf);
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    outcome = got ? "accepted" : got.error().text();
  }
  return best;
}

}  // namespace

int main() {
  const std::string spaces = deflate(std::string(1048576, ' '));
  const std::string digits = deflate(std::string(1048576, '7'));  // one huge integer token per header
  std::string pairs;
  while (pairs.size() < 1048576) pairs += "1 2 ";
  const std::string integerPairs = deflate(pairs.substr(0, 1048576));
  const std::string inflate1MiB = "/N 1/First 1048576/Filter/FlateDecode";

  const std::vector<Sample> samples = {
      // A well-formed scan of the largest size that passes, the yardstick for the rest (a file
      // refused early would make every other ratio look large).
      {"100-page scan at the size limit (baseline)", [] { return acceptedScanFile(); }},
      {"object streams inflating 1 MiB of spaces", [&] { return unlistedCatalog(objectStreams("", inflate1MiB, spaces)); }},
      {"object streams inflating 1 MiB of digits", [&] { return unlistedCatalog(objectStreams("", inflate1MiB, digits)); }},
      {"object streams of 131,072 integer pairs",
       [&] { return unlistedCatalog(objectStreams("", "/N 1000000/First 1048576/Filter/Fl", integerPairs)); }},
      {"object streams with indirect /N and /First",
       [&] {
         return unlistedCatalog(objectStreams("2 0 obj 1048576 endobj 3 0 obj 1 endobj ",
                                              "/N 3 0 R/First 2 0 R/Filter/FlateDecode", spaces));
       }},
      {"integer flood", [] { return fill("", "1 ", "startxref 9\n%%EOF\n"); }},
      {"reference flood", [] { return fill("1 0 obj [", "1 0 R ", "] endobj startxref 9\n%%EOF\n"); }},
      {"one-byte keyword flood", [] { return fill("", "}", " startxref 9\n%%EOF\n"); }},
      {"small objects", [] { return fill("", "1 0 obj 1 endobj\n", "startxref 9\n%%EOF\n"); }},
      {"streams without lengths", [] { return fill("", "1 0 obj<<>>stream\nendstream\n", "startxref 9\n%%EOF\n"); }},
      {"a huge dictionary", [] { return fill("1 0 obj << ", "/Length 1 ", ">> endobj startxref 9\n%%EOF\n"); }},
      {"nested arrays at the depth limit",
       [] { return fill("1 0 obj ", std::string(32, '[') + std::string(32, ']'), " endobj startxref 9\n%%EOF\n"); }},
  };

  std::string outcome;
  const double baseline = timeCheck(samples[0].build(), outcome);
  if (outcome != "accepted") {
    std::fprintf(stderr, "pdf_structure_bench: the baseline file is refused (%s)\n", outcome.c_str());
    return 1;
  }
  std::printf("%-44s %9s %9s %8s %10s  %s\n", "file", "ms", "MiB/s", "x base", "+peak MiB", "outcome");
  std::fflush(stdout);
  // Each file is checked in a child of its own, so that its peak memory is its own.
  for (const Sample& s : samples) {
    const pid_t child = fork();
    if (child == 0) {
      const std::string pdf = s.build();
      const long before = statusKiB("VmRSS");
      resetPeak();
      const double best = timeCheck(pdf, outcome);
      const double mib = static_cast<double>(pdf.size()) / 1048576.0;
      std::printf("%-44s %9.1f %9.1f %8.1f %10.1f  %s\n", s.label.c_str(), best, mib / (best / 1000.0),
                  best / baseline, static_cast<double>(statusKiB("VmHWM") - before) / 1024.0, outcome.c_str());
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  return 0;
}
