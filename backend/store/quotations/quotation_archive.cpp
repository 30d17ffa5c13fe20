// The archive's reads and the plain delete of a quotation. The list is read through a cursor from
// the quotation rows alone (what it shows of each newest revision is kept there by the save and the
// restore); one revision in full, its lines and the revision numbers are read statement by statement
// on the pool, and a caller that needs one consistent revision passes its number.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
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

std::string QuotationListSQL(const std::string& s) {
  // One walk back along the quotations' key: the row carries what the list shows of its newest
  // revision, the client's name included.
  return "SELECT q.id, q.quote_number, q.listed_revision, q.listed_customer_name, q.listed_subject, "
         "q.listed_created_at, q.listed_grand_total, q.listed_currency FROM " +
         s + ".quotations q WHERE q.listed_revision IS NOT NULL ORDER BY q.id DESC";
}

Result<std::int64_t> ReadArchiveState(const Store& store, const Context& ctx) {
  Pool* pool = TRY(store.PoolOrError());
  // Charged to the request whichever thread asks (a reply's later steps run on other threads).
  std::optional<BudgetScope> charged;
  if (ctx.budget) charged.emplace(*ctx.budget);
  auto rows = TRY_WRAP("read the archive's state",
                       query_row(*pool, "SELECT state FROM " + store.ConfigSchema() + ".archive_state"));
  return TRY_WRAP("read the archive's state", rows.int64(0, 0));
}

// The reader's state: its transaction, the archive's state it reads at, the first batch until it
// is handed over, and whether the next batch has been asked for.
struct QuotationListReader::State {
  explicit State(int batch_rows)
      : fetch("FETCH " + std::to_string(std::max(1, batch_rows)) + " FROM archive_list"), batch(std::max(1, batch_rows)) {}
  ~State() {
    if (tx) tx->rollback();
  }

  std::string fetch;  // FETCH <batch> FROM the cursor
  int batch = 0;
  std::optional<Tx> tx;
  std::int64_t archive_state = 0;
  std::int64_t rows = 0;
  std::optional<Rows> first;
  bool asked = false;  // the next batch is on its way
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

namespace {

std::mutex pauseMu;
std::function<void()> pauseAfterState;

void pauseIfAsked() {
  std::function<void()> pause;
  {
    std::lock_guard lock(pauseMu);
    pause = pauseAfterState;
  }
  if (pause) pause();
}

// A restore replaces the live schema by another in one transaction. Its commit may fall between
// this read's first statement, which takes the snapshot, and a later one that looks a table up by
// its name: the name then finds the new table, whose rows that snapshot cannot see, and the list
// would come out empty, labelled with the old state. So the snapshot's own catalogue is asked which
// tables those names were when it was taken; a read whose tables are not those begins again.
constexpr int kReadAttempts = 4;

}  // namespace

void QuotationListReader::PauseAfterStateForTesting(std::function<void()> pause) {
  std::lock_guard lock(pauseMu);
  pauseAfterState = std::move(pause);
}

Result<std::unique_ptr<QuotationListReader>> QuotationListReader::Open(const Store& store, const Context& ctx,
                                                                       int batch_rows) {
  for (int attempt = 1;; ++attempt) {
    auto opened = TRY(OpenOnce(store, ctx, batch_rows));
    if (opened) return opened;
    if (attempt == kReadAttempts)
      return fail(wrap_detail(ErrArchiveReplaced, std::to_string(kReadAttempts) + " times"));
  }
}

Result<std::unique_ptr<QuotationListReader>> QuotationListReader::OpenOnce(const Store& store, const Context& ctx,
                                                                           int batch_rows) {
  Pool* pool = TRY(store.PoolOrError());
  auto state = std::make_unique<State>(batch_rows);
  // A cursor hands the rows over a batch at a time, so the whole list is never held here as well as
  // in the reply; it needs a transaction, which only reads. Its every round trip is charged to the
  // request's budget, whichever thread makes it. The transaction's one snapshot, taken by its first
  // statement, serves both the archive's state and the cursor, so the rows are those of that state.
  state->tx.emplace(TRY_WRAP("list quotations", pool->begin(ctx.budget, TxMode::kSnapshotRead)));
  // The plan's cost is far above JIT's threshold at a company's size, yet its expressions are a few
  // column reads: compiling them costs more than it saves. Switched off in the state's read, which
  // spares a round trip of its own.
  auto read = TRY_WRAP("list quotations",
                       state->tx->query("SELECT state, pg_catalog.set_config('jit', 'off', true) FROM " +
                                        store.ConfigSchema() + ".archive_state"));
  // No row: the name found a table newer than the snapshot.
  if (read.empty()) return nullptr;
  state->archive_state = TRY_WRAP("list quotations", read.int64(0, 0));
  pauseIfAsked();
  TRY_WRAP("list quotations",
           state->tx->query("DECLARE archive_list NO SCROLL CURSOR FOR " + QuotationListSQL(store.ConfigSchema())));
  const std::string& schema = store.config().Schema;
  // With the rows it will hand over, so that whoever keeps the list can make room for it first.
  auto same = TRY_WRAP("list quotations",
                       state->tx->query("SELECT (SELECT count(*) = 2 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                                        "ON n.oid = c.relnamespace WHERE n.nspname = $1 AND ("
                                        "(c.relname = 'quotations' AND c.oid = $2::text::regclass) OR "
                                        "(c.relname = 'archive_state' AND c.oid = $3::text::regclass))), "
                                        "(SELECT count(*) FROM " + store.ConfigSchema() +
                                            ".quotations q WHERE q.listed_revision IS NOT NULL)",
                                        {schema, store.ConfigSchema() + ".quotations",
                                         store.ConfigSchema() + ".archive_state"}));
  if (same.text(0, 0) != "t") return nullptr;
  state->rows = TRY_WRAP("list quotations", same.int64(0, 1));
  // The first batch is read here, so that a database that is away or refuses fails the opening.
  // Rows come in binary: the server spares writing every time and number as text, and this side
  // reading them back; the texts come as they would anyway.
  state->first.emplace(TRY_WRAP("list quotations", state->tx->query_binary(state->fetch)));
  return std::unique_ptr<QuotationListReader>(new QuotationListReader(std::move(state)));
}

std::int64_t QuotationListReader::state() const { return state_->archive_state; }

std::int64_t QuotationListReader::rows() const { return state_->rows; }

Result<bool> QuotationListReader::Next(const std::function<Result<void>(const QuotationSummaryView&)>& each) {
  State& st = *state_;
  Rows rows;
  if (st.first) {
    rows = std::move(*st.first);
    st.first.reset();
  } else {
    if (!st.asked) return false;
    st.asked = false;
    rows = TRY_WRAP("iterate quotation summaries", st.tx->receive());
  }
  // A full batch may have more behind it: the next is asked for before this one is handed over, so
  // the server reads it while the caller writes this one out, and its rows are mostly here by the
  // time they are wanted. Reading them as they trickle in, on a thread waiting for them, woke
  // that thread for every few kilobytes.
  const bool more = rows.size() == st.batch;
  if (more) {
    TRY_WRAP("iterate quotation summaries", st.tx->send_binary(st.fetch));
    st.asked = true;
  }
  for (int i = 0; i < rows.size(); ++i) {
    auto v = TRY_WRAP("scan quotation summary", scanSummaryView(rows, i));
    TRY(each(v));
  }
  return more;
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
