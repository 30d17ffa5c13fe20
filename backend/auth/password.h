// Passwords as self-describing Argon2id strings, and the bearer tokens of sign-in sessions with
// the digest the store keeps in their place. Free functions without state.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/slot_gate.h"

namespace kivo::auth {

// The settings every new hash is made with; a stored hash made with others is rehashed at sign-in.
inline constexpr std::uint32_t kArgonVersion = 19;
inline constexpr std::uint32_t kArgonMemoryKiB = 65536;
inline constexpr std::uint32_t kArgonPasses = 2;
inline constexpr std::uint8_t kArgonParallelism = 4;
inline constexpr std::size_t kArgonSaltBytes = 16;
inline constexpr std::size_t kArgonKeyBytes = 32;

inline const Error ErrUnsupportedHashFormat{"unsupported password hash format"};
inline const Error ErrInvalidHashParameters{"invalid password hash parameters"};
inline const Error ErrInvalidHashEncoding{"invalid password hash encoding"};
// A wrong password; the same text the sign-in gives for an unknown account.
inline const Error ErrInvalidCredentials{"invalid email or password"};

// Every derivation holds kArgonMemoryKiB while it runs, so parallel sign-ins (or guesses at unknown
// addresses) would multiply that without limit. A process-wide number of slots bounds them: a
// derivation that cannot get a slot within the wait fails ErrHashingBusy instead of queueing.
inline const Error ErrHashingBusy{"every password hashing slot is taken"};
// The number of cores (at least 1) and a wait of 3 s, until set otherwise.
void SetHashingLimit(int slots, std::chrono::milliseconds wait);
int DefaultHashingSlots();

// One slot of the bound, held until destroyed.
class HashingSlot {
 public:
  static Result<HashingSlot> Acquire();

 private:
  explicit HashingSlot(SlotGate::Slot slot) : slot_(std::move(slot)) {}
  SlotGate::Slot slot_;
};

// "$argon2id$v=19$m=65536,t=2,p=4$<salt>$<key>" with a new random salt.
Result<std::string> HashPassword(std::string_view password);
// Nothing when the password derives the stored key, else ErrInvalidCredentials or the decoding error.
Result<void> VerifyPassword(std::string_view encoded, std::string_view password);
// The same under a slot the caller already holds (taken before anything about the attempt is
// counted, so an attempt turned away busy counts nowhere).
Result<void> VerifyPassword(const HashingSlot& held, std::string_view encoded, std::string_view password);
// True when the string does not decode or was made with other settings than today's.
bool NeedsRehash(std::string_view encoded);

struct DecodedHash {
  std::string salt;
  std::string key;
  std::uint32_t memory = 0;
  std::uint32_t passes = 0;
  std::uint8_t parallelism = 0;
};
Result<DecodedHash> decodeHash(std::string_view encoded);

struct SessionToken {
  std::string token;   // 43 characters of unpadded URL-safe base64: handed to the client once
  std::string digest;  // what the store keeps
};
Result<SessionToken> NewSessionToken();
// SHA-256 of the token's text exactly as given, as unpadded URL-safe base64.
std::string HashSessionToken(std::string_view token);

// Equal length and equal bytes, in time that depends only on the length.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace kivo::auth
