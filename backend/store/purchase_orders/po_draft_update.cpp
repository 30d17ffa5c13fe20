/*
 * Saves a draft purchase order in one transaction: the row is locked, its currency and tax basis
 * are resolved, the lines are priced at that basis's rate, and then the order row, its lines and
 * its reconciliation session are written in turn. The locked row's SourceState selects one of two
 * resolvers: one refuses values that differ from the stored ones, the other takes submitted values
 * and falls back to stored ones. An error at any step returns before the commit, so earlier writes
 * do not last.
 */
#include "backend/store/purchase_orders/po_draft_update.h"

#include <utility>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/po_corrections.h"
#include "backend/store/purchase_orders/po_lines.h"
#include "backend/store/purchase_orders/po_reconciliation.h"
#include "backend/store/purchase_orders/po_reconciliation_lines.h"
#include "backend/store/quotations/drafts.h"  // checkDraftCurrency
#include "base/text.h"

namespace kivo::store {

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Error fixed(std::string_view what) {
  return wrap_detail(ErrPurchaseOrderDraftInvalid, "the " + std::string(what) + " is fixed while a source is linked");
}

// Starts from the stored row and lets a submission only repeat it or fill a gap. A gap is a
// missing service category on a services row, or the type and service category that a legacy tax
// category implies.
Result<PurchaseOrderBasis> fixedBasis(const purchaseOrderWriteLock& row, const PurchaseOrderUpdate& in) {
  // Currency and zone count as submitted when they carry any character, blanks included.
  if (!in.Currency.empty() && !equalFoldASCII(trimmed(in.Currency), row.Currency)) return fail(fixed("currency"));
  if (!in.TaxZone.empty() && trimmed(in.TaxZone) != row.TaxZone) return fail(fixed("tax zone"));
  // The remaining fields are trimmed before the empty test, so blanks count as nothing submitted
  // here, unlike for currency and zone.
  const std::string category = trimmed(in.TaxCategory);
  if (!category.empty() && category != row.TaxCategory) return fail(fixed("tax category"));

  PurchaseOrderBasis basis{row.Currency, row.TaxZone, row.TaxType, row.ServiceCategory, row.TaxCategory, row.PpnBps};
  const std::string type = trimmed(in.TaxType);
  const std::string service = trimmed(in.ServiceCategory);
  if (!row.TaxType.empty()) {
    if (!type.empty() && type != row.TaxType) return fail(fixed("tax type"));
    if (!row.ServiceCategory.empty()) {
      if (!service.empty() && service != row.ServiceCategory) return fail(fixed("service category"));
    } else if (!service.empty()) {
      if (row.TaxType == "Goods") return fail(fixed("service category"));
      basis.ServiceCategory = service;
    }
  } else {
    // Without a stored type, the legacy category supplies it. SupplyInstall reads as Services and
    // NonConstruction, so submitting Goods is refused and submitting nothing yields the derived
    // pair.
    LegacyBasis legacy = legacyBasisFor(row.TaxCategory);
    if (legacy.Known) {
      if (!type.empty() && type != legacy.TaxType) return fail(fixed("tax type"));
      if (!service.empty() && service != legacy.ServiceCategory) return fail(fixed("service category"));
      basis.TaxType = legacy.TaxType;
      if (row.ServiceCategory.empty()) basis.ServiceCategory = legacy.ServiceCategory;
    } else if (!type.empty() || !service.empty()) {
      // An unknown legacy category gives nothing to compare with, so even a plausible type is
      // refused.
      return fail(fixed("tax type"));
    }
  }
  // This matters for a row without a type: the submitted category was compared with the derived
  // one above, and must match a stored one too.
  if (!row.ServiceCategory.empty() && !service.empty() && service != row.ServiceCategory)
    return fail(fixed("service category"));
  // Only checked: a fixed basis keeps the rate it was stored with.
  TRY(PurchaseOrderPPNBps(basis.TaxZone, basis.TaxType, basis.ServiceCategory, basis.TaxCategory));
  return basis;
}

// Each field takes the submitted value, then the stored one, and zone and service category end in
// a default. Blanks count as not submitted for all of them, currency included.
Result<PurchaseOrderBasis> freeBasis(const purchaseOrderWriteLock& row, const PurchaseOrderUpdate& in) {
  PurchaseOrderBasis basis;
  basis.Currency = trimmed(in.Currency).empty() ? row.Currency : TRY(checkDraftCurrency(in.Currency));
  basis.TaxZone = trimmed(in.TaxZone);
  if (basis.TaxZone.empty()) basis.TaxZone = row.TaxZone;
  if (basis.TaxZone.empty()) basis.TaxZone = "FTZ";
  basis.TaxType = trimmed(in.TaxType);
  if (basis.TaxType.empty()) basis.TaxType = row.TaxType;
  basis.ServiceCategory = trimmed(in.ServiceCategory);
  // Switching stored Goods to Services with no category gives NonConstruction; a row already on
  // Services and Construction keeps Construction.
  if (basis.ServiceCategory.empty() && basis.TaxType == "Services")
    basis.ServiceCategory = row.ServiceCategory.empty() ? "NonConstruction" : row.ServiceCategory;
  // Clearing comes after the fallbacks, so goods never carry a service category, even a submitted
  // one.
  if (basis.TaxType == "Goods") basis.ServiceCategory.clear();
  basis.TaxCategory = trimmed(in.TaxCategory);
  if (basis.TaxCategory.empty()) basis.TaxCategory = row.TaxCategory;
  // A former row whose tax meaning is unchanged keeps its stored rate, such as 999, instead of
  // getting a computed one. Currency is not part of that comparison.
  if (row.SourceState == "former" && sameFormerCommercialBasis(row, basis)) {
    basis.PpnBps = row.PpnBps;
    return basis;
  }
  basis.PpnBps = TRY(PurchaseOrderPPNBps(basis.TaxZone, basis.TaxType, basis.ServiceCategory, basis.TaxCategory));
  return basis;
}

}  // namespace

// False sends a former row to freeBasis. The submitted service category is not looked at here;
// fixedBasis compares it with the one derived from the legacy category.
bool keepsFormerLegacyPopulation(const purchaseOrderWriteLock& row, const PurchaseOrderUpdate& in) {
  if (row.SourceState != "former") return false;
  if (!trimmed(row.TaxType).empty() || !trimmed(in.TaxType).empty()) return false;
  if (!in.Currency.empty() && !equalFoldASCII(trimmed(in.Currency), trimmed(row.Currency))) return false;
  if (!in.TaxZone.empty() && trimmed(in.TaxZone) != row.TaxZone) return false;
  const std::string category = trimmed(in.TaxCategory);
  return category.empty() || category == row.TaxCategory;
}

// Both sides are brought to the same form first: an empty stored zone counts as FTZ, and an empty
// type is read from the legacy category. A stored SupplyOnly row therefore equals a resolved Goods
// basis that still carries SupplyOnly.
bool sameFormerCommercialBasis(const purchaseOrderWriteLock& row, const PurchaseOrderBasis& resolved) {
  std::string zone = trimmed(row.TaxZone);
  if (zone.empty()) zone = "FTZ";
  std::string type = trimmed(row.TaxType);
  std::string service = trimmed(row.ServiceCategory);
  if (type.empty()) {
    LegacyBasis legacy = legacyBasisFor(row.TaxCategory);
    if (!legacy.Known) return false;
    type = legacy.TaxType;
    if (service.empty()) service = legacy.ServiceCategory;
  }
  return zone == trimmed(resolved.TaxZone) && type == trimmed(resolved.TaxType) &&
         service == trimmed(resolved.ServiceCategory) && trimmed(row.TaxCategory) == trimmed(resolved.TaxCategory);
}

Result<PurchaseOrderBasis> resolvePurchaseOrderUpdateBasis(const purchaseOrderWriteLock& row,
                                                           const PurchaseOrderUpdate& in) {
  if (row.SourceState == "live" || keepsFormerLegacyPopulation(row, in)) return fixedBasis(row, in);
  return freeBasis(row, in);
}

Result<PurchaseOrder> UpdatePurchaseOrderDraft(const Store& store, const Context& ctx, PurchaseOrderUpdate in) {
  Organization org = TRY(RequireOrg(store, ctx));
  if (in.ID < 1) return fail(ErrPurchaseOrderNotFound);
  if (in.ExpectedVersion < 1) return fail(ErrPurchaseOrderVersionRequired);
  in.PONumber = trimmed(in.PONumber);
  in.PaymentTerms = trimmed(in.PaymentTerms);
  TRY(validatePurchaseOrderUpdateInput(in));

  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();
  auto begun = TRY_WRAP("begin purchase order transaction", pool->begin());
  Tx tx = std::move(begun);

  // The lock comes before every decision, so the basis is resolved against a row that cannot
  // change until the transaction ends.
  purchaseOrderWriteLock row = TRY(lockPurchaseOrderWrite(ctx, tx, schema, org.ID, in.ID, in.ExpectedVersion, "draft"));
  PurchaseOrderBasis basis = TRY(resolvePurchaseOrderUpdateBasis(row, in));
  // The snapshot must be read before the update below, or it would hold the new content instead of
  // the overwritten one.
  if (in.Overwrite) {
    PurchaseOrder current = TRY(getPurchaseOrder(ctx, tx, schema, org.ID, in.ID));
    TRY(insertPurchaseOrderCorrection(ctx, tx, schema, org.ID, in.UpdatedBy, current, kSnapshotDraftOverwrite,
                                      kDraftOverwriteReason));
  }
  if (row.SourceState == "live")
    TRY(validatePurchaseOrderReferences(ctx, tx, schema, row.QuotationID, row.SourceRevision, in.Items));
  // The resolved rate is used, not the submitted input. Two lines of 2000 give a subtotal of 4000,
  // and 1100 basis points on that give 440 tax.
  PricedPurchaseOrderLines priced =
      TRY(calculatePurchaseOrderLines(in.Items, in.DiscountPercent, in.AdjustmentMinor, in.AdjustmentReason, basis.PpnBps));
  TRY(updatePurchaseOrderEditable(ctx, tx, schema, org.ID, in.ConfirmationRequested, in, priced.Calculation, basis,
                                  std::nullopt));
  ReplacedPurchaseOrderItems lines = TRY(replacePurchaseOrderItems(ctx, tx, schema, org.ID, in.ID, priced.Lines));
  // This needs the saved and removed lines reported by the replacement, so it cannot move above
  // it.
  TRY(syncReconciliationLineStateTx(ctx, tx, schema, org.ID, in.ID, lines.Saved, lines.Removed, in.UpdatedBy));
  TRY(syncReconciliationVersionTx(ctx, tx, schema, org.ID, in.ID));
  PurchaseOrder po = TRY(getPurchaseOrder(ctx, tx, schema, org.ID, in.ID));
  if (auto c = tx.commit(); !c) return fail(wrap("commit purchase order draft", c.error()));
  return po;
}

}  // namespace kivo::store
