/*
 * Checks how quotation UUIDs are made, shortened and found. The first two tests need no database;
 * the last one runs on a migrated test store and also covers an unknown number and a store without
 * a pool.
 */
#include "backend/store/quotations/quotation_uuid.h"

#include <gtest/gtest.h>

#include <regex>

#include "backend/store/db/test_store.h"

namespace kivo::store {
namespace {

TEST(ShortIDForRevision, CutsTheUUIDAndAppendsTheRevision) {
  struct Case {
    const char* uuid;
    std::int64_t revision;
    const char* want;
  };
  const Case cases[] = {
      {"3f2a9c1e-7b4d-05aa-8bcd-0123456789ab", 10, "3f2a9c1e7b4d050a"},
      {"3f2a9c1e-7b4d-05aa-8bcd-0123456789ab", 0, "3f2a9c1e7b4d0500"},
      {"3f2a9c1e-7b4d-05aa-8bcd-0123456789ab", 255, "3f2a9c1e7b4d05ff"},
      {" 3F2A9C1E-7B4D-05AA-8BCD-0123456789AB\n", 1, "3f2a9c1e7b4d0501"},
      {"3f2a9c1e-7b4d-05aa-8bcd-0123456789ab", 256, ""},
      {"3f2a9c1e-7b4d-05aa-8bcd-0123456789ab", -1, ""},
      {"3f2a9c1e-7b4d-0", 1, ""},  // 13 characters without dashes
      {"3f2a9c1e-7b4d-05", 1, "3f2a9c1e7b4d0501"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortIDForRevision(c.uuid, c.revision), c.want) << c.uuid << " " << c.revision;
}

TEST(NewQuotationUUID, IsAVersion4UUID) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // Without the two masks a random draw would still match about once in 64 (1/16 for the version
  // digit, 1/4 for the variant), so one draw proves little and 32 settle it.
  for (int i = 0; i < 32; ++i) {
    auto id = NewQuotationUUID();
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
  }
}

TEST(GetQuotationUUIDByNumber, FindsAnyClientsNumber) {
  testsupport::MigratedStore db("quuid");
  // The insert selects from customers, so it adds a row only if the migrated store already holds a
  // client with code 5.
  db.exec("INSERT INTO quotations (quote_number, customer_id, uuid) SELECT '1505260001', id, "
          "'3f2a9c1e-7b4d-45aa-8bcd-0123456789ab' FROM customers WHERE customer_code = 5");
  EXPECT_EQ(GetQuotationUUIDByNumber(db.store(), {}, "1505260001").value(), "3f2a9c1e-7b4d-45aa-8bcd-0123456789ab");
  EXPECT_EQ(GetQuotationUUIDByNumber(db.store(), {}, "1505260002").error().text(), "quotation \"1505260002\" not found");
  EXPECT_EQ(GetQuotationUUIDByNumber(Store{}, {}, "1505260001").error().text(), "Postgres store is not initialized");
}

}  // namespace
}  // namespace kivo::store
