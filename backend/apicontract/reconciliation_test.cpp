// The reconciliation wire keys members by their names. The service codes the store's records and the
// host its own text-timed rows, so both must read and write the very same bytes.
#include "backend/apicontract/reconciliation.h"

#include <gtest/gtest.h>

#include "backend/apicontract/round_trip.h"

namespace kivo::apicontract {
namespace {

using testing::Compact;

// Dereferences the parse result unchecked, so each text passed in must be a valid RFC 3339 time.
Time at(const char* text) { return *timefmt::parse_rfc3339(text); }

// Builds the value that kSessionJSON spells out, so the two must change together. SourceRevision
// is 0 on purpose: a zero without the omit flag must still be written.
POReconciliationSession session() {
  POReconciliationSession s{.ID = 3,
                            .PurchaseOrderID = 42,
                            .SourceQuotationID = 9,
                            .SourceRevision = 0,
                            .POVersion = 5,
                            .Active = true,
                            .ReadOnly = false,
                            .CreatedBy = 2,
                            .CreatedAt = at("2026-03-05T03:11:12.123456Z"),
                            .UpdatedAt = at("2026-03-05T03:11:12Z")};
  // A saved line and a removed one without an ID, so the wire shows ID both as a number and as
  // null.
  s.LineIdentities = {{"id:70", 70, false}, {"client:a", std::nullopt, true}};
  // SourceLineRef and EverAcknowledged stay at their defaults: the absent reference is written as
  // null, while the false flag is left out.
  POReconciliationItem item{.Key = "line:1:qty",
                            .Field = "quantity",
                            .Kind = "line_value",
                            .LineKey = "id:70",
                            .Label = "Quantity",
                            .POValue = RawJSON{"12345"},
                            .SourceValue = RawJSON{R"({"a":[true,"x"]})"},
                            .Status = "resolved",
                            .Resolution = "kept_po",
                            .ActorID = 2,
                            .UpdatedAt = at("2026-03-05T04:00:00Z")};
  // These values are positional and follow the event's declaration order: Kind, SourceLineRef,
  // POValue, SourceValue, Status, Resolution, ActorID, At. The raw text null stands for an absent
  // POValue.
  item.History = {{"seed", "1.2", RawJSON{"null"}, RawJSON{"7"}, "open", std::nullopt, 2, at("2026-03-05T03:11:12Z")}};
  item.HistoryCount = 3;  // the newest event of three
  s.Items = {item};
  return s;
}

// Spaced for reading only; the test compacts it before comparing. The item ends at HistoryCount
// because a false EverAcknowledged is omitted.
const char* kSessionJSON = R"({"ID": 3, "PurchaseOrderID": 42, "SourceQuotationID": 9, "SourceRevision": 0,
  "POVersion": 5, "Active": true, "ReadOnly": false, "CreatedBy": 2, "CreatedAt": "2026-03-05T03:11:12.123456Z",
  "UpdatedAt": "2026-03-05T03:11:12Z",
  "LineIdentities": [{"Key": "id:70", "ID": 70, "Removed": false}, {"Key": "client:a", "ID": null, "Removed": true}],
  "Items": [{"Key": "line:1:qty", "Field": "quantity", "Kind": "line_value", "LineKey": "id:70",
    "SourceLineRef": null, "Label": "Quantity", "POValue": 12345, "SourceValue": {"a": [true, "x"]},
    "Status": "resolved", "Resolution": "kept_po", "ActorID": 2, "UpdatedAt": "2026-03-05T04:00:00Z",
    "History": [{"Kind": "seed", "SourceLineRef": "1.2", "POValue": null, "SourceValue": 7, "Status": "open",
      "Resolution": null, "ActorID": 2, "At": "2026-03-05T03:11:12Z"}], "HistoryCount": 3}]})";

// Takes one text through the service's records and then the host's rows, decoding and encoding
// again each time, so a table that differs in name, order or flag fails here.
TEST(ReconciliationWire, ServiceAndHostCodeTheSameBytes) {
  const std::string want = Compact(kSessionJSON);
  EXPECT_EQ(to_json(session()), want);
  auto read = from_json<POReconciliationSession>(want);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(to_json(*read), want);
  // Compares the parsed time too, so the fraction .123456 must survive decoding.
  EXPECT_EQ(read->CreatedAt, session().CreatedAt);

  auto row = from_json<POReconciliationSessionRow>(want);
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(row->CreatedAt, "2026-03-05T03:11:12.123456Z");  // the text, not an instant
  EXPECT_EQ(to_json(*row), want);

  POReconciliationSessions list{.PurchaseOrderID = 42, .POVersion = 6};
  // The second generation sets only its number, so an absent RepairCorrectionID and a default
  // session, with its zero times and empty lists, go over the wire as well.
  list.Sessions = {{.Generation = 2, .SourceAvailable = true, .RepairCorrectionID = 17, .Session = session()},
                   {.Generation = 1}};
  const std::string listed = to_json(list);
  EXPECT_TRUE(listed.starts_with(R"({"PurchaseOrderID":42,"POVersion":6,"Sessions":[{"Generation":2,)"
                                 R"("SourceAvailable":true,"RepairCorrectionID":17,"Session":{"ID":3,)"))
      << listed;
  // The prefix check above stops inside the first generation; comparing the whole text again
  // covers the rest, including the bare generation 1.
  auto rows = from_json<POReconciliationSessionsResponse>(listed);
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(to_json(*rows), listed);
}

// Follows a save from the host's rows into the service's records, where null history becomes an
// empty list and the zero time's text becomes Time{}.
TEST(ReconciliationWire, TheHostsSaveBodyLeavesHistoryAndTimesToTheService) {
  // The row's times are strings that default to empty, which is no RFC 3339 time, so the zero time
  // has to be spelled out.
  POReconciliationSessionRow body{.ID = 3, .PurchaseOrderID = 9, .POVersion = 5, .Active = true,
                                  .CreatedAt = "0001-01-01T00:00:00Z", .UpdatedAt = "0001-01-01T00:00:00Z"};
  // History is left unset, which sends null, and HistoryCount stays 0, which sends nothing.
  body.Items = {{.Key = "k", .POValue = RawJSON{"1"}, .SourceValue = RawJSON{"null"}, .Status = "open",
                 .UpdatedAt = "0001-01-01T00:00:00Z"}};
  const std::string sent = to_json(body);
  // The item closes right after the null history, which shows that HistoryCount and
  // EverAcknowledged were both omitted.
  EXPECT_NE(sent.find(R"("UpdatedAt":"0001-01-01T00:00:00Z","History":null}]})"), std::string::npos) << sent;

  auto got = from_json<POReconciliationSession>(sent);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->CreatedAt, Time{});
  ASSERT_EQ(got->Items.size(), 1u);
  EXPECT_TRUE(got->Items[0].History.empty());
  EXPECT_EQ(got->Items[0].UpdatedAt, Time{});
  // A body that does not read is refused in words naming these records.
  auto bad = from_json<POReconciliationSession>(R"({"Items":[{"History":[{"At":"yesterday"}]}]})");
  ASSERT_FALSE(bad);
  // The error names the record and member at each level, with list positions counted from 0, and
  // ends with the time parser's own message.
  EXPECT_EQ(bad.error().text(),
            "POReconciliationSession.Items: [0]: POReconciliationItem.History: [0]: POReconciliationHistoryEvent.At: "
            "parse time yesterday: not an RFC 3339 time");

  // The zero time the host sends is the service's own absent time, so a saved body reads back alike.
  EXPECT_EQ(to_json(*got).substr(0, sent.find("\"Items\"")), sent.substr(0, sent.find("\"Items\"")));
}

}  // namespace
}  // namespace kivo::apicontract
