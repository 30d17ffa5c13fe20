/*
 * Holds the default wording of the quotation document and the rules for replacing it. One table,
 * kRows, ties each key to its field, default text, length limit and terms flag, and the lookups,
 * defaults and checks all work from it. CheckOverrides reports the first bad entry, whereas
 * ResolveOverrides passes over unknown keys and blank texts without an error and applies the rest
 * to the defaults. Terms then puts the quotation's values into the four terms sentences.
 */
#include "backend/labels/labels.h"

#include <set>

#include "base/text.h"

namespace kivo::labels {

KIVO_RECORD_FIELDS(DocumentLabels, KIVO_F(DocTitle), KIVO_F(RecipientHeading), KIVO_F(TermsHeading),
                   KIVO_F(MetaQuotationNo), KIVO_F(MetaIssueDate), KIVO_F(MetaValidUntil), KIVO_F(MetaRevision),
                   KIVO_F(Subject), KIVO_F(Note), KIVO_F(ColumnNo), KIVO_F(ColumnDescription), KIVO_F(ColumnQty),
                   KIVO_F(ColumnUoM), KIVO_F(ColumnUnitPrice), KIVO_F(ColumnAfterDisc), KIVO_F(ColumnTotal),
                   KIVO_F(TotalSubTotal), KIVO_F(TotalDiscount), KIVO_F(TotalPpn), KIVO_F(TotalGrandTotal),
                   KIVO_F(Closing), KIVO_F(VerifyScan), KIVO_F(VerifyCode), KIVO_F(TermsPayment),
                   KIVO_F(TermsValidity), KIVO_F(TermsLeadTime), KIVO_F(TermsIncoterm))

KIVO_RECORD_FIELDS(CompanyLabel, KIVO_F(Key), KIVO_F(Value))

namespace {

// One label. field is a pointer to member, so a loop over the table can reach the matching string
// of a given DocumentLabels as labels.*row.field.
struct Row {
  const char* key;
  std::string DocumentLabels::*field;
  const char* text;
  int maxLength;
  bool terms;
};

using L = DocumentLabels;
// A new label needs a row here besides its field: without one, Get and Set do not know the key and
// WithDefaults leaves the field blank. Specs lists the labels in this order.
const Row kRows[] = {
    {"docTitle", &L::DocTitle, "QUOTATION", 24, false},
    {"recipientHeading", &L::RecipientHeading, "Quotation to", 60, false},
    {"termsHeading", &L::TermsHeading, "Terms and Conditions", 60, false},
    {"metaQuotationNo", &L::MetaQuotationNo, "Quotation No.", 20, false},
    {"metaIssueDate", &L::MetaIssueDate, "Issue Date", 20, false},
    {"metaValidUntil", &L::MetaValidUntil, "Valid Until", 20, false},
    {"metaRevision", &L::MetaRevision, "Revision", 20, false},
    {"subject", &L::Subject, "Subject", 30, false},
    {"note", &L::Note, "Note", 40, false},
    {"columnNo", &L::ColumnNo, "No.", 20, false},
    {"columnDescription", &L::ColumnDescription, "Description", 20, false},
    {"columnQty", &L::ColumnQty, "Qty.", 20, false},
    {"columnUoM", &L::ColumnUoM, "UoM", 20, false},
    {"columnUnitPrice", &L::ColumnUnitPrice, "Unit Price", 20, false},
    {"columnAfterDisc", &L::ColumnAfterDisc, "After Disc.", 20, false},
    {"columnTotal", &L::ColumnTotal, "Total", 20, false},
    {"totalSubTotal", &L::TotalSubTotal, "Sub Total", 60, false},
    {"totalDiscount", &L::TotalDiscount, "Discount", 60, false},
    {"totalPpn", &L::TotalPpn, "PPN 11%", 60, false},
    {"totalGrandTotal", &L::TotalGrandTotal, "Grand Total", 60, false},
    {"closing", &L::Closing,
     "We will be happy to supply information that you may need and trust that you call on us to fill your "
     "order, which will receive our prompt and careful attention.",
     300, false},
    {"verifyScan", &L::VerifyScan, "Scan to verify this quotation", 60, false},
    {"verifyCode", &L::VerifyCode, "or enter code", 60, false},
    {"termsPayment", &L::TermsPayment, "1. Payment terms agreed for this quotation is {payment} days.", 300, true},
    {"termsValidity", &L::TermsValidity, "2. This quotation is valid for {validity} days.", 300, true},
    {"termsLeadTime", &L::TermsLeadTime, "3. Lead time is {leadtime}.", 300, true},
    {"termsIncoterm", &L::TermsIncoterm, "4. Incoterms: {incoterm}", 300, true},
};

// Matches the key exactly, case included, so callers trim first where padding is allowed. The
// result points into the static table and stays valid; it is null for an unknown key.
const Row* findRow(std::string_view key) {
  for (const Row& row : kRows)
    if (key == row.key) return &row;
  return nullptr;
}

std::string_view trim(std::string_view s) { return text::trim_unicode_space(s); }

bool isPlaceholderToken(std::string_view token) {
  for (const std::string& p : placeholders())
    if (token == p) return true;
  return false;
}

std::string placeholderList() {
  std::string out;
  for (const std::string& p : placeholders()) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// Walks the value once, skipping known tokens and gathering the other characters in plain.
// "{payment} days" leaves " days" and passes, "{paid} days" fails at the token, and "5} days"
// fails at the end because a brace is left over.
Result<void> checkPlaceholders(std::string_view key, std::string_view value) {
  std::string plain;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '{') {
      plain += value[i];
      continue;
    }
    // The token runs to the nearest closing brace, so "{a{payment}" is taken whole and refused as
    // unknown.
    std::size_t close = value.find('}', i);
    if (close == std::string_view::npos)
      return fail("label " + text::quote(key) + " has an unclosed placeholder: use one of " + placeholderList());
    std::string_view token = value.substr(i, close - i + 1);
    if (!isPlaceholderToken(token))
      return fail("label " + text::quote(key) + " uses the unknown placeholder " + std::string(token) +
                  ": use one of " + placeholderList());
    // Moves to the closing brace, and the loop's own increment then steps past it, which keeps it
    // out of plain.
    i = close;
  }
  // Looking for "}" is enough: an opening brace has either been skipped with its token or ended
  // the function with an error.
  if (plain.find('}') != std::string::npos)
    return fail("label " + text::quote(key) + " has a stray \"{\" or \"}\": use one of " + placeholderList());
  return {};
}

}  // namespace

const std::vector<LabelSpec>& Specs() {
  static const std::vector<LabelSpec> specs = [] {
    std::vector<LabelSpec> out;
    for (const Row& row : kRows) out.push_back(LabelSpec{row.key, row.text, row.maxLength, row.terms});
    return out;
  }();
  return specs;
}

// The order matters: DocumentLabels::Terms pairs these tokens with its replacements by index. A
// token added here needs its value at the same position there, or the lookup runs past that array.
const std::vector<std::string>& placeholders() {
  static const std::vector<std::string> list{"{payment}", "{validity}", "{leadtime}", "{incoterm}"};
  return list;
}

DocumentLabels DefaultLabels() {
  DocumentLabels labels;
  for (const Row& row : kRows) labels.*row.field = row.text;
  return labels;
}

bool Known(std::string_view key) { return findRow(key) != nullptr; }

std::optional<LabelSpec> Declaration(std::string_view key) {
  const Row* row = findRow(key);
  if (!row) return std::nullopt;
  return LabelSpec{row->key, row->text, row->maxLength, row->terms};
}

// An unknown key gives the same empty text as a blank label; Known tells the two apart.
std::string DocumentLabels::Get(std::string_view key) const {
  const Row* row = findRow(key);
  return row ? this->*row->field : std::string();
}

// Stores the text as it is, without trimming or validation, and returns false for an unknown key.
bool DocumentLabels::Set(std::string_view key, std::string text) {
  const Row* row = findRow(key);
  if (!row) return false;
  this->*row->field = std::move(text);
  return true;
}

// Text made only of whitespace counts as blank. Trimming serves the test alone, so a label with
// real text keeps its padding.
DocumentLabels DocumentLabels::WithDefaults() const {
  DocumentLabels out = *this;
  for (const Row& row : kRows)
    if (trim(out.*row.field).empty()) out.*row.field = row.text;
  return out;
}

// Fills each sentence in one pass from left to right. Inserted values are not scanned again, so an
// Incoterm that itself contains "{payment}" is printed literally.
std::array<std::string, 4> DocumentLabels::Terms(const TermsValues& values) const {
  const std::string replacements[] = {std::to_string(values.PaymentTerm), std::to_string(values.Validity),
                                      values.LeadTime, values.Incoterm};
  auto fill = [&](std::string_view sentence) {
    std::string out;
    for (std::size_t i = 0; i < sentence.size();) {
      bool replaced = false;
      for (std::size_t p = 0; p < placeholders().size(); ++p) {
        const std::string& token = placeholders()[p];
        // Near the end of the sentence compare sees just the characters that remain, so a cut-off
        // token does not match and nothing is read past the end.
        if (sentence.compare(i, token.size(), token) == 0) {
          out += replacements[p];
          i += token.size();
          replaced = true;
          break;
        }
      }
      if (!replaced) out += sentence[i++];
    }
    return out;
  };
  return {fill(TermsPayment), fill(TermsValidity), fill(TermsLeadTime), fill(TermsIncoterm)};
}

DocumentLabels ResolveOverrides(const std::map<std::string, std::string>& overrides) {
  DocumentLabels labels = DefaultLabels();
  // Padded keys first, so that an exact key always wins over a padded spelling of the same label.
  for (bool exactPass : {false, true}) {
    for (const auto& [key, value] : overrides) {
      std::string_view trimmedKey = trim(key);
      // Equal sizes mean that nothing was trimmed, so the key is exact. With "note" and "note "
      // both present, the map visits the padded one second, and a single pass would let it
      // overwrite the exact one.
      if ((trimmedKey.size() == key.size()) != exactPass) continue;
      std::string_view trimmedValue = trim(value);
      if (!trimmedValue.empty()) labels.Set(trimmedKey, std::string(trimmedValue));
    }
  }
  return labels;
}

Result<void> CheckOverrides(const std::vector<CompanyLabel>& overrides) {
  std::set<std::string, std::less<>> seen;
  for (const CompanyLabel& entry : overrides) {
    std::string_view key = trim(entry.Key);
    auto spec = Declaration(key);
    if (!spec) return fail("label " + text::quote(entry.Key) + " is not an editable quotation label");
    // The trimmed key is remembered, so "note" and " note" count as the same label, while the
    // message quotes the key as it was entered.
    if (!seen.emplace(key).second) return fail("label " + text::quote(entry.Key) + " appears twice");
    // The value is checked with its padding: a docTitle of 24 letters plus a trailing space is 25
    // bytes and fails the limit of 24.
    TRY(ValidateOverride(*spec, entry.Value));
  }
  return {};
}

Result<void> ValidateOverride(const LabelSpec& spec, std::string_view value) {
  std::string key = text::quote(spec.Key);
  // The limit is in bytes, although the message speaks of characters.
  if (value.size() > static_cast<std::size_t>(spec.MaxLength))
    return fail("label " + key + " is over " + std::to_string(spec.MaxLength) + " characters");
  if (value.find_first_of("<>") != std::string_view::npos)
    return fail("label " + key + " may not contain \"<\" or \">\": it is printed as plain text");
  if (value.find("{{") != std::string_view::npos)
    return fail("label " + key + " may not contain \"{{\": it is printed as plain text");
  for (char c : value) {
    // char may be signed, in which case bytes from 0x80 up would be negative, fall below 0x20 and
    // get accented UTF-8 letters refused.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      return fail("label " + key + " may not contain control characters: it prints on one line");
  }
  // Terms fills placeholders only in the four terms sentences, so braces are not checked in other
  // labels and "{payment}" there stays plain text.
  if (spec.Terms) TRY(checkPlaceholders(spec.Key, value));
  return {};
}

}  // namespace kivo::labels
