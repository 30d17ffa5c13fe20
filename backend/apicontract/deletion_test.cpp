/*
 * Pins the JSON form of the deletion requests and replies by pairing record values with literal
 * JSON. Both cases hold a record and its exact JSON, while Reads cases hold JSON that the record
 * would not itself produce, such as explicit nulls or unknown keys, and check only what it is read
 * as. Most records appear once filled and once default-constructed, since the empty form is what
 * shows which keys are dropped and which stay. One filled record and its JSON text are shared by
 * the record, scope, preview and confirmation cases.
 */
#include "backend/apicontract/deletion.h"

#include <gtest/gtest.h>

#include "backend/apicontract/round_trip.h"

namespace kivo::apicontract {
namespace {

using testing::Both;
using testing::Reads;
using testing::RunCases;

// Sets every member to a non-empty value, so that no key is dropped under the omit-when-empty
// flags. A member added to DeletionRecordDTO belongs here and in kFullRecordJSON together, or its
// key goes untested in all the cases that nest this record.
DeletionRecordDTO fullRecord() {
  return DeletionRecordDTO{.Type = "quotation",
                           .ID = 9,
                           .UUID = "q-uuid",
                           .DocumentNumber = "1507260042",
                           .SourceReference = "1507260042 rev 2",
                           .Label = "Quotation",
                           .State = "saved",
                           .Version = 6,
                           .Revisions = {1, 2},
                           .DocumentVersions = 2,
                           .HistoryEntries = 3};
}
// The JSON twin of fullRecord(), kept as bare object text so it can be pasted between the brackets
// of a "removes" or "removed" array. Its values must match fullRecord() member by member, as the
// cases compare the two.
const char* kFullRecordJSON = R"({"type": "quotation", "id": 9, "uuid": "q-uuid", "documentNumber": "1507260042",
    "sourceReference": "1507260042 rev 2", "label": "Quotation", "state": "saved", "version": 6,
    "revisions": [1, 2], "documentVersions": 2, "historyEntries": 3})";
// Everything that may be absent is: no source, state, version, revisions or counts.
const char* kEmptyRecordJSON = R"({"type": "", "id": 0, "uuid": "", "documentNumber": "", "label": ""})";

// Covers the three request bodies. ActorID is left at 0 in each expected value and has no key in
// the written JSON. In the case that names an actor, the body carries 3 under two spellings, and
// because the defaulted operator== also compares ActorID, a 3 that slipped through would fail the
// test. The empty cases show that "targetType" and "targetId" are written even as "" and 0, while
// the challenge members disappear.
TEST(DeletionWire, Requests) {
  RunCases({
      Both("preview", DeletionPreviewInput{.TargetType = "purchase_order", .TargetID = 11},
           R"({"targetType": "purchase_order", "targetId": 11})"),
      Both("preview, empty", DeletionPreviewInput{}, R"({"targetType": "", "targetId": 0})"),
      // The actor is the signed-in user the service adds; a body naming one must not choose it.
      Reads("preview, actor in the body ignored", DeletionPreviewInput{.TargetType = "quotation", .TargetID = 9},
            R"({"targetType": "quotation", "targetId": 9, "actorId": 3, "ActorID": 3})"),
      Both("challenge",
           DeletionChallengeInput{.TargetType = "quotation", .TargetID = 9, .Scope = "chain",
                                    .ExpectedFingerprint = "f1"},
           R"({"targetType": "quotation", "targetId": 9, "scope": "chain", "expectedFingerprint": "f1"})"),
      Both("challenge, empty", DeletionChallengeInput{},
           R"({"targetType": "", "targetId": 0, "scope": "", "expectedFingerprint": ""})"),
      Both("confirm, full",
           DeletionConfirmInput{.TargetType = "quotation",
                                  .TargetID = 9,
                                  .Scope = "chain",
                                  .Reason = "duplicate",
                                  .TypedNumber = "1507260042",
                                  .ExpectedFingerprint = "f1",
                                  .ChallengeID = "c-1",
                                  .ChallengeLetters = "QXZ"},
           R"({"targetType": "quotation", "targetId": 9, "scope": "chain", "reason": "duplicate",
               "typedNumber": "1507260042", "expectedFingerprint": "f1", "challengeId": "c-1",
               "challengeLetters": "QXZ"})"),
      // Without a challenge both challenge members are left out.
      Both("confirm, empty", DeletionConfirmInput{},
           R"({"targetType": "", "targetId": 0, "scope": "", "reason": "", "typedNumber": "",
               "expectedFingerprint": ""})"),
  });
}

// Covers the replies, from a single record up to the preview that nests scopes, which in turn nest
// records. Leaving a key out and writing null or an empty list are different results here, and
// each empty case fixes which one applies: an empty scope still writes "removes": [] and
// "preserves": [], but drops "unavailableReason".
TEST(DeletionWire, Replies) {
  // An unavailable scope is used because only then is there a reason to write, so all six keys
  // appear. Removes holds a filled record and Preserves a default one, which checks that the
  // dropping of empty members also works for records nested inside a list.
  DeletionScopeDTO scope{.Scope = "chain",
                         .Available = false,
                         .UnavailableReason = "a saved purchase order follows it",
                         .RequiresChallenge = true,
                         .Removes = {fullRecord()},
                         .Preserves = {DeletionRecordDTO{}}};
  // Built from the same two record texts as the record cases, then reused inside the full preview
  // reply. The first literal is wrapped in std::string because two char pointers cannot be joined
  // with +.
  const std::string scopeJSON = std::string(R"({"scope": "chain", "available": false,
      "unavailableReason": "a saved purchase order follows it", "requiresChallenge": true, "removes": [)") +
                                kFullRecordJSON + R"(], "preserves": [)" + kEmptyRecordJSON + "]}";

  // Three cases rest on less visible points. Null members of a record read as their defaults: an
  // empty list, 0 and "". The audit id 9007199254740993 is 2^53 + 1, which a double cannot hold; a
  // reader going through double would return 9007199254740992 and fail. The empty confirm reply
  // sets AuditIDs to an empty vector explicitly, because a default DeletionOutcomeDTO has no list
  // at all, and that is null, not [].
  RunCases({
      Both("record, full", fullRecord(), kFullRecordJSON),
      Both("record, empty", DeletionRecordDTO{}, kEmptyRecordJSON),
      Reads("record, absent members null", DeletionRecordDTO{.Type = "purchase_order"},
            R"({"type": "purchase_order", "revisions": null, "version": null, "state": null})"),
      Both("scope, full", scope, scopeJSON),
      Both("scope, empty", DeletionScopeDTO{},
           R"({"scope": "", "available": false, "requiresChallenge": false, "removes": [], "preserves": []})"),
      Both("preview reply, full",
           DeletionPreviewDTO{.TargetType = "purchase_order",
                                   .TargetID = 11,
                                   .TargetUUID = "po-uuid",
                                   .DocumentNumber = "2307260001",
                                   .DocumentNumberLabel = "Confirmation number",
                                   .QuoteNumber = "1507260042",
                                   .PONumber = "PO-9",
                                   .CustomerName = "PT Maju",
                                   .State = "saved",
                                   .SourceMissing = true,
                                   .Version = 6,
                                   .Fingerprint = "f1",
                                   .Scopes = {scope}},
           R"({"targetType": "purchase_order", "targetId": 11, "targetUuid": "po-uuid",
               "documentNumber": "2307260001", "documentNumberLabel": "Confirmation number",
               "quoteNumber": "1507260042", "poNumber": "PO-9", "customerName": "PT Maju", "state": "saved",
               "sourceMissing": true, "version": 6, "fingerprint": "f1", "scopes": [)" +
               scopeJSON + "]}"),
      // A quotation target: no PO number, no version.
      Both("preview reply, empty", DeletionPreviewDTO{},
           R"({"targetType": "", "targetId": 0, "targetUuid": "", "documentNumber": "",
               "documentNumberLabel": "", "quoteNumber": "", "customerName": "", "state": "",
               "sourceMissing": false, "fingerprint": "", "scopes": []})"),
      Both("challenge reply",
           DeletionChallengeDTO{.ChallengeID = "c-1", .Letters = "QXZ", .ExpiresAt = "2026-03-04T01:05:00Z",
                                     .Fingerprint = "f1"},
           R"({"challengeId": "c-1", "letters": "QXZ", "expiresAt": "2026-03-04T01:05:00Z", "fingerprint": "f1"})"),
      Both("challenge reply, empty", DeletionChallengeDTO{},
           R"({"challengeId": "", "letters": "", "expiresAt": "", "fingerprint": ""})"),
      Both("confirm reply", DeletionOutcomeDTO{.Removed = {fullRecord()}, .AuditIDs = std::vector<std::int64_t>{5, 9007199254740993}},
           std::string(R"({"removed": [)") + kFullRecordJSON + R"(], "auditIds": [5, 9007199254740993]})"),
      Both("confirm reply, empty", DeletionOutcomeDTO{.AuditIDs = std::vector<std::int64_t>{}}, R"({"removed": [], "auditIds": []})"),
      // The audit list's rows keep the members' names as keys, unlike every other deletion reply.
      Both("audit list",
           DeletionAuditList{{DeletionAuditRow{.UUID = "a-uuid",
                                               .TargetType = "purchase_order",
                                               .DocumentNumber = "2307260001",
                                               .SourceReference = "1507260042 rev 2",
                                               .Scope = "record",
                                               .Reason = "entered twice",
                                               .CreatedAt = *timefmt::parse_rfc3339("2026-03-04T01:05:00Z"),
                                               .ID = 5,
                                               .TargetID = 11,
                                               .Actor = 2}}},
           R"({"audits": [{"UUID": "a-uuid", "TargetType": "purchase_order", "DocumentNumber": "2307260001",
               "SourceReference": "1507260042 rev 2", "Scope": "record", "Reason": "entered twice",
               "CreatedAt": "2026-03-04T01:05:00Z", "ID": 5, "TargetID": 11, "Actor": 2}]})"),
  });
}

}  // namespace
}  // namespace kivo::apicontract
