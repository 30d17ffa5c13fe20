// The archive's reads of stored revisions and the plain delete of a quotation. Reads run statement
// by statement on the pool; a caller that needs one consistent revision passes its number.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/store/organizations/sequences.h"
#include "backend/store/quotations/quotation_archive.h"
#include "backend/store/quotations/quotations.h"

namespace kivo::store {

namespace {

std::string num(std::int64_t v) { return std::to_string(v); }

// A revision number the statement picks: $2 when given, otherwise the quotation's highest.
std::string chosenRevision(const std::string& s, const std::string& alias) {
  return alias + ".revision_number = COALESCE($2::smallint, (SELECT MAX(revision_number) FROM " + s +
         ".quotation_revisions WHERE quotation_id = $1))";
}

Param optionalRevision(std::optional<std::int16_t> revision) {
  if (!revision) return nullptr;
  return Param(*revision);
}

// quantity × (list unit price − unit price), refused on overflow rather than wrapped.
Result<std::int64_t> discountAmount(bool enabled, std::int64_t qty, std::int64_t listUnitPrice, std::int64_t unitPrice) {
  if (!enabled) return 0;
  std::int64_t diff = 0, out = 0;
  if (__builtin_sub_overflow(listUnitPrice, unitPrice, &diff) || __builtin_mul_overflow(qty, diff, &out))
    return fail("discount amount overflows");
  return out;
}

// Reads the columns in order, each through the next call.
class Cols {
 public:
  Cols(const Rows& rows, int row) : rows_(rows), row_(row) {}
  std::string text() { return std::string(rows_.text(row_, col_++)); }
  Result<std::int64_t> i64() { return rows_.int64(row_, col_++); }
  Result<std::int16_t> i16() {
    auto v = TRY(rows_.int64(row_, col_++));
    return static_cast<std::int16_t>(v);
  }
  Result<int> i32() {
    auto v = TRY(rows_.int64(row_, col_++));
    return static_cast<int>(v);
  }
  Result<bool> boolean() { return rows_.boolean(row_, col_++); }
  Result<Time> time() { return rows_.time(row_, col_++); }
  Result<std::string> bytes() { return rows_.bytes(row_, col_++); }

 private:
  const Rows& rows_;
  int row_;
  int col_ = 0;
};

const char* const kTotalsColumns =
    "t.original_subtotal, t.original_discount, t.original_grand_total, t.marginalized_subtotal, "
    "t.marginalized_discount, t.marginalized_grand_total, t.tax_amount, t.marginalized_grand_after_tax, "
    "t.profit_amount, t.nett_profit, t.ppn_amount, t.customer_grand_total";

Result<RevisionTotals> scanTotals(Cols& c) {
  RevisionTotals t;
  t.OriginalSubtotal = TRY(c.i64());
  t.OriginalDiscount = TRY(c.i64());
  t.OriginalGrand = TRY(c.i64());
  t.MarginalizedSubtotal = TRY(c.i64());
  t.MarginalizedDiscount = TRY(c.i64());
  t.MarginalizedGrand = TRY(c.i64());
  t.TaxAmount = TRY(c.i64());
  t.MarginalizedGrandAfterTax = TRY(c.i64());
  t.ProfitAmount = TRY(c.i64());
  t.NettProfit = TRY(c.i64());
  t.PpnAmount = TRY(c.i64());
  t.CustomerGrandTotal = TRY(c.i64());
  return t;
}

Result<QuotationRecord> scanHeader(const Rows& rows) {
  Cols c(rows, 0);
  QuotationRecord q;
  q.ID = TRY(c.i64());
  q.UUID = c.text();
  q.QuoteNumber = c.text();
  q.RevisionNumber = TRY(c.i16());
  q.CustomerCode = TRY(c.i16());
  q.CustomerName = c.text();
  q.CustomerAddress = c.text();
  q.RecipientName = c.text();
  q.RecipientAddress = c.text();
  q.Subject = c.text();
  q.Incoterm = c.text();
  q.ValidityDays = TRY(c.i16());
  q.PaymentTermDays = TRY(c.i16());
  q.LeadTimeDays = TRY(c.i16());
  q.LeadTimeYears = TRY(c.i16());
  q.LeadTimeMonths = TRY(c.i16());
  q.LeadTimeWeeks = TRY(c.i16());
  q.DiscountPercent = TRY(c.i16());
  q.TaxZone = c.text();
  q.TaxCategory = c.text();
  q.TaxRateBps = TRY(c.i16());
  q.TaxType = c.text();
  q.ServiceCategory = c.text();
  q.CreatedAt = TRY(c.time());
  q.Currency = c.text();
  q.Note = c.text();
  q.HTMLSnapshot = c.text();
  q.PDFData.data = TRY(c.bytes());
  q.HasDocument = TRY(c.boolean());
  q.PDFPath = c.text();
  q.Totals = TRY(scanTotals(c));
  q.GrandTotal = q.Totals.CustomerGrandTotal;
  return q;
}

Result<RevisionItem> scanItem(const Rows& rows, int row) {
  Cols c(rows, row);
  RevisionItem it;
  it.ItemNo = TRY(c.i32());
  it.Description = c.text();
  it.Qty = TRY(c.i64());
  it.UoM = c.text();
  it.UnitPrice = TRY(c.i64());
  it.MarginEnabled = TRY(c.boolean());
  it.MarginPercent = TRY(c.i16());
  it.MarginAmount = TRY(c.i64());
  it.OriginalTotal = TRY(c.i64());
  it.MarginalizedUnitPrice = TRY(c.i64());
  it.MarginalizedTotal = TRY(c.i64());
  it.ShowSubPrices = TRY(c.boolean());
  it.DiscountEnabled = TRY(c.boolean());
  it.DiscountPercent = TRY(c.i16());
  it.ListUnitPrice = TRY(c.i64());
  it.DiscountAmount = TRY(discountAmount(it.DiscountEnabled, it.Qty, it.ListUnitPrice, it.MarginalizedUnitPrice));
  return it;
}

// The sub-item and the item_no of its line.
Result<std::pair<int, RevisionSubItem>> scanSubItem(const Rows& rows, int row) {
  Cols c(rows, row);
  const int itemNo = TRY(c.i32());
  RevisionSubItem sub;
  sub.SubNo = TRY(c.i32());
  sub.Description = c.text();
  sub.Qty = TRY(c.i64());
  sub.UoM = c.text();
  sub.UnitCost = TRY(c.i64());
  sub.MarginEnabled = TRY(c.boolean());
  sub.MarginPercent = TRY(c.i16());
  sub.UnitPrice = TRY(c.i64());
  sub.MarginAmount = TRY(c.i64());
  sub.Total = TRY(c.i64());
  sub.DiscountEnabled = TRY(c.boolean());
  sub.DiscountPercent = TRY(c.i16());
  sub.ListUnitPrice = TRY(c.i64());
  sub.DiscountAmount = TRY(discountAmount(sub.DiscountEnabled, sub.Qty, sub.ListUnitPrice, sub.UnitPrice));
  return std::pair{itemNo, std::move(sub)};
}

RevisionItem* findItem(std::vector<RevisionItem>& items, int itemNo) {
  for (RevisionItem& it : items)
    if (it.ItemNo == itemNo) return &it;
  return nullptr;
}

Result<std::vector<RevisionItem>> readItems(Pool& pool, const std::string& s, std::int64_t id,
                                            std::optional<std::int16_t> revision) {
  const Params params{id, optionalRevision(revision)};
  const std::string revisionJoin = " JOIN " + s + ".quotation_revisions r ON r.id = i.revision_id AND r.quotation_id = $1 AND " +
                                   chosenRevision(s, "r");

  auto rows = TRY_WRAP("get quotation items",
                       pool.query("SELECT i.item_no, i.description, i.qty, i.uom, i.unit_price, i.margin_enabled, "
                                  "i.margin_percent, i.margin_amount, i.original_total, i.marginalized_unit_price, "
                                  "i.marginalized_total, i.show_sub_prices, i.discount_enabled, i.discount_percent, "
                                  "i.list_unit_price FROM " +
                                      s + ".quotation_revision_items i" + revisionJoin + " ORDER BY i.item_no",
                                  params));
  std::vector<RevisionItem> items;
  for (int i = 0; i < rows.size(); ++i) {
    auto it = TRY_WRAP("scan quotation item", scanItem(rows, i));
    items.push_back(std::move(it));
  }

  auto subs = TRY_WRAP("get quotation sub-items",
                       pool.query("SELECT i.item_no, si.sub_no, si.description, si.qty, si.uom, si.unit_cost, "
                                  "si.margin_enabled, si.margin_percent, si.unit_price, si.margin_amount, si.total, "
                                  "si.discount_enabled, si.discount_percent, si.list_unit_price FROM " +
                                      s + ".quotation_revision_sub_items si JOIN " + s +
                                      ".quotation_revision_items i ON i.id = si.revision_item_id" + revisionJoin +
                                      " ORDER BY i.item_no, si.sub_no",
                                  params));
  for (int i = 0; i < subs.size(); ++i) {
    auto sub = scanSubItem(subs, i);
    if (!sub) return fail(wrap("scan quotation sub-item", sub.error()));
    RevisionItem* parent = findItem(items, sub->first);
    if (!parent)
      return fail("quotation sub-item " + num(sub->first) + "." + num(sub->second.SubNo) + " has no parent item");
    parent->SubItems.push_back(std::move(sub->second));
  }

  auto details = pool.query("SELECT i.item_no, si.sub_no, d.sub_sub_no, d.description FROM " + s +
                                ".quotation_revision_sub_sub_items d JOIN " + s +
                                ".quotation_revision_sub_items si ON si.id = d.revision_sub_item_id JOIN " + s +
                                ".quotation_revision_items i ON i.id = si.revision_item_id" + revisionJoin +
                                " ORDER BY i.item_no, si.sub_no, d.sub_sub_no",
                            params);
  if (!details) return fail(wrap("get quotation sub-item details", details.error()));
  for (int i = 0; i < details->size(); ++i) {
    Cols c(*details, i);
    auto itemNo = c.i32();
    auto subNo = c.i32();
    auto subSubNo = c.i32();
    if (!itemNo || !subNo || !subSubNo) {
      const Error& e = !itemNo ? itemNo.error() : !subNo ? subNo.error() : subSubNo.error();
      return fail(wrap("scan quotation sub-item detail", e));
    }
    RevisionSubItem* parent = nullptr;
    if (RevisionItem* item = findItem(items, *itemNo))
      for (RevisionSubItem& sub : item->SubItems)
        if (sub.SubNo == *subNo) {
          parent = &sub;
          break;
        }
    if (!parent)
      return fail("quotation detail " + num(*itemNo) + "." + num(*subNo) + "." + num(*subSubNo) +
                  " has no parent sub-item");
    parent->SubSubItems.push_back(RevisionSubSubItem{*subSubNo, c.text()});
  }
  return items;
}

}  // namespace

namespace {

// The list's statement, restricted by where (empty for the whole list).
std::string listSQL(const std::string& s, std::string_view where) {
  return "SELECT q.id, q.quote_number, r.revision_number, COALESCE(NULLIF(r.recipient_company, ''), c.legal_name), "
         "r.subject, r.created_at, r.customer_grand_total, r.currency FROM " +
         s + ".quotations q JOIN " + s +
         ".customers c ON c.id = q.customer_id CROSS JOIN LATERAL (SELECT r.revision_number, r.recipient_company, "
         "r.subject, r.created_at, t.customer_grand_total, r.currency FROM " +
         s + ".quotation_revisions r JOIN " + s +
         ".quotation_revision_totals t ON t.revision_id = r.id WHERE r.quotation_id = q.id "
         "ORDER BY r.revision_number DESC LIMIT 1) r" +
         std::string(where) + " ORDER BY q.id DESC";
}

// The numbers of an array of bigint as the server writes it ("{1,5,9}"); none for anything else.
std::vector<std::int64_t> idList(std::string_view text) {
  std::vector<std::int64_t> out;
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return out;
  text = text.substr(1, text.size() - 2);
  while (!text.empty()) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{}) return {};
    out.push_back(v);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.empty()) {
      if (text.front() != ',') return {};
      text.remove_prefix(1);
    }
  }
  if (!std::is_sorted(out.begin(), out.end())) return {};
  return out;
}

}  // namespace

std::string QuotationListSQL(const std::string& s) { return listSQL(s, ""); }
std::string QuotationRangeSQL(const std::string& s) { return listSQL(s, " WHERE q.id >= $1 AND q.id <= $2"); }

// The reader's state. The transaction belongs to the opening thread until the cursor is declared
// (and, when it reads it there, the first batch is in), then to the read-ahead thread until that
// thread is joined.
struct QuotationListReader::State {
  explicit State(int batch_rows)
      : fetch("FETCH " + std::to_string(std::max(1, batch_rows)) + " FROM archive_list"), batch(std::max(1, batch_rows)) {}
  ~State() {
    if (ahead.joinable()) {
      {
        std::lock_guard lock(mu);
        stop = true;
      }
      changed.notify_all();
      ahead.join();
    }
    if (tx) tx->rollback();
  }

  std::string fetch;  // FETCH <batch> FROM the cursor
  int batch = 0;
  std::optional<Tx> tx;
  std::optional<Rows> first;
  bool first_was_last = false;

  std::mutex mu;
  std::condition_variable changed;
  std::optional<Result<Rows>> ready;  // the batch read ahead, or the failure of reading it
  bool reading_done = false;          // the thread has read its last batch (or failed)
  bool stop = false;                  // the caller is gone: read no further
  std::thread ahead;

  // Declares the cursor over sql. With first_rows the first batch, of that many rows, is read
  // here, so that a failure of the statement comes back to the opener; otherwise (0) the
  // read-ahead thread starts with it.
  Result<void> start(const std::string& sql, const Params& params, int first_rows) {
    TRY_WRAP("list quotations", tx->query("DECLARE archive_list NO SCROLL CURSOR FOR " + sql, params));
    if (first_rows > 0) {
      const std::string fetch_first = first_rows == batch ? fetch : "FETCH " + std::to_string(first_rows) + " FROM archive_list";
      first.emplace(TRY_WRAP("list quotations", tx->query(fetch_first)));
      first_was_last = first->size() < first_rows;
      if (first_was_last) return {};
    }
    ahead = std::thread([this] { read_ahead(); });
    return {};
  }

  void read_ahead() {
    for (;;) {
      {
        std::unique_lock lock(mu);
        changed.wait(lock, [&] { return stop || !ready; });
        if (stop) break;
      }
      auto rows = tx->query(fetch);
      const bool last = !rows || rows->size() < batch;
      if (!rows) rows = fail(wrap("iterate quotation summaries", rows.error()));
      std::lock_guard lock(mu);
      ready.emplace(std::move(rows));
      reading_done = last;
      changed.notify_all();
      if (last) break;
    }
  }
};

namespace {

Result<QuotationSummaryView> scanSummaryView(const Rows& rows, int row) {
  QuotationSummaryView v;
  v.ID = TRY(rows.int64(row, 0));
  v.QuoteNumber = rows.text(row, 1);
  v.RevisionNumber = static_cast<std::int16_t>(TRY(rows.int64(row, 2)));
  v.CustomerName = rows.text(row, 3);
  v.Subject = rows.text(row, 4);
  v.CreatedAt = TRY(rows.time(row, 5));
  v.GrandTotal = TRY(rows.int64(row, 6));
  v.Currency = rows.text(row, 7);
  return v;
}

}  // namespace

QuotationSummary QuotationSummaryView::owned() const {
  QuotationSummary q;
  q.ID = ID;
  q.QuoteNumber = std::string(QuoteNumber);
  q.RevisionNumber = RevisionNumber;
  q.CustomerName = std::string(CustomerName);
  q.Subject = std::string(Subject);
  q.CreatedAt = CreatedAt;
  q.GrandTotal = GrandTotal;
  q.Currency = std::string(Currency);
  return q;
}

QuotationListReader::QuotationListReader(std::unique_ptr<State> state) : state_(std::move(state)) {}

QuotationListReader::~QuotationListReader() = default;

Result<std::unique_ptr<QuotationListReader>> QuotationListReader::Open(const Store& store, const Context&,
                                                                       int batch_rows) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  auto state = std::make_unique<State>(batch_rows);
  // Walks the quotations backwards along their key and takes each one's newest revision that has
  // its totals by one probe of (quotation_id, revision_number): rows come out in the order of the
  // reply with nothing to sort, at a cost that grows with the number of quotations alone. The client
  // is one probe of its key (a quotation always has one).
  // A cursor hands them over a batch at a time, so the whole list is never held here as well as in
  // the reply; it needs a transaction, which only reads.
  state->tx.emplace(TRY_WRAP("list quotations", pool->begin()));
  // The plan's cost, one probe per quotation, is far above JIT's threshold at a company's size, yet
  // its expressions are a few column reads: compiling them costs more than it saves.
  TRY_WRAP("list quotations", state->tx->query("SET LOCAL jit = off"));
  TRY(state->start(QuotationListSQL(s), {}, state->batch));
  return std::unique_ptr<QuotationListReader>(new QuotationListReader(std::move(state)));
}

int QuotationListReader::DefaultRanges() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

Result<std::vector<std::unique_ptr<QuotationListReader>>> QuotationListReader::OpenRanges(const Store& store,
                                                                                         const Context&,
                                                                                         int most_ranges,
                                                                                         int batch_rows) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  // The list's cost is the server's work per quotation on the one backend that reads it; ranges
  // read on backends of their own divide it. Each reader owns its state from the start, so that a
  // failure on the way ends every thread and transaction begun before it.
  std::vector<std::unique_ptr<QuotationListReader>> readers;
  auto add = [&](Tx tx) -> State& {
    auto state = std::make_unique<State>(batch_rows);
    state->tx.emplace(std::move(tx));
    readers.emplace_back(new QuotationListReader(std::move(state)));
    return *readers.back()->state_;
  };
  // The first transaction fixes the snapshot every range reads.
  State& first = add(TRY_WRAP("list quotations", pool->begin()));
  TRY_WRAP("list quotations",
           first.tx->exec_script("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY; SET LOCAL jit = off"));
  // The bounds of the ids, and what the statistics know of the table: its rows and the ids that
  // cut it into parts of equal rows (none for a table never analyzed).
  Rows bounds = TRY_WRAP("list quotations",
                         first.tx->query("SELECT min(q.id), max(q.id), (SELECT reltuples FROM pg_class WHERE oid = $1::regclass), "
                                         "(SELECT st.histogram_bounds::text FROM pg_stats st JOIN pg_namespace n ON "
                                         "n.nspname = st.schemaname JOIN pg_class c ON c.relnamespace = n.oid AND "
                                         "c.relname = st.tablename WHERE c.oid = $1::regclass AND st.attname = 'id') FROM " +
                                             s + ".quotations q",
                                         {s + ".quotations"}));
  std::int64_t lowest = 0, highest = 0;
  std::vector<std::int64_t> quantiles;
  std::size_t ranges = 1;
  if (!bounds.is_null(0, 0)) {
    lowest = TRY_WRAP("list quotations", bounds.int64(0, 0));
    highest = TRY_WRAP("list quotations", bounds.int64(0, 1));
    __int128 rows = static_cast<__int128>(highest) - lowest + 1;
    const double estimated = std::atof(std::string(bounds.text(0, 2)).c_str());
    if (estimated >= 1) rows = std::min<__int128>(rows, static_cast<__int128>(estimated));
    // A range of less than a couple of batches saves less than its connection and threads cost.
    ranges = static_cast<std::size_t>(std::clamp<__int128>(rows / (2 * first.batch), 1, std::max(1, most_ranges)));
    quantiles = idList(bounds.text(0, 3));
  }
  // Only connections nobody else needs now: under load the list is read as one range.
  while (readers.size() < ranges) {
    auto more = TRY_WRAP("list quotations", pool->try_begin());
    if (!more) break;
    add(std::move(*more));
  }
  // The list's head goes out once the first range's first batch is in, while the other ranges are
  // already being read: a small batch lets it go sooner.
  const int first_rows = std::max(1, first.batch / 8);
  if (readers.size() == 1) {
    TRY(first.start(QuotationListSQL(s), {}, first_rows));
    return readers;
  }

  Rows exported = TRY_WRAP("list quotations", first.tx->query("SELECT pg_export_snapshot()"));
  const std::string snapshot(exported.text(0, 0));
  if (snapshot.empty() || snapshot.find_first_not_of("0123456789ABCDEFabcdef-") != std::string::npos)
    return fail("list quotations: the server exported an unexpected snapshot name " + snapshot);
  // Range k holds the ids from cut[k + 1] up to before cut[k]: cut[0] past the highest, the last
  // range's from the lowest, and between them the ids the statistics place at equal shares of the
  // rows (where there are none, equal shares of the ids). Out-of-date statistics only make the
  // ranges unequal. Equal shares, since the later ranges are written out as they are read and sent
  // as soon as the ones before them are: the slowest range's read bounds the whole list.
  const std::size_t n = readers.size();
  const __int128 span = static_cast<__int128>(highest) - lowest + 1;
  std::vector<__int128> cut(n + 1);
  cut[0] = static_cast<__int128>(highest) + 1;
  cut[n] = lowest;
  for (std::size_t k = 1; k < n; ++k) {
    const __int128 at = quantiles.size() > n ? quantiles[(n - k) * (quantiles.size() - 1) / n]
                                             : cut[0] - span * static_cast<__int128>(k) / static_cast<__int128>(n);
    cut[k] = std::clamp<__int128>(at, lowest, cut[k - 1]);
  }
  // The ids of range k, both ends included (a range left empty reads from 1 to 0).
  auto bounds_of = [&](std::size_t k) -> Params {
    if (cut[k + 1] >= cut[k]) return {1, 0};
    return {static_cast<std::int64_t>(cut[k + 1]), static_cast<std::int64_t>(cut[k] - 1)};
  };
  const std::string bounded = QuotationRangeSQL(s);
  // The later ranges first, so that they are under way while the first range's first batch is read.
  for (std::size_t k = n - 1; k >= 1; --k) {
    State& st = *readers[k]->state_;
    // The snapshot is taken before anything else in the transaction reads.
    TRY_WRAP("list quotations",
             st.tx->exec_script("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY; SET TRANSACTION SNAPSHOT '" +
                                snapshot + "'; SET LOCAL jit = off"));
    TRY(st.start(bounded, bounds_of(k), 0));
  }
  TRY(first.start(bounded, bounds_of(0), first_rows));
  return readers;
}

Result<bool> QuotationListReader::Next(const std::function<Result<void>(const QuotationSummaryView&)>& each) {
  State& st = *state_;
  Rows rows;
  bool more = false;
  if (st.first) {
    rows = std::move(*st.first);
    st.first.reset();
    more = !st.first_was_last;
  } else {
    if (!st.ahead.joinable()) return false;
    std::optional<Result<Rows>> taken;
    bool last = false;
    {
      std::unique_lock lock(st.mu);
      st.changed.wait(lock, [&] { return st.ready.has_value(); });
      taken = std::move(st.ready);
      st.ready.reset();
      last = st.reading_done;
    }
    st.changed.notify_all();
    if (last) st.ahead.join();
    if (!*taken) return fail(taken->error());
    rows = std::move(**taken);
    more = !last;
  }
  for (int i = 0; i < rows.size(); ++i) {
    auto v = TRY_WRAP("scan quotation summary", scanSummaryView(rows, i));
    TRY(each(v));
  }
  return more;
}

Result<void> EachQuotationSummary(const Store& store, const Context& ctx,
                                  const std::function<Result<void>(QuotationSummary&&)>& each) {
  auto reader = TRY(QuotationListReader::Open(store, ctx));
  auto copy = [&each](const QuotationSummaryView& v) -> Result<void> { return each(v.owned()); };
  while (TRY(reader->Next(copy))) {
  }
  return {};
}

Result<std::vector<QuotationSummary>> ListQuotations(const Store& store, const Context& ctx) {
  std::vector<QuotationSummary> out;
  TRY(EachQuotationSummary(store, ctx, [&out](QuotationSummary&& q) -> Result<void> {
    out.push_back(std::move(q));
    return {};
  }));
  return out;
}

Result<QuotationRecord> GetQuotation(const Store& store, const Context& ctx, std::int64_t quotationID,
                                     std::optional<std::int16_t> revisionNumber) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  const std::string failure = "get quotation " + num(quotationID);

  // A client without a primary address reads as an empty address rather than failing the read.
  auto header = query_row(
      *pool,
      "SELECT q.id, q.uuid::text, q.quote_number, r.revision_number, c.customer_code, "
      "COALESCE(NULLIF(r.recipient_company, ''), c.legal_name), COALESCE((SELECT a.address FROM " +
          s +
          ".customer_addresses a WHERE a.customer_id = c.id AND a.is_primary = TRUE ORDER BY a.id LIMIT 1), ''), "
          "r.recipient_name, r.recipient_address, r.subject, r.incoterm, r.validity_days, r.payment_term_days, "
          "r.lead_time_days, r.lead_time_years, r.lead_time_months, r.lead_time_weeks, r.discount_percent, "
          "r.tax_zone, r.tax_category, r.tax_rate_bps, r.tax_type, r.service_category, r.created_at, r.currency, "
          "r.note, d.html_snapshot, d.pdf_data, (d.pdf_data IS NOT NULL OR d.pdf_path IS NOT NULL), "
          "COALESCE(d.pdf_path, ''), " +
          kTotalsColumns + " FROM " + s + ".quotations q JOIN " + s + ".customers c ON c.id = q.customer_id JOIN " +
          s + ".quotation_revisions r ON r.quotation_id = q.id JOIN " + s +
          ".quotation_revision_totals t ON t.revision_id = r.id JOIN " + s +
          ".quotation_documents d ON d.revision_id = r.id WHERE q.id = $1 AND " + chosenRevision(s, "r"),
      {quotationID, optionalRevision(revisionNumber)});
  if (!header) return fail(wrap(failure, header.error()));
  auto record = TRY_WRAP(failure, scanHeader(*header));

  record.Items = TRY(readItems(*pool, s, quotationID, revisionNumber));
  record.AvailableRevisions = TRY(ListRevisionNumbers(store, ctx, quotationID));
  // The next revision as a save would number it: past the stored ones and the quotation's floor.
  auto floor = TRY_WRAP(failure, pool->query("SELECT next_value FROM " + s + ".sequence_counters WHERE name = $1",
                                             {revisionCounterKey(record.UUID)}));
  std::int64_t next = record.AvailableRevisions.empty() ? 0 : record.AvailableRevisions.front() + 1;
  if (!floor.empty()) next = std::max(next, TRY_WRAP(failure, floor.int64(0, 0)));
  record.NextRevision = static_cast<std::int16_t>(std::min<std::int64_t>(next, std::numeric_limits<std::int16_t>::max()));
  return record;
}

Result<std::vector<std::int16_t>> ListRevisionNumbers(const Store& store, const Context&, std::int64_t quotationID) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows = TRY_WRAP("list quotation revisions",
                       pool->query("SELECT revision_number FROM " + store.ConfigSchema() +
                                       ".quotation_revisions WHERE quotation_id = $1 ORDER BY revision_number DESC",
                                   {quotationID}));
  std::vector<std::int16_t> out;
  for (int i = 0; i < rows.size(); ++i) {
    auto n = TRY_WRAP("scan quotation revision", rows.int64(i, 0));
    out.push_back(static_cast<std::int16_t>(n));
  }
  return out;
}

Result<void> DeleteQuotation(const Store& store, const Context&, std::int64_t quotationID) {
  Pool* pool = TRY(store.PoolOrError());
  auto r = TRY_WRAP("delete quotation " + num(quotationID),
                    pool->query("DELETE FROM " + store.ConfigSchema() + ".quotations WHERE id = $1", {quotationID}));
  if (r.affected() == 0) return fail("quotation " + num(quotationID) + " not found");
  return {};
}

}  // namespace kivo::store
