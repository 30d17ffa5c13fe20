/*
 * Runs the purchase order source picker against a PostgreSQL store that is seeded once and shared
 * by the fixture's tests. The tests read the seeded quotations through the list, revision,
 * validation and occupancy calls, and the one that sends raw statements expects each of them to be
 * refused, so no test depends on the order they run in. Expected ids, totals and texts are tied to
 * the seeded rows: a quotation added to the setup shifts the counts in several case tables at
 * once. The shared context names the fixture's own organization, and tests about a missing
 * organization pass an empty context instead.
 */
#include "backend/store/purchase_orders/po_picker.h"

#include <gtest/gtest.h>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// Beside the fixture's quotation 10 (revisions 0 and 1, "Pumps", draft purchase order 1):
//  11  three revisions; only revision 0 mentions "valve" (subject) and "50%" (an item); saved PO 2;
//  12  "Pipe 50 mm", an item with a sub-item "Welding rod", a subject with a backslash;
//  13  customer "CV Lima_Puluh";  14  customer "CV LimaXPuluh";
//  15  followed by purchase order 3 of another organization;
//  16  no revision at all (never a candidate);
//  200..219  twenty "Bulk" quotations for paging.
class POPickerTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. Ids are written out so that the case tables can
  // name them, and parents are inserted before the rows that refer to them because the foreign
  // keys are checked.
  static void SetUpTestSuite() {
    db_ = new PurchaseOrderStore("po_picker");
    // The two orders find their organization by name, so the fixture may bring just one besides PT
    // Lain; a second would yield id 2 twice. The bulk quote numbers are built by padding to four
    // digits: 200 becomes 1507260200, which holds "50" like the others but not "15072600".
    db_->exec(R"(
      INSERT INTO organizations (name) VALUES ('PT Lain');
      INSERT INTO customers (id, customer_code, legal_name)
        VALUES (51, 8, 'PT Delapan'), (52, 9, 'CV Lima_Puluh'), (53, 10, 'CV LimaXPuluh'), (54, 11, 'PT Massal');
      INSERT INTO quotations (id, quote_number, customer_id)
        VALUES (11, '1507260011', 51), (12, '1507260012', 51), (13, '1507260013', 52), (14, '1507260014', 53),
               (15, '1507260015', 51), (16, '1507260016', 51);
      INSERT INTO quotations (id, quote_number, customer_id)
        SELECT n, '150726' || lpad(n::text, 4, '0'), 54 FROM generate_series(200, 219) n;
      INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, recipient_address, subject,
          incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, tax_category,
          tax_rate_bps, tax_type, currency, created_at)
        SELECT id, quotation_id, revision_number, 'Budi', 'Jl. Pelabuhan 3', subject, 'FOB', 30, 30, 14, 0, 'NonFTZ',
               '', 1100, 'Goods', 'IDR', created_at::timestamptz
        FROM (VALUES (110, 11, 0, 'Old valve works', '2026-01-02T03:00:00Z'),
                     (111, 11, 1, 'Fittings', '2026-01-05T03:00:00Z'),
                     (112, 11, 2, 'Fittings and seals', '2026-01-09T03:00:00Z'),
                     (120, 12, 0, 'Pipe 50 mm \ flanged', '2026-01-02T03:00:00Z'),
                     (130, 13, 0, 'Hoses', '2026-01-02T03:00:00Z'),
                     (140, 14, 0, 'Hoses', '2026-01-02T03:00:00Z'),
                     (150, 15, 0, 'Tanks', '2026-01-02T03:00:00Z'))
             AS v(id, quotation_id, revision_number, subject, created_at);
      INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, recipient_address, subject,
          incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, tax_category,
          tax_rate_bps, tax_type, currency)
        SELECT 1000 + n, n, 0, 'Budi', 'Jl. A', 'Bulk ' || n, 'FOB', 30, 30, 14, 0, 'NonFTZ', '', 1100, 'Goods', 'IDR'
        FROM generate_series(200, 219) n;
      INSERT INTO quotation_revision_items (id, revision_id, item_no, description, qty, uom, unit_price, margin_percent,
          margin_amount, original_total, marginalized_unit_price, marginalized_total, list_unit_price, show_sub_prices,
          discount_enabled, discount_percent)
        VALUES (1101, 110, 1, 'Brass gate, 50% off', 1, 'pc', 10, 0, 0, 10, 10, 10, 10, FALSE, FALSE, 0),
               (1201, 120, 1, 'Pipe work', 1, 'lot', 10, 0, 0, 10, 10, 10, 10, TRUE, FALSE, 0);
      INSERT INTO quotation_revision_sub_items (id, revision_item_id, sub_no, description, qty, uom, unit_cost,
          margin_percent, unit_price, margin_amount, total, list_unit_price, discount_enabled, discount_percent)
        VALUES (2201, 1201, 1, 'Welding rod', 1, 'box', 5, 0, 5, 0, 5, 5, FALSE, 0);
      INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name,
          received_date, currency, tax_zone, created_by, updated_by, state, po_number, po_number_key, saved_at, saved_by)
        SELECT 2, id, 11, 2, 51, 'PT Delapan', DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1, 'saved', 'PO-2', 'po-2', NOW(), 1
        FROM organizations WHERE name <> 'PT Lain';
      INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name,
          received_date, currency, tax_zone, created_by, updated_by)
        SELECT 3, id, 15, 0, 51, 'PT Delapan', DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1
        FROM organizations WHERE name = 'PT Lain';
    )");
    // Needs the store to exist already, since the organization id is read from it.
    ctx_ = WithOrgID(Context{}, db_->orgID());
  }
  static void TearDownTestSuite() {
    // The suite owns the store through a raw pointer, so it is released here, after the last test,
    // and not by a fixture object.
    delete db_;
    db_ = nullptr;
  }

  // Keeps the order of the page, so comparing the result with a list checks the sorting as well as
  // the membership.
  static std::vector<std::int64_t> ids(const POSourcePage& page) {
    std::vector<std::int64_t> out;
    for (const auto& q : page.Quotations) out.push_back(q.ID);
    return out;
  }
  static const Store& store() { return db_->store(); }

  // Static because googletest builds a new fixture object for each test, while the seeded store
  // has to outlive them.
  static PurchaseOrderStore* db_;
  static Context ctx_;
};
PurchaseOrderStore* POPickerTest::db_ = nullptr;
Context POPickerTest::ctx_;

// Needs no database, hence a plain TEST. The literals are escaped once more by C++: the input
// written "\\%" is two characters, a backslash and a percent sign, and the wanted result is four,
// since each of the two gains a backslash in front.
TEST(EscapeLikeTest, EscapesOnlyTheThreeSpecialCharactersOnce) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"50%", "50\\%"},
      {"a_b", "a\\_b"},
      {"C:\\x", "C:\\\\x"},
      {"\\%", "\\\\\\%"},  // a backslash before a percent: both escaped, neither looked at twice
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeLike(c.in), c.want) << c.in;
}

// The wanted ids are in descending order, the order of the list. "delapan" shows the revision rule
// too: quotations 11, 12, 15 and 16 belong to that customer, but 16 has no revision and so is not
// found.
TEST_F(POPickerTest, SearchMatchesLiterallyAcrossQuotationFields) {
  struct Case {
    std::string search;
    std::vector<std::int64_t> want;
  } cases[] = {
      // 12's "Pipe 50 mm" (and every quote number) holds "50" but not "50%".
      {"50%", {11}},                 // an older revision's item; the percent sign matches only itself
      {"a_p", {13}},                 // the underscore is no wildcard; case ignored
      {"\\ FLANGED", {12}},          // a backslash in the subject
      {"valve", {11}},               // only revision 0's subject
      {"welding", {12}},             // a sub-item
      {"1507260013", {13}},          // the quote number
      {"delapan", {15, 12, 11}},     // the customer's legal name
      {"  hoses ", {14, 13}},        // trimmed
      {"nothing like it", {}},
  };
  for (const auto& c : cases) {
    auto page = ListPOSourceQuotations(store(), ctx_, 1, c.search, false, 0);
    // The assertion leaves the test on failure, so the lines below can dereference the page
    // without meeting an error in its place.
    ASSERT_TRUE(page) << c.search << ": " << page.error().text();
    EXPECT_EQ(ids(*page), c.want) << c.search;
    // The total equals the length of the list only because each of these searches fits on the
    // first page.
    EXPECT_EQ(page->Total, static_cast<std::int64_t>(c.want.size())) << c.search;
  }
}

TEST_F(POPickerTest, CandidateShowsNewestRevisionCountAndFollowingPurchaseOrder) {
  auto page = ListPOSourceQuotations(store(), ctx_, 1, "1507260011", false, 0);
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->Quotations.size(), 1u);
  // Subject, newest revision and count come from different places: revisions 0, 1 and 2 exist, so
  // the newest number is 2, the count is 3, and the subject is that of revision 2, not the older
  // "Fittings".
  EXPECT_EQ(page->Quotations[0], (POSourceQuotation{POSourceActivePO{2, "saved"}, 11, "1507260011",
                                                    "Fittings and seals", "PT Delapan", 2, 3}));

  // Another organization's purchase order is not this caller's business.
  page = ListPOSourceQuotations(store(), ctx_, 1, "1507260015", false, 0);
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->Quotations.size(), 1u);
  EXPECT_FALSE(page->Quotations[0].ActivePO);
}

TEST_F(POPickerTest, SearchOfOnlySpacesListsEverythingWithRevisions) {
  // The tab between the spaces shows that trimming covers other white space too. What remains is
  // empty and filters nothing.
  auto page = ListPOSourceQuotations(store(), ctx_, 1, " \t ", false, 0);
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(page->Total, 26);  // 10..15 and the twenty bulk ones; 16 has no revision
}

// A page holds 15 quotations, so the twenty bulk ones split into 219 to 205 and 204 to 200. Page
// numbers below 1 give the first page, and a page past the end is an empty success that still
// carries the total of 20.
TEST_F(POPickerTest, PagingEdges) {
  struct Case {
    std::int64_t page;
    std::vector<std::int64_t> want;
  } cases[] = {
      {1, {219, 218, 217, 216, 215, 214, 213, 212, 211, 210, 209, 208, 207, 206, 205}},
      {0, {219, 218, 217, 216, 215, 214, 213, 212, 211, 210, 209, 208, 207, 206, 205}},
      {-5, {219, 218, 217, 216, 215, 214, 213, 212, 211, 210, 209, 208, 207, 206, 205}},
      {2, {204, 203, 202, 201, 200}},
      {3, {}},
      {kPOSourceMaxSkippedPages + 1, {}},  // the last page whose offset fits
  };
  for (const auto& c : cases) {
    auto page = ListPOSourceQuotations(store(), ctx_, c.page, "bulk", false, 0);
    ASSERT_TRUE(page) << c.page << ": " << page.error().text();
    EXPECT_EQ(ids(*page), c.want) << c.page;
    EXPECT_EQ(page->Total, 20) << c.page;
  }

  // The first page whose offset overflows. With 15 rows a page, 614891469123651720 skipped pages
  // give offset 9223372036854775800, just within a signed 64-bit integer; one page more gives
  // 9223372036854775815, which is 8 too many, and the query is refused before it could wrap
  // around.
  auto past = ListPOSourceQuotations(store(), ctx_, kPOSourceMaxSkippedPages + 2, "bulk", false, 0);
  ASSERT_FALSE(past);
  EXPECT_TRUE(is(past.error(), ErrPOSourceQueryInvalid));
  EXPECT_EQ(past.error().text(),
            "purchase order source query is invalid: page 614891469123651722 is past the largest representable offset");
}

// An excluded order does not count as taking its quotation. Draft order 1 follows quotation 10 and
// saved order 2 follows 11, so excluding 1 brings back 10 while 11 stays hidden, and excluding 2
// does the reverse. Quotation 15 stays in each list because its order belongs to the other
// organization.
TEST_F(POPickerTest, HideUsedLeavesOutQuotationsTakenInThisOrganization) {
  struct Case {
    std::string name;
    bool hideUsed;
    std::int64_t exclude;
    std::vector<std::int64_t> want;
  } cases[] = {
      {"shown", false, 0, {15, 14, 13, 12, 11, 10}},
      {"draft and saved orders hide", true, 0, {15, 14, 13, 12}},
      {"the excluded draft hides nothing", true, 1, {15, 14, 13, 12, 10}},
      {"the excluded saved order hides nothing", true, 2, {15, 14, 13, 12, 11}},
  };
  for (const auto& c : cases) {
    // The quote numbers of 10..16 hold "15072600"; the bulk ones do not.
    auto page = ListPOSourceQuotations(store(), ctx_, 1, "15072600", c.hideUsed, c.exclude);
    // The name is streamed because several cases share the same search text, which alone would not
    // tell which one failed.
    ASSERT_TRUE(page) << c.name << ": " << page.error().text();
    EXPECT_EQ(ids(*page), c.want) << c.name;
  }
}

// The total is counted apart from the page's rows (without each candidate's newest revision): it
// must count exactly the quotations the pages list, whatever hides or finds them.
TEST_F(POPickerTest, TotalCountsWhatThePagesList) {
  struct Case {
    std::string search;
    bool hideUsed;
    std::int64_t exclude;
    std::int64_t want;
  } cases[] = {
      {"", false, 0, 26},  // 16 has no revision
      {"", true, 0, 24},   // 10 and 11 are taken here; 15 by another organization only
      {"", true, 1, 25},
      {"", true, 2, 25},
      {"", false, 2, 26},
      {"15072600", true, 0, 4},
      {"valve", true, 0, 0},  // 11's old revision: found, then hidden
      {"valve", false, 0, 1},
      {"welding", true, 0, 1},  // a sub-item
      {"bulk", true, 0, 20},
      {"nothing like it", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search + (c.hideUsed ? " hiding used" : "") + " excluding " + std::to_string(c.exclude));
    // Collects the ids of the pages read, so its length can be set against the separately counted
    // total.
    std::vector<std::int64_t> listed;
    // Minus one marks that no page has been read yet, because zero is a valid total.
    std::int64_t total = -1;
    // Walks the pages until an empty one. The largest case has 26 quotations, so it reads pages of
    // 15 and 11 and stops at the empty third; the bound of 10 merely keeps a list that does not
    // end from looping forever.
    for (std::int64_t n = 1; n < 10; ++n) {
      auto page = ListPOSourceQuotations(store(), ctx_, n, c.search, c.hideUsed, c.exclude);
      ASSERT_TRUE(page) << page.error().text();
      // The empty last page is compared too, so the total may not depend on which page was asked
      // for.
      if (total >= 0) EXPECT_EQ(page->Total, total);
      total = page->Total;
      if (page->Quotations.empty()) break;
      for (const auto& q : page->Quotations) listed.push_back(q.ID);
    }
    EXPECT_EQ(total, c.want);
    // Comparing sizes after the walk catches a quotation that is listed twice or dropped between
    // two pages, which comparing a single page would miss.
    EXPECT_EQ(static_cast<std::int64_t>(listed.size()), total);
  }
}

// Without a search the total counts the revisions' quotations and reads neither the quotations nor
// their clients, so it matches the pages only while no revision can name a missing quotation and no
// quotation a missing client. Each change that would break that is refused by the database.
TEST_F(POPickerTest, TotalWithoutSearchReliesOnKeysThatHold) {
  // Each statement would leave a row pointing at nothing: the first two a quotation without its
  // client, the last two a revision without its quotation. Client 54 owns the twenty bulk
  // quotations, so deleting it has to fail.
  struct Case {
    std::string name, sql, constraint;
  } cases[] = {
      {"delete a quoted client", "DELETE FROM {s}.customers WHERE id = 54", "quotations_customer_id_fkey"},
      {"move a quotation to no client", "UPDATE {s}.quotations SET customer_id = 999 WHERE id = 12",
       "quotations_customer_id_fkey"},
      {"a revision of no quotation",
       "INSERT INTO {s}.quotation_revisions (quotation_id, revision_number, recipient_name, recipient_address, subject, "
       "incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, tax_rate_bps) "
       "VALUES (999, 0, 'R', 'A', 'S', 'EXW', 30, 30, 0, 0, 'NonFTZ', 1100)",
       "quotation_revisions_quotation_id_fkey"},
      {"move a revision to no quotation", "UPDATE {s}.quotation_revisions SET quotation_id = 999 WHERE id = 120",
       "quotation_revisions_quotation_id_fkey"},
  };
  auto pool = store().PoolOrError();
  ASSERT_TRUE(pool);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = (*pool)->query(db_->sql(c.sql));
    ASSERT_FALSE(r);
    // SQLSTATE 23503 is PostgreSQL's foreign key violation. The constraint name is checked as
    // well, so that a refusal by some other key does not pass for the one the total relies on.
    EXPECT_TRUE(is_pg_error(r.error(), "23503", c.constraint)) << r.error().text();
  }
  auto page = ListPOSourceQuotations(store(), ctx_, 1, "", false, 0);
  ASSERT_TRUE(page) << page.error().text();
  // The refused statements changed nothing, so the unfiltered total is still the six small
  // quotations and the twenty bulk ones.
  EXPECT_EQ(page->Total, 26);
}

// Order 3 exists but belongs to the other organization, and it gets the same answer as id 999,
// which does not exist. The caller therefore cannot tell the two apart. A negative id is refused
// as bad input instead of being looked up.
TEST_F(POPickerTest, ExcludedPurchaseOrderMustBeTheCallersOwn) {
  struct Case {
    std::string name;
    std::int64_t exclude;
    const Error* sentinel;
    std::string text;
  } cases[] = {
      {"negative", -1, &ErrPOSourceQueryInvalid,
       "purchase order source query is invalid: the excluded purchase order id must not be negative"},
      {"another organization's", 3, &ErrPurchaseOrderNotFound, "purchase order not found"},
      {"no such purchase order", 999, &ErrPurchaseOrderNotFound, "purchase order not found"},
  };
  for (const auto& c : cases) {
    auto page = ListPOSourceQuotations(store(), ctx_, 1, "", true, c.exclude);
    ASSERT_FALSE(page) << c.name;
    EXPECT_TRUE(is(page.error(), *c.sentinel)) << c.name;
    EXPECT_EQ(page.error().text(), c.text) << c.name;
  }
}

TEST_F(POPickerTest, OperationsThatReadPurchaseOrdersNeedTheOrganization) {
  auto page = ListPOSourceQuotations(store(), Context{}, 1, "", false, 0);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().text(), "organization context is required for this operation");
  // Quotation 10 exists and its id is valid, so the missing organization is the one reason left to
  // refuse.
  auto occupancy = GetPOSourceOccupancy(store(), Context{}, 10);
  ASSERT_FALSE(occupancy);
  EXPECT_EQ(occupancy.error().text(), "organization context is required for this operation");
  // The quotation-only reads do not ask.
  EXPECT_TRUE(ListPOSourceRevisions(store(), Context{}, 11));
  EXPECT_TRUE(ValidatePOSource(store(), Context{}, 11, 0));
}

TEST_F(POPickerTest, RevisionsNewestFirst) {
  auto detail = ListPOSourceRevisions(store(), ctx_, 11);
  ASSERT_TRUE(detail) << detail.error().text();
  auto at = [](const char* text) { return timefmt::parse_rfc3339(text).value(); };
  // Number, subject and customer describe the quotation as of its newest revision, and the list
  // below pairs each revision's creation time with its number. The three times differ, so both the
  // order and the pairing are checked.
  EXPECT_EQ(*detail, (POSourceQuotationDetail{"1507260011", "Fittings and seals", "PT Delapan", 11,
                                              {{at("2026-01-09T03:00:00Z"), 2},
                                               {at("2026-01-05T03:00:00Z"), 1},
                                               {at("2026-01-02T03:00:00Z"), 0}}}));

  for (std::int64_t missing : {999, 16}) {  // none at all, and one without revisions
    auto none = ListPOSourceRevisions(store(), ctx_, missing);
    ASSERT_FALSE(none) << missing;
    EXPECT_TRUE(is(none.error(), ErrPOSourceQuotationNotFound)) << missing;
    EXPECT_EQ(none.error().text(), "purchase order source quotation not found");
  }
}

// An unknown quotation or revision is a successful answer with a reason, not an error. When only
// the revision is missing, the quotation is still filled in; when the quotation is not found, it
// stays blank. A quotation without revisions counts as not found.
TEST_F(POPickerTest, ValidationAnswersWithAReason) {
  // The active order is left empty although draft order 1 follows quotation 10: validation does
  // not report occupancy.
  const POSourceQuotation ten{std::nullopt, 10, "1507260001", "Pumps", "PT Tujuh", 1, 2};
  struct Case {
    std::int64_t quotation;
    std::int16_t revision;
    POSourceValidation want;
  } cases[] = {
      {10, 1, {ten, "", 1, true}},
      {10, 2, {ten, "revision_not_found", 2, false}},
      {999, 0, {{}, "quotation_not_found", 0, false}},
      {16, 0, {{}, "quotation_not_found", 0, false}},
  };
  for (const auto& c : cases) {
    auto got = ValidatePOSource(store(), ctx_, c.quotation, c.revision);
    ASSERT_TRUE(got) << c.quotation << "/" << c.revision << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.quotation << "/" << c.revision;
  }
}

// Quotation 16 has no revision and is still answered as free, whereas listing its revisions
// reports it as not found. Occupancy asks just that the quotation exists.
TEST_F(POPickerTest, Occupancy) {
  struct Case {
    std::int64_t quotation;
    POSourceOccupancy want;
  } cases[] = {
      {10, {POSourceActivePO{1, "draft"}, 10}},
      {11, {POSourceActivePO{2, "saved"}, 11}},
      {12, {std::nullopt, 12}},
      {15, {std::nullopt, 15}},  // followed only in another organization
      {16, {std::nullopt, 16}},
  };
  for (const auto& c : cases) {
    auto got = GetPOSourceOccupancy(store(), ctx_, c.quotation);
    ASSERT_TRUE(got) << c.quotation << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.quotation;
  }

  // Zero and negative ids are refused as invalid input with one text, and a well-formed id that
  // matches no quotation gets the not-found error.
  struct Refusal {
    std::int64_t quotation;
    const Error* sentinel;
    std::string text;
  } refusals[] = {
      {0, &ErrPOSourceQueryInvalid, "purchase order source query is invalid: quotation id is required"},
      {-3, &ErrPOSourceQueryInvalid, "purchase order source query is invalid: quotation id is required"},
      {999, &ErrPOSourceQuotationNotFound, "purchase order source quotation not found"},
  };
  for (const auto& r : refusals) {
    auto got = GetPOSourceOccupancy(store(), ctx_, r.quotation);
    ASSERT_FALSE(got) << r.quotation;
    EXPECT_TRUE(is(got.error(), *r.sentinel)) << r.quotation;
    EXPECT_EQ(got.error().text(), r.text) << r.quotation;
  }
  // The id is checked before the organization.
  auto early = GetPOSourceOccupancy(store(), Context{}, 0);
  // Both the id and the context are unusable here, so the error that comes back tells which check
  // ran first.
  ASSERT_FALSE(early);
  EXPECT_TRUE(is(early.error(), ErrPOSourceQueryInvalid));
}

}  // namespace
}  // namespace kivo::store
