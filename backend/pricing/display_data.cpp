/*
 * Turns prepared quotation data into what a reader sees, working on a copy so that the stored unit
 * codes and note survive for other uses.
 */
#include "backend/pricing/display_data.h"

#include "backend/note/note.h"
#include "base/text.h"

namespace kivo::backend {

namespace {

// A label that is present but empty still replaces the unit; only a missing key keeps it.
std::string unitLabel(const std::string& unit, const std::map<std::string, std::string>& units) {
  auto it = units.find(unit);
  return it == units.end() ? unit : it->second;
}

}  // namespace

QuotationData DisplayData(const QuotationData& data, const std::map<std::string, std::string>& units) {
  QuotationData copy = data;
  copy.Note = std::string(text::trim_unicode_space(data.Note));
  copy.NoteHTML = note::HTML(copy.Note);
  for (QuotationItem& item : copy.Items) {
    item.UoM = unitLabel(item.UoM, units);
    for (QuotationSubItem& part : item.SubItems) part.UoM = unitLabel(part.UoM, units);
  }
  return copy;
}

std::vector<std::string> TermsLines(const QuotationData& data) {
  labels::TermsValues values;
  values.PaymentTerm = data.PaymentTerm;
  values.Validity = data.Validity;
  values.LeadTime = data.LeadTime;
  values.Incoterm = data.Incoterm;
  // Defaults are filled in before the values go into the sentences, so no blank wording reaches
  // them.
  auto terms = data.Labels.WithDefaults().Terms(values);
  return {terms.begin(), terms.end()};
}

}  // namespace kivo::backend
