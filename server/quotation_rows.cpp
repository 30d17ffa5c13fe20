#include "server/quotation_rows.h"

#include <charconv>

#include "backend/currency/currency.h"
#include "backend/pricing/description.h"
#include "backend/pricing/tax.h"
#include "base/record.h"
#include "base/text.h"
#include "base/time.h"

namespace kivo::server {

namespace {

std::string show(std::string_view currency, std::int64_t amount) {
  return currency::FormatSignedAmount(currency, amount);
}

std::uint8_t byte(std::int16_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The label of the treatment the revision was priced under; revisions stored with only the older
// single category are mapped the way the editor maps them.
std::string taxLabel(const store::QuotationRecord& r) {
  auto basis = backend::DeriveTaxBasis(r.TaxZone, r.TaxCategory, r.TaxType, r.ServiceCategory);
  if (!basis) return "";
  auto tax = backend::ResolveTax(basis->Zone, basis->Type, basis->ServiceCategory);
  return tax ? tax->Label : "";
}

// A JSON string's body, escaped as the record codec escapes it, appended to out.
void appendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Texts rarely hold anything to escape: the plain stretches go in whole rather than by character.
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + from, i - from);
    from = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(s.data() + from, s.size() - from);
}

void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

// The archive list is the largest reply the service sends (every quotation, some 230 bytes each).
// Written directly it costs a small part of building it as the record codec's document tree, which
// kept the list far below the throughput of the store read behind it. A row with a text that is
// not valid UTF-8 (the database never returns such) goes through the codec, which replaces it.
void QuotationListWriter::Add(const store::QuotationSummaryView& s, ReplyWriter& out) {
  if (!opened_) out.write("{\"quotations\":[");
  opened_ = true;
  const std::string grand = show(s.Currency, s.GrandTotal);
  for (std::string_view t : {s.QuoteNumber, s.CustomerName, s.Subject, s.Currency, std::string_view(grand)})
    if (!text::valid_utf8(t)) {
      if (!first_) out.write(",");
      first_ = false;
      // The codec's row, as it writes it inside the list.
      apicontract::QuotationListResponse one;
      one.Quotations.push_back(SummaryRow(s.owned()));
      const std::string whole = to_wire_json(one);
      constexpr std::string_view head = "{\"quotations\":[", tail = "]}";
      out.write(std::string_view(whole).substr(head.size(), whole.size() - head.size() - tail.size()));
      return;
    }
  // The row is made whole here and handed over in one write: a write per field was a good part of
  // the list's cost.
  std::string& r = row_;
  r.clear();
  r.append(first_ ? "{\"quoteNumber\":\"" : ",{\"quoteNumber\":\"");
  first_ = false;
  appendEscaped(r, s.QuoteNumber);
  r.append("\",\"customerName\":\"");
  appendEscaped(r, s.CustomerName);
  r.append("\",\"subject\":\"");
  appendEscaped(r, s.Subject);
  if (!s.Currency.empty()) {
    r.append("\",\"currency\":\"");
    appendEscaped(r, s.Currency);
  }
  r.append("\",\"createdAt\":\"");
  r.append(timefmt::rfc3339(s.CreatedAt));
  r.append("\",\"displayGrand\":\"");
  appendEscaped(r, grand);
  r.append("\",\"id\":");
  appendInt(r, s.ID);
  r.append(",\"grandTotal\":");
  appendInt(r, s.GrandTotal);
  r.append(",\"revision\":");
  appendInt(r, s.RevisionNumber);
  r.push_back('}');
  out.write(r);
}

bool QuotationListWriter::Finish(ReplyWriter& out) {
  if (!opened_) out.write("{\"quotations\":[");
  opened_ = true;
  out.write("]}");
  return out.flush();
}

Result<bool> QuotationListWriter::WriteBatch(store::QuotationListReader& reader, ReplyWriter& out) {
  const bool more = TRY(reader.Next([&](const store::QuotationSummaryView& row) -> Result<void> {
    Add(row, out);
    return {};
  }));
  if (!more) {
    Finish(out);
    return false;
  }
  return out.flush();
}

apicontract::ArchivedQuotationSummary SummaryRow(const store::QuotationSummary& s) {
  apicontract::ArchivedQuotationSummary row = s;
  row.DisplayGrand = show(s.Currency, s.GrandTotal);
  return row;
}

apicontract::QuotationDetail DetailRow(const store::QuotationRecord& r) {
  const std::string& cur = r.Currency;
  const store::RevisionTotals& t = r.Totals;
  apicontract::QuotationDetail d;
  d.UUID = r.UUID;
  d.HTMLSnapshot = r.HTMLSnapshot;
  d.CustomerName = r.CustomerName;
  d.Subject = r.Subject;
  d.Note = r.Note;
  d.Currency = cur;
  d.RecipientName = r.RecipientName;
  d.RecipientAddress = r.RecipientAddress;
  d.Incoterm = r.Incoterm;
  d.TaxZone = r.TaxZone;
  d.TaxCategory = r.TaxCategory;
  d.TaxType = r.TaxType;
  d.ServiceCategory = r.ServiceCategory;
  d.TaxLabel = taxLabel(r);
  d.QuoteNumber = r.QuoteNumber;
  d.AvailableRevisions = r.AvailableRevisions;
  d.ID = r.ID;
  d.Revision = r.RevisionNumber;
  d.CustomerCode = r.CustomerCode;
  d.CustomerAddress = r.CustomerAddress;
  d.DiscountPercent = r.DiscountPercent;
  d.ValidityDays = r.ValidityDays;
  d.PaymentTermDays = r.PaymentTermDays;
  d.LeadTimeYears = byte(r.LeadTimeYears);
  d.LeadTimeMonths = byte(r.LeadTimeMonths);
  d.LeadTimeWeeks = byte(r.LeadTimeWeeks);
  d.LeadTimeDays = byte(r.LeadTimeDays);
  d.DisplayLeadTime = backend::FormatLeadTime(d.LeadTimeYears, d.LeadTimeMonths, d.LeadTimeWeeks, d.LeadTimeDays);
  d.HasPDF = r.HasDocument;
  d.NextRevision = r.NextRevision;

  d.OriginalSubtotal = t.OriginalSubtotal;
  d.OriginalDiscount = t.OriginalDiscount;
  d.OriginalGrand = t.OriginalGrand;
  d.MarginalizedSubtotal = t.MarginalizedSubtotal;
  d.MarginalizedDiscount = t.MarginalizedDiscount;
  d.MarginalizedGrand = t.MarginalizedGrand;
  d.MarginalizedGrandAfterTax = t.MarginalizedGrandAfterTax;
  d.TaxAmount = t.TaxAmount;
  d.PpnAmount = t.PpnAmount;
  d.ProfitAmount = t.ProfitAmount;
  d.NettProfit = t.NettProfit;
  d.GrandTotal = t.CustomerGrandTotal;
  d.DisplayOriginalSubtotal = show(cur, t.OriginalSubtotal);
  d.DisplayOriginalDiscount = show(cur, t.OriginalDiscount);
  d.DisplayOriginalGrand = show(cur, t.OriginalGrand);
  d.DisplayMarginalizedSubtotal = show(cur, t.MarginalizedSubtotal);
  d.DisplayMarginalizedDiscount = show(cur, t.MarginalizedDiscount);
  d.DisplayMarginalizedGrand = show(cur, t.MarginalizedGrand);
  d.DisplayMarginalizedAfterTax = show(cur, t.MarginalizedGrandAfterTax);
  d.DisplayTax = show(cur, t.TaxAmount);
  d.DisplayPpn = show(cur, t.PpnAmount);
  d.DisplayProfit = show(cur, t.ProfitAmount);
  d.DisplayNett = show(cur, t.NettProfit);

  for (const store::RevisionItem& it : r.Items) {
    apicontract::QuotationItemRow row;
    row.ItemNo = it.ItemNo;
    row.Description = it.Description;
    row.Qty = it.Qty;
    row.UoM = it.UoM;
    row.OriginalUnitPrice = it.UnitPrice;
    row.OriginalTotal = it.OriginalTotal;
    row.MarginEnabled = it.MarginEnabled;
    row.MarginPercent = it.MarginPercent;
    row.MarginAmount = it.MarginAmount;
    row.MarginalizedUnitPrice = it.MarginalizedUnitPrice;
    row.MarginalizedTotal = it.MarginalizedTotal;
    row.DiscountEnabled = it.DiscountEnabled;
    row.DiscountPercent = it.DiscountPercent;
    row.ListUnitPrice = it.ListUnitPrice;
    row.DiscountAmount = it.DiscountAmount;
    row.ShowSubPrices = it.ShowSubPrices;
    row.DisplayOriginalUnit = show(cur, it.UnitPrice);
    row.DisplayOriginalTotal = show(cur, it.OriginalTotal);
    row.DisplayMarginalizedUnit = show(cur, it.MarginalizedUnitPrice);
    row.DisplayMarginalizedTotal = show(cur, it.MarginalizedTotal);
    row.DisplayMarginAmount = show(cur, it.MarginAmount);
    for (const store::RevisionSubItem& s : it.SubItems) {
      apicontract::ArchivedQuotationSubItem sub;
      sub.SubNo = s.SubNo;
      sub.Description = s.Description;
      for (const store::RevisionSubSubItem& detail : s.SubSubItems) sub.Details.push_back(detail.Description);
      sub.Qty = s.Qty;
      sub.UoM = s.UoM;
      sub.OriginalUnitPrice = s.UnitCost;
      // The cost total is not stored for a part; stored amounts are far below the overflow bound.
      sub.OriginalTotal = s.UnitCost * s.Qty;
      sub.MarginEnabled = s.MarginEnabled;
      sub.MarginPercent = s.MarginPercent;
      sub.MarginAmount = s.MarginAmount;
      sub.MarginalizedUnitPrice = s.UnitPrice;
      sub.MarginalizedTotal = s.Total;
      sub.DiscountEnabled = s.DiscountEnabled;
      sub.DiscountPercent = s.DiscountPercent;
      sub.ListUnitPrice = s.ListUnitPrice;
      sub.DiscountAmount = s.DiscountAmount;
      sub.DisplayOriginalUnit = show(cur, s.UnitCost);
      sub.DisplayOriginalTotal = show(cur, sub.OriginalTotal);
      sub.DisplayMarginalizedUnit = show(cur, s.UnitPrice);
      sub.DisplayMarginalizedTotal = show(cur, s.Total);
      sub.DisplayMarginAmount = show(cur, s.MarginAmount);
      row.Subs.push_back(std::move(sub));
    }
    d.Items.push_back(std::move(row));
  }
  return d;
}

std::string DraftDisplayName(std::string_view label, std::string_view subject) {
  return std::string(!label.empty() ? label : !subject.empty() ? subject : "Untitled draft");
}

}  // namespace kivo::server
