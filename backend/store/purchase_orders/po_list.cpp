/*
 * Builds one page of the calling organization's purchase orders. ListPurchaseOrders first settles
 * and checks the inputs, then grows one FROM and WHERE text filter by filter, each value going
 * into a numbered parameter. The page query and a filtered count share that text, so they agree on
 * what matches. The customer list is a separate query that takes no filters.
 */
#include "backend/store/purchase_orders/po_list.h"

#include <chrono>
#include <cstdio>
#include <limits>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/po_picker.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "base/text.h"

namespace kivo::store {

KIVO_RECORD_FIELDS(PurchaseOrderListQuery, KIVO_F(Search), KIVO_F(State), KIVO_F(CustomerIDs), KIVO_F(ReceivedFrom),
                   KIVO_F(ReceivedTo), KIVO_F(SourceMissing), KIVO_F(Page), KIVO_F(PageSize))

namespace {

// Flooring to whole days drops the time of day, also for instants before 1970, where plain
// truncation would land on the next day. The result is text such as 2026-03-05, ten characters for
// a four-digit year.
std::string dateText(Time t) {
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t.point)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// "{1,2,3}": a bigint[] parameter.
std::string int64ArrayText(const std::vector<std::int64_t>& ids) {
  // An empty list would give "{}", and = ANY of an empty array matches no row; the caller
  // therefore leaves the filter out when there are no ids.
  std::string out = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "}";
}

// Column numbers follow the SELECT list in ListPurchaseOrders and must change together with it. A
// null revision or customer leaves the field at its default; text that may be null is already
// turned into '' by COALESCE in the query.
Result<PurchaseOrderListRow> scanListRow(const Rows& rows, int i) {
  PurchaseOrderListRow r;
  r.ID = TRY(rows.int64(i, 0));
  r.UUID = std::string(rows.text(i, 1));
  r.State = std::string(rows.text(i, 2));
  r.PONumber = std::string(rows.text(i, 3));
  r.QuoteNumber = std::string(rows.text(i, 4));
  if (!rows.is_null(i, 5)) r.SourceRevision = static_cast<std::int16_t>(TRY(rows.int64(i, 5)));
  if (!rows.is_null(i, 6)) r.CustomerID = TRY(rows.int64(i, 6));
  r.CustomerName = std::string(rows.text(i, 7));
  r.ReceivedDate = TRY(rows.date(i, 8));
  r.Currency = std::string(rows.text(i, 9));
  r.SourceMissing = TRY(rows.boolean(i, 10));
  r.SourceState = std::string(rows.text(i, 11));
  return r;
}

}  // namespace

Result<std::int64_t> purchaseOrderEffectivePageSize(std::int64_t size) {
  // Zero has to be handled before the range check, which would refuse it. Negative sizes are
  // refused, unlike page numbers below 1, which become page 1.
  if (size == 0) return kPurchaseOrderListDefaultPageSize;
  if (size < 1 || size > kPurchaseOrderListMaxPageSize)
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "page size " + std::to_string(size) + " is outside 1.." +
                                                              std::to_string(kPurchaseOrderListMaxPageSize)));
  return size;
}

// LATERAL lets the inner query use the client's id. A client without an order in this organization
// drops out, because a CROSS JOIN with an empty result gives no row. Of two orders received on one
// day the higher id supplies the name.
Result<std::vector<PurchaseOrderListCustomer>> listPurchaseOrderCustomers(const Context&, Querier& q,
                                                                          const std::string& schema,
                                                                          const std::string& orgID) {
  // Each client's latest order is one probe of purchase_orders_customer_latest_idx, taken for every
  // client in the (small) client directory, instead of walking every order of the organization.
  auto rows = TRY_WRAP(
      "list purchase order customers",
      q.query("SELECT latest.customer_id, latest.customer_name FROM " + schema +
                  ".customers c CROSS JOIN LATERAL (SELECT po.customer_id, po.customer_name FROM " + schema +
                  ".purchase_orders po WHERE po.org_id = $1 AND po.customer_id = c.id "
                  "ORDER BY po.received_date DESC, po.id DESC LIMIT 1) latest "
                  "ORDER BY latest.customer_name, latest.customer_id",
              {orgID}));
  std::vector<PurchaseOrderListCustomer> out;
  out.reserve(static_cast<std::size_t>(rows.size()));
  for (int i = 0; i < rows.size(); ++i) {
    auto id = TRY_WRAP("scan purchase order customer", rows.int64(i, 0));
    // The record takes the name first and the id second, the reverse of the query's columns.
    out.push_back({std::string(rows.text(i, 1)), id});
  }
  return out;
}

Result<PurchaseOrderListPage> ListPurchaseOrders(const Store& store, const Context& ctx,
                                                 const PurchaseOrderListQuery& query) {
  Organization org = TRY(RequireOrg(store, ctx));
  Pool* pool = TRY(store.PoolOrError());

  // Settled first because the overflow check divides by it; from here on it lies in 1..100.
  const std::int64_t size = TRY(purchaseOrderEffectivePageSize(query.PageSize));
  const std::int64_t page = query.Page <= 0 ? 1 : query.Page;
  // Tested by division before multiplying, since the product itself could overflow. When page - 1
  // is at most max / size, (page - 1) * size fits in 64 bits.
  if (page - 1 > std::numeric_limits<std::int64_t>::max() / size)
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid,
                            "page " + std::to_string(page) + " is past the largest representable offset"));
  const std::int64_t offset = (page - 1) * size;

  const std::string state(text::trim_unicode_space(query.State));
  // Exact match after trimming: " saved " passes and "Saved" is refused. The message quotes the
  // value as it was sent, blanks included.
  if (!state.empty() && state != "draft" && state != "saved")
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "unknown state filter " + text::quote(query.State)));

  std::string source(text::trim_unicode_space(query.SourceMissing));
  // Folding blank into "any" leaves one spelling for the checks further down.
  if (source.empty()) source = "any";
  if (source != "any" && source != "only" && source != "exclude")
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid,
                            "unknown source-missing filter " + text::quote(query.SourceMissing)));

  // Both bounds become dates before they are compared, so 23:00 to 01:00 on the same day is a
  // valid range of one day. A bound that was not given is zero and is skipped.
  const Time from = normalizeDate(query.ReceivedFrom);
  const Time to = normalizeDate(query.ReceivedTo);
  if (!from.is_zero() && !to.is_zero() && from > to)
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "received-from must not be after received-to"));

  const std::string s = store.ConfigSchema();
  Params params{org.ID};
  // Appends a value and returns its placeholder, which keeps the text and the parameters in step.
  // The organization is already $1, so the first filter gets $2.
  auto next = [&params](Param p) {
    params.push_back(std::move(p));
    return "$" + std::to_string(params.size());
  };
  // The LEFT JOIN keeps orders without a live quotation. Their q.id is NULL, which is what the
  // source-missing filter and column test.
  std::string part = " FROM " + s + ".purchase_orders po LEFT JOIN " + s +
                     ".quotations q ON q.id = po.quotation_id WHERE po.org_id = $1";
  const std::string_view search = text::trim_unicode_space(query.Search);
  if (!search.empty()) {
    // Escaping makes %, _ and the backslash literal, so a search for "%" finds only text that
    // contains that sign. One parameter serves all three comparisons.
    const std::string p = next("%" + escapeLike(search) + "%");
    part += " AND (COALESCE(po.po_number, '') ILIKE " + p + " ESCAPE '\\' OR COALESCE(q.quote_number, " +
            "po.former_quote_number, '') ILIKE " + p + " ESCAPE '\\' OR po.customer_name ILIKE " + p + " ESCAPE '\\')";
  }
  // The ids travel as one array parameter, so their number does not change the statement's text.
  if (!query.CustomerIDs.empty()) part += " AND po.customer_id = ANY(" + next(int64ArrayText(query.CustomerIDs)) + "::bigint[])";
  if (!state.empty()) part += " AND po.state = " + next(state);
  if (!from.is_zero()) part += " AND po.received_date >= " + next(dateText(from)) + "::date";
  if (!to.is_zero()) part += " AND po.received_date <= " + next(dateText(to)) + "::date";
  if (source == "only") part += " AND q.id IS NULL";
  if (source == "exclude") part += " AND q.id IS NOT NULL";

  // The filters, the page and its offset decide between walking the date index and collecting the
  // matches first, so the count and the page are planned for their values on every call.
  // With no filter the total is the organization's count that the database keeps (a trigger on
  // purchase_orders): exact, without counting every order on each read.
  const bool unfiltered = params.size() == 1 && source == "any";
  // An organization without a kept count reads as 0. The source filter adds no parameter, which is
  // why unfiltered tests it separately from the number of parameters.
  auto counted = TRY_WRAP(
      "count purchase orders",
      unfiltered ? query_row(*pool,
                             "SELECT COALESCE((SELECT orders FROM " + s + ".purchase_order_counts WHERE org_id = $1), 0)",
                             params)
                 : query_row(*pool, "SELECT COUNT(*)" + part, params, Planning::kPerCall));
  auto total = TRY_WRAP("count purchase orders", counted.int64(0, 0));

  // Added only after the count has run: PostgreSQL refuses a statement given more parameters than
  // it has placeholders, and the count uses neither of these.
  const std::string limit = next(size);
  const std::string offsetParam = next(offset);
  // The id breaks ties between orders received on one day; without it such rows could change
  // places between two page reads.
  auto rows = TRY_WRAP(
      "list purchase orders",
      pool->query(
          "SELECT po.id, po.uuid::text, po.state, COALESCE(po.po_number, ''), "
          "COALESCE(q.quote_number, po.former_quote_number, ''), po.source_revision, po.customer_id, po.customer_name, "
          "po.received_date, po.currency, (q.id IS NULL), "
          "CASE WHEN po.quotation_id IS NOT NULL THEN 'live' WHEN po.former_quotation_id IS NOT NULL THEN 'former' "
          "ELSE 'never' END" +
              part + " ORDER BY po.received_date DESC, po.id DESC LIMIT " + limit + " OFFSET " + offsetParam,
          params, Planning::kPerCall));

  PurchaseOrderListPage result;
  result.PurchaseOrders.reserve(static_cast<std::size_t>(rows.size()));
  for (int i = 0; i < rows.size(); ++i) {
    auto row = scanListRow(rows, i);
    if (!row) return fail(wrap("scan purchase order row", row.error()));
    result.PurchaseOrders.push_back(std::move(*row));
  }
  result.Customers = TRY(listPurchaseOrderCustomers(ctx, *pool, s, org.ID));
  // The normalized page number is returned even past the end: page 9 of 3 comes back as 9 with no
  // rows.
  result.Page = page;
  result.PageSize = size;
  result.Total = total;
  // Rounds up: 5 orders at size 2 give (5 + 2 - 1) / 2 = 3 pages. No matches still count as one
  // page.
  result.TotalPages = std::max<std::int64_t>(1, (total + size - 1) / size);
  return result;
}

}  // namespace kivo::store
