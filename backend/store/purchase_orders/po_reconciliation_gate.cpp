/*
 * Decides whether a final save may go ahead by checking each recorded decision of the active
 * session against the lines, terms, source and comparison that come with the save. The entry point
 * at the end loads the session and hands everything to one FinalGate, whose constructor indexes
 * the inputs before its run method checks the items by kind and resolution. Session items name
 * lines by a stable key while the comparison names them by number, so most line checks go from key
 * to row id to submitted line to line number. Nothing is written, and the first failed check ends
 * the run with its error.
 */
#include "backend/store/purchase_orders/po_reconciliation_gate.h"

#include <map>
#include <set>

#include "backend/store/purchase_orders/po_reconciliation_items.h"
#include "backend/store/purchase_orders/po_reconciliation_lines.h"
#include "base/record.h"
#include "base/text.h"

namespace kivo::store {

namespace {

struct LineFieldSuffix {
  std::string_view field;
  std::string_view suffix;
};
// A field listed here gets a positional key built from its line number and suffix; an item with
// another field keeps its own key in reconciliationPositionalKey. The views point at literals, so
// a suffix may be returned by value.
constexpr LineFieldSuffix kLineFieldSuffixes[] = {
    {"line:description", "description"}, {"line:uom", "uom"},          {"line:quantity", "quantity"},
    {"line:unitPrice", "unitPrice"},     {"line:discount", "discount"}, {"line:match", "match"},
};

std::optional<std::string_view> lineFieldSuffix(std::string_view field) {
  for (const LineFieldSuffix& f : kLineFieldSuffixes)
    if (f.field == field) return f.suffix;
  return std::nullopt;
}

// Trimming comes before encoding, so padding around a submitted text never counts as a change: "
// net 30 " and "net 30" both give the JSON string "net 30".
std::string trimmedJSONText(std::string_view s) { return to_json(std::string(text::trim_unicode_space(s))); }

// Refusals share this one base error and differ only in their detail, which keeps them apart from
// the load errors that enforceReconciliationFinalGate passes on unchanged.
Error refuse(std::string detail) { return wrap_detail(ErrPurchaseOrderDifferencesUnresolved, detail); }

std::string q(std::string_view s) { return text::quote(s); }

// One run of the gate: the session, the submitted lines and the comparison read once into keyed sets.
class FinalGate {
 public:
  // The gate borrows the schema, terms, source and session and keeps pointers into the submitted
  // lines, so those must outlive it and the lines must not be moved meanwhile. The comparison and
  // the decisions are copied into the sets and maps.
  FinalGate(Querier& querier, const std::string& schema, std::int64_t purchaseOrderID,
            const PurchaseOrderComparison& comparison, const std::vector<PurchaseOrderDecision>& decisions,
            std::string_view paymentTerms, std::string_view incoterms, const std::vector<PurchaseOrderItem>& lines,
            const PurchaseOrderSource& source, const POReconciliationSession& session)
      : q_(querier),
        schema_(schema),
        purchaseOrderID_(purchaseOrderID),
        paymentTerms_(paymentTerms),
        incoterms_(incoterms),
        source_(source),
        session_(session) {
    for (const POReconciliationLineIdentity& identity : session.LineIdentities) {
      // An identity without a row id gets no entry, so lineOf finds no line for it. Removal is
      // recorded separately and does not depend on a row id.
      if (identity.ID) identityRow_[identity.Key] = *identity.ID;
      if (identity.Removed) removedKeys_.insert(identity.Key);
    }
    for (const PurchaseOrderItem& line : lines) {
      // emplace keeps the first line when two share a row id or a number, whereas the decisions
      // below keep the last choice given for a key.
      lineByRow_.emplace(line.ID, &line);
      lineByNumber_.emplace(line.LineNumber, &line);
    }
    for (const PurchaseOrderSourceLine& missing : comparison.MissingLines) stillMissing_.insert(missing.Label());
    extraNumbers_.insert(comparison.ExtraLines.begin(), comparison.ExtraLines.end());
    duplicateNumbers_.insert(comparison.DuplicateLines.begin(), comparison.DuplicateLines.end());
    for (const PurchaseOrderDifference& d : comparison.Differences) differenceKeys_.insert(d.Key);
    for (const PurchaseOrderSourceLine& line : source.Lines) sourceRefs_.insert(line.Label());
    for (const PurchaseOrderDecision& d : decisions) decisionByKey_[d.Key] = d.Choice;
    extraLines_ = comparison.ExtraLines;
  }

  Result<void> run() {
    // This pass covers the whole session before any other check, so an open item is reported ahead
    // of a stale decision, wherever it stands in the list.
    for (const POReconciliationItem& item : session_.Items)
      if (item.Status == "unresolved") return fail(refuse("reconciliation item " + q(item.Key) + " is unresolved"));

    for (const POReconciliationItem& item : session_.Items) {
      // The checks below test what a resolution claims, so an item without one has nothing to
      // compare.
      if (!item.Resolution) continue;
      const std::string& resolution = *item.Resolution;
      if (item.Kind == "tax_basis") TRY(checkTaxBasis(item, resolution));
      else if (item.Kind == "extra_line") TRY(checkExtraLine(item, resolution));
      else if (item.Kind == "difference") TRY(checkDifference(item, resolution));
      else if (item.Kind == "missing_line") TRY(checkMissingLine(item, resolution));
      else if (item.Kind == "duplicate_match") TRY(checkDuplicateMatch(item, resolution));
    }

    // An extra line naming a quotation line that does not exist is a typo to correct, never an
    // addition to acknowledge, whether or not the session recorded it.
    for (std::int64_t number : extraLines_) {
      auto line = lineByNumber_.find(number);
      if (line == lineByNumber_.end()) continue;
      // A line with no reference at all passes here; only one that names a label absent from the
      // source is refused.
      std::optional<std::string> ref = purchaseOrderLineReference(*line->second);
      if (ref && !sourceRefs_.contains(*ref)) return fail(unknownReference(number, *ref));
    }
    return {};
  }

 private:
  // Follows the stable key to the row id and then to the submitted line. The result is null when
  // the item has no key, the identity has no row id, or that row is not among the submitted lines,
  // so callers must test it.
  const PurchaseOrderItem* lineOf(const std::optional<std::string>& lineKey) const {
    if (!lineKey) return nullptr;
    auto row = identityRow_.find(*lineKey);
    if (row == identityRow_.end()) return nullptr;
    auto line = lineByRow_.find(row->second);
    return line == lineByRow_.end() ? nullptr : line->second;
  }
  bool removed(const std::optional<std::string>& lineKey) const {
    return lineKey && removedKeys_.contains(*lineKey);
  }

  static Error unknownReference(std::int64_t number, std::string_view ref) {
    return refuse("line " + std::to_string(number) + " references an unknown quotation line " + q(ref) +
                  "; correct the reference instead of acknowledging it");
  }
  static Error noLongerMatches(const POReconciliationItem& item) {
    return refuse("the recorded decision for " + q(item.Key) + " no longer matches the value submitted for final save");
  }
  static Error removedWithoutLine(const POReconciliationItem& item) {
    return refuse("reconciliation item " + q(item.Key) + " is resolved as removed without a removed line");
  }
  static Error namesNoLine(const POReconciliationItem& item) {
    return refuse("reconciliation item " + q(item.Key) + " names no line");
  }

  // Both bases are read once, at their first use. A failed read leaves the order's basis empty, so a
  // decision resting on it fails as a mismatch rather than as a database error.
  void loadBases() {
    if (basesLoaded_) return;
    // Set before the query so that a failed read also counts as done and is not repeated for later
    // items.
    basesLoaded_ = true;
    auto rows = q_.query("SELECT tax_zone, tax_type, service_category, tax_category FROM " + schema_ +
                             ".purchase_orders WHERE id = $1",
                         {purchaseOrderID_});
    if (rows && !rows->empty())
      poBasis_ = reconciliationTaxTriple(rows->text(0, 0), rows->text(0, 1), rows->text(0, 2), rows->text(0, 3));
    sourceBasis_ =
        reconciliationTaxTriple(source_.TaxZone, source_.TaxType, source_.ServiceCategory, source_.TaxCategory);
  }
  // Compares zone, type and service category, the parts that must agree before the order counts as
  // having taken the quotation's basis.
  static bool sameBasis(const POReconciliationTaxBasis& a, const POReconciliationTaxBasis& b) {
    return a.TaxZone == b.TaxZone && a.TaxType == b.TaxType && a.ServiceCategory == b.ServiceCategory;
  }

  // Gives the value being saved as JSON text, ready for comparison with a recorded one. Terms and
  // the tax basis belong to the whole order and need no line; other fields give nullopt when the
  // line is not submitted or the field has no canonical form.
  std::optional<std::string> submittedValue(const POReconciliationItem& item) {
    if (item.Field == kReviewKeyIncoterms) return trimmedJSONText(incoterms_);
    if (item.Field == kReviewKeyPaymentTerms) return trimmedJSONText(paymentTerms_);
    if (item.Field == "link:taxBasis") {
      loadBases();
      return to_json(poBasis_);
    }
    const PurchaseOrderItem* line = lineOf(item.LineKey);
    if (!line) return std::nullopt;
    auto value = canonicalReconciliationLineValue(item.Field, *line);
    if (!value) return std::nullopt;
    return *value;
  }

  // Keeping the order's basis requires it to equal the recorded one. Using the quotation's
  // requires two things: the source still has the recorded basis, and the order now carries that
  // same basis.
  Result<void> checkTaxBasis(const POReconciliationItem& item, const std::string& resolution) {
    if (resolution == "kept_po") {
      loadBases();
      if (!reconciliationJSONEqual(to_json(poBasis_), item.POValue.text)) return fail(noLongerMatches(item));
    } else if (resolution == "used_quotation") {
      loadBases();
      if (!reconciliationJSONEqual(to_json(sourceBasis_), item.SourceValue.text) || !sameBasis(poBasis_, sourceBasis_))
        return fail(noLongerMatches(item));
    }
    return {};
  }

  Result<void> checkExtraLine(const POReconciliationItem& item, const std::string& resolution) {
    if (!item.LineKey) return fail(namesNoLine(item));
    const PurchaseOrderItem* line = lineOf(item.LineKey);
    // The 0 is only a filler: each branch tests the line before using the number, so it never
    // reaches a lookup that counts or a message.
    const std::int64_t n = line ? line->LineNumber : 0;
    if (resolution == "line_removed") {
      if (!removed(item.LineKey)) return fail(removedWithoutLine(item));
    } else if (resolution == "match_corrected") {
      // A line that is no longer submitted cannot still be extra, so the claim stands without one.
      if (line && extraNumbers_.contains(n))
        return fail(refuse("reconciliation item " + q(item.Key) + " claims a corrected match, but line " +
                           std::to_string(n) + " is still extra"));
    } else if (resolution == "acknowledged_extra") {
      if (!line || !extraNumbers_.contains(n))
        return fail(refuse("reconciliation item " + q(item.Key) + " acknowledges a line that is no longer extra"));
      // This tests the reference recorded in the item, while the last loop of run tests the one on
      // the submitted line; a typo in either is refused.
      const std::string ref = extraLineReference(item);
      if (!ref.empty() && !sourceRefs_.contains(ref)) return fail(unknownReference(n, ref));
    }
    return {};
  }

  Result<void> checkDifference(const POReconciliationItem& item, const std::string& resolution) {
    // Handled before the value lookup, because a removed line may have no submitted value and
    // would otherwise be refused as matching no line.
    if (resolution == "line_removed") {
      if (!removed(item.LineKey)) return fail(removedWithoutLine(item));
      return {};
    }
    std::optional<std::string> submitted = submittedValue(item);
    if (!submitted)
      return fail(refuse("the recorded decision for " + q(item.Key) + " no longer matches a submitted line"));
    const PurchaseOrderItem* line = lineOf(item.LineKey);
    // Differences and decisions are keyed by position. A quantity item whose line is now number 3
    // is looked up as "line:3:quantity", even if the line had another number when the item was
    // recorded.
    const std::string positional =
        reconciliationPositionalKey(item, line ? std::optional<std::int64_t>(line->LineNumber) : std::nullopt);
    const bool stillDiffers = differenceKeys_.contains(positional);
    // A key without a decision counts as not decided, so a difference that remains needs an
    // explicit matching choice.
    auto decided = [&](std::string_view choice) {
      auto d = decisionByKey_.find(positional);
      return d != decisionByKey_.end() && d->second == choice;
    };
    // A stored discount may be disabled yet carry a percentage, while the submitted form writes 0
    // in that case. Without the same normalisation, equal discounts would be refused.
    auto recorded = [&](const RawJSON& value) {
      return item.Field == "line:discount" ? canonicalReconciliationStoredDiscount(value.text) : value.text;
    };

    if (resolution == "kept_po") {
      // Once the two sides agree, the choice between them no longer matters, so neither the
      // decision nor the recorded value is compared.
      if (!stillDiffers) return {};
      if (!decided("po"))
        return fail(refuse(q(positional) + " was kept from the purchase order but the final save chose otherwise"));
      // The matching choice alone is not enough: the value may have been edited after the decision
      // was recorded, and then the decision no longer covers it.
      if (!reconciliationJSONEqual(recorded(item.POValue), *submitted)) return fail(noLongerMatches(item));
    } else if (resolution == "used_quotation") {
      if (!stillDiffers) return {};
      if (!decided("quotation"))
        return fail(refuse(q(positional) + " was taken from the quotation but the final save chose otherwise"));
      if (!reconciliationJSONEqual(recorded(item.SourceValue), *submitted)) return fail(noLongerMatches(item));
    } else if (resolution == "values_now_match") {
      if (stillDiffers)
        return fail(refuse("reconciliation item " + q(item.Key) + " claims the values match, but " + q(positional) +
                           " still differs"));
    }
    return {};
  }

  // Both claims are tested against the fresh comparison, in opposite directions. For quotation
  // line "2", a corrected match requires that "2" is no longer missing, and an acknowledgement
  // requires that it still is.
  Result<void> checkMissingLine(const POReconciliationItem& item, const std::string& resolution) {
    const std::string ref = item.SourceLineRef.value_or("");
    if (resolution == "match_corrected") {
      if (stillMissing_.contains(ref))
        return fail(refuse("reconciliation item " + q(item.Key) + " claims a corrected match, but quotation line " +
                           ref + " is still missing"));
    } else if (resolution == "acknowledged_missing") {
      if (!stillMissing_.contains(ref))
        return fail(refuse("reconciliation item " + q(item.Key) + " acknowledges a line that is no longer missing"));
    }
    return {};
  }

  Result<void> checkDuplicateMatch(const POReconciliationItem& item, const std::string& resolution) {
    if (!item.LineKey) return fail(namesNoLine(item));
    if (resolution == "line_removed") {
      if (!removed(item.LineKey)) return fail(removedWithoutLine(item));
    } else if (resolution == "match_corrected") {
      const PurchaseOrderItem* line = lineOf(item.LineKey);
      // As with extra lines, a line that is not submitted cannot duplicate another, so only one
      // that is present can contradict the claim.
      if (line && duplicateNumbers_.contains(line->LineNumber))
        return fail(refuse("reconciliation item " + q(item.Key) + " claims a corrected match, but line " +
                           std::to_string(line->LineNumber) + " still duplicates another"));
    }
    return {};
  }

  Querier& q_;
  const std::string& schema_;
  std::int64_t purchaseOrderID_;
  std::string_view paymentTerms_;
  std::string_view incoterms_;
  const PurchaseOrderSource& source_;
  const POReconciliationSession& session_;

  std::map<std::string, std::int64_t> identityRow_;
  std::set<std::string> removedKeys_;
  std::map<std::int64_t, const PurchaseOrderItem*> lineByRow_;
  std::map<std::int64_t, const PurchaseOrderItem*> lineByNumber_;
  std::set<std::string> stillMissing_;
  std::set<std::int64_t> extraNumbers_;
  std::set<std::int64_t> duplicateNumbers_;
  std::set<std::string> differenceKeys_;
  std::set<std::string> sourceRefs_;
  std::map<std::string, std::string> decisionByKey_;
  std::vector<std::int64_t> extraLines_;

  bool basesLoaded_ = false;
  POReconciliationTaxBasis poBasis_;
  POReconciliationTaxBasis sourceBasis_;
};

}  // namespace

// Puts one field of a submitted line into the JSON form used for comparison. Quantity and unit
// price stay scaled integers, so a QuantityScaled of 1500 gives 1500 with no decimal point. An
// unknown field is an error, which submittedValue turns into nullopt.
Result<std::string> canonicalReconciliationLineValue(std::string_view field, const PurchaseOrderItem& line) {
  if (field == "line:uom") return trimmedJSONText(line.UoM);
  if (field == "line:match") {
    std::optional<std::string> ref = purchaseOrderLineReference(line);
    // A line without a reference gives a bare JSON null, which stays distinct from a reference
    // spelled "null", since that one is quoted.
    return ref ? to_json(*ref) : std::string("null");
  }
  if (field == "line:discount")
    return to_json(POReconciliationDiscount{.Enabled = line.DiscountEnabled,
                                            .Percent = line.DiscountEnabled ? line.DiscountPercent
                                                                            : std::int16_t{0}});
  if (field == "line:quantity") return std::to_string(line.QuantityScaled);
  if (field == "line:unitPrice") return std::to_string(line.UnitPriceMinor);
  if (field == "line:description") return trimmedJSONText(line.Description);
  return fail("no canonical submitted value for " + text::quote(field));
}

// Brings a stored discount into the form canonicalReconciliationLineValue writes: disabled with 5
// percent becomes disabled with 0. Text that does not parse is returned as it is, leaving the
// comparison to judge it.
std::string canonicalReconciliationStoredDiscount(std::string_view stored) {
  auto discount = from_json<POReconciliationDiscount>(stored);
  if (!discount) return std::string(stored);
  if (!discount->Enabled) discount->Percent = 0;
  return to_json(*discount);
}

// A recorded value that is not a JSON string gives an empty result, which checkExtraLine takes as
// no reference to verify.
std::string extraLineReference(const POReconciliationItem& item) {
  auto ref = from_json<std::string>(item.POValue.text);
  if (!ref) return {};
  return std::string(text::trim_unicode_space(*ref));
}

// Falls back to the item's own key when the field is not a line field, the item has no line key,
// or no line number is known; header differences are therefore looked up under their own key.
std::string reconciliationPositionalKey(const POReconciliationItem& item, std::optional<std::int64_t> lineNumber) {
  std::optional<std::string_view> suffix = lineFieldSuffix(item.Field);
  if (!suffix || !item.LineKey || !lineNumber) return item.Key;
  return "line:" + std::to_string(*lineNumber) + ":" + std::string(*suffix);
}

Result<void> enforceReconciliationFinalGate(const Context& ctx, Querier& q, const std::string& schema,
                                            const std::string& orgID, std::int64_t purchaseOrderID,
                                            const PurchaseOrderComparison& comparison,
                                            const std::vector<PurchaseOrderDecision>& decisions,
                                            std::string_view paymentTerms, std::string_view incoterms,
                                            std::int16_t /*discountPercent: retired, never compared*/,
                                            const std::vector<PurchaseOrderItem>& lines,
                                            const PurchaseOrderSource& source) {
  // A history tail of 0 is enough, since the gate reads items and identities but no events.
  auto loaded = loadReconciliationSession(ctx, q, schema, orgID, purchaseOrderID, 0);
  if (!loaded) {
    // An order without an active session has no recorded decisions to enforce, so it passes; any
    // other load error stops the save.
    if (is(loaded.error(), ErrNoReconciliation)) return {};
    return fail(loaded.error());
  }
  FinalGate gate(q, schema, purchaseOrderID, comparison, decisions, paymentTerms, incoterms, lines, source,
                 loaded->Session);
  return gate.run();
}

}  // namespace kivo::store
