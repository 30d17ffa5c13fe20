/*
 * Checks submitted purchase order lines against a quotation revision, prices them, and writes them
 * over the stored lines while keeping row ids. The replacement loads the stored rows and the alias
 * claims, binds each submitted line to at most one row, deletes the rows left over, and then
 * updates or inserts in submitted order. Binding finishes before a line row is changed, but claims
 * may be written earlier and a claim can still be refused during the final writes. An error can
 * therefore leave partial work in the transaction, which the caller has to roll back.
 */
#include "backend/store/purchase_orders/po_lines.h"

#include <utility>

#include "base/text.h"

namespace kivo::store {

namespace {

// Positions in messages count from 1, matching the stored line numbers and not the vector index.
std::string line(std::size_t position) { return "line " + std::to_string(position); }

// For a claim that exists without an owning row: no line, new or stored, can take such an alias.
Error reservedAlias(std::string_view key) {
  return wrap_detail(ErrPurchaseOrderDraftInvalid,
                     "client alias " + text::quote(key) + " is reserved by retained history and cannot identify a new row");
}

// For a claim whose owner is no longer among the order's rows. The alias stays bound to that
// deleted row, so reusing it would mix two identities.
Error removedLineAlias(std::string_view key) {
  return wrap_detail(ErrPurchaseOrderDraftInvalid,
                     "client alias " + text::quote(key) + " belongs to a removed line and cannot identify a new row");
}

// Raised when two lines of the same submission carry one alias; the position is that of the later
// line.
Error keyOwnedByAnotherLine(std::size_t position) {
  return wrap_detail(ErrPurchaseOrderDraftInvalid, line(position) + " claims a client key owned by another line");
}

// An absent number is bound as SQL NULL, so a line without a quotation reference is not stored as
// item 0.
Param optionalInt(const std::optional<std::int64_t>& v) { return v ? Param(static_cast<long long>(*v)) : Param(nullptr); }

// One stored row as the replacement reads it.
struct storedLine {
  PurchaseOrderItem item;  // line number and amounts are not read
  // Empty when the row has no alias; item.ClientKey is left absent in that case.
  std::string clientKey;
};

// NULL is tested before parsing, so it gives an empty optional, while text that is not a number is
// still an error.
Result<std::optional<std::int64_t>> optionalInt64(const Rows& rows, int row, int col) {
  if (rows.is_null(row, col)) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(TRY(rows.int64(row, col)));
}

// Columns are read by position, so the indexes 0 to 12 must follow the SELECT list in
// replacePurchaseOrderItems. A column added in the middle there shifts the ones after it here.
Result<storedLine> scanStoredLine(const Rows& rows, int r) {
  storedLine s;
  s.item.ID = TRY(rows.int64(r, 0));
  s.clientKey = rows.text(r, 1);
  if (!s.clientKey.empty()) s.item.ClientKey = s.clientKey;
  s.item.Description = rows.text(r, 2);
  s.item.QuotationItemNo = TRY(optionalInt64(rows, r, 3));
  s.item.QuotationSubNo = TRY(optionalInt64(rows, r, 4));
  s.item.QuantityScaled = TRY(rows.int64(r, 5));
  s.item.UoM = rows.text(r, 6);
  s.item.UnitPriceMinor = TRY(rows.int64(r, 7));
  s.item.DiscountEnabled = TRY(rows.boolean(r, 8));
  s.item.DiscountPercent = static_cast<std::int16_t>(TRY(rows.int64(r, 9)));
  s.item.GroupKey = rows.text(r, 10);
  s.item.ParentDescription = rows.text(r, 11);
  s.item.DescriptionLines = TRY(decodeDescriptionLines(rows.text(r, 12)));
  return s;
}

// $2..$17 of a line write, in the order of the insert's column list.
Params lineParams(Param first, std::size_t position, const PurchaseOrderItem& l, const std::string& clientKey) {
  // The first parameter is the row id for the update and the order id for the insert. Both
  // statements number $2 to $17 alike, so a new column has to be added to both texts and at the
  // same place in this list.
  return {std::move(first),
          static_cast<long long>(position),
          l.Description,
          optionalInt(l.QuotationItemNo),
          optionalInt(l.QuotationSubNo),
          static_cast<long long>(l.QuantityScaled),
          l.UoM,
          static_cast<long long>(l.UnitPriceMinor),
          l.DiscountEnabled,
          l.DiscountPercent,
          static_cast<long long>(l.GrossMinor),
          static_cast<long long>(l.DiscountMinor),
          static_cast<long long>(l.NetMinor),
          nilIfEmptyString(clientKey),
          l.GroupKey,
          l.ParentDescription,
          encodeDescriptionLines(l.DescriptionLines)};
}

}  // namespace

// Loads what the revision offers in one query and then checks the lines in memory, stopping at the
// first one that does not fit.
Result<void> validatePurchaseOrderReferences(const Context&, Querier& q, const std::string& schema,
                                             std::int64_t quotationID, std::int16_t revision,
                                             const std::vector<PurchaseOrderItem>& lines) {
  // The first half gives each item a row with sub-number 0, so items without sub-items are known
  // too; the second half adds the sub-items. Item 2 with sub-items 1 and 2 yields (2,0), (2,1) and
  // (2,2).
  auto rows = TRY_WRAP("load purchase order source references",
                       q.query("SELECT i.item_no, 0 FROM " + schema + ".quotation_revision_items i JOIN " + schema +
                                   ".quotation_revisions r ON r.id = i.revision_id "
                                   "WHERE r.quotation_id = $1 AND r.revision_number = $2 "
                                   "UNION ALL SELECT i.item_no, s.sub_no FROM " +
                                   schema + ".quotation_revision_sub_items s JOIN " + schema +
                                   ".quotation_revision_items i ON i.id = s.revision_item_id JOIN " + schema +
                                   ".quotation_revisions r ON r.id = i.revision_id "
                                   "WHERE r.quotation_id = $1 AND r.revision_number = $2",
                               {quotationID, revision}));
  std::map<std::int64_t, std::set<std::int64_t>> offered;  // item number → sub-item numbers, 0 for the item itself
  for (int r = 0; r < rows.size(); ++r) {
    auto item = rows.int64(r, 0);
    auto sub = rows.int64(r, 1);
    if (!item) return fail(wrap("scan purchase order source reference", item.error()));
    if (!sub) return fail(wrap("scan purchase order source reference", sub.error()));
    offered[*item].insert(*sub);
  }
  for (std::size_t p = 1; p <= lines.size(); ++p) {
    const PurchaseOrderItem& l = lines[p - 1];
    // Without an item number nothing is checked, not even a sub-item number the line may carry.
    if (!l.QuotationItemNo) continue;
    auto item = offered.find(*l.QuotationItemNo);
    if (item == offered.end())
      return fail(wrap_detail(ErrPurchaseOrderUnknownQuotationItem,
                              line(p) + " names item " + std::to_string(*l.QuotationItemNo)));
    if (l.QuotationSubNo && !item->second.contains(*l.QuotationSubNo))
      return fail(wrap_detail(ErrPurchaseOrderUnknownQuotationItem, line(p) + " names item " +
                                                                        std::to_string(*l.QuotationItemNo) +
                                                                        " sub-item " + std::to_string(*l.QuotationSubNo)));
  }
  return {};
}

// Amounts are copied back by index, so this relies on the calculation returning one line per input
// line, in the same order.
Result<PricedPurchaseOrderLines> calculatePurchaseOrderLines(const std::vector<PurchaseOrderItem>& lines,
                                                             std::int16_t, std::int64_t, std::string_view,
                                                             std::int16_t ppnBps) {
  PurchaseOrderCalculationInput input;
  input.PpnBps = ppnBps;
  input.Lines.reserve(lines.size());
  for (const PurchaseOrderItem& l : lines)
    input.Lines.push_back({l.QuantityScaled, l.UnitPriceMinor, l.DiscountEnabled, l.DiscountPercent, 0, 0, 0});
  PricedPurchaseOrderLines priced;
  priced.Calculation = TRY(CalculatePurchaseOrder(input));
  // Starting from a full copy keeps ids, aliases and texts; the three amounts are then
  // overwritten, so figures sent with the submitted lines do not survive.
  priced.Lines = lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    priced.Lines[i].GrossMinor = priced.Calculation.Lines[i].GrossMinor;
    priced.Lines[i].DiscountMinor = priced.Calculation.Lines[i].DiscountMinor;
    priced.Lines[i].NetMinor = priced.Calculation.Lines[i].NetMinor;
  }
  return priced;
}

// Group key, parent description, description lines, amounts and alias are left out. A line that
// differs only in those still matches its stored row and updates it.
bool purchaseOrderLineValuesEqual(const PurchaseOrderItem& stored, const PurchaseOrderItem& submitted) {
  return stored.Description == submitted.Description && stored.UoM == submitted.UoM &&
         stored.QuantityScaled == submitted.QuantityScaled && stored.UnitPriceMinor == submitted.UnitPriceMinor &&
         stored.DiscountEnabled == submitted.DiscountEnabled && stored.DiscountPercent == submitted.DiscountPercent &&
         stored.QuotationItemNo == submitted.QuotationItemNo && stored.QuotationSubNo == submitted.QuotationSubNo;
}

// The set holds the ids loaded at the start of the replacement. A row deleted later in the same
// call therefore still counts as a current line here.
Error refusedLineAliasClaim(std::string_view clientKey, std::int64_t ownerRowID,
                            const std::set<std::int64_t>& currentRowIDs) {
  if (currentRowIDs.contains(ownerRowID))
    return wrap_detail(ErrPurchaseOrderDraftInvalid, "line claims a client key owned by another line");
  return removedLineAlias(clientKey);
}

Result<LineAliasClaims> loadLineAliasClaimsTx(const Context&, Querier& q, const std::string& schema,
                                              std::int64_t purchaseOrderID) {
  auto rows =
      TRY_WRAP("load line alias claims", q.query("SELECT client_key, owner_line_id FROM " + schema +
                                                     ".purchase_order_line_aliases WHERE purchase_order_id = $1",
                                                 {purchaseOrderID}));
  LineAliasClaims claims;
  for (int r = 0; r < rows.size(); ++r) {
    // A NULL owner is kept as an entry with an empty optional. Callers must tell this reservation
    // apart from a key that is missing from the map, which is free to claim.
    auto owner = TRY_WRAP("scan line alias claim", optionalInt64(rows, r, 1));
    claims.emplace(std::string(rows.text(r, 0)), owner);
  }
  return claims;
}

Result<void> acquireLineAliasClaimTx(const Context&, Querier& q, const std::string& schema,
                                     const std::string& orgID, std::int64_t purchaseOrderID,
                                     const std::string& clientKey, std::int64_t ownerRowID,
                                     const std::set<std::int64_t>& currentRowIDs) {
  // A conflict is not an error at this point, so the insert alone does not show who holds the
  // alias. Repeating a claim for the same row is harmless.
  TRY_WRAP("acquire line alias claim",
           q.query("INSERT INTO " + schema +
                       ".purchase_order_line_aliases (org_id, purchase_order_id, client_key, owner_line_id) "
                       "VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING",
                   {orgID, purchaseOrderID, clientKey, ownerRowID}));
  // Whoever inserted first owns the alias; ownership is read back, never overwritten.
  auto rows = TRY_WRAP("read line alias claim",
                       query_row(q,
                                 "SELECT owner_line_id FROM " + schema +
                                     ".purchase_order_line_aliases WHERE purchase_order_id = $1 AND client_key = $2",
                                 {purchaseOrderID, clientKey}));
  auto owner = TRY_WRAP("read line alias claim", optionalInt64(rows, 0, 0));
  // Suppose the alias belongs to row 7. A request for row 7 succeeds; one for row 9 is refused as
  // owned by another line if 7 is in currentRowIDs, and as belonging to a removed line otherwise.
  // A NULL owner refuses both.
  if (!owner) return fail(reservedAlias(clientKey));
  if (*owner == ownerRowID) return {};
  return fail(refusedLineAliasClaim(clientKey, *owner, currentRowIDs));
}

Result<ReplacedPurchaseOrderItems> replacePurchaseOrderItems(const Context& ctx, Tx& tx, const std::string& schema,
                                                             const std::string& orgID, std::int64_t purchaseOrderID,
                                                             const std::vector<PurchaseOrderItem>& lines) {
  auto org =
      TRY_WRAP("verify purchase order " + std::to_string(purchaseOrderID) + " organisation",
               tx.query("SELECT org_id::text FROM " + schema + ".purchase_orders WHERE id = $1", {purchaseOrderID}));
  // Checked before the first write. An order of another organization gets the same error as an
  // order that does not exist.
  if (org.empty() || org.text(0, 0) != orgID) return fail(ErrPurchaseOrderNotFound);

  // The sort by line number matters beyond display: matching by value takes the first free row in
  // this order, and the removed ids are reported in it.
  auto rows =
      TRY_WRAP("load purchase order lines",
               tx.query("SELECT id, COALESCE(client_key, ''), description, quotation_item_no, quotation_sub_no, "
                        "quantity_scaled, uom, unit_price_minor, discount_enabled, discount_percent, group_key, "
                        "parent_description, description_lines::text FROM " +
                            schema + ".purchase_order_items WHERE purchase_order_id = $1 ORDER BY line_number",
                        {purchaseOrderID}));
  std::vector<storedLine> stored;
  std::set<std::int64_t> currentIDs;
  std::map<std::int64_t, std::size_t> storedByID;
  for (int r = 0; r < rows.size(); ++r) {
    auto s = TRY_WRAP("scan purchase order line", scanStoredLine(rows, r));
    currentIDs.insert(s.item.ID);
    // The index is taken before push_back, so it is the position the row is about to get.
    storedByID.emplace(s.item.ID, stored.size());
    stored.push_back(std::move(s));
  }

  LineAliasClaims claims = TRY(loadLineAliasClaimsTx(ctx, tx, schema, purchaseOrderID));

  // A stored alias that has no claim yet gets its claim before any submitted line is matched.
  for (const storedLine& s : stored) {
    if (s.clientKey.empty()) continue;
    auto claim = claims.find(s.clientKey);
    if (claim == claims.end()) {
      // Alias matching below looks only in claims, not at the stored rows' own aliases. Without
      // this step, a line that sends just the alias of an unclaimed row would be treated as new.
      TRY(acquireLineAliasClaimTx(ctx, tx, schema, orgID, purchaseOrderID, s.clientKey, s.item.ID, currentIDs));
      claims.emplace(s.clientKey, s.item.ID);
      continue;
    }
    // A stored alias that is reserved, or claimed by a different row, stops the replacement even
    // if no submitted line uses that alias.
    if (!claim->second) return fail(reservedAlias(s.clientKey));
    if (*claim->second != s.item.ID) return fail(refusedLineAliasClaim(s.clientKey, *claim->second, currentIDs));
  }

  // Match each submitted line to at most one stored row (index into stored; none = a new row).
  std::vector<std::optional<std::size_t>> boundTo(lines.size());
  std::map<std::size_t, std::size_t> takenBy;      // stored index → position of the line that took it
  std::map<std::string, std::int64_t> seenKeys;  // client key → id the line named, 0 for none
  for (std::size_t p = 1; p <= lines.size(); ++p) {
    const PurchaseOrderItem& l = lines[p - 1];
    const std::string alias = l.ClientKey.value_or("");
    std::optional<std::size_t> candidate;
    // An id of zero or below counts as no id. A positive id decides the row by itself, and the
    // alias is then only checked against it.
    if (l.ID > 0) {
      auto named = storedByID.find(l.ID);
      // The map holds this order's rows only, so the id of another order's line is refused as
      // unknown.
      if (named == storedByID.end())
        return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, line(p) + " names an unknown purchase order line"));
      candidate = named->second;
      if (!alias.empty()) {
        auto claim = claims.find(alias);
        // An alias without a claim passes here and is claimed when the line is written.
        if (claim != claims.end()) {
          if (!claim->second) return fail(reservedAlias(alias));
          if (*claim->second != l.ID) return fail(refusedLineAliasClaim(alias, *claim->second, currentIDs));
        }
        auto seen = seenKeys.find(alias);
        // Repeating an alias with the same id gets past this check, but is refused below because
        // both lines want the same row.
        if (seen != seenKeys.end() && seen->second != l.ID) return fail(keyOwnedByAnotherLine(p));
        seenKeys[alias] = l.ID;
      }
    } else if (!alias.empty()) {
      auto claim = claims.find(alias);
      if (claim != claims.end()) {
        if (!claim->second) return fail(reservedAlias(alias));
        // This check also protects the lookup that follows: at() would throw for a missing id, and
        // both containers are filled from the same rows.
        if (!currentIDs.contains(*claim->second)) return fail(removedLineAlias(alias));
        candidate = storedByID.at(*claim->second);
      }
      if (seenKeys.contains(alias)) return fail(keyOwnedByAnotherLine(p));
      // The marker 0 can never equal a positive id, so a later line that names an id and reuses
      // this alias is refused.
      seenKeys[alias] = 0;
    } else {
      // Rows already taken are skipped, so identical lines pair off one by one: with two equal
      // stored rows and three equal submitted lines, the third becomes a new row.
      for (std::size_t i = 0; i < stored.size(); ++i)
        if (!takenBy.contains(i) && purchaseOrderLineValuesEqual(stored[i].item, l)) {
          candidate = i;
          break;
        }
    }
    if (!candidate) continue;
    if (auto earlier = takenBy.find(*candidate); earlier != takenBy.end())
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "lines " + std::to_string(earlier->second) + " and " +
                                                                std::to_string(p) + " claim the same purchase order line"));
    takenBy.emplace(*candidate, p);
    boundTo[p - 1] = candidate;
  }

  ReplacedPurchaseOrderItems result;
  for (std::size_t i = 0; i < stored.size(); ++i)
    if (!takenBy.contains(i)) result.Removed.push_back(stored[i].item.ID);
  // No alias claim is deleted with the rows. A claim whose owner is gone is what later refuses
  // that alias for a new line.
  if (!result.Removed.empty()) {
    // Builds an array literal such as {4,7}, so one parameter carries all ids; they are plain
    // integers and need no quoting.
    std::string ids = "{";
    for (std::size_t i = 0; i < result.Removed.size(); ++i)
      ids += (i ? "," : "") + std::to_string(result.Removed[i]);
    ids += "}";
    TRY_WRAP("clear removed purchase order lines",
             tx.query("DELETE FROM " + schema +
                          ".purchase_order_items WHERE purchase_order_id = $1 AND id = ANY($2::bigint[])",
                      {purchaseOrderID, ids}));
  }

  result.Saved.reserve(lines.size());
  for (std::size_t p = 1; p <= lines.size(); ++p) {
    PurchaseOrderItem saved = lines[p - 1];
    // The position in the submitted list replaces whatever line number the line carried. When two
    // lines swap places, both rows briefly hold the same number, which works because uniqueness is
    // checked at commit.
    saved.LineNumber = static_cast<std::int64_t>(p);
    const std::string alias = saved.ClientKey.value_or("");
    if (boundTo[p - 1]) {
      const storedLine& s = stored[*boundTo[p - 1]];
      // A save that omits the alias never clears it; a new alias is claimed and the old one stays the row's.
      const std::string key = alias.empty() ? s.clientKey : alias;
      // An unchanged alias needs no new claim, since the pass over the stored rows already made or
      // confirmed it.
      if (!alias.empty() && alias != s.clientKey) {
        TRY(acquireLineAliasClaimTx(ctx, tx, schema, orgID, purchaseOrderID, alias, s.item.ID, currentIDs));
        claims[alias] = s.item.ID;
      }
      TRY_WRAP("update purchase order " + line(p),
               tx.query("UPDATE " + schema +
                            ".purchase_order_items SET line_number = $2, description = $3, "
                            "quotation_item_no = $4, quotation_sub_no = $5, quantity_scaled = $6, uom = $7, "
                            "unit_price_minor = $8, discount_enabled = $9, discount_percent = $10, "
                            "gross_minor = $11, discount_minor = $12, net_minor = $13, client_key = $14, "
                            "group_key = $15, parent_description = $16, description_lines = $17::jsonb "
                            "WHERE id = $1",
                        lineParams(static_cast<long long>(s.item.ID), p, saved, key)));
      // The line may have been matched by alias or by values, so the row's id and effective alias
      // are filled in for the caller.
      saved.ID = s.item.ID;
      saved.ClientKey = key.empty() ? std::nullopt : std::optional<std::string>(key);
    } else {
      auto inserted = query_row(tx,
                                "INSERT INTO " + schema +
                                    ".purchase_order_items (purchase_order_id, line_number, description, "
                                    "quotation_item_no, quotation_sub_no, quantity_scaled, uom, unit_price_minor, "
                                    "discount_enabled, discount_percent, gross_minor, discount_minor, net_minor, "
                                    "client_key, group_key, parent_description, description_lines) VALUES ($1, $2, "
                                    "$3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17::jsonb) "
                                    "RETURNING id",
                                lineParams(static_cast<long long>(purchaseOrderID), p, saved, alias));
      // Folds a failed insert and an unreadable returned id into one result, so both get the same
      // message with the line's position.
      Result<std::int64_t> id = inserted ? inserted->int64(0, 0) : Result<std::int64_t>(std::unexpected(inserted.error()));
      if (!id) return fail(wrap("insert purchase order " + line(p), id.error()));
      saved.ID = *id;
      if (!alias.empty()) {
        // The claim stores the owning row's id, which exists only after the insert. If the claim
        // is refused, the new row is already written and only a rollback removes it.
        TRY(acquireLineAliasClaimTx(ctx, tx, schema, orgID, purchaseOrderID, alias, saved.ID, currentIDs));
        claims[alias] = saved.ID;
      } else {
        // An alias sent as an empty string becomes absent, the same form a stored row without an
        // alias has when loaded.
        saved.ClientKey.reset();
      }
    }
    result.Saved.push_back(std::move(saved));
  }
  return result;
}

}  // namespace kivo::store
