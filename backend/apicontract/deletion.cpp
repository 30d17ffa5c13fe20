#include "backend/apicontract/deletion.h"

namespace kivo::apicontract {

KIVO_RECORD_FIELDS(DeletionPreviewRequest, KIVO_FK(TargetType, "targetType"), KIVO_FK(TargetID, "targetId"))

KIVO_RECORD_FIELDS(DeletionChallengeRequest, KIVO_FK(TargetType, "targetType"), KIVO_FK(TargetID, "targetId"),
                   KIVO_FK(Scope, "scope"), KIVO_FK(ExpectedFingerprint, "expectedFingerprint"))

KIVO_RECORD_FIELDS(DeletionConfirmRequest, KIVO_FK(TargetType, "targetType"), KIVO_FK(TargetID, "targetId"),
                   KIVO_FK(Scope, "scope"), KIVO_FK(Reason, "reason"), KIVO_FK(TypedNumber, "typedNumber"),
                   KIVO_FK(ExpectedFingerprint, "expectedFingerprint"),
                   KIVO_FK(ChallengeID, "challengeId", kOmitEmpty),
                   KIVO_FK(ChallengeLetters, "challengeLetters", kOmitEmpty))

KIVO_RECORD_FIELDS(DeletionRecordRow, KIVO_FK(Type, "type"), KIVO_FK(ID, "id"), KIVO_FK(UUID, "uuid"),
                   KIVO_FK(DocumentNumber, "documentNumber"),
                   KIVO_FK(SourceReference, "sourceReference", kOmitEmpty), KIVO_FK(Label, "label"),
                   KIVO_FK(State, "state", kOmitEmpty), KIVO_FK(Version, "version", kOmitEmpty),
                   KIVO_FK(Revisions, "revisions", kOmitEmpty),
                   KIVO_FK(DocumentVersions, "documentVersions", kOmitEmpty),
                   KIVO_FK(HistoryEntries, "historyEntries", kOmitEmpty))

KIVO_RECORD_FIELDS(DeletionScopeRow, KIVO_FK(Scope, "scope"), KIVO_FK(Available, "available"),
                   KIVO_FK(UnavailableReason, "unavailableReason", kOmitEmpty),
                   KIVO_FK(RequiresChallenge, "requiresChallenge"), KIVO_FK(Removes, "removes"),
                   KIVO_FK(Preserves, "preserves"))

KIVO_RECORD_FIELDS(DeletionPreviewResponse, KIVO_FK(TargetType, "targetType"), KIVO_FK(TargetID, "targetId"),
                   KIVO_FK(TargetUUID, "targetUuid"), KIVO_FK(DocumentNumber, "documentNumber"),
                   KIVO_FK(DocumentNumberLabel, "documentNumberLabel"), KIVO_FK(QuoteNumber, "quoteNumber"),
                   KIVO_FK(PONumber, "poNumber", kOmitEmpty), KIVO_FK(CustomerName, "customerName"),
                   KIVO_FK(State, "state"), KIVO_FK(SourceMissing, "sourceMissing"),
                   KIVO_FK(Version, "version", kOmitEmpty), KIVO_FK(Fingerprint, "fingerprint"),
                   KIVO_FK(Scopes, "scopes"))

KIVO_RECORD_FIELDS(DeletionChallengeResponse, KIVO_FK(ChallengeID, "challengeId"), KIVO_FK(Letters, "letters"),
                   KIVO_FK(ExpiresAt, "expiresAt"), KIVO_FK(Fingerprint, "fingerprint"))

KIVO_RECORD_FIELDS(DeletionConfirmResponse, KIVO_FK(Removed, "removed"), KIVO_FK(AuditIDs, "auditIds"))

}  // namespace kivo::apicontract
