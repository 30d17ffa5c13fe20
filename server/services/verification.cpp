/*
 * Turns a short ID into a verdict with the data to show beside it, and builds a similar outcome
 * from sample evidence for previews. CheckRevision works in steps, each returning early with what
 * is known so far: store read, evidence found, signature checked, newest revision compared.
 */
#include "server/services/verification.h"

#include "backend/store/company/company.h"

namespace kivo::server {

VerificationOutcome CheckRevision(const store::Store& store, const store::Context& ctx, std::string_view shortID,
                                  const TrustedKeys& keys) {
  VerificationOutcome out;
  // One read answers the colours, the evidence and the newest revision, so only a store that
  // answered tells "not found" from "unavailable".
  auto read = store::ReadForVerification(store, ctx, shortID);
  if (!read) {
    out.verdict = Verdict::kUnavailable;
    return out;
  }
  out.colours = {read->Theme.Deep, read->Theme.Accent, read->Theme.Soft, read->Theme.Ink};
  if (!read->Evidence) {
    out.verdict = Verdict::kNotFound;
    return out;
  }
  out.evidence = std::move(read->Evidence);
  out.layout = std::move(read->Layout);
  // Evidence and layout are already in the outcome, so a mismatch still carries them, while
  // latest_revision stays 0.
  if (!keys.Checks(*out.evidence)) {
    out.verdict = Verdict::kMismatch;
    return out;
  }
  out.latest_revision = read->LatestRevision;
  // Evidence of revision 2 with a newest revision of 3 gives kSuperseded; 2 with 2 gives kValid.
  out.verdict = read->LatestRevision > out.evidence->RevisionNumber ? Verdict::kSuperseded : Verdict::kValid;
  return out;
}

VerificationOutcome PreviewVerification(const store::Store& store, const store::Context& ctx, Verdict verdict,
                                        PortalColours colours) {
  VerificationOutcome out;
  out.verdict = verdict;
  out.colours = std::move(colours);
  out.evidence = SampleEvidence();
  out.layout = SampleLayout();
  if (auto profile = store::GetCompanyProfile(store, ctx)) {
    if (!profile->LegalName.empty()) out.evidence->IssuerName = profile->LegalName;
    if (!profile->Currency.empty()) out.evidence->Currency = profile->Currency;
  }
  out.latest_revision = out.evidence->RevisionNumber;
  if (verdict == Verdict::kSuperseded) out.latest_revision = static_cast<std::int16_t>(out.latest_revision + 1);
  return out;
}

}  // namespace kivo::server
