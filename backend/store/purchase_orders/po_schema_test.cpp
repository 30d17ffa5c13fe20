// The database's own rules for purchase orders, their snapshots, aliases and reconciliation
// sessions: each refuses what it must, whoever writes the row.
#include <gtest/gtest.h>

#include "backend/store/purchase_orders/test_purchase_orders.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// Order 1 saved with a confirmation number, a snapshot of it with one line, a source-repair row and
// decision hanging from that snapshot, and an alias claim. Order 5 is a live draft of quotation 11
// with an editable session (revision 0 of quotation 11).
constexpr const char* kFixture = R"(
  INSERT INTO quotations (id, quote_number, customer_id) VALUES (11, '1507260002', 50);
  INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, recipient_address, subject,
      incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, tax_rate_bps)
    VALUES (110, 11, 0, 'R', 'A', 'S', 'FOB', 30, 30, 0, 0, 'NonFTZ', 1100);
  UPDATE purchase_orders SET state = 'saved', po_number = 'PO-1', po_number_key = 'po-1', saved_at = NOW(),
      saved_by = 1 WHERE id = 1;
  UPDATE purchase_orders SET confirmation_number = '2307260001', confirmation_customer_code = 7,
      confirmation_year = 26, confirmation_sequence = 1, confirmation_assigned_at = NOW(),
      confirmation_assigned_by = 1 WHERE id = 1;
  INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, received_date,
      currency, tax_zone, created_by, updated_by)
    SELECT 5, id, 11, 0, 50, 'PT Tujuh', DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1 FROM organizations;
  INSERT INTO purchase_order_items (id, purchase_order_id, line_number, quantity_scaled, unit_price_minor)
    VALUES (500, 5, 1, 10000, 0);
  INSERT INTO purchase_order_corrections (id, org_id, purchase_order_id, previous_version, resulting_version, kind,
      state, reason, actor, currency, received_date)
    SELECT 40, id, 1, 1, 2, 'source_repair', 'saved', 'wrong revision', 1, 'IDR', DATE '2026-03-05' FROM organizations;
  INSERT INTO purchase_order_correction_items (id, correction_id, line_number, quantity_scaled, unit_price_minor,
      gross_minor, discount_minor, net_minor) VALUES (41, 40, 1, 10000, 5, 5, 0, 5);
  INSERT INTO purchase_order_source_repairs (correction_id, previous_quotation_id, previous_source_revision,
      previous_customer_id, new_quotation_id, new_source_revision, new_customer_id) VALUES (40, 10, 1, 50, 10, 0, 50);
  INSERT INTO purchase_order_source_repair_decisions (correction_id, key, choice) VALUES (40, 'header:incoterms', 'po');
  INSERT INTO purchase_order_line_aliases (org_id, purchase_order_id, client_key, owner_line_id)
    SELECT id, 5, 'client:line-1', 500 FROM organizations;
  INSERT INTO purchase_order_reconciliation_sessions (id, org_id, purchase_order_id, source_quotation_id,
      source_revision, source_revision_id, generation, po_version, created_by)
    SELECT 60, id, 5, 11, 0, 110, 1, 1, 1 FROM organizations;
  INSERT INTO purchase_order_reconciliation_items (id, org_id, session_id, purchase_order_id, key, field, kind,
      label, status, actor_id)
    SELECT 61, id, 60, 5, 'header:incoterms', 'header:incoterms', 'difference', 'Incoterms', 'unresolved', 1
    FROM organizations;
)";

// Holds one database for the whole suite. The cases work on its rows through attempt, which
// normally rolls back, so they do not see each other's changes. A test that commits, or that
// writes through exec, has to restore what later tests rely on or leave only changes they can
// bear.
class PurchaseOrderSchemaTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once before the first test of the suite, so the fixture rows are inserted
  // once and not for each test.
  static void SetUpTestSuite() {
    db_ = new PurchaseOrderStore("po_schema");
    db_->exec(kFixture);
  }
  static void TearDownTestSuite() {
    // Deleted by hand because the pointer is static and outlives the individual test objects.
    delete db_;
    db_ = nullptr;
  }
  // Runs the statements (";"-separated, "{s}" the schema, "{org}" the organization) in a transaction
  // that is rolled back, or committed when commit is set; the first failure is returned.
  static Result<void> attempt(const std::string& statements, bool commit = false) {
    // A return before the commit, whether by TRY on a failed statement or at the end, leaves the
    // transaction uncommitted, and its changes are undone with it. That is why cases can reuse the
    // same ids, such as session 62 or correction 70.
    Tx tx = db_->store().PoolOrError().value()->begin().value();
    std::string text = db_->sql(statements);
    // Each pass replaces the first "{org}" left, five characters long, with the organization's id
    // as a quoted SQL literal, so statements must not put quotes of their own around it.
    for (std::size_t at = text.find("{org}"); at != std::string::npos; at = text.find("{org}"))
      text.replace(at, 5, "'" + db_->orgID() + "'");
    for (std::size_t from = 0; from < text.size();) {
      // Statements end at ";" followed by a newline, not at a bare ";". A DO block with semicolons
      // inside it therefore stays whole as long as none of them is followed by a line break.
      std::size_t end = text.find(";\n", from);
      if (end == std::string::npos) end = text.size();
      std::string stmt = text.substr(from, end - from);
      // Steps over the ";" only, so the newline opens the next piece. When no separator was found,
      // from passes the end of the text and the loop stops.
      from = end + 1;
      // Building blocks such as the freeze statement end in ";\n". If one comes last, only blanks
      // remain after it, and those are not sent to the server.
      if (stmt.find_first_not_of(" \n") == std::string::npos) continue;
      // Statements run one at a time, so a case can prepare its state in the first and be refused
      // in a later one; the caller gets the error of the first that fails.
      TRY(tx.query(stmt));
    }
    // A constraint that is checked at commit only reports its violation here, so cases aimed at
    // such a constraint have to set commit.
    if (commit) TRY(tx.commit());
    return {};
  }
  static PurchaseOrderStore* db_;
};
// The static member needs this one definition outside the class; it stays null until
// SetUpTestSuite runs.
PurchaseOrderStore* PurchaseOrderSchemaTest::db_ = nullptr;

// One statement list together with the refusal it must meet. The commit flag is set only where the
// violation shows at commit; elsewhere the failing statement itself reports it.
struct Refusal {
  const char* name;
  const char* statements;
  const char* sqlstate;
  const char* constraint;  // the named constraint, or the trigger's message when the statement names none
  bool commit = false;
};

// A helper returning void, so a failed ASSERT leaves only this call: the case is reported and the
// caller's loop goes on to the next one.
void expectRefusal(const Refusal& c, const Result<void>& got) {
  ASSERT_FALSE(got) << c.name << " was accepted";
  // Null when the failure did not come from the database server as a PgError, for instance an
  // error raised on the client side. Such a failure must not pass for a refusal by the schema.
  const PgError* pg = as<PgError>(got.error());
  ASSERT_NE(pg, nullptr) << c.name << ": " << got.error().text();
  EXPECT_EQ(pg->sqlstate, c.sqlstate) << c.name << ": " << got.error().text();
  // A space tells the two kinds apart. A constraint name such as
  // "purchase_orders_grand_formula_check" has none and is compared with the error's constraint
  // field; a trigger's sentence such as "purchase order line alias ownership is append-only" has
  // some and is compared with the message.
  if (std::string_view(c.constraint).find(' ') == std::string_view::npos)
    EXPECT_EQ(pg->constraint, c.constraint) << c.name << ": " << got.error().text();
  else
    EXPECT_EQ(pg->message, c.constraint) << c.name;
}

TEST_F(PurchaseOrderSchemaTest, OrderAndLineRulesRefuse) {
  // The states are PostgreSQL's own codes: 23514 for a check violation, 23505 for a duplicate key,
  // 23503 for a broken foreign key. A failing statement names one constraint, so the other columns
  // are set to satisfy the remaining rules. For the discount bound, subtotal 100 less discount 150
  // plus adjustment 50 comes to 0. For the two confirmation indexes, the repeated number comes
  // with the new sequence 3, and the repeated sequence 1 comes with the differently padded number
  // 23072600001, so each case meets only the index it names.
  const Refusal cases[] = {
      {"printed total above 2^53-1", "UPDATE {s}.purchase_orders SET printed_ppn_minor = 9007199254740992 WHERE id = 5",
       "23514", "purchase_orders_exact_range_check"},
      {"adjustment below -(2^53-1)",
       "UPDATE {s}.purchase_orders SET adjustment_minor = -9007199254740992, adjustment_reason = 'x', "
       "subtotal_minor = 9007199254740992, grand_total_minor = 0 WHERE id = 5",
       "23514", "purchase_orders_exact_range_check"},
      {"discount above subtotal",
       "UPDATE {s}.purchase_orders SET subtotal_minor = 100, discount_minor = 150, adjustment_minor = 50, "
       "adjustment_reason = 'rounding' WHERE id = 5",
       "23514", "purchase_orders_discount_bound_check"},
      {"grand total off the formula", "UPDATE {s}.purchase_orders SET subtotal_minor = 100, grand_total_minor = 99 WHERE id = 5",
       "23514", "purchase_orders_grand_formula_check"},
      {"adjustment without a reason",
       "UPDATE {s}.purchase_orders SET adjustment_minor = 7, grand_total_minor = 7 WHERE id = 5", "23514",
       "purchase_orders_adjustment_explained_check"},
      {"adjustment explained by white space only",
       "UPDATE {s}.purchase_orders SET adjustment_minor = 7, grand_total_minor = 7, "
       "adjustment_reason = E' \\t\\u00a0\\u2000\\u3000\\u0085' WHERE id = 5",
       "23514", "purchase_orders_adjustment_explained_check"},
      {"reason over 200 characters",
       "UPDATE {s}.purchase_orders SET adjustment_reason = repeat('x', 201) WHERE id = 5", "23514",
       "purchase_orders_adjustment_reason_check"},
      {"payment terms over 500 characters", "UPDATE {s}.purchase_orders SET payment_terms = repeat('é', 501) WHERE id = 5",
       "23514", "purchase_orders_payment_terms_check"},
      {"saved without a blank-free number",
       "UPDATE {s}.purchase_orders SET state = 'saved', po_number = '  ', po_number_key = 'x', saved_at = NOW(), "
       "saved_by = 1 WHERE id = 5",
       "23514", "purchase_orders_saved_identity_check"},
      {"saved without who saved it",
       "UPDATE {s}.purchase_orders SET state = 'saved', po_number = 'P', po_number_key = 'p', saved_at = NOW() WHERE id = 5",
       "23514", "purchase_orders_saved_identity_check"},
      {"second saved order with the same number for the customer",
       "UPDATE {s}.purchase_orders SET state = 'saved', po_number = 'PO-1 ', po_number_key = 'po-1', saved_at = NOW(), "
       "saved_by = 1 WHERE id = 5",
       "23505", "purchase_orders_saved_number_idx"},
      {"confirmation number without its scope",
       "UPDATE {s}.purchase_orders SET state = 'saved', po_number = 'P', po_number_key = 'p', saved_at = NOW(), "
       "saved_by = 1, confirmation_number = '2307260002' WHERE id = 5",
       "23514", "purchase_orders_confirmation_shape_check"},
      {"confirmation number on a draft",
       "UPDATE {s}.purchase_orders SET confirmation_number = '2307260002', confirmation_customer_code = 7, "
       "confirmation_year = 26, confirmation_sequence = 2, confirmation_assigned_at = NOW(), "
       "confirmation_assigned_by = 1 WHERE id = 5",
       "23514", "purchase_orders_confirmation_saved_check"},
      {"confirmation number of the wrong form",
       "UPDATE {s}.purchase_orders SET state = 'saved', po_number = 'P', po_number_key = 'p', saved_at = NOW(), "
       "saved_by = 1, confirmation_number = '2407260002', confirmation_customer_code = 7, confirmation_year = 26, "
       "confirmation_sequence = 2, confirmation_assigned_at = NOW(), confirmation_assigned_by = 1 WHERE id = 5",
       "23514", "purchase_orders_confirmation_format_check"},
      {"confirmation sequence past 99999",
       "UPDATE {s}.purchase_orders SET state = 'saved', po_number = 'P', po_number_key = 'p', saved_at = NOW(), "
       "saved_by = 1, confirmation_number = '23072600002', confirmation_customer_code = 7, confirmation_year = 26, "
       "confirmation_sequence = 100000, confirmation_assigned_at = NOW(), confirmation_assigned_by = 1 WHERE id = 5",
       "23514", "purchase_orders_confirmation_scope_check"},
      {"the same confirmation number twice",
       "UPDATE {s}.purchase_orders SET state = 'saved', po_number = 'P', po_number_key = 'p', saved_at = NOW(), "
       "saved_by = 1, confirmation_number = '2307260001', confirmation_customer_code = 7, confirmation_year = 26, "
       "confirmation_sequence = 3, confirmation_assigned_at = NOW(), confirmation_assigned_by = 1 WHERE id = 5",
       "23505", "purchase_orders_confirmation_number_idx"},
      {"the same sequence of a client-year cycle twice",
       "UPDATE {s}.purchase_orders SET state = 'saved', po_number = 'P', po_number_key = 'p', saved_at = NOW(), "
       "saved_by = 1, confirmation_number = '23072600001', confirmation_customer_code = 7, confirmation_year = 26, "
       "confirmation_sequence = 1, confirmation_assigned_at = NOW(), confirmation_assigned_by = 1 WHERE id = 5",
       "23505", "purchase_orders_confirmation_cycle_idx"},
      {"changing an issued confirmation number",
       "UPDATE {s}.purchase_orders SET confirmation_sequence = 2, confirmation_number = '2307260002' WHERE id = 1",
       "23514", "purchase order 1 already has confirmation number 2307260001; an issued number is immutable"},
      {"clearing an issued confirmation number",
       "UPDATE {s}.purchase_orders SET confirmation_number = NULL, confirmation_customer_code = NULL, "
       "confirmation_year = NULL, confirmation_sequence = NULL, confirmation_assigned_at = NULL, "
       "confirmation_assigned_by = NULL WHERE id = 1",
       "23514", "purchase order 1 already has confirmation number 2307260001; an issued number is immutable"},
      {"half a former reference",
       "UPDATE {s}.purchase_orders SET quotation_id = NULL, former_quotation_id = 11 WHERE id = 5", "23514",
       "purchase_orders_source_shape_check"},
      {"former reference with a blank number",
       "UPDATE {s}.purchase_orders SET quotation_id = NULL, former_quotation_id = 11, former_quotation_uuid = "
       "gen_random_uuid(), former_quote_number = ' ', former_source_revision = 0 WHERE id = 5",
       "23514", "purchase_orders_source_shape_check"},
      {"a saved order never linked",
       "UPDATE {s}.purchase_orders SET quotation_id = NULL WHERE id = 1", "23514", "purchase_orders_source_shape_check"},
      {"a quotation that does not exist", "UPDATE {s}.purchase_orders SET quotation_id = 999 WHERE id = 5", "23503",
       "purchase_orders_quotation_id_fkey"},
      {"a second order for one quotation",
       "INSERT INTO {s}.purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, "
       "received_date, currency, tax_zone, created_by, updated_by) VALUES (6, {org}, 11, 0, 50, 'x', DATE '2026-01-01', "
       "'IDR', 'NonFTZ', 1, 1)",
       "23505", "purchase_orders_active_quotation_idx"},
      {"deleting a quotation an order follows", "DELETE FROM {s}.quotations WHERE id = 11", "23503",
       "purchase_orders_quotation_id_fkey"},
      {"line net off the formula",
       "UPDATE {s}.purchase_order_items SET gross_minor = 10, discount_minor = 2, net_minor = 9 WHERE id = 500", "23514",
       "purchase_order_items_net_formula_check"},
      {"line quantity above 2^53-1", "UPDATE {s}.purchase_order_items SET quantity_scaled = 9007199254740992 WHERE id = 500",
       "23514", "purchase_order_items_exact_range_check"},
      {"sub-item without its item", "UPDATE {s}.purchase_order_items SET quotation_sub_no = 1 WHERE id = 500", "23514",
       "purchase_order_items_check"},
      {"client key too short", "UPDATE {s}.purchase_order_items SET client_key = 'client:' WHERE id = 500", "23514",
       "purchase_order_items_client_key_check"},
      {"client key of another form", "UPDATE {s}.purchase_order_items SET client_key = 'server:12' WHERE id = 500",
       "23514", "purchase_order_items_client_key_check"},
      {"one client key on two lines",
       "UPDATE {s}.purchase_order_items SET client_key = 'client:a1' WHERE id = 500;\n"
       "INSERT INTO {s}.purchase_order_items (purchase_order_id, line_number, quantity_scaled, unit_price_minor, "
       "client_key) VALUES (5, 2, 10000, 0, 'client:a1')",
       "23505", "purchase_order_items_client_key_idx"},
      {"group key over 120 characters", "UPDATE {s}.purchase_order_items SET group_key = repeat('g', 121) WHERE id = 500",
       "23514", "purchase_order_items_group_key_check"},
      {"description lines not a list", "UPDATE {s}.purchase_order_items SET description_lines = '{}' WHERE id = 500",
       "23514", "purchase_order_items_description_lines_check"},
      {"two lines with one number, found at commit",
       "INSERT INTO {s}.purchase_order_items (purchase_order_id, line_number, quantity_scaled, unit_price_minor) "
       "VALUES (5, 1, 10000, 0)",
       "23505", "purchase_order_items_purchase_order_id_line_number_key", true},
  };
  for (const Refusal& c : cases) expectRefusal(c, attempt(c.statements, c.commit));

  // What the same rules let through.
  struct Accepted {
    const char* statements;
    bool commit;
  };
  // These sit just inside the limits tested above. An adjustment of -9007199254740991 passes where
  // one further down was refused, and a reason made of U+FEFF counts as text where other white
  // space did not. A complete former reference is accepted where half of one was not, and draft
  // order 5 may lose its quotation with no former reference although saved order 1 may not.
  const Accepted accepted[] = {
      {"UPDATE {s}.purchase_orders SET adjustment_minor = 7, grand_total_minor = 7, adjustment_reason = E'\\ufeff' "
       "WHERE id = 5",
       false},
      {"UPDATE {s}.purchase_orders SET adjustment_minor = -9007199254740991, adjustment_reason = 'credit', "
       "subtotal_minor = 9007199254740991, grand_total_minor = 0 WHERE id = 5",
       false},
      {"UPDATE {s}.purchase_orders SET quotation_id = NULL, former_quotation_id = 11, former_quotation_uuid = "
       "gen_random_uuid(), former_quote_number = '1507260002', former_source_revision = 0 WHERE id = 5",
       false},
      {"UPDATE {s}.purchase_orders SET quotation_id = NULL WHERE id = 5", false},
      // Allocation is the one change from no number to a number.
      {"UPDATE {s}.purchase_orders SET state = 'saved', po_number = 'P', po_number_key = 'p', saved_at = NOW(), "
       "saved_by = 1 WHERE id = 5;\nUPDATE {s}.purchase_orders SET confirmation_number = '23072600002', "
       "confirmation_customer_code = 7, confirmation_year = 26, confirmation_sequence = 2, confirmation_assigned_at = "
       "NOW(), confirmation_assigned_by = 1 WHERE id = 5",
       false},
      // Renumbering inside one transaction: the pair is checked at commit.
      {"INSERT INTO {s}.purchase_order_items (purchase_order_id, line_number, quantity_scaled, unit_price_minor) "
       "VALUES (5, 1, 10000, 0);\nUPDATE {s}.purchase_order_items SET line_number = 2 WHERE id = 500",
       true},
  };
  // The last case commits, because only a successful commit shows that the two lines no longer
  // share a number. It therefore changes the shared fixture, which the statement after this loop
  // repairs.
  for (const Accepted& a : accepted) {
    auto r = attempt(a.statements, a.commit);
    // The error is read only when the attempt failed, since a successful result has none to show.
    EXPECT_TRUE(r) << a.statements << ": " << (r ? "" : r.error().text());
  }
  db_->exec("DELETE FROM purchase_order_items WHERE purchase_order_id = 5 AND id <> 500;"
            "UPDATE purchase_order_items SET line_number = 1 WHERE id = 500");
}

TEST_F(PurchaseOrderSchemaTest, VersionMovesOnEveryUpdateWhateverIsSet) {
  // Read at run time instead of being written down, because the fixture has already updated order
  // 1 and each update moves the version.
  std::string before = db_->value("SELECT version FROM purchase_orders WHERE id = 1");
  // The two updates try to set the version up and then down. If it was 3 before, it must be 5
  // afterwards, not 99 or 1. They do not go through attempt, so order 1 keeps its higher version
  // for the tests that follow.
  db_->exec("UPDATE purchase_orders SET version = 99 WHERE id = 1; UPDATE purchase_orders SET version = 1 WHERE id = 1");
  EXPECT_EQ(db_->value("SELECT version FROM purchase_orders WHERE id = 1"), std::to_string(std::stoll(before) + 2));
}

TEST_F(PurchaseOrderSchemaTest, SnapshotsAndAliasesRefuse) {
  // Updates without a WHERE clause work because the fixture puts exactly one row into each of
  // those tables. New snapshots use previous versions 8 or 9 to stay clear of correction 40, which
  // already replaces version 1 of order 1; the case that repeats version 1 is meant to collide
  // with it. The repair that moves nothing names quotation 10, revision 0 and customer 50 on both
  // sides. The unique key's name ends in "versi_key" because PostgreSQL cuts generated names to 63
  // bytes.
  const Refusal cases[] = {
      {"changing a snapshot", "UPDATE {s}.purchase_order_corrections SET reason = 'other' WHERE id = 40", "23514",
       "purchase order correction 40 is immutable; record a new correction instead"},
      {"changing a snapshot line", "UPDATE {s}.purchase_order_correction_items SET description = 'x' WHERE id = 41",
       "23514", "purchase order correction 41 is immutable; record a new correction instead"},
      // Keyed by their correction, without an id column of their own.
      {"changing a source repair", "UPDATE {s}.purchase_order_source_repairs SET new_quote_number = 'x'", "23514",
       "purchase order correction 40 is immutable; record a new correction instead"},
      {"changing a repair decision", "UPDATE {s}.purchase_order_source_repair_decisions SET choice = 'quotation'", "23514",
       "purchase order correction 40 is immutable; record a new correction instead"},
      {"a snapshot of an unknown kind",
       "INSERT INTO {s}.purchase_order_corrections (org_id, purchase_order_id, previous_version, resulting_version, kind, "
       "state, reason, actor, currency, received_date) VALUES ({org}, 1, 9, 10, 'rewrite', 'saved', 'r', 1, 'IDR', "
       "DATE '2026-01-01')",
       "23514", "purchase_order_corrections_kind_check"},
      {"a blank snapshot reason",
       "INSERT INTO {s}.purchase_order_corrections (org_id, purchase_order_id, previous_version, resulting_version, kind, "
       "state, reason, actor, currency, received_date) VALUES ({org}, 1, 9, 10, 'correction', 'saved', '   ', 1, 'IDR', "
       "DATE '2026-01-01')",
       "23514", "purchase_order_corrections_reason_check"},
      {"replacing one version twice",
       "INSERT INTO {s}.purchase_order_corrections (org_id, purchase_order_id, previous_version, resulting_version, kind, "
       "state, reason, actor, currency, received_date) VALUES ({org}, 1, 1, 2, 'correction', 'saved', 'r', 1, 'IDR', "
       "DATE '2026-01-01')",
       "23505", "purchase_order_corrections_purchase_order_id_previous_versi_key"},
      {"a repair that does not move the link",
       "INSERT INTO {s}.purchase_order_corrections (id, org_id, purchase_order_id, previous_version, resulting_version, "
       "kind, state, reason, actor, currency, received_date) VALUES (42, {org}, 1, 8, 9, 'source_repair', 'saved', 'r', "
       "1, 'IDR', DATE '2026-01-01');\n"
       "INSERT INTO {s}.purchase_order_source_repairs (correction_id, previous_quotation_id, previous_source_revision, "
       "previous_customer_id, new_quotation_id, new_source_revision, new_customer_id) VALUES (42, 10, 0, 50, 10, 0, 50)",
       "23514", "purchase_order_source_repairs_check"},
      {"changing an alias claim", "UPDATE {s}.purchase_order_line_aliases SET owner_line_id = 501", "23514",
       "purchase order line alias ownership is append-only"},
      {"deleting an alias claim of a living order", "DELETE FROM {s}.purchase_order_line_aliases", "23514",
       "purchase order line alias client:line-1 of purchase order 5 is retained and cannot be deleted"},
  };
  // No commit is requested: these refusals are expected from the statements themselves.
  for (const Refusal& c : cases) expectRefusal(c, attempt(c.statements));

  // Deleting the orders takes their snapshots, repairs, claims, sessions and items with them.
  auto cascade = attempt(
      "DELETE FROM {s}.purchase_orders WHERE id IN (1, 5);\n"
      "DO $$ BEGIN IF EXISTS (SELECT 1 FROM {s}.purchase_order_line_aliases) OR EXISTS (SELECT 1 FROM "
      "{s}.purchase_order_source_repair_decisions) OR EXISTS (SELECT 1 FROM {s}.purchase_order_reconciliation_items) "
      "THEN RAISE EXCEPTION 'rows left'; END IF; END $$");
  // The DO block turns leftover rows into an error, so a success means that the claims, repair
  // decisions and reconciliation items went with their orders. Deleting a claim directly is
  // refused while its order lives, so this also shows that the guard lets the cascade through. The
  // rollback brings both orders back for the next test.
  EXPECT_TRUE(cascade) << (cascade ? "" : cascade.error().text());
}

// Session 60 of draft order 5 is editable until a case freezes it or saves its order.
TEST_F(PurchaseOrderSchemaTest, ReconciliationGuardsRefuse) {
  // A prefix that ends in ";\n", so a case can put the statement under test right behind it in the
  // same transaction. The order itself stays a draft, which leaves the session's own flag as the
  // reason for refusal.
  const std::string freeze = "UPDATE {s}.purchase_order_reconciliation_sessions SET readonly = TRUE WHERE id = 60;\n";
  // The counterpart to the freeze: the order becomes saved while its session is still marked
  // editable, so the refusals that follow come from the order's state and carry a different
  // wording.
  const std::string save =
      "UPDATE {s}.purchase_orders SET state = 'saved', po_number = 'P', po_number_key = 'p', saved_at = NOW(), "
      "saved_by = 1 WHERE id = 5;\n";
  // Ends at VALUES; each case appends its tuple in the order of the columns listed here. The
  // positions that vary are the source revision and the active and readonly flags.
  const std::string newSession =
      "INSERT INTO {s}.purchase_order_reconciliation_sessions (id, org_id, purchase_order_id, source_quotation_id, "
      "source_revision, generation, active, readonly, po_version, created_by) VALUES ";
  // Unlike the two prefixes, this has no ";\n" at its end, so anything placed after it must bring
  // its own separator.
  const std::string newItem =
      "INSERT INTO {s}.purchase_order_reconciliation_items (org_id, session_id, purchase_order_id, key, field, kind, "
      "label, status, actor_id) VALUES ({org}, 60, 5, 'header:paymentTerms', 'header:paymentTerms', 'difference', "
      "'Payment terms', 'unresolved', 1)";
  // Each row holds the statements, the SQLSTATE, and the constraint or message. Session 62 is
  // refused for a revision 7 that does not exist, for being read-only from the start although
  // order 5 is still a draft, and for being a second active session beside 60. On a frozen
  // session, turning it inactive works once but not twice, and clearing its revision pointer
  // together with the active flag is refused although each change is allowed alone. Changing an
  // item of a frozen session meets the same message as adding one.
  const std::string cases[][3] = {
      {newSession + "(62, {org}, 5, 11, 7, 2, FALSE, FALSE, 1, 1)", "23514", "source revision 11/7 does not exist"},
      {newSession + "(62, {org}, 5, 11, 0, 2, FALSE, TRUE, 1, 1)", "23514",
       "purchase order 5 is saved; reconciliation session 62 may only be installed by the source repair that produced "
       "version 1"},
      {newSession + "(62, {org}, 5, 11, 0, 2, TRUE, FALSE, 1, 1)", "23505", "purchase_order_reconciliation_active_idx"},
      {"UPDATE {s}.purchase_order_reconciliation_sessions SET repair_correction_id = 40 WHERE id = 60", "23514",
       "purchase order reconciliation session 60 is immutable; its repair link cannot be changed"},
      {"UPDATE {s}.purchase_order_reconciliation_items SET status = 'resolved' WHERE id = 61", "23514",
       "purchase_order_reconciliation_items_check"},
      {freeze + "UPDATE {s}.purchase_order_reconciliation_sessions SET po_version = 2 WHERE id = 60", "23514",
       "purchase order reconciliation session 60 is read-only; record a new session instead"},
      {freeze + "UPDATE {s}.purchase_order_reconciliation_sessions SET active = FALSE WHERE id = 60;\n"
                "UPDATE {s}.purchase_order_reconciliation_sessions SET active = FALSE WHERE id = 60",
       "23514", "purchase order reconciliation session 60 is read-only; record a new session instead"},
      {freeze + "UPDATE {s}.purchase_order_reconciliation_sessions SET source_revision_id = NULL, active = FALSE "
                "WHERE id = 60",
       "23514", "purchase order reconciliation session 60 is read-only; record a new session instead"},
      {freeze + "UPDATE {s}.purchase_order_reconciliation_sessions SET source_revision_id = 100 WHERE id = 60", "23514",
       "purchase order reconciliation session 60 is read-only; its source revision may only be cleared"},
      {freeze + "DELETE FROM {s}.purchase_order_reconciliation_sessions WHERE id = 60", "23514",
       "purchase order reconciliation session 60 is read-only; it cannot be deleted"},
      {freeze + newItem, "23514", "purchase order reconciliation session 60 is read-only; it cannot gain items"},
      {freeze + "UPDATE {s}.purchase_order_reconciliation_items SET label = 'x' WHERE id = 61", "23514",
       "purchase order reconciliation session 60 is read-only; it cannot gain items"},
      {freeze + "DELETE FROM {s}.purchase_order_reconciliation_items WHERE id = 61", "23514",
       "purchase order reconciliation item 61 is read-only; it cannot be deleted"},
      {save + "UPDATE {s}.purchase_order_reconciliation_sessions SET readonly = TRUE WHERE id = 60", "23514",
       "purchase order 5 is saved; its reconciliation session 60 is immutable"},
      {save + "DELETE FROM {s}.purchase_order_reconciliation_sessions WHERE id = 60", "23514",
       "purchase order 5 is saved; its reconciliation session 60 cannot be deleted"},
      {save + newItem, "23514", "purchase order 5 is saved; its reconciliation session cannot gain items"},
      {save + "DELETE FROM {s}.purchase_order_reconciliation_items WHERE id = 61", "23514",
       "purchase order 5 is saved; its reconciliation item 61 cannot be deleted"},
  };
  // The expected text doubles as the name of the case. The c_str pointers stay valid because the
  // table outlives the call.
  for (const auto& c : cases) expectRefusal(Refusal{c[2].c_str(), c[0].c_str(), c[1].c_str(), c[2].c_str()}, attempt(c[0]));

  // The maintenance changes of a frozen session, one at a time, and the final save's freeze itself.
  const std::string allowed[] = {
      freeze + "UPDATE {s}.purchase_order_reconciliation_sessions SET active = FALSE WHERE id = 60",
      freeze + "UPDATE {s}.purchase_order_reconciliation_sessions SET source_revision_id = NULL WHERE id = 60",
      // Deleting the source revision clears the pointer of a frozen session and keeps its pair.
      freeze + "DELETE FROM {s}.purchase_order_items WHERE purchase_order_id = 5;\n"
               "UPDATE {s}.purchase_orders SET quotation_id = NULL, former_quotation_id = 11, former_quotation_uuid = "
               "gen_random_uuid(), former_quote_number = '1507260002', former_source_revision = 0 WHERE id = 5;\n"
               "DELETE FROM {s}.quotations WHERE id = 11",
      newItem + ";\nUPDATE {s}.purchase_order_reconciliation_items SET label = 'Terms' WHERE id = 61;\n"
                "DELETE FROM {s}.purchase_order_reconciliation_items WHERE id = 61",
  };
  // As with the refusals, each entry runs in its own transaction from the unchanged fixture, so
  // even the deletion of quotation 11 does not reach the next entry.
  for (const std::string& statements : allowed) {
    auto r = attempt(statements);
    EXPECT_TRUE(r) << statements << ": " << (r ? "" : r.error().text());
  }
}

// Inside one transaction, as a source repair of saved order 1 runs it: the snapshot, the repair
// row, the order's update, then the read-only session and its items.
TEST_F(PurchaseOrderSchemaTest, RepairWindowAdmitsOnlyTheRepairsOwnCanonicalRows) {
  // The order of the statements matters. The correction reads the order's version before the
  // update and records the step to version + 1; the update then moves the order to exactly that
  // version. With version 5, the correction says 5 to 6 and the order stands at 6 when the session
  // is inserted. The update sets only updated_at, because the version moves by itself. Versions
  // are read from the row, as earlier tests may have raised them.
  const std::string window =
      "INSERT INTO {s}.purchase_order_corrections (id, org_id, purchase_order_id, previous_version, resulting_version, "
      "kind, state, reason, actor, currency, received_date) SELECT 70, org_id, id, version, version + 1, "
      "'source_repair', 'saved', 'points at revision 0', 1, 'IDR', received_date FROM {s}.purchase_orders WHERE id = 1;\n"
      "INSERT INTO {s}.purchase_order_source_repairs (correction_id, previous_quotation_id, previous_source_revision, "
      "previous_customer_id, new_quotation_id, new_source_revision, new_customer_id) VALUES (70, 10, 1, 50, 10, 0, 50);\n"
      "UPDATE {s}.purchase_orders SET updated_at = NOW() WHERE id = 1;\n";
  // Builds the session's INSERT with the parts the cases vary. The arguments are pasted in as SQL
  // without quotes, so "100" becomes a number and "NULL" a real NULL.
  auto session = [](const std::string& id, const std::string& revisionRow, const std::string& creator, bool active) {
    // The session is read-only in each case, points at correction 70 and takes its po_version from
    // the order as it stands then. A further update of the order between the window and this
    // insert therefore makes the session carry a version the correction did not produce.
    return "INSERT INTO {s}.purchase_order_reconciliation_sessions (id, org_id, purchase_order_id, source_quotation_id, "
           "source_revision, source_revision_id, generation, active, readonly, po_version, created_by, "
           "repair_correction_id) SELECT " +
           id + ", org_id, 1, 10, 0, " + revisionRow + ", 1, " + (active ? "TRUE" : "FALSE") + ", TRUE, version, " +
           creator + ", 70 FROM {s}.purchase_orders WHERE id = 1;\n";
  };
  // A single resolved event by actor 1, with its SQL quotes inside the raw strings. The JSON is
  // split over several literals that the language joins without any characters between them.
  const std::string history =
      R"('[{"Kind":"tax_basis","SourceLineRef":null,"POValue":{"TaxZone":"NonFTZ","TaxType":"Goods","ServiceCategory":""},)"
      R"("SourceValue":{"TaxZone":"NonFTZ","TaxType":"Goods","ServiceCategory":""},"Status":"resolved",)"
      R"("Resolution":"used_quotation","ActorID":1,"At":"2026-03-05T10:00:00Z"}]')";
  // Used as both the order's value and the source's value, since after the repair the two tax
  // bases agree; the history event above carries the same pair.
  const std::string basis = R"('{"TaxZone":"NonFTZ","TaxType":"Goods","ServiceCategory":""}')";
  // The arguments change only the columns of the item. The history text stays fixed, so a case
  // with actor 2 still has an event by actor 1. The session id 71 is written in, so the session
  // built beforehand must use that id.
  auto item = [&](const std::string& key, const std::string& actor, const std::string& resolution) {
    return "INSERT INTO {s}.purchase_order_reconciliation_items (org_id, session_id, purchase_order_id, key, field, "
           "kind, label, po_value, source_value, status, resolution, actor_id, history) VALUES ({org}, 71, 1, '" +
           key + "', 'link:taxBasis', 'tax_basis', 'Tax basis', " + basis + ", " + basis + ", 'resolved', '" +
           resolution + "', " + actor + ", " + history + ")";
  };

  // The complete sequence is accepted first. This shows that the building blocks are valid, so a
  // refusal below comes from the one thing its case changes. The rollback frees ids 70 and 71
  // again.
  auto ok = attempt(window + session("71", "100", "1", true) + item("link:taxBasis", "1", "used_quotation"));
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().text());

  // The first four cases get their session installed and fail on the item or on the state the
  // session is in by then; the others fail on inserting the session itself. In the case with the
  // extra update, an order at version 5 goes to 6 by the window and to 7 by the update, while the
  // correction vouches only for 6. The expected texts stop before the version number, because that
  // depends on how often order 1 was updated earlier.
  const std::string cases[][2] = {
      {window + session("71", "100", "1", true) + item("link:taxBasis", "2", "used_quotation"),
       "a repair session may only be seeded by the actor who performed the repair"},
      {window + session("71", "100", "1", true) +
           "UPDATE {s}.purchase_order_reconciliation_sessions SET active = FALSE WHERE id = 71;\n" +
           item("link:taxBasis", "1", "used_quotation"),
       "a repair session must be active while it is being seeded"},
      {window + session("71", "100", "1", true) + item("link:taxBasis", "1", "values_now_match"),
       "reconciliation item link:taxBasis is not a canonical terminal item"},
      {window + session("71", "100", "1", true) + item("link:other", "1", "used_quotation"),
       "reconciliation item link:other is not a canonical terminal item"},
      {window + session("71", "100", "1", false), "a repair session must be installed active and read-only"},
      // Not the repair's actor, not an exact revision row, no window at all, a version that moved on,
      // an actor who is no longer an active administrator.
      {window + session("71", "100", "2", true),
       "purchase order 1 is saved; reconciliation session 71 may only be installed by the source repair that produced "
       "version "},
      {window + session("71", "NULL", "1", true), "purchase order 1 is saved; reconciliation session 71 may only be"},
      {session("71", "100", "1", true), "purchase order 1 is saved; reconciliation session 71 may only be"},
      {window + "UPDATE {s}.purchase_orders SET updated_at = NOW() WHERE id = 1;\n" + session("71", "100", "1", true),
       "purchase order 1 is saved; reconciliation session 71 may only be"},
      {window + "UPDATE {s}.users SET is_active = FALSE WHERE id = 1;\n" + session("71", "100", "1", true),
       "purchase order 1 is saved; reconciliation session 71 may only be"},
  };
  for (const auto& c : cases) {
    auto r = attempt(c[0]);
    // In the test body a failed ASSERT ends the whole test, so the first case that is wrongly
    // accepted hides the ones after it.
    ASSERT_FALSE(r) << c[1];
    EXPECT_TRUE(is_pg_error(r.error(), "23514")) << r.error().text();
    // The expected text is a fragment, so it is searched for in the full error text instead of
    // being compared with it.
    EXPECT_NE(r.error().text().find(c[1]), std::string::npos) << r.error().text();
  }
}

// Calls the database's shape function directly with literal arguments. No rows are written, so the
// cases need neither a session nor a transaction, and each one shows the verdict on its arguments
// alone.
TEST_F(PurchaseOrderSchemaTest, CanonicalTerminalItemShape) {
  // Used for items of different kinds alike. It says "difference", line "3" and "kept_po" even
  // where the accepted item is an extra line or has the resolution "line_removed", so these cases
  // test the form of an event and not its agreement with the item.
  const std::string event =
      R"({"Kind":"difference","SourceLineRef":"3","POValue":"a","SourceValue":"b","Status":"resolved",)"
      R"("Resolution":"kept_po","ActorID":1,"At":"2026-03-05T10:00:00.5+07:00"})";
  // Returns the event as a one-element JSON array in SQL quotes, with the first occurrence of one
  // text replaced. Replacing ".5+07:00" by "Z", for example, turns the time into
  // 2026-03-05T10:00:00Z.
  auto history = [&](const std::string& from, const std::string& to) {
    std::string e = event;
    // An empty first argument leaves the event as it is. Any other must occur in the event,
    // because replace throws std::out_of_range when find returns npos.
    if (!from.empty()) e.replace(e.find(from), from.size(), to);
    return "'[" + e + "]'";
  };
  // key, field, kind, line key, source ref, po value, source value, resolution, history -> accepted
  struct Case {
    const char* key;
    const char* field;
    const char* kind;
    // This and the three fields after it go into the query as they stand and carry their own SQL
    // quotes, so that NULL can be told from a string. For the two values, "'null'" is the JSON
    // null and not an SQL NULL. The key, field, kind and resolution are plain text that the query
    // puts into quotes.
    const char* lineKey;
    const char* ref;
    const char* po;
    const char* src;
    const char* resolution;
    std::string history;
    bool want;
  };
  const std::string h = history("", "");
  // Many cases come in pairs around a limit. An empty payment term is accepted and a JSON null is
  // not. A quantity of 10000 passes and 0 does not, whereas a unit price of 0 passes and -1 does
  // not. An enabled discount of 100 percent is accepted; 101, 1.5 and lower-case field names are
  // refused. A source reference "3" is accepted, the same with a leading blank is not. In the
  // history, an empty list, a renamed kind, a blank in place of the T, an array as a value and an
  // additional field are each refused.
  const std::vector<Case> cases = {
      {"header:paymentTerms", "header:paymentTerms", "difference", "NULL", "NULL", "'\"\"'", "'\"30 days\"'", "kept_po", h, true},
      {"header:paymentTerms", "header:paymentTerms", "difference", "NULL", "NULL", "'null'", "'\"30 days\"'", "kept_po", h, false},
      {"header:paymentTerms", "header:paymentTerms", "difference", "NULL", "NULL", "'\"a\"'", "'\"b\"'", "kept_po", "'[]'", false},
      {"header:paymentTerms", "header:paymentTerms", "difference", "NULL", "NULL", "'\"a\"'", "'\"b\"'", "kept_po",
       history("\"Kind\":\"difference\"", "\"Kind\":\"DIFFERENCE\""), false},
      {"header:paymentTerms", "header:paymentTerms", "difference", "NULL", "NULL", "'\"a\"'", "'\"b\"'", "kept_po",
       history("T10:00", " 10:00"), false},
      {"header:paymentTerms", "header:paymentTerms", "difference", "NULL", "NULL", "'\"a\"'", "'\"b\"'", "kept_po",
       history("\"POValue\":\"a\"", "\"POValue\":[1]"), false},
      {"header:paymentTerms", "header:paymentTerms", "difference", "NULL", "NULL", "'\"a\"'", "'\"b\"'", "kept_po",
       history("\"At\"", "\"Extra\":1,\"At\""), false},
      {"header:paymentTerms", "header:paymentTerms", "difference", "NULL", "NULL", "'\"a\"'", "'\"b\"'", "kept_po",
       history(".5+07:00", "Z"), true},
      {"header:discountPercent", "header:discountPercent", "difference", "NULL", "NULL", "'10'", "'0'", "used_quotation", h, true},
      {"line:id:0:quantity", "line:quantity", "difference", "'id:0'", "'1'", "'10000'", "'20000'", "kept_po", h, true},
      {"line:id:4:quantity", "line:quantity", "difference", "'id:4'", "'1'", "'0'", "'20000'", "kept_po", h, false},
      {"line:id:4:unitPrice", "line:unitPrice", "difference", "'id:4'", "'1'", "'0'", "'5'", "line_removed", h, true},
      {"line:id:4:unitPrice", "line:unitPrice", "difference", "'id:4'", "'1'", "'-1'", "'5'", "kept_po", h, false},
      {"line:client:ab12cd:discount", "line:discount", "difference", "'client:ab12cd'", "'2.1'",
       R"('{"Enabled":true,"Percent":100}')", R"('{"Enabled":false,"Percent":0}')", "kept_po", h, true},
      {"line:client:ab12cd:discount", "line:discount", "difference", "'client:ab12cd'", "'2.1'",
       R"('{"enabled":true,"percent":10}')", R"('{"Enabled":false,"Percent":0}')", "kept_po", h, false},
      {"line:client:ab12cd:discount", "line:discount", "difference", "'client:ab12cd'", "'2.1'",
       R"('{"Enabled":true,"Percent":101}')", R"('{"Enabled":false,"Percent":0}')", "kept_po", h, false},
      {"line:client:ab12cd:discount", "line:discount", "difference", "'client:ab12cd'", "'2.1'",
       R"('{"Enabled":true,"Percent":1.5}')", R"('{"Enabled":false,"Percent":0}')", "kept_po", h, false},
      {"line:id:4:match", "line:match", "extra_line", "'id:4'", "NULL", "'null'", "'null'", "kept_po", h, true},
      {"line:id:4:match", "line:match", "duplicate_match", "'id:4'", "'3'", "'\"4\"'", "'null'", "kept_po", h, false},
      {"source:3:match", "source:match", "missing_line", "NULL", "'3'", "'null'", "'\"3\"'", "acknowledged_missing", h, true},
      {"source: 3:match", "source:match", "missing_line", "NULL", "' 3'", "'null'", "'\" 3\"'", "acknowledged_missing", h, false},
      {"link:taxBasis", "link:taxBasis", "tax_basis", "NULL", "NULL",
       R"('{"TaxZone":"FTZ","TaxType":"Goods","ServiceCategory":""}')",
       R"('{"TaxZone":"FTZ","TaxType":"Goods","ServiceCategory":""}')", "values_now_match", h, false},
      {"derived:totals", "derived:totals", "difference", "NULL", "NULL", "'1'", "'2'", "kept_po", h, false},
  };
  for (const Case& c : cases) {
    // The status is fixed at 'resolved' and the actor at 1, so these cases say nothing about other
    // states or actors. The arguments follow the order of the Case fields, with those two placed
    // around the resolution.
    std::string q = std::string("SELECT purchase_order_reconciliation_item_shape_ok('") + c.key + "', '" + c.field +
                    "', '" + c.kind + "', " + c.lineKey + ", " + c.ref + ", " + c.po + ", " + c.src + ", 'resolved', '" +
                    c.resolution + "', 1, " + c.history + ")";
    // PostgreSQL writes booleans as "t" and "f" in text form. The query serves as the failure
    // message, so a failing case can be run by hand as it is.
    EXPECT_EQ(db_->value(q), c.want ? "t" : "f") << q;
  }
  // Never NULL, whatever is missing.
  EXPECT_EQ(db_->value("SELECT purchase_order_reconciliation_item_shape_ok(NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                       "NULL, NULL, NULL, NULL) IS FALSE"),
            "t");
  // Only the second argument is NULL here. IS FALSE gives "t" for a real false, while a NULL from
  // the function would give "f". The distinction matters because an SQL CHECK constraint lets a
  // NULL result pass, so a function that answered NULL for incomplete input would not refuse it
  // there.
  EXPECT_EQ(db_->value("SELECT purchase_order_reconciliation_repair_seed_ok(1, NULL, 1, 1, 0::smallint, 1, 1, 1) IS FALSE"),
            "t");
}

}  // namespace
}  // namespace kivo::store
