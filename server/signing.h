// Revision signing: the service's Ed25519 key, the canonical byte form of a revision's public
// evidence, and the check a scan of the printed QR code runs.
//
// Canonical form (version 1), built from the evidence exactly as the store reads it back, so the
// signer and every later check see the same bytes:
//   "kivo-revision-evidence/1\n", then one record per field in the fixed order of CanonicalEvidence,
//   each "<name>=<byte length>:<value>\n" (numbers in decimal, the creation time in RFC 3339 UTC);
//   lists are a count record ("items=<len>:<n>") followed by their elements' records in order.
// The length prefix keeps any text (line breaks, "=", ":") from running into the next field.
// canonical_sha256 is the SHA-256 of those bytes in lower-case hex; the signature is Ed25519 over
// the 32 raw digest bytes, stored in standard base64.
// Key id: "ed25519-" followed by the first 16 hex digits of the SHA-256 of the raw 32-byte public
// key. The public key is registered as the standard base64 of those 32 bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "backend/store/quotations/verification.h"
#include "base/error.h"

namespace kivo::server {

struct RevisionSignature {
  std::string signature;         // base64 of the 64-byte Ed25519 signature
  std::string key_id;
  std::string canonical_sha256;  // lower-case hex
};

std::string CanonicalEvidence(const store::RevisionEvidence& evidence);
std::string KeyIDForPublicKey(std::string_view rawPublicKey);

class Signer {
 public:
  // Reads the private key (PEM, PKCS #8) at path. A missing file is created with a new key, mode
  // 0600, its folder 0700 when it has to be made; a file that other users may read is refused.
  static Result<Signer> LoadOrCreate(const std::string& path);

  const std::string& key_id() const { return key_id_; }
  const std::string& public_key() const { return public_key_; }  // base64 of the raw 32 bytes

  Result<RevisionSignature> Sign(const store::RevisionEvidence& evidence) const;

 private:
  struct Key;
  std::shared_ptr<const Key> key_;
  std::string key_id_;
  std::string public_key_;
};

// True when the evidence's stored digest equals the digest of its canonical form and its signature
// checks under publicKey (base64, as registered). Unsigned evidence never checks.
bool EvidenceChecks(const store::RevisionEvidence& evidence, std::string_view publicKey);

}  // namespace kivo::server
