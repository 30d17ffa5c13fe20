/*
 * Carries one export from pricing through signing and saving to the removal of its draft, stopping
 * at the first step that fails.
 */
#include "server/services/quotations.h"

#include "backend/store/quotations/drafts.h"
#include "backend/store/quotations/verification.h"

namespace kivo::server {

Result<ExportedRevision> ExportRevision(const store::Store& store, const store::Context& ctx, const Signer& signer,
                                        const apicontract::ExportRequest& request, std::string verifyBase,
                                        std::int64_t userID) {
  PricedExport priced = TRY(PricedRevision(store, ctx, request, std::move(verifyBase)));
  const store::RevisionDraft& draft = priced.draft;
  ExportedRevision out;
  out.newQuotation = draft.QuoteNumber.empty();
  out.grandTotal = draft.Totals.CustomerGrandTotal;
  out.saved = TRY(store::SaveSignedRevision(
      store, ctx, draft,
      [&](const store::RevisionEvidence& ev) -> Result<store::RevisionSignatureFields> {
        // A failed signing is returned as this callback's own error, so the store receives no
        // signature fields.
        RevisionSignature sig = TRY(signer.Sign(ev));
        return store::RevisionSignatureFields{sig.signature, sig.key_id, sig.canonical_sha256};
      },
      priced.render, userID));
  // Reached only after a successful save, so a failed export leaves the draft in place. A DraftID
  // of 0 or below names no draft.
  if (request.DraftID > 0) (void)store::DeleteDraft(store, ctx, request.DraftID, userID);
  return out;
}

}  // namespace kivo::server
