#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include "backend/store/company/clients.h"
#include "backend/store/db/test_store.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_create.h"
#include "backend/store/quotations/drafts.h"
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
  // The whole list as the reader hands it over.
  std::vector<QuotationSummary> read(int batch = QuotationListReader::kBatchRows) const {
    std::vector<QuotationSummary> out;
    auto reader = QuotationListReader::Open(store(), {}, batch);
    if (!reader) {
      ADD_FAILURE() << reader.error().text();
      return out;
    }
    for (Result<bool> more = true; more && *more;) {
      more = (*reader)->Next([&out](const QuotationSummaryView& v) -> Result<void> {
        out.push_back(v.owned());
        return {};
      });
      if (!more) ADD_FAILURE() << more.error().text();
    }
    return out;
  }
  std::vector<QuotationSummary> fromRevisions() const {
    auto listed = testsupport::listFromRevisions(store());
    if (!listed) ADD_FAILURE() << listed.error().text();
    return listed ? *listed : std::vector<QuotationSummary>{};
  }
  std::unique_ptr<testsupport::MigratedStore> db_;
};

TEST_F(QuotationArchive, NewestRevisionAndRevisionList) {
  EXPECT_TRUE(read().empty());
  QuotationRecord older = issue(0, sampleDraft(3, "PT Lestari Karya Mandiri"));
  QuotationRecord q = issue(2);

  auto listed = read();
  ASSERT_EQ(listed.size(), 2u);
  const QuotationSummary& top = listed[0];  // newest quotation first
  EXPECT_EQ(top.ID, q.ID);
  EXPECT_EQ(top.QuoteNumber, q.QuoteNumber);
  EXPECT_EQ(top.RevisionNumber, 2);
  EXPECT_EQ(top.Subject, "Subject r2");
  EXPECT_EQ(top.GrandTotal, 1002);  // the customer grand total
  EXPECT_EQ(top.Currency, "USD");
  EXPECT_EQ(top.CustomerName, "PT Samudra Niaga Kencana");
  EXPECT_FALSE(top.CreatedAt.is_zero());
  EXPECT_EQ(listed[1].ID, older.ID);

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
  EXPECT_EQ(read().size(), newestFirst.size());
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

// A read ahead whose connection is lost fails the reader's Next instead of ending early as if the
// list were shorter; the lost connection is replaced for the reads after.
TEST_F(QuotationArchive, AListWhoseConnectionIsLostFailsItsNext) {
  for (int i = 0; i < 6; ++i) issue(0);
  const std::string app = "kivo_list_lost_test";
  Store named = namedStore(*db_, app);
  {
    auto reader = QuotationListReader::Open(named, {}, 1);
    ASSERT_TRUE(reader) << reader.error().text();
    // The first batch is in hand and the next one read ahead, waiting for it to be taken.
    auto inTransaction = [&] {
      return value("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + app +
                   "' AND state = 'idle in transaction' AND query LIKE 'FETCH%'");
    };
    for (int i = 0; i < 400 && inTransaction() != "1"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(inTransaction(), "1");
    value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = '" + app +
          "' AND state = 'idle in transaction'");
    Result<bool> next = true;
    int rows = 0;
    while (next && *next) next = (*reader)->Next([&](const QuotationSummaryView&) -> Result<void> {
      ++rows;
      return {};
    });
    ASSERT_FALSE(next);
    EXPECT_TRUE(database_unavailable(next.error())) << next.error().text();
    EXPECT_LT(rows, 6);
  }
  auto again = QuotationListReader::Open(named, {}, 10);
  ASSERT_TRUE(again) << again.error().text();
  named.Close();
}

// What the list shows of each quotation is what its revisions say, however they came to be: saved
// one after another, on an older quotation after newer ones, as a restore or the migration leaves
// them (a newest revision without totals, a quotation with none, a revision without the company's
// name), and after a delete.
TEST_F(QuotationArchive, TheListIsWhatTheRevisionsSay) {
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  std::vector<QuotationRecord> q;
  // As the restore and the migration set the list's fields: from the revisions.
  auto relisted = [&](const std::string& sql) {
    db_->exec(sql);
    db_->exec("SELECT list_newest_revisions()");
  };
  const Step steps[] = {
      {"no quotations", [] {}},
      {"quotations of several revisions",
       [&] {
         q.push_back(issue(2));
         q.push_back(issue(0, sampleDraft(3, "PT Lestari Karya Mandiri")));
         q.push_back(issue(1));
       }},
      {"a revision of the oldest quotation",
       [&] {
         RevisionDraft d = sampleDraft();
         d.QuoteNumber = q[0].QuoteNumber;
         d.RevisionNumber = 3;
         d.Subject = "Subject r3 \"quoted\"\n";
         d.Currency = "sgd";
         ASSERT_TRUE(SaveRevision(store(), {}, d));
       }},
      {"the newest revision without totals",
       [&] {
         relisted("DELETE FROM quotation_revision_totals WHERE revision_id = (SELECT id FROM quotation_revisions WHERE "
                  "quotation_id = " + std::to_string(q[0].ID) + " AND revision_number = 3)");
       }},
      {"a quotation without totals at all",
       [&] {
         relisted("DELETE FROM quotation_revision_totals WHERE revision_id IN (SELECT id FROM quotation_revisions "
                  "WHERE quotation_id = " + std::to_string(q[1].ID) + ")");
       }},
      {"a revision that names no company",
       [&] { relisted("UPDATE quotation_revisions SET recipient_company = '' WHERE quotation_id = " + std::to_string(q[2].ID)); }},
      {"a deleted quotation", [&] { ASSERT_TRUE(DeleteQuotation(store(), {}, q[2].ID)); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const auto want = fromRevisions();
    EXPECT_EQ(read(), want);
    EXPECT_EQ(read(1), want);
  }
  // The quotation without totals and the deleted one are left out.
  EXPECT_EQ(read().size(), 1u);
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
  // A revision from before the snapshot column carries no company name of its own, nor does what
  // the migration listed of it.
  db_->exec("UPDATE quotation_revisions SET recipient_company = '' WHERE quotation_id = " + std::to_string(legacy.ID));
  db_->exec("SELECT list_newest_revisions()");
  db_->exec("UPDATE customers SET legal_name = legal_name || ' (renamed)'");

  auto listed = read();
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

std::int64_t archiveState(const Store& store) {
  auto state = ReadArchiveState(store, {});
  if (!state) ADD_FAILURE() << state.error().text();
  return state.value_or(-1);
}

// Each write moves the archive's state exactly when it changes the list, and by one, however many
// quotation rows it changes; a write the list does not show leaves it where it was.
TEST_F(QuotationArchive, AWriteMovesTheStateOnceExactlyWhenItChangesTheList) {
  const std::int64_t user = std::stoll(value(
      "INSERT INTO users (email, display_name, password_hash) VALUES ('state@kivo.test', 'State', 'x') RETURNING id"));
  const Context org = WithOrgID({}, DefaultOrganization(store(), {}).value().ID);
  const QuotationRecord revised = issue(0);
  const QuotationRecord deleted = issue(0);
  const QuotationRecord bare = issue(0);  // saved without its document
  const QuotationRecord kept = issue(0), later = issue(0);
  // Two quotations listed under their client's current name (revisions from before they kept the
  // company's), and one of another client that names its company.
  issue(0, sampleDraft(3, "PT Lestari Karya Mandiri"));
  issue(1, sampleDraft(3, "PT Lestari Karya Mandiri"));
  db_->exec("UPDATE quotation_revisions SET recipient_company = '' WHERE quotation_id IN (SELECT id FROM quotations "
            "WHERE customer_id = (SELECT id FROM customers WHERE customer_code = 3))");
  db_->exec("SELECT list_newest_revisions()");
  const std::int64_t named = std::stoll(value("SELECT id FROM customers WHERE customer_code = 3"));
  const std::int64_t other = std::stoll(value("SELECT id FROM customers WHERE customer_code = 5"));

  struct Write {
    const char* what;
    std::function<void()> run;
    bool changes_list;
  };
  const Write writes[] = {
      {"the export of a new quotation", [&] { issue(0); }, true},
      {"the export of a new revision",
       [&] {
         RevisionDraft d = sampleDraft();
         d.QuoteNumber = revised.QuoteNumber;
         d.RevisionNumber = 1;
         d.Subject = "Revised";
         ASSERT_TRUE(SaveRevision(store(), {}, d));
       },
       true},
      {"a client's new name, carried to two quotations",
       [&] { ASSERT_TRUE(UpdateClient(store(), org, named, {"PT Lestari Baru", "Jl. Baru 1"})); }, true},
      {"a client's new name that no listed quotation shows",
       [&] { ASSERT_TRUE(UpdateClient(store(), org, other, {"PT Samudra Baru", "Jl. Baru 2"})); }, false},
      {"a quotation deleted", [&] { ASSERT_TRUE(DeleteQuotation(store(), {}, deleted.ID)); }, true},
      {"every quotation of a client deleted at once",
       [&] { db_->exec("DELETE FROM quotations WHERE customer_id = " + std::to_string(named)); }, true},
      {"a deletion after one rolled back to a savepoint",
       [&] {
         db_->exec("BEGIN; SAVEPOINT first; DELETE FROM quotations WHERE id = " + std::to_string(kept.ID) +
                   "; ROLLBACK TO SAVEPOINT first; DELETE FROM quotations WHERE id = " + std::to_string(later.ID) +
                   "; COMMIT");
       },
       true},
      {"a document attached",
       [&] { ASSERT_TRUE(AttachDocument(store(), {}, bare.ID, 0, "%PDF-1.7", "", 0)); }, false},
      {"a draft saved",
       [&] { ASSERT_TRUE(CreateDraft(store(), {}, user, {"Draft", "Pumps", "PT X", {}, 1, "{}"}, "IDR")); }, false},
      {"a purchase order",
       [&] { ASSERT_TRUE(CreatePurchaseOrderBlankDraft(store(), org, {std::nullopt, "", "", "", "", user})); }, false},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.what);
    const std::int64_t before = archiveState(store());
    const auto listed = read();
    w.run();
    ASSERT_EQ(read() != listed, w.changes_list);  // the case is what it says it is
    EXPECT_EQ(archiveState(store()), before + (w.changes_list ? 1 : 0));
  }
}

// A reader's list is the list of the state it reports, whatever commits while it opens and reads:
// an export commits after each of its statements (its transaction's beginning, the state's read,
// the cursor, each batch), and the list it hands over is the one a lone read gave at that state.
TEST_F(QuotationArchive, AReaderReadsTheListOfItsStateWhateverCommitsMeanwhile) {
  for (int i = 0; i < 3; ++i) issue(0);
  std::map<std::int64_t, std::vector<QuotationSummary>> lists;
  auto record = [&] { lists[archiveState(store())] = read(); };
  record();
  int exports = 0;
  Store traced = namedStore(*db_, "kivo_state_test", [&](std::string_view sql, const Error*) {
    if (exports == 6 || sql == "ROLLBACK") return;
    ++exports;
    issue(0);
    record();
  });
  std::vector<QuotationSummary> got;
  std::int64_t state = 0;
  {
    auto reader = QuotationListReader::Open(traced, {}, 1);
    ASSERT_TRUE(reader) << reader.error().text();
    state = (*reader)->state();
    for (Result<bool> more = true; more && *more;) {
      more = (*reader)->Next([&](const QuotationSummaryView& v) -> Result<void> {
        got.push_back(v.owned());
        return {};
      });
      ASSERT_TRUE(more) << more.error().text();
    }
  }
  traced.Close();
  EXPECT_EQ(exports, 6);
  ASSERT_TRUE(lists.contains(state)) << state;
  EXPECT_EQ(got, lists[state]);
  EXPECT_LT(state, archiveState(store()));
  auto now = QuotationListReader::Open(store(), {});
  ASSERT_TRUE(now) << now.error().text();
  EXPECT_EQ((*now)->state(), archiveState(store()));
}

// Exports committing side by side against readers: every list read is the list of its state, so
// the lists of one state are one list, and each holds one quotation more per state it moved.
TEST_F(QuotationArchive, ConcurrentExportsNeverMixTwoStates) {
  issue(0);
  const std::int64_t first = archiveState(store());
  constexpr int kWriters = 4, kExports = 8;
  std::atomic<int> writing{kWriters};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&] {
      for (int i = 0; i < kExports; ++i) EXPECT_TRUE(SaveRevision(store(), {}, sampleDraft()));
      --writing;
    });
  std::map<std::int64_t, std::vector<std::int64_t>> seen;
  // A failed read ends the readings (the writers are still joined).
  for (bool last = false; !last;) {
    last = writing == 0;
    auto reader = QuotationListReader::Open(store(), {}, 3);
    if (!reader) {
      ADD_FAILURE() << reader.error().text();
      break;
    }
    std::vector<std::int64_t> ids;
    Result<bool> more = true;
    while (more && *more) more = (*reader)->Next([&](const QuotationSummaryView& v) -> Result<void> {
      ids.push_back(v.ID);
      return {};
    });
    if (!more) {
      ADD_FAILURE() << more.error().text();
      break;
    }
    const std::int64_t state = (*reader)->state();
    EXPECT_EQ(static_cast<std::int64_t>(ids.size()), 1 + state - first) << state;
    auto [at, added] = seen.emplace(state, ids);
    if (!added) {
      EXPECT_EQ(at->second, ids) << state;
    }
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(archiveState(store()), first + kWriters * kExports);
}

// The state's read is charged to the request's budget on whichever thread makes it: a spent one
// fails it as the database being unavailable, before any wait.
TEST_F(QuotationArchive, TheStatesReadIsChargedToTheRequest) {
  Context spent;
  spent.budget = std::make_shared<Budget>(std::chrono::milliseconds(0));
  auto state = ReadArchiveState(store(), spent);
  ASSERT_FALSE(state);
  EXPECT_TRUE(database_unavailable(state.error())) << state.error().text();
  EXPECT_EQ(ReadArchiveState(Store{}, {}).error().text(), "Postgres store is not initialized");
}

}  // namespace
}  // namespace kivo::store
