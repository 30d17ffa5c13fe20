/*
 * Turns the editable block of a purchase-order request into the store's update input, without
 * calling the store. The date texts go through ParseRequestDate and the items through storeItem. A
 * date that can't be read is the one refusal made here.
 */
#include "server/services/purchase_orders.h"

#include <string>

#include "server/reply.h"

namespace kivo::server {
namespace {

store::PurchaseOrderItem storeItem(const apicontract::PurchaseOrderItemInput& in) {
  store::PurchaseOrderItem it;
  it.QuotationItemNo = in.QuotationItemNo;
  it.QuotationSubNo = in.QuotationSubNo;
  // A line sent without an ID gets 0, the same as one sent with an explicit 0.
  it.ID = in.ID.value_or(0);
  // An empty alias is no alias, as the store keeps it.
  if (in.ClientKey && !in.ClientKey->empty()) it.ClientKey = in.ClientKey;
  it.Description = in.Description;
  it.QuantityScaled = in.QuantityScaled;
  it.UoM = in.UoM;
  it.UnitPriceMinor = in.UnitPriceMinor;
  it.DiscountEnabled = in.DiscountEnabled;
  it.DiscountPercent = in.DiscountPercent;
  it.GroupKey = in.GroupKey;
  it.ParentDescription = in.ParentDescription;
  it.DescriptionLines = in.DescriptionLines;
  return it;
}

}  // namespace

Result<std::optional<Time>> ParseRequestDate(std::string_view text, std::string_view member) {
  // Success with no value: callers tell an absent date from a refused one by the Result, not by
  // the optional.
  if (text.empty()) return std::optional<Time>{};
  if (auto day = timefmt::parse_date(text)) return std::optional<Time>{day->midnight()};
  // Reached only when the text is no plain date; the instant is passed on as parsed, not cut to
  // midnight here.
  if (auto at = timefmt::parse_rfc3339(text)) return std::optional<Time>{*at};
  // An instant is kept as its UTC day, so the reader refuses one that lands outside the years a
  // date column can give back; the refusal names both conditions.
  return fail(bad_request(std::string(member) + " must be a date written YYYY-MM-DD in the years 1 to 9999"));
}

Result<store::PurchaseOrderUpdate> PurchaseOrderUpdateOf(const apicontract::PurchaseOrderEditableRequest& req,
                                                         std::int64_t id, std::int64_t actor) {
  store::PurchaseOrderUpdate u;
  u.ID = id;
  u.BillingAddress = req.BillingAddress;
  u.DeliveryAddress = req.DeliveryAddress;
  u.ShipToCode = req.ShipToCode;
  u.ContactEmail = req.ContactEmail;
  u.ContactPhone = req.ContactPhone;
  u.PONumber = req.PONumber;
  u.Incoterms = req.Incoterms;
  u.AdjustmentReason = req.AdjustmentReason;
  u.UpdatedBy = actor;
  u.PaymentTerms = req.PaymentTerms;
  // The first bad date ends the call, so a request with a bad poDate and a bad receivedDate is
  // refused for poDate alone.
  u.PODate = TRY(ParseRequestDate(req.PODate, "poDate"));
  u.ReceivedDate = TRY(ParseRequestDate(req.ReceivedDate, "receivedDate"));
  u.RequestedDeliveryDate = TRY(ParseRequestDate(req.RequestedDeliveryDate, "requestedDeliveryDate"));
  // Items keep the order of the request.
  for (const auto& item : req.Items) u.Items.push_back(storeItem(item));
  u.DiscountPercent = req.DiscountPercent;
  u.AdjustmentMinor = req.AdjustmentMinor;
  // Passed through with Overwrite; no version is compared here.
  u.ExpectedVersion = req.ExpectedVersion;
  u.Overwrite = req.Overwrite;
  return u;
}

}  // namespace kivo::server
