/*
 * Checks the deletion rules in two parts: the text and letter helpers as plain functions, then
 * previews, challenges and confirmations against a PostgreSQL database. The database tests share
 * one store, one context and one set of users, so each works on its own range of document ids and
 * puts back shared rows it changes. A typical test inserts a quotation and its purchase order with
 * SQL, takes a preview, feeds its fingerprint to a challenge or a confirmation, and reads the
 * tables to see what went and what stayed. The last tests run confirmations on several threads to
 * exercise the chain lock, then check the audit list.
 */
#include "backend/store/purchase_orders/po_deletion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"
#include "base/crypto.h"
#include "base/text.h"

namespace kivo::store {
namespace {

using namespace std::chrono_literals;
using testsupport::PurchaseOrderStore;

// The second organization, inserted by SetUpTestSuite. The order helper and the audit tests find
// the store's own organization as the one whose id differs from this, which works only while
// exactly two organizations exist.
constexpr char kOtherOrg[] = "00000000-0000-4000-8000-000000000099";

// ---- pure rules ----

TEST(DeletionFingerprint, ValuesAreEscapedAsQueryComponents) {
  // The separators of a fingerprint are ";" and "=", so both must come out escaped in a value or
  // it could pass for another key. Escaping works on UTF-8 bytes, which is why the single letter é
  // becomes two escapes, %C3%A9.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"1507/26 A", "1507%2F26+A"},
      {"aZ09-._~", "aZ09-._~"},
      {"0,1,2", "0%2C1%2C2"},
      {"é;=", "%C3%A9%3B%3D"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(deletionFingerprintValue(c.in), c.want) << c.in;
}

// Keys present in both texts, only in the older or only in the newer are all compared, and a side
// that lacks the key reads as an empty string. An empty older text therefore reports each key of
// the newer one. The leading version tag has no "=" and is no fact, so v1 against v2 alone gives
// no change.
TEST(DeletionFingerprint, ChangesCompareKeysInOrderWithDecodedValues) {
  struct Case {
    std::string name, older, newer;
    // The four values of an expected change are the raw key, its label, the value before and the
    // value after. Values are compared and shown decoded, so revisions "0%2C1" appears as "0,1";
    // one that can't be decoded, such as "%zz", is kept as written.
    std::vector<DeletionChange> want;
  } cases[] = {
      {"version moved", "v1;target=purchase_order;purchase_order_version=3",
       "v1;target=purchase_order;purchase_order_version=4",
       {{"purchase_order_version", "Purchase order version", "3", "4"}}},
      {"empty expected", "", "v1;target=quotation;quotation_number=Q+1%2F2",
       {{"target", "target", "", "quotation"}, {"quotation_number", "Quotation number", "", "Q 1/2"}}},
      {"key gone", "v1;purchase_order_7_lines=2;revisions=0", "v1;revisions=0",
       {{"purchase_order_7_lines", "Purchase order 7 lines", "2", ""}}},
      {"key joined", "v1;revisions=0", "v1;revisions=0%2C1;purchase_order_7_documents=1",
       {{"revisions", "Quotation revisions", "0", "0,1"},
        {"purchase_order_7_documents", "Purchase order 7 attachments", "", "1"}}},
      {"tag alone", "v1;a=1", "v2;a=1", {}},
      {"undecodable kept", "v1;x=%zz", "v1;x=%41", {{"x", "x", "%zz", "A"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(deletionFingerprintChanges(c.older, c.newer), c.want) << c.name;
}

// A key inside the purchase_order_<id>_ family keeps its id in the label, so several orders of one
// chain stay distinguishable. A key with no known wording, including a known prefix with an
// unknown ending, falls back to the key itself instead of being dropped.
TEST(DeletionFingerprint, Labels) {
  struct Case {
    std::string key, want;
  } cases[] = {
      {"quotation_id", "Source quotation"},
      {"source_missing", "Source link"},
      {"purchase_order_number", "Customer PO number"},
      {"purchase_order_12_number", "Purchase order 12 customer number"},
      {"purchase_order_12_history", "Purchase order 12 history"},
      {"purchase_order_12_documents", "Purchase order 12 attachments"},
      {"purchase_order_12_colour", "purchase_order_12_colour"},
      {"purchase_order_x", "purchase_order_x"},
      {"target", "target"},
  };
  for (const auto& c : cases) EXPECT_EQ(deletionChangeLabel(c.key), c.want) << c.key;
}

TEST(DeletionFingerprint, ChangedChainText) {
  // Without changes the sentence ends there, with no colon and no empty list after it.
  EXPECT_EQ(DeletionChainChangedError{}.Text(), "the document chain changed since it was confirmed");
  DeletionChainChangedError e{{{"purchase_order_version", "Purchase order version", "3", "4"},
                               {"quotation_number", "Quotation number", "a\"b", ""}}};
  // A quote inside a value is escaped with a backslash, so the quotes that delimit the values stay
  // unambiguous; an empty value still shows as a pair of quotes.
  EXPECT_EQ(e.Text(),
            "the document chain changed since it was confirmed: Purchase order version: \"3\" -> \"4\"; "
            "Quotation number: \"a\\\"b\" -> \"\"");
  Error err = e.AsError();
  // The error must carry the typed value and not just its text, because callers recover the list
  // of changes through as<>. The assertion is fatal since the next line dereferences the pointer.
  ASSERT_NE(as<DeletionChainChangedError>(err), nullptr);
  EXPECT_EQ(as<DeletionChainChangedError>(err)->Changes.size(), 2u);
}

// Target types are matched exactly, so a capital letter is enough to refuse one, and ids start at
// 1.
TEST(DeletionRequest, TargetChecks) {
  struct Case {
    std::string type;
    std::int64_t id;
    std::string want;  // empty: accepted
  } cases[] = {
      {"quotation", 1, ""},
      {"purchase_order", 9, ""},
      {"Quotation", 1, "deletion request is invalid: unknown target type \"Quotation\""},
      {"purchase_order", 0, "deletion request is invalid: target id must be positive"},
  };
  for (const auto& c : cases) {
    auto r = validateDeletionTarget(c.type, c.id);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.type;
    } else {
      ASSERT_FALSE(r) << c.type;
      EXPECT_EQ(r.error().text(), c.want);
      // The message has detail appended after the base text, yet the error must still match
      // ErrDeletionRequestInvalid, since callers branch on the identity and not on the wording.
      EXPECT_TRUE(is(r.error(), ErrDeletionRequestInvalid));
    }
  }
}

TEST(DeletionChallengeLetters, AlphabetDigestAndIds) {
  // The letters are random, so only their count and alphabet can be checked; twenty draws make a
  // stray character more likely to show up.
  for (int i = 0; i < 20; ++i) {
    auto letters = newDeletionLetters();
    ASSERT_TRUE(letters);
    ASSERT_EQ(letters->size(), 10u);
    for (char c : *letters) EXPECT_NE(kDeletionLetterAlphabet.find(c), std::string::npos) << *letters;
  }
  // Trimming and upper-casing happen before hashing, so letters typed in lower case or pasted with
  // a line end give the same digest as the ones issued.
  EXPECT_EQ(deletionLettersHash(" abcdefghjk\n"), crypto::sha256_hex("ABCDEFGHJK"));
  EXPECT_NE(deletionLettersHash("ABCDEFGHJX"), deletionLettersHash("ABCDEFGHJK"));

  // Either letter case is accepted, but length, dash positions and hex digits are strict, and a
  // leading space is not trimmed away here.
  struct Case {
    std::string text;
    bool want;
  } ids[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b_d9cb-469f-a165-70867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {" 0f8fad5b-d9cb-469f-a165-70867728950e", false},
  };
  for (const auto& c : ids) EXPECT_EQ(isUUIDText(c.text), c.want) << c.text;
}

// The revisions are handed over as 2, 0, 1 on purpose: the builder must sort them itself, or the
// same chain could yield two different fingerprints. The sorted list is then joined with commas
// and escaped as one value, 0%2C1%2C2. With no purchase order in the facts, no purchase order key
// appears.
TEST(DeletionPreviewBuild, RevisionsSortedInRecordAndFingerprint) {
  deletionFacts facts;
  facts.Quotation = deletionQuotationFacts{.UUID = "u", .QuoteNumber = "Q 1/2", .Revisions = {2, 0, 1}, .ID = 4};
  DeletionPreview p = buildDeletionPreview("quotation", facts);
  EXPECT_EQ(p.Fingerprint, "v1;target=quotation;quotation_id=4;quotation_uuid=u;quotation_number=Q+1%2F2;"
                           "revisions=0%2C1%2C2;quotation_documents=0");
  EXPECT_EQ(p.Scopes[0].Removes[0].Revisions, (std::vector<std::int16_t>{0, 1, 2}));
}

// ---- the store ----

class DeletionTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so rows left by one test are visible to the next. User 3 holds
  // the administrator role but is inactive, which lets the refusal test show that the role alone
  // is not enough. The tests also rely on user 1 being an active administrator and user 2 being
  // staff.
  static void SetUpTestSuite() {
    db_ = new PurchaseOrderStore("po_deletion");
    db_->exec(R"(
      INSERT INTO users (id, email, display_name, password_hash, role, is_active)
        VALUES (3, 'citra@kivo.test', 'Citra', 'h', 'admin', FALSE);
      INSERT INTO organizations (id, name) VALUES ('00000000-0000-4000-8000-000000000099', 'Other');
    )");
    ctx_ = WithOrgID(Context{}, db_->orgID());
  }
  // Resets the pointer after the delete so that nothing can reach the destroyed store through it.
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  // A quotation of client 50 with revisions (rows id*10 + number) and, when asked, a document on each.
  static void quotation(std::int64_t id, const std::string& number, std::vector<int> revisions = {0},
                        bool documents = false) {
    // All inserts are gathered into one string and sent in a single call. Client 50 must already
    // exist in the store.
    std::string sql = "INSERT INTO quotations (id, quote_number, customer_id) VALUES (" + std::to_string(id) + ", '" +
                      number + "', 50);";
    for (int r : revisions) {
      // Quotation 230 with revision 1 gives row 2301. Revision numbers must stay below 10:
      // revision 10 of quotation 200 would be row 2010, the same as revision 0 of quotation 201.
      const std::string rev = std::to_string(id * 10 + r);
      sql += "INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, recipient_address, "
             "subject, incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, "
             "tax_category, tax_rate_bps, tax_type, currency) VALUES (" +
             rev + ", " + std::to_string(id) + ", " + std::to_string(r) +
             ", 'Budi', 'Jl. 3', 'Pumps', 'FOB', 30, 30, 14, 0, 'NonFTZ', '', 1100, 'Goods', 'IDR');";
      if (documents)
        sql += "INSERT INTO quotation_documents (revision_id, html_snapshot, pdf_path, sha256) VALUES (" + rev +
               ", '<html/>', 'q.pdf', 'x');";
    }
    db_->exec(sql);
  }

  // A purchase order of this organization (or org): live on quotationID at revision 0, else never linked.
  static void order(std::int64_t id, std::int64_t quotationID, const std::string& poNumber = "", bool saved = false,
                    const std::string& org = "") {
    // The default is a scalar subquery for the one organization that is not kOtherOrg; a third
    // organization would make it return two rows and fail the insert.
    const std::string orgExpr = org.empty() ? "(SELECT id FROM organizations WHERE id <> '" + std::string(kOtherOrg) +
                                                  "')"
                                            : "'" + org + "'::uuid";
    // An empty number becomes NULL, not an empty string, so the order counts as having no customer
    // number and is named by its draft label.
    const std::string number = poNumber.empty() ? "NULL" : "'" + poNumber + "'";
    // The source revision is set only together with a quotation, and the number key, time and user
    // of saving only for a saved order. A draft leaves those three NULL even when it has a number.
    db_->exec("INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, "
              "received_date, currency, tax_zone, created_by, updated_by, po_number, state, po_number_key, saved_at, "
              "saved_by) VALUES (" +
              std::to_string(id) + ", " + orgExpr + ", " + (quotationID ? std::to_string(quotationID) : "NULL") +
              ", " + (quotationID ? "0" : "NULL") + ", 50, 'PT Tujuh', DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1, " +
              number + ", " + (saved ? "'saved', lower(" + number + "), NOW(), 1" : "'draft', NULL, NULL, NULL") +
              ")");
  }
  // Inserts straight into the items table, past the store's own operations. The order's version
  // stays as it was, so the tests that add a line see the line count as the only change in the
  // fingerprint.
  static void line(std::int64_t orderID, int lineNumber) {
    db_->exec("INSERT INTO purchase_order_items (purchase_order_id, line_number, quantity_scaled, unit_price_minor) "
              "VALUES (" +
              std::to_string(orderID) + ", " + std::to_string(lineNumber) + ", 10000, 5)");
  }
  static std::string value(const std::string& sql) { return db_->value(sql); }
  static std::string uuidOf(const std::string& table, std::int64_t id) {
    return value("SELECT uuid::text FROM " + table + " WHERE id = " + std::to_string(id));
  }

  // A failure is recorded without stopping the test, and an empty preview is returned, so the
  // checks that follow run against blank values instead of dereferencing an error.
  static DeletionPreview preview(const std::string& type, std::int64_t id, std::int64_t actor = 1) {
    auto p = PreviewDeletion(db_->store(), ctx_, {type, id, actor});
    if (!p) ADD_FAILURE() << p.error().text();
    return p ? *p : DeletionPreview{};
  }
  // Asks for the chain scope as user 1. A changed chain is not an error here: it comes back as a
  // challenge with an empty ID and ChainChanged set, which a caller must check if it expects that.
  static DeletionChallenge challenge(const std::string& type, std::int64_t id, const std::string& fingerprint) {
    auto c = CreateDeletionChallenge(db_->store(), ctx_, {type, id, "chain", fingerprint, 1});
    if (!c) ADD_FAILURE() << c.error().text();
    return c ? *c : DeletionChallenge{};
  }
  // Builds a confirmation that should be accepted as it stands; tests then spoil single fields.
  // The typed number is the preview's DocumentNumber, which is also right for a draft without a
  // number, where it is the draft label.
  static DeletionConfirmInput confirmInput(const DeletionPreview& p, const std::string& scope,
                                           const DeletionChallenge* c = nullptr) {
    DeletionConfirmInput in{.TargetType = p.TargetType,
                            .TargetID = p.TargetID,
                            .Scope = scope,
                            .Reason = "entered twice",
                            .TypedNumber = p.DocumentNumber,
                            .ExpectedFingerprint = p.Fingerprint,
                            .ActorID = 1};
    // Without a challenge both fields stay empty, which is what a record deletion sends.
    if (c) in.ChallengeID = c->ID, in.ChallengeLetters = c->Letters;
    return in;
  }
  static Result<DeletionResult> confirm(const DeletionConfirmInput& in) {
    return ConfirmDeletion(db_->store(), ctx_, in);
  }
  static bool exists(const std::string& table, std::int64_t id) {
    return value("SELECT count(*) FROM " + table + " WHERE id = " + std::to_string(id)) == "1";
  }

  static PurchaseOrderStore* db_;
  static Context ctx_;
};

PurchaseOrderStore* DeletionTest::db_ = nullptr;
Context DeletionTest::ctx_;

TEST_F(DeletionTest, PreviewOfAQuotationWithAndWithoutItsPurchaseOrder) {
  quotation(200, "1507260200", {0, 1}, true);
  quotation(201, "1507260201");
  order(200, 200, "PO-200");
  line(200, 1);

  // A quotation that no purchase order follows still gets both scopes, the record first and the
  // chain second. The chain is listed as unavailable with a reason, so a page can explain the
  // choice instead of hiding it.
  DeletionPreview alone = preview("quotation", 201);
  EXPECT_EQ(alone.DocumentNumber, "1507260201");
  EXPECT_EQ(alone.DocumentNumberLabel, "Quotation number");
  EXPECT_EQ(alone.State, "issued");
  ASSERT_EQ(alone.Scopes.size(), 2u);
  EXPECT_EQ(alone.Scopes[0].Scope, "record");
  EXPECT_TRUE(alone.Scopes[0].Available);
  EXPECT_TRUE(alone.Scopes[0].Preserves.empty());
  ASSERT_EQ(alone.Scopes[0].Removes.size(), 1u);
  EXPECT_EQ(alone.Scopes[0].Removes[0].Label, "Quotation 1507260201");
  EXPECT_FALSE(alone.Scopes[1].Available);
  EXPECT_TRUE(alone.Scopes[1].RequiresChallenge);
  EXPECT_EQ(alone.Scopes[1].UnavailableReason,
            "This quotation has no connected purchase order, so whole-chain deletion would remove the same record.");

  DeletionPreview p = preview("quotation", 200);
  const std::string q = uuidOf("quotations", 200);
  // The quotation's own facts come first, then a group of keys for each purchase order with its id
  // in the key. Two revisions with a document on each give revisions=0%2C1 and
  // quotation_documents=2; the one line added above gives lines=1.
  EXPECT_EQ(p.Fingerprint, "v1;target=quotation;quotation_id=200;quotation_uuid=" + q +
                               ";quotation_number=1507260200;revisions=0%2C1;quotation_documents=2;"
                               "purchase_order_200_version=1;purchase_order_200_state=draft;"
                               "purchase_order_200_number=PO-200;purchase_order_200_documents=0;"
                               "purchase_order_200_history=0;purchase_order_200_lines=1");
  // Deleting only the quotation keeps its purchase order, and the preview must say so. The chain
  // scope moves that order from the preserved records to the removed ones, after the quotation.
  ASSERT_EQ(p.Scopes[0].Preserves.size(), 1u);
  EXPECT_EQ(p.Scopes[0].Preserves[0].Label, "Purchase order PO-200");
  EXPECT_EQ(p.Scopes[0].Preserves[0].SourceReference, "1507260200");
  EXPECT_TRUE(p.Scopes[1].Available);
  ASSERT_EQ(p.Scopes[1].Removes.size(), 2u);
  EXPECT_EQ(p.Scopes[1].Removes[0].Type, "quotation");
  EXPECT_EQ(p.Scopes[1].Removes[1].Type, "purchase_order");
  EXPECT_EQ(p.Scopes[1].Removes[0].DocumentVersions, 2);
}

TEST_F(DeletionTest, PreviewOfPurchaseOrders) {
  quotation(210, "1507260210");
  order(210, 210, "PO-210", true);
  order(211, 0);  // a never-linked draft without a number

  DeletionPreview live = preview("purchase_order", 210);
  EXPECT_EQ(live.DocumentNumber, "PO-210");
  EXPECT_EQ(live.DocumentNumberLabel, "Customer PO number");
  EXPECT_EQ(live.QuoteNumber, "1507260210");
  EXPECT_FALSE(live.SourceMissing);
  // Seen from the purchase order, its own identity, version and state lead and the quotation's
  // facts close the text. The same chain therefore has a different fingerprint for each target,
  // and one taken for the quotation can't be used to confirm the order.
  EXPECT_EQ(live.Fingerprint, "v1;target=purchase_order;purchase_order_id=210;purchase_order_uuid=" +
                                  uuidOf("purchase_orders", 210) +
                                  ";purchase_order_version=1;purchase_order_state=saved;purchase_order_number=PO-210;"
                                  "source_missing=false;source_revision=0;purchase_order_210_documents=0;"
                                  "purchase_order_210_history=0;purchase_order_210_lines=0;quotation_id=210;"
                                  "quotation_uuid=" +
                                  uuidOf("quotations", 210) +
                                  ";quotation_number=1507260210;revisions=0;quotation_documents=0");
  ASSERT_EQ(live.Scopes[0].Preserves.size(), 1u);
  EXPECT_EQ(live.Scopes[0].Preserves[0].Type, "quotation");
  EXPECT_TRUE(live.Scopes[1].Available);
  ASSERT_EQ(live.Scopes[1].Removes.size(), 2u);
  // Both records have id 210, so the type of the second entry is what shows that the quotation
  // comes first here too, whichever record was the target.
  EXPECT_EQ(live.Scopes[1].Removes[0].ID, 210);
  EXPECT_EQ(live.Scopes[1].Removes[1].Type, "purchase_order");

  DeletionPreview never = preview("purchase_order", 211);
  // With no customer number to type, the draft label built from the id takes the place of the
  // document number, here "Purchase order draft 211".
  EXPECT_EQ(never.DocumentNumber, "Purchase order draft 211");
  EXPECT_EQ(never.DocumentNumberLabel, "Draft label");
  EXPECT_TRUE(never.SourceMissing);
  // An order that was never linked reports its source as missing, with 0 as the revision, and
  // leaves out the quotation keys altogether instead of writing them empty.
  EXPECT_NE(never.Fingerprint.find(";source_missing=true;source_revision=0;"), std::string::npos);
  EXPECT_EQ(never.Fingerprint.find("quotation_"), std::string::npos);
  EXPECT_EQ(never.Scopes[0].Removes[0].Label, "Purchase order draft 211");
  EXPECT_FALSE(never.Scopes[1].Available);
  EXPECT_EQ(never.Scopes[1].UnavailableReason,
            "This purchase order already has no source quotation, so there is no chain to remove.");
  // The unavailable chain scope still lists what it would remove, which here is the order alone.
  ASSERT_EQ(never.Scopes[1].Removes.size(), 1u);
  EXPECT_EQ(never.Scopes[1].Removes[0].ID, 211);
}

TEST_F(DeletionTest, PreviewRefusals) {
  quotation(220, "1507260220");
  // The quotation is visible to this organization, but its only follower belongs to another.
  // Deleting it would touch a record the administrator has no say over, so even the preview
  // refuses.
  order(220, 220, "", false, kOtherOrg);

  auto foreign = PreviewDeletion(db_->store(), ctx_, {"quotation", 220, 1});
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(is(foreign.error(), ErrDeletionForeignOrganization));
  EXPECT_EQ(foreign.error().text(),
            "this quotation is still followed by a purchase order in another organization, so it cannot be deleted "
            "here");

  // Order 220 exists but belongs to the other organization, and the answer is the same "not found"
  // as for an id that doesn't exist. User 77 doesn't exist and actor 0 stands for no signed-in
  // user; both are refused like staff.
  struct Case {
    std::string name, type;
    std::int64_t id, actor;
    const Error* want;
  } cases[] = {
      {"staff", "purchase_order", 1, 2, &ErrDeletionRequiresAdmin},
      {"inactive admin", "purchase_order", 1, 3, &ErrDeletionRequiresAdmin},
      {"no such user", "purchase_order", 1, 77, &ErrDeletionRequiresAdmin},
      {"no actor", "purchase_order", 1, 0, &ErrDeletionRequiresAdmin},
      {"another organization's order", "purchase_order", 220, 1, &ErrDeletionTargetNotFound},
      {"no quotation", "quotation", 9999, 1, &ErrDeletionTargetNotFound},
      {"capital Q", "Quotation", 10, 1, &ErrDeletionRequestInvalid},
  };
  for (const auto& c : cases) {
    auto r = PreviewDeletion(db_->store(), ctx_, {c.type, c.id, c.actor});
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(is(r.error(), *c.want)) << c.name << ": " << r.error().text();
  }
  // The organization comes from the context and not from the input, so a context without one must
  // fail before anything is looked up.
  auto noOrg = PreviewDeletion(db_->store(), Context{}, {"quotation", 10, 1});
  ASSERT_FALSE(noOrg);
  EXPECT_EQ(noOrg.error().text(), "organization context is required for this operation");
}

TEST_F(DeletionTest, FingerprintFollowsTheChain) {
  quotation(230, "1507/26 230");
  order(230, 230);
  line(230, 1);
  const std::string po = "purchase_order_230_";
  // The cases run in order on one chain and build on each other: the second removes the line the
  // first added. An empty key means the change must leave the fingerprint alone, as renaming the
  // customer does.
  struct Case {
    std::string name, sql, key;
  } cases[] = {
      {"line added", "INSERT INTO purchase_order_items (purchase_order_id, line_number, quantity_scaled, "
                     "unit_price_minor) VALUES (230, 2, 10000, 5)",
       po + "lines"},
      {"line removed", "DELETE FROM purchase_order_items WHERE purchase_order_id = 230 AND line_number = 2",
       po + "lines"},
      {"PDF attached", "INSERT INTO purchase_order_documents (org_id, purchase_order_id, version, pdf_data, sha256, "
                       "size_bytes, uploaded_by) SELECT org_id, 230, 1, 'x', repeat('a', 64), 1, 1 "
                       "FROM purchase_orders WHERE id = 230",
       po + "documents"},
      {"revision issued", "INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, "
                          "recipient_address, subject, incoterm, validity_days, payment_term_days, lead_time_days, "
                          "discount_percent, tax_zone, tax_category, tax_rate_bps, tax_type, currency) VALUES "
                          "(2301, 230, 1, 'B', 'A', 'S', 'FOB', 30, 30, 14, 0, 'NonFTZ', '', 1100, 'Goods', 'IDR')",
       "revisions"},
      {"number set", "UPDATE purchase_orders SET po_number = 'PO 230' WHERE id = 230", po + "number"},
      {"customer renamed (not part of it)", "UPDATE customers SET legal_name = 'PT Baru' WHERE id = 50", ""},
  };
  std::string before = preview("quotation", 230).Fingerprint;
  for (const auto& c : cases) {
    db_->exec(c.sql);
    std::string after = preview("quotation", 230).Fingerprint;
    // The difference is taken from the previous case and not from the start, so each step is
    // judged by its own effect.
    auto changes = deletionFingerprintChanges(before, after);
    if (c.key.empty()) {
      EXPECT_TRUE(changes.empty()) << c.name;
    } else {
      // The expected key only has to be among the changes, since one statement may move other
      // facts of the chain as well.
      bool found = false;
      for (const auto& ch : changes) found = found || ch.Field == c.key;
      EXPECT_TRUE(found) << c.name << ": " << DeletionChainChangedError{changes}.Text();
    }
    before = after;
  }
  // The slash and the space of "1507/26 230" must be escaped in a stored fingerprint too, not only
  // in the helper's own test.
  EXPECT_NE(before.find("quotation_number=1507%2F26+230"), std::string::npos);
  EXPECT_NE(before.find(po + "number=PO+230"), std::string::npos);
  // Client 50 is shared by the quotations and orders of the suite, so its name is put back for the
  // tests that follow.
  db_->exec("UPDATE customers SET legal_name = 'PT Tujuh' WHERE id = 50");
}

TEST_F(DeletionTest, ChallengeIssue) {
  quotation(240, "1507260240");
  quotation(241, "1507260241");
  order(240, 240);
  DeletionPreview p = preview("quotation", 240);

  // A record deletion never needs letters, so asking for them is a bad request and not an
  // unavailable scope.
  auto record = CreateDeletionChallenge(db_->store(), ctx_, {"quotation", 240, "record", p.Fingerprint, 1});
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().text(), "deletion request is invalid: only whole-chain deletion asks for the challenge");

  // The fingerprint is current and the actor is allowed; it is the missing purchase order that
  // makes the chain scope unavailable, as its preview already says.
  auto lone = CreateDeletionChallenge(db_->store(), ctx_,
                                      {"quotation", 241, "chain", preview("quotation", 241).Fingerprint, 1});
  ASSERT_FALSE(lone);
  EXPECT_TRUE(is(lone.error(), ErrDeletionScopeUnavailable));

  auto staff = CreateDeletionChallenge(db_->store(), ctx_, {"quotation", 240, "chain", p.Fingerprint, 2});
  ASSERT_FALSE(staff);
  EXPECT_TRUE(is(staff.error(), ErrDeletionRequiresAdmin));

  // The clock is held still so that the expiry can be compared exactly with the start plus fifteen
  // minutes.
  const Time start = now();
  ScopedClock clock([start] { return start; });
  DeletionChallenge c = challenge("quotation", 240, p.Fingerprint);
  EXPECT_FALSE(c.ChainChanged);
  EXPECT_TRUE(isUUIDText(c.ID));
  EXPECT_EQ(c.Letters.size(), 10u);
  EXPECT_EQ(c.Fingerprint, p.Fingerprint);
  EXPECT_EQ(c.Scope, "chain");
  EXPECT_EQ(c.ExpiresAt, Time{start.point + 15min});
  // Only the digest of the letters is kept.
  EXPECT_EQ(value("SELECT letters_sha256 || '|' || fingerprint FROM deletion_challenges WHERE id = '" + c.ID + "'"),
            crypto::sha256_hex(c.Letters) + "|" + p.Fingerprint);

  // From here the fingerprint in p is out of date: the order has one line where the preview saw
  // none.
  line(240, 1);
  auto stale = CreateDeletionChallenge(db_->store(), ctx_, {"quotation", 240, "chain", p.Fingerprint, 1});
  // The call succeeds, and the change is reported inside its result. No challenge is stored for
  // the outdated fingerprint, so the count below stays at the one issued earlier.
  ASSERT_TRUE(stale) << stale.error().text();
  ASSERT_TRUE(stale->ChainChanged);
  EXPECT_TRUE(stale->ID.empty());
  ASSERT_EQ(stale->ChainChanged->Changes.size(), 1u);
  EXPECT_EQ(stale->ChainChanged->Changes[0].Field, "purchase_order_240_lines");
  EXPECT_EQ(value("SELECT count(*) FROM deletion_challenges WHERE target_id = 240"), "1");
}

TEST_F(DeletionTest, RecordDeletionOfAQuotationReleasesItsPurchaseOrder) {
  quotation(250, "1507260250", {0, 1});
  order(250, 250, "PO-250", true);
  // Moves the link to revision 1, so that the former revision checked below can't be mistaken for
  // the default of 0.
  db_->exec("UPDATE purchase_orders SET source_revision = 1 WHERE id = 250");
  const std::string quuid = uuidOf("quotations", 250);
  // Read after the update above, because the deletion is expected to raise the version by exactly
  // one from this point.
  const std::string version = value("SELECT version FROM purchase_orders WHERE id = 250");

  DeletionPreview p = preview("quotation", 250);
  DeletionConfirmInput in = confirmInput(p, "record");
  in.TypedNumber = "  1507260250 ";
  in.Reason = "  duplicate of 1507260249 ";
  in.ActorID = 1;
  // User 1 created the order, so only a different actor can show that the release and the audit
  // record who did the deletion.
  db_->exec("UPDATE users SET role = 'admin' WHERE id = 2");  // a second administrator does it
  in.ActorID = 2;
  auto r = confirm(in);
  // The role is put back before the first assertion that could end the test, because other tests
  // count on user 2 being staff.
  db_->exec("UPDATE users SET role = 'staff' WHERE id = 2");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_FALSE(r->ChainChanged);
  ASSERT_FALSE(r->ChallengeProblem);
  ASSERT_EQ(r->Removed.size(), 1u);
  EXPECT_EQ(r->Removed[0].Type, "quotation");
  ASSERT_EQ(r->AuditIDs.size(), 1u);

  EXPECT_FALSE(exists("quotations", 250));
  EXPECT_EQ(value("SELECT count(*) FROM quotation_revisions WHERE quotation_id = 250"), "0");
  // Releasing the order clears the live link but copies the quotation's id, UUID, number and
  // revision into the former_ columns, and the order stays saved. The "t" is the check that
  // quotation_id is NULL.
  EXPECT_EQ(value("SELECT concat_ws('|', state, quotation_id IS NULL, former_quotation_id, former_quotation_uuid, "
                  "former_quote_number, former_source_revision, source_revision, updated_by, version) "
                  "FROM purchase_orders WHERE id = 250"),
            "saved|t|250|" + quuid + "|1507260250|1|1|2|" + std::to_string(std::stoll(version) + 1));
  // The typed spaces around the reason are gone. A quotation has no source, and the blank between
  // two bars shows it is stored as an empty string, since concat_ws would skip a NULL.
  EXPECT_EQ(value("SELECT concat_ws('|', target_type, target_id, target_uuid, document_number, source_reference, "
                  "scope, reason, actor) FROM deletion_audits WHERE id = " +
                  std::to_string(r->AuditIDs[0])),
            "quotation|250|" + quuid + "|1507260250||record|duplicate of 1507260249|2");

  // Released, the order names its former quotation and has no chain left.
  DeletionPreview released = preview("purchase_order", 250);
  EXPECT_EQ(released.QuoteNumber, "1507260250");
  EXPECT_EQ(released.Scopes[0].Removes[0].SourceReference, "1507260250");
  EXPECT_TRUE(released.SourceMissing);
  EXPECT_FALSE(released.Scopes[1].Available);
}

TEST_F(DeletionTest, ChainDeletionOfAPurchaseOrderWithItsQuotation) {
  quotation(260, "1507260260", {0}, true);
  order(260, 260, "po-260");
  line(260, 1);
  db_->exec("INSERT INTO purchase_order_documents (org_id, purchase_order_id, version, pdf_data, sha256, size_bytes, "
            "uploaded_by) SELECT org_id, 260, 1, 'x', repeat('a', 64), 1, 1 FROM purchase_orders WHERE id = 260");

  DeletionPreview p = preview("purchase_order", 260);
  // Issuing a second challenge doesn't cancel the first. The third is issued for the quotation,
  // the other member of the same chain. Confirming with the second must clear all three, or
  // leftovers would outlive the records they refer to.
  DeletionChallenge first = challenge("purchase_order", 260, p.Fingerprint);
  DeletionChallenge second = challenge("purchase_order", 260, p.Fingerprint);
  DeletionChallenge ofQuotation = challenge("quotation", 260, preview("quotation", 260).Fingerprint);

  DeletionConfirmInput in = confirmInput(p, "chain", &second);
  in.TypedNumber = "PO-260";  // typed in another case
  // The confirmation must take the letters in lower case and with spaces around them, the same
  // tolerance the digest helper has.
  in.ChallengeLetters = "  " + text::to_lower(second.Letters) + " ";
  auto r = confirm(in);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_FALSE(r->ChallengeProblem) << r->ChallengeProblem->text();
  ASSERT_EQ(r->Removed.size(), 2u);
  EXPECT_EQ(r->Removed[0].Type, "quotation");
  EXPECT_EQ(r->Removed[1].Type, "purchase_order");
  ASSERT_EQ(r->AuditIDs.size(), 2u);
  // The audit rows are written in the plan's order, so the quotation's id is the lower one. That
  // is why the newest-first list below starts with the purchase order.
  EXPECT_LT(r->AuditIDs[0], r->AuditIDs[1]);

  EXPECT_FALSE(exists("purchase_orders", 260));
  EXPECT_FALSE(exists("quotations", 260));
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_items WHERE purchase_order_id = 260"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM purchase_order_documents WHERE purchase_order_id = 260"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM deletion_challenges WHERE id IN ('" + first.ID + "', '" + second.ID + "', '" +
                  ofQuotation.ID + "')"),
            "0");

  auto audits = ListDeletionAudits(db_->store(), ctx_, 2);
  ASSERT_TRUE(audits) << audits.error().text();
  ASSERT_EQ(audits->size(), 2u);
  EXPECT_EQ((*audits)[0].ID, r->AuditIDs[1]);
  // The audit keeps the number as the record had it, "po-260", and not as the administrator typed
  // it.
  EXPECT_EQ((*audits)[0].DocumentNumber, "po-260");
  EXPECT_EQ((*audits)[0].SourceReference, "1507260260");
  EXPECT_EQ((*audits)[0].Scope, "chain");
  EXPECT_EQ((*audits)[1].TargetType, "quotation");
}

TEST_F(DeletionTest, RefusedConfirmationsLeaveEverything) {
  quotation(270, "1507260270");
  order(270, 270, "PO-270");
  quotation(271, "1507260271");
  order(271, 271);
  DeletionPreview p = preview("purchase_order", 270);
  DeletionChallenge c = challenge("purchase_order", 270, p.Fingerprint);
  DeletionChallenge ofQuotation = challenge("quotation", 270, preview("quotation", 270).Fingerprint);
  DeletionChallenge elsewhere = challenge("purchase_order", 271, preview("purchase_order", 271).Fingerprint);

  // Each case takes a confirmation that would succeed and spoils it. A non-empty wantError expects
  // a failed call with exactly that text; otherwise the call must succeed and carry the named
  // challenge problem.
  struct Case {
    std::string name;
    std::function<void(DeletionConfirmInput&)> edit;
    std::string wantError;          // an error with this text
    const Error* wantProblem = nullptr;  // or this challenge problem
  } cases[] = {
      {"scope with a capital", [](auto& in) { in.Scope = "Chain"; },
       "deletion request is invalid: unknown scope \"Chain\""},
      {"blank reason", [](auto& in) { in.Reason = " \t "; }, "a permanent deletion needs a reason"},
      {"501 characters", [](auto& in) {
         in.Reason.clear();
         // The limit counts code points: 501 of these are 1002 bytes, and the matching test with
         // 500 of them is accepted.
         for (int i = 0; i < 501; ++i) in.Reason += "é";
       }, "deletion request is invalid: the reason must be at most 500 characters"},
      {"wrong number", [](auto& in) { in.TypedNumber = "PO-271"; },
       "the typed document number does not match the selected record"},
      {"staff", [](auto& in) { in.ActorID = 2; }, "permanently deleting a record requires an administrator"},
      {"no challenge", [](auto& in) { in.ChallengeID = " "; }, "", &ErrDeletionChallengeRequired},
      {"not UUID text", [](auto& in) { in.ChallengeID = "abc"; }, "", &ErrDeletionChallengeInvalid},
      {"unknown challenge", [](auto& in) { in.ChallengeID = "0f8fad5b-d9cb-469f-a165-70867728950e"; }, "",
       &ErrDeletionChallengeInvalid},
      {"one letter changed", [&](auto& in) {
         in.ChallengeLetters = c.Letters;
         // Picks a letter sure to differ from the issued one: A becomes B, and any other letter
         // becomes A.
         in.ChallengeLetters[0] = in.ChallengeLetters[0] == 'A' ? 'B' : 'A';
       }, "", &ErrDeletionChallengeInvalid},
      {"the quotation's challenge", [&](auto& in) {
         // Id and letters belong together and the chain is the same, but this challenge was issued
         // for the quotation, and a challenge holds only for the target it names.
         in.ChallengeID = ofQuotation.ID;
         in.ChallengeLetters = ofQuotation.Letters;
       }, "", &ErrDeletionChallengeInvalid},
      {"upper-case id of another chain's challenge", [&](auto& in) {
         // The upper-case id is well-formed UUID text, so the refusal must come from the challenge
         // belonging to another target and must be the ordinary invalid answer, not a failed call.
         in.ChallengeID = text::to_upper(elsewhere.ID);
         in.ChallengeLetters = elsewhere.Letters;
       }, "", &ErrDeletionChallengeInvalid},
  };
  for (const auto& tc : cases) {
    // The input is rebuilt for each case, so one edit can't leak into the next and hide which
    // check refused it.
    DeletionConfirmInput in = confirmInput(p, "chain", &c);
    tc.edit(in);
    auto r = confirm(in);
    if (!tc.wantError.empty()) {
      ASSERT_FALSE(r) << tc.name;
      EXPECT_EQ(r.error().text(), tc.wantError) << tc.name;
    } else {
      ASSERT_TRUE(r) << tc.name << ": " << r.error().text();
      ASSERT_TRUE(r->ChallengeProblem) << tc.name;
      EXPECT_TRUE(is(*r->ChallengeProblem, *tc.wantProblem)) << tc.name << ": " << r->ChallengeProblem->text();
      EXPECT_TRUE(r->Removed.empty());
    }
  }
  EXPECT_TRUE(exists("purchase_orders", 270));
  EXPECT_TRUE(exists("quotations", 270));
  // All three challenges are still there: neither wrong letters nor a wrong target uses a
  // challenge up, so a mistyped answer can be corrected.
  EXPECT_EQ(value("SELECT count(*) FROM deletion_challenges WHERE target_id IN (270, 271)"), "3");
  EXPECT_EQ(value("SELECT count(*) FROM deletion_audits WHERE target_id IN (270, 271)"), "0");

  // A record deletion ignores the challenge it is handed: another chain's challenge stays.
  DeletionConfirmInput record = confirmInput(p, "record");
  // The scope is the record, so these fields must be neither checked nor used up. If they were
  // checked, this other chain's challenge would make the deletion fail.
  record.ChallengeID = elsewhere.ID;
  record.ChallengeLetters = elsewhere.Letters;
  auto done = confirm(record);
  ASSERT_TRUE(done) << done.error().text();
  ASSERT_EQ(done->Removed.size(), 1u);
  EXPECT_EQ(value("SELECT count(*) FROM deletion_challenges WHERE id = '" + elsewhere.ID + "'"), "1");
  // Its own chain's challenges went with the deletion.
  EXPECT_EQ(value("SELECT count(*) FROM deletion_challenges WHERE target_id = 270"), "0");
}

TEST_F(DeletionTest, NeverLinkedDraftAndReasonLimits) {
  order(280, 0);
  order(281, 0);
  DeletionPreview p = preview("purchase_order", 280);
  DeletionConfirmInput in = confirmInput(p, "record");
  // Exactly 500 characters, the longest reason allowed, though it takes 1000 bytes. The refusals
  // in the loop below must therefore come from the typed number and not from the reason.
  in.Reason.clear();
  for (int i = 0; i < 500; ++i) in.Reason += "é";
  // With neither a PO number nor a source, typing nothing must not be enough.
  for (const char* typed : {"", "   ", "280"}) {
    in.TypedNumber = typed;
    auto blank = confirm(in);
    ASSERT_FALSE(blank) << typed;
    EXPECT_TRUE(is(blank.error(), ErrDeletionNumberMismatch)) << blank.error().text();
  }
  EXPECT_TRUE(exists("purchase_orders", 280));
  // The typed text is compared with "Purchase order draft 280" after trimming and without regard
  // to case. The bare id is not enough, as the loop above shows.
  in.TypedNumber = " purchase ORDER draft 280 ";
  auto r = confirm(in);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->AuditIDs.size(), 1u);
  // The draft label is only for typing: the audit stores an empty number and an empty source,
  // hence the two bars with nothing before them, followed by the 500 characters of the reason.
  EXPECT_EQ(value("SELECT concat_ws('|', document_number, source_reference, char_length(reason)) FROM deletion_audits "
                  "WHERE id = " +
                  std::to_string(r->AuditIDs[0])),
            "||500");

  DeletionPreview other = preview("purchase_order", 281);
  DeletionConfirmInput typed = confirmInput(other, "record");
  typed.TypedNumber = "x";
  auto refused = confirm(typed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), ErrDeletionNumberMismatch));
}

TEST_F(DeletionTest, ChangedChainAndStaleChallenge) {
  quotation(290, "1507260290");
  order(290, 290, "PO-290");
  DeletionPreview p = preview("quotation", 290);
  DeletionChallenge c = challenge("quotation", 290, p.Fingerprint);
  // Changes the chain after both the preview and the challenge were taken, so both now hold the
  // old fingerprint.
  line(290, 1);

  auto r = confirm(confirmInput(p, "chain", &c));
  ASSERT_TRUE(r) << r.error().text();
  // A changed chain is answered as such, with the line count going from 0 to 1, even though the
  // challenge itself has neither expired nor been mistyped.
  ASSERT_TRUE(r->ChainChanged);
  ASSERT_EQ(r->ChainChanged->Changes.size(), 1u);
  EXPECT_EQ(r->ChainChanged->Changes[0].Label, "Purchase order 290 lines");
  EXPECT_EQ(r->ChainChanged->Changes[0].Before, "0");
  EXPECT_EQ(r->ChainChanged->Changes[0].After, "1");
  EXPECT_TRUE(r->Removed.empty());
  EXPECT_TRUE(exists("purchase_orders", 290));

  // A fresh preview is not enough: the old challenge was issued against the old chain.
  DeletionPreview fresh = preview("quotation", 290);
  // The preview is current here, but the challenge keeps the fingerprint it was issued for. The
  // answer is again the changed chain and not an invalid challenge, so the administrator sees what
  // moved.
  auto stale = confirm(confirmInput(fresh, "chain", &c));
  ASSERT_TRUE(stale) << stale.error().text();
  ASSERT_TRUE(stale->ChainChanged);
  EXPECT_EQ(stale->ChainChanged->Changes[0].Field, "purchase_order_290_lines");
  EXPECT_TRUE(exists("quotations", 290));

  DeletionChallenge renewed = challenge("quotation", 290, fresh.Fingerprint);
  auto done = confirm(confirmInput(fresh, "chain", &renewed));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->Removed.size(), 2u);
  // The outdated challenge goes together with the one that was used.
  EXPECT_EQ(value("SELECT count(*) FROM deletion_challenges WHERE target_id = 290"), "0");
}

TEST_F(DeletionTest, ChallengeExpiresAfterFifteenMinutes) {
  quotation(300, "1507260300");
  order(300, 300);
  quotation(301, "1507260301");
  order(301, 301);
  const Time start = now();
  // The clock function reads this through a reference, so assigning a new offset moves the time
  // for all later calls without any waiting.
  std::chrono::microseconds offset{0};
  ScopedClock clock([&] { return Time{start.point + offset}; });

  DeletionPreview late = preview("quotation", 300);
  DeletionChallenge c = challenge("quotation", 300, late.Fingerprint);
  // The second challenge is issued one minute later and so runs out at minute 16, which leaves it
  // valid while the first expires.
  offset = 1min;
  DeletionPreview inTime = preview("quotation", 301);
  DeletionChallenge d = challenge("quotation", 301, inTime.Fingerprint);

  // Exactly the lifetime of the first challenge: the moment of expiry already counts as expired.
  offset = 15min;
  auto expired = confirm(confirmInput(late, "chain", &c));
  ASSERT_TRUE(expired) << expired.error().text();
  ASSERT_TRUE(expired->ChallengeProblem);
  EXPECT_EQ(expired->ChallengeProblem->text(), "the deletion challenge has expired");
  // The refusal deletes nothing of the chain, yet the expired challenge itself is dropped, and
  // that removal must survive the refused confirmation.
  EXPECT_EQ(value("SELECT count(*) FROM deletion_challenges WHERE id = '" + c.ID + "'"), "0");
  EXPECT_TRUE(exists("quotations", 300));

  // Minute 15 and 59 seconds, one second before the second challenge runs out.
  offset = 1min + 14min + 59s;
  auto ok = confirm(confirmInput(inTime, "chain", &d));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_FALSE(ok->ChallengeProblem);
  EXPECT_EQ(ok->Removed.size(), 2u);
}

TEST_F(DeletionTest, ExpiredChallengesArePurgedByTheNextStep) {
  quotation(310, "1507260310");
  order(310, 310);
  const Time start = now();
  std::chrono::microseconds offset{0};
  ScopedClock clock([&] { return Time{start.point + offset}; });
  DeletionChallenge c = challenge("quotation", 310, preview("quotation", 310).Fingerprint);
  offset = 16min;
  // The preview is of an unrelated purchase order: the purge covers the organization's expired
  // challenges and not just those of the record being looked at.
  preview("purchase_order", 1);
  EXPECT_EQ(value("SELECT count(*) FROM deletion_challenges WHERE id = '" + c.ID + "'"), "0");
}

TEST_F(DeletionTest, TargetGoneBeforeConfirmation) {
  order(320, 0, "PO-320");
  DeletionPreview p = preview("purchase_order", 320);
  db_->exec("DELETE FROM purchase_orders WHERE id = 320");
  auto r = confirm(confirmInput(p, "record"));
  ASSERT_FALSE(r);
  // A vanished target is a plain error. It is not reported as a changed chain, because there is no
  // record left to compare the fingerprint with.
  EXPECT_EQ(r.error().text(), "deletion target not found");
}

// A second deletion of one chain waits for the first, then reads the chain as the first left it.
TEST_F(DeletionTest, ConfirmationWaitsForTheChainLock) {
  quotation(330, "1507260330");
  order(330, 330, "PO-330");
  DeletionPreview p = preview("purchase_order", 330);

  auto pool = db_->store().PoolOrError();
  ASSERT_TRUE(pool);
  // This transaction plays the first deletion. The locks it takes last until it commits, so it
  // must stay open while the second one tries.
  auto holder = (*pool)->begin();
  ASSERT_TRUE(holder);
  // The quotation target shares the root of its purchase order's chain.
  ASSERT_TRUE(lockDeletionChain(*holder, db_->store().ConfigSchema(), db_->orgID(), 330, "quotation"));

  std::atomic<bool> finished = false;
  // A placeholder that counts as a failure with its own text, so a thread that never ran could not
  // pass for the expected refusal.
  Result<DeletionResult> second = fail("not run");
  std::thread t([&] {
    second = confirm(confirmInput(p, "record"));
    finished = true;
  });
  // Gives the confirmation time to reach the lock. If it had gone through without waiting, it
  // would have finished by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(finished.load());
  // Runs inside the transaction that holds the locks, so the waiting confirmation can't see the
  // deletion before the commit.
  ASSERT_TRUE(holder->query("DELETE FROM " + db_->store().ConfigSchema() + ".purchase_orders WHERE id = 330"));
  // The commit makes the deletion visible and releases the locks in one step, which lets the other
  // thread go on.
  ASSERT_TRUE(holder->commit());
  t.join();
  ASSERT_FALSE(second);
  // The confirmation must load the chain after it has the lock. With facts read before waiting it
  // would try to delete an order that is already gone.
  EXPECT_TRUE(is(second.error(), ErrDeletionTargetNotFound)) << second.error().text();
}

// Deletions of one chain started from both its members at once, some releasing the chain and some
// removing it: each ends deleted, refused as changed or finds its target gone, never deadlocked.
TEST_F(DeletionTest, RacingDeletionsOfOneChainNeverDeadlock) {
  for (int round = 0; round < 8; ++round) {
    // A fresh chain for each round, ids 400 to 407, since the round before has removed or released
    // its own.
    const std::int64_t q = 400 + round;
    quotation(q, std::to_string(1507260000 + q));
    order(q, q, "PO-" + std::to_string(q));
    struct Racer {
      std::string type;
      std::string scope;
    };
    const std::vector<Racer> racers = {{"quotation", "chain"},
                                       {"purchase_order", "chain"},
                                       {"quotation", "record"},
                                       {"purchase_order", "record"}};
    // All previews and challenges are taken before any thread starts, so the four racers hold
    // fingerprints of the same untouched chain.
    std::vector<DeletionConfirmInput> inputs;
    for (const auto& racer : racers) {
      DeletionPreview p = preview(racer.type, q);
      DeletionChallenge c;
      if (racer.scope == "chain") c = challenge(racer.type, q, p.Fingerprint);
      inputs.push_back(confirmInput(p, racer.scope, racer.scope == "chain" ? &c : nullptr));
    }
    std::vector<Result<DeletionResult>> results(inputs.size(), fail("not run"));
    // A simple starting gate: each thread counts itself in and spins until all four have arrived,
    // so that the confirmations overlap as much as possible.
    std::atomic<int> ready = 0;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < inputs.size(); ++i)
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < static_cast<int>(inputs.size())) std::this_thread::yield();
        // The results were sized beforehand and each thread writes only its own element, so no
        // mutex is needed; they are read after the joins.
        results[i] = confirm(inputs[i]);
      });
    for (auto& t : threads) t.join();

    int deleted = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto& r = results[i];
      if (!r) {
        // A loser may find its record already deleted, or still there but without a chain because
        // a record deletion took the other member. Any other error, a deadlock reported by the
        // database included, fails the test.
        EXPECT_TRUE(is(r.error(), ErrDeletionTargetNotFound) || is(r.error(), ErrDeletionScopeUnavailable))
            << "round " << round << " racer " << i << ": " << r.error().text();
        continue;
      }
      // A successful call that removed nothing must say why, either through the changed chain or
      // through a problem with its challenge.
      if (!r->Removed.empty())
        ++deleted;
      else
        EXPECT_TRUE(r->ChainChanged || r->ChallengeProblem) << "round " << round << " racer " << i;
    }
    // Whichever racer gets the lock first finds the chain just as its preview saw it, so at least
    // one has to succeed.
    EXPECT_GE(deleted, 1) << "round " << round;
  }
}

TEST_F(DeletionTest, AuditListIsCapped) {
  // Adds 520 audit rows for the store's own organization, twenty more than one call may return.
  db_->exec(R"(
    INSERT INTO deletion_audits (org_id, target_type, target_id, target_uuid, scope, reason, actor)
      SELECT o.id, 'quotation', 20000 + g, gen_random_uuid(), 'record', 'bulk', 1
      FROM organizations o, generate_series(1, 520) g WHERE o.id <> '00000000-0000-4000-8000-000000000099';
  )");
  auto audits = ListDeletionAudits(db_->store(), ctx_, 1000000);
  ASSERT_TRUE(audits) << audits.error().text();
  EXPECT_EQ(audits->size(), static_cast<std::size_t>(kDeletionAuditLimitMax));
}

TEST_F(DeletionTest, AuditListIsTheOrganizationsNewestFirst) {
  // The 55 rows get targets 9001 to 9055, five more than the default limit. The other
  // organization's row is inserted last and so is the newest of all: without the filter by
  // organization it would head the list.
  db_->exec(R"(
    INSERT INTO deletion_audits (org_id, target_type, target_id, target_uuid, scope, reason, actor)
      SELECT o.id, 'quotation', 9000 + g, gen_random_uuid(), 'record', 'bulk', 1
      FROM organizations o, generate_series(1, 55) g WHERE o.id <> '00000000-0000-4000-8000-000000000099';
    INSERT INTO deletion_audits (org_id, target_type, target_id, target_uuid, scope, reason, actor)
      VALUES ('00000000-0000-4000-8000-000000000099', 'quotation', 9999, gen_random_uuid(), 'record', 'other', 1);
  )");
  // A limit of 0 asks for the default of 50. Rows left by earlier tests don't matter, since the 55
  // just added are newer.
  auto audits = ListDeletionAudits(db_->store(), ctx_, 0);
  ASSERT_TRUE(audits) << audits.error().text();
  ASSERT_EQ(audits->size(), 50u);
  // Each id must be strictly lower than the one before it, which rules out repeated rows as well
  // as a wrong order.
  for (std::size_t i = 1; i < audits->size(); ++i) EXPECT_GT((*audits)[i - 1].ID, (*audits)[i].ID);
  for (const auto& a : *audits) EXPECT_NE(a.TargetID, 9999);
  EXPECT_EQ((*audits)[0].TargetID, 9055);
}

}  // namespace
}  // namespace kivo::store
