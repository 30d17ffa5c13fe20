#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "backend/store/company/clients.h"
#include "backend/store/db/test_store.h"
#include "backend/store/quotations/quotation_archive.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "testing/pg_schema.h"

namespace kivo::store {
namespace {

using testsupport::sampleDraft;

class QuotationArchive : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<testsupport::MigratedStore>("quotation_archive"); }
  const Store& store() const { return db_->store(); }
  std::string value(const std::string& sql) const { return db_->value(sql); }

  // A quotation with revisions 0..last, each with its own subject and customer grand total.
  QuotationRecord issue(int last, RevisionDraft d = sampleDraft()) {
    QuotationRecord q;
    for (int rev = 0; rev <= last; ++rev) {
      d.RevisionNumber = static_cast<std::int16_t>(rev);
      d.Subject = "Subject r" + std::to_string(rev);
      d.Totals.CustomerGrandTotal = 1000 + rev;
      d.Currency = rev == last ? "usd" : "IDR";
      auto saved = SaveRevision(store(), {}, d);
      if (!saved) {
        ADD_FAILURE() << saved.error().text();
        return q;
      }
      q = *saved;
      d.QuoteNumber = q.QuoteNumber;
    }
    return q;
  }
  std::unique_ptr<testsupport::MigratedStore> db_;
};

TEST_F(QuotationArchive, NewestRevisionAndRevisionList) {
  EXPECT_TRUE(ListQuotations(store(), {}).value().empty());
  QuotationRecord older = issue(0, sampleDraft(3, "PT Lestari Karya Mandiri"));
  QuotationRecord q = issue(2);

  auto listed = ListQuotations(store(), {});
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 2u);
  const QuotationSummary& top = (*listed)[0];  // newest quotation first
  EXPECT_EQ(top.ID, q.ID);
  EXPECT_EQ(top.QuoteNumber, q.QuoteNumber);
  EXPECT_EQ(top.RevisionNumber, 2);
  EXPECT_EQ(top.Subject, "Subject r2");
  EXPECT_EQ(top.GrandTotal, 1002);  // the customer grand total
  EXPECT_EQ(top.Currency, "USD");
  EXPECT_EQ(top.CustomerName, "PT Samudra Niaga Kencana");
  EXPECT_FALSE(top.CreatedAt.is_zero());
  EXPECT_EQ((*listed)[1].ID, older.ID);

  EXPECT_EQ(ListRevisionNumbers(store(), {}, q.ID).value(), (std::vector<std::int16_t>{2, 1, 0}));
  EXPECT_TRUE(ListRevisionNumbers(store(), {}, q.ID + 100).value().empty());

  auto newest = GetQuotation(store(), {}, q.ID, std::nullopt);
  ASSERT_TRUE(newest) << newest.error().text();
  EXPECT_EQ(newest->RevisionNumber, 2);
  EXPECT_EQ(newest->Subject, "Subject r2");
  EXPECT_EQ(newest->AvailableRevisions, (std::vector<std::int16_t>{2, 1, 0}));
  EXPECT_EQ(newest->Currency, "USD");
  EXPECT_EQ(newest->GrandTotal, 1002);

  auto first = GetQuotation(store(), {}, q.ID, 1);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->RevisionNumber, 1);
  EXPECT_EQ(first->Subject, "Subject r1");
  EXPECT_EQ(first->Currency, "IDR");

  for (auto [id, rev] : {std::pair<std::int64_t, std::optional<std::int16_t>>{q.ID, 5}, {q.ID + 100, std::nullopt}}) {
    auto missing = GetQuotation(store(), {}, id, rev);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "get quotation " + std::to_string(id) + ": no rows in result set");
    EXPECT_TRUE(is(missing.error(), ErrNoRows));
  }
}

// The list read a batch at a time gives the same rows in the same order whether the quotations end
// inside a batch, exactly at its end (the last round trip finds nothing) or within the first; a
// failure of the caller comes back unchanged, and readers left halfway give their connections back.
TEST_F(QuotationArchive, ListReadInBatchesIsTheWholeListInOrder) {
  std::vector<std::int64_t> newestFirst;
  for (int n = 0; n <= 5; ++n) {
    SCOPED_TRACE(n);
    for (int batch : {1, 2, 5}) {
      SCOPED_TRACE(batch);
      auto reader = QuotationListReader::Open(store(), {}, batch);
      ASSERT_TRUE(reader) << reader.error().text();
      std::vector<std::int64_t> ids;
      int rounds = 0;
      for (bool more = true; more; ++rounds) {
        auto next = (*reader)->Next([&](const QuotationSummaryView& v) -> Result<void> {
          ids.push_back(v.ID);
          EXPECT_EQ(v.Subject, "Subject r1");
          EXPECT_EQ(v.RevisionNumber, 1);
          EXPECT_EQ(v.GrandTotal, 1001);
          return {};
        });
        ASSERT_TRUE(next) << next.error().text();
        more = *next;
      }
      EXPECT_EQ(ids, newestFirst);
      EXPECT_EQ(rounds, n / batch + 1);
    }
    newestFirst.insert(newestFirst.begin(), issue(1).ID);
  }

  const Error refused{"the reply's client left"};
  auto reader = QuotationListReader::Open(store(), {}, 2);
  ASSERT_TRUE(reader);
  auto stopped = (*reader)->Next([&](const QuotationSummaryView&) -> Result<void> { return fail(refused); });
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(is(stopped.error(), refused));

  // More readers left after their first batch (their read-ahead under way) than the pool has
  // connections: each gives its own back.
  for (int i = 0; i < 24; ++i) {
    auto left = QuotationListReader::Open(store(), {}, 2);
    ASSERT_TRUE(left) << left.error().text();
    ASSERT_TRUE((*left)->Next([](const QuotationSummaryView&) -> Result<void> { return {}; }));
  }
  auto listed = ListQuotations(store(), {});
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->size(), newestFirst.size());
}

// Every range read to its end, newest range first, and the rows each range had.
Result<std::vector<QuotationSummary>> drain(std::vector<std::unique_ptr<QuotationListReader>>& readers,
                                            std::vector<std::size_t>* sizes = nullptr) {
  std::vector<QuotationSummary> out;
  for (auto& reader : readers) {
    const std::size_t before = out.size();
    while (TRY(reader->Next([&out](const QuotationSummaryView& v) -> Result<void> {
      out.push_back(v.owned());
      return {};
    }))) {
    }
    if (sizes) sizes->push_back(out.size() - before);
  }
  return out;
}

// A second store on the fixture's schema whose connections carry a name of their own (so the test
// finds them in pg_stat_activity) and whose statements pass by tracer.
Store namedStore(const testsupport::MigratedStore& db, const std::string& app, Tracer tracer = nullptr) {
  const std::string url = kivo::testing::database_url();
  auto st = Store::Open(Config{url + (url.find('?') == std::string::npos ? "?" : "&") + "application_name=" + app,
                               db.schema().name(), std::move(tracer)});
  if (!st) throw std::runtime_error(st.error().text());
  return std::move(*st);
}

// The list read in ranges at once is the list one cursor reads, row for row, for lists that end
// inside a batch or at its end, ranges of a batch or less, ids with gaps and ranges left empty by
// them, cuts from the statistics (current or out of date), and lists too small to split.
TEST_F(QuotationArchive, RangesReadAtOnceAreTheWholeList) {
  auto check = [&](const std::string& what, std::size_t ranges_at_most) {
    SCOPED_TRACE(what);
    auto whole = ListQuotations(store(), {});
    ASSERT_TRUE(whole) << whole.error().text();
    std::size_t most_seen = 0;
    for (int batch : {1, 2, 3}) {
      for (int most : {1, 2, 3, 4}) {
        SCOPED_TRACE(::testing::Message() << "batch " << batch << ", at most " << most << " ranges");
        auto readers = QuotationListReader::OpenRanges(store(), {}, most, batch);
        ASSERT_TRUE(readers) << readers.error().text();
        ASSERT_GE(readers->size(), 1u);
        ASSERT_LE(readers->size(), static_cast<std::size_t>(most));
        most_seen = std::max(most_seen, readers->size());
        auto ranged = drain(*readers);
        ASSERT_TRUE(ranged) << ranged.error().text();
        EXPECT_EQ(*ranged, *whole);
      }
    }
    EXPECT_EQ(most_seen, ranges_at_most);
  };

  check("no quotations", 1);
  std::vector<std::int64_t> ids{issue(1).ID};
  check("one quotation", 1);
  while (ids.size() < 16) ids.push_back(issue(ids.size() % 3).ID);
  check("16 quotations", 4);
  for (std::size_t i = 0; i < ids.size(); i += 3) ASSERT_TRUE(DeleteQuotation(store(), {}, ids[i]));
  check("every third quotation deleted", 4);
  // Cut where the statistics place equal shares of the rows rather than along the ids.
  db_->exec("ANALYZE quotations");
  ASSERT_NE(value("SELECT count(*) FROM pg_stats WHERE schemaname = '" + db_->schema().name() +
                  "' AND tablename = 'quotations' AND attname = 'id' AND histogram_bounds IS NOT NULL"),
            "0");
  check("every third quotation deleted, the table analyzed", 4);
  // The ids of the second quarter gone: with ranges split along the ids, one has nothing.
  for (std::size_t i = 4; i < 8; ++i) (void)DeleteQuotation(store(), {}, ids[i]);
  check("a quarter of the ids gone, the statistics out of date", 4);
}

// Every range reads the list as it stood when the first one took its snapshot: a change committed
// while the others are being opened is in none of them.
TEST_F(QuotationArchive, RangesReadOneSnapshot) {
  std::vector<std::int64_t> ids;
  while (ids.size() < 12) ids.push_back(issue(1).ID);
  auto before = ListQuotations(store(), {});
  ASSERT_TRUE(before) << before.error().text();

  bool changed = false;
  Store traced = namedStore(*db_, "kivo_snapshot_test", [&](std::string_view sql, const Error* failure) {
    if (changed || failure || sql != "SELECT pg_export_snapshot()") return;
    changed = true;
    db_->exec("UPDATE quotation_revisions SET subject = 'changed meanwhile'; DELETE FROM quotations WHERE id IN (" +
              std::to_string(ids.front()) + ", " + std::to_string(ids.back()) + ")");
  });
  {
    auto readers = QuotationListReader::OpenRanges(traced, {}, 3, 1);
    ASSERT_TRUE(readers) << readers.error().text();
    EXPECT_EQ(readers->size(), 3u);
    EXPECT_TRUE(changed);
    auto ranged = drain(*readers);
    ASSERT_TRUE(ranged) << ranged.error().text();
    EXPECT_EQ(*ranged, *before);
  }
  auto after = ListQuotations(store(), {});
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(after->size(), before->size() - 2);
  for (const QuotationSummary& q : *after) EXPECT_EQ(q.Subject, "changed meanwhile");
  traced.Close();
}

// Extra connections only when the pool can spare them: with most of it out, the list is read as
// one range, whole; with it back, in ranges again.
TEST_F(QuotationArchive, ABusyPoolGetsTheListInOneRange) {
  while (ListQuotations(store(), {}).value().size() < 12) issue(0);
  auto whole = ListQuotations(store(), {});
  ASSERT_TRUE(whole) << whole.error().text();
  Pool* pool = store().PoolOrError().value();
  {
    // The fixture's pool has 8 connections, of which a quarter is left to everyone else.
    std::vector<Tx> out;
    for (int i = 0; i < 5; ++i) out.push_back(std::move(pool->begin().value()));
    auto readers = QuotationListReader::OpenRanges(store(), {}, 4, 1);
    ASSERT_TRUE(readers) << readers.error().text();
    EXPECT_EQ(readers->size(), 1u);
    auto ranged = drain(*readers);
    ASSERT_TRUE(ranged) << ranged.error().text();
    EXPECT_EQ(*ranged, *whole);
  }
  auto readers = QuotationListReader::OpenRanges(store(), {}, 4, 1);
  ASSERT_TRUE(readers) << readers.error().text();
  EXPECT_EQ(readers->size(), 4u);
}

// A later range whose connection is lost fails its Next instead of ending early as if the list were
// shorter; the lost connections are replaced for the reads after.
TEST_F(QuotationArchive, ALaterRangeThatFailsFailsItsNext) {
  while (ListQuotations(store(), {}).value().size() < 12) issue(0);
  const std::string app = "kivo_ranges_test";
  Store named = namedStore(*db_, app);
  {
    auto readers = QuotationListReader::OpenRanges(named, {}, 3, 1);
    ASSERT_TRUE(readers) << readers.error().text();
    ASSERT_EQ(readers->size(), 3u);
    // The first range read through and its connection back in the pool; the others have read a
    // batch ahead and wait for it to be taken.
    std::vector<std::unique_ptr<QuotationListReader>> first;
    first.push_back(std::move(readers->front()));
    readers->erase(readers->begin());
    ASSERT_TRUE(drain(first));
    first.clear();
    auto later = [&](const std::string& condition) {
      return value("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + app + "' AND " + condition);
    };
    for (int i = 0; i < 400 && later("state = 'idle in transaction' AND query LIKE 'FETCH%'") != "2"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(later("state = 'idle in transaction'"), "2");
    value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = '" + app +
          "' AND state = 'idle in transaction'");
    for (int i = 0; i < 400 && later("state = 'idle in transaction'") != "0"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));

    for (auto& reader : *readers) {
      Result<bool> next = true;
      while (next && *next) next = reader->Next([](const QuotationSummaryView&) -> Result<void> { return {}; });
      ASSERT_FALSE(next);
      EXPECT_TRUE(database_unavailable(next.error())) << next.error().text();
    }
  }
  auto listed = ListQuotations(named, {});
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->size(), 12u);
  named.Close();
}

TEST_F(QuotationArchive, ARevisionReadsBackAsSaved) {
  RevisionDraft d = sampleDraft();
  d.Note = "Harga belum termasuk ongkos kirim";
  d.TaxCategory = "SupplyOnly";
  d.ServiceCategory = "";
  d.LeadTimeYears = 1;
  d.LeadTimeMonths = 2;
  d.LeadTimeWeeks = 3;
  d.DiscountPercent = 5;
  d.PDFPath = "/exports/q.pdf";
  // The sub-items and details arrive in another order than their numbers.
  std::swap(d.Items[1].SubItems[0], d.Items[1].SubItems[1]);
  d.Items[1].SubItems[0].SubSubItems = {{3, "third"}, {1, "first"}, {2, "second"}};  // sub-item 2
  QuotationRecord saved = SaveRevision(store(), {}, d).value();

  auto got = GetQuotation(store(), {}, saved.ID, std::nullopt);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->UUID, saved.UUID);
  EXPECT_EQ(got->CustomerCode, 5);
  EXPECT_EQ(got->CustomerName, d.CustomerName);
  EXPECT_EQ(got->CustomerAddress, "Jl. Pelabuhan Sekupang No. 3, Sekupang, Batam 29422");  // the client's current one
  EXPECT_EQ(got->RecipientName, d.RecipientName);
  EXPECT_EQ(got->Note, d.Note);
  EXPECT_EQ(got->TaxCategory, "SupplyOnly");
  EXPECT_EQ(got->TaxType, "Goods");
  EXPECT_EQ(got->TaxRateBps, 1100);
  EXPECT_EQ((std::vector<int>{got->LeadTimeDays, got->LeadTimeYears, got->LeadTimeMonths, got->LeadTimeWeeks}),
            (std::vector<int>{14, 1, 2, 3}));
  EXPECT_EQ(got->DiscountPercent, 5);
  EXPECT_EQ(got->Totals, d.Totals);
  EXPECT_EQ(got->HTMLSnapshot, d.HTMLSnapshot);
  EXPECT_TRUE(got->HasDocument);
  EXPECT_EQ(got->PDFPath, "/exports/q.pdf");
  EXPECT_TRUE(got->PDFData.data.empty());
  // Signature fields are served by the verification reads, not here.
  EXPECT_TRUE(got->ShortID.empty());

  ASSERT_EQ(got->Items.size(), 2u);
  EXPECT_EQ(got->Items[0], sampleDraft().Items[0]);
  ASSERT_EQ(got->Items[1].SubItems.size(), 2u);
  EXPECT_EQ(got->Items[1].SubItems[0].SubNo, 1);
  EXPECT_EQ(got->Items[1].SubItems[0].SubSubItems, (std::vector<RevisionSubSubItem>{{1, "Two technicians"}}));
  EXPECT_EQ(got->Items[1].SubItems[1].SubNo, 2);
  EXPECT_EQ(got->Items[1].SubItems[1].SubSubItems,
            (std::vector<RevisionSubSubItem>{{1, "first"}, {2, "second"}, {3, "third"}}));

  // The summary's fields are the record's own keys; only the record's Currency is written.
  const std::string json = to_json(*got);
  EXPECT_NE(json.find("\"QuoteNumber\":\"" + saved.QuoteNumber + "\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\"Currency\""), json.rfind("\"Currency\"")) << json;
  EXPECT_NE(json.find("\"Currency\":\"IDR\""), std::string::npos) << json;

  // PDF bytes come back whole, binary included (attached to a revision saved without its document).
  QuotationRecord bare = SaveRevision(store(), {}, sampleDraft()).value();
  ASSERT_TRUE(AttachDocument(store(), {}, bare.ID, 0, std::string("%PDF\0\x01\xfe", 7), ""));
  auto attached = GetQuotation(store(), {}, bare.ID, 0).value();
  EXPECT_EQ(attached.PDFData.data, std::string("%PDF\0\x01\xfe", 7));
  EXPECT_TRUE(attached.HasDocument);
  EXPECT_EQ(attached.PDFPath, "");
}

TEST_F(QuotationArchive, DiscountAmountsAreDerivedOnRead) {
  struct Case {
    bool enabled;
    std::int64_t want;
  };
  for (const Case& c : {Case{true, 600}, Case{false, 0}}) {
    RevisionDraft d = sampleDraft();
    RevisionItem& line = d.Items[0];
    line.Qty = 3;
    line.MarginalizedUnitPrice = 1000;
    line.ListUnitPrice = 1200;
    line.MarginalizedTotal = 3000;
    line.DiscountEnabled = c.enabled;
    line.DiscountPercent = c.enabled ? 17 : 0;
    line.DiscountAmount = 999;  // not stored
    RevisionSubItem& sub = d.Items[1].SubItems[0];
    sub.Qty = 2;
    sub.UnitPrice = 150;
    sub.ListUnitPrice = 200;
    sub.DiscountEnabled = c.enabled;
    QuotationRecord q = SaveRevision(store(), {}, d).value();
    auto got = GetQuotation(store(), {}, q.ID, std::nullopt).value();
    EXPECT_EQ(got.Items[0].DiscountAmount, c.want) << c.enabled;
    EXPECT_EQ(got.Items[1].SubItems[0].DiscountAmount, c.enabled ? 100 : 0) << c.enabled;
  }
}

TEST_F(QuotationArchive, CustomerNameSnapshot) {
  QuotationRecord legacy = issue(0, sampleDraft(5, "PT Samudra Niaga Kencana"));
  QuotationRecord current = issue(0, sampleDraft(3, "PT Lestari Karya Mandiri"));
  // A revision from before the snapshot column carries no company name of its own.
  db_->exec("UPDATE quotation_revisions SET recipient_company = '' WHERE quotation_id = " + std::to_string(legacy.ID));
  db_->exec("UPDATE customers SET legal_name = legal_name || ' (renamed)'");

  auto listed = ListQuotations(store(), {}).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].CustomerName, "PT Lestari Karya Mandiri");
  EXPECT_EQ(listed[1].CustomerName, "PT Samudra Niaga Kencana (renamed)");
  EXPECT_EQ(GetQuotation(store(), {}, current.ID, std::nullopt)->CustomerName, "PT Lestari Karya Mandiri");
  EXPECT_EQ(GetQuotation(store(), {}, legacy.ID, std::nullopt)->CustomerName, "PT Samudra Niaga Kencana (renamed)");

  // A client whose addresses were removed elsewhere still reads, with an empty address.
  db_->exec("DELETE FROM customer_addresses WHERE customer_id = (SELECT id FROM customers WHERE customer_code = 3)");
  auto noAddress = GetQuotation(store(), {}, current.ID, std::nullopt);
  ASSERT_TRUE(noAddress) << noAddress.error().text();
  EXPECT_EQ(noAddress->CustomerAddress, "");
}

TEST_F(QuotationArchive, Delete) {
  QuotationRecord gone = issue(1);
  QuotationRecord kept = issue(0, sampleDraft(3, "PT Lestari Karya Mandiri"));
  const std::string counter = value("SELECT string_agg(name || '=' || next_value, ',' ORDER BY name) FROM sequence_counters");

  ASSERT_TRUE(DeleteQuotation(store(), {}, gone.ID));
  EXPECT_EQ(value("SELECT COUNT(*) FROM quotations"), "1");
  for (const char* table : {"quotation_revisions", "quotation_revision_totals", "quotation_documents"})
    EXPECT_EQ(value(std::string("SELECT COUNT(*) FROM ") + table), "1") << table;
  EXPECT_EQ(value("SELECT COUNT(*) FROM quotation_revision_items"), "2");
  EXPECT_EQ(value("SELECT COUNT(*) FROM quotation_revision_sub_items"), "2");
  EXPECT_EQ(value("SELECT COUNT(*) FROM quotation_revision_sub_sub_items"), "1");
  // The client and the counters stay, so the number is never handed out again.
  EXPECT_EQ(value("SELECT COUNT(*) FROM customers WHERE customer_code = 5"), "1");
  EXPECT_EQ(value("SELECT string_agg(name || '=' || next_value, ',' ORDER BY name) FROM sequence_counters"), counter);
  EXPECT_NE(SaveRevision(store(), {}, sampleDraft()).value().QuoteNumber, gone.QuoteNumber);

  EXPECT_EQ(DeleteQuotation(store(), {}, gone.ID).error().text(), "quotation " + std::to_string(gone.ID) + " not found");
  EXPECT_EQ(DeleteQuotation(Store{}, {}, gone.ID).error().text(), "Postgres store is not initialized");

  // Something that refers to the quotation without a delete action makes the database refuse.
  db_->exec("CREATE TABLE po_refs (quotation_id BIGINT NOT NULL REFERENCES quotations (id)); "
            "INSERT INTO po_refs VALUES (" + std::to_string(kept.ID) + ")");
  auto refused = DeleteQuotation(store(), {}, kept.ID);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("delete quotation " + std::to_string(kept.ID) + ": ERROR: "))
      << refused.error().text();
  EXPECT_TRUE(is_pg_error(refused.error(), "23503"));
  EXPECT_TRUE(GetQuotation(store(), {}, kept.ID, std::nullopt));
}

}  // namespace
}  // namespace kivo::store
