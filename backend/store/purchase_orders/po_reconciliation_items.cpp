/*
 * Judges a submitted reconciliation session without touching the database and without changing it,
 * stopping at the first refusal. validateReconciliationSessionInput is the way in: it checks the
 * source, then the line identities, then each item's general fields, and hands the item first to
 * the header rule and then to the line shape rule, which ends in the value rule. Values stay raw
 * JSON text all the way. Integers are compared through their normal form, and objects are split
 * into raw members that are checked one by one.
 */
#include "backend/store/purchase_orders/po_reconciliation_items.h"

#include <charconv>
#include <set>

#include <nlohmann/json.hpp>

#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/po_reconciliation_lines.h"
#include "backend/store/purchase_orders/po_write.h"  // kPurchaseOrderTextMax
#include "base/json_scan.h"
#include "base/text.h"

namespace kivo::store {

// The names registered here match those that validateReconciliationLineValue expects in a
// submitted object, so a rename in one place has to be made in the other.
KIVO_RECORD_FIELDS(POReconciliationDiscount, KIVO_F(Enabled), KIVO_F(Percent))
KIVO_RECORD_FIELDS(POReconciliationTaxBasis, KIVO_F(TaxZone), KIVO_F(TaxType), KIVO_F(ServiceCategory))

namespace {

// Equals 2^53−1. Beyond it a double can no longer tell neighbouring integers apart, so a reader
// that keeps JSON numbers as doubles could see a different value.
constexpr std::int64_t kJSONIntegerMax = 9007199254740991;

std::string q(std::string_view s) { return text::quote(s); }

Error invalid(std::string_view detail) { return wrap_detail(ErrPurchaseOrderDraftInvalid, detail); }
Error itemInvalid(const POReconciliationItem& item, std::string_view rest) {
  return invalid("item " + q(item.Key) + " " + std::string(rest));
}

std::string_view trimmed(std::string_view s) { return text::trim_unicode_space(s); }
bool blank(std::string_view s) { return trimmed(s).empty(); }
// Treats a missing text and a blank one alike. Rules that forbid a field test its presence
// instead, so an empty text still counts as given there.
bool blankOptional(const std::optional<std::string>& s) { return !s || blank(std::string_view(*s)); }

// Empty, white space or the JSON null.
bool absentValue(std::string_view v) {
  // The comparison is with the bare word null. A quoted "null" or an empty JSON text "" still has
  // its quotes here and counts as present.
  std::string_view t = trimmed(v);
  return t.empty() || t == "null";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The content of s when s (white space around it allowed) is exactly one JSON text.
std::optional<std::string> wholeJSONText(std::string_view s) {
  auto v = json_scan::first_value(s);
  if (!v || v->empty() || v->front() != '"') return std::nullopt;
  // first_value returns a view into s, so the pointer difference is the offset where the value
  // starts, and adding its size gives the first byte after it. Anything but white space from there
  // on, as in "3" x, means s is more than one text.
  std::size_t rest = json_scan::skip_space(s, static_cast<std::size_t>(v->data() - s.data()) + v->size());
  if (rest != s.size()) return std::nullopt;
  auto parsed = nlohmann::json::parse(*v, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_string()) return std::nullopt;
  return parsed.get<std::string>();
}

std::optional<std::int64_t> parseInt64(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it can't use, so the end has to be compared too: 12a
  // would otherwise read as 12. Empty input, a leading plus sign and values beyond 64 bits give
  // nullopt as well.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A normalised value read as an integer.
std::optional<std::int64_t> integerValue(std::string_view value) {
  // Going through the normal form makes -0 read as 0 and applies the 2^53−1 bound. A quoted "5"
  // keeps its quotes in that form, so parseInt64 turns it down.
  auto n = normalizeReconciliationJSON(value);
  if (!n || *n == "null") return std::nullopt;
  return parseInt64(*n);
}

bool isReconciliationHeaderField(std::string_view f) { return f == "header:paymentTerms" || f == "header:incoterms"; }

// derived:totals is listed although no item may carry it: it passes this test and is then refused
// by validateReconciliationSessionInput with a message of its own.
bool isReconciliationReviewField(std::string_view f) {
  static const std::set<std::string_view> fields{
      "header:paymentTerms", "header:incoterms", "line:description", "line:uom",      "line:quantity",  "line:unitPrice",
      "line:discount",       "line:match",       "source:match",     "link:taxBasis", "derived:totals"};
  return fields.contains(f);
}

bool isReconciliationKind(std::string_view k) {
  return k == "difference" || k == "missing_line" || k == "extra_line" || k == "duplicate_match" || k == "tax_basis";
}

bool isReconciliationResolution(std::string_view r) {
  static const std::set<std::string_view> resolutions{"kept_po",           "used_quotation",      "values_now_match",
                                                      "line_removed",      "acknowledged_extra", "acknowledged_missing",
                                                      "match_corrected"};
  return resolutions.contains(r);
}

// Narrows the resolutions known to isReconciliationResolution to those that fit the kind. An extra
// line can be acknowledged_extra but not kept_po, for example. A new kind needs a branch here, or
// its resolved line items are all refused.
bool reconciliationResolutionAllowed(std::string_view kind, std::string_view r) {
  if (kind == "tax_basis") return r == "kept_po" || r == "used_quotation";
  if (kind == "difference") return r == "kept_po" || r == "used_quotation" || r == "values_now_match" || r == "line_removed";
  if (kind == "extra_line") return r == "acknowledged_extra" || r == "match_corrected" || r == "line_removed";
  if (kind == "missing_line") return r == "acknowledged_missing" || r == "match_corrected";
  if (kind == "duplicate_match") return r == "match_corrected" || r == "line_removed";
  return false;
}

// A client key is accepted on its prefix alone, whereas any other key has to parse as a stored
// line's key: id:7 does, id:0 and id:x do not.
bool isLineKey(std::string_view key) {
  return key.starts_with("client:") || parsePurchaseOrderLineKeyID(key).has_value();
}

}  // namespace

std::string asciiFoldReconciliationKey(std::string_view s) {
  std::string out(s);
  // Touches the letters A to Z alone, so the result doesn't depend on the locale and the bytes of
  // multi-byte UTF-8 characters stay as they are.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isReconciliationReference(std::string_view ref) {
  std::string_view r = trimmed(ref);
  std::size_t i = 0;
  // Moves i past a run of digits and reports whether there was at least one. For 3.2 the first run
  // ends at the dot and the second at the end of the text; for 12. the second run is empty and the
  // reference is refused.
  auto run = [&] {
    std::size_t start = i;
    while (i < r.size() && isDigit(r[i])) ++i;
    return i > start;
  };
  if (!run()) return false;
  if (i == r.size()) return true;
  if (r[i] != '.') return false;
  ++i;
  return run() && i == r.size();
}

Result<std::string> normalizeReconciliationJSON(std::string_view value) {
  std::string_view t = trimmed(value);
  // Empty input never reaches the scanner; it takes the same form as an explicit null.
  if (t.empty()) return std::string("null");
  std::string_view first = TRY(json_scan::first_value(t));
  // Whatever doesn't start like a number is returned as the whole trimmed text, with its inner
  // spacing and member order, so two equal objects written differently have different normal
  // forms. The scan above still has to accept the first value, which is why tru fails.
  if (first.front() != '-' && !isDigit(first.front())) return std::string(t);
  // Looks at the spelling, not the amount: 1.0 and 1e3 are refused although both are whole
  // numbers.
  if (first.find_first_of(".eE") != std::string_view::npos) return fail("number " + std::string(first) + " is not an integer");
  auto n = parseInt64(first);
  if (!n) return fail("number " + std::string(first) + " does not fit 64 bits");
  if (*n > kJSONIntegerMax || *n < -kJSONIntegerMax) return fail("number " + std::string(first) + " is outside ±(2^53−1)");
  // Printing the parsed number again removes the sign of -0. Text after the first number is not
  // carried over, so 12 13 becomes 12.
  return std::to_string(*n);
}

// Walks the text by hand, so that members keep their raw spelling and a repeated name is noticed,
// where a parse into an ordinary JSON object would quietly keep a single one. On success the map
// holds precisely the expected names in folded form, which lets callers look them up without a
// further test.
Result<std::map<std::string, std::string>> exactReconciliationObject(std::string_view value, std::string_view what,
                                                                     const std::vector<std::string>& expected) {
  const std::string w(what);
  std::string_view s = trimmed(value);
  std::size_t i = json_scan::skip_space(s, 0);
  if (i >= s.size()) return fail(wrap(w + " must be an object", json_scan::unexpected_end()));
  if (s[i] != '{') {
    if (s[i] == '[' || s[i] == '}' || s[i] == ']') return fail(w + " must be an object");
    // Scans the wrong value before refusing it, so broken JSON carries the scanner's detail while
    // a well-formed number or text gets the plain message.
    TRY_WRAP(w + " must be an object", json_scan::skip_value(s, i));
    return fail(w + " must be an object");
  }
  ++i;
  std::map<std::string, std::string> members;
  bool first = true;
  while (true) {
    i = json_scan::skip_space(s, i);
    // Leaves the loop with i at the end of the text or on a closing bracket; the checks after the
    // loop tell these endings apart.
    if (i >= s.size() || s[i] == '}' || s[i] == ']') break;
    if (!first) {
      if (s[i] != ',') return fail(wrap(w + " carries a malformed member", json_scan::invalid_char(s[i], "after object key:value pair")));
      // Steps over the comma to where a name must begin. In {"a":1,} the closing brace is found
      // there and refused, so a trailing comma doesn't pass.
      i = json_scan::skip_space(s, i + 1);
      if (i >= s.size()) return fail(wrap(w + " carries a malformed member", json_scan::unexpected_end()));
    }
    first = false;
    if (s[i] != '"') return fail(wrap(w + " carries a malformed member", json_scan::invalid_char(s[i], "looking for beginning of object key string")));
    auto nameEnd = TRY_WRAP(w + " carries a malformed member", json_scan::skip_string(s, i));
    auto parsedName = nlohmann::json::parse(s.substr(i, nameEnd - i), nullptr, false);
    if (parsedName.is_discarded() || !parsedName.is_string())
      return fail(wrap(w + " carries a malformed member", Error("invalid object key")));
    const std::string name = parsedName.get<std::string>();
    const std::string folded = asciiFoldReconciliationKey(name);
    // Compared after folding, so Enabled followed by enabled counts as a repeat; the message shows
    // the second spelling as it was sent.
    if (members.contains(folded)) return fail(w + " repeats member " + q(name));
    i = json_scan::skip_space(s, nameEnd);
    if (i >= s.size()) return fail(wrap(w + " carries a malformed value for " + q(name), json_scan::unexpected_end()));
    if (s[i] != ':') return fail(wrap(w + " carries a malformed value for " + q(name), json_scan::invalid_char(s[i], "after object key")));
    std::size_t start = json_scan::skip_space(s, i + 1);
    auto end = TRY_WRAP(w + " carries a malformed value for " + q(name), json_scan::skip_value(s, start));
    // Stores the raw slice: a text keeps its quotes, which is how callers distinguish "5" from 5.
    members[folded] = std::string(s.substr(start, end - start));
    i = end;
  }
  if (i >= s.size()) return fail(wrap(w + " is truncated", json_scan::unexpected_end()));
  if (s[i] == ']') return fail(wrap(w + " is truncated", json_scan::invalid_char(']', "after object key:value pair")));
  if (json_scan::skip_space(s, i + 1) != s.size()) return fail(w + " carries trailing data");
  // Map keys are unique, so an equal count together with the presence test below proves an exact
  // match. The count catches a third member; the presence test catches a wrong name standing in
  // for an expected one.
  if (members.size() != expected.size()) {
    std::string names;
    for (const std::string& e : expected) names += (names.empty() ? "" : ", ") + e;
    return fail(w + " must carry exactly " + names);
  }
  for (const std::string& e : expected)
    if (!members.contains(asciiFoldReconciliationKey(e))) return fail(w + " must carry " + q(e));
  return members;
}

Result<std::string> reconciliationReferenceValue(std::string_view value) {
  // A bare 3 is refused because a reference has to be a JSON text. White space is trimmed both
  // around the quotes and inside them, so " 3 " yields 3.
  auto content = wholeJSONText(trimmed(value));
  if (!content) return fail("not a JSON text");
  std::string ref(trimmed(*content));
  if (!isReconciliationReference(ref)) return fail("malformed source reference " + q(ref));
  return ref;
}

Result<void> validateReconciliationHeaderValue(const POReconciliationItem& item) {
  // Fields other than the two header ones pass untouched, which lets the caller run this on each
  // item without choosing. Header items are held to little else: their key, line key and reference
  // are not checked against the field.
  if (!isReconciliationHeaderField(item.Field)) return {};
  // The tax basis is session context recorded at link time; a header item posing as one would be
  // taken for it by the final save.
  if (item.Kind == "tax_basis") return fail(itemInvalid(item, "cannot be a " + q(item.Kind)));
  for (const RawJSON* v : {&item.POValue, &item.SourceValue}) {
    if (v->text.empty() || v->text == "null") continue;
    auto first = json_scan::first_value(v->text);
    if (!first || !(first->front() == '"' || *first == "null")) return fail(itemInvalid(item, "must carry text values"));
    // A header value records the order's own header text, so it is held to that text's bound.
    if (first->front() != '"') continue;
    auto parsed = nlohmann::json::parse(*first, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_string()) return fail(itemInvalid(item, "must carry text values"));
    // Counts code points of the decoded text, neither bytes nor escape characters: an é counts as
    // one whether it is sent as two bytes or as a six-character escape.
    if (text::code_points(parsed.get_ref<const std::string&>()) > kPurchaseOrderTextMax)
      return fail(itemInvalid(item, "values must be at most " + std::to_string(kPurchaseOrderTextMax) + " characters"));
  }
  return {};
}

// Chooses the rule by field and expects validateReconciliationLineItemShape to have checked key,
// kind and references already. A field without a rule here passes.
Result<void> validateReconciliationLineValue(const POReconciliationItem& item) {
  const std::string& f = item.Field;
  const RawJSON* values[] = {&item.POValue, &item.SourceValue};
  if (f == "line:description" || f == "line:uom") {
    for (const RawJSON* v : values)
      if (absentValue(v->text) || !wholeJSONText(v->text)) return fail(itemInvalid(item, "must carry text values"));
    return {};
  }
  if (f == "line:quantity" || f == "line:unitPrice") {
    for (const RawJSON* v : values) {
      auto n = integerValue(v->text);
      if (!n) return fail(itemInvalid(item, "must carry an integer"));
      // Quantity and price share the integer test but not the lower limit: a price may be 0, a
      // quantity starts at 1.
      if (f == "line:quantity" && *n < 1) return fail(itemInvalid(item, "must carry a positive quantity"));
      if (f == "line:unitPrice" && *n < 0) return fail(itemInvalid(item, "must not carry a negative price"));
    }
    return {};
  }
  if (f == "line:discount") {
    for (const RawJSON* v : values) {
      if (absentValue(v->text)) return fail(itemInvalid(item, "must carry discount values"));
      auto members = exactReconciliationObject(v->text, "discount", {"Enabled", "Percent"});
      if (!members) return fail(itemInvalid(item, "must carry a discount value: " + members.error().text()));
      // Both members are known to exist at this point, so the lookup by folded name can't insert
      // an empty one.
      const std::string& enabled = (*members)["enabled"];
      const std::string& percent = (*members)["percent"];
      // Tested ahead of the type checks, so a null gets this message and not the one about
      // booleans or integers.
      if (absentValue(enabled) || absentValue(percent))
        return fail(itemInvalid(item, "Enabled and Percent must be non-null"));
      if (enabled != "true" && enabled != "false") return fail(itemInvalid(item, "Enabled must be a boolean"));
      auto n = normalizeReconciliationJSON(percent);
      if (!n) return fail(itemInvalid(item, "Percent must be an integer"));
      auto p = parseInt64(*n);
      // A quoted number such as "5" survives normalising as text, fails parseInt64 and is refused
      // here with the range message. Both 0 and 100 are allowed.
      if (!p || *p < 0 || *p > 100) return fail(itemInvalid(item, "must carry a percent between 0 and 100"));
    }
    return {};
  }
  if (f == "line:match") {
    if (!absentValue(item.SourceValue.text))
      return fail(itemInvalid(item, "is purchase-order side and carries no source value"));
    if (item.Kind == "duplicate_match") {
      if (absentValue(item.POValue.text)) return fail(itemInvalid(item, "must carry the contested reference"));
      auto ref = reconciliationReferenceValue(item.POValue.text);
      if (!ref) return fail(itemInvalid(item, "must carry a reference value"));
      // The reference stands twice in a duplicate match, as JSON text in the value and plainly in
      // SourceLineRef: "3" goes with 3. A missing SourceLineRef becomes the empty text, which
      // can't equal a well-formed reference.
      if (*ref != trimmed(item.SourceLineRef.value_or(""))) return fail(itemInvalid(item, "must contest its own reference"));
    } else if (item.Kind == "extra_line" && !absentValue(item.POValue.text)) {
      if (!reconciliationReferenceValue(item.POValue.text)) return fail(itemInvalid(item, "must carry a reference value"));
    }
    return {};
  }
  if (f == "source:match") {
    if (!absentValue(item.POValue.text))
      return fail(itemInvalid(item, "is source side and carries no purchase-order value"));
    if (absentValue(item.SourceValue.text)) return fail(itemInvalid(item, "must carry the missing reference"));
    auto ref = reconciliationReferenceValue(item.SourceValue.text);
    // Compares the value with the item's own SourceLineRef, so an item for reference 3 that
    // carries "4" is refused.
    if (!ref || *ref != trimmed(item.SourceLineRef.value_or("")))
      return fail(itemInvalid(item, "must carry its missing reference"));
    return {};
  }
  if (f == "link:taxBasis") {
    for (const RawJSON* v : values) {
      if (absentValue(v->text)) return fail(itemInvalid(item, "must carry tax basis values"));
      auto members = exactReconciliationObject(v->text, "tax basis", {"TaxZone", "TaxType", "ServiceCategory"});
      if (!members) return fail(itemInvalid(item, "must carry a tax basis value: " + members.error().text()));
      // The map is keyed by folded names, which is why the message says taxzone and not TaxZone.
      // An empty text is accepted for each of the three; null or a number is not.
      for (const char* name : {"taxzone", "taxtype", "servicecategory"}) {
        const std::string& member = (*members)[name];
        if (absentValue(member) || !wholeJSONText(member))
          return fail(itemInvalid(item, std::string(name) + " must be text"));
      }
    }
    return {};
  }
  return {};
}

// Ties key, line key, reference and kind to the field, then checks the resolution, and leaves the
// values for last, so the value rule can rely on the rest. Header fields return early and meet
// none of this.
Result<void> validateReconciliationLineItemShape(const POReconciliationItem& item) {
  const std::string& f = item.Field;
  if (f.starts_with("line:")) {
    if (blankOptional(item.LineKey)) return fail(itemInvalid(item, "needs a line key"));
    // substr(5) drops the leading line: from the field. Line key id:7 with field line:quantity
    // therefore has to be keyed line:id:7:quantity.
    const std::string want = "line:" + *item.LineKey + ":" + f.substr(5);
    if (item.Key != want) return fail(itemInvalid(item, "must be keyed " + q(want)));
    if (!isLineKey(*item.LineKey)) return fail(itemInvalid(item, "carries an unknown line identity"));
    const bool match = f == "line:match";
    if (!match && blankOptional(item.SourceLineRef)) return fail(itemInvalid(item, "needs its source reference"));
    // Kinds split cleanly: a match field is about which lines belong together, and the other line
    // fields can only differ in value.
    const bool kindAllowed = match ? (item.Kind == "extra_line" || item.Kind == "duplicate_match") : item.Kind == "difference";
    if (!kindAllowed) return fail(itemInvalid(item, "cannot be a " + q(item.Kind)));
    if (match && item.Kind == "duplicate_match" && blankOptional(item.SourceLineRef))
      return fail(itemInvalid(item, "needs the contested reference"));
    // Tests presence, not blankness, so even an empty reference is refused on an extra line.
    if (match && item.Kind == "extra_line" && item.SourceLineRef)
      return fail(itemInvalid(item, "is purchase-order side and carries no source reference"));
  } else if (f == "source:match") {
    if (item.LineKey) return fail(itemInvalid(item, "is source side and carries no line key"));
    if (blankOptional(item.SourceLineRef)) return fail(itemInvalid(item, "needs its source reference"));
    // Built from the reference exactly as sent, without trimming, so 3 requires the key
    // source:3:match.
    const std::string want = "source:" + *item.SourceLineRef + ":match";
    if (item.Key != want) return fail(itemInvalid(item, "must be keyed " + q(want)));
    if (item.Kind != "missing_line") return fail(itemInvalid(item, "cannot be a " + q(item.Kind)));
  } else if (f == "link:taxBasis") {
    if (item.Key != "link:taxBasis") return fail(itemInvalid(item, "must be keyed " + q("link:taxBasis")));
    if (item.LineKey || item.SourceLineRef) return fail(itemInvalid(item, "is session context and names no line"));
    if (item.Kind != "tax_basis") return fail(itemInvalid(item, "cannot be a " + q(item.Kind)));
  } else {
    return {};
  }
  // The session check has already made sure that a resolved item names a known resolution; what
  // remains is whether it suits the kind.
  if (item.Status == "resolved" && item.Resolution && !reconciliationResolutionAllowed(item.Kind, *item.Resolution))
    return fail(itemInvalid(item, "cannot resolve as " + q(*item.Resolution)));
  if (item.SourceLineRef && !isReconciliationReference(*item.SourceLineRef))
    return fail(itemInvalid(item, "carries a malformed source reference"));
  return validateReconciliationLineValue(item);
}

Result<void> validateReconciliationSessionInput(const POReconciliationSession& session) {
  if (session.SourceQuotationID <= 0) return fail(invalid("source quotation is required"));
  if (session.SourceRevision < 0) return fail(invalid("source revision must not be negative"));

  // Keys and ids are tracked separately, because two identities can differ in key and still claim
  // the same stored line.
  std::set<std::string> identityKeys;
  std::map<std::int64_t, std::string> claimedIDs;
  for (const POReconciliationLineIdentity& identity : session.LineIdentities) {
    if (blank(identity.Key)) return fail(invalid("line identity key is required"));
    if (!identityKeys.insert(identity.Key).second) return fail(invalid("line identity " + q(identity.Key) + " is duplicated"));
    // An identity without an id has nothing to claim, so just its key has to be unique.
    if (!identity.ID) continue;
    if (*identity.ID < 1) return fail(invalid("line identity id must be positive"));
    // emplace leaves an existing entry alone and returns it, so the message can name the first
    // claimant next to the current one.
    auto [at, fresh] = claimedIDs.emplace(*identity.ID, identity.Key);
    if (!fresh)
      return fail(invalid("line id " + std::to_string(*identity.ID) + " is claimed by " + q(at->second) + " and " +
                          q(identity.Key)));
  }

  std::set<std::string> itemKeys;
  for (const POReconciliationItem& item : session.Items) {
    if (blank(item.Key)) return fail(invalid("reconciliation item key is required"));
    if (!itemKeys.insert(item.Key).second) return fail(invalid("reconciliation item " + q(item.Key) + " is duplicated"));
    if (!isReconciliationReviewField(item.Field))
      return fail(wrap_detail(ErrPurchaseOrderDifferencesUnresolved, q(item.Field) + " is not a review value"));
    if (!isReconciliationKind(item.Kind)) return fail(itemInvalid(item, "has an unknown kind"));
    if (item.Status != "unresolved" && item.Status != "resolved") return fail(itemInvalid(item, "has an unknown status"));
    // Status and resolution have to agree in both directions: resolved requires a known
    // resolution, and unresolved must have none, not even an empty one.
    if (item.Status == "resolved" && (!item.Resolution || !isReconciliationResolution(*item.Resolution)))
      return fail(itemInvalid(item, "is resolved without a valid resolution"));
    if (item.Status == "unresolved" && item.Resolution) return fail(itemInvalid(item, "is unresolved but carries a resolution"));
    if (blank(item.Label)) return fail(itemInvalid(item, "needs a label"));
    if (item.Field == "derived:totals") return fail(itemInvalid(item, "derived totals never create an item"));
    // Each item goes through both calls, since each of them lets the other's fields pass. The
    // header rule runs first, but the order doesn't matter for a valid item.
    TRY(validateReconciliationHeaderValue(item));
    TRY(validateReconciliationLineItemShape(item));
  }
  return {};
}

}  // namespace kivo::store
