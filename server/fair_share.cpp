#include "server/fair_share.h"

#include <atomic>

#include "backend/store/db/db.h"

namespace kivo::server {

namespace {

std::atomic<std::uint64_t> waitsBegun{0};

}  // namespace

std::uint64_t FairShare::mine(const std::string& holder, Waiters::const_iterator before) const {
  auto it = held_.find(holder);
  std::uint64_t mine = it == held_.end() ? 0 : it->second;
  // A holder's earlier waits are units it will hold: they count in its part, and against the
  // kept units, as if held already.
  for (auto w = waiting_.cbegin(); w != before; ++w)
    if (w->holder == holder) mine += w->n;
  return mine;
}

FairShare::Taken FairShare::judge(const std::string& holder, std::uint64_t n, Waiters::const_iterator before,
                                  bool beyond_part) const {
  if (left_ < n) return Taken::kAllTaken;
  const std::uint64_t mine = this->mine(holder, before);
  if (!beyond_part && mine + n > part_) return Taken::kPartTaken;
  // A holder that holds nothing may take the kept units; one that holds some leaves them.
  if (mine > 0 && left_ - n < kept_) return Taken::kKept;
  return Taken::kYes;
}

FairShare::Taken FairShare::takeBefore(const std::string& holder, std::uint64_t n, Waiters::const_iterator before,
                                       bool beyond_part) {
  if (const Taken got = judge(holder, n, before, beyond_part); got != Taken::kYes) return got;
  for (auto w = waiting_.cbegin(); w != before; ++w)
    if (judge(w->holder, w->n, w, false) == Taken::kYes) return Taken::kAllTaken;
  held_[holder] += n;
  left_ -= n;
  return Taken::kYes;
}

FairShare::Taken FairShare::Take(const std::string& holder, std::uint64_t n, bool beyond_part) {
  std::lock_guard lock(mu_);
  return takeBefore(holder, n, waiting_.cend(), beyond_part);
}

FairShare::Taken FairShare::TakeWithin(const std::string& holder, std::uint64_t n, Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // Its part is told first: that would not change however long it waited.
  if (mine(holder, waiting_.cend()) + n > part_) return Taken::kPartTaken;
  Taken got = takeBefore(holder, n, waiting_.cend(), false);
  if (got == Taken::kYes || got == Taken::kPartTaken || waiting_.size() >= most_waiting_ || Clock::now() >= deadline)
    return got;
  const auto me = waiting_.insert(waiting_.end(), Waiter{holder, n});
  ++waitsBegun;
  for (;;) {
    const bool timed_out = freed_.wait_until(lock, deadline) == std::cv_status::timeout;
    got = takeBefore(holder, n, me, false);
    // At its part only when the same holder took units meanwhile without waiting: it would wait
    // for itself.
    if (got == Taken::kYes || got == Taken::kPartTaken || timed_out) break;
  }
  waiting_.erase(me);
  // Those behind it may be first now, or find units it left.
  freed_.notify_all();
  return got;
}

void FairShare::Give(const std::string& holder, std::uint64_t n) {
  {
    std::lock_guard lock(mu_);
    left_ = std::min(total_, left_ + n);
    auto it = held_.find(holder);
    if (it != held_.end()) {
      it->second -= std::min(it->second, n);
      if (it->second == 0) held_.erase(it);
    }
  }
  freed_.notify_all();
}

std::shared_ptr<void> FairShare::Hold(const std::shared_ptr<FairShare>& share, std::string holder, Taken* taken) {
  const Taken got = share->Take(holder, 1);
  if (taken != nullptr) *taken = got;
  if (got != Taken::kYes) return nullptr;
  return std::shared_ptr<void>(static_cast<void*>(share.get()),
                               [share, holder = std::move(holder)](void*) { share->Give(holder, 1); });
}

std::shared_ptr<void> FairShare::HoldWithin(const std::shared_ptr<FairShare>& share, std::string holder,
                                            Clock::time_point deadline, Taken* taken) {
  const Taken got = share->TakeWithin(holder, 1, deadline);
  if (taken != nullptr) *taken = got;
  if (got != Taken::kYes) return nullptr;
  return std::shared_ptr<void>(static_cast<void*>(share.get()),
                               [share, holder = std::move(holder)](void*) { share->Give(holder, 1); });
}

std::shared_ptr<void> FairShare::HoldWithinBudget(const std::shared_ptr<FairShare>& share, std::string holder,
                                                  store::Budget* budget, Taken* taken) {
  const auto began = Clock::now();
  const Clock::duration left = budget != nullptr ? budget->left() : Clock::duration{};
  std::shared_ptr<void> held = HoldWithin(share, std::move(holder), began + left, taken);
  if (budget != nullptr) budget->spend(Clock::now() - began);
  return held;
}

std::uint64_t FairShare::WaitsBegunForTesting() { return waitsBegun.load(); }

}  // namespace kivo::server
