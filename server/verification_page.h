// The public verification page a quotation's QR code leads to: one verdict, and for a document that
// checks, what the issuer stored. A pure function of its inputs, so the admin preview and the
// real page are the same HTML.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/quotations/verification.h"

namespace kivo::server {

enum class Verdict { kValid, kSuperseded, kMismatch, kNotFound, kUnavailable };

// "valid", "superseded", "mismatch", "notfound", "unavailable".
std::string_view VerdictID(Verdict verdict);
std::optional<Verdict> ParseVerdict(std::string_view id);
// The HTTP status the page is served with.
int VerdictStatus(Verdict verdict);

// The company's four portal colours as stored or typed; what is not "#RRGGBB" paints the built-in colour.
struct PortalColours {
  std::string deep;
  std::string accent;
  std::string soft;
  std::string ink;
};

struct VerificationView {
  Verdict verdict = Verdict::kNotFound;
  // Shown for valid and superseded only: evidence that failed its check is not the issuer's word.
  const store::RevisionEvidence* evidence = nullptr;
  std::int16_t latest_revision = 0;  // for superseded
  PortalColours colours;
  // How the customer's document showed each evidence line. Without it (or when it does not match the
  // lines) no part's price is shown, since the document may not have shown one.
  const std::vector<store::EvidenceLineLayout>* layout = nullptr;
};

struct RenderedPage {
  std::string html;
  // The Content-Security-Policy that lets exactly this page's one style block through and nothing else.
  std::string content_security_policy;
};

RenderedPage RenderVerificationPage(const VerificationView& view);

// Made-up evidence for the admin preview (two lines, one with a sub-item and detail lines) and its
// layout (the sub-items' prices not shown, as a new line starts).
store::RevisionEvidence SampleEvidence();
std::vector<store::EvidenceLineLayout> SampleLayout();

}  // namespace kivo::server
