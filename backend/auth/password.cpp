/*
 * Makes and checks Argon2id password strings and creates session tokens. HashPassword writes
 * settings, salt and key into one string; VerifyPassword takes it apart with decodeHash, derives a
 * key with the stored settings and compares the two. Each derivation runs while a slot of one
 * process-wide gate is held, taken here or handed in by the caller. Session tokens need no slot,
 * since they are random bytes and a single SHA-256 gives their digest.
 */
#include "backend/auth/password.h"

#include <argon2.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/base64.h"
#include "base/crypto.h"

namespace kivo::auth {

namespace {

// Ceilings on what a stored string may demand of one verification.
constexpr std::uint32_t kMaxMemoryKiB = 1048576;
constexpr std::uint32_t kMaxPasses = 16;
constexpr std::uint32_t kMaxParallelism = 16;

// Empty parts are kept, so a string with five '$' gives six parts, the first one empty when it
// starts with '$'. The parts are views into s and live no longer than its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::string paramsText(std::uint32_t m, std::uint32_t t, std::uint32_t p) {
  return "m=" + std::to_string(m) + ",t=" + std::to_string(t) + ",p=" + std::to_string(p);
}

// One "name=digits" entry into an unsigned number of the given ceiling.
bool readParam(std::string_view entry, std::string_view name, std::uint64_t ceiling, std::uint32_t& out) {
  // The size test guards the index after it: a bare "m" has no character at position 1.
  if (!entry.starts_with(name) || entry.size() <= name.size() || entry[name.size()] != '=') return false;
  std::string_view digits = entry.substr(name.size() + 1);
  std::uint64_t v = 0;
  // Parsing into 64 bits lets 4294967296 be seen as over the ceiling instead of being cut to 0.
  // The end test refuses trailing characters as in "3x", and an empty number fails in from_chars.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc{} || end != digits.data() + digits.size() || v > ceiling) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

SlotGate& slots() {
  static SlotGate gate;
  return gate;
}

// Runs under a slot of the bound the caller holds.
Result<std::string> deriveKey(std::string_view password, std::string_view salt, std::uint32_t memory,
                              std::uint32_t passes, std::uint32_t parallelism, std::size_t keyLen) {
  std::string key(keyLen, '\0');
  // The library takes the passes before the memory, the reverse of this function's order; both
  // have the same type, so a swap would compile.
  int rc = argon2id_hash_raw(passes, memory, parallelism, password.data(), password.size(), salt.data(), salt.size(),
                             key.data(), key.size());
  // The library refuses what RFC 9106 does not allow (a salt under 8 bytes, a key under 4 bytes,
  // less than 8 KiB of memory per lane); such a string can never verify.
  if (rc != ARGON2_OK) return fail(std::string("derive password key: ") + argon2_error_message(rc));
  return key;
}

}  // namespace

int DefaultHashingSlots() { return SlotGate::default_count(); }

void SetHashingLimit(int n, std::chrono::milliseconds wait) { slots().set_limit(n, wait); }

Result<HashingSlot> HashingSlot::Acquire() { return HashingSlot(TRY(slots().take(ErrHashingBusy))); }

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered without an early exit, so the time does not show where the first
  // unequal byte is.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Result<std::string> HashPassword(std::string_view password) {
  auto salt = crypto::random_bytes(kArgonSaltBytes);
  if (!salt) return fail(wrap("generate password salt", salt.error()));
  // Taken after the salt has been drawn, so the slot is held for little more than the derivation.
  HashingSlot slot = TRY(HashingSlot::Acquire());
  std::string key = TRY(deriveKey(password, *salt, kArgonMemoryKiB, kArgonPasses, kArgonParallelism, kArgonKeyBytes));
  return "$argon2id$v=" + std::to_string(kArgonVersion) + "$" +
         paramsText(kArgonMemoryKiB, kArgonPasses, kArgonParallelism) + "$" +
         base64::encode(*salt, base64::Alphabet::Standard, false) + "$" +
         base64::encode(key, base64::Alphabet::Standard, false);
}

Result<DecodedHash> decodeHash(std::string_view encoded) {
  std::vector<std::string_view> parts = split(encoded, '$');
  // The six parts are the empty text before the first '$', the algorithm, the version, the
  // settings, the salt and the key.
  if (parts.size() != 6 || !parts[0].empty() || parts[1] != "argon2id" ||
      parts[2] != "v=" + std::to_string(kArgonVersion))
    return fail(ErrUnsupportedHashFormat);

  // Only the canonical writing is accepted: numbers that fit, are not zero and read back the same.
  DecodedHash h;
  std::vector<std::string_view> entries = split(parts[3], ',');
  std::uint32_t parallelism = 0;
  // The order m, t, p is fixed. Writing the numbers out again catches other spellings: "m=065536"
  // reads as 65536 but comes back as "m=65536" and is refused.
  if (entries.size() != 3 || !readParam(entries[0], "m", UINT32_MAX, h.memory) ||
      !readParam(entries[1], "t", UINT32_MAX, h.passes) || !readParam(entries[2], "p", UINT8_MAX, parallelism) ||
      h.memory == 0 || h.passes == 0 || parallelism == 0 || paramsText(h.memory, h.passes, parallelism) != parts[3])
    return fail(ErrInvalidHashParameters);
  // Nothing is lost here, as readParam has already refused values above 255.
  h.parallelism = static_cast<std::uint8_t>(parallelism);

  // Tested before any derivation, so a stored string cannot ask for more than 1 GiB. A well-formed
  // t=17 ends here as unsupported, while t=0 has failed above as invalid.
  if (h.memory > kMaxMemoryKiB || h.passes > kMaxPasses || h.parallelism > kMaxParallelism)
    return fail(ErrUnsupportedHashFormat);

  auto salt = base64::decode(parts[4], base64::Alphabet::Standard, false);
  if (!salt) return fail(wrap("decode password salt", salt.error()));
  auto key = base64::decode(parts[5], base64::Alphabet::Standard, false);
  if (!key) return fail(wrap("decode password hash", key.error()));
  if (salt->empty() || key->empty()) return fail(ErrInvalidHashEncoding);
  h.salt = std::move(*salt);
  h.key = std::move(*key);
  return h;
}

Result<void> VerifyPassword(std::string_view encoded, std::string_view password) {
  // The slot comes before the decoding, so with no slot free even a malformed string gives
  // ErrHashingBusy.
  HashingSlot slot = TRY(HashingSlot::Acquire());
  return VerifyPassword(slot, encoded, password);
}

// The slot is not read; requiring it makes the caller hold one for the length of the call.
Result<void> VerifyPassword(const HashingSlot&, std::string_view encoded, std::string_view password) {
  DecodedHash h = TRY(decodeHash(encoded));
  // The stored key sets the length to derive, so the comparison below is decided by the bytes.
  std::string key = TRY(deriveKey(password, h.salt, h.memory, h.passes, h.parallelism, h.key.size()));
  if (!constantTimeEqual(key, h.key)) return fail(ErrInvalidCredentials);
  return {};
}

bool NeedsRehash(std::string_view encoded) {
  auto h = decodeHash(encoded);
  // A string that does not decode, another version included, counts as outdated; testing !h first
  // also keeps the later terms from reading a missing value.
  return !h || h->memory != kArgonMemoryKiB || h->passes != kArgonPasses || h->parallelism != kArgonParallelism;
}

Result<SessionToken> NewSessionToken() {
  auto raw = TRY_WRAP("generate session token", crypto::random_bytes(32));
  SessionToken t;
  t.token = base64::encode(raw, base64::Alphabet::Url, false);
  // The digest covers the encoded text and not the 32 raw bytes, so a token a client presents can
  // be hashed as it arrives, without decoding.
  t.digest = HashSessionToken(t.token);
  return t;
}

std::string HashSessionToken(std::string_view token) {
  auto d = crypto::sha256(token);
  return base64::encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()), base64::Alphabet::Url,
                        false);
}

}  // namespace kivo::auth
