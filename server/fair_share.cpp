#include "server/fair_share.h"

namespace kivo::server {

FairShare::Taken FairShare::Take(const std::string& holder, std::uint64_t n, bool beyond_part) {
  std::lock_guard lock(mu_);
  if (left_ < n) return Taken::kAllTaken;
  auto it = held_.find(holder);
  const std::uint64_t mine = it == held_.end() ? 0 : it->second;
  if (!beyond_part && mine + n > part_) return Taken::kPartTaken;
  // A holder that holds nothing may take the kept units; one that holds some leaves them.
  if (mine > 0 && left_ - n < kept_) return Taken::kKept;
  held_[holder] = mine + n;
  left_ -= n;
  return Taken::kYes;
}

void FairShare::Give(const std::string& holder, std::uint64_t n) {
  std::lock_guard lock(mu_);
  left_ = std::min(total_, left_ + n);
  auto it = held_.find(holder);
  if (it == held_.end()) return;
  it->second -= std::min(it->second, n);
  if (it->second == 0) held_.erase(it);
}

std::shared_ptr<void> FairShare::Hold(const std::shared_ptr<FairShare>& share, std::string holder, Taken* taken) {
  const Taken got = share->Take(holder, 1);
  if (taken != nullptr) *taken = got;
  if (got != Taken::kYes) return nullptr;
  return std::shared_ptr<void>(static_cast<void*>(share.get()),
                               [share, holder = std::move(holder)](void*) { share->Give(holder, 1); });
}

}  // namespace kivo::server
