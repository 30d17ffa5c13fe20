/*
 * Runs the draft functions against a migrated Postgres store and checks both what they return and
 * what the table holds afterwards. The currency rule needs no database and is tested alone; the
 * other tests share a fixture with two users, so that each can show what one user's calls do to
 * the other's drafts. Expected errors are compared as text, and by identity where callers would
 * branch on them. Where order by time matters, the tests set the timestamps by SQL and do not rely
 * on the clock.
 */
#include "backend/store/quotations/drafts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/store/db/test_store.h"

namespace kivo::store {
namespace {

// SetUp runs before each test, so each gets its own store object and its own two users. No clients
// are added here: the tests count on the migrated store having codes 2 and 3 and lacking 42 and
// 77.
class Drafts : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<testsupport::MigratedStore>("drafts");
    alice_ = addUser("alice@example.com");
    bob_ = addUser("bob@example.com");
  }
  const Store& store() const { return db_->store(); }
  std::int64_t addUser(const std::string& email) const {
    return std::stoll(db_->value("INSERT INTO users (email, display_name, password_hash) VALUES ('" + email +
                                 "', 'U', 'x') RETURNING id"));
  }
  // Counts the drafts of all users, so a stray row shows up whoever owns it.
  std::string count() const { return db_->value("SELECT COUNT(*) FROM quotation_drafts"); }
  // The least that CreateDraft accepts: an empty JSON object, no items and no client. Tests change
  // one field at a time from here.
  static DraftContent content(std::string payload = "{}") {
    DraftContent c;
    c.Label = "Draft";
    c.Payload = std::move(payload);
    return c;
  }
  std::unique_ptr<testsupport::MigratedStore> db_;
  std::int64_t alice_ = 0;
  std::int64_t bob_ = 0;
};

TEST(DraftCurrency, NormalizedOrRefusedQuotingTheInput) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  };
  const Case cases[] = {{" usd ", "USD"}, {"", "IDR"}, {"\t", "IDR"}, {"Jpy", "JPY"}, {" xyz ", nullptr}};
  for (const Case& c : cases) {
    auto got = checkDraftCurrency(c.in);
    if (c.out) {
      // A refusal turns into the word "refused" and fails as a plain mismatch, where reading the
      // missing value would not.
      EXPECT_EQ(got.value_or("refused"), c.out) << c.in;
      continue;
    }
    ASSERT_FALSE(got);
    // The full text can be fixed here because " xyz " is the only refused case. A currency added
    // to the catalogue changes this list and the one in the next test.
    EXPECT_EQ(got.error().text(),
              "draft currency \" xyz \" is not supported (want one of: AED, AUD, CNY, EUR, GBP, HKD, IDR, INR, JPY, "
              "KRW, MYR, PHP, SGD, THB, USD, VND)");
  }
}

TEST_F(Drafts, CreateChecksComeBeforeTheInsert) {
  struct Case {
    const char* what;
    DraftContent in;
    const char* currency;
    const char* error;  // nullptr: accepted; a prefix when it ends in ": "
  };
  // Starts from accepted content and applies one change, so a refusal can only come from that
  // change.
  auto with = [](auto set) {
    DraftContent c = content();
    set(c);
    return c;
  };
  // Accepted neighbours sit beside the refused values to pin the limits: "{}" against an empty
  // payload, 0 items against -1. The case with both faults fixes which check speaks first.
  const Case cases[] = {
      {"empty payload", content(""), "IDR", "draft payload is required"},
      {"empty object", content("{}"), "IDR", nullptr},
      {"negative count", with([](auto& c) { c.ItemCount = -1; }), "IDR", "draft item count cannot be negative"},
      {"zero count", with([](auto& c) { c.ItemCount = 0; }), "IDR", nullptr},
      {"payload before count", with([](auto& c) { c.ItemCount = -1; c.Payload = ""; }), "IDR",
       "draft payload is required"},
      {"unknown currency", content(), "BTC",
       "draft currency \"BTC\" is not supported (want one of: AED, AUD, CNY, EUR, GBP, HKD, IDR, INR, JPY, KRW, MYR, "
       "PHP, SGD, THB, USD, VND)"},
      {"unknown client", with([](auto& c) { c.CustomerID = 77; }), "IDR", "client not found: client 77"},
      {"client beyond the code column", with([](auto& c) { c.CustomerID = 70000; }), "IDR",
       "client not found: client 70000"},
      {"payload not JSON", content("{not json"), "IDR", "create draft: "},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, since the accepted ones add a row.
    const std::string before = count();
    auto got = CreateDraft(store(), {}, alice_, c.in, c.currency);
    if (!c.error) {
      // The message is evaluated only when the check fails, so error() is not asked of a
      // successful result.
      EXPECT_TRUE(got) << c.what << ": " << got.error().text();
      continue;
    }
    ASSERT_FALSE(got) << c.what;
    const std::string want = c.error;
    // Past the prefix come the database's own words, which the test leaves open.
    if (want.ends_with(": "))
      EXPECT_EQ(got.error().text().rfind(want, 0), 0u) << c.what << ": " << got.error().text();
    else
      EXPECT_EQ(got.error().text(), want) << c.what;
    EXPECT_EQ(count(), before) << c.what;
  }
  auto unknown = CreateDraft(store(), {}, alice_, with([](auto& c) { c.CustomerID = 77; }), "IDR");
  // The added detail "client 77" must not hide which error it is: callers recognise it with is(),
  // not by its text.
  EXPECT_TRUE(is(unknown.error(), ErrClientNotFound));
  // Payload and currency are both bad here too, yet the missing pool is reported, which shows that
  // it is looked at first.
  EXPECT_EQ(CreateDraft(Store{}, {}, alice_, content(""), "BTC").error().text(), "Postgres store is not initialized");
}

TEST_F(Drafts, StoredAsGiven) {
  // The uneven spacing is deliberate: the stored document may be respaced, so the comparison below
  // parses both sides.
  DraftContent in = content(R"({"items": [ {"qty": 2} ], "subject": "Pompa"})");
  in.Label = "  Pompa air ";
  in.Subject = " Pengadaan ";
  in.CustomerName = "PT Sinar";
  in.CustomerID = 3;
  in.ItemCount = 4;
  auto d = CreateDraft(store(), {}, alice_, in, " usd ");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->Label, "  Pompa air ");  // display copies are not trimmed
  EXPECT_EQ(d->Subject, " Pengadaan ");
  EXPECT_EQ(d->CustomerID, 3);
  EXPECT_EQ(d->ItemCount, 4);
  EXPECT_EQ(d->Currency, "USD");
  EXPECT_EQ(Json::parse(d->Payload.text), Json::parse(in.Payload));  // the meaning is kept, not the spacing
  EXPECT_FALSE(d->CreatedAt.is_zero());
  // The row returned by the INSERT must equal a later read in every field.
  EXPECT_EQ(*GetDraft(store(), {}, d->ID, alice_), *d);

  auto plain = CreateDraft(store(), {}, alice_, content(), "");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_FALSE(plain->CustomerID.has_value());
  EXPECT_EQ(plain->Currency, "IDR");
  // Asks the column itself, so that a 0 stored in place of NULL would be noticed.
  EXPECT_EQ(db_->value("SELECT (customer_id IS NULL)::text FROM quotation_drafts WHERE id = " + std::to_string(plain->ID)),
            "true");
}

TEST_F(Drafts, OnlyTheOwnerReachesADraft) {
  const Draft d = CreateDraft(store(), {}, alice_, content(), "IDR").value();
  auto get = GetDraft(store(), {}, d.ID, bob_);
  auto update = UpdateDraft(store(), {}, d.ID, bob_, content(R"({"x":1})"));
  auto del = DeleteDraft(store(), {}, d.ID, bob_);
  // An id that no draft has must give the very error that another user's draft gives, so the
  // answer does not reveal that a draft exists.
  auto missing = GetDraft(store(), {}, d.ID + 100, alice_);
  for (const Error* e : {&get.error(), &update.error(), &del.error(), &missing.error()}) {
    EXPECT_TRUE(is(*e, ErrDraftNotFound));
    EXPECT_EQ(e->text(), "draft not found");
  }
  EXPECT_TRUE(ListDrafts(store(), {}, bob_)->empty());
  // Still the first payload, so Bob's update and delete changed nothing.
  EXPECT_EQ(GetDraft(store(), {}, d.ID, alice_)->Payload.text, "{}");

  ASSERT_TRUE(DeleteDraft(store(), {}, d.ID, alice_));
  auto again = DeleteDraft(store(), {}, d.ID, alice_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "draft not found");
}

TEST_F(Drafts, UpdateKeepsCurrencyAndCreationAndMovesToTheTop) {
  DraftContent in = content();
  // The draft starts with a client and a currency other than the default, so that clearing the one
  // and keeping the other can both be seen.
  in.CustomerID = 2;
  const Draft older = CreateDraft(store(), {}, alice_, in, "EUR").value();
  const Draft newer = CreateDraft(store(), {}, alice_, content(), "IDR").value();
  // Puts the older draft a clear hour back. The list order and the strict comparison of update
  // times then do not hang on two inserts made moments apart.
  db_->exec("UPDATE quotation_drafts SET created_at = created_at - interval '1 hour', updated_at = updated_at - "
            "interval '1 hour' WHERE id = " + std::to_string(older.ID));
  ASSERT_EQ(ListDrafts(store(), {}, alice_)->front().ID, newer.ID);
  // Read again after the shift, because the copy from CreateDraft still holds the times before it.
  const Draft before = GetDraft(store(), {}, older.ID, alice_).value();

  DraftContent change = content(R"({"items":[1,2]})");
  change.Label = "Renamed";
  change.ItemCount = 2;  // no customer id: the stored one is cleared
  auto got = UpdateDraft(store(), {}, older.ID, alice_, change);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Currency, "EUR");
  EXPECT_EQ(got->CreatedAt, before.CreatedAt);
  EXPECT_GT(got->UpdatedAt, before.UpdatedAt);
  EXPECT_FALSE(got->CustomerID.has_value());
  EXPECT_EQ(got->Label, "Renamed");

  auto listed = ListDrafts(store(), {}, alice_);
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].ID, older.ID);
  EXPECT_EQ((*listed)[0].Label, "Renamed");
  EXPECT_EQ((*listed)[0].ItemCount, 2);

  // Checks run before the update, which then writes nothing.
  DraftContent bad = change;
  bad.CustomerID = 42;
  EXPECT_TRUE(is(UpdateDraft(store(), {}, older.ID, alice_, bad).error(), ErrClientNotFound));
  bad = content("");
  EXPECT_EQ(UpdateDraft(store(), {}, older.ID, alice_, bad).error().text(), "draft payload is required");
  // Neither refused update may leave a trace, so the label is still the one from the accepted
  // change.
  EXPECT_EQ(GetDraft(store(), {}, older.ID, alice_)->Label, "Renamed");
}

TEST_F(Drafts, SameInstantListsByDescendingIdAndUserDeletionIsScoped) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(CreateDraft(store(), {}, alice_, content(), "IDR").value().ID);
  CreateDraft(store(), {}, bob_, content(), "IDR").value();
  // Without a WHERE clause each draft gets the same instant, Bob's too, which leaves the id alone
  // to decide the order.
  db_->exec("UPDATE quotation_drafts SET updated_at = '2026-01-02T03:04:05Z'");
  auto listed = ListDrafts(store(), {}, alice_);
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 3u);
  // The ids were collected in order of creation, so the last one made must come first.
  EXPECT_EQ((*listed)[0].ID, ids[2]);
  EXPECT_EQ((*listed)[2].ID, ids[0]);

  ASSERT_TRUE(DeleteUserDrafts(store(), {}, alice_));
  ASSERT_TRUE(DeleteUserDrafts(store(), {}, alice_));  // none left is no failure
  EXPECT_TRUE(ListDrafts(store(), {}, alice_)->empty());
  // Bob's single draft outlives both deletions of Alice's.
  EXPECT_EQ(ListDrafts(store(), {}, bob_)->size(), 1u);
}

}  // namespace
}  // namespace kivo::store
