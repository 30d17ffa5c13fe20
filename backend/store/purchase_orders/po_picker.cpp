#include "backend/store/purchase_orders/po_picker.h"

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "base/text.h"

namespace kivo::store {

KIVO_RECORD_FIELDS(POSourceRevision, KIVO_F(IssuedAt), KIVO_F(Revision))
KIVO_RECORD_FIELDS(POSourceQuotationDetail, KIVO_F(QuoteNumber), KIVO_F(Subject), KIVO_F(CustomerName), KIVO_F(ID),
                   KIVO_F(Revisions))
KIVO_RECORD_FIELDS(POSourceValidation, KIVO_F(Quotation), KIVO_F(Reason), KIVO_F(RevisionNumber), KIVO_F(Valid))

namespace {

// Every quotation with at least one revision and an existing customer, with its newest revision
// and its revision count. Columns: q, c, l (newest revision), counts.
std::string candidateFrom(const std::string& s) {
  return " FROM " + s + ".quotations q JOIN " + s +
         ".customers c ON c.id = q.customer_id "
         "JOIN LATERAL (SELECT r.id, r.revision_number, r.subject, r.created_at FROM " +
         s +
         ".quotation_revisions r WHERE r.quotation_id = q.id ORDER BY r.revision_number DESC LIMIT 1) l ON TRUE "
         "JOIN LATERAL (SELECT COUNT(*) AS issued_revision_count FROM " +
         s + ".quotation_revisions r WHERE r.quotation_id = q.id) counts ON TRUE";
}

// A match of $4 on the quote number, the customer, or the subject, an item or a sub-item of any revision.
std::string searchFilter(const std::string& s) {
  const std::string like = " ILIKE $4 ESCAPE '\\'";
  return " AND (q.quote_number" + like + " OR c.legal_name" + like + " OR EXISTS (SELECT 1 FROM " + s +
         ".quotation_revisions sr WHERE sr.quotation_id = q.id AND sr.subject" + like +
         ") OR EXISTS (SELECT 1 FROM " + s + ".quotation_revision_items si JOIN " + s +
         ".quotation_revisions sr ON sr.id = si.revision_id WHERE sr.quotation_id = q.id AND si.description" + like +
         ") OR EXISTS (SELECT 1 FROM " + s + ".quotation_revision_sub_items ss JOIN " + s +
         ".quotation_revision_items si ON si.id = ss.revision_item_id JOIN " + s +
         ".quotation_revisions sr ON sr.id = si.revision_id WHERE sr.quotation_id = q.id AND ss.description" + like +
         "))";
}

// Reads columns from..from+5 of row i: id, quote number, legal name, subject, revision number, count.
Result<POSourceQuotation> scanCandidate(const Rows& rows, int i, int from = 0) {
  POSourceQuotation out;
  auto id = rows.int64(i, from);
  auto revision = rows.int64(i, from + 4);
  auto count = rows.int64(i, from + 5);
  for (const Error* e : {id ? nullptr : &id.error(), revision ? nullptr : &revision.error(),
                         count ? nullptr : &count.error()})
    if (e) return fail(*e);
  out.ID = *id;
  out.QuoteNumber = rows.text(i, from + 1);
  out.CustomerName = rows.text(i, from + 2);
  out.Subject = rows.text(i, from + 3);
  out.LatestRevision = static_cast<std::int16_t>(*revision);
  out.IssuedRevisionCount = *count;
  return out;
}

// The purchase order joined at columns col (id) and col+1 (state), when there is one.
Result<std::optional<POSourceActivePO>> scanActivePO(const Rows& rows, int i, int col) {
  if (rows.is_null(i, col)) return std::optional<POSourceActivePO>{};
  auto id = rows.int64(i, col);
  if (!id) return fail(id.error());
  return std::optional<POSourceActivePO>{POSourceActivePO{*id, std::string(rows.text(i, col + 1))}};
}

}  // namespace

std::string escapeLike(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

Result<POSourcePage> ListPOSourceQuotations(const Store& store, const Context& ctx, std::int64_t page,
                                            std::string_view search, bool hideUsed, std::int64_t excludePOID) {
  Organization org = TRY(RequireOrg(store, ctx));
  if (excludePOID < 0)
    return fail(wrap_detail(ErrPOSourceQueryInvalid, "the excluded purchase order id must not be negative"));
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();

  if (excludePOID > 0) {
    auto exists = query_row(*pool,
                            "SELECT EXISTS (SELECT 1 FROM " + s + ".purchase_orders WHERE id = $1 AND org_id = $2)",
                            {excludePOID, org.ID});
    if (!exists)
      return fail(wrap("resolve the purchase order " + std::to_string(excludePOID) + " to exclude", exists.error()));
    auto found = exists->boolean(0, 0);
    if (!found)
      return fail(wrap("resolve the purchase order " + std::to_string(excludePOID) + " to exclude", found.error()));
    if (!*found) return fail(ErrPurchaseOrderNotFound);
  }

  if (page < 1) page = 1;
  if (page - 1 > kPOSourceMaxSkippedPages)
    return fail(wrap_detail(ErrPOSourceQueryInvalid,
                            "page " + std::to_string(page) + " is past the largest representable offset"));

  // Another organization's purchase orders never join, and the excluded one never hides its quotation.
  std::string from = candidateFrom(s) + " LEFT JOIN " + s +
                     ".purchase_orders po ON po.quotation_id = q.id AND po.org_id = $2 AND po.id <> $3"
                     " WHERE (NOT $1 OR po.id IS NULL)";
  // The same quotations counted without reading each one's newest revision and revision count: a
  // candidate is a quotation with a revision and a client, and a live quotation has at most one
  // purchase order (purchase_orders_active_quotation_idx), so the join above adds or drops no row.
  // Joined per quotation (two probes of the revisions each), the count took most of a second at
  // 100,000 quotations for a page of fifteen; as semi-joins the database reads each table once.
  // ($1 sits inside the NOT EXISTS: an OR around it would keep the database from making it an
  // anti-join, and with $1 false the subquery is planned away.)
  //
  // Without a search the count needs neither the quotation nor its client: every revision belongs
  // to a quotation (a non-null key into quotations) and every quotation to an existing client (a
  // non-null key, and a client with quotations cannot be deleted; the restore adds the keys back
  // checked). So the quotations with a revision are the distinct quotation ids of the revisions, one
  // ordered walk of their (quotation_id, revision_number) key without touching a row; the used ones
  // are left out through purchase_orders_quotation_org_idx, also without reading an order's row.
  // Hashing the quotations against their revisions and clients cost 120-250 ms at 100,000
  // quotations; this walk costs about a sixth of that (bench/po_picker_bench).
  const std::string hidden = " NOT EXISTS (SELECT 1 FROM " + s +
                             ".purchase_orders po WHERE $1 AND po.quotation_id = q.id AND po.org_id = $2 AND "
                             "po.id <> $3)";
  std::string counted_from =
      " FROM (SELECT DISTINCT r.quotation_id AS id FROM " + s + ".quotation_revisions r) q WHERE" + hidden;
  Params params{hideUsed, org.ID, excludePOID};
  const std::string_view trimmed = text::trim_unicode_space(search);
  if (!trimmed.empty()) {
    from += searchFilter(s);
    counted_from = " FROM " + s + ".quotations q JOIN " + s +
                   ".customers c ON c.id = q.customer_id WHERE EXISTS (SELECT 1 FROM " + s +
                   ".quotation_revisions r WHERE r.quotation_id = q.id) AND" + hidden + searchFilter(s);
    params.emplace_back("%" + escapeLike(trimmed) + "%");
  }

  // Whether used quotations are hidden and the search decide the plan: planned per call.
  auto counted = TRY_WRAP("count po source quotations",
                          query_row(*pool, "SELECT COUNT(*)" + counted_from, params, Planning::kPerCall));
  auto total = TRY_WRAP("count po source quotations", counted.int64(0, 0));

  const std::string limit = "$" + std::to_string(params.size() + 1);
  const std::string offset = "$" + std::to_string(params.size() + 2);
  params.emplace_back(static_cast<long long>(kPOSourcePageSize));
  params.emplace_back(static_cast<long long>((page - 1) * kPOSourcePageSize));
  auto rows = TRY_WRAP("list po source quotations",
                       pool->query("SELECT q.id, q.quote_number, c.legal_name, l.subject, l.revision_number, "
                                   "counts.issued_revision_count, po.id, po.state" +
                                       from + " ORDER BY q.id DESC LIMIT " + limit + " OFFSET " + offset,
                                   params, Planning::kPerCall));

  POSourcePage out;
  out.Total = total;
  out.Quotations.reserve(rows.size());
  for (int i = 0; i < rows.size(); ++i) {
    auto candidate = TRY_WRAP("scan po source quotation", scanCandidate(rows, i));
    auto active = TRY_WRAP("scan po source quotation", scanActivePO(rows, i, 6));
    candidate.ActivePO = std::move(active);
    out.Quotations.push_back(std::move(candidate));
  }
  return out;
}

Result<POSourceQuotationDetail> ListPOSourceRevisions(const Store& store, const Context&, std::int64_t quotationID) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  const std::string what = "load po source quotation " + std::to_string(quotationID);

  auto head = TRY_WRAP(what, pool->query("SELECT q.id, q.quote_number, c.legal_name, l.subject, l.revision_number, "
                                         "counts.issued_revision_count" +
                                             candidateFrom(s) + " WHERE q.id = $1",
                                         {quotationID}));
  if (head.empty()) return fail(ErrPOSourceQuotationNotFound);
  auto candidate = TRY_WRAP(what, scanCandidate(head, 0));

  POSourceQuotationDetail out;
  out.ID = candidate.ID;
  out.QuoteNumber = candidate.QuoteNumber;
  out.CustomerName = candidate.CustomerName;
  out.Subject = candidate.Subject;

  auto rows = TRY_WRAP("list po source revisions",
                       pool->query("SELECT revision_number, created_at FROM " + s +
                                       ".quotation_revisions WHERE quotation_id = $1 ORDER BY revision_number DESC",
                                   {quotationID}));
  out.Revisions.reserve(rows.size());
  for (int i = 0; i < rows.size(); ++i) {
    auto number = TRY_WRAP("scan po source revision", rows.int64(i, 0));
    auto issued = TRY_WRAP("scan po source revision", rows.time(i, 1));
    out.Revisions.push_back(POSourceRevision{issued, static_cast<std::int16_t>(number)});
  }
  return out;
}

Result<POSourceValidation> ValidatePOSource(const Store& store, const Context&, std::int64_t quotationID,
                                            std::int16_t revision) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  POSourceValidation out;
  out.RevisionNumber = revision;

  auto head = pool->query("SELECT q.id, q.quote_number, c.legal_name, l.subject, l.revision_number, "
                          "counts.issued_revision_count" +
                              candidateFrom(s) + " WHERE q.id = $1",
                          {quotationID});
  const std::string what = "validate po source quotation " + std::to_string(quotationID);
  if (!head) return fail(wrap(what, head.error()));
  if (head->empty()) {
    out.Reason = "quotation_not_found";
    return out;
  }
  auto candidate = TRY_WRAP(what, scanCandidate(*head, 0));
  out.Quotation = std::move(candidate);

  auto found = TRY_WRAP(
      "validate po source revision",
      pool->query("SELECT TRUE FROM " + s + ".quotation_revisions WHERE quotation_id = $1 AND revision_number = $2",
                  {quotationID, revision}));
  if (found.empty()) {
    out.Reason = "revision_not_found";
    return out;
  }
  out.Valid = true;
  return out;
}

Result<POSourceOccupancy> GetPOSourceOccupancy(const Store& store, const Context& ctx, std::int64_t quotationID) {
  if (quotationID <= 0) return fail(wrap_detail(ErrPOSourceQueryInvalid, "quotation id is required"));
  Organization org = TRY(RequireOrg(store, ctx));
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();

  auto rows = pool->query("SELECT q.id, po.id, po.state FROM " + s + ".quotations q LEFT JOIN " + s +
                              ".purchase_orders po ON po.quotation_id = q.id AND po.org_id = $2 WHERE q.id = $1",
                          {quotationID, org.ID});
  const std::string what = "read po source occupancy for quotation " + std::to_string(quotationID);
  if (!rows) return fail(wrap(what, rows.error()));
  if (rows->empty()) return fail(ErrPOSourceQuotationNotFound);
  auto id = TRY_WRAP(what, rows->int64(0, 0));
  auto active = TRY_WRAP(what, scanActivePO(*rows, 0, 1));
  return POSourceOccupancy{std::move(active), id};
}

}  // namespace kivo::store
