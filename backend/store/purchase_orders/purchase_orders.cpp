/*
 * Loads one purchase order from Postgres as a header and its lines, and holds the conversions and
 * error tests that go with those tables. GetPurchaseOrder settles the organization, opens a
 * snapshot transaction and hands it to getPurchaseOrder, which runs headerQuery, scans the row
 * with scanHeader, then queries the lines and scans them with scanLine. Both scanners read by
 * position, so a select list and its scanner have to change together. A failure at any step
 * returns an error and no partly filled order. Nothing here keeps state between calls.
 */
#include "backend/store/purchase_orders/purchase_orders.h"

#include <nlohmann/json.hpp>

#include "backend/store/db/row_cursor.h"
#include "backend/store/organizations/organizations.h"
#include "base/text.h"

namespace kivo::store {

namespace {

// The schema is an identifier and cannot be a bound parameter, so it is spliced into the text,
// while the id and organization are bound as $1 and $2. The LEFT JOIN keeps orders that have no
// quotation. Such an order falls back to its former quotation id and number, then to 0 and an
// empty text. The closing CASE tells those situations apart, which the id alone cannot do.
std::string headerQuery(const std::string& s) {
  return "SELECT po.id, po.version, po.uuid::text, po.org_id::text, COALESCE(po.quotation_id, po.former_quotation_id, 0), "
         "po.source_revision, COALESCE(q.quote_number, po.former_quote_number, ''), po.state, po.customer_id, "
         "po.customer_name, po.billing_address, po.delivery_address, po.ship_to_code, po.contact_email, po.contact_phone, "
         "COALESCE(po.po_number, ''), po.po_date, po.received_date, po.requested_delivery_date, po.payment_terms, "
         "po.incoterms, po.currency, po.tax_zone, po.tax_type, po.service_category, po.tax_category, "
         "po.created_by, po.updated_by, po.created_at, po.updated_at, "
         "po.subtotal_minor, po.discount_minor, po.ppn_bps, po.ppn_minor, po.adjustment_minor, po.adjustment_reason, "
         "po.grand_total_minor, po.discount_percent, "
         "po.printed_subtotal_minor, po.printed_discount_minor, po.printed_ppn_minor, po.printed_grand_total_minor, "
         "po.saved_at, po.saved_by, (po.pdf_absent_confirmed_at IS NOT NULL AND po.pdf_absent_confirmed_by IS NOT NULL), "
         "po.confirmation_number, po.confirmation_sequence, po.confirmation_year, po.confirmation_customer_code, "
         "po.confirmation_assigned_at, po.confirmation_assigned_by, po.confirmation_requested, "
         "CASE WHEN po.quotation_id IS NOT NULL THEN 'live' WHEN po.former_quotation_id IS NOT NULL THEN 'former' "
         "ELSE 'never' END "
         "FROM " +
         s + ".purchase_orders po LEFT JOIN " + s + ".quotations q ON q.id = po.quotation_id WHERE po.id = $1 AND po.org_id = $2";
}

// The reads follow the select list of headerQuery column for column; a column added or moved in
// one place only would shift the values after it into the wrong members. The caller must have
// checked that a row 0 exists.
Result<PurchaseOrder> scanHeader(const Rows& rows) {
  RowCursor c(rows, 0);
  PurchaseOrder po;
  po.ID = c.int64();
  po.Version = c.int64();
  po.UUID = c.text();
  po.OrgID = c.text();
  po.QuotationID = c.int64();
  // A NULL revision reads as 0, the same as a stored revision 0; the source state, not this
  // number, tells whether there is a quotation.
  po.SourceRevision = static_cast<std::int16_t>(c.int64_or_zero());
  po.QuoteNumber = c.text();
  po.State = c.text();
  po.CustomerID = c.int64_or_zero();
  po.CustomerName = c.text();
  po.BillingAddress = c.text();
  po.DeliveryAddress = c.text();
  po.ShipToCode = c.text();
  po.ContactEmail = c.text();
  po.ContactPhone = c.text();
  po.PONumber = c.text();
  po.PODate = c.optional_date();
  po.ReceivedDate = c.date();
  po.RequestedDeliveryDate = c.optional_date();
  po.PaymentTerms = c.text();
  po.Incoterms = c.text();
  po.Currency = c.text();
  po.TaxZone = c.text();
  po.TaxType = c.text();
  po.ServiceCategory = c.text();
  po.TaxCategory = c.text();
  po.CreatedBy = c.int64();
  po.UpdatedBy = c.int64();
  po.CreatedAt = c.time();
  po.UpdatedAt = c.time();
  po.SubtotalMinor = c.int64();
  po.DiscountMinor = c.int64();
  po.PpnBps = c.int16();
  po.PpnMinor = c.int64();
  po.AdjustmentMinor = c.int64();
  po.AdjustmentReason = c.text();
  po.GrandTotalMinor = c.int64();
  po.DiscountPercent = c.int16();
  po.PrintedSubtotalMinor = c.int64();
  po.PrintedDiscountMinor = c.int64();
  po.PrintedPpnMinor = c.int64();
  po.PrintedGrandTotalMinor = c.int64();
  po.SavedAt = c.optional_time();
  po.SavedBy = c.optional_int64();
  po.PdfAbsentConfirmed = c.boolean();
  po.ConfirmationNumber = c.optional_text();
  po.ConfirmationSequence = c.optional_int64();
  po.ConfirmationYear = c.optional_int16();
  po.ConfirmationCustomerCode = c.optional_int16();
  po.ConfirmationAssignedAt = c.optional_time();
  po.ConfirmationAssignedBy = c.optional_int64();
  po.ConfirmationRequested = c.boolean();
  po.SourceState = c.text();
  // The reads above are not checked one by one; the cursor's result is asked for once here, before
  // anything is derived from the values.
  TRY(c.result());

  // A live source gives missing = false and printed known = true, a former one true and true, and
  // one that never existed true and false.
  po.SourceMissing = po.SourceState != "live";
  po.PrintedTotalsKnown = po.SourceState != "never";
  // The limit itself counts: sequence 7999 gives no warning, 8000 does, and an order without a
  // sequence never warns.
  po.ConfirmationWarn = po.ConfirmationSequence && *po.ConfirmationSequence >= kConfirmationWarnFrom;
  return po;
}

// Reads one row in the column order of the line query in getPurchaseOrder. The cursor is checked
// before the description lines are decoded, so a column that failed to read is reported as such
// and not as damaged JSON.
Result<PurchaseOrderItem> scanLine(const Rows& rows, int row) {
  RowCursor c(rows, row);
  PurchaseOrderItem item;
  item.ID = c.int64();
  item.LineNumber = c.int64();
  item.Description = c.text();
  item.QuotationItemNo = c.optional_int64();
  item.QuotationSubNo = c.optional_int64();
  item.QuantityScaled = c.int64();
  item.UoM = c.text();
  item.UnitPriceMinor = c.int64();
  item.DiscountEnabled = c.boolean();
  item.DiscountPercent = c.int16();
  item.GrossMinor = c.int64();
  item.DiscountMinor = c.int64();
  item.NetMinor = c.int64();
  // NULL and an empty text are both no alias.
  if (std::string key = c.text(); !key.empty()) item.ClientKey = std::move(key);
  item.GroupKey = c.text();
  item.ParentDescription = c.text();
  std::string lines = c.text();
  TRY(c.result());
  item.DescriptionLines = TRY(decodeDescriptionLines(lines));
  return item;
}

}  // namespace

Result<PurchaseOrder> getPurchaseOrder(const Context&, Querier& q, const std::string& schema, const std::string& orgID,
                                       std::int64_t id) {
  auto header = TRY_WRAP("load purchase order " + std::to_string(id), q.query(headerQuery(schema), {id, orgID}));
  // An order of another organization also ends here, because the query matches id and organization
  // together; the two cases give the same error.
  if (header.empty()) return fail(ErrPurchaseOrderNotFound);
  auto po = scanHeader(header);
  if (!po) return fail(wrap("load purchase order " + std::to_string(id), po.error()));

  // The header read has already proved the organization.
  auto lines = q.query("SELECT id, line_number, description, quotation_item_no, quotation_sub_no, quantity_scaled, uom, "
                       "unit_price_minor, discount_enabled, discount_percent, gross_minor, discount_minor, net_minor, "
                       "client_key, group_key, parent_description, description_lines FROM " +
                           schema + ".purchase_order_items WHERE purchase_order_id = $1 ORDER BY line_number",
                       {id});
  if (!lines) return fail(wrap("load purchase order lines", lines.error()));
  po->Items.reserve(lines->size());
  for (int i = 0; i < lines->size(); ++i) {
    // One line that cannot be scanned fails the whole read, so a caller never gets an order with
    // lines left out.
    auto item = TRY_WRAP("scan purchase order line", scanLine(*lines, i));
    po->Items.push_back(std::move(item));
  }
  return po;
}

// The organization is settled before a transaction is opened, so a call without a usable one never
// reaches the order. The transaction only reads, and no commit is issued.
Result<PurchaseOrder> GetPurchaseOrder(const Store& store, const Context& ctx, std::int64_t id) {
  Organization org = TRY(RequireOrg(store, ctx));
  Pool* pool = TRY(store.PoolOrError());
  // Header and lines from one snapshot, so a write committed between the two reads cannot pair a
  // header with the lines of the next version.
  auto tx = TRY_WRAP("load purchase order " + std::to_string(id), pool->begin());
  // Postgres accepts a change of isolation level only before the first query of a transaction, so
  // this has to stay ahead of the header read. Under the default level each statement would see
  // its own snapshot.
  if (auto r = tx.query("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"); !r)
    return fail(wrap("load purchase order " + std::to_string(id), r.error()));
  return getPurchaseOrder(ctx, tx, store.ConfigSchema(), org.ID, id);
}

Time normalizeDate(const std::optional<Time>& t) {
  if (!t) return Time{};
  // floor rounds towards the past also before 1970, where a plain cast would round towards the
  // epoch: 1969-12-31T12:00Z gives 1969-12-31, not 1970-01-01.
  auto day = std::chrono::floor<std::chrono::days>(t->point);
  return Time{TimePoint{day}};
}

Param purchaseOrderDateParam(const std::optional<Date>& d) { return Param(d.value_or(Date{})); }

Param purchaseOrderDateParam(const std::optional<Time>& t) {
  if (!t) return nullptr;
  Time day = normalizeDate(t);
  return Param(format_date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(day.point)}));
}

std::string encodeDescriptionLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return "[]";
  nlohmann::json array = nlohmann::json::array();
  // A line's position in the array is its only order, so the lines are appended as they come and
  // decodeDescriptionLines returns them in the same order.
  for (const std::string& line : lines) array.push_back(line);
  // Invalid UTF-8 is replaced rather than refused, as every other JSON the store writes.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::vector<std::string>> decodeDescriptionLines(std::string_view json) {
  if (json.empty()) return std::vector<std::string>{};
  // With exceptions switched off, text that does not parse comes back as a discarded value, which
  // the check below turns into an error.
  nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_null()) return std::vector<std::string>{};
  if (parsed.is_discarded() || !parsed.is_array())
    return fail("decode description lines: not a JSON array of strings");
  std::vector<std::string> lines;
  lines.reserve(parsed.size());
  for (const auto& v : parsed) {
    if (!v.is_string()) return fail("decode description lines: line " + std::to_string(lines.size() + 1) + " is not a string");
    lines.push_back(v.get<std::string>());
  }
  return lines;
}

LegacyBasis legacyBasisFor(std::string_view taxCategory) {
  std::string_view c = text::trim_unicode_space(taxCategory);
  // Names are matched exactly after trimming, case included, so "supplyonly" is unknown. An empty
  // category counts as SupplyOnly, and callers tell an unknown one by Known, not by the empty
  // texts.
  if (c.empty() || c == "SupplyOnly") return {"Goods", "", true};
  if (c == "SupplyInstall") return {"Services", "NonConstruction", true};
  if (c == "SupplyInstallConstruction") return {"Services", "Construction", true};
  return {"", "", false};
}

bool isActivePurchaseOrderConflict(const Error& err) {
  // State and constraint name both have to match, since other unique indexes on the table raise
  // 23505 as well and mean a different conflict.
  return is_pg_error(err, "23505", "purchase_orders_active_quotation_idx");
}

bool isMissingQuotationConflict(const Error& err) {
  return is_pg_error(err, "23503", "purchase_orders_quotation_id_fkey");
}

}  // namespace kivo::store
