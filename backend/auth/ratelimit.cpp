#include "backend/auth/ratelimit.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kivo::auth {

Result<std::shared_ptr<RateLimiter>> RateLimiter::Make(int maxFailures, Duration cooldown, int maxEntries) {
  if (maxFailures < 1 || maxEntries < 1 || cooldown <= Duration::zero())
    return fail("rate limiter needs a failure limit and a capacity of at least 1 and a positive cooldown");
  return std::shared_ptr<RateLimiter>(new RateLimiter(maxFailures, cooldown, maxEntries));
}

bool RateLimiter::Blocked(std::string_view key, Time now) {
  std::lock_guard lock(mu_);
  auto it = attempts_.find(std::string(key));
  if (it == attempts_.end()) return false;
  it->second.seen = now;
  return it->second.failures >= maxFailures_ && now < it->second.blocked;
}

void RateLimiter::RecordFailure(std::string_view key, Time now) {
  std::lock_guard lock(mu_);
  std::string k(key);
  auto it = attempts_.find(k);
  if (it == attempts_.end()) {
    if (attempts_.size() >= static_cast<std::size_t>(maxEntries_)) evictLocked(now);
    it = attempts_.emplace(std::move(k), attempt{}).first;
  }
  attempt& a = it->second;
  a.seen = now;
  ++a.failures;
  // The count survives the end of a block, so each further failure blocks again at once.
  if (a.failures >= maxFailures_) a.blocked = Time{now.point + cooldown_};
}

void RateLimiter::RecordSuccess(std::string_view key) {
  std::lock_guard lock(mu_);
  attempts_.erase(std::string(key));
}

std::size_t RateLimiter::size() const {
  std::lock_guard lock(mu_);
  return attempts_.size();
}

bool RateLimiter::tracks(std::string_view key) const {
  std::lock_guard lock(mu_);
  return attempts_.contains(std::string(key));
}

void RateLimiter::evictLocked(Time now) {
  // Shrinking to 90% keeps eviction from running again for the next tenth of the capacity.
  std::size_t target = static_cast<std::size_t>(std::max(1, maxEntries_ - maxEntries_ / 10));

  for (auto it = attempts_.begin(); it != attempts_.end();) {
    if (attempts_.size() <= target) return;
    const attempt& a = it->second;
    if (a.failures >= maxFailures_ && !(a.blocked > now))
      it = attempts_.erase(it);
    else
      ++it;
  }
  if (attempts_.size() <= target) return;

  // A key still blocked is never forgotten before its block ends: evicting it would hand its
  // guesser a fresh count. Only keys counting below the limit go, the least recently seen first;
  // while every key is blocked the table stays over its capacity.
  std::vector<std::pair<Time, std::string>> bySeen;
  bySeen.reserve(attempts_.size());
  for (const auto& [key, a] : attempts_)
    if (!(a.failures >= maxFailures_ && a.blocked > now)) bySeen.emplace_back(a.seen, key);
  std::sort(bySeen.begin(), bySeen.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& [seen, key] : bySeen) {
    if (attempts_.size() <= target) break;
    attempts_.erase(key);
  }
}

}  // namespace kivo::auth
