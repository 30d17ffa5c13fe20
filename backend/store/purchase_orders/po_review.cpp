/*
 * Compares a purchase order with the quotation revision it follows, then judges whether a caller's
 * answers settle the outcome. The comparison pairs order lines with source lines by quotation
 * reference, sorts the rest into extra, duplicate and missing lists, and records a key for each
 * value it compares. The validator works on that finished comparison: it refuses answers that name
 * something the comparison did not find, then gathers what is still unanswered into one error.
 * Nothing is kept between calls, so a changed order has to be compared again before it is
 * validated.
 */
#include "backend/store/purchase_orders/po_review.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "backend/store/purchase_orders/po_reconciliation_lines.h"
#include "base/text.h"

namespace kivo::store {

KIVO_RECORD_FIELDS(PurchaseOrderDifference, KIVO_F(Key), KIVO_F(Label), KIVO_F(POValue), KIVO_F(SourceValue))
KIVO_RECORD_FIELDS(PurchaseOrderComparison, KIVO_F(MissingLines), KIVO_F(ExtraLines), KIVO_F(DuplicateLines),
                   KIVO_F(Differences), KIVO_F(ComparedKeys))

namespace {

// The text has to take the same form as a source line's Label(), because the two are looked up
// against each other: item 2 with sub-item 1 gives "2.1", item 2 alone gives "2".
std::string reference(std::int64_t itemNo, const std::optional<std::int64_t>& subNo) {
  std::string out = std::to_string(itemNo);
  if (subNo) out += "." + std::to_string(*subNo);
  return out;
}

// A disabled discount hides its percent, so disabled 10 and disabled 0 both read "None" and count
// as equal, while an enabled 0 reads "0%" and differs from "None".
std::string discountText(bool enabled, std::int16_t percent) {
  if (!enabled) return "None";
  return std::to_string(percent) + "%";
}

}  // namespace

std::tuple<std::string, std::string, std::string> semanticTaxTriple(const PurchaseOrderSource& source) {
  // The tax category only feeds the derivation; it is not among the values handed back.
  POReconciliationTaxBasis basis =
      reconciliationTaxTriple(source.TaxZone, source.TaxType, source.ServiceCategory, source.TaxCategory);
  return {std::move(basis.TaxZone), std::move(basis.TaxType), std::move(basis.ServiceCategory)};
}

void PurchaseOrderComparison::addTextDifference(std::string key, std::string label, std::string_view poText,
                                                std::string_view sourceText) {
  // The key is copied because it may be moved below, and it is recorded even when the texts agree,
  // so that a decision on an equal value is still recognised.
  ComparedKeys.push_back(key);
  std::string_view po = text::trim_unicode_space(poText);
  std::string_view src = text::trim_unicode_space(sourceText);
  if (po == src) return;
  // The trimmed texts are stored, so " CIF " against "FOB" is shown as "CIF".
  Differences.push_back({std::move(key), std::move(label), std::string(po), std::string(src)});
}

void PurchaseOrderComparison::addValueDifference(std::string key, std::string label, std::string poValue,
                                                 std::string sourceValue) {
  ComparedKeys.push_back(key);
  // Equality is that of the display strings, so the caller's formatting decides it: quantities 0
  // and -15000 both arrive as "0" and do not differ.
  if (poValue == sourceValue) return;
  Differences.push_back({std::move(key), std::move(label), std::move(poValue), std::move(sourceValue)});
}

std::string formatReviewQuantity(std::int64_t quantityScaled) {
  // Negatives stop here, since % keeps the sign of its left operand and -15000 would put a minus
  // sign into the fraction.
  if (quantityScaled <= 0) return "0";
  std::string whole = std::to_string(quantityScaled / kPurchaseOrderQuantityScale);
  std::string fraction = std::to_string(quantityScaled % kPurchaseOrderQuantityScale);
  // Leading zeros keep the decimal place: 5 leaves "5", which is padded to "0005" and shown as
  // 0.0005 instead of 0.5. A remainder under 10^4 has at most four digits, so the count cannot
  // wrap below zero.
  fraction.insert(0, 4 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // For 100100 the fraction "0100" has become "01", giving "10.01"; for 30000 all four zeros are
  // gone and the point is dropped too.
  return fraction.empty() ? whole : whole + "." + fraction;
}

std::string joinInts(const std::vector<std::int64_t>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(values[i]);
  }
  return out;
}

PurchaseOrderComparison ComparePurchaseOrder(std::string_view paymentTerms, std::string_view incoterms,
                                             std::int16_t /*discountPercent*/,
                                             const std::vector<PurchaseOrderItem>& lines,
                                             const PurchaseOrderSource& source) {
  PurchaseOrderComparison out;
  std::map<std::string, std::size_t> byLabel;  // a repeated label keeps the later line
  for (std::size_t i = 0; i < source.Lines.size(); ++i) byLabel[source.Lines[i].Label()] = i;

  // Indexed like source.Lines. A source line whose label recurs later cannot be reached through
  // byLabel, so its flag stays false and it ends up in MissingLines.
  std::vector<bool> matched(source.Lines.size(), false);
  // The pointers refer into the caller's lines, which this function does not change.
  std::vector<std::pair<std::size_t, const PurchaseOrderItem*>> pairs;
  for (const PurchaseOrderItem& line : lines) {
    if (!line.QuotationItemNo) {
      out.ExtraLines.push_back(line.LineNumber);
      continue;
    }
    auto found = byLabel.find(reference(*line.QuotationItemNo, line.QuotationSubNo));
    if (found == byLabel.end()) {
      out.ExtraLines.push_back(line.LineNumber);
      continue;
    }
    // The first claimant in vector order wins, whatever the line numbers. A later one is neither
    // extra nor compared, so it contributes no keys.
    if (matched[found->second]) {
      out.DuplicateLines.push_back(line.LineNumber);
      continue;
    }
    matched[found->second] = true;
    pairs.emplace_back(found->second, &line);
  }
  for (std::size_t i = 0; i < source.Lines.size(); ++i)
    if (!matched[i]) out.MissingLines.push_back(source.Lines[i]);

  out.addTextDifference(std::string(kReviewKeyPaymentTerms), "Payment terms", paymentTerms, source.PaymentTerms);
  out.addTextDifference(std::string(kReviewKeyIncoterms), "Incoterms", incoterms, source.Incoterms);

  for (const auto& [at, line] : pairs) {
    const PurchaseOrderSourceLine& src = source.Lines[at];
    const std::string key = "line:" + std::to_string(line->LineNumber);
    const std::string label = "Line " + std::to_string(line->LineNumber);
    out.addTextDifference(key + ":description", label + " description", line->Description, src.Description);
    out.addTextDifference(key + ":uom", label + " unit of measure", line->UoM, src.UoM);
    out.addValueDifference(key + ":quantity", label + " quantity", formatReviewQuantity(line->QuantityScaled),
                           formatReviewQuantity(src.QuantityScaled));
    out.addValueDifference(key + ":unitPrice", label + " unit price", std::to_string(line->UnitPriceMinor),
                           std::to_string(src.UnitPriceMinor));
    out.addValueDifference(key + ":discount", label + " discount",
                           discountText(line->DiscountEnabled, line->DiscountPercent),
                           discountText(src.DiscountEnabled, src.DiscountPercent));
  }

  // Lines were visited in the order given, which need not be ascending: extras found as 7 and 3
  // become 3, 7.
  std::sort(out.ExtraLines.begin(), out.ExtraLines.end());
  std::sort(out.DuplicateLines.begin(), out.DuplicateLines.end());
  return out;
}

Result<void> ValidatePurchaseOrderDecisions(const std::vector<PurchaseOrderDecision>& decisions,
                                            const std::vector<std::string>& acknowledgedMissing,
                                            const std::vector<std::int64_t>& acknowledgedExtra,
                                            const PurchaseOrderComparison& comparison) {
  const Error& unresolved = ErrPurchaseOrderDifferencesUnresolved;
  // Duplicates are checked first because no decision or acknowledgement can settle them.
  if (!comparison.DuplicateLines.empty())
    return fail(wrap_detail(unresolved, "purchase order lines " + joinInts(comparison.DuplicateLines) +
                                            " match the same quotation line"));

  const std::set<std::string> compared(comparison.ComparedKeys.begin(), comparison.ComparedKeys.end());
  std::map<std::string, std::string> chosen;
  for (const PurchaseOrderDecision& d : decisions) {
    // Keys are matched exactly, without trimming, and the first malformed decision ends the check.
    if (!compared.contains(d.Key)) return fail(wrap_detail(unresolved, text::quote(d.Key) + " is not a review value"));
    if (chosen.contains(d.Key)) return fail(wrap_detail(unresolved, text::quote(d.Key) + " was decided twice"));
    if (d.Choice != "po" && d.Choice != "quotation")
      return fail(wrap_detail(unresolved, text::quote(d.Key) + " has no valid choice"));
    chosen.emplace(d.Key, d.Choice);
  }

  std::vector<std::string> problems;
  // A "po" choice adds no problem. A "quotation" choice does, because if the quotation's value had
  // been taken over into the order, the comparison would have found no difference.
  for (const PurchaseOrderDifference& diff : comparison.Differences) {
    auto found = chosen.find(diff.Key);
    if (found == chosen.end())
      problems.push_back(text::quote(diff.Key) + " still differs and has no choice");
    else if (found->second == "quotation")
      problems.push_back(text::quote(diff.Key) + " chose the quotation but the saved value still differs");
  }

  std::set<std::string> missingLabels;
  for (const PurchaseOrderSourceLine& line : comparison.MissingLines) missingLabels.insert(line.Label());
  std::set<std::string> acknowledged;
  for (const std::string& entry : acknowledgedMissing) {
    std::string label(text::trim_unicode_space(entry));
    // Returning here drops the problems gathered so far, so a wrong acknowledgement is reported
    // alone.
    if (!missingLabels.contains(label))
      return fail(wrap_detail(unresolved, "quotation line " + text::quote(entry) + " is not missing"));
    acknowledged.insert(std::move(label));
  }
  for (const PurchaseOrderSourceLine& line : comparison.MissingLines)
    if (!acknowledged.contains(line.Label()))
      problems.push_back("quotation line " + line.Label() + " is not on the purchase order and was not acknowledged");

  const std::set<std::int64_t> extra(comparison.ExtraLines.begin(), comparison.ExtraLines.end());
  std::set<std::int64_t> acknowledgedLines;
  for (std::int64_t number : acknowledgedExtra) {
    if (!extra.contains(number))
      return fail(wrap_detail(unresolved, "line " + std::to_string(number) + " is not an extra line"));
    acknowledgedLines.insert(number);
  }
  for (std::int64_t number : comparison.ExtraLines)
    if (!acknowledgedLines.contains(number))
      problems.push_back("line " + std::to_string(number) + " has no quotation match and was not acknowledged");

  if (problems.empty()) return {};
  std::string joined;
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += problems[i];
  }
  return fail(wrap_detail(unresolved, joined));
}

}  // namespace kivo::store
