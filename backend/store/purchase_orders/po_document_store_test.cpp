/*
 * Runs the customer PO document functions against one database that the whole suite shares, and
 * checks both what they return and what the tables hold afterwards. Rows outlive the test that
 * wrote them, so the tests that store documents each use a different purchase order: 1, 2, 4, 5
 * and 6. Order 2 must still have no document when the refusals run, which puts them before the
 * test that stores a cleaned name there. Uploads are tiny PDFs built in memory, where a changed
 * tag is enough to give different bytes and a different hash. The file name cleaning is tested
 * without a database.
 */
#include "backend/store/purchase_orders/po_document_store.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "backend/pdf_structure/pdf_structure.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "backend/store/purchase_orders/test_purchase_orders.h"
#include "base/crypto.h"

namespace kivo::store {
namespace {

using testsupport::PurchaseOrderStore;

// A small PDF that the structure check accepts; tag makes the bytes differ between uploads.
std::string pdf(const std::string& tag) {
  // Object 1 is the catalog and points at object 2, the empty page tree that carries the tag. The
  // tag sits inside a PDF string, so it should hold no unbalanced parentheses. Another object here
  // also means raising the two fixed counts of 3 below, in the xref header and in /Size.
  const std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                           "<< /Type /Pages /Kids [] /Count 0 /Tag (" + tag + ") >>"};
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the object's own "N 0
    // obj". The header is 9 bytes and object 1 takes 49, which gives offsets 9 and 58.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The table counts 3 entries: the free entry for object 0, written here, and the two objects.
  out += "xref\n0 3\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    // An xref entry is exactly 20 bytes: ten digits, a space, 00000, a space, n, a space and the
    // newline. With the terminating null that makes 21, which fits the buffer.
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  // startxref gives the byte position of the word xref, which is why that position was saved
  // before the table was appended.
  return out + "trailer\n<< /Root 1 0 R /Size 3 >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// Holds the shared database and the helpers that act in its own organization. The members are
// static because the suite setup and the captureless lambdas in the tests use them without a
// fixture object.
class PurchaseOrderDocumentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Order 1 is not inserted below, so it has to come with the PurchaseOrderStore. The statements
    // depend on their order: order 2 is selected from organizations with no filter, so it must be
    // inserted while there is one organization. After 'Other' exists the same select would give
    // two rows with id 2, which is why later inserts filter on the name.
    db_ = new PurchaseOrderStore("po_docs");
    // Purchase order 2 is a saved order; 3 belongs to another organization.
    db_->exec(R"(
      INSERT INTO quotations (id, quote_number, customer_id) VALUES (11, '1507260002', 50);
      INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name,
          received_date, currency, tax_zone, created_by, updated_by, state, po_number, po_number_key, saved_at, saved_by)
        SELECT 2, id, 11, 0, 50, 'PT Tujuh', DATE '2026-03-06', 'IDR', 'NonFTZ', 1, 1, 'saved', 'PO-2', 'po-2', NOW(), 1
        FROM organizations;
      INSERT INTO organizations (id, name) VALUES ('00000000-0000-4000-8000-000000000099', 'Other');
      INSERT INTO purchase_orders (id, org_id, customer_id, customer_name, received_date, currency, tax_zone,
          created_by, updated_by)
        VALUES (3, '00000000-0000-4000-8000-000000000099', 50, 'PT Tujuh', DATE '2026-03-07', 'IDR', 'NonFTZ', 1, 1);
      INSERT INTO purchase_order_documents (org_id, purchase_order_id, version, pdf_data, sha256, size_bytes,
          uploaded_by)
        VALUES ('00000000-0000-4000-8000-000000000099', 3, 1, 'x', repeat('a', 64), 1, 1);
    )");
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  static Context ctx() { return WithOrgID({}, db_->orgID()); }
  // Uploads as user 1. Tests that need another uploader or another context call the store function
  // directly.
  static Result<PurchaseOrderDocument> attach(std::int64_t po, const std::string& data, std::string name = "po.pdf") {
    return AttachPurchaseOrderDocument(db_->store(), ctx(), {po, kivo::Bytes{data}, std::move(name), 1});
  }
  // The purchase order's own version column, not a document version; it shows whether a document
  // call wrote to the order.
  static std::int64_t version(std::int64_t po) {
    return std::stoll(db_->value("SELECT version FROM purchase_orders WHERE id = " + std::to_string(po)));
  }
  static PurchaseOrderStore* db_;
};
PurchaseOrderStore* PurchaseOrderDocumentTest::db_ = nullptr;

// Follows order 1 through upload, replacement, removal, a new upload and a failed one. The steps
// build on each other, since each expected version number counts the uploads before it.
TEST_F(PurchaseOrderDocumentTest, VersionsReplaceRemoveAndContinueNumbering) {
  // Read before the first upload, to be compared after the last step.
  const std::int64_t poVersion = version(1);
  auto first = attach(1, pdf("one"));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->Version, 1);
  EXPECT_TRUE(first->Active);
  EXPECT_EQ(first->SHA256, crypto::sha256_hex(pdf("one")));
  EXPECT_EQ(first->SizeBytes, static_cast<std::int64_t>(pdf("one").size()));
  EXPECT_EQ(first->ContentType, "application/pdf");
  // 36 characters is the text form of a UUID: 32 hex digits and 4 hyphens.
  EXPECT_EQ(first->UUID.size(), 36u);
  EXPECT_FALSE(first->UploadedAt.is_zero());

  auto second = attach(1, pdf("two"));
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->Version, 2);

  auto state = GetPurchaseOrderDocumentState(db_->store(), ctx(), 1);
  ASSERT_TRUE(state) << state.error().text();
  ASSERT_EQ(state->Versions.size(), 2u);
  // Versions are listed newest first, so index 0 is version 2 and index 1 is the replaced version
  // 1.
  EXPECT_EQ(state->Versions[0].Version, 2);
  EXPECT_TRUE(state->Versions[0].Data.data.empty());  // the state read leaves the bytes out
  EXPECT_FALSE(state->Versions[1].Active);
  // Replacing and removing leave different marks: a version closed by a newer upload has
  // ReplacedAt and no RemovedAt. The removal further down checks the reverse.
  EXPECT_TRUE(state->Versions[1].ReplacedAt.has_value());
  EXPECT_FALSE(state->Versions[1].RemovedAt.has_value());
  ASSERT_TRUE(state->Document.has_value());
  EXPECT_EQ(state->Document->Version, 2);

  auto active = GetActivePurchaseOrderDocument(db_->store(), ctx(), 1);
  ASSERT_TRUE(active) << active.error().text();
  EXPECT_EQ(active->Data.data, pdf("two"));

  // Order 1, removed by user 2, confirmed. User 2 differs from the uploader, so RemovedBy cannot
  // pass by echoing UploadedBy.
  auto removed = RemovePurchaseOrderDocument(db_->store(), ctx(), {1, 2, true});
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(removed->Version, 2);
  EXPECT_FALSE(removed->Active);
  EXPECT_TRUE(removed->RemovedAt.has_value());
  EXPECT_EQ(removed->RemovedBy, 2);
  EXPECT_FALSE(removed->ReplacedAt.has_value());
  EXPECT_TRUE(is(GetActivePurchaseOrderDocument(db_->store(), ctx(), 1).error(), ErrCustomerPODocumentNotFound));

  auto third = attach(1, pdf("three"));
  ASSERT_TRUE(third) << third.error().text();
  // Numbering goes on from the highest version kept, not from the active one. Version 2 was
  // removed and nothing is active, yet the next upload is 3.
  EXPECT_EQ(third->Version, 3);

  // An insert that fails after the active version was closed rolls the closing back too.
  auto failed = AttachPurchaseOrderDocument(db_->store(), ctx(), {1, kivo::Bytes{pdf("four")}, "po.pdf", 999});
  // Uploader 999 is positive, so the check that refuses 0 does not stop it, and the error has to
  // carry the prefix of the storing step.
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("store purchase order document: ")) << failed.error().text();
  EXPECT_EQ(GetActivePurchaseOrderDocument(db_->store(), ctx(), 1)->Version, 3);

  // Every version stays readable with its own bytes and marks.
  auto old = GetPurchaseOrderDocumentVersion(db_->store(), ctx(), 1, 2);
  ASSERT_TRUE(old) << old.error().text();
  EXPECT_EQ(old->Data.data, pdf("two"));
  EXPECT_EQ(old->RemovedBy, 2);
  EXPECT_EQ(GetPurchaseOrderDocumentVersion(db_->store(), ctx(), 1, 1)->Data.data, pdf("one"));

  EXPECT_EQ(version(1), poVersion) << "documents never write the purchase order";
}

TEST_F(PurchaseOrderDocumentTest, Refusals) {
  const Store& s = db_->store();
  // One refused call with the error it must give. An empty text means the wording is not compared,
  // only the sentinel. The sentinels are namespace-level constants, so the pointers stay valid.
  struct Case {
    const char* name;
    Result<PurchaseOrderDocument> got;
    std::string text;
    const Error* sentinel;
  };
  // Missing actors and bad version numbers wrap the same sentinel as a broken PDF, so only the
  // detail after this prefix tells them apart. The calls run while the table below is being built,
  // before the loop checks the first result. Removing without confirmation from order 2, which has
  // no document, shows that confirmation is checked before the document is looked up.
  const std::string invalid = "the customer PO document is not a valid PDF";
  // Purchase order 2 has nothing attached yet.
  Case cases[] = {
      {"attach to no id", attach(0, pdf("x")), "purchase order not found", &ErrPurchaseOrderNotFound},
      {"attach to another organization", attach(3, pdf("x")), "purchase order not found", &ErrPurchaseOrderNotFound},
      {"attach to a missing order", attach(999, pdf("x")), "purchase order not found", &ErrPurchaseOrderNotFound},
      {"attach without uploader", AttachPurchaseOrderDocument(s, ctx(), {1, kivo::Bytes{pdf("x")}, "a.pdf", 0}),
       invalid + ": the uploader is required", &pdf_structure::ErrCustomerPOInvalidPDF},
      {"attach bytes that are no PDF", attach(1, "hello"), "", &pdf_structure::ErrCustomerPOInvalidPDF},
      {"remove unconfirmed with nothing attached", RemovePurchaseOrderDocument(s, ctx(), {2, 1, false}),
       "confirm removing the customer PO PDF", &ErrCustomerPORemovalUnconfirmed},
      {"remove with nothing active", RemovePurchaseOrderDocument(s, ctx(), {2, 1, true}),
       "customer PO document not found", &ErrCustomerPODocumentNotFound},
      {"remove without actor", RemovePurchaseOrderDocument(s, ctx(), {2, 0, true}), invalid + ": the actor is required",
       &pdf_structure::ErrCustomerPOInvalidPDF},
      {"remove from another organization", RemovePurchaseOrderDocument(s, ctx(), {3, 1, true}),
       "customer PO document not found", &ErrCustomerPODocumentNotFound},
      {"read another organization's version", GetPurchaseOrderDocumentVersion(s, ctx(), 3, 1),
       "customer PO document not found", &ErrCustomerPODocumentNotFound},
      {"read another organization's active", GetActivePurchaseOrderDocument(s, ctx(), 3),
       "customer PO document not found", &ErrCustomerPODocumentNotFound},
      {"read a version that does not exist", GetPurchaseOrderDocumentVersion(s, ctx(), 2, 7),
       "customer PO document not found", &ErrCustomerPODocumentNotFound},
      {"read version 0", GetPurchaseOrderDocumentVersion(s, ctx(), 1, 0), invalid + ": document version must be positive",
       &pdf_structure::ErrCustomerPOInvalidPDF},
      {"read with no id", GetActivePurchaseOrderDocument(s, ctx(), -1), "customer PO document not found",
       &ErrCustomerPODocumentNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to stop the test here, because the checks below read the error and a success has none.
    ASSERT_FALSE(c.got);
    if (!c.text.empty()) {
      EXPECT_EQ(c.got.error().text(), c.text);
    }
    EXPECT_TRUE(is(c.got.error(), *c.sentinel));
  }

  // Kept out of the table because the state read returns another result type. An order of another
  // organization is answered as not found, not as an empty state.
  auto foreign = GetPurchaseOrderDocumentState(s, ctx(), 3);
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(is(foreign.error(), ErrCustomerPODocumentNotFound));
  // The other organization's document is untouched.
  EXPECT_EQ(db_->value("SELECT count(*) FROM purchase_order_documents WHERE purchase_order_id = 3 AND active"), "1");
  // The order exists and the PDF is valid, so the missing organization is the one thing left to
  // refuse.
  auto noOrg = AttachPurchaseOrderDocument(s, Context{}, {1, kivo::Bytes{pdf("x")}, "a.pdf", 1});
  EXPECT_EQ(noOrg.error().text(), "organization context is required for this operation");
}

// Being saved does not close an order to document changes. Order 4 is created in the saved state
// to prove it.
TEST_F(PurchaseOrderDocumentTest, SavedOrderAcceptsAttachAndRemovalAndEmptyStateReads) {
  db_->exec("INSERT INTO quotations (id, quote_number, customer_id) VALUES (12, '1507260003', 50);"
            "INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name, "
            "received_date, currency, tax_zone, created_by, updated_by, state, po_number, po_number_key, saved_at, "
            "saved_by) SELECT 4, id, 12, 0, 50, 'PT Tujuh', DATE '2026-03-06', 'IDR', 'NonFTZ', 1, 1, 'saved', 'PO-4', "
            "'po-4', NOW(), 1 FROM organizations WHERE name <> 'Other'");
  // An order without documents is a successful, empty state, while asking for its active version
  // is an error.
  auto empty = GetPurchaseOrderDocumentState(db_->store(), ctx(), 4);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->Versions.empty());
  EXPECT_FALSE(empty->Document.has_value());

  ASSERT_TRUE(attach(4, pdf("saved")));
  auto removed = RemovePurchaseOrderDocument(db_->store(), ctx(), {4, 1, true});
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(removed->Version, 1);
}

// Six threads upload different PDFs to the same order at once. The uploads must be numbered one
// after another, and each must close the one before it.
TEST_F(PurchaseOrderDocumentTest, ConcurrentUploadsTakeDistinctVersionsAndLeaveOneActive) {
  db_->exec("INSERT INTO purchase_orders (id, org_id, customer_id, customer_name, received_date, currency, tax_zone, "
            "created_by, updated_by) SELECT 5, id, 50, 'PT Tujuh', DATE '2026-03-07', 'IDR', 'NonFTZ', 1, 1 "
            "FROM organizations WHERE name <> 'Other'");
  constexpr int kUploads = 6;
  std::vector<std::thread> threads;
  std::vector<bool> ok(kUploads);
  for (int i = 0; i < kUploads; ++i)
    threads.emplace_back([i, &ok] { ok[i] = attach(5, pdf("c" + std::to_string(i))).has_value(); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kUploads; ++i) EXPECT_TRUE(ok[i]) << i;
  // A skipped or repeated number would change this list.
  EXPECT_EQ(db_->value("SELECT string_agg(version::text, ',' ORDER BY version) FROM purchase_order_documents "
                       "WHERE purchase_order_id = 5"),
            "1,2,3,4,5,6");
  EXPECT_EQ(db_->value("SELECT count(*) FROM purchase_order_documents WHERE purchase_order_id = 5 AND active"), "1");
  // The count above leaves one active row, so the maximum is that row's version: the last number
  // given out is the one that stays active.
  EXPECT_EQ(db_->value("SELECT max(version) FROM purchase_order_documents WHERE purchase_order_id = 5 AND active"), "6");
}

// The same file again is the active version, not a new one; the versions an order keeps are bounded
// in number and in bytes, and the refusal stores nothing.
TEST_F(PurchaseOrderDocumentTest, IdenticalUploadIsNotStoredAgainAndVersionsAreCapped) {
  db_->exec("INSERT INTO purchase_orders (id, org_id, customer_id, customer_name, received_date, currency, tax_zone, "
            "created_by, updated_by) SELECT 6, id, 50, 'PT Tujuh', DATE '2026-03-07', 'IDR', 'NonFTZ', 1, 1 "
            "FROM organizations WHERE name <> 'Other'");
  // Gives count and total bytes as one text, such as "1/" and the size, so a single comparison
  // shows whether anything was stored. COALESCE turns the null sum of an empty set into 0.
  auto stored = [] {
    return db_->value("SELECT count(*) || '/' || COALESCE(sum(size_bytes), 0) FROM purchase_order_documents "
                      "WHERE purchase_order_id = 6");
  };
  auto first = attach(6, pdf("same"));
  ASSERT_TRUE(first) << first.error().text();
  // Only the bytes decide whether an upload is the same. The new name is dropped and the stored
  // row keeps "po.pdf".
  auto again = attach(6, pdf("same"), "renamed.pdf");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->Version, first->Version);
  EXPECT_EQ(again->ID, first->ID);
  EXPECT_EQ(again->OriginalFilename, "po.pdf");
  EXPECT_EQ(stored(), "1/" + std::to_string(pdf("same").size()));

  // An older version's bytes are not the active one's: uploading them again is a new version.
  ASSERT_TRUE(attach(6, pdf("other")));
  // The sequence is same, other, same. The comparison looks at the active version alone, so the
  // third upload is stored even though version 1 has equal bytes.
  EXPECT_EQ(attach(6, pdf("same"))->Version, 3);

  // Versions 4 to 20 fill the order to its count limit. These PDFs are far too small to reach the
  // size limit, so the refusal below comes from the count.
  for (int i = 4; i <= kCustomerPOMaxVersions; ++i) ASSERT_TRUE(attach(6, pdf("v" + std::to_string(i)))) << i;
  const std::string full = stored();
  auto refused = attach(6, pdf("one too many"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), ErrCustomerPOVersionLimit));
  EXPECT_EQ(refused.error().text(), ErrCustomerPOVersionLimit.text());
  // This matches the loop's last upload, version 20, so the identity check must come before the
  // limit check.
  EXPECT_EQ(stored(), full);
  // The active version uploaded again is still no new version, and no refusal.
  EXPECT_TRUE(attach(6, pdf("v" + std::to_string(kCustomerPOMaxVersions))));
}

// A plain TEST, since cleaning a name needs no database.
TEST(PurchaseOrderDocumentFilename, KeepsTheLastElementWithoutControlCharacters) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Both slash styles separate elements, and a trailing slash does not leave the name empty. Names
  // made only of dots, spaces or control characters in these cases fall back to the default.
  // Trimming also covers Unicode spaces such as U+3000 and U+00A0.
  const Case cases[] = {
      {"C:\\Users\\ana\\Documents\\PO 77.pdf", "PO 77.pdf"},
      {"/home/ana/po.pdf", "po.pdf"},
      {"scans/po.pdf/", "po.pdf"},
      {"..", "customer-po.pdf"},
      {".", "customer-po.pdf"},
      {"/", "customer-po.pdf"},
      {"", "customer-po.pdf"},
      {" \t\u3000 ", "customer-po.pdf"},
      {"\x01\x02\x7f", "customer-po.pdf"},
      {"po\x01\n77\x7f.pdf", "po77.pdf"},
      {"  naïve po.pdf\u00a0", "naïve po.pdf"},
      {"a\x01 ", "a"},
      {std::string(300, 'x'), std::string(255, 'x')},
      {std::string(254, 'x') + "éé", std::string(254, 'x') + "é"},  // counted in characters, not bytes
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPurchaseOrderDocumentFilename(c.in), c.want) << c.in;
}

TEST_F(PurchaseOrderDocumentTest, StoresTheCleanedName) {
  // The last element is "PO", a control character and "-2.pdf", and loses just the control
  // character. The ".." earlier in the path is dropped with the rest of the directories.
  auto doc = attach(2, pdf("name"), "D:\\scans\\..\\PO\x07-2.pdf");
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->OriginalFilename, "PO-2.pdf");
  // Reads the column as well, so the cleaned name is known to be stored and not merely returned.
  EXPECT_EQ(db_->value("SELECT original_filename FROM purchase_order_documents WHERE purchase_order_id = 2"),
            "PO-2.pdf");
}

}  // namespace
}  // namespace kivo::store
