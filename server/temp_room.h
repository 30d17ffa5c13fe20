// The temporary folder's room has one owner, which every writer of the folder asks before it
// writes: the archive list's copies, the replies made in steps, backups being made and downloaded,
// and uploads held while their request runs. Room is granted before it is used, never claimed once
// the disk refused a write: a grant is reserved on the disk at once (fallocate past the file's end),
// under the owner's lock, so that what was freed for an asker is that asker's and nobody's else.
//
// When the disk has no room for a grant, the owner takes it from files that may go: a file being
// read by clients (a list's copy of an older state of the archive, a backup or a reply being
// downloaded), never one still being written, never the newest state's list. What goes first is
// what would hold its room longest: the bytes its readers have yet to take, at the pace they took
// them lately (a reader that took nothing lately holds it for ever). Who reads it, and how much
// else they hold, does not enter into it. A file whose readers will be done before the asker's
// wait runs out is waited for, not cut; an asker that cannot get its room within its wait is
// refused: 503 with the time the room is expected back, or 507 when the folder could not hold it
// even with everything that may go gone.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kivo::server {

class TempRoom;

// How fast one reader of a file takes it: the transport tells it how far the reader got, the owner
// asks how long the rest will take. Safe from any thread.
class ReaderPace {
 public:
  using Clock = std::chrono::steady_clock;
  ReaderPace();
  // The reader has been sent `sent` bytes of its form (a running total).
  void took(std::uint64_t sent);
  // The length of the form it reads, once known.
  void set_total(std::uint64_t total);
  // Its head went: from then on it cannot move to another file, and loses what it has if cut.
  void headed();
  std::uint64_t sent() const { return sent_.load(std::memory_order_relaxed); }
  bool begun() const { return headed_.load(std::memory_order_relaxed); }
  // Seconds until it has the rest at the pace its client took bytes lately (since it began, for a
  // reader younger than that); nullopt for ever (it took nothing lately, or its length is unknown).
  std::optional<double> seconds_left(Clock::time_point now) const;

  // How far back the pace looks.
  static constexpr std::chrono::seconds kLately{30};

 private:
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<bool> headed_{false};
  mutable std::mutex mu_;
  Clock::time_point since_;  // when its head went: its pace is measured from then
  // (when, sent) about a second apart, the last kLately of them.
  std::vector<std::pair<Clock::time_point, std::uint64_t>> marks_;
};

// What one writer holds of the folder: the room granted to its files. It leaves the owner's books
// when its last holder lets go of it, as its files go then too.
class RoomShare {
 public:
  RoomShare(const RoomShare&) = delete;
  RoomShare& operator=(const RoomShare&) = delete;
  ~RoomShare();

  // Asks for `bytes` more room for fd's blocks from offset on, and waits at most `wait` for it;
  // reserved on the disk and counted as this share's before it returns. A refusal: 503 (busy, with
  // when to try again) or 507 (the folder cannot hold it).
  Result<void> grow(int fd, off_t offset, std::uint64_t bytes, std::chrono::milliseconds wait);
  // What its files gave back (a file cut at its end, emptied, or closed).
  void give_back(std::uint64_t bytes);
  void give_back_all();
  std::uint64_t bytes() const;

  // How long a file's readers will hold it, in seconds (nullopt: for ever): `back`, until its room
  // comes back (its slowest reader is done; 0 when none would miss it), and `harm`, until its
  // soonest reader would have been done (what giving it up now costs: a file that a reader is about
  // to finish is worth more than one only stalled readers hold).
  struct Hold {
    std::optional<double> back = 0.0;
    std::optional<double> harm = 0.0;
  };
  // A file that may go for another's room, while it is read: hold says how long its readers will
  // hold it (a file that may not go now tells the owner so with `can_go`), and give_up empties it
  // and tells its readers why. Set once, before the file may go.
  struct Going {
    std::function<bool()> can_go;
    std::function<Hold(ReaderPace::Clock::time_point)> hold;
    std::function<void()> give_up;
    std::string what;  // what it is, for a refusal's text: "copies of the archive list"
    // A file that cannot go yet but will once it is whole (an older state's list still being
    // written): an asker waits for it, within its wait, rather than cut a reader for the room.
    std::function<bool()> will_go;
  };
  void may_go(Going going);

 private:
  friend class TempRoom;
  RoomShare() = default;

  TempRoom* room_ = nullptr;
  std::uint64_t made_ = 0;  // its place among the shares made, for "oldest first" among equals
  // Under the room's lock.
  std::uint64_t bytes_ = 0;
  std::uint64_t unreserved_ = 0;  // granted where the file system could not reserve: the books alone
  std::shared_ptr<const Going> going_;
  bool given_up_ = false;
};

class TempRoom {
 public:
  // The one owner of the process's temporary folder ($TMPDIR, else /tmp).
  static TempRoom& Folder();

  std::shared_ptr<RoomShare> share();

  // Whether the disk could give bytes more to asking, once the files that may go now went: for a
  // maker choosing what to ask for, which asks for nothing it will not get.
  bool could_hold(const RoomShare& asking, std::uint64_t bytes);

 private:
  TempRoom() = default;
  friend class RoomShare;
  Result<void> grow(RoomShare& asking, int fd, off_t offset, std::uint64_t bytes, std::chrono::milliseconds wait);
  void changed();

  // One grant at a time: what one asker frees is reserved for it before another looks at the disk.
  std::mutex grant_mu_;
  // The books: every share's bytes, and whether it may go.
  std::mutex mu_;
  std::condition_variable freed_;  // a share gave some back, under mu_
  std::uint64_t made_ = 0;
  std::uint64_t unreserved_ = 0;
  std::vector<std::weak_ptr<RoomShare>> shares_;
};

}  // namespace kivo::server
