#include "backend/store/quotations/quotations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backend/apicontract/numbers.h"
#include "backend/store/db/test_store.h"
#include "backend/store/organizations/sequences.h"
#include "backend/store/quotations/quotation_uuid.h"
#include "backend/store/quotations/test_quotations.h"
#include "base/crypto.h"

namespace kivo::store {
namespace {

using testsupport::sampleDraft;

class Quotations : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<testsupport::MigratedStore>("quotations"); }
  const Store& store() const { return db_->store(); }
  std::string value(const std::string& sql) const { return db_->value(sql); }

  QuotationRecord save(const RevisionDraft& d) {
    auto r = SaveRevision(store(), {}, d);
    if (!r) ADD_FAILURE() << r.error().text();
    return r.value_or(QuotationRecord{});
  }
  // Everything a save may write, so a refused save can be shown to have left no trace.
  std::string footprint() const {
    return value(
        "SELECT (SELECT COUNT(*) FROM customers) || '/' || (SELECT COUNT(*) FROM customer_addresses) || '/' || "
        "(SELECT string_agg(legal_name, ',' ORDER BY customer_code) FROM customers) || '/' || "
        "(SELECT COUNT(*) FROM quotations) || '/' || (SELECT COUNT(*) FROM quotation_revisions) || '/' || "
        "(SELECT COUNT(*) FROM quotation_revision_items) || '/' || (SELECT COUNT(*) FROM quotation_revision_sub_items) "
        "|| '/' || (SELECT COUNT(*) FROM quotation_revision_sub_sub_items) || '/' || "
        "(SELECT COUNT(*) FROM quotation_revision_totals) || '/' || (SELECT COUNT(*) FROM quotation_documents) || '/' "
        "|| COALESCE((SELECT string_agg(name || '=' || next_value, ',') FROM sequence_counters), '')");
  }
  std::unique_ptr<testsupport::MigratedStore> db_;
};

TEST_F(Quotations, NewQuotationsAreNumberedFromTheClientSequence) {
  const int yy = CurrentYY();
  QuotationRecord first = save(sampleDraft());
  EXPECT_EQ(first.QuoteNumber, apicontract::FormatQuoteNumber(5, yy, 1));
  EXPECT_EQ(first.RevisionNumber, 0);
  EXPECT_EQ(first.ShortID.size(), 16u);
  EXPECT_EQ(first.ShortID, ShortIDForRevision(first.UUID, 0));
  EXPECT_EQ(value("SELECT short_id FROM quotation_revisions WHERE quotation_id = " + std::to_string(first.ID)),
            first.ShortID);
  EXPECT_EQ(first.GrandTotal, 2900);  // the marginalized grand total, not the customer's
  EXPECT_EQ(first.Items, sampleDraft().Items);
  EXPECT_TRUE(first.Currency.empty());

  // A caller-chosen UUID is kept; the next quotation of the client takes the next sequence.
  RevisionDraft chosen = sampleDraft();
  chosen.QuotationUUID = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  QuotationRecord second = save(chosen);
  EXPECT_EQ(second.QuoteNumber, apicontract::FormatQuoteNumber(5, yy, 2));
  EXPECT_EQ(second.UUID, chosen.QuotationUUID);
  EXPECT_EQ(second.ShortID, "0f1e2d3c4b5a4900");
}

TEST_F(Quotations, RevisionsFollowEachOtherExactly) {
  QuotationRecord q = save(sampleDraft());
  RevisionDraft next = sampleDraft();
  next.QuoteNumber = q.QuoteNumber;
  for (std::int16_t rev : {1, 2}) {
    next.RevisionNumber = rev;
    EXPECT_EQ(save(next).RevisionNumber, rev);
  }

  const std::string before = footprint();
  for (std::int16_t wrong : {2, 4, 0}) {
    next.RevisionNumber = wrong;
    EXPECT_EQ(SaveRevision(store(), {}, next).error().text(),
              "revision " + std::to_string(wrong) + " is not the next revision; want 3");
  }
  EXPECT_EQ(footprint(), before);

  next.RevisionNumber = 3;
  next.QuotationUUID = "11111111-2222-4333-8444-555555555555";  // ignored for an existing quotation
  QuotationRecord third = save(next);
  EXPECT_EQ(third.ID, q.ID);
  EXPECT_EQ(third.UUID, q.UUID);
  EXPECT_EQ(third.ShortID, ShortIDForRevision(q.UUID, 3));
}

// A revision number, and the verification code cut from it, is spent once issued: after a restore
// rolled a quotation back to an older revision, its next revision goes on after the highest one
// issued before, whether the caller counts from the restored revisions or already knows the floor.
TEST_F(Quotations, ARestoreNeverHandsOutARevisionNumberAgain) {
  auto saveRevisions = [&](const Store& st, RevisionDraft d, int last) {
    QuotationRecord q;
    for (std::int16_t rev = 0; rev <= last; ++rev) {
      d.RevisionNumber = rev;
      auto r = SaveRevision(st, {}, d);
      EXPECT_TRUE(r) << r.error().text();
      if (r) q = *r;
      d.QuoteNumber = q.QuoteNumber;
    }
    return q;
  };
  // The backup: the quotation with revisions 0 and 1, and one that stays as it was.
  testsupport::MigratedStore older("quotations_older");
  RevisionDraft d = sampleDraft();
  d.QuotationUUID = "3f2a9c1e-7b4d-4051-8a6b-5c4d3e2f1a0b";
  RevisionDraft same = sampleDraft(6, "PT Tetap Sama");
  same.QuotationUUID = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  saveRevisions(older.store(), d, 1);
  saveRevisions(older.store(), same, 0);
  // The live data since: revision 2 of the first, and a quotation the backup never held.
  const QuotationRecord live = saveRevisions(store(), d, 2);
  saveRevisions(store(), same, 0);
  RevisionDraft later = sampleDraft();
  later.QuotationUUID = "77777777-8888-4999-8aaa-bbbbbbbbbbbb";
  saveRevisions(store(), later, 1);
  EXPECT_EQ(value("SELECT next_value FROM sequence_counters WHERE name = 'revision:" + live.UUID + "'"), "3");

  {
    auto tx = store().PoolOrError().value()->begin();
    ASSERT_TRUE(tx);
    auto kept = KeepNumberingTx(*tx, db_->schema().name(), older.schema().name());
    ASSERT_TRUE(kept) << kept.error().text();
    // One quote number of client 5, revision 2 of the first and both revisions of the later one.
    EXPECT_EQ(*kept, 4);
    ASSERT_TRUE(tx->commit());
  }
  // Floors are written where they say more than the restored rows, not for every quotation.
  EXPECT_EQ(older.value("SELECT string_agg(name || '=' || next_value, ',' ORDER BY name) FROM sequence_counters "
                        "WHERE name LIKE 'revision:%'"),
            "revision:" + live.UUID + "=3,revision:" + later.QuotationUUID + "=2");

  // The archive's read says what the next revision will be, for the quotation with a floor and without.
  auto shown = GetQuotation(older.store(), {}, std::stoll(older.value("SELECT id FROM quotations WHERE uuid = '" +
                                                                      live.UUID + "'")),
                            std::nullopt);
  ASSERT_TRUE(shown) << shown.error().text();
  EXPECT_EQ(shown->RevisionNumber, 1);
  EXPECT_EQ(shown->NextRevision, 3);
  auto plain = GetQuotation(older.store(), {}, std::stoll(older.value("SELECT id FROM quotations WHERE uuid = '" +
                                                                      same.QuotationUUID + "'")),
                            std::nullopt);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->NextRevision, 1);

  RevisionDraft next = d;
  next.QuoteNumber = live.QuoteNumber;
  const std::string before = older.value("SELECT COUNT(*) FROM quotation_revisions");
  for (std::int16_t wrong : {1, 4}) {
    next.RevisionNumber = wrong;
    EXPECT_EQ(SaveRevision(older.store(), {}, next).error().text(),
              "revision " + std::to_string(wrong) + " is not the next revision; want 3");
  }
  EXPECT_EQ(older.value("SELECT COUNT(*) FROM quotation_revisions"), before);

  struct Case {
    std::int16_t asked;  // what the caller names: counted from the stored revisions, or the floor
    std::int16_t stored;
  };
  for (const Case& c : {Case{2, 3}, Case{4, 4}}) {
    next.RevisionNumber = c.asked;
    auto saved = SaveRevision(older.store(), {}, next);
    ASSERT_TRUE(saved) << c.asked << ": " << saved.error().text();
    EXPECT_EQ(saved->RevisionNumber, c.stored);
    EXPECT_EQ(saved->ShortID, ShortIDForRevision(live.UUID, c.stored));
    EXPECT_EQ(older.value("SELECT short_id FROM quotation_revisions WHERE revision_number = " +
                          std::to_string(c.stored) + " AND quotation_id = " + std::to_string(saved->ID)),
              saved->ShortID);
  }
  // The quotation the backup left as it was numbers on from its own revisions.
  RevisionDraft unchanged = same;
  unchanged.QuoteNumber = older.value("SELECT quote_number FROM quotations WHERE uuid = '" + same.QuotationUUID + "'");
  unchanged.RevisionNumber = 1;
  auto kept = SaveRevision(older.store(), {}, unchanged);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->RevisionNumber, 1);

  // A floor past the last revision number a revision can carry is refused, not wrapped.
  older.exec("UPDATE sequence_counters SET next_value = 32768 WHERE name = 'revision:" + live.UUID + "'");
  next.RevisionNumber = 5;
  EXPECT_EQ(SaveRevision(older.store(), {}, next).error().text(),
            "quotation \"" + live.QuoteNumber + "\" has no revision numbers left");
}

// Numbers come from the sequence alone: a number no quotation holds is refused for any revision
// (so no one can take a client's next number ahead of it), and a number already held is passed over.
TEST_F(Quotations, NumbersComeFromTheSequenceOnly) {
  RevisionDraft d = sampleDraft();
  d.QuoteNumber = "1505250042";
  const std::string before = footprint();
  for (std::int16_t revision : {0, 1}) {
    d.RevisionNumber = revision;
    auto refused = SaveRevision(store(), {}, d);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is(refused.error(), ErrUnknownQuoteNumber));
    EXPECT_EQ(refused.error().text(), std::string(ErrUnknownQuoteNumber.text()) + ": \"1505250042\"");
  }
  EXPECT_EQ(footprint(), before);

  const int yy = CurrentYY();
  QuotationRecord first = save(sampleDraft());
  EXPECT_EQ(first.QuoteNumber, apicontract::FormatQuoteNumber(5, yy, 1));
  // The next two numbers already belong to quotations stored under numbers of their own.
  for (int seq : {2, 3})
    ASSERT_FALSE(value("INSERT INTO quotations (quote_number, customer_id) SELECT '" +
                       apicontract::FormatQuoteNumber(5, yy, seq) + "', customer_id FROM quotations WHERE id = " +
                       std::to_string(first.ID) + " RETURNING id")
                     .empty());
  QuotationRecord next = save(sampleDraft());
  EXPECT_EQ(next.QuoteNumber, apicontract::FormatQuoteNumber(5, yy, 4));
  EXPECT_EQ(value("SELECT next_value FROM sequence_counters"), "5");

  RevisionDraft fresh = sampleDraft();
  fresh.RevisionNumber = 1;
  EXPECT_EQ(SaveRevision(store(), {}, fresh).error().text(), "new quotation must start at revision 0");
}

TEST_F(Quotations, DraftChecksComeFirstAndWriteNothing) {
  struct Case {
    const char* name;
    void (*change)(RevisionDraft&);
    const char* error;
  };
  const Case cases[] = {
      {"code 0", [](RevisionDraft& d) { d.CustomerCode = 0; }, "customer code and name are required"},
      {"negative code", [](RevisionDraft& d) { d.CustomerCode = -3; }, "customer code and name are required"},
      {"no client name", [](RevisionDraft& d) { d.CustomerName.clear(); d.Subject.clear(); },
       "customer code and name are required"},
      {"no recipient", [](RevisionDraft& d) { d.RecipientName.clear(); }, "recipient and subject are required"},
      {"no address", [](RevisionDraft& d) { d.RecipientAddress.clear(); }, "recipient and subject are required"},
      {"no subject", [](RevisionDraft& d) { d.Subject.clear(); d.Items.clear(); }, "recipient and subject are required"},
      {"long note", [](RevisionDraft& d) { for (int i = 0; i < 1001; ++i) d.Note += "é"; },
       "note cannot be longer than 1000 characters"},
      {"no items", [](RevisionDraft& d) { d.Items.clear(); d.HTMLSnapshot.clear(); },
       "at least one quotation item is required"},
      {"no snapshot", [](RevisionDraft& d) { d.HTMLSnapshot.clear(); }, "quotation HTML snapshot is required"},
  };
  const std::string before = footprint();
  for (const Case& c : cases) {
    RevisionDraft d = sampleDraft();
    c.change(d);
    auto r = SaveRevision(store(), {}, d);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(SaveRevision(Store{}, {}, RevisionDraft{}).error().text(), "Postgres store is not initialized");

  // Blank texts are not empty; a note of exactly 1000 characters (2000 bytes) is kept.
  RevisionDraft edge = sampleDraft();
  edge.RecipientName = " ";
  for (int i = 0; i < 1000; ++i) edge.Note += "é";
  QuotationRecord saved = save(edge);
  EXPECT_EQ(value("SELECT char_length(note) FROM quotation_revisions WHERE quotation_id = " + std::to_string(saved.ID)),
            "1000");
}

// A fault anywhere in the revision's rows rolls back the client, the quotation and its number too.
TEST_F(Quotations, AFailedSaveLeavesNothing) {
  struct Case {
    const char* name;
    void (*change)(RevisionDraft&);
    const char* prefix;
  };
  const Case cases[] = {
      {"line margin below floor", [](RevisionDraft& d) { d.Items[0].MarginAmount = -1001; },
       "insert quotation revision item 1: "},
      {"duplicate line number", [](RevisionDraft& d) { d.Items[1].ItemNo = 1; }, "insert quotation revision item 1: "},
      {"sub-item quantity 0", [](RevisionDraft& d) { d.Items[1].SubItems[1].Qty = 0; },
       "insert quotation revision item 2 sub-item 2: "},
      {"detail number 0", [](RevisionDraft& d) { d.Items[1].SubItems[0].SubSubItems[0].SubSubNo = 0; },
       "insert quotation revision item 2 sub-item 1 detail 0: "},
      {"negative total", [](RevisionDraft& d) { d.Totals.CustomerGrandTotal = -1; },
       "insert quotation revision totals: "},
      {"lead time over 255", [](RevisionDraft& d) { d.LeadTimeWeeks = 256; }, "insert quotation revision 0: "},
      {"malformed uuid", [](RevisionDraft& d) { d.QuotationUUID = "not-a-uuid"; }, "insert quotation: "},
  };
  const std::string before = footprint();
  for (const Case& c : cases) {
    RevisionDraft d = sampleDraft(40, "PT Klien Baru");  // a new client, so its creation must roll back too
    c.change(d);
    auto r = SaveRevision(store(), {}, d);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().text().starts_with(c.prefix)) << c.name << ": " << r.error().text();
    EXPECT_NE(as<PgError>(r.error()), nullptr) << c.name;
    EXPECT_EQ(footprint(), before) << c.name;
  }

  // The same client saved successfully gets its first sequence: nothing was consumed before.
  QuotationRecord ok = save(sampleDraft(40, "PT Klien Baru"));
  EXPECT_EQ(ok.QuoteNumber, apicontract::FormatQuoteNumber(40, CurrentYY(), 1));
}

TEST_F(Quotations, TheClientIsUpsertedByCode) {
  const std::string client5 = "(SELECT id FROM customers WHERE customer_code = 5)";
  const std::string seededAddress =
      value("SELECT address FROM customer_addresses WHERE is_primary AND customer_id = " + client5);
  save(sampleDraft(5, "PT Samudra Niaga Baru"));
  EXPECT_EQ(value("SELECT legal_name FROM customers WHERE customer_code = 5"), "PT Samudra Niaga Baru");
  EXPECT_EQ(value("SELECT string_agg(address, '|') FROM customer_addresses WHERE customer_id = " + client5),
            seededAddress);

  QuotationRecord fresh = save(sampleDraft(41, "PT Klien Empat Satu"));
  EXPECT_EQ(value("SELECT a.address FROM customer_addresses a JOIN customers c ON c.id = a.customer_id "
                  "WHERE a.is_primary AND c.customer_code = 41"),
            "Jl. Contoh No. 1, Batam");
  EXPECT_EQ(fresh.CustomerCode, 41);

  // Another client's name cannot be taken over.
  const std::string before = footprint();
  auto taken = SaveRevision(store(), {}, sampleDraft(42, "PT Bintang Cakra Energi"));
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().text().starts_with("upsert customer: ")) << taken.error().text();
  EXPECT_TRUE(is_pg_error(taken.error(), "23505"));
  EXPECT_EQ(footprint(), before);
}

TEST_F(Quotations, CurrencyAndDocumentDigest) {
  struct Case {
    const char* currency;
    const char* stored;
  };
  for (const Case& c : {Case{"usd", "USD"}, Case{" eur ", "EUR"}, Case{"XYZ", "IDR"}, Case{"", "IDR"}}) {
    RevisionDraft d = sampleDraft();
    d.Currency = c.currency;
    QuotationRecord q = save(d);
    EXPECT_EQ(value("SELECT currency FROM quotation_revisions WHERE quotation_id = " + std::to_string(q.ID)), c.stored)
        << c.currency;
  }

  auto docColumn = [&](const char* column, std::int64_t id) {
    return value("SELECT COALESCE(d." + std::string(column) +
                 "::text, 'NULL') FROM quotation_documents d JOIN quotation_revisions r ON r.id = d.revision_id "
                 "WHERE r.quotation_id = " +
                 std::to_string(id));
  };

  QuotationRecord bare = save(sampleDraft());
  EXPECT_EQ(docColumn("pdf_data", bare.ID), "NULL");
  EXPECT_EQ(docColumn("pdf_path", bare.ID), "NULL");
  EXPECT_EQ(docColumn("sha256", bare.ID), crypto::sha256_hex(""));

  RevisionDraft withPDF = sampleDraft();
  withPDF.PDFData.data = std::string("%PDF-1.7\0\xff", 10);
  withPDF.PDFPath = "/exports/q.pdf";
  QuotationRecord pdf = save(withPDF);
  EXPECT_EQ(docColumn("sha256", pdf.ID), crypto::sha256_hex(withPDF.PDFData.data));
  EXPECT_EQ(docColumn("pdf_path", pdf.ID), "/exports/q.pdf");
  EXPECT_EQ(pdf.PDFData, withPDF.PDFData);

  RevisionDraft hashed = withPDF;
  hashed.DocumentHash = "caller-supplied";
  EXPECT_EQ(docColumn("sha256", save(hashed).ID), "caller-supplied");
}

// The archived PDF is attached once: a second attach, whatever it carries, is refused and the first
// stays; a revision issued by one user takes its PDF from that user only.
TEST_F(Quotations, AttachDocumentOnce) {
  const std::string savedDigest = crypto::sha256_hex("");
  auto columns = [&](std::int64_t id) {
    return value("SELECT COALESCE(encode(d.pdf_data, 'hex'), 'NULL') || '|' || COALESCE(d.pdf_path, 'NULL') || '|' || "
                 "d.sha256 || '|' || COALESCE(d.attached_by::text, 'NULL') || '|' || (d.attached_at IS NOT NULL) "
                 "FROM quotation_documents d JOIN quotation_revisions r ON r.id = d.revision_id WHERE r.quotation_id = " +
                 std::to_string(id));
  };

  QuotationRecord q = save(sampleDraft());
  EXPECT_EQ(AttachDocument(store(), {}, q.ID, 0, "", "").error().text(), "pdf bytes or path are required");
  EXPECT_EQ(AttachDocument(store(), {}, q.ID, 1, "PDF", "").error().text(),
            "quotation " + std::to_string(q.ID) + " revision 1 not found");
  EXPECT_EQ(AttachDocument(store(), {}, q.ID + 1, 0, "PDF", "").error().text(),
            "quotation " + std::to_string(q.ID + 1) + " revision 0 not found");
  EXPECT_EQ(AttachDocument(Store{}, {}, q.ID, 0, "", "").error().text(), "Postgres store is not initialized");

  ASSERT_TRUE(AttachDocument(store(), {}, q.ID, 0, std::string("%P\0F", 4), "/a/q.pdf"));
  EXPECT_EQ(columns(q.ID), "25500046|/a/q.pdf|" + savedDigest + "|NULL|true");
  for (auto [pdf, path] : {std::pair{"", "/b/q.pdf"}, std::pair{"PDF", ""}, std::pair{"%P", "/a/q.pdf"}}) {
    auto again = AttachDocument(store(), {}, q.ID, 0, pdf, path);
    ASSERT_FALSE(again) << path;
    EXPECT_TRUE(is(again.error(), ErrDocumentAlreadyAttached));
  }
  EXPECT_EQ(columns(q.ID), "25500046|/a/q.pdf|" + savedDigest + "|NULL|true");

  // A path alone is an attach too.
  QuotationRecord pathOnly = save(sampleDraft());
  ASSERT_TRUE(AttachDocument(store(), {}, pathOnly.ID, 0, "", "/c/q.pdf"));
  EXPECT_TRUE(is(AttachDocument(store(), {}, pathOnly.ID, 0, "PDF", "").error(), ErrDocumentAlreadyAttached));

  // Issued by a user: only that user attaches, once.
  const std::string issuer = value(
      "INSERT INTO users (email, display_name, password_hash) VALUES ('issuer@example.com', 'Issuer', 'x') RETURNING id");
  const std::string other = value(
      "INSERT INTO users (email, display_name, password_hash) VALUES ('other@example.com', 'Other', 'x') RETURNING id");
  QuotationRecord issued = save(sampleDraft());
  ASSERT_FALSE(value("UPDATE quotation_documents SET issued_by = " + issuer +
                     " WHERE revision_id = (SELECT id FROM quotation_revisions WHERE quotation_id = " +
                     std::to_string(issued.ID) + ") RETURNING id")
                   .empty());
  for (std::int64_t who : {std::int64_t{0}, std::int64_t{std::stoll(other)}})
    EXPECT_TRUE(is(AttachDocument(store(), {}, issued.ID, 0, "PDF", "", who).error(), ErrNotTheIssuer)) << who;
  ASSERT_TRUE(AttachDocument(store(), {}, issued.ID, 0, "PDF", "", std::stoll(issuer)));
  EXPECT_EQ(columns(issued.ID), "504446|NULL|" + savedDigest + "|" + issuer + "|true");
  EXPECT_TRUE(
      is(AttachDocument(store(), {}, issued.ID, 0, "PDF", "", std::stoll(issuer)).error(), ErrDocumentAlreadyAttached));
}

// Concurrent saves of the same next revision queue on the quotation's row: one wins, the others
// see the raised number instead of colliding on the unique revision. The writers name different
// clients, so nothing but the quotation's row lock orders them; the test holds that row until all
// of them have started.
TEST_F(Quotations, ConcurrentNextRevisions) {
  QuotationRecord q = save(sampleDraft());
  Pool* pool = store().PoolOrError().value();
  auto holder = pool->begin();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->query("SELECT id FROM " + store().ConfigSchema() + ".quotations WHERE id = $1 FOR UPDATE", {q.ID}));

  constexpr int kWriters = 3;
  std::atomic<int> ok{0};
  std::vector<std::string> errors(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      RevisionDraft next = sampleDraft(static_cast<std::int16_t>(50 + i), "PT Penulis " + std::to_string(i));
      next.QuoteNumber = q.QuoteNumber;
      next.RevisionNumber = 1;
      auto r = SaveRevision(store(), {}, next);
      if (r) ++ok;
      else errors[i] = r.error().text();
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  holder->rollback();
  for (auto& t : writers) t.join();
  EXPECT_EQ(ok.load(), 1);
  for (const std::string& e : errors) {
    if (!e.empty()) {
      EXPECT_EQ(e, "revision 1 is not the next revision; want 2");
    }
  }
}

}  // namespace
}  // namespace kivo::store
