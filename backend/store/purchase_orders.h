// Purchase orders as the store hands them back: one header row in purchase_orders and one row per
// priced line in purchase_order_items. Every operation that answers with a purchase order reads it
// through getPurchaseOrder, so a write answers with exactly what a fresh read returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/po_calc.h"
#include "backend/store/store.h"
#include "base/record.h"

namespace kivo::store {

// A purchase order of another organization is indistinguishable from a missing one.
inline const Error ErrPurchaseOrderNotFound{"purchase order not found"};

// One stored line. A split line has no row of its own: it is the rows sharing a non-empty GroupKey.
struct PurchaseOrderItem {
  // The line numbers are INTEGER columns, so they are int here as on the wire.
  std::optional<int> QuotationItemNo;  // absent for a line the quotation does not have
  std::optional<int> QuotationSubNo;   // only with QuotationItemNo
  std::int64_t ID = 0;                 // 0 before the line's first save
  int LineNumber = 0;
  std::string Description;
  std::int64_t QuantityScaled = 0;  // quantity × 10^4
  std::string UoM;
  std::int64_t UnitPriceMinor = 0;
  bool DiscountEnabled = false;  // kept apart from a percent of 0
  std::int16_t DiscountPercent = 0;
  std::int64_t GrossMinor = 0;
  std::int64_t DiscountMinor = 0;
  std::int64_t NetMinor = 0;
  std::string ClientKey;  // "client:<id>", the editor's alias; empty when none
  std::string GroupKey;   // "q:<item no>" for a group from the source, "g:<uuid>" for one the user added
  std::string ParentDescription;
  std::vector<std::string> DescriptionLines;
  bool operator==(const PurchaseOrderItem&) const = default;
  KIVO_RECORD(PurchaseOrderItem);
};

struct PurchaseOrder {
  std::string UUID;
  std::string OrgID;
  std::string QuoteNumber;  // live: the quotation's; former: the former one; never: empty
  std::string State;        // "draft" or "saved"
  std::string CustomerName;
  std::string BillingAddress;
  std::string DeliveryAddress;
  std::string ShipToCode;
  std::string ContactEmail;
  std::string ContactPhone;
  std::string PONumber;  // empty when none is stored
  std::string Incoterms;
  std::string Currency;
  std::string TaxZone;
  std::string TaxType;
  std::string ServiceCategory;
  std::string TaxCategory;  // the legacy single category
  std::string AdjustmentReason;
  std::vector<PurchaseOrderItem> Items;  // by line number; empty, never absent
  std::int64_t PrintedSubtotalMinor = 0;
  std::int64_t PrintedDiscountMinor = 0;
  std::int64_t PrintedPpnMinor = 0;
  std::int64_t PrintedGrandTotalMinor = 0;
  std::int64_t SubtotalMinor = 0;
  std::int64_t DiscountMinor = 0;
  std::int64_t PpnMinor = 0;
  std::int64_t GrandTotalMinor = 0;
  std::int64_t AdjustmentMinor = 0;
  std::int64_t ID = 0;
  std::int64_t QuotationID = 0;     // live id, else the former id, else 0
  std::int16_t SourceRevision = 0;  // 0 when none is stored
  std::int64_t CustomerID = 0;      // 0 when none is stored
  std::string PaymentTerms;
  std::int64_t CreatedBy = 0;
  std::int64_t UpdatedBy = 0;
  std::int16_t DiscountPercent = 0;
  std::int16_t PpnBps = 0;
  std::optional<Time> PODate;
  std::optional<Time> RequestedDeliveryDate;
  Time ReceivedDate;
  Time CreatedAt;
  Time UpdatedAt;
  std::int64_t Version = 0;
  bool SourceMissing = false;     // SourceState is not "live"
  std::string SourceState;        // "live", "former" or "never"
  bool PrintedTotalsKnown = false;  // SourceState is not "never"
  std::optional<Time> SavedAt;
  std::optional<std::int64_t> SavedBy;
  bool PDFAbsentConfirmed = false;
  std::optional<std::string> ConfirmationNumber;
  std::optional<std::int64_t> ConfirmationSequence;
  std::optional<std::int16_t> ConfirmationYear;
  std::optional<std::int16_t> ConfirmationCustomerCode;
  std::optional<Time> ConfirmationAssignedAt;
  std::optional<std::int64_t> ConfirmationAssignedBy;
  bool ConfirmationWarn = false;  // the client-year counter is nearing its end
  bool ConfirmationRequested = false;
  bool operator==(const PurchaseOrder&) const = default;
  KIVO_RECORD(PurchaseOrder);
};

// From this sequence on a confirmation number warns that its client-year cycle is running out.
inline constexpr std::int64_t kConfirmationWarnFrom = 8000;

// The purchase order with its lines, by id within the organization; ErrPurchaseOrderNotFound when
// there is none. q is the pool or the caller's transaction (a writer reads its own changes back).
Result<PurchaseOrder> getPurchaseOrder(const Context& ctx, Querier& q, const std::string& schema,
                                       const std::string& orgID, std::int64_t id);

// The context's organization, then the purchase order, header and lines read in one snapshot.
Result<PurchaseOrder> GetPurchaseOrder(const Store& store, const Context& ctx, std::int64_t id);

// The calendar date of t as midnight UTC (a Time carries no zone of its own, so its date is the
// UTC one); absent gives the zero Time, which callers test to apply a default.
Time normalizeDate(const std::optional<Time>& t);
// A date column's parameter: the normalised date as "YYYY-MM-DD", or NULL when absent.
Param purchaseOrderDateParam(const std::optional<Time>& t);

// The lines as a JSON array of strings; "[]" for none.
std::string encodeDescriptionLines(const std::vector<std::string>& lines);
// A JSON array of strings. An empty column (or JSON null) holds no lines; anything else that is
// not an array of strings is a damaged row and fails rather than read as a line without them.
Result<std::vector<std::string>> decodeDescriptionLines(std::string_view json);

// The older single tax category as tax type and service category.
struct LegacyBasis {
  std::string TaxType;
  std::string ServiceCategory;
  bool Known = false;
};
LegacyBasis legacyBasisFor(std::string_view taxCategory);

// A second purchase order for one live quotation (SQLSTATE 23505 on purchase_orders_active_quotation_idx).
bool isActivePurchaseOrderConflict(const Error& err);
// The quotation a purchase order names is gone (SQLSTATE 23503 on purchase_orders_quotation_id_fkey).
bool isMissingQuotationConflict(const Error& err);

}  // namespace kivo::store
