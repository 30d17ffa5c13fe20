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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/quotations/verification.h"
#include "base/error.h"
#include "base/time.h"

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
  // The same for a key that must exist already.
  static Result<Signer> Load(const std::string& path);

  const std::string& KeyID() const { return key_id_; }
  const std::string& PublicKey() const { return public_key_; }  // base64 of the raw 32 bytes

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

// Which public keys the verification page trusts. The answer comes from files beside the service,
// never from the database the signatures protect: a row added to signing_keys trusts nothing.
//   - the public half of the signing key itself;
//   - "<signing key>.trusted", older or other instances' public keys, one a line:
//       <base64 of the raw 32-byte public key> [retired <RFC 3339 instant>]
//     blank lines and lines starting with "#" are skipped. A retired key verifies only revisions
//     created before that instant; a key that is not listed (revoked) verifies nothing.
// Key ids are derived from the keys (KeyIDForPublicKey), so an id always names its own key.
struct TrustedKey {
  std::string key_id;
  std::string public_key;  // base64 of the raw 32 bytes
  std::optional<Time> retired_at;
};

// The list file's name for a signing key path.
std::string TrustedKeysPath(const std::string& signingKeyPath);
// Parses a list file's text; the first bad line fails with its number.
Result<std::vector<TrustedKey>> ParseTrustedKeys(std::string_view text);

class TrustedKeys {
 public:
  explicit TrustedKeys(std::string signingKeyPath);
  // Reads both files; a missing list is an empty one. Used at start so a broken list stops the
  // service rather than silently trusting less.
  Result<std::vector<TrustedKey>> Load() const;
  // The public key a revision created at createdAt and signed under keyID verifies with; nothing
  // when no trusted key has that id or it was retired by then. Every call looks at both files
  // (stat: device, inode, size, mode, modification and change times) and reads them again when any
  // of that moved, so a rotation or a revocation holds at once on every instance that shares them;
  // only what was read from files that stood still since before the read is kept. A list that
  // became unreadable adds nothing (the signing key itself still counts). Safe from many threads;
  // copies share what was read.
  std::optional<std::string> Find(std::string_view keyID, Time createdAt) const;
  // EvidenceChecks under the key Find answers for the evidence. A signature that checked once under
  // a key is remembered (a page scanned again costs no new Ed25519 check); the trust in the key and
  // the evidence's digest are looked at on every call.
  bool Checks(const store::RevisionEvidence& evidence) const;

 private:
  struct Kept;
  std::vector<TrustedKey> read() const;
  std::string path_;
  std::shared_ptr<Kept> kept_;
};

}  // namespace kivo::server
