// The session token's entry in the operating system's credential store (the Secret Service on
// Linux): service "kivo-app", user "session", the token as the secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::auth {

inline constexpr std::string_view kKeyringService = "kivo-app";
inline constexpr std::string_view kKeyringUser = "session";
// Larger secrets are refused, the limit of the most restrictive store the token may live in.
inline constexpr std::size_t kMaxSecretBytes = 2560;

inline const Error ErrNotFound{"secret not found in keyring"};
// No credential store is reachable (no Secret Service running, no session bus).
inline const Error ErrKeyringUnavailable{"no secret service is available"};
inline const Error ErrSetDataTooBig{"data passed to Set was too big"};

// The credential store's operations. Get and remove report a missing entry as ErrNotFound and a
// missing store as ErrKeyringUnavailable (both somewhere in the chain).
struct CredentialStore {
  std::function<Result<void>(std::string_view service, std::string_view user, std::string_view secret)> set;
  std::function<Result<std::string>(std::string_view service, std::string_view user)> get;
  std::function<Result<void>(std::string_view service, std::string_view user)> remove;
};

// The operations on the Secret Service, through libsecret.
CredentialStore SecretServiceStore();
// A failure the Secret Service reported (domain: the GLib error domain's quark). Only a store that
// cannot be reached at all gives ErrKeyringUnavailable; a store that answered, refused, timed out or
// whose prompt the user dismissed gives a plain error with the message.
Error SecretServiceError(std::uint32_t domain, int code, std::string_view message);
// The process-wide operations the functions below use; initialised to SecretServiceStore().
// Tests replace them with an in-memory store.
CredentialStore& credentialStore();

// "save session token: %w"; a token over kMaxSecretBytes fails with ErrSetDataTooBig.
Result<void> SaveSessionToken(std::string_view token);
// The stored token; the empty text when nothing is stored or no store is running.
// Other failures: "load session token: %w".
Result<std::string> LoadSessionToken();
// Succeeds when nothing is stored or no store is running; other failures: "delete session token: %w".
Result<void> DeleteSessionToken();

}  // namespace kivo::auth
