// Test and benchmark support: a PDF written out object by object with a classic cross-reference
// table whose offsets are exact, as the files the structure check must accept are.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace kivo::pdf_structure {

// bodies become objects 1..n; prefix goes between the header and the first object.
inline std::string ClassicPdf(const std::vector<std::string>& bodies, const std::string& trailer = "<< /Root 1 0 R >>",
                              const std::string& prefix = "") {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n" + prefix;
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n" + trailer + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace kivo::pdf_structure
