/*
 * Loads the correction history of one purchase order, newest first, with the lines, attachment and
 * source repair of each entry. The snapshots are read first, and their ids then drive one query
 * per child table instead of one per entry. Child rows find their entry through a map from
 * correction id to position in the result. Repairs are gathered on the side with their decisions
 * and moved into the entries last. A failed query or scan ends the whole read with an error that
 * names the order.
 */
#include "backend/store/purchase_orders/po_history.h"

#include <map>

#include "backend/store/db/row_cursor.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_corrections.h"
#include "backend/store/purchase_orders/po_document_store.h"
#include "backend/store/purchase_orders/purchase_orders.h"

namespace kivo::store {

namespace {

// A bigint[] literal of the ids, for "= ANY($1::bigint[])".
std::string idArray(const std::vector<std::int64_t>& ids) {
  // Ids 7 and 9 give "{7,9}", and an empty list gives "{}", a valid array that matches no row.
  // Only integers go in, so no quoting is needed.
  std::string out = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "}";
}

// Columns are read by position, so these calls must follow the order of the SELECT in
// GetPurchaseOrderHistory; a column added or moved there has to change here too, or later fields
// take the wrong values.
Result<PurchaseOrderCorrection> scanSnapshot(const Rows& rows, int row) {
  RowCursor c(rows, row);
  PurchaseOrderCorrection e;
  e.ID = c.int64();
  e.UUID = c.text();
  e.Kind = c.text();
  e.State = c.text();
  e.Reason = c.text();
  e.ActorID = c.int64();
  e.ActorName = c.text();
  e.CreatedAt = c.time();
  e.PreviousVersion = c.int64();
  e.ResultingVersion = c.int64();
  // A snapshot without a source has NULL here and reads as 0. SourceMissing, computed in the query
  // from the same column, is what tells that case apart.
  e.QuotationID = c.int64_or_zero();
  e.SourceRevision = static_cast<std::int16_t>(c.int64_or_zero());
  e.QuoteNumber = c.text();
  e.CustomerID = c.int64_or_zero();
  e.SourceMissing = c.boolean();
  e.CustomerName = c.text();
  e.Currency = c.text();
  e.TaxZone = c.text();
  e.TaxCategory = c.text();
  e.BillingAddress = c.text();
  e.DeliveryAddress = c.text();
  e.ShipToCode = c.text();
  e.ContactEmail = c.text();
  e.ContactPhone = c.text();
  e.PONumber = c.text();
  e.PODate = c.optional_date();
  e.ReceivedDate = c.date();
  e.RequestedDeliveryDate = c.optional_date();
  e.PaymentTerms = c.text();
  e.Incoterms = c.text();
  e.DiscountPercent = static_cast<std::int16_t>(c.int64());
  e.SubtotalMinor = c.int64();
  e.DiscountMinor = c.int64();
  e.PpnBps = static_cast<std::int16_t>(c.int64());
  e.PpnMinor = c.int64();
  e.AdjustmentMinor = c.int64();
  e.AdjustmentReason = c.text();
  e.GrandTotalMinor = c.int64();
  // The version alone decides whether there was an attachment: NULL means none. Hash and file name
  // are turned into empty strings by the query, so they can be read before that is known.
  std::optional<std::int64_t> attachmentVersion = c.optional_int64();
  std::string sha = c.text();
  std::string filename = c.text();
  // Checked once after the last read and before the values are used, so a bad column fails the row
  // instead of yielding a half-filled entry.
  TRY(c.result());
  if (attachmentVersion)
    e.Attachment = PurchaseOrderCorrectionAttachment{
        .SHA256 = std::move(sha), .Filename = std::move(filename), .Version = static_cast<std::int32_t>(*attachmentVersion)};
  return e;
}

}  // namespace

// Returns an empty list for an order without corrections; an order that fails the organization
// check is an error instead.
Result<std::vector<PurchaseOrderCorrection>> GetPurchaseOrderHistory(const Store& store, const Context& ctx,
                                                                     std::int64_t purchaseOrderID) {
  Organization org = TRY(RequireOrg(store, ctx));
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  TRY(requirePurchaseOrderInOrg(ctx, *pool, s, org.ID, purchaseOrderID));
  const std::string po = "purchase order " + std::to_string(purchaseOrderID);

  // The filter on org_id matters beyond this query: the later ones select by correction id alone
  // and inherit their scope from the ids found here. The actor is shown by display name, or by
  // email when that name is NULL or blank.
  auto snapshots = pool->query(
      "SELECT c.id, c.uuid::text, c.kind, c.state, c.reason, c.actor, "
      "COALESCE(NULLIF(btrim(u.display_name), ''), u.email), c.created_at, c.previous_version, c.resulting_version, "
      "c.quotation_id, c.source_revision, c.quote_number, c.customer_id, (c.quotation_id IS NULL), c.customer_name, "
      "c.currency, c.tax_zone, c.tax_category, c.billing_address, c.delivery_address, c.ship_to_code, "
      "c.contact_email, c.contact_phone, COALESCE(c.po_number, ''), c.po_date, c.received_date, "
      "c.requested_delivery_date, c.payment_terms, c.incoterms, c.discount_percent, c.subtotal_minor, "
      "c.discount_minor, c.ppn_bps, c.ppn_minor, c.adjustment_minor, c.adjustment_reason, c.grand_total_minor, "
      "c.attachment_version, COALESCE(c.attachment_sha256, ''), COALESCE(c.attachment_filename, '') FROM " +
          s + ".purchase_order_corrections c JOIN " + s +
          ".users u ON u.id = c.actor WHERE c.purchase_order_id = $1 AND c.org_id = $2 "
          "ORDER BY c.previous_version DESC",
      {purchaseOrderID, org.ID});
  if (!snapshots) return fail(wrap("load " + po + " history", snapshots.error()));
  std::vector<PurchaseOrderCorrection> history;
  history.reserve(snapshots->size());
  // Holds positions, not pointers. With corrections 31 and 30 read in that order, 31 maps to 0 and
  // 30 to 1.
  std::map<std::int64_t, std::size_t> byID;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < snapshots->size(); ++i) {
    auto entry = TRY_WRAP("scan " + po + " history", scanSnapshot(*snapshots, i));
    // Taken before the push, when the size is still the index the entry is about to get.
    byID[entry.ID] = history.size();
    ids.push_back(entry.ID);
    history.push_back(std::move(entry));
  }
  // Without entries there are no child rows to fetch, so the remaining queries are skipped.
  if (history.empty()) return history;
  const std::string idList = idArray(ids);

  // Rows come grouped by ascending correction id, unlike the newest-first history, which is why
  // they are placed through byID. Line order within an entry is kept by appending.
  auto lines = pool->query(
      "SELECT correction_id, line_number, description, quotation_item_no, quotation_sub_no, quantity_scaled, uom, "
      "unit_price_minor, discount_enabled, discount_percent, gross_minor, discount_minor, net_minor, group_key, "
      "parent_description, description_lines FROM " +
          s + ".purchase_order_correction_items WHERE correction_id = ANY($1::bigint[]) "
              "ORDER BY correction_id, line_number",
      {idList});
  if (!lines) return fail(wrap("load " + po + " correction lines", lines.error()));
  for (int i = 0; i < lines->size(); ++i) {
    RowCursor c(*lines, i);
    std::int64_t correction = c.int64();
    PurchaseOrderCorrectionItem item;
    item.LineNumber = c.int64();
    item.Description = c.text();
    item.QuotationItemNo = c.optional_int64();
    item.QuotationSubNo = c.optional_int64();
    item.QuantityScaled = c.int64();
    item.UoM = c.text();
    item.UnitPriceMinor = c.int64();
    item.DiscountEnabled = c.boolean();
    item.DiscountPercent = static_cast<std::int16_t>(c.int64());
    item.GrossMinor = c.int64();
    item.DiscountMinor = c.int64();
    item.NetMinor = c.int64();
    item.GroupKey = c.text();
    item.ParentDescription = c.text();
    // This string hides the result set of the same name until the end of the loop body; the cursor
    // was built before that and the loop condition still sees the rows.
    std::string lines = c.text();
    // The row has to be known good before its description text is decoded.
    if (auto r = c.result(); !r) return fail(wrap("scan " + po + " correction line", r.error()));
    auto decoded = TRY_WRAP("scan " + po + " correction line", decodeDescriptionLines(lines));
    item.DescriptionLines = std::move(decoded);
    if (auto at = byID.find(correction); at != byID.end()) history[at->second].Items.push_back(std::move(item));
  }

  auto links = pool->query(
      "SELECT correction_id, previous_quotation_id, previous_source_revision, previous_quote_number, "
      "previous_customer_id, previous_customer_name, new_quotation_id, new_source_revision, new_quote_number, "
      "new_customer_id, new_customer_name FROM " +
          s + ".purchase_order_source_repairs WHERE correction_id = ANY($1::bigint[])",
      {idList});
  if (!links) return fail(wrap("load " + po + " repair links", links.error()));
  // Keyed by correction, so an entry carries at most one repair.
  std::map<std::int64_t, PurchaseOrderSourceRepair> repairs;
  for (int i = 0; i < links->size(); ++i) {
    RowCursor c(*links, i);
    std::int64_t correction = c.int64();
    PurchaseOrderSourceRepair repair;
    // Either side of a repair may lack a quotation or customer; NULL ids become 0.
    repair.PreviousQuotationID = c.int64_or_zero();
    repair.PreviousSourceRevision = static_cast<std::int16_t>(c.int64_or_zero());
    repair.PreviousQuoteNumber = c.text();
    repair.PreviousCustomerID = c.int64_or_zero();
    repair.PreviousCustomerName = c.text();
    repair.NewQuotationID = c.int64_or_zero();
    repair.NewSourceRevision = static_cast<std::int16_t>(c.int64_or_zero());
    repair.NewQuoteNumber = c.text();
    repair.NewCustomerID = c.int64_or_zero();
    repair.NewCustomerName = c.text();
    if (auto r = c.result(); !r) return fail(wrap("scan " + po + " repair link", r.error()));
    repairs[correction] = std::move(repair);
  }

  // Decisions are attached to repairs only, so a history without repairs saves this query.
  if (!repairs.empty()) {
    auto choices = pool->query("SELECT correction_id, key, choice FROM " + s +
                                   ".purchase_order_source_repair_decisions WHERE correction_id = ANY($1::bigint[]) "
                                   "ORDER BY correction_id, key",
                               {idList});
    if (!choices) return fail(wrap("load " + po + " repair choices", choices.error()));
    for (int i = 0; i < choices->size(); ++i) {
      RowCursor c(*choices, i);
      std::int64_t correction = c.int64();
      // Braced initialisers are evaluated left to right, so the key is read before the choice, as
      // the query selects them.
      apicontract::PurchaseOrderSourceRepairDecisionDTO decision{.Key = c.text(), .Choice = c.text()};
      if (auto r = c.result(); !r) return fail(wrap("scan " + po + " repair choice", r.error()));
      if (auto at = repairs.find(correction); at != repairs.end()) at->second.Decisions.push_back(std::move(decision));
    }
  }

  // Done last because the repair is moved out of the map: decisions added after this point would
  // not reach the history.
  for (auto& [correction, repair] : repairs)
    if (auto at = byID.find(correction); at != byID.end()) history[at->second].Repair = std::move(repair);
  return history;
}

}  // namespace kivo::store
