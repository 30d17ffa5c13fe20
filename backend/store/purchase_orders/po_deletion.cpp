/*
 * Deletes a quotation or a purchase order for good, either alone or with the chain made of a
 * quotation and the organization's orders linked to it. Facts loaded from the database become a
 * preview of what each scope removes, plus a fingerprint string that the client hands back.
 * CreateDeletionChallenge issues letters to retype for whole-chain deletion, and ConfirmDeletion
 * rebuilds the preview under locks and goes on only if the fingerprint still matches. Removal,
 * audit rows and challenge clean-up share one transaction, which is run again when it loses a lock
 * race.
 */
#include "backend/store/purchase_orders/po_deletion.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "base/crypto.h"
#include "base/text.h"

namespace kivo::store {

// TargetType, TargetID, Scope and ChainChanged are also set on a challenge further down but are
// not part of this field list.
KIVO_RECORD_FIELDS(DeletionChallenge, KIVO_FK(ID, "challengeId"), KIVO_FK(Letters, "letters"),
                   KIVO_FK(Fingerprint, "fingerprint"), KIVO_FK(ExpiresAt, "expiresAt"))
KIVO_RECORD_FIELDS(DeletionResult, KIVO_FK(Removed, "removed"), KIVO_FK(AuditIDs, "auditIds"))

namespace {

constexpr std::string_view kChainChangedText = "the document chain changed since it was confirmed";
constexpr int kDefaultAuditLimit = 50;

std::string num(std::int64_t v) { return std::to_string(v); }

// The first failing typed read of a row, wrapped with what was being read.
template <class T>
Result<T> field(Result<T> r, std::string_view what) {
  if (!r) return fail(wrap(what, r.error()));
  return r;
}

// Splits the text that string_agg builds, so "1,2,10" gives {1, 2, 10} and an empty text gives an
// empty list. A part that from_chars cannot read is kept as 0 rather than dropped.
std::vector<std::int16_t> parseRevisionList(std::string_view csv) {
  std::vector<std::int16_t> out;
  while (!csv.empty()) {
    std::size_t comma = csv.find(',');
    std::string_view part = csv.substr(0, comma);
    std::int16_t n = 0;
    std::from_chars(part.data(), part.data() + part.size(), n);
    out.push_back(n);
    if (comma == std::string_view::npos) break;
    csv.remove_prefix(comma + 1);
  }
  return out;
}

// Takes the list by value, so sorting leaves the caller's vector as it was. The sort is numeric:
// {10, 2} becomes "2,10". A fixed order matters because the text goes into the fingerprint, where
// a mere reordering would look like a change.
std::string deletionRevisionList(std::vector<std::int16_t> revisions) {
  std::sort(revisions.begin(), revisions.end());
  std::string out;
  for (std::size_t i = 0; i < revisions.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(revisions[i]);
  }
  return out;
}

// ---- facts ----

Result<deletionQuotationFacts> loadDeletionQuotationFacts(Querier& q, const std::string& s, const std::string& orgID,
                                                          std::int64_t id) {
  // Everything is read by one statement, so the counts and the row come from the same snapshot. $2
  // serves only to count linked orders that belong to other organizations; loadDeletionFacts and
  // buildDeletionPreview decide what such orders block.
  const std::string what = "load deletion quotation " + num(id);
  auto rows = query_row(
      q,
      "SELECT q.id, q.uuid::text, q.quote_number, c.legal_name, "
      "COALESCE((SELECT string_agg(r.revision_number::text, ',' ORDER BY r.revision_number) FROM " +
          s + ".quotation_revisions r WHERE r.quotation_id = q.id), ''), "
              "(SELECT count(*) FROM " +
          s + ".quotation_documents d JOIN " + s +
          ".quotation_revisions r ON r.id = d.revision_id WHERE r.quotation_id = q.id), "
          "(SELECT count(*) FROM " +
          s + ".purchase_orders po WHERE po.quotation_id = q.id AND po.org_id <> $2::uuid) FROM " + s +
          ".quotations q JOIN " + s + ".customers c ON c.id = q.customer_id WHERE q.id = $1",
      {id, orgID});
  // A missing row is a normal answer for the user and gets its own error; other failures keep the
  // id they were read for.
  if (!rows) {
    if (is(rows.error(), ErrNoRows)) return fail(ErrDeletionTargetNotFound);
    return fail(wrap(what, rows.error()));
  }
  deletionQuotationFacts f;
  f.ID = TRY(field(rows->int64(0, 0), what));
  f.UUID = std::string(rows->text(0, 1));
  f.QuoteNumber = std::string(rows->text(0, 2));
  f.CustomerName = std::string(rows->text(0, 3));
  f.Revisions = parseRevisionList(rows->text(0, 4));
  f.DocumentVersions = TRY(field(rows->int64(0, 5), what));
  f.ForeignLinkedPOs = TRY(field(rows->int64(0, 6), what));
  return f;
}

// The purchase-order columns of deletionPOFacts, over purchase_orders po and quotations q.
std::string poFactColumns(const std::string& s) {
  // The column order is a contract with scanPOFacts, which reads by position. Callers append the
  // FROM clause and must supply the aliases po and q. The live quotation's number wins; once the
  // link is gone, the number saved by releaseDeletionQuotationPOs takes its place.
  return "SELECT po.id, po.uuid::text, po.state, COALESCE(po.po_number, ''), po.customer_name, "
         "COALESCE(q.quote_number, po.former_quote_number, ''), po.version, "
         "(SELECT count(*) FROM " +
         s + ".purchase_order_documents d WHERE d.purchase_order_id = po.id), (SELECT count(*) FROM " + s +
         ".purchase_order_corrections c WHERE c.purchase_order_id = po.id), (SELECT count(*) FROM " + s +
         ".purchase_order_items i WHERE i.purchase_order_id = po.id), po.quotation_id, po.source_revision ";
}

Result<deletionPOFacts> scanPOFacts(const Rows& rows, int i, std::string_view what) {
  deletionPOFacts f;
  f.ID = TRY(field(rows.int64(i, 0), what));
  f.UUID = std::string(rows.text(i, 1));
  f.State = std::string(rows.text(i, 2));
  f.PONumber = std::string(rows.text(i, 3));
  f.CustomerName = std::string(rows.text(i, 4));
  f.QuoteNumber = std::string(rows.text(i, 5));
  f.Version = TRY(field(rows.int64(i, 6), what));
  f.DocumentVersions = TRY(field(rows.int64(i, 7), what));
  f.HistoryEntries = TRY(field(rows.int64(i, 8), what));
  f.ItemLines = TRY(field(rows.int64(i, 9), what));
  // A NULL quotation_id or source_revision leaves the field at its default. The lost link is
  // recorded separately in SourceMissing, which goes into the fingerprint and the preview.
  if (!rows.is_null(i, 10)) f.QuotationID = TRY(field(rows.int64(i, 10), what));
  if (!rows.is_null(i, 11)) f.SourceRevision = static_cast<std::int16_t>(TRY(field(rows.int64(i, 11), what)));
  f.SourceMissing = rows.is_null(i, 10);
  return f;
}

Result<deletionPOFacts> loadDeletionPOFacts(Querier& q, const std::string& s, const std::string& orgID,
                                            std::int64_t id) {
  const std::string what = "load deletion purchase order " + num(id);
  // The LEFT JOIN keeps an order whose quotation is gone; an inner join would report that order as
  // not found.
  auto rows = query_row(q,
                        poFactColumns(s) + "FROM " + s + ".purchase_orders po LEFT JOIN " + s +
                            ".quotations q ON q.id = po.quotation_id WHERE po.id = $1 AND po.org_id = $2",
                        {id, orgID});
  if (!rows) {
    if (is(rows.error(), ErrNoRows)) return fail(ErrDeletionTargetNotFound);
    return fail(wrap(what, rows.error()));
  }
  return scanPOFacts(*rows, 0, what);
}

Result<std::vector<deletionPOFacts>> loadDeletionChainPOs(Querier& q, const std::string& s, const std::string& orgID,
                                                          std::int64_t quotationID) {
  // Ordering by id makes the chain's sequence repeatable. The fingerprint is compared as a whole
  // string, so the same orders in another sequence would count as a changed chain.
  auto rows =
      TRY_WRAP("list deletion chain purchase orders",
               q.query(poFactColumns(s) + "FROM " + s + ".purchase_orders po JOIN " + s +
                           ".quotations q ON q.id = po.quotation_id WHERE po.quotation_id = $1 AND po.org_id = $2 "
                           "ORDER BY po.id",
                       {quotationID, orgID}));
  std::vector<deletionPOFacts> chain;
  for (int i = 0; i < rows.size(); ++i) {
    deletionPOFacts f = TRY(scanPOFacts(rows, i, "scan deletion chain purchase order"));
    f.QuotationID = quotationID;
    f.SourceMissing = false;
    chain.push_back(std::move(f));
  }
  return chain;
}

// ---- records and fingerprints ----

DeletionRecord quotationDeletionRecord(const deletionQuotationFacts& q) {
  DeletionRecord r;
  r.Type = std::string(kDeletionTargetQuotation);
  r.ID = q.ID;
  r.UUID = q.UUID;
  r.DocumentNumber = q.QuoteNumber;
  r.Label = q.QuoteNumber.empty() ? "Quotation " + num(q.ID) : "Quotation " + q.QuoteNumber;
  r.State = "issued";
  r.Revisions = q.Revisions;
  std::sort(r.Revisions.begin(), r.Revisions.end());
  r.DocumentVersions = q.DocumentVersions;
  return r;
}

// A PO number that is empty or just spaces gives a label with the row id, such as "Purchase order
// draft 12". buildDeletionPreview relies on that label as the text to type when an order has no
// number at all.
DeletionRecord purchaseOrderDeletionRecord(const deletionPOFacts& p) {
  DeletionRecord r;
  r.Type = std::string(kDeletionTargetPurchaseOrder);
  r.ID = p.ID;
  r.UUID = p.UUID;
  r.DocumentNumber = p.PONumber;
  r.SourceReference = p.QuoteNumber;
  r.Label = text::trim_unicode_space(p.PONumber).empty() ? "Purchase order draft " + num(p.ID)
                                                         : "Purchase order " + p.PONumber;
  r.State = p.State;
  r.Version = p.Version;
  r.DocumentVersions = p.DocumentVersions;
  r.HistoryEntries = p.HistoryEntries;
  return r;
}

// Builds a string of ';'-separated segments after the marker "v1", for example
// "v1;target=quotation;quotation_id=7". Text values pass through deletionFingerprintValue so that
// a ';' or '=' inside a document number cannot be taken for a separator; deletionFingerprintDecode
// reverses it. Segments passed to bare are written as they are and must hold no such characters in
// their values.
class fingerprintWriter {
 public:
  fingerprintWriter() : out_("v1") {}
  void bare(std::string_view segment) { (out_ += ';') += segment; }
  void number(std::string_view key, std::int64_t v) { (((out_ += ';') += key) += '=') += num(v); }
  void text(std::string_view key, std::string_view v) {
    (((out_ += ';') += key) += '=') += deletionFingerprintValue(v);
  }
  void quotation(const deletionQuotationFacts& q) {
    number("quotation_id", q.ID);
    text("quotation_uuid", q.UUID);
    text("quotation_number", q.QuoteNumber);
    text("revisions", deletionRevisionList(q.Revisions));
    number("quotation_documents", q.DocumentVersions);
  }
  // The id is part of each key, so the orders of one chain do not collide: order 12 yields
  // purchase_order_12_version, purchase_order_12_state and so on. deletionChangeLabel takes these
  // keys apart again, so a new suffix here needs an entry in its suffix table.
  void chainOrder(const deletionPOFacts& p) {
    const std::string prefix = "purchase_order_" + num(p.ID) + "_";
    number(prefix + "version", p.Version);
    text(prefix + "state", p.State);
    text(prefix + "number", p.PONumber);
    number(prefix + "documents", p.DocumentVersions);
    number(prefix + "history", p.HistoryEntries);
    number(prefix + "lines", p.ItemLines);
  }
  // Moves the text out, so the writer is finished after this call.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Any added, removed or altered key changes the string, which is how a confirmation notices that
// an order was linked, edited or given another document since the preview.
std::string quotationDeletionFingerprint(const deletionQuotationFacts& q, const std::vector<deletionPOFacts>& chain) {
  fingerprintWriter w;
  w.bare("target=quotation");
  w.quotation(q);
  for (const auto& p : chain) w.chainOrder(p);
  return w.take();
}

std::string purchaseOrderDeletionFingerprint(const deletionPOFacts& p, const std::optional<deletionQuotationFacts>& q,
                                             const std::vector<deletionPOFacts>& chain) {
  fingerprintWriter w;
  w.bare("target=purchase_order");
  w.number("purchase_order_id", p.ID);
  w.text("purchase_order_uuid", p.UUID);
  w.number("purchase_order_version", p.Version);
  w.text("purchase_order_state", p.State);
  w.text("purchase_order_number", p.PONumber);
  w.bare(p.SourceMissing ? "source_missing=true" : "source_missing=false");
  w.number("source_revision", p.SourceRevision);
  // The order's own counts use the same id-based keys as chainOrder, while its version, state and
  // number were written above under keys without an id.
  const std::string prefix = "purchase_order_" + num(p.ID) + "_";
  w.number(prefix + "documents", p.DocumentVersions);
  w.number(prefix + "history", p.HistoryEntries);
  w.number(prefix + "lines", p.ItemLines);
  if (q) {
    w.quotation(*q);
    // The chain also contains the target order itself. It is skipped because its documents,
    // history and lines segments are already written and would appear twice.
    for (const auto& other : chain)
      if (other.ID != p.ID) w.chainOrder(other);
  }
  return w.take();
}

// Returns 0 to 15 for a hex digit of either case and -1 for anything else, which the callers use
// as the "not hex" signal.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" as a space and "%XX" as that byte; a value that cannot be decoded stays as written.
std::string deletionFingerprintDecode(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '+') {
      out += ' ';
    } else if (v[i] == '%') {
      // Two characters must follow the '%'. In "%41" the digits are 4 and 1, giving 4 * 16 + 1 =
      // 65, the letter A; "%4" is too short, so the whole input is returned unchanged, not the
      // part decoded so far.
      if (i + 2 >= v.size()) return std::string(v);
      int hi = hexDigit(v[i + 1]);
      int lo = hexDigit(v[i + 2]);
      if (hi < 0 || lo < 0) return std::string(v);
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

// The map gives lookup by key, and order keeps the keys in the sequence of the text, so that
// changes can be listed in fingerprint order instead of alphabetically.
struct fingerprintSegments {
  std::map<std::string, std::string, std::less<>> values;  // decoded
  std::vector<std::string> order;
};

// Parses leniently, since the older fingerprint may be whatever a client sent. Segments without a
// key are dropped, which covers the leading "v1", an empty text and "=x".
fingerprintSegments deletionFingerprintSegments(std::string_view fingerprint) {
  fingerprintSegments out;
  while (true) {
    std::size_t semi = fingerprint.find(';');
    std::string_view seg = fingerprint.substr(0, semi);
    std::size_t eq = seg.find('=');
    if (eq != std::string_view::npos && eq > 0) {
      std::string key(seg.substr(0, eq));
      // For a repeated key the last value wins but the first position stays. The map gets its own
      // copy of the key, so the local one can be moved into order.
      auto [it, inserted] = out.values.insert_or_assign(key, deletionFingerprintDecode(seg.substr(eq + 1)));
      if (inserted) out.order.push_back(std::move(key));
    }
    if (semi == std::string_view::npos) break;
    fingerprint.remove_prefix(semi + 1);
  }
  return out;
}

// These are the challenge errors that ConfirmDeletion hands back inside its result instead of as a
// failure.
bool isChallengeProblem(const Error& err) {
  return is(err, ErrDeletionChallengeRequired) || is(err, ErrDeletionChallengeInvalid) ||
         is(err, ErrDeletionChallengeExpired);
}

// ---- challenges ----

Result<void> purgeDeletionChainChallenges(Tx& tx, const std::string& s, const std::string& orgID,
                                          const deletionFacts& facts) {
  std::vector<std::pair<std::string, std::int64_t>> pairs;
  // The target order is normally also a member of Chain, so pairs are checked for duplicates
  // before they are added.
  auto add = [&](std::string_view type, std::int64_t id) {
    std::pair<std::string, std::int64_t> p{std::string(type), id};
    if (std::find(pairs.begin(), pairs.end(), p) == pairs.end()) pairs.push_back(std::move(p));
  };
  if (facts.Quotation) add(kDeletionTargetQuotation, facts.Quotation->ID);
  if (facts.PurchaseOrder) add(kDeletionTargetPurchaseOrder, facts.PurchaseOrder->ID);
  for (const auto& p : facts.Chain) add(kDeletionTargetPurchaseOrder, p.ID);
  if (pairs.empty()) return {};
  // The types are our own two constants and the ids integers, so the array literals need no quoting.
  std::string types = "{", ids = "{";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) types += ',', ids += ',';
    types += pairs[i].first;
    ids += num(pairs[i].second);
  }
  types += '}', ids += '}';
  // unnest with two arrays pairs them by position: types {A,B} with ids {7,12} give the rows (A,7)
  // and (B,12). Both arrays must therefore have equal length, which the loop above ensures by
  // appending to both at once.
  TRY_WRAP("purge deletion chain challenges",
           tx.query("DELETE FROM " + s +
                        ".deletion_challenges WHERE org_id = $1 AND (target_type, target_id) IN "
                        "(SELECT * FROM unnest($2::text[], $3::bigint[]))",
                    {orgID, types, ids}));
  return {};
}

// The challenge id to consume, or empty when the scope needs none.
Result<std::string> checkDeletionChallenge(Tx& tx, const std::string& s, const std::string& orgID,
                                           std::string_view scope, const std::string& challengeID,
                                           std::string_view letters, const DeletionPreview& preview) {
  // Deleting a single record needs no letters, and the empty id tells deleteUnderLock that there
  // is no challenge to consume.
  if (scope != kDeletionScopeChain) return std::string();
  if (text::trim_unicode_space(challengeID).empty()) return fail(ErrDeletionChallengeRequired);
  // The shape is checked before the query because text that PostgreSQL cannot read as a uuid would
  // fail the statement and abort the transaction.
  if (!isUUIDText(challengeID)) return fail(ErrDeletionChallengeInvalid);
  // FOR UPDATE holds the challenge until the transaction ends. A second confirmation with the same
  // id has to wait, and finds no row once the first one has committed.
  auto rows = query_row(tx,
                        "SELECT target_type, target_id, scope, fingerprint, letters_sha256, expires_at FROM " + s +
                            ".deletion_challenges WHERE id = $1 AND org_id = $2 FOR UPDATE",
                        {challengeID, orgID});
  if (!rows) {
    if (is(rows.error(), ErrNoRows)) return fail(ErrDeletionChallengeInvalid);
    return fail(wrap("read deletion challenge", rows.error()));
  }
  const std::int64_t targetID = TRY(field(rows->int64(0, 1), "read deletion challenge"));
  const Time expiresAt = TRY(field(rows->time(0, 5), "read deletion challenge"));
  // A challenge is bound to the target it was issued for, so letters obtained for one document
  // cannot confirm the deletion of another.
  if (rows->text(0, 0) != preview.TargetType || targetID != preview.TargetID || rows->text(0, 2) != kDeletionScopeChain)
    return fail(ErrDeletionChallengeInvalid);
  // The moment of expiry itself counts as expired, matching the expires_at <= comparison in the
  // clean-up queries.
  if (now() >= expiresAt) return fail(ErrDeletionChallengeExpired);
  // The caller has already matched the request's fingerprint, but the challenge may have been
  // issued for an earlier state of the chain, so its stored copy is compared as well.
  if (rows->text(0, 3) != preview.Fingerprint)
    return fail(DeletionChainChangedError{deletionFingerprintChanges(rows->text(0, 3), preview.Fingerprint)}.AsError());
  // The letters are friction, not a secret, yet the digests are still compared without an early exit.
  const std::string presented = deletionLettersHash(letters);
  const std::string_view stored = rows->text(0, 4);
  // Starting from the difference in length matters because the loop covers only the shared length;
  // otherwise a stored value that merely begins with the presented digest would match.
  unsigned diff = presented.size() ^ stored.size();
  for (std::size_t i = 0; i < presented.size() && i < stored.size(); ++i)
    diff |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(stored[i]);
  if (diff != 0) return fail(ErrDeletionChallengeInvalid);
  return challengeID;
}

// ---- removal ----

Result<void> deleteDeletionQuotation(Tx& tx, const std::string& s, std::int64_t id) {
  auto r = tx.query("DELETE FROM " + s + ".quotations WHERE id = $1", {id});
  if (!r) {
    // By this point the organization's own orders in the chain have been deleted or released. A
    // conflict recognized here is therefore reported as an order of another organization that
    // still follows the quotation.
    if (isMissingQuotationConflict(r.error())) return fail(ErrDeletionForeignOrganization);
    return fail(wrap("delete quotation " + num(id), r.error()));
  }
  // Zero affected rows means that the quotation vanished; the error makes the caller abandon the
  // transaction, so no audit is written for something that was not removed.
  if (r->affected() != 1) return fail(ErrDeletionTargetNotFound);
  return {};
}

Result<void> deleteDeletionPurchaseOrder(Tx& tx, const std::string& s, const std::string& orgID, std::int64_t id) {
  auto r = TRY_WRAP("delete purchase order " + num(id),
                    tx.query("DELETE FROM " + s + ".purchase_orders WHERE id = $1 AND org_id = $2", {id, orgID}));
  if (r.affected() != 1) return fail(ErrDeletionTargetNotFound);
  return {};
}

// The quotation's purchase orders keep the exact revision they followed as their former source.
Result<void> releaseDeletionQuotationPOs(Tx& tx, const std::string& s, const std::string& orgID,
                                         std::int64_t actorID, const deletionQuotationFacts& q) {
  // In an UPDATE the right-hand sides read the old row, so former_source_revision takes the
  // revision from before the change. quotation_id must become NULL here because the quotation row
  // is deleted next.
  TRY_WRAP("release quotation " + num(q.ID) + " purchase orders",
           tx.query("UPDATE " + s +
                        ".purchase_orders SET former_quotation_id = $1, former_quotation_uuid = $3::uuid, "
                        "former_quote_number = $4, former_source_revision = source_revision, quotation_id = NULL, "
                        "updated_by = $5, updated_at = NOW() WHERE quotation_id = $1 AND org_id = $2",
                    {q.ID, orgID, q.UUID, q.QuoteNumber, actorID}));
  return {};
}

// The target type has passed validateDeletionTarget, so the else branch means a purchase order.
// The facts must come from the locked read in the same transaction, since they decide which rows
// are deleted.
Result<std::vector<DeletionRecord>> removeDeletionTargets(Tx& tx, const std::string& s, const std::string& orgID,
                                                          const DeletionConfirmInput& in, const deletionFacts& facts,
                                                          const DeletionScopePlan& plan) {
  const bool chain = in.Scope == kDeletionScopeChain;
  if (in.TargetType == kDeletionTargetQuotation) {
    const deletionQuotationFacts& q = *facts.Quotation;
    if (chain) {
      // Orders are deleted, or released in the other branch, before the quotation, because a row
      // still pointing at the quotation can make its deletion fail.
      for (const auto& p : facts.Chain) TRY(deleteDeletionPurchaseOrder(tx, s, orgID, p.ID));
    } else {
      TRY(releaseDeletionQuotationPOs(tx, s, orgID, in.ActorID, q));
    }
    TRY(deleteDeletionQuotation(tx, s, q.ID));
  } else {
    const deletionPOFacts& p = *facts.PurchaseOrder;
    TRY(deleteDeletionPurchaseOrder(tx, s, orgID, p.ID));
    if (chain && facts.Quotation) {
      // The target was deleted just above. It is also in Chain, and a second DELETE would affect
      // no row and be reported as not found.
      for (const auto& other : facts.Chain)
        if (other.ID != p.ID) TRY(deleteDeletionPurchaseOrder(tx, s, orgID, other.ID));
      TRY(deleteDeletionQuotation(tx, s, facts.Quotation->ID));
    }
  }
  // The list was built from the facts before anything was deleted, so it still holds the numbers
  // and uuids that the audit rows need.
  return plan.Removes;
}

// Writes one row for each removed record, all with the same scope, reason and actor: a quotation
// deleted with two orders gives three rows. The returned ids are in the same order as the removed
// records.
Result<std::vector<std::int64_t>> insertDeletionAudits(Tx& tx, const std::string& s, const std::string& orgID,
                                                       const DeletionConfirmInput& in,
                                                       const std::vector<DeletionRecord>& removed) {
  std::vector<std::int64_t> ids;
  for (const auto& r : removed) {
    const std::string what = "store deletion audit for " + r.Type + " " + num(r.ID);
    auto row = TRY_WRAP(
        what,
        query_row(tx,
                  "INSERT INTO " + s +
                      ".deletion_audits (org_id, target_type, target_id, target_uuid, document_number, "
                      "source_reference, scope, reason, actor) VALUES ($1, $2, $3, $4::uuid, $5, $6, $7, $8, $9) "
                      "RETURNING id",
                  {orgID, r.Type, r.ID, r.UUID, r.DocumentNumber, r.SourceReference, in.Scope, in.Reason, in.ActorID}));
    ids.push_back(TRY(field(row.int64(0, 0), what)));
  }
  return ids;
}

// Locks first and reads second, so the preview describes rows that stay put until the transaction
// ends. The facts are handed back as well because removal and challenge clean-up work from them.
Result<DeletionPreview> previewUnderLock(Tx& tx, const std::string& s, const std::string& orgID,
                                         std::string_view targetType, std::int64_t targetID, deletionFacts& facts) {
  TRY(lockDeletionChain(tx, s, orgID, targetID, targetType));
  facts = TRY(loadDeletionFacts(tx, s, orgID, targetID, targetType));
  return buildDeletionPreview(targetType, facts);
}

// Two deletions of one chain can still cross: a root that moved while we waited for its lock, or a
// deadlock with a writer that locks rows in another order. Either way the losing transaction is
// gone without a trace, so it is run again and reads the chain as the winner left it.
constexpr int kDeletionLockAttempts = 4;

bool isDeletionLockRace(const Error& err) {
  // 40P01 is PostgreSQL's code for a detected deadlock and 40001 the one for a serialization
  // failure. Other errors would recur on a new attempt and are returned at once.
  return is(err, ErrDeletionChainMoved) || is_pg_error(err, "40P01") || is_pg_error(err, "40001");
}

// After repeated races the user is told that the chain changed, with what a fresh read shows.
Error deletionRaceOutcome(Querier& q, const std::string& s, const std::string& orgID, std::string_view targetType,
                          std::int64_t targetID, std::string_view expectedFingerprint) {
  // This read takes no locks and runs outside the failed transaction. If it fails, for instance
  // because the winner deleted the target, that error is the outcome instead.
  auto facts = loadDeletionFacts(q, s, orgID, targetID, targetType);
  if (!facts) return facts.error();
  const DeletionPreview now = buildDeletionPreview(targetType, *facts);
  // The fresh state may equal the expected one, as a deadlock need not change any data; the list
  // of changes is then empty and the message is just its opening sentence.
  return DeletionChainChangedError{deletionFingerprintChanges(expectedFingerprint, now.Fingerprint)}.AsError();
}

// The first plan of that scope (exact match).
std::optional<DeletionScopePlan> scopePlanOf(const DeletionPreview& preview, std::string_view scope) {
  for (const auto& p : preview.Scopes)
    if (p.Scope == scope) return p;
  return std::nullopt;
}

}  // namespace

// ---- public helpers ----

std::string DeletionChainChangedError::Text() const {
  // The first change follows a colon and later ones a semicolon, as in: Quotation number: "A" ->
  // "B"; Source link: "false" -> "true", with the exact quoting left to text::quote.
  std::string out(kChainChangedText);
  for (std::size_t i = 0; i < Changes.size(); ++i) {
    out += i == 0 ? ": " : "; ";
    out += Changes[i].Label + ": " + text::quote(Changes[i].Before) + " -> " + text::quote(Changes[i].After);
  }
  return out;
}

// Carries the structured change list along with the message, so that ConfirmDeletion and
// CreateDeletionChallenge can get it back with as<DeletionChainChangedError>.
Error DeletionChainChangedError::AsError() const { return Error::with_payload(Text(), *this); }

// Later code treats any type other than the quotation constant as a purchase order, so unknown
// types have to be stopped here, before the database is touched.
Result<void> validateDeletionTarget(std::string_view targetType, std::int64_t targetID) {
  if (targetType != kDeletionTargetQuotation && targetType != kDeletionTargetPurchaseOrder)
    return fail(wrap_detail(ErrDeletionRequestInvalid, "unknown target type " + text::quote(targetType)));
  if (targetID <= 0) return fail(wrap_detail(ErrDeletionRequestInvalid, "target id must be positive"));
  return {};
}

// Role and active flag are read from the users table on each call. An unknown actor, an inactive
// admin and a user with another role get the same error; a failed read is reported as such.
Result<void> requireDeletionAdmin(Querier& q, const std::string& s, std::int64_t actorID) {
  if (actorID <= 0) return fail(ErrDeletionRequiresAdmin);
  auto rows = query_row(q, "SELECT role, is_active FROM " + s + ".users WHERE id = $1", {actorID});
  if (!rows) {
    if (is(rows.error(), ErrNoRows)) return fail(ErrDeletionRequiresAdmin);
    return fail(wrap("read the actor of deletion", rows.error()));
  }
  auto active = TRY_WRAP("read the actor of deletion", rows->boolean(0, 1));
  if (rows->text(0, 0) != "admin" || !active) return fail(ErrDeletionRequiresAdmin);
  return {};
}

// Fills Quotation and Chain for a quotation target, and PurchaseOrder for an order target, with
// Quotation and Chain added if the order still has its source. buildDeletionPreview dereferences
// the optional that belongs to the type, so both calls must get the same target type.
Result<deletionFacts> loadDeletionFacts(Querier& q, const std::string& s, const std::string& orgID,
                                        std::int64_t targetID, std::string_view targetType) {
  deletionFacts facts;
  if (targetType == kDeletionTargetQuotation) {
    facts.Quotation = TRY(loadDeletionQuotationFacts(q, s, orgID, targetID));
    // Deleting the quotation would affect another organization's order in either scope, so a
    // quotation target stops here. An order target does not: the order can still be deleted alone,
    // and just its chain scope becomes unavailable.
    if (facts.Quotation->ForeignLinkedPOs > 0) return fail(ErrDeletionForeignOrganization);
    facts.Chain = TRY(loadDeletionChainPOs(q, s, orgID, targetID));
    return facts;
  }
  facts.PurchaseOrder = TRY(loadDeletionPOFacts(q, s, orgID, targetID));
  if (facts.PurchaseOrder->QuotationID > 0) {
    facts.Quotation = TRY(loadDeletionQuotationFacts(q, s, orgID, facts.PurchaseOrder->QuotationID));
    facts.Chain = TRY(loadDeletionChainPOs(q, s, orgID, facts.PurchaseOrder->QuotationID));
  }
  return facts;
}

// Works purely on the loaded facts, without queries, so the same facts give the same preview and
// fingerprint. That lets the state a user saw be compared with the state found under lock.
DeletionPreview buildDeletionPreview(std::string_view targetType, const deletionFacts& facts) {
  DeletionPreview pv;
  pv.TargetType = std::string(targetType);
  DeletionScopePlan record{.Scope = std::string(kDeletionScopeRecord), .Available = true};
  DeletionScopePlan chain{.Scope = std::string(kDeletionScopeChain), .RequiresChallenge = true};

  if (targetType == kDeletionTargetQuotation) {
    const deletionQuotationFacts& q = *facts.Quotation;
    pv.TargetID = q.ID;
    pv.TargetUUID = q.UUID;
    pv.DocumentNumber = q.QuoteNumber;
    pv.QuoteNumber = q.QuoteNumber;
    pv.DocumentNumberLabel = "Quotation number";
    pv.CustomerName = q.CustomerName;
    pv.State = "issued";
    pv.Fingerprint = quotationDeletionFingerprint(q, facts.Chain);
    record.Removes = {quotationDeletionRecord(q)};
    // Deleting the quotation alone leaves its orders in place; they lose the link but keep its
    // details as their former source.
    for (const auto& p : facts.Chain) record.Preserves.push_back(purchaseOrderDeletionRecord(p));
    chain.Available = !facts.Chain.empty();
    if (!chain.Available)
      chain.UnavailableReason =
          "This quotation has no connected purchase order, so whole-chain deletion would remove the same record.";
    chain.Removes = {quotationDeletionRecord(q)};
    for (const auto& p : facts.Chain) chain.Removes.push_back(purchaseOrderDeletionRecord(p));
  } else {
    const deletionPOFacts& p = *facts.PurchaseOrder;
    pv.TargetID = p.ID;
    pv.TargetUUID = p.UUID;
    pv.PONumber = p.PONumber;
    pv.CustomerName = p.CustomerName;
    pv.State = p.State;
    pv.SourceMissing = p.SourceMissing;
    pv.Version = p.Version;
    pv.QuoteNumber = p.QuoteNumber;
    // DocumentNumber is the text that the user must type to confirm. The PO number is preferred,
    // then the source quotation's number; the blank test ignores spaces, so a number made of
    // spaces counts as missing.
    if (!text::trim_unicode_space(p.PONumber).empty()) {
      pv.DocumentNumber = p.PONumber;
      pv.DocumentNumberLabel = "Customer PO number";
    } else if (!text::trim_unicode_space(p.QuoteNumber).empty()) {
      pv.DocumentNumber = p.QuoteNumber;
      pv.DocumentNumberLabel = "Source quotation number";
    } else {
      // A draft with neither number would otherwise be confirmed by typing nothing at all.
      pv.DocumentNumber = purchaseOrderDeletionRecord(p).Label;
      pv.DocumentNumberLabel = "Draft label";
    }
    pv.Fingerprint = purchaseOrderDeletionFingerprint(p, facts.Quotation, facts.Chain);
    record.Removes = {purchaseOrderDeletionRecord(p)};
    if (facts.Quotation) record.Preserves = {quotationDeletionRecord(*facts.Quotation)};
    chain.Available = facts.Quotation && facts.Quotation->ForeignLinkedPOs == 0;
    if (facts.Quotation && facts.Quotation->ForeignLinkedPOs > 0)
      chain.UnavailableReason =
          "The source quotation is followed by a purchase order in another organization, so the chain cannot be "
          "deleted here.";
    else if (!facts.Quotation)
      chain.UnavailableReason = "This purchase order already has no source quotation, so there is no chain to remove.";
    // The target order gets into this list through Chain, which includes it whenever there is a
    // quotation.
    if (facts.Quotation) chain.Removes.push_back(quotationDeletionRecord(*facts.Quotation));
    for (const auto& c : facts.Chain) chain.Removes.push_back(purchaseOrderDeletionRecord(c));
    // Without a quotation the chain is empty, so the unavailable plan names the order itself
    // instead of showing an empty list.
    if (chain.Removes.empty()) chain.Removes.push_back(purchaseOrderDeletionRecord(p));
  }
  pv.Scopes = {std::move(record), std::move(chain)};
  return pv;
}

std::string deletionFingerprintValue(std::string_view v) { return text::query_escape(v); }

// Two passes: values changed or added, in the newer text's order, then keys that disappeared. From
// "v1;a=1;b=2" to "v1;b=3;c=4" the result is b from 2 to 3, c from empty to 4, and a from 1 to
// empty.
std::vector<DeletionChange> deletionFingerprintChanges(std::string_view older, std::string_view newer) {
  const fingerprintSegments before = deletionFingerprintSegments(older);
  const fingerprintSegments after = deletionFingerprintSegments(newer);
  std::vector<DeletionChange> changes;
  for (const auto& key : after.order) {
    const std::string& value = after.values.find(key)->second;
    auto old = before.values.find(key);
    if (old == before.values.end() || old->second != value)
      changes.push_back({key, deletionChangeLabel(key), old == before.values.end() ? "" : old->second, value});
  }
  for (const auto& key : before.order)
    if (!after.values.contains(key))
      changes.push_back({key, deletionChangeLabel(key), before.values.find(key)->second, ""});
  return changes;
}

std::string deletionChangeLabel(std::string_view key) {
  static const std::map<std::string, std::string, std::less<>> kFixed = {
      {"revisions", "Quotation revisions"},
      {"quotation_id", "Source quotation"},
      {"quotation_uuid", "Source quotation identity"},
      {"source_missing", "Source link"},
      {"source_revision", "Source revision"},
      {"quotation_number", "Quotation number"},
      {"purchase_order_id", "Purchase order"},
      {"purchase_order_uuid", "Purchase order identity"},
      {"quotation_documents", "Quotation documents"},
      {"purchase_order_state", "Purchase order state"},
      {"purchase_order_number", "Customer PO number"},
      {"purchase_order_version", "Purchase order version"},
  };
  static const std::map<std::string, std::string, std::less<>> kSuffixes = {
      {"lines", "lines"},     {"state", "state"},     {"number", "customer number"},
      {"history", "history"}, {"version", "version"}, {"documents", "attachments"},
  };
  // The fixed names come first because several of them, such as purchase_order_id, share the
  // prefix that is taken apart below.
  if (auto it = kFixed.find(key); it != kFixed.end()) return it->second;
  constexpr std::string_view kPrefix = "purchase_order_";
  if (!key.starts_with(kPrefix)) return std::string(key);
  std::string_view rest = key.substr(kPrefix.size());
  // For purchase_order_12_documents the rest is "12_documents", cut at position 2 into "12" and
  // "documents", which gives "Purchase order 12 attachments". A key that does not fit this pattern
  // is returned as it is, so unknown keys still show up in the change list.
  std::size_t cut = rest.find('_');
  if (cut == std::string_view::npos) return std::string(key);
  auto suffix = kSuffixes.find(rest.substr(cut + 1));
  if (suffix == kSuffixes.end()) return std::string(key);
  return "Purchase order " + std::string(rest.substr(0, cut)) + " " + suffix->second;
}

// Serializes deletions of one chain: first an advisory lock on the chain's root, then row locks.
// It must run inside the transaction that reads and deletes, since these locks last until commit
// or rollback.
Result<void> lockDeletionChain(Tx& tx, const std::string& s, const std::string& orgID, std::int64_t targetID,
                               std::string_view targetType) {
  const std::string poRoot = "SELECT quotation_id FROM " + s + ".purchase_orders WHERE id = $1 AND org_id = $2";
  // An order linked to quotation 7 uses the root "quotation:7", an unlinked one its own type and
  // id. The literal below has to stay equal to kDeletionTargetQuotation, or a deletion started
  // from the quotation and one started from its order would take different locks.
  std::string root = std::string(targetType) + ":" + num(targetID);
  if (targetType == kDeletionTargetPurchaseOrder) {
    // This first read takes no lock because the root must be known before the advisory lock can be
    // requested. Its answer may be out of date by the time the lock is granted, so it is checked
    // again below.
    auto rows = query_row(tx, poRoot, {targetID, orgID});
    if (!rows) {
      if (is(rows.error(), ErrNoRows)) return fail(ErrDeletionTargetNotFound);
      return fail(wrap("resolve deletion chain root", rows.error()));
    }
    if (!rows->is_null(0, 0)) root = "quotation:" + std::string(rows->text(0, 0));
  }
  // The key is a 64-bit hash of organization and root. Two chains with the same hash would merely
  // wait for each other.
  TRY_WRAP("lock deletion chain",
           tx.query("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {"po-deletion:" + orgID + ":" + root}));

  std::int64_t quotationID = 0;
  if (targetType == kDeletionTargetPurchaseOrder) {
    const std::string what = "lock deletion purchase order " + num(targetID);
    auto rows = query_row(tx, poRoot + " FOR UPDATE", {targetID, orgID});
    if (!rows) {
      if (is(rows.error(), ErrNoRows)) return fail(ErrDeletionTargetNotFound);
      return fail(wrap(what, rows.error()));
    }
    if (!rows->is_null(0, 0)) quotationID = TRY(field(rows->int64(0, 0), what));
    // The order was linked or released between the unlocked read and the lock: the advisory lock we
    // hold belongs to another root, and going on would take row locks out of the shared order.
    const std::string lockedRoot = quotationID != 0 ? "quotation:" + num(quotationID)
                                                    : std::string(targetType) + ":" + num(targetID);
    // The error counts as a lock race, so the caller starts over with a new transaction and
    // resolves the root again.
    if (lockedRoot != root) return fail(ErrDeletionChainMoved);
  } else {
    quotationID = targetID;
  }
  if (quotationID == 0) return {};

  // The quotation is locked before the orders of its chain, and those in id order, so that
  // transactions coming through here take the chain's rows in a common sequence.
  auto q = query_row(tx, "SELECT id FROM " + s + ".quotations WHERE id = $1 FOR UPDATE", {quotationID});
  if (!q) {
    if (is(q.error(), ErrNoRows)) return fail(ErrDeletionTargetNotFound);
    return fail(wrap("lock deletion quotation " + num(quotationID), q.error()));
  }
  auto chain = tx.query("SELECT id FROM " + s +
                            ".purchase_orders WHERE quotation_id = $1 AND org_id = $2 ORDER BY id FOR UPDATE",
                        {quotationID, orgID});
  if (!chain) return fail(wrap("lock deletion chain purchase orders", chain.error()));
  return {};
}

Result<std::string> newDeletionLetters() {
  // 253 = 11 × 23: bytes from 253 on are skipped so that every letter is equally likely.
  std::string letters;
  // Draws bytes until enough are accepted, since skipped ones can leave a batch short.
  while (letters.size() < kDeletionLetterCount) {
    auto bytes = TRY_WRAP("generate deletion challenge", crypto::random_bytes(20));
    for (unsigned char b : bytes) {
      if (b >= 253) continue;
      // With 23 letters, byte 100 selects index 8 and byte 252 index 22; each index is reached by
      // 11 of the 253 accepted values. The limit of 253 has to change together with the length of
      // the alphabet.
      letters += kDeletionLetterAlphabet[b % kDeletionLetterAlphabet.size()];
      if (letters.size() == kDeletionLetterCount) break;
    }
  }
  return letters;
}

// Issuing and checking both go through this function, so surrounding spaces and lower case in the
// typed letters make no difference. The table holds this digest, not the letters.
std::string deletionLettersHash(std::string_view letters) {
  return crypto::sha256_hex(text::to_upper(text::trim_unicode_space(letters)));
}

// Checks the shape alone: 36 characters, hyphens at positions 8, 13, 18 and 23, hex digits of
// either case elsewhere. It does not look up whether such an id exists.
bool isUUIDText(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return false;
    } else if (hexDigit(t[i]) < 0) {
      return false;
    }
  }
  return true;
}

Result<void> purgeExpiredDeletionChallenges(Querier& q, const std::string& s, const std::string& orgID,
                                            const std::string& spare) {
  std::string sql = "DELETE FROM " + s + ".deletion_challenges WHERE org_id = $1 AND expires_at <= $2";
  Params params{orgID, now()};
  // The spared id is the one being confirmed. Were it purged here, the user would hear that the
  // challenge is invalid instead of expired. It is cast to uuid, so callers must pass a
  // well-formed id or an empty string.
  if (!spare.empty()) {
    sql += " AND id <> $3::uuid";
    params.emplace_back(spare);
  }
  TRY_WRAP("purge expired deletion challenges", q.query(sql, params));
  return {};
}

// Test and removal are one statement: true means that the challenge existed and had expired, false
// that it is still valid or not there.
Result<bool> dropExpiredDeletionChallenge(Querier& q, const std::string& s, const std::string& orgID,
                                          const std::string& challengeID) {
  auto r = TRY_WRAP(
      "remove expired deletion challenge",
      q.query("DELETE FROM " + s + ".deletion_challenges WHERE id = $1::uuid AND org_id = $2 AND expires_at <= $3",
              {challengeID, orgID, now()}));
  return r.affected() == 1;
}

// ---- operations ----

Result<DeletionPreview> PreviewDeletion(const Store& store, const Context& ctx, const DeletionPreviewInput& in) {
  Organization org = TRY(RequireOrg(store, ctx));
  TRY(validateDeletionTarget(in.TargetType, in.TargetID));
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  TRY(requireDeletionAdmin(*pool, s, in.ActorID));
  TRY(purgeExpiredDeletionChallenges(*pool, s, org.ID, ""));
  deletionFacts facts = TRY(loadDeletionFacts(*pool, s, org.ID, in.TargetID, in.TargetType));
  return buildDeletionPreview(in.TargetType, facts);
}

namespace {

Result<DeletionChallenge> issueDeletionChallenge(Pool& pool, const std::string& s, const std::string& orgID,
                                                 const DeletionChallengeInput& in) {
  auto tx = TRY_WRAP("begin deletion challenge", pool.begin());
  TRY(requireDeletionAdmin(tx, s, in.ActorID));
  deletionFacts facts;
  DeletionPreview preview = TRY(previewUnderLock(tx, s, orgID, in.TargetType, in.TargetID, facts));
  auto plan = scopePlanOf(preview, kDeletionScopeChain);
  if (!plan || !plan->Available) return fail(ErrDeletionScopeUnavailable);
  // Returned as a successful result with ChainChanged filled and no letters. The transaction is
  // not committed, so no challenge is stored for a chain that the user has not seen.
  if (in.ExpectedFingerprint != preview.Fingerprint) {
    DeletionChallenge changed;
    changed.ChainChanged = DeletionChainChangedError{deletionFingerprintChanges(in.ExpectedFingerprint, preview.Fingerprint)};
    return changed;
  }
  TRY(purgeExpiredDeletionChallenges(tx, s, orgID, ""));
  std::string letters = TRY(newDeletionLetters());

  const std::string what = "store deletion challenge";
  // The scope is written as a literal here and compared with kDeletionScopeChain in
  // checkDeletionChallenge, so the two must stay equal. The stored fingerprint ties the letters to
  // this exact state of the chain.
  auto row = TRY_WRAP(
      what, query_row(tx,
                      "INSERT INTO " + s +
                          ".deletion_challenges (org_id, target_type, target_id, scope, fingerprint, letters_sha256, "
                          "created_by, expires_at) VALUES ($1, $2, $3, 'chain', $4, $5, $6, $7) "
                          "RETURNING id::text, expires_at",
                      {orgID, in.TargetType, in.TargetID, preview.Fingerprint, deletionLettersHash(letters), in.ActorID,
                       Time{now().point + kDeletionChallengeLifetime}}));
  DeletionChallenge out;
  out.ID = std::string(row.text(0, 0));
  out.ExpiresAt = TRY(field(row.time(0, 1), what));
  // The letters are put into the answer after the commit, so a caller does not receive letters for
  // a challenge that was not stored.
  if (auto c = tx.commit(); !c) return fail(wrap("commit deletion challenge", c.error()));
  out.Letters = std::move(letters);
  out.Fingerprint = preview.Fingerprint;
  out.TargetType = in.TargetType;
  out.TargetID = in.TargetID;
  out.Scope = std::string(kDeletionScopeChain);
  return out;
}

}  // namespace

Result<DeletionChallenge> CreateDeletionChallenge(const Store& store, const Context& ctx,
                                                  const DeletionChallengeInput& in) {
  Organization org = TRY(RequireOrg(store, ctx));
  TRY(validateDeletionTarget(in.TargetType, in.TargetID));
  if (in.Scope != kDeletionScopeChain)
    return fail(wrap_detail(ErrDeletionRequestInvalid, "only whole-chain deletion asks for the challenge"));
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  // Each attempt uses a new transaction. Success, including the ChainChanged answer, and errors
  // other than a lock race leave the loop at once.
  for (int attempt = 1;; ++attempt) {
    auto issued = issueDeletionChallenge(*pool, s, org.ID, in);
    if (issued || !isDeletionLockRace(issued.error())) return issued;
    if (attempt == kDeletionLockAttempts) {
      DeletionChallenge changed;
      Error outcome = deletionRaceOutcome(*pool, s, org.ID, in.TargetType, in.TargetID, in.ExpectedFingerprint);
      // A changed chain is reported the same way as in issueDeletionChallenge, in the result;
      // anything else, such as a target that is gone by now, stays an error.
      const auto* chainChanged = as<DeletionChainChangedError>(outcome);
      if (!chainChanged) return fail(outcome);
      changed.ChainChanged = *chainChanged;
      return changed;
    }
  }
}

namespace {

Result<DeletionResult> deleteUnderLock(Pool& pool, const std::string& s, const std::string& orgID,
                                       const DeletionConfirmInput& in) {
  auto tx = TRY_WRAP("begin permanent deletion", pool.begin());
  // confirmDeletion has already checked this on the pool, but the role may have been withdrawn
  // since, or while an earlier attempt was waiting.
  TRY(requireDeletionAdmin(tx, s, in.ActorID));
  deletionFacts facts;
  DeletionPreview preview = TRY(previewUnderLock(tx, s, orgID, in.TargetType, in.TargetID, facts));
  auto plan = scopePlanOf(preview, in.Scope);
  if (!plan || !plan->Available) return fail(ErrDeletionScopeUnavailable);
  // The comparison ignores case. confirmDeletion has trimmed the typed text beforehand.
  if (!text::equal_fold(in.TypedNumber, preview.DocumentNumber)) return fail(ErrDeletionNumberMismatch);
  // The client's fingerprint is checked for both scopes, so deleting a single record is refused
  // too when another member of the chain has changed.
  if (in.ExpectedFingerprint != preview.Fingerprint)
    return fail(
        DeletionChainChangedError{deletionFingerprintChanges(in.ExpectedFingerprint, preview.Fingerprint)}.AsError());

  auto consume = checkDeletionChallenge(tx, s, orgID, in.Scope, in.ChallengeID, in.ChallengeLetters, preview);
  if (!consume) {
    // Reached when the challenge ran out after the check in confirmDeletion, for example during
    // the wait for the chain lock.
    if (!is(consume.error(), ErrDeletionChallengeExpired)) return fail(consume.error());
    // Release the row lock first so the expired challenge can go at once.
    tx.rollback();
    // Uses the pool because the transaction is over. Whether a row was removed does not matter, as
    // the answer is "expired" either way.
    TRY(dropExpiredDeletionChallenge(pool, s, orgID, in.ChallengeID));
    return fail(ErrDeletionChallengeExpired);
  }

  DeletionResult result;
  result.Removed = TRY(removeDeletionTargets(tx, s, orgID, in, facts, *plan));
  // Audit rows are written in the same transaction as the removal, so neither is kept without the
  // other.
  result.AuditIDs = TRY(insertDeletionAudits(tx, s, orgID, in, result.Removed));
  if (!consume->empty()) {
    auto used = TRY_WRAP(
        "consume deletion challenge",
        tx.query("DELETE FROM " + s + ".deletion_challenges WHERE id = $1 AND org_id = $2", {*consume, orgID}));
    if (used.affected() != 1) return fail(ErrDeletionChallengeInvalid);
  }
  // Must follow the consumption above: this purge also covers the target's own challenges, and
  // running it first would leave that DELETE with no row and make the confirmation fail as
  // invalid.
  TRY(purgeDeletionChainChallenges(tx, s, orgID, facts));
  if (auto c = tx.commit(); !c) return fail(wrap("commit permanent deletion", c.error()));
  return result;
}

Result<DeletionResult> confirmDeletion(const Store& store, const Context& ctx, DeletionConfirmInput in) {
  Organization org = TRY(RequireOrg(store, ctx));
  TRY(validateDeletionTarget(in.TargetType, in.TargetID));
  if (in.Scope != kDeletionScopeRecord && in.Scope != kDeletionScopeChain)
    return fail(wrap_detail(ErrDeletionRequestInvalid, "unknown scope " + text::quote(in.Scope)));
  // The input was taken by value so that it can be trimmed in place. The trimmed reason is what
  // gets measured and stored in the audit.
  in.Reason = std::string(text::trim_unicode_space(in.Reason));
  in.TypedNumber = std::string(text::trim_unicode_space(in.TypedNumber));
  if (in.Reason.empty()) return fail(ErrDeletionReasonRequired);
  // The limit counts code points, not bytes, so a two-byte letter such as "é" uses up one
  // character.
  if (text::code_points(in.Reason) > kDeletionReasonMax)
    return fail(wrap_detail(ErrDeletionRequestInvalid,
                            "the reason must be at most " + std::to_string(kDeletionReasonMax) + " characters"));

  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  TRY(requireDeletionAdmin(*pool, s, in.ActorID));
  // A malformed id stays empty here and is rejected later by checkDeletionChallenge; passing it on
  // would break the uuid casts in the two clean-up queries.
  const std::string presented =
      in.Scope == kDeletionScopeChain && isUUIDText(in.ChallengeID) ? in.ChallengeID : std::string();
  TRY(purgeExpiredDeletionChallenges(*pool, s, org.ID, presented));
  // Catches an expired challenge before any chain lock is requested. The purge above spared it so
  // that it can be told apart from an unknown one.
  if (!presented.empty() && TRY(dropExpiredDeletionChallenge(*pool, s, org.ID, presented)))
    return fail(ErrDeletionChallengeExpired);

  for (int attempt = 1;; ++attempt) {
    auto deleted = deleteUnderLock(*pool, s, org.ID, in);
    if (deleted || !isDeletionLockRace(deleted.error())) return deleted;
    if (attempt == kDeletionLockAttempts)
      return fail(deletionRaceOutcome(*pool, s, org.ID, in.TargetType, in.TargetID, in.ExpectedFingerprint));
  }
}

}  // namespace

Result<DeletionResult> ConfirmDeletion(const Store& store, const Context& ctx, const DeletionConfirmInput& in) {
  // Changed chains and challenge problems are expected outcomes that the user can act on, so they
  // are moved from the error into the result. A caller must therefore look at ChainChanged and
  // ChallengeProblem before taking a successful Result as proof that something was deleted.
  auto r = confirmDeletion(store, ctx, in);
  if (r) return r;
  DeletionResult outcome;
  if (const auto* changed = as<DeletionChainChangedError>(r.error())) {
    outcome.ChainChanged = *changed;
    return outcome;
  }
  if (isChallengeProblem(r.error())) {
    outcome.ChallengeProblem = r.error();
    return outcome;
  }
  // The remaining errors, such as a wrong typed number or a database failure, pass through
  // unchanged.
  return r;
}

Result<std::vector<DeletionAudit>> ListDeletionAudits(const Store& store, const Context& ctx, int limit) {
  Organization org = TRY(RequireOrg(store, ctx));
  Pool* pool = TRY(store.PoolOrError());
  // Zero or a negative limit means the default of 50; the maximum is applied afterwards and so
  // caps the default too.
  if (limit <= 0) limit = kDefaultAuditLimit;
  limit = std::min(limit, kDeletionAuditLimitMax);
  // Sorted by descending id, so the limit cuts off the lowest ids. The loop below reads the
  // columns by position, so the SELECT list and the indexes must change together.
  auto rows =
      TRY_WRAP("list deletion audits",
               pool->query("SELECT id, uuid::text, target_type, target_id, document_number, source_reference, scope, "
                           "reason, actor, created_at FROM " +
                               store.ConfigSchema() + ".deletion_audits WHERE org_id = $1 ORDER BY id DESC LIMIT $2",
                           {org.ID, limit}));
  std::vector<DeletionAudit> audits;
  for (int i = 0; i < rows.size(); ++i) {
    constexpr std::string_view what = "scan deletion audit";
    DeletionAudit a;
    a.ID = TRY(field(rows.int64(i, 0), what));
    a.UUID = std::string(rows.text(i, 1));
    a.TargetType = std::string(rows.text(i, 2));
    a.TargetID = TRY(field(rows.int64(i, 3), what));
    a.DocumentNumber = std::string(rows.text(i, 4));
    a.SourceReference = std::string(rows.text(i, 5));
    a.Scope = std::string(rows.text(i, 6));
    a.Reason = std::string(rows.text(i, 7));
    a.Actor = TRY(field(rows.int64(i, 8), what));
    a.CreatedAt = TRY(field(rows.time(i, 9), what));
    audits.push_back(std::move(a));
  }
  return audits;
}

}  // namespace kivo::store
