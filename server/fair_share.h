// A limit the members of the company share (the archive list slots, the streamed replies' room in
// the temporary folder, the backup slots): one holder, an account (or, for a reply nobody signed in
// for, an address), takes at most a small part of it, and the last units are kept for holders that
// hold none of it, so however many or however slow the requests of a few heavy holders are, a
// member who holds nothing finds room.
//
// What the kept units guarantee depends on the part. A holder that holds some takes more only
// while its part allows, so units can be kept from it only where it may hold more than one: where
// a part is more than one unit, or where a take may go beyond the part (a reply already begun, in
// the temporary folder's room). There, heavy holders together hold at most all but the kept
// units, and as many holders that hold none as there are kept units are answered at once. A limit
// of slots (never taken beyond a part) whose part is one unit keeps nothing (SlotParts): every
// holder holds none when it takes, and what it guarantees instead is one unit per holder, each
// given back when the work it was taken for ends, and, for a taker that waits (TakeWithin), its
// turn among those waiting before anyone who asks after it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kivo::store {
class Budget;
}

namespace kivo::server {

class FairShare {
 public:
  using Clock = std::chrono::steady_clock;
  // kKept: what is left is kept for holders that hold none of the limit.
  enum class Taken { kYes, kAllTaken, kPartTaken, kKept };

  // total units in all; at most part of them held by one holder; a holder that holds some already
  // never takes the last `kept` of them.
  FairShare(std::uint64_t total, std::uint64_t part, std::uint64_t kept = 0)
      : total_(total), left_(total), part_(part), kept_(kept) {}
  // What one holder may take of a total, and what is kept for holders that hold none: an eighth of
  // it each, in whole units of `unit`, at least one unit; none kept when one part is all there is.
  // However many heavy holders there are, they hold at most all but the kept part.
  struct Parts {
    std::uint64_t part, kept;
  };
  static Parts SmallParts(std::uint64_t total, std::uint64_t unit = 1) {
    unit = std::max<std::uint64_t>(unit, 1);
    const std::uint64_t part = std::max(unit, total / 8 / unit * unit);
    return {part, total > part ? part : 0};
  }
  // The same for slots, which no take ever holds beyond its part: the kept eighth only where a part
  // is more than one slot, since at one slot a part no holder that holds some could reach them.
  static Parts SlotParts(std::uint64_t total) {
    const Parts parts = SmallParts(total);
    return {parts.part, parts.part > 1 ? parts.kept : 0};
  }
  FairShare(std::uint64_t total, Parts parts) : FairShare(total, parts.part, parts.kept) {}
  // With takers that wait (TakeWithin), at most most_waiting of them at once: each waits on a
  // thread of its own, so more would take threads from everything else.
  FairShare(std::uint64_t total, Parts parts, std::size_t most_waiting) : FairShare(total, parts) {
    most_waiting_ = most_waiting;
  }

  // Takes n units for holder. beyond_part: the holder's part does not bound it (a reply already
  // begun that may not wait for its reader), though the units kept for others still do. Units a
  // waiting taker could take are its own: they are refused here as all taken.
  Taken Take(const std::string& holder, std::uint64_t n, bool beyond_part = false);
  // Takes n units as Take does, except that when they are all taken, or all but the kept ones for
  // a holder that holds some, it waits for them until deadline, and takes them before any taker
  // that came after it and could take the same. A holder at its part is refused at once: it would
  // wait for its own units, and its waits count in its part. So is one that finds most_waiting
  // takers waiting. A refusal says why as Take does, at the deadline too.
  Taken TakeWithin(const std::string& holder, std::uint64_t n, Clock::time_point deadline);
  void Give(const std::string& holder, std::uint64_t n);
  // One unit taken for holder and given back when the handle's last copy goes; nullptr, with why in
  // *taken, when it is refused.
  static std::shared_ptr<void> Hold(const std::shared_ptr<FairShare>& share, std::string holder,
                                    Taken* taken = nullptr);
  // The same, waiting for the unit as TakeWithin does.
  static std::shared_ptr<void> HoldWithin(const std::shared_ptr<FairShare>& share, std::string holder,
                                          Clock::time_point deadline, Taken* taken = nullptr);
  // The same, waiting at most what a request's database budget has left (none without one), and
  // charging the wait to it as a wait on the database would be.
  static std::shared_ptr<void> HoldWithinBudget(const std::shared_ptr<FairShare>& share, std::string holder,
                                                store::Budget* budget, Taken* taken = nullptr);

  std::uint64_t part() const { return part_; }
  std::uint64_t kept() const { return kept_; }

  // How many times a taker of any limit in this process has begun to wait: a test that holds every
  // unit of a limit it cannot reach (one a route makes) learns from it when its request waits.
  static std::uint64_t WaitsBegunForTesting();

 private:
  struct Waiter {
    std::string holder;
    std::uint64_t n;
  };
  using Waiters = std::list<Waiter>;
  // What holder holds, with what its waiters before `before` wait for.
  std::uint64_t mine(const std::string& holder, Waiters::const_iterator before) const;
  // What holder is answered for n units now, counting what its waiters before `before` wait for as
  // its own.
  Taken judge(const std::string& holder, std::uint64_t n, Waiters::const_iterator before, bool beyond_part) const;
  // Takes n units for holder unless it may not, or a waiter before `before` could take them first.
  Taken takeBefore(const std::string& holder, std::uint64_t n, Waiters::const_iterator before, bool beyond_part);

  std::mutex mu_;
  std::condition_variable freed_;
  const std::uint64_t total_;
  std::uint64_t left_;
  const std::uint64_t part_;
  const std::uint64_t kept_;
  std::size_t most_waiting_ = 0;
  std::unordered_map<std::string, std::uint64_t> held_;
  Waiters waiting_;  // in the order they came
};

// The holder a signed-in request counts against, whatever address it comes from.
inline std::string AccountHolder(std::int64_t account) { return "account " + std::to_string(account); }

}  // namespace kivo::server
