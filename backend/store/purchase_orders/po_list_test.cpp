/*
 * Runs the purchase order list against a database seeded with five orders in the caller's
 * organization and one in another. Table cases pin row order, totals and paging for accepted
 * queries and the exact message for refused ones. Those tests only read the shared store, so they
 * do not depend on each other's order. The last test builds its own database, applies a series of
 * writes and compares the counts the database keeps with fresh ones after each.
 */
#include "backend/store/purchase_orders/po_list.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "backend/store/company/clients.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// Unwraps the parse result directly, so the text must be a valid RFC 3339 timestamp.
Time at(std::string_view rfc3339) { return timefmt::parse_rfc3339(rfc3339).value(); }

// Received dates and ids chosen so the default order is 5, 2, 1, 3, 4 (two orders on 5 March).
class PurchaseOrderListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Order 1 already comes with this store; the seed below only gives it a PO number.
    db_ = new PurchaseOrderStore("po_list");
    // The second organization is inserted after orders 2 to 5 because those statements select from
    // organizations and need exactly one row there; with two, their fixed ids would collide.
    // Orders 1 and 2 have a live quotation, order 4 only a former one, and 3 and 5 never had any.
    // Order 6 repeats customer 50 and the number "PO 100%" in the other organization with the
    // latest date, so a list that ignored the organization would show it first.
    db_->exec(R"(
      INSERT INTO quotations (id, quote_number, customer_id) VALUES (11, '1507260002', 50);
      UPDATE purchase_orders SET po_number = 'PO-1' WHERE id = 1;
      INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name,
          received_date, currency, tax_zone, created_by, updated_by, state, po_number, po_number_key, saved_at, saved_by)
        SELECT 2, id, 11, 1, 50, 'PT Tujuh Baru', DATE '2026-03-05', 'USD', 'NonFTZ', 1, 1, 'saved', 'PO 100%',
               'po 100%', NOW(), 1 FROM organizations;
      INSERT INTO purchase_orders (id, org_id, customer_id, customer_name, received_date, currency, tax_zone,
          created_by, updated_by, po_number)
        SELECT 3, o.id, c.id, 'PT Samudra', DATE '2026-03-01', 'IDR', 'NonFTZ', 1, 1, 'A_B'
        FROM organizations o, customers c WHERE c.customer_code = 5;
      INSERT INTO purchase_orders (id, org_id, former_quotation_id, former_quotation_uuid, former_quote_number,
          former_source_revision, customer_id, customer_name, received_date, currency, tax_zone, created_by,
          updated_by, state, po_number, po_number_key, saved_at, saved_by)
        SELECT 4, id, 77, gen_random_uuid(), '1507250099', 2, 50, 'PT Tujuh Lama', DATE '2026-02-10', 'IDR', 'NonFTZ',
               1, 1, 'saved', 'X\Y', 'x\y', NOW(), 1 FROM organizations;
      INSERT INTO purchase_orders (id, org_id, customer_name, received_date, currency, tax_zone, created_by, updated_by)
        SELECT 5, id, 'Tanpa Pelanggan', DATE '2026-03-10', 'IDR', 'NonFTZ', 1, 1 FROM organizations;
      INSERT INTO organizations (id, name) VALUES ('00000000-0000-4000-8000-000000000099', 'Other');
      INSERT INTO purchase_orders (id, org_id, customer_id, customer_name, received_date, currency, tax_zone,
          created_by, updated_by, po_number)
        VALUES (6, '00000000-0000-4000-8000-000000000099', 50, 'PT Tujuh Lain', DATE '2026-03-20', 'IDR', 'NonFTZ',
                1, 1, 'PO 100%');
    )");
    // The seed does not fix this client's id, so it is looked up by its code.
    customer5_ = std::stoll(db_->value("SELECT id FROM customers WHERE customer_code = 5"));
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  // Lists as the suite's organization, so order 6 must not appear in any result.
  static Result<PurchaseOrderListPage> list(const PurchaseOrderListQuery& q) {
    return ListPurchaseOrders(db_->store(), WithOrgID({}, db_->orgID()), q);
  }
  static std::vector<std::int64_t> ids(const PurchaseOrderListPage& page) {
    std::vector<std::int64_t> out;
    for (const auto& r : page.PurchaseOrders) out.push_back(r.ID);
    return out;
  }
  // Created once for the suite and deleted with it.
  static PurchaseOrderStore* db_;
  static std::int64_t customer5_;
};
PurchaseOrderStore* PurchaseOrderListTest::db_ = nullptr;
std::int64_t PurchaseOrderListTest::customer5_ = 0;

TEST_F(PurchaseOrderListTest, SearchFiltersAndPaging) {
  struct Case {
    const char* name;
    PurchaseOrderListQuery query;
    std::vector<std::int64_t> want;
    // The page expected back, which can differ from the one sent: -3 returns as 1, while 9 stays 9
    // past the last page.
    std::int64_t total, page, pageSize, totalPages;
  };
  // Starts from a default query and lets the case set fields, so each case shows only what it
  // changes.
  auto q = [](auto&& fill) {
    PurchaseOrderListQuery query;
    fill(query);
    return query;
  };
  // The three wildcard searches each expect one order; a sign left unescaped would match more rows
  // or different ones. The name search begins with a no-break space, so trimming must cover more
  // than ASCII blanks. "No live source" returns both the orders that never had a quotation and the
  // one whose quotation is former.
  const Case cases[] = {
      {"everything, newest received first, same day by id", {}, {5, 2, 1, 3, 4}, 5, 1, 15, 1},
      {"percent sign is literal", q([](auto& x) { x.Search = "%"; }), {2}, 1, 1, 15, 1},
      {"underscore is literal", q([](auto& x) { x.Search = "_"; }), {3}, 1, 1, 15, 1},
      {"backslash is literal", q([](auto& x) { x.Search = "\\"; }), {4}, 1, 1, 15, 1},
      {"live quote number", q([](auto& x) { x.Search = "07260001"; }), {1}, 1, 1, 15, 1},
      {"former quote number", q([](auto& x) { x.Search = "1507250099"; }), {4}, 1, 1, 15, 1},
      {"customer name, any case, trimmed", q([](auto& x) { x.Search = "\u00a0 tujuh LAMA "; }), {4}, 1, 1, 15, 1},
      {"blank search is no search", q([](auto& x) { x.Search = " \t"; }), {5, 2, 1, 3, 4}, 5, 1, 15, 1},
      {"saved with blanks around it", q([](auto& x) { x.State = " saved "; }), {2, 4}, 2, 1, 15, 1},
      {"drafts", q([](auto& x) { x.State = "draft"; }), {5, 1, 3}, 3, 1, 15, 1},
      {"one customer", q([](auto& x) { x.CustomerIDs = {50}; }), {2, 1, 4}, 3, 1, 15, 1},
      {"two customers", q([&](auto& x) { x.CustomerIDs = {customer5_, 50}; }), {2, 1, 3, 4}, 4, 1, 15, 1},
      {"no live source", q([](auto& x) { x.SourceMissing = "only"; }), {5, 3, 4}, 3, 1, 15, 1},
      {"live source", q([](auto& x) { x.SourceMissing = " exclude"; }), {2, 1}, 2, 1, 15, 1},
      {"any source", q([](auto& x) { x.SourceMissing = "any"; }), {5, 2, 1, 3, 4}, 5, 1, 15, 1},
      {"one day, bounds with times of day",
       q([](auto& x) {
         // The from bound is later in the day than the to bound. As dates both are 5 March, so the
         // range is accepted and holds orders 2 and 1.
         x.ReceivedFrom = at("2026-03-05T23:00:00Z");
         x.ReceivedTo = at("2026-03-05T01:00:00Z");
       }),
       {2, 1}, 2, 1, 15, 1},
      {"from only", q([](auto& x) { x.ReceivedFrom = at("2026-03-02T00:00:00Z"); }), {5, 2, 1}, 3, 1, 15, 1},
      {"to only", q([](auto& x) { x.ReceivedTo = at("2026-03-01T12:00:00Z"); }), {3, 4}, 2, 1, 15, 1},
      {"filters combine", q([](auto& x) {
         // Only order 4 passes all three filters: order 2 is saved but has a live quotation, and
         // orders 3 and 5 have none but are drafts. The lower-case x finds the number X\Y.
         x.State = "saved";
         x.SourceMissing = "only";
         x.Search = "x";
       }),
       {4}, 1, 1, 15, 1},
      {"second page", q([](auto& x) {
         // Offset (2 - 1) * 2 = 2 skips orders 5 and 2, so the page holds 1 and 3. Five orders at
         // two a page make 3 pages.
         x.PageSize = 2;
         x.Page = 2;
       }),
       {1, 3}, 5, 2, 2, 3},
      {"negative page is the first", q([](auto& x) {
         x.PageSize = 2;
         x.Page = -3;
       }),
       {5, 2}, 5, 1, 2, 3},
      {"beyond the last page", q([](auto& x) {
         // Offset 16 lies beyond the five rows. That is a success with no rows, and the total is
         // still 5.
         x.PageSize = 2;
         x.Page = 9;
       }),
       {}, 5, 9, 2, 3},
      {"largest page size", q([](auto& x) { x.PageSize = 100; }), {5, 2, 1, 3, 4}, 5, 1, 100, 1},
      {"no match", q([](auto& x) { x.Search = "nothing like it"; }), {}, 0, 1, 15, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = list(c.query);
    ASSERT_TRUE(got) << got.error().text();
    // Compares the sequence as well as the membership, so each case also checks the sort order.
    EXPECT_EQ(ids(*got), c.want);
    EXPECT_EQ(got->Total, c.total);
    EXPECT_EQ(got->Page, c.page);
    EXPECT_EQ(got->PageSize, c.pageSize);
    EXPECT_EQ(got->TotalPages, c.totalPages);
    // The customer list ignores the search and every filter.
    ASSERT_EQ(got->Customers.size(), 2u);
  }
}

TEST_F(PurchaseOrderListTest, RowsAndCustomers) {
  auto got = list({});
  ASSERT_TRUE(got) << got.error().text();
  // The indexes below rest on the default order 5, 2, 1, 3, 4: index 0 is order 5, index 1 is
  // order 2 and index 4 is order 4. A wrong count must stop the test before they are used.
  ASSERT_EQ(got->PurchaseOrders.size(), 5u);

  const PurchaseOrderListRow& former = got->PurchaseOrders[4];
  EXPECT_EQ(former.ID, 4);
  // The value is not set by the seed, so only the length of a UUID's text form is checked: 32
  // digits and 4 hyphens.
  EXPECT_EQ(former.UUID.size(), 36u);
  EXPECT_EQ(former.State, "saved");
  EXPECT_EQ(former.PONumber, "X\\Y");
  // No quotation row joins this order, so the number comes from the one kept on the order itself.
  EXPECT_EQ(former.QuoteNumber, "1507250099");
  EXPECT_EQ(former.CustomerName, "PT Tujuh Lama");
  EXPECT_EQ(former.CustomerID, 50);
  EXPECT_EQ(timefmt::date(former.ReceivedDate), "2026-02-10");
  EXPECT_EQ(former.SourceRevision, 0);  // a former source's revision is not the live one
  EXPECT_TRUE(former.SourceMissing);
  EXPECT_EQ(former.SourceState, "former");

  const PurchaseOrderListRow& live = got->PurchaseOrders[1];
  EXPECT_EQ(live.ID, 2);
  // Here the number comes from the joined quotation 11.
  EXPECT_EQ(live.QuoteNumber, "1507260002");
  EXPECT_EQ(live.SourceRevision, 1);
  EXPECT_EQ(live.Currency, "USD");
  EXPECT_FALSE(live.SourceMissing);
  EXPECT_EQ(live.SourceState, "live");

  const PurchaseOrderListRow& never = got->PurchaseOrders[0];
  // Order 5 was inserted without customer, PO number or quotation; the nulls arrive as 0 and empty
  // text.
  EXPECT_EQ(never.CustomerID, 0);
  EXPECT_EQ(never.PONumber, "");
  EXPECT_EQ(never.QuoteNumber, "");
  EXPECT_EQ(never.SourceState, "never");
  EXPECT_TRUE(never.SourceMissing);

  // Customer 50 goes by the name on its latest order (order 2, the higher id of 5 March).
  const std::vector<PurchaseOrderListCustomer> want = {{"PT Samudra", customer5_}, {"PT Tujuh Baru", 50}};
  // The list is sorted by name. Order 5 has no customer and adds no entry, and the later name "PT
  // Tujuh Lain" belongs to the other organization's order and must not replace customer 50's.
  EXPECT_EQ(got->Customers, want);
}

TEST_F(PurchaseOrderListTest, RefusedQueries) {
  struct Case {
    const char* name;
    PurchaseOrderListQuery query;
    std::string text;
  };
  const std::string invalid = "purchase order draft is invalid: ";
  auto q = [](auto&& fill) {
    PurchaseOrderListQuery query;
    fill(query);
    return query;
  };
  // The first check that fails decides the message, so a bad size together with a bad state
  // reports only the size. Filters are trimmed for the comparison but quoted as sent, which is why
  // the messages keep the blanks in " Saved" and "Only "; letter case is not folded. The largest
  // page number fails at the default size of 15, where its offset would not fit in 64 bits.
  const Case cases[] = {
      {"page size too large", q([](auto& x) { x.PageSize = 101; }), invalid + "page size 101 is outside 1..100"},
      {"negative page size", q([](auto& x) { x.PageSize = -1; }), invalid + "page size -1 is outside 1..100"},
      {"page size before state", q([](auto& x) {
         x.PageSize = 101;
         x.State = "x";
       }),
       invalid + "page size 101 is outside 1..100"},
      {"page past any offset", q([](auto& x) { x.Page = std::numeric_limits<std::int64_t>::max(); }),
       invalid + "page 9223372036854775807 is past the largest representable offset"},
      {"state with a capital", q([](auto& x) { x.State = " Saved"; }), invalid + "unknown state filter \" Saved\""},
      {"unknown source filter", q([](auto& x) { x.SourceMissing = "Only "; }),
       invalid + "unknown source-missing filter \"Only \""},
      {"from after to", q([](auto& x) {
         // The bounds are one second apart, but as dates they are 6 March and 5 March, so the
         // range is reversed.
         x.ReceivedFrom = at("2026-03-06T00:00:00Z");
         x.ReceivedTo = at("2026-03-05T23:59:59Z");
       }),
       invalid + "received-from must not be after received-to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = list(c.query);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.text);
    EXPECT_TRUE(is(got.error(), ErrPurchaseOrderDraftInvalid));
  }
  // An empty context carries no organization. This refusal has no draft-invalid prefix, so it is
  // checked outside the table.
  EXPECT_EQ(ListPurchaseOrders(db_->store(), Context{}, {}).error().text(),
            "organization context is required for this operation");
}

// The unfiltered total and the clients' quotation counts are kept by the database beside the rows;
// after every kind of write they must equal a fresh count.
TEST(KeptCountsTest, FollowInsertsDeletesAndMoves) {
  // Has a database of its own because it edits and deletes orders, which would upset the fixed
  // expectations of the suite above.
  PurchaseOrderStore db("kept_counts");
  const Context ctx = WithOrgID({}, db.orgID());
  const std::string other = "00000000-0000-4000-8000-000000000098";
  const std::string fifty = "50";
  db.exec("INSERT INTO organizations (id, name) VALUES ('" + other + "', 'Other')");
  const std::string code5 = db.value("SELECT id FROM customers WHERE customer_code = 5");
  // Counts the rows directly, giving a figure that does not pass through the kept count.
  auto orders = [&](const std::string& org) {
    return std::stoll(db.value("SELECT COUNT(*) FROM purchase_orders WHERE org_id = '" + org + "'"));
  };
  // Writes "id:count " for each client in the order ListClients returns them. The comparison with
  // freshCounts, which sorts by customer code, holds only while both use the same order.
  auto quotationCounts = [&] {
    auto clients = ListClients(db.store(), {});
    EXPECT_TRUE(clients) << clients.error().text();
    std::string got;
    // A failed list has already been recorded by the expectation above; the empty fallback lets
    // the helper still return a string, since ASSERT cannot be used in a lambda that returns a
    // value.
    for (const ManagedClient& c : clients.value_or(std::vector<ManagedClient>{}))
      got += std::to_string(c.ID) + ":" + std::to_string(c.QuotationCount) + " ";
    return got;
  };
  auto freshCounts = [&] {
    // string_agg puts blanks only between entries, so one more is appended to match the blank the
    // loop above leaves at the end.
    return db.value("SELECT string_agg(c.id || ':' || (SELECT COUNT(*) FROM quotations q WHERE q.customer_id = c.id), "
                    "' ' ORDER BY c.customer_code) || ' ' FROM customers c");
  };
  // The writes build on one another and must stay in this order. The insert adds three orders to
  // each organization, with ids 1010, 1020 and 1030 for one and 1011, 1021 and 1031 for the other.
  // The edit sets every name to 'Y', which the next delete uses to choose its rows, while id > 1
  // spares order 1. After the quotation steps 'q-b' is left, now with client 50.
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"nothing", "SELECT 1"},
      {"several orders in one statement",
       "INSERT INTO purchase_orders (id, org_id, customer_name, received_date, currency, tax_zone, created_by, "
       "updated_by) SELECT 1000 + g * 10 + (o.name = 'Other')::int, o.id, 'X', DATE '2026-01-01' + g, 'IDR', 'NonFTZ', 1, 1 FROM organizations o, generate_series(1, 3) g"},
      {"an order moved to another organization",
       "UPDATE purchase_orders SET org_id = '" + other + "' WHERE id = (SELECT MAX(id) FROM purchase_orders)"},
      {"an ordinary edit", "UPDATE purchase_orders SET customer_name = 'Y'"},
      {"orders deleted", "DELETE FROM purchase_orders WHERE customer_name = 'Y' AND id > 1"},
      {"quotations of two clients",
       "INSERT INTO quotations (quote_number, customer_id) VALUES ('q-a', " + fifty + "), ('q-b', " + code5 +
           "), ('q-c', " + code5 + ")"},
      {"a quotation moved to another client", "UPDATE quotations SET customer_id = " + fifty + " WHERE quote_number = 'q-b'"},
      {"quotations deleted", "DELETE FROM quotations WHERE quote_number IN ('q-a', 'q-c')"},
  };
  // The first entry writes nothing, so the counts are also compared as the seed left them, before
  // any change.
  for (const auto& [label, sql] : writes) {
    db.exec(sql);
    auto page = ListPurchaseOrders(db.store(), ctx, {});
    ASSERT_TRUE(page) << label << ": " << page.error().text();
    EXPECT_EQ(page->Total, orders(db.orgID())) << label;
    // Counts are kept per organization, so both are read after each write; a count credited to the
    // wrong one would show here.
    auto elsewhere = ListPurchaseOrders(db.store(), WithOrgID({}, other), {});
    ASSERT_TRUE(elsewhere) << label;
    EXPECT_EQ(elsewhere->Total, orders(other)) << label;
    // A filtered total still counts the matching rows.
    auto drafts = ListPurchaseOrders(db.store(), ctx, {.State = "draft"});
    ASSERT_TRUE(drafts) << label;
    EXPECT_EQ(drafts->Total, std::stoll(db.value("SELECT COUNT(*) FROM purchase_orders WHERE state = 'draft' AND "
                                                 "org_id = '" + db.orgID() + "'")))
        << label;
    EXPECT_EQ(quotationCounts(), freshCounts()) << label;
  }
}

}  // namespace
}  // namespace kivo::store
