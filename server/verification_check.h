// What a scan of a printed QR code finds: the revision's evidence, the verdict on it and the
// company's portal colours to paint the page with.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backend/store/db/store.h"
#include "backend/store/quotations/verification.h"
#include "server/verification_page.h"

namespace kivo::server {

// Registered public keys never change, so each is read from the store once.
class PublicKeyCache {
 public:
  // The key's base64 public key; nothing when the store has no such key or cannot be read.
  std::optional<std::string> get(const store::Store& store, const store::Context& ctx, const std::string& keyID);

 private:
  std::mutex mu_;
  std::map<std::string, std::string> keys_;
};

struct VerificationOutcome {
  Verdict verdict = Verdict::kNotFound;
  std::optional<store::RevisionEvidence> evidence;
  std::int16_t latest_revision = 0;
  PortalColours colours;
};

// notfound when no revision has this short ID; mismatch when its stored digest or signature does
// not check (or it was never signed); superseded when it checks but a newer revision exists;
// unavailable when the store cannot be read.
VerificationOutcome CheckRevision(const store::Store& store, const store::Context& ctx, std::string_view shortID,
                                  PublicKeyCache& keys);

}  // namespace kivo::server
