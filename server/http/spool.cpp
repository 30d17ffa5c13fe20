/*
 * Keeps the account of a fixed amount of room, lent in whole shares to holds and counted twice: by
 * hold, and summed by holder name. Opening a hold takes its first share and covers any larger size
 * asked for; cover then takes more as the file grows, and progress returns what acknowledged
 * reading has freed. When a share is refused for lack of free room, a slow reader's hold may be
 * emptied and the attempt repeated. One mutex guards all counts, and callbacks that end replies
 * are collected under it and run after it is released.
 */
#include "server/http/spool.h"

#include <algorithm>

#include "server/fair_share.h"

namespace kivo::server::http {

SpoolRoom::SpoolRoom(Settings settings)
    : settings_(settings),
      part_(FairShare::SmallParts(settings.total, settings.share).part),
      kept_(FairShare::SmallParts(settings.total, settings.share).kept),
      left_(settings.total) {}

SpoolRoom::Hold::~Hold() {
  // Declared outside the locked block so that the callback, and whatever it captured, is destroyed
  // after the mutex is released; it is dropped here without being called.
  std::function<void()> cut;
  {
    std::lock_guard lock(room_.mu_);
    room_.give(*this, held_);
    std::erase(room_.holds_, this);
    cut = std::move(cut_);
  }
}

std::shared_ptr<SpoolRoom::Hold> SpoolRoom::open(const std::string& holder, std::uint64_t bytes, Refusal* refusal) {
  std::shared_ptr<Hold> hold(new Hold(*this, holder));
  std::vector<std::function<void()>> cuts;
  Refusal why = Refusal::kNone;
  {
    std::lock_guard lock(mu_);
    holds_.push_back(hold.get());
    // Must be read before the first take_share, which enters the holder in held_ and would make
    // this false.
    hold->newcomer_ = !held_.contains(holder);
    // The first share within the holder's part: a reply whose account holds all it may is refused.
    while ((why = take_share(*hold, false)) != Refusal::kNone) {
      if (why == Refusal::kPartTaken || !yield_slowest(*hold, cuts)) break;
    }
  }
  run(cuts);
  if (why == Refusal::kNone && bytes > settings_.share && !cover(*hold, bytes)) why = Refusal::kAllTaken;
  if (refusal != nullptr) *refusal = why;
  if (why != Refusal::kNone) return nullptr;
  return hold;
}

bool SpoolRoom::cover(Hold& hold, std::uint64_t written) {
  std::vector<std::function<void()>> cuts;
  bool covered = true;
  {
    std::lock_guard lock(mu_);
    if (hold.yielded_) return false;
    hold.written_ = std::max(hold.written_, written);
    // Ends because each pass adds a share, marks another hold as yielded, or clears covered. On
    // failure the shares already taken stay with the hold.
    while (covered && hold.held_ < hold.written_ - hold.read_) {
      const Refusal why = take_share(hold, false);
      if (why == Refusal::kNone) continue;
      // Beyond its account's part a reply takes only what is neither held nor kept, and never
      // makes another yield: it is the heavy one.
      if (why == Refusal::kPartTaken) covered = take_share(hold, true) == Refusal::kNone;
      else covered = yield_slowest(hold, cuts);
    }
  }
  run(cuts);
  return covered;
}

void SpoolRoom::begin(Hold& hold, std::function<void()> cut) {
  std::lock_guard lock(mu_);
  if (hold.begun_) return;
  hold.begun_ = true;
  hold.begun_at_ = std::chrono::steady_clock::now();
  hold.cut_ = std::move(cut);
}

void SpoolRoom::progress(Hold& hold, std::uint64_t read, std::uint64_t taken) {
  std::lock_guard lock(mu_);
  // Taking the maximum lets a late, smaller report change nothing, and capping at written_ keeps
  // the subtraction below from wrapping.
  hold.read_ = std::max(hold.read_, std::min(read, hold.written_));
  hold.taken_ = std::max(hold.taken_, taken);
  const std::uint64_t unread = hold.written_ - hold.read_;
  // Rounds up to whole shares: with shares of 100 and 250 unread, 300 stay held, so a hold of 400
  // gives back 100.
  const std::uint64_t needed = (unread + settings_.share - 1) / settings_.share * settings_.share;
  if (hold.held_ > needed) give(hold, hold.held_ - needed);
}

bool SpoolRoom::yielded(const Hold& hold) const {
  std::lock_guard lock(mu_);
  return hold.yielded_;
}

SpoolRoom::Refusal SpoolRoom::take_share(Hold& hold, bool beyond_part) {
  const std::uint64_t n = settings_.share;
  auto it = held_.find(hold.holder_);
  const std::uint64_t mine = it == held_.end() ? 0 : it->second;
  if (!beyond_part && mine + n > part_) return Refusal::kPartTaken;
  if (left_ < n) return Refusal::kAllTaken;
  // A holder that holds some leaves the kept shares to those that hold none; a reply begun while
  // its holder held none grows into them, within its part.
  if (mine > 0 && left_ - n < kept_ && (beyond_part || !hold.newcomer_)) return Refusal::kKept;
  held_[hold.holder_] = mine + n;
  left_ -= n;
  hold.held_ += n;
  return Refusal::kNone;
}

void SpoolRoom::give(Hold& hold, std::uint64_t bytes) {
  bytes = std::min(bytes, hold.held_);
  if (bytes == 0) return;
  hold.held_ -= bytes;
  left_ += bytes;
  auto it = held_.find(hold.holder_);
  if (it == held_.end()) return;
  it->second -= std::min(it->second, bytes);
  // A holder's presence in held_ means it holds something; open relies on that to recognise
  // newcomers.
  if (it->second == 0) held_.erase(it);
}

bool SpoolRoom::yield_slowest(const Hold& wanting, std::vector<std::function<void()>>& cuts) {
  const auto now = std::chrono::steady_clock::now();
  Hold* slowest = nullptr;
  double slowest_rate = 0;
  for (Hold* h : holds_) {
    if (h == &wanting || h->yielded_ || !h->begun_ || h->held_ == 0) continue;
    const std::chrono::duration<double> read_for = now - h->begun_at_;
    if (read_for < settings_.grace || read_for.count() <= 0) continue;
    // An average since begin, not a recent speed: 1,310,720 bytes over 40 seconds is 32,768 a
    // second, under the default floor of 65,536.
    const double rate = static_cast<double>(h->taken_) / read_for.count();
    if (rate >= static_cast<double>(settings_.floor_rate)) continue;
    if (slowest == nullptr || rate < slowest_rate) {
      slowest = h;
      slowest_rate = rate;
    }
  }
  if (slowest == nullptr) return false;
  // Keeps later searches from choosing this hold again and makes its later cover calls fail.
  slowest->yielded_ = true;
  give(*slowest, slowest->held_);
  if (slowest->cut_) cuts.push_back(std::move(slowest->cut_));
  return true;
}

void SpoolRoom::run(std::vector<std::function<void()>>& cuts) {
  for (auto& cut : cuts) cut();
  cuts.clear();
}

}  // namespace kivo::server::http
