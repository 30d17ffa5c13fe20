#include "server/temp_room.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <unordered_map>

#include "server/tools.h"

namespace kivo::server {

std::string AccountHolder(std::int64_t account_id) { return "account " + std::to_string(account_id); }

void RoomShare::set_bytes(std::uint64_t bytes) { bytes_.store(bytes); }

void RoomShare::add_bytes(std::int64_t delta) {
  if (delta >= 0) {
    bytes_.fetch_add(static_cast<std::uint64_t>(delta));
    return;
  }
  // Never below nothing: a file emptied twice gives its room back once.
  std::uint64_t now = bytes_.load();
  const auto less = static_cast<std::uint64_t>(-delta);
  while (!bytes_.compare_exchange_weak(now, now > less ? now - less : 0)) {
  }
}

std::uint64_t RoomShare::bytes() const { return bytes_.load(); }

void RoomShare::may_go(bool yes) {
  std::lock_guard lock(room_->mu_);
  may_go_ = yes;
}

void RoomShare::set_state(std::int64_t state) {
  std::lock_guard lock(room_->mu_);
  state_ = state;
}

int RoomShare::reserve(int fd, off_t offset, off_t length) {
  if (length <= 0) return 0;
  for (;;) {
    const int err = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length) == 0 ? 0 : errno;
    if (err == EINTR) continue;
    if (err == 0 || !DiskFull(err) || !make_room()) return err;
  }
}

bool RoomShare::make_room() { return room_->make_room(*this); }

TempRoom& TempRoom::Folder() {
  static TempRoom* room = new TempRoom();  // outlives every writer, whatever order statics go in
  return *room;
}

std::shared_ptr<RoomShare> TempRoom::enter(std::shared_ptr<RoomShare> share) {
  share->room_ = this;
  std::lock_guard lock(mu_);
  share->made_ = ++made_;
  std::erase_if(shares_, [](const std::weak_ptr<RoomShare>& s) { return s.expired(); });
  shares_.push_back(share);
  return share;
}

std::shared_ptr<RoomShare> TempRoom::own(std::string account) {
  auto share = std::shared_ptr<RoomShare>(new RoomShare());
  share->account_ = std::move(account);
  return enter(std::move(share));
}

std::shared_ptr<RoomShare> TempRoom::copy(std::string asker, std::function<void(std::vector<std::string>&)> readers,
                                          std::function<void()> give_up) {
  auto share = std::shared_ptr<RoomShare>(new RoomShare());
  share->account_ = std::move(asker);
  share->readers_ = std::move(readers);
  share->give_up_ = std::move(give_up);
  return enter(std::move(share));
}

// Each account is weighed by all it holds; a copy is ranked by the lightest of its readers, since
// giving it up cuts them all. The copy ranked highest goes, the oldest of equals: so a member who
// reads one list keeps it while some copy that may go is read only by accounts holding more.
// Who reads a copy is asked of the copy without the room's lock: the copy may end meanwhile, and
// its end lets go of what its maker locks.
bool TempRoom::make_room(const RoomShare& asking) {
  struct Held {
    std::shared_ptr<RoomShare> share;
    std::vector<std::string> accounts;
  };
  std::vector<Held> held;
  {
    std::lock_guard lock(mu_);
    std::erase_if(shares_, [](const std::weak_ptr<RoomShare>& s) { return s.expired(); });
    for (const auto& w : shares_)
      if (auto s = w.lock()) held.push_back({std::move(s), {}});
  }
  std::unordered_map<std::string, std::uint64_t> holds;
  for (Held& h : held) {
    if (h.share->readers_) h.share->readers_(h.accounts);
    if (h.accounts.empty()) h.accounts.push_back(h.share->account_);
    std::sort(h.accounts.begin(), h.accounts.end());
    h.accounts.erase(std::unique(h.accounts.begin(), h.accounts.end()), h.accounts.end());
    for (const std::string& a : h.accounts) holds[a] += h.share->bytes();
  }
  // The asker weighs as the lightest account it stands for.
  std::uint64_t asker = std::numeric_limits<std::uint64_t>::max();
  for (const Held& h : held)
    if (h.share.get() == &asking)
      for (const std::string& a : h.accounts) asker = std::min(asker, holds[a]);
  if (asker == std::numeric_limits<std::uint64_t>::max()) asker = 0;
  std::shared_ptr<RoomShare> victim;
  {
    std::lock_guard lock(mu_);
    const Held* best = nullptr;
    std::uint64_t best_rank = 0;
    for (const Held& h : held) {
      const RoomShare& s = *h.share;
      if (!may_go_for(s, asking) || s.bytes() == 0) continue;
      std::uint64_t rank = std::numeric_limits<std::uint64_t>::max();
      for (const std::string& a : h.accounts) rank = std::min(rank, holds[a]);
      if (rank < asker) continue;
      if (!best || rank > best_rank || (rank == best_rank && s.made_ < best->share->made_)) {
        best = &h;
        best_rank = rank;
      }
    }
    if (!best) return false;
    victim = best->share;
    victim->may_go_ = false;
  }
  // Giving it up empties its files before its readers hear of it: the room is back on return.
  victim->give_up_();
  return true;
}

// Under mu_: a copy that is no longer the newest state's, and, for a newer list that asks, of an
// older state than its own.
bool TempRoom::may_go_for(const RoomShare& s, const RoomShare& asking) const {
  if (!s.may_go_ || &s == &asking) return false;
  return !(asking.readers_ && asking.state_ && s.state_ && *s.state_ >= *asking.state_);
}

bool TempRoom::could_hold(const RoomShare& asking, std::uint64_t bytes) {
  struct statvfs st {};
  if (::statvfs(TempRoot().c_str(), &st) != 0) return true;  // the writes will tell
  std::uint64_t room = std::uint64_t{st.f_bavail} * st.f_frsize;
  std::lock_guard lock(mu_);
  for (const auto& w : shares_) {
    auto s = w.lock();
    if (s && may_go_for(*s, asking)) room += s->bytes();
  }
  return room >= bytes;
}

std::uint64_t TempRoom::copies_bytes() {
  std::lock_guard lock(mu_);
  std::uint64_t bytes = 0;
  for (const auto& w : shares_)
    if (auto s = w.lock(); s && s->readers_) bytes += s->bytes();
  return bytes;
}

}  // namespace kivo::server
