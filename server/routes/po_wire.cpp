/*
 * Translates purchase-order data between the request and reply shapes of the contract and the
 * records of the store. Incoming texts and items become a store update, where a malformed date
 * ends the conversion with a 400 error. Outgoing records are copied member by member into rows,
 * with times turned into text on the way. The functions keep no state and never call the store, so
 * the caller loads or saves the records and supplies the order id and the acting account.
 */
#include "server/routes/po_wire.h"

#include <charconv>
#include <chrono>

#include "server/reply.h"

namespace kivo::server {
namespace {

// Carries absence through: no time gives no text, so the reply can tell "not set" from a value.
// The caller picks the form by passing wire_date for a calendar date or instant for a full
// timestamp.
std::optional<std::string> optionalText(const std::optional<Time>& t, std::string (*format)(Time)) {
  if (!t) return std::nullopt;
  return format(*t);
}

// Gives the timestamp form the plain signature that optionalText takes, so it can be passed in the
// same place as wire_date.
std::string instant(Time t) { return timefmt::rfc3339(t); }

// Copies one requested line without checking its quantities, prices or texts. Only the ID and the
// client key are adjusted on the way.
store::PurchaseOrderItem storeItem(const apicontract::PurchaseOrderItemInput& in) {
  store::PurchaseOrderItem it;
  it.QuotationItemNo = in.QuotationItemNo;
  it.QuotationSubNo = in.QuotationSubNo;
  // A line sent without an ID reaches the store with ID 0.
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

// There are three outcomes: a successful result with no date for empty text, a successful result
// with a time, or an error. Callers must therefore check both the Result and the optional inside
// it. The member name is used only in the error message.
Result<std::optional<Time>> parse_wire_date(std::string_view text, std::string_view member) {
  if (text.empty()) return std::optional<Time>{};
  const auto refuse = [&] { return fail(bad_request(std::string(member) + " must be a date written YYYY-MM-DD")); };
  // Ten characters with dashes in these two places are settled inside this block and never reach
  // the RFC 3339 parser below.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    int y = 0;
    unsigned m = 0, d = 0;
    const char* s = text.data();
    // Each number must fill its whole field, which the end pointer proves. "2024-1x-05" stops
    // after the 1 of the month and is refused. The explicit bounds also matter because a
    // string_view need not end in a null character.
    if (std::from_chars(s, s + 4, y).ptr != s + 4 || std::from_chars(s + 5, s + 7, m).ptr != s + 7 ||
        std::from_chars(s + 8, s + 10, d).ptr != s + 10)
      return refuse();
    const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    // The digits alone do not make a date: 2023-02-29 fails ok(), while 2024-02-29 passes. The
    // year needs its own test because chrono accepts year 0, and because "-024" is read into the
    // signed y as -24.
    if (!date.ok() || y < 1) return refuse();
    // A calendar date becomes midnight UTC of that day. Adding zero microseconds turns the day
    // count into a time point of microsecond precision.
    return std::optional<Time>{Time{std::chrono::sys_days{date} + std::chrono::microseconds{0}}};
  }
  // An instant is returned whole, with its time of day. Its date appears only when wire_date cuts
  // it in UTC: 2024-03-01T23:30:00-05:00 is then written as 2024-03-02.
  auto at = timefmt::parse_rfc3339(text);
  if (!at) return refuse();
  return std::optional<Time>{*at};
}

std::string wire_date(Time t) {
  // Flooring, not truncating, keeps times before 1970 on their own day: 18:00 on 1969-12-31 is a
  // quarter of a day before the epoch and would otherwise truncate to 1970-01-01.
  return format_date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t.point)});
}

// The printed totals are carried over as the store holds them and are not added up again from the
// lines. Of the line members, only LineLabel is computed, by the store line's Label().
apicontract::PurchaseOrderSourceRow purchase_order_source_row(const store::PurchaseOrderSource& s) {
  apicontract::PurchaseOrderSourceRow r;
  r.QuotationID = s.QuotationID;
  r.RevisionNumber = s.RevisionNumber;
  r.QuoteNumber = s.QuoteNumber;
  r.CustomerID = s.CustomerID;
  r.CustomerName = s.CustomerName;
  r.Currency = s.Currency;
  r.PaymentTerms = s.PaymentTerms;
  r.Incoterms = s.Incoterms;
  r.TaxZone = s.TaxZone;
  r.TaxType = s.TaxType;
  r.ServiceCategory = s.ServiceCategory;
  r.DiscountPercent = s.DiscountPercent;
  for (const auto& line : s.Lines) {
    apicontract::PurchaseOrderSourceLineRow l;
    l.QuotationItemNo = line.QuotationItemNo;
    l.QuotationSubNo = line.QuotationSubNo;
    l.LineLabel = line.Label();
    l.Description = line.Description;
    l.UoM = line.UoM;
    l.QuantityScaled = line.QuantityScaled;
    l.UnitPriceMinor = line.UnitPriceMinor;
    l.DiscountEnabled = line.DiscountEnabled;
    l.DiscountPercent = line.DiscountPercent;
    l.ParentDescription = line.ParentDescription;
    l.DescriptionLines = line.DescriptionLines;
    r.Lines.push_back(std::move(l));
  }
  r.PrintedSubtotalMinor = s.PrintedSubtotalMinor;
  r.PrintedDiscountMinor = s.PrintedDiscountMinor;
  r.PrintedPpnMinor = s.PrintedPpnMinor;
  r.PrintedGrandTotalMinor = s.PrintedGrandTotalMinor;
  return r;
}

apicontract::PurchaseOrderReviewRow purchase_order_review_row(const store::PurchaseOrderReview& review) {
  // The values are matched by position, so their order must follow the members of the row type.
  return {review.Order, purchase_order_source_row(review.Source), review.DocumentState};
}

// The draft's tax basis comes before the source's. Both have the same type, so swapping them would
// still compile and would show each under the other's name.
apicontract::PurchaseOrderDraftLinkReviewRow draft_link_review_row(const store::PurchaseOrderDraftLinkReview& review) {
  const auto tax = [](const store::PurchaseOrderDraftTaxBasis& b) {
    return apicontract::PurchaseOrderDraftTaxBasisRow{b.TaxZone, b.TaxType, b.ServiceCategory, b.TaxCategory, b.PpnBps};
  };
  return {review.Order,
          purchase_order_source_row(review.Source),
          review.DocumentState,
          tax(review.DraftTax),
          tax(review.SourceTax),
          review.TaxChoiceRequired};
}

apicontract::PurchaseOrderCorrectionRow purchase_order_correction_row(const store::PurchaseOrderCorrection& c) {
  apicontract::PurchaseOrderCorrectionRow r;
  // Attachment and Repair are filled only when the correction has them; otherwise the row keeps
  // both as they were built.
  if (c.Attachment) r.Attachment = {c.Attachment->SHA256, c.Attachment->Filename, c.Attachment->Version};
  if (c.Repair) {
    apicontract::PurchaseOrderSourceRepairRow rep;
    rep.PreviousQuoteNumber = c.Repair->PreviousQuoteNumber;
    rep.PreviousCustomerName = c.Repair->PreviousCustomerName;
    rep.NewQuoteNumber = c.Repair->NewQuoteNumber;
    rep.NewCustomerName = c.Repair->NewCustomerName;
    for (const auto& d : c.Repair->Decisions) rep.Decisions.push_back({d.Key, d.Choice});
    rep.PreviousQuotationID = c.Repair->PreviousQuotationID;
    rep.PreviousSourceRevision = c.Repair->PreviousSourceRevision;
    rep.PreviousCustomerID = c.Repair->PreviousCustomerID;
    rep.NewQuotationID = c.Repair->NewQuotationID;
    rep.NewSourceRevision = c.Repair->NewSourceRevision;
    rep.NewCustomerID = c.Repair->NewCustomerID;
    r.Repair = std::move(rep);
  }
  r.PODate = optionalText(c.PODate, wire_date);
  r.RequestedDeliveryDate = optionalText(c.RequestedDeliveryDate, wire_date);
  r.UUID = c.UUID;
  r.Kind = c.Kind;
  r.State = c.State;
  r.Reason = c.Reason;
  r.SourceMissing = c.SourceMissing;
  r.QuoteNumber = c.QuoteNumber;
  r.CustomerName = c.CustomerName;
  r.Currency = c.Currency;
  r.BillingAddress = c.BillingAddress;
  r.DeliveryAddress = c.DeliveryAddress;
  r.ShipToCode = c.ShipToCode;
  r.ContactEmail = c.ContactEmail;
  r.ContactPhone = c.ContactPhone;
  r.PONumber = c.PONumber;
  r.PaymentTerms = c.PaymentTerms;
  r.Incoterms = c.Incoterms;
  r.TaxZone = c.TaxZone;
  r.TaxCategory = c.TaxCategory;
  r.AdjustmentReason = c.AdjustmentReason;
  r.ActorName = c.ActorName;
  // ReceivedDate is a plain time, not an optional, so a zero time marks it as missing. It is
  // written as empty text, while the two optional dates above stay absent.
  r.ReceivedDate = c.ReceivedDate.is_zero() ? "" : wire_date(c.ReceivedDate);
  r.CreatedAt = instant(c.CreatedAt);
  // Gross, discount and net amounts are copied as recorded. Recomputing them here could make the
  // history differ from what was stored.
  for (const auto& it : c.Items) {
    apicontract::PurchaseOrderCorrectionItemRow i;
    i.QuotationItemNo = it.QuotationItemNo;
    i.QuotationSubNo = it.QuotationSubNo;
    i.LineNumber = it.LineNumber;
    i.Description = it.Description;
    i.QuantityScaled = it.QuantityScaled;
    i.UoM = it.UoM;
    i.UnitPriceMinor = it.UnitPriceMinor;
    i.DiscountEnabled = it.DiscountEnabled;
    i.DiscountPercent = it.DiscountPercent;
    i.GrossMinor = it.GrossMinor;
    i.DiscountMinor = it.DiscountMinor;
    i.NetMinor = it.NetMinor;
    i.GroupKey = it.GroupKey;
    i.ParentDescription = it.ParentDescription;
    i.DescriptionLines = it.DescriptionLines;
    r.Items.push_back(std::move(i));
  }
  r.ID = c.ID;
  r.QuotationID = c.QuotationID;
  r.SourceRevision = c.SourceRevision;
  r.CustomerID = c.CustomerID;
  r.PreviousVersion = c.PreviousVersion;
  r.ResultingVersion = c.ResultingVersion;
  r.ActorID = c.ActorID;
  r.DiscountPercent = c.DiscountPercent;
  r.SubtotalMinor = c.SubtotalMinor;
  r.DiscountMinor = c.DiscountMinor;
  r.PpnBps = c.PpnBps;
  r.PpnMinor = c.PpnMinor;
  r.AdjustmentMinor = c.AdjustmentMinor;
  r.GrandTotalMinor = c.GrandTotalMinor;
  return r;
}

// Describes the document without its bytes: Data is not copied into the row. ReplacedAt and
// RemovedAt stay absent until the store has a time for them.
apicontract::PurchaseOrderDocumentRow purchase_order_document_row(const store::PurchaseOrderDocument& d) {
  apicontract::PurchaseOrderDocumentRow r;
  r.UUID = d.UUID;
  r.SHA256 = d.SHA256;
  r.ContentType = d.ContentType;
  r.OriginalFilename = d.OriginalFilename;
  r.UploadedAt = instant(d.UploadedAt);
  r.ReplacedAt = optionalText(d.ReplacedAt, instant);
  r.RemovedAt = optionalText(d.RemovedAt, instant);
  r.RemovedBy = d.RemovedBy;
  r.ID = d.ID;
  r.PurchaseOrderID = d.PurchaseOrderID;
  r.Version = d.Version;
  r.SizeBytes = d.SizeBytes;
  r.UploadedBy = d.UploadedBy;
  r.Active = d.Active;
  return r;
}

// The order id and the actor come from the caller's arguments, not from the request. Currency, the
// tax members and ConfirmationRequested are not set here, so a caller that needs them must add
// them to the result.
Result<store::PurchaseOrderUpdate> purchase_order_update(const apicontract::PurchaseOrderEditableRequest& req,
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
  // The dates are read in this order and the first bad one ends the conversion, so a request with
  // several bad dates hears about one at a time.
  u.PODate = TRY(parse_wire_date(req.PODate, "poDate"));
  u.ReceivedDate = TRY(parse_wire_date(req.ReceivedDate, "receivedDate"));
  u.RequestedDeliveryDate = TRY(parse_wire_date(req.RequestedDeliveryDate, "requestedDeliveryDate"));
  for (const auto& item : req.Items) u.Items.push_back(storeItem(item));
  u.DiscountPercent = req.DiscountPercent;
  u.AdjustmentMinor = req.AdjustmentMinor;
  // ExpectedVersion and Overwrite are only passed along; nothing is compared with the stored
  // version here.
  u.ExpectedVersion = req.ExpectedVersion;
  u.Overwrite = req.Overwrite;
  return u;
}

}  // namespace kivo::server
