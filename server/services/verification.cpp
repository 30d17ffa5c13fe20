#include "server/services/verification.h"

#include "backend/store/company/company.h"

namespace kivo::server {

VerificationOutcome CheckRevision(const store::Store& store, const store::Context& ctx, std::string_view shortID,
                                  const TrustedKeys& keys) {
  VerificationOutcome out;
  // The profile read comes first: the evidence read answers "revision not found" for a store that
  // is down as well, and only a store that answered tells "not found" from "unavailable".
  auto profile = store::GetCompanyPortalTheme(store, ctx);
  if (!profile) {
    out.verdict = Verdict::kUnavailable;
    return out;
  }
  out.colours = {profile->ThemePDeep, profile->ThemePAccent, profile->ThemePSoft, profile->ThemePInk};

  auto evidence = store::GetRevisionEvidenceByShortID(store, ctx, shortID);
  if (!evidence) {
    out.verdict = is(evidence.error(), store::ErrRevisionNotFound) ? Verdict::kNotFound : Verdict::kUnavailable;
    return out;
  }
  out.evidence = std::move(*evidence);

  auto latest = store::LatestRevisionNumber(store, ctx, out.evidence->QuotationID);
  if (!latest) {
    out.verdict = Verdict::kUnavailable;
    return out;
  }
  auto publicKey = keys.Find(out.evidence->SigKeyID, out.evidence->CreatedAt);
  if (!publicKey || !EvidenceChecks(*out.evidence, *publicKey)) {
    out.verdict = Verdict::kMismatch;
    return out;
  }
  out.latest_revision = *latest;
  out.verdict = *latest > out.evidence->RevisionNumber ? Verdict::kSuperseded : Verdict::kValid;
  return out;
}

VerificationOutcome PreviewVerification(const store::Store& store, const store::Context& ctx, Verdict verdict,
                                        PortalColours colours) {
  VerificationOutcome out;
  out.verdict = verdict;
  out.colours = std::move(colours);
  out.evidence = SampleEvidence();
  if (auto profile = store::GetCompanyProfile(store, ctx)) {
    if (!profile->LegalName.empty()) out.evidence->IssuerName = profile->LegalName;
    if (!profile->Currency.empty()) out.evidence->Currency = profile->Currency;
  }
  out.latest_revision = out.evidence->RevisionNumber;
  if (verdict == Verdict::kSuperseded) out.latest_revision = static_cast<std::int16_t>(out.latest_revision + 1);
  return out;
}

}  // namespace kivo::server
