#include "backend/session/session.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "backend/auth/keyring.h"

namespace kivo::backend {
namespace {

std::shared_mutex mu;
std::string memory;
// Changes whenever memory is set or cleared, so that a load from the credential store that
// started before the change does not overwrite it. `clearing` counts clears whose delete from the
// store is still running: a load then could still find the entry that is being deleted.
std::uint64_t generation = 0;
int clearing = 0;

}  // namespace

SessionTokenStore& sessionTokenStore() {
  static SessionTokenStore store{auth::SaveSessionToken, auth::LoadSessionToken, auth::DeleteSessionToken};
  return store;
}

bool keyringDisabled() {
  const char* v = std::getenv("KIVO_NO_KEYRING");
  return v != nullptr && std::string_view(v) == "1";
}

void setSessionTokenMemory(const std::string& token) {
  std::unique_lock lock(mu);
  memory = token;
  ++generation;
}

Result<void> SetSessionToken(const std::string& token) {
  setSessionTokenMemory(token);
  if (keyringDisabled()) return {};
  return sessionTokenStore().save(token);
}

Result<void> forgetKeyringToken() {
  if (keyringDisabled()) return {};
  return sessionTokenStore().remove();
}

std::string SessionToken() {
  std::uint64_t seen;
  {
    std::shared_lock lock(mu);
    if (!memory.empty()) return memory;
    if (clearing > 0) return {};
    seen = generation;
  }
  if (keyringDisabled()) return {};
  auto loaded = sessionTokenStore().load();  // outside any lock
  if (!loaded || loaded->empty()) return {};
  std::unique_lock lock(mu);
  if (generation != seen || clearing > 0) return memory;  // set or cleared meanwhile: that wins
  memory = std::move(*loaded);
  return memory;
}

Result<void> ClearSessionToken() {
  {
    std::unique_lock lock(mu);
    memory.clear();
    ++generation;
    ++clearing;
  }
  Result<void> r = keyringDisabled() ? Result<void>{} : sessionTokenStore().remove();
  {
    std::unique_lock lock(mu);
    --clearing;
    ++generation;
  }
  return r;
}

}  // namespace kivo::backend
