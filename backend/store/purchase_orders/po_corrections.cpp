/*
 * Corrects a saved purchase order and stores the version it replaces in the same transaction.
 * CorrectPurchaseOrder first checks what it can without the database, then locks the order's row,
 * reads the stored record, writes the snapshot from it, updates the header, replaces the lines and
 * reads the result back before committing. The snapshot writer works on the caller's Querier, so
 * its rows are kept or dropped together with the write they document. The order of steps matters:
 * once the row is updated, the replaced values can no longer be read from it.
 */
#include "backend/store/purchase_orders/po_corrections.h"

#include <chrono>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_finalize.h"  // PurchaseOrderNumberKey
#include "backend/store/purchase_orders/po_lines.h"
#include "base/text.h"

namespace kivo::store {

namespace {

// Returns an owned string, so the result can be assigned back to the very field it was made from.
// Unicode spaces such as U+3000 are removed as well as ASCII ones.
std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

}  // namespace

// No active document is a success holding an empty optional; an error means that the read itself
// failed. The PDF bytes are not loaded, since a snapshot keeps just the version, hash and
// filename.
Result<std::optional<PurchaseOrderCorrectionAttachment>> loadActivePurchaseOrderAttachment(
    const Context&, Querier& q, const std::string& schema, std::int64_t purchaseOrderID) {
  const std::string failure = "read the active document of purchase order " + std::to_string(purchaseOrderID);
  auto rows = TRY_WRAP(failure, q.query("SELECT version, sha256, original_filename FROM " + schema +
                                            ".purchase_order_documents WHERE purchase_order_id = $1 AND active",
                                        {purchaseOrderID}));
  if (rows.empty()) return std::optional<PurchaseOrderCorrectionAttachment>{};
  // Row 0 alone is used, so this counts on an order having at most one active document.
  auto version = TRY_WRAP(failure, rows.int64(0, 0));
  return std::optional<PurchaseOrderCorrectionAttachment>{
      PurchaseOrderCorrectionAttachment{.SHA256 = std::string(rows.text(0, 1)),
                                        .Filename = std::string(rows.text(0, 2)),
                                        .Version = static_cast<std::int32_t>(version)}};
}

// The record is taken from po as passed and not read again here, so po must have been read under
// the row lock. The header goes in first because its id ties the lines to it.
Result<std::int64_t> insertPurchaseOrderCorrection(const Context& ctx, Querier& q, const std::string& schema,
                                                   const std::string& orgID, std::int64_t actor,
                                                   const PurchaseOrder& po, std::string_view kind,
                                                   std::string_view reason) {
  // Checked before the first query, so no snapshot is stored without a user behind it.
  if (actor <= 0) return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "the actor is required"));
  auto attachment = TRY(loadActivePurchaseOrderAttachment(ctx, q, schema, po.ID));

  // Without a live source the snapshot names none: a former link is not the record's source.
  const bool live = po.SourceState == "live";
  // Columns, placeholders and values are matched by position alone: a field added in one list must
  // be added at the same place in the others. The resulting version is written as po.Version + 1
  // before the order is updated, so the write that follows must move the version by exactly one.
  // An order at version 4 is recorded as 4 to 5.
  auto snapshot = query_row(
      q,
      "INSERT INTO " + schema +
          ".purchase_order_corrections (org_id, purchase_order_id, previous_version, resulting_version, kind, state, "
          "reason, actor, quotation_id, source_revision, quote_number, customer_id, customer_name, currency, tax_zone, "
          "tax_category, billing_address, delivery_address, ship_to_code, contact_email, contact_phone, po_number, "
          "po_date, received_date, requested_delivery_date, payment_terms, incoterms, discount_percent, subtotal_minor, "
          "discount_minor, ppn_bps, ppn_minor, adjustment_minor, adjustment_reason, grand_total_minor, "
          "attachment_version, attachment_sha256, attachment_filename) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
          "$10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23::date, $24::date, $25::date, $26, $27, "
          "$28, $29, $30, $31, $32, $33, $34, $35, $36, $37, $38) RETURNING id",
      {orgID,
       po.ID,
       po.Version,
       po.Version + 1,
       kind,
       po.State,
       reason,
       actor,
       live ? Param(po.QuotationID) : Param(nullptr),
       live ? Param(po.SourceRevision) : Param(nullptr),
       po.QuoteNumber,
       live ? Param(po.CustomerID) : Param(nullptr),
       po.CustomerName,
       po.Currency,
       po.TaxZone,
       po.TaxCategory,
       po.BillingAddress,
       po.DeliveryAddress,
       po.ShipToCode,
       po.ContactEmail,
       po.ContactPhone,
       nilIfEmptyString(po.PONumber),
       purchaseOrderDateParam(po.PODate),
       purchaseOrderDateParam(po.ReceivedDate),
       purchaseOrderDateParam(po.RequestedDeliveryDate),
       po.PaymentTerms,
       po.Incoterms,
       0,
       po.SubtotalMinor,
       po.DiscountMinor,
       po.PpnBps,
       po.PpnMinor,
       0,
       "",
       po.GrandTotalMinor,
       attachment ? Param(attachment->Version) : Param(nullptr),
       attachment ? Param(attachment->SHA256) : Param(nullptr),
       attachment ? Param(attachment->Filename) : Param(nullptr)});
  if (!snapshot) return fail(wrap("store purchase order correction snapshot", snapshot.error()));
  auto id = TRY_WRAP("store purchase order correction snapshot", snapshot->int64(0, 0));

  // The stored figures are copied and not calculated again, so the snapshot shows what the order
  // really held even if the calculation rules change later.
  for (const PurchaseOrderItem& line : po.Items) {
    // The description lines travel as JSON text and are cast to jsonb by the statement.
    auto r = q.query(
        "INSERT INTO " + schema +
            ".purchase_order_correction_items (correction_id, line_number, description, quotation_item_no, "
            "quotation_sub_no, quantity_scaled, uom, unit_price_minor, discount_enabled, discount_percent, "
            "gross_minor, discount_minor, net_minor, group_key, parent_description, description_lines) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16::jsonb)",
        {id, line.LineNumber, line.Description, line.QuotationItemNo ? Param(*line.QuotationItemNo) : Param(nullptr),
         line.QuotationSubNo ? Param(*line.QuotationSubNo) : Param(nullptr), line.QuantityScaled, line.UoM,
         line.UnitPriceMinor, line.DiscountEnabled, line.DiscountPercent, line.GrossMinor, line.DiscountMinor,
         line.NetMinor, line.GroupKey, line.ParentDescription, encodeDescriptionLines(line.DescriptionLines)});
    if (!r)
      return fail(wrap("store purchase order correction line " + std::to_string(line.LineNumber), r.error()));
  }
  return id;
}

// A stale version comes back as a successful result with Conflict set, so callers must look at the
// result and not just at the error.
Result<PurchaseOrderWriteResult> CorrectPurchaseOrder(const Store& store, const Context& ctx,
                                                      const PurchaseOrderCorrectionInput& input) {
  Organization org = TRY(RequireOrg(store, ctx));
  if (input.Update.ID < 1) return fail(ErrPurchaseOrderNotFound);

  // Trimming works on a copy and comes before validation, so a PO number made of spaces counts as
  // missing and padding does not use up the reason's limit.
  PurchaseOrderUpdate in = input.Update;
  in.PONumber = trimmed(in.PONumber);
  in.PaymentTerms = trimmed(in.PaymentTerms);
  in.Incoterms = trimmed(in.Incoterms);
  const std::string reason = trimmed(input.Reason);
  if (reason.empty()) return fail(ErrCorrectionReasonRequired);
  // The limit counts code points, not bytes: 500 times "é" is 1000 bytes in UTF-8 and still
  // passes.
  if (text::code_points(reason) > kCorrectionReasonMax)
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "the correction reason must be at most " +
                                                              std::to_string(kCorrectionReasonMax) + " characters"));
  // Runs before a transaction is opened, so bad input is refused without taking the row lock.
  TRY(validateSavedPurchaseOrderUpdateInput(in));

  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();
  auto tx = TRY_WRAP("begin purchase order correction", pool->begin());

  // The lock is held until the transaction ends. A second writer waits here and then has its
  // expected version compared with what the first one committed.
  auto lock = lockPurchaseOrderWrite(ctx, tx, schema, org.ID, in.ID, in.ExpectedVersion, "saved");
  if (!lock) return purchaseOrderWriteOutcome(lock.error());
  if (lock->SourceMissing) return fail(ErrPurchaseOrderNoLiveSource);

  // Read after the lock, so no other writer can change the order between this read and the
  // snapshot.
  PurchaseOrder before = TRY(getPurchaseOrder(ctx, tx, schema, org.ID, in.ID));
  // Written before the references, the prices and the PO number are checked. A refusal in those
  // later steps returns without a commit, and the snapshot goes with it.
  TRY(insertPurchaseOrderCorrection(ctx, tx, schema, org.ID, in.UpdatedBy, before, kSnapshotCorrection, reason));
  // The items are checked against the quotation and revision found under the lock, not against
  // anything the input says about its source.
  TRY(validatePurchaseOrderReferences(ctx, tx, schema, lock->QuotationID, lock->SourceRevision, in.Items));
  // Priced at the stored PPN rate: 3 units at 1000 and 1100 basis points give 3000, 330 and 3330.
  PricedPurchaseOrderLines priced =
      TRY(calculatePurchaseOrderLines(in.Items, in.DiscountPercent, in.AdjustmentMinor, in.AdjustmentReason, lock->PpnBps));

  // The basis is the stored one: a correction never moves the currency or the tax treatment.
  PurchaseOrderBasis basis{.Currency = lock->Currency,
                           .TaxZone = lock->TaxZone,
                           .TaxType = lock->TaxType,
                           .ServiceCategory = lock->ServiceCategory,
                           .TaxCategory = lock->TaxCategory,
                           .PpnBps = lock->PpnBps};
  // The key is a lower-case form of the number, so "PO-NEW-40" becomes "po-new-40" and numbers
  // that differ just in case count as the same.
  const std::string key = PurchaseOrderNumberKey(in.PONumber);
  TRY(updatePurchaseOrderEditable(ctx, tx, schema, org.ID, std::nullopt, in, priced.Calculation, basis, key));
  TRY(replacePurchaseOrderItems(ctx, tx, schema, org.ID, in.ID, priced.Lines));
  // Read inside the transaction, so the answer carries the new version and the figures this write
  // stored, not those of a later writer.
  PurchaseOrder after = TRY(getPurchaseOrder(ctx, tx, schema, org.ID, in.ID));
  if (auto c = tx.commit(); !c) return fail(wrap("commit purchase order correction", c.error()));
  return PurchaseOrderWriteResult{.Order = std::move(after)};
}

}  // namespace kivo::store
