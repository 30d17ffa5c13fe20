#include "server/temp_room.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "server/errors.h"
#include "server/tools.h"

namespace kivo::server {

namespace {

// How often a waiting asker looks again, as readers' paces move even when nothing is given back.
constexpr auto kLookAgain = std::chrono::milliseconds(250);

std::uint64_t diskFree() {
  struct statvfs st {};
  if (::statvfs(TempRoot().c_str(), &st) != 0) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t{st.f_bavail} * st.f_frsize;
}

}  // namespace

ReaderPace::ReaderPace() : since_(Clock::now()) {}

void ReaderPace::took(std::uint64_t sent) {
  if (sent < sent_.load(std::memory_order_relaxed)) return;
  sent_.store(sent, std::memory_order_relaxed);
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mu_);
  if (!marks_.empty() && now - marks_.back().first < std::chrono::seconds(1)) {
    marks_.back().second = sent;
    return;
  }
  std::erase_if(marks_, [&](const auto& m) { return now - m.first > kLately; });
  marks_.emplace_back(now, sent);
}

void ReaderPace::headed() {
  std::lock_guard lock(mu_);
  since_ = Clock::now();
  headed_.store(true, std::memory_order_relaxed);
}

void ReaderPace::set_total(std::uint64_t total) { total_.store(total, std::memory_order_relaxed); }

// The pace is what it took since the oldest mark of the last kLately (or since it began, for a
// younger reader), over the time since; with no mark that recent it took nothing lately.
std::optional<double> ReaderPace::seconds_left(Clock::time_point now) const {
  const std::uint64_t total = total_.load(std::memory_order_relaxed), sent = this->sent();
  if (total == 0) return std::nullopt;
  if (sent >= total) return 0.0;
  const double left = static_cast<double>(total - sent);
  std::lock_guard lock(mu_);
  Clock::time_point from = since_;
  std::uint64_t from_sent = 0;
  if (now - since_ > kLately) {
    const auto base = std::find_if(marks_.begin(), marks_.end(), [&](const auto& m) { return now - m.first <= kLately; });
    if (base == marks_.end()) return std::nullopt;
    from = base->first;
    from_sent = base->second;
  }
  const double took = static_cast<double>(sent - from_sent);
  const double over = std::max(0.5, std::chrono::duration<double>(now - from).count());
  if (took <= 0) return std::nullopt;
  return left / (took / over);
}

RoomShare::~RoomShare() {
  if (room_ == nullptr) return;
  {
    std::lock_guard lock(room_->mu_);
    room_->unreserved_ -= std::min(room_->unreserved_, unreserved_);
  }
  room_->changed();
}

Result<void> RoomShare::grow(int fd, off_t offset, std::uint64_t bytes, std::chrono::milliseconds wait) {
  if (bytes == 0) return {};
  return room_->grow(*this, fd, offset, bytes, wait);
}

void RoomShare::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(room_->mu_);
    bytes = std::min(bytes, bytes_);
    bytes_ -= bytes;
    // What the books alone counted goes back first: the disk's own blocks show in statvfs.
    const std::uint64_t books = std::min(bytes, unreserved_);
    unreserved_ -= books;
    room_->unreserved_ -= std::min(room_->unreserved_, books);
  }
  room_->changed();
}

void RoomShare::give_back_all() { give_back(std::numeric_limits<std::uint64_t>::max()); }

std::uint64_t RoomShare::bytes() const {
  std::lock_guard lock(room_->mu_);
  return bytes_;
}

void RoomShare::may_go(Going going) {
  std::lock_guard lock(room_->mu_);
  going_ = std::make_shared<const Going>(std::move(going));
}

TempRoom& TempRoom::Folder() {
  static TempRoom* room = new TempRoom();  // outlives every writer, whatever order statics go in
  return *room;
}

std::shared_ptr<RoomShare> TempRoom::share() {
  auto share = std::shared_ptr<RoomShare>(new RoomShare());
  share->room_ = this;
  std::lock_guard lock(mu_);
  share->made_ = ++made_;
  std::erase_if(shares_, [](const std::weak_ptr<RoomShare>& s) { return s.expired(); });
  shares_.push_back(share);
  return share;
}

bool TempRoom::could_hold(const RoomShare& asking, std::uint64_t bytes) {
  std::uint64_t room = diskFree();
  if (room >= bytes) return true;
  std::vector<std::pair<std::shared_ptr<const RoomShare::Going>, std::uint64_t>> going;
  {
    std::lock_guard lock(mu_);
    for (const auto& w : shares_)
      if (auto s = w.lock(); s && s.get() != &asking && s->going_ && !s->given_up_) going.emplace_back(s->going_, s->bytes_);
  }
  for (const auto& [g, b] : going)
    if (g->can_go()) room += b;
  return room >= bytes;
}

void TempRoom::changed() {
  { std::lock_guard lock(mu_); }
  freed_.notify_all();
}

// Under grant_mu_ (one grant at a time), so what is freed for an asker is reserved for it before
// anyone else looks at the disk. Every file that may go is weighed by how long its readers will hold
// it. What nobody would miss goes first; files whose readers will be done within the asker's wait
// are waited for, as a scheduler waits for a job about to finish rather than preempt it; only where
// that cannot make the room in time do files held longer go, the one whose soonest reader is
// furthest from done first (a file only stalled readers hold before one a reader is working
// through), and only as many as that room needs.
Result<void> TempRoom::grow(RoomShare& asking, int fd, off_t offset, std::uint64_t bytes,
                            std::chrono::milliseconds wait) {
  using Clock = ReaderPace::Clock;
  const Clock::time_point deadline = Clock::now() + wait;
  const auto forever = std::numeric_limits<double>::infinity();
  struct Candidate {
    std::shared_ptr<RoomShare> share;
    std::shared_ptr<const RoomShare::Going> going;
    std::uint64_t bytes;
    double back = 0, harm = 0;  // seconds; infinity: for ever
  };
  std::unique_lock grant(grant_mu_);
  for (;;) {
    int err = 0;
    do err = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(bytes)) == 0 ? 0 : errno;
    while (err == EINTR);
    // A reservation the disk refused part of may keep the blocks it got (ext4 does): they were not
    // granted, and nobody's books would count them.
    if (DiskFull(err)) ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(bytes));
    std::uint64_t free = diskFree();
    if (err == EOPNOTSUPP) {
      // A file system that cannot reserve: the books hold what was granted and not yet written.
      std::lock_guard lock(mu_);
      free -= std::min(free, unreserved_);
      if (free >= bytes) {
        asking.bytes_ += bytes;
        asking.unreserved_ += bytes;
        unreserved_ += bytes;
        return {};
      }
      err = ENOSPC;
    } else if (err == 0) {
      std::lock_guard lock(mu_);
      asking.bytes_ += bytes;
      return {};
    }
    if (!DiskFull(err)) return fail(FolderFailure(kTempFolder, err, "reserve room in the temporary folder " + TempRoot()));
    // The disk may refuse a little short of what statvfs shows (its own blocks for the file's map).
    const std::uint64_t need = free >= bytes ? bytes : bytes - free;

    std::vector<Candidate> candidates;
    std::uint64_t going_total = 0;  // what may go now
    std::shared_ptr<const RoomShare::Going> asker_going;
    {
      std::lock_guard lock(mu_);
      asker_going = asking.going_;
      std::erase_if(shares_, [](const std::weak_ptr<RoomShare>& s) { return s.expired(); });
      for (const auto& w : shares_) {
        auto s = w.lock();
        if (!s || s.get() == &asking || !s->going_ || s->given_up_ || s->bytes_ == 0) continue;
        candidates.push_back({s, s->going_, s->bytes_});
      }
    }
    // The files are asked without the books' lock: they take their own locks, and nothing they do
    // here asks for room.
    const Clock::time_point now = Clock::now();
    // An asker that may go itself (an older state's list, whose readers can move to the newest) is
    // worth no reader's list: it takes only what nobody misses, and waits for nothing.
    const bool asker_goes =
        asker_going && (asker_going->can_go() || (asker_going->will_go && asker_going->will_go()));
    std::uint64_t becoming = 0;  // what cannot go yet but will once written
    std::erase_if(candidates, [&](Candidate& c) {
      if (!c.going->can_go()) {
        if (c.going->will_go && c.going->will_go()) becoming += c.bytes;
        return true;
      }
      const RoomShare::Hold hold = c.going->hold(now);
      c.back = hold.back.value_or(forever);
      c.harm = hold.harm.value_or(forever);
      going_total += c.bytes;
      return false;
    });
    // Held by what may not go (files being written, the newest list): no wait within a request's
    // time makes room, and only the administrator can.
    if (free + going_total + becoming < bytes) {
      return fail(disk_full(kTempFolder, "reserve " + std::to_string(bytes) + " bytes in the temporary folder " +
                                             TempRoot() + ": the disk has " + std::to_string(free) +
                                             " bytes free, and files that may go hold " + std::to_string(going_total)));
    }
    // Against the asker's whole wait, not what is left of it: a file it chose to wait for is not
    // cut as the wait runs out (it answers 503 then), and a reader about to finish is never cut for
    // an asker that has waited long already.
    const double wait_left = std::chrono::duration<double>(wait).count();
    // Missed by nobody first, then the longest harm, the oldest of equals.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
      if ((a.back == 0) != (b.back == 0)) return a.back == 0;
      if (a.harm != b.harm) return a.harm > b.harm;
      return a.share->made_ < b.share->made_;
    });
    std::uint64_t finishing = becoming;
    double soonest = forever;
    for (const Candidate& c : candidates)
      if (c.back != 0 && c.back <= wait_left) finishing += c.bytes, soonest = std::min(soonest, c.back);
    // What goes: every file nobody misses that the room needs, then, only where waiting for the
    // finishing ones cannot make it, the longest held.
    std::vector<Candidate*> cut;
    std::uint64_t freed = 0;
    for (Candidate& c : candidates) {
      if (freed >= need) break;
      const bool missed = c.back != 0;
      if (missed && asker_goes) break;
      if (missed && c.back <= wait_left) continue;  // waited for
      if (missed && freed + finishing >= need) break;
      cut.push_back(&c);
      freed += c.bytes;
    }
    for (Candidate* c : cut) {
      {
        std::lock_guard lock(mu_);
        if (c->share->given_up_) continue;
        c->share->given_up_ = true;
      }
      // Giving it up empties its files before its readers hear of it: the room is back on return.
      c->going->give_up();
    }
    if (freed >= need) continue;
    if (asker_goes || Clock::now() >= deadline) {
      std::uint64_t held = 0;
      std::string what;
      double back = soonest;
      for (const Candidate& c : candidates) {
        held += c.bytes;
        if (what.empty()) what = c.going->what;
        back = std::min(back, c.back);
      }
      const int seconds = std::isfinite(back) ? static_cast<int>(std::clamp(std::ceil(back), 1.0, 3600.0)) : 0;
      return fail(room_held(held ? what : std::string(), held, seconds,
                            "reserve " + std::to_string(bytes) + " bytes in the temporary folder " + TempRoot() +
                                ": " + std::to_string(free) + " bytes free"));
    }
    // Others may ask meanwhile: a reader that finishes gives its room to whoever asks next, as it
    // would to this asker, and this one looks again.
    grant.unlock();
    {
      std::unique_lock lock(mu_);
      freed_.wait_until(lock, std::min(deadline, Clock::now() + kLookAgain));
    }
    grant.lock();
  }
}

}  // namespace kivo::server
