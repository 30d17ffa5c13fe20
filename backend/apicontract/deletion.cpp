/*
 * Binds each record declared in the header to its JSON keys, one KIVO_RECORD_FIELDS list per
 * record. KIVO_F derives the key from the member's name, so TargetUUID travels as "targetUuid",
 * while KIVO_FK takes the key as given, which keeps the audit rows on "TargetID" rather than
 * "targetId". The flag on a member decides when its key is missing: toward the service when empty,
 * whenever empty, or in every body. Renaming a member bound with KIVO_F therefore changes the wire
 * format.
 */
#include "backend/apicontract/deletion.h"

namespace kivo::apicontract {

// ActorID carries kStoredOnly here and in the two lists below: it is neither written to a body nor
// read from one, so it stays 0 until code sets it. Dropping the flag would let a request body
// choose the acting user.
KIVO_RECORD_FIELDS(DeletionPreviewInput, KIVO_F(TargetType), KIVO_F(TargetID), KIVO_F(ActorID, kStoredOnly))

KIVO_RECORD_FIELDS(DeletionChallengeInput, KIVO_F(TargetType), KIVO_F(TargetID), KIVO_F(Scope),
                   KIVO_F(ExpectedFingerprint), KIVO_F(ActorID, kStoredOnly))

KIVO_RECORD_FIELDS(DeletionConfirmInput, KIVO_F(TargetType), KIVO_F(TargetID), KIVO_F(Scope), KIVO_F(Reason),
                   KIVO_F(TypedNumber), KIVO_F(ExpectedFingerprint), KIVO_F(ChallengeID, kOmitEmptyOnWire),
                   KIVO_F(ChallengeLetters, kOmitEmptyOnWire), KIVO_F(ActorID, kStoredOnly))

KIVO_RECORD_FIELDS(DeletionRecordDTO, KIVO_F(Type), KIVO_F(ID), KIVO_F(UUID), KIVO_F(DocumentNumber),
                   KIVO_F(SourceReference, kOmitEmptyOnWire), KIVO_F(Label), KIVO_F(State, kOmitEmptyOnWire),
                   KIVO_F(Version, kOmitEmptyOnWire), KIVO_F(Revisions, kOmitEmptyOnWire),
                   KIVO_F(DocumentVersions, kOmitEmptyOnWire), KIVO_F(HistoryEntries, kOmitEmptyOnWire))

KIVO_RECORD_FIELDS(DeletionScopeDTO, KIVO_F(Scope), KIVO_F(Available), KIVO_F(UnavailableReason, kOmitEmptyOnWire),
                   KIVO_F(RequiresChallenge), KIVO_F(Removes), KIVO_F(Preserves))

KIVO_RECORD_FIELDS(DeletionPreviewDTO, KIVO_F(TargetType), KIVO_F(TargetID), KIVO_F(TargetUUID),
                   KIVO_F(DocumentNumber), KIVO_F(DocumentNumberLabel), KIVO_F(QuoteNumber),
                   KIVO_F(PONumber, kOmitEmptyOnWire), KIVO_F(CustomerName), KIVO_F(State), KIVO_F(SourceMissing),
                   KIVO_F(Version, kOmitEmptyOnWire), KIVO_F(Fingerprint), KIVO_F(Scopes))

KIVO_RECORD_FIELDS(DeletionChallengeDTO, KIVO_F(ChallengeID), KIVO_F(Letters),
                   KIVO_F(ExpiresAt), KIVO_F(Fingerprint))

KIVO_RECORD_FIELDS(DeletionOutcomeDTO, KIVO_F(Removed), KIVO_F(AuditIDs))

KIVO_RECORD_FIELDS(DeletionChangeDTO, KIVO_F(Field), KIVO_F(Label), KIVO_F(Before), KIVO_F(After))

KIVO_RECORD_FIELDS(DeletionChainChangedDetails, KIVO_F(Changes), KIVO_F(Preview, kOmitEmpty))

KIVO_RECORD_FIELDS(DeletionAuditRow, KIVO_FK(UUID, "UUID"), KIVO_FK(TargetType, "TargetType"),
                   KIVO_FK(DocumentNumber, "DocumentNumber"), KIVO_FK(SourceReference, "SourceReference"),
                   KIVO_FK(Scope, "Scope"), KIVO_FK(Reason, "Reason"), KIVO_FK(CreatedAt, "CreatedAt"),
                   KIVO_FK(ID, "ID"), KIVO_FK(TargetID, "TargetID"), KIVO_FK(Actor, "Actor"))
KIVO_RECORD_FIELDS(DeletionAuditList, KIVO_F(Audits))

}  // namespace kivo::apicontract
