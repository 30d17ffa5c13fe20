// A revision to store, whole: its priced lines, sub-items, detail lines and totals. Pricing builds it
// from a prepared quotation without any service call, and the store's revision save takes it as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/record.h"

namespace kivo::apicontract {

struct RevisionSubSubItem {
  int SubSubNo = 0;
  std::string Description;
  bool operator==(const RevisionSubSubItem&) const = default;
  KIVO_RECORD(RevisionSubSubItem);
};

struct RevisionSubItem {
  int SubNo = 0;
  std::string Description;
  std::string UoM;
  std::int64_t UnitCost = 0;
  std::int64_t UnitPrice = 0;  // the sell price
  std::int64_t MarginAmount = 0;
  std::int64_t Total = 0;
  std::int64_t Qty = 0;
  std::int64_t ListUnitPrice = 0;
  std::int64_t DiscountAmount = 0;  // not stored; derived on read
  std::int16_t MarginPercent = 0;
  std::int16_t DiscountPercent = 0;
  bool MarginEnabled = false;
  bool DiscountEnabled = false;
  std::vector<RevisionSubSubItem> SubSubItems;
  bool operator==(const RevisionSubItem&) const = default;
  KIVO_RECORD(RevisionSubItem);
};

struct RevisionItem {
  std::string Description;
  std::string UoM;
  int ItemNo = 0;
  std::int64_t Qty = 0;
  std::int64_t UnitPrice = 0;  // the original unit price, before margin and discount
  std::int64_t MarginAmount = 0;
  std::int64_t OriginalTotal = 0;
  std::int64_t MarginalizedUnitPrice = 0;
  std::int64_t MarginalizedTotal = 0;
  std::int64_t ListUnitPrice = 0;  // the marginalized unit price before the line's discount
  std::int64_t DiscountAmount = 0;  // not stored; derived on read
  std::int16_t MarginPercent = 0;
  std::int16_t DiscountPercent = 0;
  bool MarginEnabled = false;
  bool DiscountEnabled = false;
  bool ShowSubPrices = false;
  std::vector<RevisionSubItem> SubItems;
  bool operator==(const RevisionItem&) const = default;
  KIVO_RECORD(RevisionItem);
};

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

// What a revision's header says to its recipient besides the number, the client and the subject:
// the same in the revision to store, the revision read back and its public evidence. Each of them
// lists these among its own fields in its field table.
struct RevisionHeader {
  std::string RecipientName;
  std::string RecipientAddress;
  std::string Incoterm;
  std::string Note;
  std::int16_t DiscountPercent = 0;
  std::int16_t LeadTimeDays = 0;
  std::int16_t LeadTimeYears = 0;
  std::int16_t LeadTimeMonths = 0;
  std::int16_t LeadTimeWeeks = 0;
  std::int16_t PaymentTermDays = 0;
  std::int16_t ValidityDays = 0;
  bool operator==(const RevisionHeader&) const = default;
};

// One revision to store. An empty QuoteNumber asks for a new quotation numbered from the client's
// sequence; a given one names an existing quotation (or a new one under that number at revision 0).
// CustomerAddress becomes the client's primary address only when it has none. DocumentHash, when
// given, is taken as the document's SHA-256 without being checked against the bytes.
struct RevisionDraft : RevisionHeader {
  std::string TaxCategory;
  std::string PDFPath;
  std::string CustomerName;
  std::string CustomerAddress;
  std::string QuotationUUID;
  std::string Subject;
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
  kivo::Bytes PDFData;
  RevisionTotals Totals;
  std::int16_t TaxRateBps = 0;
  std::int16_t CustomerCode = 0;
  std::int16_t RevisionNumber = 0;
  bool operator==(const RevisionDraft&) const = default;
  KIVO_RECORD(RevisionDraft);
};

}  // namespace kivo::apicontract
