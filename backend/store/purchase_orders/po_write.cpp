/*
 * Guards and carries out the rewrite of a purchase order's header under optimistic concurrency.
 * The validators look at the input alone, so they can run before a transaction opens.
 * lockPurchaseOrderWrite then takes the row lock and compares version and state, and
 * updatePurchaseOrderEditable writes the row without comparing the version itself, so it relies on
 * the lock still being held in the same transaction. Refusals travel as errors around fixed
 * sentinels, and purchaseOrderWriteOutcome turns the expected ones back into results at the end.
 */
#include "backend/store/purchase_orders/po_write.h"

#include <chrono>
#include <cstdio>
#include <unordered_map>

#include "base/text.h"

namespace kivo::store {

namespace {

std::string idText(std::int64_t id) { return std::to_string(id); }

// A DATE parameter: the calendar date of t, or NULL when absent.
Error invalid(std::string_view detail) { return wrap_detail(ErrPurchaseOrderDraftInvalid, detail); }

std::string lineDetail(std::size_t n, std::string_view rest) { return "line " + std::to_string(n) + " " + std::string(rest); }

}  // namespace

std::string PurchaseOrderVersionConflictError::Text() const {
  std::string writer(text::trim_unicode_space(UpdatedByName));
  // A name that is empty or only blanks would leave the sentence without a subject, so the numeric
  // id stands in, as in "user 12".
  if (writer.empty()) writer = "user " + std::to_string(UpdatedBy);
  // Whole seconds: the page shows the moment, not its fraction.
  Time seconds{std::chrono::floor<std::chrono::seconds>(UpdatedAt.point)};
  return ErrPurchaseOrderVersionConflict.text() + ": " + writer + " saved version " + std::to_string(CurrentVersion) +
         " at " + timefmt::rfc3339(seconds);
}

Error PurchaseOrderVersionConflictError::AsError() const {
  // Carries three things at once: the readable text, a payload for as<>() and the sentinel for
  // is(). Dropping the sentinel would break callers that only ask whether the version was stale.
  return Error::with_payload(Text(), *this, &ErrPurchaseOrderVersionConflict);
}

Result<PurchaseOrderWriteResult> purchaseOrderWriteOutcome(const Error& err) {
  // The payload is dereferenced into the result, so the caller gets the conflict's fields without
  // having to look into err again.
  if (const auto* conflict = as<PurchaseOrderVersionConflictError>(err))
    return PurchaseOrderWriteResult{.Conflict = *conflict};
  // Reports just the flag, with neither an order nor a conflict. ErrPurchaseOrderNotSaved has no
  // such branch and stays an error.
  if (is(err, ErrPurchaseOrderNotDraft)) return PurchaseOrderWriteResult{.SavedRecord = true};
  return fail(err);
}

Result<purchaseOrderWriteLock> lockPurchaseOrderWrite(const Context&, Tx& tx, const std::string& schema,
                                                      const std::string& orgID, std::int64_t id,
                                                      std::int64_t expectedVersion, std::string_view wantState) {
  // Versions that can be expected start at 1, so a 0 left over from a default-initialised request
  // is refused here instead of showing up as a conflict.
  if (expectedVersion < 1) return fail(ErrPurchaseOrderVersionRequired);
  const std::string lockFailure = "lock purchase order " + idText(id);
  // FOR UPDATE makes a second writer wait here until the first transaction ends, and the version
  // it then reads is the committed one. The org_id condition makes another organization's order
  // look the same as a missing one. COALESCE turns absent ids into 0, and the received date is
  // read as midnight UTC. The CASE tells a live quotation from a former one, which the merged id
  // in the third column cannot show.
  auto rows = TRY_WRAP(
      lockFailure,
      tx.query("SELECT state, version, COALESCE(quotation_id, former_quotation_id, 0), COALESCE(source_revision, 0), "
               "COALESCE(customer_id, 0), customer_name, currency, tax_zone, tax_type, service_category, tax_category, "
               "ppn_bps, "
               "(received_date::timestamp AT TIME ZONE 'UTC'), COALESCE(updated_by, 0), updated_at, "
               "CASE WHEN quotation_id IS NOT NULL THEN 'live' WHEN former_quotation_id IS NOT NULL THEN 'former' "
               "ELSE 'never' END FROM " +
                   schema + ".purchase_orders WHERE id = $1 AND org_id = $2 FOR UPDATE",
               {id, orgID}));
  if (rows.empty()) return fail(ErrPurchaseOrderNotFound);

  const Rows& r = rows;
  purchaseOrderWriteLock lock;
  // Indices follow the SELECT list above, so a column added or moved there must be moved here too.
  // The lambda gives TRY a place to return to, which lets one TRY_WRAP below add the lock message
  // to whichever column fails to convert.
  auto scan = [&]() -> Result<void> {
    lock.State = std::string(r.text(0, 0));
    lock.Version = TRY(r.int64(0, 1));
    lock.QuotationID = TRY(r.int64(0, 2));
    lock.SourceRevision = static_cast<std::int16_t>(TRY(r.int64(0, 3)));
    lock.CustomerID = TRY(r.int64(0, 4));
    lock.CustomerName = std::string(r.text(0, 5));
    lock.Currency = std::string(r.text(0, 6));
    lock.TaxZone = std::string(r.text(0, 7));
    lock.TaxType = std::string(r.text(0, 8));
    lock.ServiceCategory = std::string(r.text(0, 9));
    lock.TaxCategory = std::string(r.text(0, 10));
    lock.PpnBps = static_cast<std::int16_t>(TRY(r.int64(0, 11)));
    lock.ReceivedDate = TRY(r.time(0, 12));
    lock.UpdatedBy = TRY(r.int64(0, 13));
    lock.UpdatedAt = TRY(r.time(0, 14));
    lock.SourceState = std::string(r.text(0, 15));
    return {};
  };
  TRY_WRAP(lockFailure, scan());
  // Both "former" and "never" count as missing, even though a former quotation still leaves a
  // nonzero QuotationID.
  lock.SourceMissing = lock.SourceState != "live";

  // The version is compared first, so a stale writer of an order saved meanwhile learns who saved it.
  if (lock.Version != expectedVersion) {
    // Read after the row lock, so the name belongs to the writer of the version being reported. A
    // display name of spaces becomes NULL through NULLIF and falls back to the e-mail.
    auto name = TRY_WRAP(
        "read the writer of purchase order " + idText(id),
        query_row(tx, "SELECT COALESCE(NULLIF(btrim(display_name), ''), email) FROM " + schema + ".users WHERE id = $1",
                  {lock.UpdatedBy}));
    PurchaseOrderVersionConflictError conflict{.UpdatedAt = lock.UpdatedAt,
                                               .CurrentState = lock.State,
                                               .UpdatedByName = std::string(name.text(0, 0)),
                                               .CurrentVersion = lock.Version,
                                               .UpdatedBy = lock.UpdatedBy};
    return fail(conflict.AsError());
  }
  // The wanted state picks the error: "saved" gives not-saved, and any other value gives
  // not-a-draft.
  if (lock.State != wantState) return fail(wantState == "saved" ? ErrPurchaseOrderNotSaved : ErrPurchaseOrderNotDraft);
  return lock;
}

Result<void> validatePurchaseOrderUpdateInput(const PurchaseOrderUpdate& in) {
  // Measured in code points, so 500 accented letters pass although they take more than 500 bytes.
  if (text::code_points(in.PaymentTerms) > kPurchaseOrderTextMax)
    return fail(invalid("payment terms must be at most " + std::to_string(kPurchaseOrderTextMax) + " characters"));
  const std::string maxText = std::to_string(kPurchaseOrderTextMax);
  // Checked before the loop, which keeps an oversized request from being walked line by line.
  if (in.Items.size() > kPurchaseOrderLinesMax)
    return fail(invalid("a purchase order holds at most " + std::to_string(kPurchaseOrderLinesMax) + " lines"));
  for (std::size_t i = 0; i < in.Items.size(); ++i) {
    const PurchaseOrderItem& item = in.Items[i];
    const std::size_t n = i + 1;
    if (item.QuantityScaled <= 0) return fail(invalid(lineDetail(n, "quantity must be positive")));
    if (item.UnitPriceMinor < 0) return fail(invalid(lineDetail(n, "unit price must not be negative")));
    // An item number alone is accepted; a sub-number alone is not.
    if (item.QuotationSubNo && !item.QuotationItemNo)
      return fail(invalid(lineDetail(n, "names a sub-item without its item")));
    if (item.ID < 0) return fail(invalid(lineDetail(n, "carries an invalid persisted id")));
    // An absent key and an empty key are treated alike, and neither is checked further.
    const std::string alias = item.ClientKey.value_or("");
    // "client:" is 7 bytes, so a minimum of 8 demands at least one character after it. The length
    // here is in bytes, unlike the text limits: the prefix plus 113 ASCII characters makes 120 and
    // passes, one more fails.
    if (!alias.empty() &&
        (alias.size() < 8 || alias.size() > kPurchaseOrderClientKeyMax || !alias.starts_with("client:")))
      return fail(invalid(lineDetail(n, "carries an invalid client key (want `client:<id>`)")));
    if (text::code_points(item.GroupKey) > kPurchaseOrderGroupKeyMax)
      return fail(invalid(lineDetail(n, "group key must be at most 120 characters")));
    if (text::code_points(item.ParentDescription) > kPurchaseOrderTextMax)
      return fail(invalid(lineDetail(n, "parent description must be at most " + maxText + " characters")));
    if (item.DescriptionLines.size() > kPurchaseOrderDescriptionLinesMax)
      return fail(invalid(lineDetail(
          n, "has more than " + std::to_string(kPurchaseOrderDescriptionLinesMax) + " description lines")));
    for (const std::string& line : item.DescriptionLines)
      if (text::code_points(line) > kPurchaseOrderTextMax)
        return fail(invalid(lineDetail(n, "description lines must be at most " + maxText + " characters")));
  }
  // A second pass, so a bad field on any line is reported before a duplicate key. The views point
  // into in.Items, which outlives the map.
  std::unordered_map<std::string_view, std::size_t> firstWithKey;
  for (std::size_t i = 0; i < in.Items.size(); ++i) {
    if (!in.Items[i].ClientKey || in.Items[i].ClientKey->empty()) continue;
    const std::string& key = *in.Items[i].ClientKey;
    auto [at, inserted] = firstWithKey.emplace(key, i + 1);
    if (!inserted)
      return fail(invalid("lines " + std::to_string(at->second) + " and " + std::to_string(i + 1) +
                          " claim the same client key " + text::quote(key)));
  }
  return {};
}

Result<void> validateSavedPurchaseOrderUpdateInput(const PurchaseOrderUpdate& in) {
  // Runs first, so a malformed line is reported as an invalid draft even when the PO number is
  // missing as well.
  TRY(validatePurchaseOrderUpdateInput(in));
  if (in.PONumber.empty())
    return fail(wrap_detail(ErrPurchaseOrderNotReady, "a saved purchase order needs its customer PO number"));
  if (in.Items.empty()) return fail(wrap_detail(ErrPurchaseOrderNotReady, "at least one valid item is required"));
  return {};
}

Result<void> updatePurchaseOrderEditable(const Context&, Querier& q, const std::string& schema,
                                         const std::string& orgID, std::optional<bool> confirmationRequested,
                                         const PurchaseOrderUpdate& in, const PurchaseOrderCalculation& calc,
                                         const PurchaseOrderBasis& basis,
                                         const std::optional<std::string>& poNumberKey) {
  // Values bind by position, so the list below must keep the order of $1 to $29. The zeros and the
  // empty string clear the discount percent, adjustment and reason whatever the input holds, and
  // the tax rate comes from calc, not from basis. COALESCE on $11 and $29 is what makes an absent
  // value keep the stored one.
  auto r = q.query(
      "UPDATE " + schema +
          ".purchase_orders SET billing_address = $3, delivery_address = $4, ship_to_code = $5, contact_email = $6, "
          "contact_phone = $7, po_number = $8, po_number_key = $9, po_date = $10::date, "
          "received_date = COALESCE($11::date, received_date), requested_delivery_date = $12::date, "
          "payment_terms = $13, incoterms = $14, updated_by = $15, discount_percent = $16, subtotal_minor = $17, "
          "discount_minor = $18, ppn_bps = $19, ppn_minor = $20, adjustment_minor = $21, adjustment_reason = $22, "
          "grand_total_minor = $23, currency = $24, tax_zone = $25, tax_type = $26, service_category = $27, "
          "tax_category = $28, confirmation_requested = COALESCE($29::boolean, confirmation_requested), "
          "updated_at = NOW() WHERE id = $1 AND org_id = $2",
      {in.ID,
       orgID,
       in.BillingAddress,
       in.DeliveryAddress,
       in.ShipToCode,
       in.ContactEmail,
       in.ContactPhone,
       nilIfEmptyString(in.PONumber),
       poNumberKey ? Param(*poNumberKey) : Param(nullptr),
       purchaseOrderDateParam(in.PODate),
       purchaseOrderDateParam(in.ReceivedDate),
       purchaseOrderDateParam(in.RequestedDeliveryDate),
       in.PaymentTerms,
       in.Incoterms,
       in.UpdatedBy,
       0,
       calc.SubtotalMinor,
       calc.DiscountMinor,
       calc.PpnBps,
       calc.PpnMinor,
       0,
       "",
       calc.GrandTotalMinor,
       basis.Currency,
       basis.TaxZone,
       basis.TaxType,
       basis.ServiceCategory,
       basis.TaxCategory,
       confirmationRequested ? Param(*confirmationRequested) : Param(nullptr)});
  if (!r) {
    // 23505 is PostgreSQL's unique violation. The index name is matched too, so a clash on another
    // unique index is not reported as a taken PO number.
    if (is_pg_error(r.error(), "23505", "purchase_orders_saved_number_idx")) return fail(ErrPurchaseOrderNumberTaken);
    return fail(wrap("update purchase order " + idText(in.ID), r.error()));
  }
  return {};
}

}  // namespace kivo::store
