/*
 * Stores new purchase orders in the draft state, either copied from a quotation revision or blank.
 * Both paths check the organization and the request, then use one transaction to insert the order
 * row, store its items, read the order back and commit. The quotation path loads and prices its
 * source inside that transaction and also opens a reconciliation session tied to the stored lines.
 * The blank path settles its currency and tax basis before the transaction begins. The commit
 * comes last, so a step that fails on the way returns without committing.
 */
#include "backend/store/purchase_orders/po_create.h"

#include <chrono>
#include <utility>
#include <vector>

#include "backend/store/company/company.h"
#include "backend/store/organizations/company_date.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/po_lines.h"
#include "backend/store/purchase_orders/po_reconciliation.h"
#include "backend/store/purchase_orders/po_reconciliation_lines.h"
#include "backend/store/purchase_orders/po_sources.h"
#include "backend/store/quotations/drafts.h"  // checkDraftCurrency
#include "base/text.h"
#include "base/time.h"

namespace kivo::store {

namespace {

// The received date as a DATE parameter: the given calendar date, or today in the company zone.
Param receivedDateParam(const std::optional<Time>& given) {
  // A given time keeps its own calendar date and is not moved to the company zone:
  // 2026-01-31T23:30Z stays 31 January. An absent one comes out as the zero time, which the next
  // line replaces.
  Time day = normalizeDate(given);
  if (day.is_zero()) day = CompanyToday(now());
  // Flooring to whole days drops the time of day, and does so correctly for dates before 1970 too,
  // where truncation toward zero would land a day late.
  return Param(format_date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(day.point)}));
}

}  // namespace

// Trims first, defaults second and derives the rate last. A zone of one space therefore counts as
// empty, and the rate belongs to the values that are stored, not to the raw input.
Result<PurchaseOrderBasis> resolveBlankPurchaseOrderBasis(std::string_view companyCurrency,
                                                          std::string_view taxZone, std::string_view taxType,
                                                          std::string_view serviceCategory,
                                                          std::string_view taxCategory) {
  PurchaseOrderBasis basis;
  basis.Currency = TRY(checkDraftCurrency(companyCurrency));
  basis.TaxZone = text::trim_unicode_space(taxZone);
  basis.TaxType = text::trim_unicode_space(taxType);
  basis.ServiceCategory = text::trim_unicode_space(serviceCategory);
  basis.TaxCategory = text::trim_unicode_space(taxCategory);
  // Goods is filled in just when all four fields are empty. If the user gave a type or category,
  // only the zone is defaulted, so a lone "SupplyOnly" becomes FTZ plus SupplyOnly and is refused
  // by the rate lookup below, not quietly turned into goods.
  if (basis.TaxZone.empty() && basis.TaxType.empty() && basis.ServiceCategory.empty() && basis.TaxCategory.empty()) {
    basis.TaxZone = "FTZ";
    basis.TaxType = "Goods";
  } else if (basis.TaxZone.empty()) {
    basis.TaxZone = "FTZ";
  }
  // This lookup also validates the combination. NonFTZ goods give 1100, while services without a
  // service category fail here.
  basis.PpnBps = TRY(PurchaseOrderPPNBps(basis.TaxZone, basis.TaxType, basis.ServiceCategory, basis.TaxCategory));
  return basis;
}

// The order of steps matters: the order row supplies the id for its items, the saved items supply
// the ids for the line identities, and the session must exist before anything is seeded into it.
Result<PurchaseOrder> CreatePurchaseOrderDraft(const Store& store, const Context& ctx, const PurchaseOrderCreate& in) {
  Organization org = TRY(RequireOrg(store, ctx));
  if (in.QuotationID <= 0) return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "quotation id is required"));
  // Zero is a valid revision number, the first one, so only negatives are refused.
  if (in.RevisionNumber < 0) return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "revision must not be negative"));
  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();

  auto begun = TRY_WRAP("begin purchase order transaction", pool->begin());
  Tx tx = std::move(begun);

  // Loaded through the same transaction as the insert, so the copy and the order are one unit of
  // work.
  PurchaseOrderSource source = TRY(loadPurchaseOrderSource(ctx, tx, schema, in.QuotationID, in.RevisionNumber));
  Param received = receivedDateParam(in.ReceivedDate);
  // Lines hang on the revision's row id, not on its number: revision 0 of a quotation may be row
  // 200.
  std::vector<PurchaseOrderSourceLine> sourceLines = TRY(loadPurchaseOrderSourceLines(ctx, tx, schema, source.RevisionID));
  const std::int16_t ppnBps =
      TRY(PurchaseOrderPPNBps(source.TaxZone, source.TaxType, source.ServiceCategory, source.TaxCategory));
  std::vector<PurchaseOrderItem> lines;
  lines.reserve(sourceLines.size());
  for (const PurchaseOrderSourceLine& l : sourceLines) lines.push_back(purchaseOrderItemOf(l));
  // The order's own totals are computed from the lines, with no adjustment and an empty reason.
  // The revision's printed totals are not used here; the insert stores them beside these in the
  // printed columns.
  PricedPurchaseOrderLines priced = TRY(calculatePurchaseOrderLines(lines, source.DiscountPercent, 0, "", ppnBps));
  const PurchaseOrderCalculation& calc = priced.Calculation;

  // $6 fills both billing and delivery address, and $26 both creator and updater. The parameter
  // list must follow the placeholder numbers, and here tax_category comes before tax_type, unlike
  // in the blank insert.
  auto inserted = query_row(
      tx,
      "INSERT INTO " + schema +
          ".purchase_orders (org_id, quotation_id, source_revision, state, customer_id, customer_name, "
          "billing_address, delivery_address, ship_to_code, contact_email, contact_phone, po_number, po_date, "
          "requested_delivery_date, received_date, payment_terms, incoterms, currency, tax_zone, tax_category, "
          "tax_type, service_category, discount_percent, subtotal_minor, discount_minor, ppn_bps, ppn_minor, "
          "adjustment_minor, adjustment_reason, grand_total_minor, printed_subtotal_minor, printed_discount_minor, "
          "printed_ppn_minor, printed_grand_total_minor, created_by, updated_by) "
          "VALUES ($1, $2, $3, 'draft', $4, $5, $6, $6, '', '', '', NULL, NULL, NULL, $7::date, $8, $9, $10, $11, "
          "$12, $13, $14, 0, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, $25, $26, $26) RETURNING id, uuid::text",
      {org.ID, in.QuotationID, in.RevisionNumber, source.CustomerID, source.CustomerName, source.BillingAddress,
       received, source.PaymentTerms, source.Incoterms, source.Currency, source.TaxZone, source.TaxCategory,
       source.TaxType, source.ServiceCategory, static_cast<long long>(calc.SubtotalMinor),
       static_cast<long long>(calc.DiscountMinor), calc.PpnBps, static_cast<long long>(calc.PpnMinor),
       static_cast<long long>(calc.AdjustmentMinor), calc.AdjustmentReason, static_cast<long long>(calc.GrandTotalMinor),
       static_cast<long long>(source.PrintedSubtotalMinor), static_cast<long long>(source.PrintedDiscountMinor),
       static_cast<long long>(source.PrintedPpnMinor), static_cast<long long>(source.PrintedGrandTotalMinor),
       in.CreatedBy});
  // Nothing looks for an existing order beforehand; the insert's own conflict reports it. The
  // second case covers a quotation that loaded above but is missing when the row is written.
  if (!inserted) {
    if (isActivePurchaseOrderConflict(inserted.error())) return fail(ErrQuotationHasActivePurchaseOrder);
    if (isMissingQuotationConflict(inserted.error())) return fail(ErrPurchaseOrderSourceNotFound);
    return fail(wrap("insert purchase order", inserted.error()));
  }
  auto id = TRY_WRAP("insert purchase order", inserted->int64(0, 0));

  ReplacedPurchaseOrderItems stored = TRY(replacePurchaseOrderItems(ctx, tx, schema, org.ID, id, priced.Lines));
  // The new session starts at generation 1, for order version 1.
  const std::int64_t sessionID = TRY(createReconciliationSessionTx(
      ctx, tx, schema, org.ID, id, in.QuotationID, in.RevisionNumber, source.RevisionID, 1, in.CreatedBy, 1));
  TRY(seedReconciliationLineIdentitiesTx(ctx, tx, schema, org.ID, sessionID, stored.Saved));
  const POReconciliationTaxBasis basis =
      reconciliationTaxTriple(source.TaxZone, source.TaxType, source.ServiceCategory, source.TaxCategory);
  // The same basis is passed as the order's value and as the source's value, because a fresh copy
  // cannot differ from its quotation. The item is therefore born resolved as "used_quotation".
  TRY(seedLinkTaxBasisItemTx(ctx, tx, schema, org.ID, sessionID, id, basis, basis, "used_quotation", in.CreatedBy));

  // Reading back before the commit returns the row with its database defaults and stored item ids,
  // and a failed read still prevents the commit.
  PurchaseOrder po = TRY(getPurchaseOrder(ctx, tx, schema, org.ID, id));
  if (auto c = tx.commit(); !c) return fail(wrap("commit purchase order draft", c.error()));
  return po;
}

// Creates no reconciliation session, as there is no source revision to compare with.
Result<PurchaseOrder> CreatePurchaseOrderBlankDraft(const Store& store, const Context& ctx,
                                                    const PurchaseOrderBlankCreate& in) {
  Organization org = TRY(RequireOrg(store, ctx));
  if (in.CreatedBy <= 0) return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "the creator is required"));
  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();

  // Profile and basis are settled before the transaction begins, so a refused currency or tax
  // combination never opens one.
  CompanyProfile profile = TRY(GetCompanyProfile(store, ctx));
  PurchaseOrderBasis basis = TRY(resolveBlankPurchaseOrderBasis(profile.Currency, in.TaxZone, in.TaxType,
                                                                 in.ServiceCategory, in.TaxCategory));
  Param received = receivedDateParam(in.ReceivedDate);

  auto begun = TRY_WRAP("begin blank purchase order transaction", pool->begin());
  Tx tx = std::move(begun);

  // Quotation, revision and customer are NULL, not 0, and all amounts start at zero; the rate is
  // stored already, although there is nothing yet to tax. The tax columns run zone, type, service
  // category, category, so the parameters cannot be copied from the other insert.
  auto inserted = query_row(
      tx,
      "INSERT INTO " + schema +
          ".purchase_orders (org_id, quotation_id, source_revision, customer_id, state, customer_name, "
          "billing_address, delivery_address, ship_to_code, contact_email, contact_phone, po_number, po_date, "
          "requested_delivery_date, received_date, payment_terms, incoterms, currency, tax_zone, tax_type, "
          "service_category, tax_category, ppn_bps, discount_percent, subtotal_minor, discount_minor, ppn_minor, "
          "adjustment_minor, grand_total_minor, printed_subtotal_minor, printed_discount_minor, printed_ppn_minor, "
          "printed_grand_total_minor, adjustment_reason, created_by, updated_by) "
          "VALUES ($1, NULL, NULL, NULL, 'draft', '', '', '', '', '', '', NULL, NULL, NULL, $2::date, '', '', $3, $4, "
          "$5, $6, $7, $8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '', $9, $9) RETURNING id, uuid::text",
      {org.ID, received, basis.Currency, basis.TaxZone, basis.TaxType, basis.ServiceCategory, basis.TaxCategory,
       basis.PpnBps, in.CreatedBy});
  if (!inserted) return fail(wrap("insert blank purchase order", inserted.error()));
  auto id = TRY_WRAP("insert blank purchase order", inserted->int64(0, 0));

  TRY(replacePurchaseOrderItems(ctx, tx, schema, org.ID, id, {}));
  PurchaseOrder po = TRY(getPurchaseOrder(ctx, tx, schema, org.ID, id));
  if (auto c = tx.commit(); !c) return fail(wrap("commit blank purchase order draft", c.error()));
  return po;
}

}  // namespace kivo::store
