// Verification evidence: what the issuer stored for a revision, read by the short ID its QR code
// carries, with the revision's one-time signature and the registry of public signing keys. The
// store keeps signatures and public keys but makes neither; private keys never come here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/db/store.h"
#include "backend/store/quotations/quotations.h"
#include "backend/theme/theme.h"
#include "base/record.h"

namespace kivo::store {

// Every way a short ID finds no evidence, a failed read of the revision included.
inline const Error ErrRevisionNotFound{"revision not found"};

struct SigningKeyRecord {
  Time CreatedAt;
  std::optional<Time> RetiredAt;
  std::string KeyID;
  std::string PublicKey;
  bool Active = false;
  bool operator==(const SigningKeyRecord&) const = default;
  KIVO_RECORD(SigningKeyRecord);
};

// Sell prices and totals only: nothing of costs, margins or profit.
struct EvidenceSub {
  std::string Description;
  std::string UoM;
  std::int64_t Qty = 0;
  std::int64_t UnitPrice = 0;
  std::int64_t Total = 0;
  std::int16_t DiscountPercent = 0;
  std::vector<std::string> Details;
  bool operator==(const EvidenceSub&) const = default;
  KIVO_RECORD(EvidenceSub);
};

struct EvidenceItem {
  std::string Description;
  std::string UoM;
  std::int64_t Qty = 0;
  std::int64_t UnitPrice = 0;
  std::int64_t Total = 0;
  std::int16_t DiscountPercent = 0;
  std::vector<EvidenceSub> Subs;
  bool operator==(const EvidenceItem&) const = default;
  KIVO_RECORD(EvidenceItem);
};

struct RevisionEvidence : RevisionHeader {
  Time CreatedAt;
  std::string QuoteNumber;
  std::string ShortID;
  std::string RecipientCompany;
  std::string IssuerName;
  std::string Currency;
  std::string Subject;
  std::string CanonicalSHA256;
  std::string SigKeyID;
  std::string Signature;
  std::vector<EvidenceItem> Items;
  std::int64_t Subtotal = 0;
  std::int64_t DiscountAmount = 0;
  std::int64_t PpnAmount = 0;
  std::int64_t GrandTotal = 0;
  int ItemCount = 0;
  std::int64_t QuotationID = 0;
  std::int16_t RevisionNumber = 0;
  bool operator==(const RevisionEvidence&) const = default;
  KIVO_RECORD(RevisionEvidence);
};

// How the customer's document showed one line of the evidence. Stored with the revision but
// outside what its signature covers (signatures made before these existed must keep checking): it
// chooses which signed figures are repeated, never a figure of its own to vouch for.
struct EvidencePartLayout {
  std::int64_t ListUnitPrice = 0;  // before the part's discount; 0 when not recorded
  bool DiscountEnabled = false;
  bool operator==(const EvidencePartLayout&) const = default;
};
struct EvidenceLineLayout {
  bool ShowSubPrices = false;  // the document printed each part's quantity and prices
  std::int64_t ListUnitPrice = 0;
  bool DiscountEnabled = false;
  std::vector<EvidencePartLayout> Subs;  // one per sub-item, in the evidence's order
  bool operator==(const EvidenceLineLayout&) const = default;
};

// The public evidence of the revision with this short ID (trimmed, case ignored); any failure to
// find it is "revision not found".
Result<RevisionEvidence> GetRevisionEvidenceByShortID(const Store& store, const Context& ctx, std::string_view shortID);
// What the public verification page reads, in two round trips: the company's portal colours, the
// evidence of the revision with this short ID when there is one (as GetRevisionEvidenceByShortID
// reads it) with the layout of its lines, and the newest revision number of its quotation. Fails
// only when the store cannot be read.
struct VerificationRead {
  theme::Theme Theme;  // the company's portal colours as stored in its profile
  std::optional<RevisionEvidence> Evidence;
  std::vector<EvidenceLineLayout> Layout;  // one per evidence line
  std::int16_t LatestRevision = 0;
};
Result<VerificationRead> ReadForVerification(const Store& store, const Context& ctx, std::string_view shortID);
// Records the signature of a still unsigned revision; a signature once set is never replaced.
Result<void> SaveRevisionSignature(const Store& store, const Context& ctx, std::string_view shortID,
                                   std::string_view signature, std::string_view keyID, std::string_view canonicalSHA256);
// The signature fields a signer returns for a revision's evidence.
struct RevisionSignatureFields {
  std::string Signature;
  std::string SigKeyID;
  std::string CanonicalSHA256;
};
using RevisionSigner = std::function<Result<RevisionSignatureFields>(const RevisionEvidence&)>;

// SaveRevision and the revision's signature in one transaction: the signer is handed the evidence
// exactly as GetRevisionEvidenceByShortID will read it, and a failure anywhere (the signer's
// included) leaves nothing behind, not even a consumed quote number.
//
// render, when given, makes the customer document once the revision has its number, short ID and
// creation time (the record as saved), and that document is stored as the snapshot; the draft's
// own snapshot may then be empty. issuedBy names the user the revision is issued by (0: none);
// only that user may attach its PDF later (AttachDocument).
using RevisionRenderer = std::function<Result<std::string>(const QuotationRecord& saved)>;
Result<QuotationRecord> SaveSignedRevision(const Store& store, const Context& ctx, const RevisionDraft& draft,
                                           const RevisionSigner& sign, const RevisionRenderer& render = {},
                                           std::int64_t issuedBy = 0);
// The evidence read and the signature update on a given querier (a transaction's, for a save still
// in progress).
Result<RevisionEvidence> EvidenceOn(Querier& q, const std::string& schema, std::string_view shortID);
Result<void> signatureOn(Querier& q, const std::string& schema, std::string_view shortID, std::string_view signature,
                         std::string_view keyID, std::string_view canonicalSHA256);
// Adds a public key; an existing key id keeps its first key.
Result<void> RegisterSigningKey(const Store& store, const Context& ctx, std::string_view keyID,
                                std::string_view publicKey);
Result<SigningKeyRecord> GetSigningKey(const Store& store, const Context& ctx, std::string_view keyID);

}  // namespace kivo::store
