// RecoveryAPI: one small file per service and signed-in user holding the page's unsaved editor
// state, written atomically, so work survives a crash and can be offered back after sign-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "bind/dispatch.h"

namespace kivo::backend {

inline constexpr std::size_t kRecoveryLimit = 1 << 20;

// "<16 hex digits of sha256(base URL)>-<user id>.json"; the base URL loses its trailing "/" and
// then its surrounding white space first.
std::string recoveryFileName(std::string_view base_url, std::int64_t user_id);

class RecoveryAPI {
 public:
  RecoveryAPI() = default;
  // An empty folder means the default: <user config folder>/kivo/recovery.
  explicit RecoveryAPI(std::string dir) : dir_(std::move(dir)) {}

  Result<void> SaveRecovery(std::int64_t user_id, std::string snapshot) const;
  // The snapshot, or the empty text when there is none (or it could not be read back).
  Result<std::string> LoadRecovery(std::int64_t user_id) const;
  Result<void> ClearRecovery(std::int64_t user_id) const;

  Result<std::string> path(std::int64_t user_id) const;
  Result<std::string> recoveryDir() const;

 private:
  std::string dir_;
};

void bindRecoveryAPI(bind::Dispatcher& d, RecoveryAPI& api);

}  // namespace kivo::backend
