// Verification: what a scan of a printed QR code finds (the revision's evidence, the verdict on it
// and the company's portal colours to paint the page with) and the administrators' preview of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/db/store.h"
#include "backend/store/quotations/verification.h"
#include "server/signing.h"
#include "server/verification_page.h"

namespace kivo::server {

struct VerificationOutcome {
  Verdict verdict = Verdict::kNotFound;
  std::optional<store::RevisionEvidence> evidence;
  std::vector<store::EvidenceLineLayout> layout;  // how the customer's document showed each line
  std::int16_t latest_revision = 0;
  PortalColours colours;
};

// notfound when no revision has this short ID; mismatch when its stored digest or signature does
// not check, it was never signed, or its key is not trusted for it; superseded when it checks but a
// newer revision exists; unavailable when the store cannot be read.
VerificationOutcome CheckRevision(const store::Store& store, const store::Context& ctx, std::string_view shortID,
                                  const TrustedKeys& keys);

// The administrators' preview of the page with typed colours and the given verdict, over made-up
// evidence in the company's own name and currency (the sample's own where the profile cannot be
// read or leaves them blank), so that the preview never depends on a real quotation existing.
VerificationOutcome PreviewVerification(const store::Store& store, const store::Context& ctx, Verdict verdict,
                                        PortalColours colours);

}  // namespace kivo::server
