#include "backend/apicontract/deletion.h"

namespace kivo::apicontract {

KIVO_RECORD_FIELDS(DeletionPreviewRequest, KIVO_F(TargetType), KIVO_F(TargetID))

KIVO_RECORD_FIELDS(DeletionChallengeRequest, KIVO_F(TargetType), KIVO_F(TargetID),
                   KIVO_F(Scope), KIVO_F(ExpectedFingerprint))

KIVO_RECORD_FIELDS(DeletionConfirmRequest, KIVO_F(TargetType), KIVO_F(TargetID),
                   KIVO_F(Scope), KIVO_F(Reason), KIVO_F(TypedNumber),
                   KIVO_F(ExpectedFingerprint),
                   KIVO_F(ChallengeID, kOmitEmpty),
                   KIVO_F(ChallengeLetters, kOmitEmpty))

KIVO_RECORD_FIELDS(DeletionRecordRow, KIVO_F(Type), KIVO_F(ID), KIVO_F(UUID),
                   KIVO_F(DocumentNumber),
                   KIVO_F(SourceReference, kOmitEmpty), KIVO_F(Label),
                   KIVO_F(State, kOmitEmpty), KIVO_F(Version, kOmitEmpty),
                   KIVO_F(Revisions, kOmitEmpty),
                   KIVO_F(DocumentVersions, kOmitEmpty),
                   KIVO_F(HistoryEntries, kOmitEmpty))

KIVO_RECORD_FIELDS(DeletionScopeRow, KIVO_F(Scope), KIVO_F(Available),
                   KIVO_F(UnavailableReason, kOmitEmpty),
                   KIVO_F(RequiresChallenge), KIVO_F(Removes),
                   KIVO_F(Preserves))

KIVO_RECORD_FIELDS(DeletionPreviewResponse, KIVO_F(TargetType), KIVO_F(TargetID),
                   KIVO_F(TargetUUID), KIVO_F(DocumentNumber),
                   KIVO_F(DocumentNumberLabel), KIVO_F(QuoteNumber),
                   KIVO_F(PONumber, kOmitEmpty), KIVO_F(CustomerName),
                   KIVO_F(State), KIVO_F(SourceMissing),
                   KIVO_F(Version, kOmitEmpty), KIVO_F(Fingerprint),
                   KIVO_F(Scopes))

KIVO_RECORD_FIELDS(DeletionChallengeResponse, KIVO_F(ChallengeID), KIVO_F(Letters),
                   KIVO_F(ExpiresAt), KIVO_F(Fingerprint))

KIVO_RECORD_FIELDS(DeletionConfirmResponse, KIVO_F(Removed), KIVO_F(AuditIDs))

KIVO_RECORD_FIELDS(DeletionChangeRow, KIVO_F(Field), KIVO_F(Label), KIVO_F(Before), KIVO_F(After))

KIVO_RECORD_FIELDS(DeletionChainChangedDetails, KIVO_F(Changes), KIVO_F(Preview, kOmitEmpty))
KIVO_RECORD_FIELDS(DeletionConfirmAuditIDs, KIVO_F(AuditIDs))

KIVO_RECORD_FIELDS(DeletionAuditRow, KIVO_FK(UUID, "UUID"), KIVO_FK(TargetType, "TargetType"),
                   KIVO_FK(DocumentNumber, "DocumentNumber"), KIVO_FK(SourceReference, "SourceReference"),
                   KIVO_FK(Scope, "Scope"), KIVO_FK(Reason, "Reason"), KIVO_FK(CreatedAt, "CreatedAt"),
                   KIVO_FK(ID, "ID"), KIVO_FK(TargetID, "TargetID"), KIVO_FK(Actor, "Actor"))
KIVO_RECORD_FIELDS(DeletionAuditList, KIVO_F(Audits))

}  // namespace kivo::apicontract
