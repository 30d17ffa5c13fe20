/*
 * Turns a saved order, its resubmitted lines and a target quotation revision into resolved
 * reconciliation items, and writes them to the database. The builder compares three views of the
 * order against the one target source, merges what each comparison reports into drafts held in
 * first-seen order, then gives each draft a resolution, final values and a history. Drafts are
 * joined across views by a stable line key, because a line's position can change between them. The
 * database functions at the end run around that build: the latest identities are its input, the
 * session insert returns an id, and the item insert needs that id.
 */
#include "backend/store/purchase_orders/po_reconciliation_repair.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <set>

#include "backend/store/purchase_orders/po_reconciliation_gate.h"  // canonicalReconciliationLineValue
#include "backend/store/purchase_orders/po_reconciliation_items.h"
#include "backend/store/purchase_orders/po_reconciliation_lines.h"
#include "base/text.h"

namespace kivo::store {

namespace {

// Gives JSON text, so surrounding spaces don't count as a difference: " FOB " and "FOB" both
// become "FOB" with its quotes.
std::string trimmedJSON(std::string_view s) { return to_json(std::string(text::trim_unicode_space(s))); }

// Keys lines by the identity the latest generation gave their row, else by their alias, else by row id.
class LineKeys {
 public:
  explicit LineKeys(const std::vector<POReconciliationLineIdentity>& identities) {
    // Identities without a row id are skipped, and if two name the same row the later one wins.
    for (const auto& identity : identities)
      if (identity.ID) byRow_[*identity.ID] = identity.Key;
  }
  // A row id of zero or less never consults the identities, so an unsaved line is known by its
  // alias. A saved row 7 with no identity and no alias becomes "id:7".
  std::string of(std::int64_t rowID, const std::string& clientKey) const {
    if (rowID > 0)
      if (auto at = byRow_.find(rowID); at != byRow_.end()) return at->second;
    if (!clientKey.empty()) return clientKey;
    return "id:" + std::to_string(rowID);
  }

 private:
  std::map<std::int64_t, std::string> byRow_;
};

// One order line as a single stage sees it. The display number is its 1-based position in that
// stage, while the key is what links it to the same line in other stages. sourceAt points into the
// lines of the source passed to repairStage, so that source must outlive the stage; it stays null
// when the line's reference is empty or matches no source label.
struct RepairLine {
  PurchaseOrderItem line;
  std::string key;
  std::int64_t display = 0;
  std::string ref;
  const PurchaseOrderSourceLine* sourceAt = nullptr;
};

// One view of the order together with its comparison. The terms are kept because header
// differences are reported by field alone, and their values have to be read back from the stage
// that showed them.
struct Stage {
  std::vector<RepairLine> lines;
  std::string paymentTerms;
  std::string incoterms;
  PurchaseOrderComparison comparison;
  bool final = false;
};

// The final flag doesn't affect the comparison. It only tells the builder which stage may set
// final values and accept acknowledgements.
Stage repairStage(const std::vector<PurchaseOrderItem>& lines, std::string_view paymentTerms,
                  std::string_view incoterms, std::int16_t discountPercent, const LineKeys& keys,
                  const PurchaseOrderSource& source, bool final) {
  std::map<std::string, const PurchaseOrderSourceLine*> byLabel;
  for (const auto& s : source.Lines) byLabel[s.Label()] = &s;  // a repeated label: the last wins
  Stage stage;
  stage.paymentTerms = paymentTerms;
  stage.incoterms = incoterms;
  stage.final = final;
  std::vector<PurchaseOrderItem> renumbered;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    RepairLine r;
    r.line = lines[i];
    // Numbering by position, whatever the line carried before, is what lets lineAt treat the
    // number in a comparison key as an index into this stage. The comparison is therefore given
    // the renumbered copies and not the original lines.
    r.line.LineNumber = static_cast<std::int64_t>(i + 1);
    r.display = r.line.LineNumber;
    r.ref = purchaseOrderLineReference(r.line).value_or("");
    r.key = keys.of(r.line.ID, r.line.ClientKey.value_or(""));
    if (!r.ref.empty())
      if (auto at = byLabel.find(r.ref); at != byLabel.end()) r.sourceAt = at->second;
    renumbered.push_back(r.line);
    stage.lines.push_back(std::move(r));
  }
  stage.comparison = ComparePurchaseOrder(paymentTerms, incoterms, discountPercent, renumbered, source);
  return stage;
}

struct Observed {
  std::string po;
  std::string src;
};

// Collects what the stages say about one item before it is resolved. The observed list becomes the
// unresolved history events, the final values become the item's stored values, and finalCompKey
// keeps the position-based key under which a decision is looked up.
struct ItemDraft {
  std::string key;
  std::string field;
  std::string kind;
  std::optional<std::string> lineKey;
  std::optional<std::string> sourceRef;
  std::string label;
  std::vector<Observed> observed;
  std::optional<std::string> finalPO;
  std::optional<std::string> finalSource;
  std::string finalCompKey;
  bool hasFinal = false;
  bool acknowledged = false;

  // Drops a pair only when it equals the one just before it. Pairs A, A, B leave two entries,
  // while A, B, A leaves three, so a value that changes and comes back is still recorded.
  void observe(std::string po, std::string src) {
    if (!observed.empty() && sameReconciliationValue(observed.back().po, po) &&
        sameReconciliationValue(observed.back().src, src))
      return;
    observed.push_back({std::move(po), std::move(src)});
  }
};

// Keeps drafts findable by key while remembering the order in which they first appeared, which
// becomes the order of the seed's items. References handed out stay valid as more drafts are
// added, since inserting into a std::map doesn't move its elements.
class Drafts {
 public:
  // Calls make only for a new key, so the label, kind and source reference come from the first
  // stage that reports the item; later stages add to it without replacing them.
  ItemDraft& at(const std::string& key, const std::function<ItemDraft()>& make) {
    auto found = byKey_.find(key);
    if (found != byKey_.end()) return found->second;
    order_.push_back(key);
    return byKey_.emplace(key, make()).first->second;
  }
  const std::vector<std::string>& order() const { return order_; }
  // Unlike the operator of std::map, this throws for an unknown key and never creates an empty
  // draft, so use it only for keys that already went through at().
  ItemDraft& operator[](const std::string& key) { return byKey_.at(key); }

 private:
  std::map<std::string, ItemDraft> byKey_;
  std::vector<std::string> order_;
};

// Maps "line:quantity" to "quantity". Anything that isn't a known line field gives an empty
// string, which callers use to mean that no decision key can be built.
std::string lineFieldSuffix(std::string_view field) {
  static const std::set<std::string_view> known{"uom", "match", "discount", "quantity", "unitPrice", "description"};
  if (!field.starts_with("line:")) return "";
  std::string_view suffix = field.substr(5);
  return known.contains(suffix) ? std::string(suffix) : "";
}

// Converts a 1-based line number to an index. In a stage of 3 lines, 1 to 3 are found, and 0 or 4
// give null, which the builder turns into an error.
const RepairLine* lineAt(const Stage& stage, std::int64_t n) {
  if (n < 1 || n > static_cast<std::int64_t>(stage.lines.size())) return nullptr;
  return &stage.lines[static_cast<std::size_t>(n - 1)];
}

// Finds a line by identity when its position is unknown. Null means the stage has no such line, as
// when it was dropped from the submitted order.
const RepairLine* lineWithKey(const Stage& stage, const std::string& key) {
  for (const auto& l : stage.lines)
    if (l.key == key) return &l;
  return nullptr;
}

// The po and src arguments are stored as raw JSON, so they must already be encoded; a plain string
// has to go through to_json first.
POReconciliationHistoryEvent event(const std::string& kind, const std::optional<std::string>& ref, std::string po,
                                   std::string src, std::string status, std::optional<std::string> resolution,
                                   std::int64_t actor, Time at) {
  return POReconciliationHistoryEvent{kind, ref, RawJSON{std::move(po)}, RawJSON{std::move(src)},
                                      std::move(status), std::move(resolution), actor, at};
}

}  // namespace

// Separates the position from the field: "line:3:quantity" gives field "line:quantity" and number
// 3. Header keys come back whole with number 0.
Result<ReviewDifferenceKey> splitReviewDifferenceKey(std::string_view key) {
  if (key.size() >= 7 && key.starts_with("header:")) return ReviewDifferenceKey{std::string(key), 0, false};
  if (key.size() >= 5 && key.starts_with("line:")) {
    std::string_view rest = key.substr(5);
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return fail("unexpected review key " + text::quote(key));
    std::string_view number = rest.substr(0, colon);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    // The whole text between the colons must be a number of at least 1. "line::uom",
    // "line:3x:uom", "line:0:uom" and a number too large for 64 bits are all refused.
    if (number.empty() || ec != std::errc{} || end != number.data() + number.size() || n < 1)
      return fail("unexpected review line in " + text::quote(key));
    return ReviewDifferenceKey{"line:" + std::string(rest.substr(colon + 1)), n, true};
  }
  return fail("unexpected review key " + text::quote(key));
}

// The builder sends both the order's and the quotation's terms through here, so the two sides are
// encoded alike and can be compared byte for byte.
Result<std::string> canonicalHeaderValue(std::string_view field, std::string_view paymentTerms,
                                         std::string_view incoterms) {
  if (field == kReviewKeyIncoterms) return trimmedJSON(incoterms);
  if (field == kReviewKeyPaymentTerms) return trimmedJSON(paymentTerms);
  return fail("no canonical header value for " + text::quote(field));
}

// Scaled quantities and minor-unit prices are written as bare integers, which are already valid
// JSON, so no rounding or formatting can make equal amounts look different. A null line or an
// unknown field is an error and not a JSON null.
Result<std::string> canonicalSourceLineValue(std::string_view field, const PurchaseOrderSourceLine* line) {
  if (!line) return fail("source line is missing for " + text::quote(field));
  if (field == "line:uom") return trimmedJSON(line->UoM);
  if (field == "line:description") return trimmedJSON(line->Description);
  if (field == "line:quantity") return std::to_string(line->QuantityScaled);
  if (field == "line:unitPrice") return std::to_string(line->UnitPriceMinor);
  // The percentage is forced to 0 when the discount is off, so a leftover 5 on a disabled discount
  // encodes the same as a 0.
  if (field == "line:discount")
    return to_json(POReconciliationDiscount{.Enabled = line->DiscountEnabled,
                                            .Percent = line->DiscountEnabled ? line->DiscountPercent
                                                                             : std::int16_t{0}});
  return fail("no canonical source value for " + text::quote(field));
}

// Trimming only decides whether a value is blank. "" equals "null", but " 1" and "1" still differ.
bool sameReconciliationValue(std::string_view a, std::string_view b) {
  auto normal = [](std::string_view v) {
    return text::trim_unicode_space(v).empty() ? std::string_view("null") : v;
  };
  return normal(a) == normal(b);
}

// The order side comes from the order as it was before the repair, so the item records what was
// replaced. Its history has a single resolved event, with no unresolved one before it.
POReconciliationItem repairTaxBasisItem(std::int64_t actorID, Time at, const PurchaseOrder& before,
                                        const PurchaseOrderSource& source) {
  const std::string po =
      to_json(reconciliationTaxTriple(before.TaxZone, before.TaxType, before.ServiceCategory, before.TaxCategory));
  const std::string src =
      to_json(reconciliationTaxTriple(source.TaxZone, source.TaxType, source.ServiceCategory, source.TaxCategory));
  POReconciliationItem item;
  item.Key = item.Field = "link:taxBasis";
  item.Kind = "tax_basis";
  item.Label = "Tax basis";
  item.POValue = RawJSON{po};
  item.SourceValue = RawJSON{src};
  item.Status = "resolved";
  item.Resolution = "used_quotation";
  item.ActorID = actorID;
  item.UpdatedAt = at;
  item.History = {event("tax_basis", std::nullopt, po, src, "resolved", "used_quotation", actorID, at)};
  return item;
}

// Works in passes that depend on each other: build the stages, gather differences, then missing
// lines, then extra lines, and only then resolve. Resolution has to wait because a draft's outcome
// depends on whether the final stage reported it. The first error ends the build and no partial
// seed is returned.
Result<RepairSeed> buildRepairReconciliationSeed(const RepairSeedInput& in) {
  const LineKeys keys(in.LatestIdentities);
  const PurchaseOrder& before = in.Before;

  // The same lines seen three ways: as they were, as they were but pointed at the chosen quotation
  // lines, and as submitted.
  std::vector<PurchaseOrderItem> remapped;
  // Stored and Submitted are read in parallel, so entry m of each must be the same line; at(m)
  // throws if Submitted is shorter. A stored row that the old order didn't have has no earlier
  // values, so its submitted line stands in.
  for (std::size_t m = 0; m < in.Stored.size(); ++m) {
    const PurchaseOrderItem* old = nullptr;
    for (const auto& b : before.Items)
      if (b.ID == in.Stored[m].ID) old = &b;
    PurchaseOrderItem line = old ? *old : in.Submitted.at(m);
    line.QuotationItemNo = in.Submitted.at(m).QuotationItemNo;
    line.QuotationSubNo = in.Submitted.at(m).QuotationSubNo;
    line.LineNumber = static_cast<std::int64_t>(m + 1);
    remapped.push_back(std::move(line));
  }
  // The order of the three stages matters: observations are recorded in this sequence, and the
  // submitted view must be last because finalStage is taken from the back.
  std::vector<Stage> stages;
  stages.push_back(repairStage(before.Items, before.PaymentTerms, before.Incoterms, before.DiscountPercent, keys,
                               in.Source, false));
  stages.push_back(repairStage(remapped, before.PaymentTerms, before.Incoterms, before.DiscountPercent, keys,
                               in.Source, false));
  stages.push_back(repairStage(in.Submitted, in.PaymentTerms, in.Incoterms, in.DiscountPercent, keys, in.Source,
                               true));
  // Taken only after the last push_back, since growing the vector could move the stages and leave
  // this reference dangling.
  const Stage& finalStage = stages.back();

  Drafts drafts;
  for (const Stage& stage : stages) {
    for (const PurchaseOrderDifference& d : stage.comparison.Differences) {
      ReviewDifferenceKey split = TRY(splitReviewDifferenceKey(d.Key));
      std::string po, src;
      ItemDraft* draft = nullptr;
      if (split.IsLine) {
        const RepairLine* l = lineAt(stage, split.LineNumber);
        if (!l) return fail("unexpected review line in " + text::quote(d.Key));
        // Replaces the position with the line key. If the line with key "abc" is second in one
        // stage and first in another, "line:2:quantity" and "line:1:quantity" both land in the
        // draft "line:abc:quantity".
        const std::string itemKey = "line:" + l->key + ":" + lineFieldSuffix(split.Field);
        draft = &drafts.at(itemKey, [&] {
          return ItemDraft{.key = itemKey, .field = split.Field, .kind = "difference", .lineKey = l->key,
                           .sourceRef = l->ref.empty() ? std::nullopt : std::optional<std::string>(l->ref),
                           .label = d.Label};
        });
        po = TRY(canonicalReconciliationLineValue(split.Field, l->line));
        src = TRY(canonicalSourceLineValue(split.Field, l->sourceAt));
      } else {
        draft = &drafts.at(split.Field, [&] {
          return ItemDraft{.key = split.Field, .field = split.Field, .kind = "difference", .label = d.Label};
        });
        po = TRY(canonicalHeaderValue(split.Field, stage.paymentTerms, stage.incoterms));
        src = TRY(canonicalHeaderValue(split.Field, in.Source.PaymentTerms, in.Source.Incoterms));
      }
      draft->observe(po, src);
      // Only a difference still present in the submitted order sets these. A draft without
      // hasFinal had its difference disappear along the way, and that decides later whether a
      // decision is compulsory.
      if (stage.final) {
        draft->hasFinal = true;
        draft->finalPO = po;
        draft->finalSource = src;
        draft->finalCompKey = d.Key;
      }
    }
  }

  std::set<std::string> missingSeen;
  for (const Stage& stage : stages) {
    for (const PurchaseOrderSourceLine& s : stage.comparison.MissingLines) {
      const std::string ref = s.Label();
      const std::string itemKey = "source:" + ref + ":match";
      ItemDraft& draft = drafts.at(itemKey, [&] {
        return ItemDraft{.key = itemKey, .field = "source:match", .kind = "missing_line", .sourceRef = ref,
                         .label = "Quotation line " + ref};
      });
      // The pair is the same at whichever stage the line is missing, so it is recorded once, with
      // null on the order side and the quotation reference on the other.
      if (missingSeen.insert(ref).second) {
        draft.observe("null", to_json(ref));
        draft.finalPO = "null";
        draft.finalSource = to_json(ref);
      }
      // An acknowledgement counts only if the line is still missing from the submitted order. One
      // that was missing earlier and is now matched will resolve as "match_corrected".
      if (stage.final)
        for (const std::string& ack : in.AcknowledgedMissing)
          if (text::trim_unicode_space(ack) == ref) draft.acknowledged = true;
    }
  }

  std::set<std::string> extraSeen;
  for (const Stage& stage : stages) {
    for (std::int64_t n : stage.comparison.ExtraLines) {
      const RepairLine* l = lineAt(stage, n);
      if (!l) return fail("unexpected review line in " + text::quote("line:" + std::to_string(n) + ":match"));
      const std::string itemKey = "line:" + l->key + ":match";
      // Keeps the reference the line had in the first stage where it was unmatched. If it is still
      // extra later under another reference, the stored value remains the first one.
      if (extraSeen.insert(l->key).second) {
        ItemDraft& draft = drafts.at(itemKey, [&] {
          return ItemDraft{.key = itemKey, .field = "line:match", .kind = "extra_line", .lineKey = l->key,
                           .label = "Line " + std::to_string(l->display) + " match"};
        });
        const std::string po = l->ref.empty() ? std::string("null") : to_json(l->ref);
        draft.observe(po, "null");
        draft.finalPO = po;
        draft.finalSource = "null";
      }
      // Acknowledgements hold submitted positions, so they can be compared with display numbers
      // only in the final stage; position 2 in an earlier stage may be another line. The draft is
      // sure to exist here, because the key's first sighting created it.
      if (stage.final &&
          std::find(in.AcknowledgedExtra.begin(), in.AcknowledgedExtra.end(), l->display) != in.AcknowledgedExtra.end())
        drafts[itemKey].acknowledged = true;
    }
  }

  std::set<std::string> removedKeys;
  for (std::int64_t id : in.Removed) removedKeys.insert(keys.of(id, ""));
  std::map<std::string, std::string> choices;
  for (const auto& d : in.Decisions) choices[d.Key] = d.Choice;  // a later decision replaces an earlier one

  RepairSeed seed;
  for (const std::string& key : drafts.order()) {
    ItemDraft& d = drafts[key];
    const bool removed = d.lineKey && removedKeys.contains(*d.lineKey);
    std::string resolution;
    // Removal is tested first, so a deleted line needs no decision or acknowledgement, whatever
    // kind of item it had.
    if (removed) {
      resolution = "line_removed";
    } else if (d.kind == "missing_line") {
      resolution = d.acknowledged ? "acknowledged_missing" : "match_corrected";
    } else if (d.kind == "extra_line") {
      resolution = d.acknowledged ? "acknowledged_extra" : "match_corrected";
    } else {
      // Decisions are keyed by position in the submitted order. When the final stage reported no
      // difference, the key is rebuilt from where the line now stands: a line that moved from
      // third to first looks for "line:1:quantity". If the line is gone the key stays empty and no
      // choice is found.
      std::string decisionKey = d.finalCompKey;
      if (decisionKey.empty()) {
        if (d.lineKey) {
          const std::string suffix = lineFieldSuffix(d.field);
          if (const RepairLine* l = lineWithKey(finalStage, *d.lineKey); l && !suffix.empty())
            decisionKey = "line:" + std::to_string(l->display) + ":" + suffix;
        } else if (d.field.starts_with("header:")) {
          decisionKey = d.field;
        }
      }
      std::string choice;
      if (!decisionKey.empty())
        if (auto at = choices.find(decisionKey); at != choices.end()) choice = at->second;
      // A difference that survives into the submitted order must have been decided as "po" or
      // "quotation"; anything else stops the whole build. One that has disappeared needs no
      // decision, and only a "quotation" choice changes how it is recorded.
      if (d.hasFinal) {
        if (choice == "po") resolution = "kept_po";
        else if (choice == "quotation") resolution = "used_quotation";
        else return fail(wrap_detail(ErrPurchaseOrderDifferencesUnresolved, text::quote(d.key) + " has no decision"));
      } else {
        resolution = choice == "quotation" ? "used_quotation" : "values_now_match";
      }
    }

    // Fills in values for a difference the final stage no longer reports, reading them from the
    // submitted order and the target source. If the line itself isn't in the submitted order, the
    // last observed pair is the best record left.
    if (d.kind == "difference" && !d.finalPO) {
      if (d.lineKey) {
        if (const RepairLine* l = lineWithKey(finalStage, *d.lineKey)) {
          d.finalPO = TRY(canonicalReconciliationLineValue(d.field, l->line));
          d.finalSource = TRY(canonicalSourceLineValue(d.field, l->sourceAt));
        } else if (!d.observed.empty()) {
          d.finalPO = d.observed.back().po;
          d.finalSource = d.observed.back().src;
        }
      } else if (d.field.starts_with("header:")) {
        d.finalPO = TRY(canonicalHeaderValue(d.field, in.PaymentTerms, in.Incoterms));
        d.finalSource = TRY(canonicalHeaderValue(d.field, in.Source.PaymentTerms, in.Source.Incoterms));
      }
    }

    POReconciliationItem item;
    item.Key = d.key;
    item.Field = d.field;
    item.Kind = d.kind;
    item.LineKey = d.lineKey;
    item.SourceLineRef = d.sourceRef;
    item.Label = d.label;
    item.POValue = RawJSON{d.finalPO.value_or("null")};
    item.SourceValue = RawJSON{d.finalSource.value_or("null")};
    item.Status = "resolved";
    item.Resolution = resolution;
    item.ActorID = in.ActorID;
    item.UpdatedAt = in.At;
    // Each distinct observation becomes an unresolved event, and one resolved event closes the
    // list. An order value of 5 against 7 in the first two stages, then submitted as 7 with no
    // decision, gives unresolved 5/7 and resolved 7/7 with "values_now_match". All events share
    // one time, so their place in the list is what shows the sequence.
    for (const Observed& o : d.observed)
      item.History.push_back(event(d.kind, d.sourceRef, o.po, o.src, "unresolved", std::nullopt, in.ActorID, in.At));
    item.History.push_back(event(d.kind, d.sourceRef, item.POValue.text, item.SourceValue.text, "resolved",
                                 resolution, in.ActorID, in.At));
    seed.Items.push_back(std::move(item));
  }
  // Added on each successful build, even when both tax bases are equal, and placed after the
  // drafts.
  seed.Items.push_back(repairTaxBasisItem(in.ActorID, in.At, before, in.Source));

  // Each key is listed once. Stored rows go in before removed ones, so a key found in both keeps
  // its stored entry and isn't marked as removed.
  std::set<std::string> added;
  for (const PurchaseOrderItem& line : in.Stored) {
    std::string key = keys.of(line.ID, line.ClientKey.value_or(""));
    if (added.insert(key).second) seed.Identities.push_back({key, line.ID, false});
  }
  for (std::int64_t id : in.Removed) {
    std::string key = keys.of(id, "");
    if (added.insert(key).second) seed.Identities.push_back({key, id, true});
  }
  return seed;
}

// The schema name is joined into the statement because SQL parameters can't stand for identifiers,
// so the caller must pass a valid one. The id in the ordering settles ties between sessions of the
// same generation.
Result<std::vector<POReconciliationLineIdentity>> loadLatestReconciliationIdentitiesTx(
    const Context&, Querier& q, const std::string& schema, const std::string& orgID, std::int64_t purchaseOrderID) {
  const std::string po = std::to_string(purchaseOrderID);
  auto rows =
      TRY_WRAP("read the latest reconciliation identities for purchase order " + po,
               q.query("SELECT line_identities::text FROM " + schema +
                           ".purchase_order_reconciliation_sessions WHERE purchase_order_id = $1 AND org_id = $2 "
                           "ORDER BY generation DESC, id DESC LIMIT 1",
                       {purchaseOrderID, orgID}));
  std::vector<POReconciliationLineIdentity> identities;
  // No session and an empty identity text both give an empty list, which makes LineKeys fall back
  // to aliases and row ids. Text that doesn't decode is an error, so damaged identities aren't
  // mistaken for none.
  if (rows.empty() || rows.text(0, 0).empty()) return identities;
  if (auto r = from_json_into(rows.text(0, 0), identities); !r)
    return fail(wrap("decode the latest reconciliation identities for purchase order " + po, r.error()));
  return identities;
}

// Only inserts: the caller chooses the generation number, and retiring the previous session isn't
// done here. The returned id is the sessionID that insertRepairReconciliationItemsTx needs, so
// this has to run first.
Result<std::int64_t> insertTerminalReconciliationSessionTx(const Context&, Querier& q, const std::string& schema,
                                                           const std::string& orgID, std::int64_t purchaseOrderID,
                                                           const PurchaseOrderSource& source, std::int64_t generation,
                                                           std::int64_t poVersion,
                                                           const std::vector<POReconciliationLineIdentity>& identities,
                                                           std::int64_t correctionID, std::int64_t actorID) {
  const std::string encoded = to_json(identities);
  auto rows =
      TRY_WRAP("install repair reconciliation session",
               q.query("INSERT INTO " + schema +
                           ".purchase_order_reconciliation_sessions (org_id, purchase_order_id, source_quotation_id, "
                           "source_revision, source_revision_id, generation, active, readonly, po_version, "
                           "line_identities, created_by, repair_correction_id) VALUES ($1, $2, $3, $4, $5, $6, TRUE, "
                           "TRUE, $7, $8::jsonb, $9, $10) RETURNING id",
                       {orgID, purchaseOrderID, source.QuotationID, source.RevisionNumber, source.RevisionID,
                        generation, poVersion, encoded, actorID, correctionID}));
  // A missing row is reported as an error, so that items are never attached to a made-up session
  // id.
  if (rows.empty()) return fail(wrap("install repair reconciliation session", ErrNoRows));
  auto id = TRY_WRAP("install repair reconciliation session", rows.int64(0, 0));
  return id;
}

// Stops at the first item that fails. Rows inserted before it are undone only if the caller rolls
// the transaction back.
Result<void> insertRepairReconciliationItemsTx(const Context&, Querier& q, const std::string& schema,
                                               const std::string& orgID, std::int64_t purchaseOrderID,
                                               std::int64_t sessionID, const std::vector<POReconciliationItem>& items) {
  // An empty string isn't valid JSON and would make the jsonb cast fail, so blank values are sent
  // as the JSON null.
  auto value = [](const RawJSON& v) { return text::trim_unicode_space(v.text).empty() ? std::string("null") : v.text; };
  for (const POReconciliationItem& item : items) {
    const std::string history = to_json(item.History);
    // Absent optionals are bound as SQL NULL, which is not the same as the JSON null used for the
    // two value columns.
    Param lineKey = item.LineKey ? Param(*item.LineKey) : Param(nullptr);
    Param sourceRef = item.SourceLineRef ? Param(*item.SourceLineRef) : Param(nullptr);
    Param resolution = item.Resolution ? Param(*item.Resolution) : Param(nullptr);
    TRY_WRAP("store repair reconciliation item " + text::quote(item.Key),
             q.query("INSERT INTO " + schema +
                         ".purchase_order_reconciliation_items (org_id, session_id, purchase_order_id, key, field, "
                         "kind, line_key, source_line_ref, label, po_value, source_value, status, resolution, "
                         "actor_id, updated_at, history) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10::jsonb, "
                         "$11::jsonb, $12, $13, $14, $15, $16::jsonb)",
                     {orgID, sessionID, purchaseOrderID, item.Key, item.Field, item.Kind, lineKey, sourceRef,
                      item.Label, value(item.POValue), value(item.SourceValue), item.Status, resolution, item.ActorID,
                      item.UpdatedAt, history}));
  }
  return {};
}

}  // namespace kivo::store
