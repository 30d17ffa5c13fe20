/*
 * Checks a quotation form and returns the form to keep, stopping at the first fault.
 * ValidateQuotationInput goes through the lines first, then the form's own fields, then tax and
 * incoterm, so a bad line hides a bad subject. For a package line, checkLine calls
 * validateSubItems, which builds cleaned copies of the parts through checkPart; checkLine then
 * writes them back into the input, which was taken by value. A failed Result is passed up by TRY,
 * so the caller gets either one message or a complete CheckedQuotation.
 */
#include "backend/pricing/validate.h"

#include <array>

#include "base/text.h"
#include "base/visible_text.h"

namespace kivo::backend {

namespace {

// The result is a view, so the text passed in must outlive it.
std::string_view trimmed(std::string_view s) { return text::trim_unicode_space(s); }
bool blank(std::string_view s) { return trimmed(s).empty(); }
// Callers pass trimmed text, so only inner breaks count: "Cable\n" passes once trimmed,
// "Cable\r\nduct" does not.
bool multiline(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Accepted even when the company's own list is empty.
constexpr std::array<std::string_view, 3> kBuiltinUnits = {"unit", "pc", "meter"};
constexpr std::array<std::string_view, 11> kIncoterms = {"EXW", "FCA", "FAS", "FOB", "CFR", "CIF",
                                                        "CPT", "CIP", "DPU", "DAP", "DDP"};

// The unit checks lines and parts share; `where` is "item 2" or "item 2 sub-item 1".
Result<void> checkUnit(const std::string& where, std::string_view uom, const UnitRules& rules) {
  // The trimmed unit is judged, but the messages quote the unit as sent, so a stray leading space
  // shows up in them.
  std::string_view unit = trimmed(uom);
  if (unit.empty()) return fail(std::string(where) + ": unit of measure is required");
  // Shape comes before the list, so "sq m" is reported as no unit at all rather than as an
  // unlisted one.
  if (!isUnitToken(unit)) return fail(std::string(where) + ": unit of measure " + text::quote(uom) + " is not a unit");
  if (!UnitIsAccepted(unit, rules.Units))
    return fail(std::string(where) + ": unit of measure " + text::quote(uom) + " is not on the company's unit list");
  return {};
}

Result<QuotationSubItemInput> checkPart(std::uint32_t n, std::size_t k, const QuotationSubItemInput& part,
                                        const UnitRules& rules) {
  std::string where = "item " + std::to_string(n) + " sub-item " + std::to_string(k);
  std::string_view description = trimmed(part.Description);
  if (description.empty()) return fail(where + ": description is required");
  if (multiline(description)) return fail(where + ": description must be a single line");
  TRY(text::check_shown_text(where + " description", description));
  if (part.Qty == 0) return fail(where + ": quantity must be greater than zero");
  TRY(checkUnit(where, part.UoM, rules));
  if (part.MarginPercent > kMaxMarginPercent)
    return fail(where + ": margin percent cannot be greater than " + std::to_string(kMaxMarginPercent));
  if (part.DiscountPercent > kMaxDiscountPercent)
    return fail(where + ": discount percent cannot be greater than " + std::to_string(kMaxDiscountPercent));

  // The views above point into part, not into this copy, so overwriting the copy's strings leaves
  // them valid.
  QuotationSubItemInput clean = part;
  clean.Description = description;
  // Only the white space goes; the letter case stays, so " roll " is kept as "roll" even if the
  // list says "Roll".
  clean.UoM = trimmed(part.UoM);
  // The copy has the same number of details as part, so index d fits both; messages count from 1.
  for (std::size_t d = 0; d < part.SubSubItems.size(); ++d) {
    std::string_view detail = trimmed(part.SubSubItems[d].Description);
    std::string at = where + " detail " + std::to_string(d + 1);
    if (detail.empty()) return fail(at + ": description is required");
    if (multiline(detail)) return fail(at + ": description must be a single line");
    TRY(text::check_shown_text(at + " description", detail));
    clean.SubSubItems[d].Description = detail;
  }
  return clean;
}

// Changes the line only after its checks have passed, and leaves a plain line as it was sent.
Result<void> checkLine(std::uint32_t n, QuotationItemInput& line, const UnitRules& rules) {
  if (blank(line.Description)) return fail("item description is required");
  // Printed on the customer's copy: nothing in it may hide or reorder what it says.
  TRY(text::check_shown_text("item " + std::to_string(n) + " description", line.Description));
  if (line.Qty == 0) return fail("item quantity must be greater than zero");
  TRY(checkUnit("item " + std::to_string(n), line.UoM, rules));
  // The limits hold whether or not the margin or discount is enabled.
  if (line.MarginPercent > kMaxMarginPercent)
    return fail("item margin percent cannot be greater than " + std::to_string(kMaxMarginPercent));
  if (line.DiscountPercent > kMaxDiscountPercent)
    return fail("item discount percent cannot be greater than " + std::to_string(kMaxDiscountPercent));
  line.SubItems = TRY(validateSubItems(n, line, rules));
  // Must follow validateSubItems, which compares the unit as sent with the canonical one. A
  // package sent as "lot" leaves here as "Lot".
  if (!line.SubItems.empty()) line.UoM = rules.CanonicalUoM;
  return {};
}

}  // namespace

bool isUnitToken(std::string_view unit) {
  // Counts bytes, not characters.
  if (unit.empty() || unit.size() > 12) return false;
  for (char c : unit) {
    // Plain ASCII ranges do not depend on the locale and refuse the bytes of non-ASCII text, so
    // "m²" fails while "m2" passes.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '/';
    if (!ok) return false;
  }
  return true;
}

bool UnitIsAccepted(std::string_view unit, const std::map<std::string, std::string>& units) {
  std::string_view u = trimmed(unit);
  for (std::string_view builtin : kBuiltinUnits)
    if (text::equal_fold(u, builtin)) return true;
  // The map is ordered with regard to case, so a lookup by key would miss "roll" when the list has
  // "Roll"; hence the scan.
  for (const auto& [value, label] : units)
    if (text::equal_fold(u, value)) return true;
  return false;
}

bool unitMatches(std::string_view a, std::string_view b) { return text::equal_fold(trimmed(a), trimmed(b)); }

Result<std::vector<QuotationSubItemInput>> validateSubItems(std::uint32_t n, const QuotationItemInput& line,
                                                            const UnitRules& rules) {
  std::string item = "item " + std::to_string(n);
  if (line.SubItems.empty()) {
    // The flag matters only here; with parts present either value is accepted.
    if (line.ShowSubPrices) return fail(item + ": sub-item breakdown requested but no sub-items given");
    return std::vector<QuotationSubItemInput>{};
  }
  if (line.Qty != 1)
    return fail(item + ": a line with sub-items must have quantity 1 (the package is the rollup of its parts)");
  if (!unitMatches(line.UoM, rules.CanonicalUoM))
    return fail(item + ": a line with sub-items must use the unit " + rules.CanonicalUoM);
  // Looks at the switch, not the number: a margin percent left over on a package line passes while
  // the switch is off.
  if (line.MarginEnabled)
    return fail(item + ": a line with sub-items takes its margin per sub-item; clear the line margin");
  std::string_view rest = line.Description;
  // Takes the description line by line, trimmed, so indentation and a trailing "\r" do not hide a
  // bullet. "Panel\n  - wiring" fails on its second line; "-wiring" and a lone "-" pass.
  while (true) {
    std::size_t end = rest.find('\n');
    std::string_view one = trimmed(rest.substr(0, end));
    if (one.size() >= 2 && one.starts_with("- "))
      return fail(item + ": bullet lines in the description duplicate the sub-items beneath; move the scope into sub-items");
    if (end == std::string_view::npos) break;
    // end + 1 is at most the length of rest; after a final "\n" an empty line remains, and the
    // next search ends the loop.
    rest.remove_prefix(end + 1);
  }

  std::vector<QuotationSubItemInput> parts;
  parts.reserve(line.SubItems.size());
  for (std::size_t k = 0; k < line.SubItems.size(); ++k) parts.push_back(TRY(checkPart(n, k + 1, line.SubItems[k], rules)));
  return parts;
}

Result<CheckedQuotation> ValidateQuotationInput(QuotationInput input, const UnitRules& rules) {
  if (input.Items.empty()) return fail("at least one item is required");
  for (std::size_t i = 0; i < input.Items.size(); ++i)
    TRY(checkLine(static_cast<std::uint32_t>(i + 1), input.Items[i], rules));

  if (input.Subject.empty()) return fail("subject is required");
  TRY(text::check_shown_text("subject", input.Subject));
  // Trimmed before counting, so outer white space does not use up the limit. Code points are
  // counted: 1000 times "é" passes though it takes 2000 bytes.
  input.Note = std::string(trimmed(input.Note));
  if (text::code_points(input.Note) > kMaxNoteChars)
    return fail("note cannot be longer than " + std::to_string(kMaxNoteChars) + " characters");
  if (blank(input.RecipientName)) return fail("recipient name are required");
  TRY(text::check_shown_text("recipient name", input.RecipientName));
  if (input.Validity == 0) return fail("validity must be greater than zero");
  if (input.PaymentTerm == 0) return fail("payment term must be greater than zero");
  if (input.DiscountPercent > kMaxDiscountPercent) return fail("discount percent cannot be greater than 100");

  // Must come before the tax basis is derived. Only an empty zone gets the default; a misspelt one
  // is refused.
  if (input.TaxZone.empty()) input.TaxZone = "FTZ";
  CheckedQuotation out;
  out.Basis = TRY(DeriveTaxBasis(input.TaxZone, input.TaxCategory, input.TaxType, input.ServiceCategory));
  // Uses the derived zone and type, not the ones sent, since the type may have been left empty.
  out.Tax = TRY(ResolveTax(out.Basis.Zone, out.Basis.Type, out.Basis.ServiceCategory));

  // The upper-case copy serves the comparison only: "fob" is accepted and kept as "fob", and the
  // error quotes what was sent.
  std::string incoterm = text::to_upper(input.Incoterm);
  bool known = false;
  for (std::string_view code : kIncoterms) known = known || incoterm == code;
  if (!known) return fail("invalid incoterm: " + input.Incoterm);

  // Moved last, because the checks and messages above still read input.
  out.Input = std::move(input);
  return out;
}

}  // namespace kivo::backend
