#include "server/verification_check.h"

#include "backend/store/company/company.h"
#include "server/signing.h"

namespace kivo::server {

std::optional<std::string> PublicKeyCache::get(const store::Store& store, const store::Context& ctx,
                                               const std::string& keyID) {
  {
    std::lock_guard lock(mu_);
    if (auto it = keys_.find(keyID); it != keys_.end()) return it->second;
  }
  auto key = store::GetSigningKey(store, ctx, keyID);
  if (!key) return std::nullopt;
  std::lock_guard lock(mu_);
  keys_[keyID] = key->PublicKey;
  return key->PublicKey;
}

VerificationOutcome CheckRevision(const store::Store& store, const store::Context& ctx, std::string_view shortID,
                                  PublicKeyCache& keys) {
  VerificationOutcome out;
  // The profile read comes first: the evidence read answers "revision not found" for a store that
  // is down as well, and only a store that answered tells "not found" from "unavailable".
  auto profile = store::GetCompanyProfile(store, ctx);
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

  // The newest revision is read before the key: the key read answers "not found" for a failed read
  // as well, and right after a read that worked, a missing key is a missing key.
  auto latest = store::LatestRevisionNumber(store, ctx, out.evidence->QuotationID);
  if (!latest) {
    out.verdict = Verdict::kUnavailable;
    return out;
  }
  auto publicKey = keys.get(store, ctx, out.evidence->SigKeyID);
  if (!publicKey || !EvidenceChecks(*out.evidence, *publicKey)) {
    out.verdict = Verdict::kMismatch;
    return out;
  }
  out.latest_revision = *latest;
  out.verdict = *latest > out.evidence->RevisionNumber ? Verdict::kSuperseded : Verdict::kValid;
  return out;
}

}  // namespace kivo::server
