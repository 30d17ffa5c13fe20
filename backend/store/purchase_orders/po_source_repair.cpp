/*
 * Moves a saved purchase order onto another quotation revision, or shows what such a move would
 * start from. The review and the repair both load the order and the target into one
 * PurchaseOrderReview and put it through the same target check; the review reads through the pool,
 * the repair inside a transaction that holds the order's write lock. The repair then prices the
 * submitted lines with the target's tax data, checks the decisions, and writes the snapshot, the
 * order, its items and a finished reconciliation session. Each of these steps feeds the next one,
 * and a failed step returns before the commit.
 */
#include "backend/store/purchase_orders/po_source_repair.h"

#include <chrono>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/po_corrections.h"
#include "backend/store/purchase_orders/po_lines.h"
#include "backend/store/purchase_orders/po_reconciliation.h"
#include "backend/store/purchase_orders/po_reconciliation_repair.h"
#include "base/text.h"

namespace kivo::store {

namespace {

// Returns an owning string, so the result can be assigned back to the field the view was cut from.
std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

}  // namespace

// Both cases carry the unique violation code 23505, so the index name picks the sentinel. A
// violation of another index gives nothing, and the caller then wraps the raw error instead.
std::optional<Error> purchaseOrderRepairConflict(const Error& err) {
  if (is_pg_error(err, "23505", "purchase_orders_saved_number_idx")) return ErrPurchaseOrderNumberTaken;
  if (is_pg_error(err, "23505", "purchase_orders_active_quotation_idx")) return ErrSourceQuotationOccupied;
  return std::nullopt;
}

// Lets the database combine role and activity into one boolean, so an inactive administrator is
// refused like a staff user. The repair passes its own transaction here, before it takes the
// order's write lock.
Result<void> requirePurchaseOrderRepairAdmin(const Context&, Querier& q, const std::string& schema,
                                             std::int64_t actorID) {
  if (actorID <= 0) return fail(ErrSourceRepairRequiresAdmin);
  auto rows =
      TRY_WRAP("read the actor of purchase order repair",
               q.query("SELECT role = 'admin' AND is_active FROM " + schema + ".users WHERE id = $1", {actorID}));
  // An id without a user gets the same answer as a user without the role, so the caller can't tell
  // the two apart.
  if (rows.empty()) return fail(ErrSourceRepairRequiresAdmin);
  auto admin = TRY_WRAP("read the actor of purchase order repair", rows.boolean(0, 0));
  if (!admin) return fail(ErrSourceRepairRequiresAdmin);
  return {};
}

// The order of the checks decides which error is reported when several apply: same revision,
// occupied quotation, currency, then customer. A numbered order aimed at another customer's
// quotation that is already followed is therefore reported as occupied, not as locked.
Result<void> checkPurchaseOrderRepairTarget(const Context&, Querier& q, const std::string& schema,
                                            const std::string& orgID, const PurchaseOrderReview& review) {
  const PurchaseOrder& po = review.Order;
  const PurchaseOrderSource& target = review.Source;
  // Only a live link counts as already following the target. With another source state, the same
  // quotation and revision numbers go on to the checks below.
  if (po.SourceState == "live" && po.QuotationID == target.QuotationID && po.SourceRevision == target.RevisionNumber)
    return fail(ErrSourceRepairSameRevision);
  // The order's own row is left out, otherwise a move from revision 0 to revision 1 of the same
  // quotation would find itself. There is no filter on state, so a draft that follows the
  // quotation occupies it too.
  auto taken = q.query("SELECT EXISTS (SELECT 1 FROM " + schema +
                           ".purchase_orders WHERE org_id = $1 AND id <> $2 AND quotation_id = $3)",
                       {orgID, po.ID, target.QuotationID});
  const std::string failure = "check the target quotation " + std::to_string(target.QuotationID) + " occupancy";
  if (!taken) return fail(wrap(failure, taken.error()));
  // EXISTS yields one row whatever it finds, so an empty result is treated as a failure and not as
  // a free quotation.
  if (taken->empty()) return fail(wrap(failure, ErrNoRows));
  auto occupied = TRY_WRAP(failure, taken->boolean(0, 0));
  if (occupied) return fail(ErrSourceQuotationOccupied);
  // The repair's UPDATE does not write the currency, so a target in another one would leave the
  // order's amounts labelled with the wrong currency.
  if (po.Currency != target.Currency)
    return fail(wrap_detail(ErrPurchaseOrderCurrencyMismatch,
                            "record is " + text::quote(po.Currency) + ", revision is " + text::quote(target.Currency)));
  // A confirmation number ties the order to its customer. Moves between quotations of that same
  // customer stay allowed.
  if (target.CustomerID != po.CustomerID && po.ConfirmationNumber) return fail(ErrSourceRepairCustomerLocked);
  return {};
}

// Needs the order as it was read before the UPDATE; an order read later would put the new source
// into the previous_ columns too. correctionID must come from the snapshot written just before,
// and the decision rows carry the same id.
Result<void> insertPurchaseOrderSourceRepair(const Context&, Querier& q, const std::string& schema,
                                             std::int64_t correctionID, const PurchaseOrder& before,
                                             const PurchaseOrderSource& target,
                                             const std::vector<PurchaseOrderDecision>& decisions) {
  // The transaction stamp is left to the column default: it is what opens the repair window.
  auto link = q.query("INSERT INTO " + schema +
                          ".purchase_order_source_repairs (correction_id, previous_quotation_id, "
                          "previous_source_revision, previous_quote_number, previous_customer_id, "
                          "previous_customer_name, new_quotation_id, new_source_revision, new_quote_number, "
                          "new_customer_id, new_customer_name) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
                      {correctionID, before.QuotationID, before.SourceRevision, before.QuoteNumber, before.CustomerID,
                       before.CustomerName, target.QuotationID, target.RevisionNumber, target.QuoteNumber,
                       target.CustomerID, target.CustomerName});
  if (!link) return fail(wrap("store purchase order source repair link", link.error()));
  // An empty list writes no decision rows, which is normal when nothing differed. The repair has
  // validated the decisions by now, so a key given twice does not get this far.
  for (const PurchaseOrderDecision& d : decisions) {
    TRY_WRAP("store purchase order source repair decision " + text::quote(d.Key),
             q.query("INSERT INTO " + schema +
                         ".purchase_order_source_repair_decisions (correction_id, key, choice) VALUES ($1, $2, $3)",
                     {correctionID, d.Key, d.Choice}));
  }
  return {};
}

// Needs no actor and takes no lock, so its answer can be out of date by the time a repair is sent.
// The repair therefore runs the same target check again under its lock.
Result<PurchaseOrderReview> ReviewPurchaseOrderSource(const Store& store, const Context& ctx,
                                                      std::int64_t purchaseOrderID, std::int64_t quotationID,
                                                      std::int16_t revision) {
  Organization org = TRY(RequireOrg(store, ctx));
  if (purchaseOrderID < 1) return fail(ErrPurchaseOrderNotFound);
  // Revision 0 is a valid target; only negative numbers are refused.
  if (quotationID < 1 || revision < 0)
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "invalid target quotation revision"));
  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();
  PurchaseOrderReview review;
  review.Order = TRY(getPurchaseOrder(ctx, *pool, schema, org.ID, purchaseOrderID));
  // The repair gets this state check from lockPurchaseOrderWrite; without a lock it has to be made
  // here.
  if (review.Order.State != "saved") return fail(ErrPurchaseOrderNotSaved);
  review.Source = TRY(loadPurchaseOrderSourceDetail(ctx, *pool, schema, quotationID, revision));
  TRY(checkPurchaseOrderRepairTarget(ctx, *pool, schema, org.ID, review));
  review.DocumentState = TRY(purchaseOrderDocumentState(ctx, *pool, schema, purchaseOrderID));
  return review;
}

// Refuses bad input before a transaction is opened, then goes through administrator, lock, target,
// lines and decisions before the first write. The order's version must still equal ExpectedVersion
// when the lock is taken.
Result<PurchaseOrder> RepairPurchaseOrderSource(const Store& store, const Context& ctx,
                                                const PurchaseOrderSourceRepairInput& input) {
  Organization org = TRY(RequireOrg(store, ctx));
  // A working copy, because the input is const while the texts are trimmed and the lines
  // renumbered below.
  PurchaseOrderUpdate in = input.Update;
  if (in.ID < 1) return fail(ErrPurchaseOrderNotFound);
  if (input.QuotationID <= 0)
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "a target quotation is required"));
  if (input.RevisionNumber < 0)
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "the target revision must not be negative"));
  in.PONumber = trimmed(in.PONumber);
  in.PaymentTerms = trimmed(in.PaymentTerms);
  in.Incoterms = trimmed(in.Incoterms);
  const std::string reason = trimmed(input.Reason);
  if (reason.empty()) return fail(ErrSourceRepairReasonRequired);
  // Counts code points and not bytes: 500 two-byte letters take 1000 bytes and still fit.
  if (text::code_points(reason) > kSourceRepairReasonMax)
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "the repair reason must be at most " +
                                                              std::to_string(kSourceRepairReasonMax) + " characters"));
  TRY(validateSavedPurchaseOrderUpdateInput(in));

  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();
  auto tx = TRY_WRAP("begin purchase order source repair", pool->begin());

  TRY(requirePurchaseOrderRepairAdmin(ctx, tx, schema, in.UpdatedBy));
  // Must come before the order is read, so that the snapshot, the comparison and the UPDATE all
  // rest on the same version of the row.
  TRY(lockPurchaseOrderWrite(ctx, tx, schema, org.ID, in.ID, in.ExpectedVersion, "saved"));
  PurchaseOrderReview review;
  review.Order = TRY(getPurchaseOrder(ctx, tx, schema, org.ID, in.ID));
  // Refers into review, which is not loaded again, so it keeps the order's old state through the
  // writes below. The snapshot, the link row and the seed rely on that.
  const PurchaseOrder& before = review.Order;
  review.Source = TRY(loadPurchaseOrderSourceDetail(ctx, tx, schema, input.QuotationID, input.RevisionNumber));
  const PurchaseOrderSource& target = review.Source;
  TRY(checkPurchaseOrderRepairTarget(ctx, tx, schema, org.ID, review));

  for (std::size_t k = 0; k < in.Items.size(); ++k) in.Items[k].LineNumber = static_cast<std::int64_t>(k + 1);
  TRY(validatePurchaseOrderReferences(ctx, tx, schema, target.QuotationID, target.RevisionNumber, in.Items));
  // The rate comes from the target's tax fields, not from the order or the request; 1100 basis
  // points are 11 percent.
  const std::int16_t ppnBps =
      TRY(PurchaseOrderPPNBps(target.TaxZone, target.TaxType, target.ServiceCategory, target.TaxCategory));
  // The 0 and the empty text stand for no adjustment, in step with adjustment_minor and
  // adjustment_reason in the UPDATE.
  PricedPurchaseOrderLines priced =
      TRY(calculatePurchaseOrderLines(in.Items, in.DiscountPercent, 0, "", ppnBps));
  const PurchaseOrderComparison comparison =
      ComparePurchaseOrder(in.PaymentTerms, in.Incoterms, in.DiscountPercent, priced.Lines, target);
  TRY(ValidatePurchaseOrderDecisions(input.Decisions, input.AcknowledgedMissing, input.AcknowledgedExtra, comparison));
  // Read before the new session is inserted, since afterwards the latest identities would be those
  // of the repair itself.
  std::vector<POReconciliationLineIdentity> identities =
      TRY(loadLatestReconciliationIdentitiesTx(ctx, tx, schema, org.ID, in.ID));

  // Snapshot, link row and the record's update open the repair window, in this order; nothing may
  // update the record again before the last item of the new generation is written.
  const std::int64_t correctionID =
      TRY(insertPurchaseOrderCorrection(ctx, tx, schema, org.ID, in.UpdatedBy, before, kSnapshotSourceRepair, reason));
  TRY(insertPurchaseOrderSourceRepair(ctx, tx, schema, correctionID, before, target, input.Decisions));

  // For the same customer the order keeps its stored name and takes the billing address from the
  // request. For another customer both come from the target, and the request's billing address is
  // ignored.
  const bool sameCustomer = target.CustomerID == before.CustomerID;
  const std::string customerName = sameCustomer ? before.CustomerName : target.CustomerName;
  const std::string billing = sameCustomer ? in.BillingAddress : target.BillingAddress;
  const PurchaseOrderCalculation& calc = priced.Calculation;
  const std::string id = std::to_string(in.ID);
  // The former_ columns are cleared because the quotation columns hold a live link again. A
  // received date left out keeps the stored one, while the requested delivery date is overwritten
  // as given. The printed_ amounts are copied from the target, and the subtotal, tax and grand
  // total are calculated from the submitted lines, so the two sets may differ. The version is not
  // set here but read back with RETURNING.
  auto updated = tx.query(
      "UPDATE " + schema +
          ".purchase_orders SET quotation_id = $3, source_revision = $4, former_quotation_id = NULL, "
          "former_quotation_uuid = NULL, former_quote_number = NULL, former_source_revision = NULL, customer_id = $5, "
          "customer_name = $6, billing_address = $7, delivery_address = $8, ship_to_code = $9, contact_email = $10, "
          "contact_phone = $11, po_number = $12, po_number_key = $13, po_date = $14::date, "
          "requested_delivery_date = $15::date, received_date = COALESCE($16::date, received_date), "
          "payment_terms = $17, incoterms = $18, tax_zone = $19, tax_category = $20, tax_type = $21, "
          "service_category = $22, ppn_bps = $23, discount_percent = $24, subtotal_minor = $25, discount_minor = 0, "
          "ppn_minor = $26, adjustment_minor = 0, adjustment_reason = '', grand_total_minor = $27, "
          "printed_subtotal_minor = $28, printed_discount_minor = $29, printed_ppn_minor = $30, "
          "printed_grand_total_minor = $31, updated_by = $32, updated_at = NOW() "
          "WHERE id = $1 AND org_id = $2 AND state = 'saved' RETURNING version",
      {in.ID,
       org.ID,
       target.QuotationID,
       target.RevisionNumber,
       target.CustomerID,
       customerName,
       billing,
       in.DeliveryAddress,
       in.ShipToCode,
       in.ContactEmail,
       in.ContactPhone,
       in.PONumber,
       PurchaseOrderNumberKey(in.PONumber),
       purchaseOrderDateParam(in.PODate),
       purchaseOrderDateParam(in.RequestedDeliveryDate),
       purchaseOrderDateParam(in.ReceivedDate),
       in.PaymentTerms,
       in.Incoterms,
       target.TaxZone,
       target.TaxCategory,
       target.TaxType,
       target.ServiceCategory,
       ppnBps,
       in.DiscountPercent,
       calc.SubtotalMinor,
       calc.PpnMinor,
       calc.GrandTotalMinor,
       target.PrintedSubtotalMinor,
       target.PrintedDiscountMinor,
       target.PrintedPpnMinor,
       target.PrintedGrandTotalMinor,
       in.UpdatedBy});
  if (!updated) {
    // The occupancy check above can pass while another transaction takes the quotation; the unique
    // index then catches it here, and the caller sees the same error as from the check.
    if (auto conflict = purchaseOrderRepairConflict(updated.error())) return fail(*conflict);
    return fail(wrap("repair purchase order " + id + " source", updated.error()));
  }
  if (updated->empty()) return fail(ErrPurchaseOrderNotSaved);
  auto version = TRY_WRAP("repair purchase order " + id + " source", updated->int64(0, 0));

  // The seed needs both results: the items as stored, with their ids, and the items that were
  // removed.
  ReplacedPurchaseOrderItems replaced = TRY(replacePurchaseOrderItems(ctx, tx, schema, org.ID, in.ID, priced.Lines));
  RepairSeed seed = TRY(buildRepairReconciliationSeed(RepairSeedInput{
      .Submitted = priced.Lines,
      .Stored = replaced.Saved,
      .Removed = replaced.Removed,
      .Before = before,
      .LatestIdentities = identities,
      .Source = target,
      .PaymentTerms = in.PaymentTerms,
      .Incoterms = in.Incoterms,
      .DiscountPercent = in.DiscountPercent,
      .Decisions = input.Decisions,
      .AcknowledgedMissing = input.AcknowledgedMissing,
      .AcknowledgedExtra = input.AcknowledgedExtra,
      .ActorID = in.UpdatedBy,
      .At = now(),
  }));
  // Retires the earlier sessions before the new one is inserted, so the repair's generation ends
  // up as the active one.
  TRY(deactivateReconciliationSessionsTx(ctx, tx, schema, org.ID, in.ID));
  const std::int64_t generation = TRY(nextReconciliationGeneration(ctx, tx, schema, org.ID, in.ID));
  // Stores the version returned by the UPDATE and the correction id, which tie the session to this
  // repair.
  const std::int64_t sessionID = TRY(insertTerminalReconciliationSessionTx(
      ctx, tx, schema, org.ID, in.ID, target, generation, version, seed.Identities, correctionID, in.UpdatedBy));
  TRY(insertRepairReconciliationItemsTx(ctx, tx, schema, org.ID, in.ID, sessionID, seed.Items));

  // Read before the commit, so the result is what this repair wrote, and a failed read ends the
  // repair without committing it.
  PurchaseOrder after = TRY(getPurchaseOrder(ctx, tx, schema, org.ID, in.ID));
  if (auto c = tx.commit(); !c) return fail(wrap("commit purchase order source repair", c.error()));
  return after;
}

}  // namespace kivo::store
