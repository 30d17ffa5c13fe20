/*
 * Turns a draft with a live source into a saved purchase order, and provides the review read that
 * precedes it. The review reads the order, its source revision and its document state, while the
 * final save locks the row and checks everything again, because the draft may have changed since.
 * The save runs from checks and pricing through the comparison with the source and the
 * reconciliation gate to the writes, all in one transaction. Both paths share the source match and
 * document state checks.
 */
#include "backend/store/purchase_orders/po_finalize.h"

#include <chrono>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_corrections.h"
#include "backend/store/purchase_orders/po_lines.h"
#include "backend/store/purchase_orders/po_numbers.h"
#include "backend/store/purchase_orders/po_reconciliation_gate.h"
#include "base/text.h"

namespace kivo::store {


namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

}  // namespace

// Numbers that differ only in case or outer blanks get the same key: " PO-1 " and "po-1" both
// become "po-1".
std::string PurchaseOrderNumberKey(std::string_view poNumber) {
  return text::to_lower(text::trim_unicode_space(poNumber));
}

// 23505 is PostgreSQL's unique violation. The index name is matched too, so a duplicate on another
// index is not reported as a taken number; renaming the index in the schema requires a change
// here.
bool isSavedPurchaseOrderNumberConflict(const Error& err) {
  return is_pg_error(err, "23505", "purchase_orders_saved_number_idx");
}

// Only active documents count, so an order whose documents are all inactive reads as having none.
// EXISTS always yields one row, which makes an empty result a failure and not an answer of none.
Result<std::string> purchaseOrderDocumentState(const Context&, Querier& q, const std::string& schema,
                                               std::int64_t purchaseOrderID) {
  auto rows = q.query("SELECT EXISTS (SELECT 1 FROM " + schema +
                          ".purchase_order_documents WHERE purchase_order_id = $1 AND active)",
                      {purchaseOrderID});
  const std::string failure = "read purchase order " + std::to_string(purchaseOrderID) + " document state";
  if (!rows) return fail(wrap(failure, rows.error()));
  if (rows->empty()) return fail(wrap(failure, ErrNoRows));
  auto attached = TRY_WRAP(failure, rows->boolean(0, 0));
  return std::string(attached ? kDocumentAttached : kDocumentNone);
}

// Compares the currency first, then the customer, both exactly. It reads just these two fields of
// the order, which lets the final save call it with a review filled in only that far.
Result<void> checkPurchaseOrderSourceMatches(const PurchaseOrderReview& review) {
  if (review.Order.Currency != review.Source.Currency)
    return fail(wrap_detail(ErrPurchaseOrderCurrencyMismatch, "record is " + text::quote(review.Order.Currency) +
                                                                  ", revision is " + text::quote(review.Source.Currency)));
  if (review.Order.CustomerID != review.Source.CustomerID)
    return fail(wrap_detail(ErrPurchaseOrderSourceMismatch,
                            "customer " + std::to_string(review.Order.CustomerID) + " is not the revision's customer " +
                                std::to_string(review.Source.CustomerID)));
  return {};
}

Result<PurchaseOrderReview> GetPurchaseOrderReview(const Store& store, const Context& ctx,
                                                   std::int64_t purchaseOrderID) {
  Organization org = TRY(RequireOrg(store, ctx));
  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();
  // The three reads share one snapshot, so a save committed in between cannot pair a record with
  // the document state or lines of another version.
  const std::string failure = "read purchase order " + std::to_string(purchaseOrderID) + " review";
  auto tx = TRY_WRAP(failure, pool->begin());
  // PostgreSQL accepts this only before the first query of a transaction, so it has to stay ahead
  // of the reads.
  if (auto r = tx.query("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"); !r)
    return fail(wrap(failure, r.error()));

  PurchaseOrderReview review;
  review.Order = TRY(getPurchaseOrder(ctx, tx, schema, org.ID, purchaseOrderID));
  // Without a live source there is no revision to load, so this check must precede the source
  // read.
  if (review.Order.SourceState != "live") return fail(ErrPurchaseOrderNoLiveSource);
  review.Source =
      TRY(loadPurchaseOrderSourceDetail(ctx, tx, schema, review.Order.QuotationID, review.Order.SourceRevision));
  TRY(checkPurchaseOrderSourceMatches(review));
  review.DocumentState = TRY(purchaseOrderDocumentState(ctx, tx, schema, purchaseOrderID));
  // No commit is needed, since the transaction only read.
  return review;
}

// Checks run from cheap to costly, and the writes start only after all of them have passed. The
// session freeze writes the locked version plus one, the version that the order is expected to
// have after this save.
Result<PurchaseOrderWriteResult> FinalizePurchaseOrder(const Store& store, const Context& ctx,
                                                       const PurchaseOrderFinalize& request) {
  Organization org = TRY(RequireOrg(store, ctx));
  // The request is const, so the trimming and line numbering below work on a copy.
  PurchaseOrderUpdate in = request.Update;
  if (in.ID < 1) return fail(ErrPurchaseOrderNotFound);
  in.PONumber = trimmed(in.PONumber);
  in.PaymentTerms = trimmed(in.PaymentTerms);
  in.Incoterms = trimmed(in.Incoterms);
  // The limit counts code points, not bytes, so accented or non-Latin text is not cut short by its
  // encoding.
  if (text::code_points(in.PaymentTerms) > kPurchaseOrderTextMax)
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "payment terms must be at most " +
                                                              std::to_string(kPurchaseOrderTextMax) + " characters"));

  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();
  const std::string id = std::to_string(in.ID);
  auto tx = TRY_WRAP("begin final purchase order transaction", pool->begin());

  // The row lock comes first and holds to the end: a concurrent draft save, reconciliation save or
  // second final save waits and then meets the version conflict.
  auto lock = lockPurchaseOrderWrite(ctx, tx, schema, org.ID, in.ID, in.ExpectedVersion, "draft");
  if (!lock) return purchaseOrderWriteOutcome(lock.error());
  if (lock->SourceState != "live") return fail(ErrPurchaseOrderNoLiveSource);

  // Only the currency and customer are filled in, as the match check needs no more. They come from
  // the locked row and not from an earlier review, which may be out of date.
  PurchaseOrderReview stored;
  stored.Source = TRY(loadPurchaseOrderSourceDetail(ctx, tx, schema, lock->QuotationID, lock->SourceRevision));
  stored.Order.Currency = lock->Currency;
  stored.Order.CustomerID = lock->CustomerID;
  TRY(checkPurchaseOrderSourceMatches(stored));
  const PurchaseOrderSource& source = stored.Source;

  // A submitted date wins, and the stored one is used when none was given. Only when both are zero
  // is the order refused as not ready.
  Time received = normalizeDate(in.ReceivedDate);
  if (received.is_zero()) received = normalizeDate(lock->ReceivedDate);
  if (received.is_zero()) return fail(wrap_detail(ErrPurchaseOrderNotReady, "a received date is required"));
  if (lock->CustomerID <= 0 || text::trim_unicode_space(lock->CustomerName).empty())
    return fail(wrap_detail(ErrPurchaseOrderNotReady, "the customer is missing"));
  if (text::trim_unicode_space(lock->Currency).empty())
    return fail(wrap_detail(ErrPurchaseOrderNotReady, "the currency is missing"));

  for (std::size_t k = 0; k < in.Items.size(); ++k) in.Items[k].LineNumber = static_cast<std::int64_t>(k + 1);
  TRY(validateSavedPurchaseOrderUpdateInput(in));
  TRY(validatePurchaseOrderReferences(ctx, tx, schema, lock->QuotationID, lock->SourceRevision, in.Items));
  // The rate comes from the locked row. Unlike a draft save, the final save does not resolve a new
  // tax basis from the submission.
  PricedPurchaseOrderLines priced =
      TRY(calculatePurchaseOrderLines(in.Items, in.DiscountPercent, in.AdjustmentMinor, in.AdjustmentReason, lock->PpnBps));

  // The comparison uses the priced lines, and both checks below receive this same result, so the
  // decisions and the gate are judged against identical differences.
  const PurchaseOrderComparison comparison =
      ComparePurchaseOrder(in.PaymentTerms, in.Incoterms, in.DiscountPercent, priced.Lines, source);
  TRY(ValidatePurchaseOrderDecisions(request.Decisions, request.AcknowledgedMissing, request.AcknowledgedExtra,
                                     comparison));
  TRY(enforceReconciliationFinalGate(ctx, tx, schema, org.ID, in.ID, comparison, request.Decisions, in.PaymentTerms,
                                     in.Incoterms, in.DiscountPercent, priced.Lines, source));

  // Differences come first: the missing PDF is reported only once the content would be accepted.
  const std::string documentState = TRY(purchaseOrderDocumentState(ctx, tx, schema, in.ID));
  const bool pdfAbsent = documentState == kDocumentNone;
  // A missing document does not block the save, but the caller has to confirm it; the confirmation
  // is stored with the order.
  if (pdfAbsent && !request.DocumentConfirmed) return fail(ErrPurchaseOrderMissingPDFUnconfirmed);

  if (in.Overwrite) {
    // Read before the update so that the correction holds the draft as it was before this save.
    PurchaseOrder current = TRY(getPurchaseOrder(ctx, tx, schema, org.ID, in.ID));
    TRY(insertPurchaseOrderCorrection(ctx, tx, schema, org.ID, in.UpdatedBy, current, kSnapshotDraftOverwrite,
                                      kDraftOverwriteReason));
  }

  // The session is frozen while the order is still a draft: once it is saved, the database admits
  // no change to its session other than deactivation.
  if (auto r =
          tx.query("UPDATE " + schema +
                       ".purchase_order_reconciliation_sessions SET readonly = TRUE, po_version = $3, "
                       "updated_at = NOW() WHERE purchase_order_id = $1 AND org_id = $2 AND active AND NOT readonly",
                   {in.ID, org.ID, lock->Version + 1});
      !r)
    return fail(wrap("freeze reconciliation session", r.error()));

  const PurchaseOrderCalculation& calc = priced.Calculation;
  // The user in $20 is recorded as saver and updater, and also as the one who confirmed the absent
  // PDF. When a document is attached, $21 is false and both CASE expressions give NULL, so no
  // confirmation is stored.
  auto saved = tx.query(
      "UPDATE " + schema +
          ".purchase_orders SET state = 'saved', po_number = $3, po_number_key = $4, billing_address = $5, "
          "delivery_address = $6, ship_to_code = $7, contact_email = $8, contact_phone = $9, po_date = $10::date, "
          "received_date = $11::date, requested_delivery_date = $12::date, payment_terms = $13, incoterms = $14, "
          "discount_percent = $15, subtotal_minor = $16, discount_minor = 0, ppn_bps = $17, ppn_minor = $18, "
          "adjustment_minor = 0, adjustment_reason = '', grand_total_minor = $19, saved_at = NOW(), saved_by = $20, "
          "updated_by = $20, pdf_absent_confirmed_at = CASE WHEN $21::boolean THEN NOW() END, "
          "pdf_absent_confirmed_by = CASE WHEN $21::boolean THEN $20::bigint END, confirmation_requested = $22, "
          "updated_at = NOW() WHERE id = $1 AND org_id = $2 AND state = 'draft'",
      {in.ID,
       org.ID,
       in.PONumber,
       PurchaseOrderNumberKey(in.PONumber),
       in.BillingAddress,
       in.DeliveryAddress,
       in.ShipToCode,
       in.ContactEmail,
       in.ContactPhone,
       purchaseOrderDateParam(in.PODate),
       purchaseOrderDateParam(received),
       purchaseOrderDateParam(in.RequestedDeliveryDate),
       in.PaymentTerms,
       in.Incoterms,
       in.DiscountPercent,
       calc.SubtotalMinor,
       calc.PpnBps,
       calc.PpnMinor,
       calc.GrandTotalMinor,
       in.UpdatedBy,
       pdfAbsent,
       request.AssignConfirmationNumber});
  if (!saved) {
    // The unique index decides whether a number is free, so two final saves racing with the same
    // number cannot both succeed; the loser gets this specific error.
    if (isSavedPurchaseOrderNumberConflict(saved.error())) return fail(ErrPurchaseOrderNumberTaken);
    return fail(wrap("save purchase order " + id, saved.error()));
  }
  // The update matches only a row still in the draft state, so a count other than one means that
  // nothing was turned into a saved order.
  if (saved->affected() != 1) return purchaseOrderWriteOutcome(ErrPurchaseOrderNotDraft);

  TRY(replacePurchaseOrderItems(ctx, tx, schema, org.ID, in.ID, priced.Lines));
  // The confirmation number is allocated inside the same transaction, so its records are not kept
  // if a later step or the commit fails.
  if (request.AssignConfirmationNumber)
    TRY(allocatePurchaseOrderConfirmationTx(ctx, tx, schema, org.ID, in.ID, in.UpdatedBy, now()));

  // Read back before the commit, so the result shows the stored state, timestamps and line ids and
  // not the request's values.
  PurchaseOrder after = TRY(getPurchaseOrder(ctx, tx, schema, org.ID, in.ID));
  if (auto c = tx.commit(); !c) return fail(wrap("commit purchase order final save", c.error()));
  return PurchaseOrderWriteResult{.Order = std::move(after)};
}

}  // namespace kivo::store
