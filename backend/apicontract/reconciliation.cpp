/*
 * Lists, record by record, the members that go on the wire: first for the store's session records,
 * then for the host's row records, with the line identity shared by both. The two sets must name
 * the same members in the same order with the same flags, because one side reads what the other
 * wrote and the bytes have to match. A session nests its line identities and items, and an item
 * nests its events, so a change to an inner table shows in each reply that carries that record.
 */
#include "backend/apicontract/reconciliation.h"

namespace kivo::apicontract {

// Members are written in the order listed, so moving an entry changes the bytes. kOmitEmpty leaves
// a member out at its empty value: HistoryCount 3 is written, HistoryCount 0 and EverAcknowledged
// false are not. Without the flag an empty member still appears, an absent ID as null.
KIVO_RECORD_FIELDS(POReconciliationLineIdentity, KIVO_F(Key), KIVO_F(ID), KIVO_F(Removed))
KIVO_RECORD_FIELDS(POReconciliationHistoryEvent, KIVO_F(Kind), KIVO_F(SourceLineRef), KIVO_F(POValue),
                   KIVO_F(SourceValue), KIVO_F(Status), KIVO_F(Resolution), KIVO_F(ActorID), KIVO_F(At))
KIVO_RECORD_FIELDS(POReconciliationItem, KIVO_F(Key), KIVO_F(Field), KIVO_F(Kind), KIVO_F(LineKey),
                   KIVO_F(SourceLineRef), KIVO_F(Label), KIVO_F(POValue), KIVO_F(SourceValue), KIVO_F(Status),
                   KIVO_F(Resolution), KIVO_F(ActorID), KIVO_F(UpdatedAt), KIVO_F(History),
                   KIVO_F(HistoryCount, kOmitEmpty), KIVO_F(EverAcknowledged, kOmitEmpty))
KIVO_RECORD_FIELDS(POReconciliationSession, KIVO_F(ID), KIVO_F(PurchaseOrderID), KIVO_F(SourceQuotationID),
                   KIVO_F(SourceRevision), KIVO_F(POVersion), KIVO_F(Active), KIVO_F(ReadOnly), KIVO_F(CreatedBy),
                   KIVO_F(CreatedAt), KIVO_F(UpdatedAt), KIVO_F(LineIdentities), KIVO_F(Items))
KIVO_RECORD_FIELDS(POReconciliationSessionRecord, KIVO_F(Generation), KIVO_F(SourceAvailable),
                   KIVO_F(RepairCorrectionID), KIVO_F(Session))
KIVO_RECORD_FIELDS(POReconciliationHistoryPage, KIVO_F(PurchaseOrderID), KIVO_F(SessionID), KIVO_F(Key),
                   KIVO_F(HistoryCount), KIVO_F(From), KIVO_F(Events))
KIVO_RECORD_FIELDS(POReconciliationSessions, KIVO_F(PurchaseOrderID), KIVO_F(POVersion), KIVO_F(Sessions))

KIVO_RECORD_FIELDS(POReconciliationEventRow, KIVO_F(Kind), KIVO_F(SourceLineRef), KIVO_F(POValue),
                   KIVO_F(SourceValue), KIVO_F(Status), KIVO_F(Resolution), KIVO_F(ActorID), KIVO_F(At))
KIVO_RECORD_FIELDS(POReconciliationItemRow, KIVO_F(Key), KIVO_F(Field), KIVO_F(Kind), KIVO_F(LineKey),
                   KIVO_F(SourceLineRef), KIVO_F(Label), KIVO_F(POValue), KIVO_F(SourceValue), KIVO_F(Status),
                   KIVO_F(Resolution), KIVO_F(ActorID), KIVO_F(UpdatedAt), KIVO_F(History),
                   KIVO_F(HistoryCount, kOmitEmpty), KIVO_F(EverAcknowledged, kOmitEmpty))
KIVO_RECORD_FIELDS(POReconciliationSessionRow, KIVO_F(ID), KIVO_F(PurchaseOrderID), KIVO_F(SourceQuotationID),
                   KIVO_F(SourceRevision), KIVO_F(POVersion), KIVO_F(Active), KIVO_F(ReadOnly), KIVO_F(CreatedBy),
                   KIVO_F(CreatedAt), KIVO_F(UpdatedAt), KIVO_F(LineIdentities), KIVO_F(Items))
KIVO_RECORD_FIELDS(POReconciliationGenerationRow, KIVO_F(Generation), KIVO_F(SourceAvailable),
                   KIVO_F(RepairCorrectionID), KIVO_F(Session))
KIVO_RECORD_FIELDS(POReconciliationSessionsResponse, KIVO_F(PurchaseOrderID), KIVO_F(POVersion), KIVO_F(Sessions))

}  // namespace kivo::apicontract
