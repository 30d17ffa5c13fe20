// The 27 wordings a quotation document prints: stable keys, built-in defaults, length limits and
// the terms sentences with placeholders. Company overrides are checked here before they are stored
// and resolved here into a complete set, so no label ever prints blank.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"

namespace kivo::labels {

// The lower-camel form of a DocumentLabels field name ("docTitle" for DocTitle); compared exactly.
using LabelKey = std::string;

struct TermsValues {
  std::uint8_t PaymentTerm = 0;  // days
  std::uint8_t Validity = 0;     // days
  std::string LeadTime;          // already in words
  std::string Incoterm;
};

struct DocumentLabels {
  std::string DocTitle;
  std::string RecipientHeading;
  std::string TermsHeading;
  std::string MetaQuotationNo;
  std::string MetaIssueDate;
  std::string MetaValidUntil;
  std::string MetaRevision;
  std::string Subject;
  std::string Note;
  std::string ColumnNo;
  std::string ColumnDescription;
  std::string ColumnQty;
  std::string ColumnUoM;
  std::string ColumnUnitPrice;
  std::string ColumnAfterDisc;
  std::string ColumnTotal;
  std::string TotalSubTotal;
  std::string TotalDiscount;
  std::string TotalPpn;
  std::string TotalGrandTotal;
  std::string Closing;
  std::string VerifyScan;
  std::string VerifyCode;
  std::string TermsPayment;
  std::string TermsValidity;
  std::string TermsLeadTime;
  std::string TermsIncoterm;

  // The label's text; empty for an unknown key.
  std::string Get(std::string_view key) const;
  // Stores text untrimmed; false (and no change) for an unknown key.
  bool Set(std::string_view key, std::string text);
  // A copy in which every label that is blank after trimming holds its default.
  DocumentLabels WithDefaults() const;
  // The four terms sentences, placeholders filled, in the order payment, validity, lead time,
  // incoterm. Callers apply WithDefaults first.
  std::array<std::string, 4> Terms(const TermsValues& values) const;

  bool operator==(const DocumentLabels&) const = default;
  KIVO_RECORD(DocumentLabels);
};

struct LabelSpec {
  LabelKey Key;
  std::string Default;
  int MaxLength = 0;  // the longest accepted override, in UTF-8 bytes
  bool Terms = false;  // a terms sentence that may hold placeholders
};

// One stored override.
struct CompanyLabel {
  std::string Key;
  std::string Value;
  bool operator==(const CompanyLabel&) const = default;
  KIVO_RECORD(CompanyLabel);
};

// The 27 rows in document order (the order of every loop over the labels).
const std::vector<LabelSpec>& Specs();
// "{payment}", "{validity}", "{leadtime}", "{incoterm}".
const std::vector<std::string>& placeholders();

DocumentLabels DefaultLabels();
bool Known(std::string_view key);
std::optional<LabelSpec> Declaration(std::string_view key);

// Defaults with every known key's non-blank value, trimmed, put over them. Keys are trimmed the
// way CheckOverrides trims them, so a padded key it accepted is not lost here.
DocumentLabels ResolveOverrides(const std::map<std::string, std::string>& overrides);

// The first problem of a list of overrides, in list order.
Result<void> CheckOverrides(const std::vector<CompanyLabel>& overrides);
// One override against its row; an empty value always passes (it stands for the default).
Result<void> ValidateOverride(const LabelSpec& spec, std::string_view value);

}  // namespace kivo::labels
