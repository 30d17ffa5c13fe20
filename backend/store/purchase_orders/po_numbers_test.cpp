/*
 * Exercises the numbering against a PostgreSQL test database and checks the returned orders, the
 * stored columns and the counters. The tests share one store, and rows written by one stay for the
 * next, so each test draws from client and year pairs that no other test uses. The helpers insert
 * orders and set or read counters with plain SQL, while the assignments go through the store's own
 * functions. That lets a test prepare states such as a nearly exhausted counter and then see what
 * the store makes of them.
 */
#include "backend/store/purchase_orders/po_numbers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/po_calc.h"
#include "backend/store/purchase_orders/po_write.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

Time at(std::string_view rfc3339) { return timefmt::parse_rfc3339(rfc3339).value(); }

class ConfirmationNumberTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new PurchaseOrderStore("po_numbers");
    // The second organization owns the order that Refusals must not reach. savedOrder finds the
    // default organization as the one not named 'Other', so the subquery relies on there being
    // exactly one more.
    db_->exec("INSERT INTO organizations (id, name) VALUES ('00000000-0000-4000-8000-000000000099', 'Other')");
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  static Context ctx() { return WithOrgID({}, db_->orgID()); }

  // A saved order of the client with this code, following a quotation of its own; the id is returned.
  static std::int64_t savedOrder(int clientCode, const std::string& org = "") {
    // One id serves both the quotation and its order, and also makes the quote number and the
    // purchase order number unique.
    const std::string id = std::to_string(nextID_++);
    const std::string orgSQL = org.empty() ? "(SELECT id FROM organizations WHERE name <> 'Other')" : "'" + org + "'";
    // The customer is looked up by code, so a code without a customer row would leave customer_id
    // null and the order could not be numbered.
    db_->exec("INSERT INTO quotations (id, quote_number, customer_id) VALUES (" + id + ", 'Q" + id +
              "', (SELECT id FROM customers WHERE customer_code = " + std::to_string(clientCode) + "));" +
              "INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, "
              "received_date, currency, tax_zone, created_by, updated_by, state, po_number, po_number_key, saved_at, "
              "saved_by) VALUES (" + id + ", " + orgSQL + ", " + id + ", 0, (SELECT id FROM customers WHERE "
              "customer_code = " + std::to_string(clientCode) + "), 'C', DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1, "
              "'saved', 'PO-" + id + "', 'po-" + id + "', NOW(), 1)");
    // nextID_ has already moved on, so the id just used is one less.
    return nextID_ - 1;
  }
  // A null column comes back as the text NULL, so tests can compare it like a value.
  static std::string column(std::int64_t id, const std::string& col) {
    return db_->value("SELECT COALESCE(" + col + "::text, 'NULL') FROM purchase_orders WHERE id = " + std::to_string(id));
  }
  // Answers 'none' when the counter has no row, which tells a counter never drawn from apart from
  // one that has been used.
  static std::string counter(const std::string& key) {
    return db_->value("SELECT COALESCE((SELECT next_value::text FROM sequence_counters WHERE name = '" + key +
                      "'), 'none')");
  }
  // The value given is the one the next draw returns: after setting 41, the next number ends in
  // 0041.
  static void setCounter(const std::string& key, std::int64_t next) {
    db_->exec("INSERT INTO sequence_counters (name, next_value) VALUES ('" + key + "', " + std::to_string(next) +
              ") ON CONFLICT (name) DO UPDATE SET next_value = EXCLUDED.next_value");
  }
  // Assigns as user 2, while savedOrder creates and saves as user 1, so a test can tell the
  // assigner from the editor. The default instant falls in company year 26.
  static Result<PurchaseOrder> assign(std::int64_t id, std::string_view when = "2026-06-01T03:00:00Z") {
    return assignPurchaseOrderConfirmation(db_->store(), ctx(), id, 2, at(when));
  }
  static PurchaseOrderStore* db_;
  static std::int64_t nextID_;
};
PurchaseOrderStore* ConfirmationNumberTest::db_ = nullptr;
std::int64_t ConfirmationNumberTest::nextID_ = 1000;

TEST_F(ConfirmationNumberTest, FirstNumberOfAClientYearAndItsRecord) {
  const std::int64_t id = savedOrder(5);
  // The assignment's UPDATE does not name the version column, yet the version must rise by exactly
  // one.
  const std::string before = column(id, "version");
  auto po = assign(id);
  ASSERT_TRUE(po) << po.error().text();
  // Reads as 23, client 05, year 26 and sequence 0001.
  EXPECT_EQ(po->ConfirmationNumber, "2305260001");
  EXPECT_EQ(po->ConfirmationSequence, 1);
  EXPECT_EQ(po->ConfirmationYear, 26);
  EXPECT_EQ(po->ConfirmationCustomerCode, 5);
  EXPECT_EQ(po->ConfirmationAssignedAt, at("2026-06-01T03:00:00Z"));
  EXPECT_EQ(po->ConfirmationAssignedBy, 2);
  EXPECT_FALSE(po->ConfirmationWarn);
  EXPECT_EQ(po->Version, std::stoll(before) + 1);
  EXPECT_EQ(column(id, "updated_by"), "1");  // the assignment is not an edit of the order
  // One draw leaves the counter at 2, and the quotation counter of the same client and year must
  // not appear.
  EXPECT_EQ(counter("po-confirmation:default:05:26"), "2");
  EXPECT_EQ(counter("quotation:default:05:26"), "none");

  // Asking again keeps the number, draws nothing and leaves the version.
  auto again = AssignPurchaseOrderConfirmationNumber(db_->store(), ctx(), id, 1);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->ConfirmationNumber, "2305260001");
  // The second call came from user 1, but the first assigner stays on record.
  EXPECT_EQ(again->ConfirmationAssignedBy, 2);
  EXPECT_EQ(again->Version, po->Version);
  EXPECT_EQ(counter("po-confirmation:default:05:26"), "2");
}

TEST_F(ConfirmationNumberTest, SequenceWidthWarningAndExhaustion) {
  // Year 30 keeps these counters apart from the other tests.
  const std::string key = "po-confirmation:default:05:30";
  const std::string when = "2030-05-05T05:00:00Z";
  // counterAt is the sequence the case will draw, since the counter is set to it just before.
  struct Case {
    std::int64_t counterAt;
    const char* number;
    bool warn;
  };
  // The pairs sit on the edges: 7999 is the last number without a warning and 8000 the first with
  // one, 9999 to 10000 widens the sequence from four digits to five, and 99999 is the last that
  // can be drawn.
  const Case cases[] = {
      {7999, "2305307999", false}, {8000, "2305308000", true},        {9999, "2305309999", true},
      {10000, "23053010000", true}, {99999, "23053099999", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    setCounter(key, c.counterAt);
    // Needs a fresh order per case, because an order that already has a number would keep it and
    // draw nothing.
    auto po = assign(savedOrder(5), when);
    ASSERT_TRUE(po) << po.error().text();
    EXPECT_EQ(po->ConfirmationNumber, c.number);
    EXPECT_EQ(po->ConfirmationWarn, c.warn);
  }

  // The last case drew 99999 and left the counter at 100000, so this order finds nothing to draw.
  const std::int64_t late = savedOrder(5);
  const std::string version = column(late, "version");
  auto exhausted = assign(late, when);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().text(), "purchase order confirmation sequence is exhausted: customer 5 year 30 reached 99999");
  EXPECT_TRUE(is(exhausted.error(), ErrConfirmationSequenceExhausted));
  EXPECT_EQ(column(late, "confirmation_number"), "NULL");
  EXPECT_EQ(column(late, "version"), version);
  // The refused draw must not push the counter any further.
  EXPECT_EQ(counter(key), "100000");

  // Another client in that year and the same client in the next year are unaffected.
  EXPECT_EQ(assign(savedOrder(6), when)->ConfirmationNumber, "2306300001");
  // The order refused in 2030 is still unnumbered, so it can take the first sequence of 2031.
  EXPECT_EQ(assign(late, "2031-02-01T00:00:00Z")->ConfirmationNumber, "2305310001");
}

TEST_F(ConfirmationNumberTest, TheCompanyDateDecidesTheYear) {
  // The company date runs seven hours ahead of UTC, so 16:59:59Z is the last second of 2026 there
  // and 17:00:00Z is the start of 2027.
  EXPECT_EQ(poAssignmentYY(at("2026-12-31T16:59:59Z")), 26);
  EXPECT_EQ(poAssignmentYY(at("2026-12-31T17:00:00Z")), 27);
  // The company date is then in 2100, whose two-digit year is 0.
  EXPECT_EQ(poAssignmentYY(at("2099-12-31T17:00:00Z")), 0);
  auto po = assign(savedOrder(4), "2026-12-31T17:00:00Z");
  ASSERT_TRUE(po) << po.error().text();
  EXPECT_EQ(po->ConfirmationNumber, "2304270001");
  EXPECT_EQ(po->ConfirmationYear, 27);
}

TEST_F(ConfirmationNumberTest, Refusals) {
  const std::int64_t draft = savedOrder(3);
  db_->exec("UPDATE purchase_orders SET state = 'draft', po_number_key = NULL, saved_at = NULL, saved_by = NULL "
            "WHERE id = " + std::to_string(draft));
  // Stays in the saved state, so it passes the state check and is refused for its missing
  // customer.
  const std::int64_t noCustomer = savedOrder(3);
  db_->exec("UPDATE purchase_orders SET customer_id = NULL WHERE id = " + std::to_string(noCustomer));
  const std::int64_t foreign = savedOrder(3, "00000000-0000-4000-8000-000000000099");

  struct Case {
    const char* name;
    Result<PurchaseOrder> got;
    const char* text;
    const Error* sentinel;
  };
  // The calls run while the array is built, before the first expectation. The case without a user
  // passes the draft order and still gets the user error, because the arguments are checked before
  // the order is read.
  Case cases[] = {
      {"no id", assign(0), "purchase order not found", &ErrPurchaseOrderNotFound},
      {"missing", assign(999999), "purchase order not found", &ErrPurchaseOrderNotFound},
      {"other organization", assign(foreign), "purchase order not found", &ErrPurchaseOrderNotFound},
      {"no user", assignPurchaseOrderConfirmation(db_->store(), ctx(), draft, 0, now()),
       "purchase order draft is invalid: the assigning user is required", &ErrPurchaseOrderDraftInvalid},
      {"draft", assign(draft), "purchase order is not saved", &ErrPurchaseOrderNotSaved},
      {"saved without customer", assign(noCustomer),
       "purchase order is not ready to be saved: a saved purchase order needs its customer for a confirmation number",
       &ErrPurchaseOrderNotReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().text(), c.text);
    EXPECT_TRUE(is(c.got.error(), *c.sentinel));
  }
  EXPECT_EQ(column(foreign, "confirmation_number"), "NULL");
  // No other test draws for client 3 in year 26, so the absence of a row shows that no refusal got
  // as far as the counter.
  EXPECT_EQ(counter("po-confirmation:default:03:26"), "none");  // nothing was drawn by a refusal

  auto scope = checkPOConfirmationScope(100, 5);
  EXPECT_EQ(scope.error().text(), "invalid customer code 100: want 1-99");
  EXPECT_EQ(checkPOConfirmationScope(5, 100).error().text(), "invalid year 100: want 0-99");
  // Both ends of the ranges count as valid: 99 is the highest client code and 0 the lowest year.
  EXPECT_TRUE(checkPOConfirmationScope(99, 0));
}

TEST_F(ConfirmationNumberTest, AFinalSaveThatCannotAllocateStaysADraft) {
  const std::int64_t id = savedOrder(2);
  db_->exec("UPDATE purchase_orders SET state = 'draft', po_number_key = NULL, saved_at = NULL, saved_by = NULL "
            "WHERE id = " + std::to_string(id));
  // One past the largest sequence, so the allocation below must fail.
  setCounter("po-confirmation:default:02:26", 100000);
  const std::string s = db_->store().ConfigSchema();
  {
    Pool* pool = db_->store().PoolOrError().value();
    auto tx = pool->begin();
    ASSERT_TRUE(tx);
    // What the final save does: store the saved state, then ask for the number in the same transaction.
    ASSERT_TRUE(tx->query("UPDATE " + s + ".purchase_orders SET state = 'saved', po_number_key = 'po', "
                          "saved_at = NOW(), saved_by = 1 WHERE id = $1",
                          {id}));
    // The allocation accepts the order because it sees the saved state written by this same
    // transaction, though nothing is committed yet.
    auto r = allocatePurchaseOrderConfirmationTx(ctx(), *tx, s, db_->orgID(), id, 1, at("2026-06-01T00:00:00Z"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), ErrConfirmationSequenceExhausted));
  }  // the save gives up: the transaction rolls back
  // The rollback must undo the state written before the failed allocation, not just the number.
  EXPECT_EQ(column(id, "state"), "draft");
  EXPECT_EQ(column(id, "confirmation_number"), "NULL");

  // With room in the counter the same save commits both.
  setCounter("po-confirmation:default:02:26", 41);
  Pool* pool = db_->store().PoolOrError().value();
  auto tx = pool->begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->query("UPDATE " + s + ".purchase_orders SET state = 'saved', po_number_key = 'po', saved_at = NOW(), "
                        "saved_by = 1 WHERE id = $1",
                        {id}));
  ASSERT_TRUE(allocatePurchaseOrderConfirmationTx(ctx(), *tx, s, db_->orgID(), id, 1, at("2026-06-01T00:00:00Z")));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(column(id, "state"), "saved");
  // The counter stood at 41, so client 2 in year 26 gets sequence 0041.
  EXPECT_EQ(column(id, "confirmation_number"), "2302260041");
}

TEST_F(ConfirmationNumberTest, AnIssuedNumberIsImmutable) {
  const std::int64_t id = savedOrder(6);
  auto po = assign(id, "2026-01-10T00:00:00Z");
  ASSERT_TRUE(po) << po.error().text();
  const std::string number = *po->ConfirmationNumber;
  Pool* pool = db_->store().PoolOrError().value();
  const std::string s = db_->store().ConfigSchema();
  // Three kinds of change: another number, clearing the number with its record, and altering only
  // the assigner. The {s} mark stands for the schema and is filled in by db_->sql.
  const char* writes[] = {
      "UPDATE {s}.purchase_orders SET confirmation_number = '2306269999' WHERE id = $1",
      "UPDATE {s}.purchase_orders SET confirmation_number = NULL, confirmation_customer_code = NULL, "
      "confirmation_year = NULL, confirmation_sequence = NULL, confirmation_assigned_at = NULL, "
      "confirmation_assigned_by = NULL WHERE id = $1",
      "UPDATE {s}.purchase_orders SET confirmation_assigned_by = 1 WHERE id = $1",
  };
  for (const char* w : writes) {
    SCOPED_TRACE(w);
    // Goes straight to the pool, past the store's functions, so the refusal has to come from the
    // database itself.
    auto r = pool->query(db_->sql(w), {id});
    ASSERT_FALSE(r);
    // 23514 is PostgreSQL's code for a check violation.
    EXPECT_TRUE(is_pg_error(r.error(), "23514")) << r.error().text();
    EXPECT_NE(r.error().text().find("purchase order " + std::to_string(id) + " already has confirmation number " +
                                    number + "; an issued number is immutable"),
              std::string::npos)
        << r.error().text();
  }
  EXPECT_EQ(column(id, "confirmation_number"), number);
  // Other columns of the row stay writable.
  EXPECT_TRUE(pool->query(db_->sql("UPDATE {s}.purchase_orders SET payment_terms = 'net 30' WHERE id = $1"), {id}));
}

TEST_F(ConfirmationNumberTest, ConcurrentAssignmentsGiveOneNumberPerOrderAndDistinctSequences) {
  // Year 40: a counter of its own.
  const std::string when = "2040-03-03T03:00:00Z";
  // Four threads will compete for this one order, while the orders in others get one thread each.
  const std::int64_t shared = savedOrder(2);
  std::vector<std::int64_t> others;
  for (int i = 0; i < 4; ++i) others.push_back(savedOrder(2));

  // Sized before the threads start, so each thread writes its own element and neither vector
  // reallocates meanwhile.
  std::vector<std::string> sharedNumbers(4);
  std::vector<std::string> otherNumbers(others.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sharedNumbers.size(); ++i)
    threads.emplace_back([&, i] {
      auto po = assign(shared, when);
      // A failure is kept as its error text, so it shows up in the comparisons after the join.
      sharedNumbers[i] = po ? po->ConfirmationNumber.value_or("none") : po.error().text();
    });
  for (std::size_t i = 0; i < others.size(); ++i)
    threads.emplace_back([&, i] {
      auto po = assign(others[i], when);
      otherNumbers[i] = po ? po->ConfirmationNumber.value_or("none") : po.error().text();
    });
  // The results may be read only once the threads have finished writing them.
  for (auto& t : threads) t.join();

  for (const std::string& n : sharedNumbers) EXPECT_EQ(n, sharedNumbers[0]);
  std::set<std::string> distinct(otherNumbers.begin(), otherNumbers.end());
  distinct.insert(sharedNumbers[0]);
  // Four separate orders and the shared one must make five different numbers.
  EXPECT_EQ(distinct.size(), others.size() + 1);
  // The prefix leaves room for one more digit, as in 2302400001 to 2302400005; an error text would
  // fail here too.
  for (const std::string& n : distinct) EXPECT_TRUE(n.starts_with("230240000")) << n;
  // Five orders, five sequences: the repeated assignment of one order drew nothing.
  EXPECT_EQ(counter("po-confirmation:default:02:40"), "6");
}

}  // namespace
}  // namespace kivo::store
