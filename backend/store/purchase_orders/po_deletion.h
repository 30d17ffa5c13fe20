// Permanent deletion of an issued quotation, a purchase order, or the whole chain of a quotation and
// the purchase orders that follow it. Three steps, each for a signed-in administrator:
// PreviewDeletion shows what each scope removes and keeps together with a fingerprint of the chain;
// CreateDeletionChallenge issues ten letters for a whole-chain deletion; ConfirmDeletion deletes, but
// only while the chain still has the fingerprint the administrator saw. The last two work under the
// chain lock: a transaction advisory lock per organization and chain root, then row locks on the
// target purchase order, the quotation and the chain's purchase orders by ascending id.
//
// A changed chain and a problem with the presented challenge are expected outcomes: the public
// operations answer them in their results, never as errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/deletion.h"
#include "backend/store/db/store.h"
#include "base/record.h"
#include "base/time.h"

namespace kivo::store {

inline const Error ErrDeletionRequestInvalid{"deletion request is invalid"};
inline const Error ErrDeletionRequiresAdmin{"permanently deleting a record requires an administrator"};
inline const Error ErrDeletionTargetNotFound{"deletion target not found"};
inline const Error ErrDeletionForeignOrganization{
    "this quotation is still followed by a purchase order in another organization, so it cannot be deleted here"};
inline const Error ErrDeletionScopeUnavailable{"that deletion scope is not available for this record"};
inline const Error ErrDeletionNumberMismatch{"the typed document number does not match the selected record"};
inline const Error ErrDeletionReasonRequired{"a permanent deletion needs a reason"};
inline const Error ErrDeletionChallengeRequired{"whole-chain deletion needs the ten-letter challenge"};
inline const Error ErrDeletionChallengeInvalid{"the deletion challenge is invalid"};
inline const Error ErrDeletionChallengeExpired{"the deletion challenge has expired"};
// Internal to the chain lock: the root resolved before locking is no longer the target's root.
inline const Error ErrDeletionChainMoved{"the deletion chain moved while it was being locked"};

inline constexpr std::string_view kDeletionTargetQuotation = "quotation";
inline constexpr std::string_view kDeletionTargetPurchaseOrder = "purchase_order";
inline constexpr std::string_view kDeletionScopeRecord = "record";
inline constexpr std::string_view kDeletionScopeChain = "chain";
inline constexpr std::size_t kDeletionReasonMax = 500;  // code points
inline constexpr std::size_t kDeletionLetterCount = 10;
// Capital letters without I, L and O, which read too much like digits.
inline constexpr std::string_view kDeletionLetterAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr std::chrono::minutes kDeletionChallengeLifetime{15};

// The preview's records and the inputs are the service's and the page's: the service answers with
// them as they are. An input's ActorID is the signed-in user the service adds.
using DeletionRecord = apicontract::DeletionRecordDTO;
using DeletionScopePlan = apicontract::DeletionScopeDTO;
using DeletionPreview = apicontract::DeletionPreviewDTO;

using DeletionPreviewInput = apicontract::DeletionPreviewInput;

// One fact that differs between two fingerprints; values decoded.
using DeletionChange = apicontract::DeletionChangeDTO;

// The chain no longer has the fingerprint the administrator confirmed. The error carrying it (AsError)
// is recognised with as<DeletionChainChangedError>(); the public operations answer it as a result.
struct DeletionChainChangedError {
  std::vector<DeletionChange> Changes;

  // "the document chain changed since it was confirmed", then ": " and one
  // `label: "before" -> "after"` per change joined by "; ".
  std::string Text() const;
  Error AsError() const;
};

using DeletionChallengeInput = apicontract::DeletionChallengeInput;

struct DeletionChallenge {
  std::string ID;
  std::string Letters;  // in the clear, only in this answer
  std::string Fingerprint;
  std::string TargetType;
  std::int64_t TargetID = 0;
  std::string Scope;
  Time ExpiresAt;
  std::string ChallengeTarget;
  // Set instead of the fields above when the chain no longer has the expected fingerprint.
  std::optional<DeletionChainChangedError> ChainChanged;
  KIVO_RECORD(DeletionChallenge);
};

using DeletionConfirmInput = apicontract::DeletionConfirmInput;

struct DeletionResult {
  std::vector<DeletionRecord> Removed;  // in the plan's order
  std::vector<std::int64_t> AuditIDs;   // one per removed record, same order
  // When nothing was deleted because of an expected outcome, exactly one of these is set:
  // the chain changed since the preview, or the presented challenge is missing, invalid or expired
  // (ErrDeletionChallengeRequired, ErrDeletionChallengeInvalid, ErrDeletionChallengeExpired).
  std::optional<DeletionChainChangedError> ChainChanged;
  std::optional<Error> ChallengeProblem;
  KIVO_RECORD(DeletionResult);
};

// The audit's rows are the service's wire rows too.
using DeletionAudit = apicontract::DeletionAuditRow;

Result<DeletionPreview> PreviewDeletion(const Store& store, const Context& ctx, const DeletionPreviewInput& in);
Result<DeletionChallenge> CreateDeletionChallenge(const Store& store, const Context& ctx,
                                                  const DeletionChallengeInput& in);
Result<DeletionResult> ConfirmDeletion(const Store& store, const Context& ctx, const DeletionConfirmInput& in);
inline constexpr int kDeletionAuditLimitMax = 500;
// Newest first; a limit of 0 or less means 50, and no call reads more than kDeletionAuditLimitMax.
// Only administrators may read the audit; the caller checks the role.
Result<std::vector<DeletionAudit>> ListDeletionAudits(const Store& store, const Context& ctx, int limit);

// ---- The steps the operations share ----

struct deletionQuotationFacts {
  std::string UUID;
  std::string QuoteNumber;
  std::string CustomerName;
  std::vector<std::int16_t> Revisions;  // ascending
  std::int64_t ID = 0;
  std::int64_t DocumentVersions = 0;
  std::int64_t ForeignLinkedPOs = 0;  // purchase orders of other organizations following it
};

struct deletionPOFacts {
  std::string UUID;
  std::string State;
  std::string PONumber;
  std::string CustomerName;
  std::string QuoteNumber;  // live, else former, else empty
  std::int64_t ID = 0;
  std::int64_t Version = 0;
  std::int64_t DocumentVersions = 0;
  std::int64_t HistoryEntries = 0;
  std::int64_t ItemLines = 0;
  std::int64_t QuotationID = 0;  // live only
  std::int16_t SourceRevision = 0;
  bool SourceMissing = false;
};

struct deletionFacts {
  std::optional<deletionQuotationFacts> Quotation;
  std::optional<deletionPOFacts> PurchaseOrder;
  std::vector<deletionPOFacts> Chain;  // the quotation's purchase orders in this organization, by id
};

Result<void> validateDeletionTarget(std::string_view targetType, std::int64_t targetID);
Result<void> requireDeletionAdmin(Querier& q, const std::string& schema, std::int64_t actorID);
Result<deletionFacts> loadDeletionFacts(Querier& q, const std::string& schema, const std::string& orgID,
                                        std::int64_t targetID, std::string_view targetType);
DeletionPreview buildDeletionPreview(std::string_view targetType, const deletionFacts& facts);
// A text escaped as a URL query component (space as "+").
std::string deletionFingerprintValue(std::string_view text);
std::vector<DeletionChange> deletionFingerprintChanges(std::string_view older, std::string_view newer);
std::string deletionChangeLabel(std::string_view key);
// The advisory lock of the chain root, then the rows in a fixed order; inside the caller's transaction.
// ErrDeletionChainMoved when a purchase order's root changed before its row was locked; the caller
// rolls back and locks again.
Result<void> lockDeletionChain(Tx& tx, const std::string& schema, const std::string& orgID, std::int64_t targetID,
                               std::string_view targetType);

Result<std::string> newDeletionLetters();
// Lower-case hex SHA-256 of the trimmed, upper-cased letters.
std::string deletionLettersHash(std::string_view letters);
bool isUUIDText(std::string_view text);
// Removes the organization's expired challenges, sparing `spare` when it is not empty.
Result<void> purgeExpiredDeletionChallenges(Querier& q, const std::string& schema, const std::string& orgID,
                                            const std::string& spare);
Result<bool> dropExpiredDeletionChallenge(Querier& q, const std::string& schema, const std::string& orgID,
                                          const std::string& challengeID);

}  // namespace kivo::store
