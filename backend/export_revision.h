// The revision record the store's revision save takes, built from a prepared quotation without
// any service call: what a direct-database export would hand to the store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/record.h"

namespace kivo::backend {

// Declares plain value records for one revision of a quotation: a RevisionDraft owns its texts,
// the PDF bytes, one RevisionTotals and a list of items, which in turn own their parts and the
// parts' detail lines. The records compute nothing, so whoever fills them must keep prices,
// amounts and totals consistent. Numbers start at zero and flags at false, and two drafts are
// equal only when the whole nested content is.
struct QuotationData;

struct RevisionSubSubItem {
  int SubSubNo = 0;  // position from 1
  std::string Description;
  bool operator==(const RevisionSubSubItem&) const = default;
  KIVO_RECORD(RevisionSubSubItem);
};

// A part of an item. Mind the names when copying between levels: here UnitCost and UnitPrice are
// separate fields, while in RevisionItem the field called UnitPrice is itself the cost.
struct RevisionSubItem {
  int SubNo = 0;  // position from 1
  std::string Description;
  std::string UoM;
  std::int64_t UnitCost = 0;
  std::int64_t UnitPrice = 0;
  std::int64_t MarginAmount = 0;
  std::int64_t Total = 0;
  std::int64_t Qty = 0;
  std::int64_t ListUnitPrice = 0;
  std::int64_t DiscountAmount = 0;
  std::int16_t MarginPercent = 0;
  std::int16_t DiscountPercent = 0;
  // Kept beside the percentage and the amount, so a margin that is switched off can be told from
  // one that is on at 0.
  bool MarginEnabled = false;
  bool DiscountEnabled = false;
  std::vector<RevisionSubSubItem> SubSubItems;
  bool operator==(const RevisionSubItem&) const = default;
  KIVO_RECORD(RevisionSubItem);
};

// A top-level line. It keeps its total twice, as OriginalTotal and MarginalizedTotal, where a part
// has a single Total.
struct RevisionItem {
  std::string Description;
  std::string UoM;  // the unit code, not its display label
  int ItemNo = 0;
  std::int64_t Qty = 0;
  std::int64_t UnitPrice = 0;  // cost
  std::int64_t MarginAmount = 0;
  std::int64_t OriginalTotal = 0;
  std::int64_t MarginalizedUnitPrice = 0;
  std::int64_t MarginalizedTotal = 0;
  std::int64_t ListUnitPrice = 0;
  std::int64_t DiscountAmount = 0;
  std::int16_t MarginPercent = 0;
  std::int16_t DiscountPercent = 0;
  bool MarginEnabled = false;
  bool DiscountEnabled = false;
  bool ShowSubPrices = false;
  std::vector<RevisionSubItem> SubItems;
  bool operator==(const RevisionItem&) const = default;
  KIVO_RECORD(RevisionItem);
};

// Amounts are 64-bit integers, so fractions cannot be held, and no field is derived from another
// here.
struct RevisionTotals {
  std::int64_t OriginalSubtotal = 0;
  std::int64_t OriginalDiscount = 0;
  std::int64_t OriginalGrand = 0;
  std::int64_t MarginalizedSubtotal = 0;
  std::int64_t MarginalizedDiscount = 0;
  std::int64_t MarginalizedGrand = 0;
  std::int64_t TaxAmount = 0;
  std::int64_t MarginalizedGrandAfterTax = 0;
  std::int64_t ProfitAmount = 0;
  std::int64_t NettProfit = 0;
  std::int64_t PpnAmount = 0;
  std::int64_t CustomerGrandTotal = 0;
  bool operator==(const RevisionTotals&) const = default;
  KIVO_RECORD(RevisionTotals);
};

// QuotationUUID, IssuerName, CanonicalSHA256, SigKeyID, Signature and DocumentHash are the store's
// to fill.
struct RevisionDraft {
  std::string TaxCategory;
  std::string PDFPath;
  std::string CustomerName;
  std::string CustomerAddress;
  std::string QuotationUUID;
  std::string RecipientName;
  std::string RecipientAddress;
  std::string Subject;
  std::string Note;
  std::string Incoterm;
  std::string IssuerName;
  std::string Currency;
  std::string CanonicalSHA256;
  std::string SigKeyID;
  std::string Signature;
  std::string TaxZone;
  std::string DocumentHash;
  std::string ServiceCategory;
  std::string QuoteNumber;
  std::string HTMLSnapshot;
  std::string TaxType;
  std::vector<RevisionItem> Items;
  // revisionDraftOf receives the PDF as a std::string; the record holds it as Bytes.
  Bytes PDFData;
  RevisionTotals Totals;
  // From here down the fields are 16-bit and hold at most 32767, so a wider source value must fit
  // before it is narrowed.
  std::int16_t TaxRateBps = 0;
  std::int16_t CustomerCode = 0;
  std::int16_t DiscountPercent = 0;
  // The four lead time fields are declared as days, years, months, weeks. A positional initialiser
  // must keep that order, since they share one type and a swap would compile.
  std::int16_t LeadTimeDays = 0;
  std::int16_t LeadTimeYears = 0;
  std::int16_t LeadTimeMonths = 0;
  std::int16_t LeadTimeWeeks = 0;
  std::int16_t PaymentTermDays = 0;
  std::int16_t ValidityDays = 0;
  std::int16_t RevisionNumber = 0;
  bool operator==(const RevisionDraft&) const = default;
  KIVO_RECORD(RevisionDraft);
};

// The revision record of a prepared quotation with the given document snapshot, PDF and path.
RevisionDraft revisionDraftOf(const QuotationData& data, std::string htmlSnapshot, std::string pdf,
                              std::string pdfPath);

}  // namespace kivo::backend
