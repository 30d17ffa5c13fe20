// The purchase-order, source, reconciliation and customer-PDF routes driven through the host's own
// bound Quotation methods against kivo-server, so that both sides of the contract are checked.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "backend/apicontract/reconciliation.h"
#include "backend/purchase_orders/po_reconciliation.h"
#include "backend/purchase_orders/purchase_orders.h"
#include "backend/store/purchase_orders/po_write.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "base/base64.h"
#include "server/testing/server_fixture.h"

namespace kivo::server {
namespace {

using backend::PurchaseOrderDTO;

// Drives a real server through the bound purchase-order and reconciliation methods, and through a
// plain HTTP client where the status or raw body matters. A test that needs an order issues its
// own quotation in the store, makes a draft from it, copies the returned order into an update
// input and changes only what it is about. Each write carries the version last read, so calls
// build on one another and their order matters. One server and its data serve the whole suite and
// nothing is cleared between tests, which is why each of those quotations has a customer code of
// its own.
class PurchaseOrderRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { f = new testing::ServerFixture("po_routes"); }
  static void TearDownTestSuite() {
    delete f;
    f = nullptr;
  }
  // Tests share the server, so each starts again as the administrator whatever token the one
  // before it left in use.
  void SetUp() override { f->use_token(f->admin_token()); }

  // An issued revision 0 of a new quotation, saved through the store as the export saves it.
  static store::QuotationRecord issue(std::int16_t customerCode) {
    // The customer code goes into the name too: issue(11) saves a quotation for "PT Pelanggan 11".
    auto saved = store::SaveRevision(
        f->store(), f->ctx(),
        store::testsupport::sampleDraft(customerCode, "PT Pelanggan " + std::to_string(customerCode)));
    // GoogleTest's fatal assertions work only in functions returning void, so a failed save is
    // thrown instead; GoogleTest reports it as a failure of the calling test.
    if (!saved) throw std::runtime_error(saved.error().text());
    return *saved;
  }

  // Turns an order as read into an update that repeats it, for the caller to alter. Fields not
  // copied here, ContactPhone and PODate among them, keep their defaults, so a test that needs one
  // sets it itself.
  static backend::PurchaseOrderUpdateInput updateOf(const PurchaseOrderDTO& po) {
    backend::PurchaseOrderUpdateInput in;
    in.ID = po.ID;
    in.PONumber = po.PONumber;
    in.ReceivedDate = timefmt::date(po.ReceivedDate);
    in.Incoterms = po.Incoterms;
    in.PaymentTerms = po.PaymentTerms;
    in.BillingAddress = po.BillingAddress;
    in.DeliveryAddress = po.DeliveryAddress;
    // The values are matched to the item's members by position: a member added or moved there must
    // be followed here, and two neighbours of the same type could be swapped without a compile
    // error. ID carries the identity of a stored line; a new line has 0.
    for (const auto& it : po.Items)
      in.Items.push_back({it.QuotationItemNo, it.QuotationSubNo, it.ID, it.ClientKey, it.Description, it.QuantityScaled,
                          it.UoM, it.UnitPriceMinor, it.DiscountEnabled, it.DiscountPercent, it.GroupKey,
                          it.ParentDescription, it.DescriptionLines});
    // The version the order was read at. A save from an older reading is answered with a conflict,
    // which the concurrency test relies on.
    in.ExpectedVersion = po.Version;
    return in;
  }

  static testing::ServerFixture* f;
  // Declared before q and reconciliation because both are initialised with it, and members are
  // built in the order they are declared.
  backend::SignInGate gate;
  backend::PurchaseOrders q{gate};
  backend::Reconciliation reconciliation{gate};
};

testing::ServerFixture* PurchaseOrderRoutesTest::f = nullptr;

// Packs the text in zlib format, which is what a PDF's FlateDecode filter reads. compressBound
// gives the worst-case length, so one call has room enough; size goes in as the buffer's capacity
// and comes back as the bytes written, to which the string is then cut.
std::string deflate(const std::string& plain) {
  uLongf size = compressBound(plain.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()), plain.size(),
            Z_BEST_COMPRESSION);
  out.resize(size);
  return out;
}

// A one-page PDF with a classic cross-reference table.
std::string smallPDF() {
  std::string out = "%PDF-1.7\n";
  // Object numbers follow the position here: the catalog is object 1, named by the trailer's
  // /Root, and it points to object 2, a page tree without pages. Reordering the bodies breaks both
  // references.
  const std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // Taken before the object is appended, so it is the position of the object's first byte: 9 for
    // object 1, just after the nine-byte header line, and 58 for object 2.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The count 3 covers the free entry 0 and the two bodies; it and the trailer's /Size must change
  // if a body is added.
  out += "xref\n0 3\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    // A classic table entry is exactly 20 bytes, the space before the newline included: offset 9
    // becomes "0000000009 00000 n ". The buffer also holds the terminating null.
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  return out + "trailer\n<< /Root 1 0 R /Size 3 >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// A few kilobytes that make the check inflate a megabyte per object stream, past its budget.
std::string hostilePDF() {
  // A mebibyte of one repeated character packs to a tiny fraction of its size. It is packed once
  // and the same bytes serve every object.
  const std::string bomb = deflate(std::string(1048576, ' '));
  std::string out = "%PDF-1.7\n";
  // Twenty object streams, numbered 10 to 29, each inflating to 1 MiB: 20 MiB in all if every one
  // were opened.
  for (int n = 10; n < 30; ++n)
    out += std::to_string(n) + " 0 obj<</Type/ObjStm/N 1/First 1048576/Filter/FlateDecode/Length " +
           std::to_string(bomb.size()) + ">>stream\n" + bomb + "\nendstream\nendobj\n";
  const std::size_t xref = out.size();
  // The table lists no objects and /Root names object 999, which the file does not define; the
  // test still expects the refusal to be about complexity.
  return out + "xref\n0 0\ntrailer\n<< /Root 999 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

TEST_F(PurchaseOrderRoutesTest, FromAnExportedRevisionToASavedCorrectedOrder) {
  const store::QuotationRecord rev = issue(11);

  auto sources = q.ListPOSourceQuotations({});
  ASSERT_TRUE(sources) << sources.error().text();
  ASSERT_FALSE(sources->Quotations.empty());
  EXPECT_EQ(sources->Quotations[0].ID, rev.ID);
  auto valid = q.ValidatePOSource({rev.ID, 0});
  ASSERT_TRUE(valid) << valid.error().text();
  EXPECT_TRUE(valid->Valid);
  // A revision that does not exist is an answer, not a failed call: the result holds a value, with
  // Valid false and a reason code.
  auto missing = q.ValidatePOSource({rev.ID, 7});
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_FALSE(missing->Valid);
  EXPECT_EQ(missing->Reason, "revision_not_found");

  auto created = q.CreatePurchaseOrderDraft({"2026-03-05", rev.ID, 0});
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created->State, "draft");
  EXPECT_EQ(created->QuoteNumber, rev.QuoteNumber);
  EXPECT_EQ(timefmt::date(created->ReceivedDate), "2026-03-05");
  ASSERT_EQ(created->Items.size(), 3u);
  // A draft is enough to occupy its source; the order need not be saved finally first.
  auto occupied = q.GetPOSourceOccupancy(rev.ID);
  ASSERT_TRUE(occupied) << occupied.error().text();
  ASSERT_TRUE(occupied->ActivePO);
  EXPECT_EQ(occupied->ActivePO->ID, created->ID);

  // The customer's number and a price of their own on the first line.
  auto edit = updateOf(*created);
  edit.PONumber = "PO-2026-17";
  // This is the only departure from the quotation's prices, and it becomes the difference
  // "line:1:unitPrice" that the final save asks about below.
  edit.Items[0].UnitPriceMinor += 100;
  auto saved = q.UpdatePurchaseOrderDraft(edit);
  ASSERT_TRUE(saved) << saved.error().text();
  ASSERT_TRUE(saved->Order);
  EXPECT_EQ(saved->Order->PONumber, "PO-2026-17");
  EXPECT_EQ(saved->Order->Version, created->Version + 1);

  // The customer's PDF: a hostile file is refused in the check's words, a sound one is kept.
  auto hostile = q.AttachPurchaseOrderDocument({created->ID, base64::encode(hostilePDF()), "po.pdf"});
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error().text(),
            "the customer PO document is not a valid PDF: its structure is too complex to check");
  const std::string pdf = smallPDF();
  auto attached = q.AttachPurchaseOrderDocument({created->ID, base64::encode(pdf), "customer order.pdf"});
  ASSERT_TRUE(attached) << attached.error().text();
  // Version 1 also shows that the refused file before it used up no document version.
  EXPECT_EQ(attached->Version, 1);
  auto content = q.GetActivePurchaseOrderDocumentContent(created->ID);
  ASSERT_TRUE(content) << content.error().text();
  EXPECT_EQ(content->DataBase64, base64::encode(pdf));
  EXPECT_EQ(content->Filename, "customer order.pdf");
  EXPECT_EQ(content->Version, 1);

  // The changed price must be decided before the final save.
  backend::PurchaseOrderFinalizeInput fin;
  const auto& current = *saved->Order;
  fin.ID = current.ID;
  fin.PONumber = current.PONumber;
  fin.ReceivedDate = timefmt::date(current.ReceivedDate);
  fin.Incoterms = current.Incoterms;
  fin.PaymentTerms = current.PaymentTerms;
  fin.Items = updateOf(current).Items;
  // Read before the PDF was attached, and expected to be current still: attaching a document does
  // not move the order's version.
  fin.ExpectedVersion = current.Version;
  auto undecided = q.FinalizePurchaseOrder(fin);
  ASSERT_FALSE(undecided);
  EXPECT_NE(undecided.error().text().find("purchase order differences are unresolved"), std::string::npos)
      << undecided.error().text();
  fin.Decisions = {{"line:1:unitPrice", "po"}};
  auto final = q.FinalizePurchaseOrder(fin);
  ASSERT_TRUE(final) << final.error().text();
  ASSERT_TRUE(final->Order);
  EXPECT_EQ(final->Order->State, "saved");

  auto sessions = reconciliation.ListPOReconciliationSessions(std::to_string(created->ID));
  ASSERT_TRUE(sessions) << sessions.error().text();
  EXPECT_EQ(sessions->PurchaseOrderID, created->ID);

  // Asked twice, the confirmation number is assigned once.
  auto first = q.AssignPurchaseOrderConfirmationNumber(created->ID);
  ASSERT_TRUE(first) << first.error().text();
  // Checked before the comparison below, since two empty optionals would also compare equal.
  ASSERT_TRUE(first->ConfirmationNumber);
  auto again = q.AssignPurchaseOrderConfirmationNumber(created->ID);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->ConfirmationNumber, first->ConfirmationNumber);

  // A draft save of the saved order is answered as the saved record, not as an error.
  auto late = q.UpdatePurchaseOrderDraft(updateOf(*again));
  // The input was made from the newest reading, so the answer is due to the order's state and not
  // to a stale version.
  ASSERT_TRUE(late) << late.error().text();
  EXPECT_TRUE(late->SavedRecord);

  backend::PurchaseOrderCorrectionInput fix;
  fix.ID = again->ID;
  fix.PONumber = again->PONumber;
  fix.ReceivedDate = timefmt::date(again->ReceivedDate);
  fix.Incoterms = again->Incoterms;
  fix.PaymentTerms = again->PaymentTerms;
  fix.ContactPhone = "+62 778 123";
  fix.Items = updateOf(*again).Items;
  fix.ExpectedVersion = again->Version;
  fix.Reason = "the customer sent a new phone number";
  auto corrected = q.CorrectPurchaseOrder(fix);
  ASSERT_TRUE(corrected) << corrected.error().text();
  ASSERT_TRUE(corrected->Order);
  EXPECT_EQ(corrected->Order->ContactPhone, "+62 778 123");
  auto history = q.GetPurchaseOrderHistory(created->ID);
  ASSERT_TRUE(history) << history.error().text();
  // Only the correction counts as history: the draft save, the final save and the number assigned
  // before it add no entry.
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].Kind, "correction");
  EXPECT_EQ((*history)[0].Reason, "the customer sent a new phone number");

  auto listed = q.ListPurchaseOrders({.Search = "PO-2026-17"});
  ASSERT_TRUE(listed) << listed.error().text();
  // Exactly one match holds in the shared database because no other test here uses this PO number.
  ASSERT_EQ(listed->PurchaseOrders.size(), 1u);
  EXPECT_EQ(listed->PurchaseOrders[0].ID, created->ID);
  EXPECT_EQ(timefmt::date(listed->PurchaseOrders[0].ReceivedDate), "2026-03-05");
}

// Eight editors save one draft at once with the version they all loaded: one wins, the others are
// told who saved which version.
// A reconciliation save carries at most the items its order can have: 300 header items under keys of
// their own are refused whole, with the reason, and nothing is saved. Older events of an item are
// read a page at a time.
TEST_F(PurchaseOrderRoutesTest, AReconciliationSaveHoldsOnlyWhatItsOrderCanHave) {
  const store::QuotationRecord rev = issue(19);
  auto created = q.CreatePurchaseOrderDraft({"2026-03-09", rev.ID, 0});
  ASSERT_TRUE(created) << created.error().text();
  httplib::Client http = testing::TestClient(f->base_url());
  http.set_bearer_token_auth(f->admin_token());
  const std::string order = "/v1/purchase-orders/" + std::to_string(created->ID);
  auto read = [&] {
    auto got = http.Get(order + "/reconciliation");
    EXPECT_TRUE(got && got->status == 200);
    return from_json<apicontract::POReconciliationSession>(got ? got->body : "").value();
  };
  // Kept whole, so that comparing a later reading with it shows that the refused save changed
  // nothing at all.
  const auto before = read();

  auto session = before;
  for (int n = 0; n < 300; ++n) {
    apicontract::POReconciliationItem item;
    // Every key is different while Field is the same for all, so the items are not duplicates by
    // key. The refusal names the first one, whose key does not match its field.
    item.Key = "header:note" + std::to_string(n);
    item.Field = "header:paymentTerms";
    item.Kind = "difference";
    item.Label = "Payment terms";
    // These texts are JSON themselves: a string carries its own quotes, and null is written as the
    // bare word.
    item.POValue.text = "\"" + std::string(500, n % 2 ? 'b' : 'a') + "\"";
    item.SourceValue.text = "null";
    item.Status = "unresolved";
    session.Items.push_back(item);
  }
  auto put = http.Put(order + "/reconciliation", to_json(session), "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 400) << put->body.substr(0, 300);
  // The quotes are escaped in the expected text because the message is searched for inside a raw
  // JSON body.
  EXPECT_NE(put->body.find(R"(item \"header:note0\" must be keyed \"header:paymentTerms\")"), std::string::npos)
      << put->body.substr(0, 300);
  EXPECT_EQ(read(), before);

  const std::string history = order + "/reconciliation-sessions/" + std::to_string(before.ID) + "/history";
  auto page = http.Get(history + "?key=link:taxBasis");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200) << page->body;
  auto events = from_json<apicontract::POReconciliationHistoryPage>(page->body);
  ASSERT_TRUE(events) << events.error().text();
  // This test has had no save accepted apart from creating the draft, yet one tax-basis event is
  // there: it does not come from a reconciliation save.
  EXPECT_EQ(events->HistoryCount, 1);
  EXPECT_EQ(events->From, 0);
  ASSERT_EQ(events->Events.size(), 1u);
  EXPECT_EQ(events->Events[0].Kind, "tax_basis");
  struct Case {
    std::string query;
    int status;
    std::string text;
  } cases[] = {
      {"", 400, "key is required"},
      {"?key=link:taxBasis&before=last", 400, "before must be a whole number"},
      {"?key=header:none", 404, "no reconciliation recorded"},
  };
  for (const Case& c : cases) {
    auto res = http.Get(history + c.query);
    ASSERT_TRUE(res) << c.query;
    EXPECT_EQ(res->status, c.status) << c.query << ": " << res->body;
    EXPECT_NE(res->body.find(c.text), std::string::npos) << c.query << ": " << res->body;
  }
}

TEST_F(PurchaseOrderRoutesTest, ConcurrentSavesOfOneDraftGiveOneSaveAndConflicts) {
  const store::QuotationRecord rev = issue(12);
  auto created = q.CreatePurchaseOrderDraft({"2026-03-06", rev.ID, 0});
  ASSERT_TRUE(created) << created.error().text();

  constexpr int kEditors = 8;
  // Filled with an error, so a slot no thread wrote fails the test. Each thread writes only its
  // own slot and the vector keeps its size, so no lock is needed; the results are read after the
  // joins.
  std::vector<Result<backend::PurchaseOrderWriteResult>> results(kEditors, fail("not run"));
  std::atomic<int> ready = 0;
  std::vector<std::thread> editors;
  for (int i = 0; i < kEditors; ++i)
    editors.emplace_back([&, i] {
      backend::PurchaseOrders mine{gate};
      auto in = updateOf(*created);
      in.ContactPhone = "editor " + std::to_string(i);
      // A starting gate: each thread counts itself in, then spins until all eight have, so that
      // the saves overlap instead of running one after another.
      ++ready;
      while (ready.load() < kEditors) std::this_thread::yield();
      results[i] = mine.UpdatePurchaseOrderDraft(in);
    });
  for (auto& e : editors) e.join();

  int saved = 0;
  std::int64_t savedVersion = 0;
  // The winner can be in any slot, so its version is found in a first pass before the conflicts
  // are compared with it. A conflict is a successful result without an Order, hence the check of
  // every result.
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().text();
    if (r->Order) {
      ++saved;
      savedVersion = r->Order->Version;
    }
  }
  ASSERT_EQ(saved, 1);
  for (const auto& r : results) {
    if (r->Order) continue;
    ASSERT_TRUE(r->Conflict);
    EXPECT_EQ(r->Conflict->CurrentVersion, savedVersion);
    EXPECT_EQ(r->Conflict->CurrentState, "draft");
    // All the editors use the administrator's token, so that is the user a conflict names.
    EXPECT_EQ(r->Conflict->UpdatedBy, f->admin().ID);
  }
}

// A draft the store accepts is not refused for its size on the way: 300 lines with long detail
// texts are well over 1 MiB of JSON. One line more than the store takes is refused by the store.
TEST_F(PurchaseOrderRoutesTest, LargeDraftsReachTheStore) {
  const store::QuotationRecord rev = issue(13);
  auto created = q.CreatePurchaseOrderDraft({"2026-03-07", rev.ID, 0});
  ASSERT_TRUE(created) << created.error().text();
  auto in = updateOf(*created);
  // A copy, not a reference, because the list it comes from is cleared next.
  const backend::PurchaseOrderItemInput model = in.Items.at(0);
  in.Items.clear();
  for (int i = 0; i < 300; ++i) {
    backend::PurchaseOrderItemInput line = model;
    // ID 0 makes each a new line, and without the quotation's item numbers and group the 300
    // copies do not all claim the same source line.
    line.ID = 0;
    line.QuotationItemNo = std::nullopt;
    line.QuotationSubNo = std::nullopt;
    line.GroupKey.clear();
    line.ParentDescription.clear();
    line.Description = "Line " + std::to_string(i);
    line.DescriptionLines.assign(10, std::string(400, 'd'));
    in.Items.push_back(std::move(line));
  }
  // Guards the test's own premise: the detail texts alone are 300 × 10 × 400 = 1,200,000
  // characters, above 1,048,576.
  ASSERT_GT(to_json(in).size(), std::size_t{1} << 20);
  auto saved = q.UpdatePurchaseOrderDraft(in);
  ASSERT_TRUE(saved) << saved.error().text();
  ASSERT_TRUE(saved->Order);
  EXPECT_EQ(saved->Order->Items.size(), 300u);

  in = updateOf(*saved->Order);
  while (in.Items.size() <= store::kPurchaseOrderLinesMax) in.Items.push_back(in.Items.back()), in.Items.back().ID = 0;
  // The saved 300 lines were repeated until there are 501, one over the limit. The input was
  // rebuilt from the saved order, so its version is current and only the count can be at fault.
  auto refused = q.UpdatePurchaseOrderDraft(in);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("at most 500 lines"), std::string::npos) << refused.error().text();
}

TEST_F(PurchaseOrderRoutesTest, BadInputGetsAClearStatusAndText) {
  auto gone = q.GetPurchaseOrder(987654);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "purchase order not found");

  httplib::Client http = testing::TestClient(f->base_url());
  http.set_bearer_token_auth(f->admin_token());
  // Each case holds its request as a function because the methods and bodies differ. 2026-02-30
  // has the right shape but is no calendar day, so a check of the shape alone would let it
  // through.
  struct Case {
    std::string label;
    std::function<httplib::Result()> send;
    int status;
    std::string text;
  } cases[] = {
      {"page not a number", [&] { return http.Get("/v1/purchase-orders?page=two"); }, 400,
       "page must be a whole number"},
      {"date not a date", [&] { return http.Get("/v1/purchase-orders?receivedFrom=2026-02-30"); }, 400,
       "receivedFrom must be a date written YYYY-MM-DD"},
      {"revision missing",
       [&] { return http.Post("/v1/purchase-orders", R"({"quotationId": 5})", "application/json"); }, 400,
       "revisionNumber is required"},
      {"server-owned member",
       [&] { return http.Post("/v1/purchase-orders/1/correction", R"({"state": "draft"})", "application/json"); }, 400,
       "is set by the server and cannot be written"},
      {"no reconciliation", [&] { return http.Get("/v1/purchase-orders/987654/reconciliation"); }, 404, ""},
  };
  for (const auto& c : cases) {
    auto res = c.send();
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, c.status) << c.label << ": " << res->body;
    // An empty text means that only the status is checked, as for the missing reconciliation.
    if (!c.text.empty()) {
      EXPECT_NE(res->body.find(c.text), std::string::npos) << c.label << ": " << res->body;
    }
  }
}

// A date may come as an instant; one whose offset carries it past 9999-12-31 or before 0001-01-01 in
// UTC is refused with its member named, before it reaches a date column it could not be read back
// from. The order stays readable, and the last day there is still goes in.
TEST_F(PurchaseOrderRoutesTest, AnInstantOutsideTheYearsOneTo9999IsRefusedByName) {
  const store::QuotationRecord rev = issue(17);
  auto created = q.CreatePurchaseOrderDraft({"2026-03-08", rev.ID, 0});
  ASSERT_TRUE(created) << created.error().text();
  // In UTC the first date is 10000-01-01 04:00, the second exactly midnight of that day, the first
  // instant out of range, and the third 0000-12-31 23:30. The member pointer lets one loop put
  // each into its own field.
  struct Case {
    std::string member, date;
    std::string backend::PurchaseOrderUpdateInput::*field;
  } cases[] = {
      {"poDate", "9999-12-31T23:00:00-05:00", &backend::PurchaseOrderUpdateInput::PODate},
      {"receivedDate", "9999-12-31T21:00:00-03:00", &backend::PurchaseOrderUpdateInput::ReceivedDate},
      {"requestedDeliveryDate", "0001-01-01T00:30:00+01:00",
       &backend::PurchaseOrderUpdateInput::RequestedDeliveryDate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // A fresh copy for each case, so only one date is wrong at a time.
    auto in = updateOf(*created);
    in.*c.field = c.date;
    auto refused = q.UpdatePurchaseOrderDraft(in);
    ASSERT_FALSE(refused);
    EXPECT_EQ(apiclient::StatusOf(refused.error()), 400);
    EXPECT_NE(refused.error().text().find(c.member + " must be a date written YYYY-MM-DD in the years 1 to 9999"),
              std::string::npos)
        << refused.error().text();
  }
  httplib::Client http = testing::TestClient(f->base_url());
  http.set_bearer_token_auth(f->admin_token());
  auto listed = http.Get("/v1/purchase-orders?receivedTo=9999-12-31T23:00:00-05:00");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 400);
  EXPECT_NE(listed->body.find("receivedTo must be a date written YYYY-MM-DD in the years 1 to 9999"), std::string::npos)
      << listed->body;

  auto in = updateOf(*created);
  // This is 23:59:59 UTC, the last second that fits. The save uses the version from creation, so
  // it also shows that the refusals above changed nothing.
  in.PODate = "9999-12-31T18:59:59-05:00";
  auto saved = q.UpdatePurchaseOrderDraft(in);
  ASSERT_TRUE(saved) << saved.error().text();
  auto read = q.GetPurchaseOrder(created->ID);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_TRUE(read->PODate);
  EXPECT_EQ(timefmt::date(*read->PODate), "9999-12-31");
}

// The page number is 64-bit from the page to the store and back: a page far past the last comes back
// as the page asked for, empty, rather than as another number.
TEST_F(PurchaseOrderRoutesTest, AListPagePastThirtyTwoBitsComesBackAsAsked) {
  // Above 2,147,483,647: squeezed into a signed 32-bit number it would turn into -1,294,967,296.
  auto page = q.ListPurchaseOrders({.Page = 3'000'000'000, .PageSize = 100});
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(page->Page, 3'000'000'000);
  EXPECT_EQ(page->PageSize, 100);
  EXPECT_TRUE(page->PurchaseOrders.empty());
  // At least one page is reported even when this test runs alone and there are no orders.
  EXPECT_GE(page->TotalPages, 1);
}

}  // namespace
}  // namespace kivo::server
