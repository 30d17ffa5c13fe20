/*
 * Attaches a quotation revision to a draft purchase order that has no live source. The preview
 * gathers the order, the revision, the document state and both tax bases without locking, so its
 * answer can be outdated by the time the user confirms. The link therefore loads and checks again
 * in one transaction while holding the order's row lock. It then settles the tax basis, checks the
 * user's decisions against a fresh comparison, updates the order and starts a new reconciliation
 * session. The order and its session change together or not at all.
 */
#include "backend/store/purchase_orders/po_draft_link.h"

#include <utility>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/po_lines.h"
#include "backend/store/purchase_orders/po_reconciliation.h"
#include "backend/store/purchase_orders/po_reconciliation_lines.h"
#include "base/text.h"

namespace kivo::store {

KIVO_RECORD_FIELDS(PurchaseOrderDraftLinkInput, KIVO_F(ID), KIVO_F(ExpectedVersion), KIVO_F(QuotationID),
                   KIVO_F(RevisionNumber), KIVO_F(Decisions), KIVO_F(AcknowledgedMissing), KIVO_F(AcknowledgedExtra),
                   KIVO_F(UpdatedBy), KIVO_F(TaxChoice))

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

// Shared by the preview and the link, so both refuse a bad target in the same words.
Error invalidTarget() { return wrap_detail(ErrPurchaseOrderDraftInvalid, "invalid target quotation revision"); }

PurchaseOrderDraftTaxBasis draftBasis(const PurchaseOrder& po) {
  return {po.TaxZone, po.TaxType, po.ServiceCategory, po.TaxCategory, po.PpnBps};
}

// The same five values as draftBasis, but from the locked row, so they cannot change before the
// commit.
PurchaseOrderDraftTaxBasis lockedBasis(const purchaseOrderWriteLock& row) {
  return {row.TaxZone, row.TaxType, row.ServiceCategory, row.TaxCategory, row.PpnBps};
}

// Leaves PpnBps out: the session item records the tax fields, not the rate.
POReconciliationTaxBasis canonical(const PurchaseOrderDraftTaxBasis& b) {
  return reconciliationTaxTriple(b.TaxZone, b.TaxType, b.ServiceCategory, b.TaxCategory);
}

// The link's own refusals and failures; the caller turns a conflict or a saved record into a result.
Result<PurchaseOrder> linkDraft(const Store& store, const Context& ctx, const std::string& orgID,
                                const PurchaseOrderDraftLinkInput& in) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();
  // Nothing written below takes effect before the commit at the end, so any refusal on the way
  // leaves the order as it was.
  auto begun = TRY_WRAP("begin draft source link", pool->begin());
  Tx tx = std::move(begun);

  // Held to commit: a concurrent draft save or a second link of this draft waits, then meets the
  // raised version.
  const purchaseOrderWriteLock row =
      TRY(lockPurchaseOrderWrite(ctx, tx, schema, orgID, in.ID, in.ExpectedVersion, "draft"));
  // Only a live source blocks the link. A draft whose source is gone may be linked again, and the
  // update then clears its former_ columns.
  if (row.SourceState == "live") return fail(ErrDraftLinkHasSource);

  // Read after the lock and through the same transaction, so the lines and discounts belong to the
  // locked version.
  const PurchaseOrder draft = TRY(getPurchaseOrder(ctx, tx, schema, orgID, in.ID));
  const PurchaseOrderSource source =
      TRY(loadPurchaseOrderSourceDetail(ctx, tx, schema, in.QuotationID, in.RevisionNumber));
  TRY(checkDraftLinkTargetAvailable(ctx, tx, schema, orgID, in.ID, source.QuotationID));
  // The draft's amounts are kept as entered and never converted, so both sides must already share
  // a currency.
  if (row.Currency != source.Currency)
    return fail(wrap_detail(ErrPurchaseOrderCurrencyMismatch,
                            "record is " + text::quote(row.Currency) + ", revision is " + text::quote(source.Currency)));

  const PurchaseOrderDraftTaxBasis ownBasis = lockedBasis(row);
  const PurchaseOrderDraftTaxBasis sourceBasis = TRY(taxBasisFromSource(source));
  const std::string choice = trimmed(in.TaxChoice);
  // A named choice wins even when the bases agree. A blank choice passes only when the four tax
  // fields match; if, say, just the tax zone differs, the user has to choose. Any other text is
  // refused.
  PurchaseOrderDraftTaxBasis chosen;
  if (choice == kDraftLinkTaxChoiceKeep) {
    chosen = ownBasis;
  } else if (choice == kDraftLinkTaxChoiceSource) {
    chosen = sourceBasis;
  } else if (!choice.empty()) {
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "the tax choice must be " +
                                                              text::quote(kDraftLinkTaxChoiceKeep) + " or " +
                                                              text::quote(kDraftLinkTaxChoiceSource)));
  } else if (!taxBasisDiffers(ownBasis, sourceBasis)) {
    chosen = ownBasis;
  } else {
    return fail(ErrDraftLinkTaxChoiceRequired);
  }
  // Both bases arrive with a rate, but the draft's is the stored one. Deriving it again from the
  // chosen fields keeps the totals in step with the basis that is saved.
  chosen.PpnBps =
      TRY(PurchaseOrderPPNBps(chosen.TaxZone, chosen.TaxType, chosen.ServiceCategory, chosen.TaxCategory));

  TRY(validatePurchaseOrderReferences(ctx, tx, schema, source.QuotationID, source.RevisionNumber, draft.Items));
  // Only the totals are recalculated; the stored lines stay as the user entered them.
  const PricedPurchaseOrderLines priced = TRY(calculatePurchaseOrderLines(
      draft.Items, draft.DiscountPercent, draft.AdjustmentMinor, draft.AdjustmentReason, chosen.PpnBps));
  // Built here from the locked draft and the revision just loaded. Decisions the user made on an
  // earlier preview are accepted only if they still fit this comparison.
  const PurchaseOrderComparison comparison =
      ComparePurchaseOrder(draft.PaymentTerms, draft.Incoterms, draft.DiscountPercent, priced.Lines, source);
  TRY(ValidatePurchaseOrderDecisions(in.Decisions, in.AcknowledgedMissing, in.AcknowledgedExtra, comparison));

  const PurchaseOrderCalculation& calc = priced.Calculation;
  // The values must keep the order of their numbers; $1 and $2 belong to the WHERE clause. The
  // customer and the printed totals come from the quotation, the calculated totals from the
  // draft's lines, and the billing address stays the draft's. The WHERE clause repeats the draft
  // and no-source conditions, so a row that fails them is not changed.
  auto updated = tx.query(
      "UPDATE " + schema +
          ".purchase_orders SET quotation_id = $3, source_revision = $4, former_quotation_id = NULL, "
          "former_quotation_uuid = NULL, former_quote_number = NULL, former_source_revision = NULL, customer_id = $5, "
          "customer_name = $6, billing_address = $7, tax_zone = $8, tax_type = $9, service_category = $10, "
          "tax_category = $11, ppn_bps = $12, subtotal_minor = $13, discount_minor = $14, ppn_minor = $15, "
          "adjustment_minor = $16, adjustment_reason = $17, grand_total_minor = $18, printed_subtotal_minor = $19, "
          "printed_discount_minor = $20, printed_ppn_minor = $21, printed_grand_total_minor = $22, updated_by = $23, "
          "updated_at = NOW() WHERE id = $1 AND org_id = $2 AND state = 'draft' AND quotation_id IS NULL",
      {in.ID, orgID, source.QuotationID, source.RevisionNumber, source.CustomerID, source.CustomerName,
       draft.BillingAddress, chosen.TaxZone, chosen.TaxType, chosen.ServiceCategory, chosen.TaxCategory, calc.PpnBps,
       calc.SubtotalMinor, calc.DiscountMinor, calc.PpnMinor, calc.AdjustmentMinor, calc.AdjustmentReason,
       calc.GrandTotalMinor, source.PrintedSubtotalMinor, source.PrintedDiscountMinor, source.PrintedPpnMinor,
       source.PrintedGrandTotalMinor, in.UpdatedBy});
  if (!updated) {
    // Another organization's order can hold the quotation where the occupancy check cannot see it.
    if (auto conflict = purchaseOrderRepairConflict(updated.error())) return fail(*conflict);
    return fail(wrap("link purchase order " + std::to_string(in.ID) + " source", updated.error()));
  }
  // No row matched the conditions, which is answered as the order not being a draft.
  if (updated->affected() != 1) return fail(ErrPurchaseOrderNotDraft);
  // An order locked at version 4 is linked as version 5, and the new session is tied to that
  // number.
  const std::int64_t linkedVersion = row.Version + 1;  // the version trigger's one step

  // The generation is taken and the order's earlier sessions are deactivated before the new one is
  // created, so the new session is not deactivated with them.
  const std::int64_t generation = TRY(nextReconciliationGeneration(ctx, tx, schema, orgID, in.ID));
  TRY(deactivateReconciliationSessionsTx(ctx, tx, schema, orgID, in.ID));
  const std::int64_t sessionID =
      TRY(createReconciliationSessionTx(ctx, tx, schema, orgID, in.ID, source.QuotationID, source.RevisionNumber,
                                        source.RevisionID, generation, in.UpdatedBy, linkedVersion));
  // The lines read before the update still hold, since linking changes no line.
  TRY(seedReconciliationLineIdentitiesTx(ctx, tx, schema, orgID, sessionID, draft.Items));
  // Recorded even when both bases agree, so the session always says how the basis was settled.
  TRY(seedLinkTaxBasisItemTx(ctx, tx, schema, orgID, sessionID, in.ID, canonical(chosen), canonical(sourceBasis),
                             choice == kDraftLinkTaxChoiceSource ? "used_quotation" : "kept_po", in.UpdatedBy));

  // Read back after the update, so the answer shows the linked source, the new totals and the
  // raised version.
  PurchaseOrder linked = TRY(getPurchaseOrder(ctx, tx, schema, orgID, in.ID));
  if (auto c = tx.commit(); !c) return fail(wrap("commit draft source link", c.error()));
  return linked;
}

}  // namespace

// Derives the rate from the revision's four tax fields, and fails when they give no valid rate.
Result<PurchaseOrderDraftTaxBasis> taxBasisFromSource(const PurchaseOrderSource& source) {
  auto rate = PurchaseOrderPPNBps(source.TaxZone, source.TaxType, source.ServiceCategory, source.TaxCategory);
  if (!rate) return fail(rate.error());
  return PurchaseOrderDraftTaxBasis{source.TaxZone, source.TaxType, source.ServiceCategory, source.TaxCategory, *rate};
}

// Outer spaces do not count, so "NonFTZ " equals "NonFTZ", but letter case does. PpnBps is not
// compared: a different rate alone does not ask the user for a choice.
bool taxBasisDiffers(const PurchaseOrderDraftTaxBasis& a, const PurchaseOrderDraftTaxBasis& b) {
  return trimmed(a.TaxZone) != trimmed(b.TaxZone) || trimmed(a.TaxType) != trimmed(b.TaxType) ||
         trimmed(a.ServiceCategory) != trimmed(b.ServiceCategory) || trimmed(a.TaxCategory) != trimmed(b.TaxCategory);
}

// Looks for another order of the same organization on this quotation, whatever its state or
// revision; the order being linked is left out. It takes no lock, so linkDraft also checks the
// update's error for a conflict.
Result<void> checkDraftLinkTargetAvailable(const Context&, Querier& q, const std::string& schema,
                                           const std::string& orgID, std::int64_t purchaseOrderID,
                                           std::int64_t quotationID) {
  auto rows = q.query("SELECT EXISTS (SELECT 1 FROM " + schema +
                          ".purchase_orders WHERE org_id = $1 AND quotation_id = $2 AND id <> $3)",
                      {orgID, quotationID, purchaseOrderID});
  const std::string failure = "check the target quotation " + std::to_string(quotationID) + " occupancy";
  if (!rows) return fail(wrap(failure, rows.error()));
  // EXISTS gives one row either way, so an empty result is a failure and must not be read as a
  // free quotation.
  if (rows->empty()) return fail(wrap(failure, ErrNoRows));
  auto occupied = TRY_WRAP(failure, rows->boolean(0, 0));
  if (occupied) return fail(ErrSourceQuotationOccupied);
  return {};
}

Result<PurchaseOrderDraftLinkReview> PreviewPurchaseOrderDraftLink(const Store& store, const Context& ctx,
                                                                   std::int64_t purchaseOrderID,
                                                                   std::int64_t quotationID, std::int16_t revision) {
  Organization org = TRY(RequireOrg(store, ctx));
  if (purchaseOrderID < 1) return fail(ErrPurchaseOrderNotFound);
  // Revision 0 is valid; only negative numbers are refused.
  if (quotationID < 1 || revision < 0) return fail(invalidTarget());
  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();

  PurchaseOrderDraftLinkReview review;
  review.Order = TRY(getPurchaseOrder(ctx, *pool, schema, org.ID, purchaseOrderID));
  if (review.Order.State != "draft") return fail(ErrPurchaseOrderNotDraft);
  if (review.Order.SourceState == "live") return fail(ErrDraftLinkHasSource);
  review.Source = TRY(loadPurchaseOrderSourceDetail(ctx, *pool, schema, quotationID, revision));
  TRY(checkDraftLinkTargetAvailable(ctx, *pool, schema, org.ID, purchaseOrderID, review.Source.QuotationID));
  review.DocumentState = TRY(purchaseOrderDocumentState(ctx, *pool, schema, purchaseOrderID));
  review.DraftTax = draftBasis(review.Order);
  review.SourceTax = TRY(taxBasisFromSource(review.Source));
  // The same test that linkDraft applies to a blank choice, so the user is asked exactly when a
  // blank choice would be refused for these values.
  review.TaxChoiceRequired = taxBasisDiffers(review.DraftTax, review.SourceTax);
  return review;
}

// Checks the arguments before a transaction is opened, then leaves the work to linkDraft.
Result<PurchaseOrderWriteResult> LinkPurchaseOrderDraftSource(const Store& store, const Context& ctx,
                                                              PurchaseOrderDraftLinkInput in) {
  Organization org = TRY(RequireOrg(store, ctx));
  if (in.ID < 1) return fail(ErrPurchaseOrderNotFound);
  if (in.QuotationID < 1 || in.RevisionNumber < 0) return fail(invalidTarget());
  if (in.UpdatedBy < 1) return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "the actor is required"));
  in.TaxChoice = trimmed(in.TaxChoice);

  auto linked = linkDraft(store, ctx, org.ID, in);
  // Not each refusal stays an error: purchaseOrderWriteOutcome turns a conflict or an already
  // saved record into a result for the caller.
  if (!linked) return purchaseOrderWriteOutcome(linked.error());
  return PurchaseOrderWriteResult{.Order = std::move(*linked)};
}

}  // namespace kivo::store
