/*
 * Runs the evidence reads, the one-time signature and the key registry against a migrated Postgres
 * store. The tests save revisions made from sampleDraft and compare what the public functions
 * return with literal values, with each other or with plain SQL on the tables. Direct SQL also
 * sets up states such as a blank company name, a retired key or 255 further revisions. The signed
 * save is run with a failing signer, to see the rollback, and with a working one, to compare what
 * it was handed with a later read.
 */
#include "backend/store/quotations/verification.h"

#include <gtest/gtest.h>

#include <atomic>

#include "backend/store/db/test_store.h"
#include "backend/store/quotations/quotation_uuid.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "base/text.h"

namespace kivo::store {
namespace {

using testsupport::sampleDraft;

// Googletest builds the fixture anew for each test, so SetUp gives every test its own
// MigratedStore. Tests that count all rows of a table rely on that.
class Verification : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<testsupport::MigratedStore>("verification"); }
  const Store& store() const { return db_->store(); }
  std::string value(const std::string& sql) const { return db_->value(sql); }
  QuotationRecord save(const RevisionDraft& d) {
    // A failed save is recorded without stopping the test, which goes on with an empty record.
    auto r = SaveRevision(store(), {}, d);
    if (!r) ADD_FAILURE() << r.error().text();
    return r.value_or(QuotationRecord{});
  }
  std::unique_ptr<testsupport::MigratedStore> db_;
};

TEST_F(Verification, EvidenceShowsWhatTheCustomerSaw) {
  RevisionDraft d = sampleDraft();
  d.Currency = "sgd";
  d.Note = "Catatan";
  d.IssuerName = "PT Kivo Teknik";
  // The other totals keep their sample values. The read copies stored totals and works nothing
  // out: the subtotal stays 2900 and the grand total 2900 + 319 = 3219, with the 29 not taken off.
  d.Totals.MarginalizedDiscount = 29;
  // Sub-items and details stored out of their number order.
  std::swap(d.Items[1].SubItems[0], d.Items[1].SubItems[1]);
  // After the swap index 1 is Labour. Its details go in as 3, 1, 2 and must come back as a, b, c,
  // and Labour, number 1, must come back before Fittings.
  d.Items[1].SubItems[1].SubSubItems = {{3, "c"}, {1, "a"}, {2, "b"}};
  QuotationRecord q = save(d);

  auto ev = GetRevisionEvidenceByShortID(store(), {}, q.ShortID);
  ASSERT_TRUE(ev) << ev.error().text();
  EXPECT_EQ(ev->ShortID, q.ShortID);
  EXPECT_EQ(ev->QuotationID, q.ID);
  EXPECT_EQ(ev->QuoteNumber, q.QuoteNumber);
  EXPECT_EQ(ev->RevisionNumber, 0);
  EXPECT_EQ(ev->RecipientCompany, "PT Samudra Niaga Kencana");
  EXPECT_EQ(ev->RecipientName, d.RecipientName);
  // The draft said sgd. The read returns the stored text as it is, so the upper case was made on
  // saving.
  EXPECT_EQ(ev->Currency, "SGD");
  EXPECT_EQ(ev->Note, "Catatan");
  EXPECT_EQ(ev->IssuerName, "PT Kivo Teknik");
  EXPECT_EQ(ev->LeadTimeDays, 14);
  EXPECT_EQ(ev->ValidityDays, 30);
  EXPECT_EQ(ev->Subtotal, 2900);
  EXPECT_EQ(ev->DiscountAmount, 29);
  EXPECT_EQ(ev->PpnAmount, 319);
  EXPECT_EQ(ev->GrandTotal, 3219);
  EXPECT_FALSE(ev->CreatedAt.is_zero());
  EXPECT_EQ(ev->Signature, "");

  ASSERT_EQ(ev->ItemCount, 2);
  ASSERT_EQ(ev->Items.size(), 2u);
  // Sell prices only: the line's marginalized price and total, the sub-item's sell price.
  EXPECT_EQ(ev->Items[0], (EvidenceItem{"Centrifugal pump", "unit", 2, 1200, 2400, 0, {}}));
  // Labour costs 100 with a margin of 50, so only 150 and 2 x 150 = 300 may show.
  const EvidenceItem& install = ev->Items[1];
  ASSERT_EQ(install.Subs.size(), 2u);
  EXPECT_EQ(install.Subs[0], (EvidenceSub{"Labour", "day", 2, 150, 300, 0, {"a", "b", "c"}}));
  EXPECT_EQ(install.Subs[1], (EvidenceSub{"Fittings", "set", 1, 200, 200, 0, {}}));
  const std::string json = to_json(*ev);
  // Looks for field names in the JSON, so a cost, margin or profit field added to the evidence
  // records under such a name would fail here.
  for (const char* internal : {"UnitCost", "Margin", "Profit"}) EXPECT_EQ(json.find(internal), std::string::npos);
}

TEST_F(Verification, ShortIDLookup) {
  QuotationRecord q = save(sampleDraft());
  // The callback given to Store::Open counts statements, which lets the table below tell an ID
  // refused by its form from one looked up in vain. Both give the same error, so the error alone
  // could not.
  std::atomic<int> statements{0};
  auto traced = Store::Open(Config{kivo::testing::database_url(), db_->schema().name(),
                                   [&](std::string_view, const Error*) { ++statements; }});
  ASSERT_TRUE(traced) << traced.error().text();

  struct Case {
    std::string shortID;
    bool found;
    bool queried;
  };
  const std::string upper = text::to_upper(q.ShortID);
  const Case cases[] = {
      {q.ShortID, true, true},
      {upper, true, true},
      {" \t" + q.ShortID + "\u3000", true, true},
      {q.ShortID.substr(0, 15), false, false},
      {q.ShortID + "0", false, false},
      {"", false, false},
      {"ffffffffffffff00", false, true},
      {"é" + q.ShortID.substr(1), false, true},  // 16 characters, 17 bytes: measured in characters
  };
  for (const Case& c : cases) {
    statements = 0;
    auto ev = GetRevisionEvidenceByShortID(*traced, {}, c.shortID);
    EXPECT_EQ(bool(ev), c.found) << c.shortID;
    if (ev) {
      EXPECT_EQ(ev->QuotationID, q.ID);
    } else {
      EXPECT_EQ(ev.error().text(), "revision not found") << c.shortID;
    }
    EXPECT_EQ(statements > 0, c.queried) << c.shortID;
  }
  traced->Close();
  // A default-made Store has no pool, and that error comes before the short ID is looked at.
  EXPECT_EQ(GetRevisionEvidenceByShortID(Store{}, {}, q.ShortID).error().text(), "Postgres store is not initialized");
}

TEST_F(Verification, OlderRevisionsShowTheClientsCurrentName) {
  QuotationRecord legacy = save(sampleDraft());
  // Two clients, codes 5 and 3. Only the first one's revision loses its stored company name, while
  // both clients are renamed, so the results show the fallback and the stored name side by side.
  QuotationRecord snap = save(sampleDraft(3, "PT Lestari Karya Mandiri"));
  db_->exec("UPDATE quotation_revisions SET recipient_company = '' WHERE quotation_id = " + std::to_string(legacy.ID));
  db_->exec("UPDATE customers SET legal_name = legal_name || ' Baru'");
  EXPECT_EQ(GetRevisionEvidenceByShortID(store(), {}, legacy.ShortID)->RecipientCompany, "PT Samudra Niaga Kencana Baru");
  EXPECT_EQ(GetRevisionEvidenceByShortID(store(), {}, snap.ShortID)->RecipientCompany, "PT Lestari Karya Mandiri");
}

TEST_F(Verification, ASignatureIsRecordedOnce) {
  QuotationRecord q = save(sampleDraft());
  auto stored = [&] {
    return value("SELECT signature || '|' || sig_key_id || '|' || canonical_sha256 FROM quotation_revisions WHERE "
                 "quotation_id = " + std::to_string(q.ID));
  };
  ASSERT_TRUE(SaveRevisionSignature(store(), {}, q.ShortID, "sig-1", "key-1", "abc"));
  EXPECT_EQ(stored(), "sig-1|key-1|abc");
  auto ev = GetRevisionEvidenceByShortID(store(), {}, q.ShortID).value();
  EXPECT_EQ(ev.Signature, "sig-1");
  EXPECT_EQ(ev.SigKeyID, "key-1");
  EXPECT_EQ(ev.CanonicalSHA256, "abc");

  const std::string refused = "revision \"" + q.ShortID + "\" already signed or missing";
  // The very same signature is refused like a different one: saving twice is an error and not a
  // repeat that succeeds.
  EXPECT_EQ(SaveRevisionSignature(store(), {}, q.ShortID, "sig-1", "key-1", "abc").error().text(), refused);
  EXPECT_EQ(SaveRevisionSignature(store(), {}, q.ShortID, "sig-2", "key-2", "def").error().text(), refused);
  EXPECT_EQ(stored(), "sig-1|key-1|abc");
  // The short ID is used exactly as passed.
  EXPECT_EQ(SaveRevisionSignature(store(), {}, "ffffffffffffff00", "s", "k", "c").error().text(),
            "revision \"ffffffffffffff00\" already signed or missing");

  // A revision saved with its signature counts as signed.
  RevisionDraft signedDraft = sampleDraft();
  // The update matches only an empty signature, so one set by the draft blocks it as an earlier
  // signing would.
  signedDraft.Signature = "pre";
  signedDraft.SigKeyID = "key-0";
  QuotationRecord pre = save(signedDraft);
  EXPECT_FALSE(SaveRevisionSignature(store(), {}, pre.ShortID, "sig", "key-1", "c"));
}

TEST_F(Verification, SigningKeys) {
  ASSERT_TRUE(RegisterSigningKey(store(), {}, "key-2026", "MCowBQYDK2VwAyEAfirst"));
  // The second registration reports success although it stores nothing; the key read back must
  // still be the first.
  ASSERT_TRUE(RegisterSigningKey(store(), {}, "key-2026", "MCowBQYDK2VwAyEAsecond"));
  auto key = GetSigningKey(store(), {}, "key-2026");
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(key->KeyID, "key-2026");
  EXPECT_EQ(key->PublicKey, "MCowBQYDK2VwAyEAfirst");
  EXPECT_TRUE(key->Active);
  EXPECT_FALSE(key->RetiredAt.has_value());
  EXPECT_FALSE(key->CreatedAt.is_zero());

  // A key that is no longer active must still be found, now with RetiredAt filled.
  db_->exec("UPDATE signing_keys SET active = FALSE, retired_at = '2026-01-02T03:04:05Z'");
  auto retired = GetSigningKey(store(), {}, "key-2026").value();
  EXPECT_FALSE(retired.Active);
  ASSERT_TRUE(retired.RetiredAt.has_value());
  EXPECT_EQ(timefmt::rfc3339(*retired.RetiredAt), "2026-01-02T03:04:05Z");

  struct Blank {
    const char* keyID;
    const char* publicKey;
  };
  // Tabs and the no-break space U+00A0 count as blank, because the check trims Unicode space.
  for (const Blank& b : {Blank{"", "pk"}, Blank{" \t", "pk"}, Blank{"k", ""}, Blank{"k", "\u00a0"}})
    EXPECT_EQ(RegisterSigningKey(store(), {}, b.keyID, b.publicKey).error().text(),
              "signing key id and public key are required");
  EXPECT_EQ(value("SELECT COUNT(*) FROM signing_keys"), "1");
  EXPECT_EQ(GetSigningKey(store(), {}, "nope").error().text(), "signing key \"nope\" not found");
  // Blank arguments on an unopened store show which check comes first: the store's.
  EXPECT_EQ(RegisterSigningKey(Store{}, {}, "", "").error().text(), "Postgres store is not initialized");
}

// The page's one read: the colours always, the evidence exactly as the evidence read has it, and
// the quotation's newest revision whichever revision was scanned.
TEST_F(Verification, PageReadCarriesColoursEvidenceAndNewestRevision) {
  RevisionDraft d = sampleDraft();
  QuotationRecord first = save(d);
  // Saving again under the first one's quote number with revision number 1 adds a revision to the
  // same quotation. Both short IDs must therefore report 1 as the newest.
  d.QuoteNumber = first.QuoteNumber;
  d.RevisionNumber = 1;
  QuotationRecord second = save(d);
  db_->exec("UPDATE company_profile SET theme_p_deep = '#102030', theme_p_ink = '#0a0b0c' WHERE id = 1");

  struct Case {
    std::string shortID;
    bool found;
  };
  const Case cases[] = {
      {first.ShortID, true},
      {" " + text::to_upper(second.ShortID), true},
      {"ffffffffffffff00", false},
      {first.ShortID.substr(0, 15), false},
  };
  // The read must succeed in all four cases; a short ID that finds nothing still brings the
  // colours.
  for (const Case& c : cases) {
    auto read = ReadForVerification(store(), {}, c.shortID);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->Theme.Deep, "#102030") << c.shortID;
    EXPECT_EQ(read->Theme.Ink, "#0a0b0c") << c.shortID;
    ASSERT_EQ(read->Evidence.has_value(), c.found) << c.shortID;
    if (!c.found) continue;
    EXPECT_EQ(*read->Evidence, GetRevisionEvidenceByShortID(store(), {}, c.shortID).value()) << c.shortID;
    EXPECT_EQ(read->LatestRevision, 1) << c.shortID;
  }
  EXPECT_FALSE(ReadForVerification(Store{}, {}, first.ShortID));
}

// The page's read also says how the document showed each line: whether a package's parts were
// priced, and each line's and part's price before its discount.
TEST_F(Verification, PageReadCarriesHowEachLineWasShown) {
  RevisionDraft d = sampleDraft();
  // The discounts agree with the sample's sell prices: 1500 less 20 percent is 1200 for the pump,
  // and 400 less 50 percent is 200 for the fittings.
  d.Items[0].DiscountEnabled = true;
  d.Items[0].DiscountPercent = 20;
  d.Items[0].ListUnitPrice = 1500;
  d.Items[1].SubItems[1].DiscountEnabled = true;
  d.Items[1].SubItems[1].DiscountPercent = 50;
  d.Items[1].SubItems[1].ListUnitPrice = 400;
  QuotationRecord q = save(d);

  auto read = ReadForVerification(store(), {}, q.ShortID);
  ASSERT_TRUE(read) << read.error().text();
  // Each line gives parts priced, list price and discount on, then its parts as list price and
  // discount on. 500 and 150 are the sample's own list prices for the lines without a discount.
  const std::vector<EvidenceLineLayout> want{
      {false, 1500, true, {}},
      {true, 500, false, {{150, false}, {400, true}}},
  };
  EXPECT_EQ(read->Layout, want);
  EXPECT_TRUE(ReadForVerification(store(), {}, "ffffffffffffff00")->Layout.empty());
}

// Short IDs end in two hex digits, so revisions from 256 on have none. They are stored without
// one, and more than one of them can exist.
TEST_F(Verification, RevisionsPast255HaveNoShortID) {
  QuotationRecord q = save(sampleDraft());
  const std::string id = std::to_string(q.ID);
  // The SQL builds short IDs from 14 digits of the uuid and the revision number as two hex digits,
  // so 255 ends in ff. Each new revision also gets a totals row, because the evidence read joins
  // the totals and would not find a revision without them.
  db_->exec("INSERT INTO quotation_revisions (quotation_id, revision_number, recipient_name, recipient_address, "
            "subject, incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, "
            "tax_rate_bps, short_id) SELECT q.id, g, 'r', 'a', 's', 'FOB', 30, 30, 0, 0, 'FTZ', 0, "
            "LEFT(REPLACE(q.uuid::text, '-', ''), 14) || LPAD(TO_HEX(g), 2, '0') FROM quotations q, "
            "generate_series(1, 255) g WHERE q.id = " + id + "; "
            "INSERT INTO quotation_revision_totals (revision_id, original_subtotal, original_discount, "
            "original_grand_total, marginalized_subtotal, marginalized_discount, marginalized_grand_total, tax_amount, "
            "marginalized_grand_after_tax, profit_amount, nett_profit) SELECT id, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 FROM "
            "quotation_revisions r WHERE NOT EXISTS (SELECT 1 FROM quotation_revision_totals t WHERE t.revision_id = r.id)");

  RevisionDraft d = sampleDraft();
  d.QuoteNumber = q.QuoteNumber;
  // 256 is 100 in hex and no longer fits in two digits.
  for (std::int16_t rev : {256, 257}) {
    d.RevisionNumber = rev;
    QuotationRecord saved = save(d);
    EXPECT_EQ(saved.RevisionNumber, rev);
    EXPECT_EQ(saved.ShortID, "");
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM quotation_revisions WHERE short_id IS NULL"), "2");
  const std::string last = ShortIDForRevision(q.UUID, 255);
  // The newest number also counts revisions without a short ID, so a read by the short ID of 255
  // must say 257.
  EXPECT_EQ(ReadForVerification(store(), {}, last)->LatestRevision, 257);
  EXPECT_EQ(GetRevisionEvidenceByShortID(store(), {}, last)->RevisionNumber, 255);
  // The 14 characters and 100 make 17, which is refused by length.
  EXPECT_EQ(GetRevisionEvidenceByShortID(store(), {}, q.ShortID.substr(0, 14) + "100").error().text(),
            "revision not found");
  EXPECT_EQ(GetQuotation(store(), {}, q.ID, std::nullopt)->RevisionNumber, 257);
}

TEST_F(Verification, SignedSaveHandsTheSignerTheStoredEvidenceAndLeavesNothingWhenSigningFails) {
  // A failing signer: the revision, its client renaming and the consumed sequence all roll back.
  auto refused = SaveSignedRevision(store(), {}, sampleDraft(7, "PT Gagal"),
                                    [](const RevisionEvidence&) -> Result<RevisionSignatureFields> {
                                      return fail("signing failed");
                                    });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "signing failed");
  // Both the quotation and the client with code 7, which this save would have created, must be
  // gone.
  EXPECT_EQ(value("SELECT count(*) FROM quotations"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM customers WHERE customer_code = 7"), "0");

  RevisionEvidence seen;
  auto saved = SaveSignedRevision(store(), {}, sampleDraft(7, "PT Jadi"),
                                  [&](const RevisionEvidence& ev) -> Result<RevisionSignatureFields> {
                                    // Copied because the evidence handed over belongs to the
                                    // running save and is gone once it returns.
                                    seen = ev;
                                    return RevisionSignatureFields{"c2ln", "k1", "ab12"};
                                  });
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_TRUE(saved->QuoteNumber.ends_with("0001")) << saved->QuoteNumber;  // the failed save gave its number back
  EXPECT_EQ(saved->Signature, "c2ln");

  auto read = GetRevisionEvidenceByShortID(store(), {}, saved->ShortID);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Signature, "c2ln");
  EXPECT_EQ(read->SigKeyID, "k1");
  EXPECT_EQ(read->CanonicalSHA256, "ab12");
  // What the signer saw is what a later read gives, signature fields aside.
  seen.Signature = read->Signature;
  seen.SigKeyID = read->SigKeyID;
  seen.CanonicalSHA256 = read->CanonicalSHA256;
  EXPECT_EQ(seen, *read);
}

}  // namespace
}  // namespace kivo::store
