#include "server/quotation_rows.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

#include "backend/currency/currency.h"
#include "backend/pricing/description.h"
#include "backend/pricing/tax.h"
#include "base/record.h"
#include "base/temp_file.h"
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

void appendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Texts rarely hold anything to escape: the plain stretches go in whole rather than by character.
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, from, i - from);
    from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s, from);
  out += '"';
}

void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

}  // namespace

// The archive list is the largest reply the service sends (every quotation, some 230 bytes each).
// Written directly it costs a small part of building it as the record codec's document tree, which
// kept the list far below the throughput of the store read behind it. A row with a text that is
// not valid UTF-8 (the database never returns such) goes through the codec, which replaces it.
QuotationListWriter::QuotationListWriter(std::size_t expected_rows) {
  out_.reserve(32 + expected_rows * 240);
  out_ += "{\"quotations\":[";
}

QuotationListWriter::QuotationListWriter(std::size_t expected_rows, RowsOnly) { out_.reserve(expected_rows * 240); }

void QuotationListWriter::add(const store::QuotationSummary& s) {
  add(store::QuotationSummaryView{s.ID, s.QuoteNumber, s.RevisionNumber, s.CustomerName, s.Subject, s.CreatedAt,
                                  s.GrandTotal, s.Currency});
}

void QuotationListWriter::add(const store::QuotationSummaryView& s) {
  if (!first_) out_ += ',';
  first_ = false;
  const std::string grand = show(s.Currency, s.GrandTotal);
  for (std::string_view t : {s.QuoteNumber, s.CustomerName, s.Subject, s.Currency, std::string_view(grand)})
    if (!text::valid_utf8(t)) {
      // The codec's row, as it writes it inside the list.
      apicontract::QuotationListResponse one;
      one.Quotations.push_back(SummaryRow(s.owned()));
      const std::string whole = to_wire_json(one);
      constexpr std::string_view head = "{\"quotations\":[", tail = "]}";
      out_.append(whole, head.size(), whole.size() - head.size() - tail.size());
      return;
    }
  out_ += "{\"quoteNumber\":";
  appendString(out_, s.QuoteNumber);
  out_ += ",\"customerName\":";
  appendString(out_, s.CustomerName);
  out_ += ",\"subject\":";
  appendString(out_, s.Subject);
  if (!s.Currency.empty()) {
    out_ += ",\"currency\":";
    appendString(out_, s.Currency);
  }
  out_ += ",\"createdAt\":";
  appendString(out_, timefmt::rfc3339(s.CreatedAt));
  out_ += ",\"displayGrand\":";
  appendString(out_, grand);
  out_ += ",\"id\":";
  appendInt(out_, s.ID);
  out_ += ",\"grandTotal\":";
  appendInt(out_, s.GrandTotal);
  out_ += ",\"revision\":";
  appendInt(out_, s.RevisionNumber);
  out_ += '}';
}

std::string QuotationListWriter::finish() && {
  out_ += "]}";
  return std::move(out_);
}

namespace {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A later part of the list, written out by its own thread into its own file and read back as it
// grows.
struct SpooledPart {
  int fd = -1;
  std::thread thread;
  std::mutex mu;
  std::condition_variable grew;
  std::uint64_t size = 0;  // bytes in the file
  bool done = false;       // nothing more comes
  bool ok = false;         // the part was read to its end and written out whole
  ~SpooledPart() {
    if (fd >= 0) ::close(fd);
  }
};

// Ends the threads of the later parts on every way out: a thread stops after its current batch
// once told, and its part's reader is left to its owner.
struct SpooledParts {
  std::vector<std::unique_ptr<SpooledPart>> parts;
  std::atomic<bool> stop{false};
  ~SpooledParts() {
    stop = true;
    for (auto& p : parts)
      if (p->thread.joinable()) p->thread.join();
  }
};

void spool(SpooledPart& out, const QuotationListPart& part, std::size_t batch_rows, const std::atomic<bool>& stop) {
  QuotationListWriter writer(batch_rows, QuotationListWriter::RowsOnly{});
  bool ok = false;
  for (bool more = true; more && !stop;) {
    auto next = part([&writer](const store::QuotationSummaryView& q) -> Result<void> {
      writer.add(q);
      return {};
    });
    if (!next) break;
    more = *next;
    if (!writeAll(out.fd, writer.written())) break;
    {
      std::lock_guard lock(out.mu);
      out.size += writer.written().size();
      ok = !more;
    }
    out.grew.notify_all();
    writer.clear_written();
  }
  {
    std::lock_guard lock(out.mu);
    out.done = true;
    out.ok = ok;
  }
  out.grew.notify_all();
}

}  // namespace

bool WriteQuotationList(const std::vector<QuotationListPart>& parts, const std::function<bool(std::string_view)>& write,
                        std::size_t batch_rows) {
  SpooledParts later;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    auto& p = *later.parts.emplace_back(std::make_unique<SpooledPart>());
    p.fd = unnamed_temp_file("kivo-list");
    if (p.fd < 0) return false;
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    SpooledPart& p = *later.parts[i - 1];
    p.thread = std::thread([&p, &part = parts[i], batch_rows, &stop = later.stop] { spool(p, part, batch_rows, stop); });
  }

  QuotationListWriter writer(batch_rows);
  if (!parts.empty())
    for (bool more = true; more;) {
      auto next = parts[0]([&writer](const store::QuotationSummaryView& q) -> Result<void> {
        writer.add(q);
        return {};
      });
      if (!next) return false;
      more = *next;
      if (more && !write(writer.written())) return false;
      if (more) writer.clear_written();
    }

  // The later parts follow in order, each as rows after the rows before it, sent as their files
  // grow.
  bool any = !writer.empty();
  std::string piece(writer.written());
  writer.clear_written();
  // What a later part has ready by the time the first is sent is most of it: large pieces let the
  // reply's compression work on several slices of it at once.
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  for (auto& p : later.parts) {
    for (std::uint64_t at = 0;;) {
      std::uint64_t size = 0;
      {
        std::unique_lock lock(p->mu);
        p->grew.wait(lock, [&] { return p->done || p->size > at; });
        if (p->done && !p->ok) return false;
        if (p->done && p->size == at) break;
        size = p->size;
      }
      if (at == 0 && any) piece += ',';
      any = true;
      while (at < size) {
        const std::size_t from = piece.size();
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
        piece.resize(from + want);
        const ssize_t n = ::pread(p->fd, piece.data() + from, want, static_cast<off_t>(at));
        piece.resize(from + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::uint64_t>(n);
        if (!write(piece)) return false;
        piece.clear();
      }
    }
  }
  piece += std::move(writer).finish();
  return write(piece);
}

std::string QuotationListJSON(const std::vector<store::QuotationSummary>& list) {
  QuotationListWriter writer(list.size());
  for (const store::QuotationSummary& s : list) writer.add(s);
  return std::move(writer).finish();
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
