/*
 * Reads one issued quotation revision and turns it into the header and lines that a purchase order
 * can copy. The header query comes first because it yields the revision's row id; items, sub-items
 * and detail lines are then read by that id in separate queries and put together in memory through
 * maps. Prices are checked while rows are read and quantities only while lines are built, so a bad
 * price is reported ahead of a bad quantity. Before a line is kept, its price and discount are set
 * against the amount the revision printed. Nothing is written, and failures come back as Result
 * errors.
 */
#include "backend/store/purchase_orders/po_sources.h"

#include <map>
#include <utility>

#include "base/text.h"

namespace kivo::store {

namespace {

// The largest whole quantity whose scaled value stays within 2^53−1.
constexpr std::int64_t kSourceQuantityMax = kPurchaseOrderAmountMax / kPurchaseOrderQuantityScale;

// One item row as read, before it is known whether it becomes one line or gives way to its
// sub-items. loadItems fills it by position, and several neighbouring fields share a type, so
// reordering the fields without reordering that initializer would compile and swap values.
struct sourceItem {
  std::string Description;
  std::string UoM;
  // The row id, which sub-items are looked up by. ItemNo is the number within the revision, which
  // detail lines, group keys and order lines use; the two must not be mixed.
  std::int64_t ID = 0;
  std::int64_t ItemNo = 0;
  std::int64_t Quantity = 0;
  // The list price before the row's discount, in contrast to PrintedUnitMinor, which already has
  // it taken off.
  std::int64_t UnitPriceMinor = 0;
  std::int16_t DiscountPercent = 0;
  bool ShowSubPrices = false;
  bool DiscountEnabled = false;
  std::int64_t PrintedUnitMinor = 0;   // the unit price the revision printed, after the row's discount
  std::int64_t PrintedTotalMinor = 0;  // the line amount it printed
};

// One sub-item row, also filled by position in loadSubItems, so the same care with field order
// applies.
struct purchaseOrderSourceSub {
  std::string Description;
  std::string UoM;
  std::int64_t Quantity = 0;
  std::int64_t UnitPriceMinor = 0;
  std::int64_t SubNo = 0;
  std::int16_t DiscountPercent = 0;
  bool DiscountEnabled = false;
  std::vector<std::string> Details;
  // Read from the sub-item's unit_price and total columns, while an item's printed amounts come
  // from its marginalized_ columns.
  std::int64_t PrintedUnitMinor = 0;
  std::int64_t PrintedTotalMinor = 0;
};

// What the purchase-order calculation makes of a whole quantity, a unit price and a whole-percent
// row discount (the gross is exact for a whole quantity; the discount is truncated).
__int128 orderLineNet(std::int64_t quantity, std::int64_t unitPrice, bool discountEnabled, std::int16_t percent) {
  // Widened before multiplying: a price near 2^53 times a quantity near 9 × 10^11 is about 2^93,
  // far beyond 64 bits.
  const __int128 gross = static_cast<__int128>(quantity) * unitPrice;
  // Multiplies by the percentage before dividing, so only the final discount is truncated. Two at
  // 150 with 5 % is 300 − 15 = 285; one at 99 with 10 % takes off 9, not 9.9, and leaves 90.
  return gross - (discountEnabled ? gross * percent / 100 : 0);
}

// A line drawn from a revision totals what the revision printed for it. The list price with a
// whole-percent row discount does that unless the printed discount was no whole percent (a
// package whose part prices are hidden sums its parts' discounts) or the revision also takes a
// discount off its subtotal; then the line carries the printed amount as its unit price, and the
// revision's own whole-percent discount, when there is one, as its row discount.
void carryPrintedAmount(PurchaseOrderSourceLine& line, std::int64_t quantity, std::int64_t printedUnit,
                        std::int64_t printedTotal, std::int16_t overallPercent) {
  // Tests the line's current price and discount, so the caller must have copied both from the row
  // before calling.
  const bool reproduced =
      orderLineNet(quantity, line.UnitPriceMinor, line.DiscountEnabled, line.DiscountPercent) == printedTotal;
  // With no revision discount, a matching line keeps its list price and its own visible discount,
  // as 2 × 150 less 5 % does against a printed 285.
  if (reproduced && overallPercent <= 0) return;
  // A line has room for one discount. If the revision's discount is to take that place, the row's
  // own must first be folded into the price: 2 × 600000 less 10 % printed 1080000, so the price
  // becomes 540000. A matching line without a row discount skips this and keeps its list price.
  // Where the quantity does not divide the total, adding half the quantity before dividing rounds
  // to nearest, so 100 over 3 gives 33.
  if (!reproduced || line.DiscountEnabled) {
    // The printed amount over the quantity; a package prints its whole amount as its unit price,
    // and an amount the quantity does not divide takes the nearest unit price.
    if (quantity <= 0 || printedTotal % quantity == 0)
      line.UnitPriceMinor = quantity > 0 ? printedTotal / quantity : printedUnit;
    else if (static_cast<__int128>(printedUnit) * quantity == printedTotal)
      line.UnitPriceMinor = printedUnit;
    else
      line.UnitPriceMinor = (printedTotal + quantity / 2) / quantity;
    // The new price is already net of the row discount; leaving the discount on would take it off
    // twice.
    line.DiscountEnabled = false;
    line.DiscountPercent = 0;
  }
  // Has to come after the block above, which clears the discount fields that are set here.
  if (overallPercent > 0) {
    line.DiscountEnabled = true;
    line.DiscountPercent = overallPercent;
  }
}

// Zero or negative days give an empty string, so the order gets no payment wording instead of "0
// days".
std::string paymentTermsWording(std::int64_t days) {
  if (days == 1) return "1 day";
  if (days > 1) return std::to_string(days) + " days";
  return "";
}

// Both ends of the range are allowed. The name only goes into the message, so the reader learns
// which of the printed totals was refused.
Result<void> checkPrintedTotal(std::string_view name, std::int64_t value) {
  if (value >= 0 && value <= kPurchaseOrderAmountMax) return {};
  return fail(wrap_detail(ErrPurchaseOrderSourceAmountRange, "printed " + std::string(name) + " " + std::to_string(value) +
                                                                 " is outside 0.." +
                                                                 std::to_string(kPurchaseOrderAmountMax)));
}

// Returns the items by item number, which later fixes the order of the lines and also which bad
// item is reported first. The schema name is joined into the SQL text, while the revision id is
// bound as a parameter.
Result<std::vector<sourceItem>> loadItems(Querier& q, const std::string& s, std::int64_t revisionID) {
  // Cells are read below by column position, so a change to this select list has to be matched in
  // the indexes.
  auto rows =
      TRY_WRAP("load purchase order source items",
               q.query("SELECT id, item_no, description, qty, uom, list_unit_price, show_sub_prices, discount_enabled, "
                       "discount_percent, marginalized_unit_price, marginalized_total FROM " +
                           s + ".quotation_revision_items WHERE revision_id = $1 ORDER BY item_no",
                       {revisionID}));
  std::vector<sourceItem> items;
  items.reserve(rows.size());
  for (int i = 0; i < rows.size(); ++i) {
    auto id = rows.int64(i, 0);
    auto itemNo = rows.int64(i, 1);
    auto qty = rows.int64(i, 3);
    auto price = rows.int64(i, 5);
    auto show = rows.boolean(i, 6);
    auto enabled = rows.boolean(i, 7);
    auto percent = rows.int64(i, 8);
    // Each cell gives its own result. The loop returns the first error in the listed order, and no
    // value is dereferenced until all of these cells are known to have been read.
    for (const Error* e : {id ? nullptr : &id.error(), itemNo ? nullptr : &itemNo.error(), qty ? nullptr : &qty.error(),
                           price ? nullptr : &price.error(), show ? nullptr : &show.error(),
                           enabled ? nullptr : &enabled.error(), percent ? nullptr : &percent.error()})
      if (e) return fail(wrap("scan purchase order source item", *e));
    // Checked here and not while lines are built, so that every item price is judged before any
    // sub-item is loaded or any quantity is scaled. The item number is prefixed to tell the reader
    // which row to correct.
    if (auto ok = checkSourceUnitPrice(*price); !ok)
      return fail(wrap("source item " + std::to_string(*itemNo), ok.error()));
    auto printedUnit = rows.int64(i, 9);
    auto printedTotal = rows.int64(i, 10);
    if (!printedUnit) return fail(wrap("scan purchase order source item", printedUnit.error()));
    if (!printedTotal) return fail(wrap("scan purchase order source item", printedTotal.error()));
    items.push_back(sourceItem{std::string(rows.text(i, 2)), std::string(rows.text(i, 4)), *id, *itemNo, *qty, *price,
                               static_cast<std::int16_t>(*percent), *show, *enabled, *printedUnit, *printedTotal});
  }
  return items;
}

// Sub-items by their item's row id, in sub-number order.
Result<std::map<std::int64_t, std::vector<purchaseOrderSourceSub>>> loadSubItems(Querier& q, const std::string& s,
                                                                                 std::int64_t revisionID) {
  // The sub-item table knows only its item's row id, so the join to the items is what limits the
  // result to this revision. The ordering means that appending to each vector below leaves it in
  // sub-number order.
  auto rows = TRY_WRAP("load purchase order source sub-items",
                       q.query("SELECT s.revision_item_id, s.sub_no, s.description, s.qty, s.uom, s.list_unit_price, "
                               "s.discount_enabled, s.discount_percent, s.unit_price, s.total FROM " +
                                   s + ".quotation_revision_sub_items s JOIN " + s +
                                   ".quotation_revision_items i ON i.id = s.revision_item_id WHERE i.revision_id = $1 "
                                   "ORDER BY i.item_no, s.sub_no",
                               {revisionID}));
  std::map<std::int64_t, std::vector<purchaseOrderSourceSub>> byItem;
  for (int i = 0; i < rows.size(); ++i) {
    auto itemID = rows.int64(i, 0);
    auto subNo = rows.int64(i, 1);
    auto qty = rows.int64(i, 3);
    auto price = rows.int64(i, 5);
    auto enabled = rows.boolean(i, 6);
    auto percent = rows.int64(i, 7);
    auto printedUnit = rows.int64(i, 8);
    auto printedTotal = rows.int64(i, 9);
    if (!printedUnit) return fail(wrap("scan purchase order source sub-item", printedUnit.error()));
    if (!printedTotal) return fail(wrap("scan purchase order source sub-item", printedTotal.error()));
    for (const Error* e : {itemID ? nullptr : &itemID.error(), subNo ? nullptr : &subNo.error(),
                           qty ? nullptr : &qty.error(), price ? nullptr : &price.error(),
                           enabled ? nullptr : &enabled.error(), percent ? nullptr : &percent.error()})
      if (e) return fail(wrap("scan purchase order source sub-item", *e));
    // Also the sub-items of items that do not show their sub-prices.
    if (auto ok = checkSourceUnitPrice(*price); !ok)
      return fail(wrap("source sub-item " + std::to_string(*subNo), ok.error()));
    // The first sub-item seen for an item creates its vector. Items without sub-items therefore
    // have no entry at all, which the line builder must allow for.
    byItem[*itemID].push_back(purchaseOrderSourceSub{std::string(rows.text(i, 2)),
                                                     std::string(rows.text(i, 4)),
                                                     *qty,
                                                     *price,
                                                     *subNo,
                                                     static_cast<std::int16_t>(*percent),
                                                     *enabled,
                                                     {},
                                                     printedUnit.value_or(0),
                                                     printedTotal.value_or(0)});
  }
  return byItem;
}

// Detail lines by (item number, sub-item number), in their order.
Result<std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::string>>> loadDetails(Querier& q,
                                                                                               const std::string& s,
                                                                                               std::int64_t revisionID) {
  // Keyed by the two printed numbers and not by row ids, so the lookup while building lines uses
  // ItemNo and SubNo. The sort on sub_sub_no puts the texts in order whatever order they were
  // stored in.
  auto rows = TRY_WRAP(
      "load purchase order source sub-sub items",
      q.query("SELECT i.item_no, s.sub_no, ss.description FROM " + s + ".quotation_revision_sub_sub_items ss JOIN " +
                  s + ".quotation_revision_sub_items s ON s.id = ss.revision_sub_item_id JOIN " + s +
                  ".quotation_revision_items i ON i.id = s.revision_item_id WHERE i.revision_id = $1 "
                  "ORDER BY i.item_no, s.sub_no, ss.sub_sub_no",
              {revisionID}));
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::string>> details;
  for (int i = 0; i < rows.size(); ++i) {
    auto itemNo = rows.int64(i, 0);
    auto subNo = rows.int64(i, 1);
    if (!itemNo) return fail(wrap("scan purchase order source sub-sub item", itemNo.error()));
    if (!subNo) return fail(wrap("scan purchase order source sub-sub item", subNo.error()));
    // The text is kept exactly as stored, including outer spaces, unlike the bullets of an item
    // description, which are trimmed.
    details[{*itemNo, *subNo}].emplace_back(rows.text(i, 2));
  }
  return details;
}

}  // namespace

// Copies each value, so later changes to the source line do not reach the order line. LineLabel is
// not carried over, and fields of the order line not assigned here keep their defaults.
PurchaseOrderItem purchaseOrderItemOf(const PurchaseOrderSourceLine& line) {
  PurchaseOrderItem item;
  item.QuotationItemNo = line.QuotationItemNo;
  item.QuotationSubNo = line.QuotationSubNo;
  item.Description = line.Description;
  item.QuantityScaled = line.QuantityScaled;
  item.UoM = line.UoM;
  item.UnitPriceMinor = line.UnitPriceMinor;
  item.DiscountEnabled = line.DiscountEnabled;
  item.DiscountPercent = line.DiscountPercent;
  item.GroupKey = line.GroupKey;
  item.ParentDescription = line.ParentDescription;
  item.DescriptionLines = line.DescriptionLines;
  return item;
}

Result<PurchaseOrderSource> loadPurchaseOrderSource(const Context&, Querier& q, const std::string& s,
                                                    std::int64_t quotationID, std::int16_t revision) {
  const std::string what = "load purchase order source " + std::to_string(quotationID) + "/" + std::to_string(revision);
  // The inner joins make a missing quotation, customer or revision number all end in zero rows,
  // hence one "not found" error. Totals are left-joined instead, so a revision without them still
  // returns a row and can be told apart as incomplete.
  auto rows = TRY_WRAP(
      what, q.query("SELECT q.quote_number, c.id, c.legal_name, r.id, r.recipient_address, r.incoterm, "
                    "r.payment_term_days, r.tax_zone, r.tax_category, r.currency, r.tax_type, r.service_category, "
                    "r.discount_percent, t.marginalized_subtotal, t.marginalized_discount, t.ppn_amount, "
                    "t.customer_grand_total FROM " +
                        s + ".quotations q JOIN " + s + ".customers c ON c.id = q.customer_id JOIN " + s +
                        ".quotation_revisions r ON r.quotation_id = q.id AND r.revision_number = $2 LEFT JOIN " + s +
                        ".quotation_revision_totals t ON t.revision_id = r.id WHERE q.id = $1",
                    {quotationID, revision}));
  if (rows.empty()) return fail(ErrPurchaseOrderSourceNotFound);

  PurchaseOrderSource src;
  src.QuotationID = quotationID;
  src.RevisionNumber = revision;
  src.QuoteNumber = rows.text(0, 0);
  src.CustomerName = rows.text(0, 2);
  src.BillingAddress = rows.text(0, 4);
  src.Incoterms = rows.text(0, 5);
  src.TaxZone = rows.text(0, 7);
  src.TaxCategory = rows.text(0, 8);
  src.Currency = rows.text(0, 9);
  src.TaxType = rows.text(0, 10);
  src.ServiceCategory = rows.text(0, 11);
  auto customerID = rows.int64(0, 1);
  auto revisionID = rows.int64(0, 3);
  auto days = rows.int64(0, 6);
  auto discount = rows.int64(0, 12);
  // Only these four header numbers are checked here; the printed totals in columns 13 to 16 need a
  // null check first and are read further down.
  for (const Error* e : {customerID ? nullptr : &customerID.error(), revisionID ? nullptr : &revisionID.error(),
                         days ? nullptr : &days.error(), discount ? nullptr : &discount.error()})
    if (e) return fail(wrap(what, *e));
  src.CustomerID = *customerID;
  src.RevisionID = *revisionID;
  src.DiscountPercent = static_cast<std::int16_t>(*discount);

  // A missing totals row shows up as nulls in all four columns, and a single null among them is
  // refused in the same way. Testing this before reading gives the "incomplete" error and not a
  // scan error.
  for (int col = 13; col <= 16; ++col)
    if (rows.is_null(0, col))
      return fail(wrap_detail(ErrPurchaseOrderSourceIncomplete,
                              "revision " + std::to_string(revision) + " has no printed totals to copy"));
  // This array, the names and columns 13 to 16 run in parallel and must keep the same order: index
  // 2 is PPN, read from column 15.
  std::int64_t* totals[] = {&src.PrintedSubtotalMinor, &src.PrintedDiscountMinor, &src.PrintedPpnMinor,
                            &src.PrintedGrandTotalMinor};
  const char* names[] = {"subtotal", "discount", "PPN", "grand total"};
  // Checks in printed order and stops at the first bad total, so when PPN and grand total are both
  // too large, only PPN is named.
  for (int i = 0; i < 4; ++i) {
    auto v = TRY_WRAP(what, rows.int64(0, 13 + i));
    TRY(checkPrintedTotal(names[i], v));
    *totals[i] = v;
  }
  src.PaymentTerms = paymentTermsWording(*days);
  return src;
}

Result<std::vector<PurchaseOrderSourceLine>> loadPurchaseOrderSourceLines(const Context&, Querier& q,
                                                                          const std::string& s,
                                                                          std::int64_t revisionID) {
  // All three loads finish before any line is built. That is what puts price errors ahead of
  // quantity errors, whichever item they belong to.
  std::vector<sourceItem> items = TRY(loadItems(q, s, revisionID));
  auto subs = TRY(loadSubItems(q, s, revisionID));
  auto details = TRY(loadDetails(q, s, revisionID));
  // The revision's own discount, when it printed one.
  auto overall = TRY_WRAP("load purchase order source items",
                          q.query(
                                    "SELECT CASE WHEN COALESCE(t.marginalized_discount, 0) > 0 THEN r.discount_percent "
                                    "ELSE 0 END FROM " + s + ".quotation_revisions r LEFT JOIN " + s +
                                        ".quotation_revision_totals t ON t.revision_id = r.id WHERE r.id = $1",
                                    {revisionID}));
  // The percentage counts only when the printed discount is above zero. A revision that stores 5 %
  // but printed a discount of 0 gives 0 here, and its lines keep their own discounts. A missing
  // totals row also gives 0.
  const auto overallPercent = overall.empty() ? std::int16_t{0} : static_cast<std::int16_t>(TRY(overall.int64(0, 0)));

  std::vector<PurchaseOrderSourceLine> lines;
  for (const sourceItem& item : items) {
    SplitDescription split = splitPurchaseOrderDescription(item.Description);
    auto found = subs.find(item.ID);
    // An item that is set to show sub-prices but has none falls through and becomes one plain
    // line, so it is not lost from the order.
    if (item.ShowSubPrices && found != subs.end() && !found->second.empty()) {
      for (const purchaseOrderSourceSub& sub : found->second) {
        PurchaseOrderSourceLine line;
        line.QuotationItemNo = item.ItemNo;
        line.QuotationSubNo = sub.SubNo;
        line.Description = sub.Description;
        // Scaling also refuses a quantity of zero or less, so the unscaled quantity passed to
        // carryPrintedAmount below is positive.
        line.QuantityScaled = TRY(scaledQuantity(sub.Quantity));
        line.UoM = sub.UoM;
        line.UnitPriceMinor = sub.UnitPriceMinor;
        line.DiscountEnabled = sub.DiscountEnabled;
        line.DiscountPercent = sub.DiscountPercent;
        // Only the title of the item's description goes along; its bullets are not copied to the
        // sub-item lines.
        line.ParentDescription = split.Title;
        // Sub-items of one item share this key, for example "q:2" for 2.1 and 2.2. Plain item
        // lines leave it empty.
        line.GroupKey = "q:" + std::to_string(item.ItemNo);
        if (auto d = details.find({item.ItemNo, sub.SubNo}); d != details.end()) line.DescriptionLines = d->second;
        carryPrintedAmount(line, sub.Quantity, sub.PrintedUnitMinor, sub.PrintedTotalMinor, overallPercent);
        // Taken once the item and sub-item numbers are set, and before the line is moved into the
        // list.
        line.LineLabel = line.Label();
        lines.push_back(std::move(line));
      }
      continue;
    }
    PurchaseOrderSourceLine line;
    line.QuotationItemNo = item.ItemNo;
    line.Description = split.Title;
    line.DescriptionLines = std::move(split.Bullets);
    line.QuantityScaled = TRY(scaledQuantity(item.Quantity));
    line.UoM = item.UoM;
    line.UnitPriceMinor = item.UnitPriceMinor;
    line.DiscountEnabled = item.DiscountEnabled;
    line.DiscountPercent = item.DiscountPercent;
    // Sub-items that are not shown add nothing here; the line relies on the item's own printed
    // amount, which may differ from its list price.
    carryPrintedAmount(line, item.Quantity, item.PrintedUnitMinor, item.PrintedTotalMinor, overallPercent);
    line.LineLabel = line.Label();
    lines.push_back(std::move(line));
  }
  return lines;
}

// Header errors, such as a revision without totals, return before any line is queried. Every query
// runs on the caller's Querier, so passing a transaction lets both steps see its uncommitted
// changes.
Result<PurchaseOrderSource> loadPurchaseOrderSourceDetail(const Context& ctx, Querier& q, const std::string& schema,
                                                          std::int64_t quotationID, std::int16_t revision) {
  PurchaseOrderSource src = TRY(loadPurchaseOrderSource(ctx, q, schema, quotationID, revision));
  src.Lines = TRY(loadPurchaseOrderSourceLines(ctx, q, schema, src.RevisionID));
  return src;
}

SplitDescription splitPurchaseOrderDescription(std::string_view description) {
  SplitDescription out;
  // Views into the caller's text, valid only during this call; the title and bullets are copied
  // out of them before returning.
  std::vector<std::string_view> titleParts;
  std::size_t start = 0;
  // The comparison includes the end of the text, so empty input makes one pass with an empty piece
  // and then stops, because start moves one past the end.
  while (start <= description.size()) {
    std::size_t end = description.find('\n', start);
    if (end == std::string_view::npos) end = description.size();
    std::string_view piece = description.substr(start, end - start);
    // "\r\n" counts as one line break.
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    // Advanced before the continue statements below; otherwise an empty piece or a bullet would be
    // read again without end.
    start = end + 1;
    // Trimming comes before the bullet test. A tab in front of "- " therefore does not hide a
    // bullet, and "- " with nothing after it shrinks to "-" and counts as title text.
    piece = text::trim_unicode_space(piece);
    if (piece.empty()) continue;
    // The trimmed piece cannot end in a space, so something always follows "- " and no empty
    // bullet is added. "-x" lacks the space and stays in the title.
    if (piece.size() >= 2 && piece.substr(0, 2) == "- ") {
      out.Bullets.emplace_back(text::trim_unicode_space(piece.substr(2)));
      continue;
    }
    titleParts.push_back(piece);
  }
  for (std::size_t i = 0; i < titleParts.size(); ++i) {
    if (i > 0) out.Title += ' ';
    out.Title += titleParts[i];
  }
  return out;
}

// The limit is tested before multiplying, so the product cannot overflow: 900719925474 gives
// 9007199254740000, while one more would pass 2^53−1. A quantity of zero or less gets the draft
// error, not the amount-range one.
Result<std::int64_t> scaledQuantity(std::int64_t quantity) {
  if (quantity <= 0) return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "source quantity must be positive"));
  if (quantity > kSourceQuantityMax)
    return fail(wrap_detail(ErrPurchaseOrderSourceAmountRange,
                            "source quantity " + std::to_string(quantity) + " exceeds the supported amount range"));
  return quantity * kPurchaseOrderQuantityScale;
}

// Zero is accepted, so a free item can be carried over. The message has no row in it; the loaders
// add the item or sub-item number.
Result<void> checkSourceUnitPrice(std::int64_t unitPrice) {
  if (unitPrice >= 0 && unitPrice <= kPurchaseOrderAmountMax) return {};
  return fail(wrap_detail(ErrPurchaseOrderSourceAmountRange, "source unit price " + std::to_string(unitPrice) +
                                                                 " is outside 0.." +
                                                                 std::to_string(kPurchaseOrderAmountMax)));
}

}  // namespace kivo::store
