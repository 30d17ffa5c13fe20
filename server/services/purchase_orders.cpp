#include "server/services/purchase_orders.h"

#include <charconv>
#include <chrono>
#include <string>

#include "server/reply.h"

namespace kivo::server {
namespace {

store::PurchaseOrderItem storeItem(const apicontract::PurchaseOrderItemInput& in) {
  store::PurchaseOrderItem it;
  it.QuotationItemNo = in.QuotationItemNo;
  it.QuotationSubNo = in.QuotationSubNo;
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
  if (text.empty()) return std::optional<Time>{};
  const auto refuse = [&] { return fail(bad_request(std::string(member) + " must be a date written YYYY-MM-DD")); };
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    int y = 0;
    unsigned m = 0, d = 0;
    const char* s = text.data();
    if (std::from_chars(s, s + 4, y).ptr != s + 4 || std::from_chars(s + 5, s + 7, m).ptr != s + 7 ||
        std::from_chars(s + 8, s + 10, d).ptr != s + 10)
      return refuse();
    const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    if (!date.ok() || y < 1) return refuse();
    return std::optional<Time>{Time{std::chrono::sys_days{date} + std::chrono::microseconds{0}}};
  }
  auto at = timefmt::parse_rfc3339(text);
  if (!at) return refuse();
  return std::optional<Time>{*at};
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
  u.PODate = TRY(ParseRequestDate(req.PODate, "poDate"));
  u.ReceivedDate = TRY(ParseRequestDate(req.ReceivedDate, "receivedDate"));
  u.RequestedDeliveryDate = TRY(ParseRequestDate(req.RequestedDeliveryDate, "requestedDeliveryDate"));
  for (const auto& item : req.Items) u.Items.push_back(storeItem(item));
  u.DiscountPercent = req.DiscountPercent;
  u.AdjustmentMinor = req.AdjustmentMinor;
  u.ExpectedVersion = req.ExpectedVersion;
  u.Overwrite = req.Overwrite;
  return u;
}

}  // namespace kivo::server
