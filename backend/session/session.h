// The session token: one copy in memory for the life of the process and, when the user asked to
// be remembered, one in the credential store. KIVO_NO_KEYRING=1 keeps it out of the store.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::backend {

// How the token holder reaches the credential store; initialised to the auth package's
// SaveSessionToken, LoadSessionToken and DeleteSessionToken.
struct SessionTokenStore {
  std::function<Result<void>(std::string_view token)> save;
  std::function<Result<std::string>()> load;
  std::function<Result<void>()> remove;
};
SessionTokenStore& sessionTokenStore();

// Whether KIVO_NO_KEYRING is exactly "1", read anew on every call.
bool keyringDisabled();

// Memory first, then the credential store (unless disabled); the store's error is returned and the
// memory copy keeps the new value.
Result<void> SetSessionToken(const std::string& token);
// The token in memory; while memory is empty, the stored one (kept in memory once found). A failed
// load counts as no token.
std::string SessionToken();
// Empties memory, then deletes the stored entry (unless disabled).
Result<void> ClearSessionToken();

// Memory only (sign-in without remember).
void setSessionTokenMemory(const std::string& token);
// Deletes the stored entry unless the credential store is disabled.
Result<void> forgetKeyringToken();

}  // namespace kivo::backend
