// Template samples: a fixed fifteen-line quotation that shows an administrator the company's draft
// wording and colours before they are saved.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/admin.h"
#include "backend/apicontract/quotation_input.h"
#include "base/error.h"
#include "base/record.h"

namespace kivo::bind {
class Dispatcher;
}

namespace kivo::backend {

class Quotation;

// One company wording as the administration workspace edits it.
using apicontract::CompanyLabelEntry;

inline constexpr std::string_view kSampleQuoteNumber = "1599260001";
inline constexpr std::string_view kSampleShortID = "SAMPLE0000000000";

// The sample quotation for the client with that code.
QuotationInput templateSampleInput(std::uint8_t customerCode);
// The sample in units the company accepts: a line or part keeps its unit when the company has it
// and otherwise takes the company's main unit; package lines take the main unit, as every package
// line must.
QuotationInput fitSampleUnits(QuotationInput sample, const std::map<std::string, std::string>& units,
                              std::string_view canonicalUoM);
// The service base URL without its trailing "/", or the built-in verification address when no
// service is configured.
std::string sampleVerifyBase();
// A draft colour must be empty or "#" and six hexadecimal digits (after trimming):
// "template sample: <role> colour %q is not a #RRGGBB colour".
Result<void> checkSampleColour(std::string_view role, std::string_view value);

// The template samples' bound operations (administrators only). Each sample is prepared on a scratch
// copy of the editor, which keeps the editor's own quotation as it was.
class TemplateSamples {
 public:
  explicit TemplateSamples(Quotation& editor) : editor_(editor) {}

  Result<std::string> PreviewTemplateHTML(std::vector<CompanyLabelEntry> labels, std::string deep, std::string accent,
                                          std::string soft, std::string ink);
  Result<Bytes> PreviewTemplateDocument(std::vector<CompanyLabelEntry> labels, std::string deep, std::string accent,
                                        std::string soft, std::string ink);
  Result<std::string> DownloadTemplateSample(std::vector<CompanyLabelEntry> labels, std::string deep,
                                             std::string accent, std::string soft, std::string ink);

 private:
  Result<std::string> renderTemplateSample(const std::vector<CompanyLabelEntry>& labels, std::string_view deep,
                                           std::string_view accent, std::string_view soft, std::string_view ink);
  Quotation& editor_;
};

// Registers the methods of o under the page's object name "Quotation".
void bindTemplateSamples(bind::Dispatcher& d, TemplateSamples& o);

}  // namespace kivo::backend
