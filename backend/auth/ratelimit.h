// The sign-in's brake on password guessing: after too many failures for one key (the normalised
// e-mail) further attempts are refused for a cooling-off time. Memory only, bounded in size except
// for keys still blocked, which are never forgotten before their block ends. The service shares
// the database's limiter (login_limiter.h) instead; this one serves a single in-process service.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "base/time.h"

namespace kivo::auth {

using Duration = std::chrono::microseconds;

class RateLimiter {
 public:
  // The limits never change afterwards. A limit below 1, or a cooldown that is not positive, is
  // refused: the rules below need at least one failure, some block and room for one key.
  static Result<std::shared_ptr<RateLimiter>> Make(int maxFailures, Duration cooldown, int maxEntries);

  // True while the key has reached the failure limit and its block has not ended. Renews the key's
  // last-seen time; never creates an entry.
  bool Blocked(std::string_view key, Time now);
  // Counts a failure; reaching or passing the limit starts a full block from now.
  void RecordFailure(std::string_view key, Time now);
  // Forgets the key.
  void RecordSuccess(std::string_view key);

  // For tests and diagnostics: how many keys are tracked, and whether this one is.
  std::size_t size() const;
  bool tracks(std::string_view key) const;

 private:
  RateLimiter(int maxFailures, Duration cooldown, int maxEntries)
      : maxFailures_(maxFailures), cooldown_(cooldown), maxEntries_(maxEntries) {}

  struct attempt {
    Time blocked;  // end of the current block; zero until the first one
    Time seen;     // last check or failure
    int failures = 0;
  };

  // Makes room for a new key: finished blocks go first, then the least recently seen keys.
  void evictLocked(Time now);

  std::unordered_map<std::string, attempt> attempts_;
  const int maxFailures_;
  const Duration cooldown_;
  const int maxEntries_;
  mutable std::mutex mu_;
};

}  // namespace kivo::auth
