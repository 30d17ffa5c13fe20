/*
 * Runs the client store calls against a migrated database that the fixture builds afresh for each
 * test. The tests go through the public functions and compare exact error texts, then look at the
 * tables with raw SQL where a reply alone would not prove what was stored. Steps inside a test
 * build on each other: a client created early takes a code that a later expectation depends on, so
 * reordering them changes the results.
 */
#include "backend/store/company/clients.h"

#include <gtest/gtest.h>

#include "backend/store/db/test_store.h"

namespace kivo::store {
namespace {

class Clients : public ::testing::Test {
 protected:
  // Each test starts from the five seeded clients (codes 2..6) in a schema of its own.
  void SetUp() override { db_ = std::make_unique<testsupport::MigratedStore>("clients"); }
  const Store& store() const { return db_->store(); }
  // Finds the row id behind a client code, since updates and deletes take the id while the seeds
  // are known by code.
  std::int64_t idOf(int code) const {
    return std::stoll(db_->value("SELECT id FROM customers WHERE customer_code = " + std::to_string(code)));
  }
  std::unique_ptr<testsupport::MigratedStore> db_;
};

// The codes in use grow step by step: 2..6, then 7, then 1, then 99, and finally none.
TEST_F(Clients, CodeAllocation) {
  auto listed = ListClients(store(), {});
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 5u);
  EXPECT_EQ((*listed)[0].Code, 2);
  EXPECT_EQ((*listed)[4].Code, 6);

  // Code 0 asks for allocation: the highest seeded code is 6, so the new client gets 7. The padded
  // name and address show that both are trimmed before they are stored.
  auto next = CreateClient(store(), {}, {0, "  PT Baru  ", "\tJl. Baru 1 "});
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->Code, 7);
  EXPECT_EQ(next->Name, "PT Baru");
  EXPECT_EQ(next->PrimaryAddress, "Jl. Baru 1");
  EXPECT_EQ(next->QuotationCount, 0);
  // A create's reply is the client as the list reads it, every member included.
  EXPECT_EQ(*next, GetClientByID(store(), {}, next->ID).value());

  EXPECT_EQ(CreateClient(store(), {}, {3, "PT Lain", "Jl. Lain"}).error().text(), "client code 3 is already in use");
  auto explicitLow = CreateClient(store(), {}, {1, "PT Satu", "Jl. Satu"});  // an explicit code may fill a gap
  ASSERT_TRUE(explicitLow) << explicitLow.error().text();
  EXPECT_EQ(explicitLow->Code, 1);

  // With 99 taken, one above the highest would be 100, which is out of range. Allocation fails
  // although 8..98 are free, because gaps are not searched; an explicit code is the way to use
  // them.
  ASSERT_TRUE(CreateClient(store(), {}, {99, "PT Terakhir", "Jl. Akhir"}));
  EXPECT_EQ(CreateClient(store(), {}, {0, "PT Lagi", "Jl. Lagi"}).error().text(), "client codes exhausted");
  // The failed allocation must leave no row behind.
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM customers WHERE legal_name = 'PT Lagi'"), "0");

  // With every client gone, allocation starts at 1.
  std::vector<ManagedClient> all = ListClients(store(), {}).value();
  // Walks a list read beforehand, so the deletions do not disturb the loop. No client here has a
  // quotation, so each delete is accepted.
  for (const ManagedClient& c : all) ASSERT_TRUE(DeleteClient(store(), {}, c.ID));
  EXPECT_TRUE(ListClients(store(), {}).value().empty());
  EXPECT_EQ(CreateClient(store(), {}, {0, "PT Awal", "Jl. Awal"})->Code, 1);
}

TEST_F(Clients, FieldChecks) {
  struct Case {
    std::int64_t code;
    const char* name;
    const char* address;
    const char* error;
  };
  // Each row breaks one rule. U+3000 counts as white space and is trimmed away, so that name is
  // reported as missing. U+200B is not trimmed and is refused by name. U+200D is a permitted
  // character, but a name made of it alone shows nothing.
  const Case cases[] = {
      {100, "PT A", "Jl. A", "invalid client code 100: want 0-99"},
      {-1, "PT A", "Jl. A", "invalid client code -1: want 0-99"},
      {0, " \t\u3000", "Jl. A", "client name is required"},
      {0, "PT A", "  ", "client address is required"},
      {0, "PT \u202Ekcab", "Jl. A", "client name contains an invisible or direction-changing character (U+202E); remove it"},
      {0, "\u200B\u200B\u200B", "Jl. A", "client name contains an invisible or direction-changing character (U+200B); remove it"},
      {0, "\u200D", "Jl. A", "client name has no visible characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(CreateClient(store(), {}, {c.code, c.name, c.address}).error().text(), c.error);
  EXPECT_EQ(UpdateClient(store(), {}, idOf(2), {"", "Jl. A"}).error().text(), "client name is required");
  EXPECT_EQ(UpdateClient(store(), {}, idOf(2), {"PT \u2066A", "Jl. A"}).error().text(),
            "client name contains an invisible or direction-changing character (U+2066); remove it");
  // U+200F is accepted, while the override U+202E and the isolate U+2066 above are refused.
  EXPECT_TRUE(UpdateClient(store(), {}, idOf(2), {"\u05D0\u05D1 \u200F(2)", "Jl. A"})) << "direction marks stay allowed";
  // Code 100 is invalid too, so this fixes the order: the store is checked before the fields.
  EXPECT_EQ(CreateClient(Store{}, {}, {100, "PT A", "Jl. A"}).error().text(), "Postgres store is not initialized");
  // Still the five seeds: no refused create left a row, and the one accepted call was an update.
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM customers"), "5");
}

TEST_F(Clients, NamesAreUniqueIgnoringCase) {
  // The match ignores case and outer spaces, while the message quotes the trimmed name in the
  // caller's own case.
  EXPECT_EQ(CreateClient(store(), {}, {0, "  pt sinar baruna TEKNIK ", "Jl. A"}).error().text(),
            "client name \"pt sinar baruna TEKNIK\" is already in use");
  EXPECT_EQ(UpdateClient(store(), {}, idOf(3), {"PT SINAR BARUNA TEKNIK", "Jl. A"}).error().text(),
            "client name \"PT SINAR BARUNA TEKNIK\" is already in use");

  // Client 2 holds this name already. Its own row must not count as a clash, or changing just the
  // case of a name would be impossible.
  auto renamed = UpdateClient(store(), {}, idOf(2), {" pt sinar baruna teknik ", " Jl. Baru 2 "});
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(renamed->Name, "pt sinar baruna teknik");
  EXPECT_EQ(renamed->Code, 2);
  EXPECT_EQ(*renamed, GetClientByID(store(), {}, idOf(2)).value());
  EXPECT_EQ(GetCustomerByCode(store(), {}, 2)->Address, "Jl. Baru 2");
  // The update replaced the primary address; a second row here would mean it had added one
  // instead.
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM customer_addresses WHERE customer_id = " + std::to_string(idOf(2))), "1");

  // A client without a primary address reads an empty one and gains one on update.
  db_->exec("DELETE FROM customer_addresses WHERE customer_id = " + std::to_string(idOf(4)));
  EXPECT_EQ(GetCustomerByCode(store(), {}, 4)->Address, "");
  ASSERT_TRUE(UpdateClient(store(), {}, idOf(4), {"CV Arunika Jaya", "Jl. Kembali 4"}));
  EXPECT_EQ(GetCustomerByCode(store(), {}, 4)->Address, "Jl. Kembali 4");

  // Code 42 lies within 1..99 but is unassigned, so the lookup reports it as not found, not as
  // invalid.
  EXPECT_EQ(GetCustomerByCode(store(), {}, 42).error().text(), "customer code 42 not found");
  EXPECT_EQ(GetClientByID(store(), {}, 999999).error().text(), "client 999999 not found");
  EXPECT_EQ(UpdateClient(store(), {}, 999999, {"PT X", "Jl. X"}).error().text(), "client 999999 not found");
}

TEST_F(Clients, DeleteRefusesClientsWithQuotations) {
  std::int64_t id = idOf(5);
  // Quotations are inserted directly with SQL, as the client calls need just the link to the
  // customer.
  db_->exec("INSERT INTO quotations (quote_number, customer_id) VALUES ('1505260001', " + std::to_string(id) +
            "), ('1505260002', " + std::to_string(id) + ")");
  EXPECT_EQ(GetClientByID(store(), {}, id)->QuotationCount, 2);
  EXPECT_EQ(DeleteClient(store(), {}, id).error().text(),
            "cannot delete client \"PT Samudra Niaga Kencana\": 2 quotations reference it");
  // Being quoted blocks deletion, not editing, and the update's reply carries the real quotation
  // count.
  EXPECT_EQ(UpdateClient(store(), {}, id, {"PT Samudra Niaga Kencana", "Jl. Baru"})->QuotationCount, 2);

  EXPECT_EQ(DeleteClient(store(), {}, 999999).error().text(), "client 999999 not found");
  auto gone = DeleteClient(store(), {}, idOf(6));
  ASSERT_TRUE(gone) << gone.error().text();
  EXPECT_EQ(*gone, "PT Bintang Cakra Energi");
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM customers"), "4");
  // The deleted client's address went with it: one address is left for each of the four remaining
  // clients.
  EXPECT_EQ(db_->value("SELECT COUNT(*) FROM customer_addresses"), "4");
}

}  // namespace
}  // namespace kivo::store
