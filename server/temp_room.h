// The temporary folder's room has one owner, which every writer of the folder asks before it
// writes: the archive list's copies, the replies made in steps, backups being made and downloaded,
// and uploads held while their request runs. Room is granted before it is used, never claimed once
// the disk refused a write. The owner's books say what each writer was granted and has written; the
// room it grants is what the file system has free less what was granted and not yet written, so
// that the books agree with the disk on any file system (ext4, xfs, tmpfs, or one that cannot
// reserve blocks), and an asker refused leaves the disk as it was.
//
// When the disk has no room for a grant, the owner takes it from files that may go: a file being
// read by clients (a list's copy of an older state of the archive, a backup or a reply being
// downloaded), never one still being written, never the newest state's list. What goes first is
// what would hold its room longest: the bytes its readers have yet to take, at the pace they took
// them lately (a reader that took nothing lately holds it for ever). Who reads it, and how much
// else they hold, does not enter into it. A file whose readers will be done before what is left of
// the asker's wait runs out is waited for, not cut, and the wait holds no thread; an asker that
// cannot get its room within its wait is refused, at once at the look that finds it so: 503 with
// what still holds the room and when enough of it is expected back, or 507 when the folder could
// not hold it even with everything that may go gone.
//
// The owner's rules, each checked by its simulation (temp_room_simulation_test.cpp) after every step
// of seeded schedules that drive every entry point below as the service's callers do. Each has a
// letter and a short name the simulation checks it by. Words used in them, each with one meaning:
// an asker's "wait left" is its deadline less now, judged afresh at every look; room "in sight" of
// an asker is what the disk has for it now, what is on its way back to it from files cut for it,
// what files it may cut would free, and what gives itself back within its wait left: files whose
// readers are done by then, older states' lists still being written (they go once whole), and
// writers at work and files leaving the disk (their room comes back when they end, the asker's own
// wait bounding how long it waits for that).
//   (a)  within-disk: what is granted and not yet written never exceeds what the disk has free, so
//        no write within a grant fails for room: a grant is made only from room on the disk, read
//        under the owner's lock, and room cut for an asker is granted only once its file was emptied;
//   (b1) cut-only-to-serve: a file is cut only where the cut makes the asker's room, at once or with
//        files whose readers are done within its wait left; the room cut for an asker is its own;
//   (b2) cut-only-what-may-go: only a file that may go is cut (never the newest state's list, never
//        a file still being written), and for an asker that may go itself only files nobody reads;
//   (b3) cut-fewest: no more files than the room needs (none once those cut before it made it):
//        what nobody reads first, then the file whose soonest reader is furthest from done;
//   (b4) finishing-waited-for: a file whose readers will be done within the asker's wait left is
//        waited for, not cut; one whose readers' pace slipped past it is judged as it would be for
//        the same asker asking now;
//   (c1) in-order: askers are served in the order they asked: an asker waiting is owed what it has
//        still to get, so one behind it (a `take` or `take_free` included) is granted only room
//        beyond that, and only the first asker not yet provided for may have files cut for it;
//   (c2) no-place-without-room-in-sight: an asker whose room is not in sight within its wait left
//        (behind others: not beyond what they still need) is answered 503 at once and holds no
//        place, judged afresh at every look, whatever took the room (another program on the disk,
//        a reader that slowed): the line holds back for its head only what can come to it in time;
//   (c3) goer-waits-for-nothing: an asker that may go itself (a list of an older state) waits for
//        nothing;
//   (c4) writers-give-back: the room of writers at work counts as in sight, so an asker is kept in
//        line for it, within its own wait, and served from it in its turn ahead of those who asked
//        after it (an upload's next ask);
//   (d1) 507-only-never: 507 only when the disk's free room, every file that may go, the room on its
//        way back and what writers still at work will give back could not hold the ask; otherwise
//        503 "busy";
//   (d2) words-true: a 503 names every kind of file clients still hold (the one holding most room
//        first) and the room they hold together, with a Retry-After from when enough of it for the
//        ask is expected back at their readers' pace; a cut's reason gives its readers' time left at
//        the pace they actually took it, against the asker's wait left;
//   (e)  refusal-leaves-books: an asker refused leaves the books as they were;
//   (f)  answered-once-in-time: every asker is answered once, within its wait and one look
//        (kLookAgain), or at the first look after that when the owner's thread looks late;
//   (g)  empty-when-all-gone: when every share has gone the books are empty;
//   (h)  books-are-ledger: the books hold every byte in motion and agree with the files: each share
//        holds what its file was told it was granted (and a grant decided but not yet told), less
//        what it gave back, and what it told it wrote; a file cut keeps its grant (on its way back,
//        to the asker it was cut for) until its share gives it back; a grant not yet written is owed
//        whichever pass of a decision it came between;
//   (p)  alone-never-refused-free-room: an asker alone in line is never refused room the disk has
//        free for it;
//   (q1) owed-first: room a share already promised its readers (ask_owed) comes before every asker
//        not yet provided for: it joins the line ahead of them, may have files cut for it as the
//        head may, and is never refused 503 before its wait ran out (room a writer at work or a slow
//        reader holds may yet come back within it), only 507 as (d1) says;
//   (q2) owed-hold-bounded: owed asks together hold back those behind them (keep the room they need
//        from them, and the right to cut) for one owed ask's wait at most: from when one joins a line
//        that holds none, however many join meanwhile. One still waiting after that keeps its place
//        and is served first from what room there is, but withholds nothing.
// Writers keep one rule of their own: each asks only for what it still has to write.

#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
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

// The time the folder's owner and its readers' paces go by: the steady clock, or in a test a clock
// that stands still and moves only when told, so that what a test shows never depends on how fast
// the machine runs it.
class RoomClock {
 public:
  using Clock = std::chrono::steady_clock;
  static Clock::time_point now();

  // While one lives, time as the owner and the paces see it starts where the steady clock was and
  // moves only by advance(). One at a time.
  class Manual {
   public:
    Manual();
    ~Manual();
    Manual(const Manual&) = delete;
    Manual& operator=(const Manual&) = delete;
    void advance(Clock::duration by);
    Clock::time_point now() const;

   private:
    const Clock::time_point start_;
    std::atomic<Clock::rep> moved_{0};
  };
};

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

// What one writer holds of the folder: the room granted to its files. Its books leave the owner's
// when it goes, as its files go then too.
class RoomShare {
 public:
  RoomShare(const RoomShare&) = delete;
  RoomShare& operator=(const RoomShare&) = delete;
  ~RoomShare();

  // The outcome of an ask: granted (counted as this share's), or refused: 503 (busy, with when to
  // try again) or 507 (the folder cannot hold it).
  using Granted = std::function<void(Result<void>)>;
  // Asks for `bytes` more room, waiting at most `wait` for it and holding no thread meanwhile.
  // Where the room is there now (or files that may go make it now), done runs on this thread
  // before ask returns; else later, on the owner's own thread, where it must only hand its work on
  // (post it), never wait or write. Either way it runs once, with no lock of the owner's held.
  void ask(std::uint64_t bytes, std::chrono::milliseconds wait, Granted done);
  // Room this share already promised its readers and fell short of (a list whose heads went on a
  // claim that proved short): as ask, but it joins the line ahead of every asker not yet provided
  // for (behind only those with files already cut for them, and those owed before it), is owed its
  // room from the moment it asks, may have files cut for it as the head of the line may, and waits
  // for its room whatever would free it: refused only with 507, or once its wait ran out. Together,
  // owed asks keep room from those behind them for one owed ask's wait at most.
  void ask_owed(std::uint64_t bytes, std::chrono::milliseconds wait, Granted done);
  // The same without waiting: granted now, or refused now.
  Result<void> take(std::uint64_t bytes);
  // Granted only where the disk has it free now: nothing is given up for it, nothing waited for.
  bool take_free(std::uint64_t bytes);
  // bytes of what was granted are written now (the file system counts them as used).
  void wrote(std::uint64_t bytes);
  // What its files gave back (a file cut at its end, emptied, or closed): call it after the file
  // is cut, so that the disk has the room before the books say so.
  void give_back(std::uint64_t bytes);
  void give_back_all();
  // Its file is about to leave the disk by itself (closed for good, or emptied): call it before. From
  // then on it is no file that may go for another's room, as cutting it would make no room the disk
  // is not about to have anyway; its grant stays in the books until it is given back.
  void leaving();
  // What it holds: granted and not given back.
  std::uint64_t bytes() const;

  // How long a file's readers will hold it, in seconds (nullopt: for ever): `back`, until its room
  // comes back (its slowest reader is done; 0 when none would miss it), and `harm`, until its
  // soonest reader would have been done (what giving it up now costs: a file that a reader is about
  // to finish is worth more than one only stalled readers hold).
  struct Hold {
    std::optional<double> back = 0.0;
    std::optional<double> harm = 0.0;
  };
  // A file that may go for another's room, while it is read. The owner asks these with no lock of
  // its own held: can_go whether it may go now, hold how long its readers will hold it, will_go
  // whether it cannot go yet but will once whole (an older state's list still being written: an
  // asker waits for it, within its wait, rather than cut a reader for the room). give_up empties
  // its files (giving their room back) and tells its readers why; `chosen` says why the owner chose
  // this file, for the log ("nobody reads it", "its readers would hold it 41 s more, past the 10 s
  // the asker can wait"). Set once, before the file may go.
  struct Going {
    std::function<bool()> can_go;
    std::function<Hold(ReaderPace::Clock::time_point)> hold;
    std::function<void(const std::string& chosen)> give_up;
    std::string what;  // what it is, for a refusal's text: "copies of the archive list"
    std::function<bool()> will_go;
  };
  void may_go(Going going);
  // Its name in the owner's books.
  std::uint64_t id() const { return id_; }

 private:
  friend class TempRoom;
  RoomShare() = default;
  TempRoom* room_ = nullptr;
  std::uint64_t id_ = 0;
};

// The owner of the folder's room. Its books are plain values under one lock: what each share was
// granted and has written, whether it may go and whether it was given up. It decides under that
// lock, lets go of it, then acts: nothing is released, no file touched and no file's or asker's
// function called while it is held. Room is the file system's free space less what was granted and
// not yet written, so the books agree with any file system, whether it can reserve blocks or not.
class TempRoom {
 public:
  // The one owner of the process's temporary folder ($TMPDIR, else /tmp).
  static TempRoom& Folder();

  std::shared_ptr<RoomShare> share();

  // What the owner sees of the world: the free room of its folder's disk, and the time. The
  // folder's owner sees the real ones; a simulation gives an owner of its own a disk and a clock it
  // sets, and interleaves its other callers at the points between the owner's passes.
  class World {
   public:
    virtual ~World() = default;
    // The room the file system would let the folder's files take now; nullopt (errno set) where it
    // cannot be read.
    virtual std::optional<std::uint64_t> free_bytes() = 0;
    virtual RoomClock::Clock::time_point now() = 0;
    // Where an owner's call stands between two passes, with no lock of the owner's held: kDecided
    // comes before the files cut for one asker are given up, kCutOne after each.
    enum class Point { kAsked, kWeighed, kDecided, kCutOne };
    // share: whose ask the call is deciding (for kDecided and kCutOne, whom the cut serves).
    virtual void between(Point, std::uint64_t /*share*/) {}
    // Which way a decision went, named: a simulation counts how often each is taken. The service's
    // world ignores it.
    virtual void reached(const char* /*branch*/) {}
  };
  // An owner over a world of a test's own. It keeps no thread: look() does what the owner's own
  // thread does when woken or every kLookAgain.
  explicit TempRoom(std::unique_ptr<World> world);
  ~TempRoom();
  TempRoom(const TempRoom&) = delete;
  TempRoom& operator=(const TempRoom&) = delete;
  void look();
  // How often the owner looks again at who waits, as readers' paces move even when nothing is given
  // back: an asker is answered at most this long after its wait ran out.
  static constexpr std::chrono::milliseconds kLookAgain{250};
  // What the file system takes beyond the bytes written (a file's last block, its map), kept aside
  // of every grant so that a write within granted room is not refused for them.
  static constexpr std::uint64_t kSlack = 64 * 1024;
  static constexpr std::uint64_t kSlackPerFile = 4096;

  // The books as plain values, for a test to hold them against its world.
  struct Books {
    struct Share {
      std::uint64_t id = 0, granted = 0, written = 0;
      std::uint64_t cut_for_share = 0;  // given up for the ask of this share (0: none waits for it)
    };
    struct Waiting {
      std::uint64_t share = 0, bytes = 0;
      // What it still needs is kept from those behind it: false for an owed ask once the owed asks'
      // hold on the line ran out ((q2) owed-hold-bounded).
      bool withholds = true;
    };
    std::vector<Share> shares;
    std::vector<Waiting> waiting;  // in the order they are served
  };
  Books books() const;

 private:
  struct Impl;
  TempRoom();
  friend class RoomShare;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::server
