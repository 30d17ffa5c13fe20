// The temporary folder's room for replies that wait there for their readers: streamed replies (the
// archive list) and the service's own temporary files it sends (a backup just made). The room goes
// in shares. One holder (an account, or an address) takes at most its part of them while others
// want room, more only out of what is not kept, and the last part is kept for holders that hold none
// (FairShare::SmallParts sizes both): a reply begun while its holder held none may grow into it,
// within its part; a holder's further replies may not. A reply holds what its unread bytes need, in whole shares, and
// gives back each share its reader has taken; its producer never waits for that reader, so what
// the producer holds (a database read, a list slot) goes at the database's pace.
//
// Room held at a reader's pace yields: a holder within its part that finds no room left takes it
// from the slowest reply whose client has read below the floor rate for longer than the grace since
// its head went out, which is cut. A reader at the floor or faster is never made to yield, and a
// slower one keeps its room while nobody within their part needs it; so however many slow accounts
// there are, a member who holds nothing is refused only while the room is held by readers at least
// at the floor or within their grace, or by what its own account already holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kivo::server::http {

class SpoolRoom {
 public:
  struct Settings {
    std::uint64_t total = 0;  // bytes of the folder, all replies together
    std::uint64_t share = 0;  // the unit they are taken and given back in
    std::chrono::seconds grace{30};         // a reply's reader is not weighed before this
    std::uint64_t floor_rate = 64 * 1024;   // bytes a second: a reader at least this fast never yields
  };
  enum class Refusal { kNone, kAllTaken, kPartTaken, kKept };

  // One reply's room. Every count in it changes under the room's lock, whichever thread (the
  // producer's or the I/O side's) moves it.
  class Hold {
   public:
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    friend class SpoolRoom;
    Hold(SpoolRoom& room, std::string holder) : room_(room), holder_(std::move(holder)) {}
    SpoolRoom& room_;
    const std::string holder_;
    std::uint64_t held_ = 0;     // bytes of room, whole shares
    std::uint64_t written_ = 0;  // of the file
    std::uint64_t read_ = 0;     // of the file, acknowledged by its client
    std::uint64_t taken_ = 0;    // of the reply, acknowledged by its client
    bool newcomer_ = false;      // its holder held none when it opened: it may grow into the kept room
    bool begun_ = false;         // its head went out: its reader is weighed from then
    std::chrono::steady_clock::time_point begun_at_;
    bool yielded_ = false;
    std::function<void()> cut_;  // ends the reply when it yields
  };

  explicit SpoolRoom(Settings settings);

  // A hold for holder with room for `bytes` (at least one share), or nullptr and why.
  std::shared_ptr<Hold> open(const std::string& holder, std::uint64_t bytes, Refusal* refusal);
  // The reply's file will hold `written` bytes: takes the shares its unread part needs. False when
  // the folder has no room for them, or the hold has yielded its room.
  bool cover(Hold& hold, std::uint64_t written);
  // Its head goes out: from now on its reader is weighed, and `cut` ends it if it must yield.
  void begin(Hold& hold, std::function<void()> cut);
  // The client has acknowledged the first `read` bytes of the file and `taken` bytes of the reply in
  // all: the shares no longer needed go back. What the socket holds for a client that has not read
  // it still counts, so a reply's room follows its reader's pace, not the socket's buffers.
  void progress(Hold& hold, std::uint64_t read, std::uint64_t taken);
  bool yielded(const Hold& hold) const;

  std::uint64_t part() const { return part_; }
  std::uint64_t kept() const { return kept_; }

 private:
  // Under mu_: takes one share for the hold, or says why not.
  Refusal take_share(Hold& hold, bool beyond_part);
  void give(Hold& hold, std::uint64_t bytes);
  // Under mu_: the slowest reply past its grace whose reader is below the floor gives its room
  // back; its cut goes to cuts, to be called once the lock is let go. False when there is none.
  bool yield_slowest(const Hold& wanting, std::vector<std::function<void()>>& cuts);
  static void run(std::vector<std::function<void()>>& cuts);

  const Settings settings_;
  const std::uint64_t part_;
  const std::uint64_t kept_;
  mutable std::mutex mu_;
  std::uint64_t left_;
  std::unordered_map<std::string, std::uint64_t> held_;  // by holder
  std::vector<Hold*> holds_;                             // every open hold
};

}  // namespace kivo::server::http
